// The screen-format editor's page dialogs, opened through the program's
// menus and worked through their controls as a person would (the requests
// devctl makes), offscreen:
//   - Keyboard Setup for each emulation: the 30 lists and their entries,
//     the labels of the 5250 keys and the entries it hides, the commands
//     greyed for the VT emulations, the document left unmodified, and the
//     table as the hand-held's loader reads it from the saved file;
//   - Set Scan Key: the flag set and cleared, read back as the hand-held's
//     second scan key;
//   - Reorder Terminal Fields: Up and Down at the ends and without a row,
//     Cancel, and the new order of the written host and terminal fields;
//   - Replicate Page: without a question on one screen, the screen list,
//     a double click, the page limit;
//   - Setup: a smaller and wider terminal resizes every page, the page
//     window and its control; a wider host screen every screen;
//   - Field Summary: the rows of a field shown on two pages.
// Pictures of each dialog go to $PLOMBER_SHOTS.
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <array>

#include "format_commands.h"
#include "host_files.h"
#include "host_view.h"
#include "page_dialogs.h"
#include "page_wnd.h"
#include "plomber_doc.h"
#include "plomber_windows_fixture.h"
#include "screen_edit_ctrl.h"
// The loader's model has a member named as Qt's keyword macro.
#undef slots
#include "tsf_load.h"

using namespace zeltest;
using namespace plomber;

namespace {

// The key actions in the lists' order and the table value of each.
const char* const kActions[7] = {"send", "off", "pgup", "pgdn", "tab", "btab", "exit"};
const uint8_t kActionValues[7] = {1, 0, 2, 3, 4, 5, 6};
// The list entry a table value shows ("send" for a value of no action).
int ActionIndex(uint8_t value) {
  const auto* at = std::find(std::begin(kActionValues), std::end(kActionValues), value);
  return at == std::end(kActionValues) ? 0 : int(at - std::begin(kActionValues));
}

class PageDialogs : public PlomberEditing {
 protected:
  void SetUp() override {
    PlomberEditing::SetUp();
    prev_services_ = eng_set_services(&files_);
  }
  void TearDown() override {
    eng_set_services(prev_services_);
    PlomberEditing::TearDown();
  }
  // A field of the host screen over [start, end) by Add Input Field or
  // Add Display Field.
  ScreenField* add_host_field(int start, int end, int command = ID_ADD_INPUT_FIELD) {
    view()->Control()->SetSel(start, end);
    run(command);
    return view()->Current()->FieldAt(start);
  }
  // Copy Field on the host field, Paste Field at cell `at` of the page.
  ScreenField* paste(ScreenField* host, int at) {
    view()->Control()->SetSel(host->position, host->position);
    run(ID_COPY_FIELD);
    page_wnd()->Control()->SetSel(at, at);
    run(ID_PASTE_FIELD);
    return page_wnd()->Current()->FieldAt(at);
  }
  // Types a text on the shown page from cell `at`.
  void type_on_page(int at, const char* text) {
    page_wnd()->Control()->SetSel(at, at);
    QTest::keyClicks(page_wnd()->Control(), text);
  }
  std::string page_cells(int start, int end) { return page_wnd()->Current()->Cells(start, end); }
  static std::string Cells(std::string s) {
    for (char& c : s)
      if (c == ' ') c = char(kBlankCell);
    return s;
  }

  // Saves the project (the .tsf beside it) and loads its screen `screen`
  // with the hand-held's screen-format loader.
  void load_saved(tsf_model& hm, int screen = 0) {
    const std::filesystem::path sfm = root_ / "dialogs.sfm";
    bool saved = false;
    gui([&] { saved = doc()->DoSave(sfm.string()); });
    ASSERT_TRUE(saved);
    tsf_path_ = root_ / "dialogs.tsf";
    char err[600] = "";
    ASSERT_EQ(tsf_open(&hm, tsf_path_.c_str()), 0) << (tsf_error(&hm, err, sizeof err), err);
    ASSERT_EQ(tsf_load_screen(&hm, screen), 0) << (tsf_error(&hm, err, sizeof err), err);
  }
  std::string saved_text() { return read_text(tsf_path_); }

