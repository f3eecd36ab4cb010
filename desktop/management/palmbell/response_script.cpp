// Carrying out response.bat against the handheld; see response_script.h.
#include "response_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <ctime>
#include <vector>

#include "palm_db.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/received_file.h"

namespace fs = std::filesystem;

namespace palmbell {

namespace {

constexpr const char* kApplicationDbs[] = {"pda5250", "pda3270", "pdavt", "pdazel"};
constexpr uint32_t kStreamType = palmdb::FourCC("strm");
constexpr uint32_t kStreamCreator = palmdb::FourCC("BRVN");

void Log(const SyncKit& kit, const std::string& line) { kit.Log(kit.host, line.c_str()); }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The file's name without its folder.
std::string BaseName(const std::string& file) {
  size_t cut = file.find_last_of("/\\");
  return cut == std::string::npos ? file : file.substr(cut + 1);
}

// Fills a database description; false when the name does not fit the
// handheld's name field.
bool Describe(SyncKitDbInfo& info, const std::string& name, uint32_t type, uint32_t creator, uint16_t flags,
              uint16_t version) {
  info = SyncKitDbInfo{};
  if (name.empty() || name.size() > SYNCKIT_NAME_MAX) return false;
  std::memcpy(info.name, name.data(), name.size());
  info.type = type;
  info.creator = creator;
  info.flags = flags;
  info.version = version;
  return true;
}

// Closes a file when it goes out of scope.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Creates a database, writes its records or resources with `write`, closes
// it. `write` returns false after logging its own failure.
template <class Write>
bool CreateAndWrite(const SyncKit& kit, const SyncKitDbInfo& info, Write&& write) {
  uint8_t handle = 0;
  if (kit.CreateDb(kit.host, &info, &handle) != SYNCKIT_OK) {
    Log(kit, std::string("Error creating ") + info.name);
    return false;
  }
  const bool written = write(handle);
  const bool closed = kit.CloseDb(kit.host, handle) == SYNCKIT_OK;
  return written && closed;
}

// Deletes the database `name`; a database that is not there is no failure.
bool DeleteIfThere(const SyncKit& kit, const std::string& name) {
  int32_t rc = kit.DeleteDb(kit.host, name.c_str());
  return rc == SYNCKIT_OK || rc == SYNCKIT_ERR_NOT_FOUND;
}

}  // namespace

ResponseCommand ParseResponseLine(std::string_view line) {
  auto next_word = [&line]() -> std::string_view {
    size_t start = line.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
      line = {};
      return {};
    }
    line.remove_prefix(start);
    size_t end = std::min(line.find_first_of(" \t\r\n"), line.size());
    std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    return word;
  };
  const std::string verb = Lower(std::string(next_word()));
  const std::string_view argument = next_word();
  ResponseCommand c;
  if (argument.empty()) return c;
  if (verb == "send") c.kind = CommandKind::Send;
  else if (verb == "recv") c.kind = CommandKind::Receive;
  else if (verb == "del") c.kind = CommandKind::Delete;
  if (c.kind != CommandKind::None) c.argument = std::string(argument);
  return c;
}

