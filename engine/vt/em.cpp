// Emulator dispatch, keyboard and screen model of the VT/HP emulation.
//
// The thin layer between the session engine and the two parsers:
//   - em_init / em_ods / em_key / em_scan_fields pick the parser of the
//     terminal mode (92 HP 700/92, 100 VT100, 220 VT220);
//   - the output helpers (em_reply, em_cmd, em_print) are the only writers of
//     the three output buffers of an em_ods() call. Replies are appended in the
//     order they are produced, so that two requests in one piece of host output
//     both get an answer; whatever does not fit is dropped whole and traced;
//   - the key tables: built-in lists per mode, the keyboard file, and the key
//     translation em_keycode (cursor-key mode, HP user keys, local echo);
//   - the screen primitives both parsers share: em_fill, em_set_cursor,
//     em_scroll; and crc16 (CRC-16/XMODEM) for the session's screen check.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cfg_load.h"
#include "em_internal.h"
#include "eng_services.h"

namespace {

std::unique_ptr<em_state> g_state;
vt_env g_default_env;

// Key-name table of the engine's key functions (named keys first, the
// character keys by name, then the aliases). The session engine installs
// its own lookup through vt_env; this copy serves tools and tests.
struct key_name {
  const char* name;
  int code;
};
const key_name kNamedKeys[] = {
    {"noop", 0},      {"tab", 1},        {"baktab", 2},     {"escape", 3},    {"up_a", 4},
    {"down_a", 5},    {"left_a", 6},     {"right_a", 7},    {"print", 8},     {"insert", 9},
    {"ins_ln", 10},   {"ins_ch", 11},    {"wins_ch", 12},   {"delete", 13},   {"del_ln", 14},
    {"del_ch", 15},   {"wdel_ch", 16},   {"clr_ln", 17},    {"clr_dsp", 18},  {"erase_f", 19},
    {"home", 20},     {"end", 21},       {"pg_up", 22},     {"pg_dn", 25},    {"v_up", 52},
    {"v_down", 53},   {"v_left", 54},    {"v_right", 55},   {"ctl_w", 88},    {"ctl_x", 78},
    {"ctl_y", 79},    {"ctl_z", 80},     {"ctl_[", 81},     {"ctl_]", 82},    {"find", 83},
    {"remove", 84},   {"select", 85},    {"enter", 86},     {"return", 87},   {"bksp", 90},
    {"newl", 91},     {"ctrl_lbrkt", 155}, {"ctrl_bkslash", 156}, {"ctrl_rbrkt", 157},
    {"ctrl_carat", 158}, {"ctrl_uscore", 159}, {"attn", 83}, {"reset", 84}, {"eof", 19},
    {"clear", 85},    {"pa1", 21},       {"pa2", 24},       {"pa3", 27},
};
const char* const kCharNames[] = {
    "space", "exclaim", "dblquote", "pound", "dollar", "percent", "ampersand", "apostrophe",
    "lparen", "rparen", "asterisk", "plus", "comma", "dash", "period", "slash"};
const char* const kCharNames2[] = {"colon", "semicolon", "lesser", "equals",
                                   "greater", "question", "atsign"};
const char* const kCharNames3[] = {"lbracket", "bkslash", "rbracket", "carat", "uscore", "grave"};
const char* const kCharNames4[] = {"lbrace", "vbar", "rbrace", "tilde", "delete"};

void add_key(em_state& st, int key, const void* seq, int len) {
  if (st.nkeys >= EM_KEYTAB_MAX) return;
  em_key_entry& e = st.keys[st.nkeys++];
  e.key = key;
  e.length = len;
  std::memcpy(e.seq, seq, static_cast<size_t>(len));
}
void add_key(em_state& st, int key, const char* seq) {
  add_key(st, key, seq, static_cast<int>(std::strlen(seq)));
}

void build_builtin_keys(em_state& st) {
  st.nkeys = 0;
  // Common: ctl_a .. ctl_v, ctl_w, ctl_x, ctl_y, ctl_z send 01 .. 1A.
  for (int i = 0; i < 22; i++) {
    uint8_t b = static_cast<uint8_t>(1 + i);
    add_key(st, EMK_CTL_A + i, &b, 1);
  }
  const uint8_t w = 0x17, x = 0x18, y = 0x19, z = 0x1a;
  add_key(st, EMK_CTL_W, &w, 1);
  add_key(st, EMK_CTL_X, &x, 1);
  add_key(st, EMK_CTL_Y, &y, 1);
  add_key(st, EMK_CTL_Z, &z, 1);
  if (st.mode == EM_MODE_HP) {
    add_key(st, EMK_ENTER, "\r");
    add_key(st, EMK_NEWL, "\r");
    add_key(st, EMK_RETURN, "\r");
    add_key(st, EMK_BKSP, "\b");
    add_key(st, emk_pf(1), "\033p\r");
    add_key(st, emk_pf(2), "\033q\r");
    add_key(st, emk_pf(3), "\033r\r");
    add_key(st, emk_pf(4), "\033s\r");
    add_key(st, emk_pf(5), "", 0);
    add_key(st, emk_pf(6), "\033u\r");
    add_key(st, emk_pf(7), "\033v\r");
    add_key(st, emk_pf(8), "\033w\r");
    add_key(st, EMK_HOME, "\033h");
    add_key(st, EMK_TAB, "\t");
    add_key(st, EMK_BAKTAB, "\033i");
    add_key(st, EMK_UP, "\033A");
    add_key(st, EMK_DOWN, "\033B");
    add_key(st, EMK_RIGHT, "\033C");
    add_key(st, EMK_LEFT, "\033D");
    add_key(st, EMK_DELETE, "\177");
    add_key(st, EMK_ESCAPE, "\033");
  } else {
    add_key(st, EMK_BKSP, "\b");
    add_key(st, EMK_ENTER, "\r");
    add_key(st, EMK_NEWL, "\r");
    add_key(st, EMK_RETURN, "\r");
    add_key(st, emk_pf(1), "\033OP");
    add_key(st, emk_pf(2), "\033OQ");
    add_key(st, emk_pf(3), "\033OR");
    add_key(st, emk_pf(4), "\033OS");
    add_key(st, EMK_HOME, "\033[H");
    add_key(st, EMK_TAB, "\t");
    add_key(st, EMK_BAKTAB, "\033[Z");
    add_key(st, EMK_UP, "\033[A");
    add_key(st, EMK_DOWN, "\033[B");
    add_key(st, EMK_RIGHT, "\033[C");
    add_key(st, EMK_LEFT, "\033[D");
    add_key(st, EMK_DELETE, "\177");
    add_key(st, EMK_ESCAPE, "\033");
    if (st.mode == EM_MODE_VT220) {
      add_key(st, emk_pf(5), "\033OT");
      static const int kFn[] = {17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
      for (int i = 0; i < 15; i++) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\033[%d~", kFn[i]);
        add_key(st, emk_pf(6 + i), buf);
      }
      add_key(st, EMK_FIND, "\033[1~");
      add_key(st, EMK_INSERT, "\033[2~");
      add_key(st, EMK_SELECT, "\033[3~");
      add_key(st, EMK_REMOVE, "\033[4~");
      add_key(st, EMK_PGUP, "\033[5~");
      add_key(st, EMK_PGDN, "\033[6~");
    }
    if (st.opts.bkspdel) em_bksp_del();
  }
}

em_key_entry* find_key(em_state& st, int key) {
  for (int i = 0; i < st.nkeys; i++)
    if (st.keys[i].key == key) return &st.keys[i];
  return nullptr;
}

void strip_line_end(char* line) {
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
}

// Decodes a keyboard-file value into seq; returns the length, negative for a
// local key. Bytes beyond EM_SEQ_MAX are cut.
int decode_key_value(const char* v, uint8_t* seq) {
  int n = 0;
  bool local = false;
  auto put = [&](int b) {
    if (n < EM_SEQ_MAX) seq[n++] = static_cast<uint8_t>(b);
  };
  for (size_t i = 0; v[i]; i++) {
    if (v[i] != '\\' || !v[i + 1]) {
      put(static_cast<uint8_t>(v[i]));
      continue;
    }
    char c = v[++i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      int val = 0, k = 0;
      while (k < 3 && v[i] >= '0' && v[i] <= '7') {
        val = val * 8 + (v[i] - '0');
        i++;
        k++;
      }
      i--;  // the loop's ++ moves past the last digit
      put(val & 0xff);
      continue;
    }
    switch (c) {
      case 'a': put(0x07); break;
      case 'b': put(0x08); break;
      case 'f': put(0x11); break;
      case 'n': put(0x0a); break;
      case 'r': put(0x0d); break;
      case 'v': put(0x0b); break;
      case 'l': put(0xff); local = true; break;
      default: put(static_cast<uint8_t>(c)); break;
    }
  }
  return local ? -n : n;
}

}  // namespace

em_state& em_st() {
  if (!g_state) g_state = std::make_unique<em_state>();
  return *g_state;
}

int vt_env::key_code_of_name(const char* name) {
  if (!name) return 0;
  for (const key_name& k : kNamedKeys)
    if (std::strcmp(k.name, name) == 0) return k.code;
  char buf[16];
  for (int i = 1; i <= 24; i++) {
    std::snprintf(buf, sizeof buf, "pf%d", i);
    if (std::strcmp(buf, name) == 0) return emk_pf(i);
  }
  for (int i = 0; i < 26; i++) {
    std::snprintf(buf, sizeof buf, "ctl_%c", 'a' + i);
    if (i < 22 && std::strcmp(buf, name) == 0) return EMK_CTL_A + i;
    std::snprintf(buf, sizeof buf, "ctrl_%c", 'a' + i);
    if (std::strcmp(buf, name) == 0) return 129 + i;
  }
  for (int i = 0; i < 16; i++)
    if (std::strcmp(kCharNames[i], name) == 0) return 160 + i;
  if (std::strlen(name) == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return 128 + static_cast<unsigned char>(name[0]);
  for (int i = 0; i < 7; i++)
    if (std::strcmp(kCharNames2[i], name) == 0) return 128 + ':' + i;
  for (int i = 0; i < 6; i++)
    if (std::strcmp(kCharNames3[i], name) == 0) return 128 + '[' + i;
  for (int i = 0; i < 5; i++)
    if (std::strcmp(kCharNames4[i], name) == 0) return 128 + '{' + i;
  return 0;
}

void em_set_env(vt_env* env) { em_st().env = env; }
vt_env& em_env() {
  em_state& st = em_st();
  return st.env ? *st.env : g_default_env;
}
void em_set_options(const vt_options& opts) { em_st().opts = opts; }
vt_options& em_options() { return em_st().opts; }

void em_reset_all() {
  vt_env* env = em_st().env;
  vt_options opts = em_st().opts;
  g_state = std::make_unique<em_state>();
  g_state->env = env;
  g_state->opts = opts;
}

void em_trace(int level, const char* fmt, ...) {
  if (level > 0 && em_st().opts.dbg < level) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  db_log("%s", line);
}

void em_reply(const void* p, int n) {
  em_state& st = em_st();
  if (!st.xmt.put(p, n)) em_trace(0, "em: reply of %d bytes dropped (reply buffer full)", n);
}

void em_cmd(const void* p, int n) {
  em_state& st = em_st();
  if (!st.cmd.put(p, n)) em_trace(0, "em: TIP record %c of %d bytes dropped (command buffer full)",
                                   n > 0 ? static_cast<const char*>(p)[0] : '?', n);
}

void em_print(const void* p, int n) {
  em_state& st = em_st();
  if (!st.prn.buf) return;
  int room = st.prn.cap - st.prn.len;
  int take = n < room ? n : room;
  if (take > 0) st.prn.put(p, take);
  if (take < n && room > 0) em_trace(0, "em: printer buffer full, %d bytes dropped", n - take);
}

// ---------------------------------------------------------------- dispatch

int em_init(em_screen* s, int mode) {
  em_state& st = em_st();
  st.udk_active = false;
  st.keypad = false;
  if (mode != EM_MODE_HP && mode != EM_MODE_VT100 && mode != EM_MODE_VT220) return 0;
  st.mode = mode;
  if (mode == EM_MODE_HP)
    hp_init(s);
  else
    vt_init(s);
  return 1;
}

int em_mode() { return em_st().mode; }

int em_ods(em_screen* s, const uint8_t* data, int length, uint8_t* ap_xmt, uint8_t* ap_prn,
           int* prn_len, uint8_t* ap_cmd, int* cmd_len) {
  em_state& st = em_st();
  st.xmt = em_out{ap_xmt, 0, ap_xmt ? EM_XMT_SIZE : 0};
  st.prn = em_out{ap_prn, 0, ap_prn ? EM_PRN_SIZE : 0};
  st.cmd = em_out{ap_cmd, 0, ap_cmd ? EM_CMD_SIZE : 0};
  if (prn_len) *prn_len = 0;
  if (cmd_len) *cmd_len = 0;
  if (!data || length < 0) length = 0;
  switch (st.mode) {
    case EM_MODE_HP: hp_parse(s, data, length); break;
    case EM_MODE_VT100:
    case EM_MODE_VT220: vt_parse(s, data, length); break;
    default:
      em_trace(0, "em_ods: UNKNOWN TERMINAL MODE %d", st.mode);
      st.xmt = st.prn = st.cmd = em_out{};
      return 0;
  }
  int x = st.xmt.len;
  if (prn_len) *prn_len = st.prn.len;
  if (cmd_len) *cmd_len = st.cmd.len;
  st.xmt = st.prn = st.cmd = em_out{};
  return x;
}

// ---------------------------------------------------------------- keyboard

int em_kbd(const char* file_name) {
  em_state& st = em_st();
  int64_t size = 0;
  if (!file_name || eng_svc().stat_file(file_name, &size) != 0) {
    em_trace(0, "em_kbd unable to access %s", file_name ? file_name : "");
    return 0;
  }
  em_trace(5, "%s loaded as keyboard file", file_name);
  std::snprintf(st.kbd_file, sizeof st.kbd_file, "%s", file_name);
  return 1;
}

void em_bksp_del() {
  em_state& st = em_st();
  if (st.mode == EM_MODE_HP) return;
  if (em_key_entry* e = find_key(st, EMK_BKSP)) {
    e->seq[0] = 0x7f;
    e->length = 1;
  }
}

void em_keytab(const char* file_name) {
  em_state& st = em_st();
  build_builtin_keys(st);
  for (bool& r : st.redefined) r = false;
  if (file_name && *file_name) {
    if (std::FILE* f = eng_svc().open_file(file_name, "r")) {
      char line[130];
      while (std::fgets(line, sizeof line, f)) {
        strip_line_end(line);
        char name[130], value[130];
        if (std::sscanf(line, "%129[^=]=%129[^;];", name, value) != 2) continue;
        int code = em_env().key_code_of_name(name);
        if (code == 0) {
          em_trace(0, "Unknown Keyboard Mapping - %s", name);
          continue;
        }
        if (code >= EMK_UP && code <= EMK_RIGHT) st.redefined[code - EMK_UP] = true;
        em_key_entry* e = find_key(st, code);
        if (!e) {
          if (st.nkeys >= EM_KEYTAB_MAX) {
            em_trace(0, "Key %s not added: key table full (%d keys)", name, EM_KEYTAB_MAX);
            continue;
          }
          e = &st.keys[st.nkeys++];
          e->key = code;
        }
        e->length = decode_key_value(value, e->seq);
        em_trace(0, "Key %s updated (%d/%d)", name, static_cast<int>(e - st.keys), e->length);
      }
      std::fclose(f);
    }
  }
  st.keys[st.nkeys].key = -1;
  st.keys[st.nkeys].length = 0;
}

namespace {

// Translates one key into out (after the data); returns the byte count, or
// the negative count for a local key.
int em_keycode(em_screen* s, int reply_cat, int key, const uint8_t* data, int data_len,
               uint8_t* out, int out_cap, int* screen_changed) {
  em_state& st = em_st();
  if (data_len < 0 || !data) data_len = 0;
  if (data_len > out_cap) data_len = out_cap;
  int n = 0;
  if (data_len) std::memcpy(out, data, static_cast<size_t>(data_len));
  n = data_len;
  auto append = [&](const uint8_t* p, int len) {
    int take = len;
    if (take > out_cap - n) take = out_cap - n;
    if (take > 0) {
      std::memcpy(out + n, p, static_cast<size_t>(take));
      n += take;
    }
  };
  bool local = false;
  bool hp = st.mode == EM_MODE_HP;
  if (hp && st.formatted && (key == EMK_UP || key == EMK_DOWN)) key = -2;  // no key
  if (!hp && st.ckm && key >= EMK_UP && key <= EMK_RIGHT && !st.redefined[key - EMK_UP]) {
    static const char kApp[] = {'A', 'B', 'D', 'C'};
    uint8_t seq[3] = {0x1b, 'O', static_cast<uint8_t>(kApp[key - EMK_UP])};
    append(seq, 3);
    return n;
  }
  bool found = false;
  if (st.udk_active && key > 0) {
    for (int i = 0; i < EM_UDK_MAX && st.udk[i].key != 0; i++) {
      if (st.udk[i].key != key) continue;
      int len = st.udk[i].length < 0 ? -st.udk[i].length : st.udk[i].length;
      local = st.udk[i].length < 0;
      append(st.udk[i].seq, len);
      em_trace(4, "UDK KEY CODE: %d (%X)", key, key);
      found = true;
      break;
    }
  }
  if (!found) {
    em_key_entry* e = key >= 0 ? find_key(st, key) : nullptr;
    if (e) {
      int len = e->length < 0 ? -e->length : e->length;
      local = e->length < 0;
      append(e->seq, len);
      em_trace(4, "KEY CODE: %d (%X)", key, key);
    } else if (key >= 129 && key <= 383) {
      uint8_t b = static_cast<uint8_t>((key - 128) % 256);
      append(&b, 1);
      em_trace(4, "ASCII KEY CODE: %d (%X)", key, key);
    } else {
      em_trace(2, "UNDEFINED KEY CODE: %X ", key);
    }
  }
  bool is_pf = key >= EMK_PF1 && key <= EMK_PF24;
  if (hp) {
    if (key >= emk_pf(1) && key <= emk_pf(8)) return hp_fkey_transmit(s, out, n, out_cap, local);
    return hp_key_output(s, reply_cat, out, n, out_cap, local, screen_changed);
  }
  if (is_pf) return n;
  if (local) return 0;
  if (st.local_echo && n > 0) {
    uint8_t echo[EM_SEQ_MAX * 4 + 2];
    int m = n < static_cast<int>(sizeof echo) - 1 ? n : static_cast<int>(sizeof echo) - 1;
    std::memcpy(echo, out, static_cast<size_t>(m));
    if (echo[m - 1] == '\r') echo[m++] = '\n';
    static uint8_t xmt[EM_XMT_SIZE], prn[EM_PRN_SIZE], cmd[EM_CMD_SIZE];
    int pl = 0, cl = 0;
    em_ods(s, echo, m, xmt, prn, &pl, cmd, &cl);
    if (screen_changed) *screen_changed = 1;
  }
  return n;
}

}  // namespace

int em_key(em_screen* s, int reply_cat, int key, const uint8_t* data, int data_len, uint8_t* out,
           int out_cap, int* screen_changed) {
  em_state& st = em_st();
  if (screen_changed) *screen_changed = 0;
  if (!out || out_cap <= 0) return 0;
  if (st.mode != EM_MODE_HP && st.mode != EM_MODE_VT100 && st.mode != EM_MODE_VT220) return 0;
  int n = em_keycode(s, reply_cat, key, data, data_len, out, out_cap, screen_changed);
  return n > 0 ? n : 0;
}

int em_scan_fields(em_screen* s, em_field* list, int cap) {
  switch (em_st().mode) {
    case EM_MODE_HP: return hp_scan_fields(s, list, cap);
    case EM_MODE_VT100:
    case EM_MODE_VT220: return vt_scan_fields(s, list, cap);
    default: return 0;
  }
}

void em_set_formatted(int flag) { em_st().formatted = flag != 0; }
int em_local_echo() { return em_st().local_echo; }
int em_ckm() { return em_st().ckm; }
int em_keypad() { return em_st().keypad; }

// ---------------------------------------------------------------- screen

void em_screen_setup(em_screen* s) {
  em_state& st = em_st();
  std::memset(st.chars, ' ', sizeof st.chars);
  std::memset(st.attrs, 0, sizeof st.attrs);
  std::memset(st.markers, 0, sizeof st.markers);
  s->chars = st.chars;
  s->attrs = st.attrs;
  s->rows = 24;
  s->columns = 80;
  s->size = 1920;
  s->cursor = 0;
  st.row = st.col = 0;
}

void em_fill(em_screen* s, int row1, int col1, int row2, int col2) {
  em_state& st = em_st();
  int a = row1 * s->columns + col1;
  int b = row2 * s->columns + col2;
  if (a > b) std::swap(a, b);
  if (a < 0) a = 0;
  if (b >= s->size) b = s->size - 1;
  for (int i = a; i <= b; i++) {
    if (st.selective && (s->attrs[i] & EM_ATTR_PROTECTED)) continue;
    s->chars[i] = st.fill;
    s->attrs[i] = 0;
  }
}

void em_set_cursor(em_screen* s, int row, int col) {
  em_state& st = em_st();
  if (row > s->rows - 1) row = s->rows - 1;
  if (col > s->columns - 1) col = s->columns - 1;
  int off = row * s->columns + col;
  if (off >= s->size) {
    row = s->rows - 1;
    col = s->columns - 1;
  } else if (off < 0) {
    row = col = 0;
  } else if (col < 0) {
    col = 0;
  }
  st.row = row;
  st.col = col;
  s->cursor = static_cast<int16_t>(row * s->columns + col);
  st.vt.wrap_pending = false;
}

void em_set_geometry(em_screen* s, int rows, int cols) {
  em_state& st = em_st();
  rows = rows < 1 ? 1 : rows > EM_MAX_ROWS ? EM_MAX_ROWS : rows;
  cols = cols < 1 ? 1 : cols > EM_MAX_COLS ? EM_MAX_COLS : cols;
  s->rows = static_cast<int16_t>(rows);
  s->columns = static_cast<int16_t>(cols);
  s->size = static_cast<int16_t>(rows * cols);
  st.selective = false;
  em_fill(s, 0, 0, rows - 1, cols - 1);
  std::memset(st.markers, 0, sizeof st.markers);
  st.vt.top = 0;
  st.vt.bottom = rows - 1;
  st.hp.rmargin = cols - 1;
  em_set_cursor(s, 0, 0);
}

int em_cursor_row() { return em_st().row; }
int em_cursor_col() { return em_st().col; }

void em_scroll(em_screen* s, int top, int bottom, int count) {
  em_state& st = em_st();
  int n = count < 0 ? -count : count;
  if (top < 0) top = 0;
  int bot = bottom < s->rows - 1 ? bottom : s->rows - 1;
  if (n == 0 || top > bot) return;
  int w = s->columns;
  bool hp = st.mode == EM_MODE_HP;  // the HP marker plane moves with its rows
  if (top + n > bot) {
    em_fill(s, top, 0, bot, w - 1);
    if (hp) std::memset(st.markers + top * w, 0, static_cast<size_t>((bot - top + 1) * w));
    return;
  }
  auto move_row = [&](int to, int from) {
    std::memmove(s->chars + to * w, s->chars + from * w, static_cast<size_t>(w));
    std::memmove(s->attrs + to * w, s->attrs + from * w, static_cast<size_t>(w));
    if (hp) std::memmove(st.markers + to * w, st.markers + from * w, static_cast<size_t>(w));
  };
  if (count > 0) {
    for (int r = top; r <= bot - n; r++) move_row(r, r + n);
    em_fill(s, bot - n + 1, 0, bot, w - 1);
    if (hp) std::memset(st.markers + (bot - n + 1) * w, 0, static_cast<size_t>(n * w));
  } else {
    for (int r = bot; r >= top + n; r--) move_row(r, r - n);
    em_fill(s, top, 0, top + n - 1, w - 1);
    if (hp) std::memset(st.markers + top * w, 0, static_cast<size_t>(n * w));
  }
}

void em_esc_start() {
  em_state& st = em_st();
  st.vt.in_esc = true;
  st.vt.esc_len = 0;
  st.vt.skip_to_final = false;
}

void em_noop() {}

int em_suspend() { return 0; }
int em_suspend_reset() { return 0; }

// ---------------------------------------------------------------- option files

void em_cfg_load(const char* file_name, bool with_8bit) {
  em_state& st = em_st();
  std::FILE* f = eng_svc().open_file(file_name, "r");
  if (!f) return;
  int bit8 = 0;
  char line[104];
  while (std::fgets(line, sizeof line, f)) {
    strip_line_end(line);
    if (!line[0] || line[0] == '#') continue;
    char key[104], value[104];
    if (std::sscanf(line, "%103[^=]=%103[^;];", key, value) != 2) continue;
    if (std::strcmp(key, "autowrap") == 0)
      st.vt.autowrap = eng_read_int(value) != 0;
    else if (with_8bit && std::strcmp(key, "8bit") == 0)
      bit8 = eng_read_int(value);
  }
  std::fclose(f);
  em_trace(2, "Configuration file: %s", file_name);
  if (with_8bit) em_trace(2, " 8bit=%d", bit8);
  em_trace(2, " autowrap=%d", st.vt.autowrap ? 1 : 0);
}
