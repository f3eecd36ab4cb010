// The input-field editor and the default terminal state.
//
// A TIP G frame (row, column, length, flags, optional extended flags and a
// default text) opens one field; CollectInputField runs it: GetInputField
// loads the field state, InputKeyLoop reads input units (ReadInputKey: a
// pending scanned character, a new scan, a console key, a byte of the serial
// input port) and acts on each by its flag byte: data characters are checked
// (ValidateFieldChar), converted and stored at the cursor, editing keys run
// the local functions (ProcessEditKey), terminating keys end the field once
// the length rule holds. SendFieldToHost then builds the "G" reply. While it
// waits, the loop keeps the host session polled, so host data that arrives
// while the user types ends the field without a reply. With collect toggle
// (Y F) a field that has its ending key goes on taking the keys already
// waiting, as far as its buffer holds them; host data arriving then does not
// cost those keys: the complete field is replied first.
//
// Scans are not typed keys: their characters come from the scanner server as
// one unit, are refused as a whole when the field takes no scans, never
// auto-enter the field, and end with the Z C key unless scans end without a
// key; the reply's category says 'S' (or 'I' with the symbology id).
//
// The options that shape fields (TIP Y C to Y J, Z A, Z C, Z J, Z L, X I)
// persist across fields until changed or until SetDeviceDefaults, which also
// resets the session settings (LinkState) and the keyboard options.
// LocalInputField runs the same editor for the local screens, without a reply.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core.h"
#include "zelutil.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr int kFieldMax = 100;

struct Options {
  bool clear_first = false;     // Y C
  bool sticky = false;          // Y D (stored)
  bool ctl_chars = false;       // Y E
  bool collect_toggle = false;  // Y F
  bool line_wrap = false;       // Y G
  bool ext_reply = false;       // Y H
  bool send_to_cursor = false;  // Y I
  bool move_cursor = true;      // Y J
  bool length_check = true;     // Z A
  int auto_key = 13;            // Z C
  uint8_t prompt = '_';         // Z J
  bool return_unchanged = false;  // Z L
  bool symbology = false;       // X I
};

struct Field {
  int row = 1, col = 1, len = 0;
  uint8_t data[kFieldMax + 1] = {};
  int dlen = 0, cursor = 0;
  uint8_t deflt[kFieldMax + 1] = {};
  int deflen = 0;
  bool hidden = false, no_auto = false, prompt_show = false;
  int form = 0, mode = 0, length_rule = 0, attr = 7;
  bool wrap = true;
  int shown = 0;  // characters drawn by the last redraw
  // scans
  uint8_t scan[80] = {};
  int scan_pending = 0, scan_index = 0;
  bool scanning = false;     // a scan's units are being handed out
  bool unit_scan = false;    // the current unit came from a scan
  bool scan_key_due = false; // the scan's end key is still to come
  bool long_scan = false;
  bool scan_noend = false;   // scans end without a key (thick, scank "noop")
  bool scanned = false;      // the field holds scanned data
  // run
  bool edited = false, replaced = false, toggle = false;
  bool key_set = false;
  int term_key = 0;
  uint32_t last_input = 0;
  uint32_t timeout_ms = 0;
};

Options g_opt;
Field g_f;
KeyOptions g_keys;

int report_bad(const char* name, int value) {
  ReportError(6, name, value, __FILE__, __LINE__);
  return ZR_REPORTED;
}

// A binary 0/1 option byte.
int binary_option(const uint8_t* f, bool& target, const char* name, bool invert = false) {
  if (f[3] > 1) return report_bad(name, f[3]);
  target = (f[3] == 1) != invert;
  return 0;
}

// A character '0'/'1' option.
int char_option(const uint8_t* f, bool& target, const char* name) {
  if (f[3] != '0' && f[3] != '1') return report_bad(name, f[3]);
  target = f[3] == '1';
  return 0;
}

