// The remote access to a simulated device in the cradle (see
// rapi_connection.h): device paths through the platform's mapping, files
// written as the platform's received files, programs started with the
// device's ZELCE_ROOT.
#include "rapi_connection.h"

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/received_file.h"
#include "profile.h"

namespace fs = std::filesystem;

namespace {
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorNameTooLong = 206;

uint32_t error_of(int e) {
  switch (e) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorFileExists;
    case ENOSPC:
    case EDQUOT: return kCeErrorDiskFull;
    default: return kErrorWriteFault;
  }
}

// The device's error for a file that could not be made, written or put in
// place: a missing folder is a path not found, as on the device; a file
// whose owner or attributes cannot be kept is access denied.
uint32_t error_of(const std::error_code& ec) {
  if (ec.category() != std::generic_category()) return kErrorAccessDenied;
  return ec.value() == ENOENT ? kErrorPathNotFound : error_of(ec.value());
}

}  // namespace

std::string CeErrorText(uint32_t code) {
  const char* text = nullptr;
  switch (code) {
    case kErrorFileNotFound: text = "The system cannot find the file specified."; break;
    case kErrorPathNotFound: text = "The system cannot find the path specified."; break;
    case kErrorAccessDenied: text = "Access is denied."; break;
    case kErrorInvalidHandle: text = "The handle is invalid."; break;
    case kErrorWriteFault: text = "The system cannot write to the specified device."; break;
    case kErrorFileExists: text = "The file exists."; break;
    case kCeErrorDiskFull: text = "There is not enough space on the disk."; break;
    case kErrorNameTooLong: text = "The filename or extension is too long."; break;
    default: break;
  }
  std::string out = text ? std::string(text) + " " : std::string();
  return out + "(device error " + std::to_string(code) + ")";
}

CRapiConnection::~CRapiConnection() {
  while (!files_.empty()) AbandonFile(files_.begin()->first);
}

std::string CRapiConnection::CradleSetting() {
  CProfile* p = ProgramProfile();
  return p ? p->GetProfileString("Settings\\ActiveSync", "Cradle", "") : std::string();
}

bool CRapiConnection::Load(std::string cradle) {
  if (cradle.empty()) cradle = CradleSetting();
  if (cradle.empty()) return false;
  std::error_code ec;
  root_ = fs::absolute(cradle, ec);
  return !ec;
}

long CRapiConnection::CeRapiInitEx() {
  if (root_.empty()) return -1;
  connected_ = false;
  return 0;
}

uint32_t CRapiConnection::WaitForConnection(uint32_t ms, long& result) {
  std::error_code ec;
  if (fs::is_directory(root_ / ".machine", ec)) {
    connected_ = true;
    result = 0;
    return kCeWaitObject0;
  }
  plat::clock::sleep_ms(ms);
  return kCeWaitTimeout;
}

long CRapiConnection::CeRapiUninit() {
  connected_ = false;
  return 0;
}

std::optional<fs::path> CRapiConnection::Map(const std::string& path) {
  if (!connected_) {
    last_error_ = kErrorInvalidHandle;
    return std::nullopt;
  }
  if (path.size() > kCeMaxPath) {
    last_error_ = kErrorNameTooLong;
    return std::nullopt;
  }
  std::error_code ec;
  auto host = plat::map_path_in(root_, path, ec);
  if (!host) last_error_ = kErrorPathNotFound;
  return host;
}

uint32_t CRapiConnection::CeGetFileAttributes(const std::string& path) {
  auto host = Map(path);
  if (!host) return kCeInvalidAttributes;
  std::error_code ec;
  fs::file_status st = fs::status(*host, ec);
  if (ec || !fs::exists(st)) {
    last_error_ = kErrorFileNotFound;
    return kCeInvalidAttributes;
  }
  return fs::is_directory(st) ? kCeAttributeDirectory : kCeAttributeNormal;
}

bool CRapiConnection::CeCreateDirectory(const std::string& path) {
  auto host = Map(path);
  if (!host) return false;
  if (::mkdir(host->c_str(), 0755) != 0) {
    // A folder above the new one is missing.
    last_error_ = errno == ENOENT ? kErrorPathNotFound : error_of(errno);
    return false;
  }
  return true;
}

