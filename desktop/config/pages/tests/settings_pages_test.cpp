// The settings pages of the configuration manager, run in-process on the
// real view: the drop-down list rules and the host-key vocabularies, every
// control going through the saved file into the hand-held's own loader
// (engtool cfg dump), loading a file's values into the controls, the
// enabling and label rules per terminal kind and emulation, the modified
// flag and the field checks, the logon rules of the VT Standard page, the
// printer-type rule, the Advanced dialogs driven from outside, and the
// object editors (recording stand-ins on PATH).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <map>

#include "corvala_fixture.h"
#include "engine_dump.h"
#include "platform/files.h"
#include "settings_pages.h"
#include "zeltest/tool_run.h"

using namespace corvtest;

namespace {

// Every terminal kind the page rules name.
const char* const kKinds =
    "[Symbol;3840-46;Spectrum-24;SELVO]\r\n"
    "[Symbol;3840-46;Spectrum-24;3270]\r\nPRINTERS=ps1004,3,ps2000,7\r\n"
    "[Symbol;3840-46;Spectrum-24;5250]\r\nPRINTERS=ps1004,3,ps2000,7\r\n"
    "[Symbol;7500;Spectrum-24;SELVO]\r\nTERMSIZES=VARIABLE\r\n"
    "[Symbol;7500;Spectrum-24;5250]\r\nTERMSIZES=VARIABLE\r\n"
    "[Symbol;MC9000;Spectrum-One;SELVO]\r\nCE=true\r\n"
    "[Symbol;MC9000;Spectrum-One;5250]\r\nCE=true\r\n"
    "[AML;M7140;Spectrum-24;SELVO]\r\n[AML;M7140;Spectrum-24;5250]\r\n"
    "[AML;M7141;Spectrum-24;SELVO]\r\n[AML;M7141;Spectrum-24;5250]\r\nTERMSIZES=VARIABLE\r\n"
    "[HHP;Dolphin_72;Spectrum-24;SELVO]\r\nCE=true\r\n"
    "[HHP;Dolphin_9500;Spectrum-24;5250]\r\nWindows=true\r\n"
    "[Casio;DT-5200;Spectrum-24;SELVO]\r\n[Casio;DT-5200;Spectrum-24;5250]\r\n"
    "[Denso;200;Spectrum-24;5250]\r\nCE=true\r\n"
    "[PSC;Falcon;Spectrum-24;5250]\r\n"
    "[Percon;PT2000;Spectrum-24;5250]\r\n"
    "[Intermec;Antares 2425;Spectrum-24;5250]\r\nTERMSIZES=VARIABLE\r\n"
    "[Stellum;S100;Spectrum-24;3270]\r\nPRINTERS=FILE:terminal\\printers.txt\r\n";

// The errors the hand-held's loader reports for what the desktop writes:
// the terminal's identity (mfg, terminal, radio) in every file and lxeopt in
// VT files.
struct EngineError {
  // Compared whole with the text before the '=' in the saved file, so it must be spelled exactly
  // as the desktop writes it.
  const char* key;
  const char* family;  // "vt", "3270", "5250" or "*"
  const char* value;   // only this value, or null for any
};
// round_trip allows one loader error for each row whose family fits and whose key stands in the
// saved file. A VT file holding all four keys is thus expected to give exactly four errors, a 3270
// or 5250 file three, since lxeopt must be accepted there.
const EngineError kEngineErrors[] = {
    {"mfg", "*", nullptr},         {"terminal", "*", nullptr},   {"radio", "*", nullptr},
    {"lxeopt", "vt", nullptr},
};

// Reads a saved file without the hand-held's loader, so that round_trip can compare the plain
// text. Only lines that end in CR LF are seen, so a last line without one is dropped, and a key
// that occurs twice keeps its later value.
std::map<std::string, std::string> file_keys(const fs::path& p) {
  std::map<std::string, std::string> out;
  std::string text = read_text(p);
  size_t pos = 0;
  // end + 2 steps over the CR LF pair; the loop stops when no further pair is found.
  for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    std::string line = text.substr(pos, end - pos);
    size_t eq = line.find('=');
    // The test for '=' comes first, so back() is not reached for an empty line. For "lockx=7;" eq
    // is 5 and the size 8, which gives the key "lockx" and 8 - 5 - 2 = 1 character of value, "7".
    // "dialog=;" gives an empty value, which is not the same as a missing key. The cut is at the
    // first '=', so a value may hold another one.
    if (eq != std::string::npos && line.back() == ';') out[line.substr(0, eq)] = line.substr(eq + 1, line.size() - eq - 2);
  }
  return out;
}

// Fixture for the page tests. gui and page are made public here because round_trip, a free
// function, drives the pages through a Pages reference. Everything that touches a widget or the
// document runs inside gui().
class Pages : public CorvalaTest {
 public:
  using CorvalaTest::gui;
  using CorvalaTest::page;
  // Builds the site the drop-down lists are filled from: the catalogue of terminal kinds, the
  // message and printer files, and one object file for each name the tests choose. It has to be
  // complete before start() launches the program.
  void SetUp() override {
    CorvalaTest::SetUp();
    catalogue(kKinds);
    // Three languages, one of them under an upper-case LANG key. The language test counts on all
    // three: with one foreign entry added the list must hold four.
    write_text(site_ / "terminal" / "u_msgs.txt",
               "lang=english;\r\nmsg1=Hello;\r\nLANG=german;\r\nlang=french;\r\n");
    // The printer list of the one kind whose PRINTERS line names a file. The first line is a
    // comment and must not become an entry; one code is text and the other a number.
    write_text(site_ / "terminal" / "printers.txt", "# printers\r\nzebra,!ZB;\r\nlabel,12;\r\n");
    // The tests name these objects without the extension, so keys.cfk is chosen as "keys" and
    // smap.sdm as "smap". Taking a file away makes the matching set() call fail on a list that
    // cannot be typed into.
    for (const char* f : {"screens.tsf", "screens.sfm", "login1.cmd", "symvt1.cmd", "symvt2.cmd", "dmap.dcm",
                          "keys.cfk", "macro.kbm", "smap.sdm", "sedit.sce", "dec.sdc", "pinit.ini", "abc.sdm"})
      write_text(site_ / f, "x\r\n");
  }
  // Puts the terminal, the emulation and the page style into the profile and only then launches,
  // so they are in place when the program comes up. Tests that pass false for advanced work on the
  // Standard Settings page, the others on the single pages. The function returns void because
  // ASSERT_TRUE needs that.
  void start(const std::string& maker, const std::string& model, int emul, bool advanced = true) {
    choice(maker, model, "Spectrum-24", emul);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", advanced ? 1 : 0);
    // Each start takes a new document, not the file saved last.
    ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
    ASSERT_TRUE(launch());
  }
  // Opens a document from `text` for the profile's emulation.
  void open_text(const std::string& text) {
    // The same in.cf is written over on each call, so a test can load several texts one after the
    // other within one launch.
    write_text(site_ / "in.cf", text);
    // The document is read first and the view brought up to date after it, so the pages show the
    // new values. A failed open leaves the lambda at the assertion, before the view is touched.
    gui([&] { ASSERT_TRUE(doc()->OnOpenDocument((site_ / "in.cf").string())); view()->OnInitialUpdate(); });
  }
  // Sets a control as a person would.
  static void set(CRulePage* p, const char* name, const std::string& v) {
    QWidget* w = p->Control(name);
    ASSERT_NE(w, nullptr) << name;
    QString q = QString::fromStdString(v);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      e->setText(q);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      // With both flags the whole text must match, letter case included: "pf1" does not pick
      // "pf10", nor "on" an entry "On".
      int i = c->findText(q, Qt::MatchFixedString | Qt::MatchCaseSensitive);
      if (i < 0) {
        // A text without an entry can only be typed, so a list that is not editable fails here
        // before anything is changed.
        ASSERT_TRUE(c->isEditable()) << name << " has no entry " << v;
      }
      if (i >= 0)
        c->setCurrentIndex(i);
      else
        c->setEditText(q);
    } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
      b->setChecked(v == "1");
    } else if (auto* r = w->findChild<QRadioButton*>(QString("%1_%2").arg(name).arg(q))) {
      r->setChecked(true);
    } else {
      FAIL() << name << " cannot be set";
    }
  }
  // The reading side of set(), in the same texts, for line fields, the pages' own lists and check
  // boxes. Lists are read through Value(), not the visible text. A radio group, a plain combo box
  // or a missing control gives "<?>", which no test expects, so such a call fails its comparison.
  static std::string shows(CRulePage* p, const char* name) {
    QWidget* w = p->Control(name);
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
    if (auto* c = qobject_cast<CSettingsCombo*>(w)) return c->Value().toStdString();
    if (auto* b = qobject_cast<QCheckBox*>(w)) return b->isChecked() ? "1" : "0";
    return "<?>";
  }
  // Takes a picture of the window with this title and checks that a real PNG came out, by the
  // first four bytes of its signature. The checks are EXPECTs, so a failed picture does not stop
  // the rest of the test.
  void shot(const std::string& title, const std::string& name) {
    DevctlOut o = devctl({"shot", title, (root_ / name).string()});
    EXPECT_EQ(o.code, 0) << o.text;
    EXPECT_EQ(read_text(root_ / name).substr(0, 4), "\x89PNG") << name;
  }
  bool save(const fs::path& p) {
    // Starts as false, so the result is true only when DoSave itself reported success.
    bool ok = false;
    gui([&] { ok = doc()->DoSave(p.string()); });
    return ok;
  }
};

