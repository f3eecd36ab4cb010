// A configuration file a person wrote is edited in place and read as the
// hand-held reads it. Each row is a small file, opened in the real program
// (in-process, on the real view and pages), looked at page by page, changed
// in one value as a person changes it (a list, a field, a box, or the
// emulation through the Emulation dialog) and saved. The hand-held's own
// loader (`engtool cfg dump`) reads the file before and after: every key
// but the changed one (and what the hand-held derives from it) reads the
// same, the changed one reads as set. The saved bytes are given whole: the
// lines nobody changed come back in their place, comments, blank lines,
// line ends and duplicates included.
//
// A new document (File > New, then Save) is still written in the desktop's
// own form: byte for byte the files kept in new-documents/, which the
// program wrote before it edited opened files in place.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <map>

#include "corvala_fixture.h"
#include "emulation_dlg.h"
#include "engine_dump.h"
#include "page_visits.h"

namespace corvtest {
namespace {

// One value changed as a person changes it: on the page that shows `key`
// (a list's entry, a field's text, a box's "1" or "0"), or the emulation
// through Settings > Emulation (key "emulation", value its word).
struct Change {
  const char* key;
  const char* value;
};

struct Case {
  const char* name;
  const char* maker;
  const char* model;
  int start_emulation;  // the view's emulation before anything is opened
  const char* opened_before;  // a file opened first, or null
  std::string text;           // the file
  int reads_as;               // the emulation the program takes from it
  std::map<std::string, std::string> shows;  // control -> what it shows once opened
  Change change;
  std::string saved;  // the file after the save
  const char* family;  // the hand-held's loader the readings are compared with
  std::map<std::string, std::string> reads;  // keys whose reading changes, as the dump prints them after
};

const std::string kChoice = "mfg=Brevann;\r\nterminal=SimCE;\r\nradio=Sim;\r\n";

const Case kCases[] = {
    // Keys that rewrite others apply in file order: the save leaves them
    // and what they set where they are.
    {"5250: a change among keys that rewrite others",
     "Brevann", "SimCE", EMUL_5250, nullptr,
     "emul=5250;\r\nenablefreecursor=0;\r\noverscan=1;\r\nauto_xmit=0;\r\nscank=enter;\r\nlenchk=on;\r\nallow_cm=yes;\r\n"
     "endkey=pf4;\r\n",
     EMUL_5250, {{"scank", "enter"}, {"lenchk", "1"}, {"endkey", "pf4"}},
     {"endkey", "pf5"},
     "emul=5250;\r\nenablefreecursor=0;\r\noverscan=1;\r\nauto_xmit=0;\r\nscank=enter;\r\nlenchk=on;\r\nallow_cm=yes;\r\n"
     "endkey=pf5;\r\n" + kChoice,
     "5250", {{"endkey", "pf5"}}},
    {"3270: a key another key rewrites later goes after it",
     "Brevann", "SimCE", EMUL_3270, nullptr,
     "emul=3270;\r\nlenchk=on;\r\noverscan=1;\r\nendkey=pf3;\r\n",
     EMUL_3270, {{"lenchk", "0"}},
     {"lenchk", "1"},
     "emul=3270;\r\nlenchk=on;\r\noverscan=1;\r\nlenchk=on;\r\nendkey=pf3;\r\n" + kChoice,
     "3270", {{"lenchk", "1"}}},
    {"vt100: a key set only by another's side effect goes after that line",
     "Brevann", "SimCE", EMUL_VT100, nullptr,
     "emul=vt100;\r\nscank=tab;\r\nauto_xmit=0;\r\nhostaddr=10.0.0.5;\r\n",
     EMUL_VT100, {{"scank", "noop"}},
     {"scank", "enter"},
     "emul=vt100;\r\nscank=tab;\r\nauto_xmit=0;\r\nscank=enter;\r\nhostaddr=10.0.0.5;\r\n" + kChoice,
     "vt", {{"scank", "enter"}}},
    // A file of emul and one key: what it lacks stays out, and shows as the
    // hand-held reads its absence.
    {"vt100: emul and one key",
     "Brevann", "SimCE", EMUL_5250, nullptr,
     "emul=vt100;\r\nendkey=pf3;\r\n",
     EMUL_VT100, {{"b128", "0"}, {"ae_key", "noop"}, {"quad", "on"}, {"sclm", "full"}},
     {"b128", "1"},
     "emul=vt100;\r\nendkey=pf3;\r\nb128=on;\r\n" + kChoice,
     "vt", {{"b128", "1"}}},
    {"3270: emul and one key",
     "Brevann", "SimCE", EMUL_VT100, nullptr,
     "emul=3270;\r\nendkey=pf3;\r\n",
     EMUL_3270, {{"quad", "on"}, {"beep_frq", "0"}, {"sclm", "full"}},
     {"quad", "soft"},
     "emul=3270;\r\nendkey=pf3;\r\nquad=soft;\r\n" + kChoice,
     "3270", {{"quad", "2"}}},
    {"5250: emul and one key",
     "Brevann", "SimCE", EMUL_VT100, nullptr,
     "emul=5250;\r\ndbl_hi=1;\r\n",
     EMUL_5250, {{"beep_frq", "0"}, {"sclm", "full"}, {"dbg", "1"}},
     {"beep_frq", "1000"},
     "emul=5250;\r\ndbl_hi=1;\r\nbeep_frq=1000;\r\n" + kChoice,
     "5250", {{"beep_frq", "1000"}}},
    {"vt100: an empty value is no value",
     "Brevann", "SimCE", EMUL_VT100, nullptr,
     "emul=vt100;\r\nb128=;\r\n",
     EMUL_VT100, {{"b128", "0"}},
     {"endkey", "pf7"},
     "emul=vt100;\r\nb128=;\r\nendkey=pf7;\r\n" + kChoice,
     "vt", {{"endkey", "pf7"}}},
    // The emulation is what the hand-held reads, whatever was open before.
    {"an emul word the hand-held does not know, after a 5250 file",
     "Brevann", "SimCE", EMUL_5250, "emul=5250;\r\nendkey=pf9;\r\n",
     "emul=VT220;\r\nendkey=pf3;\r\n",
     EMUL_VT100, {{"endkey", "pf3"}},
     {"endkey", "pf5"},
     "emul=VT220;\r\nendkey=pf5;\r\n" + kChoice,
     "vt", {{"endkey", "pf5"}}},
    {"no emul at all, after a 5250 file",
     "Brevann", "SimCE", EMUL_5250, "emul=5250;\r\nendkey=pf9;\r\n",
     "endkey=pf3;\r\n",
     EMUL_VT100, {{"endkey", "pf3"}, {"scank", "enter"}},
     {"endkey", "pf5"},
     "endkey=pf5;\r\n" + kChoice,
     "vt", {{"endkey", "pf5"}}},
    // Values in forms of their own.
    {"the engine's own tab for the advance key",
     "Brevann", "SimCE", EMUL_VT100, nullptr,
     "emul=vt100;\r\ntsfmseq=\\t;\r\n",
     EMUL_VT100, {{"tsfmseq", "tab"}},
     {"tsfmseq", "noop"},
     "emul=vt100;\r\ntsfmseq=\\000;\r\n" + kChoice,
     "vt", {{"tsfmseq", "\\000"}}},
    {"a font size of 0 on a terminal of variable sizes",
     "Symbol", "7500", EMUL_5250, nullptr,
     "emul=5250;\r\nfont_size=0;\r\ndbl_hi=1;\r\n",
     EMUL_5250, {{"font_size", "0"}},
     {"font_size", "18"},
     "emul=5250;\r\nfont_size=18;\r\ndbl_hi=1;\r\nmfg=Symbol;\r\nterminal=7500;\r\nradio=Spectrum-24;\r\n",
     // The hand-held sizes its font from font_size once it is not 0.
     "5250", {{"font_size", "18"}, {"dbl_hi", "18"}}},
    {"an auto-login flag of 01 keeps its script",
     "Brevann", "SimCE", EMUL_VT100, nullptr,
     "emul=vt100;\r\nautologinname=01;\r\ndialog=symvt1;\r\n",
     EMUL_VT100, {{"dialog", "symvt1"}},
     {"endkey", "pf2"},
     "emul=vt100;\r\nautologinname=01;\r\ndialog=symvt1;\r\nendkey=pf2;\r\n" + kChoice,
     "vt", {{"endkey", "pf2"}}},
    // What no control shows comes back as it was.
    {"comments, blank lines, LF ends and a key given twice",
     "Brevann", "SimCE", EMUL_5250, nullptr,
     "# site settings\n\nemul=5250;\nendkey=pf2;\n#endkey=pf9;\nendkey=pf3;\nsite_key=kept;\n\n",
     EMUL_5250, {{"endkey", "pf3"}},
     {"endkey", "pf6"},
     "# site settings\n\nemul=5250;\nendkey=pf2;\n#endkey=pf9;\nendkey=pf6;\nsite_key=kept;\n\n"
     "mfg=Brevann;\nterminal=SimCE;\nradio=Sim;\n",
     "5250", {{"endkey", "pf6"}}},
    // The user changes the emulation: the old family's keys that no page
    // of the new one shows go.
    {"a 5250 file changed to vt100",
     "Brevann", "SimCE", EMUL_5250, nullptr,
     "emul=5250;\r\ndflt_d=on;\r\nclrfirst=on;\r\nendkey=pf4;\r\nallow_cm=no;\r\n",
     EMUL_5250, {{"dflt_d", "1"}, {"clrfirst", "1"}},
     {"emulation", "vt100"},
     "emul=vt100;\r\nendkey=pf4;\r\n" + kChoice,
     "vt", {{"emul", "100"}, {"dflt_d", "0"}, {"clrfirst", "0"}}},
};

class EditedInPlace : public CorvalaTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    catalogue();
    ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", 1);
    CorvalaDialogHooks().emulation = RunEmulationDialog;
  }
  // What a control of the pages shows (control_shows).
  std::optional<std::string> shows(const std::vector<CRulePage*>& pages, const std::string& key) {
    std::optional<std::string> out;
    gui([&] { out = control_shows(pages, key); });
    return out;
  }
  // Changes a control on its page as a person does.
  void change(const std::vector<CRulePage*>& pages, const Change& c) {
    bool done = false;
    gui([&] { done = change_control(view()->Sheet(), pages, c.key, c.value); });
    ASSERT_TRUE(done) << "no page offers " << c.key << " " << c.value;
  }
  // Settings > Emulation, the new one chosen in the dialog's list.
  void change_emulation(const char* word) {
    AsyncDialog dlg([this] {
      view()->OnSettingsEmulation();
      return 0;
    });
    ASSERT_TRUE(eventually([] { return shown("Emulation"); }));
    ASSERT_EQ(act({"set", "Emulation", "m_list", word}).code, 0);
    ASSERT_EQ(act({"press", "Emulation", "id1"}).code, 0);
    ASSERT_TRUE(eventually([&] { return dlg.ended(); }));
  }
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(EditedInPlace, OneChangeThroughThePagesChangesOnlyItsLine) {
  const Case& c = GetParam();
  choice(c.maker, c.model, c.maker == std::string("Symbol") ? "Spectrum-24" : "Sim", c.start_emulation);
  ASSERT_TRUE(launch());
  if (c.opened_before) {
    write_text(site_ / "before.cf", c.opened_before);
    open_document(site_ / "before.cf");
  }
  const fs::path file = site_ / "t.cf";
  write_text(file, c.text);
  const EngineDump read_before = engine_read(file, c.family);
  open_document(file);
  int emulation = 0;
  gui([&] { emulation = view()->Emulation(); });
  EXPECT_EQ(emulation, c.reads_as);

  // Every page looked at: the values show what the hand-held reads, and
  // looking changes nothing.
  std::vector<CRulePage*> pages;
  gui([&] { pages = click_every_tab(view()->Sheet()); });
  for (const auto& [key, want] : c.shows) EXPECT_EQ(shows(pages, key).value_or("<not shown>"), want) << key;
  gui([&] {
    view()->ApplyPages();
    EXPECT_FALSE(doc()->IsModified()) << "looking at the pages changed the document";
  });

  if (std::string(c.change.key) == "emulation") {
    change_emulation(c.change.value);
  } else {
    change(pages, c.change);
  }
  command(ID_FILE_SAVE);
  const std::string after = read_text(file);
  EXPECT_EQ(after, c.saved);

  // The hand-held reads the saved file as it read the old one, but for the
  // change.
  expect_read_as_before(read_before, engine_read(file, c.family), c.reads);
}

INSTANTIATE_TEST_SUITE_P(Files, EditedInPlace, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return case_name(i.param.name); });

