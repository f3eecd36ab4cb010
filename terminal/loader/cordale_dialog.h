// The load-configuration dialog "Kavadrop Config" of cordale: the load
// server's address in four boxes (id1000, id1003, id1004, id1005) and
// whether the over-the-air load runs at start (id1001 "Run Kavadrop"),
// kept under the Velmar key as its default value and RunLoader.
//
// The form is kavadrop_config.ui; this class loads the stored settings into
// it, keeps the boxes enabled with the check box, and stores on OK (both
// values in one change; when the store does not take them, a box names the
// cause and the dialog stays open). A stored text that is no dotted address
// shows as empty boxes; the boxes are not range-checked, so "300" is stored
// as it stands.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class KavadropConfig;
}

namespace loader {

class CordaleDialog : public QDialog {
 public:
  explicit CordaleDialog(QWidget* parent = nullptr);
  ~CordaleDialog() override;

  void accept() override;  // OK: stores, then closes (stays open when not stored)

 private:
  void load();
  void enable_boxes(bool on);
  std::unique_ptr<Ui::KavadropConfig> ui_;
};

// cordale's program: the dialog, modal, on the GUI thread; also a window
// endpoint ("Dialog", "Kavadrop Config") while it is up, which takes
// WM_COMMAND with IDOK (1) or IDCANCEL (2) as a press of that button and
// WM_CLOSE as Cancel.
int CordaleMain();

}  // namespace loader
