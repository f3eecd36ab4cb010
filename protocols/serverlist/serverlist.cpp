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

}  // namespace

std::string_view field_text(std::string_view span) { return span.substr(0, span.find('\0')); }

std::optional<Spans> parse_spans(std::string_view line) {
  if (line.size() > kLineMax) line = line.substr(0, kLineMax);
  if (line.empty()) return std::nullopt;
  const unsigned char first = static_cast<unsigned char>(line[0]);
  if (first == '#' || first <= ' ' || first > 127) return std::nullopt;
  Spans s;
  size_t pos = 0;
  if (!take(line, pos, ",", false, s.address)) return std::nullopt;
  ++pos;
  if (!take(line, pos, ",", false, s.port)) return std::nullopt;
  ++pos;
  if (!take(line, pos, ",;", true, s.name)) return std::nullopt;
  if (pos < line.size() && line[pos] == ',') {
    ++pos;
    s.has_type = true;
    // An empty type (three fields) lies where it would begin.
    if (!take(line, pos, ";", true, s.type)) s.type = line.substr(pos, 0);
  }
  s.end = pos < line.size() && line[pos] == ';' ? pos + 1 : pos;
  return s;
}

std::optional<Fields> parse_line(std::string_view line) {
  auto s = parse_spans(line);
  if (!s) return std::nullopt;
  return Fields{field_text(s->address), field_text(s->port), field_text(s->name), field_text(s->type)};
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
