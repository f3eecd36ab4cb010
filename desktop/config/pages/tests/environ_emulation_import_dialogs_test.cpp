// The New-Environ Settings, Emulation and Import Settings dialogs and File >
// Import, run in-process on the GUI thread with the real program: the
// dialogs' controls driven as a person uses them, the files they write, the
// messages they show (the box log), and the document an import changes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <functional>
#include <optional>

#include "corvala_fixture.h"
#include "emulation_dlg.h"
#include "environ_dialog.h"
#include "import_dlg.h"
#include "zeltest/tool_run.h"

using namespace corvtest;

namespace {

class EnvironDialog : public CorvalaTest {};

TEST_F(EnvironDialog, SetDeleteAndOkWriteTheFilesTheTerminalReads) {
  write_text(site_ / "tnenv.cf", "key:A=1;B=2;!\r\ndefault:OTHER=1.5;!\r\n");
  gui([&] {
    EnvironDlg dlg;
    dlg.OnInitDialog();
    // Common scope at the start: the address field off, no common rows yet.
    EXPECT_FALSE(dlg.c("m_address")->isEnabled());
    EXPECT_EQ(dlg.rows(), "");
    EXPECT_FALSE(dlg.c("m_set")->isEnabled());
    dlg.c<QCheckBox>("m_showAll")->setChecked(true);
    EXPECT_EQ(dlg.rows(), "default|OTHER|1.5\nkey|A|1\nkey|B|2\n");
    dlg.c<QCheckBox>("m_showAll")->setChecked(false);
    std::vector<std::string> names;
    auto* v = dlg.c<QComboBox>("m_variable");
    for (int i = 0; i < v->count(); ++i) names.push_back(v->itemText(i).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "DEVNAME", "OTHER"}));

    dlg.set(false, "", "DEVNAME", "PRN00");
    EXPECT_EQ(dlg.rows(), "<common>|DEVNAME|PRN00\n");
    // The terminal scope needs an address before Set is on.
    dlg.c<QRadioButton>("m_terminal")->setChecked(true);
    EXPECT_TRUE(dlg.c("m_address")->isEnabled());
    dlg.c<QLineEdit>("m_address")->clear();
    dlg.c<QComboBox>("m_variable")->setEditText("DEVNAME");
    dlg.c<QLineEdit>("m_value")->setText("X");
    QMetaObject::invokeMethod(dlg.c<QLineEdit>("m_address"), "textEdited", Q_ARG(QString, ""));
    EXPECT_FALSE(dlg.c("m_set")->isEnabled());

    dlg.set(true, "0.1", "DEVNAME", "PRN01");
    EXPECT_EQ(dlg.c<QLineEdit>("m_address")->text().toStdString(), "000.001");
    EXPECT_EQ(dlg.rows(), "000.001|DEVNAME|PRN01\n");
    dlg.set(true, "0.1", "DEVNAME", "PRN02");  // same terminal and variable: a new value
    EXPECT_EQ(dlg.rows(), "000.001|DEVNAME|PRN02\n");
    dlg.set(true, "5.9", "USER", "WH4");
    EXPECT_EQ(dlg.c<QLineEdit>("m_address")->text().toStdString(), "005.009");
    for (const char* bad : {"300.1", ".5", "15"}) dlg.set(true, bad, "USER", "WH5");
    dlg.set(true, "5.9", "TOO=LONG", "1");
    dlg.c<QCheckBox>("m_showAll")->setChecked(true);
    EXPECT_EQ(dlg.rows(),
              "000.001|DEVNAME|PRN02\n005.009|USER|WH4\n<common>|DEVNAME|PRN00\ndefault|OTHER|1.5\nkey|A|1\nkey|B|2\n");
    shot(&dlg, "new-environ.png");

    // Selecting a row takes its scope and texts.
    dlg.select(1);
    EXPECT_TRUE(dlg.c<QRadioButton>("m_terminal")->isChecked());
    EXPECT_EQ(dlg.c<QLineEdit>("m_address")->text().toStdString(), "005.009");
    EXPECT_EQ(dlg.c<QComboBox>("m_variable")->currentText().toStdString(), "USER");
    dlg.select(2);
    EXPECT_TRUE(dlg.c<QRadioButton>("m_common")->isChecked());
    EXPECT_FALSE(dlg.c("m_address")->isEnabled());

    // Delete: the row before the first removed one is selected.
    dlg.select(1);
    dlg.press_delete();
    EXPECT_EQ(dlg.rows(), "000.001|DEVNAME|PRN02\n<common>|DEVNAME|PRN00\ndefault|OTHER|1.5\nkey|A|1\nkey|B|2\n");
    EXPECT_EQ(dlg.c<QTreeWidget>("m_list")->currentItem()->text(0).toStdString(), "000.001");
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), plat::IDOK);
  });
  EXPECT_EQ(count(boxes(), "Invalid terminal address"), 3u) << boxes();
  EXPECT_NE(boxes().find("Variable cannot hold"), std::string::npos) << boxes();
  EXPECT_EQ(read_text(site_ / "tnenvcom.cf"), "DEVNAME=PRN00;\r\n");
  EXPECT_EQ(read_text(site_ / "tnenv.cf"), "key:A=1;B=2;!\r\n000.001:DEVNAME=PRN02;!\r\ndefault:OTHER=1.5;!\r\n");

  // Only common variables left: tnenv.cf goes.
  gui([&] {
    EnvironDlg dlg;
    dlg.OnInitDialog();
    dlg.c<QCheckBox>("m_showAll")->setChecked(true);
    auto* l = dlg.c<QTreeWidget>("m_list");
    for (int i = 0; i < l->topLevelItemCount(); ++i)
      l->topLevelItem(i)->setSelected(l->topLevelItem(i)->text(0) != "<common>");
    dlg.press_delete();
    EXPECT_EQ(dlg.rows(), "<common>|DEVNAME|PRN00\n");
    dlg.OnOK();
  });
  EXPECT_TRUE(fs::exists(site_ / "tnenvcom.cf"));
  EXPECT_FALSE(fs::exists(site_ / "tnenv.cf"));
}