bool three_digits(const uint8_t* p, int& value) {
  if (!std::isdigit(p[0]) || !std::isdigit(p[1]) || !std::isdigit(p[2])) return false;
  value = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
  return true;
}

bool scank_noop() {
  if (!Core().thick || !Core().cfg_path[0]) return false;
  FILE* f = plat::open_device_file(Core().cfg_path, "r");
  if (!f) return false;
  bool noop = false;
  std::string line;
  while (plat::read_line(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.compare(0, eq, "scank") != 0) continue;
    std::string v = line.substr(eq + 1);
    size_t semi = v.find(';');
    if (semi != std::string::npos) v.resize(semi);
    noop = v == "noop";
  }
  std::fclose(f);
  return noop;
}

bool takes_scans() { return g_f.form != 3; }
bool takes_keys() { return g_f.form != 2; }

// Screen place of field position `pos`.
void place_of(int pos, int& row, int& col) {
  const int cols = Dev().cols > 0 ? Dev().cols : 1;
  if (g_f.wrap) {
    int off = g_f.col - 1 + pos;
    row = g_f.row + off / cols;
    col = off % cols + 1;
  } else {
    row = g_f.row;
    col = g_f.col + pos;
    if (col > cols) col = cols;
  }
}

int scroll_width() {
  int w = Dev().cols - g_f.col + 1;
  return w < 1 ? 1 : w;
}

int scroll_start() {
  const int w = scroll_width();
  return g_f.cursor > w - 1 ? g_f.cursor - w + 1 : 0;
}

uint8_t shown_char(int i) {
  if (i < g_f.dlen) return g_f.hidden ? g_opt.prompt : g_f.data[i];
  return g_f.prompt_show ? g_opt.prompt : ' ';
}

}  // namespace

KeyOptions& Keys() { return g_keys; }

// ---------------------------------------------------------------- drawing

void PlaceFieldCursor() {
  int row, col;
  if (g_opt.move_cursor) {
    int pos = g_f.cursor;
    if (!g_f.wrap) pos -= scroll_start();
    place_of(pos, row, col);
  } else {
    row = g_f.row;
    col = g_f.col;
  }
  ConSetCursor(row, col);
}

void RedrawField() {
  uint8_t line[kFieldMax + 1];
  const bool whole = g_f.prompt_show || g_f.dlen >= g_f.len;
  if (g_f.wrap) {
    int n = whole ? g_f.len : g_f.dlen;
    if (n < g_f.shown && n < g_f.len) n = g_f.shown < g_f.len ? g_f.shown : g_f.len;  // blank what shrank
    if (n > kFieldMax) n = kFieldMax;
    for (int i = 0; i < n; ++i) line[i] = shown_char(i);
    if (n > 0) ConWriteAt(g_f.row, g_f.col, line, n, g_f.attr);
    g_f.shown = g_f.dlen;
  } else {
    const int w = scroll_width(), start = scroll_start();
    int n = g_f.dlen > g_f.shown ? g_f.dlen - start : g_f.shown - start;
    if (g_f.prompt_show) n = w;
    if (n > w) n = w;
    if (n > kFieldMax) n = kFieldMax;
    const int end = g_f.len > g_f.dlen ? g_f.len : g_f.dlen;
    for (int i = 0; i < n; ++i) line[i] = start + i < end ? shown_char(start + i) : ' ';
    if (n > 0) ConWriteAt(g_f.row, g_f.col, line, n, g_f.attr);
    g_f.shown = g_f.dlen;
  }
  PlaceFieldCursor();
}

void EchoFieldChar(uint8_t c, int pos) {
  if (g_f.toggle) return;
  if (pos >= g_f.len && !g_opt.length_check) return;
  if (pos >= g_f.len) return;
  if (!g_f.wrap && pos - scroll_start() >= scroll_width()) {
    RedrawField();
    return;
  }
  if (!g_f.wrap && scroll_start() > 0) {
    RedrawField();
    return;
  }
  int row, col;
  place_of(g_f.wrap ? pos : pos - scroll_start(), row, col);
  ConWriteAt(row, col, &c, 1, g_f.attr);
  if (g_f.shown < pos + 1) g_f.shown = pos + 1;
}

