// The FTP transfer kind and the FTP Settings dialog (see ftp_transfer_dlg.h).
#include "ftp_transfer_dlg.h"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>

#include "config_home.h"
#include "corvala_doc.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/received_file.h"
#include "platform/text.h"
#include "profile.h"
#include "sealed_password.h"
#include "ui_FtpSettingsDlg.h"

namespace fs = std::filesystem;

namespace {

// Runs a list of transfers over one FTP session and edits the stored server, user and password.
// Transfer opens the session, makes the installation folder current if asked, and walks the list;
// command entries go to ExecuteFtpCommand on the same connection, so relative names keep their
// meaning from entry to entry. A failed login, folder, transfer or copy sets m_errorCode, a short
// status and a longer cause, and ends the work. The settings dialog moves its three values between
// the profile and the form.
constexpr const char* kConnectionError = "FTP connection error: ";
constexpr size_t kStatusLimit = 500;

// The size is tested first, so a text shorter than the prefix is simply no match.
bool starts_nocase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && plat::name_equal(std::string_view(text).substr(0, prefix.size()), prefix);
}

// A desktop path of a list: a home name, or an absolute path as it stands.
std::string local_path(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  auto p = HomePath(name);
  return p ? p->string() : name;
}

}  // namespace

// Only a sample is read, so a later odd byte goes unnoticed. A tab (9) or a byte of 195 among the
// first 100 gives binary; an empty file reads 0 bytes and counts as ASCII.
int DetermineTransferType(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return FTP_TRANSFER_TYPE_ASCII;
  char buf[100];
  in.read(buf, sizeof buf);
  std::streamsize n = in.gcount();
  for (std::streamsize i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (!((c >= 32 && c <= 127) || c == '\r' || c == '\n')) return FTP_TRANSFER_TYPE_BINARY;
  }
  return FTP_TRANSFER_TYPE_ASCII;
}

CFtpTransferDlg::CFtpTransferDlg(int sending, int port, int baudRate, int responseBaudRate,
                                 const CTransferList* fileList, QWidget* parent)
    : CFileTransferDlg(sending, port, baudRate, responseBaudRate, parent), m_fileList(fileList) {}

// Sleeps in steps of 20 ms so that a cancel cuts the wait short: 100 ms is five steps, 50 ms is
// rounded up to 60, and 0 returns at once.
void CFtpTransferDlg::Pause(int ms) {
  for (int waited = 0; waited < ms && !CancelRequested(); waited += 20) plat::clock::sleep_ms(20);
}

void CFtpTransferDlg::Transfer() {
  SetStatus("Establishing FTP connection");
  m_errorCode = 0;
  CFtpConnection ftp(m_server, m_user, m_password, m_limits);
  // The last percentage sent to the bar, shared with the progress callback, which skips repeats.
  // Starting at -1 lets a first report of 0 through.
  int shown = -1;
  ftp.m_progress = [this, &shown](uint64_t done, uint64_t total) {
    if (CancelRequested()) return false;
    int percent = Percent(done, total);
    if (percent != shown) SetProgress(shown = percent);
    return true;
  };
  const std::string server = "the server " + FtpHostPort(m_server);
  if (!ftp.Connect()) {
    // The prefix takes 22 of the 500 characters, which leaves 478 for curl's text and the reply.
    const std::string status =
        kConnectionError + ftp.ErrorText(kStatusLimit - std::string_view(kConnectionError).size());
    SetStatus(status);
    SetCause(status + "\nNo session with " + server + " as user \"" + m_user + "\".");
    m_errorCode = ftp.LastError();
    Pause(100);
    return;
  }
  if (m_createInstallFolder) {
    SetStatus("Creating installation directory");
    ftp.SetCurrentDirectory("/");
    // Changing into the folder is tried first, so one that exists is not created again; after a
    // creation the change has to be repeated, because creating does not make a folder current.
    if (!ftp.SetCurrentDirectory("/jffs2")) {
      if (!ftp.CreateDirectory("/jffs2") || !ftp.SetCurrentDirectory("/jffs2")) {
        SetStatus("FTP error: Failed to create directory");
        SetCause("FTP error: Failed to create directory\n/jffs2 on " + server + ": " + ftp.ErrorText());
        m_errorCode = ftp.LastError();
        Pause(100);
        return;
      }
    }
  }
  bool ended = false;
  // The conditional yields a temporary list that lives as long as the loop: a copy of the caller's
  // list, or an empty one for a null pointer. An empty list transfers nothing and still ends as a
  // success.
  for (const CTransferFile& entry : m_fileList ? *m_fileList : CTransferList{}) {
    // A cancel ends the list; it is never a success.
    if (CancelRequested()) {
      ended = true;
      break;
    }
    if (entry.IsCommand()) {
      // The command has already set its own status, cause and error code when it returns false.
      if (!ExecuteFtpCommand(entry, ftp)) {
        ended = true;
        break;
      }
      continue;
    }
    SetFileText(entry.m_source);
    // Resets the callback's memory together with the bar, so the new file's progress is compared
    // with 0 and not with the last file's 100.
    SetProgress(shown = 0);
    const std::string local = local_path(entry.m_source);
    bool ok;
    if (m_sending) {
      // The wording is the reverse of the FTP direction: a put is announced as a download, a get
      // as an upload.
      SetStatus("Starting file download");
      ok = ftp.PutFile(local, entry.m_target, DetermineTransferType(local));
    } else {
      SetStatus("Starting file upload");
      ok = ftp.GetFile(entry.m_target, local);
    }
    if (!ok) {
      m_errorCode = ftp.LastError();
      SetStatus("Transfer failed");
      const std::string remote = ftp.Resolve(entry.m_target);
      SetCause("Transfer failed\n" +
               (m_sending ? local + " to " + remote + " on " + server : remote + " on " + server + " to " + local) +
               ":\n" + ftp.ErrorText());
      ended = true;
      break;
    }
    SetProgress(shown = 100);
    SetStatus("Transfer successful");
    Pause(m_pauseMs);
  }
  // The cancel is asked for once more because it may come during the pause after the last file,
  // when the loop has no further entry to notice it.
  if (!ended && m_errorCode == 0 && !CancelRequested()) m_succeeded = 1;
}

