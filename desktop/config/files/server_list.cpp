// Server list files (see server_list.h).
#include "server_list.h"

#include <algorithm>
#include <filesystem>

#include "config_home.h"
#include "platform/files.h"
#include "serverlist.h"

std::optional<ServerEntry> ParseServerLine(std::string_view line) {
  auto f = serverlist::parse_line(line);
  if (!f) return std::nullopt;
  return ServerEntry{std::string(f->name), std::string(f->address), std::string(f->port), std::string(f->type)};
}

std::vector<ServerEntry> ParseServerList(std::string_view text) {
  return CServerList(text).Entries();
}

std::string FormatServerLine(const ServerEntry& e) {
  std::string line = e.address + "," + e.port + "," + e.name;
  if (!e.type.empty()) line += "," + e.type;
  return line + ";";
}

// ------------------------------------------------------------ the list

CServerList::CServerList(std::string_view bytes) : lines_(bytes) {
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto e = ParseServerLine(lines_.text(i));
    if (!e) continue;
    entries_.push_back(std::move(*e));
    origins_.push_back({i, false});
    slots_.push_back(i);
  }
  entry_lines_ = slots_;
}

void CServerList::Set(size_t i, const ServerEntry& e) {
  if (entries_.at(i) == e) return;
  entries_[i] = e;
  Origin& o = origins_[i];
  // Set back to what its line says, an entry keeps the line as it was.
  o.edited = o.line == plat::KeptLines::npos || ParseServerLine(lines_.text(o.line)) != e;
  changed_ = true;
}

void CServerList::Append(const ServerEntry& e) {
  entries_.push_back(e);
  origins_.push_back({});
  changed_ = true;
}

void CServerList::Remove(size_t i) {
  entries_.erase(entries_.begin() + ptrdiff_t(i));
  origins_.erase(origins_.begin() + ptrdiff_t(i));
  // Its line goes with it (an added entry has none).
  if (i < slots_.size()) slots_.erase(slots_.begin() + ptrdiff_t(i));
  changed_ = true;
}

void CServerList::Swap(size_t a, size_t b) {
  if (a == b) return;
  std::swap(entries_.at(a), entries_.at(b));
  std::swap(origins_[a], origins_[b]);
  changed_ = true;
}

std::string CServerList::Bytes() const {
  if (!changed_) return lines_.bytes();
  plat::KeptLines out = lines_;
  auto text = [&](size_t i) {
    const Origin& o = origins_[i];
    return o.edited || o.line == plat::KeptLines::npos ? FormatServerLine(entries_[i]) : lines_.text(o.line);
  };
  // The n-th entry stands in the n-th entry line.
  for (size_t i = 0; i < slots_.size(); ++i)
    if (origins_[i].line != slots_[i] || origins_[i].edited) out.replace(slots_[i], text(i));
  // The lines of removed entries go.
  for (size_t line : entry_lines_)
    if (!std::binary_search(slots_.begin(), slots_.end(), line)) out.erase(line);
  // Added entries follow the file's last entry line.
  for (size_t i = slots_.size(); i < entries_.size(); ++i) {
    if (entry_lines_.empty())
      out.append(text(i));
    else
      out.insert_after(entry_lines_.back(), text(i));
  }
  return out.bytes();
}

// ------------------------------------------------------------ files

std::optional<CServerList> ReadServerListFile(const std::string& host_path) {
  std::string text;
  if (!plat::read_file(host_path, text)) return std::nullopt;
  return CServerList(text);
}

bool WriteServerListFile(const std::string& host_path, const CServerList& list, std::error_code& ec) {
  ec.clear();
  if (host_path.empty()) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  return plat::replace_file(host_path, list.Bytes(), ec);
}

bool StoreHomeServerList(const CServerList& list, std::error_code& ec) {
  ec.clear();
  ChangeToConfigHome();
  auto file = HomePath("velmar.srv");
  if (!list.empty()) return WriteServerListFile(file ? file->string() : std::string(), list, ec);
  // An empty list is no file.
  std::error_code none;
  if (!file || !std::filesystem::exists(std::filesystem::symlink_status(*file, none))) return true;
  return plat::remove_file(*file, ec);
}
