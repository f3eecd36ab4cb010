// The settings-page base and the current emulation (see config_page.h).
#include "config_page.h"

#include <QLabel>
#include <QShowEvent>
#include <algorithm>

#include "corvala_app.h"
#include "corvala_doc.h"
#include "main_frame.h"

namespace {
int g_current_emulation = EMUL_VT100;
}  // namespace

int CurrentEmulation() { return g_current_emulation; }

void SetCurrentEmulation(int code) { g_current_emulation = code; }

CConfigPage::CConfigPage(int dialog_id, const QString& caption) : CPropertyPage(caption), dialog_id_(dialog_id) {
  setObjectName(QString("IDD_%1").arg(dialog_id));
}

void CConfigPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // The main window's document; before the frame is the main window (the
  // splash may be the only window then) the page takes none.
  CCorvalaApp* app = TheApp();
  CMainFrame* main = app ? app->GetMainWnd() : nullptr;
  if (main && main->GetDocument()) {
    m_pDoc = main->GetDocument();
    m_pConfig = &m_pDoc->m_config;
  }
}

bool CConfigPage::OnSetActive() {
  // The page's controls are made after it is first shown: the rules apply
  // here as well as at every later showing.
  if (IsCreated()) UpdateControls();
  return true;
}

void CConfigPage::showEvent(QShowEvent* e) {
  CPropertyPage::showEvent(e);
  if (IsCreated()) UpdateControls();
}

void CConfigPage::EnableControl(QWidget* control, bool enable) {
  if (!control) return;
  control->setEnabled(enable);
  if (QWidget* parent = control->parentWidget())
    for (QLabel* label : parent->findChildren<QLabel*>())
      if (label->buddy() == control) label->setEnabled(enable);
}

void CConfigPage::EnableForEmulations(QWidget* control, std::initializer_list<int> codes) {
  EnableControl(control, std::find(codes.begin(), codes.end(), CurrentEmulation()) != codes.end());
}

void CConfigPage::EnableForEmulations(const char* control, std::initializer_list<int> codes) {
  EnableForEmulations(findChild<QWidget*>(control), codes);
}