// Returns false only for a failed copy, which ends the list in Transfer. The command text sits in
// the entry's m_target.
bool CFtpTransferDlg::ExecuteFtpCommand(const CTransferFile& entry, CFtpConnection& ftp) {
  const std::string& command = entry.m_target;
  std::string_view rest(command);
  if (starts_nocase(command, "copy ")) {
    rest.remove_prefix(5);
    // Declarators are evaluated from left to right, so the first word becomes the source and the
    // second the target.
    std::string from = plat::next_command_word(rest), to = plat::next_command_word(rest);
    SetFileText(from);
    SetProgress(0);
    SetStatus("Copying file");
    // The copy passes through a received file for "__cpyfile" in the home
    // that never takes that name: a file the user keeps under it, or a
    // link there, is not touched, and the copy is gone afterwards.
    plat::ReceivedFile copy;
    std::error_code ec;
    // The order of the tests matters: missing words stop the copy before a local file is opened,
    // and nothing is fetched unless that file could be opened.
    bool ok = !from.empty() && !to.empty() && copy.open(local_path("__cpyfile"), ec) && ftp.GetFile(from, copy);
    if (ok) ok = ftp.PutFile(copy.path().string(), to, DetermineTransferType(copy.path().string()));
    // Has to follow the put, which reads this file, and runs after a failure too.
    copy.discard();
    if (ok) {
      SetProgress(100);
      SetStatus("Copy successful");
      return true;
    }
    const std::string why = ftp.LastError() ? ftp.ErrorText()
                            : ec           ? local_path("__cpyfile") + ": " + ec.message()
                                           : std::string("the command names no two files");
    // Failures that did not come from curl borrow one of its codes, so m_errorCode is not 0 after
    // a failed copy.
    m_errorCode = ftp.LastError() ? ftp.LastError() : ec ? int(CURLE_WRITE_ERROR) : int(CURLE_URL_MALFORMAT);
    SetStatus("File copy failed");
    SetCause("File copy failed\n" + from + " to " + to + " on the server " + FtpHostPort(m_server) + ":\n" + why);
    return false;
  }
  if (starts_nocase(command, "del ")) {
    rest.remove_prefix(4);
    std::string pattern = plat::next_command_word(rest);
    SetStatus("Deleting file");
    if (pattern.empty()) return true;
    size_t cut = pattern.find_last_of('/');
    std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
    // A folder that cannot be listed is passed over like one without matches, and the list goes
    // on.
    if (auto found = ftp.Find(pattern)) {
      for (const FtpEntry& e : *found) {
        if (e.folder) continue;
        SetFileText(folder + e.name);
        ftp.Remove(folder + e.name);  // a failed deletion is not reported
      }
    }
    return true;
  }
  return true;
}

// ---------------------------------------------------------------- FTP Settings

CFtpSettingsDlg::CFtpSettingsDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::FtpSettingsDlg>()) {
  ui_->setupUi(this);
}

CFtpSettingsDlg::~CFtpSettingsDlg() = default;

void CFtpSettingsDlg::OnInitDialog() {
  // Without a profile the address is empty and the user is the default one.
  CProfile* p = ProgramProfile();
  m_address = p ? p->GetProfileString(kFtpSection, "Address", "") : "";
  m_user = p ? p->GetProfileString(kFtpSection, "User", m_defaultUser) : m_defaultUser;
  m_password = ReadProfilePassword(kFtpSection, "Password", m_defaultPassword);
  ui_->id1243->setText(QString::fromStdString(m_address));
  ui_->id1248->setText(QString::fromStdString(m_user));
  ui_->id1173->setText(QString::fromStdString(m_password));
}

void CFtpSettingsDlg::OnOK() {
  // Only the address is trimmed; blanks in the user and password may be meant and stay.
  m_address = ui_->id1243->text().trimmed().toStdString();
  m_user = ui_->id1248->text().toStdString();
  m_password = ui_->id1173->text().toStdString();
  // Without a profile the values remain in the members alone and the dialog still closes with OK.
  if (CProfile* p = ProgramProfile()) {
    // The three are kept together or not at all; the dialog stays with
    // what the user typed when they are not.
    CProfileValues values(*p);
    values.String(kFtpSection, "Address", m_address).String(kFtpSection, "User", m_user);
    std::string why;
    if (!AddProfilePassword(values, kFtpSection, "Password", m_password, &why)) {
      TellSettingsNotSaved(kCorvalaTitle, why);
      return;
    }
    if (!StoreSettings(values, kCorvalaTitle)) return;
  }
  CDialog::OnOK();
}
