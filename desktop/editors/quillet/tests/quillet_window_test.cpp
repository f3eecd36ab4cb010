// The script editor's real window, in this process (QTest on the GUI
// thread, offscreen): the form at the start and how it fills the window, the
// prompts of every kind and where they stand, Add, Insert, Delete, Up, Down
// and the double click, editing and committing with the checks and their
// boxes, kept lines, number edits and spinners, protected Host Send texts
// with the site's key, opening and saving (and their failures), dropped
// files, the menus, the About box and the shell registration.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <filesystem>

#include "main_frame.h"
#include "platform/gui.h"
#include "platform/layout_check.h"
#include "platform/registry.h"
#include "quillet_program_fixture.h"
#include "script_editor.h"

namespace fs = std::filesystem;
using zeltest::read_text;
using zeltest::write_text;

namespace {

class QuilletWindow : public QuilletProgramTest {
 protected:
  // The prompt controls shown, by name.
  std::vector<std::string> shown_controls() {
    std::vector<std::string> v;
    for (const char* id : {"id1113", "id1121", "id1114", "id1115", "id1116", "id1117", "id1118", "id1119"})
      if (w(id)->isVisible()) v.push_back(id);
    return v;
  }
  int row() { return s().Script()->currentRow(); }
};

TEST_F(QuilletWindow, StartsWithTheCommandListMenusToolBarAndShellType) {
  start();
  gui([&] {
    EXPECT_EQ(frame_->windowTitle(), "Untitled - quillet");
    QListWidget* cmds = s().Commands();
    ASSERT_EQ(cmds->count(), 31);
    for (int i = 0; i < 31; ++i) {
      EXPECT_EQ(cmds->item(i)->text(), ScriptCommandTable[i].display);
      EXPECT_EQ(cmds->item(i)->data(Qt::UserRole).toString(), ScriptCommandTable[i].description);
    }
    EXPECT_EQ(cmds->currentRow(), 0);
    EXPECT_EQ(w<QLabel>("id1104")->text(), "Identifies a position in the script");
    s().ClickRow(cmds, 6);
    EXPECT_EQ(w<QLabel>("id1104")->text(), "Adds to or subtacts from a variable");
    EXPECT_FALSE(w("id1")->isVisible());
    EXPECT_FALSE(w("id2")->isVisible());
    EXPECT_EQ(s().Script()->count(), 0);
    EXPECT_TRUE(shown_controls().empty());

    // Menus.
    std::vector<std::string> texts;
    for (QAction* m : frame_->menuBar()->actions()) {
      texts.push_back("[" + m->text().toStdString() + "]");
      for (QAction* a : m->menu()->actions())
        if (!a->isSeparator()) texts.push_back(a->text().toStdString());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"[&File]", "&New\tCtrl+N", "&Open...\tCtrl+O", "&Save\tCtrl+S",
                                               "Save &As...", "Recent File", "E&xit", "[&View]", "&Toolbar",
                                               "&Status Bar", "[&Help]", "&About quillet..."}));
    // View toggles the bars and checks its items.
    QToolBar* tb = frame_->GetToolBar();
    EXPECT_TRUE(tb->isVisible());
    frame_->FindCommand(ID_VIEW_TOOLBAR)->trigger();
    EXPECT_FALSE(tb->isVisible());
    frame_->UpdateCommands();
    EXPECT_FALSE(frame_->FindCommand(ID_VIEW_TOOLBAR)->isChecked());
    EXPECT_TRUE(frame_->FindCommand(ID_VIEW_STATUS_BAR)->isChecked());
    frame_->FindCommand(ID_VIEW_STATUS_BAR)->trigger();
    EXPECT_FALSE(frame_->statusBar()->isVisible());
    for (const char* ind : {"indicatorCAP", "indicatorNUM", "indicatorSCRL"}) EXPECT_TRUE(w(ind)) << ind;
  });
  // The .cmd type names this program.
  using plat::HKEY_CLASSES_ROOT;
  EXPECT_EQ(plat::reg::get_string(HKEY_CLASSES_ROOT, ".cmd", ""), "quillet.Document");
  EXPECT_EQ(plat::reg::get_string(HKEY_CLASSES_ROOT, "quillet.Document", ""), "quillet Document");
  auto open = plat::reg::get_string(HKEY_CLASSES_ROOT, "quillet.Document\\shell\\open\\command", "");
  ASSERT_TRUE(open);
  EXPECT_NE(open->find("quillet_window_test\" \"%1\""), std::string::npos) << *open;
}

