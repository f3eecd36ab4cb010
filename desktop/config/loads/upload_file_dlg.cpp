// The Upload File dialog (see upload_file_dlg.h).
#include "upload_file_dlg.h"

#include "corvala_doc.h"
#include "field_text.h"
#include "platform/msgbox.h"
#include "ui_UploadFileDlg.h"

// Fills the path field from m_strFile and, on OK, writes the edited path back only if its last
// part can serve as a file name.
CUploadFileDlg::CUploadFileDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::UploadFileDlg>()) {
  ui_->setupUi(this);
}

CUploadFileDlg::~CUploadFileDlg() = default;

std::string CUploadFileDlg::LocalName(const std::string& terminal_path) {
  size_t cut = terminal_path.find_last_of("\\/");
  return cut == std::string::npos ? terminal_path : terminal_path.substr(cut + 1);
}

void CUploadFileDlg::OnInitDialog() { ui_->id1069->setText(FieldText(m_strFile)); }

void CUploadFileDlg::OnOK() {
  // The path keeps the bytes of what the user did not type.
  std::string text = FieldBytes(m_strFile, ui_->id1069->text(), true);
  std::string name = LocalName(text);
  // A path that ends in a separator leaves no name: "C:\logs\" gives "", while "C:\logs\a.txt"
  // gives "a.txt". Refusing here leaves m_strFile unchanged and the dialog open.
  if (name.empty() || name == "." || name == "..") {
    plat::message_box("Enter the path and file name to receive from the terminal.", kCorvalaTitle,
                      plat::MB_OK | plat::MB_ICONEXCLAMATION);
    ui_->id1069->setFocus();
    return;
  }
  m_strFile = text;
  CDialog::OnOK();
}
