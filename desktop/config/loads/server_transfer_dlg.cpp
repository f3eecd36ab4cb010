// The Server Transfer Utility and its Tools command (see
// server_transfer_dlg.h).
#include "server_transfer_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>

#include "config_home.h"
#include "field_text.h"
#include "corvala_doc.h"
#include "ftp_transfer_dlg.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "process_starter.h"
#include "profile.h"
#include "sealed_password.h"
#include "transfer_file.h"
#include "ui_ServerTransferDlg.h"

namespace fs = std::filesystem;

// A row's position is the filter number that FilterFileList takes and the profile stores as
// TransferFilter, so moving a row changes the meaning of saved choices. Rows 1 to 9 must have an
// extension; the first and last have none and are handled apart.
const ServerTransferFilter kServerTransferFilters[kServerTransferFilterCount] = {
    {nullptr, false, "All object files"},
    {"tsf", true, "Screen formatter files"},
    {"cfk", true, "Keyboard remapper files"},
    {"kbm", true, "Keyboard macro files"},
    {"cmd", true, "Dialog script files"},
    {"sdc", true, "Scanner decoder control files"},
    {"sce", true, "Scanner data editing files"},
    {"sdm", true, "Scanner data mapping files"},
    {"ini", true, "Printer initialization files"},
    {"dcm", true, "Display mapping files"},
    {nullptr, false, "All files (*.*)"},
};

