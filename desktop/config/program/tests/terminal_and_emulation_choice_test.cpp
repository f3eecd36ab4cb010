// The terminal (maker, model, radio) and the emulation a configuration is
// for, as the real program chooses them: Settings > Emulation..., Settings
// > Options... (the real Terminal Loader) and File > Wizard... driven as a
// person drives them, files opened one after another, and File > Save. The
// saved bytes are given whole, the hand-held's own loader (`engtool cfg
// dump`) reads each file before and after, and Terminal > Send
// Configuration Files names what the terminal is sent.
//
//   - An OK or a Finish that changes nothing changes nothing in the file (a
//     site's own key map stays, and is what a send names; the wizard's host
//     list stays as it was); a new emulation of another family brings the
//     Symbol key map of that family.
//   - An opened file's terminal is a terminal of the catalogue that agrees
//     with what the file names, never the rest of the last file's; a save
//     writes no terminal or radio that neither the file named nor the user
//     chose.
//   - Options and the wizard never pair a terminal with an emulation it
//     does not offer.
//   - Only a file of the VT family, which reads the auto-login keys, takes
//     its logon script from them.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <chrono>
#include <functional>
#include <map>

#include "corvala_fixture.h"
#include "emulation_dlg.h"
#include "engine_dump.h"
#include "page_visits.h"
#include "terminal_loader_dlg.h"
#include "wizard_sheet.h"

namespace corvtest {
namespace {

constexpr const char* kEmulationTitle = "Emulation";
constexpr const char* kLoaderTitle = "DovaClient Terminal Loader";
constexpr const char* kWizardTitle = "DovaClient Wizard";

// The Symbol DOS terminal's 5250 file of a site with its own key map, and
// the same for the VT family.
const std::string kSymbol5250 =
    "emul=5250;\r\nmfg=Symbol;\r\nterminal=3840-46;\r\nradio=Spectrum-24;\r\ntamblin=mykeys;\r\nbeep_dur=150;\r\n";
const std::string kSymbolVt100 =
    "emul=vt100;\r\nmfg=Symbol;\r\nterminal=3840-46;\r\nradio=Spectrum-24;\r\ntamblin=mykeys;\r\nbeep_dur=150;\r\n";

const char* family(const std::string& text) {
  return text.find("emul=5250") != std::string::npos   ? "5250"
         : text.find("emul=3270") != std::string::npos ? "3270"
                                                        : "vt";
}

// What the status bar's panes show: emulation, maker, model.
struct Panes {
  std::string emulation, maker, model;
  bool operator==(const Panes&) const = default;
  friend void PrintTo(const Panes& p, std::ostream* os) { *os << p.emulation << " | " << p.maker << " | " << p.model; }
};

class Choices : public CorvalaTest {
 public:
  using CorvalaTest::command;
  using CorvalaTest::gui;
  using ProgramTest::boxes;

  void SetUp() override {
    CorvalaTest::SetUp();
    catalogue();
    ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
  }

  // The program started with `advanced` pages and the terminal choice,
  // its real dialogs installed.
  void start(bool advanced, const char* maker = "Brevann", const char* model = "SimCE", const char* radio = "Sim",
             int emulation = EMUL_VT100) {
    choice(maker, model, radio, emulation);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", advanced ? 1 : 0);
    ASSERT_TRUE(launch());
    CorvalaDialogHooks().emulation = RunEmulationDialog;
    CorvalaDialogHooks().wizard = RunWizard;
    InstallLoadDialogs();
  }
  // Writes `text` as the file `name` of the site and opens it.
  fs::path open(const std::string& name, const std::string& text) {
    const fs::path file = site_ / name;
    write_text(file, text);
    open_document(file);
    return file;
  }
  Panes panes() {
    Panes p;
    gui([&] {
      frame()->UpdatePanes();
      auto text = [this](int id) { return frame()->Pane(id)->text().toStdString(); };
      p = {text(ID_INDICATOR_EMULATION), text(ID_INDICATOR_MANUFACTURER), text(ID_INDICATOR_TERMINAL)};
    });
    return p;
  }