int CRapiConnection::CeFindFirstFile(const std::string& spec, std::string& name) {
  size_t cut = spec.find_last_of('\\');
  std::string folder = cut == std::string::npos ? std::string("\\") : spec.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? spec : spec.substr(cut + 1);
  auto host = Map(folder);
  if (!host) return kCeInvalidHandle;
  std::vector<std::string> names = plat::find_files(*host, pattern);
  if (names.empty()) {
    last_error_ = kErrorFileNotFound;
    return kCeInvalidHandle;
  }
  int h = next_handle_++;
  name = names.front();
  names.erase(names.begin());
  finds_[h] = std::move(names);
  return h;
}

bool CRapiConnection::CeFindNextFile(int find, std::string& name) {
  auto it = finds_.find(find);
  if (it == finds_.end() || it->second.empty()) return false;
  name = it->second.front();
  it->second.erase(it->second.begin());
  return true;
}

bool CRapiConnection::CeFindClose(int find) { return finds_.erase(find) == 1; }

bool CRapiConnection::CeDeleteFile(const std::string& path) {
  auto host = Map(path);
  if (!host) return false;
  std::error_code ec;
  if (!plat::remove_file(*host, ec)) {
    last_error_ = ec ? error_of(ec.value()) : kErrorFileNotFound;
    return false;
  }
  return true;
}

bool CRapiConnection::CeCopyFile(const std::string& from, const std::string& to, bool fail_if_exists) {
  auto src = Map(from);
  auto dst = Map(to);
  if (!src || !dst) return false;
  std::error_code ec;
  if (fail_if_exists && fs::exists(*dst, ec)) {
    last_error_ = kErrorFileExists;
    return false;
  }
  if (!plat::copy_file(*src, *dst, ec)) {
    last_error_ = error_of(ec.value());
    return false;
  }
  return true;
}

int CRapiConnection::CeCreateFile(const std::string& path, fs::perms mode) {
  auto host = Map(path);
  if (!host) return kCeInvalidHandle;
  plat::ReceivedFile file;
  std::error_code ec;
  if (!file.open(*host, ec, static_cast<mode_t>(mode))) {
    last_error_ = error_of(ec);
    return kCeInvalidHandle;
  }
  int h = next_handle_++;
  files_[h] = std::move(file);
  return h;
}

bool CRapiConnection::CeWriteFile(int file, const void* data, size_t size) {
  auto it = files_.find(file);
  if (it == files_.end()) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  std::error_code ec;
  if (it->second.write(data, size, ec)) return true;
  last_error_ = error_of(ec);
  return false;
}

bool CRapiConnection::CeCloseHandle(int file) {
  auto it = files_.find(file);
  if (it == files_.end()) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  plat::ReceivedFile written = std::move(it->second);
  files_.erase(it);
  // A file of the name that is there keeps its owner, group, bits and ACL.
  std::error_code ec;
  if (written.commit(ec)) return true;
  last_error_ = error_of(ec);
  return false;
}

void CRapiConnection::AbandonFile(int file) { files_.erase(file); }

bool CRapiConnection::CeCreateProcess(const std::string& program, const std::string& cmdline) {
  auto host = Map(program);
  if (!host) return false;
  std::error_code ec;
  if (!fs::is_regular_file(*host, ec)) {
    last_error_ = kErrorFileNotFound;
    return false;
  }
  // A program of the device: the device folder is its machine (its start and
  // end are lines of the device's process log), it starts in its own folder,
  // and its diagnostic output goes to the device's own console log, never to
  // the desktop program's terminal; it reads nothing.
  plat::StartOptions options;
  options.start_folder = host->parent_path();
  options.group = 0;
  options.machine = root_;
  options.output = root_ / ".machine" / kDeviceConsoleLog;
  options.no_input = true;
  // Not waited for: the platform's keeper is its parent and that of the
  // programs it starts, and logs the end of each, whether or not this
  // program still runs then.
  if (!plat::start_kept(*host, cmdline, ec, options)) {
    last_error_ = error_of(ec.value());
    return false;
  }
  return true;
}
