// The configuration document on its own: the send list per maker and
// platform, the platform flags from the catalogue, the defaults of a new
// document, what opening takes from a file (emulation, terminal, auto-login
// script), what saving writes and what a failed save leaves, and arbitrary
// catalogue, printer and program files given to the readers of this program.
#include <gtest/gtest.h>

#include <QComboBox>
#include <random>

#include "about_dlg.h"
#include "config_page.h"
#include "corvala_fixture.h"
#include "platform/files.h"
#include "upload_file_dlg.h"

using namespace corvtest;

namespace {

// An unknown key gives "<no key>" instead of a null dereference, so a misspelt key in a table
// shows up as a plain mismatch.
std::string field(const TermConfig& rec, const char* key) {
  const ConfigKeyDef* d = FindConfigKey(key);
  return d ? ConfigField(&rec, *d) : "<no key>";
}

// Writes straight into the record, past the document, so the modified flag does not change; a test
// that needs the flag has to call SetModifiedFlag itself.
void set(TermConfig& rec, const char* key, const char* value) { ConfigSetKey(&rec, key, value); }

// Flattens each entry to "kind:source" and adds ">target" only when the two names differ. An
// expected "1:tnvt.cf" therefore also checks that the target is tnvt.cf. In the tables below kind
// 1 carries file names and kind 2 carries commands.
std::vector<std::string> shown(const CTransferList& list) {
  std::vector<std::string> out;
  for (const CTransferFile& f : list)
    out.push_back(std::to_string(f.m_kind) + ":" + f.m_source + (f.m_target != f.m_source ? ">" + f.m_target : ""));
  return out;
}

class Document : public CorvalaTest {
 protected:
  // The base set-up runs first, since the catalogue goes into the site it prepares. Tests that
  // need other sections call catalogue again with their own text.
  void SetUp() override {
    CorvalaTest::SetUp();
    catalogue();
  }
};

// The lists are compared as whole vectors, so the order counts as much as the content: clean-up
// commands first, then the configuration, the object files, and last the server and table files of
// the home.
TEST_F(Document, SendListFollowsTheMakerThePlatformAndTheHomesFiles) {
  // The DOS form changes to the root and then runs one loop per extension. It covers the same ten
  // extensions in the same order as the plain list below, so an extension added to one belongs in
  // the other too.
  const std::vector<std::string> dos_cleanup = {
      "2:cd \\",
      "2:for %%i in (*.sdm) do del %%i",
      "2:for %%i in (*.cfk) do del %%i",
      "2:for %%i in (*.sce) do del %%i",
      "2:for %%i in (*.tsf) do del %%i",
      "2:for %%i in (*.dcm) do del %%i",
      "2:for %%i in (*.cmd) do del %%i",
      "2:for %%i in (*.sdc) do del %%i",
      "2:for %%i in (*.kbm) do del %%i",
      "2:for %%i in (*.hld) do del %%i",
      "2:for %%i in (*.log) do del %%i"};
  const std::vector<std::string> cleanup = {"2:del *.sdm >nul", "2:del *.cfk >nul", "2:del *.sce >nul",
                                            "2:del *.tsf >nul", "2:del *.dcm >nul", "2:del *.cmd >nul",
                                            "2:del *.sdc >nul", "2:del *.kbm >nul", "2:del *.hld >nul",
                                            "2:del *.log >nul"};
  // Takes the first list by value, so the shared clean-up list stays intact for the next case that
  // uses it.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    const char* maker;
    int dos;
    // Decides the name the configuration is sent under. With 0 it is tnvt.cf for 5250, VT100 and
    // VT220 alike; with 1 it follows the emulation, as in tn32.cf, tn52.cf and tnselvo.cf.
    int multiple;  // MultipleEmulation
    int emul;
    // When false the document has no path, so the list holds no configuration entry and starts
    // directly with the object files, as in the last case.
    bool saved;                    // the document has a file
    // A file that is present is sent. For Symbol and Brevann a missing environment or table file
    // becomes a del command, but a missing velmar.srv does not: the Brevann case lacks it and
    // expects no line for it.
    std::vector<std::string> home;  // files of the home
    std::vector<std::pair<const char*, const char*>> keys;
    std::vector<std::string> expected;
  } cases[] = {
      {"a Casio DOS terminal: no clean-up, no deletes for missing files",
       "Casio", 1, 0, EMUL_5250, true, {"tnenvcom.cf"},
       {{"scanmap", "smap"}, {"tamblin", "keys"}},
       {"1:tnvt.cf", "1:smap.sdm", "1:keys.cfk", "1:tnenvcom.cf"}},
      {"Stellum and IntelInst DOS terminals are cleaned up by nobody either",
       "IntelInst", 1, 0, EMUL_VT100, true, {}, {}, {"1:tnvt.cf"}},
      {"a Symbol DOS terminal: the DOS loops, then deletes for what the home lacks",
       "Symbol", 1, 0, EMUL_VT220, true, {"velmar.srv", "tnenvcom.cf", "e2ahex.tb"},
       {{"dialog", "login"}},
       join(dos_cleanup, {"1:tnvt.cf", "1:login.cmd", "1:velmar.srv", "2:del tnenv.cf >nul", "1:tnenvcom.cf",
                          "2:del a2ehex.tb >nul", "1:e2ahex.tb"})},
      {"a CE terminal with several emulations: 3270 goes as tn32.cf",
       "Brevann", 0, 1, EMUL_3270, true, {"tnenv.cf", "a2ehex.tb"},
       {},
       join(cleanup, {"1:tn32.cf", "1:tnenv.cf", "2:del tnenvcom.cf >nul", "1:a2ehex.tb", "2:del e2ahex.tb >nul"})},
      {"several emulations, 5250 and the VT family", "Casio", 1, 1, EMUL_5250, true, {}, {}, {"1:tn52.cf"}},
      {"several emulations, hp700", "Casio", 1, 1, EMUL_HP700, true, {}, {}, {"1:tnselvo.cf"}},
      {"every object key in its order; a screen format's filter file when it is there",
       "Casio", 1, 0, EMUL_5250, false, {"scr.fsc"},
       {{"tamblin", "k"}, {"kmacro", "m"}, {"dspmap", "d"}, {"pinit", "p"}, {"dialog", "c"}, {"tsf", "scr"},
        {"sctl", "s"}, {"ravelin", "r"}, {"scanmap", "a"}},
       {"1:a.sdm", "1:r.sce", "1:s.sdc", "1:scr.tsf", "1:scr.fsc", "1:c.cmd", "1:p.ini", "1:d.dcm", "1:m.kbm",
        "1:k.cfk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home, so a file left by an earlier case would add entries to the next
    // list. The configuration names are removed too, because BuildSendList itself creates them and
    // an old copy would satisfy the content check at the end. Removing a file that is not there is
    // no error.
    for (const char* f : {"tnvt.cf", "tn32.cf", "tn52.cf", "tnselvo.cf", "velmar.srv", "tnenv.cf", "tnenvcom.cf",
                          "a2ehex.tb", "e2ahex.tb", "scr.fsc"})
      fs::remove(site_ / f);
    for (const std::string& f : c.home) write_text(site_ / f, "x");
    choice(c.maker, "M", "R", c.emul);
    ProgramProfile()->WriteProfileInt("Settings\\Operations", "MultipleEmulation", c.multiple);
    SetCurrentEmulation(c.emul);
    CCorvalaDoc doc;
    // Set by hand instead of through ReadTerminalFlags, so the table alone decides between the DOS
    // loops and the plain del commands.
    doc.m_bDosTerminal = c.dos;
    // These keys go only into the record in memory, while mine.cf lacks them. The expected object
    // files thus show that the list is built from the record and not from the file's text.
    for (auto& [k, v] : c.keys) set(doc.m_config, k, v);
    if (c.saved) {
      fs::create_directories(root_ / "docs");
      // The text says 5250 whatever emulation the case runs, so finding it unchanged in the home
      // shows that the file is copied and not written anew from the record.
      write_text(root_ / "docs" / "mine.cf", "emul=5250;\r\nendkey=pf3;\r\n");
      doc.SetPathName((root_ / "docs" / "mine.cf").string());
    }
    CTransferList list;
    ASSERT_TRUE(doc.BuildSendList(list));
    EXPECT_EQ(shown(list), c.expected);
    // The document's file is copied into the home under the terminal's name.
    if (c.saved) { EXPECT_EQ(read_text(site_ / doc.ConfigurationName()), "emul=5250;\r\nendkey=pf3;\r\n"); }
  }
}

TEST_F(Document, ASendListStopsWhenTheConfigurationCannotBeCopied) {
  choice("Casio", "M", "R", EMUL_5250);
  CCorvalaDoc doc;
  doc.SetPathName((root_ / "gone.cf").string());  // no such file
  // Starts with an old entry to show that a failed build empties the list, so that a caller
  // ignoring the result has no earlier entries left to send.
  CTransferList list = {CTransferFile("old", "", 1)};
  EXPECT_FALSE(doc.BuildSendList(list));
  EXPECT_TRUE(list.empty());
  EXPECT_NE(boxes().find("Unable to copy " + (root_ / "gone.cf").string() + " to tnvt.cf"), std::string::npos)
      << boxes();
}

// Sections match on maker and model without regard to case, while radio and emulation are ignored.
// V1 shows the collecting: VARIABLE comes from its 5250 section and CE from
// "[acme;v1;Other;SELVO]", although the choice is radio R with VT100. Key names may be in any
// case, but the value "variable" in V2 does not count as VARIABLE.
TEST_F(Document, PlatformFlagsCollectOverTheTerminalsSections) {
  catalogue(
      "[Acme;D1;R;SELVO]\r\nDnCmd=x %s\r\n"
      "[Acme;C1;R;SELVO]\r\nce=true\r\n"
      "[Acme;C2;R;*]\r\nCE=false\r\n"
      "[Acme;C3;R;*]\r\nCE=FALSE extra words\r\n"
      "[Acme;W1;R;*]\r\nWINDOWS=TRUE more words\r\n"
      "[Acme;P1;R;*]\r\npalm=yes\r\n"
      "[Acme;V1;R;5250]\r\nTermSizes=VARIABLE\r\n"
      "[acme;v1;Other;SELVO]\r\nCe=1\r\n"
      "[Acme;V2;R;5250]\r\nTERMSIZES=variable\r\n"
      "[Acme;*;R;*]\r\nce=true\r\nTERMSIZES=VARIABLE\r\n"  // "*" names no model here
      "[Acme;D1]\r\nwindows=true\r\n");                   // its model field reads "D1]", not D1
  // A terminal is DOS when nothing marks it as CE, Windows or Palm. D1 has no such key and C2 has
  // CE=false, so both give 1,0,0,0, as does a model with no section. P1 gives four zeros: palm has
  // no flag here but still rules out DOS.
  struct Case {
    const char* model;
    int dos, ce, windows, variable;
  } cases[] = {
      {"D1", 1, 0, 0, 0}, {"C1", 0, 1, 0, 0}, {"C2", 1, 0, 0, 0}, {"C3", 1, 0, 0, 0}, {"W1", 0, 0, 1, 0},
      {"P1", 0, 0, 0, 0}, {"V1", 0, 1, 0, 1}, {"V2", 1, 0, 0, 0}, {"Nope", 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    choice("Acme", c.model, "R", EMUL_VT100);
    CCorvalaDoc doc;
    // Without this the expected zeros could simply be initial values; starting from 1 shows that
    // reading clears what an earlier terminal left.
    doc.m_bCeTerminal = doc.m_bWindowsTerminal = doc.m_bVariableTermSizes = 1;  // from an earlier terminal
    EXPECT_TRUE(doc.ReadTerminalFlags());
    EXPECT_EQ((std::array<int, 4>{doc.m_bDosTerminal, doc.m_bCeTerminal, doc.m_bWindowsTerminal,
                                  doc.m_bVariableTermSizes}),
              (std::array<int, 4>{c.dos, c.ce, c.windows, c.variable}));
  }
  // Without a catalogue: its message, and a DOS terminal with nothing else.
  fs::remove(site_ / "terminal" / "rffiles.txt");
  // DOS starts at 0 and CE at 1, the reverse of what is expected, so the failing path has to set
  // both flags itself before it returns.
  CCorvalaDoc doc;
  doc.m_bDosTerminal = 0;
  doc.m_bCeTerminal = 1;
  EXPECT_FALSE(doc.ReadTerminalFlags());
  EXPECT_EQ((std::array<int, 4>{doc.m_bDosTerminal, doc.m_bCeTerminal, doc.m_bWindowsTerminal,
                                doc.m_bVariableTermSizes}),
            (std::array<int, 4>{1, 0, 0, 0}));
  EXPECT_NE(boxes().find("Error opening rffiles.txt:  No such file or directory"), std::string::npos) << boxes();
}

// In Standard mode a Symbol DOS terminal gets a key map named after the model plus one digit for
// the emulation: 3840-46 gives 3840-461 for vt220, 3840-463 for 3270 and 3840-465 for 5250. The
// 7500 gets no such name but still takes the Standard beep values.
TEST_F(Document, ANewDocumentTakesTheDefaultsOfTheModeAndTheMaker) {
  struct Case {
    const char* name;
    const char* maker;
    const char* model;
    int emul;
    // 0 is Standard mode and 1 is Advanced; the value goes to the profile before the document is
    // made.
    int advanced;
    std::vector<std::pair<const char*, const char*>> expected;
  } cases[] = {
      {"Symbol DOS, Standard, vt220: the Standard values and the VT key map", "Symbol", "3840-46", EMUL_VT220, 0,
       {{"tamblin", "3840-461"}, {"cmode", "char"}, {"beep_dur", "100"}, {"beep_frq", "1000"}, {"bklite", "5"},
        {"emul", "vt100"}, {"ae_key", "stat"}}},
      {"Symbol DOS, Standard, 3270", "Symbol", "3840-46", EMUL_3270, 0, {{"tamblin", "3840-463"}, {"ae_key", "noop"}}},
      {"Symbol DOS, Standard, 5250", "Symbol", "3840-46", EMUL_5250, 0, {{"tamblin", "3840-465"}}},
      {"Symbol DOS, Advanced: the record's own defaults", "Symbol", "3840-46", EMUL_5250, 1,
       {{"tamblin", ""}, {"beep_dur", "150"}, {"beep_frq", "2048"}, {"bklite", "0"}}},
      {"the Symbol 7500 keeps its key map", "Symbol", "7500", EMUL_5250, 0, {{"tamblin", ""}, {"beep_dur", "100"}}},
      {"a Symbol CE terminal is no DOS terminal", "Symbol", "MC9000", EMUL_5250, 0, {{"tamblin", ""}}},
      {"Casio DOS: double high", "Casio", "DT-5200", EMUL_5250, 1, {{"dbl_hi", "yes"}, {"power", "180"}}},
      {"HHP on CE: no power time-out", "HHP", "Dolphin_72", EMUL_VT100, 1, {{"power", "0"}, {"dbl_hi", "no"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choice(c.maker, c.model, "Spectrum-24", c.emul);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", c.advanced);
    SetCurrentEmulation(c.emul);
    CCorvalaDoc doc;
    set(doc.m_config, "tamblin", "earlier");
    // The key map "earlier" plays the part of a previous document. The cases that expect an empty
    // tamblin show that OnNewDocument resets the record before it applies its defaults.
    ASSERT_TRUE(doc.OnNewDocument());
    for (auto& [k, v] : c.expected) EXPECT_EQ(field(doc.m_config, k), v) << k;
  }
  // A model name longer than the key map's field is cut to it.
  choice("Symbol", "ABCDEFGHIJKLMNOP", "Spectrum-24", EMUL_5250);
  // The added section carries no platform key, so the model reads as a DOS terminal and the key
  // map rule applies to it.
  catalogue(std::string(kCatalogue) + "[Symbol;ABCDEFGHIJKLMNOP;Spectrum-24;5250]\r\n");
  ProgramProfile()->WriteProfileInt("Settings", "Advanced", 0);
  CCorvalaDoc doc;
  ASSERT_TRUE(doc.OnNewDocument());
  // The model has 16 characters and the field holds 15, so the P is lost and no room remains for
  // the emulation digit 5.
  EXPECT_EQ(field(doc.m_config, "tamblin"), "ABCDEFGHIJKLMNO");
}

TEST_F(Document, OpeningTakesTheFilesEmulationAndTerminal) {
  choice("Symbol", "3840-46", "Spectrum-24", EMUL_5250);
  SetCurrentEmulation(EMUL_5250);
  // The cases run in order and share the profile. The third one makes Casio, DT-5200 and R9 the
  // choice, and the later files name no terminal, so they expect that choice to remain; moving a
  // case changes what the others must expect.
  struct Case {
    const char* name;
    std::string text;
    int emulation;  // afterwards
    std::array<const char*, 3> choice;
    // For the script, a user name alone gives symvt1 and name with password gives symvt2; a
    // password without a name counts as no auto-login and clears a built-in script. SYMVT1 in
    // capitals is still taken for a built-in one and replaced.
    std::vector<std::pair<const char*, const char*>> keys;
  } cases[] = {
      {"vt220 from a 5250 view: keys the file lacks read as a VT hand-held reads them",
       "emul=vt220;\r\nendkey=pf2;\r\n", EMUL_VT220, {"Symbol", "3840-46", "Spectrum-24"},
       {{"ae_key", "noop"}, {"endkey", "pf2"}, {"scank", "enter"}}},
      {"an emulation word the hand-held does not know reads as vt100", "emul=vt999;\r\n", EMUL_VT100,
       {"Symbol", "3840-46", "Spectrum-24"}, {}},
      {"the file's terminal becomes the choice", "emul=3270;\r\nmfg=Casio;\r\nterminal=DT-5200;\r\nradio=R9;\r\n",
       EMUL_3270, {"Casio", "DT-5200", "R9"}, {}},
      {"a file without a terminal leaves the choice", "emul=5250;\r\n", EMUL_5250, {"Casio", "DT-5200", "R9"}, {}},
      {"user name: symvt1", "emul=vt100;\r\nautologinname=1;\r\n", EMUL_VT100, {"Casio", "DT-5200", "R9"},
       {{"dialog", "symvt1"}}},
      {"user name and password: symvt2", "emul=vt100;\r\nautologinname=1;\r\nautologinpassword=1;\r\ndialog=SYMVT1;\r\n",
       EMUL_VT100, {"Casio", "DT-5200", "R9"}, {{"dialog", "symvt2"}}},
      {"no auto-login: a built-in script goes", "emul=vt100;\r\nautologinpassword=1;\r\ndialog=symvt2;\r\n", EMUL_VT100,
       {"Casio", "DT-5200", "R9"}, {{"dialog", ""}}},
      {"a script of the user's own stays", "emul=vt100;\r\nautologinname=1;\r\ndialog=mylogin;\r\n", EMUL_VT100,
       {"Casio", "DT-5200", "R9"}, {{"dialog", "mylogin"}}},
      {"5250 after vt100: keys the file lacks read as a 5250 hand-held reads them", "emul=5250;\r\nendkey=pf4;\r\n",
       EMUL_5250, {"Casio", "DT-5200", "R9"},
       {{"ae_key", "noop"}, {"scank", "noop"}, {"dflt_d", "on"}, {"endkey", "pf4"}, {"b128", "off"}, {"quad", "on"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(site_ / "v.cf", c.text);
    CCorvalaDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument((site_ / "v.cf").string()));
    EXPECT_EQ(CurrentEmulation(), c.emulation);
    EXPECT_EQ(profile_int("Emulation"), c.emulation);
    EXPECT_EQ(profile("Manufacturer"), c.choice[0]);
    EXPECT_EQ(profile("Terminal"), c.choice[1]);
    EXPECT_EQ(profile("Radio"), c.choice[2]);
    EXPECT_EQ(profile("LastConfigFile"), (site_ / "v.cf").string());
    for (auto& [k, v] : c.keys) EXPECT_EQ(field(doc.m_config, k), v) << k;
    // Opening may change the record, as when it fills in symvt1 where the file has no dialog key,
    // yet the document must not count as edited.
    EXPECT_FALSE(doc.IsModified());
  }
  // A file that cannot be read opens nothing and says why.
  CCorvalaDoc doc;
  EXPECT_FALSE(doc.OnOpenDocument((site_ / "none.cf").string()));
  EXPECT_NE(boxes().find("Unable to open " + (site_ / "none.cf").string()), std::string::npos);
}

TEST_F(Document, SavingWritesTheChoiceAndAFailedSaveKeepsTheEdits) {
  choice("Brevann", "SimCE", "Sim", EMUL_5250);
  SetCurrentEmulation(EMUL_5250);
  CCorvalaDoc doc;
  ASSERT_TRUE(doc.OnNewDocument());
  set(doc.m_config, "endkey", "pf7");
  // Needed because set does not touch the flag; otherwise the check after the save would pass
  // without DoSave clearing anything.
  doc.SetModifiedFlag();
  std::string good = (site_ / "good.cf").string();
  ASSERT_TRUE(doc.DoSave(good));
  EXPECT_FALSE(doc.IsModified());
  EXPECT_EQ(doc.GetPathName(), good);
  EXPECT_EQ(profile("LastConfigFile"), good);
  std::string text = read_text(good);
  for (const char* line : {"emul=5250;\r\n", "mfg=Brevann;\r\n", "terminal=SimCE;\r\n", "radio=Sim;\r\n",
                           "endkey=pf7;\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;

  // A save that cannot write: a box with the path and the reason; the
  // document stays modified under its old path, LastConfigFile unchanged.
  set(doc.m_config, "endkey", "pf8");
  doc.SetModifiedFlag();
  // The folder does not exist and DoSave does not create it, so the file cannot be opened for
  // writing.
  std::string bad = (site_ / "no-such-folder" / "bad.cf").string();
  EXPECT_FALSE(doc.DoSave(bad));
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(doc.GetPathName(), good);
  EXPECT_EQ(profile("LastConfigFile"), good);
  EXPECT_NE(boxes().find("Unable to save " + bad + ":  No such file or directory"), std::string::npos) << boxes();
  // An emulation the writer has no group for is refused the same way.
  SetCurrentEmulation(4242);
  // The target is the good file from before, while the record now holds pf8. Finding pf7 in it
  // afterwards shows that the refusal comes before the existing file is emptied or overwritten.
  EXPECT_FALSE(doc.DoSave(good));
  EXPECT_NE(boxes().find("unknown emulation code 4242"), std::string::npos);
  EXPECT_NE(read_text(good).find("endkey=pf7;"), std::string::npos);
  // The current emulation lives outside the document, so a known code is put back before other
  // tests run.
  SetCurrentEmulation(EMUL_VT100);
}

// Both the backslash and the slash separate parts, so "\Temp\sub/evil.txt" gives evil.txt, and
// folders or ".." do not reach the local name. A path that ends in a separator gives an empty
// name, which the caller has to expect.
TEST(UploadFile, TheReceivedFileKeepsTheLastPartOfTheTerminalPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"rf.log", "rf.log"},
      {"\\Program Files\\Brevann\\ZELCE\\rf.log", "rf.log"},
      {"\\Temp\\sub/evil.txt", "evil.txt"},
      {"..\\..\\x", "x"},
      {"\\Temp\\", ""},
  };
  for (auto& [path, local] : cases) EXPECT_EQ(CUploadFileDlg::LocalName(path), local) << path;
}

TEST(CommandLine, FileAndSplashSwitch) {
  struct Case {
    std::vector<std::string> args;
    bool splash;
    std::string file;
  } cases[] = {
      {{}, true, ""},
      {{"/nologo"}, false, ""},
      {{"-NOLOGO", "a.cf"}, false, "a.cf"},
      {{"a.cf", "b.cf"}, true, "a.cf"},
      {{"/tmp/x/a.cf", "/NoLogo"}, false, "/tmp/x/a.cf"},  // an absolute path is no flag
      {{"/dde", "/p", "c.cf"}, true, "c.cf"},
  };
  for (const Case& c : cases) {
    CCommandLineInfo info = ParseCorvalaCommandLine(c.args);
    EXPECT_EQ(info.m_bShowSplash, c.splash);
    EXPECT_EQ(info.m_strFileName, c.file);
  }
}

// Arbitrary catalogue, printer and program files: the readers stay inside
// their buffers (run under the sanitizers) and keep their limits.
TEST_F(Document, ArbitraryFilesNeverBreakTheReaders) {
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 rng(2024);
  const std::vector<std::string> pieces = {
      "[", "]", ";", ",", "=", "\r\n", "\n", "Acme", "M1", "R", "SELVO", "*", "~", "VERSION=", "TERMSUB=", "TERMSUB",
      "ce=true", "palm=", "TERMSIZES=VARIABLE", "PRINTERS=", "FILE:p.txt", "prog.exe", "+++BrevannVersion", " ",
      "#", "7.8.2", "VIEW=STANDARD"};
  // Here n counts pieces, not bytes. About one piece in eight is a single random byte, which may
  // be zero; the rest are words and separators the readers look for, so that the input gets past
  // their first checks.
  auto text = [&](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i)
      t += rng() % 8 == 0 ? std::string(1, char(rng() % 256)) : pieces[rng() % pieces.size()];
    return t;
  };
  choice("Acme", "M1", "R", EMUL_VT100);
  for (int round = 0; round < 150; ++round) {
    // Only the catalogue file: its random headers name no folder to make.
    write_text(site_ / "terminal" / "rffiles.txt", "[Acme;M1;R;SELVO]\r\n" + text(rng() % 120));
    // Reached from the catalogue when its random lines happen to form "PRINTERS=" followed by
    // "FILE:p.txt".
    write_text(site_ / "p.txt", text(rng() % 400));
    write_text(site_ / "terminal" / "Acme" / "M1" / "R" / "SELVO" / "prog.exe", text(rng() % 60));
    write_text(site_ / "version.txt", text(rng() % 20));
    CTerminalCatalogue cat;
    ASSERT_TRUE(cat.Read());
    for (const AboutRow& r : AboutRows(cat)) ASSERT_FALSE(r.version.empty());
    EXPECT_FALSE(AboutVersion().empty());
    std::string v;
    // Most random programs need not hold a stamp, so the length is checked only when one is found;
    // "7.8.2" is a stamp of five characters.
    if (CCorvalaApp::ReadVersionStamp("terminal\\Acme\\M1\\R\\SELVO\\prog.exe", v)) { ASSERT_EQ(v.size(), 5u); }
    CCorvalaDoc doc;
    // The result is ignored, since random text may set any flags; the call only has to come
    // through.
    doc.ReadTerminalFlags();
    // An ASSERT inside the lambda leaves only the lambda, so a failure here is recorded but the
    // remaining rounds still run.
    gui([&] {
      CCorvalaApp app;
      QComboBox combo;
      app.FillPrinterList(&combo, "x");
      // Whatever p.txt holds, the list has between 1 and 50 entries with one selected; Qt reports
      // index -1 when none is.
      ASSERT_GE(combo.count(), 1);
      ASSERT_LE(combo.count(), 50);
      ASSERT_GE(combo.currentIndex(), 0);
    });
  }
}

}  // namespace
