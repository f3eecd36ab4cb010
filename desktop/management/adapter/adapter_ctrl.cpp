// The adapter control and its Select Adapter dialog (see adapter_ctrl.h).
#include "adapter_ctrl.h"

#include "group_store.h"
#include "platform/msgbox.h"
#include "ui_SelectAdapterDlg.h"

namespace {
constexpr const char* kCaption = "Adapter";
}  // namespace

// `selected` is matched against each adapter's link, not its name; an empty text matches none of
// the listed links.
CSelectAdapterDlg::CSelectAdapterDlg(std::vector<adapter::AdapterInfo> adapters, std::string selected,
                                     QWidget* parent)
    : CDialog(parent), ui_(new Ui::SelectAdapterDlg), adapters_(std::move(adapters)), selected_(std::move(selected)) {
  ui_->setupUi(this);
}

CSelectAdapterDlg::~CSelectAdapterDlg() { delete ui_; }

// Rows are added in the order of adapters_, so a row number is also an index into it. OnOK relies
// on this, so the list must not be sorted or filtered on its own.
void CSelectAdapterDlg::OnInitDialog() {
  auto& adapterList = *ui_->id201;
  for (const adapter::AdapterInfo& a : adapters_) {
    adapterList.addItem(QString::fromStdString(a.name));
    if (a.link == selected_) adapterList.setCurrentRow(adapterList.count() - 1);
  }
  // Reached without a match when nothing is saved or the saved adapter is gone: the first row is
  // taken, so that OK has something to work on.
  if (adapterList.currentRow() < 0 && adapterList.count() > 0) adapterList.setCurrentRow(0);
}

void CSelectAdapterDlg::OnOK() {
  int row = ui_->id201->currentRow();
  // With no current row OK does nothing and the dialog stays open.
  if (row < 0 || row >= int(adapters_.size())) return;
  // An interface can be listed and still have no IPv4 address. It is refused before anything is
  // stored, so the earlier choice stays in force.
  if (!adapter::ReadIpConfig(adapters_[size_t(row)].name)) {
    plat::message_box("Unable to get IP parameters for the selected adapter", kCaption, plat::MB_OK | plat::MB_ICONERROR);
    return;
  }
  // A choice the store does not take is not the server's adapter: the box
  // names the cause and the dialog stays open on it.
  std::string failure;
  if (!adapter::Save(adapters_[size_t(row)], &failure)) {
    plat::message_box(failure, kCaption, plat::MB_OK | plat::MB_ICONERROR);
    return;
  }
  // Set only once the store has taken the choice, so Chosen() stays empty after a cancel or a
  // failed save.
  chosen_ = adapters_[size_t(row)];
  CDialog::OnOK();
}

CAdapterCtrl::CAdapterCtrl(QWidget* parent) : QWidget(parent) { setVisible(false); }

// `name` and `link` are written only on success; a cancel or an empty list leaves the caller's
// texts as they were.
bool CAdapterCtrl::AdapterDialog(std::string& name, std::string& link) {
  std::vector<adapter::AdapterInfo> list = adapter::ListAdapters();
  if (list.empty()) {
    plat::message_box("No adapters found", kCaption, plat::MB_OK | plat::MB_ICONERROR);
    return false;
  }
  CSelectAdapterDlg dlg(std::move(list), adapter::LoadSaved().link, parentWidget());
  if (dlg.DoModal() != plat::IDOK) return false;
  name = dlg.Chosen().name;
  link = dlg.Chosen().link;
  return true;
}

// A saved link is returned as it stands, without checking that the interface still exists or has
// an address. Only without one are the adapters tried in turn, and the first that passes becomes
// the saved choice for later calls.
bool CAdapterCtrl::GetAdapter(std::string& name, std::string& link) {
  failure_.clear();
  adapter::Saved saved = adapter::LoadSaved();
  if (!saved.link.empty()) {
    name = saved.name;
    link = saved.link;
    return true;
  }
  for (const adapter::AdapterInfo& a : adapter::ListAdapters()) {
    auto ip = adapter::ReadIpConfig(a.name);
    if (!ip) continue;
    if (!adapter::CanBind(ip->address)) {
      adapter::AdapterLog("Could not bind %s on [%s]", sancor::DottedText(ip->address).c_str(), a.name.c_str());
      continue;
    }
    adapter::AdapterLog("Using default values: name=[%s] link=[%s]", a.name.c_str(), a.link.c_str());
    name = a.name;
    link = a.link;
    // The outputs are filled before saving, so the caller has a usable adapter even when this
    // returns false.
    return adapter::Save(a, &failure_);
  }
  // No adapter qualified. The result is still true, since no save failed, so the empty link is
  // what tells the caller.
  name.clear();
  link.clear();
  return true;
}

bool CAdapterCtrl::GetIPConfig(std::string& address, std::string& mask, std::string& gateway) {
  adapter::AdapterLog("In GetAddrMask");
  // Cleared before the first return, so a false result never leaves old settings in the caller's
  // texts.
  address.clear(), mask.clear(), gateway.clear();
  adapter::Saved saved = adapter::LoadSaved();
  if (saved.link.empty()) return false;
  // The interface is derived from the saved link; the saved name is not consulted.
  auto ip = adapter::ReadIpConfig(adapter::InterfaceOfLink(saved.link));
  if (!ip) return false;
  address = sancor::DottedText(ip->address);
  mask = sancor::DottedText(ip->mask);
  gateway = sancor::DottedText(ip->gateway);
  return true;
}

std::vector<uint8_t> CAdapterCtrl::GetMACAddr() {
  adapter::Saved saved = adapter::LoadSaved();
  if (saved.link.empty()) return {};
  auto mac = adapter::ReadMac(adapter::InterfaceOfLink(saved.link));
  if (!mac) return {};
  return std::vector<uint8_t>(mac->begin(), mac->end());
}
