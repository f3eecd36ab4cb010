// The file half of the load client (see kavadrop_client.h): which file a
// name from the network stands for, the file table and the flash folder's
// two lists, the answer to a file check, putting a received file in place,
// and the three commands a server can send (copy, del, md).
//
// The file table holds 50 entries of a name (39 characters), a time stamp
// (19) and whether it came from CEProgFiles.txt. A name that does not fit
// the table, or that holds the lists' separator, is never written into a
// list: cut, it would name another file.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "kavadrop_client.h"
#include "loader_common.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace loader {

using namespace kavadrop;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxPath = 259;
constexpr size_t kListLine = 100;  // lines of up to 99 characters

// The names of a device path, without empty ones and ".".
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : std::string(path) + "\\") {
    if (c == '\\' || c == '/') {
      if (!cur.empty() && cur != ".") out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// True when `path` lies below `folder` (both device paths).
bool below(std::string_view path, std::string_view folder) {
  const auto p = components(path), f = components(folder);
  if (f.empty() || p.size() <= f.size()) return false;
  for (size_t i = 0; i < f.size(); ++i)
    if (!plat::name_equal(p[i], f[i])) return false;
  return true;
}

std::optional<fs::path> host_of(const std::string& device) {
  std::error_code ec;
  return plat::map_path(device, ec);
}

}  // namespace

std::optional<std::string> KavadropClient::NetworkName(std::string_view name, const std::string& folder) const {
  if (name.empty() || name.size() > kMaxPath) return std::nullopt;
  for (unsigned char c : name)
    if (c < 0x20 || c == ':') return std::nullopt;  // control characters, drives and devices
  if (name.substr(0, 2) == "\\\\" || name.substr(0, 2) == "//") return std::nullopt;  // UNC
  for (const std::string& c : components(name))
    if (c == "..") return std::nullopt;
  std::string path;
  if (name.front() == '\\' || name.front() == '/') {
    // A full device path: only inside the flash or the program folder.
    if (!below(name, ctx_.flash_folder) && !below(name, ctx_.program_folder)) return std::nullopt;
    path = std::string(name);
  } else {
    path = JoinPath(folder, name);
  }
  if (!host_of(path)) return std::nullopt;
  return path;
}

bool KavadropClient::listable(const std::string& name) {
  if (name.size() <= kNameMax && name.find(',') == std::string::npos) return true;
  print(1, "Not listed:\n%s\n", name.c_str());
  return false;
}

// ---------------------------------------------------------------- lists

void KavadropClient::read_list(const std::string& file, bool program, bool& ended) {
  FILE* f = plat::open_device_file(file, "r");
  if (!f) return;
  char buf[kListLine];
  while (table_.size() < kTableSize && plat::read_line_into(f, buf, sizeof buf)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const size_t comma = line.find(',');
    std::string name = line.substr(0, comma);
    if (name.empty()) {
      ended = true;  // an entry without a name ends the table
      break;
    }
    std::string stamp;
    if (comma != std::string::npos) {
      std::string_view rest(line);
      rest.remove_prefix(comma + 1);
      while (!rest.empty() && std::isspace((unsigned char)rest.front())) rest.remove_prefix(1);
      size_t end = 0;
      while (end < rest.size() && !std::isspace((unsigned char)rest[end])) ++end;
      stamp = std::string(rest.substr(0, std::min(end, kStampMax)));
    }
    if (!listable(name)) continue;
    table_.push_back({name, stamp, program});
  }
  std::fclose(f);
}

void KavadropClient::ReadFileLists() {
  table_.clear();
  stamp_.clear();
  bool ended = false;
  read_list(JoinPath(ctx_.flash_folder, "CECfgFiles.txt"), false, ended);
  if (!ended) read_list(JoinPath(ctx_.flash_folder, "CEProgFiles.txt"), true, ended);
}

// Each entry goes as "name,stamp" into CEProgFiles.txt or CECfgFiles.txt
// by its flag; a list is made new at its first entry, so a list that gets
// none stays as it was. Written in text mode (CR LF), each through a new
// file: a list whose write fails (a full flash) stays as it was, and the
// failure is logged with its cause.
bool KavadropClient::RewriteFileLists() {
  struct List {
    const char* name;
    FILE* file = nullptr;
    bool opened = false;
    int error = 0;  // the first failure's errno
  } lists[2] = {{"CECfgFiles.txt"}, {"CEProgFiles.txt"}};
  for (const FileEntry& e : table_) {
    if (e.name.empty()) break;
    List& l = lists[e.program ? 1 : 0];
    if (!l.opened) {
      l.opened = true;
      l.file = plat::open_device_file(JoinPath(ctx_.flash_folder, l.name), "w");
      if (!l.file) l.error = errno;
    }
    if (l.file && std::fprintf(l.file, "%s,%s\n", e.name.c_str(), e.stamp.c_str()) < 0 && !l.error) l.error = errno;
  }
  bool written = true;
  for (List& l : lists) {
    if (l.file && std::fclose(l.file) != 0 && !l.error) l.error = errno;
    if (!l.opened || !l.error) continue;
    written = false;
    const std::string cause = std::error_code(l.error, std::generic_category()).message();
    not_kept("Unable to write\n" + std::string(l.name) + "\n" + cause + "\n",
             "cannot write " + JoinPath(ctx_.flash_folder, l.name) + ": " + cause);
  }
  return written;
}

// ---------------------------------------------------------------- file check

FileCheck KavadropClient::FileCheckAnswer(const std::string& name) {
  auto path = NetworkName(name, ctx_.flash_folder);
  auto host = path ? host_of(*path) : std::nullopt;
  std::error_code ec;
  if (!host || !fs::is_regular_file(*host, ec)) return {kMissingStamp, 0};
  FileCheck c;
  c.size = uint32_t(fs::file_size(*host, ec));
  for (const FileEntry& e : table_)
    if (e.name == name) return {e.stamp, c.size};
  // The file's own time, as local time.
  const auto written = fs::last_write_time(*host, ec);
  const auto sys = std::chrono::file_clock::to_sys(written);
  const std::time_t t = std::chrono::system_clock::to_time_t(sys);
  std::tm tm{};
  localtime_r(&t, &tm);
  c.stamp = FormatStamp({tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100});
  return c;
}

// ---------------------------------------------------------------- install

// The received file replaces its destination through a new file and a
// rename (makethin.txt goes into the program folder, every other name into
// the flash folder; kindler.exe also into the start-up folder). Only once
// every copy is in place is it listed and the load marked as having
// downloaded; a copy that fails (a full flash, the file-size limit) keeps
// the old file, is shown and logged with its cause, and fails the load.
// A program (.exe) gets its run bit, which the device's files do not need.
bool KavadropClient::InstallDownloadedFile(const fs::path& received, const std::string& shown_as,
                                           const std::string& name, std::error_code* why) {
  const bool thin = plat::name_equal(name, "makethin.txt");
  auto dest = NetworkName(name, thin ? ctx_.program_folder : ctx_.flash_folder);
  if (!dest) {
    if (why) *why = std::make_error_code(std::errc::permission_denied);
    return false;
  }
  if (name.size() > 4 && plat::name_equal(name.substr(name.size() - 4), ".exe")) MakeRunnable(received, shown_as);
  std::vector<std::string> targets = {*dest};
  if (plat::name_equal(name, "kindler.exe")) targets.push_back(JoinPath(ctx_.startup_folder, "kindler.exe"));
  for (const std::string& to : targets) {
    std::error_code ec;
    const auto host = plat::map_path(to, ec);
    if (host && plat::copy_file(received, *host, ec)) continue;
    not_kept("Unable to install\n" + name + "\n" + ec.message() + "\n", CopyFailure(shown_as, to, ec));
    if (why) *why = ec;
    return false;
  }

  if (listable(name)) {
    bool listed = false;
    for (FileEntry& e : table_) {
      if (e.name == name) {
        e.stamp = stamp_;
        listed = true;
      }
    }
    if (!listed && table_.size() < kTableSize) table_.push_back({name, stamp_, false});
  }
  downloaded_ = true;
  return true;
}

// The run bit of a received program, which its copies keep. The file is
// received whole without it, so a bit that cannot be set (a file system
// without run bits, a file of another owner) does not refuse the file: it
// is named with its cause in the device's log, where a program that later
// fails to start can be traced to it.
void KavadropClient::MakeRunnable(const fs::path& received, const std::string& shown_as) {
  std::error_code ec;
  fs::permissions(received, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec && ctx_.log) ctx_.log("cannot make " + shown_as + " runnable: " + ec.message());
}

// The destination is replaced through a new file and a rename, never
// deleted first: a copy that fails (a missing source, a full flash) leaves
// it as it was, and is shown and logged with its cause.
bool KavadropClient::CopyRequested(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (CopyDeviceFile(from, to, &ec)) return true;
  not_kept("Unable to copy\n" + from + "\n" + ec.message() + "\n", CopyFailure(from, to, ec));
  return false;
}

void KavadropClient::not_kept(const std::string& shown, const std::string& line) {
  failed_ = true;
  print(1, "%s", shown.c_str());
  if (ctx_.log) ctx_.log(line);
}

// ---------------------------------------------------------------- commands

// "copy SRC DST", "del PATTERN", "md FOLDER" (lower case, with their
// blank); names in double quotes or ended by a blank; a bare name is taken
// in the program folder. A name outside the flash and program folders
// fails the command (1) and touches nothing; so does a copy that cannot be
// made, and a "del" fails when a file it matches stays.
int KavadropClient::RunDosCommand(std::string_view command) {
  const std::string& prog = ctx_.program_folder;
  if (command.substr(0, 5) == "copy ") {
    std::string_view rest = command.substr(5);
    const std::string src = plat::next_command_word(rest), dst = plat::next_command_word(rest);
    auto from = NetworkName(src, prog), to = NetworkName(dst, prog);
    if (!from || !to) return 1;
    return CopyRequested(*from, *to) ? 0 : 1;
  }
  if (command.substr(0, 4) == "del ") {
    const std::string pattern(command.substr(4));
    const size_t slash = pattern.find_last_of('\\');
    std::string folder = prog, match = pattern;
    if (slash != std::string::npos) {
      // The folder is one of the two, or below them: checked as the folder
      // of a file in it.
      match = pattern.substr(slash + 1);
      auto probe = NetworkName(JoinPath(pattern.substr(0, slash), "x"), prog);
      if (!probe) return 1;
      folder = probe->substr(0, probe->size() - 2);
    }
    if (match.empty() || match.find('/') != std::string::npos || match == "..") return 1;
    std::error_code ec;
    auto dir = host_of(folder);
    if (!dir) return 1;
    int result = 0;
    for (const std::string& n : plat::find_files(*dir, match))
      if (fs::is_regular_file(*dir / n, ec) && !plat::remove_file(*dir / n, ec)) result = 1;
    return result;
  }
  if (command.substr(0, 3) == "md ") {
    std::string_view rest = command.substr(3);
    auto folder = NetworkName(plat::next_command_word(rest), prog);
    if (!folder) return 1;
    if (FolderExists(*folder)) return 0;
    return MakeFolder(*folder) ? 0 : 1;
  }
  return 0;
}

}  // namespace loader
