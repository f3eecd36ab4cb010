// The capture shell's parts: the Session Settings dialog's OK rules, its
// radio buttons and spinners, and its emulation box (driven through the
// window endpoints as devctl drives it); the keys whose release reaches the
// emulation; and the host monitor on a socket pair: one message per arrival
// until the window has read it, a stop that ends either wait at once, and a
// socket error that ends the thread.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <atomic>

#include "capture_services.h"
#include "dblog.h"
#include "capture_frame.h"
#include "emul_doc.h"
#include "emul_keys.h"
#include "emul_view.h"
#include "host_monitor.h"
#include "platform/gui.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "program_fixture.h"
#include "session_settings_dlg.h"
#include "ui_SessionSettingsDlg.h"

using namespace zeltest;

namespace {

// Runs the parts of the capture shell without a real host. The dialog tests open the dialog on the
// GUI thread and drive it from the test thread, sharing the dialog pointer and an atomic result
// code between the two. What the other thread does is awaited with eventually() instead of being
// assumed, and widgets are read directly inside run_sync. The monitor tests play both sides of a
// connection: they write as the host on one socket, read as the window on the other, and count the
// messages posted in between.
constexpr const char* kTitle = "Session Settings";

class SessionSettings : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(plat::gui::start());
    SetProgramProfile("Brevann", "tessike");
  }
  // Opens the dialog with these values; `code` gets DoModal's result.
  void open(int emulation, const std::string& file = {}) {
    // Cleared before the dialog is queued, so that the result of an earlier open() in the same
    // test cannot pass for the end of this one.
    code_ = 0;
    // DoModal blocks until the dialog closes, so a synchronous call would hold the very thread
    // that has to press the buttons. The captures are copies because the lambda is still running
    // inside DoModal when open() returns.
    plat::gui::run_async([this, emulation, file] {
      dlg_ = new CSessionSettingsDlg;
      dlg_->m_hostAddress = "10.1.2.3";
      dlg_->m_hostPort = "23";
      dlg_->m_emulation = emulation;
      dlg_->m_configFile = file;
      code_ = dlg_->DoModal();
    });
    // The dialog appears from DoModal, after dlg_ and its fields are set, so once the title shows
    // the test may use dlg_.
    ASSERT_TRUE(eventually([&] { return shown(kTitle); }));
  }
  // Works for a dialog that is still open and for one that OK has closed already: id2 is pressed
  // only while the title shows. The wait for a nonzero code makes sure DoModal has returned before
  // the dialog is deleted, on the thread that created it.
  void close_dialog() {
    if (shown(kTitle)) act({"press", kTitle, "id2"});
    ASSERT_TRUE(eventually([&] { return code_.load() != 0; }));
    plat::gui::run_sync([this] {
      delete dlg_;
      dlg_ = nullptr;
    });
  }
  // Steps on by one character after a match, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  size_t count(const std::string& text) {
    std::string log = boxes();
    size_t n = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  CSessionSettingsDlg* dlg_ = nullptr;
  // Written on the GUI thread and read on the test thread; 0 means that DoModal has not returned
  // yet.
  std::atomic<int> code_{0};
};

