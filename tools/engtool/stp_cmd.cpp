// engtool stp: shows the screen update that the screen-update generator
// sends for a change from one screen to another.
//
//   engtool stp OLD NEW [--fw LEVEL] [--mode N] [--size ROWSxCOLS]
//               [--atr MASK] [--blink MASK] [--field ROW,COL,LEN,FLAGS]
//               [--dflt] [--bell N]
//
// OLD and NEW are text files, one screen row a line (shorter lines and
// missing rows are blanks); OLD "-" stands for a terminal whose contents are
// unknown (full repaint). Without --size the screen is as large as the larger
// file. The frames are listed one a line (put texts with their decoded text),
// then the byte count. --atr and --blink set the two attribute masks; a cell
// written in a line of the form "text\tATTRS" takes its attribute from the
// hexadecimal digit at the same column of ATTRS.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stp.h"
#include "tip.h"
#include "tool_cli.h"

namespace {

int stp_usage(const std::string& what) {
  return toolcli::usage_error("engtool stp", what,
                              "usage: engtool stp OLD NEW [--fw LEVEL] [--mode N] [--size ROWSxCOLS] [--atr MASK]\n"
                              "                   [--blink MASK] [--field ROW,COL,LEN,FLAGS] [--dflt] [--bell N]");
}

// A screen size "ROWSxCOLS": each part a decimal count from 1 to `max`,
// checked on its own (so that no product of two large counts is ever made).
bool parse_size(const char* v, int max, int& rows, int& cols) {
  auto part = [max](const char* s, const char* end, int& out) {
    if (s == end || end - s > 9) return false;
    long n = 0;
    for (const char* c = s; c < end; ++c) {
      if (*c < '0' || *c > '9') return false;
      n = n * 10 + (*c - '0');
    }
    if (n < 1 || n > max) return false;
    out = static_cast<int>(n);
    return true;
  };
  const char* x = std::strchr(v, 'x');
  return x && part(v, x, rows) && part(x + 1, x + std::strlen(x), cols);
}

struct screen_file {
  std::vector<std::string> text, attr;
  // False with the reason in `why` when the file cannot be read.
  bool read(const char* path, std::string& why) {
    std::string all;
    if (!toolcli::read_file(path, all, why)) return false;
    for (size_t at = 0; at < all.size();) {
      size_t nl = all.find('\n', at);
      std::string l = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? all.size() : nl + 1;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      size_t tab = l.find('\t');
      attr.push_back(tab == std::string::npos ? "" : l.substr(tab + 1));
      text.push_back(tab == std::string::npos ? l : l.substr(0, tab));
    }
    return true;
  }
  size_t cols() const {
    size_t c = 0;
    for (const auto& l : text) c = std::max(c, l.size());
    return c;
  }
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

void fill(const screen_file& s, int rows, int cols, std::vector<uint8_t>& t, std::vector<uint8_t>& a) {
  t.assign(static_cast<size_t>(rows * cols + 2), ' ');
  a.assign(static_cast<size_t>(rows * cols + 2), 0);
  for (int r = 0; r < rows && r < static_cast<int>(s.text.size()); ++r) {
    const std::string& l = s.text[static_cast<size_t>(r)];
    const std::string& at = s.attr[static_cast<size_t>(r)];
    for (int c = 0; c < cols && c < static_cast<int>(l.size()); ++c) {
      t[static_cast<size_t>(r * cols + c)] = static_cast<uint8_t>(l[static_cast<size_t>(c)]);
      if (c < static_cast<int>(at.size()))
        a[static_cast<size_t>(r * cols + c)] = static_cast<uint8_t>(hex_digit(at[static_cast<size_t>(c)]));
    }
  }
}

std::string shown_text(const std::vector<uint8_t>& v) {
  std::string s = "\"";
  for (uint8_t c : v) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      s += b;
    }
  }
  return s + "\"";
}

void list_frames(const uint8_t* m, size_t n, int fw) {
  size_t off = 0;
  tip_frame_view f;
  int r;
  while ((r = tip_next_frame(m, n, &off, &f)) == 1) {
    const uint8_t* p = f.params;
    if (f.letter == 'P' && f.len >= 2) {
      std::vector<uint8_t> text(p + 2, p + f.len);
      bool coded = fw >= TIP_REV_RLE;
      if (coded) {
        std::vector<uint8_t> plain(256 * 90);
        int k = tip_rle_decode(p + 2, static_cast<size_t>(f.len - 2), plain.data(), plain.size());
        if (k >= 0) text.assign(plain.begin(), plain.begin() + k);
      }
      std::printf("P put-text row=%d col=%d attr=%d bytes=%d chars=%zu %s\n", p[0] & 0x3F, p[1], p[0] >> 6,
                  f.len - 2, text.size(), shown_text(text).c_str());
    } else if (f.letter == 'G' && f.len >= 4) {
      std::vector<uint8_t> rest(p + 4, p + f.len);
      std::printf("G get-field row=%d col=%d len=%d flags=%d%s %s\n", p[0], p[1], p[2], p[3] & 0x7F,
                  (p[3] & 0x80) ? " extended" : "", shown_text(rest).c_str());
    } else if (f.letter == 'C') {
      std::printf("C clear%s\n", f.len == 0 ? " screen" : "");
    } else if (f.letter == 'B' && f.len >= 1) {
      std::printf("B bell count=%d%s\n", p[0], f.len >= 2 ? (" mode=" + std::to_string(p[1])).c_str() : "");
    } else {
      std::vector<uint8_t> rest(p, p + f.len);
      std::printf("%c %s\n", f.letter, shown_text(rest).c_str());
    }
  }
  if (r < 0) std::printf("(frame runs past the end at byte %zu)\n", off);
}

}  // namespace

