// The configuration manager run in-process on the GUI thread: start-up
// (terminal choice, which file opens, first emulation, VIEW=STANDARD, help
// item), the page sets of the view and its switches, pages that edit the
// document's record in place, the Terminal commands' enabling and what they
// hand the Terminal Loader, the commands whose dialogs come from elsewhere,
// printer lists, version stamps and the About rows, the splash and the tool
// bar's place.
#include <gtest/gtest.h>

#include <algorithm>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "about_dlg.h"
#include "config_page.h"
#include "corvala_fixture.h"
#include "platform/clock.h"
#include "propsheet.h"
#include "settings_pages.h"
#include "splash_wnd.h"

using namespace corvtest;

namespace {

// These are the eight pages of the advanced set in tab order. The tests compare the whole vector
// with page_ids(), so a page that moves must move here too.
const std::vector<int> kAdvancedIds = {130, 132, 131, 135, 136, 134, 157, 137};

// Each test gets the default catalogue from SetUp. The helpers below touch widgets of the running
// program, so the tests call them inside gui(), which runs the body on the GUI thread. They look
// only at the current page: a control on another tab is not found until SetActivePage has turned
// to it.
class Corvala : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    // This puts the default catalogue in place. A test that needs other terminals calls
    // catalogue(text) again before it launches the program.
    catalogue();
  }
  // A line edit of the view's current page.
  QWidget* field(const char* name) { return view()->Sheet()->GetActivePage()->findChild<QWidget*>(name); }
  // Chooses an entry of a drop-down list of the current page.
  void choose(const char* name, const char* entry) {
    auto* c = view()->Sheet()->GetActivePage()->findChild<QComboBox*>(name);
    // An ASSERT leaves only this helper, not the test that called it, so after a missing list the
    // test goes on with the old choice.
    ASSERT_NE(c, nullptr) << name;
    // findText gives -1 for an entry the list lacks, and that index clears the selection. The
    // check below then fails with the name that was wanted, instead of letting the test run on
    // with a wrong choice.
    c->setCurrentIndex(c->findText(entry));
    ASSERT_EQ(c->currentText().toStdString(), entry);
  }
  std::string shown_text(const char* name) {
    auto* c = view()->Sheet()->GetActivePage()->findChild<QComboBox*>(name);
    return c ? c->currentText().toStdString() : "<none>";
  }
};

// ------------------------------------------------------------ start-up

TEST_F(Corvala, FirstStartStoresTheDefaultChoiceAndMakesTheStartFolderTheHome) {
  ::setenv("CORVALA_HOME", "/nonexistent", 1);
  // The variable named a folder that does not exist before the start, so the check below can pass
  // only if the start itself wrote the start folder into it.
  ASSERT_TRUE(launch());
  EXPECT_EQ(std::string(std::getenv("CORVALA_HOME")), site_.string());
  // The catalogue's first whole terminal.
  EXPECT_EQ(profile("Manufacturer"), "Symbol");
  // No choice was stored before this launch, so these values show that the start wrote its own
  // default into the profile.
  EXPECT_EQ(profile("Terminal"), "3840-46");
  EXPECT_EQ(profile("Radio"), "Spectrum-24");
  EXPECT_EQ(profile_int("Emulation"), EMUL_VT100);
  gui([&] {
    EXPECT_EQ(frame()->windowTitle().toStdString(), "Untitled - Dova Client Manager");
    EXPECT_TRUE(doc()->GetPathName().empty());
    EXPECT_TRUE(frame()->isVisible());
    EXPECT_EQ(app_->GetMainWnd(), frame());
  });
  close();
  // Without a catalogue the start ends after its message.
  fs::remove(site_ / "terminal" / "rffiles.txt");
  // This launch fails before a main window is up, so no close() follows it.
  EXPECT_FALSE(launch());
  EXPECT_NE(boxes().find("Error opening rffiles.txt:  No such file or directory"), std::string::npos);
}