  host_files files_{eng_svc()};
  eng_services* prev_services_ = nullptr;
  std::filesystem::path tsf_path_;
};

// ---------------------------------------------------------------- Keyboard

TEST_F(PageDialogs, KeyboardSetupForEachEmulation) {
  // An input field on the page with the caret in it, for Set Scan Key.
  gui([&] {
    ScreenField* h = add_host_field(3 * 80 + 10, 3 * 80 + 14);
    ASSERT_NE(paste(h, 21), nullptr);
    page_wnd()->Control()->SetSel(22, 22);
  });
  struct Case {
    int emulation;
    const char* name;
    bool keys;  // Keyboard and Set Scan Key offered
    std::array<const char*, 6> labels;  // entries 24 to 29
    bool hides;  // entries 28 and 29 hidden
  };
  const Case cases[] = {
      {kEmul3270, "3270", true, {"PA1", "PA2", "PA3", "CLR", "SREQ", "ENTR"}, false},
      {kEmul5250, "5250", true, {"ENTR", "FXIT", "RLUP", "RLDN", "SREQ", "ENTR"}, true},
      {kEmulVT100, "vt100", false, {}, false},
      {kEmulVT220, "vt220", false, {}, false},
      {kEmulHP700, "hp700", false, {}, false},
      {kEmul3270Capture, "3270 capture", false, {}, false},
  };
  // What the table holds before each opening (every entry "send" at start).
  std::array<uint8_t, 32> table;
  table.fill(1);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gui([&] { doc()->emulation = c.emulation; });
    EXPECT_EQ(enabled(ID_KEYBOARD), c.keys);
    EXPECT_EQ(enabled(ID_SET_SCAN_KEY), c.keys);
    if (!c.keys) {
      DevctlOut o = menu("Tools>Keyboard");
      EXPECT_NE(o.code, 0);
      EXPECT_NE(o.text.find("disabled"), std::string::npos) << o.text;
      continue;
    }
    // Saved first: the dialog's OK must not mark the document modified.
    gui([&] { ASSERT_TRUE(doc()->DoSave((root_ / "dialogs.sfm").string())); });
    ASSERT_NO_FATAL_FAILURE(open("Tools>Keyboard", "Keyboard Setup"));
    gui([&] {
      auto* dlg = shown_window<CKeyboardDlg>("Keyboard Setup");
      ASSERT_NE(dlg, nullptr);
      for (int i = 0; i < 30; ++i) {
        auto* list = dlg->findChild<QComboBox*>(QString("id%1").arg(1049 + i));
        ASSERT_NE(list, nullptr) << i;
        ASSERT_EQ(list->count(), 7) << i;
        for (int k = 0; k < 7; ++k) EXPECT_EQ(list->itemText(k), kActions[k]) << i;
        const QString label = i < 24 ? QString("PF%1").arg(i + 1) : QString(c.labels[size_t(i - 24)]);
        EXPECT_EQ(dlg->Label(i)->text(), label) << i;
        const bool hidden = c.hides && i >= 28;
        EXPECT_EQ(list->isVisible(), !hidden) << i;
        EXPECT_EQ(dlg->Label(i)->isVisible(), !hidden) << i;
        // Each list opens on the table's action.
        EXPECT_EQ(list->currentText(), kActions[ActionIndex(table[size_t(i)])]) << i;
      }
      EXPECT_EQ(dlg->findChild<QComboBox*>("id1079"), nullptr);
    });
    // Every shown list gets an action, each round another one.
    ++round;
    for (int i = 0; i < 30; ++i) {
      if (c.hides && i >= 28) continue;
      const int k = (i * 3 + round) % 7;
      set("Keyboard Setup", "id" + std::to_string(1049 + i), kActions[k]);
      table[size_t(i)] = kActionValues[k];
    }
    if (c.emulation == kEmul5250) {
      // Roll up and roll down as page keys.
      set("Keyboard Setup", "id1075", "pgup");
      set("Keyboard Setup", "id1076", "pgdn");
      table[26] = 2;
      table[27] = 3;
    }
    picture("Keyboard Setup", std::string("keyboard-setup-") + c.name);
    ASSERT_NO_FATAL_FAILURE(close_with("Keyboard Setup", "OK"));
    gui([&] {
      EXPECT_FALSE(doc()->IsModified());
      EXPECT_EQ(Shared().page_keys, table);
    });
    // Cancel keeps the table.
    ASSERT_NO_FATAL_FAILURE(open("Tools>Keyboard", "Keyboard Setup"));
    set("Keyboard Setup", "id1049", kActions[(ActionIndex(table[0]) + 1) % 7]);
    ASSERT_NO_FATAL_FAILURE(close_with("Keyboard Setup", "Cancel"));
    gui([&] { EXPECT_EQ(Shared().page_keys, table); });
    // The hand-held reads the table from every page's key line.
    tsf_model hm;
    ASSERT_NO_FATAL_FAILURE(load_saved(hm));
    const tsf_page& hp = hm.slots[TSF_DETAIL]->pages[0];
    for (int i = 0; i < 32; ++i) EXPECT_EQ(hp.keys[i], table[size_t(i)]) << i << "\n" << saved_text();
  }
}