void ClearFieldError() {}

void ShowFieldError(int entry) {
  g_f.scan_pending = 0;
  g_f.scanning = false;
  g_f.scan_key_due = false;
  ConFlushKeys();
  DisplayMessage(entry, nullptr, 112, 1, takes_scans() ? 1 : 0);
  PlaceFieldCursor();
}

void ClearInputField() {
  g_f.dlen = 0;
  g_f.cursor = 0;
  std::memset(g_f.data, 0, sizeof g_f.data);
  RedrawField();
}

// ---------------------------------------------------------------- checks

int ValidateFieldChar(uint8_t c) {
  if (g_opt.length_check && g_f.cursor >= g_f.len && !g_f.toggle) {
    ShowFieldError(1);
    return 0;
  }
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  const bool digit = c >= '0' && c <= '9';
  switch (g_f.mode) {
    case 0:
      if ((c < 32 || c > 127) && !g_opt.ctl_chars) {
        ShowFieldError(8);
        return 0;
      }
      return 1;
    case 1:
      if (!letter && c != ' ') {
        ShowFieldError(2);
        return 0;
      }
      return 1;
    case 2:
      if (!digit && c != '-' && c != '.') {
        ShowFieldError(6);
        return 0;
      }
      return 1;
    default:
      if (!letter && !digit && c != ' ' && c != '-' && c != '.') {
        ShowFieldError(5);
        return 0;
      }
      return 1;
  }
}

int ValidateFieldLength() {
  const bool ok = g_f.length_rule == 1 ? g_f.dlen >= 1 : g_f.length_rule == 2 ? g_f.dlen == g_f.len : true;
  if (!ok) ShowFieldError(18);
  return ok ? 1 : 0;
}

uint8_t ConvertCase(uint8_t c) {
  if (g_keys.case_conv == 1) return uint8_t(std::toupper(c));
  if (g_keys.case_conv == 2) return uint8_t(std::tolower(c));
  return c;
}

// ---------------------------------------------------------------- editing

void ProcessEditKey(int code) {
  Field& f = g_f;
  switch (code) {
    case 1:  // backspace
      if (f.cursor > 0) {
        std::memmove(f.data + f.cursor - 1, f.data + f.cursor, size_t(f.dlen - f.cursor));
        --f.cursor;
        --f.dlen;
      }
      break;
    case 2:
      if (f.cursor > 0) --f.cursor;
      break;
    case 3:
      if (f.cursor < f.dlen) ++f.cursor;
      break;
    case 4:
      f.dlen = 0;
      f.cursor = 0;
      break;
    case 5:
      f.dlen = f.cursor;
      break;
    case 6:
      // With length checking the data stays within the field: a full field
      // takes no blank (nothing is pushed off its end).
      if ((f.cursor < f.dlen || f.cursor < f.len) && !(g_opt.length_check && f.dlen >= f.len)) {
        int top = f.dlen < kFieldMax ? f.dlen : kFieldMax - 1;
        std::memmove(f.data + f.cursor + 1, f.data + f.cursor, size_t(top - f.cursor));
        f.data[f.cursor] = ' ';
        if (f.dlen < kFieldMax) ++f.dlen;
      }
      break;
    case 7:
      if (f.cursor < f.dlen) {
        std::memmove(f.data + f.cursor, f.data + f.cursor + 1, size_t(f.dlen - f.cursor - 1));
        --f.dlen;
      }
      break;
    case 8:
      f.cursor = 0;
      break;
    case 9:
      f.cursor = f.dlen;
      while (f.cursor > 0 && (f.data[f.cursor - 1] == ' ' || f.data[f.cursor - 1] == '_')) --f.cursor;
      break;
    default:
      return;
  }
  f.data[f.dlen] = 0;
  if (code == 1 || code == 2 || code == 3 || code == 4 || code == 5 || code == 7) f.edited = true;
  if (code == 1 || code == 4 || code == 5 || code == 7) f.replaced = true;
  RedrawField();
}