TEST_F(EnvironDialog, AFileThatCannotBeWrittenKeepsTheDialogAndItsEntries) {
  fs::create_directories(site_ / "tnenv.cf");  // a folder in the file's place
  gui([&] {
    EnvironDlg dlg;
    dlg.OnInitDialog();
    dlg.set(true, "1.2", "DEVNAME", "P1");
    dlg.OnOK();
    EXPECT_NE(dlg.result(), plat::IDOK);
    EXPECT_EQ(dlg.Entries().size(), 1u);
    fs::remove(site_ / "tnenv.cf");
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), plat::IDOK);
  });
  // The box says the write failed, and why (on the line below).
  EXPECT_EQ(count(boxes(), "Error writing tnenv.cf\\n("), 1u) << boxes();
  EXPECT_EQ(read_text(site_ / "tnenv.cf"), "001.002:DEVNAME=P1;!\r\n");
}

// Environment files a person or another tool wrote, opened in the dialog,
// closed with OK once with nothing changed and once after one change made
// through its controls, and read before and after by the engine's own
// reader (engtool tnenv): the variables each terminal sends the host, in
// their order, change only where the change was made, and untouched lines
// come back byte for byte.
TEST_F(EnvironDialog, FilesKeepWhatTheUserDidNotChangeAsTheTerminalReadsThem) {
  const char* engtool = std::getenv("ENGTOOL");
  ASSERT_TRUE(engtool) << "ENGTOOL is set by ctest";
  // What the terminal `key` sends, one "var NAME VALUE" line each.
  auto sends = [&](const std::string& key) {
    zeltest::ToolRun run(engtool, {"tnenv", site_.string(), key});
    std::string out;
    while (auto line = run.line()) out += *line + "\n";
    EXPECT_EQ(run.wait().value_or(-1), 0);
    return out;
  };
  struct Row {
    const char* what;
    std::optional<std::string> common, terminal;  // the files (nullopt: none)
    std::function<void(EnvironDlg&)> change;
    std::optional<std::string> common_after, terminal_after;
    std::vector<std::pair<std::string, std::string>> sent_after;  // key, what it sends after the change
  } rows[] = {
      {"a variable given twice for one terminal (000.001 and 0.1): another one's value set",
       "SITE=WH0;\r\n", "000.001:SITE=WH2;USER=U1;!\r\n0.1:SITE=WH7;!\r\n",
       [](EnvironDlg& d) { d.set(true, "0.1", "USER", "U2"); },
       "SITE=WH0;\r\n", "000.001:SITE=WH2;USER=U2;!\r\n0.1:SITE=WH7;!\r\n",
       {{"000.001", "var \"SITE\" \"WH0\"\nvar \"SITE\" \"WH2\"\nvar \"USER\" \"U2\"\nvar \"SITE\" \"WH7\"\n4 variables\n"},
        {"000.002", "var \"SITE\" \"WH0\"\n1 variables\n"}}},
      {"a comment and a default line: a new terminal goes before the default line",
       std::nullopt, "# per terminal\r\n215.189:DEVNAME=PRN01;!\r\ndefault:OTHER=1.5;!\r\n",
       [](EnvironDlg& d) { d.set(true, "5.9", "DEVNAME", "P2"); },
       std::nullopt, "# per terminal\r\n215.189:DEVNAME=PRN01;!\r\n005.009:DEVNAME=P2;!\r\ndefault:OTHER=1.5;!\r\n",
       {{"005.009", "var \"DEVNAME\" \"P2\"\nvar \"OTHER\" \"1.5\"\n2 variables\n"},
        {"215.189", "var \"DEVNAME\" \"PRN01\"\nvar \"OTHER\" \"1.5\"\n2 variables\n"}}},
      {"a last pair without \";\", LF ends, no end on the last line: a variable deleted",
       std::nullopt, "010.020:A=1;B=2!\n010.021:C=3;!",
       [](EnvironDlg& d) {
         d.c<QCheckBox>("m_showAll")->setChecked(true);
         d.select(0);  // 010.020 A
         d.press_delete();
       },
       std::nullopt, "010.020:B=2!\n010.021:C=3;!",
       {{"010.020", "var \"B\" \"2\"\n1 variables\n"}, {"010.021", "var \"C\" \"3\"\n1 variables\n"}}},
      {"a common line of two pairs (the second unread), a terminal pair the reader stops at: a common value set",
       "X=1;Y=2;\n", "000.002:A=1;=x;C=3;!\n",
       [](EnvironDlg& d) { d.set(false, "", "X", "9"); },
       "X=9;Y=2;\n", "000.002:A=1;=x;C=3;!\n",
       {{"000.002", "var \"X\" \"9\"\nvar \"A\" \"1\"\n2 variables\n"}}},
      // The terminal reads tnenv.cf up to its default line: what lies after
      // it is neither shown nor set, and a Set lands where the terminal reads.
      {"a terminal's lines before and after the default line: a variable of the later one set",
       std::nullopt, "005.009:A=1;!\r\ndefault:D=1;!\r\n005.009:B=1;!\r\n",
       [](EnvironDlg& d) {
         d.set(true, "5.9", "B", "2");
         EXPECT_EQ(d.rows(), "005.009|A|1\n005.009|B|2\n");
       },
       std::nullopt, "005.009:A=1;B=2;!\r\ndefault:D=1;!\r\n005.009:B=1;!\r\n",
       {{"005.009", "var \"A\" \"1\"\nvar \"B\" \"2\"\nvar \"D\" \"1\"\n3 variables\n"}}},
      {"a terminal's only line after the default line: its variable set",
       std::nullopt, "default:D=1;!\r\n005.009:A=1;!\r\n",
       [](EnvironDlg& d) {
         d.c<QCheckBox>("m_showAll")->setChecked(true);
         EXPECT_EQ(d.rows(), "default|D|1\n");
         d.set(true, "5.9", "A", "2");
         EXPECT_EQ(d.rows(), "005.009|A|2\ndefault|D|1\n");
       },
       std::nullopt, "005.009:A=2;!\r\ndefault:D=1;!\r\n005.009:A=1;!\r\n",
       {{"005.009", "var \"A\" \"2\"\nvar \"D\" \"1\"\n2 variables\n"}}},
      {"a name and a value longer than the terminal keeps: another variable of the line set",
       std::nullopt, "000.003:LONGVARIABLENAME=VALUEVALUEVALUE;S=1;!\r\n",
       [](EnvironDlg& d) { d.set(true, "0.3", "S", "2"); },
       std::nullopt, "000.003:LONGVARIABLENAME=VALUEVALUEVALUE;S=2;!\r\n",
       {{"000.003", "var \"LONGVARIABLE\" \"VALUEVALUEVA\"\nvar \"S\" \"2\"\n2 variables\n"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    put_environ_file(site_ / kTnEnvCommonFile, row.common);
    put_environ_file(site_ / kTnEnvTerminalFile, row.terminal);
    std::vector<std::string> before;
    for (const auto& [key, sent] : row.sent_after) before.push_back(sends(key));
    // Nothing changed: OK leaves both files, and so what is sent, as they were.
    gui([&] {
      EnvironDlg dlg;
      dlg.OnInitDialog();
      dlg.OnOK();
      EXPECT_EQ(dlg.result(), plat::IDOK);
    });
    EXPECT_EQ(environ_file(site_ / kTnEnvCommonFile), row.common);
    EXPECT_EQ(environ_file(site_ / kTnEnvTerminalFile), row.terminal);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(sends(row.sent_after[i].first), before[i]);
    // One change.
    gui([&] {
      EnvironDlg dlg;
      dlg.OnInitDialog();
      row.change(dlg);
      dlg.OnOK();
      EXPECT_EQ(dlg.result(), plat::IDOK);
    });
    EXPECT_EQ(environ_file(site_ / kTnEnvCommonFile), row.common_after);
    EXPECT_EQ(environ_file(site_ / kTnEnvTerminalFile), row.terminal_after);
    for (const auto& [key, sent] : row.sent_after) EXPECT_EQ(sends(key), sent) << key;
  }
  EXPECT_EQ(boxes(), "");
}

// ------------------------------------------------------------- Emulation

struct EmulDlg : CEmulationDlg {
  using CEmulationDlg::OnInitDialog;
  using CEmulationDlg::OnOK;
  std::vector<std::string> items() {
    std::vector<std::string> out;
    auto* l = findChild<QListWidget*>("m_list");
    for (int i = 0; i < l->count(); ++i)
      out.push_back(l->item(i)->text().toStdString() + (l->item(i)->isSelected() ? "*" : ""));
    return out;
  }
};

class EmulationDialog : public CorvalaTest {};

TEST_F(EmulationDialog, OffersTheMakersEmulationsAndReturnsTheChoice) {
  catalogue(std::string(kCatalogue) + "[IBMOnly;T1;R;3270]\r\n[IBMOnly;T2;R;3270]\r\n[HHP;D2;R;5250]\r\n");
  struct Case {
    const char* maker;
    int current;
    std::vector<std::string> items;
  } cases[] = {
      {"IBMOnly", 100, {"3270"}},
      {"HHP", 5250, {"vt100", "vt220", "5250*"}},
      {"Symbol", 700, {"vt100", "vt220", "hp700*", "5250", "3270"}},
      {"*", 220, {"vt100", "vt220*", "hp700", "5250", "3270"}},
      {"Nobody", 100, {}},
  };
  for (const Case& c : cases) {
    choice(c.maker, "x", "y", 100);
    gui([&] {
      EmulDlg dlg;
      dlg.m_nEmulation = c.current;
      dlg.OnInitDialog();
      EXPECT_EQ(dlg.items(), c.items) << c.maker;
      if (std::string(c.maker) == "HHP") shot(&dlg, "emulation.png");
      dlg.OnOK();  // nothing chosen anew: the current one stays
      EXPECT_EQ(dlg.m_nEmulation, c.current);
    });
  }
  // A double click on the 3270 entry returns 3270.
  choice("IBMOnly", "T1", "R", 100);
  gui([&] {
    EmulDlg dlg;
    dlg.m_nEmulation = 100;
    dlg.OnInitDialog();
    auto* l = dlg.findChild<QListWidget*>("m_list");
    l->setCurrentRow(0);  // the first click of a double click selects
    emit l->itemDoubleClicked(l->item(0));
    EXPECT_EQ(dlg.result(), plat::IDOK);
    EXPECT_EQ(dlg.m_nEmulation, 3270);
  });
}

TEST_F(EmulationDialog, WithoutTheCatalogueItSaysSoAndTheEmulationStays) {
  catalogue();
  choice("Symbol", "3840-46", "Spectrum-24", 5250);
  ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
  CorvalaDialogHooks().emulation = RunEmulationDialog;
  ASSERT_TRUE(launch());
  fs::remove(site_ / "terminal" / "rffiles.txt");
  gui([&] { view()->OnSettingsEmulation(); });
  EXPECT_NE(boxes().find("Error opening rffiles.txt:  "), std::string::npos) << boxes();
  int emul = 0;
  gui([&] { emul = view()->Emulation(); });
  EXPECT_EQ(emul, 5250);
}

// ---------------------------------------------------------------- Import

class ImportTest : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    catalogue();
    choice("Symbol", "3840-46", "Spectrum-24", 5250);
    ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
    CorvalaDialogHooks().import = RunImport;
  }
};

// Ten lines: two names not in the table, conversions, code 39 and the scan
// terminator in both orders.
const char* const kTermCfg =
    "# old settings\r\n"
    "   KeyClicks   = Yes\r\n"
    "sleeptimeout=5\r\n"
    "bogus=1\r\n"
    "symbology_code39=enable\r\n"
    "code39_minlength=4\r\n"
    "scanterminator=Enter\r\n"
    "loginname=\"J Smith\"\r\n"
    "alsobogus=2\r\n"
    "disabledataids=no\r\n";

TEST_F(ImportTest, MergesTheFileIntoTheDocumentAndReportsTheRest) {
  ASSERT_TRUE(launch());
  write_text(site_ / "term.cfg", kTermCfg);
  gui([&] {
    // An unknown key of the document survives; one of the same name is replaced.
    ConfigSetKey(&doc()->m_config, "keepme", "1");
  });
  ImportOutcome r;
  gui([&] { r = ImportConfiguration(*doc(), "term.cfg"); });
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.lines, 10);
  EXPECT_EQ(r.errors, 2);
  EXPECT_EQ(key("keyclick"), "on");
  EXPECT_EQ(key("power"), "300");
  EXPECT_EQ(key("AutoName"), "J Smith");
  EXPECT_EQ(key("no_dataids"), "1");
  EXPECT_EQ(key("sctl"), "imp00001");
  EXPECT_EQ(key("emul"), "5250");
  bool modified = false;
  std::string unknown;
  gui([&] {
    modified = doc()->IsModified();
    for (const UnknownKey& u : UnknownKeys().entries) unknown += u.key + " ";
  });
  EXPECT_TRUE(modified);
  EXPECT_NE(unknown.find("keepme"), std::string::npos) << unknown;
  EXPECT_EQ(read_text(site_ / "imp00001.sdc"), "dc_code39_state=1;\r\ndc_code39_minlen=4;\r\n");
  EXPECT_EQ(read_text(site_ / "import_error.txt"),
            "   *** DovaClient Configuration Import ***\r\n"
            "   -------------------------------------\r\n"
            "IMPORTING FILE: term.cfg\r\n"
            "\tLine: 4 - Unknown parameter: bogus=1\r\n"
            "\tLine: 9 - Unknown parameter: alsobogus=2\r\n"
            "Import complete.  10 lines, 2 errors.\r\n");

  // The next import makes the next file.
  gui([&] { r = ImportConfiguration(*doc(), "term.cfg"); });
  EXPECT_EQ(r.objectFile, "imp00002");
  EXPECT_EQ(key("sctl"), "imp00002");
  // A terminal type line changes the view's emulation.
  write_text(site_ / "vt.cfg", "terminaltype=vt220\r\n");
  gui([&] { r = ImportConfiguration(*doc(), "vt.cfg"); });
  int emul = 0;
  gui([&] { emul = view()->Emulation(); });
  EXPECT_EQ(emul, 220);
  EXPECT_EQ(r.objectFile, "");
}