// A table read from a parameter file may hold values the lists do not
// offer and entries 30 and 31 the dialog does not show: the first show
// "send" and, left alone, keep their value; the others are kept.
TEST_F(PageDialogs, KeyboardSetupKeepsWhatItDoesNotShow) {
  const std::filesystem::path sfm = root_ / "dialogs.sfm";
  gui([&] { ASSERT_TRUE(doc()->DoSave(sfm.string())); });
  std::string tsf = read_text(root_ / "dialogs.tsf");
  const std::string keys = "pky=1,1,1,1,1,9,0,6,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,4,6,;";
  const size_t at = tsf.find("pky=");
  ASSERT_NE(at, std::string::npos) << tsf;
  tsf.replace(at, tsf.find(';', at) + 1 - at, keys);
  write_text(root_ / "dialogs.tsf", tsf);
  gui([&] { ASSERT_TRUE(frame()->OpenDocumentFile(sfm.string())); });
  ASSERT_NO_FATAL_FAILURE(open("Tools>Keyboard", "Keyboard Setup"));
  EXPECT_EQ(value("Keyboard Setup", "id1054"), "send\n");  // 9
  EXPECT_EQ(value("Keyboard Setup", "id1055"), "off\n");
  EXPECT_EQ(value("Keyboard Setup", "id1056"), "exit\n");
  set("Keyboard Setup", "id1049", "btab");
  ASSERT_NO_FATAL_FAILURE(close_with("Keyboard Setup", "OK"));
  tsf_model hm;
  ASSERT_NO_FATAL_FAILURE(load_saved(hm));
  // Entry and value: the choice, the 9 shown as "send" and left alone, the
  // shown ones, the kept.
  const std::pair<int, int> want[] = {{0, 5}, {5, 9}, {6, 0}, {7, 6}, {30, 4}, {31, 6}};
  for (auto [entry, key] : want) EXPECT_EQ(hm.slots[TSF_DETAIL]->pages[0].keys[entry], key) << entry;
}

// ---------------------------------------------------------------- Scan key

TEST_F(PageDialogs, SetScanKeyGivesTheHandheldsSecondKey) {
  gui([&] {
    ScreenField* h1 = add_host_field(3 * 80 + 10, 3 * 80 + 14);
    ScreenField* h2 = add_host_field(4 * 80 + 10, 4 * 80 + 13);
    view()->Current()->Text().replace(5 * 80 + 2, 3, "Qty");
    ScreenField* label = add_host_field(5 * 80 + 2, 5 * 80 + 5, ID_ADD_DISPLAY_FIELD);
    ASSERT_NE(paste(h1, 0), nullptr);
    ASSERT_NE(paste(h2, 20), nullptr);
    ASSERT_NE(paste(label, 40), nullptr);
    // Not on a display field nor outside fields.
    page_wnd()->Control()->SetSel(41, 41);
  });
  EXPECT_FALSE(enabled(ID_SET_SCAN_KEY));
  gui([&] { page_wnd()->Control()->SetSel(60, 60); });
  EXPECT_FALSE(enabled(ID_SET_SCAN_KEY));
  gui([&] { page_wnd()->Control()->SetSel(21, 22); });
  ASSERT_TRUE(enabled(ID_SET_SCAN_KEY));

  struct Step {
    const char* choose;
    const char* button;
    bool want_flag;
    const char* want_key;  // the hand-held's scan key for the field
  };
  const Step steps[] = {
      {"The Alternate key", "OK", true, "fe"},
      {"The Standard key", "Cancel", true, "fe"},
      {"The Standard key", "OK", false, "enter"},
  };
  bool was_alternate = false;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.choose) + " " + s.button);
    gui([&] { doc()->SetModifiedFlag(false); });
    ASSERT_NO_FATAL_FAILURE(open("Terminal>Set Scan Key", "Set Scan Key"));
    // It opens on the field's choice.
    EXPECT_EQ(value("Set Scan Key", "The Alternate key"), was_alternate ? "1\n" : "0\n");
    EXPECT_EQ(value("Set Scan Key", "The Standard key"), was_alternate ? "0\n" : "1\n");
    set("Set Scan Key", s.choose, "1");
    if (s.want_flag && !was_alternate) picture("Set Scan Key", "set-scan-key-alternate");
    ASSERT_NO_FATAL_FAILURE(close_with("Set Scan Key", s.button));
    gui([&] {
      const ScreenField* f = page_wnd()->Current()->FieldAt(20);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(bool(f->flags & kFieldAltScanKey), s.want_flag);
      EXPECT_EQ(bool(page_wnd()->Current()->FieldAt(0)->flags & kFieldAltScanKey), false);
      EXPECT_EQ(doc()->IsModified(), std::string(s.button) == "OK");
    });
    was_alternate = s.want_flag;
    tsf_model hm;
    ASSERT_NO_FATAL_FAILURE(load_saved(hm));
    tsf_set_scankeys("enter", "fe");
    char key[32] = "";
    hm.cur_page = 0;
    for (auto [field, want] : {std::pair{0, "enter"}, std::pair{1, s.want_key}}) {
      hm.cur_field = field;
      ASSERT_EQ(tsf_scan_key(&hm, key, sizeof key), 0);
      EXPECT_STREQ(key, want) << field << "\n" << saved_text();
    }
    tsf_set_scankeys("enter", "");
  }
}