// Started in a folder that is no configuration home (no catalogue there),
// one box keeps the catalogue's message and says below it which folder was
// taken as the home and where --in-home starts the program instead: the
// desktop's Velmar folder, or the folder CORVALA_HOME names.
TEST_F(Corvala, AStartOutsideItsHomeSaysWhichFolderItTookAndWhereInHomeStartsIt) {
  const fs::path work = root_ / "work", velmar = root_ / "Velmar", named = root_ / "named";
  for (const fs::path& d : {work, velmar, named}) fs::create_directories(d);
  // The program takes the folder it starts in as its home, so the test has to move there. The
  // folder holds no terminal catalogue, which makes both starts below fail.
  ASSERT_EQ(::chdir(work.c_str()), 0);
  struct Case {
    const char* corvala_home;  // null: unset
    std::string in_home;
  };
  // The first case leaves the variable unset and expects the desktop folder. The second sets it
  // and expects that folder, with the words in brackets telling the user which rule applied.
  const Case cases[] = {
      {nullptr, velmar.string() + " (the desktop's Velmar folder; CORVALA_HOME names another)."},
      {named.c_str(), named.string() + " (named by CORVALA_HOME)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.corvala_home ? "CORVALA_HOME set" : "CORVALA_HOME unset");
    // The box log grows from launch to launch. Without this removal the second round would find
    // the first round's box and the count of one would fail.
    fs::remove(root_ / ".machine" / "boxes.log");
    if (c.corvala_home) ::setenv("CORVALA_HOME", c.corvala_home, 1);
    else ::unsetenv("CORVALA_HOME");
    EXPECT_FALSE(launch());
    const std::string shown = boxes();
    // The tabs at both ends tie the match to one whole field of the log, so any extra text before
    // or after the message fails. The doubled backslashes are meant: the log writes a line break
    // inside a message as a backslash and an n.
    EXPECT_NE(shown.find("\tError opening rffiles.txt:  No such file or directory\\nFolder: " + (work / "terminal").string() +
                         "\\nThe configuration manager takes the folder it starts in, " + work.string() +
                         ", as its configuration home. Start it in a configuration home, or with --in-home to start it in " +
                         c.in_home + "\t"),
              std::string::npos)
        << shown;
    // Since breaks inside a message are escaped, a real line break ends a logged box. One break
    // therefore means one box, not a catalogue message followed by a second box about the folder.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << "one box:\n" << shown;
  }
}

// The order of the cases matters because the profile lasts over the launches. The first two run
// while LoadLastConfig is still unset, the third stores 0, and the fourth has to store 1, or the 0
// left behind would explain its new document.
TEST_F(Corvala, TheStartOpensTheNamedFileElseTheLastOne) {
  write_text(site_ / "a.cf", "emul=5250;\r\nendkey=pf1;\r\n");
  write_text(site_ / "b.cf", "emul=3270;\r\nendkey=pf2;\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int load_last;  // -1: not set
    std::string last;
    std::string opened;  // empty: a new document
  } cases[] = {
      {"a file on the command line wins over the last one", {"/nologo", "a.cf"}, -1, "b.cf", "a.cf"},
      {"the last one when none is named", {"/nologo"}, -1, "b.cf", "b.cf"},
      {"LoadLastConfig 0: a new document", {"/nologo"}, 0, "b.cf", ""},
      {"a last file that is gone: a new document", {"/nologo"}, 1, "gone.cf", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.load_last >= 0) ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", c.load_last);
    // This is written anew in each round, since opening a file stores its own path under the same
    // key.
    ProgramProfile()->WriteProfileString("Settings", "LastConfigFile", (site_ / c.last).string());
    ASSERT_TRUE(launch(c.args));
    gui([&] {
      std::string path = doc()->GetPathName();
      // Only the file name is compared, so it makes no difference whether the document keeps a
      // relative or a full path. An empty path stands for a new document.
      EXPECT_EQ(path.empty() ? "" : fs::path(path).filename().string(), c.opened);
    });
    close();
  }
  // A named file that cannot be opened is named with its reason, and a new
  // Untitled document stands in for it.
  ASSERT_TRUE(launch({"/nologo", "missing.cf"}));
  // The launch itself succeeded although the file is missing: a bad name on the command line costs
  // a message, not the start.
  EXPECT_NE(boxes().find("Unable to open missing.cf:  No such file or directory"), std::string::npos);
  gui([&] {
    EXPECT_EQ(doc()->GetPathName(), "");
    EXPECT_EQ(doc()->GetTitle(), "Untitled");
  });
  close();
}

TEST_F(Corvala, TheFirstEmulationComesFromTheCatalogue) {
  // Without a stored emulation: the first family of the catalogue, SELVO
  // before 5250 before 3270.
  const std::pair<std::string, int> cases[] = {
      {"[Ibm;T1;R;3270]\r\n[Ibm;T2;R;3270]\r\n", EMUL_3270},
      {"[Ibm;T1;R;3270]\r\n[Ibm;T1;R;5250]\r\n", EMUL_5250},
      {"[Ibm;T1;R;5250]\r\n[Ibm;T1;R;SELVO]\r\n", EMUL_VT100},
      {"[Ibm;T1;R;*]\r\n", EMUL_VT100},
  };
  // The rank of the family decides, not the place in the catalogue. In the second case the 3270
  // entry comes first, yet the 5250 entry wins; in the third SELVO wins from second place. An
  // entry with a star for its emulation gives VT100.
  for (auto& [text, emulation] : cases) {
    catalogue(text);
    EXPECT_EQ(CCorvalaView::InitialEmulation(), emulation) << text;
  }
  fs::remove(site_ / "terminal" / "rffiles.txt");
  // Without a catalogue the function still returns a usable emulation and reports the missing file
  // in a box.
  EXPECT_EQ(CCorvalaView::InitialEmulation(), EMUL_VT100);
  EXPECT_NE(boxes().find("Error opening rffiles.txt:  No such file or directory"), std::string::npos);

  // A first start with a catalogue of 3270 terminals only.
  catalogue("[Ibm;T1;R;3270]\r\n[Ibm;T2;R;3270]\r\n");
  ASSERT_TRUE(launch());
  gui([&] {
    EXPECT_EQ(view()->Emulation(), EMUL_3270);
    EXPECT_EQ(CurrentEmulation(), EMUL_3270);
    // The panes are filled by the idle update, so the test runs one by hand before it reads their
    // text.
    frame()->IdleUpdate();
    EXPECT_EQ(frame()->Pane(ID_INDICATOR_EMULATION)->text().toStdString(), "3270");
    EXPECT_EQ(std::string(doc()->m_config.ae_key), "noop");  // the IBM defaults, no VT overrides
  });
  // The emulation taken from the catalogue is also stored, so the next start finds it in the
  // profile.
  EXPECT_EQ(profile_int("Emulation"), EMUL_3270);
}

TEST_F(Corvala, ViewStandardOfTheCatalogueCountsOnlyOnTheFirstStart) {
  // The added section has stars for all but the maker, so it covers the terminal that a first
  // start chooses from the default catalogue.
  catalogue(std::string(kCatalogue) + "[symbol;*;*;*]\r\nview=standard\r\n");
  ASSERT_TRUE(launch());
  EXPECT_EQ(profile_int("Advanced"), 0);
  EXPECT_EQ(tabs(), std::vector<std::string>{"Standard Settings"});
  // Switching by hand stores 1 under Advanced. That stored value is what the second launch has to
  // follow.
  gui([&] { view()->ShowAdvanced(); });
  EXPECT_EQ(profile_int("Advanced"), 1);
  close();
  ASSERT_TRUE(launch());
  // The catalogue still asks for the standard view here. The eight pages show that the stored
  // switch now wins over it.
  EXPECT_EQ(page_ids(), kAdvancedIds);
}

TEST_F(Corvala, TheHelpItemNeedsTheMakersManual) {
  // The names are gathered inside gui(), because the menu belongs to the GUI thread. The help menu
  // is found as the last one of the bar, and separators are left out as they stand for no command.
  auto help_items = [&] {
    std::vector<std::string> names;
    gui([&] {
      QMenu* help = frame()->menuBar()->actions().last()->menu();
      for (QAction* a : help->actions())
        if (!a->isSeparator()) names.push_back(a->objectName().toStdString());
    });
    return names;
  };
  choice("Symbol", "3840-46", "Spectrum-24", EMUL_VT100);
  ASSERT_TRUE(launch());
  EXPECT_EQ(help_items(), std::vector<std::string>{"id57664"});
  close();
  // The file is looked for in the chosen maker's folder under terminal. Its presence alone counts
  // here, as the content is not a real manual.
  write_text(site_ / "terminal" / "Symbol" / "Symboldv.chm", "manual");
  ASSERT_TRUE(launch());
  // The added item stands before the one that is always there.
  EXPECT_EQ(help_items(), (std::vector<std::string>{"id57667", "id57664"}));
}

TEST_F(Corvala, EachMenuHoldsItsCommandsInOrder) {
  ASSERT_TRUE(launch());
  std::vector<std::string> menus;
  gui([&] {
    for (QAction* top : frame()->menuBar()->actions()) {
      // The ampersand marks the access key of a menu title, so it is taken out to compare the
      // title as the user reads it.
      std::string line = top->text().remove('&').toStdString() + ":";
      for (QAction* a : top->menu()->actions())
        if (!a->isSeparator()) line += " " + a->objectName().toStdString();
      menus.push_back(line);
    }
  });
  // Commands are compared by object name, which is "id" and the command number, so a changed label
  // does not break this test but a moved, added or dropped command does.
  EXPECT_EQ(menus, (std::vector<std::string>{
                       "File: id57600 id57601 id57603 id57604 id32804 id32805 id57616 id57665",
                       "View: id32800 id32801",
                       "Terminal: id32771 id32772 id32790",
                       "Object Editors: id32773 id32774 id32775 id32776 id32777 id32778 id32779 id32780 id32781 id32797",
                       "Settings: id32795 id32799 id32808 id32791 id32796",
                       "Tools: id32802 id32811 id32812 id32813 id32810",
                       "Help: id57664",
                   }));
}

// A command highlighted in its menu shows its prompt in the status bar.
TEST_F(Corvala, TheWizardCommandPromptsInTheStatusBar) {
  CorvalaDialogHooks().wizard = [](QWidget*) {};  // the command is there (and enabled)
  ASSERT_TRUE(launch());
  gui([&] {
    // Enabling is worked out in this update pass. Without it the wizard's action might still be in
    // the state it had before the hook counted.
    frame()->UpdateCommands();
    QMenuBar* bar = frame()->menuBar();
    QMenu* file = bar->actions().front()->menu();
    QAction* wizard = frame()->FindCommand(ID_FILE_WIZARD);
    ASSERT_TRUE(wizard);
    bar->setActiveAction(bar->actions().front());  // File opens from the menu bar
    // Highlighting the action, not triggering it, is what makes Qt send the status tip that the
    // status bar shows.
    file->setActiveAction(wizard);
    EXPECT_EQ(frame()->statusBar()->currentMessage().toStdString(), "Guides you through common settings");
    // The popup is closed again so that it does not stay open over the end of the test.
    file->hide();
  });
}

// ------------------------------------------------------------ page sets

TEST_F(Corvala, PageSetsFollowTheTerminalAndTheEmulation) {
  // The sets named before and after belong to the standard view, before and after the change to
  // changed_to. The choice is stored first and read by the launch.
  struct Case {
    const char* name;
    const char* maker;
    const char* model;
    const char* radio;
    int emul;
    int changed_to;
    std::vector<int> before, after;
    std::string key_map;  // after the change
  } cases[] = {
      {"Symbol DOS: the VT page, then the IBM page; the key map follows", "Symbol", "3840-46", "Spectrum-24",
       EMUL_VT220, EMUL_5250, {164}, {168}, "3840-465"},
      {"Symbol DOS back from 3270 to hp700", "Symbol", "3840-46", "Spectrum-24", EMUL_3270, EMUL_HP700, {168}, {164},
       "3840-461"},
      {"the Symbol 7500 keeps the general page", "Symbol", "7500", "Spectrum-24", EMUL_VT220, EMUL_5250, {177}, {177},
       ""},
      {"a Symbol CE terminal has the general page", "Symbol", "MC9000", "Spectrum-One", EMUL_VT100, EMUL_5250, {177},
       {177}, ""},
      {"another maker has the general page", "Casio", "DT-5200", "Spectrum-24", EMUL_VT100, EMUL_5250, {177}, {177},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choice(c.maker, c.model, c.radio, c.emul);
    // The stored 0 starts the view with its standard page, so page_ids() shows the one page picked
    // for this terminal and emulation.
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", 0);
    ASSERT_TRUE(launch());
    EXPECT_EQ(profile("Terminal"), c.model);  // the choice passed the start-up check
    EXPECT_EQ(page_ids(), c.before);
    gui([&] { view()->ChangeEmulation(c.changed_to); });
    EXPECT_EQ(page_ids(), c.after);
    EXPECT_EQ(profile_int("Emulation"), c.changed_to);
    // In the first two cases the key map is the model with one more digit for the emulation:
    // "3840-46" and 5 give "3840-465", and after the change to hp700 the same model gives
    // "3840-461". The cases with the general page expect no key map at all.
    EXPECT_EQ(key("tamblin"), c.key_map);
    // Advanced and back: the eight pages, then the standard one again.
    gui([&] { view()->ShowAdvanced(); });
    EXPECT_EQ(page_ids(), kAdvancedIds);
    EXPECT_EQ(profile_int("Advanced"), 1);
    gui([&] {
      // The check marks are set by the update pass, so one has to run after each switch before
      // isChecked() is read.
      frame()->UpdateCommands();
      EXPECT_TRUE(frame()->FindCommand(ID_VIEW_ADVANCED)->isChecked());
      EXPECT_FALSE(frame()->FindCommand(ID_VIEW_STANDARD)->isChecked());
      view()->ShowStandard();
      frame()->UpdateCommands();
      EXPECT_TRUE(frame()->FindCommand(ID_VIEW_STANDARD)->isChecked());
    });
    // Coming back from the advanced pages gives the set for the changed emulation, not the one the
    // program started with.
    EXPECT_EQ(page_ids(), c.after);
    EXPECT_EQ(profile_int("Advanced"), 0);
    close();
  }
}

TEST_F(Corvala, PagesEditTheDocumentsOwnRecord) {
  choice("Brevann", "SimCE", "Sim", EMUL_5250);
  ASSERT_TRUE(launch());
  gui([&] {
    auto* page = static_cast<CConfigPage*>(view()->Sheet()->GetActivePage());
    ASSERT_TRUE(page->IsCreated());
    EXPECT_EQ(page->m_pDoc, doc());
    // The page holds a pointer to the document's own record, not to a copy. What a page stores is
    // at once what the document saves, and the record must live as long as its pages.
    EXPECT_EQ(page->m_pConfig, &doc()->m_config);
    // A key another emulation writes is disabled, with its label.
    EXPECT_TRUE(field("clrfirst")->isEnabled());
    EXPECT_FALSE(field("aeof")->isEnabled());  // 3270 only
    EXPECT_FALSE(field("cmode")->isEnabled());
    choose("endkey", "pf5");
    // A choice stays in the control until the page is applied, so neither the record nor the
    // modified flag has changed yet.
    EXPECT_FALSE(doc()->IsModified());
  });
  // Saving applies the page first.
  gui([&] { EXPECT_TRUE(doc()->DoSave((site_ / "p.cf").string())); });
  EXPECT_NE(read_text(site_ / "p.cf").find("endkey=pf5;"), std::string::npos);
  // Switching tabs stores the page and marks the document at the first change.
  gui([&] {
    choose("endkey", "pf6");
    // Leaving the first tab applies it: "pf6" goes from the control into the record and the
    // document becomes modified, without any save.
    view()->Sheet()->SetActivePage(1);
    EXPECT_TRUE(doc()->IsModified());
    EXPECT_EQ(std::string(doc()->m_config.endkey), "pf6");
    EXPECT_EQ(view()->Sheet()->GetActivePage()->Caption().toStdString(), "Display");
  });
  // Reloading after the record changed under the pages.
  gui([&] {
    // This writes the record past the page, whose controls know nothing of it. ReloadPages() is
    // the step that carries the new value into them.
    ConfigSetKey(&doc()->m_config, "quad", "lock");
    view()->ReloadPages();
    EXPECT_EQ(shown_text("quad"), "lock");
    EXPECT_TRUE(field("locky")->isEnabled());
    // The change of emulation works out the enabling of the open page's fields again, so no
    // separate reload is needed.
    view()->ChangeEmulation(EMUL_VT220);
    EXPECT_FALSE(field("dflt_d")->isEnabled());  // an IBM key
  });
}

// A page that refuses to be left.
class CRefusingPage : public CConfigPage {
 public:
  // The number 999 belongs to none of the page sets these tests expect, so page_ids() shows
  // plainly whether this page is still in the sheet.
  CRefusingPage() : CConfigPage(999, "Refuses") {}
  // Returning false means the page will not be left. Saving asks the active page this way before
  // it does anything else.
  bool OnKillActive() override { return false; }
  void RefreshLists() override {}

 protected:
  void OnCreatePage() override {}
};

TEST_F(Corvala, ARefusingPageStopsTheSaveQuestionButNotASwitchOfTheSet) {
  choice("Casio", "DT-5200", "Spectrum-24", EMUL_5250);
  ASSERT_TRUE(launch());
  CRefusingPage* refusing = nullptr;
  gui([&] {
    refusing = new CRefusingPage;
    view()->Sheet()->AddPage(refusing);
    view()->Sheet()->SetActivePage(refusing);
    ASSERT_TRUE(refusing->IsCreated());
    doc()->SetModifiedFlag();
    // The document is modified, so a question would be due. The refusal comes first and
    // SaveModified() gives up with false before any box is shown.
    EXPECT_FALSE(doc()->SaveModified());
    view()->ShowStandard();
  });
  // The added page keeps its place while the program's own pages are exchanged. It was added last
  // but now stands first, because the standard page is put in behind it.
  EXPECT_EQ(page_ids(), (std::vector<int>{999, 177}));
  gui([&] {
    // The test made this page, so it takes it out of the sheet before deleting it; the other way
    // round the sheet would hold a dangling pointer.
    view()->Sheet()->RemovePage(refusing);
    delete refusing;
    // With the flag cleared, the closing of the program finds nothing to save and asks no
    // question.
    doc()->SetModifiedFlag(false);
  });
  // No "Save changes" box was asked.
  EXPECT_EQ(boxes().find("Save changes"), std::string::npos);
}

TEST_F(Corvala, OpeningAFileSwitchesTheViewAndThePanes) {
  // The stored emulation differs from the one in the file. The VT page and the pane text below
  // prove that the opened file overrides the stored choice.
  choice("Symbol", "3840-46", "Spectrum-24", EMUL_5250);
  ProgramProfile()->WriteProfileInt("Settings", "Advanced", 0);
  write_text(site_ / "v.cf", "emul=vt220;\r\nmfg=Symbol;\r\nterminal=3840-46;\r\nradio=Spectrum-24;\r\n");
  ASSERT_TRUE(launch({"/nologo", "v.cf"}));
  EXPECT_EQ(page_ids(), std::vector<int>{164});
  gui([&] {
    frame()->IdleUpdate();
    EXPECT_EQ(frame()->Pane(ID_INDICATOR_EMULATION)->text().toStdString(), "vt220");
    EXPECT_EQ(frame()->Pane(ID_INDICATOR_MANUFACTURER)->text().toStdString(), "Symbol");
    EXPECT_EQ(frame()->Pane(ID_INDICATOR_TERMINAL)->text().toStdString(), "3840-46");
    // A key the file lacks shows what a VT hand-held reads for it.
    EXPECT_EQ(std::string(doc()->m_config.ae_key), "noop");
    // A code no word names leaves the pane as it was.
    view()->SetEmulation(4000);
    frame()->IdleUpdate();
    EXPECT_EQ(frame()->Pane(ID_INDICATOR_EMULATION)->text().toStdString(), "vt220");
    // The valid code is put back so that the steps below do not start from the unknown one.
    view()->SetEmulation(EMUL_VT220);
  });
  // Opening a 5250 file from the menu's Open turns the Standard page.
  write_text(site_ / "w.cf", "emul=5250;\r\n");
  // The reply is laid down before the command runs, since the chooser takes it while OnFileOpen()
  // is still waiting. The new file names no terminal, so the terminal stays and only the emulation
  // decides the page.
  answers("FILE\tOpen\t" + (site_ / "w.cf").string() + "\n");
  gui([&] { frame()->OnFileOpen(); });
  EXPECT_EQ(page_ids(), std::vector<int>{168});
  EXPECT_EQ(profile("LastConfigFile"), (site_ / "w.cf").string());
}

// --------------------------------------------------------- Terminal menu

struct LoaderCall {
  // The call carries a pointer to a list that belongs to the caller and may be gone once the hook
  // returns. Tests therefore read the copied list, not call.fileList, and had_list tells a null
  // pointer from an empty list, which look the same in the copy.
  TerminalLoaderCall call;
  CTransferList list;
  bool had_list = false;
};

// A Terminal Loader that records each call with its list and answers OK.
void record_loader_calls(std::vector<LoaderCall>& calls) {
  // The hooks are shared by the whole program and this one keeps a reference to the vector, so the
  // vector has to outlive each call made through it.
  CorvalaDialogHooks().terminalLoader = [&calls](const TerminalLoaderCall& c, QWidget*) {
    calls.push_back({c, c.fileList ? *c.fileList : CTransferList{}, c.fileList != nullptr});
    return plat::IDOK;
  };
}

TEST_F(Corvala, TerminalCommandsFollowTheChoiceAtEveryUpdate) {
  std::vector<LoaderCall> calls;
  auto with_hooks = [&] {
    record_loader_calls(calls);
    CorvalaDialogHooks().import = [](CCorvalaDoc&, QWidget*) {};
  };
  // The program is launched once and the choice changes under it, case by case. The last case
  // repeats the first terminal without hooks, which shows that a suitable terminal is not enough:
  // a command also needs its dialog.
  struct Case {
    const char* maker;
    const char* model;
    const char* radio;
    bool hooks;
    std::array<bool, 4> enabled;  // send configuration, receive, send programs, import
  } cases[] = {
      {"Symbol", "3840-46", "Spectrum-24", true, {true, false, true, true}},
      {"Symbol", "MC9000", "Spectrum-One", true, {false, true, true, true}},
      {"Stellum", "S100", "Spectrum-24", true, {true, true, false, false}},
      {"Casio", "DT-5200", "Spectrum-24", true, {true, true, true, false}},
      {"Symbol", "3840-46", "Spectrum-24", false, {false, false, false, false}},
  };
  choice("Symbol", "3840-46", "Spectrum-24", EMUL_VT100);
  ASSERT_TRUE(launch());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.maker) + " " + c.model + (c.hooks ? "" : " without the dialogs"));
    // All hooks are cleared first, so the case without them does not inherit those of the round
    // before.
    CorvalaDialogHooks() = CorvalaDialogs{};
    if (c.hooks) with_hooks();
    // The choice changes while the program runs (as Settings > Options
    // changes it); the flags follow the terminal.
    choice(c.maker, c.model, c.radio, EMUL_VT100);
    // The running document keeps flags read from the former terminal. They are read again here, as
    // a plain change of the profile does not touch them.
    gui([&] { doc()->ReadTerminalFlags(); });
    std::array<bool, 4> got = {command_enabled(ID_TERMINAL_SEND_CONFIG), command_enabled(ID_TERMINAL_RECEIVE_FILE),
                               command_enabled(ID_TERMINAL_SEND_PROGRAMS), command_enabled(ID_FILE_IMPORT)};
    EXPECT_EQ(got, c.enabled);
  }
  // Only the radio changes: the very next update sees it.
  with_hooks();
  // ReadTerminalFlags() is left out on purpose in these steps: the radio is looked up at each
  // update and not kept among the flags.
  choice("Casio", "DT-5200", "Spectrum-24", EMUL_VT100);
  EXPECT_TRUE(command_enabled(ID_TERMINAL_SEND_CONFIG));
  choice("Casio", "DT-5200", "Spectrum-One", EMUL_VT100);
  EXPECT_FALSE(command_enabled(ID_TERMINAL_SEND_CONFIG));
}