  // Runs the menu command `id`, whose modal dialog is titled `title`, and
  // takes the steps (devctl words after the title) in it; waits until the
  // command has returned.
  void dialog(int id, const char* title, const std::vector<std::vector<std::string>>& steps) {
    AsyncDialog dlg([this, id] {
      trigger_command(id);
      return 0;
    });
    ASSERT_TRUE(eventually([&] { return shown(title); })) << boxes();
    for (std::vector<std::string> s : steps) {
      s.insert(s.begin() + 1, title);
      step(s);
    }
    EXPECT_TRUE(eventually([&] { return dlg.ended(); })) << title;
  }
  void emulation_ok(const char* word = nullptr) {
    std::vector<std::vector<std::string>> steps;
    if (word) steps.push_back({"set", "m_list", word});
    steps.push_back({"press", "id1"});
    dialog(ID_SETTINGS_EMULATION, kEmulationTitle, steps);
  }
  // Options with the terminal chosen (none: OK as it opens).
  void options(const std::vector<std::string>& terminal = {}) {
    std::vector<std::vector<std::string>> steps;
    if (!terminal.empty())
      steps = {{"set", "id1000", terminal[0]}, {"set", "id1001", terminal[1]}, {"set", "id1048", terminal[2]}};
    steps.push_back({"press", "id1007"});
    dialog(ID_SETTINGS_OPTIONS, kLoaderTitle, steps);
  }
  // The wizard from its first page to Finish; `terminal` chosen on page 2
  // and `emulation` on page 3 when given.
  void wizard(const std::vector<std::string>& terminal = {}, const char* emulation = nullptr) {
    const std::vector<std::string> next = {"press", "id12324"};
    std::vector<std::vector<std::string>> steps = {next};
    if (!terminal.empty())
      steps.insert(steps.end(),
                   {{"set", "id1000", terminal[0]}, {"set", "id1001", terminal[1]}, {"set", "id1048", terminal[2]}});
    steps.push_back(next);
    if (emulation) steps.push_back({"set", "id1070", emulation});
    steps.insert(steps.end(), {next, {"press", "id12325"}});
    dialog(ID_FILE_WIZARD, kWizardTitle, steps);
  }
  // Terminal > Send Configuration Files with a Terminal Loader that keeps
  // the names of the files it is given.
  std::vector<std::string> send_list() {
    std::vector<std::string> names;
    auto loader = CorvalaDialogHooks().terminalLoader;
    CorvalaDialogHooks().terminalLoader = [&names](const TerminalLoaderCall& c, QWidget*) {
      if (c.fileList)
        for (const CTransferFile& f : *c.fileList) names.push_back(f.m_source);
      return plat::IDOK;
    };
    command(ID_TERMINAL_SEND_CONFIG);
    CorvalaDialogHooks().terminalLoader = loader;
    return names;
  }
  bool sends(const std::string& name) {
    const std::vector<std::string> sent = send_list();
    return std::find(sent.begin(), sent.end(), name) != sent.end();
  }
  // Changes a control of the pages as a person does.
  void change(const char* key, const char* value) {
    bool done = false;
    gui([&] { done = change_control(view()->Sheet(), click_every_tab(view()->Sheet()), key, value); });
    ASSERT_TRUE(done) << "no page takes " << key << " " << value;
  }
};

// ------------------------------------------- OK and Finish with no change

struct Unchanged {
  const char* name;
  std::string file;
  bool advanced;
  std::function<void(Choices&)> act;
  std::string saved;   // the file after File > Save
  std::string keymap;  // the key map a send names
  std::map<std::string, std::string> reads;  // keys the hand-held reads otherwise after
};

const Unchanged kUnchanged[] = {
    {"Emulation OK as it opens", kSymbol5250, false, [](Choices& t) { t.emulation_ok(); }, kSymbol5250, "mykeys.cfk",
     {}},
    {"Emulation OK with the same entry chosen again", kSymbol5250, false,
     [](Choices& t) { t.emulation_ok("5250"); }, kSymbol5250, "mykeys.cfk", {}},
    {"Emulation OK on the VT family's file", kSymbolVt100, false, [](Choices& t) { t.emulation_ok(); }, kSymbolVt100,
     "mykeys.cfk", {}},
    {"Wizard Finish with nothing changed", kSymbol5250, false, [](Choices& t) { t.wizard(); }, kSymbol5250,
     "mykeys.cfk", {}},
    {"Wizard Finish on the Advanced pages", kSymbol5250, true, [](Choices& t) { t.wizard(); }, kSymbol5250,
     "mykeys.cfk", {}},
    {"Options OK as it opens", kSymbol5250, false, [](Choices& t) { t.options(); }, kSymbol5250, "mykeys.cfk", {}},
    // A new emulation of the same family keeps the site's map; one of
    // another family brings the Symbol map of that family.
    {"Emulation vt220 for a vt100 file", kSymbolVt100, false, [](Choices& t) { t.emulation_ok("vt220"); },
     "emul=vt220;\r\nmfg=Symbol;\r\nterminal=3840-46;\r\nradio=Spectrum-24;\r\ntamblin=mykeys;\r\nbeep_dur=150;\r\n",
     "mykeys.cfk", {{"emul", "220"}}},
    {"Emulation vt100 for a 5250 file", kSymbol5250, false, [](Choices& t) { t.emulation_ok("vt100"); },
     "emul=vt100;\r\nmfg=Symbol;\r\nterminal=3840-46;\r\nradio=Spectrum-24;\r\ntamblin=3840-461;\r\nbeep_dur=150;\r\n",
     "3840-461.cfk", {}},
};

class OkWithNoChange : public Choices, public ::testing::WithParamInterface<Unchanged> {};

void PrintTo(const Unchanged& c, std::ostream* os) { *os << c.name; }

TEST_P(OkWithNoChange, ChangesNothingInTheFile) {
  const Unchanged& c = GetParam();
  start(c.advanced, "Symbol", "3840-46", "Spectrum-24", EMUL_5250);
  const fs::path file = open("site.cf", c.file);
  const EngineDump before = engine_read(file, family(c.file));
  c.act(*this);
  if (HasFatalFailure()) return;
  command(ID_FILE_SAVE);
  EXPECT_EQ(read_text(file), c.saved) << boxes();
  EXPECT_TRUE(sends(c.keymap)) << c.keymap;
  // The same family's loader reads it as before, but for the emulation.
  if (std::string(family(c.saved)) == family(c.file)) {
    const EngineDump after = engine_read(file, family(c.saved));
    ASSERT_GT(after.entries, 0);
    expect_read_as_before(before, after, c.reads);
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, OkWithNoChange, ::testing::ValuesIn(kUnchanged),
                         [](const ::testing::TestParamInfo<Unchanged>& i) { return case_name(i.param.name); });

// The wizard's Finish with the host list as it was leaves velmar.srv alone:
// a file of comments alone stays (a send still gives the terminal its empty
// list), and a list keeps its bytes and its time, by which the management
// server decides whether to send it again.
TEST_F(Choices, TheWizardsFinishLeavesAnUnchangedServerListAlone) {
  start(true, "Symbol", "3840-46", "Spectrum-24", EMUL_5250);
  open("site.cf", kSymbol5250);
  for (const std::string list : {"# the site's hosts: none yet\r\n", "10.0.0.1,23,alpha;\r\n# spare\r\n"}) {
    SCOPED_TRACE(list);
    const fs::path file = site_ / "velmar.srv";
    write_text(file, list);
    const auto time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(file, time);
    wizard();
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(read_text(file), list);
    EXPECT_EQ(fs::last_write_time(file), time);
    EXPECT_TRUE(sends("velmar.srv"));
  }
}

// ------------------------------------------------- the terminal of a file

const std::string kAcme = "mfg=Acme;\r\nterminal=X1;\r\nradio=Foo;\r\nemul=3270;\r\n";
const std::string kHhp = "mfg=HHP;\r\nterminal=Dolphin_72;\r\nradio=Spectrum-24;\r\nemul=vt100;\r\n";
const std::string kChoiceLines = "mfg=Brevann;\r\nterminal=SimCE;\r\nradio=Sim;\r\n";

struct Opened {
  const char* name;
  std::string first;  // the file opened before it (empty: none)
  std::string file;   // opened, a key changed, saved
  Panes panes;        // after it was opened
  std::function<void(Choices&)> act;  // before the change
  Panes panes_after;
  std::string saved;
};

const Opened kOpened[] = {
    {"a maker alone after another terminal's file", kAcme, "emul=vt220;\r\nmfg=Brevann;\r\n",
     {"vt220", "Brevann", "SimCE"}, nullptr, {"vt220", "Brevann", "SimCE"},
     "emul=vt220;\r\nmfg=Brevann;\r\nendkey=pf5;\r\n"},
    {"a maker in other letters", kAcme, "emul=vt220;\r\nmfg=symbol;\r\n", {"vt220", "Symbol", "3840-46"}, nullptr,
     {"vt220", "Symbol", "3840-46"}, "emul=vt220;\r\nmfg=symbol;\r\nendkey=pf5;\r\n"},
    {"a model alone", kAcme, "emul=5250;\r\nterminal=7500;\r\n", {"5250", "Symbol", "7500"}, nullptr,
     {"5250", "Symbol", "7500"}, "emul=5250;\r\nterminal=7500;\r\nendkey=pf5;\r\n"},
    {"a maker named twice, the last as the hand-held takes it", kAcme, "emul=5250;\r\nmfg=HHP;\r\nmfg=Stellum;\r\n",
     {"5250", "Stellum", "S100"}, nullptr, {"5250", "Stellum", "S100"},
     "emul=5250;\r\nmfg=HHP;\r\nmfg=Stellum;\r\nendkey=pf5;\r\n"},
    {"a maker the catalogue does not have", kAcme, "emul=vt100;\r\nmfg=Zed;\r\n", {"vt100", "Zed", ""}, nullptr,
     {"vt100", "Zed", ""}, "emul=vt100;\r\nmfg=Zed;\r\nendkey=pf5;\r\n"},
    {"a whole terminal the catalogue does not have", "", kAcme, {"3270", "Acme", "X1"}, nullptr,
     {"3270", "Acme", "X1"}, kAcme + "endkey=pf5;\r\n"},
    // A file that names no terminal keeps the choice, which a save writes,
    // while that terminal runs its emulation.
    {"no terminal named", "", "emul=5250;\r\n", {"5250", "Brevann", "SimCE"}, nullptr, {"5250", "Brevann", "SimCE"},
     "emul=5250;\r\nendkey=pf5;\r\n" + kChoiceLines},
    {"no terminal named after a terminal the catalogue does not have", kAcme, "emul=5250;\r\n",
     {"5250", "Symbol", "3840-46"}, nullptr, {"5250", "Symbol", "3840-46"}, "emul=5250;\r\nendkey=pf5;\r\n"},
    {"no terminal named after one that does not run the file's emulation", kHhp, "emul=5250;\r\n",
     {"5250", "Symbol", "3840-46"}, nullptr, {"5250", "Symbol", "3840-46"}, "emul=5250;\r\nendkey=pf5;\r\n"},
    // What the user chooses is written; an OK that changes nothing writes
    // nothing.
    {"a maker alone, then a terminal chosen in Options", kAcme, "emul=vt220;\r\nmfg=Brevann;\r\n",
     {"vt220", "Brevann", "SimCE"}, [](Choices& t) { t.options({"Symbol", "3840-46", "Spectrum-24"}); },
     {"vt220", "Symbol", "3840-46"}, "emul=vt220;\r\nmfg=Symbol;\r\nendkey=pf5;\r\nterminal=3840-46;\r\nradio=Spectrum-24;\r\n"},
    {"a maker alone, then Options OK as it opens", kAcme, "emul=vt220;\r\nmfg=Brevann;\r\n",
     {"vt220", "Brevann", "SimCE"}, [](Choices& t) { t.options(); }, {"vt220", "Brevann", "SimCE"},
     "emul=vt220;\r\nmfg=Brevann;\r\nendkey=pf5;\r\n"},
    {"a maker alone, then the wizard's Finish with nothing changed", kAcme, "emul=vt220;\r\nmfg=Brevann;\r\n",
     {"vt220", "Brevann", "SimCE"}, [](Choices& t) { t.wizard(); }, {"vt220", "Brevann", "SimCE"},
     "emul=vt220;\r\nmfg=Brevann;\r\nendkey=pf5;\r\n"},
    {"a maker alone, then a terminal chosen in the wizard", kAcme, "emul=vt220;\r\nmfg=Brevann;\r\n",
     {"vt220", "Brevann", "SimCE"}, [](Choices& t) { t.wizard({"Casio", "DT-5200", "Spectrum-24"}); },
     {"vt220", "Casio", "DT-5200"},
     "emul=vt220;\r\nmfg=Casio;\r\nendkey=pf5;\r\nterminal=DT-5200;\r\nradio=Spectrum-24;\r\n"},
};

class OpenedFile : public Choices, public ::testing::WithParamInterface<Opened> {};

void PrintTo(const Opened& c, std::ostream* os) { *os << c.name; }

TEST_P(OpenedFile, TakesATerminalThatAgreesWithItAndSavesOnlyWhatTheUserChose) {
  const Opened& c = GetParam();
  start(true);
  if (!c.first.empty()) open("first.cf", c.first);
  const fs::path file = open("second.cf", c.file);
  EXPECT_EQ(panes(), c.panes);
  const EngineDump before = engine_read(file, family(c.file));
  if (c.act) c.act(*this);
  if (HasFatalFailure()) return;
  EXPECT_EQ(panes(), c.panes_after);
  change("endkey", "pf5");
  command(ID_FILE_SAVE);
  EXPECT_EQ(read_text(file), c.saved) << boxes();
  const EngineDump after = engine_read(file, family(c.saved));
  ASSERT_GT(after.entries, 0);
  expect_read_as_before(before, after, {{"endkey", "pf5"}});
}

INSTANTIATE_TEST_SUITE_P(Files, OpenedFile, ::testing::ValuesIn(kOpened),
                         [](const ::testing::TestParamInfo<Opened>& i) { return case_name(i.param.name); });

// ------------------------------------- terminals and the emulations they run

// Options on a 5250 file: a terminal that does not run 5250 is not paired
// with it. The box asks; Yes: the emulation follows the terminal (its
// family's key lines go, the rest stays); No: the terminal before stays.
TEST_F(Choices, OptionsNeverPairsATerminalWithAnEmulationItDoesNotOffer) {
  const std::string file_text = "emul=5250;\r\nmfg=Symbol;\r\nterminal=3840-46;\r\nradio=Spectrum-24;\r\n"
                                "beep_dur=150;\r\nallow_cm=no;\r\n";
  struct Case {
    const char* answer;
    Panes panes;
    std::string saved;
  } cases[] = {
      {"NO", {"5250", "Symbol", "3840-46"}, file_text},
      {"YES", {"vt100", "HHP", "Dolphin_72"},
       "emul=vt100;\r\nmfg=HHP;\r\nterminal=Dolphin_72;\r\nradio=Spectrum-24;\r\nbeep_dur=150;\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    close();
    start(true, "Symbol", "3840-46", "Spectrum-24", EMUL_5250);
    const fs::path file = open("site.cf", file_text);
    answers(std::string("*\tThe HHP Dolphin_72 does not offer the 5250 emulation.*\t") + c.answer + "\n");
    options({"HHP", "Dolphin_72", "Spectrum-24"});
    EXPECT_NE(boxes().find("The HHP Dolphin_72 does not offer the 5250 emulation.\\nChange the emulation to vt100?"),
              std::string::npos)
        << boxes();
    EXPECT_EQ(panes(), c.panes);
    EXPECT_EQ(profile("Terminal"), c.panes.model);
    EXPECT_EQ(profile_int("Emulation"), EmulationCode(c.panes.emulation.c_str()));
    command(ID_FILE_SAVE);
    EXPECT_EQ(read_text(file), c.saved);
  }
}

// Options on a file whose terminal the catalogue does not have, and whose
// emulation no terminal of the catalogue runs: the terminal it opens with is
// the default, which is not paired with that emulation either.
TEST_F(Choices, OptionsOnAnEmulationNoTerminalRunsAsksForOneItDoes) {
  catalogue(
      "[Symbol;3840-46;Spectrum-24;SELVO]\r\n[Symbol;3840-46;Spectrum-24;5250]\r\n[Casio;DT-5200;Spectrum-24;5250]\r\n");
  start(true, "Symbol", "3840-46", "Spectrum-24", EMUL_5250);
  open("site.cf", kAcme);
  EXPECT_EQ(panes(), (Panes{"3270", "Acme", "X1"}));
  answers("*\tThe Symbol 3840-46 does not offer the 3270 emulation.\\nChange the emulation to vt100?\tYES\n");
  options();
  EXPECT_EQ(panes(), (Panes{"vt100", "Symbol", "3840-46"})) << boxes();
}

// The wizard's emulations are those of the terminal page 2 shows; one that
// does not run the view's emulation has its first selected, which Finish
// gives.
TEST_F(Choices, TheWizardOffersTheEmulationsOfTheTerminalChosen) {
  start(true, "Symbol", "3840-46", "Spectrum-24", EMUL_5250);
  const fs::path file = open("site.cf", kSymbol5250);
  struct Page3 {
    std::vector<std::string> terminal;
    std::vector<std::string> emulations;  // "*" marks the selected one
  } pages[] = {
      {{"Symbol", "3840-46", "Spectrum-24"}, {"vt100", "vt220", "hp700", "5250*", "3270"}},
      {{"Symbol", "MC9000", "Spectrum-One"}, {"vt100", "vt220", "hp700", "5250*"}},
      {{"Stellum", "S100", "Spectrum-24"}, {"5250*"}},
      {{"HHP", "Dolphin_72", "Spectrum-24"}, {"vt100*", "vt220"}},
  };
  AsyncDialog dlg([this] {
    trigger_command(ID_FILE_WIZARD);
    return 0;
  });
  ASSERT_TRUE(eventually([&] { return shown(kWizardTitle); }));
  step({"press", kWizardTitle, "id12324"});
  for (const Page3& p : pages) {
    SCOPED_TRACE(p.terminal[1]);
    step({"set", kWizardTitle, "id1000", p.terminal[0]});
    step({"set", kWizardTitle, "id1001", p.terminal[1]});
    step({"set", kWizardTitle, "id1048", p.terminal[2]});
    step({"press", kWizardTitle, "id12324"});
    std::vector<std::string> shown_items;
    ASSERT_TRUE(eventually([&] {
      shown_items.clear();
      gui([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* sheet = qobject_cast<CWizardSheet*>(w); sheet && sheet->isVisible()) {
            auto* l = sheet->findChild<QListWidget*>("id1070");
            for (int i = 0; l && l->isVisible() && i < l->count(); ++i)
              shown_items.push_back(l->item(i)->text().toStdString() + (l->item(i)->isSelected() ? "*" : ""));
            if (p.terminal[0] == "HHP") shot(sheet, "wizard-3-terminal-emulations.png");
          }
      });
      return !shown_items.empty();
    }));
    EXPECT_EQ(shown_items, p.emulations);
    step({"press", kWizardTitle, "id12323"});  // Back to page 2
  }
  step({"press", kWizardTitle, "id12324"});
  step({"press", kWizardTitle, "id12324"});
  step({"press", kWizardTitle, "id12325"});
  ASSERT_TRUE(eventually([&] { return dlg.ended(); }));
  EXPECT_EQ(panes(), (Panes{"vt100", "HHP", "Dolphin_72"}));
  EXPECT_EQ(profile_int("Emulation"), EMUL_VT100);
}

// The Emulation dialog offers what the chosen terminal runs; for a terminal
// the catalogue does not have, what its maker's do.
TEST_F(Choices, TheEmulationDialogOffersWhatTheTerminalRuns) {
  struct Case {
    std::vector<std::string> terminal;
    std::vector<std::string> items;  // "*" marks the selected one
  } cases[] = {
      {{"Symbol", "MC9000", "Spectrum-One"}, {"vt100", "vt220", "hp700", "5250*"}},
      {{"Symbol", "3840-46", "Spectrum-24"}, {"vt100", "vt220", "hp700", "5250*", "3270"}},
      {{"Symbol", "Gone", "Spectrum-24"}, {"vt100", "vt220", "hp700", "5250*", "3270"}},
      {{"Stellum", "S100", "Spectrum-24"}, {"5250*"}},
  };
  start(true, "Symbol", "3840-46", "Spectrum-24", EMUL_5250);
  open("site.cf", kSymbol5250);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal[1]);
    choice(c.terminal[0], c.terminal[1], c.terminal[2], EMUL_5250);
    AsyncDialog dlg([this] {
      trigger_command(ID_SETTINGS_EMULATION);
      return 0;
    });
    ASSERT_TRUE(eventually([&] { return shown(kEmulationTitle); }));
    std::vector<std::string> items;
    gui([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CEmulationDlg*>(w); d && d->isVisible()) {
          auto* l = d->findChild<QListWidget*>("m_list");
          for (int i = 0; i < l->count(); ++i)
            items.push_back(l->item(i)->text().toStdString() + (l->item(i)->isSelected() ? "*" : ""));
          if (c.terminal[1] == "MC9000") shot(d, "emulation-mc9000.png");
        }
    });
    EXPECT_EQ(items, c.items);
    step({"press", kEmulationTitle, "id2"});
    EXPECT_TRUE(eventually([&] { return dlg.ended(); }));
  }
}