// The form fills the window at its first size and after resizes: the command
// column (list and description) and the script column (list and the prompt
// rows of the current command, none with no command) reach the bottom of the
// form; the command list is a whole number of rows high, so that its last
// row, scrolled to the end, shows whole; and the window passes the layout
// check (no overlaps, labels as wide as their texts).
TEST_F(QuilletWindow, TheListsFillTheWindowAndTheCommandListShowsWholeRows) {
  start();
  gui([&] {
    QWidget* form = frame_->GetView();
    QListWidget* cmds = s().Commands();
    QListWidget* script = s().Script();
    QWidget* description = w("id1104");
    QWidget* panel = w("promptPanel");
    const int margin = form->layout()->contentsMargins().bottom();
    auto settle = [] {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    };
    auto bottom_in_form = [&](QWidget* c) { return c->mapTo(form, QPoint(0, c->height())).y(); };
    auto check = [&](const std::string& when, int prompt_rows) {
      SCOPED_TRACE(when);
      settle();
      EXPECT_TRUE(frame_->isVisible());
      const int form_bottom = form->height() - margin;
      // The command column: the description at the bottom, the list above
      // it with less than a row between them.
      const int row = cmds->sizeHintForRow(0);
      ASSERT_GT(row, 0);
      EXPECT_EQ(bottom_in_form(description), form_bottom);
      const int gap = description->mapTo(form, QPoint(0, 0)).y() - bottom_in_form(cmds);
      EXPECT_GE(gap, 0);
      EXPECT_LT(gap, row + 8) << "blank under the command list";
      // Whole rows: the viewport holds a whole number of rows, and the last
      // command, scrolled to, shows whole at the bottom.
      EXPECT_EQ(cmds->viewport()->height() % row, 0) << cmds->viewport()->height() << " / " << row;
      EXPECT_GE(cmds->viewport()->height() / row, 10);
      cmds->scrollToBottom();
      const QRect last = cmds->visualItemRect(cmds->item(cmds->count() - 1));
      EXPECT_EQ(last.bottom() + 1, cmds->viewport()->height());
      cmds->scrollToTop();
      // The script column: the list down to the prompts, the prompts down to
      // the bottom, as many rows as the command has arguments.
      if (prompt_rows == 0) {
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(bottom_in_form(script), form_bottom);
      } else {
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(bottom_in_form(panel), form_bottom);
        EXPECT_LE(panel->mapTo(form, QPoint(0, 0)).y() - bottom_in_form(script), 2 * margin);
        int lowest = 0;
        for (QWidget* c : panel->findChildren<QWidget*>())
          if (c->isVisibleTo(panel)) lowest = std::max(lowest, c->geometry().bottom() + 1);
        EXPECT_EQ(lowest, panel->height()) << "blank under the prompts";
        EXPECT_GT(panel->height(), (prompt_rows - 1) * 24);
        EXPECT_LE(panel->height(), prompt_rows * 40);
        // The current line is in view.
        const QRect line = script->visualItemRect(script->currentItem());
        EXPECT_TRUE(script->viewport()->rect().contains(line)) << "current line out of view";
      }
      for (const std::string& fault : plat::layout::faults(frame_)) ADD_FAILURE() << fault;
    };
    // The first size is the form's own.
    EXPECT_EQ(frame_->size(), frame_->sizeHint());
    check("new script", 0);
    shot(frame_, "layout-new-script");
    s().Add("Host Scan");
    check("Host Scan, four prompts", 4);
    shot(frame_, "layout-four-prompts");
    for (int i = 0; i < 30; ++i) s().Add("Goto");
    check("Goto, one prompt", 1);
    s().Add("Session");
    check("Session, no prompt", 0);
    s().SelectLine(0);
    check("back to Host Scan", 4);
    const QSize first = frame_->size();
    for (QSize size : {first + QSize(200, 157), first + QSize(37, 13), first}) {
      frame_->resize(size);
      settle();
      check("resized to " + std::to_string(size.width()) + "x" + std::to_string(size.height()), 4);
      s().SelectLine(s().Script()->count() - 1);
      check("resized, Session", 0);
      s().SelectLine(0);
    }
    frame_->resize(first + QSize(200, 157));
    settle();
    shot(frame_, "layout-resized");
  });
}

