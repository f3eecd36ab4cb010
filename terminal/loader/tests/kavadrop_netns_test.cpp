// The whole over-the-air load on a booted machine, across two network
// namespaces that the test makes and a veth pair between them: otapeer (the
// scripted management server, an independent program) in one, the machine
// booted by devsim in the other, its radio the veth end (norrup gives that
// end's MAC). Discovery's broadcast to 255.255.255.255 stays on the veth.
//
//   a full load: discovery with new settings, the session's requests, four
//   files cut across TCP pieces, the lists rewritten, the installer putting
//   the files in the program folder and the loader starting the emulator;
//   failures: no discovery answer (the address dialog, answered through
//   devctl), a name leaving the terminal's folders, ERROR 1 and a close in
//   the middle of a file: nothing installed, no tmpfile, the emulator.
//
// Needs root and ip(8); skipped with a message otherwise.
#include <zeltest/patience.h>
#include "kavadrop_netns_fixture.h"

namespace {

using namespace loadertest;

TEST_F(KavadropNetns, FullLoadInstallsAndStartsTheEmulator) {
  zeltest::write_text(flash_dir() / "CECfgFiles.txt", "tnvt.cf,090807060524\r\n");
  zeltest::write_text(flash_dir() / "tnvt.cf", "hello");
  auto p = peer(scenario("full-load.ota"));
  boot();
  EXPECT_EQ(p->finish(), 0) << p->output();
  ASSERT_TRUE(wait_start("ZELCE5250.exe")) << zeltest::read_text(state("processes.log"));

  // Discovery stored the server and the settings it gave.
  EXPECT_EQ(velmar(""), kServer);
  EXPECT_EQ(velmar("IPADDR"), kTerminal);
  EXPECT_EQ(velmar("IPMASK"), "255.255.255.0");
  EXPECT_EQ(velmar("ROUTE"), kServer);
  EXPECT_EQ(velmar("DNS"), "10.214.1.53");
  // The files byte for byte in the flash folder and, by the installer, in
  // the program folder; the list with the session's stamp; no tmpfile.
  for (auto& [name, content] : served()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zeltest::read_text(flash_dir() / name), content);
    EXPECT_EQ(zeltest::read_text(prog_dir() / name), content);
  }
  EXPECT_FALSE(fs::exists(flash_dir() / "tmpfile"));
  EXPECT_FALSE(fs::exists(prog_dir() / "tmpfile"));
  EXPECT_EQ(zeltest::read_text(flash_dir() / "CECfgFiles.txt"),
            "tnvt.cf,090807060524\r\nempty.cf,101112061524\r\nb512.cf,101112061524\r\nb1024.cf,101112061524\r\n"
            "big.dat,101112061524\r\n");
  // The device's clock was set (the computer's is not): 15 June 2024.
  const std::time_t now = std::time_t(plat::clock::wall_ms() / 1000);
  std::tm tm{};
  localtime_r(&now, &tm);
  EXPECT_EQ(tm.tm_year, 124);
  EXPECT_EQ(tm.tm_mon, 5);
  EXPECT_EQ(tm.tm_mday, 15);
  // The installer after the load, then the loader without a load, then the
  // emulator.
  auto installers = starts_of("kindler.exe");
  ASSERT_GE(installers.size(), 2u);
  EXPECT_EQ(installers[1].detail, "/Kavadropper");
  auto loaders = starts_of("DovaClient.exe");
  ASSERT_EQ(loaders.size(), 2u);
  EXPECT_EQ(loaders[1].detail, "/kindler /NoKavadropper");
}

TEST_F(KavadropNetns, FailuresLeaveNothingAndTheEmulatorStarts) {
  zeltest::write_text(root_ / "outside.txt", "keep");
  // No discovery answer: the user is asked, here through devctl; the
  // session then fails in the ways the scenario lists.
  auto p = peer(scenario("failures.ota"));
  boot();
  const char* title = "Enter Server IP Address";
  const bool asked = zeltest::eventually([&] { return devctl({"set", title, "id103", "10"}) == 0; },
                                         zeltest::patience(), std::chrono::milliseconds(50));
  ASSERT_TRUE(asked) << zeltest::read_text(state("processes.log"));
  EXPECT_EQ(devctl({"set", title, "id106", "214"}), 0);
  EXPECT_EQ(devctl({"set", title, "id105", "1"}), 0);
  EXPECT_EQ(devctl({"set", title, "id107", "1"}), 0);
  EXPECT_EQ(devctl({"press", title, "IDOK"}), 0);

  EXPECT_EQ(p->finish(), 0) << p->output();
  ASSERT_TRUE(wait_start("ZELCE5250.exe")) << zeltest::read_text(state("processes.log"));
  EXPECT_EQ(velmar(""), kServer) << "the address typed is stored";
  for (const char* name : {"evil.cf", "gone.cf", "cut.cf", "tmpfile"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(flash_dir() / name));
    EXPECT_FALSE(fs::exists(prog_dir() / name));
  }
  EXPECT_FALSE(fs::exists(prog_dir().parent_path() / "evil.cf"));
  EXPECT_EQ(zeltest::read_text(root_ / "outside.txt"), "keep");
  EXPECT_FALSE(fs::exists(flash_dir() / "CECfgFiles.txt")) << "nothing arrived: no list written";
  EXPECT_EQ(starts_of("kindler.exe").size(), 1u) << "no installer after a load that brought nothing";
  EXPECT_EQ(starts_of("DovaClient.exe").size(), 1u);
}

}  // namespace
