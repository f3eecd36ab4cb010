// The Special Keys dialog (see special_keys_dlg.h).
#include "special_keys_dlg.h"

#include <QPushButton>

#include "emul_view.h"
#include "ui_SpecialKeysDlg.h"

// Turns button clicks into 5250 keys for the view. The constructor finds each row's button by
// name, such as id1000 for PRINT, and connects it to Send with that row's code. The dialog stays
// open after a key; OnCancel hides it, emits Closed and leaves the deletion to the event loop.
const CSpecialKeysDlg::Button CSpecialKeysDlg::kTable[kButtons] = {
    {1000, "PRINT", 0xF6},      {1001, "FIELD MINUS", 0x16}, {1002, "FIELD PLUS", 0x15}, {1003, "HOME", 0x0F},
    {1004, "ATTENTION", 0x01},  {1005, "EOF", 0x14},         {1006, "FIELD EXIT", 0x17}, {1007, "ROLLUP", 0xF5},
    {1008, "ROLLDOWN", 0xF4},   {1009, "RESET", 0x0D},       {1010, "HELP", 0xF3},       {1011, "DUP", 0x12},
    {1012, "FIELD MARK", 0x13}, {1013, "SYSREQ", 0x11},
};

CSpecialKeysDlg::CSpecialKeysDlg(CEmulView* view, QWidget* parent) : CDialog(parent), view_(view) {
  Ui::SpecialKeysDlg ui;
  ui.setupUi(this);
  setModal(false);
  setAttribute(Qt::WA_DeleteOnClose, false);
  for (const Button& b : kTable) {
    auto* button = findChild<QPushButton*>(QString("id%1").arg(b.id));
    if (!button) continue;
    button->setAutoDefault(false);
    const int code = b.code;
    connect(button, &QPushButton::clicked, this, [this, code] { Send(code); });
  }
  if (auto* cancel = findChild<QPushButton*>("id2")) {
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  }
}

void CSpecialKeysDlg::ShowCentred() {
  adjustSize();
  if (QWidget* p = parentWidget()) {
    const QRect outer = p->window()->frameGeometry();
    move(outer.center() - rect().center());
  }
  show();
  raise();
  activateWindow();
}

void CSpecialKeysDlg::Send(int code) {
  // PRINT (0xF6) goes out as -246, and RondelKeyOf negates it back; the sign keeps 5250 codes
  // apart from virtual keys.
  view_->OnEmulKey(-code, 1);
  view_->activateWindow();
  view_->setFocus(Qt::OtherFocusReason);
}

void CSpecialKeysDlg::OnCancel() {
  // A repeated close before the deletion must not emit Closed again, since the view may hold a new
  // dialog by then.
  if (closing_) return;
  closing_ = true;
  hide();
  emit Closed();
  deleteLater();
}
