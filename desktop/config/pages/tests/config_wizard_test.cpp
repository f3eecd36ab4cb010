// The configuration wizard in-process on the GUI thread, with the real
// program and the real management server: sancor started by CSancorClient
// on the test's own session bus (the test runs under dbus-run-session, in a
// network namespace of its own, where the server's check for other servers
// broadcasts). Pages are driven through their controls; Finish applies
// them in order; the profile, velmar.srv, the view's emulation, the
// server's switches (its GetSettings and the registry) and the serial
// download after the sheet has closed are checked, and switches the server's
// store could not write are told in the box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTreeView>

#include "bus_sancor.h"
#include "corvala_fixture.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "sancor_client.h"
#include "wizard_sheet.h"

using namespace corvtest;
namespace reg = plat::reg;

namespace {

constexpr const char* kSancorKey = "SOFTWARE\\Brevann\\sancor";

std::vector<std::string> items(QListWidget* l) {
  std::vector<std::string> out;
  for (int i = 0; i < l->count(); ++i)
    out.push_back(l->item(i)->text().toStdString() + (l->item(i)->isSelected() ? "*" : ""));
  return out;
}

class Wizard : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    reg::set_string(plat::HKEY_LOCAL_MACHINE, kSancorKey, "HomeDir", site_.string());
    for (const char* name : {"Active", "ConfigFiles", "ProgramFiles", "DriverFiles", "BiosFiles", "ConfigureIP"})
      reg::set_dword(plat::HKEY_LOCAL_MACHINE, kSancorKey, name, 0);
    ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
    CorvalaDialogHooks().wizard = RunWizard;
  }
  void TearDown() override {
    bustest::EndBusSancor();
    CorvalaTest::TearDown();
  }
  void register_sancor() { bustest::RegisterSancor(std::getenv("ZEL_SANCOR") ? std::getenv("ZEL_SANCOR") : ""); }
  uint32_t switch_value(const char* name) {
    return reg::get_dword(plat::HKEY_LOCAL_MACHINE, kSancorKey, name).value_or(99);
  }
  // Makes the sheet, shows it and goes to page `last` (0-based), opening
  // each page on the way as Next does.
  CWizardSheet* open(int last) {
    CWizardSheet* sheet = nullptr;
    gui([&] {
      sheet = new CWizardSheet(view() ? view()->Emulation() : 100, frame());
      sheet->FollowFrame(frame());
      sheet->show();
      for (int i = 0; i < last; ++i) sheet->next();
    });
    return sheet;
  }
  void finish(CWizardSheet* sheet) {
    gui([&] {
      sheet->accept();
      delete sheet;
    });
  }
  template <typename T = QWidget>
  T* c(CWizardSheet* sheet, const char* id) {
    return sheet->findChild<T*>(id);
  }
};

