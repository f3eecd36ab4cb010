// The screen-format editor's program, started in-process as its main()
// starts it: the first run's Setup (cancelled: 8 x 20 pages and the
// question again at the next start; answered: the profile written), the new
// document's screen and page, the file type registered in the desktop
// machine's HKEY_CLASSES_ROOT, every menu item and accelerator, the context
// menu of the screen control, the host field commands, the font sizes, the
// window's place and Maximized kept in the profile, the About box.
// Pictures go to $PLOMBER_SHOTS.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <atomic>

#include "plomber_windows_fixture.h"
#include "host_view.h"
#include "main_frame.h"
#include "page_wnd.h"
#include "platform/gui.h"
#include "platform/registry.h"
#include "plomber_app.h"
#include "plomber_doc.h"
#include "profile.h"
#include "program_fixture.h"
#include "screen_edit_ctrl.h"

using namespace zeltest;
namespace fs = std::filesystem;
namespace reg = plat::reg;

namespace {

// Three starts share one profile, so their order matters: the first is cancelled and must store
// nothing, the second is answered, and the third finds the answer. The first two use
// start_async(), because started_ is set only once InitInstance returns, and that call stays
// inside the Setup dialog until a button is pressed. A plain start() would wait there with nobody
// to press it.
TEST_F(PlomberWindows, ACancelledFirstRunGivesEightByTwentyAndAsksAgain) {
  start_async();
  ASSERT_TRUE(eventually([] { return shown("Setup"); }));
  EXPECT_EQ(act({"press", "Setup", "Cancel"}).code, 0);
  ASSERT_TRUE(eventually([this] { return started_.load(); }));
  gui([&] {
    plomber::HostScreen* s = frame()->View()->Current();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Rows(), 24);
    EXPECT_EQ(s->Columns(), 80);
    ASSERT_EQ(s->PageCount(), 1);
    EXPECT_EQ(s->NextPage(nullptr)->Rows(), 8);
    EXPECT_EQ(s->NextPage(nullptr)->Columns(), 20);
    EXPECT_EQ(frame()->View()->Counter()->text(), "1 of 1");
    EXPECT_EQ(frame()->windowTitle(), "Untitled - DovaClient Screen Formatter");
  });
  // Stopping runs ExitInstance before the profile is read, so the checks below also cover whatever
  // the program writes on its way out.
  stop();
  CProfile p("Brevann", "plomber");
  // The default of -1 is what a missing key gives back, so -1 here means that the cancelled Setup
  // left no terminal size behind, not even the 8 x 20 the program went on with.
  EXPECT_EQ(p.GetProfileInt("Settings", "Term Rows", -1), -1);
  EXPECT_EQ(p.GetProfileInt("Settings", "Emulation", -1), -1);
  // The next start asks again; OK stores the answer.
  start_async();
  ASSERT_TRUE(eventually([] { return shown("Setup"); }));
  gui([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Setup") {
        auto* list = w->findChild<QListWidget*>("id1085");
        ASSERT_NE(list, nullptr);
        // Rows count from 0, so row 1 is the second pair of the fixture's TermSizes=16,20,8,40: 8
        // rows and 40 columns. Those are the numbers expected in the page and in the profile
        // below, and the maker Acme comes from the same rffiles.txt entry.
        list->setCurrentRow(1);
      }
  });
  EXPECT_EQ(act({"press", "Setup", "OK"}).code, 0);
  ASSERT_TRUE(eventually([this] { return started_.load(); }));
  gui([&] { EXPECT_EQ(frame()->View()->Current()->NextPage(nullptr)->Columns(), 40); });
  stop();
  EXPECT_EQ(p.GetProfileInt("Settings", "Term Rows", -1), 8);
  EXPECT_EQ(p.GetProfileInt("Settings", "Term Columns", -1), 40);
  EXPECT_EQ(p.GetProfileInt("Settings", "Emulation", -1), 1);
  EXPECT_EQ(p.GetProfileInt("Settings", "Host Rows", -1), 24);
  EXPECT_EQ(p.GetProfileInt("Settings", "Host Columns", -1), 80);
  EXPECT_EQ(p.GetProfileString("Settings", "Mfg"), "Acme");
  // Set: no question at this start.
  start();
  // start() has already waited for started_, which a waiting Setup dialog would hold back, so this
  // check runs after the point where the question would have been asked.
  EXPECT_FALSE(shown("Setup"));
}