bool DatabaseNameMatches(std::string_view pattern, std::string_view name) {
  // Iterative match with one back-tracking point: the last "*" seen.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  auto same = [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); };
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && same(pattern[p], name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

fs::path LocalFilePath(const fs::path& folder, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.empty() && name[0] != '/') {
    std::error_code ec;
    if (auto p = plat::map_path_in(folder, name, ec)) return *p;
  }
  fs::path p(name);
  return p.is_absolute() ? p : folder / p;
}

bool SendFile(const SyncKit& kit, const fs::path& folder, const std::string& file) {
  Log(kit, "Sending file: " + file);
  auto failed = [&kit] {
    Log(kit, "Send failed");
    return false;
  };
  File in(plat::open_file(LocalFilePath(folder, file), "rb"));
  if (!in) {
    Log(kit, file + " does not exist");
    return failed();
  }
  const std::string name = Lower(BaseName(file));
  SyncKitDbInfo info;
  if (!Describe(info, name, kStreamType, kStreamCreator, kStreamFlags, 0)) {
    Log(kit, "Database name too long: " + name);
    return failed();
  }
  if (!DeleteIfThere(kit, name)) {
    Log(kit, "Error deleting " + name);
    return failed();
  }
  bool readError = false;
  bool ok = CreateAndWrite(kit, info, [&](uint8_t handle) {
    uint8_t record[8 + kBlockMax];
    std::memcpy(record, "DBLK", 4);
    for (;;) {
      size_t n = std::fread(record + 8, 1, kBlockMax, in.get());
      if (n == 0) break;
      const uint32_t length = kit.HostToHandheld32(uint32_t(n));
      std::memcpy(record + 4, &length, 4);
      if (kit.WriteRecord(kit.host, handle, record, uint32_t(8 + n)) != SYNCKIT_OK) {
        Log(kit, "WriteRec failed");
        return false;
      }
    }
    readError = std::ferror(in.get()) != 0;
    return !readError;
  });
  if (readError) Log(kit, "Error reading " + file);
  if (!ok) return failed();
  Log(kit, "Send successful");
  return true;
}

bool InstallApplication(const SyncKit& kit, const fs::path& folder, const std::string& file) {
  Log(kit, "Installing prc: " + file);
  auto failed = [&kit] {
    Log(kit, "Install failed");
    return false;
  };
  // The whole file is read and checked before anything on the handheld is
  // touched: a damaged file must not cost the installed application.
  std::string bytes;
  palmdb::Database prc;
  std::string why;
  if (!plat::read_file(LocalFilePath(folder, file), bytes) || !palmdb::ParsePalmDb(bytes, prc, why)) {
    Log(kit, "Read failed");
    return failed();
  }
  std::string name = BaseName(file);
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  SyncKitDbInfo info;
  if (!Describe(info, name, prc.type, prc.creator, kInstallFlags, prc.version)) {
    Log(kit, "Database name too long: " + name);
    return failed();
  }
  for (const char* app : kApplicationDbs) {
    if (name == app) continue;
    int32_t rc = kit.DeleteDb(kit.host, app);
    if (rc == SYNCKIT_OK) {
      Log(kit, std::string("Deleted ") + app);
    } else if (rc != SYNCKIT_ERR_NOT_FOUND) {
      Log(kit, "Error deleting app databases");
      return failed();
    }
  }
  if (!DeleteIfThere(kit, name)) {
    Log(kit, "Error deleting " + name);
    return failed();
  }
  bool ok = CreateAndWrite(kit, info, [&](uint8_t handle) {
    for (const palmdb::Entry& r : prc.entries) {
      if (r.data.size() > SYNCKIT_RECORD_MAX ||
          kit.WriteResource(kit.host, handle, r.type, r.id, reinterpret_cast<const uint8_t*>(r.data.data()),
                            uint32_t(r.data.size())) != SYNCKIT_OK) {
        Log(kit, "WriteResource failed");
        return false;
      }
    }
    return true;
  });
  if (!ok) return failed();
  Log(kit, "Install successful");
  return true;
}

// Writes the data of the database's records to `out`; false when a record
// is not a sound block, or (with the cause in `error`) when the file
// refuses the data.
bool CopyRecords(const SyncKit& kit, uint8_t handle, plat::ReceivedFile& out, std::error_code& error) {
  uint16_t count = 0;
  if (kit.GetRecordCount(kit.host, handle, &count) != SYNCKIT_OK) return false;
  std::vector<uint8_t> record(SYNCKIT_RECORD_MAX);
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (kit.ReadRecordByIndex(kit.host, handle, i, record.data(), uint32_t(record.size()), &length) !=
            SYNCKIT_OK ||
        length > record.size() || length < 8 || std::memcmp(record.data(), "DBLK", 4) != 0)
      return false;
    uint32_t raw;
    std::memcpy(&raw, record.data() + 4, 4);
    const uint32_t dataLength = kit.HandheldToHost32(raw);
    if (dataLength > length - 8 || !out.write(record.data() + 8, dataLength, error)) return false;
  }
  return true;
}

