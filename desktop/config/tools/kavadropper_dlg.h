// The Terminal Auto-Configuration dialog of the configuration manager
// (Tools > Kavadropper...): a modal dialog that holds only the management
// control (control id 1170), closed by its close box; everything done in it
// is the control's work.
//
// The control comes from a factory that the program sets at start-up (the
// program links the control's library; corvala_lib does not). Without one,
// or when it makes no control, the dialog says so in its place.
#pragma once
#include <functional>

#include "dialog.h"

class QWidget;

using KavadropperControlFactory = std::function<QWidget*(QWidget* parent)>;
void SetKavadropperControl(KavadropperControlFactory factory);

class CKavadropperDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CKavadropperDlg(QWidget* parent = nullptr);
  // The hosted control, or null when it could not be made.
  QWidget* Control() const { return control_; }

 protected:
  void OnInitDialog() override;

 private:
  QWidget* control_ = nullptr;
};

// Runs the dialog modally; its result is ignored.
void RunKavadropper(QWidget* parent);
