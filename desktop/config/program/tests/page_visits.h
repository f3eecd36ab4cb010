// Looking through the configuration view's pages as a person does: each tab
// of its property sheet clicked in turn.
#pragma once
#include <QCheckBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest/QTest>
#include <optional>
#include <string>
#include <vector>

#include "page_rules.h"
#include "propsheet.h"

namespace corvtest {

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