TEST_F(Corvala, SendingNeedsASavedFileAndHandsTheListToTheLoader) {
  std::vector<LoaderCall> calls;
  record_loader_calls(calls);
  choice("Casio", "DT-5200", "Spectrum-24", EMUL_5250);
  ASSERT_TRUE(launch());
  // Cancel: nothing is sent.
  answers("Dova Client Manager\tMust save file to disk before transferring to terminal.\tCANCEL\n");
  gui([&] { doc()->OnSendConfiguration(); });
  EXPECT_TRUE(calls.empty());
  // OK and a name for the save: the saved file goes as tnvt.cf.
  std::string saved = (site_ / "mine.cf").string();
  // Two boxes come up one after the other, so the script holds two lines: OK for the message, then
  // the path for the save chooser.
  answers("Dova Client Manager\tMust save file to disk before transferring to terminal.\tOK\n"
          "FILE\tSave As\t" + saved + "\n");
  gui([&] { doc()->OnSendConfiguration(); });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].call.sending);
  EXPECT_TRUE(calls[0].call.autoLoad);
  EXPECT_FALSE(calls[0].call.selectOnly);
  EXPECT_FALSE(calls[0].call.programFiles);
  ASSERT_TRUE(calls[0].had_list);
  EXPECT_EQ(calls[0].list.front(), CTransferFile("tnvt.cf", "", 1));
  // The loader sends a file with a fixed name, so the document is first saved under the user's
  // name and then copied. Equal contents show that the copy was made from the saved file.
  EXPECT_EQ(read_text(site_ / "tnvt.cf"), read_text(saved));
  // Program files: Casio asks; No sends no list, Cancel nothing.
  calls.clear();
  answers("Dova Client Manager\tWould you also like to load the configuration files?\tNO\n");
  gui([&] { doc()->OnSendProgramFiles(); });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].call.programFiles);
  EXPECT_FALSE(calls[0].had_list);
  answers("Dova Client Manager\tWould you also like to load the configuration files?\tCANCEL\n");
  gui([&] { doc()->OnSendProgramFiles(); });
  // The list of calls was not cleared after the No, so a count that stays at one means that Cancel
  // added no call.
  EXPECT_EQ(calls.size(), 1u);
  // A Symbol DOS terminal sends its configuration without asking, saved or not.
  calls.clear();
  choice("Symbol", "3840-46", "Spectrum-24", EMUL_5250);
  // The script is emptied, as no question is expected from here on.
  answers("");
  gui([&] {
    // The running document still has the former terminal's flags. Without this step it would go on
    // asking the question meant for that one.
    doc()->ReadTerminalFlags();
    // A new document has never been saved. It shows that this way of sending does not go through
    // the demand to save first.
    doc()->OnNewDocument();
    doc()->OnSendProgramFiles();
  });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].had_list);
  // The list does not open with a file but with a command for the terminal, carried in the target
  // field.
  EXPECT_EQ(calls[0].list.front().m_target, "cd \\");
  // Asked for Casio only (No, then Cancel).
  std::string log = boxes();
  // The log covers the whole test, so counting the question in it gives two from the earlier steps
  // and would give three if the last send had asked as well.
  size_t asked = 0;
  for (size_t at = log.find("Would you also"); at != std::string::npos; at = log.find("Would you also", at + 1)) ++asked;
  EXPECT_EQ(asked, 2u);
}

