// A save changes only what the user changed. A whole configuration is
// opened with every check box's key set to one of the texts a file may hold
// ("1", "0", "yes", "no", "YES", "2", "on", "ON", "off"), list keys in
// capitals or cut short, keys of another emulation family and a key the
// desktop does not know; every page is looked at, one value is changed as
// a person changes it, and the file is saved. Each box must
// show what the hand-held reads (its own loader, `engtool cfg dump`, is the
// reference: set for 1, clear for 0, partly checked for any other reading),
// every other line must come back byte for byte, and the hand-held's
// reading of the saved file must differ only in that key. Keys a file lacks
// stay out of it, whatever document was open before it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <functional>
#include <map>
#include <set>

#include "corvala_fixture.h"
#include "engine_dump.h"
#include "page_visits.h"
#include "page_rules.h"

namespace corvtest {
namespace {

struct PageSet {
  const char* name;
  const char* maker;
  const char* model;
  const char* radio;
  int emulation;
  bool advanced;
  const char* edit_key;  // the one key the user changes, and its new value
  const char* edit_value;
};

// The Advanced pages of the three families on the simulated CE terminal,
// and the Standard pages: the Symbol DOS terminal's VT and IBM pages and the
// common page with variable sizes (7500).
const PageSet kPageSets[] = {
    {"5250 advanced", "Brevann", "SimCE", "Sim", EMUL_5250, true, "endkey", "pf5"},
    {"3270 advanced", "Brevann", "SimCE", "Sim", EMUL_3270, true, "endkey", "pf5"},
    {"vt220 advanced", "Brevann", "SimCE", "Sim", EMUL_VT220, true, "endkey", "pf5"},
    {"5250 standard", "Symbol", "3840-46", "Spectrum-24", EMUL_5250, false, "bklite", "25"},
    {"vt100 standard", "Symbol", "3840-46", "Spectrum-24", EMUL_VT100, false, "control8", "1"},
    {"5250 standard, variable sizes", "Symbol", "7500", "Spectrum-24", EMUL_5250, false, "quad", "soft"},
};

const char* const kBoxTexts[] = {"1", "0", "yes", "no", "YES", "2", "on", "ON", "off"};

bool is_box(const PageRow& r) { return r.ctl == Ctl::on_off || r.ctl == Ctl::yes_no || r.ctl == Ctl::one_zero; }

bool is_vt(int emul) { return ConfigGroup(emul) == EMUL_VT100; }

const char* family(int emul) { return is_vt(emul) ? "vt" : emul == EMUL_3270 ? "3270" : "5250"; }

// One line of a configuration file.
std::string line(const std::string& key, const std::string& value) { return key + "=" + value + ";\r\n"; }

class SaveOnlyChanges : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    catalogue();
    ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
  }

  // The pages of the view's sheet, each shown once as a person clicks its
  // tab, in order.
  std::vector<CRulePage*> visit_every_page() {
    std::vector<CRulePage*> pages;
    gui([&] { pages = click_every_tab(view()->Sheet()); });
    return pages;
  }
  // The keys of the check boxes the pages of the current set show.
  std::set<std::string> box_keys(const std::vector<CRulePage*>& pages) {
    std::set<std::string> keys;
    gui([&] {
      for (CRulePage* p : pages)
        for (const PageRow& r : p->Rows())
          if (is_box(r) && row_used(r)) keys.insert(r.key);
    });
    return keys;
  }
  // Whether a row of a page takes part for the document's terminal.
  bool row_used(const PageRow& r) {
    if (r.when == When::always) return true;
    return (r.when == When::variable) == bool(doc()->m_bVariableTermSizes);
  }

  // A whole configuration of `emul` as the desktop writes its defaults,
  // with `set` put in place of the default lines and `extra` after them.
  static std::string whole_file(int emul, const std::map<std::string, std::string>& set, const std::string& extra) {
    TermConfig rec;
    ConfigFieldDefaults(&rec);
    std::string text = line("emul", EmulationWord(emul));
    for (const ConfigKeyDef& d : kConfigKeys) {
      if (std::strcmp(d.key, "emul") == 0) continue;
      bool in = d.group == KeyGroup::common || (d.group == KeyGroup::vt && is_vt(emul)) ||
                (d.group == KeyGroup::ibm && !is_vt(emul)) || (d.group == KeyGroup::e3270 && emul == EMUL_3270) ||
                (d.group == KeyGroup::e5250 && emul == EMUL_5250);
      if (!in) continue;
      auto it = set.find(d.key);
      std::string value = it != set.end() ? it->second : ConfigField(&rec, d);
      if (std::strcmp(d.key, "tsfmseq") == 0 && it == set.end()) value = "\\000";
      if (!value.empty()) text += line(d.key, value);
    }
    return text + extra;
  }
};

