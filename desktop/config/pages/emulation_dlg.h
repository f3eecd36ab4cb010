// The Emulation dialog (Settings > Emulation...): the terminal emulations
// the catalogue offers for the profile's terminal (TerminalEmulations: its
// maker's, narrowed to those its model and radio are offered), with the
// view's current one selected. OK or a double click returns the chosen
// entry's code (the code given when nothing is selected); without the
// catalogue the dialog says so and ends as cancelled before it shows.
#pragma once
#include <memory>
#include <optional>

#include "dialog.h"

namespace Ui {
class EmulationDlg;
}

class CEmulationDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CEmulationDlg(QWidget* parent = nullptr);
  ~CEmulationDlg() override;

  int m_nEmulation = 100;  // given by the caller, the choice on OK

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  std::unique_ptr<Ui::EmulationDlg> ui_;
};

// Settings > Emulation...: the chosen code, nothing on Cancel.
std::optional<int> RunEmulationDialog(int current, QWidget* parent);
