// engtool vt: feeds a host byte stream to the VT/HP emulation and prints the
// resulting screen, attributes, cursor, replies, TIP records and printer bytes.
//
//   engtool vt --emul 100|220|92 [--rows R --cols C] [--chunk N] < STREAM
//
// The stream is read from standard input and given to em_ods() in pieces of
// --chunk bytes (default 512), the way the session engine hands over host
// records; replies are collected over all pieces. Output:
//   screen RxC cursor ROW,COL (0-based) mode M bells B
//   one line per row, "NN|text" with bytes outside 20..7E as \xHH
//   attrs: one line per run of equal non-zero attribute bytes
//   replies / records / printer: C-escaped
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "em.h"
#include "tool_cli.h"

namespace {

std::string escaped(const uint8_t* p, size_t n) {
  std::string s;
  char buf[8];
  for (size_t i = 0; i < n; i++) {
    uint8_t b = p[i];
    if (b == '\\') s += "\\\\";
    else if (b == 0x1b) s += "\\e";
    else if (b == '\r') s += "\\r";
    else if (b == '\n') s += "\\n";
    else if (b >= 0x20 && b < 0x7f) s += static_cast<char>(b);
    else {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      s += buf;
    }
  }
  return s;
}

int usage(const std::string& what) {
  return toolcli::usage_error("engtool vt", what, "usage: engtool vt --emul 100|220|92 [--rows R --cols C] [--chunk N] < STREAM");
}

}  // namespace

int vt_main(int argc, char** argv) {
  int emul = 0, rows = 0, cols = 0, chunk = 512;
  for (int i = 0; i < argc; i++) {
    std::string a = argv[i];
    if (a != "--emul" && a != "--rows" && a != "--cols" && a != "--chunk") return usage(toolcli::bad_word(a));
    if (i + 1 >= argc) return usage(a + " needs a value");
    const char* v = argv[++i];
    // Each a number in its range, or the option and the value named.
    const long long hi = a == "--rows" ? EM_MAX_ROWS : a == "--cols" ? EM_MAX_COLS : a == "--emul" ? 220 : INT_MAX;
    int n = 0;
    if (!toolcli::parse_number(v, 1, hi, n)) return usage(toolcli::bad_number(a, v, 1, hi));
    if (a == "--emul") emul = n;
    else if (a == "--rows") rows = n;
    else if (a == "--cols") cols = n;
    else chunk = n;
  }
  if (emul != EM_MODE_HP && emul != EM_MODE_VT100 && emul != EM_MODE_VT220) return usage("--emul must be 100, 220 or 92");
  std::string input;
  char buf[65536];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) input.append(buf, static_cast<size_t>(n));

  em_screen scr;
  if (!em_init(&scr, emul)) return usage("--emul must be 100, 220 or 92");
  if (rows || cols) em_set_geometry(&scr, rows ? rows : scr.rows, cols ? cols : scr.columns);
  std::string replies, records, printer;
  static uint8_t x[EM_XMT_SIZE], p[EM_PRN_SIZE], c[EM_CMD_SIZE];
  for (size_t at = 0; at < input.size(); at += static_cast<size_t>(chunk)) {
    int len = static_cast<int>(std::min(input.size() - at, static_cast<size_t>(chunk)));
    int pl = 0, cl = 0;
    int xl = em_ods(&scr, reinterpret_cast<const uint8_t*>(input.data() + at), len, x, p, &pl, c, &cl);
    replies.append(reinterpret_cast<char*>(x), static_cast<size_t>(xl));
    printer.append(reinterpret_cast<char*>(p), static_cast<size_t>(pl));
    records.append(reinterpret_cast<char*>(c), static_cast<size_t>(cl));
  }
  std::printf("screen %dx%d cursor %d,%d mode %d bells %d\n", scr.rows, scr.columns, em_cursor_row(),
              em_cursor_col(), emul, scr.bells);
  for (int r = 0; r < scr.rows; r++) {
    const uint8_t* row = scr.chars + r * scr.columns;
    size_t len = static_cast<size_t>(scr.columns);
    while (len > 0 && row[len - 1] == ' ') len--;
    std::printf("%02d|%s\n", r, escaped(row, len).c_str());
  }
  std::printf("attrs\n");
  for (int r = 0; r < scr.rows; r++) {
    const uint8_t* a = scr.attrs + r * scr.columns;
    for (int col = 0; col < scr.columns;) {
      int e = col;
      while (e < scr.columns && a[e] == a[col]) e++;
      if (a[col]) std::printf("  row %d col %d-%d attr %02X\n", r, col, e - 1, a[col]);
      col = e;
    }
  }
  std::printf("replies \"%s\"\n", escaped(reinterpret_cast<const uint8_t*>(replies.data()), replies.size()).c_str());
  std::printf("records \"%s\"\n", escaped(reinterpret_cast<const uint8_t*>(records.data()), records.size()).c_str());
  std::printf("printer \"%s\"\n", escaped(reinterpret_cast<const uint8_t*>(printer.data()), printer.size()).c_str());
  return 0;
}
