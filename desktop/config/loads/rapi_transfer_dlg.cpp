// The ActiveSync delivery (see rapi_transfer_dlg.h): connection, folders,
// flashpath.txt, the list's commands and files, the installer's start; or,
// receiving, the device files fetched into the configuration home.
#include "rapi_transfer_dlg.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "config_home.h"
#include "corvala_doc.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// "folder\name", built by appending (GCC 12 warns wrongly on the
// temporary of `std::string(literal) + ...`).
std::string in_folder(std::string_view folder, std::string_view name) {
  // Reserves the whole length once, so the three appends need no second allocation. The backslash
  // is added unconditionally, so a folder that already ends in one would get two.
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).append(1, '\\').append(name);
  return path;
}

// The size test comes first, so a text shorter than the prefix is no match and substr is not asked
// for more than there is.
bool starts_with_nocase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && plat::name_equal(std::string_view(text).substr(0, prefix.size()), prefix);
}

// The system's reason for the last failure on the desktop side.
std::string desktop_reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// Why a device folder could not be made: the first folder above it that
// the device does not have, else the device's error.
std::string folder_failure(CRapiConnection& rapi, const std::string& folder) {
  // Read before the attribute queries below, which are device calls of their own and could replace
  // the error being reported.
  const uint32_t error = rapi.CeGetLastError();
  if (error == 3) {
    // The search starts at 1 to skip the leading backslash. For "\Program Files\Brevann\ZELCE" it
    // tests "\Program Files", then "\Program Files\Brevann", and names the first one absent. The
    // full folder is not tested, since it is the one that could not be made.
    for (size_t cut = folder.find('\\', 1); cut != std::string::npos; cut = folder.find('\\', cut + 1)) {
      std::string above = folder.substr(0, cut);
      if (rapi.CeGetFileAttributes(above) == kCeInvalidAttributes)
        return folder + ": the device has no folder " + above + ". " + CeErrorText(error);
    }
  }
  return folder + ": " + CeErrorText(error);
}

}  // namespace

// The list is kept as a bare pointer and is dereferenced without a null test by Send and Receive,
// so it must be valid and outlive the transfer.
CRapiTransferDlg::CRapiTransferDlg(int sending, int port, int baudRate, int responseBaudRate,
                                   const CTransferList* fileList, QWidget* parent)
    : CFileTransferDlg(sending, port, baudRate, responseBaudRate, parent), m_fileList(fileList) {}

// Sleeps the calling thread for the full time; a cancel does not cut it short.
void CRapiTransferDlg::Pause(uint32_t ms) { plat::clock::sleep_ms(ms); }

// On true the connection is left initialized and the caller must call CeRapiUninit. Each path that
// fails has already done so here.
bool CRapiTransferDlg::Connect(CRapiConnection& rapi) {
  SetStatus("Initializing connection");
  // Only a failed init or a wait that times out leads to another attempt, up to 30 of them. A
  // device that answers with a negative result ends the loop at once.
  for (int attempt = 0; attempt < 30; ++attempt) {
    if (rapi.CeRapiInitEx() < 0) {
      rapi.CeRapiUninit();
      continue;
    }
    long result = -1;
    uint32_t wait = rapi.WaitForConnection(1000, result);
    if (wait == kCeWaitObject0) {
      if (result >= 0) return true;
      rapi.CeRapiUninit();
      return false;
    }
    rapi.CeRapiUninit();
    // A cancel is noticed here, between waits, so it takes effect only after the current wait has
    // returned.
    if (wait != kCeWaitTimeout || CancelRequested()) return false;
  }
  return false;
}

// Loads the cradle, connects, then runs one direction. The early returns leave m_succeeded
// untouched; otherwise Send or Receive sets it.
void CRapiTransferDlg::Transfer() {
  CRapiConnection rapi;
  if (!rapi.Load(m_cradle)) {
    SetStatus("Failed to load RAPI");
    SetCause("Failed to load RAPI\nNo device is in the cradle: the setting Cradle of Settings\\ActiveSync names none.");
    Pause(1000);
    return;
  }
  if (!Connect(rapi)) {
    // A cancelled connection is not reported as a failure, so no cause is left for it.
    if (!CancelRequested()) {
      SetStatus("Failed to initialize RAPI");
      SetCause("Failed to initialize RAPI\nThe device in the cradle did not answer: " + rapi.DeviceFolder().string() +
               " is not a device's machine folder (it holds no .machine folder).");
    }
    Pause(1000);
    return;
  }
  if (m_sending)
    Send(rapi);
  else
    Receive(rapi);
  // Receive leaves its loop on a cancel with m_succeeded still 1; this line turns that into 0. It
  // also applies to a cancel that arrives after the last file.
  if (CancelRequested()) m_succeeded = 0;
  rapi.CeRapiUninit();
}

