// The dialog base (see dialog.h).
#include "dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QTimer>

#include "desktop_machine.h"
#include "platform/msgbox.h"
#include "profile.h"

// Runs a modal dialog whose end code is kept in the object rather than taken from Qt. Buttons,
// Escape and the close box lead to the virtual OnOK or OnCancel, whose base versions call
// EndDialog, and DoModal returns the stored code. A dialog-based program is this same run, queued
// on the GUI thread.
CDialog::CDialog(QWidget* parent) : QDialog(parent) {}

void CDialog::WireStandardButtons() {
  if (wired_) return;
  // Without this guard a second DoModal would connect the buttons again, and one click would call
  // OnOK twice.
  wired_ = true;
  for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
    if (b->objectName() == "id1") connect(b, &QAbstractButton::clicked, this, [this] { OnOK(); });
    if (b->objectName() == "id2") connect(b, &QAbstractButton::clicked, this, [this] { OnCancel(); });
  }
}

int CDialog::DoModal() {
  WireStandardButtons();
  code_ = plat::IDCANCEL;
  ended_ = false;
  OnInitDialog();
  // A dialog may finish its work and end inside OnInitDialog (it is then
  // never shown).
  if (!ended_) exec();
  return code_;
}

void CDialog::EndDialog(int code) {
  code_ = code;
  ended_ = true;
  // Goes straight to done, because accept and reject are overridden to call OnOK and OnCancel,
  // which would lead back here.
  QDialog::done(code);
}

void CDialog::OnOK() { EndDialog(plat::IDOK); }

void CDialog::OnCancel() { EndDialog(plat::IDCANCEL); }

int GetFirstSelectedItem(const QAbstractItemView* list) {
  const QAbstractItemModel* m = list ? list->model() : nullptr;
  const QItemSelectionModel* sel = list ? list->selectionModel() : nullptr;
  if (!m || !sel) return -1;
  int rows = m->rowCount(list->rootIndex());
  for (int r = 0; r < rows; ++r)
    if (sel->isRowSelected(r, list->rootIndex())) return r;
  return -1;
}

int RunDialogProgram(const std::string& registry_key, const std::string& program,
                     const std::function<CDialog*()>& make) {
  CDialog* dlg = nullptr;
  return RunDesktopProgram(
      [&] {
        SetProgramProfile(registry_key, program);
        dlg = make();
        // The dialog runs modally once start-up has returned.
        QTimer::singleShot(0, dlg, [&] {
          dlg->DoModal();
          QuitProgram(0);
        });
        return true;
      },
      [&] {
        delete dlg;
        dlg = nullptr;
      });
}

CWaitCursor::CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
CWaitCursor::~CWaitCursor() { QApplication::restoreOverrideCursor(); }