// ------------------------------------------------------------- vocabulary

TEST(PageVocabulary, HostKeysOfEachFamilyInTheirOrder) {
  // The positions pin the order as well as the contents. pf1 at 8 and pf24 at 31 leave exactly 24
  // places for the pf keys, and ctl_a at 36 and ctl_v at 57 exactly 22 letters; the next place is
  // already ctl_x.
  const auto& vt = HostKeys(EMUL_VT220);
  ASSERT_EQ(vt.size(), 66u);
  EXPECT_EQ(vt.front(), "enter");
  EXPECT_EQ(vt[8], "pf1");
  EXPECT_EQ(vt[31], "pf24");
  EXPECT_EQ(vt[36], "ctl_a");
  EXPECT_EQ(vt[57], "ctl_v");
  EXPECT_EQ(vt[58], "ctl_x");  // no ctl_w
  EXPECT_EQ(vt.back(), "noop");
  // The addresses are compared, not the contents: the VT emulations must share one and the same
  // list.
  EXPECT_EQ(&HostKeys(EMUL_VT100), &vt);
  EXPECT_EQ(&HostKeys(EMUL_HP700), &vt);
  const auto& e3270 = HostKeys(EMUL_3270);
  ASSERT_EQ(e3270.size(), 37u);
  // Place 24 tells the two IBM lists apart: pa1 here, enter in the 5250 list below.
  EXPECT_EQ(e3270[24], "pa1");
  EXPECT_EQ(e3270[32], "e_eof");
  EXPECT_EQ(e3270.back(), "stat");
  const auto& e5250 = HostKeys(EMUL_5250);
  ASSERT_EQ(e5250.size(), 39u);
  EXPECT_EQ(e5250[24], "enter");
  EXPECT_EQ(e5250[25], "fexit");
  EXPECT_EQ(e5250.back(), "stat");
}

// An empty name leaves out the quoted file argument. The decode editor still gets its maker and
// model arguments then, and plain text has no command even when a name is given.
TEST(PageVocabulary, EditorCommandTexts) {
  struct Case {
    ObjectEditor editor;
    const char* name;
    const char* want;
  } cases[] = {
      {ObjectEditor::screen_format, "screens", "plomber.exe \"screens.sfm\""},
      {ObjectEditor::screen_format, "", "plomber.exe"},
      {ObjectEditor::script, "login1", "quillet.exe \"login1.cmd\""},
      {ObjectEditor::script, "", "quillet.exe"},
      {ObjectEditor::key_map, "keys", "tamblin.exe \"keys.cfk\""},
      {ObjectEditor::key_map, "", "tamblin.exe"},
      {ObjectEditor::scan_edit, "sedit", "ravelin.exe \"sedit.sce\""},
      {ObjectEditor::scan_edit, "", "ravelin.exe"},
      {ObjectEditor::decode, "name", "lurvin.exe \"name.sdc\" \"/mSymbol\" \"/t7000\""},
      {ObjectEditor::decode, "", "lurvin.exe \"/mSymbol\" \"/t7000\""},
      {ObjectEditor::text, "x", ""},
  };
  // The expected command doubles as the failure message, so a failing row can be told from the
  // others.
  for (const Case& c : cases) EXPECT_EQ(EditorCommand(c.editor, c.name, "Symbol", "7000"), c.want) << c.want;
}

TEST_F(Pages, DropDownListsSelectAndReadBackAsThePagesExpect) {
  // The lists are widgets and Qt wants those created and used on the GUI thread, so the whole test
  // body runs there.
  gui([&] {
  CSettingsCombo sorted(true, false);
  // Added out of order on purpose. The sorting ignores letter case: by character codes "On" would
  // come first, but it must land between "off" and "soft".
  for (const char* w : {"off", "On", "soft", "hard", "lock"}) sorted.AddEntry(w);
  QStringList order;
  for (int i = 0; i < sorted.count(); ++i) order << sorted.itemText(i);
  EXPECT_EQ(order.join(","), "hard,lock,off,On,soft");
  // Without a second argument letter case is ignored, and Value() gives the entry's own spelling,
  // not the one asked for.
  sorted.SelectExact("LOCK");
  EXPECT_EQ(sorted.Value(), "lock");
  sorted.SelectExact("on", Qt::CaseSensitive);  // "On" is not "on"
  EXPECT_EQ(sorted.currentIndex(), -1);
  sorted.SelectExact("lo");  // the beginning of an entry is not the entry
  EXPECT_EQ(sorted.currentIndex(), -1);
  EXPECT_EQ(sorted.Value(), "");
  // Object lists: only an equal name selects; a name that no entry holds
  // stays, as an entry of its own in its sorted place.
  CSettingsCombo objects(true, false);
  for (const char* w : {"", "abc", "other"}) objects.AddEntry(w);
  // "ab" only begins "abc", so nothing is selected. An index of -1 matters here because the list
  // also holds a real empty entry, whose Value() would be "" too.
  objects.SelectExact("ab");
  EXPECT_EQ(objects.Value(), "");
  EXPECT_EQ(objects.currentIndex(), -1);
  // SetValue, unlike SelectExact, must not lose the name. The new entry sorts between "" and
  // "abc", hence place 1 and four entries.
  objects.SetValue("ab", true);
  EXPECT_EQ(objects.Value(), "ab");
  EXPECT_EQ(objects.currentIndex(), 1);
  EXPECT_EQ(objects.count(), 4);
  // With true, letter case is ignored, so "ABC" finds the existing "abc" and adds nothing. With
  // false, as for "PF1" below, another spelling counts as another word.
  objects.SetValue("ABC", true);
  EXPECT_EQ(objects.Value(), "abc");
  sorted.SetValue("x", false);
  EXPECT_EQ(sorted.Value(), "x");
  CSettingsCombo kept(false, false);
  // Entries that begin alike: choosing "pf1" must not end on "pf10" or "pf11".
  for (const char* w : {"pf1", "pf10", "pf11"}) kept.AddEntry(w);
  kept.SetValue("pf1", false);
  EXPECT_EQ(kept.Value(), "pf1");
  kept.SetValue("PF1", false);  // another word than "pf1": an entry of its own
  EXPECT_EQ(kept.Value(), "PF1");
  EXPECT_EQ(kept.count(), 4);
  CSettingsCombo typed(true, true);
  for (const char* w : {"0", "1", "9"}) typed.AddEntry(w);
  // "12" is not in the list and begins with the entry "1"; the value must come back whole.
  typed.SetValue("12", false);
  EXPECT_EQ(typed.Value(), "12");
  // Leading digits count and the rest is dropped, a text without digits gives 0, and a number too
  // large for an int stops at the largest one, 2147483647.
  EXPECT_EQ(TextNumber("12ab"), 12);
  EXPECT_EQ(TextNumber("x"), 0);
  EXPECT_EQ(TextNumber("99999999999999999999"), 2147483647);
  });
}

// ------------------------------------------------------------- round trip

// One control set on its page: the value typed or chosen, and the line the
// file then carries.
struct Setting {
  // The caption under which page() finds the page.
  const char* page;
  // A name the page has no control for is handed to the page's SetValue instead; that is how
  // values kept in an Advanced dialog are set.
  const char* control;
  const char* set;
  // Mostly the control's own name, but not always: on the kind with variable font sizes the
  // dbl_wide box writes font_bold.
  const char* key;
  // The text between '=' and ';' in the saved file. An empty string means the key must be missing
  // from the file altogether.
  const char* file;
};