// The terminal size goes into the profile before the start, since without it the program would
// stop in the Setup dialog and start() would not come back in time.
TEST_F(PlomberWindows, MenusAcceleratorsAndTheFileType) {
  set_terminal(16, 20);
  start();
  EXPECT_EQ(reg::get_string(plat::HKEY_CLASSES_ROOT, ".sfm", ""), "plomber.Document");
  EXPECT_EQ(reg::get_string(plat::HKEY_CLASSES_ROOT, "plomber.Document", ""), "Plombix Document");
  // The program path is the one the fixture hands to InitInstance. Both parts are quoted, so a
  // path with blanks in it reaches the program as one argument.
  EXPECT_EQ(reg::get_string(plat::HKEY_CLASSES_ROOT, "plomber.Document\\shell\\open\\command", ""),
            "\"/opt/zelce/plomber\" \"%1\"");
  gui([&] {
    std::map<QString, QStringList> menus;
    for (QAction* m : frame()->menuBar()->actions()) {
      // Separators and the actions whose names start with id5761 are left out, so the lists below
      // compare the fixed commands only. An item's text holds its shortcut after a tab, which is
      // why the expected strings carry "\tCtrl+N" and the like.
      QStringList items;
      for (QAction* a : m->menu()->actions())
        if (!a->isSeparator() && !a->objectName().startsWith("id5761")) items << a->text();
      menus[m->text()] = items;
    }
    EXPECT_EQ(menus["&File"], (QStringList{"&New\tCtrl+N", "&Open...\tCtrl+O", "&Save\tCtrl+S", "Save &As...", "E&xit"}));
    EXPECT_EQ(menus["&Edit"], (QStringList{"Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V"}));
    EXPECT_EQ(menus["&View"], (QStringList{"&Font Smaller", "&Font &Larger", "&Toolbar", "&Status Bar"}));
    EXPECT_EQ(menus["H&ost"],
              (QStringList{"&Copy Field", "&Add Input Field", "Add D&isplay Field", "&Delete Field",
                           "Find Field on Terminal", "Add &Ident", "&Remove Ident", "&First Screen", "&Next Screen",
                           "&Previous Screen", "&Last Screen", "Ne&w Screen", "D&elete Screen"}));
    EXPECT_EQ(menus["&Terminal"],
              (QStringList{"&Paste Field", "&Delete Field", "Find Field on &Host", "&Reorder Fields...",
                           "&Set Scan Key...", "&First Page", "&Next Page", "Pre&vious Page", "&Last Page",
                           "Ne&w Page", "D&elete Page", "Repl&icate Page"}));
    EXPECT_EQ(menus["Too&ls"], (QStringList{"&Setup", "&Keyboard", "F&ield Summary"}));
    EXPECT_EQ(menus["&Help"], (QStringList{"&About plomber..."}));
    // The lookups above add an empty entry for a title that is not there, and that entry already
    // fails its own comparison. The count therefore finds the other case: a menu that the list
    // does not name.
    EXPECT_EQ(menus.size(), 7u);
    // Accelerators.
    auto keys = [&](const char* name) {
      // An action that is not found gives an empty list, so a missing command shows up as a failed
      // comparison and not as a null pointer used on the GUI thread.
      QStringList out;
      if (auto* a = frame()->findChild<QAction*>(name))
        for (const QKeySequence& k : a->shortcuts()) out << k.toString();
      return out;
    };
    EXPECT_EQ(keys("id57634"), (QStringList{"Ctrl+C", "Ctrl+Ins"}));
    EXPECT_EQ(keys("id57637"), (QStringList{"Ctrl+V", "Shift+Ins"}));
    EXPECT_EQ(keys("id57635"), (QStringList{"Ctrl+X", "Shift+Del"}));
    EXPECT_EQ(keys("id57643"), (QStringList{"Ctrl+Z", "Alt+Backspace"}));
    EXPECT_EQ(keys("id57680"), (QStringList{"F6"}));
    EXPECT_EQ(keys("id57681"), (QStringList{"Shift+F6"}));
    EXPECT_EQ(keys("id57607"), (QStringList{"Ctrl+P"}));
    EXPECT_EQ(keys("id57600"), (QStringList{"Ctrl+N"}));
    // This command has its two shortcuts but no place in the Edit menu checked above, and it is
    // disabled on a new document.
    EXPECT_FALSE(frame()->findChild<QAction*>("id57643")->isEnabled());
    // The tool bar and the status bar's indicators.
    EXPECT_EQ(frame()->ToolBar()->actions().size(), 9);
    EXPECT_NE(frame()->findChild<QLabel*>("indicatorCAP"), nullptr);
    EXPECT_NE(frame()->findChild<QLabel*>("indicatorSCRL"), nullptr);
  });
  // On the new blank screen: the blank-screen ident rule may be added, a
  // page may be added; Keyboard is for the 3270 and 5250 emulations.
  EXPECT_TRUE(enabled(ID_ADD_IDENT));
  EXPECT_TRUE(enabled(ID_NEW_PAGE));
  EXPECT_TRUE(enabled(ID_DELETE_SCREEN));
  EXPECT_FALSE(enabled(ID_KEYBOARD));
  EXPECT_TRUE(enabled(ID_SETUP));
  EXPECT_TRUE(enabled(ID_NEW_SCREEN));
  EXPECT_FALSE(enabled(ID_NEXT_SCREEN));
  gui([&] { shot(frame(), "plomber-main-window"); });
}