TEST_F(Corvala, ReceiveFileAsksForTheTerminalPath) {
  std::vector<LoaderCall> calls;
  record_loader_calls(calls);
  choice("Casio", "DT-5200", "Spectrum-24", EMUL_5250);
  ASSERT_TRUE(launch());
  // The GUI thread sets this and the test thread reads it, so it has to be atomic.
  std::atomic<bool> done{false};
  // The command does not return until its dialog is closed. Run through gui() it would block the
  // test thread, which is the one that has to press OK.
  plat::gui::run_async([&] {
    doc()->OnReceiveFile();
    done = true;
  });
  ASSERT_TRUE(eventually([] { return shown("Upload File"); }));
  EXPECT_EQ(value("Upload File", "id1069"), "rf.log\n");
  // A picture of the dialog for a person to look at, when asked for.
  if (const char* shots = std::getenv("CORVALA_SHOTS")) {
    gui([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Upload File") {
          EXPECT_TRUE(w->grab().save(QString::fromStdString((fs::path(shots) / "corvala-upload.png").string())));
        }
    });
  }
  EXPECT_EQ(act({"set", "Upload File", "id1069", "\\Program Files\\Brevann\\ZELCE\\rf.log"}).code, 0);
  EXPECT_EQ(act({"press", "Upload File", "OK"}).code, 0);
  // The test waits for the command to end before it reads the calls. The posted function also
  // refers to local variables, so the test must not return before it has finished.
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].call.sending);
  // The local name is the last part of the terminal's path: a path ending in \ZELCE\rf.log is
  // received as rf.log. The final 0 differs from the 1 used when sending tnvt.cf.
  EXPECT_EQ(calls[0].list, (CTransferList{CTransferFile("rf.log", "\\Program Files\\Brevann\\ZELCE\\rf.log", 0)}));
  EXPECT_EQ(profile("Upload File"), "\\Program Files\\Brevann\\ZELCE\\rf.log");
}