// Sets all the controls, saves once, and checks the file twice: its plain text against each row,
// and what the loader makes of it against a hand-written reference file with the same lines. At
// the end the loader's error count must be exactly the one kEngineErrors allows for this family.
void round_trip(Pages& t, const std::vector<Setting>& settings, const char* family, const fs::path& out) {
  for (const Setting& s : settings) {
    CRulePage* p = t.page(s.page);
    ASSERT_NE(p, nullptr) << s.page;
    t.gui([&] {
      if (p->Control(s.control))
        Pages::set(p, s.control, s.set);
      else
        p->SetValue(s.control, s.set);  // a value an Advanced dialog edits
    });
  }
  // Each run passes a path in a directory of its own, as reference.cf is written beside the saved
  // file under a fixed name.
  fs::create_directories(out.parent_path());
  // Without a saved file the checks below would only report follow-on failures, so the function
  // ends here.
  ASSERT_TRUE(t.save(out));
  auto written = file_keys(out);
  // The same lines written by hand: what the hand-held makes of them.
  std::string reference;
  // Rows that expect a missing key add nothing to the reference.
  for (const Setting& s : settings)
    if (*s.file) reference += std::string(s.key) + "=" + s.file + ";\r\n";
  write_text(out.parent_path() / "reference.cf", reference);
  // Both files go through the same loader for the same family. Comparing the two results needs no
  // knowledge here of how the loader rewrites a value.
  EngineDump want = engine_read(out.parent_path() / "reference.cf", family);
  EngineDump got = engine_read(out, family);
  for (const Setting& s : settings) {
    if (!*s.file) {
      // count() is used because operator[] would itself put the key into the map.
      EXPECT_EQ(written.count(s.key), 0u) << s.key << " is absent when emptied";
      continue;
    }
    // A key the file lacks reads as an empty string here and so fails, because the row's own text
    // is not empty.
    EXPECT_EQ(written[s.key], s.file) << s.page << " " << s.control;
    bool refused = false;
    for (const EngineError& e : kEngineErrors) refused = refused || (std::string(e.key) == s.key && e.value && std::string(e.value) == s.file);
    // Keys the loader does not know, or values it refuses, count as errors below.
    if (!got.keys.count(s.key) || refused) continue;
    // The loader's result for a key is a pair. The whole pair must equal the reference's, and its
    // second part must be "file", so that a default which happens to have the same value does not
    // pass.
    EXPECT_EQ(got.keys[s.key], want.keys[s.key]) << s.key;
    EXPECT_EQ(got.keys[s.key].second, "file") << s.key;
  }
  // Counts the errors that must occur. The total is compared for equality, so one error too few
  // fails just like one too many.
  int expected = 0;
  for (const EngineError& e : kEngineErrors) {
    if (std::string(e.family) != "*" && e.family != std::string(family)) continue;
    auto it = written.find(e.key);
    // A key that was not written cannot cause an error, so it is left out of the sum.
    if (it != written.end() && (!e.value || it->second == e.value)) ++expected;
  }
  // The whole saved file is printed on failure, because the count alone does not tell which key
  // was refused.
  EXPECT_EQ(got.errors, expected) << read_text(out);
}

// One VT220 document carries all these settings at once, so a control that spoils another one's
// key shows up as well.
TEST_F(Pages, EveryAdvancedControlReachesTheHandHeldsLoader) {
  start("Symbol", "3840-46", EMUL_VT220);
  // Check boxes do not share one spelling in the file. Ticked is "1" for serial_input, "on" for
  // waitmsg and "yes" for dbl_hi; cleared is "off" for keyclick and "no" for multibel. Each row
  // spells out what its own key needs.
  std::vector<Setting> common = {
      {"Keyboard", "ae_key", "pf3", "ae_key", "pf3"},
      {"Keyboard", "casecnv", "upper", "casecnv", "upper"},
      {"Keyboard", "keyclick", "0", "keyclick", "off"},
      {"Keyboard", "endkey", "pf4", "endkey", "pf4"},
      {"Keyboard", "tamblin", "keys", "tamblin", "keys"},
      {"Keyboard", "serial_input", "1", "serial_input", "1"},
      {"Display", "cursor", "soft", "cursor", "soft"},
      {"Display", "lang", "german", "lang", "german"},
      {"Display", "lockx", "7", "lockx", "7"},
      {"Display", "locky", "3", "locky", "3"},
      {"Display", "sclm", "full", "sclm", "full"},
      {"Display", "dspmap", "dmap", "dspmap", "dmap"},
      {"Display", "quad", "lock", "quad", "lock"},
      {"Display", "rvid", "0", "rvid", "off"},
      {"Display", "waitmsg", "1", "waitmsg", "on"},
      {"Display", "dbl_hi", "1", "dbl_hi", "yes"},
      {"Display", "dbl_wide", "1", "dbl_wide", "yes"},
      {"Display", "row_to", "4", "row_to", "4"},
      {"Display", "scana", "pf2", "scana", "pf2"},
      {"Display", "tsf", "screens", "tsf", "screens"},
      {"Display", "row_count", "2", "row_count", "2"},
      {"Display", "row_from", "9", "row_from", "9"},
      {"Display", "move_blank", "1", "move_blank", "yes"},
      {"Scanner", "sctl", "dec", "sctl", "dec"},
      {"Scanner", "ravelin", "sedit", "ravelin", "sedit"},
      {"Scanner", "scanmap", "smap", "scanmap", "smap"},
      {"Scanner", "sahed", "5", "sahed", "5"},
      {"Scanner", "stype", "WandSim", "stype", "WandSim"},
      {"Scanner", "scank", "tab", "scank", "tab"},
      {"Scanner", "b128", "0", "b128", "off"},
      {"Scanner", "lenchk", "1", "lenchk", "on"},
      {"Scanner", "strunc", "1", "strunc", "on"},
      {"Log Levels", "dbg_ddl", "3", "dbg_ddl", "3"},
      {"Log Levels", "dbg_ps", "4", "dbg_ps", "4"},
      {"Log Levels", "dbg_tsf", "5", "dbg_tsf", "5"},
      {"Log Levels", "dbg", "12", "dbg", "12"},
      {"Timers", "bklite", "30", "bklite", "30"},
      {"Timers", "power", "5000", "power", "5000"},
      {"Timers", "rot", "1800", "rot", "1800"},
      {"Alarm", "beep_dur", "400", "beep_dur", "400"},
      {"Alarm", "beep_frq", "1000", "beep_frq", "1000"},
      {"Alarm", "bellmode", "flash", "bellmode", "flash"},
      {"Alarm", "volume", "low", "volume", "low"},
      {"Alarm", "sbeep_dur", "100", "sbeep_dur", "100"},
      {"Alarm", "sbeep_frq", "900", "sbeep_frq", "900"},
      {"Alarm", "multibel", "0", "multibel", "no"},
      {"Printer", "pinit", "pinit", "pinit", "pinit"},
  };
  std::vector<Setting> vt = common;
  // Settings the VT emulation adds. The tab key for tsfmseq is stored as a backslash and the octal
  // code 011, which is character 9. The field mask 63 is 1+2+4+8+16+32, all six boxes of the
  // Advanced dialog, and the attribute mask 20 is 16+4.
  for (Setting s : std::initializer_list<Setting>{
           {"Keyboard", "kmacro", "macro", "kmacro", "macro"},
           {"Keyboard", "cmode", "char", "cmode", "char"},
           {"Display", "dialog", "login1", "dialog", "login1"},
           {"Display", "tsfmseq", "tab", "tsfmseq", "\\011"},
           {"Display", "atr_msk", "20", "atr_msk", "20"},
           {"Display", "fld_msk", "63", "fld_msk", "63"},
           {"Display", "blnk_msk", "8", "blnk_msk", "8"},
           {"Timers", "aphold", "6", "aphold", "6"},
           {"Misc", "ansbak", "hello", "ansbak", "hello"},
           {"Printer", "ptype", "comtec", "ptype", "comtec"},
       })
    vt.push_back(s);
  round_trip(*this, vt, "vt", root_ / "vt" / "vt.cf");
}