// The arguments after "stp".
int stp_main(int argc, char** argv) {
  std::vector<const char*> files;
  int fw = 782, mode = 5, rows = 0, cols = 0, atr = 0, blink = 0, bell = 0, dflt = 0;
  int frow = 0, fcol = 0, flen = 0, fflags = 0;
  bool field = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    // A number option's value, or the option and the value named.
    auto number = [&](long long lo, long long hi, int& out, bool hex = false) {
      return toolcli::parse_number(v, lo, hi, out, hex) ? 0 : stp_usage(toolcli::bad_number(a, v, lo, hi));
    };
    int refused = 0;
    if (a == "--fw" && (v = value())) refused = number(0, INT_MAX, fw);
    else if (a == "--mode" && (v = value())) refused = number(0, 255, mode);
    else if (a == "--size" && (v = value())) {
      if (!parse_size(v, TPS_MAX_CELLS, rows, cols))
        return stp_usage(std::string("--size ") + v + ": ROWSxCOLS, each from 1 to " + std::to_string(TPS_MAX_CELLS));
    } else if (a == "--atr" && (v = value())) refused = number(0, 0xFFFF, atr, true);
    else if (a == "--blink" && (v = value())) refused = number(0, 0xFFFF, blink, true);
    else if (a == "--bell" && (v = value())) refused = number(0, INT16_MAX, bell);
    else if (a == "--dflt") dflt = 1;
    else if (a == "--field" && (v = value())) {
      // Four numbers, each the whole of its part.
      int* parts[] = {&frow, &fcol, &flen, &fflags};
      std::string_view rest = v;
      bool whole = true;
      for (size_t k = 0; k < 4 && whole; ++k) {
        const size_t comma = k < 3 ? rest.find(',') : rest.size();
        whole = comma != std::string_view::npos && toolcli::parse_number(rest.substr(0, comma), 0, INT_MAX, *parts[k]);
        if (whole && k < 3) rest.remove_prefix(comma + 1);
      }
      if (!whole) return stp_usage(std::string("--field ") + v + ": ROW,COL,LEN,FLAGS, each a number from 0 to " +
                                   std::to_string(INT_MAX));
      field = true;
    } else if (!a.empty() && (a[0] != '-' || a == "-")) files.push_back(argv[i]);
    else return stp_usage(toolcli::bad_word(a) + (v || i + 1 < argc ? "" : " (or its value is missing)"));
    if (refused) return refused;
  }
  if (files.size() != 2) return stp_usage("give two screen files, OLD and NEW");
  screen_file olds, news;
  bool unknown = std::strcmp(files[0], "-") == 0;
  for (int i = 0; i < 2; ++i) {
    if (i == 0 && unknown) continue;
    std::string why;
    if (!(i == 0 ? olds : news).read(files[static_cast<size_t>(i)], why)) {
      toolcli::file_error("engtool stp", files[static_cast<size_t>(i)], why);
      return 1;
    }
  }
  // Sizes taken from the files are bounded like --size before any product.
  auto bounded = [](size_t n) { return static_cast<int>(std::min<size_t>(n, TPS_MAX_CELLS + 1)); };
  if (rows == 0) rows = bounded(std::max(olds.text.size(), news.text.size()));
  if (cols == 0) cols = bounded(std::max(olds.cols(), news.cols()));
  if (rows < 1 || cols < 1 || rows > 63 || cols > TPS_MAX_CELLS || rows * cols > TPS_MAX_CELLS) {
    std::fprintf(stderr, "engtool: a screen of %dx%d is outside 1 to %d cells (at most 63 rows)\n", rows, cols,
                 TPS_MAX_CELLS);
    return 1;
  }
  tip_set_mode(mode);
  tip_set_rev(fw);
  stp_set_atrmode(atr);
  stp_set_atrmask(blink);
  stp_set_dfltd(dflt);

  std::vector<uint8_t> ot, oa, nt, na;
  fill(olds, rows, cols, ot, oa);
  fill(news, rows, cols, nt, na);
  tps_rec o, n;
  for (tps_rec* r : {&o, &n}) {
    r->size = static_cast<int16_t>(rows * cols);
    r->rows = static_cast<int16_t>(rows);
    r->cols = static_cast<int16_t>(cols);
  }
  o.text = ot.data();
  o.attrs = oa.data();
  n.text = nt.data();
  n.attrs = na.data();
  if (unknown) stp_invalidate(&o);
  n.bell_count = static_cast<int16_t>(bell);
  if (field) {
    n.fields[0] = {static_cast<int16_t>(frow), static_cast<int16_t>(fcol), static_cast<int16_t>(flen),
                   static_cast<int16_t>(fflags)};
    n.field_count = 1;
  }
  std::vector<uint8_t> out(STP_OUT_MAX);
  int k = stp_gen(&n, &o, out.data(), out.size(), field ? 1 : 0);
  if (k < 0) {
    std::fprintf(stderr, "engtool: the generator refused the screens\n");
    return 1;
  }
  if (mode == 0) {
    std::printf("%s\n", shown_text(std::vector<uint8_t>(out.begin(), out.begin() + k)).c_str());
  } else {
    list_frames(out.data(), static_cast<size_t>(k), fw);
  }
  std::printf("%d bytes\n", k);
  return 0;
}
