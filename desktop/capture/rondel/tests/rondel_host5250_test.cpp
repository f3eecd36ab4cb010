// The real rondel view against host5250 playing the committed scenario
// signon-menu-print.scn, driven in-process with QTest: Connect; a Snapshot
// of the sign-on screen with its two fields (user C0, password CC);
// "QSECOFR", Tab, "DEMO5250", Enter typed on the view reach the host as
// the Read MDT reply byte for byte; the Special Keys dialog's PRINT sends
// the Print AID and the focus is the screen's again; the program closed
// while connected stops the monitor thread and closes the session (the
// host sees the close). host5250 checks every inbound record (its exit
// code). A configuration file with debug level 8 makes the TCP layer log
// its sends and receives.
#include <zeltest/patience.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>

#include "capture_app.h"
#include "capture_program_fixture.h"
#include "emul_doc.h"
#include "host_proc.h"
#include "platform/gui.h"
#include "profile.h"
#include "rondel_program.h"
#include "rondel_view.h"
#include "scn_codec.h"
#include "special_keys_dlg.h"

using namespace zeltest;

namespace {

namespace fs = std::filesystem;

// The threads of this process.
std::set<int> Threads() {
  std::set<int> out;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) out.insert(std::stoi(e.path().filename().string()));
  return out;
}

class RondelHost : public CaptureProgramTest {
 protected:
  CRondelView* view() { return static_cast<CRondelView*>(app_->Frame()->View()); }
  QString row(int r) { return Row(view()->ScreenText(), r); }
};

TEST_F(RondelHost, SignsOnPrintsAndClosesWhileConnected) {
  host_proc host;
  ASSERT_TRUE(host.start(std::getenv("HOST5250"),
                         {"--port", "0", "--once", "--timeout", zeltest::patience_text(), "--accept-timeout", zeltest::patience_text(),
                          std::string(std::getenv("HOST5250_SCENARIOS")) + "/signon-menu-print.scn"}));
  const int port = host.port(15000);
  ASSERT_GT(port, 0);
  std::ofstream(work_ / "site.cf") << "# a 5250 configuration that logs the TCP layer\nemul=5250;\ndbg=8;\n";
  SetProgramProfile("Brevann", "rondel");
  ProgramProfile()->WriteProfileString("Settings", "Host Address", "127.0.0.1");
  ProgramProfile()->WriteProfileString("Settings", "Host Port", std::to_string(port));
  ProgramProfile()->WriteProfileString("Settings", "Config File", (work_ / "site.cf").string());

  std::set<int> before, during;
  StartProgram(RondelProgram());
  gui([&] {
    before = Threads();
    app_->Frame()->FindCommand(32771)->trigger();
    ASSERT_TRUE(view()->IsConnected());
    during = Threads();
    EXPECT_EQ(app_->Frame()->Pane(59142)->text(), "Connected");
  });
  ASSERT_TRUE(on_gui([&] { return row(0).contains("Sign On"); })) << view()->ScreenText().toStdString();
  gui([&] {
    EXPECT_EQ(row(5).mid(52, 10), "__________") << "the underlined empty user field";
    EXPECT_EQ(row(6).mid(52, 10), "          ") << "the non-display password field";
    app_->Frame()->FindCommand(32778)->trigger();
    ASSERT_EQ(app_->Frame()->Doc()->ScreenCount(), 1);
  });
  scn_screen signon;
  ASSERT_TRUE(scn_parse(app_->Frame()->Doc()->m_screens[0], &signon));
  ASSERT_EQ(signon.fields.size(), 2u);
  EXPECT_EQ(signon.fields[0].pos, 5 * 80 + 52);
  EXPECT_EQ(signon.fields[0].len, 10);
  EXPECT_EQ(signon.fields[0].attr, 0xC0);
  EXPECT_EQ(signon.fields[1].pos, 6 * 80 + 52);
  EXPECT_EQ(signon.fields[1].attr, 0xCC);
  ASSERT_EQ(signon.rows.size(), 24u);
  EXPECT_NE(signon.rows[0].find("Sign On"), std::string::npos);

  gui([&] {
    QTest::keyClicks(view(), "QSECOFR");
    QTest::keyClick(view(), Qt::Key_Tab);
    QTest::keyClicks(view(), "DEMO5250");
    EXPECT_EQ(row(5).mid(52, 10), "QSECOFR___");
    EXPECT_EQ(row(6).mid(52, 10), "          ") << "the password is never shown";
    QTest::keyClick(view(), Qt::Key_Return);
  });
  ASSERT_TRUE(on_gui([&] { return row(0).contains("Main Menu"); })) << view()->ScreenText().toStdString();

  gui([&] {
    app_->Frame()->FindCommand(CRondelView::ID_VIEW_SPECIAL_KEYS)->trigger();
    CSpecialKeysDlg* dlg = view()->SpecialKeysDialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg, zeltest::patience_ms()));
    QTest::mouseClick(dlg->findChild<QPushButton*>("id1000"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitForWindowActive(view()->window()));
    EXPECT_EQ(QApplication::focusWidget(), view()) << "the focus is the screen's again";
  });
  ASSERT_TRUE(on_gui([&] { return row(23).contains("Screen printed"); })) << view()->ScreenText().toStdString();
  gui([&] {
    app_->Frame()->FindCommand(32778)->trigger();
    ASSERT_EQ(app_->Frame()->Doc()->ScreenCount(), 2);
    // Closing the program while connected.
    EXPECT_TRUE(view()->Monitor().Running());
    app_->ExitInstance();
    app_.reset();
  });
  const std::set<int> after = Threads();
  int monitors = 0;
  for (int t : during)
    if (!before.count(t)) {
      ++monitors;
      EXPECT_FALSE(after.count(t)) << "the monitor thread " << t << " is gone";
    }
  EXPECT_EQ(monitors, 1);
  EXPECT_EQ(host.wait_exit(15000), 0) << "host5250 found every inbound record as expected";

  const std::string log = ReadAll(work_ / "diag" / "rondel.log");
  EXPECT_NE(log.find("BEGIN 5252 Emulation"), std::string::npos);
  EXPECT_NE(log.find("tcp_send "), std::string::npos) << "level 8 logs the sends";
  EXPECT_NE(log.find("tcp_recv: "), std::string::npos) << "and the receives";
}

}  // namespace
