// The screen-format editor's host view and terminal page window, driven
// through the program's commands offscreen: the form's buttons, counter and
// legend, the page window that cannot be closed, Copy Field and Paste Field
// with the used colours and the message for a field in use, a block dragged
// from the host screen onto the page with the mouse, New Page, Delete Page
// and Delete Screen with their questions, Add Ident and typing over it, Find
// Field on Terminal, and the Edit commands following the focused page.
// Pictures go to $PLOMBER_SHOTS.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>

#include "format_commands.h"
#include "host_view.h"
#include "page_dialogs.h"
#include "page_wnd.h"
#include "plomber_doc.h"
#include "plomber_windows_fixture.h"
#include "screen_edit_ctrl.h"

using namespace zeltest;
using namespace plomber;

namespace {

class HostViewTest : public PlomberEditing {
 protected:
  // The mouse pressed at `from` on the host screen, moved, and released at
  // `to` (host screen coordinates) over the page.
  void DragFromHost(QPoint from, QPoint to) {
    ScreenEditCtrl* hc = view()->Control();
    auto mouse = [hc](QEvent::Type type, QPoint at) {
      QMouseEvent e(type, at, hc->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(hc, &e);
    };
    mouse(QEvent::MouseButtonPress, from);
    mouse(QEvent::MouseMove, from + QPoint(30, 0));
    mouse(QEvent::MouseMove, to);
    EXPECT_EQ(QApplication::widgetAt(hc->mapToGlobal(to)), page_wnd()->Control());
    mouse(QEvent::MouseButtonRelease, to);
  }
  // "Qty:" and an input field of 4 cells on row 3 of the host screen.
  ScreenField* host_field() {
    HostScreen* s = view()->Current();
    const std::string qty = "Qty:";
    s->Text().replace(size_t(3 * 80 + 2), qty.size(), qty);
    ScreenField* f = s->AddInputField(3 * 80 + 8, 3 * 80 + 12);
    view()->Control()->update();
    return f;
  }
};

TEST_F(HostViewTest, TheFormAndThePageWindow) {
  gui([&] {
    const char* texts[5] = {"|<", "<<", ">>", ">|", "&New"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(view()->Button(i)->text(), texts[i]);
    EXPECT_EQ(view()->Counter()->text(), "1 of 1");
    auto* legend = view()->widget()->findChild<QLabel*>("id1041");
    ASSERT_NE(legend, nullptr);
    EXPECT_TRUE(legend->text().contains("Display&nbsp;Field"));
    ASSERT_NE(page_wnd(), nullptr);
    EXPECT_EQ(page_wnd()->windowTitle(), "Terminal");
    EXPECT_TRUE(page_wnd()->isVisible());
    EXPECT_EQ(page_wnd()->Counter()->text(), "1 of 1");
    EXPECT_EQ(page_wnd()->Current()->Rows(), 16);
    // A close request is ignored.
    page_wnd()->close();
    EXPECT_TRUE(page_wnd()->isVisible());
    // The page window's buttons run the page commands.
    page_wnd()->Button(4)->click();
    EXPECT_EQ(view()->Current()->PageCount(), 2);
    EXPECT_EQ(page_wnd()->Counter()->text(), "2 of 2");
    page_wnd()->Button(0)->click();
    EXPECT_EQ(page_wnd()->Counter()->text(), "1 of 2");
    // The screen buttons run the screen commands.
    view()->Button(4)->click();
    EXPECT_EQ(view()->Counter()->text(), "2 of 2");
    EXPECT_EQ(page_wnd()->Counter()->text(), "1 of 1");
    view()->Button(0)->click();
    EXPECT_EQ(view()->Counter()->text(), "1 of 2");
    EXPECT_EQ(page_wnd()->Counter()->text(), "1 of 2");
  });
}

TEST_F(HostViewTest, CopyFieldAndPasteFieldOnceOnTheScreen) {
  gui([&] {
    ScreenField* f = host_field();
    ScreenEditCtrl* hc = view()->Control();
    hc->SetSel(f->position + 1, f->position + 1);
    run(ID_COPY_FIELD);
    page_wnd()->Control()->SetSel(28, 28);
    run(ID_PASTE_FIELD);
    TerminalPage* p1 = page_wnd()->Current();
    ASSERT_EQ(p1->FieldCount(), 1);
    EXPECT_EQ(p1->NextField(nullptr)->host_field, f);
    EXPECT_EQ(hc->Grid()->ColourAt(f->position + 1), ScreenGrid::CellColour::kInputUsed);
    frame()->UpdateCommands();
    EXPECT_FALSE(frame()->FindCommand(ID_PASTE_FIELD)->isEnabled());
    EXPECT_TRUE(frame()->Doc()->IsModified());
    shot(view(), "host-view");
    shot(page_wnd(), "page-window");
    // On a new page: the field is in use.
    run(ID_NEW_PAGE);
    run(ID_COPY_FIELD);
    run(ID_PASTE_FIELD);
    EXPECT_EQ(page_wnd()->Current()->FieldCount(), 0);
    // Find Field on Terminal shows page 1 with the field selected.
    run(ID_FIND_ON_TERMINAL);
    EXPECT_EQ(page_wnd()->Current(), p1);
    EXPECT_EQ(page_wnd()->Control()->SelStart(), 28);
    EXPECT_EQ(page_wnd()->Control()->SelEnd(), 32);
  });
  EXPECT_NE(boxes().find("Host field already in use."), std::string::npos) << boxes();
}

TEST_F(HostViewTest, ABlockDraggedOntoThePage) {
  ScreenField* f = nullptr;
  QPoint from, to, drop;
  gui([&] {
    f = host_field();
    view()->Control()->SetSel(3 * 80 + 2, 3 * 80 + 12);
    from = view()->Control()->CellCentre(3 * 80 + 5);
    drop = page_wnd()->Control()->CellCentre(2 * 20 + 1);
    to = view()->Control()->mapFromGlobal(page_wnd()->Control()->mapToGlobal(drop));
  });
  gui([&] { DragFromHost(from, to); });
  gui([&] {
    TerminalPage* p = page_wnd()->Current();
    EXPECT_EQ(p->Cells(41, 45), "Qty:");
    ASSERT_EQ(p->FieldCount(), 1);
    EXPECT_EQ(p->NextField(nullptr)->position, 47);
    EXPECT_EQ(p->NextField(nullptr)->host_field, f);
    EXPECT_EQ(f->used, 1);
  });
}

// A captured screen holds the host's characters in its input fields until
// it is shown; shown, they are placeholders, so a dragged block carries its
// input field onto the page.
TEST_F(HostViewTest, ABlockOfACapturedScreenDraggedOntoThePage) {
  std::string scn = "@S 0;\r\n@F 0,248,2,C0;\r\n";
  for (int r = 0; r < 24; ++r) {
    std::string row(80, ' ');
    if (r == 3) {
      row.replace(2, 3, "Qty");
      row.replace(8, 2, "07");  // what the host had in the field
    }
    scn += row + "\r\n";
  }
  write_text(root_ / "capture.scn", scn);
  QPoint from, to;
  gui([&] {
    ASSERT_TRUE(frame()->OpenDocumentFile((root_ / "capture.scn").string()));
    ScreenField* f = view()->Current()->FieldAt(248);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(view()->Current()->Cells(248, 250), std::string(2, char(kInputCell)));
    EXPECT_FALSE(frame()->Doc()->IsModified());
    view()->Control()->SetSel(3 * 80 + 2, 3 * 80 + 10);
    from = view()->Control()->CellCentre(3 * 80 + 4);
    to = view()->Control()->mapFromGlobal(page_wnd()->Control()->mapToGlobal(page_wnd()->Control()->CellCentre(20)));
  });
  gui([&] {
    DragFromHost(from, to);
    TerminalPage* p = page_wnd()->Current();
    EXPECT_EQ(p->Cells(20, 23), "Qty");
    ScreenField* tf = p->FieldAt(26);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->position, 26);
    EXPECT_EQ(tf->length, 2);
    EXPECT_EQ(tf->host_field, view()->Current()->FieldAt(248));
  });
}

TEST_F(HostViewTest, DeletePageAndDeleteScreenAskFirst) {
  answers("*\t*delete this terminal page*\tNO\n*\t*delete this host screen*\tYES\n");
  gui([&] {
    run(ID_NEW_PAGE);
    run(ID_DELETE_PAGE);
    EXPECT_EQ(view()->Current()->PageCount(), 2);
    run(ID_NEW_SCREEN);
    EXPECT_EQ(view()->Counter()->text(), "2 of 2");
    run(ID_DELETE_SCREEN);
    EXPECT_EQ(frame()->Doc()->ScreenCount(), 1);
    EXPECT_EQ(view()->Counter()->text(), "1 of 1");
    EXPECT_EQ(page_wnd()->Counter()->text(), "1 of 2");
    // The only screen is cleared down to one empty page.
    run(ID_DELETE_SCREEN);
    EXPECT_EQ(frame()->Doc()->ScreenCount(), 1);
    EXPECT_EQ(view()->Current()->PageCount(), 1);
    EXPECT_EQ(page_wnd()->Counter()->text(), "1 of 1");
  });
  EXPECT_NE(boxes().find("Are you sure you want to delete this host screen?"), std::string::npos);
}

TEST_F(HostViewTest, IdentRulesThroughTheCommands) {
  gui([&] {
    ScreenEditCtrl* hc = view()->Control();
    // A blank screen: the blank-screen rule once.
    hc->SetSel(100, 100);
    run(ID_ADD_IDENT);
    EXPECT_EQ(view()->Current()->Rules().size(), 1u);
    frame()->UpdateCommands();
    EXPECT_FALSE(frame()->FindCommand(ID_ADD_IDENT)->isEnabled());
    run(ID_REMOVE_IDENT);
    EXPECT_TRUE(view()->Current()->Rules().empty());
    ScreenField* f = host_field();
    hc->SetSel(3 * 80 + 2, 3 * 80 + 6);
    run(ID_ADD_IDENT);
    hc->SetSel(f->position, f->position);
    run(ID_ADD_IDENT);
    EXPECT_EQ(view()->Current()->Rules().size(), 2u);
    EXPECT_EQ(hc->Grid()->ColourAt(3 * 80 + 3), ScreenGrid::CellColour::kIdentRule);
    shot(view(), "host-view-idents");
    // Typing over the text rule removes it.
    hc->SetSel(3 * 80 + 3, 3 * 80 + 3);
    hc->setFocus();
    QTest::keyClick(hc, Qt::Key_Insert);
    QTest::keyClick(hc, 'x');
    EXPECT_EQ(view()->Current()->Rules().size(), 1u);
  });
}

TEST_F(HostViewTest, EditCommandsFollowTheFocusedPage) {
  gui([&] {
    ScreenEditCtrl* pc = page_wnd()->Control();
    const std::string menu = "Menu 1";
    page_wnd()->Current()->Text().replace(0, menu.size(), menu);
    pc->setFocus();
    QApplication::setActiveWindow(page_wnd());
    pc->SetSel(0, 6);
    frame()->UpdateCommands();
    EXPECT_EQ(ScreenEditCtrl::Focused(), pc);
    EXPECT_TRUE(frame()->FindCommand(ID_EDIT_COPY)->isEnabled());
    run(ID_EDIT_CUT);
    EXPECT_EQ(page_wnd()->Current()->Cells(0, 6), std::string(6, char(kBlankCell)));
  });
}

TEST_F(HostViewTest, KeyboardSetupFor5250DoesNotModifyTheDocument) {
  bool done = false;
  plat::gui::run_async([&] {
    run(ID_KEYBOARD);
    done = true;
  });
  ASSERT_TRUE(eventually([] { return shown("Keyboard Setup"); }));
  gui([&] {
    auto* dlg = shown_window<CKeyboardDlg>("Keyboard Setup");
    ASSERT_NE(dlg, nullptr);
    const char* labels[6] = {"PF24", "ENTR", "FXIT", "RLUP", "RLDN", "SREQ"};
    for (int i = 23; i < 29; ++i) EXPECT_EQ(dlg->Label(i)->text(), labels[i - 23]) << i;
    EXPECT_FALSE(dlg->List(28)->isVisible());
    EXPECT_FALSE(dlg->List(29)->isVisible());
    EXPECT_TRUE(dlg->List(27)->isVisible());
    QStringList items;
    for (int k = 0; k < dlg->List(0)->count(); ++k) items << dlg->List(0)->itemText(k);
    EXPECT_EQ(items, QStringList({"send", "off", "pgup", "pgdn", "tab", "btab", "exit"}));
    EXPECT_EQ(dlg->List(0)->currentText(), "send");
    dlg->List(26)->setCurrentText("pgup");
    dlg->List(27)->setCurrentText("pgdn");
    dlg->List(0)->setCurrentText("off");
    shot(dlg, "keyboard-setup");
  });
  EXPECT_EQ(act({"press", "Keyboard Setup", "OK"}).code, 0);
  ASSERT_TRUE(eventually([&] { return done; }));
  gui([&] {
    const auto& keys = plomber::Shared().page_keys;
    EXPECT_EQ(keys[26], 2);
    EXPECT_EQ(keys[27], 3);
    EXPECT_EQ(keys[0], 0);
    EXPECT_EQ(keys[1], 1);
    EXPECT_FALSE(frame()->Doc()->IsModified());
  });
}

TEST_F(HostViewTest, ReorderMovesTheSelectedRow) {
  gui([&] {
    ScreenField fields[3];
    for (int i = 0; i < 3; ++i) {
      fields[i].row = uint8_t(i);
      fields[i].length = uint8_t(4 + i);
    }
    CReorderDlg dlg({&fields[0], &fields[1], &fields[2]}, frame());
    auto* up = dlg.findChild<QPushButton*>("id1040");
    auto* down = dlg.findChild<QPushButton*>("id1041");
    EXPECT_FALSE(up->isEnabled());  // the first row is selected
    EXPECT_TRUE(down->isEnabled());
    // 1, 2, 3 -> 3, 1, 2: the last row up twice.
    dlg.List()->setCurrentItem(dlg.List()->topLevelItem(2));
    EXPECT_FALSE(down->isEnabled());
    up->click();
    up->click();
    EXPECT_EQ(dlg.List()->indexOfTopLevelItem(dlg.List()->currentItem()), 0);
    EXPECT_EQ(dlg.m_order, (std::vector<ScreenField*>{&fields[2], &fields[0], &fields[1]}));
    EXPECT_EQ(dlg.List()->topLevelItem(0)->text(1), "2");
    dlg.show();
    shot(&dlg, "reorder-fields");
  });
}

TEST_F(HostViewTest, FieldSummaryAndScanKeyDialogs) {
  gui([&] {
    ScreenField* f = host_field();
    view()->Control()->SetSel(f->position, f->position);
    run(ID_COPY_FIELD);
    run(ID_PASTE_FIELD);
    std::vector<SummaryRow> rows = FieldSummary(*view()->Current());
    CFieldSummaryDlg dlg(rows, frame());
    ASSERT_EQ(dlg.List()->topLevelItemCount(), 1);
    EXPECT_EQ(dlg.List()->headerItem()->text(5), "Terminal Page");
    // Each caption fits its column, whatever the font; none is narrower
    // than the dialog's design.
    for (int c = 0; c < 9; ++c) EXPECT_GE(dlg.List()->columnWidth(c), dlg.List()->header()->sectionSizeHint(c)) << c;
    EXPECT_GE(dlg.List()->columnWidth(5), 80);
    EXPECT_EQ(dlg.List()->topLevelItem(0)->text(1), "3");
    EXPECT_EQ(dlg.List()->topLevelItem(0)->text(5), "1");
    dlg.show();
    shot(&dlg, "field-summary");
    CScanKeyDlg scan(false, frame());
    scan.show();
    shot(&scan, "set-scan-key");
    CReplicateDlg rep(3, frame());
    auto* list = rep.findChild<QListWidget*>("id1038");
    EXPECT_FALSE(list->isEnabled());
    rep.findChildren<QRadioButton*>()[1]->setChecked(true);
    EXPECT_TRUE(list->isEnabled());
    rep.show();
    shot(&rep, "replicate-page");
    // Set Scan Key is there for the field on the page (5250).
    page_wnd()->Control()->SetSel(0, 0);
    frame()->UpdateCommands();
    EXPECT_TRUE(frame()->FindCommand(ID_SET_SCAN_KEY)->isEnabled());
  });
}

}  // namespace