TEST_F(QuilletWindow, TheAboutBoxShowsTheVersion) {
  start();
  std::string text;
  gui([&] {
    QTimer::singleShot(50, [&] {
      auto* dlg = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
      ASSERT_TRUE(dlg);
      text = dlg->windowTitle().toStdString() + "|" + dlg->findChild<QLabel*>("versionLabel")->text().toStdString();
      shot(dlg, "about");
      QTest::mouseClick(dlg->findChild<QPushButton*>("id1"), Qt::LeftButton);
    });
    frame_->FindCommand(ID_APP_ABOUT)->trigger();
  });
  EXPECT_EQ(text, "About quillet|quillet Version 6.3.0");
}

// Each kind's prompts: which controls, their labels' texts, where they
// stand, how they are filled.
TEST_F(QuilletWindow, PromptsOfEveryKindStandBesideTheirLabels) {
  start();
  gui([&] {
    s().Add("Label");
    s().Type("id1115", "zeta");
    s().Add("Label");
    s().Type("id1115", "alpha");
    for (int k = 0; k < kScriptCommandCount; ++k) {
      SCOPED_TRACE(ScriptCommandTable[k].display);
      s().Add(ScriptCommandTable[k].display);
      const CScriptCommand* cmd = script().commands.back().get();
      ASSERT_EQ(s().Script()->item(row())->data(Qt::UserRole).toInt(), k);
      std::vector<std::string> want;
      QLabel* labels[] = {w<QLabel>("id1110"), w<QLabel>("id1111"), w<QLabel>("id1112"), w<QLabel>("id1120")};
      for (int i = 0; i < 4; ++i) {
        const int id = cmd->Control(i);
        EXPECT_EQ(labels[i]->isVisible(), id != 0) << i;
        if (!id) continue;
        std::string name = "id" + std::to_string(id);
        want.push_back(name);
        QWidget* c = w(name.c_str());
        EXPECT_EQ(labels[i]->text().toStdString(), cmd->Prompt(i));
        // 20 after the label's right edge, bottom 2 below the label's.
        const QRect lr = labels[i]->geometry(), cr = c->geometry();
        EXPECT_EQ(cr.x(), lr.x() + lr.width() + 20) << name;
        EXPECT_EQ(cr.y() + cr.height(), lr.y() + lr.height() + 2) << name;
        // Number edits have their spinner beside them, 0 to 999.
        const char* spin = id == 1116 ? "id1014" : id == 1117 ? "id1015" : id == 1118 ? "id1023" : nullptr;
        if (spin) {
          auto* sp = w<CSpinButtonCtrl>(spin);
          EXPECT_TRUE(sp->isVisible());
          EXPECT_EQ(sp->x(), cr.x() + cr.width());
          EXPECT_EQ(sp->GetLower(), 0);
          EXPECT_EQ(sp->GetUpper(), 999);
        }
      }
      std::sort(want.begin(), want.end());
      std::vector<std::string> got = shown_controls();
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      // Fillings.
      if (w("id1113")->isVisible()) {
        EXPECT_EQ(s().Items("id1113"), ScriptVariableNames());
        EXPECT_EQ(w<QComboBox>("id1113")->currentText(), "var00");
      }
      if (w("id1121")->isVisible()) {
        EXPECT_EQ(s().Items("id1121"), ScriptVariableNames());
      }
      if (w("id1114")->isVisible()) {
        EXPECT_EQ(s().Items("id1114"), (std::vector<std::string>{"Label1", "alpha", "zeta"}));
        EXPECT_EQ(w<QComboBox>("id1114")->currentText(), "???");
      }
    }
    // The choice lists.
    const std::pair<const char*, std::vector<std::string>> choices[] = {
        {"If", CompareOperators()}, {"Change Var", ModifyOperators()}, {"Host Send", HostSendKeys()},
        {"Exit", ExitChoices()}};
    for (const auto& [kind, list] : choices) {
      s().Add(kind);
      EXPECT_EQ(s().Items("id1119"), list) << kind;
    }
    shot(frame_, "exit-choice");
    // A kind without arguments hides them all.
    s().Add("Session");
    EXPECT_TRUE(shown_controls().empty());
  });
}

