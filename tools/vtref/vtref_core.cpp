// Reference comparison of the VT parser against libvterm (see vtref_core.h).
#include "vtref_core.h"

#include <fnmatch.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tool_cli.h"

namespace {

// Our parser is run with firmware level 0, where line-drawing characters keep
// their code-page values; the identity environment answers like a terminal
// with no special set-up.
class ref_env : public vt_env {
 public:
  int fw_level() override { return 0; }
  std::string answerback() override { return "vt220"; }
};
// Static storage keeps the pointer given to em_set_env() valid for the whole run, whichever
// dual_term passes it.
ref_env g_env;

// Takes only the first code point of a cell, so combining marks are ignored. An empty or
// unreadable cell counts as a blank.
uint32_t cell_char(VTermScreen* vs, int r, int c) {
  VTermScreenCell cell;
  VTermPos pos{r, c};
  if (!vterm_screen_get_cell(vs, pos, &cell)) return ' ';
  return cell.chars[0] ? cell.chars[0] : ' ';
}

}  // namespace

// Runs in two passes: a throwaway libvterm and our emulation read the same probe text to fill
// map_, then both sides start afresh for the real stream.
dual_term::dual_term(int mode, int rows, int cols, unsigned seed) : rows_(rows), cols_(cols), rng_(seed) {
  // Learn the line-drawing mapping from both sides.
  for (uint32_t u = 0; u < 256; u++) map_[u] = u;
  {
    VTerm* probe = vterm_new(2, 40);
    vterm_set_utf8(probe, 0);
    VTermScreen* ps = vterm_obtain_screen(probe);
    vterm_screen_reset(ps, 1);
    em_reset_all();
    em_set_env(&g_env);
    em_init(&scr_, mode);
    std::string in = "\033(0";
    // These 31 codes land in columns 0 to 30 of row 0, so column c holds the glyph of 0x60 + c on
    // both sides.
    for (int c = 0x60; c < 0x7f; c++) in += static_cast<char>(c);
    in += "\033(B\r\n\033(A#";
    vterm_input_write(probe, in.data(), in.size());
    static uint8_t x[EM_XMT_SIZE], p[EM_PRN_SIZE], k[EM_CMD_SIZE];
    int pl = 0, kl = 0;
    em_ods(&scr_, reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()), x, p, &pl, k, &kl);
    // For example, column 17 is 0x71 ('q'), a horizontal line: libvterm shows U+2500, so
    // map_[0x2500] becomes the byte our screen holds there.
    for (int c = 0; c < 0x1f; c++) {
      uint32_t u = cell_char(ps, 0, c);
      if (u < 256 * 256) map_[u] = scr_.chars[c];
    }
    // The probe ends with '#' under the UK set, at the start of row 1. Our grid is stored row
    // after row, so that cell has index scr_.columns.
    uint32_t pound = cell_char(ps, 1, 0);
    if (pound < 256 * 256) map_[pound] = scr_.chars[scr_.columns];
    vterm_free(probe);
  }
  // The second reset is needed because the probe left text on our screen and the UK set selected,
  // which would change how the real stream is shown.
  em_reset_all();
  em_set_env(&g_env);
  em_init(&scr_, mode);
  if (rows != 24 || cols != 80) em_set_geometry(&scr_, rows, cols);
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 0);
  vterm_screen_reset(vterm_obtain_screen(vt_), 1);
}

dual_term::~dual_term() {
  if (vt_) vterm_free(vt_);
}