void CRapiTransferDlg::Send(CRapiConnection& rapi) {
  // 1. The maker's and the program's folders.
  SetStatus("Creating ZELCE directory");
  // Failing to make either folder does not end the transfer. It only clears this flag, and the
  // copy of flashpath.txt into the program folder is then left out.
  bool program_folder = true;
  const std::pair<const char*, const char*> folders[] = {
      {kDeviceMakerFolder, "Failed to create Brevann directory on device"},
      {kDeviceProgramFolder, "Failed to create ZELCE directory on device"}};
  // The order matters: the program folder lies inside the maker folder, so the maker folder has to
  // be there first.
  for (const auto& [folder, failure] : folders) {
    if (rapi.CeGetFileAttributes(folder) != kCeInvalidAttributes || rapi.CeCreateDirectory(folder)) continue;
    SetStatus(failure);
    Pause(2000);
    program_folder = false;
  }
  // 2. The flash folder: the first candidate that is there or can be made.
  SetStatus("Creating target directory");
  std::string candidates = m_targetFolders.empty() ? std::string(kDeviceFlashFolder) : m_targetFolders;
  std::string flash, tried;
  // With "A,B" (size 3) the first pass takes "A" and sets start to 2; the second finds no comma,
  // takes "B" and sets start to 4, which ends the loop. Empty parts, as in "A,,B", are skipped.
  for (size_t start = 0; start <= candidates.size();) {
    size_t comma = candidates.find(',', start);
    std::string folder = candidates.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? candidates.size() + 1 : comma + 1;
    if (folder.empty()) continue;
    if (rapi.CeGetFileAttributes(folder) != kCeInvalidAttributes || rapi.CeCreateDirectory(folder)) {
      flash = folder;
      break;
    }
    // Reasons gather one per line, and are shown only if no candidate works out.
    tried += "\n" + folder_failure(rapi, folder);
  }
  if (flash.empty()) {
    SetStatus("Failed to create target directory on device");
    SetCause("Failed to create target directory on device\nThe device has no flash folder and " +
             std::string(m_targetFolders.empty() ? "it could not be made:" : "none of the folders named for it "
                                                                              "could be made:") +
             tried);
    Pause(1000);
    return;
  }
  // From here the member holds the one folder in use, not the candidate list, so a caller can read
  // it after the transfer.
  m_targetFolders = flash;
  // 3. flashpath.txt in the flash folder and in the program folder.
  SetStatus("Creating flash path file");
  const std::string flashpath = flash + "\\flashpath.txt";
  int file = rapi.CeCreateFile(flashpath);
  if (file == kCeInvalidHandle) {
    Failed("Error creating flash path file.", flashpath + ": " + CeErrorText(rapi.CeGetLastError()));
    Pause(1000);
    return;
  }
  // The content is the bare folder path, with no line end after it.
  if (!rapi.CeWriteFile(file, flash.data(), flash.size())) {
    Failed("Error writing flash path file.", flashpath + ": " + CeErrorText(rapi.CeGetLastError()));
    rapi.AbandonFile(file);
    Pause(1000);
    return;
  }
  if (!rapi.CeCloseHandle(file)) {
    Failed("Error writing flash path file.", flashpath + ": " + CeErrorText(rapi.CeGetLastError()));
    Pause(1000);
    return;
  }
  // The result is not looked at: the list is sent even when this copy fails.
  if (program_folder) rapi.CeCopyFile(flash + "\\flashpath.txt", in_folder(kDeviceProgramFolder, "flashpath.txt"), false);
  // 4. The list, in order.
  SetStatus("Starting file download");
  m_succeeded = 1;
  bool failed = false;
  // Order is kept because commands and files can depend on each other, such as an "md" before a
  // copy into that folder. RunCommand returns nothing, so a failed command does not stop the list;
  // a failed file does.
  for (const CTransferFile& entry : *m_fileList) {
    if (CancelRequested()) break;
    if (entry.IsCommand()) {
      RunCommand(rapi, entry.m_target, flash);
      continue;
    }
    if (!SendFile(rapi, entry, flash)) {
      failed = true;
      break;
    }
  }
  // The installer is not started on a partial set. Files already sent stay on the device.
  if (failed || CancelRequested()) {
    m_succeeded = 0;
    return;
  }
  // 5. The installer takes the flash folder into the program folder.
  SetStatus("Installing files");
  // A failed start shows a box but leaves m_succeeded at 1, since the files themselves have
  // arrived.
  if (!rapi.CeCreateProcess("\\Windows\\Startup\\kindler.exe", "/install"))
    plat::message_box("Error invoking kindler.exe", kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

void CRapiTransferDlg::RunCommand(CRapiConnection& rapi, const std::string& command, const std::string& flash) {
  if (command.size() > kCeMaxPath) {
    SetStatus("Command too long for the device, not run: " + command);
    return;
  }
  std::string_view rest(command);
  // Each prefix includes its space, so "copyall x" matches none of them and is ignored.
  if (starts_with_nocase(command, "copy ")) {
    rest.remove_prefix(5);
    // next_command_word takes its word off the front of rest, so the source must be read before
    // the target.
    std::string from = plat::next_command_word(rest), to = plat::next_command_word(rest);
    if (!from.empty() && !to.empty()) rapi.CeCopyFile(from, to, false);
  } else if (starts_with_nocase(command, "del ")) {
    // Drops the word "del" itself; the next word is the file spec.
    plat::next_command_word(rest);
    std::string spec = plat::next_command_word(rest);
    if (spec.empty()) return;
    // "del \Temp\*.log" gives folder "\Temp" and pattern "*.log". "del *.log" has no backslash, so
    // the search runs in the program folder and each name found is deleted there and in the flash
    // folder.
    size_t cut = spec.find_last_of('\\');
    std::string folder = cut == std::string::npos ? std::string(kDeviceProgramFolder) : spec.substr(0, cut);
    std::string pattern = cut == std::string::npos ? spec : spec.substr(cut + 1);
    std::vector<std::string> names;
    std::string name;
    int find = rapi.CeFindFirstFile(folder + "\\" + pattern, name);
    if (find == kCeInvalidHandle) return;
    // Names are collected and the search closed before anything is deleted, so the deletions
    // cannot disturb a running search.
    do names.push_back(name);
    while (rapi.CeFindNextFile(find, name));
    rapi.CeFindClose(find);
    for (const std::string& n : names) {
      rapi.CeDeleteFile(folder + "\\" + n);
      if (cut == std::string::npos) rapi.CeDeleteFile(flash + "\\" + n);
    }
  } else if (starts_with_nocase(command, "md ")) {
    rest.remove_prefix(3);
    std::string path = plat::next_command_word(rest);
    // A folder that already exists is success, not an error.
    if (path.empty() || rapi.CeGetFileAttributes(path) != kCeInvalidAttributes) return;
    if (!rapi.CeCreateDirectory(path)) {
      SetStatus("Failed to create directory on device");
      Pause(1000);
    }
  }
}

bool CRapiTransferDlg::SendFile(CRapiConnection& rapi, const CTransferFile& entry, const std::string& flash) {
  // A first folder level in front of the name is made under the flash folder.
  if (size_t cut = entry.m_target.find('\\'); cut != std::string::npos) {
    // Only the first level is made: for "a\b\c.bin" this is flash\a, and b has to exist already.
    std::string sub = flash + "\\" + entry.m_target.substr(0, cut);
    if (rapi.CeGetFileAttributes(sub) == kCeInvalidAttributes && !rapi.CeCreateDirectory(sub)) {
      Failed("Failed to create sub-directory on device", folder_failure(rapi, sub));
      Pause(1000);
      return false;
    }
  }
  SetProgress(0);
  // HomePath gives nothing for a name it does not accept as one in the configuration home; in
  // stays null then, and the message below tells the two cases apart.
  auto source = HomePath(entry.m_source);
  std::FILE* in = source ? std::fopen(source->c_str(), "rb") : nullptr;
  struct stat st {};
  if (!in || ::fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = !in ? errno : S_ISREG(st.st_mode) ? errno : EISDIR;
    if (in) std::fclose(in);
    Failed("Error opening file.", source ? source->string() + ": " + desktop_reason(error)
                                         : entry.m_source + ": not a file of the configuration home");
    return false;
  }
  std::string device = flash + "\\" + entry.m_target;
  if (device.size() > kCeMaxPath) {
    std::fclose(in);
    SetStatus("Path too long for the device: " + device);
    return false;
  }
  SetFileText(entry.m_source);
  SetStatus(device);
  // The mask keeps the nine permission bits and drops the file type: mode 0100644 becomes 0644.
  int out = rapi.CeCreateFile(device, static_cast<fs::perms>(st.st_mode & 0777));
  if (out == kCeInvalidHandle) {
    std::fclose(in);
    Failed("Error creating file on CE device", device + ": " + CeErrorText(rapi.CeGetLastError()));
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t written = 0;
  char block[1024];
  // A 2500-byte file goes out as 1024, 1024 and 452 bytes, and the next read returns 0 and ends
  // the loop. An empty file ends on the first read and is still created. Each way out must close
  // in and either close or abandon out.
  for (;;) {
    if (CancelRequested()) {
      // The device keeps the file it had before.
      rapi.AbandonFile(out);
      std::fclose(in);
      return false;
    }
    size_t n = std::fread(block, 1, sizeof block, in);
    if (n == 0) {
      // fread returns 0 both at the end and on an error, so only ferror keeps a broken read from
      // passing as a complete file.
      if (std::ferror(in)) {
        // Saved first, because the calls that follow may change errno.
        const int error = errno;
        rapi.AbandonFile(out);
        std::fclose(in);
        Failed("Error reading file.", source->string() + ": " + desktop_reason(error));
        return false;
      }
      break;
    }
    if (!rapi.CeWriteFile(out, block, n)) {
      rapi.AbandonFile(out);
      std::fclose(in);
      return WriteFailed(rapi, device);
    }
    SetProgress(Percent(written, size));
    written += n;
  }
  std::fclose(in);
  // The file counts as sent only once the close succeeds; a failure here is handled like a failed
  // write.
  if (!rapi.CeCloseHandle(out)) {
    return WriteFailed(rapi, device);
  }
  if (plat::name_equal(entry.m_target, "kindler.exe")) rapi.CeCopyFile(device, "\\Windows\\StartUp\\kindler.exe", false);
  ++moved_;
  return true;
}

void CRapiTransferDlg::Failed(const std::string& step, const std::string& why) {
  SetStatus(step);
  SetCause(step + "\n" + why);
}

// Returns false in every case, so SendFile can return its result directly.
bool CRapiTransferDlg::WriteFailed(CRapiConnection& rapi, const std::string& device) {
  m_errorCode = static_cast<int>(rapi.CeGetLastError());
  Failed("Error writing file.", device + ": " + CeErrorText(rapi.CeGetLastError()));
  if (m_errorCode == static_cast<int>(kCeErrorDiskFull))
    plat::message_box("There is not enough free disk space on this device. Please un-install any unneeded "
                      "applications.",
                      kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
  return false;
}

void CRapiTransferDlg::Receive(CRapiConnection& rapi) {
  SetStatus("Starting file upload");
  m_succeeded = 1;
  for (const CTransferFile& entry : *m_fileList) {
    if (CancelRequested()) break;
    // The response file and any other entry to send stay on the desktop.
    if (entry.m_kind != TRANSFER_RECEIVE) continue;
    SetProgress(0);
    // A target such as "\Temp\log.txt" is used as it stands, while "log.txt" becomes "\Program
    // Files\Brevann\ZELCE\log.txt".
    std::string device = !entry.m_target.empty() && entry.m_target[0] == '\\'
                             ? entry.m_target
                             : in_folder(kDeviceProgramFolder, entry.m_target);
    SetFileText(entry.m_source);
    SetStatus(device);
    auto from = rapi.Map(device);
    std::string data;
    std::error_code ec;
    // The whole device file is read into memory before the desktop file is touched, so a failed
    // read leaves the desktop copy as it was. An empty from means the path could not be mapped,
    // and the reason then comes from the device error, not from ec.
    if (!from || !plat::read_file(*from, data, ec)) {
      Failed("Error opening file.", device + ": " + (from ? "the device cannot read it: " + ec.message()
                                                          : CeErrorText(rapi.CeGetLastError())));
      m_succeeded = 0;
      return;
    }
    auto to = HomePath(entry.m_source);
    if (!to || !plat::replace_file(*to, data, ec)) {
      Failed("Error creating file.", (to ? to->string() + ": " + ec.message()
                                         : entry.m_source + ": not a file of the configuration home"));
      // The first failure ends the upload; files fetched before it stay in place and remain
      // counted in moved_.
      m_succeeded = 0;
      return;
    }
    SetProgress(100);
    ++moved_;
  }
}