TEST_F(ImportTest, TheCommandAsksForTheFileAndOffersTheReport) {
  ASSERT_TRUE(launch());
  EXPECT_TRUE(command_enabled(ID_FILE_IMPORT));
  write_text(site_ / "term.cfg", kTermCfg);
  // The editor is a stand-in that records its arguments.
  fs::create_directories(root_ / "bin");
  // It writes beside the file and renames it, so the file is whole once seen.
  const std::string record = (root_ / "editor.txt").string();
  write_text(root_ / "bin" / "recorder",
             "#!/bin/sh\necho \"$PWD $*\" > \"" + record + ".part\" && mv \"" + record + ".part\" \"" + record + "\"\n");
  fs::permissions(root_ / "bin" / "recorder", fs::perms::owner_all);
  ProgramProfile()->WriteProfileString("Settings", "TextEditor", (root_ / "bin" / "recorder").string());
  answers("*\tImport complete.*\tYES\n");
  std::atomic<bool> done{false};
  plat::gui::run_async([&] {
    doc()->OnImport();
    done = true;
  });
  ASSERT_TRUE(eventually([] { return shown("Import Settings"); }));
  EXPECT_EQ(value("Import Settings", "id1069"), "term.cfg\n");
  gui([] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowTitle() == "Import Settings" && w->isVisible()) shot(w, "import-settings.png");
  });
  ASSERT_EQ(act({"set", "Import Settings", "id1069", ""}).code, 0);
  ASSERT_EQ(act({"press", "Import Settings", "id1"}).code, 0);
  EXPECT_TRUE(eventually([&] { return boxes().find("Error: File name field can not be blank.") != std::string::npos; }));
  ASSERT_EQ(act({"set", "Import Settings", "id1069", "term.cfg"}).code, 0);
  ASSERT_EQ(act({"press", "Import Settings", "id1"}).code, 0);
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_NE(boxes().find("Import complete.  10 lines, 2 errors.\\nDo you want to view the error log"), std::string::npos)
      << boxes();
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "editor.txt"); }));
  EXPECT_EQ(read_text(root_ / "editor.txt"), fs::canonical(site_).string() + " import_error.txt\n");

  // A file that is not there.
  answers("");
  plat::gui::run_async([&] { doc()->OnImport(); });
  ASSERT_TRUE(eventually([] { return shown("Import Settings"); }));
  ASSERT_EQ(act({"set", "Import Settings", "id1069", "missing.cfg"}).code, 0);
  ASSERT_EQ(act({"press", "Import Settings", "id1"}).code, 0);
  EXPECT_TRUE(eventually([&] { return boxes().find("Error opening configuration file.") != std::string::npos; }));
}

}  // namespace
