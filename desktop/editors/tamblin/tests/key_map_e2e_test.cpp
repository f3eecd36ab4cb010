// A key map from the editor to the hand-held: tamblin (driven from outside)
// remaps shift F1 of "Windows CE Standard" to PF3 and saves the file into
// a simulated hand-held's program folder; ZELCE5250.exe in thick mode,
// whose configuration names the file in "tamblin", sets the terminal up with
// it; devctl presses shift F1 on the terminal and host5250, on loopback,
// must receive AID PF3.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>

#include "device_fixture.h"
#include "program_fixture.h"

namespace {

namespace fs = std::filesystem;
using zeltest::env;

constexpr const char* kFrame = "tamblin - DovaClient Keyboard Mapper";

class KeyMapOnTheHandHeld : public zeltest::DeviceTest {
 protected:
  void TearDown() override {
    if (editor_ && editor_->running()) {
      editor_->kill();
      editor_->wait();
    }
    ::unsetenv("CORVALA_HOME");
    ::unsetenv("ZELCE_ANSWERS");
    DeviceTest::TearDown();
  }
  std::optional<plat::Process> editor_;
};

TEST_F(KeyMapOnTheHandHeld, ShiftF1RemappedByTheEditorSendsPF3) {
  // "tamblin" names the file in the program folder.
  install_5250_device("emul=5250;\r\nstrip=both;\r\ntamblin=keys.cfk;\r\n");
  if (IsSkipped() || HasFatalFailure()) return;

  // The editor, with only Windows CE offered; Save As answers with the
  // device's program folder (as the configuration manager delivers it).
  const fs::path site = root_ / "site";
  fs::create_directories(site / "terminal" / "WindowsCE");
  ::setenv("CORVALA_HOME", site.c_str(), 1);
  zeltest::write_text(root_ / "answers.txt", "FILE\tSave As\t" + (prog_dir() / "keys.cfk").string() + "\n");
  ::setenv("ZELCE_ANSWERS", (root_ / "answers.txt").c_str(), 1);
  std::error_code ec;
  editor_ = plat::Process::start_args(env("TAMBLIN"), {"--machine", root_.string()}, ec, plat::StartOptions{site});
  ASSERT_TRUE(editor_) << ec.message();
  ASSERT_TRUE(zeltest::eventually([] { return zeltest::shown(kFrame); }));
  auto act = [](const std::vector<std::string>& a) {
    auto o = zeltest::act(a);
    EXPECT_EQ(o.code, 0) << a[0] << " " << a.back() << ": " << o.text;
  };
  act({"press", kFrame, "id1051"});  // F1
  ASSERT_TRUE(zeltest::eventually([] { return zeltest::value(kFrame, "id1022") == "pf1\n"; }));
  act({"set", kFrame, "id1022", "pf3"});  // its SHIFT column
  act({"menu", kFrame, "File>Save"});
  ASSERT_TRUE(zeltest::eventually([] { return zeltest::shown("keys.cfk - DovaClient Keyboard Mapper"); }));
  act({"menu", "keys.cfk - DovaClient Keyboard Mapper", "File>Exit"});
  EXPECT_EQ(editor_->wait_for(zeltest::patience_ms()).value_or(-1), 0);
  ASSERT_EQ(zeltest::read_text(prog_dir() / "keys.cfk"), "#Windows CE Standard\r\n0x0118=pf3,xmit;\r\n");

  // The hand-held.
  start_host5250("remapped-pf3.scn");
  ::setenv("ZELCE_SOUND", "none", 1);
  zeltest::ToolRun app((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(), {}, true);
  wait_screen("Press a key");
  devctl({"key", "ENTER"});
  std::string screen = poll_screen([](const std::string& s) {
    return s.find("Main Menu") != std::string::npos || s.find("not available") != std::string::npos;
  });
  if (screen.find("not available") != std::string::npos)
    GTEST_SKIP() << "this ZELCE5250.exe has no host connection in thick mode:\n" << screen;
  ASSERT_NE(screen.find("Main Menu"), std::string::npos) << screen;
  devctl({"key", "F1", "--shift"});
  int status = host_->wait().value_or(-1);
  EXPECT_EQ(status, 0) << "host5250 did not get AID PF3:\n" << host_output();
  app.wait(100);
}

}  // namespace