// The control's pointer is fetched in the first GUI block and used again in the second; it stays
// good because the program runs on between them. Cells are numbered row * 80 + column, and a
// selection runs up to, but not including, its second number.
TEST_F(PlomberWindows, HostFieldCommandsAndTheContextMenu) {
  set_terminal(16, 20);
  start();
  ScreenEditCtrl* c = nullptr;
  gui([&] {
    frame()->resize(1000, 560);
    frame()->show();
    // A widget gets the keyboard focus only in the active window, so the frame is shown and made
    // active before setFocus and the key clicks.
    QApplication::setActiveWindow(frame());
    c = frame()->View()->Control();
    c->setFocus();
    // "Qty" and an input field after it, made from the Host menu.
    c->SetSel(81, 81);
    // Cell 81 is row 1, column 1, so "Qty:" fills cells 81 to 84. Cell 85 stays blank and the
    // input field made next takes cells 86 to 90.
    for (char ch : std::string("Qty:")) QTest::keyClick(c, ch);
    c->SetSel(86, 91);
    EXPECT_TRUE(frame()->FindCommand(ID_ADD_INPUT_FIELD)->isEnabled());
    frame()->FindCommand(ID_ADD_INPUT_FIELD)->trigger();
    c->SetSel(160, 170);
    frame()->FindCommand(ID_ADD_DISPLAY_FIELD)->trigger();
  });
  EXPECT_TRUE(app_->Frame()->Doc()->IsModified());
  gui([&] {
    plomber::HostScreen* s = frame()->View()->Current();
    ASSERT_EQ(s->FieldCount(), 2);
    EXPECT_EQ(s->NextField(nullptr)->position, 86);
    // The input field has the input and shown bits (0x01 and 0x10). The display field, which is
    // the last one, has the shown and user-defined bits (0x10 and 0x04).
    EXPECT_EQ(s->NextField(nullptr)->flags, 0x11);
    EXPECT_EQ(s->PrevField(nullptr)->flags, 0x14);
    // A selection holding a field cell: no new field, Delete Field works.
    c->SetSel(84, 88);
    // The block does not go back to the event loop between the selection and the checks, so the
    // enabled states are brought up to date here. Cells 84 to 87 hold the colon, a blank and the
    // first two cells of the field at 86.
    frame()->UpdateCommands();
    EXPECT_FALSE(frame()->FindCommand(ID_ADD_INPUT_FIELD)->isEnabled());
    EXPECT_TRUE(frame()->FindCommand(ID_HOST_DELETE_FIELD)->isEnabled());
    EXPECT_FALSE(frame()->FindCommand(ID_EDIT_COPY)->isEnabled());
    // Text outside fields: Copy is offered.
    c->SetSel(81, 85);
    frame()->UpdateCommands();
    EXPECT_TRUE(frame()->FindCommand(ID_EDIT_COPY)->isEnabled());
    // The context menu: Edit's commands, a separator, then Host's.
    QTest::mouseClick(c, Qt::RightButton, {}, c->CellCentre(83));
    QMenu* m = c->LastContextMenu();
    ASSERT_NE(m, nullptr);
    QStringList items;
    for (QAction* a : m->actions()) items << (a->isSeparator() ? "-" : a->text());
    ASSERT_GE(items.size(), 5);
    EXPECT_EQ(items.mid(0, 5), (QStringList{"Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V", "-", "&Copy Field"}));
    EXPECT_TRUE(items.contains("Ne&w Screen"));
    // The right click landed on cell 83, inside the selection of 81 to 84, and left that selection
    // as it was: Copy is still offered and later yields "Qty:". Copy Field, the fifth entry, needs
    // a field and is off.
    EXPECT_TRUE(m->actions()[1]->isEnabled());
    EXPECT_FALSE(m->actions()[4]->isEnabled());
    shot(frame(), "plomber-fields");
    m->grab().save(QString::fromStdString(shots_ + "/plomber-context-menu.png"));
    m->hide();
    // Choosing Copy from it copies.
    m->actions()[1]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "Qty:");
    // New Screen, then back to the first.
    frame()->FindCommand(ID_NEW_SCREEN)->trigger();
    EXPECT_EQ(frame()->View()->Counter()->text(), "2 of 2");
    frame()->UpdateCommands();
    EXPECT_TRUE(frame()->FindCommand(ID_FIRST_SCREEN)->isEnabled());
    EXPECT_FALSE(frame()->FindCommand(ID_LAST_SCREEN)->isEnabled());
    frame()->FindCommand(ID_FIRST_SCREEN)->trigger();
    EXPECT_EQ(frame()->View()->Counter()->text(), "1 of 2");
    EXPECT_EQ(frame()->View()->Current()->FieldCount(), 2);
  });
}

