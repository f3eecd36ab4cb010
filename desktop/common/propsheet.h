// Property sheets and pages (MFC's CPropertySheet and CPropertyPage).
//
// A page is a widget whose controls are made the first time it is shown
// (its "window": OnCreatePage builds them from the page's form, then
// OnInitDialog loads them), as a property page's window is made on first
// activation; pages never shown have no controls, and every walk over the
// pages skips them (IsCreated). Data exchange is explicit: OnInitDialog
// loads, OnKillActive stores and may refuse (the sheet then stays on the
// page). Removing a page from a sheet destroys its controls; adding it again
// makes them afresh.
//
// A sheet is a tab widget ("id12320") with its pages, either modal (DoModal:
// OK "id1", Cancel "id2", Apply "id12321") or embedded as a child widget of
// another window (a view). The sheet does not own its pages.
#pragma once
#include <QDialog>
#include <QWidget>
#include <vector>

class QTabWidget;
class QPushButton;
class CPropertySheet;

class CPropertyPage : public QWidget {
  Q_OBJECT

 public:
  explicit CPropertyPage(const QString& caption, QWidget* parent = nullptr);
  // A page that goes first leaves its sheet.
  ~CPropertyPage() override;

  const QString& Caption() const { return caption_; }
  bool IsCreated() const { return created_; }
  // Makes the controls (once) and loads them.
  void Create();
  // Destroys the controls; IsCreated becomes false.
  void DestroyPageWindow();
  CPropertySheet* GetParentSheet() const { return sheet_; }
  void SetModified(bool changed = true);

  // Loads the controls from the data; called after OnCreatePage, and again
  // by whoever reloads the page.
  virtual void OnInitDialog() {}
  // The page becomes the sheet's current one.
  virtual bool OnSetActive() { return true; }
  // The page is left (or the sheet applied): store the controls' data;
  // false refuses and keeps the page.
  virtual bool OnKillActive() { return true; }
  // OK and Cancel of a modal sheet, after every page accepted.
  virtual void OnOK() {}
  virtual void OnCancel() {}

 protected:
  // Builds the page's controls (the form's setupUi(this)).
  virtual void OnCreatePage() = 0;

 private:
  friend class CPropertySheet;
  QString caption_;
  bool created_ = false;
  CPropertySheet* sheet_ = nullptr;
};

class CPropertySheet : public QDialog {
  Q_OBJECT

 public:
  // `embedded`: a child widget of `parent` without buttons, else a modal
  // sheet with OK, Cancel and Apply.
  explicit CPropertySheet(const QString& caption, QWidget* parent = nullptr, bool embedded = false);
  ~CPropertySheet() override;

  void AddPage(CPropertyPage* page);
  void RemovePage(CPropertyPage* page);
  int GetPageCount() const { return int(pages_.size()); }
  CPropertyPage* GetPage(int index) const;
  int GetPageIndex(CPropertyPage* page) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  // Turns to a page, as a click on its tab: the current page may refuse.
  bool SetActivePage(int index);
  bool SetActivePage(CPropertyPage* page);
  QTabWidget* TabControl() const { return tabs_; }

  // Modal run: the active page is made, OK lets every made page store its
  // data (the first refusal keeps the sheet open on that page). Returns IDOK
  // or IDCANCEL.
  int DoModal();
  // Asks every made page to store its data, in page order; false at the
  // first refusal.
  bool ApplyPages();

 protected:
  void showEvent(QShowEvent* e) override;
  void accept() override;
  void reject() override;

 private:
  friend class CPropertyPage;
  void OnTabChanged(int index);
  void Activate(int index);
  void Forget(CPropertyPage* page);

  QTabWidget* tabs_;
  std::vector<CPropertyPage*> pages_;
  int active_ = -1;
  bool switching_ = false;
  bool embedded_;
  int code_ = 0;
};
