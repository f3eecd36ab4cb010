// The Screen Watcher and the Terminal Messenger, the real dialogs in this
// process, against ZELCE5250.exe running on a simulated device with its own
// loopback address: the watcher's copy equals the console that devctl
// reads, the messenger's text shows on the terminal, and the login id the
// terminal sends back lands in login.txt of the configuration home.
// Screenshots of both windows go to the test folder (and to
// $ZEL_SHOTS_DIR when set).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <string>

#include <zeltest/patience.h>

#include "device_fixture.h"
#include "loopback_port.h"
#include "messenger_dlg.h"
#include "messenger_model.h"
#include "platform/gui.h"
#include "zeltest/gui_wait.h"
#include "platform/machine.h"
#include "platform/named.h"
#include "platform/window.h"
#include "profile.h"
#include "screen_watcher_dlg.h"

namespace {

namespace fs = std::filesystem;
using zeltest::env;

class WatcherMessengerE2E : public zeltest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    install_device();
    if (IsSkipped() || HasFatalFailure()) return;
    use_ = plat::NamedEvent::create("UseBrevannRF_KeyBoardMap", true, false);
    disable_ = plat::NamedEvent::create("DisableBrevannRF_KeyBoardMap", true, false);
    zeltest::write_text(prog_dir() / "corvala.txt", "Brevann\r\nTestModel\r\nTestRadio\r\n5250\r\nStartup=1;\r\n");
    zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1,1800,local;\r\n");
    zeltest::write_text(prog_dir() / "login.txt", "W0042\r\n");
    terminal_ = zeltest::loop_addr(11);
    desk_ = zeltest::loop_addr(21);
    zeltest::write_text(plat::machine_state_dir() / "ipaddr", terminal_ + "\n");
    home_ = root_ / "home";
    fs::create_directories(home_);
    ::setenv("CORVALA_HOME", home_.c_str(), 1);
    SetProgramProfile("Brevann", "Dova Client Manager");
  }
  void TearDown() override {
    app_.reset();  // ends the program
    ::unsetenv("CORVALA_HOME");
    DeviceTest::TearDown();
  }
  std::vector<std::string> screen_rows() {
    std::vector<std::string> rows;
    std::string s = devctl({"screen"});
    size_t at = 0;
    while (at < s.size()) {
      size_t nl = s.find('\n', at);
      if (nl == std::string::npos) nl = s.size();
      rows.push_back(s.substr(at, nl - at));
      at = nl + 1;
    }
    return rows;
  }
  // The fixture's wait for a screen text, as a condition to assert.
  bool wait_screen(const std::string& text) { return DeviceTest::wait_screen(text).find(text) != std::string::npos; }
  void shot(QWidget* w, const std::string& name) {
    plat::gui::run_sync([&] {
      QPixmap p = w->grab();
      p.save(QString::fromStdString((root_ / name).string()));
      if (!env("ZEL_SHOTS_DIR").empty()) p.save(QString::fromStdString(env("ZEL_SHOTS_DIR") + "/" + name));
    });
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  std::string terminal_, desk_;
  fs::path home_;
  plat::NamedEvent use_, disable_;
  std::unique_ptr<zeltest::ToolRun> app_;
};

