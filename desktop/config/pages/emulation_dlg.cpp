// The Emulation dialog (see emulation_dlg.h).
#include "emulation_dlg.h"

#include "catalogue.h"
#include "config_home.h"
#include "corvala_doc.h"
#include "platform/msgbox.h"
#include "ui_EmulationDlg.h"

// Offers the emulations that fit the profile's terminal and hands back the code of the chosen one.
// RunEmulationDialog must put the current code in m_nEmulation before DoModal, since OnInitDialog
// uses it both to build the list and to preselect a row.
CEmulationDlg::CEmulationDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::EmulationDlg>()) {
  ui_->setupUi(this);
}

CEmulationDlg::~CEmulationDlg() = default;

void CEmulationDlg::OnInitDialog() {
  const TerminalChoice terminal{ProfileString("Manufacturer", "*"), ProfileString("Terminal"), ProfileString("Radio"),
                                m_nEmulation};
  ChangeToConfigHome();
  CTerminalCatalogue catalogue;
  if (!catalogue.Read()) {
    plat::message_box(catalogue.Error(), kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    EndDialog(plat::IDCANCEL);
    return;
  }
  const char* current = EmulationWord(m_nEmulation);
  for (const std::string& word : TerminalEmulations(catalogue, terminal)) {
    ui_->m_list->addItem(QString::fromStdString(word));
    if (current && word == current) ui_->m_list->setCurrentRow(ui_->m_list->count() - 1);
  }
  connect(ui_->m_list, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
}

void CEmulationDlg::OnOK() {
  QListWidgetItem* item = ui_->m_list->currentItem();
  if (item && item->isSelected()) {
    std::string word = item->text().toStdString();
    // A word that translates to code 0 leaves m_nEmulation as it was.
    if (int code = EmulationCode(word.c_str())) m_nEmulation = code;
  }
  // A choice the store does not take keeps the dialog open on it.
  if (!StoreEmulationChoice(m_nEmulation)) return;
  CDialog::OnOK();
}

std::optional<int> RunEmulationDialog(int current, QWidget* parent) {
  CEmulationDlg dlg(parent);
  dlg.m_nEmulation = current;
  // m_nEmulation may already hold a new choice that the store refused before the user cancelled,
  // so it is returned only after IDOK.
  if (dlg.DoModal() != plat::IDOK) return std::nullopt;
  return dlg.m_nEmulation;
}
