// Looking through the configuration view's pages as a person does: each tab
// of its property sheet clicked in turn.
#pragma once
#include <QCheckBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest/QTest>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "page_rules.h"
#include "propsheet.h"

namespace corvtest {

// A file a person wrote, opened in the real program with a terminal chosen,
// every page looked at, something done as a person does it (`act`, given
// the test's fixture), and saved with File > Save: what the controls show
// before and after, the bytes saved, and the keys whose reading by the
// hand-held's loader changes.
template <typename Fixture>
struct PageCase {
  const char* name;
  const char* maker;
  const char* model;
  const char* radio;
  int emulation;
  bool advanced;
  std::string text;    // the file
  const char* family;  // the hand-held's loader: "vt", "3270" or "5250"
  std::map<std::string, std::string> shows;  // control -> what it shows once every page was looked at
  std::function<void(Fixture&, const std::vector<CRulePage*>&)> act;  // what the user does
  std::map<std::string, std::string> shows_after;  // control -> what it shows after that
  std::string saved;                               // the file after File > Save
  std::map<std::string, std::string> reads;        // keys whose reading changes, as the dump prints them after
};

template <typename Fixture>
void PrintTo(const PageCase<Fixture>& c, std::ostream* os) {
  *os << c.name;
}

// Clicks every tab of `sheet` in turn, then the first again; returns the
// rule pages in the order of their tabs. On the GUI thread.
inline std::vector<CRulePage*> click_every_tab(CPropertySheet* sheet) {
  std::vector<CRulePage*> pages;
  QTabBar* bar = sheet->TabControl()->tabBar();
  for (int i = 0; i < bar->count(); ++i) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
    if (auto* p = qobject_cast<CRulePage*>(sheet->GetPage(i))) pages.push_back(p);
  }
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  return pages;
}

// What the control of `key` shows on the first of `pages` that has it: a
// list's or field's text (UTF-8), a box's "1", "0" or "2" (partly
// checked); nothing when no page has it. On the GUI thread.
inline std::optional<std::string> control_shows(const std::vector<CRulePage*>& pages, const std::string& key) {
  for (CRulePage* p : pages) {
    QWidget* w = p->Control(key.c_str());
    if (!w || !p->findChild<QWidget*>(QString::fromStdString(key))) continue;
    if (auto* c = qobject_cast<CSettingsCombo*>(w)) return c->currentText().toStdString();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
    if (auto* b = qobject_cast<QCheckBox*>(w))
      return b->checkState() == Qt::PartiallyChecked ? "2" : b->isChecked() ? "1" : "0";
  }
  return std::nullopt;
}

// Changes the control of `key` on the first of `pages` that has it, as a
// person does (that page made current): a list's entry chosen, a field's
// text replaced, a box clicked until it shows "1" or "0". Whether the
// control then shows `value`. On the GUI thread.
inline bool change_control(CPropertySheet* sheet, const std::vector<CRulePage*>& pages, const char* key,
                           const char* value) {
  for (CRulePage* p : pages) {
    QWidget* w = p->Control(key);
    if (!w || !p->findChild<QWidget*>(key)) continue;
    sheet->SetActivePage(p);
    if (auto* combo = qobject_cast<CSettingsCombo*>(w)) {
      combo->setCurrentIndex(combo->findText(QString::fromUtf8(value)));
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      e->setFocus();
      e->selectAll();
      e->del();
      QTest::keyClicks(e, QString::fromUtf8(value));
    } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
      while ((b->isChecked() ? "1" : "0") != std::string(value) || b->checkState() == Qt::PartiallyChecked) b->click();
    }
    return control_shows({p}, key) == value;
  }
  return false;
}

}  // namespace corvtest