// Two starts over one profile. The first begins at size 140, where Larger is disabled, steps down
// to 120 and stores its new place when it stops. The second starts maximized at a size between the
// steps.
TEST_F(PlomberWindows, FontSizesAndTheWindowsPlace) {
  set_terminal(16, 20);
  CProfile p("Brevann", "plomber");
  p.WriteProfileInt("Settings", "Font Size", 140);
  p.WriteProfileInt("Settings", "Left", 40);
  p.WriteProfileInt("Settings", "Top", 30);
  p.WriteProfileInt("Settings", "Width", 700);
  p.WriteProfileInt("Settings", "Height", 500);
  start();
  EXPECT_FALSE(enabled(ID_FONT_LARGER));
  EXPECT_TRUE(enabled(ID_FONT_SMALLER));
  int wide = 0, narrow = 0;
  gui([&] {
    EXPECT_EQ(frame()->width(), 700);
    wide = frame()->View()->Control()->width();
    frame()->FindCommand(ID_FONT_SMALLER)->trigger();
    narrow = frame()->View()->Control()->width();
    frame()->move(55, 66);
  });
  EXPECT_LT(narrow, wide);
  EXPECT_EQ(p.GetProfileInt("Settings", "Font Size", 0), 120);
  stop();
  EXPECT_EQ(p.GetProfileInt("Settings", "Left", 0), 55);
  EXPECT_EQ(p.GetProfileInt("Settings", "Maximized", -1), 0);
  // A size that is no step changes nothing.
  p.WriteProfileInt("Settings", "Font Size", 100);
  p.WriteProfileInt("Settings", "Maximized", 1);
  start();
  EXPECT_TRUE(enabled(ID_FONT_LARGER));
  gui([&] {
    frame()->FindCommand(ID_FONT_LARGER)->trigger();
    EXPECT_EQ(ScreenEditCtrl::ProgramFontSize(), 100);
    EXPECT_TRUE(frame()->isMaximized());
  });
  stop();
  EXPECT_EQ(p.GetProfileInt("Settings", "Maximized", -1), 1);
  // The place stored by the first run is still there: a window closed while maximized records that
  // state but leaves its normal position alone, so it can return to it later.
  EXPECT_EQ(p.GetProfileInt("Settings", "Left", 0), 55);
}