// Each case gets a new dialog, so nothing entered in one case carries over to the next.
TEST_F(SessionSettings, OkRules) {
  struct Case {
    const char* name;
    bool use_file;
    const char* file;
    const char* address;
    const char* port;
    const char* rows;
    const char* box;  // "" when OK closes the dialog
  } const cases[] = {
      {"dotted address and port", false, "", "127.0.0.1", "2323", "24", ""},
      {"a host name", false, "", "mainframe", "23", "24", "Invalid address specified"},
      {"the all-ones address", false, "", "255.255.255.255", "23", "24", "Invalid address specified"},
      {"an empty address", false, "", "", "23", "24", "Invalid address specified"},
      {"an empty port", false, "", "10.0.0.1", "", "24", "Invalid port specified"},
      {"no file named", true, "", "x", "", "24", "Configuration file must be specified"},
      {"a file: address and port unchecked", true, "/tmp/t.cf", "mainframe", "", "24", ""},
      {"rows out of range", false, "", "10.0.0.1", "23", "201", "Please enter an integer between 1 and 200."},
      {"rows not a number", false, "", "10.0.0.1", "23", "x", "Please enter an integer between 1 and 200."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(3270);
    // id1009 chooses the configuration file and id1010 the address. With id1010 on, the file name
    // box id1011 is disabled, so the name is entered in the use_file cases alone.
    ASSERT_EQ(act({"set", kTitle, c.use_file ? "id1009" : "id1010", "1"}).code, 0);
    if (c.use_file) {
      ASSERT_EQ(act({"set", kTitle, "id1011", c.file}).code, 0);
    }
    ASSERT_EQ(act({"set", kTitle, "id1000", c.address}).code, 0);
    ASSERT_EQ(act({"set", kTitle, "id1001", c.port}).code, 0);
    ASSERT_EQ(act({"set", kTitle, "id1002", c.rows}).code, 0);
    // Three cases expect the same address message, so the test looks for one more box than before
    // the press. If the log still holds the box of "a host name", "the all-ones address" starts
    // from 1 and waits for 2.
    const size_t before = *c.box ? count(c.box) : 0;
    ASSERT_EQ(act({"press", kTitle, "id1"}).code, 0);
    if (*c.box) {
      ASSERT_TRUE(eventually([&] { return count(c.box) == before + 1; })) << boxes();
      EXPECT_TRUE(shown(kTitle)) << "the dialog stays open";
      EXPECT_EQ(code_.load(), 0);
      close_dialog();
      continue;
    }
    // The code is stored after DoModal returns, so once IDOK is seen here the dialog's fields are
    // final and can be read from this thread.
    ASSERT_TRUE(eventually([&] { return code_.load() == plat::IDOK; }));
    EXPECT_EQ(dlg_->m_configFile, c.file);
    // Holds for the file case as well: "mainframe" is kept as entered, although the same text is
    // refused when the address is in use.
    EXPECT_EQ(dlg_->m_hostAddress, c.address);
    EXPECT_EQ(dlg_->m_rows, 24);
    close_dialog();
  }
}

TEST_F(SessionSettings, RadiosSpinnersAndTheEmulationBox) {
  // A configuration file name that is not empty makes the dialog open with the file radio button
  // on.
  open(3270, "/tmp/site.cf");
  EXPECT_EQ(value(kTitle, "id1009"), "1\n");
  EXPECT_EQ(enabled(kTitle, "id1011"), "1");
  ASSERT_EQ(act({"set", kTitle, "id1010", "1"}).code, 0);
  EXPECT_EQ(enabled(kTitle, "id1011"), "0");
  EXPECT_EQ(enabled(kTitle, "id1012"), "0");
  EXPECT_EQ(value(kTitle, "id1000"), "10.1.2.3\n");
  plat::gui::run_sync([this] {
    auto& f = dlg_->Form();
    EXPECT_FALSE(f.id1006->isVisible()) << "no emulation box in the 3270 program";
    EXPECT_FALSE(f.id1008->isVisible());
    EXPECT_EQ(f.id1005->minimum(), 1);
    EXPECT_EQ(f.id1005->maximum(), 200);
    EXPECT_EQ(f.id1007->maximum(), 200);
    // open() sets no rows, so the step starts from the dialog's own 24 and gives 25.
    f.id1005->stepUp();
    EXPECT_EQ(f.id1002->text(), "25") << "the spinner moves its edit box";
  });
  close_dialog();

  // The box shows names while the field holds codes: 100 appears as "vt-100", and choosing
  // "hp-700" below stores 92, so the number in a name need not be its code.
  open(100);
  plat::gui::run_sync([this] {
    EXPECT_TRUE(dlg_->Form().id1006->isVisible());
    EXPECT_EQ(dlg_->Form().id1006->currentText(), "vt-100");
  });
  ASSERT_EQ(act({"set", kTitle, "id1006", "hp-700"}).code, 0);
  ASSERT_EQ(act({"press", kTitle, "id1"}).code, 0);
  ASSERT_TRUE(eventually([&] { return code_.load() == plat::IDOK; }));
  EXPECT_EQ(dlg_->m_emulation, 92);
  close_dialog();
}

// A view that records its keys, on the real frame.
class RecordingView : public CEmulView {
 public:
  using CEmulView::CEmulView;
  std::vector<std::pair<int, int>> keys;  // code, vk flag
  // Runs parallel to keys: shift[i] is the Shift state at the moment keys[i] arrived.
  std::vector<bool> shift;
  void OnEmulKey(int code, int vk) override {
    keys.emplace_back(code, vk);
    shift.push_back(ShiftHeld());
  }
  void OnHostData() override {}
  int OpenHostSession(const char*, int, const char*) override { return -1; }
  int GetHostSocket() override { return -1; }
  void CloseHostSession() override {}
  void OnDraw(QPainter&) override {}
};

TEST_F(SessionSettings, KeysReachTheViewAndF10IsNoMenuKey) {
  static const CaptureProgram program{
      "tessike", "Test\n\nTest\nTest Files (*.scn)\n.scn\nTest.Document\nTest Document", "About", "Test", {},
      [] { return std::make_unique<CEmulDoc>(); },
      [](CEmulDoc* doc, QWidget* parent) -> CEmulView* { return new RecordingView(doc, parent); }};
  plat::gui::run_sync([&] {
    CMainFrame frame(program);
    frame.SetQuitOnClose(false);
    frame.show();
    frame.activateWindow();
    auto* v = static_cast<RecordingView*>(frame.View());
    v->setFocus();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&frame, zeltest::patience_ms()));
    QTest::keyClick(v, Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(v, Qt::Key_F10);
    QTest::keyClicks(v, "x");
    QTest::keyClick(v, Qt::Key_Tab, Qt::ShiftModifier);
    QTest::keyClick(v, Qt::Key_F3);
    QTest::keyClick(v, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(v, Qt::Key_Up);
    // Seven clicks leave six entries, because Ctrl+Alt+A does not arrive as a key. F10 (121, or
    // 0x79), F3 and Up come as virtual keys with flag 1, 'x' and Tab as characters with flag 0.
    const std::vector<std::pair<int, int>> want = {{121, 1}, {121, 1}, {'x', 0}, {'\t', 0}, {0x72, 1}, {0x26, 1}};
    EXPECT_EQ(v->keys, want);
    // Stops the lambda before shift[3] would be read past the end of a shorter list.
    ASSERT_GE(v->shift.size(), 4u);
    EXPECT_TRUE(v->shift[0]) << "Shift+F10 arrives with Shift held";
    EXPECT_FALSE(v->shift[1]);
    EXPECT_TRUE(v->shift[3]) << "Shift+Tab is a Tab with Shift held";
    // Not connected: Snapshot and Disconnect are off, Connect on.
    EXPECT_FALSE(frame.FindCommand(ID_SESSION_SNAPSHOT)->isEnabled());
    EXPECT_FALSE(frame.FindCommand(ID_SESSION_DISCONNECT)->isEnabled());
    EXPECT_TRUE(frame.FindCommand(ID_SESSION_CONNECT)->isEnabled());
    EXPECT_EQ(frame.Pane(ID_INDICATOR_LINK)->text(), "Disconnected");
  });
}

TEST(CaptureKeys, ReleasesThatReachTheEmulation) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    int vk;  // 0: the release does not reach the emulation
  } const cases[] = {
      {Qt::Key_F1, {}, 0x70},           {Qt::Key_F5, Qt::ShiftModifier, 0x74}, {Qt::Key_F9, {}, 0x78},
      {Qt::Key_F10, {}, 0},             {Qt::Key_F11, {}, 0x7A},               {Qt::Key_F12, Qt::ControlModifier, 0x7B},
      {Qt::Key_Home, {}, 0x24},         {Qt::Key_End, {}, 0x23},               {Qt::Key_PageUp, {}, 0x21},
      {Qt::Key_PageDown, {}, 0x22},     {Qt::Key_Insert, {}, 0x2D},            {Qt::Key_Delete, {}, 0x2E},
      {Qt::Key_Left, {}, 0x25},         {Qt::Key_Up, {}, 0x26},                {Qt::Key_Right, {}, 0x27},
      {Qt::Key_Down, {}, 0x28},         {Qt::Key_7, Qt::KeypadModifier, 0x67}, {Qt::Key_Minus, Qt::KeypadModifier, 0x6D},
      {Qt::Key_NumLock, {}, 0x90},      {Qt::Key_A, {}, 0},                    {Qt::Key_7, {}, 0},
      {Qt::Key_Return, {}, 0},          {Qt::Key_Escape, {}, 0},               {Qt::Key_Tab, {}, 0},
      {Qt::Key_Asterisk, Qt::KeypadModifier, 0}, {Qt::Key_F4, Qt::AltModifier, 0},
  };
  for (const Case& c : cases) {
    // The keypad flag has to be passed along because Qt uses one key value for both places: 7 on
    // the keypad becomes 0x67, while 7 in the main row is an ordinary character whose release
    // stays out.
    const capture::KeyCode k = capture::KeyCodeOf(c.key, (c.mods & Qt::KeypadModifier) != 0);
    const bool reaches = capture::ReleaseReachesEmulation(k, c.mods);
    // Folds both answers into one number, so a case with 0 checks only that the release is held
    // back, whatever code the key has.
    EXPECT_EQ(reaches ? k.vk : 0, c.vk) << std::hex << c.key;
  }
}

