// The screen-format editor's demonstration driver: it runs the real plomber
// (its application object, main window, host view and terminal page
// window, on the platform's GUI thread, offscreen) and works its windows
// with the mouse, the keyboard and the menu commands as a person would, to
// design the format of the captured menu screen:
//   1. the captured project is opened; Tools > Setup takes the 16 x 20
//      terminal from the catalogue and the 5250 emulation;
//   2. ">>" shows the menu; Add Ident on the selected "MAIN MENU" and on the
//      Option field;
//   3. page 1: "Menu 1" typed at row 0 column 0, "Option:" at row 1 column
//      0, the Option field by Copy Field and Paste Field at row 1 column 8;
//   4. New Page; page 2: the host's block "Qty" .. Qty field dragged onto
//      row 1 column 0 and ":" typed after "Qty";
//   5. Tools > Keyboard: RLUP "pgup", RLDN "pgdn";
//   6. pictures of the host view, the page window and Tools > Field
//      Summary; File > Save writes the project with its .tsf.
// Rows and columns are counted as the editor counts them, from 0: a cell's
// position on a page is row * columns + column.
//
//   plomber_format_demo PROJECT.sfm OUT
//
// The machine (ZELCE_ROOT), the configuration home with the terminal
// catalogue (CORVALA_HOME) and the answers file (ZELCE_ANSWERS) come from
// the environment, as format-e2e.sh sets them. Exit code 0 when every step
// did what it should.
#include <zeltest/patience.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "desktop_machine.h"
#include "host_view.h"
#include "main_frame.h"
#include "page_dialogs.h"
#include "page_wnd.h"
#include "platform/gui.h"
#include "plomber_app.h"
#include "plomber_doc.h"
#include "profile.h"
#include "screen_edit_ctrl.h"
#include "setup_dlg.h"

namespace fs = std::filesystem;

namespace {

int g_failures = 0;
CPlomberApp* g_app = nullptr;

bool Check(bool ok, const std::string& what) {
  std::printf("  %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
  return ok;
}

void OnGui(const std::function<void()>& f) {
  if (!plat::gui::run_sync(f, uint32_t(zeltest::patience_ms()))) Check(false, "the window thread answered");
}

CMainFrame* Frame() { return g_app->Frame(); }
CHostView* View() { return Frame()->View(); }
ScreenEditCtrl* Host() { return View()->Control(); }
ScreenEditCtrl* Page() { return View()->PageWnd()->Control(); }

// A command of the main window as its menu item runs it: only when the
// window's rules enable it.
bool Command(int id, const char* name) {
  Frame()->UpdateCommands();
  QAction* a = Frame()->FindCommand(id);
  if (!Check(a && a->isEnabled(), std::string(name) + " is enabled")) return false;
  a->trigger();
  return true;
}

// A modal dialog of a command: the command runs queued on the window
// thread; the shown dialog with this title is found and `work` drives it.
void DialogCommand(int id, const char* name, const char* title, const std::function<void(QWidget*)>& work) {
  std::atomic<bool> done{false};
  plat::gui::run_async([&] {
    Command(id, name);
    done = true;
  });
  QWidget* dlg = nullptr;
  zeltest::eventually([&] {
    OnGui([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) dlg = w;
    });
    return dlg || done;
  });
  if (Check(dlg != nullptr, std::string("the dialog \"") + title + "\" is shown")) OnGui([&] { work(dlg); });
  Check(zeltest::eventually([&] { return done.load(); }), std::string(name) + " has ended");
}

QPushButton* ButtonNamed(QWidget* dlg, const QString& text) {
  for (QPushButton* b : dlg->findChildren<QPushButton*>())
    if (b->text().remove('&') == text) return b;
  return nullptr;
}

// Mouse events as the window system sends them to a control.
void Mouse(ScreenEditCtrl* c, QEvent::Type type, QPoint at) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, c->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(c, &e);
}

// Cells [start, end) selected with the mouse: pressed at the first cell's
// left edge, dragged to the end boundary.
void SelectCells(ScreenEditCtrl* c, int start, int end) {
  Mouse(c, QEvent::MouseButtonPress, c->CellBoundary(start) + QPoint(1, 0));
  const int columns = c->Grid()->Columns();
  const QPoint to = end % columns == 0 ? c->CellBoundary(end - 1) + QPoint(c->CellSize().width(), 0)
                                       : c->CellBoundary(end) + QPoint(1, 0);
  Mouse(c, QEvent::MouseMove, to);
  Mouse(c, QEvent::MouseButtonRelease, to);
}

// A click that puts the caret before a cell.
void ClickCell(ScreenEditCtrl* c, int position) {
  const QPoint at = c->CellBoundary(position) + QPoint(1, 0);
  Mouse(c, QEvent::MouseButtonPress, at);
  Mouse(c, QEvent::MouseButtonRelease, at);
}

