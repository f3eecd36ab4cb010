// The Terminal Auto-Configuration dialog (see kavadropper_dlg.h).
#include "kavadropper_dlg.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/msgbox.h"

namespace {
// Built on first call, so a setter run during another file's static start-up still finds it
// constructed. The reference lets the setter replace the stored factory.
KavadropperControlFactory& Factory() {
  static KavadropperControlFactory f;
  return f;
}
}  // namespace

void SetKavadropperControl(KavadropperControlFactory factory) { Factory() = std::move(factory); }

CKavadropperDlg::CKavadropperDlg(QWidget* parent) : CDialog(parent) {
  setObjectName("id167");
  setWindowTitle("Terminal Auto-Configuration - Kavadropper");
  // 369 x 252 dialog units of the 8-point dialog font.
  resize(554, 410);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  // An unset factory leaves both control_ null and failed_ false, which selects the label below. A
  // factory returning null sets failed_, and the layout stays empty.
  if (Factory()) {
    control_ = Factory()(this);
    failed_ = !control_;
  }
  if (control_) {
    control_->setObjectName("id1170");
    layout->addWidget(control_);
  } else if (!failed_) {
    auto* text = new QLabel("The terminal management control could not be loaded.", this);
    text->setObjectName("id1170");
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
  }
}

void CKavadropperDlg::OnInitDialog() {
  // Ending here works because the constructor has already run the factory, so its outcome is
  // known.
  if (failed_) {
    EndDialog(plat::IDCANCEL);
    return;
  }
  if (control_) control_->setFocus();
}

void RunKavadropper(QWidget* parent) {
  CKavadropperDlg dlg(parent);
  dlg.DoModal();
}
