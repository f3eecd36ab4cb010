// The configuration manager's view: a property sheet embedded in the main
// frame that shows the document's settings pages in one of two sets, and
// the application's current emulation.
//
// Page sets: Advanced, eight topic pages; Standard, one page chosen by the
// terminal: the VT or the IBM page for a Symbol DOS terminal other than the
// model 7500, the general page for every other terminal. The set is the
// profile value Advanced (default 1; a first start whose catalogue says
// VIEW=STANDARD for the chosen maker starts in Standard). Before every switch
// the pages that exist store their data into the record (ApplyPages); a page
// that refuses stops the application of the pages after it, not the switch.
//
// The emulation starts as the profile value Emulation, else the catalogue's
// first family (SELVO before 5250 before 3270), and is kept equal to the
// profile and to CurrentEmulation.
//
// The frame is fitted to the sheet once, the first time the view has a size
// and is not minimised; the view remembers which of its controls had the
// focus when the frame was left and gives it back.
#pragma once
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

class CPropertySheet;
class CConfigPage;
class CCorvalaDoc;
class QAction;

// Command ids of the view's commands.
enum : int { ID_VIEW_STANDARD = 32800, ID_VIEW_ADVANCED = 32801, ID_SETTINGS_EMULATION = 32796 };
// Status-bar panes the view fills.
enum : int { ID_INDICATOR_EMULATION = 59142, ID_INDICATOR_MANUFACTURER = 59143, ID_INDICATOR_TERMINAL = 59144 };

class CCorvalaView : public QWidget {
  Q_OBJECT

 public:
  explicit CCorvalaView(CCorvalaDoc* doc, QWidget* parent = nullptr);
  ~CCorvalaView() override;

  CCorvalaDoc* GetDocument() const { return doc_; }
  CPropertySheet* Sheet() const { return m_pSheet; }

  // Applies every page that exists, in sheet order; false at the first
  // that refuses.
  bool ApplyPages();
  // Loads every page that exists from the record again.
  void ReloadPages();
  // Rebuilds the object-file lists; every page that exists keeps what its
  // controls hold and refills its lists.
  void RefreshPages();
  void ShowStandard();
  void ShowAdvanced();
  bool IsAdvanced() const { return m_bAdvanced != 0; }
  void SelectStandardPage();
  // The emulation of an opened document.
  void SetEmulation(int code);
  // The emulation chosen in the Emulation dialog, the wizard or after
  // Options; the view's own emulation again changes nothing.
  void ChangeEmulation(int code);
  // Pages follow a change of terminal or emulation.
  void RefreshForTerminal();
  // The framework's initial update, after every New and Open.
  void OnInitialUpdate();
  int Emulation() const { return m_nEmulation; }
  // The frame has been fitted to the sheet.
  bool Sized() const { return m_bSized; }

  // Settings > Emulation, and the checks of View > Standard and Advanced.
  void OnSettingsEmulation();
  void OnUpdateStandard(QAction* a) const;
  void OnUpdateAdvanced(QAction* a) const;
  // The text of status pane 59142 for the view's emulation; empty for a
  // code that no word names (the pane then keeps what it shows).
  std::string EmulationPaneText() const;

  // The pages, for the pages' own tests and the later dialogs.
  CConfigPage* AdvancedPage(int index) const;  // Keyboard .. Printer, declaration order
  CConfigPage* StandardVtPage() const { return m_pStandardVtPage; }
  CConfigPage* StandardIbmPage() const { return m_pStandardIbmPage; }
  CConfigPage* StandardPage() const { return m_pStandardPage; }

  // The emulation a first start takes from the catalogue, and the Advanced
  // value it stores when the catalogue says VIEW=STANDARD for the maker.
  static int InitialEmulation();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Create();
  void FitFrame();
  // The size the frame needs: the largest page of either set, the widest
  // tab row, the menu bar and the status bar, whatever set is shown now.
  QSize FrameSizeNeeded() const;
  // The pages that exist, in sheet order.
  std::vector<CConfigPage*> CreatedPages() const;
  void AddAdvancedPages();
  void RemovePage(CConfigPage* page);
  bool HasPage(CConfigPage* page) const;
  void RestoreFocus();

  CCorvalaDoc* doc_;
  QPointer<QWidget> m_hFocusWnd;
  int m_bSized = 0;
  CPropertySheet* m_pSheet = nullptr;
  CConfigPage* m_pKeyboardPage = nullptr;
  CConfigPage* m_pDisplayPage = nullptr;
  CConfigPage* m_pScannerPage = nullptr;
  CConfigPage* m_pLogPage = nullptr;
  CConfigPage* m_pTimersPage = nullptr;
  CConfigPage* m_pAlarmPage = nullptr;
  CConfigPage* m_pMiscPage = nullptr;
  CConfigPage* m_pPrinterPage = nullptr;
  CConfigPage* m_pStandardVtPage = nullptr;
  CConfigPage* m_pStandardIbmPage = nullptr;
  CConfigPage* m_pStandardPage = nullptr;
  unsigned char m_bAdvanced = 1;
  std::string m_strLastManufacturer;
  int m_bLastDosTerminal = 0;
  int m_nEmulation = 100;
};