// ------------------------------------------------------------------ Reorder

TEST_F(PageDialogs, ReorderTerminalFieldsWritesTheListedOrder) {
  ScreenField* h[3] = {};
  ScreenField* label = nullptr;
  gui([&] {
    view()->Current()->Text().replace(6 * 80 + 2, 3, "Qty");
    label = add_host_field(6 * 80 + 2, 6 * 80 + 5, ID_ADD_DISPLAY_FIELD);
    for (int i = 0; i < 3; ++i) h[i] = add_host_field((3 + i) * 80 + 10, (3 + i) * 80 + 12 + i);
    // The display field first, then the input fields on rows 0, 1 and 2.
    ASSERT_NE(paste(label, 60), nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_NE(paste(h[i], 20 * i + 1), nullptr);
  });
  const char* const title = "Reorder Terminal Fields";
  // The rows are the page's input fields (row, column, length).
  auto rows = [&] { return value(title, "id1038"); };
  const std::string start = "0*\t\t0\t1\t2\n1\t\t1\t1\t3\n2\t\t2\t1\t4\n";

  // Cancel keeps the order.
  ASSERT_NO_FATAL_FAILURE(open("Terminal>Reorder Fields", title));
  EXPECT_EQ(rows(), start);
  EXPECT_EQ(zeltest::enabled(title, "id1040"), "0");  // Up on the first row
  EXPECT_EQ(zeltest::enabled(title, "id1041"), "1");
  ASSERT_EQ(act({"press", title, "id1041"}).code, 0);
  EXPECT_TRUE(eventually([&] { return rows() == "0\t\t1\t1\t3\n1*\t\t0\t1\t2\n2\t\t2\t1\t4\n"; })) << rows();
  ASSERT_NO_FATAL_FAILURE(close_with(title, "Cancel"));
  gui([&] {
    std::vector<ScreenField*> in = InputFields(*page_wnd()->Current());
    ASSERT_EQ(in.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in[size_t(i)]->host_field, h[i]);
    doc()->SetModifiedFlag(false);
  });

  // 3, 1, 2: the last row up twice; the moved row stays selected.
  ASSERT_NO_FATAL_FAILURE(open("Terminal>Reorder Fields", title));
  set(title, "id1038", "2");
  EXPECT_EQ(zeltest::enabled(title, "id1040"), "1");
  EXPECT_EQ(zeltest::enabled(title, "id1041"), "0");  // Down on the last row
  set(title, "id1038", "-1");
  EXPECT_EQ(zeltest::enabled(title, "id1040"), "0");  // no row: neither
  EXPECT_EQ(zeltest::enabled(title, "id1041"), "0");
  set(title, "id1038", "2");
  ASSERT_EQ(act({"press", title, "id1040"}).code, 0);
  EXPECT_TRUE(eventually([&] { return rows() == "0\t\t0\t1\t2\n1*\t\t2\t1\t4\n2\t\t1\t1\t3\n"; })) << rows();
  ASSERT_EQ(act({"press", title, "id1040"}).code, 0);
  EXPECT_TRUE(eventually([&] { return rows() == "0*\t\t2\t1\t4\n1\t\t0\t1\t2\n2\t\t1\t1\t3\n"; })) << rows();
  EXPECT_EQ(zeltest::enabled(title, "id1040"), "0");
  EXPECT_EQ(zeltest::enabled(title, "id1041"), "1");
  picture(title, "reorder-fields-3-1-2");
  ASSERT_NO_FATAL_FAILURE(close_with(title, "OK"));
  gui([&] {
    EXPECT_TRUE(doc()->IsModified());
    // The listed input fields first, the display field after them.
    std::vector<const ScreenField*> hosts;
    for (auto& f : page_wnd()->Current()->Fields()) hosts.push_back(f->host_field);
    EXPECT_EQ(hosts, (std::vector<const ScreenField*>{h[2], h[0], h[1], label}));
  });

  // The hand-held reads the host and terminal fields in that order.
  tsf_model hm;
  ASSERT_NO_FATAL_FAILURE(load_saved(hm));
  const tsf_page& hp = hm.slots[TSF_DETAIL]->pages[0];
  ASSERT_EQ(hp.host_used, 4) << saved_text();
  const int host_rows[4] = {5, 3, 4, 6};
  const int page_rows[4] = {2, 0, 1, 3};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(hp.host[size_t(k)].row, host_rows[k]) << k << "\n" << saved_text();
    EXPECT_EQ(hp.term[size_t(k)].row, page_rows[k]) << k << "\n" << saved_text();
    EXPECT_EQ(hp.term[size_t(k)].link, k);
  }
}

