// Hands on the decode-settings editor's real windows, in-process: the steps
// a person takes (clicking a symbology, checking it with the space bar,
// typing a number, clicking a spinner's arrow, a check box or a radio
// button) made with QTest on the widgets, and what the controls show read
// back. Every call runs on the GUI thread (inside plat::gui::run_sync).
#pragma once
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <string>

#include "lurvin_app.h"
#include "lurvin_doc.h"
#include "lurvin_view.h"
#include "main_frame.h"

namespace hands {

inline CMainFrame* frame() { return TheLurvinApp() ? TheLurvinApp()->Frame() : nullptr; }
inline CLurvinView* view() { return frame() ? frame()->View() : nullptr; }
inline CLurvinDoc* doc() { return frame() ? frame()->Doc() : nullptr; }

// The symbology list's lines as shown, "[x] text" or "[ ] text".
inline std::vector<std::string> lines() {
  std::vector<std::string> out;
  for (const auto& l : view()->SymbologyModel()->Lines())
    out.push_back(std::string(l.checked ? "[x] " : "[ ] ") + l.text.toStdString());
  return out;
}

inline int line_of(const std::string& text) {
  const auto& ls = view()->SymbologyModel()->Lines();
  for (size_t i = 0; i < ls.size(); ++i)
    if (ls[i].text.toStdString() == text) return static_cast<int>(i);
  return -1;
}

// Clicks a symbology's line (it becomes the selected one).
inline bool select(const std::string& text) {
  int line = line_of(text);
  if (line < 0) return false;
  QListView* list = view()->Form().id1000;
  QModelIndex at = list->model()->index(line, 0);
  list->scrollTo(at);
  QRect r = list->visualRect(at);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 4, r.center().y()));
  return view()->Display() == view()->SymbologyModel()->Lines()[size_t(line)].text.toStdString() ||
         view()->Form().id1000->currentIndex().row() == line;
}

inline bool checked(const std::string& text) {
  int line = line_of(text);
  return line >= 0 && view()->SymbologyModel()->Lines()[size_t(line)].checked;
}

// Selects the line and checks or unchecks it with the space bar.
inline bool set_checked(const std::string& text, bool on) {
  if (!select(text)) return false;
  if (checked(text) != on) QTest::keyClick(view()->Form().id1000, Qt::Key_Space);
  return checked(text) == on;
}

// The shown option group whose label reads `label` + ":".
inline const CLurvinView::OptionGroup* group(const std::string& label) {
  for (const auto& g : view()->Groups())
    if (g.label->isVisibleTo(view()) && g.label->text().toStdString() == label + ":") return &g;
  return nullptr;
}

// Types a number into an option's edit.
inline bool type_number(const std::string& label, int value) {
  auto* g = group(label);
  if (!g || !g->edit->isVisibleTo(view())) return false;
  g->edit->setFocus();
  g->edit->selectAll();
  QTest::keyClicks(g->edit, QString::number(value));
  return g->edit->text() == QString::number(value);
}

// Clicks an option's spinner arrow `times` times (up for a positive count).
inline bool spin(const std::string& label, int times) {
  auto* g = group(label);
  if (!g || !g->spin->isVisibleTo(view())) return false;
  auto* arrow = g->spin->findChild<QToolButton*>(g->spin->objectName() + (times > 0 ? "_up" : "_down"));
  if (!arrow) return false;
  for (int i = 0; i < std::abs(times); ++i) QTest::mouseClick(arrow, Qt::LeftButton);
  return true;
}

// Clicks an option's check box until it shows `on` (a partly checked box
// takes more than one click).
inline bool tick(const std::string& label, bool on) {
  auto* g = group(label);
  if (!g || !g->check->isVisibleTo(view())) return false;
  const Qt::CheckState want = on ? Qt::Checked : Qt::Unchecked;
  for (int i = 0; i < 3 && g->check->checkState() != want; ++i)
    QTest::mouseClick(g->check, Qt::LeftButton, {}, QPoint(8, g->check->height() / 2));
  return g->check->checkState() == want;
}

// Clicks the radio button of a choice.
inline bool choose(const std::string& label, const std::string& choice) {
  auto* g = group(label);
  if (!g) return false;
  for (QRadioButton* r : g->radios)
    if (r->isVisibleTo(view()) && r->text().toStdString() == choice) {
      QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(8, r->height() / 2));
      return r->isChecked();
    }
  return false;
}

// What the option area shows: one "label = value" line per option (check
// boxes 0 or 1, or the value of a partly checked one; numbers as in the
// edit; choices the checked text).
inline std::vector<std::string> options() {
  std::vector<std::string> out;
  for (const auto& g : view()->Groups()) {
    if (!g.label->isVisibleTo(view())) continue;
    std::string label = g.label->text().toStdString();
    label.pop_back();  // the ":"
    std::string value;
    if (g.check->isVisibleTo(view())) {
      // Partly checked: a value of the file's own, named in the tip.
      value = g.check->checkState() == Qt::PartiallyChecked ? g.check->toolTip().toStdString()
              : g.check->isChecked()                        ? "1"
                                                            : "0";
    } else if (g.edit->isVisibleTo(view())) {
      value = g.edit->text().toStdString();
    } else {
      for (QRadioButton* r : g.radios)
        if (r->isVisibleTo(view()) && r->isChecked()) value = r->text().toStdString();
    }
    out.push_back(label + " = " + value);
  }
  return out;
}

// Chooses a menu command of the frame by its command id.
inline void command(int id) {
  if (QAction* a = frame()->FindCommand(id)) a->trigger();
}

}  // namespace hands
