// The configuration view (see corvala_view.h): the embedded sheet, the two
// page sets, the current emulation, the frame fit and the focus memory.
#include "corvala_view.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "catalogue.h"
#include "corvala_app.h"
#include "corvala_doc.h"
#include "corvala_hooks.h"
#include "main_frame.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "settings_pages.h"

namespace {

bool is_ibm(int emul) { return emul == EMUL_3270 || emul == EMUL_5250; }

void write_profile_int(const char* entry, int value) {
  if (CProfile* p = ProgramProfile()) p->WriteProfileInt("Settings", entry, value);
}

bool main_window_exists() { return TheApp() && TheApp()->GetMainWnd(); }

}  // namespace

int CCorvalaView::InitialEmulation() {
  CTerminalCatalogue cat;
  if (!cat.Read()) {
    plat::message_box(cat.Error(), kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return EMUL_VT100;
  }
  CProfile* profile = ProgramProfile();
  bool advanced_set = !profile || profile->GetProfileInt("Settings", "Advanced", INT_MIN) != INT_MIN;
  std::string maker = ProfileString("Manufacturer");
  bool selvo = false, e5250 = false, e3270 = false;
  for (const CatalogueSection& s : cat.Sections()) {
    const CatalogueHeader& h = s.header;
    selvo = selvo || h.emulation() == "SELVO";
    e5250 = e5250 || h.emulation() == "5250";
    e3270 = e3270 || h.emulation() == "3270";
    if (advanced_set || h.count < 1 || !plat::name_equal(h.maker(), maker)) continue;
    for (const std::string& line : s.lines)
      if (CatalogueKey(line, "VIEW=STANDARD")) {
        profile->WriteProfileInt("Settings", "Advanced", 0);
        advanced_set = true;
        break;
      }
  }
  return selvo ? EMUL_VT100 : e5250 ? EMUL_5250 : e3270 ? EMUL_3270 : EMUL_VT100;
}

CCorvalaView::CCorvalaView(CCorvalaDoc* doc, QWidget* parent) : QWidget(parent), doc_(doc) {
  setObjectName("CCorvalaView");
  doc_->SetView(this);
  int found = InitialEmulation();
  m_nEmulation = ProfileInt("Emulation", found);
  SetCurrentEmulation(m_nEmulation);
  // The view's background is the system's light 3D colour.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Midlight));
  setPalette(pal);
  setFocusPolicy(Qt::StrongFocus);
  Create();
}

CCorvalaView::~CCorvalaView() {
  if (doc_ && doc_->GetView() == this) doc_->SetView(nullptr);
  delete m_pSheet;  // it lets its pages go first
  for (CConfigPage* p : {m_pKeyboardPage, m_pDisplayPage, m_pScannerPage, m_pLogPage, m_pTimersPage, m_pAlarmPage,
                         m_pMiscPage, m_pPrinterPage, m_pStandardVtPage, m_pStandardIbmPage, m_pStandardPage})
    delete p;
}

void CCorvalaView::Create() {
  m_pKeyboardPage = new CKeyDlg;
  m_pDisplayPage = new CDisplayDlg;
  m_pScannerPage = new CScanDlg;
  m_pLogPage = new CLogDlg;
  m_pTimersPage = new CPollDlg;
  m_pAlarmPage = new CAlarmDlg;
  m_pMiscPage = new CMiscDlg;
  m_pPrinterPage = new CPrinterDlg;
  m_pStandardVtPage = new CStandardDlg1;
  m_pStandardIbmPage = new CStandardDlg2;
  m_pStandardPage = new CStandardDlg3;
  m_pSheet = new CPropertySheet(QString(), this, true);
  m_pSheet->setObjectName("m_pSheet");
  // Every page takes the size of the largest, so that the sheet and the
  // frame keep their size whichever page or page set is shown.
  QSize largest;
  for (CConfigPage* p : {m_pKeyboardPage, m_pDisplayPage, m_pScannerPage, m_pLogPage, m_pTimersPage, m_pAlarmPage,
                         m_pMiscPage, m_pPrinterPage, m_pStandardVtPage, m_pStandardIbmPage, m_pStandardPage})
    if (auto* rp = qobject_cast<CRulePage*>(p)) largest = largest.expandedTo(rp->FormSizeHint());
  for (CConfigPage* p : {m_pKeyboardPage, m_pDisplayPage, m_pScannerPage, m_pLogPage, m_pTimersPage, m_pAlarmPage,
                         m_pMiscPage, m_pPrinterPage, m_pStandardVtPage, m_pStandardIbmPage, m_pStandardPage})
    p->setMinimumSize(largest);
  m_bAdvanced = ProfileInt("Advanced", 1) == 1;
  if (m_bAdvanced)
    AddAdvancedPages();
  else
    SelectStandardPage();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pSheet);
  m_pSheet->show();
}