// The text of `n` cells from `at`, blank cells as spaces.
std::string Cells(const plomber::ScreenGrid* g, int at, int n) {
  std::string text = g->Cells(at, at + n);
  for (char& c : text)
    if (uint8_t(c) == plomber::kBlankCell) c = ' ';
  return text;
}

bool Grab(QWidget* w, const fs::path& png) { return w && w->grab().save(QString::fromStdString(png.string()), "PNG"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plomber_format_demo PROJECT.sfm OUT\n");
    return 2;
  }
  const fs::path project = fs::absolute(argv[1]);
  const fs::path out = fs::absolute(argv[2]);
  if (!OpenDesktopMachine("plomber")) return 2;
  // The editor last ran with an 8 x 20 terminal (so it starts without its
  // Setup dialog); this design is for the 16 x 20 one, chosen in Setup.
  {
    CProfile p("Brevann", "plomber");
    p.WriteProfileInt("Settings", "Term Rows", 8);
    p.WriteProfileInt("Settings", "Term Columns", 20);
  }
  if (!plat::gui::start()) return 2;
  auto app = std::make_unique<CPlomberApp>();
  g_app = app.get();
  bool started = false;
  OnGui([&] { started = app->InitInstance({project.string()}, "/opt/zelce/plomber"); });
  if (!Check(started, "plomber opened " + project.filename().string())) return 1;
  OnGui([] { Check(View()->Counter()->text() == "1 of 2", "the host view shows screen 1 of 2"); });

  std::printf("1. Tools > Setup: the 16 x 20 terminal and the 5250 emulation\n");
  DialogCommand(ID_SETUP, "Setup", "Setup", [&](QWidget* w) {
    auto* dlg = static_cast<CSetupDlg*>(w);
    QListWidget* list = dlg->Form().id1085;
    QListWidgetItem* want = nullptr;
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->text().endsWith("16 x 20")) want = list->item(i);
    if (!Check(want != nullptr, "the catalogue offers a 16 x 20 terminal")) return;
    const QRect r = list->visualItemRect(want);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    Check(list->currentItem() == want, "clicked: " + want->text().toStdString());
    QComboBox* emulation = dlg->Form().id1027;
    emulation->setCurrentIndex(emulation->findText("5250"));
    Check(emulation->currentText() == "5250", "emulation 5250 chosen");
    Grab(dlg, out / "setup.png");
    QTest::mouseClick(ButtonNamed(dlg, "OK"), Qt::LeftButton);
  });
  OnGui([] {
    Check(Frame()->Doc()->emulation == plomber::kEmul5250, "the document's emulation is 5250");
    const plomber::TerminalPage* p = View()->PageWnd()->Current();
    Check(p && p->Rows() == 16 && p->Columns() == 20, "the terminal page is 16 x 20");
  });

  std::printf("2. The menu screen: Add Ident on \"MAIN MENU\" and on the Option field\n");
  constexpr int kTitle = 0 * 80 + 30, kOption = 5 * 80 + 12, kQtyText = 9 * 80 + 2, kQty = 9 * 80 + 12;
  OnGui([&] {
    QTest::mouseClick(View()->Button(2), Qt::LeftButton);
    Check(View()->Counter()->text() == "2 of 2", "\">>\" shows screen 2 of 2");
    plomber::HostScreen* s = View()->Current();
    Check(Cells(s, kTitle, 9) == "MAIN MENU", "\"MAIN MENU\" at row 0 column 30");
    Check(s->FieldAt(kOption) && s->FieldAt(kQty), "input fields at row 5 and row 9, column 12");
    SelectCells(Host(), kTitle, kTitle + 9);
    Check(Host()->SelStart() == kTitle && Host()->SelEnd() == kTitle + 9, "\"MAIN MENU\" selected with the mouse");
    Command(ID_ADD_IDENT, "Host > Add Ident");
    ClickCell(Host(), kOption + 1);
    Command(ID_ADD_IDENT, "Host > Add Ident (the Option field)");
    Check(s->Rules().size() == 2, "the menu has two ident rules");
  });

  std::printf("3. Page 1: \"Menu 1\", \"Option:\" typed; the Option field pasted at row 1 column 8\n");
  OnGui([&] {
    ScreenEditCtrl* pc = Page();
    ClickCell(pc, 0);
    QTest::keyClick(pc, Qt::Key_Insert);  // overwrite: typing replaces cells
    QTest::keyClicks(pc, "Menu 1");
    ClickCell(pc, 1 * 20 + 0);
    QTest::keyClicks(pc, "Option:");
    const plomber::TerminalPage* p = View()->PageWnd()->Current();
    Check(Cells(p, 0, 6) == "Menu 1", "\"Menu 1\" at row 0 column 0");
    Check(Cells(p, 20, 7) == "Option:", "\"Option:\" at row 1 column 0");
    ClickCell(Host(), kOption + 1);
    Command(ID_COPY_FIELD, "Host > Copy Field");
    ClickCell(pc, 1 * 20 + 8);
    Command(ID_PASTE_FIELD, "Terminal > Paste Field");
    const plomber::ScreenField* f = p->FieldAt(1 * 20 + 8);
    Check(f && f->position == 28 && f->length == 2 && f->host_field == View()->Current()->FieldAt(kOption),
          "the Option field on page 1 at row 1 column 8, 2 cells");
    Grab(View()->PageWnd(), out / "page-1.png");
  });

  std::printf("4. New Page; page 2: the block \"Qty\" .. Qty field dragged from the host screen\n");
  QPoint from, to;
  OnGui([&] {
    QTest::mouseClick(View()->PageWnd()->Button(4), Qt::LeftButton);
    Check(View()->PageWnd()->Counter()->text() == "2 of 2", "the page window's \"New\" shows page 2 of 2");
    SelectCells(Host(), kQtyText, kQty + 2);
    Check(Host()->SelStart() == kQtyText && Host()->SelEnd() == kQty + 2, "the block row 9 columns 2 to 13 selected");
    from = Host()->CellCentre(kQtyText + 1);
    const QPoint drop = Page()->CellCentre(1 * 20 + 0);
    to = Host()->mapFromGlobal(Page()->mapToGlobal(drop));
  });
  OnGui([&] {
    Mouse(Host(), QEvent::MouseButtonPress, from);
    Mouse(Host(), QEvent::MouseMove, from + QPoint(30, 0));
    Mouse(Host(), QEvent::MouseMove, to);
    Check(QApplication::widgetAt(Host()->mapToGlobal(to)) == Page(), "the pointer is over the terminal page");
    Mouse(Host(), QEvent::MouseButtonRelease, to);
  });
  OnGui([&] {
    ScreenEditCtrl* pc = Page();
    ClickCell(pc, 1 * 20 + 3);
    QTest::keyClick(pc, Qt::Key_Insert);
    QTest::keyClicks(pc, ":");
    const plomber::TerminalPage* p = View()->PageWnd()->Current();
    Check(Cells(p, 20, 4) == "Qty:", "\"Qty:\" at row 1 column 0 of page 2");
    const plomber::ScreenField* f = p->FieldAt(1 * 20 + 10);
    Check(f && f->position == 30 && f->length == 2 && f->host_field == View()->Current()->FieldAt(kQty),
          "the Qty field on page 2 at row 1 column 10, 2 cells");
  });

  std::printf("5. Tools > Keyboard: RLUP \"pgup\", RLDN \"pgdn\"\n");
  DialogCommand(ID_KEYBOARD, "Tools > Keyboard", "Keyboard Setup", [&](QWidget* w) {
    auto* dlg = static_cast<CKeyboardDlg*>(w);
    for (int i = 0; i < 30; ++i) {
      const QString label = dlg->Label(i)->text();
      if (label != "RLUP" && label != "RLDN") continue;
      QComboBox* list = dlg->List(i);
      const QString want = label == "RLUP" ? "pgup" : "pgdn";
      list->setFocus();
      // The list is stepped with the keyboard to the wanted entry.
      for (int k = 0; k < list->count() && list->currentText() != want; ++k) QTest::keyClick(list, Qt::Key_Down);
      Check(list->currentText() == want, label.toStdString() + " is " + want.toStdString());
    }
    Grab(dlg, out / "keyboard-setup.png");
    QTest::mouseClick(ButtonNamed(dlg, "OK"), Qt::LeftButton);
  });

  std::printf("6. Pictures; Tools > Field Summary; File > Save\n");
  OnGui([&] {
    Check(Grab(Frame(), out / "host-view.png"), "host-view.png");
    Check(Grab(View()->PageWnd(), out / "page.png"), "page.png (page 2)");
  });
  DialogCommand(ID_FIELD_SUMMARY, "Tools > Field Summary", "Field Summary", [&](QWidget* w) {
    auto* dlg = static_cast<CFieldSummaryDlg*>(w);
    QTreeWidget* list = dlg->List();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      std::string row;
      for (int c = 1; c < list->columnCount(); ++c) row += list->topLevelItem(i)->text(c).toStdString() + " ";
      std::printf("     | %s\n", row.c_str());
    }
    Check(list->topLevelItemCount() == 2, "two host fields, each on one page");
    Check(Grab(dlg, out / "field-summary.png"), "field-summary.png");
    QTest::mouseClick(ButtonNamed(dlg, "OK"), Qt::LeftButton);
  });
  fs::path tsf = project;
  tsf.replace_extension(".tsf");
  fs::remove(tsf);
  OnGui([] { Command(ID_FILE_SAVE, "File > Save"); });
  Check(fs::exists(tsf), "File > Save wrote " + tsf.filename().string());
  OnGui([] { Check(!Frame()->Doc()->IsModified(), "the document is saved"); });

  OnGui([&] {
    app->ExitInstance();
    app.reset();
  });
  plat::gui::shutdown();
  std::printf(g_failures ? "FAILED: %d\n" : "PASS\n", g_failures);
  return g_failures ? 1 : 0;
}