TEST_F(Corvala, CommandsWhoseDialogsComeFromElsewhereWaitForThem) {
  // The order matters: the commands are triggered in this order further down, and the list of what
  // ran is compared with it.
  const int later[] = {ID_FILE_WIZARD,       ID_SETTINGS_OPTIONS,     ID_SETTINGS_EMULATION, ID_SETTINGS_NEW_ENVIRON,
                       ID_SETTINGS_OPERATIONS, ID_TOOLS_KAVADROPPER, ID_TOOLS_SCREEN_WATCHER, ID_TOOLS_MESSENGER,
                       ID_TOOLS_SERVER_TRANSFER};
  const int always[] = {ID_EDIT_KEYBOARD_MAPPING, ID_EDIT_DISPLAY_FORMATTING, ID_SETTINGS_SERVERS, ID_TOOLS_RF_MONITOR,
                        ID_APP_ABOUT, ID_EDIT_SCREEN_CAPTURE};
  ASSERT_TRUE(launch());
  for (int id : later) EXPECT_FALSE(command_enabled(id)) << id;
  for (int id : always) EXPECT_TRUE(command_enabled(id)) << id;
  std::vector<std::string> ran;
  CorvalaDialogs& h = CorvalaDialogHooks();
  // The inner function copies the pointer to the name, since the parameter is gone when the hook
  // runs later, but refers to the vector, which lives to the end of the test.
  auto note = [&](const char* what) { return [&ran, what](QWidget*) { ran.push_back(what); }; };
  h.wizard = note("wizard");
  h.newEnviron = note("environ");
  h.operations = note("operations");
  h.kavadropper = note("kavadropper");
  h.screenWatcher = note("watcher");
  h.messenger = note("messenger");
  h.serverTransfer = note("transfer");
  int options_result = plat::IDOK;
  h.terminalLoader = [&](const TerminalLoaderCall& c, QWidget*) {
    EXPECT_TRUE(c.selectOnly);
    EXPECT_TRUE(c.programFiles);
    EXPECT_EQ(c.fileList, nullptr);
    // The dialog chooses the Symbol DOS terminal.
    choice("Symbol", "3840-46", "Spectrum-24", EMUL_5250);
    ran.push_back("options");
    return options_result;
  };
  h.emulation = [&](int current, QWidget*) -> std::optional<int> {
    ran.push_back("emulation from " + std::to_string(current));
    return EMUL_3270;
  };
  // Besides checking, this pass brings the enabling up to date. Qt ignores trigger() on a disabled
  // action, so without it the loop below could run nothing.
  for (int id : later) EXPECT_TRUE(command_enabled(id)) << id;
  gui([&] {
    for (int id : later) frame()->FindCommand(id)->trigger();
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"wizard", "options", "emulation from 100", "environ", "operations",
                                           "kavadropper", "watcher", "messenger", "transfer"}));
  // The value returned by the emulation hook was taken over and stored; it replaces what the
  // options hook had written just before.
  EXPECT_EQ(profile_int("Emulation"), EMUL_3270);
  gui([&] {
    // Options' OK read the new terminal's flags.
    EXPECT_EQ(doc()->m_bDosTerminal, 1);
    frame()->IdleUpdate();
    EXPECT_EQ(frame()->Pane(ID_INDICATOR_TERMINAL)->text().toStdString(), "3840-46");
  });
}