TEST_F(QuilletWindow, AddInsertDeleteUpDownAndDoubleClick) {
  start();
  gui([&] {
    // Insert without a selection adds; two Labels are both Label1.
    s().Insert("Label");
    s().Add("Label");
    EXPECT_EQ(s().Line(0), "Label1:");
    EXPECT_EQ(s().Line(1), "Label1:");
    EXPECT_TRUE(doc()->IsModified());
    // A double click in the command list adds.
    s().Choose("Host On", true);
    EXPECT_EQ(s().Script()->count(), 3);
    EXPECT_EQ(s().Line(2), "     Establish communications with the host");
    // Insert puts the new command before the selected line.
    s().SelectLine(1);
    s().Insert("Comment");
    EXPECT_EQ(s().Line(1), "# ");
    EXPECT_EQ(row(), 1);
    EXPECT_EQ(s().Script()->item(1)->data(Qt::UserRole).toInt(), int(kComment));
    // Up and Down move the line and its command; the selection follows.
    doc()->SetModifiedFlag(false);
    s().SelectLine(3);
    s().Press("id1040");
    EXPECT_EQ(row(), 2);
    EXPECT_EQ(script().commands[2]->Kind(), int(kHostOn));
    EXPECT_EQ(s().Script()->item(2)->data(Qt::UserRole).toInt(), int(kHostOn));
    EXPECT_TRUE(doc()->IsModified());  // so closing asks
    s().Press("id1041");
    EXPECT_EQ(row(), 3);
    s().Press("id1041");  // the last line goes no further
    EXPECT_EQ(row(), 3);
    EXPECT_EQ(script().commands[3]->Kind(), int(kHostOn));
    // Delete: the next line, or the one before when the last went.
    s().SelectLine(1);
    s().Press("id1102");
    EXPECT_EQ(row(), 1);
    EXPECT_EQ(s().Script()->count(), 3);
    s().SelectLine(2);
    s().Press("id1102");
    EXPECT_EQ(row(), 1);
    s().Press("id1102");
    s().Press("id1102");
    // The last line of the script gone: an empty list, every prompt hidden.
    EXPECT_EQ(s().Script()->count(), 0);
    EXPECT_TRUE(script().commands.empty());
    EXPECT_TRUE(shown_controls().empty());
    EXPECT_FALSE(w("id1110")->isVisible());
    s().Press("id1102");  // nothing to delete
  });
  // Closing a modified script asks first.
  answers("quillet\tSave changes to*\tNO\n");
  gui([&] { EXPECT_TRUE(doc()->SaveModified()); });
  EXPECT_NE(boxes().find("Save changes to Untitled?"), std::string::npos) << boxes();
}

