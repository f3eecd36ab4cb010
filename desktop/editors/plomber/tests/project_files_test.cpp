// The screen-format project files: a table of documents saved and opened
// again, each written .tsf loaded by the hand-held's loader (first load and a
// detail load of every screen) and compared with the model; the project
// file's archive bytes and its one-line form; the captured-screen file; the
// parameter file's reader with its messages; arbitrary .sfm, .scn and .tsf
// input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "format_commands.h"
#include "host_files.h"
#include "platform/kept_lines.h"
#include "plomber_model.h"
#include "screen_format_files.h"
#include "tsf_load.h"

namespace fs = std::filesystem;
using namespace plomber;
using sfmfiles::Capture;
using sfmfiles::CrLf;

namespace {

// Binary mode keeps CR LF as two bytes, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string, so a missing file looks the same as an empty one
// here.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held and writes the bytes as given. The stream is closed on return, so a
// model or loader that opens the path next finds the whole text.
void WriteFile(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// Cells from file text: a blank is a blank cell, "-" a dash cell.
std::string Cells(std::string s) {
  // Each byte is replaced by exactly one byte, so lengths and positions worked out on the file
  // text hold for the cells too. Characters other than the blank and the dash, "~" included, stay
  // as they are.
  for (char& c : s) {
    if (c == ' ') c = static_cast<char>(kBlankCell);
    else if (c == '-') c = static_cast<char>(kDashCell);
  }
  return s;
}

// File text from cells.
std::string FileText(std::string s) {
  // Not a full inverse of Cells: an input cell and a blank cell both become a blank. Comparisons
  // made through this text therefore do not see whether a cell belongs to an input field.
  for (char& c : s) {
    if (static_cast<uint8_t>(c) == kBlankCell || static_cast<uint8_t>(c) == kInputCell) c = ' ';
    else if (static_cast<uint8_t>(c) == kDashCell) c = '-';
  }
  return s;
}

// Writes over existing cells from row * columns + col on and leaves the grid's size alone. On a
// page of 20 columns, row 7 and column 15 give cell 155, so "END" fills 155 to 157 of 160. There
// is no bounds check, so the text must fit before the grid's end.
void Put(ScreenGrid& g, int row, int col, const std::string& text) {
  for (size_t k = 0; k < text.size(); ++k)
    g.Text()[static_cast<size_t>(row * g.Columns() + col) + k] = Cells(text.substr(k, 1))[0];
}

// Fills the field in directly and does not touch the screen's cells, so a caller that wants a
// label visible on the screen also calls Put. Row, column and length are stored as bytes. With 80
// columns, row 3 and column 10 give position 250, the number seen in the hfd and @F lines.
ScreenField* AddHost(HostScreen& s, int row, int col, int len, uint8_t flags, const std::string& text = "") {
  ScreenField* f = s.AddField();
  f->row = static_cast<uint8_t>(row);
  f->column = static_cast<uint8_t>(col);
  f->position = static_cast<int>(row * s.Columns() + col);
  f->length = static_cast<uint8_t>(len);
  f->flags = flags;
  f->text = Cells(text);
  return f;
}

// A terminal field showing `host`; a display field's text is laid on the page.
ScreenField* AddTerm(TerminalPage& p, int row, int col, ScreenField* host, const std::string& text = "") {
  // `host` must not be null and must belong to the screen that owns the page. Length and flags are
  // taken from it, except the user-defined bit: a host field of 0x14 gives a terminal field of
  // 0x10, hence hfd=20 beside tfd=16 in the expected files.
  ScreenField* f = p.AddField();
  f->row = static_cast<uint8_t>(row);
  f->column = static_cast<uint8_t>(col);
  f->position = static_cast<int>(row * p.Columns() + col);
  f->length = host->length;
  f->flags = host->flags & ~kFieldUserDefined;
  f->host_field = host;
  // Both marks are flags and not counts, so a host field shown by two terminal fields still has 1.
  f->used = 1;
  host->used = 1;
  f->text = Cells(text);
  // A display field's text has to stand in the page's cells as well as in the field. An input
  // field has no text on the page, so its cells are left alone.
  if (!(f->flags & kFieldInput)) Put(p, row, col, text);
  return f;
}

// The kind of the rule is kept in its flags. The host field is left unset, so a caller making an
// input-field rule sets host_field itself, and the field's ident mark with it.
IdentRule* AddRule(HostScreen& s, int kind, int row, int col, int len, const std::string& text) {
  IdentRule* r = s.AddRule();
  r->flags = static_cast<uint8_t>(kind);
  r->row = static_cast<uint8_t>(row);
  r->column = static_cast<uint8_t>(col);
  r->position = static_cast<int>(row * s.Columns() + col);
  r->length = static_cast<uint8_t>(len);
  r->text = Cells(text);
  return r;
}

// Gives a field's place in its grid, or -1 for null or for a field of another grid. Describe uses
// it in place of pointers, which differ between two models even when their documents are equal.
int IndexIn(const ScreenGrid& g, const ScreenField* f) {
  int i = 0;
  for (auto& x : g.Fields()) {
    if (x.get() == f) return i;
    ++i;
  }
  return -1;
}

// What the hand-held keeps of a field text written by the editor.
std::string HandheldText(const ScreenField& f) {
  std::string t = FileText(f.text.substr(0, f.length));
  // The writer puts the empty marker in place of a text for input fields, for empty texts and for
  // texts whose first byte is outside 0x20 to 0x7F, and the loader gives an empty string for that
  // marker. " abc" starts with a blank cell (0xF9) and so comes back empty, while "TITLE" is kept.
  // Emptiness is tested before the first byte is read.
  const bool marker = (f.flags & kFieldInput) || t.empty() || static_cast<uint8_t>(f.text[0]) < 0x20 ||
                      static_cast<uint8_t>(f.text[0]) > 0x7F;
  return marker ? std::string() : t;
}

// The model's screens, fields, rules and pages in one comparable text.
std::string Describe(const PlomberModel& m) {
  // Texts go through FileText and links are written as indexes, so two models built separately
  // compare equal when their documents do. Page keys and the terminal size are not part of this
  // text; the tests compare those through Shared().
  std::string o = "emulation " + std::to_string(m.emulation) + " version " + std::to_string(m.version) + "\n";
  for (auto& s : m.Screens()) {
    o += "screen [" + FileText(s->Text()) + "]\n";
    for (auto& f : s->Fields())
      o += " field " + std::to_string(f->flags) + "," + std::to_string(f->row) + "," + std::to_string(f->column) +
           "," + std::to_string(f->position) + "," + std::to_string(f->length) + ",[" + FileText(f->text) + "] used " +
           std::to_string(f->used) + " ident " + std::to_string(f->ident) + "\n";
    for (auto& r : s->Rules())
      o += " rule " + std::to_string(r->flags) + "," + std::to_string(r->position) + "," + std::to_string(r->length) +
           ",[" + FileText(r->text) + "] field " + std::to_string(IndexIn(*s, r->host_field)) + "\n";
    for (auto& p : s->Pages()) {
      o += " page [" + FileText(p->Text()) + "] scripts " + std::to_string(p->entry_script) + "," +
           std::to_string(p->exit_script) + "\n";
      for (auto& f : p->Fields())
        o += "  tfield " + std::to_string(f->flags) + "," + std::to_string(f->position) + "," +
             std::to_string(f->length) + ",[" + FileText(f->text) + "] host " +
             std::to_string(IndexIn(*s, f->host_field)) + " clear " + std::to_string(f->clear_data) + " prop [" +
             f->property + "] script " + std::to_string(f->script) + "\n";
    }
  }
  return o;
}

// Common ground for the tests below: a folder of their own, the messages a watched model reports,
// and the file services through which the hand-held's loader reads. Shared() holds settings used
// by every model in the process, so a test that loads or builds several documents resets it
// between them.
struct ProjectFilesTest : ::testing::Test {
  fs::path dir;
  std::vector<std::string> messages;
  // Built on the services in force when the test object is made. SetUp installs this object in
  // their place and keeps the earlier pointer in prev.
  host_files files{eng_svc()};
  eng_services* prev = nullptr;

  void SetUp() override {
    // Page keys and terminal size outlive a model, so without this reset the values set by an
    // earlier test would show up in the files of the next one.
    Shared() = PlomberShared();
    // The process id and the test's name keep runs side by side out of each other's files. The
    // folder is emptied first in case an earlier process with the same id left one behind.
    dir = fs::temp_directory_path() /
          ("plomber_files_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    prev = eng_set_services(&files);
  }
  void TearDown() override {
    // The earlier services go back before this object is destroyed, since the installed pointer
    // refers to its member `files`.
    eng_set_services(prev);
    fs::remove_all(dir);
  }
  void Watch(PlomberModel& m) {
    // The callback appends to the fixture's list, so the messages of several models gather in one
    // place in the order they came. Tests that count messages clear the list first.
    m.message = [this](const std::string& t) { messages.push_back(t); };
  }

  // Loads `tsf` with the hand-held's loader and checks it against `m`:
  // screens, rules, pages, page keys, host and terminal fields and texts.
  void CheckHandheld(const fs::path& tsf, const PlomberModel& m) {
    SCOPED_TRACE(ReadFile(tsf));
    tsf_model hm;
    char err[600] = "";
    // The part after << is evaluated only when the check fails. The comma operator then lets
    // tsf_error fill the buffer before its text is streamed.
    ASSERT_EQ(tsf_open(&hm, tsf.c_str()), 0) << (tsf_error(&hm, err, sizeof err), err);
    ASSERT_EQ(hm.screen_count(), m.ScreenCount());
    // These are the last three numbers of the AD line: in AD=0,1,0,5,8,20 the emulation 5, 8 rows
    // and 20 columns. The size is compared with Shared(), so this check has to run before the
    // caller resets it.
    EXPECT_EQ(hm.appl[2], m.emulation);
    EXPECT_EQ(hm.appl[3], Shared().term_rows);
    EXPECT_EQ(hm.appl[4], Shared().term_columns);
    int si = 0;
    for (auto& s : m.Screens()) {
      SCOPED_TRACE("screen " + std::to_string(si));
      // The first load gives the list of screens; rules, pages and fields are read one screen at a
      // time into the detail slot. The checks of a screen are therefore finished before the next
      // one is loaded.
      ASSERT_EQ(tsf_load_screen(&hm, si), 0) << (tsf_error(&hm, err, sizeof err), err);
      const tsf_screen& d = *hm.slots[TSF_DETAIL];
      ASSERT_EQ(d.ids_read, static_cast<int>(s->Rules().size()));
      int ri = 0;
      for (auto& r : s->Rules()) {
        const tsf_id& id = d.ids[static_cast<size_t>(ri++)];
        EXPECT_EQ(id.kind, r->flags);
        EXPECT_EQ(id.row, r->row);
        EXPECT_EQ(id.col, r->column);
        EXPECT_EQ(id.value, r->position);
        // Rule texts are written as they are, commas included, and are cut to the rule's length.
        // Field texts take the other way, with pairs and the marker, which is why they are
        // compared through HandheldText.
        const std::string t = FileText(r->text.substr(0, r->length));
        EXPECT_EQ(id.data, t);
      }
      ASSERT_EQ(d.pages_read, s->PageCount());
      int pi = 0;
      for (auto& p : s->Pages()) {
        const tsf_page& hp = d.pages[static_cast<size_t>(pi++)];
        for (int k = 0; k < TSF_PAGE_KEYS; ++k) EXPECT_EQ(hp.keys[k], Shared().page_keys[static_cast<size_t>(k)]);
        // The counts declared in the pg line must equal the number of field lines actually read. A
        // wrong count would make the loader skip lines or miss some.
        EXPECT_EQ(hp.host_used, hp.nhost);
        EXPECT_EQ(hp.term_used, hp.nterm);
        // Collects the host fields the page shows, each once, in the order in which its terminal
        // fields first name them. That is the order of the hfd lines, and a tfd line refers to its
        // host field by the index in it.
        std::vector<const ScreenField*> hosts;
        for (auto& tf : p->Fields())
          if (std::find(hosts.begin(), hosts.end(), tf->host_field) == hosts.end()) hosts.push_back(tf->host_field);
        ASSERT_EQ(hp.host_used, static_cast<int>(hosts.size()));
        for (size_t h = 0; h < hosts.size(); ++h) {
          const tsf_field& hf = hp.host[h];
          EXPECT_EQ(hf.flags, hosts[h]->flags);
          EXPECT_EQ(hf.value, hosts[h]->position);
          EXPECT_EQ(hf.dlen, hosts[h]->length);
          EXPECT_EQ(hf.data, HandheldText(*hosts[h]));
        }
        // Terminal fields grouped by host field, then the constant runs.
        int ti = 0;
        for (size_t h = 0; h < hosts.size(); ++h)
          for (auto& tf : p->Fields()) {
            // Within the file the terminal fields follow their host fields. A page whose fields
            // show b, a and b has the hosts b = 0 and a = 1, and its lines come as b, b, a, so the
            // expected order is rebuilt here with one pass over the page for each host.
            if (tf->host_field != hosts[h]) continue;
            ASSERT_LT(ti, hp.term_used);
            const tsf_field& t = hp.term[static_cast<size_t>(ti++)];
            EXPECT_EQ(t.link, h);
            EXPECT_EQ(t.flags, tf->flags);
            EXPECT_EQ(t.value, tf->position);
            EXPECT_EQ(t.data, HandheldText(*tf));
            EXPECT_EQ(t.clear, tf->clear_data);
            EXPECT_EQ(t.filter, tf->script);
          }
        // What remains after the linked fields are the constant texts: runs of page cells outside
        // any field, written with flags 18 (0x12) and no host link.
        for (; ti < hp.term_used; ++ti) {
          const tsf_field& t = hp.term[static_cast<size_t>(ti)];
          EXPECT_EQ(t.link, TSF_LINK_NONE);
          EXPECT_EQ(t.flags, 0x12);
          EXPECT_EQ(t.value, t.row * p->Columns() + t.col);
          // The run is cut out of the page's own cells by the position and length the loader read,
          // so a run written at a wrong place or with a wrong length fails here. A run whose first
          // cell is a cell code above 0x7F was written as the marker and loads as an empty text.
          const std::string cells = p->Text().substr(static_cast<size_t>(t.value), t.dlen);
          const bool marker = static_cast<uint8_t>(cells[0]) > 0x7F;
          EXPECT_EQ(t.data, marker ? std::string() : FileText(cells));
        }
      }
      ++si;
    }
  }
};

// ---- the table of documents ----------------------------------------------

struct DocCase {
  // One row of the table: how to build a document and which lines its files must hold. The lines
  // are looked up one by one, so neither their order nor the other lines of the file are checked
  // by them.
  const char* name;
  std::function<void(PlomberModel&)> build;
  std::vector<std::string> tsf_lines;      // lines the .tsf must hold
  std::vector<std::string> scn_lines = {};  // lines the .scn must hold
  // False where the files cannot carry the whole model, for example a dash run that comes back
  // blank. The comparison of the models and of the second .tsf is then skipped, while the .scn is
  // still compared.
  bool same_after_reopen = true;
};

std::vector<DocCase> Documents() {
  // Each build function gets an empty model and a freshly reset Shared(), so it may change page
  // keys or the terminal size without affecting the other rows.
  return {
      {"new document with one captured screen and no format",
       [](PlomberModel& m) {
         m.emulation = 5;
         m.AddScreen();
       },
       {"VE=200;", "AD=0,1,0,5,8,20;", "SD=0,0,0;"},
       {"@S 0;"}},
      {"two terminal fields of one host field",
       [](PlomberModel& m) {
         // Position 250 is 3 * 80 + 10 on the host screen, and 20 and 40 are rows 1 and 2 of a
         // 20-column page. The host field is written once (pg=1,2) and both tfd lines name it by
         // index 0.
         HostScreen* s = m.AddScreen();
         ScreenField* h = AddHost(*s, 3, 10, 6, 0x11);
         TerminalPage* p = s->AddPage();
         AddTerm(*p, 1, 0, h);
         AddTerm(*p, 2, 0, h);
       },
       {"pg=1,2;", "hfd=17,3,10,0,250,6,~;", "tfd=17,1,0,0,20,6,~;", "tfd=17,2,0,0,40,6,~;"},
       {"@F 0,250,6,40;"}},
      {"two blanks split a constant text, one blank does not",
       [](PlomberModel& m) {
         // "ONE  TWO" becomes two runs, at cells 0 and 5, while the single blank in "ONE TWO"
         // stays inside one run of 7 cells at 22. With "END" at 7 * 20 + 15 = 155 that makes the
         // four terminal lines of pg=0,4.
         TerminalPage* p = m.AddScreen()->AddPage();
         Put(*p, 0, 0, "ONE  TWO");
         Put(*p, 1, 2, "ONE TWO");
         Put(*p, 7, 15, "END");
       },
       {"pg=0,4;", "tfd=18,0,0,255,0,3,ONE;", "tfd=18,0,5,255,5,3,TWO;", "tfd=18,1,2,255,22,7,ONE TWO;",
        "tfd=18,7,15,255,155,3,END;"}},
      {"a page with nothing outside its fields writes no constant text",
       [](PlomberModel& m) {
         // The text laid on the page lies wholly under the terminal field. A constant run for the
         // same cells would give pg=1,2 and put the title into the file twice.
         HostScreen* s = m.AddScreen();
         ScreenField* h = AddHost(*s, 0, 0, 5, 0x10 | kFieldUserDefined, "TITLE");
         Put(*s, 0, 0, "TITLE");
         AddTerm(*s->AddPage(), 0, 0, h, "TITLE");
       },
       {"pg=1,1;", "hfd=20,0,0,0,0,5,TITLE;", "tfd=16,0,0,0,0,5,TITLE;"}},
      {"texts that start with a dash or a blank are written as the marker",
       [](PlomberModel& m) {
         // Both texts begin with a cell code, so their lines hold "~" while their lengths, 4 and
         // 10, are still written. The length lets a reader know how many cells the text covered.
         HostScreen* s = m.AddScreen();
         ScreenField* h = AddHost(*s, 1, 0, 4, 0x10 | kFieldUserDefined, " abc");
         TerminalPage* p = s->AddPage();
         AddTerm(*p, 2, 0, h, " abc");
         Put(*p, 0, 0, "-- MENU --");
       },
       {"hfd=20,1,0,0,80,4,~;", "tfd=16,2,0,0,40,4,~;", "tfd=18,0,0,255,0,10,~;"},
       {},
       false},  // the dash run comes back as blank cells
      {"commas, semicolons and quotes travel as pairs",
       [](PlomberModel& m) {
         // A comma is written as \"@, a semicolon as \"~ and a quote as two quotes, so the
         // separators of the line stay unambiguous. The length written is the field's own 9 and
         // does not grow with the pairs. The rule text at the end goes out with its comma
         // unchanged.
         HostScreen* s = m.AddScreen();
         ScreenField* h = AddHost(*s, 2, 0, 9, 0x10 | kFieldUserDefined, "A,B;C\"D ");
         TerminalPage* p = s->AddPage();
         AddTerm(*p, 0, 0, h, "A,B;C\"D");
         Put(*p, 3, 0, "X;Y,Z");
         AddRule(*s, kIdentText, 0, 0, 5, "ab,cd");
       },
       {"hfd=20,2,0,0,160,9,A\"@B\"~C\"\"D ;", "tfd=18,3,0,255,60,5,X\"~Y\"@Z;", "id=2,0,0,0,0,0,5,ab,cd;"}},
      {"captured attributes C0, C8 and CC are written back as 40, 48 and 4C",
       [](PlomberModel& m) {
         // The capture attribute follows from the flags: 0x11 gives 40, 0x31 gives 48 and 0x01
         // gives 4C. The user-defined label gets no @F line, and since no page shows it there is
         // no hfd line for it either.
         HostScreen* s = m.AddScreen();
         AddHost(*s, 1, 0, 5, 0x11);
         AddHost(*s, 2, 0, 5, 0x31);
         AddHost(*s, 3, 0, 5, 0x01);
         AddHost(*s, 4, 0, 5, 0x10 | kFieldUserDefined, "LABEL");
         Put(*s, 4, 0, "LABEL");
       },
       {"SD=0,0,0;"},
       {"@F 0,80,5,40;", "@F 1,160,5,48;", "@F 2,240,5,4C;"},
       false},  // the user-defined field lives in the .tsf only when a page shows it
      {"ident rules of the three kinds name their host field",
       [](PlomberModel& m) {
         // The input-field rule repeats the place of its host field, 5 * 80 + 20 = 420 and length
         // 8, and points to it, with the field's ident mark set to match. The blank-screen rule
         // needs no place or text, so its numbers are 0 and its text is the marker.
         HostScreen* s = m.AddScreen();
         Put(*s, 0, 30, "SIGN ON");
         ScreenField* h = AddHost(*s, 5, 20, 8, 0x11);
         AddRule(*s, kIdentText, 0, 30, 7, "SIGN ON");
         AddRule(*s, kIdentInputField, 5, 20, 8, "")->host_field = h;
         h->ident = 1;
         AddRule(*s, kIdentBlankScreen, 0, 0, 0, "");
         TerminalPage* p = s->AddPage();
         AddTerm(*p, 1, 0, h);
         Put(*p, 0, 0, "USER");
       },
       {"SD=3,1,0;", "id=2,0,0,30,0,30,7,SIGN ON;", "id=1,5,0,20,0,420,8,~;", "id=4,0,0,0,0,0,0,~;"}},
      {"a dash on a captured screen goes back to the .scn as a dash",
       [](PlomberModel& m) { Put(*m.AddScreen(), 0, 0, "A-B --"); },
       {},
       {"A-B --" + std::string(74, ' ')}},
      {"several screens, pages and page keys",
       [](PlomberModel& m) {
         // The keys are set in Shared(), not on a page, and so appear in the pky line of each
         // page. Index 0 is the first value of the line and index 24 the twenty-fifth.
         Shared().page_keys[0] = 3;
         Shared().page_keys[24] = 6;
         Shared().term_rows = 16;
         Shared().term_columns = 20;
         for (int i = 0; i < 3; ++i) {
           HostScreen* s = m.AddScreen();
           Put(*s, 0, 0, "SCREEN " + std::to_string(i));
           AddRule(*s, kIdentText, 0, 0, 8, "SCREEN " + std::to_string(i));
           ScreenField* a = AddHost(*s, 10, 0, 12, 0x11);
           ScreenField* b = AddHost(*s, 11, 0, 30, 0x01);
           // Screen i gets i + 1 pages, so the third is written as SD=1,3,0. Each page shows b, a
           // and b again; with two host fields, three terminal fields and one constant run its
           // line is pg=2,4. The file groups the fields by host, so the order b, a, b does not
           // survive a reopen.
           for (int k = 0; k <= i; ++k) {
             TerminalPage* p = s->AddPage();
             Put(*p, 0, 0, "Page " + std::to_string(k + 1));
             AddTerm(*p, 2, 0, b);
             AddTerm(*p, 1, 0, a);
             AddTerm(*p, 3, 0, b);
           }
         }
       },
       {"AD=0,3,0,1,16,20;", "SD=1,3,0;", "pg=2,4;", "pky=3,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,6,1,1,1,1,1,1,1,;"},
       {"@S 2;"},
       false},  // the terminal fields come back grouped by host field
      {"version 300 writes four-number page lines with their flags",
       [](PlomberModel& m) {
         // From this version on the page line carries the entry and exit scripts after its two
         // counts, so entry script 1 gives pg=0,1,1,0.
         m.version = 300;
         TerminalPage* p = m.AddScreen()->AddPage();
         p->entry_script = 1;
         Put(*p, 0, 0, "HI");
       },
       {"VE=300;", "pg=0,1,1,0;"}},
      {"version 400 writes ten-value field lines and keeps its dialog section",
       [](PlomberModel& m) {
         // The field lines gain the clear mark, the property and the script. The property is
         // escaped like a text, so "qty,2" becomes qty\"@2. The dialog lines are comment lines to
         // the loader and must come back unchanged.
         m.version = 400;
         HostScreen* s = m.AddScreen();
         ScreenField* h = AddHost(*s, 1, 0, 4, 0x11);
         TerminalPage* p = s->AddPage();
         ScreenField* t = AddTerm(*p, 0, 0, h);
         t->clear_data = 1;
         t->property = "qty,2";
         t->script = 1;
         m.dialog_lines = {"# dialog", "# filter 1,1,0;"};
       },
       {"VE=400;", "pg=1,1,0,0;", "hfd=17,1,0,0,80,4,~,0,~,0;", "tfd=17,0,0,0,0,4,~,1,qty\"@2,1;", "# dialog",
        "# filter 1,1,0;"}},
  };
}

// Splits at CR LF only, so a lone LF stays inside its line and shows up in a comparison. A last
// line without an end is kept, and the end of the last line does not add an empty one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t nl = text.find("\r\n", i);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(i, nl - i));
    i = nl + 2;
  }
  return out;
}

TEST_F(ProjectFilesTest, DocumentsAreWrittenReadByTheHandheldAndOpenedAgain) {
  for (const DocCase& c : Documents()) {
    SCOPED_TRACE(c.name);
    Shared() = PlomberShared();
    const fs::path sfm = dir / "p.sfm";
    PlomberModel m;
    Watch(m);
    c.build(m);
    ASSERT_TRUE(m.SaveProject(sfm.string()));
    // Both files are kept in memory because the second save below writes to the same paths and is
    // compared with them.
    const std::string tsf = ReadFile(dir / "p.tsf"), scn = ReadFile(dir / "p.scn");
    const std::vector<std::string> tl = Lines(tsf), sl = Lines(scn);
    for (const std::string& want : c.tsf_lines)
      EXPECT_NE(std::find(tl.begin(), tl.end(), want), tl.end()) << want << "\n" << tsf;
    for (const std::string& want : c.scn_lines)
      EXPECT_NE(std::find(sl.begin(), sl.end(), want), sl.end()) << want << "\n" << scn;
    for (const std::string& l : tl) EXPECT_LE(l.size(), 509u);
    CheckHandheld(dir / "p.tsf", m);

    const std::string before = Describe(m);
    const PlomberShared shared_before = Shared();
    // With the settings back at their defaults and the emulation set to 9, the comparisons below
    // hold only if LoadProject really takes these values from the files and does not find them
    // left over from the build.
    Shared() = PlomberShared();
    PlomberModel again;
    Watch(again);
    again.emulation = 9;
    ASSERT_TRUE(again.LoadProject(sfm.string()));
    EXPECT_EQ(Shared().page_keys, shared_before.page_keys);
    EXPECT_EQ(Shared().term_rows, shared_before.term_rows);
    if (c.same_after_reopen) {
      EXPECT_EQ(Describe(again), before);
    }
    // Saved once more, the files do not change.
    ASSERT_TRUE(again.SaveProject(sfm.string()));
    if (c.same_after_reopen) {
      EXPECT_EQ(ReadFile(dir / "p.tsf"), tsf);
    }
    // Compared for each row, also where the reopened model differs: the captured fields and cells
    // go back into the same bytes after one trip through the files.
    EXPECT_EQ(ReadFile(dir / "p.scn"), scn);
    EXPECT_TRUE(messages.empty()) << messages.front();
  }
}

// What a reopened document holds where the table's documents differ.
TEST_F(ProjectFilesTest, ReopenedDocumentsHoldWhatTheFilesCarry) {
  Shared() = PlomberShared();
  PlomberModel m;
  HostScreen* s = m.AddScreen();
  // Flags 0x31 and 0x01 are written as 48 and 4C in the capture. The user-defined field after them
  // is missing there and can come back only through its hfd line on the page.
  AddHost(*s, 1, 0, 5, 0x31);
  AddHost(*s, 2, 0, 5, 0x01);
  AddHost(*s, 3, 0, 5, 0x01);
  ScreenField* user = AddHost(*s, 4, 0, 5, 0x10 | kFieldUserDefined, "TOTAL");
  Put(*s, 4, 0, "TOTAL");
  TerminalPage* p = s->AddPage();
  AddTerm(*p, 0, 0, user, "TOTAL");
  Put(*p, 1, 0, "-- MENU --");
  ASSERT_TRUE(m.SaveProject((dir / "q.sfm").string()));
  const std::string scn = ReadFile(dir / "q.scn");
  EXPECT_NE(scn.find("@F 0,80,5,48;\r\n@F 1,160,5,4C;\r\n@F 2,240,5,4C;\r\n"), std::string::npos) << scn;

  PlomberModel again;
  Watch(again);
  ASSERT_TRUE(again.LoadProject((dir / "q.sfm").string()));
  HostScreen* r = again.NextScreen(nullptr);
  // Three fields come from the capture and the fourth from the .tsf. Asking for the field before
  // null gives the last one, which is the user-defined field, as it is added after the captured
  // ones.
  ASSERT_EQ(r->FieldCount(), 4);
  EXPECT_EQ(r->NextField(nullptr)->flags, 0x31) << "C8 read, written as 48, read again as intensified";
  const ScreenField* back = r->PrevField(nullptr);
  EXPECT_EQ(back->flags, 0x10 | kFieldUserDefined) << "the display field comes back from its hfd line";
  EXPECT_EQ(FileText(back->text), "TOTAL");
  EXPECT_EQ(back->used, 1);
  // The dash run was written as the marker: its cells come back blank, and
  // the page keeps its size.
  const TerminalPage* rp = r->NextPage(nullptr);
  EXPECT_EQ(rp->Text().size(), static_cast<size_t>(rp->CellCount()));
  // Row 1 of the 20-column page is cells 20 to 39. The ten cells of the run were written as the
  // marker, so the whole row reads as blanks.
  EXPECT_EQ(FileText(rp->Text().substr(20, 20)), std::string(20, ' '));
  EXPECT_TRUE(messages.empty());
}

// An input field defined in the editor lives in the .tsf only, so every
// open gives it once.
TEST_F(ProjectFilesTest, UserDefinedInputFieldComesBackOnce) {
  // One captured field and one defined in the editor. The second has the flags 0x15: input, shown
  // and user-defined.
  PlomberModel m;
  Watch(m);
  HostScreen* s = m.AddScreen();
  AddHost(*s, 1, 0, 5, 0x11);
  ScreenField* user = AddHost(*s, 6, 0, 4, kFieldInput | kFieldShown | kFieldUserDefined);
  AddTerm(*s->AddPage(), 0, 0, user);
  const std::string sfm = (dir / "u.sfm").string();
  ASSERT_TRUE(m.SaveProject(sfm));
  EXPECT_EQ(ReadFile(dir / "u.scn").find("@F 1,"), std::string::npos) << ReadFile(dir / "u.scn");
  // Each round opens what the round before saved. A field that was also written into the capture
  // would be read from both files and give a third field by the next round, which a single open
  // might not show.
  for (int round = 0; round < 3; ++round) {
    PlomberModel again;
    Watch(again);
    ASSERT_TRUE(again.LoadProject(sfm));
    ASSERT_EQ(again.NextScreen(nullptr)->FieldCount(), 2) << "round " << round;
    EXPECT_EQ(again.NextScreen(nullptr)->PrevField(nullptr)->flags, 0x15);
    ASSERT_TRUE(again.SaveProject(sfm));
  }
  EXPECT_TRUE(messages.empty());
}

// A new document is written in the form the editor has always written:
// the files of one that uses every line form, kept as they were written
// before documents opened from files were saved by editing them.
TEST_F(ProjectFilesTest, ANewDocumentIsWrittenInItsOwnForm) {
  // The expected files lie in the folder named by this variable, so the test fails at once without
  // it and does not compare against nothing.
  const char* fixtures = std::getenv("PLOMBER_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  Shared().page_keys[0] = 3;
  Shared().page_keys[25] = 6;
  Shared().term_rows = 8;
  Shared().term_columns = 20;
  PlomberModel m;
  Watch(m);
  m.emulation = 5;
  for (int i = 0; i < 3; ++i) {
    HostScreen* s = m.AddScreen();
    Put(*s, 0, 0, "SCREEN - " + std::to_string(i));
    ScreenField* a = AddHost(*s, 5, 10, 8, 0x11);
    ScreenField* b = AddHost(*s, 6, 10, 3, 0x31);
    ScreenField* c = AddHost(*s, 7, 0, 5, 0x14, "TOTAL");
    Put(*s, 7, 0, "TOTAL");
    AddRule(*s, kIdentText, 0, 0, 6, "SCREEN");
    IdentRule* r = s->AddRule();
    // Copies the place, length and text of the field through the common base, so the rule covers
    // the same cells. The flags must be set after it, because the copy overwrites the rule's kind
    // with the field's flags.
    static_cast<ScreenField&>(*r) = *a;
    r->flags = kIdentInputField;
    r->host_field = a;
    a->ident = 1;
    // The third screen keeps its rules but has no page, so the fixture also covers an SD line with
    // a page count of 0.
    if (i == 2) continue;
    for (int k = 0; k <= i; ++k) {
      TerminalPage* p = s->AddPage();
      // The two blanks after "Page" split this text into two constant runs, and the page further
      // down also holds a run that begins with dashes, so the kept file includes both the split
      // and the marker.
      Put(*p, 0, 0, "Page  " + std::to_string(k + 1) + " of it");
      AddTerm(*p, 1, 0, a);
      AddTerm(*p, 2, 0, c, "TOTAL");
      AddTerm(*p, 3, 5, b);
      AddTerm(*p, 4, 0, c, "TOTAL");
      Put(*p, 6, 2, "-- end --");
    }
  }
  ASSERT_TRUE(m.SaveProject((dir / "n.sfm").string()));
  for (const char* ext : {".sfm", ".scn", ".tsf"})
    EXPECT_EQ(ReadFile(dir / ("n" + std::string(ext))), ReadFile(fs::path(fixtures) / ("new-document" + std::string(ext))))
        << ext;
}

// ---- a project opened from its files and saved --------------------------------

std::string Prefixed(const std::string& s);

// The base project of the table below: two captured screens, the first
// with two input fields, a rule and two pages, the second without a format.
const std::string kKeys = "pky=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,;";
// The cases below name these lines by index, so a line added or moved here shifts their numbers. 0
// is VE, 1 AD, 2 the first SD, 3 its rule, 4 the first pg, 5 its keys, 6 and 7 the hfd lines, 8 to
// 10 the tfd lines, 11 the comment, 12 to 14 the second page and 15 the second screen.
const std::vector<std::string> kFormat = {
    "VE=200;", "AD=0,2,0,5,8,20;", "SD=1,2,0;", "id=2,0,0,0,0,0,5,row 1;", "pg=2,3;", kKeys,
    "hfd=17,1,5,0,85,10,~;", "hfd=17,2,5,0,165,3,~;", "tfd=17,1,0,0,20,10,~;", "tfd=17,2,0,1,40,3,~;",
    "tfd=18,0,0,255,0,4,Menu;", "# second page", "pg=0,1;", kKeys, "tfd=18,0,0,255,0,4,More;", "SD=0,0,0;"};
const std::string kCaptures =
    Capture({"@F 0,85,10,C0;", "@F 1,165,3,C8;"}) + Capture({}, {}, 2);

// `lines` with line `at` (from 0) replaced by `now` (nothing: removed) and
// `added` after it.
std::vector<std::string> Edited(std::vector<std::string> lines, std::vector<std::pair<int, std::vector<std::string>>> edits) {
  std::sort(edits.begin(), edits.end(), [](auto& a, auto& b) { return a.first > b.first; });
  for (auto& [at, now] : edits) {
    // The old line is removed first and the new ones take its place: an empty list deletes the
    // line, and a longer list inserts at the same spot. The index must name an existing line.
    lines.erase(lines.begin() + at);
    lines.insert(lines.begin() + at, now.begin(), now.end());
  }
  return lines;
}

// The members up to sfm are what the save must write; format and captures are what is read before
// the edit. Their defaults are the base project, so a row names only what differs from it. The sfm
// value also decides which form of project file the test writes for reading.
struct EditCase {
  const char* name;
  std::function<void(PlomberModel&)> edit;
  std::vector<std::string> tsf;  // the parameter file after the edit
  std::string scn = kCaptures;   // the captures after it
  std::string sfm = "Brevann RF5";
  std::vector<std::string> format = kFormat;  // the parameter file read
  std::string captures = kCaptures;           // the captures read
};

TEST_F(ProjectFilesTest, OpenedProjectsAreSavedWithTheLinesOfWhatChanged) {
  auto first = [](PlomberModel& m) { return m.NextScreen(nullptr); };
  auto second = [](PlomberModel& m) { return m.NextScreen(m.NextScreen(nullptr)); };
  const std::vector<std::string> blank_rows(24, std::string(80, ' '));
  // Rows 1 to 5 as read (the third typed over), then blank rows.
  std::vector<std::string> five_rows = {"@S 1;", "@F 0,85,10,C0;", "@F 1,165,3,C8;", "row 1", "row 2", "Zow 3",
                                        "row 4", "row 5"};
  // Entries 0 to 2 are the header and field lines and keep their length. The five text rows are
  // padded to 80 columns, and 19 blank rows are added to make the 24 rows of a screen.
  for (size_t i = 3; i < five_rows.size(); ++i) five_rows[i].resize(80, ' ');
  five_rows.insert(five_rows.end(), 19, std::string(80, ' '));
  const EditCase cases[] = {
      {"reordered fields: the line of a field that moved goes after the field now before it",
       [](PlomberModel& m) {
         TerminalPage* p = m.NextScreen(nullptr)->NextPage(nullptr);
         std::vector<ScreenField*> order = InputFields(*p);
         std::reverse(order.begin(), order.end());
         ReorderFields(*p, order);
       },
       Edited(kFormat, {{8, {}}, {9, {"tfd=17,2,0,1,40,3,~;", "tfd=17,1,0,0,20,10,~;"}}})},
      {"a deleted page takes its lines, not the comment before it",
       [&](PlomberModel& m) { DeletePage(*first(m), first(m)->PrevPage(nullptr)); },
       Edited(kFormat, {{2, {"SD=1,1,0;"}}, {12, {}}, {13, {}}, {14, {}}})},
      {"a deleted screen takes its lines and its capture",
       [&](PlomberModel& m) { DeleteScreen(m, second(m)); },
       Edited(kFormat, {{1, {"AD=0,1,0,5,8,20;"}}, {15, {}}}),
       Capture({"@F 0,85,10,C0;", "@F 1,165,3,C8;"})},
      {"a new screen with a rule goes after the last screen read, its capture after the last capture",
       [](PlomberModel& m) { AddIdent(*m.AddScreen(), 0, 0); },
       Edited(kFormat, {{1, {"AD=0,3,0,5,8,20;"}}, {15, {"SD=0,0,0;", "SD=1,0,0;", "id=4,0,0,0,0,0,0,~;"}}}),
       kCaptures + "@S 3;\r\n" + CrLf(blank_rows)},
      {"a host field that lost a cell: its host field and capture lines in the writer's form",
       [&](PlomberModel& m) { first(m)->TypeCell(85, 'x'); },
       Edited(kFormat, {{6, {"hfd=17,1,6,0,86,9,~;"}}}),
       Capture({"@F 0,86,9,C0;", "@F 1,165,3,C8;"}, {{1, "row 2x"}}) + Capture({}, {}, 2)},
      {"an input field added on a captured screen: one more field line, the rows as read",
       [&](PlomberModel& m) { first(m)->AddInputField(410, 414); },
       kFormat,
       Capture({"@F 0,85,10,C0;", "@F 1,165,3,C8;", "@F 2,410,4,40;"}) + Capture({}, {}, 2)},
      {"rows that do not fill the screen are written anew once a cell changes",
       [&](PlomberModel& m) { first(m)->TypeCell(2 * 80, 'Z'); },
       kFormat,
       CrLf(five_rows) + Capture({}, {}, 2), "Brevann RF5", kFormat,
       Capture({"@F 0,85,10,C0;", "@F 1,165,3,C8;"}, {}, 1, 5) + Capture({}, {}, 2)},
      {"an empty page the page window made for a screen without pages is not written",
       [&](PlomberModel& m) { second(m)->AddPage()->implicit = true; },
       kFormat},
      {"the same page once it holds a text is written",
       [&](PlomberModel& m) {
         // The page is still marked implicit when it is saved. The one cell typed on it is what
         // makes it count: the screen line goes to SD=0,1,0 and a page with its keys and a
         // one-cell run follows.
         TerminalPage* p = second(m)->AddPage();
         p->implicit = true;
         p->TypeCell(0, 'N');
       },
       Edited(kFormat, {{15, {"SD=0,1,0;", "pg=0,1;", kKeys, "tfd=18,0,0,255,0,1,N;"}}})},
      {"a screen beyond the application's count stays beyond it; one given a rule now goes before it",
       [&](PlomberModel& m) { AddIdent(*second(m), 0, 3); },
       {"VE=200;", "AD=0,2,0,5,8,20;", "SD=0,0,0;", "SD=1,0,0;", "id=2,0,0,0,0,0,3,row;", "SD=2,0,0;",
        "id=2,0,0,0,0,0,5,row 1;"},
       kCaptures, "Brevann RF5", {"VE=200;", "AD=0,1,0,5,8,20;", "SD=0,0,0;", "SD=2,0,0;", "id=2,0,0,0,0,0,5,row 1;"}},
      {"the archive project file is kept while its maker and model are, and written anew when they change",
       [](PlomberModel& m) { m.maker = "Zeta"; },
       kFormat, kCaptures, Prefixed("Brevann RF") + Prefixed("Zeta") + Prefixed("M1")},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    Shared() = PlomberShared();
    messages.clear();
    const bool archive = c.sfm != "Brevann RF5";
    // The archive form read here has the maker Acme, so the row that sets Zeta shows the project
    // file written anew with the other two strings unchanged.
    WriteFile(dir / "e.sfm", archive ? Prefixed("Brevann RF") + Prefixed("Acme") + Prefixed("M1") : c.sfm);
    WriteFile(dir / "e.scn", c.captures);
    WriteFile(dir / "e.tsf", CrLf(c.format));
    PlomberModel m;
    Watch(m);
    ASSERT_TRUE(m.LoadProject((dir / "e.sfm").string()));
    c.edit(m);
    // Saved under another name, so the expected files are compared with what this save wrote and
    // not with the input still lying there.
    ASSERT_TRUE(m.SaveProject((dir / "s.sfm").string()));
    EXPECT_EQ(ReadFile(dir / "s.tsf"), CrLf(c.tsf));
    EXPECT_EQ(ReadFile(dir / "s.scn"), c.scn);
    EXPECT_EQ(ReadFile(dir / "s.sfm"), c.sfm);
    // A save changes nothing of what it keeps: the second writes the same.
    ASSERT_TRUE(m.SaveProject((dir / "t.sfm").string()));
    for (const char* ext : {".sfm", ".scn", ".tsf"})
      EXPECT_EQ(ReadFile(dir / ("t" + std::string(ext))), ReadFile(dir / ("s" + std::string(ext)))) << ext;
    // The hand-held loads what was written.
    tsf_model hm;
    char err[600] = "";
    ASSERT_EQ(tsf_open(&hm, (dir / "s.tsf").c_str()), 0) << (tsf_error(&hm, err, sizeof err), err);
    // The first load covers the application and the list of screens only. Loading each screen as
    // well makes the loader go through the rules, pages and fields the save edited.
    for (int s = 0; s < hm.screen_count(); ++s)
      EXPECT_EQ(tsf_load_screen(&hm, s), 0) << (tsf_error(&hm, err, sizeof err), err);
    EXPECT_TRUE(messages.empty()) << messages.front();
  }
}

// ---- the project file -------------------------------------------------------

std::string Prefixed(const std::string& s) {
  // Writes a string as the archive stores it, with the length in front, low byte first: one byte
  // below 255, FF and two bytes below 0xFFFE, and three FF bytes and four bytes above that. 255
  // gives FF FF 00, and 70000 (0x11170) gives FF FF FF 70 11 01 00. 0xFFFE is left to the long
  // form because FF FE FF starts a wide string.
  std::string o;
  const size_t n = s.size();
  if (n < 255) {
    o += static_cast<char>(n);
  } else if (n < 0xFFFE) {
    o += '\xFF';
    o += static_cast<char>(n & 0xFF);
    o += static_cast<char>(n >> 8);
  } else {
    o += "\xFF\xFF\xFF";
    for (int i = 0; i < 4; ++i) o += static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  return o + s;
}

TEST_F(ProjectFilesTest, ArchiveBytesUseOneThreeAndSevenByteLengths) {
  // The lengths lie on both sides of each change of form: 254 is the last with one byte, 255 the
  // first with three, 0xFFFD the last with three and 0xFFFE the first with seven.
  struct Case {
    size_t maker_len;
    std::string prefix;
  } cases[] = {
      {0, std::string("\x00", 1)},
      {254, "\xFE"},
      {255, std::string("\xFF\xFF\x00", 3)},
      {0xFFFD, "\xFF\xFD\xFF"},
      {0xFFFE, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
      {70000, std::string("\xFF\xFF\xFF\x70\x11\x01\x00", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maker_len);
    PlomberModel m;
    Watch(m);
    m.maker = std::string(c.maker_len, 'M');
    m.terminal = "T8";
    ASSERT_TRUE(m.SaveProject((dir / "a.sfm").string()));
    // The literal is split after \\x0A because the B of the next word is a hexadecimal digit and
    // would be taken into the escape. The last string is the model, two characters long.
    const std::string want = std::string("\x0A" "Brevann RF") + c.prefix + m.maker + "\x02T8";
    EXPECT_EQ(ReadFile(dir / "a.sfm"), want);
    PlomberModel back;
    Watch(back);
    ASSERT_TRUE(back.LoadProject((dir / "a.sfm").string()));
    EXPECT_TRUE(back.strings_read);
    EXPECT_EQ(back.maker, m.maker);
    EXPECT_EQ(back.terminal, "T8");
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(ProjectFilesTest, ProjectFileFormsGiveTheEmulation) {
  // In the one-line form the digit after RF gives the emulation, and 1 stands in where there is no
  // digit, where it is 9 or where RF comes too late in the file. The archive form leaves the
  // emulation alone. A wide character that has no single-byte form is read as a question mark,
  // hence \"Wi?\".
  struct Case {
    const char* name;
    std::string sfm;
    bool strings;
    int emulation;  // -1: unchanged
    const char* maker;
  } cases[] = {
      {"one-line form with 5", "Brevann RF5", false, 5, ""},
      {"one-line form with 0", "Brevann RF0", false, 0, ""},
      {"one-line form with 7", "Brevann RF7", false, 7, ""},
      {"one-line form with 9", "Brevann RF9", false, 1, ""},
      {"one-line form without a digit", "Brevann RF", false, 1, ""},
      {"two characters", "RF", false, 1, ""},
      {"empty file", "", false, 1, ""},
      {"RF beyond the first 30 bytes", std::string(40, 'x') + "RF5", false, 1, ""},
      {"archive form whose tag differs", Prefixed("Other tag") + Prefixed("Intermec") + Prefixed("T2425"), true, -1,
       "Intermec"},
      {"archive form with a wide string",
       Prefixed("Brevann RF") + std::string("\xFF\xFE\xFF\x03W\x00i\x00\x01\x01", 10) + Prefixed("T"), true, -1,
       "Wi?"},
      {"archive form cut short", Prefixed("Brevann RF") + Prefixed("Maker").substr(0, 3), false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "x.sfm", c.sfm);
    WriteFile(dir / "x.scn", "@S 1;\r\nHELLO\r\n");
    PlomberModel m;
    Watch(m);
    // No row gives 42, so finding it afterwards shows that the project file left the emulation
    // alone. There is no .tsf here whose AD line could set it.
    m.emulation = 42;
    ASSERT_TRUE(m.LoadProject((dir / "x.sfm").string()));
    EXPECT_EQ(m.strings_read, c.strings);
    EXPECT_EQ(m.emulation, c.emulation < 0 ? 42 : c.emulation);
    EXPECT_EQ(m.maker, c.maker);
    EXPECT_EQ(m.ScreenCount(), 1) << "the companions are read in every case";
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(ProjectFilesTest, CaptureOpenedDirectlyAndMissingCompanions) {
  // A capture whose first bytes would read as three archive strings.
  WriteFile(dir / "cap.scn", "\x05@S 1;\x01;\x02\r\n@S 1;\r\n@F 0,5,3,C0;\r\nMENU\r\n");
  // The leading bytes would parse as strings of 5, 1 and 2 characters, the last being the CR LF
  // itself. The name ending in .scn must therefore decide that this is a capture, before its
  // content is looked at.
  PlomberModel m;
  Watch(m);
  ASSERT_TRUE(m.LoadProject((dir / "cap.scn").string()));
  EXPECT_EQ(m.emulation, 1) << "a capture file has no RF digit";
  EXPECT_FALSE(m.strings_read) << "a capture's text is no maker and model";
  EXPECT_EQ(m.maker, "");
  EXPECT_EQ(m.ScreenCount(), 1);
  EXPECT_TRUE(messages.empty()) << "no .tsf is no message";

  // Now that the parameter file of the same base name exists, opening the same capture takes the
  // emulation 5 from its AD line.
  WriteFile(dir / "cap.tsf", "VE=200;\r\nAD=0,1,0,5,16,20;\r\nSD=0,0,0;\r\n");
  PlomberModel n;
  Watch(n);
  ASSERT_TRUE(n.LoadProject((dir / "cap.scn").string()));
  EXPECT_EQ(n.emulation, 5);
  ASSERT_TRUE(n.SaveProject((dir / "cap.sfm").string()));
  EXPECT_TRUE(fs::exists(dir / "cap.sfm"));

  PlomberModel none;
  Watch(none);
  // A project file without its captured screens cannot be opened: the load fails, and exactly one
  // message names the .scn path derived from the project's name.
  WriteFile(dir / "lone.sfm", "Brevann RF1");
  EXPECT_FALSE(none.LoadProject((dir / "lone.sfm").string()));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Can not open screen input object file " + (dir / "lone.scn").string());
  // A dot in a folder's name is no extension, and of a name with two dots only the last part is
  // taken off.
  EXPECT_EQ(PlomberModel::BasePath("/a.b/c"), "/a.b/c");
  EXPECT_EQ(PlomberModel::BasePath("/a/b.c.sfm"), "/a/b.c");
}

TEST_F(ProjectFilesTest, CapturedScreensArePaddedCutAndBounded) {
  // On the 2 x 20 screen set below, the first field's length 300 is held at 255, the second at
  // position 9999 lies outside and is dropped, and the third is kept but gets no flags from its
  // attribute 20.
  std::string big = "@S 1;\r\n@F 0,0,300,C0;\r\n@F 1,9999,3,C0;\r\n@F 2,10,2,20;\r\n";
  big += std::string(30, 'a') + "\r\n" + std::string(30, 'b') + "\r\n";
  WriteFile(dir / "s.scn", "before the first screen\r\n" + big + "@S 2;\r\nshort\r\n@S 3;\r\n@F 0,99999999,1,C0;\r\nX\r\n");
  WriteFile(dir / "s.sfm", "Brevann RF1");
  PlomberModel m;
  Watch(m);
  // Set before the load, since the captured rows are cut and padded to this size: 2 * 20 = 40
  // cells, so of the two lines of 30 characters all of the first and ten of the second remain.
  m.host_rows = 2;
  m.host_columns = 20;
  ASSERT_TRUE(m.LoadProject((dir / "s.sfm").string()));
  ASSERT_EQ(m.ScreenCount(), 3) << "lines before the first header are no screen";
  const HostScreen* a = m.NextScreen(nullptr);
  EXPECT_EQ(a->Text(), std::string(30, 'a') + std::string(10, 'b')) << "cut to rows x columns";
  ASSERT_EQ(a->FieldCount(), 2) << "a field outside the screen is dropped";
  EXPECT_EQ(a->NextField(nullptr)->length, 255);
  EXPECT_EQ(a->PrevField(nullptr)->flags, 0) << "attribute without 0x40";
  const HostScreen* b = m.NextScreen(a);
  EXPECT_EQ(FileText(b->Text()), "short" + std::string(35, ' ')) << "padded with blank cells";
  const HostScreen* c = m.NextScreen(b);
  EXPECT_EQ(c->FieldCount(), 0);
  EXPECT_EQ(c->Text()[0], 'X');
  // The file is opened for reading only.
  fs::permissions(dir / "s.scn", fs::perms::owner_read);
  PlomberModel ro;
  Watch(ro);
  EXPECT_TRUE(ro.LoadProject((dir / "s.sfm").string()));
  EXPECT_TRUE(messages.empty());
}

// ---- the parameter file's reader --------------------------------------------

struct ParseCase {
  // An empty message means that the file must parse without a word; otherwise parsing must fail
  // with exactly that one message. The %s in it stands for the path of the parameter file, filled
  // in when the row is run.
  const char* name;
  std::string tsf;
  std::string message;  // "" none
  std::function<void(const PlomberModel&)> check;
};

TEST_F(ProjectFilesTest, ParameterFileReaderTable) {
  const std::string head = "VE=200;\r\nAD=0,1,0,1,8,20;\r\n";
  const std::string keys = "pky=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,;\r\n";
  const ParseCase cases[] = {
      {"kind 2 rule text longer than its length", head + "SD=1,0,0;\r\nid=2,0,0,0,0,0,3,ABCDE;\r\n", "",
       [](const PlomberModel& m) { EXPECT_EQ(m.NextScreen(nullptr)->Rules().front()->length, 5); }},
      {"tfd naming a host field the page lacks",
       head + "SD=0,1,0;\r\npg=2,1;\r\n" + keys + "hfd=17,1,0,0,20,3,~;\r\nhfd=17,2,0,0,40,3,~;\r\ntfd=17,0,0,4,0,3,~;\r\n",
       "", [](const PlomberModel& m) { EXPECT_EQ(m.NextScreen(nullptr)->NextPage(nullptr)->FieldCount(), 0); }},
      {"no VE line: the marker is a dash", "AD=0,1,0,1,8,20;\r\nSD=0,1,0;\r\npg=0,2;\r\ntfd=18,0,0,255,0,1,-;\r\ntfd=18,1,0,255,20,1,~;\r\n", "",
       [](const PlomberModel& m) {
         // Without a VE line the version is 200 and the empty marker in the file is a dash. The
         // text \"-\" at cell 0 therefore means blank, while \"~\" at cell 20 is an ordinary
         // character.
         EXPECT_EQ(m.version, 200);
         const std::string& t = m.NextScreen(nullptr)->NextPage(nullptr)->Text();
         EXPECT_EQ(static_cast<uint8_t>(t[0]), kBlankCell);
         EXPECT_EQ(t[20], '~');
         EXPECT_EQ(Shared().empty_marker, "~");
       }},
      {"constant text shorter than its length keeps the page size",
       head + "SD=0,1,0;\r\npg=0,1;\r\ntfd=18,0,18,255,18,6,AB;\r\n", "",
       [](const PlomberModel& m) {
         // The text covers cells 18 and 19 of the six its line declares. The page must stay at 8 *
         // 20 = 160 cells, with blanks after the text.
         const std::string& t = m.NextScreen(nullptr)->NextPage(nullptr)->Text();
         EXPECT_EQ(t.size(), 160u);
         EXPECT_EQ(FileText(t.substr(18, 4)), "AB  ");
       }},
      {"a semicolon in a field text ends it", head + "SD=0,1,0;\r\npg=0,1;\r\ntfd=18,0,0,255,0,5,AB;CD;\r\n", "",
       [](const PlomberModel& m) { EXPECT_EQ(m.NextScreen(nullptr)->NextPage(nullptr)->Text().substr(0, 3), "AB\xF9"); }},
      {"a host field line that names no captured field keeps its place among the page's host fields",
       head + "SD=0,1,0;\r\npg=2,1;\r\n" + keys + "hfd=17,1,0,0,20,3,~;\r\nhfd=20,2,0,0,40,3,ABC;\r\ntfd=16,0,0,1,0,3,ABC;\r\n",
       "", [](const PlomberModel& m) {
         // The screen has no captured field at position 20, so the first hfd line gives no host
         // field, but it still takes index 0. The terminal line's link 1 must reach the second hfd
         // line at position 40; closing the gap would make the link point at nothing.
         const TerminalPage* p = m.NextScreen(nullptr)->NextPage(nullptr);
         ASSERT_EQ(p->FieldCount(), 1);
         EXPECT_EQ(p->Fields().front()->host_field->position, 40);
       }},
      {"lines beyond the counts of their page are skipped, as the hand-held skips them",
       head + "SD=0,1,0;\r\npg=0,1;\r\n" + keys + "tfd=18,0,0,255,0,3,ONE;\r\ntfd=18,1,0,255,20,3,TWO;\r\n" +
           "hfd=17,1,0,0,20,3,~;\r\n",
       "", [](const PlomberModel& m) {
         // The page line promises one terminal field and no host fields, so the second text and
         // the hfd line are passed over without an error.
         const std::string& t = m.NextScreen(nullptr)->NextPage(nullptr)->Text();
         EXPECT_EQ(FileText(t.substr(0, 3)), "ONE");
         EXPECT_EQ(FileText(t.substr(20, 3)), "   ");
       }},
      {"a page's keys are the ones its key line gives, the others off",
       head + "SD=0,1,0;\r\npg=0,0;\r\npky=2,3,;\r\n", "",
       [](const PlomberModel& m) {
         // Keys the page's own line does not give are 0. The next row shows the other rule: a key
         // line before any page changes the shared keys, and those not given keep their value of
         // 1.
         std::array<uint8_t, 32> want{};
         want[0] = 2;
         want[1] = 3;
         EXPECT_EQ(m.NextScreen(nullptr)->NextPage(nullptr)->keys, want);
       }},
      {"a short key line replaces only the keys given", head + "pky=4,5,;\r\n", "",
       [](const PlomberModel&) {
         EXPECT_EQ(Shared().page_keys[0], 4);
         EXPECT_EQ(Shared().page_keys[1], 5);
         EXPECT_EQ(Shared().page_keys[2], 1);
       }},
      {"comments and CR LF line ends", "# made by hand\r\n" + head + "#\r\n", "", nullptr},
      {"no equals sign", head + "SD\r\n", "ERROR: %s L3: input format", nullptr},
      {"empty value", head + "SD=;\r\n", "ERROR: %s L3: input format", nullptr},
      {"short application line", "VE=200;\r\nAD=0,1,0;\r\n", "ERROR: %s L2: bad appl def", nullptr},
      {"terminal of no rows", "AD=0,1,0,1,0,20;\r\n", "ERROR: %s L1: bad appl def", nullptr},
      {"more screens than captured", "VE=200;\r\nAD=0,2,0,1,8,20;\r\nSD=0,0,0;\r\nSD=0,0,0;\r\n",
       "ERROR: %s L4: bad screen def", nullptr},
      {"a screen beyond the application's count is skipped, as the hand-held skips it",
       head + "SD=0,0,0;\r\nSD=1,1,0;\r\nid=2,0,0,0,0,0,3,ABC;\r\npg=0,1;\r\ntfd=18,0,0,255,0,1,Q;\r\n", "",
       [](const PlomberModel& m) {
         // AD declares one screen, so the second SD line and the rule, page and text after it are
         // skipped and must not end up on the first screen.
         EXPECT_EQ(m.ScreenCount(), 1);
         EXPECT_TRUE(m.NextScreen(nullptr)->Rules().empty());
         EXPECT_EQ(m.NextScreen(nullptr)->PageCount(), 0);
       }},
      {"short screen line", head + "SD=0,0;\r\n", "ERROR: %s L3: bad screen def", nullptr},
      {"short rule line", head + "SD=1,0,0;\r\nid=2,0,0,0;\r\n", "ERROR: %s L4: bad id def", nullptr},
      {"rule before any screen", head + "id=2,0,0,0,0,0,3,ABC;\r\n", "ERROR: %s L3: bad id def", nullptr},
      {"page before any screen", head + "pg=0,0;\r\n", "ERROR: %s L3: bad page def", nullptr},
      {"short page line", head + "SD=0,1,0;\r\npg=1;\r\n", "ERROR: %s L4: bad page def", nullptr},
      {"field before any page", head + "SD=0,0,0;\r\nhfd=17,1,0,0,20,3,~;\r\n", "ERROR: %s L4: bad field def",
       nullptr},
      {"short field line", head + "SD=0,1,0;\r\npg=0,1;\r\ntfd=17,1,0;\r\n", "ERROR: %s L5: bad field def", nullptr},
      {"field length beyond a byte", head + "SD=0,1,0;\r\npg=0,1;\r\ntfd=18,0,0,255,0,300,A;\r\n",
       "ERROR: %s L5: bad field def", nullptr},
      {"unknown verb", head + "zz=1;\r\n", "ERROR: %s L3: bad verb 'zz'", nullptr},
      {"verb longer than 255", head + std::string(300, 'v') + "=1;\r\n",
       "ERROR: %s L3: bad verb '" + std::string(255, 'v') + "'", nullptr},
      {"blank line stored as CR LF", head + "\r\n", "", nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Shared() = PlomberShared();
    messages.clear();
    const fs::path tsf = dir / "r.tsf";
    WriteFile(tsf, c.tsf);
    PlomberModel m;
    Watch(m);
    // The parser attaches SD lines to screens that already exist, so one is made here by hand.
    // That is also why the row whose AD line declares two screens fails at its second SD line.
    m.AddScreen();
    m.host_rows = 24;
    const bool ok = m.ParseParams(tsf.string());
    EXPECT_EQ(ok, c.message.empty());
    if (c.message.empty()) {
      EXPECT_TRUE(messages.empty()) << messages.front();
    } else {
      std::string want = c.message;
      want.replace(want.find("%s"), 2, tsf.string());
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], want);
    }
    // Checked after failures as well: the marker may be a dash while a file without a VE line is
    // read, and it has to be \"~\" again before the next file is read or written.
    EXPECT_EQ(Shared().empty_marker, "~");
    if (c.check) c.check(m);
  }
}

// A parameter file that fails to parse: the message box text follows the
// line's message, and what was read before stays.
TEST_F(ProjectFilesTest, ParameterFileErrorsOnOpen) {
  WriteFile(dir / "e.sfm", "Brevann RF1");
  WriteFile(dir / "e.scn", "@S 1;\r\nA\r\n@S 2;\r\nB\r\n");
  WriteFile(dir / "e.tsf", "VE=200;\r\nAD=0,2,0,5,8,20;\r\nSD=1,0,0;\r\nid=2,0,0,0,0,0,1,A;\r\nbad\r\n");
  PlomberModel m;
  Watch(m);
  // The open still succeeds, because the captured screens were read. The parser reports the line
  // first and the open then adds its own message; the rule and the emulation from the lines before
  // the bad one remain in the model.
  EXPECT_TRUE(m.LoadProject((dir / "e.sfm").string()));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "ERROR: " + (dir / "e.tsf").string() + " L5: input format");
  EXPECT_EQ(messages[1], "Error loading parameter file.");
  EXPECT_EQ(m.NextScreen(nullptr)->Rules().size(), 1u);
  EXPECT_EQ(m.emulation, 5);

  // Lines the hand-held could not read are not written: a text that makes
  // a line longer than its line buffer, a line feed in a text.
  for (const std::string& text : {std::string(250, ','), std::string("A\nB")}) {
    messages.clear();
    PlomberModel big;
    Watch(big);
    HostScreen* s = big.AddScreen();
    // The 250 commas are written as pairs, which makes 500 characters for the text alone. The
    // second text is short but holds a line feed, which would break its line in two.
    ScreenField* h = AddHost(*s, 0, 0, static_cast<int>(text.size()), 0x14);
    h->text = text;
    AddTerm(*s->AddPage(), 0, 0, h, "x");
    EXPECT_FALSE(big.SaveProject((dir / "big.sfm").string()));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Error writing parameter file.");
    EXPECT_FALSE(fs::exists(dir / "big.tsf")) << "no half-written file is left";
  }

  // A parameter file that cannot be written.
  messages.clear();
  // A folder takes the name of the parameter file, so writing it fails in the file system and not
  // in the text. The message then carries the system's reason on a second line, built here from
  // the error code so that the wording fits the platform.
  fs::create_directories(dir / "w.tsf");
  EXPECT_FALSE(m.SaveProject((dir / "w.sfm").string()));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Error writing parameter file.\n(" + std::make_error_code(std::errc::is_a_directory).message() + ")");
}

// ---- arbitrary input -----------------------------------------------------------

std::string Mutate(std::string s, std::mt19937& rng) {
  // The separators, the marker, the comment sign, line ends and digits are drawn more often than
  // chance would give them, so many changes land on the syntax of the files. The size less one
  // leaves out the literal's closing zero byte.
  const char pool[] = ",;=~-\"@#\r\n0123456789FS ";
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    // An empty string has no place to draw, and a remainder by 0 is undefined, so the place is 0
    // then. The cases that replace or erase check for the empty string themselves; inserting at 0
    // works on it.
    const size_t at = s.empty() ? 0 : rng() % s.size();
    switch (rng() % 4) {
      case 0:
        if (!s.empty()) s[at] = pool[rng() % (sizeof pool - 1)];
        break;
      case 1: s.insert(at, 1, static_cast<char>(rng() % 256)); break;
      case 2:
        if (!s.empty()) s.erase(at, 1 + rng() % 5);
        break;
      // Inserts up to 599 equal bytes, enough to push a line past the lengths the readers take.
      default: s.insert(at, std::string(rng() % 600, static_cast<char>(rng() % 256))); break;
    }
  }
  return s;
}

// A few of the editor's commands on random places of a document.
void ChangeAtRandom(PlomberModel& m, std::mt19937& rng) {
  // Gives a number from 0 to n - 1, or 0 without a draw when n is not positive, so an empty grid
  // or list does not lead to a remainder by 0.
  auto pick = [&rng](int n) { return n > 0 ? static_cast<int>(rng() % static_cast<unsigned>(n)) : 0; };
  for (int step = 0, steps = 1 + pick(6); step < steps; ++step) {
    // An earlier step may have deleted the last screen or page, so both are made again where
    // needed. The pointers are looked up afresh in each step, because DeletePage and DeleteScreen
    // end the life of what they are given.
    if (m.ScreenCount() == 0) m.AddScreen();
    HostScreen* s = m.NextScreen(nullptr);
    for (int k = pick(m.ScreenCount()); k > 0; --k) s = m.NextScreen(s);
    if (s->PageCount() == 0) s->AddPage();
    TerminalPage* p = s->NextPage(nullptr);
    for (int k = pick(s->PageCount()); k > 0; --k) p = s->NextPage(p);
    const int at = pick(p->CellCount()), host_at = pick(s->CellCount());
    // Twelve outcomes: 0 to 10 have their own case and 11 falls to the default.
    switch (pick(12)) {
      case 0: DeletePage(*s, p); break;
      case 1: s->AddPage()->TypeCell(pick(20), 'N'); break;
      case 2: DeleteTerminalFields(*s, *p, at, at + pick(40)); break;
      case 3: p->TypeCell(at, static_cast<uint8_t>("Q -"[pick(3)])); break;
      case 4: {
        std::vector<ScreenField*> order = InputFields(*p);
        std::reverse(order.begin(), order.end());
        ReorderFields(*p, order);
        break;
      }
      case 5: AddIdent(*m.AddScreen(), 0, 0); break;
      case 6: p->Resize(1 + pick(20), 1 + pick(40)); break;
      case 7: DeleteScreen(m, s); break;
      case 8:
        // Removes the rule at the cell when there is one and adds one otherwise, so repeated steps
        // go both ways.
        if (!RemoveIdent(*s, host_at, host_at)) AddIdent(*s, host_at, host_at + pick(10));
        break;
      case 9: s->TypeCell(host_at, 'H'); break;
      case 10: {
        std::array<uint8_t, 32> keys = Shared().page_keys;
        keys[size_t(pick(30))] = static_cast<uint8_t>(pick(7));
        SetPageKeys(m, keys);
        break;
      }
      default:
        // With a host field at the drawn cell, the field is pasted onto the page; otherwise an
        // input field of one to six cells is tried there.
        if (ScreenField* h = s->FieldAt(host_at)) PasteField(*s, *p, h, at, at + pick(3));
        else s->AddInputField(host_at, host_at + 1 + pick(6));
        break;
    }
  }
}

// A project of two captured screens, the first with two input fields, an
// ident rule of each kind and a page with a host field of each, a field
// of each, a constant text and a user-defined host field: the files that
// arbitrary input starts from.
const char* const kArbitraryScn = "@S 1;\r\n@F 0,85,5,C0;\r\n@F 1,165,3,C8;\r\nMENU - ONE\r\n@S 2;\r\nX\r\n";
// The version 400 form, so its field lines carry the clear mark, property and script, and the
// texts include escaped pairs. Host field 21 (0x15) is the user-defined input field, which has no
// line in the capture. The last line is a comment that the save has to keep.
const char* const kArbitraryTsf =
    "VE=400;\r\nAD=0,2,0,5,8,20;\r\nSD=2,1,0;\r\nid=2,0,0,0,0,0,4,MENU;\r\nid=1,1,0,5,0,85,5,~;\r\npg=3,3,1,0;\r\n"
    "pky=1,2,3,4,5,6,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,;\r\nhfd=17,1,5,0,85,5,~,0,~,0;\r\n"
    "hfd=49,2,5,0,165,3,~,0,~,0;\r\nhfd=21,3,0,0,120,4,~,0,~,0;\r\ntfd=17,1,0,0,20,5,~,1,p\"@q,1;\r\n"
    "tfd=49,2,0,1,40,3,~,0,~,0;\r\ntfd=18,0,0,255,0,4,A\"~B,0,~,0;\r\nSD=0,0,0;\r\n# dialog\r\n";
// The same in the form of version 200, with a constant text of ten cells.
const char* const kArbitraryTsf200 =
    "AD=0,1,0,5,8,20;\r\nSD=1,1,0;\r\nid=2,0,0,0,0,0,4,MENU;\r\npg=1,2;\r\nhfd=17,1,5,0,85,5,~;\r\n"
    "tfd=17,1,0,0,20,5,~;\r\ntfd=18,0,0,255,0,10,1. Receive;\r\n";

// Writes what a save of `m` writes as e.sfm, e.scn and e.tsf in `dir` (the
// parameter file when it can be written) and reads them again: the
// parameter file with the hand-held's loader (its first load and each
// screen), the project with the editor.
void WriteAndReadAgain(const fs::path& dir, PlomberModel& m) {
  // The three texts are written directly and not through SaveProject, which spares the many rounds
  // the syncing of files to disk.
  WriteFile(dir / "e.sfm", m.ProjectText());
  WriteFile(dir / "e.scn", m.ScreensText());
  std::string params;
  // When the parameters cannot be written, e.tsf is left alone, so the open below then reads the
  // one an earlier call left, if there is one.
  if (m.ParamsText(&params)) {
    WriteFile(dir / "e.tsf", params);
    tsf_model hm;
    // The results of both loaders are not checked. A damaged document may be refused; what counts
    // is that reading it runs to the end.
    if (tsf_open(&hm, (dir / "e.tsf").c_str()) == 0)
      for (int s = 0; s < hm.screen_count(); ++s) tsf_load_screen(&hm, s);
  }
  PlomberModel again;
  again.message = [](const std::string&) {};
  again.LoadProject((dir / "e.sfm").string());
}

TEST_F(ProjectFilesTest, ArbitraryProjectFilesAreReadSafely) {
  // The fixed seed makes the generator give the same numbers in each run, so a failing round can
  // be repeated.
  std::mt19937 rng(4711);
  const std::string sfm = Prefixed("Brevann RF") + Prefixed("Maker") + Prefixed("Model");
  const std::string scn = kArbitraryScn, tsf = kArbitraryTsf;
  for (int i = 0; i < 150; ++i) {
    Shared() = PlomberShared();
    // The remainder of i by 3 picks the file that is changed, and each fifth round changes the
    // parameter file too. Mostly only one file is damaged, so the others still take the readers
    // past their first checks.
    WriteFile(dir / "f.sfm", i % 3 == 0 ? Mutate(sfm, rng) : sfm);
    WriteFile(dir / "f.scn", i % 3 == 1 ? Mutate(scn, rng) : scn);
    WriteFile(dir / "f.tsf", i % 3 == 2 || i % 5 == 0 ? Mutate(tsf, rng) : tsf);
    PlomberModel m;
    m.message = [](const std::string&) {};
    // At 4 x 40 the screen has 160 cells, so the captured field at 165 lies outside it and is
    // dropped from the model. The unchanged save must still give its line back.
    m.host_rows = 4;
    m.host_columns = 40;
    if (m.LoadProject((dir / "f.sfm").string())) {
      // Saved with nothing changed, each file comes back as it was read,
      // whatever it holds; then changed at random, each is written without
      // a fault and read again by the editor and the hand-held's loader.
      std::string params;
      EXPECT_EQ(m.ProjectText(), ReadFile(dir / "f.sfm"));
      EXPECT_EQ(m.ScreensText(), ReadFile(dir / "f.scn"));
      EXPECT_TRUE(m.ParamsText(&params));
      EXPECT_EQ(params, ReadFile(dir / "f.tsf"));
      ChangeAtRandom(m, rng);
      WriteAndReadAgain(dir, m);
    }
    // Whatever was read is written and read again without a fault (every
    // fourth round: a save syncs three files to disk).
    if (i % 4 == 0 && m.SaveProject((dir / "g.sfm").string())) {
      PlomberModel again;
      again.message = [](const std::string&) {};
      again.host_rows = 4;
      again.host_columns = 40;
      again.LoadProject((dir / "g.sfm").string());
    }
  }
  // Random bytes as each file.
  for (int i = 0; i < 80; ++i) {
    // The same bytes serve as all three files, from none up to 1999 of them and with zero bytes
    // among them. The load's result does not matter here.
    std::string junk(rng() % 2000, '\0');
    for (char& c : junk) c = static_cast<char>(rng() % 256);
    WriteFile(dir / "j.sfm", junk);
    WriteFile(dir / "j.scn", junk);
    WriteFile(dir / "j.tsf", junk);
    PlomberModel m;
    m.message = [](const std::string&) {};
    m.LoadProject((dir / "j.sfm").string());
  }
}

// How the hand-held's loader reads one line of the parameter file (it reads
// in binary mode and drops only the "\n" of a line's end): a comment or
// an empty line is skipped; any other line is its verb and its value up to
// the first ";" (all of it, a CR before the end included, when it has no
// ";").
std::string LoaderReading(const std::string& text, const std::string& end) {
  // The CR is part of what the loader sees. \"SD=0,0,0;\" reads the same with either end, as the
  // value stops at the semicolon, but without the semicolon CR LF gives \"SD=0,0,0\\r\" and LF
  // gives \"SD=0,0,0\". An empty text ended by CR LF is a line holding a CR and so is not skipped.
  const std::string line = text + (end == "\r\n" ? "\r" : "");
  if (line.empty() || line[0] == '#') return "(skipped)";
  return line.substr(0, line.find(';'));
}

// Files of every line-end form (CR LF, LF, a CR of a line's own, a last
// line without its end nor its ";"), mutated now and then, changed at
// random through the model: every line the save wrote that the file had
// (the same text) reads to the loader as a line of that text read in the
// file, whatever end the save gave it.
TEST_F(ProjectFilesTest, LinesASaveKeepsReadTheSameToTheLoader) {
  std::mt19937 rng(6311);
  const std::string sfm = Prefixed("Brevann RF") + Prefixed("Maker") + Prefixed("Model");
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    Shared() = PlomberShared();
    // The two forms take turns, and the draws after this combine them with LF ends, a CR of the
    // first line's own and a cut last line. Mutation comes last, so it works on whichever mixture
    // resulted.
    std::string tsf = i % 2 ? kArbitraryTsf : kArbitraryTsf200;
    if (rng() % 2) tsf = std::regex_replace(tsf, std::regex("\r\n"), "\n");
    if (rng() % 3 == 0) tsf.insert(tsf.find(';') + 1, "\r");
    // The last line without its end, and now and then without its ";".
    if (rng() % 2) {
      while (!tsf.empty() && (tsf.back() == '\n' || tsf.back() == '\r')) tsf.pop_back();
      if (rng() % 2 && tsf.back() == ';') tsf.pop_back();
    }
    if (i % 5 == 0) tsf = Mutate(tsf, rng);
    WriteFile(dir / "k.sfm", sfm);
    WriteFile(dir / "k.scn", kArbitraryScn);
    WriteFile(dir / "k.tsf", tsf);
    PlomberModel m;
    m.message = [](const std::string&) {};
    m.host_rows = 4;
    m.host_columns = 40;
    if (!m.LoadProject((dir / "k.sfm").string())) continue;
    ChangeAtRandom(m, rng);
    std::string params;
    // A changed document may be one the writer refuses, for instance because of a line that is too
    // long. There is no saved text to compare then, so the round ends here.
    if (!m.ParamsText(&params)) continue;
    const plat::KeptLines in(tsf), out(params);
    std::map<std::string, std::set<std::string>> read;  // text -> its readings in the file
    // The same text can stand on several lines with different ends and so have more than one
    // reading. A set keeps them all, and a saved line may match any of them.
    for (size_t k = 0; k < in.size(); ++k) read[in.text(k)].insert(LoaderReading(in.text(k), in.end(k)));
    for (size_t k = 0; k < out.size(); ++k) {
      auto was = read.find(out.text(k));
      // A text the file did not have was written anew by the save, so there is no earlier reading
      // it would have to keep.
      if (was == read.end()) continue;
      EXPECT_TRUE(was->second.count(LoaderReading(out.text(k), out.end(k))))
          << "line " << k << " reads otherwise\nfile:\n" << tsf << "\nsaved:\n" << params;
    }
  }
}

// The places of a file's numbers: each run of digits with its sign.
std::vector<std::pair<size_t, size_t>> NumberPlaces(const std::string& s) {
  // Returns each number as its start and length. In \"a=-12,3\" the places are (2, 3), with the
  // sign, and (6, 1). Taking the sign along means that replacing -1 by an edge value does not
  // leave a stray minus in front of it.
  std::vector<std::pair<size_t, size_t>> places;
  for (size_t i = 0; i < s.size();) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    const size_t from = i > 0 && (s[i - 1] == '-' || s[i - 1] == '+') ? i - 1 : i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    places.emplace_back(from, i - from);
  }
  return places;
}

// Every number of the project's .tsf (both forms) and .scn in turn set to a
// value at an edge of what the readers take (the largest and smallest int,
// numbers past them, which the readers hold at those, the 16-bit and byte
// edges), the project opened and saved: with nothing changed each file
// comes back byte for byte; changed at random, it is written without a
// fault, read by the hand-held's loader and opened again. Run under the
// sanitizers, no value makes undefined behaviour (`tfd=18,0,0,255,
// 2147483647,10,...` once overflowed where a save placed its cells).
TEST_F(ProjectFilesTest, NumbersAtTheReadersEdgesAreOpenedAndSavedSafely) {
  const char* const edges[] = {"2147483647", "-2147483648", "99999999999", "-99999999999",
                               "2147483392", "32768", "65535", "256", "-1"};
  const std::string sfm = Prefixed("Brevann RF") + Prefixed("Maker") + Prefixed("Model");
  struct Base {
    const char* what;
    std::string scn, tsf;
    bool in_scn;  // the numbers changed are the .scn's (else the .tsf's)
  } bases[] = {{"version 400", kArbitraryScn, kArbitraryTsf, false},
               {"version 200", kArbitraryScn, kArbitraryTsf200, false},
               {"captured screens", kArbitraryScn, kArbitraryTsf, true}};
  // Some thousand files are written: in memory where the system has a
  // folder for that (the test's own folder otherwise).
  const fs::path shm = "/dev/shm";
  // This folder hides the fixture's member of the same name, so all files below go into it. It
  // takes the last part of the fixture's folder name, which holds the process id and the test's
  // name, and so does not meet another run's files.
  const fs::path dir = fs::is_directory(shm) ? shm / this->dir.filename() : this->dir;
  fs::create_directories(dir);
  // Removes the folder however the test ends, including the early return after a failure. TearDown
  // removes only the fixture's own folder and would leave the one in memory behind.
  struct Gone {
    fs::path p;
    ~Gone() { fs::remove_all(p); }
  } gone{dir};
  std::mt19937 rng(1907);
  int round = 0, saved = 0;
  for (const Base& b : bases) {
    const std::string& changed = b.in_scn ? b.scn : b.tsf;
    for (const auto& [at, length] : NumberPlaces(changed))
      for (const char* edge : edges) {
        // Each edge value goes into a fresh copy of the base text, so the places found once stay
        // right and only one number differs from the base in a round.
        std::string text = changed;
        text.replace(at, length, edge);
        SCOPED_TRACE(std::string(b.what) + ": " + text);
        Shared() = PlomberShared();
        // The project file is the same in all rounds, so it is written only until the first
        // project has loaded and `round` has moved off 0.
        if (round == 0) WriteFile(dir / "f.sfm", sfm);
        WriteFile(dir / "f.scn", b.in_scn ? text : b.scn);
        WriteFile(dir / "f.tsf", b.in_scn ? b.tsf : text);
        PlomberModel m;
        m.message = [](const std::string&) {};
        m.host_rows = 4;
        m.host_columns = 40;
        // A value the reader refuses ends the round here. It is not counted, so the check at the
        // end sees only projects that were opened.
        if (!m.LoadProject((dir / "f.sfm").string())) continue;
        std::string params;
        EXPECT_EQ(m.ScreensText(), ReadFile(dir / "f.scn"));
        if (m.params_file.present) {
          EXPECT_TRUE(m.ParamsText(&params));
          EXPECT_EQ(params, ReadFile(dir / "f.tsf"));
        }
        // The save as sfmtool resave makes it, every few rounds (a save
        // syncs three files to disk).
        if (++round % 6 == 0) {
          EXPECT_TRUE(m.SaveProject((dir / "g.sfm").string()));
          EXPECT_EQ(ReadFile(dir / "g.tsf"), ReadFile(dir / "f.tsf"));
          ++saved;
        }
        // Comes after the comparisons, which hold only for an unchanged document. From here on the
        // three texts are made just to run the writers over the edge values, and each third round
        // also reads them back.
        ChangeAtRandom(m, rng);
        (void)m.ProjectText();
        (void)m.ScreensText();
        (void)m.ParamsText(&params);
        if (round % 3 == 0) WriteAndReadAgain(dir, m);
        // Stops at the first failing value. The trace holds the whole file text, and the same
        // cause would repeat it for many of the following rounds.
        if (HasFailure()) return;
      }
  }
  // Guards against passing without having tested anything: if the loads began to fail, the rounds
  // would all be skipped. With a save in each sixth round, more than 100 saves mean at least 606
  // projects opened.
  EXPECT_GT(saved, 100);
}

// A count the file declared that a change would move past the largest int
// cannot be written as the hand-held reads it: the save fails and says so,
// and the old files stay.
TEST_F(ProjectFilesTest, ACountMovedPastTheLargestIntFailsTheSave) {
  const std::string sfm = Prefixed("Brevann RF") + Prefixed("Maker") + Prefixed("Model");
  WriteFile(dir / "f.sfm", sfm);
  WriteFile(dir / "f.scn", kArbitraryScn);
  std::string tsf = kArbitraryTsf200;
  // The screen now declares 2147483647 pages while the file holds one. The load takes this without
  // a message, and the page count in the model is the one page really read.
  tsf.replace(tsf.find("SD=1,1,0;"), 9, "SD=1,2147483647,0;");
  WriteFile(dir / "f.tsf", tsf);
  PlomberModel m;
  Watch(m);
  ASSERT_TRUE(m.LoadProject((dir / "f.sfm").string()));
  ASSERT_EQ(messages, std::vector<std::string>{});
  HostScreen* s = m.NextScreen(nullptr);
  ASSERT_EQ(s->PageCount(), 1);
  // A new page with a text on it: the SD line would count one page more.
  s->AddPage()->TypeCell(0, 'N');
  std::string params;
  // One more page would make the count 2147483648, which does not fit an int, so no text is
  // produced. This call reports nothing itself: the single message expected below comes from
  // SaveProject.
  EXPECT_FALSE(m.ParamsText(&params));
  EXPECT_FALSE(m.SaveProject((dir / "f.sfm").string()));
  EXPECT_EQ(messages, std::vector<std::string>{"Error writing parameter file."});
  // The save went to the same name as the file read, so this shows that the refusal came before
  // the old parameter file was replaced.
  EXPECT_EQ(ReadFile(dir / "f.tsf"), tsf);
}

}  // namespace