// The monitor watches fd_[0], the window's end, and the test writes to fd_[1] as the host. A value
// of -1 marks an end that is not open, which TearDown skips.
class HostMonitor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd_), 0); }
  void TearDown() override {
    for (int f : fd_)
      if (f >= 0) ::close(f);
  }
  int fd_[2] = {-1, -1};
};

TEST_F(HostMonitor, OneMessageUntilTheDataIsReadAndAStopEndsEitherWait) {
  CHostMonitor m;
  std::atomic<int> posts{0};
  // The callback runs on the monitor's thread, hence the atomic counter.
  ASSERT_TRUE(m.Start(fd_[0], [&] { ++posts; }));
  EXPECT_FALSE(m.Start(fd_[0], [] {})) << "one thread per connection";
  ASSERT_EQ(::write(fd_[1], "ab", 2), 2);
  ASSERT_TRUE(eventually([&] { return posts.load() == 1; }));
  // More data while the window has not read: still one message.
  ASSERT_EQ(::write(fd_[1], "cd", 2), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a short window in which no message may come
  EXPECT_EQ(posts.load(), 1);
  // The window reads everything and says so: the next arrival posts again.
  char buf[16];
  ASSERT_EQ(::read(fd_[0], buf, sizeof buf), 4);
  // Comes after the read: with old bytes still in the socket, the monitor would find it readable
  // at once and post for data already announced.
  m.SetHandled();
  ASSERT_EQ(::write(fd_[1], "e", 1), 1);
  ASSERT_TRUE(eventually([&] { return posts.load() == 2; }));
  // Stopped while it waits for the handled event.
  m.Stop();
  EXPECT_TRUE(m.Ended());
  EXPECT_FALSE(m.Running());

  // Stopped while it waits on a quiet socket; started again afterwards.
  ASSERT_EQ(::read(fd_[0], buf, sizeof buf), 1);
  ASSERT_TRUE(m.Start(fd_[0], [&] { ++posts; }));
  m.Stop();
  // The 'e' was read before the restart, so the second run had nothing to report and the count
  // stays at 2.
  EXPECT_EQ(posts.load(), 2);
}

TEST_F(HostMonitor, TheHostsCloseIsPostedAndASocketErrorEndsTheThread) {
  CHostMonitor m;
  std::atomic<int> posts{0};
  ASSERT_TRUE(m.Start(fd_[0], [&] { ++posts; }));
  ::close(fd_[1]);
  // Keeps TearDown from closing this number again, when it might already belong to another
  // descriptor.
  fd_[1] = -1;
  // A closed peer makes the socket readable with end of file, so the monitor reports it the same
  // way as data.
  ASSERT_TRUE(eventually([&] { return posts.load() == 1; })) << "the window reads the close";
  m.Stop();

  // A socket that is no socket: logged, and the thread ends by itself. (The
  // log at an absolute path of this computer goes through the capture
  // programs' engine services.)
  CCaptureServices::Install();
  // The process id keeps test runs that overlap from sharing one log.
  const std::string log = (std::filesystem::temp_directory_path() / ("monitor-" + std::to_string(::getpid()) + ".log")).string();
  ASSERT_GE(db_init(log.c_str(), 0), 0);
  // Duplicating and closing yields a number that is in range but no longer names an open
  // descriptor.
  const int bad = ::dup(fd_[0]);
  ::close(bad);
  ASSERT_TRUE(m.Start(bad, [&] { ++posts; }));
  ASSERT_TRUE(eventually([&] { return m.Ended(); }));
  m.Stop();
  // The log is shut down first, because it still needs the services that the next line takes away,
  // and the file is read only after that.
  db_shutdown();
  eng_set_services(nullptr);
  EXPECT_NE(read_text(log).find("MonitorThreadProc: socket error. WSAGetLastError()="), std::string::npos);
  std::filesystem::remove(log);
}

}  // namespace
