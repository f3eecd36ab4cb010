// The address-pool control and dialog 139 (see addresses_ctrl.h).
#include "addresses_ctrl.h"

#include "group_store.h"
#include "platform/msgbox.h"
#include "ui_AddressDlg.h"

namespace {
// The tests look for this caption in the text of the boxes, so the two change together.
constexpr const char* kCaption = "Addresses";

QString Dotted(uint32_t net) { return QString::fromStdString(sancor::DottedText(net)); }

// A pool the store did not take: the automation error's text with the
// cause below it.
std::string Failure(const std::string& cause) { return addresses::kSavingFailed + plat::cause_line(cause); }
}  // namespace

// entries_ stays as it was handed in while the edits live in the list widget alone. OnOK relies on
// that when it passes entries_ as the pool that was shown.
CAddressDlg::CAddressDlg(uint32_t agent, uint32_t mask, std::vector<addresses::Entry> entries, bool store,
                         QWidget* parent)
    : CDialog(parent),
      ui_(new Ui::AddressDlg),
      agent_(agent),
      mask_(mask),
      store_(store),
      entries_(std::move(entries)) {
  // Creates the widgets, so it has to come before the connects that use them.
  ui_->setupUi(this);
  connect(ui_->m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(ui_->m_remove, &QPushButton::clicked, this, [this] {
    // Runs from the bottom up because taking a row shifts the ones below it. takeItem gives the
    // item to the caller, hence the delete.
    for (int row = ui_->m_list->count() - 1; row >= 0; --row)
      if (ui_->m_list->item(row)->isSelected()) delete ui_->m_list->takeItem(row);
  });
  connect(ui_->m_removeAll, &QPushButton::clicked, this, [this] { ui_->m_list->clear(); });
  connect(ui_->m_selectAll, &QPushButton::clicked, this, [this] { ui_->m_list->selectAll(); });
}

// This frees the struct of pointers; the widgets are children of the dialog and go with it.
CAddressDlg::~CAddressDlg() { delete ui_; }

void CAddressDlg::OnInitDialog() {
  ui_->id207->setText(Dotted(agent_));
  ui_->id203->setText(Dotted(mask_));
  Fill();
}

// One row per entry; the MAC text rides along as the item's data.
void CAddressDlg::Fill() {
  ui_->m_list->clear();
  // Every MAC text other than the free one shows as checked, the taken mark included.
  for (const addresses::Entry& e : entries_) AddRow(e, e.mac != addresses::kFreeMac);
}

void CAddressDlg::ReadRows(std::vector<addresses::Entry>& rows, std::vector<bool>& checked) const {
  for (int i = 0; i < ui_->m_list->count(); ++i) {
    QListWidgetItem* it = ui_->m_list->item(i);
    // The MAC text comes from the item's data, which a click on the check box does not change. A
    // bound row that is unchecked and checked again before OK therefore keeps its terminal.
    rows.push_back({it->text().toStdString(), it->data(Qt::UserRole).toString().toStdString()});
    checked.push_back(it->checkState() == Qt::Checked);
  }
}

void CAddressDlg::AddRow(const addresses::Entry& e, bool checked) {
  // Passing the list as parent appends the item to it and gives it ownership.
  auto* item = new QListWidgetItem(QString::fromStdString(e.address), ui_->m_list);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  item->setData(Qt::UserRole, QString::fromStdString(e.mac));
}

void CAddressDlg::OnAdd() {
  // The rows as they stand now, so that removals and checks are kept.
  std::vector<addresses::Entry> rows;
  std::vector<bool> checked;
  ReadRows(rows, checked);
  bool bad_to = false;
  std::string msg = addresses::AddRange(rows, agent_, mask_, ui_->id204->text().toStdString(),
                                        ui_->id205->text().toStdString(), bad_to);
  if (!msg.empty()) {
    plat::message_box(msg, kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    (bad_to ? ui_->id205 : ui_->id204)->setFocus();
    return;
  }
  // AddRange only appends, so the rows past the present count are the new ones. With 1 row shown
  // and 12 added, rows 1 to 12 are appended. The start is read once, before AddRow makes the count
  // grow.
  for (size_t i = size_t(ui_->m_list->count()); i < rows.size(); ++i) AddRow(rows[i], false);
}

void CAddressDlg::OnOK() {
  std::vector<addresses::Entry> rows;
  std::vector<bool> checked;
  ReadRows(rows, checked);
  result_ = addresses::DialogResult(rows, checked);
  // The pool the store does not take keeps the dialog open on the rows as
  // they stand, for OK again.
  std::string cause;
  // Without store_ nothing is written and the caller fetches result_ through Result().
  if (store_ && !addresses::SaveDialogResult(agent_, entries_, result_, &cause)) {
    plat::message_box(Failure(cause), kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return;
  }
  CDialog::OnOK();
}

CAddressesCtrl::CAddressesCtrl(QWidget* parent) : QWidget(parent) { setVisible(false); }

void CAddressesCtrl::AddressDialog(uint32_t agent, uint32_t mask) {
  CAddressDlg dlg(agent, mask, addresses::LoadPool(agent), true, parentWidget());
  // The code DoModal returns is not needed here, as OnOK has already stored the pool by the time
  // the dialog closes with OK.
  dlg.DoModal();
}

void CAddressesCtrl::FreeAddress(uint32_t agent, uint32_t address) {
  std::string cause;
  if (!addresses::FreeAddress(agent, address, &cause))
    throw addresses::AutomationError(addresses::kAutomationError, Failure(cause));
}

int32_t CAddressesCtrl::GetNextAddress(uint32_t agent, std::span<const uint8_t> mac) {
  return addresses::GetNextAddress(agent, mac);
}

void CAddressesCtrl::SaveAddressesToRegistry(uint32_t agent, const std::vector<std::string>& list) {
  std::string cause;
  // FromList throws on an odd list before SavePool is entered, so the stored pool stays untouched.
  if (!addresses::SavePool(agent, addresses::FromList(list, addresses::kSavingFailed), &cause))
    throw addresses::AutomationError(addresses::kAutomationError, Failure(cause));
}

void CAddressesCtrl::LoadAddressesFromRegistry(uint32_t agent, std::vector<std::string>& list) {
  list = addresses::ToList(addresses::LoadPool(agent));
}

// The agent is ignored: the list is that of the last AddressDialogNoInit closed with OK, and empty
// before there was one. Reading it does not clear it.
void CAddressesCtrl::GetAddressesFromDialog(uint32_t, std::vector<std::string>& list) {
  list = addresses::ToList(kept_);
}

int CAddressesCtrl::AddressDialogNoInit(uint32_t agent, uint32_t mask, const std::vector<std::string>& list) {
  // An odd list throws here, before a dialog is shown.
  CAddressDlg dlg(agent, mask, addresses::FromList(list, "Unexpected Failure while loading address entries"), false,
                  parentWidget());
  int code = dlg.DoModal();
  // Any other way out leaves the result of an earlier OK in place.
  if (code == plat::IDOK) kept_ = dlg.Result();
  return code;
}
