// The Upload File dialog (Terminal > Receive File from Terminal): the path
// and name of the file to fetch from the terminal.
//
// The file is stored in the configuration home under the last part of the
// terminal path (after the last "\"; a "/" counts as well, so that the name
// never reaches into another folder). OK needs a name there.
#pragma once
#include <memory>
#include <string>

#include "dialog.h"

namespace Ui {
class UploadFileDlg;
}

class CUploadFileDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CUploadFileDlg(QWidget* parent = nullptr);
  ~CUploadFileDlg() override;

  std::string m_strFile;  // field 1069

  // The name the received file gets in the home.
  static std::string LocalName(const std::string& terminal_path);

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  std::unique_ptr<Ui::UploadFileDlg> ui_;
};
