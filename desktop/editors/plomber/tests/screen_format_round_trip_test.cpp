// Screen-format projects written by hand, opened in the real plomber
// program (in-process, offscreen) and saved: once with nothing changed and
// once with one change made through the program's menus, dialogs and keys.
// Each save is compared with the files read by bytes (the .sfm, the .scn
// and the .tsf: every line nobody changed comes back as it was, in its
// place) and read by the hand-held's own screen-format loader (engtool tsf,
// first load and the detail load of every screen): every value reads as it
// did, the changed one as the user set it.
//
// Rows: the key tables of two pages; the third value of the SD line;
// host field lines with their own length, text and flags; constant texts
// as written, one more, and one of them retyped; a removed terminal field
// with its host field line; lines the hand-held skips beyond a count; a
// file of the old form (no VE line, "-" for no text); the captured screen
// and the one-line project file.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>

#include <QTest>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host_view.h"
#include "main_frame.h"
#include "page_wnd.h"
#include "plomber_doc.h"
#include "plomber_windows_fixture.h"
#include "screen_edit_ctrl.h"
#include "screen_format_files.h"

using namespace zeltest;
using sfmfiles::Capture;
using sfmfiles::CrLf;
namespace fs = std::filesystem;

namespace {

// Every key "send".
const std::string kSend = "pky=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,;";

struct Change {
  std::string from, to;  // in the loader's reading; `from` empty: `to` is added at the end
};

struct Case {
  const char* name;
  std::string sfm, scn, tsf;
  // The change, made as a person makes it.
  std::function<void()> change;
  std::string want_tsf;           // the parameter file after the change
  std::vector<Change> reading;    // how the loader's reading changes
  std::string want_scn = {};      // the captures after the change ("" as read)
};

class ScreenFormatRoundTrip : public PlomberEditing {
 protected:
  // The project `c` written into a folder of its own, opened.
  fs::path open_project(const Case& c, const std::string& folder) {
    const fs::path dir = root_ / folder;
    fs::create_directories(dir);
    write_text(dir / "p.sfm", c.sfm);
    write_text(dir / "p.scn", c.scn);
    write_text(dir / "p.tsf", c.tsf);
    bool opened = false;
    gui([&] { opened = frame()->OpenDocumentFile((dir / "p.sfm").string()); });
    EXPECT_TRUE(opened);
    return dir;
  }
  void save(const fs::path& dir) {
    bool saved = false;
    gui([&] { saved = doc()->DoSave((dir / "p.sfm").string()); });
    ASSERT_TRUE(saved);
  }
  // The hand-held loader's reading of a parameter file: the first load and
  // the detail load of every screen (the file offsets of the screens left
  // out: they move with the length of the lines before them).
  static std::string Reading(const fs::path& tsf) {
    auto run = [&](std::vector<std::string> args) {
      ToolRun tool(std::getenv("ENGTOOL"), args, true);
      std::string out;
      while (auto l = tool.line()) out += *l + "\n";
      EXPECT_EQ(tool.wait(), 0) << out;
      return out;
    };
    std::string all = run({"tsf", tsf.string()});
    // "..., N screens"
    const size_t end = all.find(" screens\n");
    const size_t count = end == std::string::npos ? end : all.rfind(' ', end - 1);
    const int screens = count == std::string::npos ? 0 : std::atoi(all.c_str() + count + 1);
    for (int s = 0; s < screens; ++s) {
      const std::string detail = run({"tsf", tsf.string(), "--detail", std::to_string(s)});
      all += detail.substr(detail.find("detail slot"));
    }
    for (size_t at; (at = all.find(" at offset ")) != std::string::npos;) all.erase(at, all.find(')', at) + 1 - at);
    return all;
  }
  // Types `text` on the page window's page from cell `at`.
  void type_on_page(int at, const char* text) {
    gui([&] {
      page_wnd()->Control()->SetSel(at, at);
      QTest::keyClicks(page_wnd()->Control(), text);
    });
  }
  // Places the page window's caret in cell `at`.
  void caret_on_page(int at) {
    gui([&] {
      page_wnd()->Control()->setFocus();
      page_wnd()->Control()->SetSel(at, at);
      frame()->UpdateCommands();
    });
  }
};

TEST_F(ScreenFormatRoundTrip, UntouchedLinesComeBackAndTheHandheldReadsTheChangeAsSet) {
  ASSERT_NE(std::getenv("ENGTOOL"), nullptr);
  const std::string one_line = "Brevann RF5";
  const std::string page_text = CrLf({"VE=200;", "AD=0,1,0,1,8,20;", "SD=0,1,0;", "pg=0,2;", kSend,
                                       "tfd=18,0,0,255,0,8,  Ship  ;", "tfd=18,1,0,255,20,8,ORDER  X;"});
  const Case cases[] = {
      {"each page keeps its own key table; a key set in Keyboard Setup is set on every page",
       one_line, Capture({}),
       CrLf({"VE=200;", "AD=0,1,0,5,8,20;", "SD=0,2,0;", "pg=0,1;", "pky=2,1,3,1,1,1,1,1,1,9,;",
              "tfd=18,0,0,255,0,4,Ship;", "pg=0,0;",
              "pky=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,4,6,;"}),
       [this] {
         ASSERT_NO_FATAL_FAILURE(open("Tools>Keyboard", "Keyboard Setup"));
         set("Keyboard Setup", "id1050", "pgdn");
         ASSERT_NO_FATAL_FAILURE(close_with("Keyboard Setup", "OK"));
       },
       CrLf({"VE=200;", "AD=0,1,0,5,8,20;", "SD=0,2,0;", "pg=0,1;",
              "pky=2,3,3,1,1,1,1,1,1,9,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,;", "tfd=18,0,0,255,0,4,Ship;",
              "pg=0,0;", "pky=1,3,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,4,6,;"}),
       {{"keys 2 1 3", "keys 2 3 3"}, {"keys 1 1 1 1", "keys 1 3 1 1"}}},

      {"a new page keeps the third value of the SD line", "Brevann RF1", Capture({}),
       CrLf({"VE=200;", "AD=0,1,0,1,8,20;", "SD=1,2,1;", "id=2,0,0,0,0,0,5,row 1;", "pg=0,1;", kSend,
              "tfd=18,0,0,255,0,3,One;", "pg=0,1;", kSend, "tfd=18,0,0,255,0,3,Two;"}),
       [this] { gui([&] { run(ID_NEW_PAGE); }); },
       CrLf({"VE=200;", "AD=0,1,0,1,8,20;", "SD=1,3,1;", "id=2,0,0,0,0,0,5,row 1;", "pg=0,1;", kSend,
              "tfd=18,0,0,255,0,3,One;", "pg=0,1;", kSend, "tfd=18,0,0,255,0,3,Two;", "pg=0,0;", kSend}),
       {{"rules=1 pages=2 x=1", "rules=1 pages=3 x=1"},
        {"detail slot: screen 0, rules=1 pages=2", "detail slot: screen 0, rules=1 pages=3"},
        {"", "    page 2: host fields 0/0, terminal fields 0/0, filters 0@0 0@0\n"
             "      keys 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n"}}},

      {"a host field line keeps its own length, text and flags", one_line, Capture({"@F 0,1850,6,C8;"}),
       CrLf({"VE=200;", "AD=0,1,0,5,8,20;", "SD=0,1,0;", "pg=1,1;", kSend, "hfd=17,23,10,0,1850,3,ABCDEF;",
              "tfd=17,1,0,0,20,6,~;"}),
       [this] {
         caret_on_page(21);
         ASSERT_NO_FATAL_FAILURE(open("Terminal>Set Scan Key...", "Set Scan Key"));
         set("Set Scan Key", "The Alternate key", "1");
         ASSERT_NO_FATAL_FAILURE(close_with("Set Scan Key", "OK"));
       },
       CrLf({"VE=200;", "AD=0,1,0,5,8,20;", "SD=0,1,0;", "pg=1,1;", kSend, "hfd=17,23,10,0,1850,3,ABCDEF;",
              "tfd=81,1,0,0,20,6,~;"}),
       {{"tfd 0: flags=0x11", "tfd 0: flags=0x51"}}},

      {"constant texts stay as written; a new one is added", "Brevann RF1", Capture({}), page_text,
       [this] { type_on_page(3 * 20 + 2, "Z"); },
       CrLf({"VE=200;", "AD=0,1,0,1,8,20;", "SD=0,1,0;", "pg=0,3;", kSend, "tfd=18,0,0,255,0,8,  Ship  ;",
              "tfd=18,1,0,255,20,8,ORDER  X;", "tfd=18,3,2,255,62,1,Z;"}),
       {{"terminal fields 8 8 0", "terminal fields 8 8 1"},
        {"terminal fields 2/2", "terminal fields 3/3"},
        {"", "      tfd 2: flags=0x12 row=3 col=2 link=255 value=62 len=1 text=\"Z\"\n"}}},

      {"a constant text retyped keeps its place and length", "Brevann RF1", Capture({}), page_text,
       [this] { type_on_page(20 + 7, "Y"); },
       CrLf({"VE=200;", "AD=0,1,0,1,8,20;", "SD=0,1,0;", "pg=0,2;", kSend, "tfd=18,0,0,255,0,8,  Ship  ;",
              "tfd=18,1,0,255,20,8,ORDER  Y;"}),
       {{"text=\"ORDER  X\"", "text=\"ORDER  Y\""}}},

      {"a removed terminal field takes its host field line; the next one's index follows", one_line,
       Capture({"@F 0,85,10,C0;", "@F 1,165,3,C0;"}),
       CrLf({"VE=200;", "AD=0,1,0,5,8,20;", "SD=0,1,0;", "pg=2,2;", kSend, "hfd=17,1,5,0,85,10,~;",
              "hfd=17,2,5,0,165,3,~;", "tfd=17,1,0,0,20,10,~;", "tfd=17,2,0,1,40,3,~;  # quantity"}),
       [this] {
         caret_on_page(21);
         gui([&] { run(ID_TERM_DELETE_FIELD); });
       },
       CrLf({"VE=200;", "AD=0,1,0,5,8,20;", "SD=0,1,0;", "pg=1,1;", kSend, "hfd=17,2,5,0,165,3,~;",
              "tfd=17,2,0,0,40,3,~;  # quantity"}),
       {{"host fields 2/2, terminal fields 2/2", "host fields 1/1, terminal fields 1/1"},
        {"      hfd 0: flags=0x11 row=1 col=5 link=0 value=85 len=10 text=\"\"\n", ""},
        {"hfd 1: flags=0x11 row=2", "hfd 0: flags=0x11 row=2"},
        {"      tfd 0: flags=0x11 row=1 col=0 link=0 value=20 len=10 text=\"\"\n", ""},
        {"tfd 1: flags=0x11 row=2 col=0 link=1", "tfd 0: flags=0x11 row=2 col=0 link=0"},
        {"host fields 10 3 0", "host fields 3 0 0"},
        {"terminal fields 10 3 0", "terminal fields 3 0 0"}}},

      {"lines the hand-held skips beyond a count stay skipped", "Brevann RF1", Capture({}),
       CrLf({"VE=200;", "AD=0,1,0,1,8,20;", "SD=0,1,0;", "pg=0,1;", kSend, "tfd=18,0,0,255,0,3,One;",
              "# beyond the page's count", "tfd=18,1,0,255,20,4,Skip;"}),
       [this] { type_on_page(3 * 20 + 2, "Z"); },
       CrLf({"VE=200;", "AD=0,1,0,1,8,20;", "SD=0,1,0;", "pg=0,2;", kSend, "tfd=18,0,0,255,0,3,One;",
              "tfd=18,3,2,255,62,1,Z;", "# beyond the page's count", "tfd=18,1,0,255,20,4,Skip;"}),
       {{"terminal fields 3 4 0", "terminal fields 3 1 4"},
        {"terminal fields 1/1", "terminal fields 2/2"},
        {"", "      tfd 1: flags=0x12 row=3 col=2 link=255 value=62 len=1 text=\"Z\"\n"}}},

      {"a file of the old form gets its own empty-text marker", "Brevann RF5", Capture({"@F 0,85,10,C0;"}),
       CrLf({"AD=0,1,0,5,8,20;", "SD=0,1,0;", "pg=1,1;", kSend, "hfd=17,1,5,0,85,10,-;", "tfd=17,1,0,0,20,10,-;"}),
       [this] {
         caret_on_page(21);
         ASSERT_NO_FATAL_FAILURE(open("Terminal>Set Scan Key...", "Set Scan Key"));
         set("Set Scan Key", "The Alternate key", "1");
         ASSERT_NO_FATAL_FAILURE(close_with("Set Scan Key", "OK"));
       },
       CrLf({"AD=0,1,0,5,8,20;", "SD=0,1,0;", "pg=1,1;", kSend, "hfd=17,1,5,0,85,10,-;", "tfd=81,1,0,0,20,10,-;"}),
       {{"tfd 0: flags=0x11", "tfd 0: flags=0x51"}}},

      {"a last line without its end nor its \";\" reads the same once a line follows it", "Brevann RF1",
       Capture({}),
       CrLf({"VE=200;", "AD=0,1,0,1,8,20;", "SD=0,1,0;", "pg=0,2;", kSend, "tfd=18,0,0,255,0,8,  Ship  ;"}) +
           "tfd=18,1,0,255,20,8,ORDER  X",
       [this] { type_on_page(3 * 20 + 2, "Z"); },
       CrLf({"VE=200;", "AD=0,1,0,1,8,20;", "SD=0,1,0;", "pg=0,3;", kSend, "tfd=18,0,0,255,0,8,  Ship  ;"}) +
           "tfd=18,1,0,255,20,8,ORDER  X\n" + CrLf({"tfd=18,3,2,255,62,1,Z;"}),
       {{"terminal fields 8 8 0", "terminal fields 8 8 1"},
        {"terminal fields 2/2", "terminal fields 3/3"},
        {"", "      tfd 2: flags=0x12 row=3 col=2 link=255 value=62 len=1 text=\"Z\"\n"}}},

      {"a typed host cell changes its row of the capture alone", one_line,
       Capture({"@F 0,1850,6,C8;"}, {{3, "Item\tQty"}, {23, "          ______"}}),
       CrLf({"VE=200;", "AD=0,1,0,5,8,20;", "SD=1,0,0;", "id=2,0,0,0,0,0,5,row 1;"}),
       [this] {
         gui([&] {
           view()->Control()->SetSel(5 * 80, 5 * 80);
           QTest::keyClicks(view()->Control(), "Q");
         });
       },
       CrLf({"VE=200;", "AD=0,1,0,5,8,20;", "SD=1,0,0;", "id=2,0,0,0,0,0,5,row 1;"}), {},
       Capture({"@F 0,1850,6,C8;"}, {{3, "Item\tQty"}, {5, "Qow 6"}, {23, "          ______"}})},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = "row" + std::to_string(++n);
    const std::string read = Reading(open_project(c, row + "-read") / "p.tsf");

    // Nothing changed: the three files as they were.
    const fs::path same = open_project(c, row + "-same");
    save(same);
    EXPECT_EQ(read_text(same / "p.sfm"), c.sfm);
    EXPECT_EQ(read_text(same / "p.scn"), c.scn);
    EXPECT_EQ(read_text(same / "p.tsf"), c.tsf);

    // One change.
    const fs::path changed = open_project(c, row + "-changed");
    gui([&] {
      shot(frame(), "round-trip-" + row + "-opened");
      shot(page_wnd(), "round-trip-" + row + "-opened-page");
    });
    ASSERT_NO_FATAL_FAILURE(c.change());
    save(changed);
    EXPECT_EQ(read_text(changed / "p.tsf"), c.want_tsf);
    EXPECT_EQ(read_text(changed / "p.scn"), c.want_scn.empty() ? c.scn : c.want_scn);
    EXPECT_EQ(read_text(changed / "p.sfm"), c.sfm);
    std::string want = read;
    for (const Change& ch : c.reading) {
      if (ch.from.empty()) {
        want += ch.to;
        continue;
      }
      const size_t at = want.find(ch.from);
      ASSERT_NE(at, std::string::npos) << ch.from << "\nin\n" << want;
      want.replace(at, ch.from.size(), ch.to);
    }
    EXPECT_EQ(Reading(changed / "p.tsf"), want);
  }
}

}  // namespace