TEST_F(Wizard, FinishAppliesEveryPageAndTurnsTheLoaderOn) {
  catalogue(std::string(kCatalogue) + "[IBMOnly;T1;R1;3270]\r\n[NoModels;*;R9;SELVO]\r\n");
  choice("Symbol", "3840-46", "Spectrum-24", 100);
  ProgramProfile()->WriteProfileInt("Settings", "Port", 1);
  write_text(site_ / "velmar.srv", "10.0.0.1,23,alpha;\r\n");
  register_sancor();
  ASSERT_TRUE(launch());
  CWizardSheet* sheet = open(0);
  gui([&] {
    EXPECT_TRUE(c(sheet, "id1202")->isVisible());
    EXPECT_FALSE(c(sheet, "id1203")->isVisible());
    shot(sheet, "wizard-1-welcome.png");
    sheet->next();
    // Page 2: the profile's choice selected, the port COM2.
    auto* makers = c<QListWidget>(sheet, "id1000");
    EXPECT_EQ(items(makers), (std::vector<std::string>{"Symbol*", "Casio", "HHP", "Stellum", "Brevann", "IBMOnly",
                                                        "NoModels"}));
    EXPECT_EQ(items(c<QListWidget>(sheet, "id1001")), (std::vector<std::string>{"3840-46*", "7500", "MC9000"}));
    EXPECT_EQ(c<QComboBox>(sheet, "id1079")->currentText().toStdString(), "COM2");
    shot(sheet, "wizard-2-terminal.png");
    // A maker without models: "<none>".
    makers->setCurrentRow(6);
    EXPECT_EQ(items(c<QListWidget>(sheet, "id1001")), (std::vector<std::string>{"<none>*"}));
    EXPECT_EQ(items(c<QListWidget>(sheet, "id1048")), (std::vector<std::string>{"R9*"}));
    makers->setCurrentRow(0);
    c<QListWidget>(sheet, "id1001")->setCurrentRow(2);  // MC9000
    c<QComboBox>(sheet, "id1079")->setCurrentIndex(2);   // COM3
    sheet->next();
    // Page 3: the list of velmar.srv; the emulations of the terminal page 2
    // shows (the MC9000 runs the VT family and 5250, not 3270), the view's
    // vt100 selected.
    EXPECT_EQ(c<QTreeView>(sheet, "id1078")->model()->rowCount(), 1);
    EXPECT_EQ(items(c<QListWidget>(sheet, "id1070")), (std::vector<std::string>{"vt100*", "vt220", "hp700", "5250"}));
    c<QListWidget>(sheet, "id1070")->setCurrentRow(3);  // 5250
    shot(sheet, "wizard-3-hosts.png");
    sheet->next();
    // Page 4: the server was started and read: the loader is off.
    EXPECT_FALSE(c<QCheckBox>(sheet, "id1005")->isChecked());
    c<QCheckBox>(sheet, "id1005")->setChecked(true);
    shot(sheet, "wizard-4-loading.png");
  });
  // Nothing is stored before Finish.
  EXPECT_EQ(profile("Terminal"), "3840-46");
  EXPECT_EQ(switch_value("Active"), 0u);
  finish(sheet);
  EXPECT_EQ(profile("Manufacturer"), "Symbol");
  EXPECT_EQ(profile("Terminal"), "MC9000");
  EXPECT_EQ(profile("Radio"), "Spectrum-One");
  EXPECT_EQ(profile_int("Port"), 2);
  EXPECT_EQ(read_text(site_ / "velmar.srv"), "10.0.0.1,23,alpha;\r\n");
  int emul = 0;
  gui([&] { emul = view()->Emulation(); });
  EXPECT_EQ(emul, 5250);
  // The loader on turns on configuration and program files; the others stay.
  EXPECT_EQ(switch_value("Active"), 1u);
  EXPECT_EQ(switch_value("ConfigFiles"), 1u);
  EXPECT_EQ(switch_value("ProgramFiles"), 1u);
  EXPECT_EQ(switch_value("DriverFiles"), 0u);
  CSancorClient client;
  ASSERT_TRUE(client.Bind());
  auto settings = client.GetSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->toHex().toStdString(), "010101000000");

  // Turning it off again leaves the file switches as they were.
  ASSERT_TRUE(client.SetSettings(QByteArray::fromHex("010001000000")));
  sheet = open(3);
  gui([&] {
    EXPECT_TRUE(c<QCheckBox>(sheet, "id1005")->isChecked());
    c<QCheckBox>(sheet, "id1005")->setChecked(false);
  });
  finish(sheet);
  EXPECT_EQ(client.GetSettings().value_or("").toHex().toStdString(), "000001000000");
}

TEST_F(Wizard, ThreeTwoSeventyOnlyHhpAndAnEmptyServerList) {
  catalogue(std::string(kCatalogue) + "[IBMOnly;T1;R1;3270]\r\n");
  write_text(site_ / "velmar.srv", "10.0.0.1,23,alpha;\r\n");
  write_text(site_ / "rfs.txt", "");
  struct Case {
    const char* maker;
    std::vector<std::string> emulations;
    const char* model;
    const char* radio;
    int emulation;
  } cases[] = {{"IBMOnly", {"3270*"}, "T1", "R1", 3270},
               // The HHP does not run the view's 3270: its first, vt100, is selected.
               {"HHP", {"vt100*", "vt220"}, "Dolphin_72", "Spectrum-24", 100}};
  choice("IBMOnly", "T1", "R1", 3270);
  ASSERT_TRUE(launch());
  for (const Case& k : cases) {
    choice(k.maker, k.model, k.radio, k.emulation);
    CWizardSheet* sheet = open(2);
    gui([&] {
      EXPECT_EQ(items(c<QListWidget>(sheet, "id1070")), k.emulations) << k.maker;
      c<QListWidget>(sheet, "id1070")->setCurrentRow(0);
      // Delete the one server.
      c<QTreeView>(sheet, "id1078")->setCurrentIndex(c<QTreeView>(sheet, "id1078")->model()->index(0, 0));
      c<QAbstractButton>(sheet, "m_delete")->click();
      sheet->next();  // page 4 opens: no server registered
      sheet->back();
      sheet->back();
      sheet->back();
      EXPECT_FALSE(c(sheet, "id1202")->isVisible());  // rfs.txt: no picture
      EXPECT_TRUE(c(sheet, "id1203")->isVisible());
      if (std::string(k.maker) == "IBMOnly") shot(sheet, "wizard-1-rfs.png");
    });
    finish(sheet);
    EXPECT_FALSE(fs::exists(site_ / "velmar.srv"));
  }
  int emul = 0;
  gui([&] { emul = view()->Emulation(); });
  EXPECT_EQ(emul, 100);  // HHP's first entry, vt100
  // Without the management server registered: its message, nothing sent.
  EXPECT_NE(boxes().find("Retrieval of sancor ProgID failed"), std::string::npos) << boxes();
}

