// Server list files (see server_list.h).
#include "server_list.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace {

constexpr size_t kLineMax = 127;

// One "%[^...]" conversion: at least one character up to a stop character.
bool take(std::string_view line, size_t& pos, std::string_view stops, std::string& out) {
  size_t start = pos;
  while (pos < line.size() && stops.find(line[pos]) == std::string_view::npos) ++pos;
  if (pos == start) return false;
  out = std::string(line.substr(start, pos - start));
  return true;
}

}  // namespace

std::optional<ServerEntry> ParseServerLine(std::string_view line) {
  if (line.size() > kLineMax) line = line.substr(0, kLineMax);
  line = line.substr(0, std::strlen(std::string(line).c_str()));  // text stops at a NUL byte
  if (line.empty() || line[0] == '#') return std::nullopt;
  ServerEntry e;
  size_t pos = 0;
  if (!take(line, pos, ",", e.address) || pos >= line.size()) return std::nullopt;
  ++pos;
  if (!take(line, pos, ",", e.port) || pos >= line.size()) return std::nullopt;
  ++pos;
  if (!take(line, pos, ",;", e.name)) return std::nullopt;
  if (pos < line.size() && line[pos] == ',') {
    ++pos;
    take(line, pos, ";", e.type);  // an empty type: three fields
  }
  if (e.name.size() > kServerNameMax || e.address.size() > kServerAddressMax || e.port.size() > kServerPortMax ||
      e.type.size() > kServerTypeMax) {
    std::fprintf(stderr, "server list: line \"%.*s\" skipped: a field is longer than a server entry holds\n",
                 int(line.size()), line.data());
    return std::nullopt;
  }
  return e;
}

std::vector<ServerEntry> ParseServerList(std::string_view text) {
  std::vector<ServerEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto e = ParseServerLine(line)) out.push_back(std::move(*e));
  }
  return out;
}

std::string FormatServerList(const std::vector<ServerEntry>& entries) {
  std::string text;
  for (const ServerEntry& e : entries) {
    text += e.address + "," + e.port + "," + e.name;
    if (!e.type.empty()) text += "," + e.type;
    text += ";\r\n";
  }
  return text;
}

std::optional<std::vector<ServerEntry>> ReadServerListFile(const std::string& host_path) {
  std::string text;
  if (!plat::read_file(host_path, text)) return std::nullopt;
  return ParseServerList(text);
}

bool WriteServerListFile(const std::string& host_path, const std::vector<ServerEntry>& entries) {
  std::error_code ec;
  return plat::replace_file(host_path, FormatServerList(entries), ec);
}