// ------------------------------------------------------- printer lists

TEST_F(Corvala, PrinterListsComeFromTheTerminalsCatalogueSections) {
  // The file holds each kind of line the reader meets: a remark and an empty line, which give no
  // entry, two names with values ended by a semicolon, and a name without a value, which is listed
  // with an empty one.
  write_text(site_ / "printers.txt", "# label printers\r\n\r\nLabel A,!Z1;\r\nLabel B,3;\r\nNo value\r\n");
  std::string many;
  // Sixty entries, P0 to P59, go past the limit checked at the end of this test.
  for (int i = 0; i < 60; ++i) many += "P" + std::to_string(i) + "," + std::to_string(i) + ";\r\n";
  write_text(site_ / "many.txt", many);
  struct Case {
    const char* name;
    std::string lines;  // of the terminal's section
    std::string current;
    std::vector<std::string> items;
    std::string selected;
    std::vector<QVariant> data;  // of the items after "none"; empty: not checked
  } cases[] = {
      {"names and numbers, the number selects", "PRINTERS=Zebra,7,Intermec,8\r\n", "8", {"none", "Zebra", "Intermec"},
       "Intermec", {7, 8}},
      {"names and numbers, the name selects", "PRINTERS=Zebra,7,Intermec,8\r\n", "Zebra", {"none", "Zebra", "Intermec"},
       "Zebra", {}},
      {"an unknown value selects none", "PRINTERS=Zebra,7,Intermec,8\r\n", "9", {"none", "Zebra", "Intermec"}, "none",
       {}},
      {"a last name without a number gets 0", "PRINTERS=One,1,Two\r\n", "", {"none", "One", "Two"}, "none", {1, 0}},
      {"the last PRINTERS line wins", "printers=Old,1\r\nPRINTERS=New,2\r\n", "2", {"none", "New"}, "New", {}},
      {"a printer file", "PRINTERS=FILE:printers.txt\r\n", "3", {"none", "Label A", "Label B", "No value"}, "Label B",
       {QString("!Z1"), QString("3"), QString("")}},
      {"a printer file that is not there", "PRINTERS=FILE:nothere.txt\r\n", "3", {"none"}, "none", {}},
      {"no printer line: the built-in printers", "", "ps1004",
       {"none", "ps1000", "ps1001", "ps1004", "stellum", "pddumb", "comtec", "rascal", "codewriter", "comtec(S)"},
       "ps1004", {}},
  };
  choice("Acme", "M1", "R1", EMUL_VT220);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The chosen terminal's section stands between others with different printers. An entry called
    // Wrong or Other in the list would mean that the emulation or the model was not matched. The
    // VT220 choice finds its printers under SELVO.
    catalogue("[Acme;*;*;*]\r\nDnCmd=x\r\n[Acme;M1;R1;SELVO]\r\n" + c.lines +
              "[Acme;M1;R1;5250]\r\nPRINTERS=Wrong,1\r\n[Acme;M2;R1;SELVO]\r\nPRINTERS=Other,1\r\n");
    gui([&] {
      // A separate application object is enough here, as the list is filled from the catalogue and
      // the stored choice without a launch.
      CCorvalaApp app;
      QComboBox combo;
      app.FillPrinterList(&combo, c.current);
      std::vector<std::string> items;
      for (int i = 0; i < combo.count(); ++i) items.push_back(combo.itemText(i).toStdString());
      EXPECT_EQ(items, c.items);
      EXPECT_EQ(combo.currentText().toStdString(), c.selected);
      // The entry "none" comes first and carries -1, so the real printers start at row 1.
      EXPECT_EQ(combo.itemData(0).toInt(), -1);
      // The expected data begin with the first real printer, hence the shift by one: data[0]
      // belongs to row 1. The second condition keeps a list that came out too short from being
      // read past its end.
      for (size_t i = 0; i < c.data.size() && i + 1 < size_t(combo.count()); ++i)
        EXPECT_EQ(combo.itemData(int(i) + 1), c.data[i]) << i;
      // The values are kept by row, with "none" as row 0. "Label B" is in row 2, so its value "3"
      // is at index 2.
      if (c.lines.find("FILE:printers") != std::string::npos) { EXPECT_EQ(app.m_printerValues[2], "3"); }
    });
  }
  // A file gives at most 49 printers.
  catalogue("[Acme;M1;R1;SELVO]\r\nPRINTERS=FILE:many.txt\r\n");
  gui([&] {
    CCorvalaApp app;
    QComboBox combo;
    app.FillPrinterList(&combo, "48");
    // The 49 printers and "none" make 50 rows. P0 is in row 1, so P48 is in row 49 and is the last
    // one kept; the value "48" picks just that one.
    EXPECT_EQ(combo.count(), 50);
    EXPECT_EQ(combo.currentText().toStdString(), "P48");
    EXPECT_EQ(app.m_printerValues[49], "48");
  });
}