std::string dual_term::feed(const std::string& bytes) {
  std::string replies;
  static uint8_t x[EM_XMT_SIZE], p[EM_PRN_SIZE], k[EM_CMD_SIZE];
  size_t at = 0;
  while (at < bytes.size()) {
    // Pieces are 1 to 64 bytes long, cut to what remains. The same seed and the same calls give
    // the same splits, so a failure can be repeated.
    size_t n = 1 + rng_() % 64;
    if (n > bytes.size() - at) n = bytes.size() - at;
    int pl = 0, kl = 0;
    int xl = em_ods(&scr_, reinterpret_cast<const uint8_t*>(bytes.data() + at), static_cast<int>(n), x, p, &pl, k,
                    &kl);
    // The reply buffer is reused for the next piece, so its bytes are copied out here. Printer and
    // command output is dropped.
    replies.append(reinterpret_cast<char*>(x), static_cast<size_t>(xl));
    at += n;
  }
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  return replies;
}

std::string dual_term::our_row(int r) const {
  if (r >= scr_.rows) return std::string(static_cast<size_t>(cols_), ' ');
  // Rows are found by our current width but cut or padded to cols_. With 132 columns against a
  // cols_ of 80, row 2 starts at byte 264 and its first 80 bytes are taken.
  std::string s(reinterpret_cast<const char*>(scr_.chars) + r * scr_.columns,
                static_cast<size_t>(std::min<int>(scr_.columns, cols_)));
  s.resize(static_cast<size_t>(cols_), ' ');
  return s;
}

std::string dual_term::their_row(int r) const {
  VTermScreen* vs = vterm_obtain_screen(vt_);
  std::string s;
  for (int c = 0; c < cols_; c++) {
    uint32_t u = cell_char(vs, r, c);
    // A code point from 256 up that the probe did not produce still has 0 in map_, so it appears
    // as a zero byte; those beyond the BMP become '?'.
    s += static_cast<char>(u < 256 * 256 ? map_[u] : '?');
  }
  return s;
}

void dual_term::our_cursor(int* r, int* c) const {
  *r = em_cursor_row();
  *c = em_cursor_col();
}

void dual_term::their_cursor(int* r, int* c) const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  *r = pos.row;
  *c = pos.col;
}

std::vector<vtref_diff> dual_term::compare() {
  std::vector<vtref_diff> d;
  for (int r = 0; r < rows_; r++) {
    std::string a = our_row(r), b = their_row(r);
    // Row numbers count from 0, and whitelist patterns must match this exact text.
    if (a != b) d.push_back({"row " + std::to_string(r), a, b});
  }
  int ar, ac, br, bc;
  our_cursor(&ar, &ac);
  their_cursor(&br, &bc);
  if (ar != br || ac != bc)
    d.push_back({"cursor", std::to_string(ar) + "," + std::to_string(ac), std::to_string(br) + "," + std::to_string(bc)});
  return d;
}

bool whitelist::load(const std::string& path, std::string* err) {
  std::string text, why;
  if (!toolcli::read_file(path, text, why)) {
    *err = path + ": " + why;
    return false;
  }
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines are counted too, so the number in a message is the true line of the
    // file.
    n++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream ss(line);
    whitelist_entry e;
    std::string item_kind;
    ss >> e.source >> e.checkpoint >> item_kind;
    // A row item is two words in the file and is joined again here: "vi w3 row 7 why" gives item
    // "row 7" and reason "why".
    if (item_kind == "row") {
      std::string rows;
      ss >> rows;
      e.item = "row " + rows;
    } else {
      e.item = item_kind;
    }
    std::getline(ss, e.reason);
    size_t r0 = e.reason.find_first_not_of(" \t");
    e.reason = r0 == std::string::npos ? "" : e.reason.substr(r0);
    e.line = n;
    // Stops at the first bad line; entries read before it stay in the list.
    if (e.source.empty() || e.checkpoint.empty() || e.item.empty() || e.reason.empty()) {
      *err = path + ":" + std::to_string(n) + ": needs SOURCE CHECKPOINT ITEM and a reason";
      return false;
    }
    entries_.push_back(e);
  }
  return true;
}

