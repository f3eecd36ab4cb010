// The load-configuration dialog (see cordale_dialog.h).
#include "cordale_dialog.h"

#include <arpa/inet.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <cstdlib>
#include <string>

#include "dialog_window.h"
#include "loader_common.h"
#include "platform/gui.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "ui_kavadrop_config.h"

namespace loader {

using namespace plat;

namespace {

std::array<QLineEdit*, 4> boxes_of(Ui::KavadropConfig& ui) { return {ui.id1000, ui.id1003, ui.id1004, ui.id1005}; }

}  // namespace

CordaleDialog::CordaleDialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::KavadropConfig>()) {
  ui_->setupUi(this);
  connect(ui_->id1001, &QCheckBox::clicked, this, [this] { enable_boxes(ui_->id1001->isChecked()); });
  connect(ui_->IDOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->IDCANCEL, &QPushButton::clicked, this, &QDialog::reject);
  load();
}

CordaleDialog::~CordaleDialog() = default;

void CordaleDialog::enable_boxes(bool on) {
  for (QLineEdit* b : boxes_of(*ui_)) b->setEnabled(on);
}

void CordaleDialog::load() {
  const auto boxes = boxes_of(*ui_);
  for (QLineEdit* b : boxes) b->setMaxLength(3);
  ui_->id1001->setChecked(true);
  enable_boxes(true);

  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kVelmarKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegCloseKey(key);
  auto stored = VelmarValue("", 50);
  if (!stored) return;
  if (auto run = VelmarValue("RunLoader", 10)) {
    bool on = std::atoi(run->c_str()) != 0;
    ui_->id1001->setChecked(on);
    enable_boxes(on);
  }
  in_addr a{};
  if (::inet_pton(AF_INET, stored->c_str(), &a) != 1) return;  // no dotted address: empty boxes
  const auto* b = reinterpret_cast<const uint8_t*>(&a.s_addr);
  for (int i = 0; i < 4; ++i) boxes[i]->setText(QString::number(unsigned(b[i])));
}

void CordaleDialog::accept() {
  const auto boxes = boxes_of(*ui_);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    unsigned long n = std::strtoul(boxes[i]->text().toStdString().c_str(), nullptr, 10);
    text += (i ? "." : "") + std::to_string(n);
  }
  // The address and the switch are stored together; when the store does
  // not take them, the box names the cause and the dialog stays open with
  // them, for OK again (Cancel leaves them unsaved).
  reg::Batch settings;
  settings.create_key(HKEY_LOCAL_MACHINE, kVelmarKey)
      .set_string(HKEY_LOCAL_MACHINE, kVelmarKey, "", text)
      .set_string(HKEY_LOCAL_MACHINE, kVelmarKey, "RunLoader", ui_->id1001->isChecked() ? "1" : "0");
  if (const LONG failed = settings.commit(); failed != ERROR_SUCCESS) {
    message_box(SettingsNotSavedText(failed), "Kavadrop Config", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  QDialog::accept();
}

int CordaleMain() {
  if (!gui::start()) return 1;
  gui::run_sync([] {
    CordaleDialog dialog;
    ExecDialogWindow(dialog, "Kavadrop Config");
  });
  return 0;
}

}  // namespace loader