TEST_F(QuilletWindow, EditingRedrawsAtOnceAndLeavingChecks) {
  start();
  gui([&] {
    s().Add("Term Display");
    s().Add("Label");
    doc()->SetModifiedFlag(false);
    s().Type("id1115", "start");
    EXPECT_EQ(s().Line(1), "start:");
    EXPECT_TRUE(doc()->IsModified());
    // A blank label: leaving it shows the check's box and stays on it.
    s().Type("id1115", "");
    s().SelectLine(0);
    EXPECT_EQ(row(), 1);
    EXPECT_EQ(s().Script()->count(), 2);
    s().Add("Goto");  // Add stops too
    EXPECT_EQ(s().Script()->count(), 2);
    s().Type("id1115", "start");
    s().SelectLine(0);
    EXPECT_EQ(row(), 0);
    // Term Display: "00" passes, "0" does not.
    s().Type("id1116", "00");
    s().SelectLine(1);
    EXPECT_EQ(row(), 1);
    s().SelectLine(0);
    s().Type("id1116", "0");
    s().Press("id1041");
    EXPECT_EQ(row(), 0);
    EXPECT_EQ(script().commands[0]->Kind(), int(kTermDisplay));
  });
  const std::string log = boxes();
  EXPECT_NE(log.find("quillet\tLabel can not be blank\tOK"), std::string::npos) << log;
  EXPECT_NE(log.find("quillet\tThe row must be at least 1\tOK"), std::string::npos) << log;
  // A failing check stops the save.
  answers("FILE\tSave As\t" + (site_ / "t.cmd").string() + "\n");
  gui([&] { frame_->FindCommand(ID_FILE_SAVE)->trigger(); });
  EXPECT_FALSE(fs::exists(site_ / "t.cmd"));
  gui([&] {
    s().Type("id1116", "2");
    frame_->FindCommand(ID_FILE_SAVE)->trigger();
  });
  EXPECT_EQ(read_text(site_ / "t.cmd"), "     term display 2,$0;\r\nlabel start\r\n\r\n");
  gui([&] { EXPECT_EQ(frame_->windowTitle(), "t.cmd - quillet"); });
}

TEST_F(QuilletWindow, NumberEditsTakeAnyTextSpinnersKeepToTheirRange) {
  start();
  gui([&] {
    s().Add("Host Copy");
    s().Type("id1116", "abc");
    EXPECT_EQ(s().Line(0), "     Copy 3 character(s) from row abc, column 0 into var00");
    s().Type("id1118", "998");
    s().Spin("id1023", 3);
    EXPECT_EQ(w<QLineEdit>("id1118")->text(), "999");
    s().Type("id1117", "1");
    s().Spin("id1015", -4);
    EXPECT_EQ(w<QLineEdit>("id1117")->text(), "0");
    s().Type("id1116", "5000");
    s().Spin("id1014", -1);
    EXPECT_EQ(w<QLineEdit>("id1116")->text(), "998");
    EXPECT_EQ(s().Line(0), "     Copy 999 character(s) from row 998, column 0 into var00");
    EXPECT_EQ(script().commands[0]->Arg(0), "998");
  });
}

TEST_F(QuilletWindow, KeptLinesAreGreyMoveAndDeleteAndAreWrittenBack) {
  write_text(site_ / "k.cmd", "term enable\r\nterm test a,b;\r\n\r\nbogus\r\n  filter 2\r\nhost on\r\n");
  start({"k.cmd"});
  gui([&] {
    EXPECT_EQ(frame_->windowTitle(), "k.cmd - quillet");
    ASSERT_EQ(s().Script()->count(), 5);
    QListWidget* list = s().Script();
    const QColor grey = list->palette().color(QPalette::Disabled, QPalette::Text);
    for (int r : {1, 2, 3}) {
      EXPECT_EQ(list->item(r)->foreground().color(), grey) << r;
      EXPECT_EQ(list->item(r)->data(Qt::UserRole).toInt(), -1);
    }
    EXPECT_NE(list->item(0)->foreground().color(), grey);
    EXPECT_EQ(s().Line(1), "term test a,b;");
    EXPECT_EQ(s().Line(3), "  filter 2");
    s().SelectLine(1);
    EXPECT_TRUE(shown_controls().empty());
    EXPECT_EQ(s().Commands()->currentRow(), -1);
    s().Press("id1041");  // down
    EXPECT_EQ(s().Line(2), "term test a,b;");
    shot(frame_, "kept-lines");
    s().SelectLine(1);    // bogus
    s().Press("id1102");
  });
  answers("FILE\tSave As\t" + (site_ / "out.cmd").string() + "\n");
  gui([&] { frame_->FindCommand(ID_FILE_SAVE_AS)->trigger(); });
  // Every line not deleted as it was, the blank one too.
  EXPECT_EQ(read_text(site_ / "out.cmd"), "term enable\r\nterm test a,b;\r\n\r\n  filter 2\r\nhost on\r\n");
}