TEST_F(SaveOnlyChanges, BoxesShowWhatTheHandHeldReadsAndASaveChangesOnlyTheEditedKey) {
  for (const PageSet& s : kPageSets) {
    SCOPED_TRACE(s.name);
    close();
    choice(s.maker, s.model, s.radio, s.emulation);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", s.advanced ? 1 : 0);
    ASSERT_TRUE(launch());
    const fs::path file = site_ / (std::string("t") + std::to_string(s.emulation) + ".cf");
    // The boxes of this page set, from a whole file of defaults.
    write_text(file, whole_file(s.emulation, {}, ""));
    open_document(file);
    const std::set<std::string> boxes = box_keys(visit_every_page());
    ASSERT_FALSE(boxes.empty());

    for (const char* text : kBoxTexts) {
      SCOPED_TRACE(std::string("boxes hold \"") + text + "\"");
      std::map<std::string, std::string> set;
      for (const std::string& k : boxes) set[k] = text;
      // Lists with words in capitals or cut short, and a radio group's
      // index past its buttons.
      set["casecnv"] = "UP";
      set["volume"] = "HI";
      set["stype"] = "contact/np";
      set["cursor"] = "HARD";
      set["scank"] = "PF4";
      // A logon script of the user's own, which opening keeps whatever the
      // logon boxes say.
      if (is_vt(s.emulation)) set["bkspdel"] = "2", set["dialog"] = "mylogin";
      // Keys of the other family and one the desktop does not know.
      std::string extra = is_vt(s.emulation) ? line("aeof", "1") + line("allow_cm", "no") + line("tn3270e", "on")
                                             : line("hostaddr", "10.1.2.3") + line("apnm", "Stock Room") +
                                                   line("keylocal", "maybe");
      extra += line("pingka", "5");
      // Texts longer than the desktop's fields hold.
      set[is_vt(s.emulation) ? "ansbak" : "prtstart"] = std::string(90, 'x');
      // The file names its whole terminal, with a radio longer than the
      // desktop's field (a file naming part of its terminal opens with a
      // terminal of the catalogue that agrees with that part).
      set["mfg"] = s.maker;
      set["terminal"] = s.model;
      set["radio"] = std::string(s.radio) + " with a name longer than its field";
      const std::string before = whole_file(s.emulation, set, extra);
      write_text(file, before);
      const EngineDump read_before = engine_read(file, family(s.emulation));
      ASSERT_GT(read_before.entries, 0);

      open_document(file);
      const std::vector<CRulePage*> pages = visit_every_page();
      gui([&] {
        for (CRulePage* p : pages)
          for (const PageRow& r : p->Rows()) {
            if (!is_box(r) || !row_used(r)) continue;
            auto* box = qobject_cast<QCheckBox*>(p->Control(r.control ? r.control : r.key));
            auto it = read_before.keys.find(r.key);
            if (!box || it == read_before.keys.end()) continue;  // a key this family's hand-held does not read
            const Qt::CheckState want = it->second.first == "1"   ? Qt::Checked
                                        : it->second.first == "0" ? Qt::Unchecked
                                                                  : Qt::PartiallyChecked;
            EXPECT_EQ(box->checkState(), want)
                << p->Caption().toStdString() << " " << r.key << " reads " << it->second.first;
          }
        EXPECT_FALSE(doc()->IsModified());
      });

      // One value changed as a person changes it, on its page.
      gui([&] {
        bool done = false;
        for (CRulePage* p : pages) {
          QWidget* w = p->Control(s.edit_key);
          if (!w || done) continue;
          view()->Sheet()->SetActivePage(p);
          if (auto* c = qobject_cast<CSettingsCombo*>(w)) {
            c->setCurrentIndex(c->findText(s.edit_value));
          } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            e->setText(s.edit_value);
          } else if (auto* b = w->findChild<QRadioButton*>(QString("%1_%2").arg(s.edit_key).arg(s.edit_value))) {
            b->click();
          }
          done = p->Value(s.edit_key) == s.edit_value;
        }
        ASSERT_TRUE(done) << "no page offers " << s.edit_key;
      });
      command(ID_FILE_SAVE);
      const std::string after = read_text(file);

      // Every line but the changed key's comes back as it was.
      size_t at = 0;
      for (size_t nl; (nl = before.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string l = before.substr(at, nl + 1 - at);
        if (l.rfind(std::string(s.edit_key) + "=", 0) == 0) continue;
        EXPECT_NE(("\n" + after).find("\n" + l), std::string::npos) << "lost or changed: " << l;
      }
      // The hand-held reads the saved file as it read the old one, but for
      // the key that was changed.
      const EngineDump read_after = engine_read(file, family(s.emulation));
      for (const auto& [k, v] : read_before.keys) {
        auto it = read_after.keys.find(k);
        ASSERT_NE(it, read_after.keys.end()) << k;
        if (k == s.edit_key) {
          EXPECT_NE(it->second.first, v.first) << k;
          continue;
        }
        EXPECT_EQ(it->second.first, v.first) << k;
      }
    }
  }
}

