// ZELCE5250.exe on a simulated device: the console and terminal servers and
// the stand-in scanner and radio installed and registered with regsvrce.exe,
// corvala.txt, u_msgs.txt and velmar.srv in the program folder; devctl reads
// the screen, types keys and signals the installer's restart event.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device_fixture.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

using zeltest::env;

class EmulatorE2E : public zeltest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    install_device();
    if (IsSkipped() || HasFatalFailure()) return;
    std::error_code ec;
    use_ = plat::NamedEvent::create("UseBrevannRF_KeyBoardMap", true, false);
    disable_ = plat::NamedEvent::create("DisableBrevannRF_KeyBoardMap", true, false);
    zeltest::write_text(prog_dir() / "corvala.txt", "Brevann\r\nTestModel\r\nTestRadio\r\n5250\r\nStartup=1;\r\n");
    zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1,1800,local;\r\n");
  }

  std::unique_ptr<zeltest::ToolRun> start(bool merge_stderr = false) {
    return std::make_unique<zeltest::ToolRun>((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(),
                                              std::vector<std::string>{}, merge_stderr);
  }
  plat::NamedEvent use_, disable_;
};

TEST_F(EmulatorE2E, MainMenuAboutSecondStartAndQuit) {
  auto app = start();
  std::string screen = wait_screen("M = Menu");
  EXPECT_NE(screen.find("ZELCE Thin Client"), std::string::npos) << screen;  // no tnvt.cf: thin mode
  EXPECT_NE(screen.find("Press a key"), std::string::npos) << screen;

  // A second start finds the console window and ends at once.
  auto second = start();
  EXPECT_EQ(second->wait().value_or(-1), 0);

  devctl({"type", "I"});
  screen = wait_screen("link:");
  EXPECT_NE(screen.find("elib:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ver 7.8.2"), std::string::npos) << screen;
  devctl({"type", "x"});
  wait_screen("M = Menu");

  devctl({"type", "M"});
  screen = wait_screen("Start Menu");
  EXPECT_NE(screen.find("4 Quit"), std::string::npos) << screen;
  devctl({"type", "4"});
  EXPECT_EQ(app->wait().value_or(-1), 99);
}

TEST_F(EmulatorE2E, RestartEventEndsWith101) {
  auto app = start();
  wait_screen("M = Menu");
  int rc = 0;
  devctl({"event", "set", "DovaClientRestart"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(app->wait().value_or(-1), 101);
}

TEST_F(EmulatorE2E, MissingCatalogueEndsWith99) {
  fs::remove(prog_dir() / "u_msgs.txt");
  auto app = start();
  EXPECT_EQ(app->wait().value_or(-1), 99);
}

TEST_F(EmulatorE2E, MakeThinAndLoginId) {
  zeltest::write_text(prog_dir() / "tnvt.cf", "emul=5250;\r\n");
  zeltest::write_text(prog_dir() / "makethin.txt", "");
  zeltest::write_text(prog_dir() / "corvala.txt",
                      "Brevann\r\nTestModel\r\nTestRadio\r\n5250\r\nRequestLogin=1;\r\n");
  auto app = start();
  wait_screen("Enter login ID:");
  EXPECT_TRUE(fs::exists(prog_dir() / "tnvt.hld"));
  EXPECT_FALSE(fs::exists(prog_dir() / "tnvt.cf"));
  EXPECT_FALSE(fs::exists(prog_dir() / "makethin.txt"));
  devctl({"type", "AB12"});
  devctl({"key", "ENTER"});  // too short: the prompt comes again
  wait_screen("Enter login ID:");
  devctl({"type", "ABC123"});
  devctl({"key", "ENTER"});
  std::string screen = wait_screen("M = Menu");
  EXPECT_NE(screen.find("ZELCE Thin Client"), std::string::npos) << screen;
  EXPECT_EQ(zeltest::read_text(prog_dir() / "login.txt"), "ABC123\r\n");
  devctl({"type", "M"});
  wait_screen("Start Menu");
  devctl({"type", "4"});
  EXPECT_EQ(app->wait().value_or(-1), 99);
}

}  // namespace

TEST_F(EmulatorE2E, IdleMainMenuPowersDownAfterSixtySeconds) {
  // Device time runs 100 times faster in the emulator: 60 s of idle menu
  // pass in well under a second, and the menu goes on after the power-down.
  ::setenv("ZELCE_TIME_SCALE", "100", 1);
  auto app = start(true);
  ::unsetenv("ZELCE_TIME_SCALE");
  bool powered_down = false;
  while (auto l = app->line()) {
    if (l->find("powering the terminal down") != std::string::npos) {
      powered_down = true;
      break;
    }
  }
  EXPECT_TRUE(powered_down);
  std::string screen = wait_screen("M = Menu");
  devctl({"type", "M"});
  wait_screen("Start Menu");
  devctl({"type", "4"});
  EXPECT_EQ(app->wait().value_or(-1), 99);
}