TEST_F(WatcherMessengerE2E, TheWatcherCopiesTheTerminalAndTheMessengerReachesIt) {
  app_ = std::make_unique<zeltest::ToolRun>((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(),
                                            std::vector<std::string>{});
  ASSERT_TRUE(wait_screen("M = Menu"));
  const uint32_t terminal = *ParseDottedAddress(terminal_);

  // The watcher: connected, the terminal's size, one beep.
  CScreenWatcherDlg* watcher = nullptr;
  bool ended = false;
  plat::gui::run_async([&] {
    watcher = new CScreenWatcherDlg(terminal);
    watcher->DoModal();
    ended = true;
  });
  ASSERT_TRUE(zeltest::eventually_on_gui([&] {
    return watcher && watcher->findChild<QLineEdit*>("id1020")->text() == "Status: Connected.";
  }));
  std::vector<std::string> console = screen_rows();
  ASSERT_FALSE(console.empty());
  plat::gui::run_sync([&] {
    EXPECT_EQ(watcher->findChild<QLineEdit*>("id1281")->text().toInt(), int(console.size()));
    EXPECT_EQ(watcher->Beeps(), 1);
  });
  // The About screen redraws every cell; the copy then equals the console.
  devctl({"type", "I"});
  EXPECT_TRUE(zeltest::eventually(
      [&] {
        console = screen_rows();
        std::vector<std::string> copy;
        plat::gui::run_sync([&] { copy = watcher->ScreenLines(); });
        bool same = copy.size() == console.size();
        for (size_t r = 0; same && r < copy.size(); ++r) same = trimmed(copy[r]) == trimmed(console[r]);
        return same;
      },
      zeltest::patience(), std::chrono::milliseconds(50)));
  // devctl reads the watcher's screen as text lines too.
  shot(watcher, "watcher.png");
  plat::gui::run_sync([&] { watcher->close(); });
  ASSERT_TRUE(zeltest::eventually_on_gui([&] { return ended; }));
  plat::gui::run_sync([&] {
    delete watcher;
    watcher = nullptr;
  });
  devctl({"type", "x"});
  ASSERT_TRUE(wait_screen("M = Menu"));

  // The messenger: the terminal in the list, HELLO sent to it.
  CProfile* p = ProgramProfile();
  ASSERT_TRUE(p);
  p->WriteProfileBinary("Settings", "MessengerIPs",
                        {uint8_t(terminal >> 24), uint8_t(terminal >> 16), uint8_t(terminal >> 8), uint8_t(terminal)});
  p->WriteProfileString("Settings", "MessengerText", "HELLO");
  CMessengerDlg* messenger = nullptr;
  ended = false;
  plat::gui::run_async([&] {
    messenger = new CMessengerDlg(nullptr, MessengerNet{*ParseDottedAddress(desk_), 1802, 1805});
    messenger->DoModal();
    ended = true;
  });
  ASSERT_TRUE(zeltest::eventually_on_gui(
      [&] { return messenger && messenger->ListenerRunning() && messenger->isVisible(); }));
  plat::gui::run_sync([&] {
    EXPECT_EQ(messenger->Items(), std::vector<std::string>{terminal_});
    EXPECT_FALSE(messenger->findChild<QPushButton*>("id1258")->isEnabled());
    messenger->findChild<QPushButton*>("id212")->click();
    EXPECT_TRUE(messenger->findChild<QPushButton*>("id1258")->isEnabled());
  });
  shot(messenger, "messenger.png");
  plat::gui::run_async([&] { messenger->findChild<QPushButton*>("id1258")->click(); });
  EXPECT_TRUE(wait_screen("HELLO"));
  devctl({"type", "x"});
  // The ping tool's notice: LOGIN to the terminal, its id into login.txt.
  plat::gui::run_sync([&] { messenger->OnPingSuccess(terminal_); });
  std::string login;
  zeltest::eventually([&] {
    login = zeltest::read_text(home_ / "login.txt");
    return login.find(",W0042\n") != std::string::npos;
  });
  EXPECT_NE(login.find("," + terminal_ + ",W0042\n"), std::string::npos) << login;
  EXPECT_EQ(login.size(), std::string("HH:MM:SS:MM-DD-YY,").size() + terminal_.size() + 7) << login;
  EXPECT_TRUE(wait_screen("Sending Login Info"));
  devctl({"type", "x"});
  // A notice for an address the list does not hold is not taken.
  plat::gui::run_sync([&] { messenger->OnPingSuccess("127.0.0.99"); });

  // Ping: echomar (the staged program) pings the terminal's address four
  // times, logs it, and tells this window, which asks the terminal again.
  ::setenv("ZELCE_ROOT", root_.c_str(), 1);
  const std::string path = env("PATH");
  ::setenv("PATH", (env("ZEL_DESKTOP_DIR") + ":" + path).c_str(), 1);
  ::setenv("ZELCE_TIME_SCALE", "5", 1);  // the tool's pauses, five times faster
  plat::gui::run_sync([&] { messenger->findChild<QPushButton*>("id1283")->click(); });
  ::unsetenv("ZELCE_TIME_SCALE");
  ::setenv("PATH", path.c_str(), 1);
  int pinger = 0;
  plat::gui::run_sync([&] { pinger = messenger->PingProcess(); });
  EXPECT_GT(pinger, 0);
  // The tool writes its log's line, then makes succ.txt: a whole line is
  // waited for, and succ.txt after it.
  std::string log;
  zeltest::eventually([&] {
    log = zeltest::read_text(home_ / "echomar.log");
    return !log.empty() && log.back() == '\n';
  });
  EXPECT_EQ(log, terminal_ + "\n");
  EXPECT_TRUE(zeltest::eventually([&] { return fs::exists(home_ / "succ.txt"); }));
  zeltest::eventually([&] {
    login = zeltest::read_text(home_ / "login.txt");
    return login.find(",W0042\n") != login.rfind(",W0042\n");
  });
  EXPECT_NE(login.find(",W0042\n"), login.rfind(",W0042\n")) << login;
  devctl({"type", "x"});
  const plat::win::Hwnd echomar = plat::win::find_window(std::nullopt, "echomar");
  ASSERT_NE(echomar, 0u);
  if (auto png = plat::win::grab_window_png(echomar)) {
    zeltest::write_text(root_ / "echomar.png", png.reply);
    if (!env("ZEL_SHOTS_DIR").empty()) zeltest::write_text(fs::path(env("ZEL_SHOTS_DIR")) / "echomar.png", png.reply);
  }
  // Its status list: the start line and four replies.
  std::string status = devctl({"get", "echomar", "id1002"});
  EXPECT_NE(status.find("Pinging " + terminal_ + " [" + terminal_ + "] with 32 bytes of data:"), std::string::npos)
      << status;
  EXPECT_NE(status.find("Reply[4] from: " + terminal_ + ": bytes=32"), std::string::npos) << status;
  plat::win::post_message(echomar, plat::win::WM_CLOSE, 0, 0);
  EXPECT_TRUE(zeltest::eventually([&] { return fs::exists(home_ / "done.txt"); }));
  plat::gui::run_sync([&] { messenger->close(); });
  ASSERT_TRUE(zeltest::eventually_on_gui([&] { return ended; }));
  plat::gui::run_sync([&] { delete messenger; });
  EXPECT_NE(zeltest::read_text(root_ / ".machine" / "boxes.log").find("Message transmission complete"),
            std::string::npos);
}

}  // namespace