// ---------------------------------------------------------------- Replicate

TEST_F(PageDialogs, ReplicatePageCopiesTextsAndNoFields) {
  const char* const title = "Replicate Page";
  HostScreen* first = nullptr;
  gui([&] {
    first = view()->Current();
    type_on_page(0, "Menu 1");
    ScreenField* h = add_host_field(3 * 80 + 10, 3 * 80 + 14);
    ASSERT_NE(paste(h, 2 * 20 + 4), nullptr);
    ASSERT_EQ(page_cells(0, 6), Cells("Menu 1"));
  });
  // Each new page: "Menu 1", the field's cells blank, no field.
  auto copied = [&](TerminalPage* p) {
    EXPECT_EQ(p->Cells(0, 6), Cells("Menu 1"));
    EXPECT_EQ(p->Cells(44, 48), Cells("    "));
    EXPECT_EQ(p->FieldCount(), 0);
  };

  // One screen: on it, without a question.
  ASSERT_EQ(menu("Terminal>Replicate Page").code, 0);
  ASSERT_TRUE(eventually([&] {
    int pages = 0;
    plat::gui::run_sync([&] { pages = first->PageCount(); }, zeltest::patience_ms());
    return pages == 2;
  }));
  EXPECT_FALSE(shown(title));
  gui([&] {
    EXPECT_EQ(page_wnd()->Counter()->text(), "2 of 2");
    copied(page_wnd()->Current());
    run(ID_FIRST_PAGE);
    run(ID_NEW_SCREEN);
    run(ID_FIRST_SCREEN);
    ASSERT_EQ(view()->Current(), first);
    ASSERT_EQ(page_wnd()->Counter()->text(), "1 of 2");
  });

  // Two screens: the dialog; the list only once it is chosen.
  ASSERT_NO_FATAL_FAILURE(open("Terminal>Replicate Page", title));
  EXPECT_EQ(value(title, "Use the current screen"), "1\n");
  EXPECT_EQ(value(title, "Choose a screen from the list"), "0\n");
  EXPECT_EQ(zeltest::enabled(title, "id1038"), "0");
  EXPECT_EQ(value(title, "id1038"), "0*\t1\n1\t2\n");
  set(title, "Choose a screen from the list", "1");
  EXPECT_EQ(zeltest::enabled(title, "id1038"), "1");
  set(title, "id1038", "1");
  picture(title, "replicate-page-list");
  ASSERT_NO_FATAL_FAILURE(close_with(title, "OK"));
  gui([&] {
    // The second screen is shown with its new page.
    EXPECT_EQ(view()->Counter()->text(), "2 of 2");
    EXPECT_EQ(page_wnd()->Counter()->text(), "2 of 2");
    EXPECT_EQ(first->PageCount(), 2);
    copied(page_wnd()->Current());
    run(ID_FIRST_SCREEN);
  });

  // A double click on the current screen's number acts as OK.
  ASSERT_NO_FATAL_FAILURE(open("Terminal>Replicate Page", title));
  set(title, "Choose a screen from the list", "1");
  set(title, "id1038", "0");
  ASSERT_EQ(act({"press", title, "id1038"}).code, 0);
  ASSERT_TRUE(finished(title));
  gui([&] {
    EXPECT_EQ(view()->Current(), first);
    EXPECT_EQ(first->PageCount(), 3);
    EXPECT_EQ(page_wnd()->Counter()->text(), "3 of 3");
    copied(page_wnd()->Current());
  });

  // Cancel adds nothing.
  ASSERT_NO_FATAL_FAILURE(open("Terminal>Replicate Page", title));
  ASSERT_NO_FATAL_FAILURE(close_with(title, "Cancel"));
  gui([&] {
    EXPECT_EQ(first->PageCount(), 3);
    while (first->PageCount() < kMaxPages) run(ID_NEW_PAGE);
  });
  EXPECT_FALSE(enabled(ID_NEW_PAGE));
  // At 16 pages the screen takes no further page.
  ASSERT_NO_FATAL_FAILURE(open("Terminal>Replicate Page", title));
  ASSERT_NO_FATAL_FAILURE(close_with(title, "OK"));
  gui([&] { EXPECT_EQ(first->PageCount(), kMaxPages); });
  EXPECT_NE(boxes().find("at most 16 terminal pages"), std::string::npos) << boxes();
}

