// The Server Transfer Utility (dialog 188): copies object files between a
// local folder and a folder on an FTP server, both ways, with a file-type
// filter; and the Tools command that opens it after the FTP Settings dialog.
//
// The dialog keeps one FTP connection of its own for listing the remote
// folder (files only, from the server's listing through curl's wildcard
// matching); each copy is an FTP transfer (CFtpTransferDlg) with its own
// connection, and then the side that received the files is listed again.
// Only plain names are listed on either side (no "/", "\", "." or ".."),
// so a name the server gives can never make a copy write outside the local
// folder. An empty path field stands for the configuration home (local) and
// the login folder (remote) when a list is read or a copy runs; the profile
// values TransferFilter, TransferLocalPath and TransferRemotePath (section
// FTPDownload) keep the last choice.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dialog.h"
#include "ftp_connection.h"

namespace Ui {
class ServerTransferDlg;
}

// One row of the filter table.
struct ServerTransferFilter {
  const char* extension;  // null: none
  bool objectFile;
  const char* text;
};
inline constexpr int kServerTransferFilterCount = 11;
extern const ServerTransferFilter kServerTransferFilters[kServerTransferFilterCount];
// The filter list's text of a row: "%s (*.%s)" for an object file type.
std::string ServerTransferFilterText(int index);
// The names the filter keeps (the extension is everything after the first
// dot, compared with case).
std::vector<std::string> FilterFileList(const std::vector<std::string>& names, int filter);
// A plain file name: not empty, no "/" or "\", not "." or "..".
bool PlainFileName(const std::string& name);
// A folder path with its separator added: "\" when it holds a backslash,
// else "/" (nothing added when it already ends in it).
std::string RemoteFolderPrefix(const std::string& path);

class CServerTransferDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CServerTransferDlg(QWidget* parent = nullptr);
  ~CServerTransferDlg() override;

  std::string m_localPath, m_remotePath;
  std::string m_serverAddress, m_serverUser, m_serverPassword;
  int m_filter = 0;
  // The listing connection's and the copies' limits, and the copies' pause
  // after each file (ms).
  FtpLimits m_limits;
  int m_copyPauseMs = 1000;

  bool RefreshLocalList();
  bool RefreshRemoteList();
  // Copies the selected names: local to server (toServer) or back.
  void CopySelected(bool toServer);

 protected:
  void OnInitDialog() override;

 private:
  void TakeFields();
  void UpdateButtons();
  std::string LocalFolder() const;
  std::unique_ptr<Ui::ServerTransferDlg> ui_;
  std::unique_ptr<CFtpConnection> connection_;
};

// Tools > Server Transfer...: the FTP Settings dialog (its default login
// from the installation's setting), then on OK the utility with its values.
void RunServerTransfer(QWidget* parent);
// The installation's default FTP login: HKEY_LOCAL_MACHINE, the program's
// key, section FTPDownload, values DefaultUser and DefaultPassword.
void DefaultFtpLogin(std::string& user, std::string& password);