// ---------------------------------------------------------------- input units

int ReadInputKey(uint8_t key[2]) {
  Field& f = g_f;
  f.unit_scan = false;
  if (f.scanning) {
    if (f.scan_index < f.scan_pending) {
      key[0] = 0;
      key[1] = f.scan[f.scan_index++];
      f.unit_scan = true;
      return 0;
    }
    f.scanning = false;
    if (f.long_scan) {
      int n = f.len < Dev().scan_size ? f.len : Dev().scan_size;
      if (n > 0) ConWriteAt(f.row, f.col, Dev().scan_buf, n, f.attr);
    }
    if (f.scan_key_due) {
      f.scan_key_due = false;
      key[0] = uint8_t(0x80 | ((g_opt.auto_key / 256) & 3));
      key[1] = uint8_t(g_opt.auto_key % 256);
      f.unit_scan = true;
      return 0;
    }
  }
  uint8_t data[80];
  int n = 0;
  if (ScanGetData(data, &n) == 0) {
    if (!takes_scans()) {
      ShowFieldError(16);
      return ZR_NONE;
    }
    if (f.form == 1 && f.edited && !f.scanned) {
      ShowFieldError(15);
      return ZR_NONE;
    }
    if (n < 0) n = 0;
    if (n > int(sizeof f.scan)) n = int(sizeof f.scan);
    f.long_scan = n == 1 && data[0] == 0 && Dev().scan_size >= 80;
    if (f.long_scan) {
      // The scan stays in the scan buffer for TIP Y K; the field holds only
      // the one-byte marker, which needs no checking and is not echoed.
      f.data[0] = 0;
      f.dlen = 1;
      f.cursor = 1;
      f.scan_pending = 0;
    } else {
      std::memcpy(f.scan, data, size_t(n));
      f.scan_pending = n;
    }
    f.scan_index = 0;
    f.scanning = true;
    f.scanned = true;
    f.scan_key_due = !f.scan_noend;
    return ReadInputKey(key);
  }
  if (ConGetKey(key) == 0) {
    if (!takes_keys()) {
      ShowFieldError(17);
      return ZR_NONE;
    }
    return 0;
  }
  uint8_t b = 0;
  if (SerialReadByte(&b) == 0) {
    if (b == 13) key[0] = 128, key[1] = 13;
    else if (b == 9) key[0] = 129, key[1] = '#';
    else key[0] = 0, key[1] = b;
    return 0;
  }
  return ZR_NONE;
}

namespace {

void set_term(int key) {
  g_f.term_key = key;
  g_f.key_set = true;
}

}  // namespace