// Runs the program once for each IBM emulation: the shared rows first, then those that belong to
// one of the two. The printer type is chosen by name but stored as the code in the catalogue's
// PRINTERS line, so ps1004 becomes 3.
TEST_F(Pages, EveryIbmControlReachesTheHandHeldsLoader) {
  for (int emul : {EMUL_5250, EMUL_3270}) {
    SCOPED_TRACE(emul);
    start("Symbol", "3840-46", emul);
    std::vector<Setting> s = {
        {"Keyboard", "clrfirst", "1", "clrfirst", "on"},
        {"Display", "dflt_d", "1", "dflt_d", "on"},
        {"Display", "dialog", "", "dialog", ""},  // emptied: absent
        {"Timers", "kalive", "15", "kalive", "15"},
        {"Timers", "kalive_key", "enter", "kalive_key", "enter"},
        {"Misc", "extstart", "<<", "extstart", "<<"},
        {"Misc", "extend", ">>", "extend", ">>"},
        {"Printer", "ptype", "ps1004", "ptype", "3"},
        {"Printer", "pfch", "5", "pfch", "5"},
        {"Printer", "pfkey", "clear", "pfkey", "clear"},
        {"Printer", "pfcol", "8", "pfcol", "8"},
        {"Printer", "prtend", "PE", "prtend", "PE"},
        {"Printer", "hexend", "HE", "hexend", "HE"},
        {"Printer", "lxeopt", "1", "lxeopt", "on"},
        {"Printer", "pfrow", "2", "pfrow", "2"},
        {"Printer", "prtstart", "PS", "prtstart", "PS"},
        {"Printer", "hexstart", "HS", "hexstart", "HS"},
        {"Log Levels", "dbg_ds", "7", "dbg_ds", "7"},
    };
    if (emul == EMUL_5250) {
      // The three xbell settings are tried for 5250 only; the enabling rules below expect xbell
      // and xbell_y to be off for 3270.
      for (Setting x : std::initializer_list<Setting>{{"Alarm", "xbell", "1", "xbell", "on"},
                                                       {"Alarm", "xbell_y", "24", "xbell_y", "24"},
                                                       {"Alarm", "xbell_x", "80", "xbell_x", "80"}})
        s.push_back(x);
    } else {
      // The 3270 additions, among them the keys edited in the Advanced 3270 Keyboard dialog, such
      // as key_atr, atr_scan and lfkey.
      for (Setting x : std::initializer_list<Setting>{
               {"Keyboard", "aeof", "1", "aeof", "on"},
               {"Keyboard", "key_atr", "pf1", "key_atr", "pf1"},
               {"Keyboard", "atr_scan", "hal", "atr_scan", "hal"},
               {"Keyboard", "atr_key", "num", "atr_key", "num"},
               {"Keyboard", "lfscan", "pa2", "lfscan", "pa2"},
               {"Keyboard", "lfkey", "enter", "lfkey", "enter"},
               {"Keyboard", "lfmulti", "no", "lfmulti", "no"},
               {"Alarm", "altbel", "pen", "altbel", "pen"},
               {"Alarm", "altbel_pr", "1", "altbel_pr", "yes"},
               {"Alarm", "altbel_up", "1", "altbel_up", "yes"},
               {"Misc", "allmdt", "1", "allmdt", "yes"},
               {"Misc", "nullok", "1", "nullok", "yes"},
               {"Misc", "tn3270e", "1", "tn3270e", "on"},
               {"Printer", "pdscbyte", "9", "pdscbyte", "9"},
               {"Printer", "pdsconv", "cr", "pdsconv", "cr"},
               {"Log Levels", "dbg_gc", "2", "dbg_gc", "2"},
           })
        s.push_back(x);
    }
    // The emulation's number names the directory, so the second run does not write over the files
    // of the first.
    round_trip(*this, s, emul == EMUL_5250 ? "5250" : "3270", root_ / std::to_string(emul) / "ibm.cf");
    // The next round launches the program again with another emulation, so this one has to be
    // closed first.
    close();
  }
}

// The same round trip from the Standard Settings page, started with advanced off. One page name
// serves different rows here, depending on the emulation and the terminal.
TEST_F(Pages, EveryStandardControlReachesTheHandHeldsLoader) {
  struct Run {
    const char* model;
    int emul;
    const char* family;
    // Each run has its own expected texts, as one control can store different things. ptype keeps
    // the name ps1004 under VT but turns ps2000 into the code 7 under 5250, and ticking atr_msk
    // adds 4 to the default 16, giving 20.
    std::vector<Setting> settings;
  } runs[] = {
      {"3840-46", EMUL_VT220, "vt",
       {{"Standard Settings", "AutoName", "joe", "AutoName", "joe"},
        {"Standard Settings", "AutoPwd", "pw", "AutoPwd", "pw"},
        {"Standard Settings", "AutoNamePrompt", "user:", "AutoNamePrompt", "user:"},
        {"Standard Settings", "AutoPwdPrompt", "pass:", "AutoPwdPrompt", "pass:"},
        {"Standard Settings", "autologinname", "1", "autologinname", "1"},
        {"Standard Settings", "autologinpassword", "1", "autologinpassword", "1"},
        {"Standard Settings", "hdx", "1", "hdx", "on"},
        {"Standard Settings", "bkspdel", "1", "bkspdel", "1"},
        {"Standard Settings", "control8", "1", "control8", "1"},
        {"Standard Settings", "atr_msk", "1", "atr_msk", "20"},  // 16 by default
        {"Standard Settings", "ptype", "ps1004", "ptype", "ps1004"}}},
      {"3840-46", EMUL_5250, "5250",
       {{"Standard Settings", "beep_dur", "300", "beep_dur", "300"},
        {"Standard Settings", "beep_frq", "3000", "beep_frq", "3000"},
        {"Standard Settings", "ptype", "ps2000", "ptype", "7"},
        {"Standard Settings", "beep_delay", "50", "beep_delay", "50"},
        {"Standard Settings", "beep_cnt", "2", "beep_cnt", "2"},
        {"Standard Settings", "reset", "2", "reset", "2"},
        {"Standard Settings", "no_dataids", "1", "no_dataids", "1"},
        {"Standard Settings", "reprint", "1", "reprint", "yes"},
        {"Standard Settings", "swap_keys", "1", "swap_keys", "yes"},
        {"Standard Settings", "dbl_hi", "1", "dbl_hi", "yes"},
        {"Standard Settings", "dbl_wide", "1", "dbl_wide", "yes"},
        {"Standard Settings", "bklite", "20", "bklite", "20"}}},
      {"7500", EMUL_5250, "5250",
       {{"Standard Settings", "quad", "soft", "quad", "soft"},
        {"Standard Settings", "font_size", "24", "font_size", "24"},
        {"Standard Settings", "dbl_wide", "1", "font_bold", "1"},
        {"Standard Settings", "keyclick", "0", "keyclick", "off"}}},
  };
  for (Run& r : runs) {
    SCOPED_TRACE(r.model + std::string(" ") + r.family);
    start("Symbol", r.model, r.emul, false);
    // Model and family together name the directory, because one model is run under two families.
    round_trip(*this, r.settings, r.family, root_ / (std::string(r.model) + r.family) / "std.cf");
    close();
  }
}

// ---------------------------------------------------------------- loading