TEST_F(QuilletWindow, HostSendSecretsAreProtectedWithTheSiteKeyAndNeverShown) {
  plat::reg::set_string(plat::HKEY_CURRENT_USER, "Software\\Brevann\\quillet\\Settings", "Script Key", "5A1C07");
  write_text(site_ / "s.cmd", "");  // an empty script
  start({"s.cmd"});
  gui([&] {
    EXPECT_EQ(frame_->windowTitle(), "s.cmd - quillet");
    s().Add("Host Send");
    s().Type("id1121", "~^SECRET42");
    auto* edit = w<QComboBox>("id1121")->lineEdit();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(s().Line(0), "     Fill host field 0 with [~^********]. Send enter key");
    s().Add("Log");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    s().SelectLine(0);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->text().toStdString().find("SECRET42"), std::string::npos);
    shot(frame_, "host-send");
    s().Type("id1116", "1");  // another prompt: the protected text stays
    frame_->FindCommand(ID_FILE_SAVE)->trigger();  // the name is known: no question
  });
  // 0x5A ^ ((i * 0x1C + 0x07) & 0xFF) per character.
  EXPECT_EQ(read_text(site_ / "s.cmd"), "     host send 1,~^0E3C2653689DC1A3,enter;\r\n     log -\r\n\r\n");
}

TEST_F(QuilletWindow, OpenAndSaveFailuresAndDroppedFiles) {
  fs::create_directories(site_ / "dir.cmd");
  write_text(site_ / "ro.cmd", "host on\r\n");
  fs::permissions(site_ / "ro.cmd", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  write_text(site_ / "dropped.cmd", "host off\r\n");
  start({"dir.cmd"});
  gui([&] {
    // Not readable: the box, and a new script.
    EXPECT_EQ(frame_->windowTitle(), "Untitled - quillet");
    // Opened from the program, the document says it cannot read it.
    EXPECT_FALSE(frame_->OpenDocumentFile("dir.cmd"));
    EXPECT_EQ(frame_->windowTitle(), "Untitled - quillet");
    // A read-only script opens.
    EXPECT_TRUE(frame_->OpenDocumentFile("ro.cmd"));
    EXPECT_EQ(s().Line(0), "     Establish communications with the host");
    // A script that cannot be created: the box, and it stays modified.
    s().Add("Host Off");
    EXPECT_FALSE(doc()->DoSave((site_ / "no" / "such" / "x.cmd").string()));
    EXPECT_TRUE(doc()->IsModified());
    doc()->SetModifiedFlag(false);
    // A dropped file opens.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((site_ / "dropped.cmd").string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame_, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame_, &drop);
    EXPECT_EQ(frame_->windowTitle(), "dropped.cmd - quillet");
    EXPECT_EQ(s().Line(0), "     Disconnect communications with the host");
  });
  const std::string log = boxes();
  // The command line's folder is named with its reason before the script
  // is read; opening it otherwise gives the document's own message.
  EXPECT_NE(log.find("Unable to open dir.cmd:  Is a directory"), std::string::npos) << log;
  EXPECT_NE(log.find("Can not open script object file " + (site_ / "dir.cmd").string() + "\\n(Is a directory)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Can not create script object file " + (site_ / "no" / "such" / "x.cmd").string() +
                     "\\n(No such file or directory)"),
            std::string::npos)
      << log;
}

}  // namespace
