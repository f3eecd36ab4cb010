// The loader's status text and window: what StatusPrint does with texts
// and progress reports (the edit control id104 and the progress bar id108
// read back from the real dialog), arbitrary texts, and the window's
// picture.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWidget>
#include <random>

#include "dovaclient.h"
#include "loader_fixture.h"
#include "platform/gui.h"
#include "platform/window.h"

namespace {

using namespace loadertest;
using loader::StatusText;

std::u16string u(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(StatusText, TextsAndProgressReports) {
  struct Case {
    std::string before;  // buffer before
    std::string text;
    std::optional<int> progress;
    std::string after;  // buffer after
  };
  const std::string forty(40, 'a'), hundred(100, 'b'), fifty(50, 'c');
  const Case cases[] = {
      {forty, hundred, std::nullopt, hundred},        // does not fit: replaces
      {forty, fifty, std::nullopt, forty + fifty},    // fits: appended
      {std::string(127, 'x'), "y", std::nullopt, "y"},
      {std::string(126, 'x'), "y", std::nullopt, std::string(126, 'x') + "y"},
      {"", "12/48", 25, ""},                          // progress, no text
      {"keep", "3/0", std::nullopt, "keep"},           // nothing
      {"", " 512/512\r", 100, ""},
      {"", "18794200000/1", 100, ""},                  // past the end: held at 100
      {"", "-3/4", 0, ""},                             // before the start: held at 0
      {"", "Connecting to \n10.0.0.1\n", std::nullopt, "Connecting to \r\n10.0.0.1\r\n"},
      {"", "CR LF\r\n", std::nullopt, "CR LF\r\n\r\n"},  // each of CR and LF becomes CR LF
      {"", "a/b", std::nullopt, ""},                   // a slash that is no report: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StatusText t;
    if (!c.before.empty()) t.apply(c.before);
    auto e = t.apply(c.text);
    EXPECT_EQ(e.progress, c.progress);
    EXPECT_EQ(t.text(), u(c.after));
  }
}

TEST(StatusText, ArbitraryTextsStayInTheBuffer) {
  std::mt19937 rng(104);
  StatusText t;
  for (int i = 0; i < 20000; ++i) {
    std::string s(rng() % 130, '\0');
    for (char& c : s) c = char("ab/\r\n0123456789-%"[rng() % 17]);
    t.apply(s);
    ASSERT_LE(t.text().size(), StatusText::kBufferChars - 1);
  }
}

class StatusWindowTest : public LoaderTest {
 protected:
  void TearDown() override {
    loader::ResetLoader();
    LoaderTest::TearDown();
  }
  template <class W, class Fn>
  void with(const char* name, Fn fn) {
    plat::gui::run_sync([&] {
      QWidget* w = plat::win::window_widget(loader::Loader().status.hwnd());
      ASSERT_NE(w, nullptr);
      W* child = w->findChild<W*>(name);
      ASSERT_NE(child, nullptr) << name;
      fn(child);
    });
  }
  std::string edit_text() {
    std::string t;
    with<QPlainTextEdit>("id104", [&](QPlainTextEdit* e) { t = e->toPlainText().toStdString(); });
    return t;
  }
  int bar() {
    int v = -1;
    with<QProgressBar>("id108", [&](QProgressBar* b) { v = b->value(); });
    return v;
  }
};

TEST_F(StatusWindowTest, StatusPrintWritesIntoTheDialog) {
  using loader::StatusPrint;
  EXPECT_EQ(StatusPrint("no window %d\n", 1), 12) << "without a window the text goes to the log";
  ASSERT_EQ(loader::Loader().status.open(loader::StatusWindow::Kind::load), loader::StatusWindow::Opened::yes);
  auto info = plat::win::window_info(loader::Loader().status.hwnd());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Kavadrop");

  EXPECT_EQ(StatusPrint("Initializing...\n"), 16);
  StatusPrint("Checking %s...\n", "tnvt.cf");
  EXPECT_EQ(edit_text(), "Initializing...\nChecking tnvt.cf...\n");
  StatusPrint(" %ld/%ld\r", 12L, 48L);
  EXPECT_EQ(bar(), 25);
  EXPECT_EQ(edit_text(), "Initializing...\nChecking tnvt.cf...\n");
  StatusPrint("3/0");
  EXPECT_EQ(bar(), 25);
  // 200 characters are cut to 127 and replace what was there.
  EXPECT_EQ(StatusPrint("%s", std::string(200, 'z').c_str()), 127);
  EXPECT_EQ(edit_text(), std::string(127, 'z'));

  // The picture for a person to look at.
  StatusPrint("Initializing...\n");
  StatusPrint("Updating %s\n", "ZELCE5250.exe");
  StatusPrint(" %ld/%ld\r", 300L, 512L);
  auto png = plat::win::grab_window_png(loader::Loader().status.hwnd());
  ASSERT_TRUE(png);
  zeltest::write_text(zeltest::build_path("terminal/loader/kavadrop-status.png"), png.reply);

  // The close request ends the dialog and its endpoint.
  plat::win::Hwnd h = loader::Loader().status.hwnd();
  loader::Loader().status.close();
  EXPECT_FALSE(loader::Loader().status.is_open());
  EXPECT_FALSE(plat::win::is_window(h));
}

TEST_F(StatusWindowTest, InstallersWindow) {
  loader::StatusWindow w;
  ASSERT_EQ(w.open(loader::StatusWindow::Kind::startup), loader::StatusWindow::Opened::yes);
  auto info = plat::win::window_info(w.hwnd());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->class_name, "Dialog");
  EXPECT_EQ(info->title, "Dova Client Startup");
  auto png = plat::win::grab_window_png(w.hwnd());
  ASSERT_TRUE(png);
  zeltest::write_text(zeltest::build_path("terminal/loader/startup-status.png"), png.reply);
  w.close();
  EXPECT_FALSE(w.is_open());
}

}  // namespace