bool ReceiveFile(const SyncKit& kit, const fs::path& folder, const std::string& file) {
  Log(kit, "Receiving file: " + file);
  auto failed = [&kit] {
    Log(kit, "Receive failed");
    return false;
  };
  // The data goes to a new file of the platform's writer beside the target,
  // which takes the target's place only when every record was sound; a
  // failed receive leaves the target as it was and no file of its own.
  const fs::path target = LocalFilePath(folder, file);
  plat::ReceivedFile out;
  std::error_code error;
  if (!out.open(target, error)) {
    Log(kit, "Unable to create " + file + ": " + error.message());
    return failed();
  }
  const std::string name = Lower(BaseName(file));
  if (name.empty() || name.size() > SYNCKIT_NAME_MAX) {
    Log(kit, "Database name too long: " + name);
    return failed();
  }
  uint8_t handle = 0;
  if (kit.OpenDb(kit.host, name.c_str(), &handle) != SYNCKIT_OK) {
    Log(kit, file + " does not exist");
    return failed();
  }
  const bool copied = CopyRecords(kit, handle, out, error);
  kit.CloseDb(kit.host, handle);
  // A write the disk or the file-size limit refused is logged with its
  // cause; so is a file that cannot take the target's place (a file of the
  // name that is there keeps its owner, group, bits and ACL).
  if (error) {
    Log(kit, "Unable to write " + file + ": " + error.message());
    return failed();
  }
  if (!copied) return failed();
  if (!out.commit(error)) {
    Log(kit, "Unable to create " + file + ": " + error.message());
    return failed();
  }
  Log(kit, "Receive successful");
  return true;
}

void DeleteDatabases(const SyncKit& kit, const std::string& pattern) {
  // The whole list first: deleting while walking it would shift the entries.
  std::vector<std::string> names;
  SyncKitDbInfo batch[16];
  for (uint32_t start = 0; start <= 0xFFFF;) {
    uint16_t got = 0;
    if (kit.ReadDbList(kit.host, uint16_t(start), batch, 16, &got) != SYNCKIT_OK || got == 0) break;
    got = std::min<uint16_t>(got, 16);
    for (uint16_t i = 0; i < got; ++i) names.emplace_back(batch[i].name, strnlen(batch[i].name, SYNCKIT_NAME_SIZE));
    start += got;
  }
  for (const std::string& name : names) {
    if (!DatabaseNameMatches(pattern, name)) continue;
    if (kit.DeleteDb(kit.host, name.c_str()) == SYNCKIT_OK) Log(kit, "Deleted " + name);
    else Log(kit, "Error deleting " + name);
  }
}

bool SetHandheldClock(const SyncKit& kit) {
  const time_t now = time_t(plat::clock::wall_ms() / 1000);
  struct tm local {};
  localtime_r(&now, &local);
  SyncKitDateTime when{uint16_t(local.tm_year + 1900), uint8_t(local.tm_mon + 1), uint8_t(local.tm_mday),
                       uint8_t(local.tm_hour), uint8_t(local.tm_min), uint8_t(local.tm_sec)};
  return kit.SetDateTime(kit.host, &when) == SYNCKIT_OK;
}

ScriptOutcome RunResponseScript(const SyncKit& kit, const fs::path& folder) {
  ScriptOutcome outcome;
  std::error_code ec;
  auto script = plat::map_path_in(folder, "response.bat", ec);
  if (!script) return outcome;
  File in(plat::open_file(*script, "rb"));
  if (!in) return outcome;
  outcome.opened = true;
  std::string line;
  while (plat::read_line(in.get(), line)) {
    if (line.size() > kLineMax) line.resize(kLineMax);
    const ResponseCommand c = ParseResponseLine(line);
    switch (c.kind) {
      case CommandKind::Send: {
        std::string ext = Lower(fs::path(BaseName(c.argument)).extension().string());
        bool ok = ext == ".prc" ? InstallApplication(kit, folder, c.argument) : SendFile(kit, folder, c.argument);
        if (!ok) return outcome;  // the script stays for the next HotSync
        break;
      }
      case CommandKind::Receive:
        if (!ReceiveFile(kit, folder, c.argument))
          plat::message_box("Error receiving file " + c.argument, "Palm Installer", plat::MB_OK);
        break;
      case CommandKind::Delete:
        DeleteDatabases(kit, c.argument);
        break;
      case CommandKind::None:
        break;
    }
  }
  if (std::ferror(in.get())) return outcome;
  in.reset();
  if (!SetHandheldClock(kit)) Log(kit, "Error setting the handheld's clock");
  plat::remove_file(*script, ec);
  outcome.completed = true;
  return outcome;
}

}  // namespace palmbell