namespace {

// The index of the last table row. It has to move with the table, because the numbers between 0
// and this one are taken as rows with an extension.
constexpr int kAllFiles = 10;
constexpr const char* kConnectionError = "FTP connection error: ";

int box(const std::string& text) {
  return plat::message_box(text, kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

// "a.cfk" gives "cfk", but "a.b.cfk" gives "b.cfk", which no filter row matches. A name without a
// dot gives an empty text.
std::string extension_of(const std::string& name) {
  size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The list is rebuilt from nothing, so an earlier selection is gone afterwards; callers follow up
// with UpdateButtons.
void fill(QListWidget* list, const std::vector<std::string>& names) {
  list->clear();
  for (const std::string& n : names) AddFieldEntry(list, n);  // a file's name, whatever its bytes
  list->sortItems();
}

// Reads the stored bytes of each entry, not its displayed text, so a name that is not valid text
// still leads to the right file.
std::vector<std::string> selected(QListWidget* list) {
  std::vector<std::string> out;
  for (QListWidgetItem* item : list->selectedItems()) out.push_back(FieldEntryBytes(item));
  return out;
}

}  // namespace

// Row 1 gives "Screen formatter files (*.tsf)". An index outside the table gives an empty text,
// and rows without an extension return before the null pointer would be used.
std::string ServerTransferFilterText(int index) {
  if (index < 0 || index >= kServerTransferFilterCount) return {};
  const ServerTransferFilter& f = kServerTransferFilters[index];
  if (!f.objectFile) return f.text;
  return std::string(f.text) + " (*." + f.extension + ")";
}

std::vector<std::string> FilterFileList(const std::vector<std::string>& names, int filter) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::string ext = extension_of(name);
    bool keep = false;
    if (filter == kAllFiles) {
      keep = true;
    } else if (filter == 0) {
      // objectFile is tested first because the other rows have a null extension, which must not be
      // compared with a string.
      for (const ServerTransferFilter& f : kServerTransferFilters) keep = keep || (f.objectFile && ext == f.extension);
    } else if (filter > 0 && filter < kAllFiles) {
      // A filter number outside the table reaches none of the branches and keeps no name.
      keep = ext == kServerTransferFilters[filter].extension;
    }
    if (keep) out.push_back(name);
  }
  return out;
}

// Applied when either side is listed and once more in CopySelected, just before a name is joined
// to a folder.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// "/home/bvx" becomes "/home/bvx/" and "C:\in" becomes "C:\in\". An empty path becomes "/", the
// root, so CopySelected replaces an empty remote path before it calls this.
std::string RemoteFolderPrefix(const std::string& path) {
  char sep = path.find('\\') != std::string::npos ? '\\' : '/';
  if (!path.empty() && path.back() == sep) return path;
  return path + sep;
}

CServerTransferDlg::CServerTransferDlg(QWidget* parent)
    : CDialog(parent), ui_(std::make_unique<Ui::ServerTransferDlg>()) {
  ui_->setupUi(this);
  connect(ui_->id1255, &QPushButton::clicked, this, [this] {
    // The typed path has to be taken over first, since both the profile entry and the new listing
    // use the member. Without a profile the choice is just not kept.
    TakeFields();
    if (CProfile* p = ProgramProfile()) p->WriteProfileString(kFtpSection, "TransferLocalPath", m_localPath);
    RefreshLocalList();
    UpdateButtons();
  });
  connect(ui_->id1256, &QPushButton::clicked, this, [this] {
    TakeFields();
    if (CProfile* p = ProgramProfile()) p->WriteProfileString(kFtpSection, "TransferRemotePath", m_remotePath);
    RefreshRemoteList();
    UpdateButtons();
  });
  connect(ui_->id1258, &QPushButton::clicked, this, [this] { CopySelected(true); });
  connect(ui_->id1257, &QPushButton::clicked, this, [this] { CopySelected(false); });
  connect(ui_->id1252, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(ui_->id1253, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(ui_->id1254, &QComboBox::currentIndexChanged, this, [this](int row) {
    // The filter number comes from the row's data. The change is saved and both sides are listed
    // again with the paths now in the fields, though those paths are not written to the profile
    // here.
    m_filter = ui_->id1254->itemData(row).toInt();
    if (CProfile* p = ProgramProfile()) p->WriteProfileInt(kFtpSection, "TransferFilter", m_filter);
    TakeFields();
    if (RefreshLocalList()) RefreshRemoteList();
    UpdateButtons();
  });
}

// Defined here because the header only declares Ui::ServerTransferDlg, and unique_ptr needs the
// complete type to delete it.
CServerTransferDlg::~CServerTransferDlg() = default;

void CServerTransferDlg::OnInitDialog() {
  CProfile* p = ProgramProfile();
  QComboBox* filters = ui_->id1254;
  // Blocks the combo box's signals until this method returns. Otherwise adding the first row would
  // run the filter handler, which would write filter 0 over the saved one before it is read below
  // and take over path fields that are not filled yet.
  QSignalBlocker quiet(filters);
  filters->clear();
  for (int i = 0; i < kServerTransferFilterCount; ++i)
    filters->addItem(QString::fromStdString(ServerTransferFilterText(i)), i);
  m_filter = p ? p->GetProfileInt(kFtpSection, "TransferFilter", 0) : 0;
  // A saved number that is not in the table gives -1 and leaves no row chosen.
  filters->setCurrentIndex(filters->findData(m_filter));
  m_remotePath = p ? p->GetProfileString(kFtpSection, "TransferRemotePath", "") : "";
  m_localPath = p ? p->GetProfileString(kFtpSection, "TransferLocalPath", "") : "";
  if (m_localPath.empty()) {
    auto home = ConfigHomeFolder();
    m_localPath = home ? home->string() : GetConfigHome();
  }
  if (m_remotePath.empty()) m_remotePath = "/home/bvx";
  ui_->id1250->setText(FieldText(m_localPath));
  ui_->id1251->setText(FieldText(m_remotePath));
  {
    CWaitCursor wait;
    // This connection stays open for the dialog's life and serves the remote listings only.
    connection_ = std::make_unique<CFtpConnection>(m_serverAddress, m_serverUser, m_serverPassword, m_limits);
    if (!connection_->Connect()) {
      // The prefix has 22 characters, so 478 of the 500 are left for the error text.
      box(kConnectionError + connection_->ErrorText(500 - std::string_view(kConnectionError).size()) +
          "\n\nNo session with the server " + FtpHostPort(m_serverAddress) + " as user \"" + m_serverUser + "\".");
      box("Error establish session with remote system");
      // Without a session the dialog closes before anything is listed. RefreshRemoteList and
      // CopySelected both check for the null pointer.
      connection_.reset();
      EndDialog(plat::IDCANCEL);
      return;
    }
  }
  // The remote side is read only after the local folder could be read.
  if (RefreshLocalList()) RefreshRemoteList();
  UpdateButtons();
}

// Has to run before the path members are used, because edits in the fields do not reach them on
// their own.
void CServerTransferDlg::TakeFields() {
  // A path keeps the bytes of what the user did not type.
  m_localPath = FieldBytes(m_localPath, ui_->id1250->text(), true);
  m_remotePath = FieldBytes(m_remotePath, ui_->id1251->text(), true);
}

std::string CServerTransferDlg::LocalFolder() const {
  if (m_localPath.empty()) {
    auto home = ConfigHomeFolder();
    return home ? home->string() : std::string();
  }
  auto folder = FindFolder(m_localPath);
  // A folder that is not found is returned as typed, so that opening it fails in RefreshLocalList.
  return folder ? folder->string() : m_localPath;
}

bool CServerTransferDlg::RefreshLocalList() {
  CWaitCursor wait;
  ui_->id1252->clear();
  std::error_code ec;
  // With the error code a missing or unreadable folder gives false and an empty list instead of an
  // exception.
  fs::directory_iterator it(LocalFolder(), ec);
  if (ec || LocalFolder().empty()) return false;
  std::vector<std::string> names;
  for (const fs::directory_entry& e : it) {
    // If the type of an entry cannot be read, is_directory gives false and the name stays in the
    // list.
    if (e.is_directory(ec)) continue;
    std::string name = e.path().filename().string();
    if (PlainFileName(name)) names.push_back(name);
  }
  fill(ui_->id1252, FilterFileList(names, m_filter));
  return true;
}

bool CServerTransferDlg::RefreshRemoteList() {
  CWaitCursor wait;
  ui_->id1253->clear();
  if (!connection_) return false;
  const std::string folder = m_remotePath.empty() ? connection_->LoginDirectory() : m_remotePath;
  // The folder is changed first because Find lists the current directory. On failure the box shows
  // the resolved path, and the remote list stays empty.
  if (!connection_->SetCurrentDirectory(folder)) {
    box("Error " + std::to_string(connection_->LastError()) + " setting directory on remote system\n\n" +
        connection_->Resolve(folder) + " on the server " + FtpHostPort(m_serverAddress) + ": " +
        connection_->ErrorText());
    return false;
  }
  auto found = connection_->Find("*");
  // Only a failed listing ends here; a folder without files goes on and gives an empty list.
  if (!found) {
    box(kConnectionError + connection_->ErrorText(500 - std::string_view(kConnectionError).size()) +
        "\n\nListing " + connection_->CurrentDirectory() + " on the server " + FtpHostPort(m_serverAddress) + ".");
    return false;
  }
  std::vector<std::string> names;
  for (const FtpEntry& e : *found)
    if (!e.folder && PlainFileName(e.name)) names.push_back(e.name);
  fill(ui_->id1253, FilterFileList(names, m_filter));
  return true;
}

// A copy button works only while its source list has a selection, so both need this call after
// each new listing or selection.
void CServerTransferDlg::UpdateButtons() {
  ui_->id1258->setEnabled(!ui_->id1252->selectedItems().isEmpty());
  ui_->id1257->setEnabled(!ui_->id1253->selectedItems().isEmpty());
}

void CServerTransferDlg::CopySelected(bool toServer) {
  TakeFields();
  // The helper serves the local folder as well, despite its name.
  const std::string local = RemoteFolderPrefix(LocalFolder());
  std::string remote = m_remotePath;
  if (remote.empty()) remote = connection_ ? connection_->LoginDirectory() : "/";
  remote = RemoteFolderPrefix(remote);
  // Each entry holds the local path and then the remote one, whichever way the copy goes. With
  // "/tmp/in" and "/home/bvx", a.cfk gives "/tmp/in/a.cfk" and "/home/bvx/a.cfk"; the first
  // argument of the transfer dialog sets the direction.
  CTransferList list;
  for (const std::string& name : selected(toServer ? ui_->id1252 : ui_->id1253))
    if (PlainFileName(name)) list.emplace_back(local + name, remote + name, TRANSFER_FILE);
  if (list.empty()) return;
  // The dialog gets a pointer to the local list, which lives until DoModal has returned.
  CFtpTransferDlg transfer(toServer ? 1 : 0, 0, 0, 0, &list, this);
  transfer.m_createInstallFolder = false;
  transfer.m_server = m_serverAddress;
  transfer.m_user = m_serverUser;
  transfer.m_password = m_serverPassword;
  transfer.m_limits = m_limits;
  transfer.m_pauseMs = m_copyPauseMs;
  transfer.DoModal();
  // The receiving side is listed again whatever the result was, since some files may have arrived
  // before a failure or a cancel.
  if (toServer)
    RefreshRemoteList();
  else
    RefreshLocalList();
  UpdateButtons();
}

// Each argument is changed only when a value is found, so the caller's own text remains otherwise.
void DefaultFtpLogin(std::string& user, std::string& password) {
  CProfile* p = ProgramProfile();
  if (!p) return;
  const std::string key = p->KeyPath(kFtpSection);
  if (auto u = plat::reg::get_string(plat::HKEY_LOCAL_MACHINE, key, "DefaultUser")) user = *u;
  // A binary value is taken as sealed and comes first. If it cannot be opened the password stays
  // as it was; the text form is tried only when there is no binary value.
  if (auto sealed = plat::reg::get_binary(plat::HKEY_LOCAL_MACHINE, key, "DefaultPassword")) {
    if (auto open = OpenSealedSecret(*sealed)) password = *open;
  } else if (auto text = plat::reg::get_string(plat::HKEY_LOCAL_MACHINE, key, "DefaultPassword")) {
    password = *text;
  }
}

void RunServerTransfer(QWidget* parent) {
  CFtpSettingsDlg settings(parent);
  // The defaults must be in place before the settings dialog runs. Any result but OK ends the
  // command without a connection attempt by the utility.
  DefaultFtpLogin(settings.m_defaultUser, settings.m_defaultPassword);
  if (settings.DoModal() != plat::IDOK) return;
  CServerTransferDlg dlg(parent);
  dlg.m_serverAddress = settings.m_address;
  dlg.m_serverUser = settings.m_user;
  dlg.m_serverPassword = settings.m_password;
  dlg.DoModal();
}
