// The Terminal Operations dialog (Settings > Terminal Operation...): the
// operation switches that every identity file (corvala.txt) carries, kept in
// the profile section Settings\Operations.
//
// What it shows depends on the terminal choice: the terminal-wide switches
// only for CE and Windows terminals; the scanner settings of HHP terminals
// (aim time for CE laser models; centering, aggressive linear decoding and
// the search range for other CE models); the AirBeam button for Symbol; the
// aim time for Teklogix; the scanner port for Windows and IntelInst
// LanPointPlus terminals. The two scanner checks and the server address
// follow the click rules below. OK stores every value (and LastUpdate, the
// time of the change, which the management server compares).
//
// AirBeam writes the identity file and names the project file of a Symbol
// AirBeam package, and starts the package builder (abbuild) when it is
// installed, else says how to open the project by hand.
#pragma once
#include <memory>
#include <string>

#include "dialog.h"

namespace Ui {
class OperationsDlg;
}

class COperationsDlg : public CDialog {
  Q_OBJECT

 public:
  explicit COperationsDlg(QWidget* parent = nullptr);
  ~COperationsDlg() override;

  int m_aimTime = 1;
  int m_runKavadropper = 1;
  int m_centering = 1;
  int m_hideTaskBar = 0;
  int m_startup = 1;
  int m_multipleEmulation = 0;
  int m_aggressiveLinear = 0;
  int m_quickOmniScan = 0;
  std::string m_searchRange = "3";
  std::string m_serverAddress;
  int m_guiScreens = 0;
  int m_scannerPort = 1;
  int m_codePage = 0;

  // The click rules; `clear` false applies only their enabling.
  void OnAggressiveLinear(bool clear = true);
  void OnQuickOmniScan(bool clear = true);
  void OnRunKavadropper();
  void OnAirBeam();

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  std::unique_ptr<Ui::OperationsDlg> ui_;
};
