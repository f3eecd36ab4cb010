// What the loader and the installer share (see loader_common.h).
#include "loader_common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/window.h"

namespace loader {

namespace fs = std::filesystem;

namespace {

// Drops the reason for a refusal, so callers see only nullopt and treat the path as missing.
// CopyDeviceFile calls map_path itself because it has to report that reason.
std::optional<fs::path> host_of(const std::string& path) {
  std::error_code ec;
  return plat::map_path(path, ec);
}

// Strips every trailing CR and LF, so "a\r\n" and "a\n" both give "a"; a piece cut before its line
// end comes back unchanged.
std::string without_line_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::string ProgramPath(std::string_view name) { return std::string(kProgramFolder) + std::string(name); }

// An empty folder also gets the backslash: "" and "a" give "\a".
std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '\\') out += '\\';
  return out + std::string(name);
}

std::optional<std::string> FlashFolderFromFile(const std::string& flashpath_file, bool* opened) {
  FILE* f = plat::open_device_file(flashpath_file, "r");
  // Set before the line is read, so a caller can tell a file that did not open from one whose line
  // was rejected.
  if (opened) *opened = f != nullptr;
  if (!f) return std::nullopt;
  char buf[kFlashPathMax + 1];
  char* got = plat::read_line_into(f, buf, sizeof buf);
  std::fclose(f);
  if (!got) return std::nullopt;
  // The loop below stops at one character, so a lone "\" survives while "\Flash\\" becomes
  // "\Flash".
  std::string line = without_line_end(buf);
  while (line.size() > 1 && (line.back() == '\\' || line.back() == '/')) line.pop_back();
  // Only the mapping is tested, not whether the folder exists; a caller that needs the folder must
  // check for it.
  if (line.empty() || !host_of(line)) return std::nullopt;
  return line;
}

std::string LoaderFlashFolder() {
  if (auto f = FlashFolderFromFile(ProgramPath("flashpath.txt"))) return *f;
  return ProgramPath("Install");
}

bool FileExists(const std::string& path) {
  auto h = host_of(path);
  std::error_code ec;
  return h && fs::is_regular_file(*h, ec);
}

bool FolderExists(const std::string& path) {
  auto h = host_of(path);
  std::error_code ec;
  return h && fs::is_directory(*h, ec);
}

// The result comes from the check after the call, so a folder that was already there counts as
// success, while a plain file of that name gives false.
bool MakeFolder(const std::string& path) {
  auto h = host_of(path);
  if (!h) return false;
  std::error_code ec;
  fs::create_directory(*h, ec);
  return fs::is_directory(*h, ec);
}

// The steps share one error code and each runs only if the one before succeeded, so the code still
// holds the first failure's cause at the end. On success *why is cleared.
bool CopyDeviceFile(const std::string& from, const std::string& to, std::error_code* why) {
  std::error_code ec;
  auto src = plat::map_path(from, ec);
  auto dst = src ? plat::map_path(to, ec) : std::nullopt;
  const bool ok = src && dst && plat::copy_file(*src, *dst, ec);
  if (why) *why = ok ? std::error_code() : ec;
  return ok;
}

std::string CopyFailure(const std::string& from, const std::string& to, const std::error_code& why) {
  return "cannot copy " + from + " to " + to + ": " + why.message();
}

bool DeleteDeviceFile(const std::string& path) {
  auto h = host_of(path);
  std::error_code ec;
  return h && plat::remove_file(*h, ec);
}

bool RenameDeviceFile(const std::string& from, const std::string& to) {
  auto src = host_of(from), dst = host_of(to);
  std::error_code ec;
  // The target is checked first because fs::rename can replace an existing file without an error.
  if (!src || !dst || !fs::is_regular_file(*src, ec) || fs::exists(*dst, ec) || plat::file_in_use(*src)) return false;
  fs::rename(*src, *dst, ec);
  return !ec;
}

int ReadKeyInt(const std::string& file, const char* key, int fallback) {
  FILE* f = plat::open_device_file(file, "r");
  if (!f) return fallback;
  int result = fallback;
  char buf[100];
  std::string k, v;
  while (plat::read_line_into(f, buf, sizeof buf)) {
    // No early exit on a match: "k=1;" followed by "k=2;" gives 2. A value that is no number gives
    // 0 from atoi, not the fallback.
    if (SplitKeyLine(without_line_end(buf), k, v) && k == key) result = std::atoi(v.c_str());
  }
  std::fclose(f);
  return result;
}

std::optional<std::string> ReadLine(const std::string& file, int number, size_t max) {
  FILE* f = plat::open_device_file(file, "r");
  if (!f) return std::nullopt;
  std::string line;
  bool got = false;
  // With number 3 and a file of two lines, the third read fails and the result is empty. A number
  // below 1 reads nothing and is empty too.
  for (int i = 0; i < number; ++i) {
    got = plat::read_line(f, line);
    if (!got) break;
  }
  std::fclose(f);
  if (!got) return std::string();
  if (line.size() > max) line.resize(max);
  return line;
}

bool RunProgram(const std::string& program, std::string_view cmdline, bool wait, int* code) {
  auto h = host_of(program);
  if (!h) return false;
  std::error_code ec;
  auto p = plat::Process::start(*h, cmdline, ec);
  if (!p) return false;
  // Without wait, *code is left untouched, and true says only that the program started.
  if (wait) {
    int c = p->wait();
    if (code) *code = c;
  }
  return true;
}

std::string SettingsNotSavedText(long error) {
  return "Unable to save settings\n(" + plat::reg::cause_text(plat::LONG(error), plat::reg::last_cause()) + ")";
}

std::optional<std::string> VelmarValue(const char* name, unsigned max_bytes) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, kVelmarKey, 0, plat::KEY_READ, &key) != plat::ERROR_SUCCESS)
    return std::nullopt;
  // The wide value in a buffer of max_bytes, as the programs read it.
  std::vector<char16_t> buf(max_bytes / 2 + 1, 0);
  // size goes in as the room the store may fill and comes back as the bytes of the value. The
  // buffer has one unit more than that room: 512 bytes are 256 units, in a buffer of 257.
  plat::DWORD type = 0, size = max_bytes;
  std::u16string wname = plat::utf8_to_u16(name);
  plat::LONG rc = plat::RegQueryValueEx(key, wname.c_str(), nullptr, &type, reinterpret_cast<plat::BYTE*>(buf.data()),
                                        &size);
  plat::RegCloseKey(key);
  if (rc != plat::ERROR_SUCCESS || type != plat::REG_SZ) return std::nullopt;
  // Ends the text even when the value was stored without a terminator: "1" stored bare returns 2
  // bytes, so unit 1 becomes the zero. The min keeps the index inside the buffer.
  buf[std::min<size_t>(size / 2, buf.size() - 1)] = 0;
  return plat::u16_to_utf8(buf.data());
}

bool VelmarKeyOpens() { return plat::reg::key_exists(plat::HKEY_LOCAL_MACHINE, kVelmarKey); }

void ShowDesktop() {
  if (plat::win::Hwnd h = plat::win::find_window(std::string_view("DesktopExplorerWindow"), std::nullopt))
    plat::win::set_foreground_window(h);
}

}  // namespace loader
