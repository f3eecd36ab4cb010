// The lines of a server list (see serverlist.h).
#include "serverlist.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace serverlist {

namespace {

// One "%[^...]" conversion at `pos`: the characters up to the first stop
// character (or, with `to_end`, the end of the line), at least one. Moves
// `pos` to the stop.
bool take(std::string_view line, size_t& pos, std::string_view stops, bool to_end, std::string_view& out) {
  size_t end = line.find_first_of(stops, pos);
  if (end == std::string_view::npos && to_end) end = line.size();
  if (end == std::string_view::npos || end == pos) return false;
  out = line.substr(pos, end - pos);
  pos = end;
  return true;
}

// A field's text as a C string reads it: up to a NUL byte.
std::string_view text(std::string_view field) { return field.substr(0, field.find('\0')); }

}  // namespace

std::optional<Fields> parse_line(std::string_view line) {
  if (line.size() > kLineMax) line = line.substr(0, kLineMax);
  if (line.empty()) return std::nullopt;
  const unsigned char first = static_cast<unsigned char>(line[0]);
  if (first == '#' || first <= ' ' || first > 127) return std::nullopt;
  Fields f;
  size_t pos = 0;
  if (!take(line, pos, ",", false, f.address)) return std::nullopt;
  ++pos;
  if (!take(line, pos, ",", false, f.port)) return std::nullopt;
  ++pos;
  if (!take(line, pos, ",;", true, f.name)) return std::nullopt;
  if (pos < line.size() && line[pos] == ',') {
    ++pos;
    take(line, pos, ";", true, f.type);  // an empty type: three fields
  }
  f.address = text(f.address);
  f.port = text(f.port);
  f.name = text(f.name);
  f.type = text(f.type);
  return f;
}

std::optional<uint32_t> read_address(std::string_view field) {
  char text[kAddressMax + 1];
  const size_t n = std::min(field.size(), kAddressMax);
  if (n) std::memcpy(text, field.data(), n);
  text[n] = 0;
  in_addr a{};
  if (::inet_aton(text, &a) == 0) return std::nullopt;
  return a.s_addr;
}

}  // namespace serverlist