// ----------------------------------------------- versions, About box

TEST_F(Corvala, VersionStampsAndTheAboutRows) {
  // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
  // of the escape. The explicit length of 6 takes the four bytes of the mark and the two after it,
  // and the zero bytes move the text that follows away from the start.
  const std::string elf = std::string("\x7f" "ELF\x02\x01", 6) + std::string(40, '\0');
  // The version is the text just before the marker. In the last stamp the marker begins at offset
  // 7, is found, and the leading x is dropped to give 7.9.1; in the one before it begins at offset
  // 4 and is refused.
  struct Stamp {
    std::string content;
    bool found;
    std::string version;
  } stamps[] = {
      {elf + "7.8.2 +++BrevannVersion" + std::string(10, '\0'), true, "7.8.2"},
      {elf + "no marker here", false, ""},
      {"7.8 +++BrevannVersion", false, ""},  // the marker too near the start
      {"x7.9.1 +++BrevannVersion+++BrevannVersion", true, "7.9.1"},
  };
  for (const Stamp& s : stamps) {
    write_text(site_ / "prog.exe", s.content);
    std::string v;
    // The file was written in small letters and is asked for in capitals, so the lookup has to
    // ignore case.
    EXPECT_EQ(CCorvalaApp::ReadVersionStamp("PROG.EXE", v), s.found) << s.content;
    if (s.found) { EXPECT_EQ(v, s.version); }
  }
  catalogue(
      "[Acme;Sub1;R;SELVO]\r\nTERMSUB=M1\r\n"
      "[Acme;M1;R;SELVO]\r\nVERSION=prog.exe,7.2.0;\r\n"
      "[Acme;M2;R;SELVO]\r\nVERSION=prog.exe,7.2.1;\r\n"
      "[Acme;M3;*;*]\r\nVERSION=nomark.exe,6.0.0;\r\n"
      "[Acme;~hidden;R;5250]\r\nVERSION=~x.exe,5.0.0;\r\n"
      "[Acme;Sub2;R;5250]\r\nTERMSUB=~late\r\n"
      "[Acme;~late;R;5250]\r\nVERSION=~x.exe,5.0.1;\r\n"
      "[Nomaker;T;R;SELVO]\r\nVERSION=~x.exe,1.0.0;\r\n"
      "[Acme;M4;R;SELVO]\r\nVERSION=,1.0.0;\r\nVERSION=empty.exe;\r\n");
  // A maker without a folder under terminal gets no row, although its section has a complete
  // VERSION line.
  fs::remove_all(site_ / "terminal" / "Nomaker");
  // The stamp found in this file wins over the catalogue: the line says 7.2.0 but the row shows
  // 7.8.2. The next terminal names the same file but has none in its own folder, so it keeps the
  // catalogue's 7.2.1.
  write_text(site_ / "terminal" / "Acme" / "M1" / "R" / "SELVO" / "prog.exe", stamps[0].content);
  // This file exists but has no marker, so the version falls back to the catalogue's 6.0.0.
  write_text(site_ / "terminal" / "Acme" / "M3" / "nomark.exe", elf);
  CTerminalCatalogue cat;
  ASSERT_TRUE(cat.Read());
  // A terminal that names another through TERMSUB takes over that one's version and is listed
  // right after it, even if its section came earlier. Names with a tilde get no row of their own
  // but still serve as such a source. M4 has no row, as one of its lines lacks the file and the
  // other the version.
  EXPECT_EQ(AboutRows(cat), (std::vector<AboutRow>{
                                {"Acme", "M1", "SELVO", "7.8.2"},
                                {"Acme", "Sub1", "SELVO", "7.8.2"},
                                {"Acme", "M2", "SELVO", "7.2.1"},
                                {"Acme", "M3", "*", "6.0.0"},
                                {"Acme", "Sub2", "5250", "5.0.1"},  // recorded before ~late's line
                            }));
  // The program's own version.
  struct Version {
    std::string file;
    std::string version;
  } versions[] = {{"", "7.2.0"}, {"7.2.0,7.3.1 build 5\r\n", "7.3.1"}, {"7.1.0,9.9\r\n", "7.2.0"}, {"7.2.0\r\n", "7.2.0"}};
  // The replacement counts only if the first field equals the program's own 7.2.0. So "7.2.0,7.3.1
  // build 5" gives 7.3.1, cut at the blank, while a line for 7.1.0 or one without a second field
  // leaves 7.2.0.
  for (const Version& v : versions) {
    // The file is removed in each round, so the case with empty text runs with no file at all.
    fs::remove(site_ / "version.txt");
    if (!v.file.empty()) write_text(site_ / "version.txt", v.file);
    EXPECT_EQ(AboutVersion(), v.version) << v.file;
  }
  // The box itself, driven as a person would.
  choice("Acme", "M1", "R", EMUL_VT100);
  ASSERT_TRUE(launch());
  std::atomic<bool> done{false};
  // The box holds its caller until it is closed, so it runs without blocking this thread, which
  // reads the rows and presses OK.
  plat::gui::run_async([&] {
    app_->OnAppAbout();
    done = true;
  });
  ASSERT_TRUE(eventually([] { return shown("About Dova Client Manager"); }));
  EXPECT_EQ(value("About Dova Client Manager", "id1078"),
            "0\tAcme\tM1\tSELVO\t7.8.2\n1\tAcme\tSub1\tSELVO\t7.8.2\n2\tAcme\tM2\tSELVO\t7.2.1\n"
            "3\tAcme\tM3\t*\t6.0.0\n4\tAcme\tSub2\t5250\t5.0.1\n");
  // The version file left by the last round above has no second field, so the box shows the
  // program's own number.
  EXPECT_EQ(value("About Dova Client Manager", "id1217"),
            "Dova Client Manager\nVersion 7.2.0\nCopyright (C) Brevann. All rights reserved.\n");
  EXPECT_EQ(act({"press", "About Dova Client Manager", "OK"}).code, 0);
  ASSERT_TRUE(eventually([&] { return done.load(); }));
}

