// The FTP transfer kind of the File Transfer dialog, and the FTP Settings
// dialog that asks for the server before one.
//
// CFtpTransferDlg logs in (a refused login is the connection error), makes
// "/jffs2" current (creating it) unless told not to, then works its list in
// order: a file is put (sending; ASCII or binary by DetermineTransferType)
// or got (receiving; binary); "copy A B" gets A into the local file
// "__cpyfile" and puts it as B; "del PATTERN" removes every file of the
// listing that matches; other commands are passed over. A failure ends the
// list; a cancel ends it without success. m_errorCode is curl's code and the
// status shows curl's text with the server's last reply; the password is
// never shown, logged or traced. Local names are configuration-home names;
// an absolute path (the Server Transfer Utility's) is taken as it stands.
//
// CFtpSettingsDlg (dialog 187) shows the profile's FTPDownload values
// Address, User and Password (defaults: empty, m_defaultUser,
// m_defaultPassword) and writes them back on OK, the password sealed
// (sealed_password.h).
#pragma once
#include <memory>
#include <string>

#include "dialog.h"
#include "file_transfer_dlg.h"
#include "ftp_connection.h"
#include "transfer_file.h"

namespace Ui {
class FtpSettingsDlg;
}

// The profile section of the FTP values.
inline constexpr const char* kFtpSection = "FTPDownload";

// ASCII (1) when the first 100 bytes of the file (all of a shorter one) are
// each 32 to 127, CR or LF, and when the file cannot be opened; else binary (2).
int DetermineTransferType(const std::string& path);

class CFtpTransferDlg : public CFileTransferDlg {
  Q_OBJECT

 public:
  CFtpTransferDlg(int sending, int port, int baudRate, int responseBaudRate, const CTransferList* fileList,
                  QWidget* parent = nullptr);

  const CTransferList* m_fileList;
  std::string m_server, m_user, m_password;
  bool m_createInstallFolder = true;
  FtpLimits m_limits;
  // The pause after each file (ms), as the original let the user read it.
  int m_pauseMs = 1000;

 protected:
  void Transfer() override;

 private:
  bool ExecuteFtpCommand(const CTransferFile& entry, CFtpConnection& connection);
  void Pause(int ms);
};

class CFtpSettingsDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CFtpSettingsDlg(QWidget* parent = nullptr);
  ~CFtpSettingsDlg() override;

  std::string m_address, m_password, m_user;
  std::string m_defaultPassword, m_defaultUser;

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  std::unique_ptr<Ui::FtpSettingsDlg> ui_;
};
