// The real tessike view against host3270 (tests/data/capture.h3s), driven
// in-process with QTest: Connect; the BIND of the LU session's start-up
// resets the screen and shows "BIND"; a Snapshot of the ORDER ENTRY screen
// equals the hand-written capture.scn entry; A, B, C, Backspace and Enter
// send AID 7D with "AB"; Shift+F12 sends PF24 (4C); Ctrl+F4 only beeps; the
// host's close is logged ("tcp_recv: socket closed by remote") and enables
// Connect again. host3270 checks every inbound record (its exit code).
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture_app.h"
#include "capture_program_fixture.h"
#include "emul_doc.h"
#include "host_proc.h"
#include "platform/gui.h"
#include "platform/registry.h"
#include "porvik_view.h"
#include "profile.h"
#include "scn_codec.h"
#include "tessike_program.h"

using namespace zeltest;

namespace {

namespace fs = std::filesystem;

// Checks the view at two levels: its static key and pane tables through direct calls, and one
// complete session of the program against a scripted host process. The host has to start first,
// because its port goes into the profile before the program starts. After that the test thread
// waits with on_gui() for changes the host causes and acts through gui(), as the view lives on the
// GUI thread. The steps build on each other: each host screen is awaited before the keys that
// answer it.
std::string Data(const char* name) { return (fs::path(TESSIKE_TEST_DATA) / name).string(); }

class TessikeHost : public CaptureProgramTest {
 protected:
  // The cast holds because the factory in TessikeProgram() creates a CPorvikView. Usable only once
  // StartProgram has made the application object.
  CPorvikView* view() { return static_cast<CPorvikView*>(app_->Frame()->View()); }
  QString row(int r) { return Row(view()->ScreenText(), r); }
};

// The vk column separates virtual keys from characters with the same number: 0x70 with vk 1 is F1,
// while with vk 0 it would be typed as 'p'. The Shift+Ctrl+F1 case fixes that Shift wins, with the
// code of Shift+F1.
TEST(TessikeTables, KeysToTheEngine) {
  using K = CPorvikView::Key;
  struct Case {
    const char* name;
    int code, vk;
    bool shift, ctrl;
    K::Kind kind;
    int engine;
  } const cases[] = {
      {"F1", 0x70, 1, false, false, K::send, 0xF1},      {"F9", 0x78, 1, false, false, K::send, 0xF9},
      {"F10", 0x79, 1, false, false, K::send, 0x7A},     {"F12", 0x7B, 1, false, false, K::send, 0x7C},
      {"Shift+F1", 0x70, 1, true, false, K::send, 0xC1}, {"Shift+F9", 0x78, 1, true, false, K::send, 0xC9},
      {"Shift+F10", 0x79, 1, true, false, K::send, 0x4A}, {"Shift+F12", 0x7B, 1, true, false, K::send, 0x4C},
      {"Ctrl+F1", 0x70, 1, false, true, K::send, 0x6C},  {"Ctrl+F2", 0x71, 1, false, true, K::send, 0x6E},
      {"Ctrl+F3", 0x72, 1, false, true, K::send, 0x6B},  {"Ctrl+F5", 0x74, 1, false, true, K::send, 0xF0},
      {"Ctrl+F6", 0x75, 1, false, true, K::send, 0x6D},  {"Ctrl+F4", 0x73, 1, false, true, K::beep, 0},
      {"Ctrl+F7", 0x76, 1, false, true, K::beep, 0},     {"Shift+Ctrl+F1", 0x70, 1, true, true, K::send, 0xC1},
      {"Left", 0x25, 1, false, false, K::beep, 0},       {"Home", 0x24, 1, false, false, K::beep, 0},
      {"Enter", '\r', 0, false, false, K::send, 0x7D},   {"LF", '\n', 0, false, false, K::send, 0x7D},
      {"Tab", '\t', 0, false, false, K::send, 3},        {"Shift+Tab", '\t', 0, true, false, K::send, 4},
      {"Escape", 27, 0, false, false, K::send, 2},       {"Shift+Escape", 27, 0, true, false, K::send, 0x6D},
      {"Backspace", 8, 0, false, false, K::backspace, 0}, {"A", 'A', 0, false, false, K::type, 'A'},
      {"a with Shift", 'a', 0, true, false, K::type, 'a'},
  };
  for (const Case& c : cases) {
    const K k = CPorvikView::PorvikKeyOf(c.code, c.vk, c.shift, c.ctrl);
    EXPECT_EQ(k.kind, c.kind) << c.name;
    // A beep or a backspace is complete without a code, so only the other two kinds compare it.
    if (c.kind == K::send || c.kind == K::type) {
      EXPECT_EQ(k.code, c.engine) << c.name;
    }
  }
}

TEST(TessikeTables, PaneTexts) {
  // The states 0 and 6 lie just outside the known range 1 to 5 and pin down the fallback text.
  const char* states[] = {"?????", "INACT", "UNOWN", "SSCP", "BIND", "PLU", "?????"};
  for (int s = 0; s <= 6; ++s) EXPECT_STREQ(CPorvikView::LuStateText(s), states[s]) << s;
  const char* events[] = {"-ACTIV", "",      "ERROR", "DOWN",  "-RSP",  "BUSY", "SDT", "BIND",
                          "UNBIND", "-BIND", "ACTLU", "CHASE", "CLEAR", "SHUTD", "BID", ""};
  // EXPECT_STREQ treats null and "" as different, so this also proves that events 1 and 15 have an
  // empty text instead of none.
  for (int e = 0; e <= 15; ++e) EXPECT_STREQ(CPorvikView::EventText(e), events[e]) << e;
  EXPECT_EQ(CPorvikView::EventText(16), nullptr) << "begin-bracket data has no text of its own";
  EXPECT_EQ(CPorvikView::EventText(17), nullptr);
  EXPECT_EQ(CPorvikView::EventText(-1), nullptr);
}

TEST_F(TessikeHost, CapturesTypesAndSeesTheHostClose) {
  host_proc host;
  ASSERT_TRUE(host.start(std::getenv("HOST3270"),
                         {"--port", "0", "--once", "--timeout", zeltest::patience_text(), "--accept-timeout", zeltest::patience_text(),
                          Data("capture.h3s")}));
  // Port 0 on the command line lets the system pick a free port, so the real number must be asked
  // for here.
  const int port = host.port(15000);
  ASSERT_GT(port, 0);
  SetProgramProfile("Brevann", "tessike");
  // Address and port must be in the profile before StartProgram, because the view's constructor
  // already passes its host texts to the engine.
  ProgramProfile()->WriteProfileString("Settings", "Host Address", "127.0.0.1");
  ProgramProfile()->WriteProfileString("Settings", "Host Port", std::to_string(port));

  // Filled in by the signal handler and checked later. The BIND stage is brief, as the next record
  // overwrites the pane and the screen, so polling from the test thread could miss it.
  struct Seen {
    bool bind = false, bind_blank = false;
    std::string bind_pane;
  } seen;
  StartProgram(TessikeProgram());
  gui([&] {
    QObject::connect(view(), &CPorvikView::HostEvent, [&](int ev) {
      if (ev != 7) return;  // the BIND
      seen.bind = true;
      seen.bind_pane = app_->Frame()->Pane(59144)->text().toStdString();
      // TakeEvent emits the signal after ps_reset and ShowPanes, so screen and pane already show
      // the result of the BIND here.
      seen.bind_blank = view()->ScreenText().trimmed().isEmpty();
    });
    EXPECT_FALSE(app_->Frame()->FindCommand(32778)->isEnabled()) << "Snapshot waits for a connection";
    EXPECT_FALSE(app_->Frame()->FindCommand(32772)->isEnabled());
    // trigger() runs Connect to its end before it returns, which is why the connection can be
    // checked on the next line.
    app_->Frame()->FindCommand(32771)->trigger();
    EXPECT_TRUE(view()->IsConnected());
    EXPECT_FALSE(app_->Frame()->FindCommand(32771)->isEnabled()) << "Connect is off while connected";
    EXPECT_EQ(app_->Frame()->Pane(59142)->text(), "Connected");
  });

  // Also makes the values in seen ready to check: the BIND comes earlier in the session than this
  // screen.
  ASSERT_TRUE(on_gui([&] { return row(0).contains("ORDER ENTRY"); })) << view()->ScreenText().toStdString();
  EXPECT_TRUE(seen.bind);
  EXPECT_EQ(seen.bind_pane, "BIND");
  EXPECT_TRUE(seen.bind_blank) << "the BIND resets the screen";
  gui([&] {
    EXPECT_EQ(app_->Frame()->Pane(59143)->text(), "PLU");
    app_->Frame()->FindCommand(32778)->trigger();
    ASSERT_EQ(app_->Frame()->Doc()->ScreenCount(), 1);
  });
  // The file holds a single entry, and the comparison covers its whole text, not just the visible
  // rows.
  const std::vector<std::string> fixture = scn_split(ReadAll(Data("capture.scn")));
  ASSERT_EQ(fixture.size(), 1u);
  EXPECT_EQ(app_->Frame()->Doc()->m_screens[0], fixture[0]);
  // The message counts from 0, whereas Snapshot numbers the entry itself from ScreenCount() + 1,
  // which is 1 for the first.
  EXPECT_NE(boxes().find("Screen 0 snapped."), std::string::npos);

  gui([&] {
    QTest::keyClicks(view(), "ABC");
    EXPECT_EQ(view()->TypeAheadCount(), 3);
    QTest::keyClick(view(), Qt::Key_Backspace);
    EXPECT_EQ(view()->TypeAheadCount(), 2);
    // Enter empties the buffer before keyClick returns, so the count is 0 without waiting for the
    // host's answer.
    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_EQ(view()->TypeAheadCount(), 0);
  });
  ASSERT_TRUE(on_gui([&] { return row(0).contains("SECOND SCREEN"); }));
  gui([&] {
    // The count is compared with its value just before the key, so earlier beeps do not matter.
    // Ctrl+F4 becomes 0x73 + 356 = 0x1D7, which the key table lacks.
    const int beeps = view()->Beeps();
    QTest::keyClick(view(), Qt::Key_F4, Qt::ControlModifier);
    EXPECT_EQ(view()->Beeps(), beeps + 1) << "Ctrl+F4 only beeps";
    // Shift+F12 becomes 0x7B + 256 = 0x17B, which the table turns into 0x4C.
    QTest::keyClick(view(), Qt::Key_F12, Qt::ShiftModifier);
  });
  // The host checks PF24 and closes.
  ASSERT_TRUE(on_gui([&] { return app_->Frame()->FindCommand(32771)->isEnabled(); }));
  gui([&] {
    EXPECT_FALSE(view()->IsConnected());
    EXPECT_EQ(app_->Frame()->Pane(59142)->text(), "Disconnected");
    // The counter goes up only where ServiceHost() reports a lost session, so 1 shows that the
    // host's close ended this one and that it was counted once.
    EXPECT_EQ(view()->SessionsLost(), 1);
    EXPECT_FALSE(view()->Monitor().Running());
  });
  // The host exits with 0 only if its script matched, so this one check covers the bytes sent for
  // Enter with "AB" and for PF24.
  EXPECT_EQ(host.wait_exit(15000), 0) << "host3270 found every inbound record as expected";
  // Found under "diag" because the view's constructor chooses that folder when it exists.
  const std::string log = ReadAll(work_ / "diag" / "tessike.log");
  EXPECT_NE(log.find("tcp_recv: socket closed by remote"), std::string::npos) << log;
  EXPECT_NE(log.find("BEGIN 3270"), std::string::npos);
  // Every start registers the capture files for the program.
  EXPECT_EQ(plat::reg::get_string(plat::HKEY_CLASSES_ROOT, ".scn", ""), "Tessike.Document");
  EXPECT_EQ(plat::reg::get_string(plat::HKEY_CLASSES_ROOT, "Tessike.Document\\shell\\open\\command", ""),
            "\"/opt/zelce/tessike\" \"%1\"");
  // The engine's session log is a file of its own; its two lines show that the connection was both
  // opened and closed.
  const std::string sess = ReadAll(work_ / "diag" / "TN32sess.log");
  EXPECT_NE(sess.find("127.0.0.1: started"), std::string::npos) << sess;
  EXPECT_NE(sess.find("127.0.0.1: closed"), std::string::npos) << sess;
}

}  // namespace