int InputKeyLoop(int poll) {
  Field& f = g_f;
  f.last_input = GetTicks();
  for (;;) {
    AutoScanTick();
    // A complete field (its ending key is set) that goes on collecting the
    // keys already waiting stops when it has no more room: the keys behind
    // stay queued for the next field.
    if (f.key_set && f.toggle && !f.scanning && f.cursor >= kFieldMax) return 0;
    if (!f.scanning) {
      if (poll) {
        int r = TO_Poll();
        // Host data ends an unfinished field without a reply; a complete
        // one still goes to the host with every key it took, and the host
        // data waits behind it.
        if (r == 0) return f.key_set ? 0 : 8;
        if (r == ZR_FATAL) return ZR_FATAL;
        if (r == ZR_EXIT_PENDING) return ZR_EXIT_PENDING;
      } else {
        PollControlSockets();
        if (Core().pending_exit != -1) return ZR_EXIT_PENDING;
      }
    }
    uint8_t key[2] = {};
    int r = ReadInputKey(key);
    if (r == ZR_NONE) {
      if (f.toggle) {
        f.toggle = false;
        if (f.key_set) return 0;
      }
      if (f.timeout_ms && plat::clock::tick_elapsed(f.last_input, GetTicks()) > f.timeout_ms) {
        TermPowerDown();
        f.last_input = GetTicks();
      }
      continue;
    }
    if (r != 0) return r;
    f.last_input = GetTicks();
    const uint8_t flag = key[0], code = key[1];
    const bool from_scan = f.unit_scan;
    if (flag == 255) {
      if (ValidateFieldLength()) set_term(65280 + code);
    } else if (flag & 0x80) {
      if (ValidateFieldLength()) {
        const int k = code + (flag & 3) * 256;
        if (g_opt.collect_toggle && !from_scan && !f.toggle) {
          f.toggle = true;
          set_term(k);
        } else {
          f.toggle = false;
          set_term(k);
        }
      }
    } else if ((flag & 0x40) && code < 128) {
      if (g_keys.local_keys) {
        ProcessEditKey(code);
      } else {
        switch (code) {
          case 1: set_term(8); break;
          case 2: set_term(295); break;
          case 3: set_term(296); break;
          case 5: set_term(300); break;
          case 7: set_term(127); break;
          default: break;
        }
      }
    } else if (flag & 0x40) {
      DeviceKeyFunction(code);
    } else {
      if (!ValidateFieldChar(code)) continue;  // the error also ended any scan
      if (g_opt.clear_first && !f.edited) {
        f.dlen = 0;
        f.cursor = 0;
        f.replaced = true;
        RedrawField();
      }
      uint8_t c = ConvertCase(code);
      if (f.cursor < kFieldMax) {
        f.data[f.cursor] = c;
        if (f.cursor == f.dlen) ++f.dlen;
        ++f.cursor;
        f.data[f.dlen] = 0;
        f.edited = true;
        if (!f.long_scan) EchoFieldChar(f.hidden ? g_opt.prompt : c, f.cursor - 1);
        PlaceFieldCursor();
      }
      if (!f.no_auto && f.cursor >= f.len && !f.toggle && (!from_scan || f.scan_noend)) {
        if (g_opt.collect_toggle) {
          f.toggle = true;
          set_term(0);
        } else {
          set_term(g_opt.auto_key);
        }
      }
    }
    if (f.key_set && !f.toggle) return 0;
  }
}

// ---------------------------------------------------------------- the field

int GetInputField(const uint8_t* frame) {
  Field& f = g_f;
  const int length = frame[1];
  f.row = frame[2];
  f.col = frame[3];
  f.len = frame[4] > kFieldMax ? kFieldMax : frame[4];
  const int flags = frame[5];
  int xflags = 0, text = 6;
  if (flags & 0x80) {
    xflags = length >= 5 ? frame[6] : 0;
    text = 7;
  }
  f.hidden = flags & 1;
  f.no_auto = flags & 2;
  f.form = (flags >> 2) & 3;
  f.mode = (flags >> 4) & 3;
  f.prompt_show = flags & 0x40;
  f.length_rule = xflags & 3;
  f.attr = (xflags & 4) ? 112 : 7;
  if (xflags & 8) {
    ConFlushKeys();
    ScanFlush();
  }
  // The default text: what the frame holds, at most the field length and 100.
  int n = length + 2 - text;
  if (n < 0) n = 0;
  if (n > f.len) n = f.len;
  if (n > kFieldMax) n = kFieldMax;
  std::memcpy(f.deflt, frame + text, size_t(n));
  f.deflt[n] = 0;
  f.deflen = n;
  return 0;
}