// -------------------------------------------------------------------- Setup

TEST_F(PageDialogs, SetupResizesEveryPageAndThePageWindow) {
  answers("*\t*smaller screen size*\tYES\n");
  ScreenField* kept_host = nullptr;
  ScreenField* cut_host = nullptr;
  HostScreen* second = nullptr;
  QSize window_before, control_before, host_before;
  gui([&] {
    type_on_page(0, "Menu 1");
    type_on_page(12 * 20, "Bottom");
    kept_host = add_host_field(3 * 80 + 10, 3 * 80 + 14);
    ASSERT_NE(paste(kept_host, 2 * 20 + 15), nullptr);  // row 2, the last 5 columns
    run(ID_NEW_PAGE);
    cut_host = add_host_field(4 * 80 + 10, 4 * 80 + 13);
    ASSERT_NE(paste(cut_host, 10 * 20 + 1), nullptr);  // row 10 goes
    run(ID_FIRST_PAGE);
    run(ID_NEW_SCREEN);
    second = view()->Current();
    type_on_page(9 * 20, "Gone");
    run(ID_FIRST_SCREEN);
    window_before = page_wnd()->size();
    control_before = page_wnd()->Control()->size();
    host_before = view()->Control()->size();
    doc()->SetModifiedFlag(false);
  });
  ASSERT_NO_FATAL_FAILURE(open("Tools>Setup", "Setup"));
  EXPECT_EQ(value("Setup", "id1085").find("0*\tAcme - M1 - 16 x 20\n"), 0u) << value("Setup", "id1085");
  set("Setup", "id1085", "Acme - M1 - 8 x 40");
  set("Setup", "id1087", "1");  // host screens of 132 columns
  picture("Setup", "setup-8x40");
  ASSERT_NO_FATAL_FAILURE(close_with("Setup", "OK"));
  EXPECT_NE(boxes().find("smaller screen size"), std::string::npos) << boxes();
  gui([&] {
    EXPECT_TRUE(doc()->IsModified());
    EXPECT_EQ(Shared().term_rows, 8);
    EXPECT_EQ(Shared().term_columns, 40);
    for (auto& s : doc()->Screens()) {
      EXPECT_EQ(s->Rows(), 24);
      EXPECT_EQ(s->Columns(), 132);
      for (auto& p : s->Pages()) {
        EXPECT_EQ(p->Rows(), 8);
        EXPECT_EQ(p->Columns(), 40);
        EXPECT_EQ(int(p->Text().size()), 8 * 40);
      }
    }
    // The page window shows the first page at the new size.
    TerminalPage* p = page_wnd()->Current();
    ASSERT_EQ(p, view()->Current()->NextPage(nullptr));
    EXPECT_EQ(page_wnd()->Control()->Grid(), p);
    EXPECT_EQ(page_wnd()->Control()->size(), page_wnd()->Control()->sizeHint());
    EXPECT_GT(page_wnd()->Control()->width(), control_before.width());
    EXPECT_LT(page_wnd()->Control()->height(), control_before.height());
    EXPECT_GE(page_wnd()->width(), page_wnd()->Control()->geometry().right());
    EXPECT_LT(page_wnd()->height(), window_before.height());
    EXPECT_EQ(page_wnd()->Counter()->text(), "1 of 2");
    EXPECT_GT(view()->Control()->width(), host_before.width());
    // Kept: the text of the kept rows and the field, at its row and column.
    EXPECT_EQ(p->Cells(0, 6), Cells("Menu 1"));
    ScreenField* f = p->FieldAt(2 * 40 + 15);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->row, 2);
    EXPECT_EQ(f->column, 15);
    EXPECT_EQ(f->position, 2 * 40 + 15);
    EXPECT_EQ(f->length, 4);
    EXPECT_EQ(f->host_field, kept_host);
    EXPECT_EQ(kept_host->used, 1);
    // Gone: the cut rows with the field on row 10 of page 2, whose host
    // field is free again; the second screen's text on row 9.
    TerminalPage* p2 = view()->Current()->NextPage(p);
    EXPECT_EQ(p2->FieldCount(), 0);
    EXPECT_EQ(cut_host->used, 0);
    EXPECT_EQ(view()->Control()->Grid()->ColourAt(cut_host->position + 1), ScreenGrid::CellColour::kInputUnused);
    EXPECT_EQ(second->NextPage(nullptr)->Text(), std::string(8 * 40, char(kBlankCell)));
    shot(page_wnd(), "page-window-8x40");
  });
  CProfile profile("Brevann", "plomber");
  EXPECT_EQ(profile.GetProfileInt("Settings", "Term Rows", 0), 8);
  EXPECT_EQ(profile.GetProfileInt("Settings", "Term Columns", 0), 40);
  EXPECT_EQ(profile.GetProfileInt("Settings", "Host Columns", 0), 132);
  // The hand-held reads the field at its new place.
  tsf_model hm;
  ASSERT_NO_FATAL_FAILURE(load_saved(hm));
  const tsf_page& hp = hm.slots[TSF_DETAIL]->pages[0];
  ASSERT_EQ(hp.host_used, 1) << saved_text();
  EXPECT_EQ(hp.term[0].row, 2);
  EXPECT_EQ(hp.term[0].col, 15);
  EXPECT_EQ(hp.host[0].value, 3 * 132 + 10) << saved_text();
}

