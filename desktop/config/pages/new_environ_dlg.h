// The New-Environ Settings dialog (Settings > New-Environ Settings...): the
// TELNET NEW-ENVIRON variables of the terminals, common ones and those of
// single terminals, kept in tnenvcom.cf and tnenv.cf of the configuration
// home (tnenv_files.h).
//
// The dialog holds both files with every entry (the files' entries in the
// order read, then the ones added; CTnEnvFiles); the rows in view are those
// of the current scope (the common variables, or those the terminal that
// the address field names reads: "0.1" and "000.001" are one terminal), or
// every entry with "Show all settings", sorted by terminal and variable.
// Set changes the variable of the scope and address typed wherever that
// terminal reads it, or adds it (a terminal address "a.b" is written
// "%03d.%03d"); the Delete key (or Delete on the list's context menu)
// removes the selected rows; OK writes the files that changed (one left
// without a variable is deleted), each line that was not touched as it was,
// and closes, and stays open with every entry when a file cannot be
// written.
//
// The rows and fields show the files' bytes as the field text does
// (field_text.h); a field keeps the bytes of the row it was filled from
// where the user typed nothing, and what is typed goes in the encoding of
// the file's text. A variable or value that the terminal would not read as
// set is refused with a box naming the field (TnEnvFieldRule,
// CTnEnvFiles::Check).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dialog.h"
#include "tnenv_files.h"

namespace Ui {
class NewEnvironDlg;
}

class CNewEnvironDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CNewEnvironDlg(QWidget* parent = nullptr);
  ~CNewEnvironDlg() override;

  std::vector<TnEnvEntry> Entries() const { return files_.Entries(); }

 protected:
  void OnInitDialog() override;
  void OnOK() override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  bool TerminalScope() const;
  void OnScope();
  void UpdateSetButton();
  void RebuildRows();
  void OnSelectRow();
  void OnSet();
  void OnDelete();
  void AddVariableName(const std::string& name);
  // The bytes the fields stand for: the selected row's where the user typed
  // nothing (see above).
  std::string KeyBytes() const;
  FieldEdit VariableEdit(const TnEnvEntry& scope) const;

  std::unique_ptr<Ui::NewEnvironDlg> ui_;
  CTnEnvFiles files_;
  // The entry the fields were last filled from (nothing: empty).
  TnEnvEntry selected_;
  bool filling_ = false;
};

// Settings > New-Environ Settings...: runs the dialog modally.
void RunNewEnviron(QWidget* parent);