CConfigPage* CCorvalaView::AdvancedPage(int index) const {
  CConfigPage* const pages[] = {m_pKeyboardPage, m_pDisplayPage, m_pScannerPage, m_pLogPage,
                                m_pTimersPage,   m_pAlarmPage,   m_pMiscPage,    m_pPrinterPage};
  return index >= 0 && index < 8 ? pages[index] : nullptr;
}

void CCorvalaView::AddAdvancedPages() {
  for (CConfigPage* p : {m_pKeyboardPage, m_pDisplayPage, m_pScannerPage, m_pLogPage, m_pTimersPage, m_pAlarmPage,
                         m_pPrinterPage, m_pMiscPage})
    m_pSheet->AddPage(p);
}

bool CCorvalaView::HasPage(CConfigPage* page) const { return m_pSheet->GetPageIndex(page) >= 0; }

void CCorvalaView::RemovePage(CConfigPage* page) {
  if (HasPage(page)) m_pSheet->RemovePage(page);
}

std::vector<CConfigPage*> CCorvalaView::CreatedPages() const {
  std::vector<CConfigPage*> out;
  for (int i = 0; i < m_pSheet->GetPageCount(); ++i) {
    auto* p = qobject_cast<CConfigPage*>(m_pSheet->GetPage(i));
    if (p && p->IsCreated()) out.push_back(p);
  }
  return out;
}

// ------------------------------------------------------------------- pages

bool CCorvalaView::ApplyPages() { return m_pSheet->ApplyPages(); }

void CCorvalaView::ReloadPages() {
  for (CConfigPage* p : CreatedPages()) p->Reload();
}

void CCorvalaView::RefreshPages() {
  ScanObjectFiles();
  // The pages keep what their controls hold and refill their lists.
  for (CConfigPage* p : CreatedPages()) p->RefreshLists();
}

void CCorvalaView::ShowAdvanced() {
  m_bAdvanced = 1;
  hide();
  ApplyPages();  // a page that refuses keeps its value; the switch goes on
  for (CConfigPage* p : {m_pStandardVtPage, m_pStandardIbmPage, m_pStandardPage}) RemovePage(p);
  if (!HasPage(m_pKeyboardPage)) {
    AddAdvancedPages();
    m_pSheet->SetActivePage(m_pKeyboardPage);
  }
  ReloadPages();
  write_profile_int("Advanced", 1);
  show();
}

void CCorvalaView::ShowStandard() {
  m_bAdvanced = 0;
  hide();
  ApplyPages();
  for (int i = 0; i < 8; ++i) RemovePage(AdvancedPage(i));
  SelectStandardPage();
  ReloadPages();
  write_profile_int("Advanced", 0);
  show();
}

void CCorvalaView::SelectStandardPage() {
  if (m_bAdvanced) return;
  std::string maker = ProfileString("Manufacturer"), model = ProfileString("Terminal");
  CConfigPage* wanted = m_pStandardPage;
  if (maker == "Symbol" && doc_->m_bDosTerminal && model != "7500") {
    wanted = is_ibm(m_nEmulation) ? m_pStandardIbmPage : m_pStandardVtPage;
    RemovePage(m_pStandardPage);
    RemovePage(wanted == m_pStandardIbmPage ? m_pStandardVtPage : m_pStandardIbmPage);
  } else {
    RemovePage(m_pStandardVtPage);
    RemovePage(m_pStandardIbmPage);
  }
  if (!HasPage(wanted)) {
    m_pSheet->AddPage(wanted);
    m_pSheet->SetActivePage(wanted);
  }
}

// -------------------------------------------------------------- emulation

void CCorvalaView::SetEmulation(int code) {
  m_nEmulation = code;
  SetCurrentEmulation(code);
  write_profile_int("Emulation", code);
  // An opened file is read again for a new family: the keys the user did
  // not change show what that family's hand-held reads.
  if (doc_) doc_->OnEmulationChanged(code);
  if (main_window_exists()) {
    // The pages take the record's values before their lists are refilled
    // for the new emulation: a page still showing the document read before
    // would check that one's host keys against the new family's lists and
    // reset the keys of the record just read.
    ReloadPages();
    RefreshForTerminal();
  }
}

