// Captured-screen files (see scn_codec.h): entries built from screen cells,
// written with CR LF, cut from a file's text and parsed with every number
// checked.
#include "scn_codec.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr long kNumberMax = 1000000;  // no screen has more cells

// Reads a decimal number at s[i]; false when there is none or it is too big.
bool number(std::string_view s, size_t& i, long* v, int base = 10, size_t max_digits = 7) {
  long n = 0;
  size_t digits = 0;
  for (; i < s.size() && digits < max_digits + 1; ++i, ++digits) {
    const char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) break;
    n = n * base + d;
  }
  if (digits == 0 || digits > max_digits || n > kNumberMax) return false;
  *v = n;
  return true;
}

bool expect(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The form of a number in a header or field line: decimal digits after an
// optional minus sign, or hexadecimal digits. True when a digit was there.
bool form_number(std::string_view s, size_t& i, bool hex) {
  if (!hex && i < s.size() && s[i] == '-') ++i;
  const size_t first = i;
  while (i < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[i])) != 0
                              : std::isdigit(static_cast<unsigned char>(s[i])) != 0))
    ++i;
  return i > first;
}

// Each line end of `entry` (LF) written as CR LF onto `out`.
void append_crlf(std::string& out, std::string_view entry) {
  for (char c : entry) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

}  // namespace

scn_screen scn_from_cells(int number, const std::vector<scn_field>& fields, const uint8_t* chars, int size, int width,
                          scn_cells mode) {
  scn_screen s;
  s.number = number;
  s.fields = fields;
  if (!chars || size <= 0 || width <= 0) return s;
  for (int p = 0; p < size; p += width) {
    std::string row(static_cast<size_t>(width), ' ');
    for (int k = 0; k < width && p + k < size; ++k) {
      const uint8_t c = chars[p + k];
      const bool blank = mode == scn_cells::blank_controls ? c < 0x20 : (c == 0 || c == '\r' || c == '\n');
      row[static_cast<size_t>(k)] = blank ? ' ' : static_cast<char>(c);
    }
    s.rows.push_back(std::move(row));
  }
  return s;
}

std::string scn_text(const scn_screen& s) {
  std::string t = "@S " + std::to_string(s.number) + ";\n";
  char line[64];
  for (const scn_field& f : s.fields) {
    std::snprintf(line, sizeof line, "@F %d,%d,%d,%02X;\n", f.index, f.pos, f.len, f.attr & 0xFF);
    t += line;
  }
  for (const std::string& r : s.rows) t += r + "\n";
  return t;
}

bool scn_is_header(std::string_view line) {
  size_t i = 3;
  return line.substr(0, 3) == "@S " && form_number(line, i, false) && i + 1 == line.size() && line[i] == ';';
}

bool scn_is_field(std::string_view line) {
  size_t i = 3;
  if (line.substr(0, 3) != "@F ") return false;
  for (int n = 0; n < 3; ++n)
    if (!form_number(line, i, false) || !expect(line, i, ',')) return false;
  return form_number(line, i, true) && i + 1 == line.size() && line[i] == ';';
}

std::string scn_file_text(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) append_crlf(out, e);
  return out;
}

bool scn_put(std::FILE* f, std::string_view entry) {
  if (!f) return false;
  size_t from = 0;
  while (from < entry.size()) {
    size_t nl = entry.find('\n', from);
    const size_t end = nl == std::string_view::npos ? entry.size() : nl;
    if (end > from && std::fwrite(entry.data() + from, 1, end - from, f) != end - from) return false;
    if (nl != std::string_view::npos && std::fwrite("\r\n", 1, 2, f) != 2) return false;
    from = end + 1;
  }
  return std::fflush(f) == 0;
}

std::vector<scn_piece> scn_line_pieces(std::string_view line) {
  std::vector<scn_piece> pieces;
  size_t at = 0;
  for (; line.size() - at > static_cast<size_t>(SCN_LINE_PIECE); at += SCN_LINE_PIECE)
    pieces.push_back({at, static_cast<size_t>(SCN_LINE_PIECE)});
  size_t length = line.size() - at;
  if (length > 0 && line.back() == '\r') --length;
  pieces.push_back({at, length});
  return pieces;
}

std::vector<std::string> scn_split(std::string_view text) {
  std::vector<std::string> entries;
  std::string cur;
  for (size_t i = 0; i < text.size();) {
    const size_t end = std::min(text.find('\n', i), text.size());
    const std::string_view line = text.substr(i, end - i);
    for (const scn_piece& p : scn_line_pieces(line)) {
      const std::string_view piece = line.substr(p.offset, p.length);
      if (scn_is_header(piece) && !cur.empty()) {
        entries.push_back(std::move(cur));
        cur.clear();
      }
      cur.append(piece);
      cur += '\n';
    }
    i = end + 1;
  }
  if (!cur.empty()) entries.push_back(std::move(cur));
  return entries;
}

bool scn_file_readable(std::string_view text, std::string* why) {
  // A header opens every entry but the first: two entries or more mean a
  // header, none an empty file.
  const std::vector<std::string> entries = scn_split(text);
  if (entries.size() != 1) return true;
  const std::string& e = entries.front();
  if (scn_is_header(std::string_view(e).substr(0, e.find('\n')))) return true;
  std::string cause;
  scn_parse(e, nullptr, &cause);
  return fail(why, "entry 1: not a screen (" + cause + ")");
}

bool scn_parse(std::string_view e, scn_screen* out, std::string* why) {
  scn_screen s;
  size_t i = 0;
  auto line_end = [&](size_t from) {
    size_t nl = e.find('\n', from);
    return nl == std::string_view::npos ? e.size() : nl;
  };
  size_t end = line_end(0);
  std::string_view head = e.substr(0, end);
  size_t k = 0;
  long n = 0;
  if (!scn_is_header(head)) return fail(why, "no screen header");
  k = 3;
  if (!number(head, k, &n) || !expect(head, k, ';')) return fail(why, "bad screen header");
  s.number = static_cast<int>(n);
  i = end + 1;
  while (i < e.size()) {
    end = line_end(i);
    std::string_view line = e.substr(i, end - i);
    if (!scn_is_field(line)) break;  // the first row
    if (s.fields.size() >= static_cast<size_t>(SCN_MAX_FIELDS)) return fail(why, "too many fields");
    long v[3] = {};
    long attr = 0;
    k = 3;
    bool ok = number(line, k, &v[0]) && expect(line, k, ',') && number(line, k, &v[1]) && expect(line, k, ',') &&
              number(line, k, &v[2]) && expect(line, k, ',') && number(line, k, &attr, 16) && attr <= 0xFF && expect(line, k, ';');
    if (!ok) return fail(why, "bad field line " + std::to_string(s.fields.size() + 1));
    s.fields.push_back({static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(attr)});
    i = end + 1;
  }
  while (i < e.size()) {
    end = line_end(i);
    s.rows.emplace_back(e.substr(i, end - i));
    i = end + 1;
  }
  if (out) *out = std::move(s);
  return true;
}
