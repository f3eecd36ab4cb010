// A file the terminal's flash cannot keep is refused, not reported
// received: a booted machine whose flash folder is a small tmpfs (or whose
// programs run under a file-size limit) loads from otapeer, the scripted
// management server, across two network namespaces that the test makes.
// The server sends a small file, which arrives, and then a file that
//   - is larger than the flash (the download's own file fills it),
//   - fits the flash once but not beside its old copy (the install copy
//     fills it), or
//   - passes the file-size limit (`ulimit -f`, set for the boot as a user's
//     shell would),
// and must see that file's block refused with an ERROR packet in place of
// the ACK, every copy of it again, until it gives up (otapeer's `unkept`).
// The loader names the file and the cause in its log (the device's
// diagnostic output); the old copy and its list entry stay as they were, so
// that the server's next check sends the file again; what did arrive is
// listed and installed, and the emulator starts.
//
// Needs root: the tmpfs is mounted in a mount namespace of a child of fork
// (zeltest/small_tmpfs.h), and the network namespaces need it too; skipped
// with a message otherwise.
#include <zeltest/patience.h>
#include <zeltest/small_tmpfs.h>

#include "kavadrop_netns_fixture.h"

namespace {

using namespace loadertest;

constexpr const char* kFlashPath = "\\Program Files\\Brevann\\ZELCE\\Install\\";

class KavadropUnkept : public KavadropNetns {};

TEST_F(KavadropUnkept, AFileTheFlashCannotKeepIsRefusedLoggedAndNotListed) {
  struct Case {
    const char* what;
    const char* flash;    // the tmpfs's size
    size_t limit_bytes;   // the file-size limit of the boot (0: none)
    size_t size;          // the new big.dat
    std::string log;    // the line the loader's log holds
  };
  const std::string tmpfile = std::string(kFlashPath) + "tmpfile";
  const std::string no_space = std::make_error_code(std::errc::no_space_on_device).message();
  const std::string too_large = std::make_error_code(std::errc::file_too_large).message();
  // A flash of 28 pages holds the old big.dat (10 pages), the list, the
  // small file and the download of a new big.dat of the same size, but not
  // the new copy beside them.
  const Case cases[] = {
      {"larger than the flash", "112k", 0, 150000,
       "DovaClient: cannot receive big.dat into " + tmpfile + ": " + no_space},
      {"room for the download, not for its install beside the old copy", "112k", 0, 40000,
       "DovaClient: cannot copy " + tmpfile + " to " + kFlashPath + "big.dat: " + no_space},
      {"past the file-size limit (512 KiB)", "4m", 512 * 1024, 1200000,
       "DovaClient: cannot receive big.dat into " + tmpfile + ": " + too_large},
  };
  // The server's address is stored: no discovery.
  ASSERT_TRUE(plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, "", kServer));
  const std::string old_big = file_of(40000, 9), small = file_of(700, 4);
  const std::string old_list = "big.dat,090807060524\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string big = file_of(c.size, 5);
    zeltest::write_text(root_ / "peer" / "small.cf", small);
    zeltest::write_text(root_ / "peer" / "big.dat", big);
    fs::remove(prog_dir() / "small.cf");
    fs::remove(prog_dir() / "big.dat");
    fs::remove(state("processes.log"));
    const std::string scenario =
        "accept\n"
        "request 7 \"101112061524\" 00\n"
        "expect 03 02 07 00\n"
        "serve small.cf small.cf\n"
        "serve big.dat big.dat kind=2 unkept code=3 resend\n";

    const zeltest::TmpfsRun run = zeltest::on_small_tmpfs(flash_dir(), c.flash, [&](const fs::path& flash) {
      std::string failed;
      auto check = [&](bool ok, const std::string& what) {
        if (!ok) failed += what + "\n";
      };
      // The flash as a load finds it: an older big.dat, listed.
      zeltest::write_text(flash / "big.dat", old_big);
      zeltest::write_text(flash / "CECfgFiles.txt", old_list);

      OtaPeer peer(root_ / "peer", scenario,
                   {"netns", "exec", server_ns_, env("OTAPEER"), "--bind", kServer, "--mac", mac_, "--timeout",
                    zeltest::patience_text()},
                   ip_);
      if (!peer.ready()) return "otapeer did not start:\n" + peer.output();
      // /bin/sh's ulimit -f counts blocks of 512 bytes (bash's own counts
      // KiB outside its POSIX mode).
      std::vector<std::string> boot = {"netns", "exec", terminal_ns_};
      if (c.limit_bytes > 0)
        boot.insert(boot.end(), {"/bin/sh", "-c",
                                 "ulimit -f " + std::to_string(c.limit_bytes / 512) + " && exec \"$0\" \"$@\""});
      boot.insert(boot.end(), {env("DEVSIM"), "--machine", root_.string(), "boot", "--for", "120"});
      zeltest::ToolRun machine(ip_, boot, true);

      const int served = peer.finish();
      check(served == 0, "otapeer did not see the file refused:\n" + peer.output());
      // The loader's log: its line for the file, read as it comes.
      std::string said;
      const auto until = std::chrono::steady_clock::now() + zeltest::patience();
      while (said.find(c.log + "\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        auto l = machine.line(zeltest::patience_ms());
        if (!l) break;
        said += *l + "\n";
      }
      check(said.find(c.log + "\n") != std::string::npos, "the loader's log lacks \"" + c.log + "\"");
      check(wait_start("ZELCE5250.exe"), "the emulator did not start after the load");
      while (auto l = machine.line(0)) said += *l + "\n";

      // What the server was refused is not there: the old copy, its old
      // list entry (so that the next check sends it again), no tmpfile;
      // what arrived is listed with the session's stamp and installed.
      check(zeltest::read_text(flash / "big.dat") == old_big, "the flash's big.dat is not the old one");
      check(!fs::exists(flash / "tmpfile"), "the download's tmpfile was left");
      const std::string list = zeltest::read_text(flash / "CECfgFiles.txt");
      check(list == old_list + "small.cf,101112061524\r\n", "CECfgFiles.txt reads:\n" + list);
      check(zeltest::read_text(flash / "small.cf") == small, "small.cf did not arrive whole");
      check(zeltest::read_text(prog_dir() / "small.cf") == small, "the installer did not install small.cf");
      check(zeltest::read_text(prog_dir() / "big.dat") == old_big, "the program folder's big.dat is not the old one");
      auto installers = starts_of("kindler.exe");
      check(installers.size() >= 2 && installers[1].detail == "/Kavadropper",
            "the installer was not started after the load");
      check(said.find("kindler: cannot") == std::string::npos, "the installer failed");
      return failed.empty() ? failed : failed + "the machine said:\n" + said;
    });
    if (!run.mounted) GTEST_SKIP() << run.message;
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.message, "");
  }
}

}  // namespace
