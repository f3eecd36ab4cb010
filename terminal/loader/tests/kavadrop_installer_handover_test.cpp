// The hand-over to the installer after a load, on a booted machine across
// two network namespaces that the test makes (otapeer, the scripted
// management server, in one; the machine booted by devsim in the other).
// The load brings held.cf, which a running program of the device holds in
// use, so the installer cannot replace the program folder's copy. The
// loader starts the installer and ends at once; the installer names the
// copy that failed with its cause and asks for the reboot, shown here
// until the test answers it: the loader has ended while the question is
// up. Answered No, the installer ends with exit code 1 and starts the
// loader without a load; the response.bat it left makes the next boot, once
// the file is free, install the file.
//
// The address dialog (no stored server, no discovery answer) holds the
// load until the test has placed the hold, after the boot has cleared the
// machine's holds. Needs root and ip(8); skipped with a message otherwise.
#include <zeltest/patience.h>

#include "kavadrop_netns_fixture.h"
#include "platform/files.h"

namespace {

using namespace loadertest;

constexpr const char* kProg = "\\Program Files\\Brevann\\ZELCE\\";

class InstallerHandover : public KavadropNetns {
 protected:
  void TearDown() override {
    if (!hold_.empty()) plat::release_hold(hold_);
    ::unsetenv("ZELCE_BOXES");
    KavadropNetns::TearDown();
  }
  // The exit code of the process `pid`, once the process log has it.
  std::optional<std::string> exit_of(const std::string& pid) {
    for (auto& r : processes())
      if (r.kind == "exit" && r.pid == pid) return r.detail;
    return std::nullopt;
  }
  bool box_up(const char* caption) { return devctl({"controls", caption}) == 0; }
  // Reads the machine's output until `line` comes; all of it in said_.
  bool machine_said(zeltest::ToolRun& machine, const std::string& line) {
    while (said_.find(line + "\n") == std::string::npos) {
      auto l = machine.line();
      if (!l) return false;
      said_ += *l + "\n";
    }
    return true;
  }
  fs::path hold_;
  std::string said_;
};

TEST_F(InstallerHandover, TheLoaderEndsWhileTheInstallerReportsAFileInUse) {
  const std::string old_copy = file_of(900, 1), served = file_of(1500, 2);
  zeltest::write_text(prog_dir() / "held.cf", old_copy);
  zeltest::write_text(prog_dir() / "Install" / "u_msgs.txt", "LANG english\r\n");
  zeltest::write_text(root_ / "peer" / "held.cf", served);
  const std::string scenario =
      "accept\n"
      "request 7 \"101112061524\" 00\n"
      "expect 03 02 07 00\n"
      "serve held.cf held.cf\n"
      "end\n";
  OtaPeer peer(root_ / "peer", scenario,
               {"netns", "exec", server_ns_, env("OTAPEER"), "--bind", kServer, "--mac", mac_, "--timeout",
                zeltest::patience_text()},
               ip_);
  ASSERT_TRUE(peer.ready()) << peer.output();
  // Boxes stay up until they are answered through their windows.
  ::setenv("ZELCE_BOXES", "show", 1);
  zeltest::ToolRun machine(ip_, {"netns", "exec", terminal_ns_, env("DEVSIM"), "--machine", root_.string(), "boot",
                                 "--for", "120"},
                           true);

  // No server is stored and none answers discovery: the load asks. The
  // boot has cleared the holds by now; the file is held from here on.
  const char* title = "Enter Server IP Address";
  ASSERT_TRUE(zeltest::eventually([&] { return devctl({"set", title, "id103", "10"}) == 0; }, zeltest::patience(),
                                  std::chrono::milliseconds(50)))
      << zeltest::read_text(state("processes.log"));
  hold_ = plat::place_hold(prog_dir() / "held.cf", plat::clock::wall_ms() + 3600 * 1000);
  ASSERT_FALSE(hold_.empty());
  EXPECT_EQ(devctl({"set", title, "id106", "214"}), 0);
  EXPECT_EQ(devctl({"set", title, "id105", "1"}), 0);
  EXPECT_EQ(devctl({"set", title, "id107", "1"}), 0);
  EXPECT_EQ(devctl({"press", title, "IDOK"}), 0);
  EXPECT_EQ(peer.finish(), 0) << peer.output();

  // The installer after the load, and its reboot question, left up.
  const char* question = "Dova Client";
  ASSERT_TRUE(zeltest::eventually([&] { return box_up(question); }, zeltest::patience(),
                                  std::chrono::milliseconds(100)))
      << zeltest::read_text(state("processes.log"));
  auto installers = starts_of("kindler.exe");
  ASSERT_EQ(installers.size(), 2u);
  EXPECT_EQ(installers[1].detail, "/Kavadropper");
  const std::string failure = std::string("kindler: cannot copy ") + kProg + "Install\\held.cf to " + kProg +
                              "held.cf: " + std::make_error_code(std::errc::text_file_busy).message();
  EXPECT_TRUE(machine_said(machine, failure)) << "the installer did not name its failed copy:\n" << said_;
  // The loader that ran the load has ended, with 0, while the question is up.
  auto loaders = starts_of("DovaClient.exe");
  ASSERT_EQ(loaders.size(), 1u);
  std::optional<std::string> loader_end;
  EXPECT_TRUE(zeltest::eventually([&] { return (loader_end = exit_of(loaders[0].pid)).has_value(); },
                                  zeltest::patience(), std::chrono::milliseconds(50)))
      << "the loader waits for the installer:\n" << zeltest::read_text(state("processes.log"));
  EXPECT_EQ(loader_end.value_or(""), "0");
  EXPECT_TRUE(box_up(question)) << "the question was answered before the loader ended";
  EXPECT_EQ(zeltest::read_text(flash_dir() / "held.cf"), served) << "the load did not keep the file";
  EXPECT_EQ(zeltest::read_text(flash_dir() / "response.bat"), "LANG english\r\n")
      << "the installer did not leave response.bat for the next start";

  // No: the installer ends failed and starts the loader without a load.
  EXPECT_EQ(devctl({"press", question, "No"}), 0);
  ASSERT_TRUE(zeltest::eventually([&] { return exit_of(installers[1].pid).has_value(); }, zeltest::patience(),
                                  std::chrono::milliseconds(50)));
  EXPECT_EQ(exit_of(installers[1].pid).value_or(""), "1");
  ASSERT_TRUE(zeltest::eventually([&] { return starts_of("DovaClient.exe").size() == 2; }, zeltest::patience(),
                                  std::chrono::milliseconds(50)));
  EXPECT_EQ(starts_of("DovaClient.exe")[1].detail, "/kindler /NoKavadropper");
  EXPECT_EQ(zeltest::read_text(prog_dir() / "held.cf"), old_copy);

  // The file free again, the next boot installs it.
  plat::release_hold(hold_);
  hold_.clear();
  zeltest::ToolRun reboot(env("DEVSIM"), {"--machine", root_.string(), "reboot"});
  EXPECT_EQ(reboot.wait().value_or(-1), 0);
  EXPECT_TRUE(machine_said(machine, "boot 2")) << said_;
  EXPECT_TRUE(zeltest::eventually([&] { return zeltest::read_text(prog_dir() / "held.cf") == served; },
                                  zeltest::patience(), std::chrono::milliseconds(50)))
      << "the next boot did not install held.cf:\n" << zeltest::read_text(state("processes.log"));
  EXPECT_FALSE(fs::exists(flash_dir() / "response.bat"));
  ::kill(machine.pid(), SIGTERM);
  machine.wait();
}

}  // namespace