int SendFieldToHost() {
  Field& f = g_f;
  int n = f.dlen;
  bool lower = f.replaced;
  const bool scan = f.scanned;
  if (g_opt.send_to_cursor && !scan) {
    const int k = f.term_key;
    if (f.cursor < f.dlen && (k == 319 || k == 320 || k == 321)) {
      n = f.cursor;
      lower = true;
    } else {
      while (n > 0 && f.data[n - 1] == '_') --n;
    }
  }
  if (!g_opt.return_unchanged && n == f.deflen && std::memcmp(f.data, f.deflt, size_t(n)) == 0) n = 0;
  char category = scan ? 'S' : 'K';
  if (scan && f.scan_noend && f.long_scan) {
    category = 'S';
    n = 1;
  }
  const bool with_id = scan && g_opt.symbology;
  if (with_id) category = 'I';
  if (lower) category = char(std::tolower(category));
  // A key code has three digits in the reply; a code beyond 999 (a console
  // control) has no representation and goes as 999 rather than overrun.
  int key = f.term_key;
  if (key < 0) key = 0;
  if (key > 999) key = 999;
  uint8_t reply[3 + 3 + 3 + 1 + kFieldMax];
  int p = 0;
  reply[p++] = 'G';
  reply[p++] = uint8_t(category);
  reply[p++] = uint8_t(n + (g_opt.ext_reply ? 3 : 0) + (with_id ? 1 : 0));
  reply[p++] = uint8_t('0' + key / 100);
  reply[p++] = uint8_t('0' + key / 10 % 10);
  reply[p++] = uint8_t('0' + key % 10);
  if (g_opt.ext_reply) {
    reply[p++] = uint8_t(f.row);
    reply[p++] = uint8_t(f.col);
    reply[p++] = uint8_t(f.len);
  }
  if (with_id) reply[p++] = 'A';  // the scanner server delivers no symbology: id 0
  std::memcpy(reply + p, f.data, size_t(n));
  p += n;
  return SendToHost(reply, p);
}

int CollectInputField(const uint8_t* frame, int send, int poll, char* data_out, int* key_out) {
  Field& f = g_f;
  f = Field{};
  f.scan_noend = scank_noop();
  const int tf = Link().terminal_timeout;
  f.timeout_ms = tf > 0 ? uint32_t(tf / 18) * 1000u : uint32_t(-(int64_t)tf) * 1000u;
  GetInputField(frame);
  f.wrap = g_opt.line_wrap || f.col + f.len - 1 <= Dev().cols;
  if (takes_scans()) ScanOn();
  else ScanOff();
  std::memcpy(f.data, f.deflt, size_t(f.deflen));
  f.dlen = f.deflen;
  f.cursor = send ? 0 : f.dlen;
  RedrawField();

  int r = InputKeyLoop(poll);
  AfterKeyHook();
  if (!g_keys.type_ahead) ScanOff();
  int result = r;
  if (r == 0) {
    if (send) result = SendFieldToHost();
    if (data_out) {
      std::memcpy(data_out, f.data, size_t(f.dlen));
      data_out[f.dlen] = 0;
    }
    if (key_out) *key_out = f.term_key;
    if (f.hidden && f.dlen > 0) {
      uint8_t blanks[kFieldMax];
      int n = f.dlen < f.len ? f.dlen : f.len;
      std::memset(blanks, ' ', sizeof blanks);
      if (n > 0) ConWriteAt(f.row, f.col, blanks, n, f.attr);
    }
  } else if (r == 8) {
    result = 0;
    if (data_out) data_out[0] = 0;
  }
  if (f.prompt_show && (r == 0 || r == 8)) {
    // Once more with blanks in place of the prompt characters (and of the
    // hidden characters, which showed as prompts).
    uint8_t line[kFieldMax];
    int n = f.wrap ? f.len : scroll_width();
    if (n > kFieldMax) n = kFieldMax;
    const int start = f.wrap ? 0 : scroll_start();
    for (int i = 0; i < n; ++i) {
      const int pos = start + i;
      line[i] = (pos < f.dlen && !f.hidden && f.data[pos] != g_opt.prompt) ? f.data[pos] : ' ';
    }
    if (n > 0) ConWriteAt(f.row, f.col, line, n, f.attr);
  }
  return result;
}