TEST_F(SaveOnlyChanges, KeysAFileLacksStayOutOfItWhateverWasOpenBefore) {
  // A 5250 file a person wrote by hand: only a few keys.
  const std::string text = line("emul", "5250") + line("endkey", "pf4") + line("dbl_hi", "1");
  // Opened first in a program that starts in the VT emulation, and opened
  // after File > New in one that starts in 5250 and then in VT: each save
  // writes the same file, its own lines and the terminal choice only.
  struct Way {
    const char* name;
    int start_emulation;
    std::vector<int> before;  // commands run before the file is opened
  } ways[] = {
      {"opened first, VT view", EMUL_VT100, {}},
      {"after New, 5250 view", EMUL_5250, {ID_FILE_NEW}},
      {"after New, VT view", EMUL_VT220, {ID_FILE_NEW}},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    close();
    choice("Brevann", "SimCE", "Sim", w.start_emulation);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", 1);
    write_text(site_ / "short.cf", text);
    ASSERT_TRUE(launch());
    for (int id : w.before) command(id);
    open_document(site_ / "short.cf");
    EXPECT_EQ(key("ae_key"), "noop");  // what a 5250 hand-held reads for it
    EXPECT_EQ(key("b128"), "off");
    command(ID_FILE_SAVE);
    EXPECT_EQ(read_text(site_ / "short.cf"), text + line("mfg", "Brevann") + line("terminal", "SimCE") + line("radio", "Sim"));
  }
}

// ------------------------------------------- what the hand-held would not take

// A value the hand-held would not take as the pages show it is refused with
// a box naming the field, when the page is left (the save asks every page):
// the file stays as it was and the document modified, until the user makes
// the page say what the hand-held will read. Each row is a file a person
// wrote, opened in the real program, every page looked at, changed as a
// person changes it, and saved; the hand-held's loader (engtool) reads it
// before and after.
class RefusedValues : public SaveOnlyChanges {
 public:
  using CorvalaTest::command;
  using CorvalaTest::gui;
  using ProgramTest::boxes;
  using ProgramTest::site_;