// --------------------------------------------------------- logon scripts

struct Logon {
  const char* name;
  std::string file;
  std::string saved;  // after rvid was changed and File > Save
  const char* script;  // the script a send names; empty: none
};

const Logon kLogons[] = {
    {"a 3270 file with the VT logon keys", "emul=3270;\r\nautologinname=1;\r\nrvid=on;\r\n",
     "emul=3270;\r\nautologinname=1;\r\nrvid=off;\r\n" + kChoiceLines, ""},
    {"a 5250 file with both logon keys", "emul=5250;\r\nautologinname=1;\r\nautologinpassword=1;\r\nrvid=on;\r\n",
     "emul=5250;\r\nautologinname=1;\r\nautologinpassword=1;\r\nrvid=off;\r\n" + kChoiceLines, ""},
    {"a 5250 file's own use of a built-in script", "emul=5250;\r\ndialog=symvt2;\r\nautologinname=0;\r\nrvid=on;\r\n",
     "emul=5250;\r\ndialog=symvt2;\r\nautologinname=0;\r\nrvid=off;\r\n" + kChoiceLines, "symvt2.cmd"},
    // The VT family reads them: its script follows them.
    {"a vt220 file that sends the user ID", "emul=vt220;\r\nautologinname=1;\r\nrvid=on;\r\n",
     "emul=vt220;\r\nautologinname=1;\r\nrvid=off;\r\ndialog=symvt1;\r\n" + kChoiceLines, "symvt1.cmd"},
};

