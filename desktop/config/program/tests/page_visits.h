// Looking through the configuration view's pages as a person does: each tab
// of its property sheet clicked in turn.
#pragma once
#include <QTabBar>
#include <QTabWidget>
#include <QtTest/QTest>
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

}  // namespace corvtest
