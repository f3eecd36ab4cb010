// Message boxes: answers from the rules file, defaults when nobody can see
// the box, the box log, and a box that is really shown and answered through
// its endpoint.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <random>
#include <thread>

#include "machine_fixture.h"
#include "platform/msgbox.h"
#include "platform/window.h"

using namespace zeltest;
using namespace plat;
using namespace std::chrono_literals;

class Boxes : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ::unsetenv("ZELCE_ANSWERS");
    ::unsetenv("ZELCE_BOXES");
  }
  void TearDown() override {
    ::unsetenv("ZELCE_ANSWERS");
    ::unsetenv("ZELCE_BOXES");
    MachineTest::TearDown();
  }
  void rules(const std::string& text) {
    auto p = root_ / "answers.txt";
    write_text(p, text);
    ::setenv("ZELCE_ANSWERS", p.c_str(), 1);
  }
  std::vector<std::vector<std::string>> log() {
    std::vector<std::vector<std::string>> out;
    std::string text = read_text(boxes_log_path());
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl - pos);
      pos = nl == std::string::npos ? text.size() : nl + 1;
      std::vector<std::string> f;
      size_t s = 0;
      for (size_t t; (t = line.find('\t', s)) != std::string::npos; s = t + 1) f.push_back(line.substr(s, t - s));
      f.push_back(line.substr(s));
      out.push_back(f);
    }
    return out;
  }
};

TEST_F(Boxes, AYesNoBoxIsAnsweredNoByARule) {
  rules("# loader questions\n"
        "Configuration Error\t*unable to detect a valid IP address*\tNO\n");
  int a = message_box("Dova Client was unable to detect a valid IP address. Continue...", "Configuration Error",
                      MB_YESNO | MB_SETFOREGROUND);
  EXPECT_EQ(a, IDNO);
  auto l = log();
  ASSERT_EQ(l.size(), 1u);
  ASSERT_EQ(l[0].size(), 8u);
  EXPECT_EQ(l[0][1], std::to_string(::getpid()));
  EXPECT_EQ(l[0][3], "Configuration Error");
  EXPECT_EQ(l[0][4], "Dova Client was unable to detect a valid IP address. Continue...");
  EXPECT_EQ(l[0][5], "YES|NO");
  EXPECT_EQ(l[0][6], "NO");
  EXPECT_EQ(l[0][7], "rule " + (root_ / "answers.txt").string() + ":2");
}

TEST_F(Boxes, WithoutARuleOffscreenTheDefaultButtonAnswersAndIsLogged) {
  struct Case {
    uint32_t flags;
    int answer;
    const char* buttons;
  } cases[] = {
      {MB_OK, IDOK, "OK"},
      {MB_OKCANCEL, IDOK, "OK|CANCEL"},
      {MB_YESNO, IDYES, "YES|NO"},
      {MB_YESNO | MB_DEFBUTTON2, IDNO, "YES|NO"},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL, "YES|NO|CANCEL"},
      {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY, "RETRY|CANCEL"},  // no third button: the first
      {MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_TOPMOST, IDABORT, "ABORT|RETRY|IGNORE"},
  };
  rules("Other\t*\tCANCEL\n");  // matches none of these boxes
  for (auto& c : cases) EXPECT_EQ(message_box("Failed to read registry.", "Fatal Error.", c.flags), c.answer);
  auto l = log();
  ASSERT_EQ(l.size(), std::size(cases));
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(l[i][5], cases[i].buttons);
    EXPECT_EQ(l[i][6], box_answer_name(cases[i].answer));
    EXPECT_EQ(l[i][7], "default (offscreen)");
  }
}