TEST_F(Pages, FileValuesLoadIntoTheControls) {
  start("Symbol", "3840-46", EMUL_VT220);
  // Each key tries a different kind of text: a word in the wrong case, a word with a substitute on
  // the screen, names no entry holds, beginnings of longer entries, and a word the loader refuses.
  open_text("keyclick=ON;\r\ntsfmseq=none;\r\nae_key=e_eof;\r\nendkey=pf10;\r\ntsf=scr;\r\nstype=contact/np;\r\n"
            "lang=fr;\r\n");
  // Every control shows what the hand-held reads from the file (a text it
  // takes as it is and no entry holds is an entry of its own, a word it
  // refuses shows the value it keeps instead), and leaving an untouched
  // page changes no key.
  CRulePage* kb = page("Keyboard");
  gui([&] {
    EXPECT_EQ(shows(kb, "keyclick"), "0");  // "ON" is not "on", for the hand-held either
    EXPECT_EQ(shows(kb, "ae_key"), "e_eof");
    EXPECT_EQ(shows(kb, "endkey"), "pf10");
    EXPECT_FALSE(doc()->IsModified());
  });
  CRulePage* d = page("Display");
  gui([&] {
    // The list shows noop for "none", while the record goes on holding "none", as the loop at the
    // end checks.
    EXPECT_EQ(shows(d, "tsfmseq"), "noop");
    EXPECT_EQ(shows(d, "tsf"), "scr");  // no object of the home, kept; "screens" is not taken for it
    EXPECT_EQ(shows(d, "lang"), "fr");  // not "french"
  });
  CRulePage* sc = page("Scanner");
  gui([&] { EXPECT_EQ(shows(sc, "stype"), "Laser"); });  // the hand-held refuses the word: its default
  // Turning to one more page makes the pages shown before store their controls, so the record can
  // be checked for unwanted changes.
  page("Misc");
  gui([&] {
    // Of these six keys stype alone differs from the file's text: the loader refused the word, so
    // the record holds the default Laser from the start and the document still counts as
    // unchanged.
    for (auto [key, value] : {std::pair{"tsf", "scr"}, {"keyclick", "ON"}, {"ae_key", "e_eof"}, {"tsfmseq", "none"},
                              {"lang", "fr"}, {"stype", "Laser"}})
      EXPECT_EQ(RecordKey(&doc()->m_config, key), value) << key;
    EXPECT_FALSE(doc()->IsModified());
  });
}

TEST_F(Pages, AnAdvanceKeyOfNoneShowsNoopAndLeavesTheDocumentUnmarked) {
  start("Symbol", "3840-46", EMUL_VT220);
  open_text("tsfmseq=none;\r\n");
  CRulePage* d = page("Display");
  gui([&] {
    EXPECT_EQ(shows(d, "tsfmseq"), "noop");
    // Stores the page while it shows another word than the record holds. A plain comparison of
    // "noop" with "none" would mark the document.
    view()->ApplyPages();
    EXPECT_FALSE(doc()->IsModified());
  });
}

TEST_F(Pages, ALanguageTheListLacksStaysAsAnEntryOfItsOwn) {
  start("Symbol", "3840-46", EMUL_VT220);
  open_text("lang=klingon;\r\n");
  CRulePage* d = page("Display");
  gui([&] {
    EXPECT_EQ(shows(d, "lang"), "klingon");
    auto* c = d->Combo("lang");
    // The three languages of the message file and the foreign one. The order is alphabetical, not
    // that of the file: english, french, german, klingon.
    ASSERT_EQ(c->count(), 4);
    EXPECT_EQ(c->itemText(1), "french");
    EXPECT_EQ(c->itemText(3), "klingon");
    // Storing must write the foreign word back as it was, without choosing a known language or
    // marking the document.
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.lang), "klingon");
    EXPECT_FALSE(doc()->IsModified());
  });
}

// --------------------------------------------------------------- enabling

struct Rule {
  const char* maker;
  const char* model;
  int emul;
  const char* page;
  const char* control;
  int enabled;  // -1: not checked
  int visible;  // -1: not checked
};

// Goes through the table and starts the program anew whenever the kind changes. Rows of one kind
// are best kept together: their order does not alter the result, but each change costs a launch.
TEST_F(Pages, ControlsFollowTheTerminalAndTheEmulation) {
  const Rule rules[] = {
      // Display: font kinds and emulation rows.
      {"Symbol", "3840-46", EMUL_VT220, "Display", "dbl_hi", -1, 1},
      {"Symbol", "3840-46", EMUL_VT220, "Display", "font_size", -1, 0},
      {"Symbol", "3840-46", EMUL_VT220, "Display", "tsfmseq", 1, -1},
      {"Symbol", "3840-46", EMUL_VT220, "Display", "dflt_d", 0, -1},
      {"Symbol", "3840-46", EMUL_VT220, "Display", "advanced_display", 1, -1},
      {"Symbol", "3840-46", EMUL_5250, "Display", "tsfmseq", 0, -1},
      {"Symbol", "3840-46", EMUL_5250, "Display", "advanced_display", 0, -1},
      {"Symbol", "7500", EMUL_VT220, "Display", "font_size", -1, 1},
      {"Symbol", "7500", EMUL_VT220, "Display", "dbl_wide", -1, 0},
      {"Symbol", "MC9000", EMUL_VT220, "Display", "dbl_wide", -1, 1},
      {"Symbol", "MC9000", EMUL_VT220, "Display", "dbl_hi", -1, 0},
      {"Casio", "DT-5200", EMUL_VT220, "Display", "dbl_wide", -1, 0},
      {"Casio", "DT-5200", EMUL_VT220, "Display", "dbl_hi", -1, 1},
      // Keyboard.
      {"Symbol", "MC9000", EMUL_VT220, "Keyboard", "keyclick", 0, -1},
      {"Symbol", "MC9000", EMUL_VT220, "Keyboard", "serial_input", 1, -1},
      {"Symbol", "3840-46", EMUL_VT220, "Keyboard", "serial_input", 0, -1},
      {"Symbol", "7500", EMUL_VT220, "Keyboard", "serial_input", 1, -1},
      {"AML", "M7140", EMUL_VT220, "Keyboard", "ae_key", 0, -1},
      {"AML", "M7140", EMUL_VT220, "Keyboard", "cmode", 0, -1},
      {"AML", "M7140", EMUL_VT220, "Keyboard", "keyclick", 0, -1},
      {"AML", "M7140", EMUL_VT220, "Keyboard", "serial_input", 1, -1},
      {"Symbol", "3840-46", EMUL_3270, "Keyboard", "advanced_keyboard", 1, -1},
      {"Symbol", "3840-46", EMUL_5250, "Keyboard", "aeof", 0, -1},
      {"Symbol", "3840-46", EMUL_5250, "Keyboard", "kmacro", 0, -1},
      // Scanner.
      {"AML", "M7141", EMUL_5250, "Scanner", "lenchk", 1, -1},
      {"AML", "M7141", EMUL_5250, "Scanner", "sahed", 0, -1},
      {"AML", "M7141", EMUL_5250, "Scanner", "sctl", 0, -1},
      {"AML", "M7141", EMUL_5250, "Scanner", "sctl_edit", 1, -1},
      {"AML", "M7141", EMUL_5250, "Scanner", "strip", 0, -1},
      {"AML", "M7141", EMUL_5250, "Scanner", "stype", -1, 0},
      {"AML", "M7141", EMUL_VT220, "Scanner", "lenchk", 0, -1},
      {"Symbol", "MC9000", EMUL_5250, "Scanner", "stype", 0, 1},
      {"Symbol", "MC9000", EMUL_5250, "Scanner", "sahed", 0, -1},
      {"Symbol", "MC9000", EMUL_5250, "Scanner", "lenchk", 1, -1},
      {"PSC", "Falcon", EMUL_5250, "Scanner", "sahed", 1, -1},
      {"PSC", "Falcon", EMUL_5250, "Scanner", "lenchk", 0, -1},
      {"PSC", "Falcon", EMUL_5250, "Scanner", "stype", 0, -1},
      {"Percon", "PT2000", EMUL_5250, "Scanner", "sahed", 1, -1},
      {"Symbol", "3840-46", EMUL_VT220, "Scanner", "strip", 0, -1},
      {"Symbol", "3840-46", EMUL_5250, "Scanner", "stype", 1, 1},
      {"Casio", "DT-5200", EMUL_5250, "Scanner", "stype", -1, 0},
      // Alarm.
      {"Casio", "DT-5200", EMUL_5250, "Alarm", "sbeep_dur", -1, 0},
      {"Casio", "DT-5200", EMUL_5250, "Alarm", "sbeep_frq", -1, 0},
      {"HHP", "Dolphin_72", EMUL_VT220, "Alarm", "sbeep_dur", 1, 1},
      {"AML", "M7140", EMUL_5250, "Alarm", "beep_dur", 0, -1},
      {"AML", "M7140", EMUL_5250, "Alarm", "bellmode", 0, -1},
      {"AML", "M7140", EMUL_5250, "Alarm", "sbeep_dur", 0, 0},
      {"Denso", "200", EMUL_5250, "Alarm", "beep_frq", 0, -1},
      {"Denso", "200", EMUL_5250, "Alarm", "sbeep_frq", 0, 1},
      {"Symbol", "3840-46", EMUL_3270, "Alarm", "xbell", 0, -1},
      {"Symbol", "3840-46", EMUL_3270, "Alarm", "xbell_y", 0, -1},
      {"Symbol", "3840-46", EMUL_3270, "Alarm", "altbel", 1, -1},
      {"Symbol", "3840-46", EMUL_5250, "Alarm", "xbell_y", 0, -1},  // Alternate clear
      // Timers: the carried value.
      {"Symbol", "MC9000", EMUL_5250, "Timers", "rot", 0, -1},
      {"Symbol", "MC9000", EMUL_5250, "Timers", "bklite", 0, -1},
      {"Symbol", "MC9000", EMUL_5250, "Timers", "power", 0, -1},
      {"Denso", "200", EMUL_5250, "Timers", "rot", 0, -1},
      {"Denso", "200", EMUL_5250, "Timers", "bklite", 1, -1},
      {"Denso", "200", EMUL_5250, "Timers", "power", 1, -1},
      {"HHP", "Dolphin_9500", EMUL_5250, "Timers", "power", 1, -1},
      {"HHP", "Dolphin_9500", EMUL_5250, "Timers", "rot", 0, -1},
      {"HHP", "Dolphin_9500", EMUL_5250, "Timers", "bklite", 0, -1},
      {"Symbol", "3840-46", EMUL_VT220, "Timers", "kalive", 0, -1},
      {"Symbol", "3840-46", EMUL_VT220, "Timers", "aphold", 1, -1},
      // Log Levels.
      {"Symbol", "3840-46", EMUL_3270, "Log Levels", "dbg", 0, -1},
      {"Symbol", "3840-46", EMUL_3270, "Log Levels", "dbg_gc", 0, -1},
      {"Symbol", "MC9000", EMUL_5250, "Log Levels", "dbg", 1, -1},
      {"Symbol", "MC9000", EMUL_5250, "Log Levels", "dbg_ds", 1, -1},
      {"Symbol", "MC9000", EMUL_5250, "Log Levels", "dbg_gc", 0, -1},
      // Misc and Printer by emulation.
      {"Symbol", "3840-46", EMUL_VT220, "Misc", "ansbak", 1, -1},
      {"Symbol", "3840-46", EMUL_VT220, "Misc", "tn3270e", 0, -1},
      {"Symbol", "3840-46", EMUL_VT220, "Printer", "pfkey", 0, -1},
      {"Symbol", "3840-46", EMUL_VT220, "Printer", "ptype", 1, -1},
      {"Symbol", "3840-46", EMUL_VT220, "Printer", "pinit", 1, -1},
      {"Symbol", "3840-46", EMUL_5250, "Printer", "pdsconv", 0, -1},
      {"Symbol", "3840-46", EMUL_3270, "Printer", "pdsconv", 1, -1},
  };
  std::string current;
  for (const Rule& r : rules) {
    // Maker, model and emulation make up the kind. It also opens the failure text, as the rows
    // share one check.
    std::string kind = std::string(r.maker) + r.model + std::to_string(r.emul);
    if (kind != current) {
      // current is empty at first, so the first row also passes through close(), before anything
      // has been started.
      close();
      start(r.maker, r.model, r.emul);
      current = kind;
    }
    // Fetched for every row, after a possible restart, because a page pointer from the previous
    // launch would no longer be valid.
    CRulePage* p = page(r.page);
    ASSERT_NE(p, nullptr);
    gui([&] {
      QWidget* w = p->Control(r.control);
      ASSERT_NE(w, nullptr) << r.control;
      std::string what = kind + " " + r.page + " " + r.control;
      if (r.enabled >= 0) {
        EXPECT_EQ(w->isEnabled(), r.enabled == 1) << what;
      }
      if (r.visible >= 0) {
        // isVisibleTo asks whether the control would show if its page did, so the answer does not
        // depend on which page is in front.
        EXPECT_EQ(w->isVisibleTo(p), r.visible == 1) << what;
      }
      // A caption must be greyed together with its control. Controls without a caption of that
      // name are passed over, as are rows that leave the enabling open.
      if (auto* label = p->findChild<QLabel*>(QString(r.control) + "_label"); label && r.enabled >= 0) {
        EXPECT_EQ(label->isEnabled(), r.enabled == 1) << what << " label";
      }
    });
  }
}