// The first matching entry wins and only its use count grows, so a later overlapping entry can
// remain unused.
bool whitelist::covers(const std::string& source, const std::string& checkpoint, const std::string& item) {
  for (whitelist_entry& e : entries_) {
    if (fnmatch(e.source.c_str(), source.c_str(), 0) != 0) continue;
    if (fnmatch(e.checkpoint.c_str(), checkpoint.c_str(), 0) != 0) continue;
    // The whole item must match: "row 1" covers one row, while "row 1*" also covers rows 10 to 19.
    if (fnmatch(e.item.c_str(), item.c_str(), 0) != 0) continue;
    e.used++;
    return true;
  }
  return false;
}

// Trailing blanks are dropped first, so an all-blank row gives an empty string.
std::string vtref_show(const std::string& s) {
  std::string o;
  size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') end--;
  char buf[8];
  for (size_t i = 0; i < end; i++) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f) {
      o += static_cast<char>(b);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      o += buf;
    }
  }
  return o;
}

std::vector<std::string> vtref_vterm_rows(const std::string& bytes, int rows, int cols) {
  std::vector<std::string> out;
  if (rows < 1 || cols < 1) return out;
  VTerm* vt = vterm_new(rows, cols);
  vterm_set_utf8(vt, 0);
  VTermScreen* vs = vterm_obtain_screen(vt);
  vterm_screen_reset(vs, 1);
  if (!bytes.empty()) vterm_input_write(vt, bytes.data(), bytes.size());
  for (int r = 0; r < rows; r++) {
    std::string row;
    for (int c = 0; c < cols; c++) {
      uint32_t u = cell_char(vs, r, c);
      // No line-drawing mapping is applied here, unlike their_row(), so box characters come out as
      // '?'.
      row += u < 256 ? static_cast<char>(u) : '?';
    }
    out.push_back(row);
  }
  vterm_free(vt);
  return out;
}

namespace {

// Accepts capitals only, as "%02X" writes them; -1 marks any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of one dump line ("%02X " groups from column 0), at most `want`.
bool dump_line(const std::string& line, size_t want, std::string* out) {
  size_t n = std::min<size_t>(want, 16);
  // The blank after the last group may be missing: 16 bytes need 47 characters, 3 bytes need 8.
  if (line.size() < n * 3 - 1) return false;
  for (size_t i = 0; i < n; i++) {
    int hi = hex_digit(line[i * 3]), lo = hex_digit(line[i * 3 + 1]);
    // On a bad group the bytes decoded before it have already been added to *out.
    if (hi < 0 || lo < 0 || (i * 3 + 2 < line.size() && line[i * 3 + 2] != ' ')) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

std::string vtref_log_bytes(const std::string& log_text, const std::string& marker, bool* complete) {
  std::vector<std::string> lines;
  std::istringstream in(log_text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  std::string bytes;
  bool whole = true;
  const std::string tail = " bytes";
  for (size_t i = 0; i < lines.size(); i++) {
    std::string l = lines[i];
    while (!l.empty() && l.back() == ' ') l.pop_back();
    size_t at = l.rfind(marker + " ");
    if (at == std::string::npos || l.size() < tail.size() || l.compare(l.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    // With marker "recv", the line "12:00 recv 20 bytes" gives "20".
    const std::string count = l.substr(at + marker.size() + 1, l.size() - tail.size() - at - marker.size() - 1);
    // Lines without a plain count are passed over as ordinary log text. The six-digit limit also
    // keeps std::stoul from overflowing.
    if (count.empty() || count.size() > 6 || count.find_first_not_of("0123456789") != std::string::npos) continue;
    size_t left = static_cast<size_t>(std::stoul(count));
    while (left > 0) {
      // A count of 20 takes two lines, 16 bytes and then 4. A count of 0 takes none.
      if (i + 1 >= lines.size() || !dump_line(lines[i + 1], left, &bytes)) {
        whole = false;
        break;
      }
      // Moves the outer index past the dump line, so it is not searched for the marker.
      i++;
      left -= std::min<size_t>(left, 16);
    }
    if (!whole) break;
  }
  if (complete) *complete = whole;
  return bytes;
}