// The server's switches that its store could not write: sancor is started
// by a shell that sets a file-size limit below its store's journal first
// (`ulimit -S -f 1`, as a user would), so SetSettings fails with "File too
// large". Finish says so in the wizard's box, below its own text, and the
// server keeps its switches.
TEST_F(Wizard, SwitchesTheServerCouldNotStoreAreToldInTheBox) {
  catalogue();
  choice("Symbol", "3840-46", "Spectrum-24", 100);
  // The machine's table of named objects is there before the server starts
  // under its limit (a table it had to make would not fit either).
  plat::NamedEvent table = plat::NamedEvent::create("sancorSettingsChange", true, false);
  ASSERT_TRUE(table);
  const fs::path shell = root_ / "sancor-under-limit";
  const char* sancor = std::getenv("ZEL_SANCOR");
  ASSERT_TRUE(sancor);
  write_text(shell, std::string("#!/bin/sh\nulimit -S -f 1\nexec '") + sancor + "' \"$@\"\n");
  fs::permissions(shell, fs::perms::owner_all);
  bustest::RegisterSancor(shell.string());
  ASSERT_TRUE(launch());
  CWizardSheet* sheet = open(3);
  gui([&] {
    EXPECT_FALSE(c<QCheckBox>(sheet, "id1005")->isChecked());
    c<QCheckBox>(sheet, "id1005")->setChecked(true);
  });
  finish(sheet);
  EXPECT_NE(boxes().find("sancor SetSettings failed\\n\\nError saving server settings [1013]\\nFile too large"),
            std::string::npos)
      << boxes();
  EXPECT_EQ(switch_value("Active"), 0u);
  CSancorClient client;
  ASSERT_TRUE(client.Bind());
  EXPECT_EQ(client.GetSettings().value_or("").toHex().toStdString(), "000000000000");
}

TEST_F(Wizard, WithoutTheCatalogueTheProfileStays) {
  catalogue();
  choice("Symbol", "3840-46", "Spectrum-24", 100);
  ProgramProfile()->WriteProfileInt("Settings", "Port", 3);
  ASSERT_TRUE(launch());
  fs::remove(site_ / "terminal" / "rffiles.txt");
  CWizardSheet* sheet = open(3);
  gui([&] { EXPECT_EQ(c<QListWidget>(sheet, "id1000")->count(), 0); });
  finish(sheet);
  EXPECT_NE(boxes().find("Error opening rffiles.txt:  "), std::string::npos);
  EXPECT_EQ(profile("Manufacturer"), "Symbol");
  EXPECT_EQ(profile("Terminal"), "3840-46");
  EXPECT_EQ(profile_int("Port"), 3);
}

TEST_F(Wizard, TheDownloadRunsAfterTheSheetHasClosed) {
  catalogue();
  choice("Symbol", "3840-46", "Spectrum-24", 100);
  ASSERT_TRUE(launch());
  std::atomic<int> loads{0};
  std::atomic<bool> sheet_gone{false}, program_files{false};
  CorvalaDialogHooks().terminalLoader = [&](const TerminalLoaderCall& call, QWidget*) {
    bool open_sheet = false;
    for (QWidget* w : QApplication::topLevelWidgets())
      open_sheet = open_sheet || (w->isVisible() && w->windowTitle() == "DovaClient Wizard");
    sheet_gone = !open_sheet;
    program_files = call.programFiles;
    ++loads;
    return int(plat::IDOK);
  };
  std::atomic<bool> done{false};
  plat::gui::run_async([&] {
    RunWizard(frame());
    done = true;
  });
  ASSERT_TRUE(eventually([] { return shown("DovaClient Wizard"); }));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(act({"press", "DovaClient Wizard", "id12324"}).code, 0);
  ASSERT_EQ(act({"set", "DovaClient Wizard", "id1006", "1"}).code, 0);
  // Finish shows once the last page is in place.
  ASSERT_TRUE(eventually([] { return act({"press", "DovaClient Wizard", "id12325"}).code == 0; }));
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  ASSERT_TRUE(eventually([&] { return loads.load() == 1; }));
  EXPECT_TRUE(sheet_gone.load());
  EXPECT_TRUE(program_files.load());
}

}  // namespace