// The grid and row a page widget sits in (null and -1 when in none).
std::pair<QGridLayout*, int> grid_place(CRulePage* p, QWidget* w) {
  // indexOf finds only the items a grid holds directly, so with nested grids the innermost one
  // that contains the widget is returned.
  for (QGridLayout* g : p->findChildren<QGridLayout*>()) {
    int i = g->indexOf(w);
    if (i < 0) continue;
    int row = -1, col = 0, rs = 0, cs = 0;
    // Qt hands back the column and both spans too; only the row is used.
    g->getItemPosition(i, &row, &col, &rs, &cs);
    return {g, row};
  }
  return {nullptr, -1};
}

// For each terminal kind, checks which font control is shown, its caption, the entries of the size
// list and the size chosen in a new document, and that none of this marks the document.
TEST_F(Pages, FontLabelsAndSizesByTerminalKind) {
  struct Case {
    const char* maker;
    const char* model;
    // Picks the page, and in reverse the advanced argument of start(). The two pages may offer
    // different lists for one terminal: one kind has a size 8 on Display that Standard Settings
    // leaves out, and both choose 10.
    bool standard;
    const char* label1;
    const char* sizes;  // entries of the size list
    // The default size, which need not be the first entry: the list from 1 to 7 starts on 3. An
    // empty text means a terminal without a size list, for which the record must keep "0".
    const char* shown_size;
  } cases[] = {
      {"Symbol", "3840-46", false, "Double High", "", ""},
      {"Casio", "DT-5200", false, "10x20 mode", "", ""},
      // A new document's size 0 becomes the terminal's default size once
      // the list is filled: the desktop's own form of a new document.
      {"Symbol", "7500", false, "Font Size", "18,20,22,24,26,28,30", "18"},
      {"Symbol", "7500", true, "Font Size", "18,20,22,24,26,28,30", "18"},
      {"AML", "M7141", false, "Font Size", "8,10,14,16,18,20", "10"},
      {"AML", "M7141", true, "Font Size", "10,14,16,18,20", "10"},
      {"Intermec", "Antares 2425", false, "Font Size", "1,2,3,4,5,6,7", "3"},
      {"Symbol", "MC9000", false, "Font Size", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.maker) + " " + c.model + (c.standard ? " standard" : ""));
    start(c.maker, c.model, EMUL_5250, !c.standard);
    CRulePage* p = page(c.standard ? "Standard Settings" : "Display");
    ASSERT_NE(p, nullptr);
    gui([&] {
      // The font control the terminal uses is shown, with its caption in its
      // own grid row; every other shown caption also sits beside a shown control.
      const char* shown = p->Control("font_size")->isVisibleTo(p) ? "font_size" : "dbl_hi";
      // Captions are found by name, the control's own with "_label" added, so renaming a control
      // means renaming its caption too.
      auto* caption = p->findChild<QLabel*>(QString(shown) + "_label");
      ASSERT_NE(caption, nullptr);
      EXPECT_TRUE(caption->isVisibleTo(p));
      EXPECT_EQ(caption->text().toStdString(), c.label1);
      for (QLabel* l : p->findChildren<QLabel*>()) {
        // Hidden captions are skipped, as they belong to the controls this terminal kind does not
        // use.
        if (!l->isVisibleTo(p) || !l->objectName().endsWith("_label")) continue;
        // The buddy is the control a label is tied to. Every caption shown needs one, and it must
        // be shown as well.
        QWidget* w = l->buddy();
        SCOPED_TRACE(l->objectName().toStdString());
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisibleTo(p));
        // Grid and row are compared apart, since the same row number in two different grids is not
        // the same line on the screen.
        EXPECT_EQ(grid_place(p, l).first, grid_place(p, w).first);
        EXPECT_EQ(grid_place(p, l).second, grid_place(p, w).second);
      }
      QStringList sizes;
      auto* combo = p->Combo("font_size");
      for (int i = 0; i < combo->count(); ++i) sizes << combo->itemText(i);
      EXPECT_EQ(sizes.join(",").toStdString(), c.sizes);
      EXPECT_EQ(shows(p, "font_size"), c.shown_size);
      // The record holds the size the list shows (a terminal of fixed
      // sizes keeps its "0"); the user changed nothing.
      EXPECT_FALSE(doc()->IsModified());
      // The flag is checked before and after storing: neither filling in the default size nor
      // writing it back may count as a change by the user.
      view()->ApplyPages();
      EXPECT_FALSE(doc()->IsModified());
      EXPECT_EQ(std::string(doc()->m_config.font_size), *c.shown_size ? c.shown_size : "0");
    });
    close();
  }
}

