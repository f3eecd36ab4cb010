// Property sheets and pages (see propsheet.h).
#include "propsheet.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/msgbox.h"

// ---------------------------------------------------------------- page

CPropertyPage::CPropertyPage(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {}

// A sheet that went first has already cleared sheet_. The derived page is gone by now, so Forget
// only corrects the sheet's list and calls nothing on the page.
CPropertyPage::~CPropertyPage() {
  if (sheet_) sheet_->Forget(this);
}

void CPropertyPage::Create() {
  if (created_) return;
  OnCreatePage();
  // Set before OnInitDialog, so that code run from there sees the page as created and a nested
  // Create does nothing.
  created_ = true;
  OnInitDialog();
}

void CPropertyPage::DestroyPageWindow() {
  if (!created_) return;
  for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
  // Qt does not let a widget take a second layout, so the old one must go before OnCreatePage can
  // build the controls again.
  delete layout();
  created_ = false;
}

void CPropertyPage::SetModified(bool changed) {
  if (!sheet_) return;
  // An embedded sheet has no such button; the search then gives null and the call has no effect.
  if (auto* apply = sheet_->findChild<QPushButton*>("id12321")) apply->setEnabled(changed);
}

// --------------------------------------------------------------- sheet

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent, bool embedded)
    : QDialog(parent), tabs_(new QTabWidget(this)), embedded_(embedded) {
  setWindowTitle(caption);
  tabs_->setObjectName("id12320");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  if (embedded_) {
    // QDialog makes itself a window of its own; the plain widget flag puts the sheet inside its
    // parent.
    setWindowFlags(Qt::Widget);
    layout->setContentsMargins(0, 0, 0, 0);
  } else {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto add = [&](const char* text, const char* name) {
      auto* b = new QPushButton(text, this);
      b->setObjectName(name);
      row->addWidget(b);
      return b;
    };
    QPushButton* ok = add("OK", "id1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CPropertySheet::accept);
    connect(add("Cancel", "id2"), &QPushButton::clicked, this, &CPropertySheet::reject);
    QPushButton* apply = add("&Apply", "id12321");
    apply->setEnabled(false);
    connect(apply, &QPushButton::clicked, this, [this, apply] {
      if (ApplyPages()) apply->setEnabled(false);
    });
    layout->addLayout(row);
  }
  connect(tabs_, &QTabWidget::currentChanged, this, &CPropertySheet::OnTabChanged);
}

CPropertySheet::~CPropertySheet() {
  // The pages belong to whoever made them, not to the sheet's tab widget.
  switching_ = true;
  // Each page is unparented, or Qt would delete it along with the tab widget. Clearing sheet_
  // keeps the page's own destructor from calling a sheet that no longer exists.
  while (!pages_.empty()) {
    CPropertyPage* p = pages_.back();
    pages_.pop_back();
    tabs_->removeTab(tabs_->indexOf(p));
    p->hide();
    p->setParent(nullptr);
    p->sheet_ = nullptr;
  }
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[size_t(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* page) const {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i] == page) return int(i);
  return -1;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(active_); }

int CPropertySheet::GetActiveIndex() const { return active_; }

void CPropertySheet::AddPage(CPropertyPage* page) {
  if (!page || GetPageIndex(page) >= 0) return;
  page->sheet_ = this;
  pages_.push_back(page);
  // The first tab added becomes current and signals it. The guard holds that signal back, so a
  // page's controls are not made before the sheet shows.
  switching_ = true;
  tabs_->addTab(page, page->Caption());
  switching_ = false;
  // The first page becomes the current one at once when the sheet shows.
  if (active_ < 0 && isVisible()) Activate(tabs_->currentIndex());
}

void CPropertySheet::RemovePage(CPropertyPage* page) {
  int index = GetPageIndex(page);
  if (index < 0) return;
  bool was_active = index == active_;
  switching_ = true;
  tabs_->removeTab(index);
  switching_ = false;
  // pages_ and the tabs must keep the same order, since one index serves both. OnKillActive is not
  // called here, so unsaved input in the page's controls is lost with them.
  pages_.erase(pages_.begin() + index);
  page->DestroyPageWindow();
  page->hide();
  page->setParent(nullptr);  // the sheet never owns its pages
  page->sheet_ = nullptr;
  if (was_active) {
    active_ = -1;
    if (!pages_.empty() && isVisible()) Activate(tabs_->currentIndex());
  } else if (active_ > index) {
    // The pages behind the removed one move down: with page 3 active, removing page 1 makes it
    // page 2.
    --active_;
  }
}

void CPropertySheet::Forget(CPropertyPage* page) {
  int index = GetPageIndex(page);
  if (index < 0) return;
  pages_.erase(pages_.begin() + index);
  if (active_ == index) active_ = -1;
  else if (active_ > index) --active_;
}

bool CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return false;
  if (index == active_) return true;
  // Only the tab is turned here; active_ stays -1 until showEvent activates the page.
  if (!isVisible() && active_ < 0) {
    // Not shown yet: the page to start on.
    switching_ = true;
    tabs_->setCurrentIndex(index);
    switching_ = false;
    return true;
  }
  tabs_->setCurrentIndex(index);
  // The tab change has already run OnTabChanged, which puts the old tab back when its page
  // refuses, so active_ tells whether the turn succeeded.
  return active_ == index;
}

bool CPropertySheet::SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

void CPropertySheet::OnTabChanged(int index) {
  if (switching_ || index < 0) return;
  CPropertyPage* old = GetPage(active_);
  if (old && old->IsCreated() && active_ != index && !old->OnKillActive()) {
    // Qt has already turned the tab when the old page refuses. It is turned back under the guard,
    // or the page would be handled as newly chosen.
    switching_ = true;
    tabs_->setCurrentIndex(active_);
    switching_ = false;
    return;
  }
  Activate(index);
}

void CPropertySheet::Activate(int index) {
  CPropertyPage* page = GetPage(index);
  if (!page) return;
  // Set first, so that GetActivePage already names this page while Create and OnSetActive run.
  active_ = index;
  page->Create();
  page->OnSetActive();
}

void CPropertySheet::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (active_ < 0 && !pages_.empty()) Activate(tabs_->currentIndex());
}

// Pages ahead of a refusing one have stored their data by then, and it is not rolled back: if page
// 1 of 0 to 2 refuses, page 0 has stored and page 2 is not asked.
bool CPropertySheet::ApplyPages() {
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (!pages_[i]->IsCreated()) continue;
    if (!pages_[i]->OnKillActive()) {
      if (int(i) != active_) {
        switching_ = true;
        tabs_->setCurrentIndex(int(i));
        switching_ = false;
        Activate(int(i));
      }
      return false;
    }
  }
  return true;
}

int CPropertySheet::DoModal() {
  // Preset, so that only a completed accept makes the result IDOK.
  code_ = plat::IDCANCEL;
  exec();
  return code_;
}

void CPropertySheet::accept() {
  if (embedded_ || !ApplyPages()) return;  // an embedded sheet has no OK
  // OnOK runs only after all the created pages have accepted, so a refusal leaves no page with its
  // OnOK done.
  for (CPropertyPage* p : pages_)
    if (p->IsCreated()) p->OnOK();
  code_ = plat::IDOK;
  QDialog::done(QDialog::Accepted);
}

void CPropertySheet::reject() {
  if (embedded_) return;  // Escape does not close a sheet inside a view
  for (CPropertyPage* p : pages_)
    if (p->IsCreated()) p->OnCancel();
  code_ = plat::IDCANCEL;
  QDialog::done(QDialog::Rejected);
}