int LocalInputField(int row, int col, int len, int flags, int xflags, const char* deflt, char* out, int* key) {
  uint8_t frame[8 + kFieldMax] = {};
  if (len > kFieldMax) len = kFieldMax;
  if (len < 1) len = 1;
  int n = deflt ? int(std::strlen(deflt)) : 0;
  if (n > len) n = len;
  frame[0] = 'G';
  frame[1] = uint8_t(5 + n);
  frame[2] = uint8_t(row);
  frame[3] = uint8_t(col);
  frame[4] = uint8_t(len);
  frame[5] = uint8_t(flags | 0x80);
  frame[6] = uint8_t(xflags);
  if (n > 0) std::memcpy(frame + 7, deflt, size_t(n));
  int term = 0;
  int r = CollectInputField(frame, 0, 0, out, &term);
  if (key) *key = term;
  if (r != 0 && out) out[0] = 0;
  return r == ZR_EXIT_PENDING ? ZR_EXIT_PENDING : 0;
}

// ---------------------------------------------------------------- options

int ClearField(const uint8_t* f) { return binary_option(f, g_opt.clear_first, "ClearField"); }
int StickyKeyState(const uint8_t* f) { return binary_option(f, g_opt.sticky, "StickyKeyState"); }
int ModifyInputFormat(const uint8_t* f) { return binary_option(f, g_opt.ctl_chars, "ModifyInputFormat"); }
int ModifyInputCollection(const uint8_t* f) { return binary_option(f, g_opt.collect_toggle, "ModifyInputCollection"); }
int InputFieldLineWrap(const uint8_t* f) { return binary_option(f, g_opt.line_wrap, "InputFieldLineWrap"); }
int ExtendedGetReturn(const uint8_t* f) { return binary_option(f, g_opt.ext_reply, "ExtendedGetReturn"); }
int SendToCursor(const uint8_t* f) { return binary_option(f, g_opt.send_to_cursor, "SendToCursor"); }
int MoveCursor(const uint8_t* f) { return binary_option(f, g_opt.move_cursor, "MoveCursor", true); }
int InputLengthChecking(const uint8_t* f) { return char_option(f, g_opt.length_check, "InputLengthChecking"); }
int ReturnDataMode(const uint8_t* f) { return char_option(f, g_opt.return_unchanged, "ReturnDataMode"); }

int SymbologyIdSwitch(const uint8_t* f) {
  g_opt.symbology = f[3] != 0;
  return 0;
}

int AutoEnterKey(const uint8_t* f) {
  int v = 0;
  if (!three_digits(f + 3, v)) return report_bad("AutoEnterKey", f[3]);
  g_opt.auto_key = v;
  return 0;
}

int DefaultPromptChar(const uint8_t* f) {
  int v = 0;
  if (!three_digits(f + 3, v) || v > 255) return report_bad("DefaultPromptChar", f[3]);
  g_opt.prompt = uint8_t(v);
  return 0;
}

// ---------------------------------------------------------------- defaults

int SetDeviceDefaults() {
  g_opt = Options{};
  g_keys = KeyOptions{};
  const int debug = Link().debug;
  Link() = LinkState{};
  Link().debug = debug;
  TerminalId id{};
  GetTerminalId(&id);
  Dev().touch = 0;
  ConSetCursorType(0);
  ConSetFontSize(0, 0);
  TermSetBacklightTimeout(0);
  TermSetTerminalTimeout(Link().terminal_timeout);
  TermSetKeyClick(1);
  ScanSetType(0);
  // The defaults kept by the device commands and the radio settings.
  ResetDeviceCommandDefaults();
  ResetPollRate();
  return 0;
}