// The ident rules of a host screen follow their cells when Setup changes
// the host columns: a field's rule its field, a text rule its row and
// column (gone when its first column is cut).
TEST_F(PageDialogs, SetupMovesTheIdentRulesWithTheirCells) {
  HostScreen* s = nullptr;
  ScreenField* option = nullptr;
  gui([&] {
    s = view()->Current();
    s->Text().replace(5 * 80 + 70, 9, Cells("MAIN MENU"));
    view()->Control()->SetSel(5 * 80 + 70, 5 * 80 + 79);
    run(ID_ADD_IDENT);
    option = add_host_field(6 * 80 + 10, 6 * 80 + 14);
    view()->Control()->SetSel(6 * 80 + 11, 6 * 80 + 11);
    run(ID_ADD_IDENT);
    ASSERT_EQ(s->Rules().size(), 2u);
  });
  // One Setup: the host columns as `columns`, the terminal kept.
  auto setup = [&](const char* columns) {
    ASSERT_NO_FATAL_FAILURE(open("Tools>Setup", "Setup"));
    set("Setup", std::string("id") + (std::string(columns) == "80" ? "1086" : "1087"), "1");
    ASSERT_NO_FATAL_FAILURE(close_with("Setup", "OK"));
  };
  setup("132");
  gui([&] {
    ASSERT_EQ(s->Columns(), 132);
    ASSERT_EQ(s->Rules().size(), 2u);
    const IdentRule* text = s->Rules().front().get();
    const IdentRule* field = s->Rules().back().get();
    EXPECT_EQ(text->row, 5);
    EXPECT_EQ(text->column, 70);
    EXPECT_EQ(text->position, 5 * 132 + 70);
    EXPECT_EQ(field->position, option->position);
    EXPECT_EQ(option->position, 6 * 132 + 10);
    EXPECT_EQ(s->ColourAt(5 * 132 + 71), ScreenGrid::CellColour::kIdentRule);
    EXPECT_NE(s->ColourAt(5 * 80 + 71), ScreenGrid::CellColour::kIdentRule);
    // Typing on the cell the field's rule began at before leaves it.
    ScreenEditCtrl* hc = view()->Control();
    hc->SetSel(6 * 80 + 10, 6 * 80 + 10);
    QTest::keyClick(hc, Qt::Key_Insert);
    QTest::keyClick(hc, 'x');
    EXPECT_EQ(s->Rules().size(), 2u);
    // A text rule at column 100.
    s->Text().replace(2 * 132 + 100, 4, Cells("PAGE"));
    hc->SetSel(2 * 132 + 100, 2 * 132 + 104);
    run(ID_ADD_IDENT);
    EXPECT_EQ(s->Rules().size(), 3u);
  });
  setup("80");
  gui([&] {
    ASSERT_EQ(s->Columns(), 80);
    ASSERT_EQ(s->Rules().size(), 2u);
    EXPECT_EQ(s->Rules().front()->position, 5 * 80 + 70);
    EXPECT_EQ(s->Rules().back()->position, 6 * 80 + 10);
    EXPECT_EQ(s->ColourAt(5 * 80 + 71), ScreenGrid::CellColour::kIdentRule);
    EXPECT_EQ(s->ColourAt(6 * 80 + 10), ScreenGrid::CellColour::kIdentFirst);
  });
  // The hand-held reads both rules at their rows and columns.
  tsf_model hm;
  ASSERT_NO_FATAL_FAILURE(load_saved(hm));
  const tsf_screen& sd = *hm.slots[TSF_DETAIL];
  ASSERT_EQ(sd.ids_read, 2) << saved_text();
  EXPECT_EQ(sd.ids[0].kind, TSF_ID_STRING);
  EXPECT_EQ(sd.ids[0].row, 5);
  EXPECT_EQ(sd.ids[0].col, 70);
  EXPECT_EQ(sd.ids[0].data, "MAIN MENU");
  EXPECT_EQ(sd.ids[1].kind, TSF_ID_FIELD);
  EXPECT_EQ(sd.ids[1].row, 6);
  EXPECT_EQ(sd.ids[1].col, 10);
}