// ------------------------------------------------- splash and tool bar

TEST_F(Corvala, TheSplashFollowsTheSwitchAndTheMarkerFiles) {
  plat::clock::set_scale(0.02);  // 2 s of device time last 100 s
  struct Case {
    std::vector<std::string> args;
    const char* marker;
    int picture;
    bool shown;
  } cases[] = {
      {{}, nullptr, 170, true},
      {{"/nologo"}, nullptr, 170, false},
      {{}, "RFS.TXT", 178, false},
      {{}, "compsee.txt", 180, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker ? c.marker : c.args.empty() ? "no switch" : "/nologo");
    // Both marker files are taken away first, or the marker of one case would still decide the
    // next.
    for (const char* m : {"RFS.TXT", "compsee.txt"}) fs::remove(site_ / m);
    if (c.marker) write_text(site_ / c.marker, "");
    ASSERT_TRUE(launch(c.args));
    gui([&] {
      EXPECT_EQ(CSplashWnd::PictureId(), c.picture);
      // The picture and the showing are separate results. A marker file changes the picture's
      // number and also keeps the splash away, while the switch only keeps it away.
      EXPECT_EQ(CSplashWnd::Current() != nullptr, c.shown);
      if (c.shown) { EXPECT_TRUE(CSplashWnd::Current()->isVisible()); }
    });
    close();
  }
  // The clock's scale is not tied to the fixture, so it is put back for the tests that follow.
  plat::clock::set_scale(1.0);
}

TEST_F(Corvala, TheFirstPressHidesTheSplashAndGoesNowhere) {
  plat::clock::set_scale(0.02);
  // Inside this test the enumerator hides the fixture's key() function.
  enum Press { key, shortcut, mouse };
  // Each kind of press gets its own launch, because the first press uses up the splash.
  for (Press press : {key, shortcut, mouse}) {
    SCOPED_TRACE(int(press));
    ASSERT_TRUE(launch({}));
    gui([&] {
      ASSERT_NE(CSplashWnd::Current(), nullptr);
      // A field that takes typing: the Display page's row count.
      view()->Sheet()->SetActivePage(1);
      // The variable holds the row count's edit, which shows "0" at the start. That makes a stray
      // digit visible.
      auto* endkey = qobject_cast<QLineEdit*>(field("row_count"));
      ASSERT_NE(endkey, nullptr);
      // With the focus here a key press would land in the edit if the splash did not take it.
      endkey->setFocus();
      switch (press) {
        case key: QTest::keyClick(endkey, Qt::Key_5); break;
        case shortcut:
          // Save's key with Ctrl held from before the splash came up: the
          // shortcut is not tried, the press goes nowhere.
          QTest::simulateEvent(endkey, true, Qt::Key_S, Qt::ControlModifier, QString(), false);
          QTest::simulateEvent(endkey, false, Qt::Key_S, Qt::ControlModifier, QString(), false);
          break;
        case mouse: {
          QToolButton* about = nullptr;
          // The button is found through its action, not its place, so a change in the tool bar's
          // order does no harm. If the click got through it would open the About box.
          for (QToolButton* b : frame()->ToolBar()->findChildren<QToolButton*>())
            if (b->defaultAction() == frame()->FindCommand(ID_APP_ABOUT)) about = b;
          ASSERT_NE(about, nullptr);
          QTest::mouseClick(about, Qt::LeftButton);
          break;
        }
      }
      EXPECT_EQ(CSplashWnd::Current(), nullptr);
      EXPECT_EQ(endkey->text().toStdString(), "0");
      // The next key reaches the field.
      endkey->setFocus();
      // This second press proves that only the first one is swallowed: the 5 is added behind the 0
      // and gives "05".
      QTest::keyClick(endkey, Qt::Key_5);
      EXPECT_EQ(endkey->text().toStdString(), "05");
    });
    // Neither a save chooser nor the About box came up.
    EXPECT_EQ(boxes().find("Save As"), std::string::npos);
    EXPECT_FALSE(shown("About Dova Client Manager"));
    close();
  }
  // The timer hides it by itself, on the platform clock.
  plat::clock::set_scale(20.0);
  ASSERT_TRUE(launch({}));
  // Each try goes to the GUI thread and back, which leaves that thread free in between to run the
  // timer that hides the splash.
  EXPECT_TRUE(eventually([&] {
    bool gone = false;
    gui([&] { gone = CSplashWnd::Current() == nullptr; });
    return gone;
  }));
  plat::clock::set_scale(1.0);
}

TEST_F(Corvala, TheToolBarsPlaceSurvivesARestart) {
  ASSERT_TRUE(launch());
  gui([&] {
    EXPECT_EQ(frame()->toolBarArea(frame()->ToolBar()), Qt::TopToolBarArea);
    EXPECT_EQ(frame()->ToolBar()->objectName().toStdString(), "id59392");
    EXPECT_EQ(frame()->statusBar()->objectName().toStdString(), "id59393");
    // This moves the bar as a user would by dragging it, away from the top where it was just
    // checked.
    frame()->addToolBar(Qt::LeftToolBarArea, frame()->ToolBar());
  });
  close();
  // The place has been written by the time the program is closed. Checking the stored bytes here
  // separates a failure to store from a failure to restore.
  ASSERT_TRUE(ProgramProfile()->GetProfileBinary(kToolbarSection, "BarState"));
  ASSERT_TRUE(launch());
  gui([&] { EXPECT_EQ(frame()->toolBarArea(frame()->ToolBar()), Qt::LeftToolBarArea); });
}

TEST_F(Corvala, TheViewGivesTheFocusBackWhenTheFrameIsActiveAgain) {
  ASSERT_TRUE(launch());
  gui([&] {
    // The page's fields show once the layout's queued show has run.
    QApplication::processEvents();
    frame()->activateWindow();
    QWidget* casecnv = field("casecnv");
    // This is the field the view has to remember when the frame loses its activation.
    casecnv->setFocus();
    QEvent off(QEvent::WindowDeactivate);
    // The events are sent by hand, so the test does not depend on a window manager. sendEvent
    // returns only after delivery, which is why the events can be local variables.
    QApplication::sendEvent(frame(), &off);
    // The focus is moved while the frame counts as inactive. Without this step the field would
    // still have the focus at the end and the check would prove nothing.
    field("endkey")->setFocus();
    QEvent on(QEvent::WindowActivate);
    QApplication::sendEvent(frame(), &on);
    EXPECT_EQ(frame()->focusWidget(), casecnv);
  });
}

}  // namespace