  void SetUp() override {
    SaveOnlyChanges::SetUp();
    // The simulated terminal's 5250 printers come from a printer file.
    catalogue(std::string(kCatalogue) + "[Brevann;SimCE;Sim;5250]\r\nPRINTERS=FILE:terminal\\printers.txt\r\n");
    write_text(site_ / "terminal" / "printers.txt",
               "# printers\r\nlong,!" + std::string(40, 'p') + ";\r\nshort,!ZB;\r\n");
  }
  std::string shows(const std::vector<CRulePage*>& pages, const std::string& key) {
    std::optional<std::string> out;
    gui([&] { out = control_shows(pages, key); });
    return out.value_or("<not shown>");
  }
  void change(const std::vector<CRulePage*>& pages, const char* key, const char* value) {
    bool done = false;
    gui([&] { done = change_control(view()->Sheet(), pages, key, value); });
    ASSERT_TRUE(done) << "no page takes " << key << " " << value;
  }
  // Types `text` over what the editable list of `key` holds.
  void type_into_list(const std::vector<CRulePage*>& pages, const char* key, const char* text) {
    bool typed = false;
    gui([&] {
      for (CRulePage* p : pages)
        if (CSettingsCombo* c = p->Combo(key); c && c->isEditable()) {
          view()->Sheet()->SetActivePage(p);
          c->lineEdit()->setFocus();
          c->lineEdit()->selectAll();
          c->lineEdit()->del();
          QTest::keyClicks(c->lineEdit(), QString::fromUtf8(text));
          typed = c->currentText() == QString::fromUtf8(text);
          return;
        }
    });
    ASSERT_TRUE(typed) << "no page takes " << key << " typed";
  }
  bool modified() {
    bool m = false;
    gui([&] { m = doc()->IsModified(); });
    return m;
  }
  // File > Save refused with `box`: the file as it was, the document still
  // modified, the page as the user left it (seen in a screenshot).
  void refused_save(const char* name, const std::string& box, const std::string& file_text) {
    command(ID_FILE_SAVE);
    EXPECT_NE(boxes().find(box), std::string::npos) << boxes();
    EXPECT_EQ(read_text(site_ / "t.cf"), file_text) << "the refused save wrote the file";
    EXPECT_TRUE(modified());
    gui([&] { shot(frame(), case_name(name) + "-refused.png"); });
  }
};

using Case = PageCase<RefusedValues>;

const std::string kSymbol = "mfg=Symbol;\r\nterminal=3840-46;\r\nradio=Spectrum-24;\r\n";
const std::string kSymbol7500 = "mfg=Symbol;\r\nterminal=7500;\r\nradio=Spectrum-24;\r\n";
const std::string kSim = "mfg=Brevann;\r\nterminal=SimCE;\r\nradio=Sim;\r\n";
const std::string kBellOffFirst = "emul=5250;\r\nbellmode=off;\r\nsbeep_dur=300;\r\n";
const std::string kBellOnFirst = "emul=5250;\r\nbellmode=bell;\r\nsbeep_dur=300;\r\n";
const std::string kFontSize12 = "emul=5250;\r\nfont_size=12;\r\ndbl_hi=no;\r\n";
const std::string kFontSize0 = "emul=5250;\r\nfont_size=0;\r\n";