// ------------------------------------------------------------ Field Summary

TEST_F(PageDialogs, FieldSummaryOfAFieldOnTwoPages) {
  gui([&] {
    view()->Current()->Text().replace(5 * 80 + 2, 3, "Qty");
    ScreenField* label = add_host_field(5 * 80 + 2, 5 * 80 + 5, ID_ADD_DISPLAY_FIELD);
    ScreenField* used = add_host_field(3 * 80 + 10, 3 * 80 + 14);
    add_host_field(4 * 80 + 10, 4 * 80 + 12);  // not on a page
    ASSERT_NE(paste(label, 21), nullptr);
    ASSERT_NE(paste(used, 40), nullptr);
    run(ID_NEW_PAGE);
    ASSERT_NE(paste(label, 3 * 20 + 5), nullptr);
  });
  ASSERT_NO_FATAL_FAILURE(open("Tools>Field Summary", "Field Summary"));
  // In the host screen's field order: the label on pages 1 and 2, the used
  // field on page 1, the unused one on none.
  EXPECT_EQ(value("Field Summary", "id1038"),
            "0\t\t5\t2\t3\t\t1\t1\t1\t3\n"
            "1\t\t\t\t\t\t2\t3\t5\t3\n"
            "2\t\t3\t10\t4\t\t1\t2\t0\t4\n"
            "3\t\t4\t10\t2\t\t\t\t\t\n");
  gui([&] {
    auto* dlg = shown_window<CFieldSummaryDlg>("Field Summary");
    ASSERT_NE(dlg, nullptr);
    QHeaderView* header = dlg->List()->header();
    EXPECT_EQ(dlg->List()->headerItem()->text(5), "Terminal Page");
    // At least its designed 80 pixels, and wide enough for its caption.
    EXPECT_GE(header->sectionSize(5), std::max(80, header->sectionSizeHint(5)));
    shot(dlg, "field-summary-two-pages");
  });
  ASSERT_NO_FATAL_FAILURE(close_with("Field Summary", "OK"));
}

}  // namespace
