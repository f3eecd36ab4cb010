// The Terminal Auto-Configuration dialog of the configuration manager
// (Tools > Kavadropper...): a modal dialog that holds only the management
// control (control id 1170), closed by its close box; everything done in it
// is the control's work.
//
// The control comes from a factory that the program sets at start-up (the
// program links the control's library; corvala_lib does not). Without a
// factory the dialog says so in the control's place. A factory that makes
// no control has told the user why in its own box (no session bus, no
// server registered): the dialog then ends without being shown, rather
// than stand empty with nothing to work with.
#pragma once
#include <functional>

#include "dialog.h"

class QWidget;

// Makes the control, or returns null (after its box) when it cannot work.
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
  bool failed_ = false;  // the factory made no control
};

// Runs the dialog modally; its result is ignored.
void RunKavadropper(QWidget* parent);
