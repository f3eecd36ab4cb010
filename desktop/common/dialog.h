// The dialog base of the desktop programs (MFC's CDialog).
//
// A dialog class builds its controls from its Designer form (.ui, with the
// original's control ids as object names: "id1000") and holds only
// behaviour: OnInitDialog loads the controls, OnOK checks and stores them
// and ends the dialog, OnCancel ends it. DoModal runs the dialog and
// returns the code it ended with (IDOK, IDCANCEL, or EndDialog's code).
// Buttons named "id1" (OK) and "id2" (Cancel) are wired to OnOK and OnCancel;
// Escape and the close box cancel. While it is shown the dialog is a window
// endpoint of class "#32770" titled with its caption (the platform's window
// service), so devctl drives it.
#pragma once
#include <QDialog>
#include <functional>
#include <string>

class QAbstractItemView;

// The first selected row of a report-style list, -1 when the list is empty
// or nothing is selected.
int GetFirstSelectedItem(const QAbstractItemView* list);

// Shows the wait cursor while it lives (MFC's CWaitCursor).
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

class CDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CDialog(QWidget* parent = nullptr);

  // Runs the dialog modally: OnInitDialog, then until EndDialog. Returns the
  // end code. A dialog that ends inside OnInitDialog is never shown.
  int DoModal();
  void EndDialog(int code);

 protected:
  // Loads the controls; called once before the dialog shows.
  virtual void OnInitDialog() {}
  // OK: ends with IDOK. A dialog that checks its fields overrides this and
  // stays open on bad input.
  virtual void OnOK();
  // Cancel: ends with IDCANCEL.
  virtual void OnCancel();

  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }

 private:
  void WireStandardButtons();
  int code_ = 0;
  bool wired_ = false;
  bool ended_ = false;
};

// Runs a dialog-based program, as the original's InitInstance ran its main
// dialog: on the GUI thread (RunDesktopProgram) sets the program's profile
// (SetProgramProfile), makes the dialog with `make`, runs it modally and,
// once it has closed, ends the program with exit code 0 (the dialog is
// deleted first). Returns the program's exit code.
int RunDialogProgram(const std::string& registry_key, const std::string& program,
                     const std::function<CDialog*()>& make);