const Case kCases[] = {
    // The loader stores the scan beep as 0 while the bell is off when its
    // line is read.
    {"a scan beep duration typed while the bell is off",
     "Symbol", "3840-46", "Spectrum-24", EMUL_5250, true, kBellOffFirst, "5250",
     {{"bellmode", "off"}, {"sbeep_dur", "0"}},
     [](RefusedValues& t, const std::vector<CRulePage*>& p) {
       t.change(p, "sbeep_dur", "500");
       t.refused_save("a scan beep duration typed while the bell is off",
                      "Scan Duration: the terminal would read 0, not 500, while Mode is off.", kBellOffFirst);
       t.change(p, "bellmode", "bell");
     },
     {{"bellmode", "bell"}, {"sbeep_dur", "500"}},
     "emul=5250;\r\nbellmode=bell;\r\nsbeep_dur=500;\r\n" + kSymbol,
     {{"bellmode", "0"}, {"sbeep_dur", "500"}}},
    {"the bell turned off over a scan beep duration",
     "Symbol", "3840-46", "Spectrum-24", EMUL_5250, true, kBellOnFirst, "5250",
     {{"bellmode", "bell"}, {"sbeep_dur", "300"}},
     [](RefusedValues& t, const std::vector<CRulePage*>& p) {
       t.change(p, "bellmode", "off");
       t.refused_save("the bell turned off over a scan beep duration",
                      "Scan Duration: the terminal would read 0, not 300, while Mode is off.", kBellOnFirst);
       t.change(p, "sbeep_dur", "0");
     },
     {{"bellmode", "off"}, {"sbeep_dur", "0"}},
     "emul=5250;\r\nbellmode=off;\r\nsbeep_dur=0;\r\n" + kSymbol,
     {{"bellmode", "-1"}, {"sbeep_dur", "0"}}},
    // The hand-held takes a set font size for its font: the double-high
    // box of a terminal of fixed sizes means nothing then.
    {"double high set under a font size",
     "Symbol", "3840-46", "Spectrum-24", EMUL_5250, true, kFontSize12, "5250",
     {{"dbl_hi", "0"}},
     [](RefusedValues& t, const std::vector<CRulePage*>& p) {
       t.change(p, "dbl_hi", "1");
       t.refused_save("double high set under a font size",
                      "Double High: the terminal does not use it while the file sets font_size=12.", kFontSize12);
       t.change(p, "dbl_hi", "0");
     },
     {{"dbl_hi", "0"}},
     kFontSize12 + kSymbol,
     {}},
    // And the bold box of a terminal of variable sizes means nothing
    // without one.
    {"bold set without a font size",
     "Symbol", "7500", "Spectrum-24", EMUL_5250, false, kFontSize0, "5250",
     {{"font_size", "0"}, {"dbl_wide", "0"}},
     [](RefusedValues& t, const std::vector<CRulePage*>& p) {
       t.change(p, "dbl_wide", "1");
       t.refused_save("bold set without a font size",
                      "Bold Font: the terminal does not use it while Font Size is 0.", kFontSize0);
       t.change(p, "font_size", "20");
     },
     {{"font_size", "20"}, {"dbl_wide", "1"}},
     "emul=5250;\r\nfont_size=20;\r\nfont_bold=1;\r\n" + kSymbol7500,
     {{"font_size", "20"}, {"font_bold", "1"}, {"dbl_hi", "20"}, {"dbl_wide", "1"}}},
    // A printer string longer than the loader takes.
    {"a printer whose string the terminal does not take",
     "Brevann", "SimCE", "Sim", EMUL_5250, true, "emul=5250;\r\n", "5250",
     {{"ptype", "none"}},
     [](RefusedValues& t, const std::vector<CRulePage*>& p) {
       t.change(p, "ptype", "long");
       t.refused_save("a printer whose string the terminal does not take",
                      "Type: the terminal does not take \"!" + std::string(40, 'p') + "\"; it would keep \"none\".",
                      "emul=5250;\r\n");
       t.change(p, "ptype", "short");
     },
     {{"ptype", "short"}},
     "emul=5250;\r\nptype=!ZB;\r\n" + kSim,
     {{"ptype", "999"}}},
    // A debug level typed as a word.
    {"a debug level that is no number",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true, "emul=vt100;\r\n", "vt",
     {{"dbg", "1"}},
     [](RefusedValues& t, const std::vector<CRulePage*>& p) {
       t.type_into_list(p, "dbg", "x");
       t.refused_save("a debug level that is no number", "General: \"x\" is no number; the terminal would read 0.",
                      "emul=vt100;\r\n");
       t.type_into_list(p, "dbg", "3");
     },
     {{"dbg", "3"}},
     "emul=vt100;\r\ndbg=3;\r\n" + kSim,
     {{"dbg", "3"}}},
};

class RefusedFiles : public RefusedValues, public ::testing::WithParamInterface<Case> {};

TEST_P(RefusedFiles, AreRefusedWithABoxUntilThePagesSayWhatTheHandHeldReads) {
  const Case& c = GetParam();
  choice(c.maker, c.model, c.radio, c.emulation);
  ProgramProfile()->WriteProfileInt("Settings", "Advanced", c.advanced ? 1 : 0);
  ASSERT_TRUE(launch());
  const fs::path file = site_ / "t.cf";
  write_text(file, c.text);
  const EngineDump before = engine_read(file, c.family);
  open_document(file);

  std::vector<CRulePage*> pages = visit_every_page();
  for (const auto& [key, want] : c.shows) EXPECT_EQ(shows(pages, key), want) << key;
  gui([&] { view()->ApplyPages(); });
  EXPECT_FALSE(modified()) << "looking at the pages changed the document";

  c.act(*this, pages);
  if (HasFatalFailure()) return;
  for (const auto& [key, want] : c.shows_after) EXPECT_EQ(shows(pages, key), want) << key << " after";
  command(ID_FILE_SAVE);
  EXPECT_FALSE(modified()) << boxes();
  EXPECT_EQ(read_text(file), c.saved);

  const EngineDump after = engine_read(file, c.family);
  ASSERT_GT(after.entries, 0);
  expect_read_as_before(before, after, c.reads);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return case_name(i.param.name); });

}  // namespace
}  // namespace corvtest
