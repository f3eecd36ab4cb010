// The screen-format editor's Setup dialog: the terminal model and size
// (from the terminal catalogue), the emulation, and the host screen size.
//
// The terminal list: the catalogue "terminal\rffiles.txt" of the
// configuration home read in two passes (SetupTerminalList). The first
// collects each section's "TermSizes=" text under its maker and model,
// skipping sections whose maker folder is missing, whose model is "*", or
// whose maker and model a "CheckTerm=true" line excluded before (a section
// with that line whose model folder is missing is excluded, with what it
// collected). The second lists, for each header that does not repeat the
// maker and model of the one before it, the last text collected: "VARIABLE"
// (any case) gives "maker - model - variable" (0 by 0), else the text's
// numbers taken in pairs give "maker - model - R x C" each.
//
// The emulation list is "3270", "5250", "vt100", "vt220", "hp700" (codes 0,
// 5, 1, 2, 7); a terminal of the maker "HHP" is offered the list without
// "hp700" (rebuilt on every selection). Host rows are shown only; host
// columns are 80 or 132. The terminal rows and columns can be changed (1 to
// 200 with the arrows) for a variable-size terminal only.
//
// OK: a variable-size terminal needs rows and columns that are not zero; a
// terminal smaller than the dialog's terminal size (a variable one always)
// asks before it is taken; the profile's "Mfg" and "Terminal" take the
// chosen maker and model, and its sizes and emulation the dialog's, all in
// one change: when the store does not take them, a box names the cause and
// the dialog stays open with them.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "dialog.h"
// The form, for the tests that drive it.
#include "ui_SetupDlg.h"

class CTerminalCatalogue;

struct SetupTerminal {
  std::string maker, model;
  int rows = 0, columns = 0;  // 0 and 0: a variable size
  bool Variable() const { return rows == 0 && columns == 0; }
  std::string Text() const;   // as the list shows it
};

// The terminals the dialog lists; `folder_exists` answers for a folder of
// the configuration home ("terminal\Acme", "terminal\Acme\M1").
std::vector<SetupTerminal> SetupTerminalList(const CTerminalCatalogue& catalogue,
                                             const std::function<bool(const std::string&)>& folder_exists);

// Emulation list index and emulation code.
int EmulationFromIndex(int index);
int IndexFromEmulation(int code);

class CSetupDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CSetupDlg(QWidget* parent = nullptr);
  ~CSetupDlg() override;

  int m_emulation = 1;
  int m_hostRows = 24, m_hostColumns = 80;
  int m_termRows = 0, m_termColumns = 0;
  std::string m_maker, m_model;  // the chosen terminal, after OK

  const std::vector<SetupTerminal>& Terminals() const { return terminals_; }
  Ui::SetupDlg& Form() { return *ui_; }
  // Selecting a row of the terminal list (as a click does).
  void OnSelectTerminal(int row);

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void FillEmulations(bool hhp);

  Ui::SetupDlg* ui_;
  std::vector<SetupTerminal> terminals_;
};