class LogonScript : public Choices, public ::testing::WithParamInterface<Logon> {};

void PrintTo(const Logon& c, std::ostream* os) { *os << c.name; }

TEST_P(LogonScript, ComesFromTheLogonKeysOnlyForTheVtFamily) {
  const Logon& c = GetParam();
  start(true);
  const fs::path file = open("site.cf", c.file);
  const EngineDump before = engine_read(file, family(c.file));
  change("rvid", "0");
  command(ID_FILE_SAVE);
  EXPECT_EQ(read_text(file), c.saved) << boxes();
  const std::vector<std::string> sent = send_list();
  for (const char* script : {"symvt1.cmd", "symvt2.cmd"})
    EXPECT_EQ(std::find(sent.begin(), sent.end(), script) != sent.end(), c.script == std::string(script)) << script;
  const EngineDump after = engine_read(file, family(c.saved));
  ASSERT_GT(after.entries, 0);
  std::map<std::string, std::string> changed = {{"rvid", "0"}};
  if (*c.script && c.file.find("dialog=") == std::string::npos) changed["dialog"] = after.keys.at("dialog").first;
  expect_read_as_before(before, after, changed);
}

INSTANTIATE_TEST_SUITE_P(Files, LogonScript, ::testing::ValuesIn(kLogons),
                         [](const ::testing::TestParamInfo<Logon>& i) { return case_name(i.param.name); });

}  // namespace
}  // namespace corvtest