TEST_F(Boxes, RulesMatchByPatternsInOrder) {
  rules("# comment line, then a blank line and malformed lines\n"
        "\n"
        "no tabs here\n"
        "only\tone tab\n"
        "X\tY\tMAYBE\n"
        "Fatal Error.\tFailed to read*\tCANCEL\n"  // needs a button the box has
        "fatal error.\tfailed to read registry?\tOK\n"
        "Dova Client\tDevice must be reset*\\nReboot device now...\tNO\n"
        "Tabs\ta\\tb\tYES\n"
        "Stars\tliteral \\* here\tNO\n"
        "\tNo caption box\tCANCEL\n"
        "*\t*\tDEFAULT\n");
  struct Case {
    const char* caption;
    const char* text;
    uint32_t flags;
    int answer;
    const char* how;  // the rule's line number, or "" for the default
  } cases[] = {
      {"Fatal Error.", "Failed to read registry.", MB_OK, IDOK, "7"},
      {"Fatal Error.", "Failed to read registry.", MB_OKCANCEL, IDCANCEL, "6"},
      {"Dova Client", "Device must be reset to complete installation.\nReboot device now...", MB_YESNO, IDNO,
       "8"},
      {"Dova Client", "Device must be reset to complete installation.\r\nReboot device now...", MB_YESNO, IDNO,
       "8"},
      {"Tabs", "a\tb", MB_YESNO | MB_DEFBUTTON2, IDYES, "9"},
      {"Stars", "literal * here", MB_YESNO, IDNO, "10"},
      {"Stars", "literal x here", MB_YESNO | MB_DEFBUTTON2, IDNO, "12"},
      {"", "No caption box", MB_OKCANCEL, IDCANCEL, "11"},
      {"Anything", "else", MB_YESNO | MB_DEFBUTTON2, IDNO, "12"},
  };
  for (auto& c : cases) EXPECT_EQ(message_box(c.text, c.caption, c.flags), c.answer) << c.caption << "/" << c.text;
  auto l = log();
  ASSERT_EQ(l.size(), std::size(cases));
  for (size_t i = 0; i < l.size(); ++i) {
    std::string how = l[i][7];
    EXPECT_EQ(how.substr(how.rfind(':') + 1), cases[i].how) << i;
  }
  // Texts with tabs and line breaks stay on one log line.
  EXPECT_EQ(l[2][4], "Device must be reset to complete installation.\\nReboot device now...");
  EXPECT_EQ(l[4][4], "a\\tb");
}

TEST_F(Boxes, WideTextsAndConcurrentBoxesAreLoggedWhole) {
  EXPECT_EQ(message_box(u"Code page 936 - Not installed \u4e2d", u"Conversion error", MB_OK), IDOK);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 25; ++i) message_box("box " + std::to_string(t) + "-" + std::to_string(i), "Many", MB_OK);
    });
  for (auto& t : ts) t.join();
  auto l = log();
  ASSERT_EQ(l.size(), 101u);
  EXPECT_EQ(l[0][4], "Code page 936 - Not installed \u4e2d");
  for (auto& f : l) EXPECT_EQ(f.size(), 8u);
}

TEST_F(Boxes, ArbitraryRulesFilesNeverBreakTheService) {
  std::mt19937 rng(11);
  const char alphabet[] = "ab*?\\\t\n\r#YESNOKCANCEL \xff\x80";
  for (int i = 0; i < 300; ++i) {
    std::string text(rng() % 120, '\0');
    for (auto& c : text) c = (rng() % 4) ? alphabet[rng() % (sizeof alphabet - 1)] : char(rng());
    rules(text);
    int a = message_box("ab?*\\ text", "ab", MB_YESNO);
    EXPECT_TRUE(a == IDYES || a == IDNO);
  }
}

TEST_F(Boxes, AShownBoxIsAnsweredThroughItsEndpoint) {
  // Shown even offscreen when asked to; devctl (here: this thread) answers
  // it with a WM_COMMAND carrying the button's code.
  ::setenv("ZELCE_BOXES", "show", 1);
  std::thread answerer([] {
    zeltest::eventually([] {
      win::Hwnd h = win::find_window("#32770", "Dova Client");
      return h && win::send_message(h, win::WM_COMMAND, IDNO, 0, {}, zeltest::patience_ms()).result == 1;
    });
  });
  int a = message_box("Device must be reset to complete installation.\nReboot device now...", "Dova Client",
                      MB_YESNO | MB_TOPMOST);
  answerer.join();
  EXPECT_EQ(a, IDNO);
  auto l = log();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0][7], "user");
  EXPECT_EQ(win::find_window("#32770", std::nullopt), 0u);  // gone with the box
}
