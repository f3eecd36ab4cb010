// File > Import: the Import Settings dialog and the import of an old
// configuration file into the open document (config_import.h translates
// the lines).
//
// The import merges into the document: kind 1 lines are stored as keys of
// the record (a key without a field goes into the unknown-key table, where
// it replaces an entry of the same name), kind 3 lines go into a new
// decode-settings file "imp%05d.sdc" of the configuration home (the first
// free number) that the document's `sctl` then names, kind 0 lines are
// reported. The report "import_error.txt" in the home lists the lines that
// could not be imported and ends with the count of lines and errors; the
// end message offers it in the text editor when there were errors. A
// report or decode-settings file that could not be written whole (a full
// disk, the file-size limit) is named in the end message with the cause;
// such a decode-settings file is removed and not named by the document.
// The document is marked modified; nothing is saved.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dialog.h"

class CCorvalaDoc;

namespace Ui {
class ImportDlg;
}

class CImportDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CImportDlg(QWidget* parent = nullptr);
  ~CImportDlg() override;

  std::string m_fileName = "term.cfg";  // field 1069

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void OnBrowse();
  std::unique_ptr<Ui::ImportDlg> ui_;
  // The name the field was filled with (its bytes stay where nothing was
  // typed).
  std::string shown_;
};

struct ImportOutcome {
  bool done = false;   // the file was read to its end
  int lines = 0, errors = 0;
  std::string objectFile;  // base name of the decode-settings file made, if any
  bool reportWritten = false;         // the report holds every line of this import
  std::vector<std::string> problems;  // "FILE: cause" for each file that could not be written
};

// The import of one file (the name as entered, opened from the current
// folder) into the document, without the dialog and the end message; the
// failure messages are shown.
ImportOutcome ImportConfiguration(CCorvalaDoc& doc, const std::string& file_name);
// The document command File > Import: dialog, import, end message.
void RunImport(CCorvalaDoc& doc, QWidget* parent);