// ------------------------------------------------- modified flag, checks

TEST_F(Pages, UntouchedPagesDoNotMarkAndFieldChecksKeepTheText) {
  start("Symbol", "3840-46", EMUL_5250);
  for (const char* caption : {"Keyboard", "Display", "Scanner", "Log Levels", "Timers", "Alarm", "Printer", "Misc"})
    page(caption);
  gui([&] {
    view()->ApplyPages();
    EXPECT_FALSE(doc()->IsModified());
  });
  CRulePage* alarm = page("Alarm");
  struct Check {
    CRulePage* page;
    const char* key;
    const char* text;
    const char* message;  // null: accepted
  };
  CRulePage* timers = nullptr;
  timers = page("Timers");
  alarm = page("Alarm");
  // The rows sit on the edges of each range: 127 fails and 128 passes, 1800 passes and 1801 fails.
  // An empty field behaves like 0, which lies within 0-4000 but below 128, so it is accepted for
  // the duration and refused for the frequency.
  const Check checks[] = {
      {alarm, "beep_dur", "5000", "Duration must be 0-4000"},
      {alarm, "beep_dur", "", nullptr},
      {alarm, "beep_frq", "127", "Frequency must be 128-4096"},
      {alarm, "beep_frq", "", "Frequency must be 128-4096"},
      {alarm, "beep_frq", "128", nullptr},
      {alarm, "beep_frq", "4096", nullptr},
      {timers, "rot", "1801", "Radio timeout must be 0-1800"},
      {timers, "rot", "1800", nullptr},
      {timers, "bklite", "1801", "Backlight timeout must be 0-1800"},
  };
  for (const Check& c : checks) {
    // boxes() gathers the message texts of the whole run. Cutting off what was there before leaves
    // only what this one check added.
    std::string before = boxes();
    bool ok = true;
    gui([&] {
      Pages::set(c.page, c.key, c.text);
      // Called directly, without moving the focus, so the answer and the message belong to this
      // field alone.
      ok = c.page->CheckField(c.key);
    });
    EXPECT_EQ(ok, c.message == nullptr) << c.key << " " << c.text;
    std::string added = boxes().substr(before.size());
    if (c.message)
      EXPECT_NE(added.find(c.message), std::string::npos) << added;
    else
      EXPECT_EQ(added, "");
  }
  // The focus leaving the field runs the check, which takes it back; the
  // text stays and leaving the page still stores it.
  page("Alarm");
  gui([&] {
    frame()->activateWindow();
    auto* dur = qobject_cast<QLineEdit*>(alarm->Control("beep_dur"));
    dur->setText("5000");
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    // The event is sent straight to the field, so the test does not depend on the window system
    // really moving the focus.
    QApplication::sendEvent(dur, &out);
  });
  EXPECT_TRUE(eventually([&] { return boxes().find("Duration must be 0-4000") != std::string::npos; }));
  gui([&] {
    EXPECT_EQ(shows(alarm, "beep_dur"), "5000");
    view()->Sheet()->SetActivePage(0);
    // 5000 is outside 0-4000 and still reaches the record: the check warns, it does not hold the
    // value back.
    EXPECT_EQ(std::string(doc()->m_config.beep_dur), "5000");
    EXPECT_TRUE(doc()->IsModified());
  });
}

// quad decides whether locky can be used. The value is put in after quad has gone back to off, so
// it sits in a greyed control, and it must still be stored and mark the document.
TEST_F(Pages, TheFirstChangedKeyMarksTheDocument) {
  start("Symbol", "3840-46", EMUL_VT220);
  CRulePage* d = page("Display");
  gui([&] {
    Pages::set(d, "quad", "lock");
    EXPECT_TRUE(d->Control("locky")->isEnabled());
    Pages::set(d, "quad", "off");
    EXPECT_FALSE(d->Control("locky")->isEnabled());
    Pages::set(d, "locky", "3");
  });
  // Turning to another page stores the Display page, after which the record can be read.
  page("Keyboard");
  gui([&] {
    EXPECT_TRUE(doc()->IsModified());
    EXPECT_EQ(std::string(doc()->m_config.locky), "3");  // stored though disabled
    EXPECT_EQ(std::string(doc()->m_config.quad), "off");
  });
}

// ------------------------------------------------------ Standard pages

TEST_F(Pages, VtLogonSettingsChooseTheLogonScript) {
  struct Case {
    // The document's text. The two that hold "Prompt=;" also tell the test to empty both prompt
    // fields by hand.
    const char* file;
    const char* name_box;
    const char* pwd_box;
    // An empty name switches the whole logon off even with both boxes ticked: the last case ends
    // with both flags "0" and no script.
    const char* name;
    const char* pwd;
    // With the logon off, a logon script of the page's own is taken out, and SYMVT1 in capitals is
    // recognised as one. A script such as login1 is the user's and stays.
    const char* want_dialog;
    const char* want_prompt;
    const char* want_pwd_prompt;
    const char* want_name_flag;
    const char* want_pwd_flag;
  } cases[] = {
      {"AutoNamePrompt=;\r\n", "1", "0", "joe", "", "symvt1", "login:", "", "1", "0"},
      {"AutoPwdPrompt=;\r\n", "1", "1", "joe", "pw", "symvt2", "login:", "Password:", "1", "1"},
      // Prompts the file lacks are empty for the hand-held, and stay so
      // while the logon is off.
      {"dialog=SYMVT1;\r\nautologinname=1;\r\nAutoName=joe;\r\n", "0", "0", "joe", "", "", "", "", "0", "0"},
      {"dialog=login1;\r\nautologinname=1;\r\nAutoName=joe;\r\n", "0", "0", "joe", "", "login1", "", "", "0", "0"},
      {"", "1", "1", "", "pw", "", "", "", "0", "0"},
  };
  start("Symbol", "3840-46", EMUL_VT220, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    open_text(c.file);
    CRulePage* p = page("Standard Settings");
    // The VT form of the Standard Settings page; the 3270 one is dialog 168.
    ASSERT_EQ(p->DialogId(), 164);
    gui([&] {
      // Prompts emptied as the file does not say otherwise.
      if (std::string(c.file).find("Prompt=;") != std::string::npos) {
        Pages::set(p, "AutoNamePrompt", "");
        Pages::set(p, "AutoPwdPrompt", "");
      }
      Pages::set(p, "autologinname", c.name_box);
      Pages::set(p, "autologinpassword", c.pwd_box);
      // Brings the enabling into line with the two boxes before the name and password are typed
      // and the password field's state is checked.
      p->UpdateControls();
      Pages::set(p, "AutoName", c.name);
      Pages::set(p, "AutoPwd", c.pwd);
      // The password field can be used only while both boxes are ticked; the password box alone is
      // not enough.
      EXPECT_EQ(p->Control("AutoPwd")->isEnabled(), std::string(c.name_box) == "1" && std::string(c.pwd_box) == "1");
      view()->ApplyPages();
      const TermConfig& r = doc()->m_config;
      EXPECT_EQ(std::string(r.dialog), c.want_dialog);
      EXPECT_EQ(std::string(r.AutoNamePrompt), c.want_prompt);
      EXPECT_EQ(std::string(r.AutoPwdPrompt), c.want_pwd_prompt);
      EXPECT_EQ(std::string(r.autologinname), c.want_name_flag);
      EXPECT_EQ(std::string(r.autologinpassword), c.want_pwd_flag);
      // The password field never shows its text.
      EXPECT_EQ(qobject_cast<QLineEdit*>(p->Control("AutoPwd"))->echoMode(), QLineEdit::Password);
    });
  }
}

TEST_F(Pages, UnderlineAsReverseIsOneBitOfTheAttributeMask) {
  start("Symbol", "3840-46", EMUL_VT220, false);
  open_text("atr_msk=16;\r\n");
  CRulePage* p = page("Standard Settings");
  gui([&] {
    // 16 does not contain the bit 4, so the box is clear. Ticking it gives 16 + 4 = 20 and
    // clearing it gives 16 again: the other bits of the mask are carried along untouched.
    EXPECT_EQ(shows(p, "atr_msk"), "0");
    Pages::set(p, "atr_msk", "1");
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.atr_msk), "20");
    Pages::set(p, "atr_msk", "0");
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.atr_msk), "16");
    EXPECT_FALSE(p->Control("bkspdel")->isEnabled() && CurrentEmulation() == EMUL_HP700);
  });
}

