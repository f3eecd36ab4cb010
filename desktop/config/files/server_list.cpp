// Server list files (see server_list.h).
#include "server_list.h"

#include <algorithm>
#include <filesystem>

#include "config_home.h"
#include "platform/files.h"
#include "serverlist.h"

namespace {

constexpr size_t npos = plat::KeptLines::npos;

// What the terminal's text-mode reader gives of a line: its text, without
// a "\r" that stood before a "\r\n" line end (the reader drops it with the
// line end).
std::string_view read_view(std::string_view text, std::string_view end) {
  if (end == "\r\n" && !text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// The text that line end `to` gives the reading a line of `text` had with
// line end `from`: a "\r" the reader took as the line's end goes where the
// new end would not take it, and one the reader took as text gets a "\r"
// after it where the new end would take it.
std::string fitted(const std::string& text, std::string_view from, std::string_view to) {
  const std::string_view view = read_view(text, from);
  if (to.empty()) return std::string(view);
  return !view.empty() && view.back() == '\r' ? std::string(view) + "\r" : text;
}

std::optional<ServerEntry> entry_of(std::string_view view) {
  auto f = serverlist::parse_line(view);
  if (!f) return std::nullopt;
  return ServerEntry{std::string(f->name), std::string(f->address), std::string(f->port), std::string(f->type)};
}

// The field's bytes as the line holds them when the entry keeps its
// reading of it, else the entry's value.
std::string kept_or(std::string_view span, const std::string& value) {
  return serverlist::field_text(span) == value ? std::string(span) : value;
}

const std::string& value_of(const ServerEntry& e, ServerField f) {
  switch (f) {
    case ServerField::name: return e.name;
    case ServerField::address: return e.address;
    case ServerField::port: return e.port;
    case ServerField::type: break;
  }
  return e.type;
}

}  // namespace

FieldRule ServerFieldRule(ServerField field, TextEncoding file) {
  // The separators that end each field in the terminal's scan, line ends
  // and a NUL (which ends a field's text); and the characters each of the
  // terminal's records keeps.
  static constexpr std::string_view kNameStops(",;\r\n\0", 5), kTypeStops(";\r\n\0", 4),
      kOtherStops(",\r\n\0", 4);
  switch (field) {
    case ServerField::name: return {"Server Name", kNameStops, 63, file};
    case ServerField::address: return {"IP Address", kOtherStops, serverlist::kAddressMax, file};
    case ServerField::port: return {"IP Port", kOtherStops, 11, file};
    case ServerField::type: break;
  }
  return {"Terminal Type", kTypeStops, 31, file};
}

std::optional<ServerEntry> ParseServerLine(std::string_view line) { return entry_of(line); }

std::vector<ServerEntry> ParseServerList(std::string_view text) {
  return CServerList(text).Entries();
}

std::string FormatServerLine(const ServerEntry& e) {
  std::string line = e.address + "," + e.port + "," + e.name;
  if (!e.type.empty()) line += "," + e.type;
  return line + ";";
}

// ------------------------------------------------------------ the list

CServerList::CServerList(std::string_view bytes) : lines_(bytes), encoding_(EncodingOf(bytes)) {
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto e = entry_of(read_view(lines_.text(i), lines_.end(i)));
    if (!e) continue;
    entries_.push_back(std::move(*e));
    origins_.push_back({i, false});
    slots_.push_back(i);
  }
  entry_lines_ = slots_;
}

std::string CServerList::LineOf(size_t line, const ServerEntry& e) const {
  const std::string& text = lines_.text(line);
  const std::string_view view = read_view(text, lines_.end(line));
  const auto s = serverlist::parse_spans(view);
  if (!s) return FormatServerLine(e);
  std::string out = kept_or(s->address, e.address) + "," + kept_or(s->port, e.port) + "," + kept_or(s->name, e.name);
  if (s->has_type && serverlist::field_text(s->type) == e.type)
    out += "," + std::string(s->type);
  else if (!e.type.empty())
    out += "," + e.type;
  // The entry's ";" as it was; where the reader's 127th character ended the
  // entry instead, a ";" of its own keeps what lay past it unread.
  const std::string_view last = s->has_type ? s->type : s->name;
  const size_t fields_end = size_t(last.data() + last.size() - view.data());
  if (s->end > fields_end || view.size() > serverlist::kLineMax) out += ";";
  return out + text.substr(s->end);
}

std::optional<ServerRefusal> CServerList::LineRefusal(size_t i, const ServerEntry& e) const {
  const size_t origin = i < origins_.size() ? origins_[i].line : npos;
  const std::string line = origin == npos ? FormatServerLine(e) : LineOf(origin, e);
  const std::string_view view = origin == npos ? std::string_view(line) : read_view(line, lines_.end(origin));
  const auto read = entry_of(view);
  if (read == e) return std::nullopt;
  const std::string why = view.size() > serverlist::kLineMax
                              ? ": the terminal reads a server's line only up to its " +
                                    std::to_string(serverlist::kLineMax) + "th character, and this one would have " +
                                    std::to_string(view.size()) + "."
                              : " by the terminal.";
  if (!read) return ServerRefusal{ServerField::name, "The terminal would not read this server's line as a server" + why};
  for (ServerField f : {ServerField::name, ServerField::address, ServerField::port, ServerField::type})
    if (value_of(*read, f) != value_of(e, f))
      return ServerRefusal{f, ServerFieldRule(f, encoding_).name + " would be read as \"" +
                                  FieldText(value_of(*read, f)).toStdString() + "\"" + why};
  return std::nullopt;
}

void CServerList::Set(size_t i, const ServerEntry& e) {
  if (entries_.at(i) == e) return;
  entries_[i] = e;
  Origin& o = origins_[i];
  // Set back to what its line says, an entry keeps the line as it was.
  o.edited = o.line == npos || entry_of(read_view(lines_.text(o.line), lines_.end(o.line))) != e;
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
  // Added entries follow the file's last entry line (or the file's end):
  // a last line without an end then gets one.
  const bool adding = entries_.size() > slots_.size();
  const size_t last = lines_.size() - 1;
  const bool last_gets_end = adding && !lines_.empty() && lines_.end(last).empty() &&
                             (entry_lines_.empty() || entry_lines_.back() == last);
  auto end_of = [&](size_t line) -> std::string_view {
    return last_gets_end && line == last ? std::string_view("\r\n") : std::string_view(lines_.end(line));
  };
  // An entry's line as it stands in a line of `end`, read as where it was.
  auto text = [&](size_t i, std::string_view end) {
    const Origin& o = origins_[i];
    if (o.line == npos) return FormatServerLine(entries_[i]);
    return fitted(o.edited ? LineOf(o.line, entries_[i]) : lines_.text(o.line), lines_.end(o.line), end);
  };
  // The n-th entry stands in the n-th entry line.
  for (size_t i = 0; i < slots_.size(); ++i) {
    const std::string_view end = end_of(slots_[i]);
    if (origins_[i].line != slots_[i] || origins_[i].edited || end != lines_.end(slots_[i]))
      out.replace(slots_[i], text(i, end));
  }
  // The lines of removed entries go.
  for (size_t line : entry_lines_)
    if (!std::binary_search(slots_.begin(), slots_.end(), line)) out.erase(line);
  for (size_t i = slots_.size(); i < entries_.size(); ++i) {
    if (entry_lines_.empty())
      out.append(text(i, "\r\n"));
    else
      out.insert_after(entry_lines_.back(), text(i, "\r\n"));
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