void CCorvalaView::ChangeEmulation(int code) {
  // The emulation the view has already (an OK or a Finish that changed
  // nothing) changes nothing: not the pages, not the record.
  if (code == m_nEmulation) return;
  const bool family = ConfigGroup(code) != ConfigGroup(m_nEmulation);
  // The record takes what the pages hold before the pages change under it.
  ApplyPages();
  SetEmulation(code);
  SelectStandardPage();
  // The key map follows the family for the Symbol DOS terminals whose
  // standard pages change with it (its name is the family's: within one
  // family the map, the site's own included, stays).
  if (family && ProfileString("Manufacturer") == "Symbol" && doc_->m_bDosTerminal) {
    doc_->SetSymbolKeyboardMap();
    ReloadPages();
  }
}

void CCorvalaView::RefreshForTerminal() {
  for (CConfigPage* p : CreatedPages()) {
    p->UpdateControls();
    p->RefreshLists();
  }
  std::string maker = ProfileString("Manufacturer");
  if (!(maker == m_strLastManufacturer && maker != "Symbol")) SelectStandardPage();
  m_strLastManufacturer = maker;
  m_bLastDosTerminal = doc_->m_bDosTerminal;
}

void CCorvalaView::OnInitialUpdate() {
  SetCurrentEmulation(m_nEmulation);
  write_profile_int("Emulation", m_nEmulation);
  if (main_window_exists()) RefreshForTerminal();
  ReloadPages();
}

void CCorvalaView::OnSettingsEmulation() {
  auto& dialog = CorvalaDialogHooks().emulation;
  if (!dialog) return;
  if (auto code = dialog(m_nEmulation, window())) ChangeEmulation(*code);
}

void CCorvalaView::OnUpdateStandard(QAction* a) const {
  a->setCheckable(true);
  a->setChecked(!m_bAdvanced);
}

void CCorvalaView::OnUpdateAdvanced(QAction* a) const {
  a->setCheckable(true);
  a->setChecked(m_bAdvanced);
}

std::string CCorvalaView::EmulationPaneText() const {
  const char* word = EmulationWord(m_nEmulation);
  return word ? word : "";
}

// ------------------------------------------------------- size and focus

QSize CCorvalaView::FrameSizeNeeded() const {
  auto* frame = qobject_cast<QMainWindow*>(window());
  QSize sheet = m_pSheet->sizeHint().expandedTo(m_pSheet->minimumSizeHint());
  // The Advanced set's eight tabs make the widest tab row.
  QTabBar row;
  row.setFont(m_pSheet->TabControl()->tabBar()->font());
  row.setStyle(m_pSheet->TabControl()->tabBar()->style());
  for (int i = 0; i < 8; ++i) row.addTab(AdvancedPage(i)->Caption());
  // The tab row starts a few pixels into the sheet's frame.
  int tabs = row.sizeHint().width() + 8;
  int width = std::max(sheet.width(), tabs);
  int menu = 0;
  if (frame && frame->menuBar()) {
    menu = frame->menuBar()->sizeHint().height();
    width = std::max(width, frame->menuBar()->sizeHint().width());
  }
  if (frame && frame->statusBar()) width = std::max(width, frame->statusBar()->sizeHint().width());
  // The frame's client area holds the sheet, plus twice a menu bar's height
  // and 32 pixels for the tool and status bars.
  return {width, menu + sheet.height() + 2 * menu + 32};
}

void CCorvalaView::FitFrame() {
  auto* frame = qobject_cast<QMainWindow*>(window());
  if (m_bSized || !frame || width() <= 0 || height() <= 0 || frame->isMinimized()) return;
  m_bSized = 1;
  QSize need = FrameSizeNeeded();
  // Never narrower or lower than that: the menu bar and the tab row stay
  // whole and no page is cut.
  frame->setMinimumSize(need);
  frame->resize(need);
}

void CCorvalaView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (!m_bSized && isVisible()) QTimer::singleShot(0, this, [this] { FitFrame(); });
}

void CCorvalaView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  static const char* kWatched = "corvalaViewWatches";
  if (!window()->property(kWatched).toBool()) {
    window()->setProperty(kWatched, true);
    window()->installEventFilter(this);
  }
  if (!m_bSized) QTimer::singleShot(0, this, [this] { FitFrame(); });
}

void CCorvalaView::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  RestoreFocus();
}

void CCorvalaView::RestoreFocus() {
  if (m_hFocusWnd && m_hFocusWnd->isVisible() && m_hFocusWnd->isEnabled())
    m_hFocusWnd->setFocus();
  else
    m_hFocusWnd = nullptr;
}

bool CCorvalaView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == window()) {
    if (e->type() == QEvent::WindowDeactivate) {
      // The window's focus child: it stays set while the window is inactive.
      QWidget* f = window()->focusWidget();
      if (f && isAncestorOf(f)) m_hFocusWnd = f;
    } else if (e->type() == QEvent::WindowActivate) {
      RestoreFocus();
    }
  }
  return QWidget::eventFilter(watched, e);
}
