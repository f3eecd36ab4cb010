// The load server's address asked of the user (see server_address_dialog.h).
#include "server_address_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>

#include "dialog_window.h"
#include "kavadrop_client.h"
#include "loader_common.h"
#include "platform/gui.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "ui_server_address.h"

namespace loader {

using namespace plat;

ServerAddressDialog::ServerAddressDialog(Keep keep, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ServerAddress>()), keep_(std::move(keep)) {
  ui_->setupUi(this);
  for (QLineEdit* b : {ui_->id103, ui_->id106, ui_->id105, ui_->id107}) b->setMaxLength(3);
  connect(ui_->IDOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->IDCANCEL, &QPushButton::clicked, this, &QDialog::reject);
}

ServerAddressDialog::~ServerAddressDialog() = default;

std::string ServerAddressDialog::address_text() const {
  std::string text;
  for (const QLineEdit* b : {ui_->id103, ui_->id106, ui_->id105, ui_->id107}) {
    const unsigned long n = std::strtoul(b->text().toStdString().c_str(), nullptr, 10);
    text += (text.empty() ? "" : ".") + std::to_string(n);
  }
  return text;
}

void ServerAddressDialog::accept() {
  if (keep_) {
    const std::string failure = keep_(address_text());
    if (!failure.empty()) {
      message_box(failure, windowTitle().toStdString(), MB_OK | MB_ICONEXCLAMATION);
      return;
    }
  }
  QDialog::accept();
}

int AskServerAddress(KavadropClient& client, uint32_t* address) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kVelmarKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegCloseKey(key);
    if (auto show = VelmarValue("ShowDialog"); show && std::atoi(show->c_str()) == 0) return 0;
  }
  if (!gui::start()) return 0;
  // OK stores what the answer asks for: an address as the load server's,
  // 0.0.0.0 as ShowDialog "0". One the store does not take is said with
  // its cause, and the dialog stays open with the address.
  auto keep = [&client](const std::string& text) -> std::string {
    const auto a = ConvertAddress(text);
    if (!a) return {};  // does not convert: no answer, nothing to store
    const auto& set = client.context().set_velmar;
    const bool kept = *a != 0 ? client.SaveServerAddress(*a) : !set || set("ShowDialog", "0");
    if (kept) return {};
    return SettingsNotSavedText(long(GetLastError()));
  };
  bool ok = false;
  std::string text;
  gui::run_sync([&] {
    ServerAddressDialog dialog(keep);
    ok = ExecDialogWindow(dialog, "Enter Server IP Address") == QDialog::Accepted;
    text = dialog.address_text();
  });
  if (!ok) return 0;
  const auto a = ConvertAddress(text);
  if (!a || *a == 0) return 0;  // no answer, or do not ask again
  *address = *a;
  return 1;
}

}  // namespace loader