// The terminal page window stands beside the main window (right of it when
// the screen has room there), hiding none of it, its top in line.
TEST_F(PlomberWindows, ThePageWindowStandsBesideTheMainWindow) {
  // The main window is made small and put near the left edge, so that on an ordinary screen the
  // page window has room to its right.
  set_terminal(16, 20);
  CProfile p("Brevann", "plomber");
  p.WriteProfileInt("Settings", "Font Size", 90);
  p.WriteProfileInt("Settings", "Left", 20);
  p.WriteProfileInt("Settings", "Top", 30);
  p.WriteProfileInt("Settings", "Width", 380);
  p.WriteProfileInt("Settings", "Height", 420);
  p.WriteProfileInt("Settings", "Maximized", 0);
  start();
  gui([&] {
    // Moves and shows that are still queued are handled first, since the geometry read before them
    // could be an earlier one. The frame geometry includes the title bar and borders, so the
    // overlap check covers those too.
    QApplication::processEvents();
    CPageWnd* w = frame()->View()->PageWnd();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    QRect main = frame()->frameGeometry(), page = w->frameGeometry();
    EXPECT_FALSE(main.intersects(page)) << main.x() << "," << main.width() << " " << page.x() << "," << page.width();
    QRect room = frame()->screen()->availableGeometry();
    // The side is checked only where the page window and a gap of 8 pixels fit to the right. On a
    // narrower screen the rules left are that the two windows do not overlap and that their tops
    // are level.
    if (main.right() + 8 + page.width() <= room.right()) {
      EXPECT_GT(page.left(), main.right());
    }
    EXPECT_EQ(page.top(), main.top());
  });
  stop();
}

TEST_F(PlomberWindows, TheAboutBox) {
  set_terminal(16, 20);
  start();
  // The box is modal, so the call returns only after OK is pressed. It is queued with run_async to
  // leave this thread free to look at the box and press its button; a call that waited would block
  // here.
  plat::gui::run_async([this] { frame()->OnAppAbout(); });
  ASSERT_TRUE(eventually([] { return shown("About plomber"); }));
  gui([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "About plomber") {
        auto* text = w->findChild<QLabel*>("id100");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), "DovaClient Terminal Screen Formatter\n Version 6.3.0");
        shot(w, "plomber-about");
      }
  });
  EXPECT_EQ(act({"press", "About plomber", "OK"}).code, 0);
  // Waits until the box has gone, so that TearDown does not end the program while the dialog is
  // still open.
  EXPECT_TRUE(eventually([] { return !shown("About plomber"); }));
}

}  // namespace