// ------------------------------------------------------ new documents

struct NewDocument {
  const char* fixture;
  const char* maker;
  const char* model;
  const char* radio;
  int emulation;
  bool advanced;
};

const NewDocument kNewDocuments[] = {
    {"simce-vt100.cf", "Brevann", "SimCE", "Sim", EMUL_VT100, true},
    {"simce-vt220.cf", "Brevann", "SimCE", "Sim", EMUL_VT220, true},
    {"simce-hp700.cf", "Brevann", "SimCE", "Sim", EMUL_HP700, true},
    {"simce-3270.cf", "Brevann", "SimCE", "Sim", EMUL_3270, true},
    {"simce-5250.cf", "Brevann", "SimCE", "Sim", EMUL_5250, true},
    {"simce-vt100-standard.cf", "Brevann", "SimCE", "Sim", EMUL_VT100, false},
    {"symbol-vt100-standard.cf", "Symbol", "3840-46", "Spectrum-24", EMUL_VT100, false},
    {"symbol-5250-standard.cf", "Symbol", "3840-46", "Spectrum-24", EMUL_5250, false},
};

class NewDocuments : public CorvalaTest {};

TEST_F(NewDocuments, AreWrittenInTheDesktopsOwnForm) {
  shipped_home();
  ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
  const fs::path fixtures = std::getenv("NEW_DOCUMENTS");
  for (const NewDocument& n : kNewDocuments) {
    SCOPED_TRACE(n.fixture);
    close();
    choice(n.maker, n.model, n.radio, n.emulation);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", n.advanced ? 1 : 0);
    ASSERT_TRUE(launch());
    command(ID_FILE_NEW);
    gui([&] { ASSERT_TRUE(doc()->DoSave((site_ / "new.cf").string())); });
    EXPECT_EQ(read_text(site_ / "new.cf"), read_text(fixtures / n.fixture));
    // Saved again, the file it now is comes back the same.
    gui([&] { ASSERT_TRUE(doc()->DoSave((site_ / "new.cf").string())); });
    EXPECT_EQ(read_text(site_ / "new.cf"), read_text(fixtures / n.fixture));
  }
}

}  // namespace
}  // namespace corvtest
