// The Session Settings dialog of the capture programs (CSessionSettingsDlg,
// form SessionSettingsDlg.ui): a configuration file (the address and port
// are then not checked), or the host's dotted IPv4 address and port; the
// screen's rows and columns, each an edit box with its spinner (1 to 200);
// and, in the VT program only, the emulation ("vt-100", "vt-220",
// "hp-700"). OK checks the choice and stays open with a box on a bad value:
//   file chosen, path empty     "Configuration file must be specified"
//   address not dotted IPv4, or 255.255.255.255   "Invalid address specified"
//   port empty                  "Invalid port specified"
//   rows or columns not 1..200  "Please enter an integer between 1 and 200."
// Without a file the file is cleared and the VT combo sets the emulation.
// The values are stored in the program's profile (section Settings) as one
// change; when the store does not take them, a box names the cause and the
// dialog stays open with them.
#pragma once
#include <memory>
#include <string>

#include "dialog.h"

namespace Ui {
class SessionSettingsDlg;
}

class CSessionSettingsDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CSessionSettingsDlg(QWidget* parent = nullptr);
  ~CSessionSettingsDlg() override;

  std::string m_hostAddress, m_hostPort, m_configFile;
  int m_rows = 24, m_columns = 80;
  int m_emulation = 100;

  Ui::SessionSettingsDlg& Form() { return *ui_; }
  // The address test of the dialog: a dotted IPv4 address that the socket
  // library reads, not the all-ones address.
  static bool ValidAddress(const std::string& text);

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void EnableFileControls();
  void OnBrowse();
  std::unique_ptr<Ui::SessionSettingsDlg> ui_;
};
