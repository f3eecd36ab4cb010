// Steps on the real quillet window as a person takes them, for the
// round-trip driver and the window tests (QTest, on the GUI thread): choose
// a command in the command list, press a button, click a line of the script
// list, type into a prompt, pick an entry, step a spinner, and the checks
// of what the script list shows. A step that cannot be taken reports
// through `fail` and the steps go on.
#pragma once
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "main_frame.h"
#include "script_table.h"
#include "spin_button.h"

class CQuilletSteps {
 public:
  CQuilletSteps(CMainFrame* frame, std::function<void(const std::string&)> fail)
      : frame_(frame), fail_(std::move(fail)) {}

  QListWidget* Commands() { return Find<QListWidget>("id1103"); }
  QListWidget* Script() { return Find<QListWidget>("id1038"); }

  template <typename T>
  T* Find(const char* name) {
    T* w = frame_->findChild<T*>(name);
    if (!w) Fail("no control ", name);
    return w;
  }

  // Joins the parts of a failure's text.
  template <typename... Parts>
  void Fail(const Parts&... parts) {
    std::string why;
    ((why += parts), ...);
    fail_(why);
  }

  void ClickRow(QListWidget* list, int row, bool twice = false) {
    QListWidgetItem* item = list ? list->item(row) : nullptr;
    if (!item) {
      Fail("no row ", std::to_string(row));
      return;
    }
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    if (twice) QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  }
  // Chooses a command in the command list (a double click adds it).
  void Choose(const char* display, bool twice = false) {
    int row = ScriptKindOf(display);
    if (row < 0) return Fail("no command ", display);
    ClickRow(Commands(), row, twice);
  }
  void Press(const char* id) {
    if (auto* b = Find<QPushButton>(id)) QTest::mouseClick(b, Qt::LeftButton);
  }
  void Add(const char* display) {
    Choose(display);
    Press("id1098");
  }
  void Insert(const char* display) {
    Choose(display);
    Press("id1099");
  }
  void SelectLine(int row) { ClickRow(Script(), row); }

  // Types a text (UTF-8) into an edit, or into the edit of a combo, in
  // place of what it held: a character outside ASCII as a key that gives
  // that character, as a keyboard layout that has it does.
  void Type(const char* id, const std::string& text) {
    QWidget* w = frame_->findChild<QWidget*>(id);
    QLineEdit* e = qobject_cast<QLineEdit*>(w);
    if (auto* c = qobject_cast<QComboBox*>(w)) e = c->lineEdit();
    if (!e || !e->isVisible()) return Fail("no shown edit ", id);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Backspace);
    for (const QChar ch : QString::fromStdString(text)) {
      if (ch.unicode() < 0x80) QTest::keyClick(e, char(ch.unicode()));
      else QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }
  // Picks an entry of a combo: in a drop-down list by typing its first
  // letters, in a combo with an edit with the arrow keys.
  void Pick(const char* id, const std::string& text) {
    auto* c = frame_->findChild<QComboBox*>(id);
    if (!c || !c->isVisible()) return Fail("no shown list ", id);
    c->setFocus();
    if (!c->isEditable()) QTest::keyClicks(c, QString::fromStdString(text));
    if (c->currentText().toStdString() != text) {
      // Typing finds the first entry that begins so; walk to the exact one.
      if (!c->isEditable()) QTest::keyClick(c, Qt::Key_Home);
      else
        while (c->currentIndex() > 0) QTest::keyClick(c, Qt::Key_Up);
      for (int i = 0; i <= c->count() && c->currentText().toStdString() != text; ++i) QTest::keyClick(c, Qt::Key_Down);
    }
    if (c->currentText().toStdString() != text) Fail("cannot pick ", text, " in ", id);
  }
  // Steps a number up (steps > 0) or down with its spinner's arrow keys.
  void Spin(const char* id, int steps) {
    auto* s = Find<CSpinButtonCtrl>(id);
    if (!s || !s->isVisible()) return Fail("no shown spinner ", id);
    for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(s, steps > 0 ? Qt::Key_Up : Qt::Key_Down);
  }

  std::string Line(int row) {
    QListWidgetItem* item = Script() ? Script()->item(row) : nullptr;
    return item ? item->text().toStdString() : "(no line)";
  }
  void ExpectLine(int row, const std::string& text) {
    std::string got = Line(row);
    if (got != text) Fail("line ", std::to_string(row), " is \"", got, "\", not \"", text, "\"");
  }
  std::vector<std::string> Items(const char* id) {
    std::vector<std::string> v;
    if (auto* c = Find<QComboBox>(id))
      for (int i = 0; i < c->count(); ++i) v.push_back(c->itemText(i).toStdString());
    return v;
  }
  void ExpectItems(const char* id, const std::vector<std::string>& items) {
    if (Items(id) != items) Fail("unexpected entries in ", id);
  }

 private:
  CMainFrame* frame_;
  std::function<void(const std::string&)> fail_;
};
