// The About box of the configuration manager: the program's version, and
// the software versions of the terminals the catalogue offers.
//
// Rows come from the catalogue "terminal\rffiles.txt": a section's
// VERSION=file,default; line gives the version of the section's terminal:
// the version stamp of that program file in the section's folder, else the
// default (a file name starting with "~" takes the default when the maker's
// folder is there). Each row shows maker, model, emulation and version; a
// model starting with "~" gets none of its own, and every model that an
// earlier TERMSUB= line named as running the same software gets the same
// row (at most 99 such substitutes, names of up to 29 characters).
//
// The program's version is "7.2.0", or what the first line of version.txt
// in the home gives for it ("7.2.0,<version>").
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dialog.h"

class CTerminalCatalogue;
class QStandardItemModel;

namespace Ui {
class AboutDlg;
}

struct AboutRow {
  std::string maker, model, emulation, version;
  bool operator==(const AboutRow&) const = default;
};

// The rows a catalogue gives (files are looked up in the configuration home).
std::vector<AboutRow> AboutRows(const CTerminalCatalogue& catalogue);
// The program's version (above).
std::string AboutVersion();

class CAboutDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

  std::string m_strVersion;  // static 1217

 protected:
  void OnInitDialog() override;

 private:
  std::unique_ptr<Ui::AboutDlg> ui_;
  QStandardItemModel* m_list;
};
