// The files the emulator keeps for itself, written where the write fails:
// ZELCE5250.exe started from /bin/sh as a user's shell would start it, on a
// simulated device, each case failing one file for real:
//   - BVXLANG (the language of the configuration, at a thick start) is a
//     symbolic link that leads out of the machine folder;
//   - bvxbell.wav (the tone file of the configuration's sound settings, at
//     a thick start) passes the file-size limit (`ulimit -f`; the emulator
//     sets SIGXFSZ aside itself);
//   - login.txt (the login id typed at the prompt) lies in a program folder
//     that is read-only (bound read-only onto itself in a mount namespace of
//     the program's own, made by unshare(1): root only).
// Each failure is named with its file and cause on the program's
// diagnostic output, the file stays as it was, and the program goes on to
// its main menu and quits with exit code 99.
#include <zeltest/patience.h>
#include <zeltest/temp_folder.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "device_fixture.h"
#include "loopback_port.h"

namespace {

namespace fs = std::filesystem;

using zeltest::env;

constexpr const char* kCorvala = "Brevann\r\nTestModel\r\nTestRadio\r\n5250\r\nStartup=1;\r\n";
constexpr const char* kProgram = "{program}";
constexpr const char* kCorvalaLogin = "Brevann\r\nTestModel\r\nTestRadio\r\n5250\r\nRequestLogin=1;\r\n";

class EmulatorWriteFailures : public zeltest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    install_device();
    if (IsSkipped() || HasFatalFailure()) return;
    zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1,1800,local;\r\n");
    // A loopback address of its own, so that the emulator's control socket
    // leaves the ports of other tests' emulators alone.
    zeltest::write_text(root_ / ".machine" / "ipaddr", zeltest::loop_addr(10) + "\n");
  }

  // ZELCE5250.exe through the command `shell`, the program in place of
  // its word kProgram.
  std::unique_ptr<zeltest::ToolRun> start(const std::vector<std::string>& shell) {
    std::vector<std::string> args(shell.begin() + 1, shell.end());
    for (std::string& a : args)
      if (a == kProgram) a = (fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string();
    return std::make_unique<zeltest::ToolRun>(shell[0], args, true);
  }
  // The program's output up to and including `line`; empty when it never
  // comes (all it said is in `said`).
  static bool said_line(zeltest::ToolRun& app, const std::string& line, std::string& said) {
    while (auto l = app.line()) {
      said += *l + "\n";
      if (*l == line) return true;
    }
    return false;
  }
  // Quits from the main menu: the start menu's 4, exit code 99.
  void quit(zeltest::ToolRun& app) {
    devctl({"type", "M"});
    wait_screen("Start Menu");
    devctl({"type", "4"});
    EXPECT_EQ(app.wait().value_or(-1), 99);
  }
};

TEST_F(EmulatorWriteFailures, AFileTheEmulatorCannotWriteIsNamedWithItsCauseAndKept) {
  const std::string prog = "\\Program Files\\Brevann\\ZELCE\\";
  zeltest::TempFolder outside("outside");
  const fs::path outside_lang = outside.path() / "lang";
  const std::string thick = "emul=5250;\r\nlang=english;\r\n";
  const std::string sh = "/bin/sh";
  // The program folder bound read-only onto itself, in a mount namespace
  // that lives as long as the program.
  const std::vector<std::string> read_only = {
      "/usr/bin/unshare", "--mount", "--propagation", "private", sh, "-c",
      "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$0\"", kProgram,
      prog_dir().string()};
  struct Case {
    const char* what;
    const char* file;      // in the program folder
    std::string old;       // its contents before (a link's target's for BVXLANG)
    std::string tnvt;      // tnvt.cf ("" for thin mode)
    const char* corvala;
    std::vector<std::string> shell;
    int cause;             // errno of the failure
    bool login;            // the login prompt writes the file
  };
  const Case cases[] = {
      {"BVXLANG a link out of the machine folder", "BVXLANG", "french", thick, kCorvala,
       {sh, "-c", "exec \"$0\"", kProgram}, EACCES, false},
      {"bvxbell.wav past the file-size limit (64 KiB; the tone is 198494 bytes)", "bvxbell.wav", "old tone",
       thick + "beep_dur=9000;\r\n", kCorvala, {sh, "-c", "ulimit -f 128 && exec \"$0\"", kProgram}, EFBIG, false},
      {"login.txt in a read-only program folder", "login.txt", "OLD001\r\n", "", kCorvalaLogin, read_only, EROFS,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.shell[0] != sh && ::geteuid() != 0) {
      std::cout << "skipped: " << c.what << " needs root (a mount namespace)\n";
      continue;
    }
    std::error_code ec;
    for (const char* f : {"tnvt.cf", "BVXLANG", "bvxbell.wav", "login.txt"}) fs::remove(prog_dir() / f, ec);
    zeltest::write_text(prog_dir() / "corvala.txt", c.corvala);
    if (!c.tnvt.empty()) zeltest::write_text(prog_dir() / "tnvt.cf", c.tnvt);
    const bool link = std::string(c.file) == "BVXLANG";
    if (link) {
      zeltest::write_text(outside_lang, c.old);
      fs::create_symlink(outside_lang, prog_dir() / c.file);
    } else {
      zeltest::write_text(prog_dir() / c.file, c.old);
    }

    auto app = start(c.shell);
    if (c.login) {
      wait_screen("Enter login ID:");
      devctl({"type", "ABC123"});
      devctl({"key", "ENTER"});
    }
    const std::string want = "cannot write " + prog + c.file + ": " + std::strerror(c.cause);
    std::string said;
    EXPECT_TRUE(said_line(*app, want, said)) << "the program did not say \"" << want << "\":\n" << said;
    wait_screen("Press a key");
    if (link) {
      EXPECT_TRUE(fs::is_symlink(prog_dir() / c.file));
      EXPECT_EQ(zeltest::read_text(outside_lang), c.old) << "the file outside was written";
    } else {
      EXPECT_EQ(zeltest::read_text(prog_dir() / c.file), c.old) << "the old file is not kept";
    }
    quit(*app);
  }
}

}  // namespace