// The 3270 side of the IBM page: reset and swap_keys are greyed, though the 5250 round trip above
// sets both, and beep_cnt takes a single character.
TEST_F(Pages, IbmStandardPageRules) {
  start("Symbol", "3840-46", EMUL_3270, false);
  CRulePage* p = page("Standard Settings");
  ASSERT_EQ(p->DialogId(), 168);
  gui([&] {
    EXPECT_FALSE(p->Control("reset")->isEnabled());
    EXPECT_FALSE(p->Control("swap_keys")->isEnabled());
    EXPECT_EQ(qobject_cast<QLineEdit*>(p->Control("beep_cnt"))->maxLength(), 1);
    // The record's reprint "0" reads unset, as the hand-held reads it, and
    // stays "0" while nobody turns the box.
    EXPECT_EQ(shows(p, "reprint"), "0");
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.reprint), "0");
    // Once the box is turned, the record gets the word the page writes, "yes", in place of the old
    // "0" style.
    Pages::set(p, "reprint", "1");
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.reprint), "yes");
  });
}

// --------------------------------------------------------- printer types

TEST_F(Pages, PrinterTypesStoreTheirCodes) {
  start("Symbol", "3840-46", EMUL_5250);
  CRulePage* p = page("Printer");
  gui([&] {
    Pages::set(p, "ptype", "ps1004");
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.ptype), "3");
    // Fills the page again from the record, which holds "3" by now, so the code has to be turned
    // back into its name.
    view()->ReloadPages();
    EXPECT_EQ(qobject_cast<QComboBox*>(p->Control("ptype"))->currentText(), "ps1004");
    // "none" has no code in the catalogue and is stored as the word.
    Pages::set(p, "ptype", "none");
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.ptype), "none");
  });
  // A type the list does not offer stays as it is.
  open_text("ptype=!ZQ;\r\n");
  p = page("Printer");
  gui([&] {
    EXPECT_EQ(qobject_cast<QComboBox*>(p->Control("ptype"))->currentText(), "!ZQ");
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.ptype), "!ZQ");
    EXPECT_FALSE(doc()->IsModified());
  });
  close();
  // Built-in names, and a printer file with text codes.
  start("Symbol", "3840-46", EMUL_VT220);
  p = page("Printer");
  gui([&] {
    Pages::set(p, "ptype", "ps1004");
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.ptype), "ps1004");
  });
  close();
  // Here the list comes from the site's printers.txt. Its order is that of the file, with none in
  // front, so zebra stands before label.
  start("Stellum", "S100", EMUL_3270);
  p = page("Printer");
  gui([&] {
    auto* c = qobject_cast<QComboBox*>(p->Control("ptype"));
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    EXPECT_EQ(items.join(",").toStdString(), "none,zebra,label");
    Pages::set(p, "ptype", "zebra");
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.ptype), "!ZB");
    Pages::set(p, "ptype", "label");
    view()->ApplyPages();
    EXPECT_EQ(std::string(doc()->m_config.ptype), "12");
  });
}

// ------------------------------------------------ dialogs, from outside

TEST_F(Pages, AdvancedDisplayMasksThroughTheDialog) {
  start("Symbol", "3840-46", EMUL_VT220);
  open_text("emul=vt220;\r\nfld_msk=255;\r\natr_msk=16;\r\n");
  page("Display");
  // The button can be pressed once the page's queued show has run.
  ASSERT_TRUE(eventually([] { return act({"press", "*Dova Client Manager", "advanced_display"}).code == 0; }));
  ASSERT_TRUE(eventually([] { return shown("Advanced SELVO Display"); }));
  // 255 is 63 + 192, so the six boxes are all ticked, while the bits 64 and 128 have no box and
  // cannot be seen here.
  for (int bit : {1, 2, 4, 8, 16, 32})
    EXPECT_EQ(value("Advanced SELVO Display", "fld_msk_" + std::to_string(bit)), "1\n") << bit;
  EXPECT_EQ(value("Advanced SELVO Display", "atr_msk_16"), "1\n");
  EXPECT_EQ(value("Advanced SELVO Display", "atr_msk_4"), "0\n");
  ASSERT_EQ(act({"set", "Advanced SELVO Display", "atr_msk_4", "1"}).code, 0);
  shot("Advanced SELVO Display", "advanced-display.png");
  // id1 closes the dialog and keeps its values; id2, used in the keyboard test, drops them.
  ASSERT_EQ(act({"press", "Advanced SELVO Display", "id1"}).code, 0);
  ASSERT_TRUE(eventually([] { return !shown("Advanced SELVO Display"); }));
  // The dialog hands its values to the page. They reach the record only when the pages are stored.
  gui([&] { view()->ApplyPages(); });
  // A mask whose boxes were left as they were keeps its text, the bits
  // above the six boxes included.
  EXPECT_EQ(key("fld_msk"), "255");
  EXPECT_EQ(key("atr_msk"), "20");
  // Once one of its boxes is turned, a mask is the sum of its boxes.
  ASSERT_TRUE(eventually([] { return act({"press", "*Dova Client Manager", "advanced_display"}).code == 0; }));
  ASSERT_TRUE(eventually([] { return shown("Advanced SELVO Display"); }));
  ASSERT_EQ(act({"set", "Advanced SELVO Display", "fld_msk_32", "0"}).code, 0);
  ASSERT_EQ(act({"press", "Advanced SELVO Display", "id1"}).code, 0);
  ASSERT_TRUE(eventually([] { return !shown("Advanced SELVO Display"); }));
  gui([&] { view()->ApplyPages(); });
  // 63 - 32 = 31. The bits 64 and 128, kept as long as no box was turned, are gone now.
  EXPECT_EQ(key("fld_msk"), "31");
}

// Opens the dialog twice with the same change, leaving first with id2 and then with id1, so that
// only the second may reach the record.
TEST_F(Pages, Advanced3270KeyboardThroughTheDialog) {
  start("Symbol", "3840-46", EMUL_3270);
  open_text("emul=3270;\r\nkey_atr=pf1;\r\natr_scan=hal;\r\n");
  page("Keyboard");
  ASSERT_TRUE(eventually([] { return act({"press", "*Dova Client Manager", "advanced_keyboard"}).code == 0; }));
  ASSERT_TRUE(eventually([] { return shown("Advanced 3270 Keyboard"); }));
  // value() returns the printed output of the outside tool, which is why the expected texts end in
  // a line break.
  EXPECT_EQ(value("Advanced 3270 Keyboard", "key_atr"), "pf1\n");
  EXPECT_EQ(value("Advanced 3270 Keyboard", "atr_scan"), "hal\n");
  // Two values are changed before the cancel; the record is then checked for lfkey.
  ASSERT_EQ(act({"set", "Advanced 3270 Keyboard", "lfkey", "pa1"}).code, 0);
  ASSERT_EQ(act({"set", "Advanced 3270 Keyboard", "lfmulti", "0"}).code, 0);
  shot("Advanced 3270 Keyboard", "advanced-keyboard.png");
  // Cancel keeps the page's values.
  ASSERT_EQ(act({"press", "Advanced 3270 Keyboard", "id2"}).code, 0);
  ASSERT_TRUE(eventually([] { return !shown("Advanced 3270 Keyboard"); }));
  gui([&] { view()->ApplyPages(); });
  EXPECT_NE(key("lfkey"), "pa1");
  ASSERT_EQ(act({"press", "*Dova Client Manager", "advanced_keyboard"}).code, 0);
  ASSERT_TRUE(eventually([] { return shown("Advanced 3270 Keyboard"); }));
  ASSERT_EQ(act({"set", "Advanced 3270 Keyboard", "lfkey", "pa1"}).code, 0);
  ASSERT_EQ(act({"press", "Advanced 3270 Keyboard", "id1"}).code, 0);
  ASSERT_TRUE(eventually([] { return !shown("Advanced 3270 Keyboard"); }));
  gui([&] { view()->ApplyPages(); });
  EXPECT_EQ(key("lfkey"), "pa1");
  // A key the user did not touch in the dialog comes through the whole exchange with the value
  // from the file.
  EXPECT_EQ(key("key_atr"), "pf1");
}

}  // namespace
