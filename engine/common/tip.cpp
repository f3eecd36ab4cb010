// TIP encoders, frame reader, reply decoder, key-name tables and state.
//
// Layout of this file: the process-wide state and its setters; the two
// key-name tables and their searches; a small bounded writer (tip_out) that
// every encoder uses, so that no encoder can write past its caller's buffer;
// the downward encoders (mode-aware first, then the binary set-up builders);
// the frame reader; the upward reply encoders; and tip_decode, which reads
// only inside the message it is given.
#include "tip.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

// One mutex guards both the state and the query hook. Setters change fields under it, while
// readers take a whole copy through snapshot(), so no reference to the shared state leaves this
// file's locked sections.
struct tip_globals {
  std::mutex mu;
  tip_state s;
  tip_query_fn query = nullptr;
};

// A function-local static is built on first use, and C++ makes that first use thread-safe, so a
// setter called during another file's static initialization still finds a live mutex.
tip_globals& g() {
  static tip_globals x;
  return x;
}

// Copying the whole state under one lock gives an encoder a mode, revision and flags that belong
// together, even if a setter runs meanwhile. std::mutex is not recursive, so code that already
// holds the lock must not call this.
tip_state snapshot() {
  std::lock_guard lock(g().mu);
  return g().s;
}

// Bounded writer: collects bytes into out[0..cap) and remembers an overflow,
// so that an encoder either writes its whole frame or reports -1.
struct tip_out {
  uint8_t* out;
  size_t cap;
  // Next write position. It stays at or below cap as long as `bad` is false, and bytes() relies on
  // that when it computes cap - n.
  size_t n = 0;
  // Sticky: after one failed write every later write is dropped, so encoders can chain writes and
  // check once, in result().
  bool bad = false;
  // A non-zero start appends behind bytes already in the buffer. A start past cap is marked bad
  // here, since cap - n would otherwise wrap to a huge size.
  tip_out(uint8_t* o, size_t c, size_t start = 0) : out(o), cap(c), n(start) {
    if (!o || start > c) bad = true;
  }
  // Only the low eight bits are kept, so callers check the range of a value before they pass it.
  void byte(int b) {
    if (bad || n >= cap) {
      bad = true;
      return;
    }
    out[n++] = static_cast<uint8_t>(b);
  }
  void bytes(const void* p, size_t k) {
    // Tested before the null check, so an empty block may come with a null pointer, as
    // tip_enc_reset passes it.
    if (k == 0) return;
    if (bad || !p || k > cap - n) {
      bad = true;
      return;
    }
    std::memcpy(out + n, p, k);
    n += k;
  }
  void text(const char* t) { bytes(t, t ? std::strlen(t) : 0); }
  // Counts only the bytes added since `start`. On -1 the buffer may already hold part of a frame,
  // so its contents must not be sent.
  int result(size_t start = 0) const { return bad ? -1 : static_cast<int>(n - start); }
};

bool is_byte(int v) { return v >= 0 && v <= 255; }

// ---- key tables ---------------------------------------------------------------

#define K(n, c) {n, c}
// Order matters where names share a code, because tip_key_name_in returns the first match: 284
// gives SYS_REQ, not SYSREQ, and 319 gives FEXIT. The aliases behind them serve only the search by
// name.
const tip_key_entry host_keys[] = {
    K("ENTER", 13),   K("PF1", 256),    K("PF2", 257),     K("PF3", 258),      K("PF4", 259),
    K("PF5", 260),    K("PF6", 261),    K("PF7", 262),     K("PF8", 263),      K("PF9", 264),
    K("PF10", 265),   K("PF11", 266),   K("PF12", 267),    K("PF13", 268),     K("PF14", 269),
    K("PF15", 270),   K("PF16", 271),   K("PF17", 272),    K("PF18", 273),     K("PF19", 274),
    K("PF20", 275),   K("PF21", 276),   K("PF22", 277),    K("PF23", 278),     K("PF24", 279),
    K("PA1", 280),    K("PA2", 281),    K("PA3", 282),     K("CLEAR", 283),    K("SYS_REQ", 284),
    K("SYSREQ", 284), K("ATTN", 285),   K("DEV_CNCL", 286), K("HOME", 287),    K("TOP", 288),
    K("BOT", 289),    K("TAB", 291),    K("BAKTAB", 292),  K("UP_A", 293),     K("DOWN_A", 294),
    K("LEFT_A", 295), K("RIGHT_A", 296), K("DEL", 297),    K("RESET", 298),    K("E_EOF", 300),
    K("EEOF", 300),   K("DUP", 301),    K("FM", 302),      K("INS", 303),      K("NULLEND", 304),
    K("NEWL", 305),   K("NUM_OV", 306), K("REDRAW", 307),  K("LOCALEXIT", 308), K("REFRESH", 309),
    K("VW_LEFT_A", 310), K("VW_RIGHT_A", 311), K("VW_UP_A", 312), K("VW_DOWN_A", 313), K("STAT", 314),
    K("FEXIT", 319),  K("F_EXIT", 319), K("FIELD_EXIT", 319), K("FIELD_MINUS", 320), K("F_MINUS", 320),
    K("FIELD_PLUS", 321), K("FPLUS", 321), K("DUPLICATE", 322), K("DUPL", 322), K("ROLLUP", 323),
    K("ROLLDOWN", 324), K("ROLLDN", 324), K("NOOP", 0),
};

// Codes mean different keys here than in host_keys: 303 is ALT_B here and INS there, so a code can
// be named only together with its table. Within this table BKSP precedes CT_H (8) and ENTER
// precedes CT_M (13), which makes them the names given back.
const tip_key_entry pc_keys[] = {
    K("BKSP", 8),     K("ENTER", 13),   K("CLEAR", 27),
    K("CT_A", 1),     K("CT_B", 2),     K("CT_C", 3),      K("CT_D", 4),       K("CT_E", 5),
    K("CT_F", 6),     K("CT_G", 7),     K("CT_H", 8),      K("CT_I", 9),       K("CT_J", 10),
    K("CT_K", 11),    K("CT_L", 12),    K("CT_M", 13),     K("CT_N", 14),      K("CT_O", 15),
    K("CT_P", 16),    K("CT_Q", 17),    K("CT_R", 18),     K("CT_S", 19),      K("CT_T", 20),
    K("CT_U", 21),    K("CT_V", 22),    K("CT_W", 23),     K("CT_X", 24),      K("CT_Y", 25),
    K("CT_Z", 26),
    K("ALT_1", 375),  K("ALT_2", 376),  K("ALT_3", 377),   K("ALT_4", 378),    K("ALT_5", 379),
    K("ALT_6", 380),  K("ALT_7", 381),  K("ALT_8", 382),   K("ALT_9", 383),    K("ALT_0", 384),
    K("ALT_A", 285),  K("ALT_B", 303),  K("ALT_C", 301),   K("ALT_D", 287),    K("ALT_E", 273),
    K("ALT_F", 288),  K("ALT_G", 289),  K("ALT_H", 290),   K("ALT_I", 278),    K("ALT_J", 291),
    K("ALT_K", 292),  K("ALT_L", 293),  K("ALT_M", 305),   K("ALT_N", 304),    K("ALT_O", 279),
    K("ALT_P", 280),  K("ALT_Q", 271),  K("ALT_R", 274),   K("ALT_S", 286),    K("ALT_T", 275),
    K("ALT_U", 277),  K("ALT_V", 302),  K("ALT_W", 272),   K("ALT_X", 300),    K("ALT_Y", 276),
    K("ALT_Z", 299),  K("ALT_eq", 386),
    K("HOME", 326),   K("CT_HOME", 374), K("END", 334),    K("CT_END", 372),   K("PGUP", 328),
    K("CT_PGUP", 387), K("PGDW", 336),  K("CT_PGDW", 373), K("UPAR", 327),     K("CT_UPAR", 396),
    K("DWAR", 335),   K("CT_DWAR", 400), K("RTAR", 332),   K("CT_RTAR", 371),  K("LFAR", 330),
    K("CT_LFAR", 370), K("INSERT", 337), K("DELETE", 338),
    K("F1", 314),     K("F2", 315),     K("F3", 316),      K("F4", 317),       K("F5", 318),
    K("F6", 319),     K("F7", 320),     K("F8", 321),      K("F9", 322),       K("F10", 323),
    K("SH_F1", 339),  K("SH_F2", 340),  K("SH_F3", 341),   K("SH_F4", 342),    K("SH_F5", 343),
    K("SH_F6", 344),  K("SH_F7", 345),  K("SH_F8", 346),   K("SH_F9", 347),    K("SH_F10", 348),
    K("CT_F1", 349),  K("CT_F2", 350),  K("CT_F3", 351),   K("CT_F4", 352),    K("CT_F5", 353),
    K("CT_F6", 354),  K("CT_F7", 355),  K("CT_F8", 356),   K("CT_F9", 357),    K("CT_F10", 358),
    K("ALT_F1", 359), K("ALT_F2", 360), K("ALT_F3", 361),  K("ALT_F4", 362),   K("ALT_F5", 363),
    K("ALT_F6", 364), K("ALT_F7", 365), K("ALT_F8", 366),  K("ALT_F9", 367),   K("ALT_F10", 368),
};
#undef K

// Pins the number of entries, so a row lost or doubled in an edit stops the build. Change the
// number together with the table.
static_assert(sizeof host_keys / sizeof host_keys[0] == 73);
static_assert(sizeof pc_keys / sizeof pc_keys[0] == 124);

// Three decimal digits of a key code, or false when it cannot be shown.
bool key_digits(int key, char d[3]) {
  // The wire field is exactly three digits: 13 becomes "013", and 1000 would not fit. No
  // terminator is stored, so callers write the array as three bytes and never as a string.
  if (key < 0 || key > 999) return false;
  d[0] = static_cast<char>('0' + key / 100);
  d[1] = static_cast<char>('0' + key / 10 % 10);
  d[2] = static_cast<char>('0' + key % 10);
  return true;
}

// Value of up to `width` decimal digits at p (stops at the first non-digit,
// as the C library's conversion does); blanks before the digits are skipped.
int digits_value(const uint8_t* p, size_t width) {
  // The width covers blanks and digits together, so the scan cannot leave the field: " 13" gives
  // 13, "2A5" gives 2, and a field without digits gives 0.
  size_t i = 0;
  while (i < width && p[i] == ' ') ++i;
  int v = 0;
  for (; i < width && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

}  // namespace

// ---- state -------------------------------------------------------------------

tip_state tip_get_state() { return snapshot(); }

// Drops the query hook as well as the state, both under one lock, so a hook has to be installed
// again after a reset.
void tip_reset_state() {
  std::lock_guard lock(g().mu);
  g().s = tip_state{};
  g().query = nullptr;
}

// Each generated setter returns the previous value, so a caller can put it back later. The value
// is stored unchecked; range checks are left to the encoders that use it.
#define TIP_SETTER(fn, field)            \
  int fn(int v) {                        \
    std::lock_guard lock(g().mu);        \
    int old = g().s.field;               \
    g().s.field = v;                     \
    return old;                          \
  }
TIP_SETTER(tip_set_mode, mode)
TIP_SETTER(tip_set_rev, rev)
TIP_SETTER(tip_set_dspp, dspp)
TIP_SETTER(tip_set_bellmode, bellmode)
TIP_SETTER(tip_set_volume, volume)
TIP_SETTER(tip_set_extret, extret)
TIP_SETTER(tip_set_debug, debug)
#undef TIP_SETTER

int tip_set_form(int form) {
  std::lock_guard lock(g().mu);
  int old = g().s.form;
  // An out-of-range form is ignored, yet the current value is still returned. flags_of gives the
  // form two bits (4 * form), and a form of 4 would spill into the input mode's bits.
  if (form >= 0 && form <= 3) g().s.form = form;
  return old;
}

int tip_set_inmode(int inmode) {
  std::lock_guard lock(g().mu);
  int old = g().s.inmode;
  // Same rule as for the form: flags_of places this at 16 * inmode, so 3 gives 48, while 4 would
  // give 64 and switch on the dspp bit.
  if (inmode >= 0 && inmode <= 3) g().s.inmode = inmode;
  return old;
}

int tip_set_aekey(int flag, const char* name) {
  std::lock_guard lock(g().mu);
  int old = g().s.autoenter;
  g().s.autoenter = flag;
  // A null name changes the switch alone and keeps the stored key name. A name longer than the
  // field is cut, and snprintf always terminates it.
  if (name) std::snprintf(g().s.aekey, sizeof g().s.aekey, "%s", name);
  return old;
}

int tip_set_attr(int first, int second) {
  std::lock_guard lock(g().mu);
  // Both old switches come back packed, the first in bit 0 and the second in bit 1. Only zero or
  // non-zero survives: after a call with (5, 0) the next call returns 1.
  int old = (g().s.attr1 ? 1 : 0) | (g().s.attr2 ? 2 : 0);
  g().s.attr1 = first;
  g().s.attr2 = second;
  return old;
}

// Each getter takes its own snapshot, so two calls in a row may see different states. Use
// tip_get_state() where the values must belong together.
int tip_get_mode() { return snapshot().mode; }
int tip_get_rev() { return snapshot().rev; }

// Null removes the hook. tip_decode_mode copies the pointer and calls it after unlocking, so a
// decode running in another thread may still call the old hook shortly after this returns.
void tip_set_query_hook(tip_query_fn fn) {
  std::lock_guard lock(g().mu);
  g().query = fn;
}

// ---- key names -----------------------------------------------------------------

tip_key_table tip_table_for_mode(int mode) { return mode == 1 ? tip_key_table::pc : tip_key_table::host; }

// The pointer refers to a static table and stays valid for the life of the program. `count` may be
// null when only the table is wanted.
const tip_key_entry* tip_key_entries(tip_key_table t, size_t* count) {
  if (t == tip_key_table::pc) {
    if (count) *count = sizeof pc_keys / sizeof pc_keys[0];
    return pc_keys;
  }
  if (count) *count = sizeof host_keys / sizeof host_keys[0];
  return host_keys;
}

// Searches in table order and ignores case. Unknown and null names give -1 rather than 0, because
// 0 is a real code in the host table (NOOP).
int tip_key_code_in(tip_key_table t, const char* name) {
  if (!name) return -1;
  size_t n = 0;
  const tip_key_entry* e = tip_key_entries(t, &n);
  for (size_t i = 0; i < n; ++i) {
    if (strcasecmp(e[i].name, name) == 0) return e[i].code;
  }
  return -1;
}

// An unknown code gives an empty string, never null, so the result can be printed or compared
// directly.
const char* tip_key_name_in(tip_key_table t, int code) {
  size_t n = 0;
  const tip_key_entry* e = tip_key_entries(t, &n);
  for (size_t i = 0; i < n; ++i) {
    if (e[i].code == code) return e[i].name;
  }
  return "";
}

// The current mode picks the table at the time of the call, so a code should not be kept across a
// change of mode: "CLEAR" is 27 in mode 1 and 283 otherwise.
int tip_key_code(const char* name) { return tip_key_code_in(tip_table_for_mode(tip_get_mode()), name); }
const char* tip_key_name(int code) { return tip_key_name_in(tip_table_for_mode(tip_get_mode()), code); }
int tip_configured_key(const char* name) {
  // "noop" is caught before the search because the host table would answer 0 for it. A key that is
  // unset, switched off or unknown thus gives the same -1.
  if (!name || !name[0] || strcasecmp(name, "noop") == 0) return -1;
  return tip_key_code(name);
}

// ---- run-length coding ------------------------------------------------------------

int tip_rle_encode(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  tip_out w(out, cap);
  if (n > 0 && !in) return -1;
  size_t i = 0;
  while (i < n) {
    uint8_t c = in[i];
    // A run is capped at 254, so longer ones are split: 300 equal characters become a run of 254
    // and one of 46, six bytes in all.
    size_t run = 1;
    while (i + run < n && in[i + run] == c && run < 254) ++run;
    // A run header costs three bytes, so four is the shortest run of ordinary characters that
    // gains anything. Short runs of 0xFF grow instead, since each one is escaped: two of them take
    // six bytes.
    if (run >= 4) {
      w.byte(0xFF);
      w.byte(static_cast<int>(run));
      w.byte(c);
    } else {
      // Short runs go character by character; a 0xFF is escaped as a run
      // of one so that the terminal does not take it for a run header.
      for (size_t k = 0; k < run; ++k) {
        if (c == 0xFF) {
          w.byte(0xFF);
          w.byte(1);
        }
        w.byte(c);
      }
    }
    i += run;
  }
  return w.result();
}

int tip_rle_decode(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  tip_out w(out, cap);
  if (n > 0 && !in) return -1;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] != 0xFF) {
      w.byte(in[i]);
      continue;
    }
    // A 0xFF must be followed by a count and a character. Input that ends inside such a group is
    // refused rather than read past its end.
    if (i + 2 >= n) return -1;
    // A count of 1 gives back an escaped 0xFF, and a count of 0 yields nothing. Overflow is
    // remembered by the writer and reported at the end.
    for (int k = 0; k < in[i + 1]; ++k) w.byte(in[i + 2]);
    // Skips the count and the character; the loop's own increment steps over the 0xFF.
    i += 2;
  }
  return w.result();
}

// ---- mode-aware encoders -------------------------------------------------------------

namespace {

int put_binary(uint8_t* out, size_t cap, const tip_state& s, int row, int col, const uint8_t* text,
               size_t len) {
  // The row has only six bits, as the two above it carry the attributes. The length byte also
  // counts row and column, so 253 characters of text bring it to its limit of 255.
  if (row < 0 || row > 0x3F || !is_byte(col) || len > 253) return -1;
  tip_out w(out, cap);
  w.byte('P');
  w.byte(static_cast<int>(len + 2));
  // Row 5 with the first attribute set is sent as 0x45, with the second as 0x85, with both as
  // 0xC5.
  w.byte(row | (s.attr1 ? 0x40 : 0) | (s.attr2 ? 0x80 : 0));
  w.byte(col);
  w.bytes(text, len);
  return w.result();
}

int put_escape(uint8_t* out, size_t cap, int row, int col, const char* text, size_t len) {
  // Each limit is the largest number its decimal field can show. A wider number would lengthen the
  // header and shift everything behind it.
  if (row < 0 || row > 99 || col < 0 || col > 99 || len > 999) return -1;
  char head[16];
  // The literal is split because D is a hex digit and would otherwise be read as part of \x1b. Row
  // 3, column 7 and five characters give ESC followed by D0307005.
  std::snprintf(head, sizeof head, "\x1b" "D%02d%02d%03d", row, col, static_cast<int>(len));
  tip_out w(out, cap);
  w.text(head);
  w.bytes(text, len);
  return w.result();
}

// Packs the field options into one byte: bit 0 no echo, bit 1 auto-enter off, bits 2-3 the form,
// bits 4-5 the input mode, bit 6 dspp. The dspp bit is sent only for fields with echo.
int flags_of(const tip_state& s, bool noecho) {
  // A field without echo follows the auto-enter switch like any other: a
  // hidden password field that fills up must not end itself with Enter
  // while auto-enter is off.
  if (noecho) return 1 + 4 * s.form + 16 * s.inmode + (s.autoenter ? 0 : 2);
  // With form 1, inmode 2, dspp on and auto-enter off this gives 4 + 32 + 64 + 2 = 102; the same
  // state without echo gives 39.
  return 4 * s.form + 16 * s.inmode + (s.dspp ? 64 : 0) + (s.autoenter ? 0 : 2);
}

int get_escape(uint8_t* out, size_t cap, char letter, int row, int col, int len) {
  if (row < 0 || row > 99 || col < 0 || col > 99) return -1;
  // A length outside the range is pulled to the nearest limit, not refused, so the field asked for
  // may differ from the caller's length. A bad row or column is still an error.
  if (len < 1) len = 1;
  if (len > TIP_ESC_FIELD_MAX) len = TIP_ESC_FIELD_MAX;
  char buf[16];
  std::snprintf(buf, sizeof buf, "\x1b%c%02d%02d%03d", letter, row, col, len);
  tip_out w(out, cap);
  w.text(buf);
  return w.result();
}

int get_binary(uint8_t* out, size_t cap, int row, int col, int len, int flags) {
  // Only the lower end is corrected here. A length above 255 cannot be sent in one byte and is
  // refused below.
  if (len < 1) len = 1;
  if (!is_byte(row) || !is_byte(col) || !is_byte(len)) return -1;
  tip_out w(out, cap);
  w.byte('G');
  w.byte(4);
  w.byte(row);
  w.byte(col);
  w.byte(len);
  w.byte(flags);
  return w.result();
}

}  // namespace

int tip_enc_put(uint8_t* out, size_t cap, int row, int col, const char* text, size_t len) {
  if (len > 0 && !text) return -1;
  // Mode and attributes come from the same snapshot. The escape form has no place for the
  // attributes, so they take effect in binary mode only.
  tip_state s = snapshot();
  if (s.mode == 0) return put_escape(out, cap, row, col, text, len);
  return put_binary(out, cap, s, row, col, reinterpret_cast<const uint8_t*>(text), len);
}

int tip_enc_put_rle(uint8_t* out, size_t cap, int row, int col, const char* text, size_t len) {
  if (len > 0 && !text) return -1;
  tip_state s = snapshot();
  // Run-length coding needs both binary mode and a revision that knows it; otherwise the text goes
  // out plain, through the same paths as tip_enc_put.
  if (s.mode == 0) return put_escape(out, cap, row, col, text, len);
  if (s.rev < TIP_REV_RLE) return put_binary(out, cap, s, row, col, reinterpret_cast<const uint8_t*>(text), len);
  // Sized to the most put_binary accepts, so the limit applies to the coded length. 1000 equal
  // characters fit, as four runs in 12 bytes, while text that codes to more than 253 bytes gives
  // -1.
  uint8_t coded[253];
  int n = tip_rle_encode(reinterpret_cast<const uint8_t*>(text), len, coded, sizeof coded);
  if (n < 0) return -1;
  return put_binary(out, cap, s, row, col, coded, static_cast<size_t>(n));
}

int tip_get_flags(bool noecho) { return flags_of(snapshot(), noecho); }

int tip_enc_get(uint8_t* out, size_t cap, int row, int col, int len) {
  tip_state s = snapshot();
  if (s.mode == 0) return get_escape(out, cap, 'I', row, col, len);
  return get_binary(out, cap, row, col, len, flags_of(s, false));
}

int tip_enc_get_noecho(uint8_t* out, size_t cap, int row, int col, int len) {
  tip_state s = snapshot();
  // Escape mode expresses the missing echo through the letter, N in place of I; binary mode uses
  // bit 0 of the flags instead.
  if (s.mode == 0) return get_escape(out, cap, 'N', row, col, len);
  return get_binary(out, cap, row, col, len, flags_of(s, true));
}

int tip_enc_get_text(uint8_t* out, size_t cap, int row, int col, int len, const char* text) {
  tip_state s = snapshot();
  // The escape request cannot carry a preset text, so `text` is ignored in this mode.
  if (s.mode == 0) return get_escape(out, cap, 'I', row, col, len);
  if (len < 1) len = 1;
  // The length byte is len + 4, so 251 is the longest field whose preset text still fits in one
  // frame.
  if (!is_byte(row) || !is_byte(col) || len > 251) return -1;
  tip_out w(out, cap);
  w.byte('G');
  w.byte(len + 4);
  w.byte(row);
  w.byte(col);
  w.byte(len);
  w.byte(flags_of(s, false));
  size_t t = text ? std::strlen(text) : 0;
  // Exactly len characters are sent, whatever the length of the text: "AB" in a field of 5 goes
  // out with three blanks behind it, and a longer text is cut.
  for (int i = 0; i < len; ++i) w.byte(static_cast<size_t>(i) < t ? static_cast<uint8_t>(text[i]) : ' ');
  return w.result();
}

int tip_enc_get_ext(uint8_t* out, size_t cap, int row, int col, int len, const char* text, size_t n) {
  tip_state s = snapshot();
  if (s.mode == 0) return get_escape(out, cap, 'I', row, col, len);
  if (len < 1) len = 1;
  if (!is_byte(row) || !is_byte(col) || !is_byte(len) || n > 250 || (n > 0 && !text)) return -1;
  tip_out w(out, cap);
  w.byte('G');
  // Here the text travels at its own length n, without padding. The five further bytes are row,
  // column, field length, flags and the 4 written before the text, which leaves room for 250.
  w.byte(static_cast<int>(n + 5));
  w.byte(row);
  w.byte(col);
  w.byte(len);
  // flags_of never sets this bit; with form and inmode in their 0 to 3 range its highest value is
  // 127. The bit therefore marks the extended request without disturbing an option.
  w.byte(flags_of(s, false) | 0x80);
  w.byte(4);
  w.bytes(text, n);
  return w.result();
}

int clearall(uint8_t* out, size_t cap) {
  tip_out w(out, cap);
  if (tip_get_mode() == 0) {
    // Split because C and 0 are hex digits, which the compiler would take into the \x1b escape.
    w.text("\x1b" "C00");
  } else {
    w.byte('C');
    w.byte(0);
  }
  return w.result();
}

int tip_enc_clear_attr(uint8_t* out, size_t cap, int attr) {
  // Escape mode has no such command, so nothing is written and 0 is returned; this is not an
  // error. The test comes first, so arguments are not checked in that mode.
  if (tip_get_mode() == 0) return 0;
  if (!is_byte(attr)) return -1;
  const uint8_t p[] = {static_cast<uint8_t>(attr)};
  return tip_frame(out, cap, 'C', p, 1);
}

int tip_enc_clear_area(uint8_t* out, size_t cap, int top, int left, int bottom, int right) {
  if (tip_get_mode() == 0) return 0;
  if (!is_byte(top) || !is_byte(left) || !is_byte(bottom) || !is_byte(right)) return -1;
  const uint8_t p[] = {static_cast<uint8_t>(top), static_cast<uint8_t>(left), static_cast<uint8_t>(bottom),
                       static_cast<uint8_t>(right)};
  // The clear commands share the letter C and differ in their parameter count: none for
  // everything, one for an attribute, four for an area, five for an area with an attribute.
  return tip_frame(out, cap, 'C', p, 4);
}

int tip_enc_clear_area_attr(uint8_t* out, size_t cap, int top, int left, int bottom, int right, int attr) {
  if (tip_get_mode() == 0) return 0;
  if (!is_byte(top) || !is_byte(left) || !is_byte(bottom) || !is_byte(right) || !is_byte(attr)) return -1;
  const uint8_t p[] = {static_cast<uint8_t>(top), static_cast<uint8_t>(left), static_cast<uint8_t>(bottom),
                       static_cast<uint8_t>(right), static_cast<uint8_t>(attr)};
  return tip_frame(out, cap, 'C', p, 5);
}

int tip_enc_bell(uint8_t* out, size_t cap, int count) {
  tip_state s = snapshot();
  tip_out w(out, cap);
  if (s.mode == 0) {
    if (count < 0 || count > 99) return -1;
    char buf[8];
    std::snprintf(buf, sizeof buf, "\x1b" "B%02d", count);
    w.text(buf);
    return w.result();
  }
  // The bell mode is checked here because its setter stores any number.
  if (!is_byte(count) || !is_byte(s.bellmode)) return -1;
  // Revisions with sound control get the bell between two switch frames: sound is forced on first,
  // then set to the stored volume, so the bell is heard even when the volume is off.
  bool sound = s.rev >= TIP_REV_SOUND;
  if (sound) {
    w.byte('Z'); w.byte(2); w.byte('H'); w.byte('1');
  }
  if (s.rev < TIP_REV_BELL3) {
    if (s.bellmode == 0) {
      w.byte('B'); w.byte(1); w.byte(count);
    } else {
      w.byte('B'); w.byte(2); w.byte(count); w.byte(s.bellmode);
    }
  } else {
    // When the revision reaches both limits, count 2 with bell mode 1 takes 13 bytes: four to
    // switch sound on, these five, and four to restore it.
    w.byte('B'); w.byte(3); w.byte(count); w.byte(s.bellmode); w.byte(0);
  }
  if (sound) {
    w.byte('Z'); w.byte(2); w.byte('H'); w.byte(s.volume ? '1' : '0');
  }
  return w.result();
}

int tip_enc_query(uint8_t* out, size_t cap) {
  tip_out w(out, cap);
  if (tip_get_mode() == 0) {
    w.byte(TIP_ESC); w.byte('Q');
  } else {
    w.byte('Q'); w.byte(0);
  }
  return w.result();
}

int tip_enc_end(uint8_t* out, size_t cap) {
  tip_out w(out, cap);
  if (tip_get_mode() == 0) {
    w.byte(TIP_ESC); w.byte('L');
  } else {
    w.byte('L'); w.byte(0);
  }
  return w.result();
}

// Appends at offset `at` and returns just the bytes added. No name, or in the binary modes an
// unknown one, adds nothing and gives 0; -1 means the buffer was too small.
int tip_enc_key(uint8_t* out, size_t cap, size_t at, const char* name) {
  if (!name || !*name) return 0;
  int mode = tip_get_mode();
  tip_out w(out, cap, at);
  if (mode == 0) {
    // Escape mode sends the first letter of the name and consults no table, so "ENTER" goes out as
    // ESC, K, E, E.
    w.byte(TIP_ESC); w.byte('K'); w.byte('E'); w.byte(name[0]);
    return w.result(at);
  }
  int code = tip_key_code_in(tip_table_for_mode(mode), name);
  char d[3];
  if (code < 0 || !key_digits(code, d)) return 0;
  // Mode 1 puts the ESC K E prefix before the digits. The host table's modes send the digits
  // alone, so PF1 is just "256".
  if (mode == 1) {
    w.byte(TIP_ESC); w.byte('K'); w.byte('E');
  }
  w.bytes(d, 3);
  return w.result(at);
}

// ---- binary frames --------------------------------------------------------------------

int tip_frame(uint8_t* out, size_t cap, char letter, const uint8_t* params, size_t n) {
  // The length is a single byte, and longer parameters are refused rather than cut or split.
  if (n > 255) return -1;
  tip_out w(out, cap);
  w.byte(letter);
  w.byte(static_cast<int>(n));
  w.bytes(params, n);
  return w.result();
}

int tip_frame_sub(uint8_t* out, size_t cap, char letter, char sub, const uint8_t* params, size_t n) {
  // The sub-letter counts as the first parameter, which leaves 254 for the rest.
  if (n > 254) return -1;
  tip_out w(out, cap);
  w.byte(letter);
  w.byte(static_cast<int>(n + 1));
  w.byte(sub);
  w.bytes(params, n);
  return w.result();
}

int tip_enc_sub_text(uint8_t* out, size_t cap, char letter, char sub, const char* text) {
  // A null text gives a frame with the sub-letter alone. Text beyond 254 characters makes
  // tip_frame_sub return -1.
  size_t n = text ? std::strlen(text) : 0;
  return tip_frame_sub(out, cap, letter, sub, reinterpret_cast<const uint8_t*>(text), n);
}

int tip_enc_sub_byte(uint8_t* out, size_t cap, char letter, char sub, int value) {
  if (!is_byte(value)) return -1;
  const uint8_t b = static_cast<uint8_t>(value);
  return tip_frame_sub(out, cap, letter, sub, &b, 1);
}

int tip_enc_reset(uint8_t* out, size_t cap) { return tip_frame_sub(out, cap, 'A', 'A', nullptr, 0); }

int tip_enc_echo(uint8_t* out, size_t cap, const uint8_t* payload, size_t n) {
  return tip_frame_sub(out, cap, 'A', 'B', payload, n);
}

int tip_enc_print(uint8_t* out, size_t cap, const uint8_t* data, size_t n) {
  if (n > 0 && !data) return -1;
  tip_out w(out, cap);
  // Each chunk becomes a frame of its own with two header bytes, so the buffer must hold more than
  // n. No data gives 0 bytes and no frame; the empty D frame comes only from tip_enc_print_end.
  for (size_t off = 0; off < n; off += TIP_PRINT_CHUNK) {
    size_t k = std::min(static_cast<size_t>(TIP_PRINT_CHUNK), n - off);
    w.byte('D');
    w.byte(static_cast<int>(k));
    w.bytes(data + off, k);
  }
  return w.result();
}

int tip_enc_print_end(uint8_t* out, size_t cap) { return tip_frame(out, cap, 'D', nullptr, 0); }

int tip_enc_keytable(uint8_t* out, size_t cap, const tip_key_map_entry* e, size_t count) {
  if (count > 0 && !e) return -1;
  constexpr size_t per_frame = (TIP_KEYTABLE_FRAME - 2) / 3;  // 42
  tip_out w(out, cap);
  for (size_t i = 0; i < count; i += per_frame) {
    // Entries are never split between frames: 100 of them go out as 42, 42 and 16, with length
    // bytes 126, 126 and 48.
    size_t k = std::min(per_frame, count - i);
    w.byte('H');
    w.byte(static_cast<int>(k * 3));
    for (size_t j = i; j < i + k; ++j) {
      // The key has 12 bits and the type 4, because they share the second byte. One bad entry
      // fails the whole call, even if earlier frames are already in the buffer.
      if (e[j].key < 0 || e[j].key > 0xFFF || e[j].type < 0 || e[j].type > 15 || !is_byte(e[j].value))
        return -1;
      w.byte(e[j].key & 0xFF);
      // The low half holds the key's upper four bits and the high half the type: key 0x13B with
      // type 2 is sent as 0x3B, 0x21.
      w.byte(((e[j].key >> 8) & 0x0F) | (e[j].type << 4));
      w.byte(e[j].value);
    }
  }
  return w.result();
}

int tip_enc_barcode_clear(uint8_t* out, size_t cap) { return tip_frame(out, cap, 'E', nullptr, 0); }

int tip_enc_barcode(uint8_t* out, size_t cap, const uint8_t record[5], const uint8_t* pairs, size_t npairs) {
  if (!record || npairs > TIP_BARCODE_PAIRS || (npairs > 0 && !pairs)) return -1;
  tip_out w(out, cap);
  w.byte('E');
  // `npairs` counts pairs, not bytes, so three pairs give a length byte of 11.
  w.byte(static_cast<int>(5 + 2 * npairs));
  w.bytes(record, 5);
  w.bytes(pairs, 2 * npairs);
  return w.result();
}

int tip_enc_message(uint8_t* out, size_t cap, int number, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (!is_byte(number) || n > 254) return -1;
  tip_out w(out, cap);
  w.byte('M');
  w.byte(static_cast<int>(n + 1));
  w.byte(number);
  w.bytes(text, n);
  return w.result();
}

int tip_enc_clock(uint8_t* out, size_t cap, int month, int day, int year, int hour, int minute) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59)
    return -1;
  char buf[24];
  // The checks above keep each field at two digits, so the text always has the 14 characters
  // passed on below: 7 March 2024, 9:05 becomes "03/07/24 09:05".
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d", month, day, year % 100, hour, minute);
  return tip_frame(out, cap, 'T', reinterpret_cast<const uint8_t*>(buf), 14);
}

int tip_enc_typeahead(uint8_t* out, size_t cap, int value) {
  if (value < 0) return -1;
  // Older revisions understand only on and off, so any non-zero value is sent as '1'. Newer ones
  // get the number itself in decimal digits, 25 as "25".
  if (tip_get_rev() < TIP_REV_SOUND) {
    const uint8_t d = value ? '1' : '0';
    return tip_frame_sub(out, cap, 'Z', 'M', &d, 1);
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  return tip_enc_sub_text(out, cap, 'Z', 'M', buf);
}

int tip_enc_sound_switch(uint8_t* out, size_t cap, int on) {
  const uint8_t d = on ? '1' : '0';
  return tip_frame_sub(out, cap, 'Z', 'H', &d, 1);
}

int tip_enc_setup_end(uint8_t* out, size_t cap) {
  const uint8_t a = 'A';
  return tip_frame_sub(out, cap, 'F', 'E', &a, 1);
}

// ---- frame reader -----------------------------------------------------------------------

int tip_next_frame(const uint8_t* msg, size_t len, size_t* off, tip_frame_view* f) {
  if (!off || !f) return -1;
  // Settles the end of the message before anything is subtracted: with *off at or below len, the
  // unsigned differences below cannot wrap.
  if (*off >= len || !msg) return 0;
  if (len - *off < 2) return -1;
  size_t l = msg[*off + 1];
  // A length byte that promises more than the message holds gives -1. Like the return of 0, this
  // leaves *off where it was, so the caller can tell where reading stopped.
  if (len - *off - 2 < l) return -1;
  f->letter = msg[*off];
  f->len = static_cast<int>(l);
  // The view points into the message and copies nothing, so the message must outlive it.
  f->params = msg + *off + 2;
  f->offset = *off;
  *off += 2 + l;
  // *off now stands on the next frame. For the five bytes C, 0, B, 1, 2 it goes from 0 to 2 to 5,
  // and the following call returns 0.
  return 1;
}

// ---- upward replies -------------------------------------------------------------------------

int tip_enc_reply_input(uint8_t* out, size_t cap, char cat, int key, const uint8_t* data, size_t n) {
  char d[3];
  if (!key_digits(key, d) || n > 255 || (n > 0 && !data)) return -1;
  tip_out w(out, cap);
  w.byte('G');
  w.byte(cat);
  // Unlike in the downward frames, the length counts only the data and not the category or the
  // three key digits. decode_binary relies on this with its fixed head of six bytes.
  w.byte(static_cast<int>(n));
  w.bytes(d, 3);
  w.bytes(data, n);
  return w.result();
}

int tip_enc_reply_input_ext(uint8_t* out, size_t cap, char cat, int key, int row, int col, int flen,
                            const uint8_t* data, size_t n) {
  char d[3];
  if (!key_digits(key, d) || n > 252 || (n > 0 && !data) || !is_byte(row) || !is_byte(col) || !is_byte(flen))
    return -1;
  tip_out w(out, cap);
  w.byte('G');
  w.byte(cat);
  // Row, column and field length are counted with the data here, which is why decode_binary
  // subtracts 3 again when extret is set, and why n stops at 252.
  w.byte(static_cast<int>(n + 3));
  w.bytes(d, 3);
  w.byte(row);
  w.byte(col);
  w.byte(flen);
  w.bytes(data, n);
  return w.result();
}

int tip_enc_reply_ident(uint8_t* out, size_t cap, char cat, int key, char ident, const uint8_t* data,
                        size_t n) {
  char d[3];
  if (!key_digits(key, d) || n > 254 || (n > 0 && !data)) return -1;
  tip_out w(out, cap);
  w.byte('G');
  w.byte(cat);
  // The identifier counts as data, so a decode without extret returns it as the first data byte,
  // ahead of the caller's own.
  w.byte(static_cast<int>(n + 1));
  w.bytes(d, 3);
  w.byte(ident);
  w.bytes(data, n);
  return w.result();
}

int tip_enc_reply_echo(uint8_t* out, size_t cap, const uint8_t* payload, size_t n) {
  if (n > 255 || (n > 0 && !payload)) return -1;
  tip_out w(out, cap);
  w.byte('A');
  w.byte(static_cast<int>(n));
  w.bytes(payload, n);
  return w.result();
}

int tip_enc_reply_query(uint8_t* out, size_t cap, const char* type, const char* keyboard, const char* version,
                        int rows, int cols) {
  tip_out w(out, cap);
  // Fields have fixed widths and no length byte: a longer text is cut, a shorter or null one is
  // filled with blanks. The whole reply is always 14 bytes.
  auto field = [&](const char* t, size_t width) {
    size_t k = t ? std::strlen(t) : 0;
    for (size_t i = 0; i < width; ++i) w.byte(i < k ? static_cast<uint8_t>(t[i]) : ' ');
  };
  w.byte('Q');
  field(type, 4);
  field(keyboard, 2);
  field(version, 5);
  w.byte(rows & 0xFF);
  w.byte(cols & 0xFF);
  return w.result();
}

// ---- reply decoder ---------------------------------------------------------------------------

namespace {

// "%4s%2s%5s%c%c" over [p, end): each %Ns skips blanks and takes up to N
// non-blank bytes; each %c takes the next byte. Stops where input ends.
void scan_query(const uint8_t* p, const uint8_t* end, tip_reply* r) {
  // Writes up to width characters and a terminator, so dst needs width + 1 bytes. It returns false
  // only if nothing but blanks was left.
  auto word = [&](char* dst, size_t width) -> bool {
    while (p < end && std::isspace(*p)) ++p;
    if (p >= end) return false;
    size_t k = 0;
    while (p < end && k < width && !std::isspace(*p)) dst[k++] = static_cast<char>(*p++);
    dst[k] = '\0';
    return true;
  };
  // Stops at the first missing word, so the later words and the screen size keep the values
  // tip_decode_mode gave them.
  if (!word(r->model, 4) || !word(r->keyboard, 2) || !word(r->version, 5)) return;
  // The size follows as two raw bytes, so blanks are not skipped here: a byte of 32 is a count of
  // 32, not a separator.
  if (p < end) r->rows = *p++;
  if (p < end) r->cols = *p++;
}

int decode_escape(const uint8_t* m, size_t len, tip_reply* r) {
  uint8_t c = m[0];
  if (c < 'A' || c > 'V') return 0;
  switch (c) {
    case 'A': case 'E': case 'L': case 'M': case 'R': case 'V':
      r->cmd = static_cast<char>(c);
      r->cat = static_cast<char>(c);
      // Points just past the message with the size left as cleared, so a reader sees an empty
      // field.
      r->data = m + len;
      return 0;
    case 'I':
      break;
    default:
      return 0;
  }
  if (len < 2) return TIP_DECODE_REFUSED;
  if (m[1] == 'F') {
    r->cmd = 'G';
    r->cat = 'K';
    r->size = 0;
    r->data = m + len;
    uint8_t d = len > 5 ? m[5] : 0;
    // The digit at offset 5 selects the key: '1' gives 256 (PF1 in the host table) and '9' gives
    // 264. A '0', another character or a message too short to have one gives 265.
    r->key = (d >= '1' && d <= '9') ? 256 + (d - '0') - 1 : 265;
    return 0;
  }
  if (m[1] != 'K' && m[1] != 'S') return 0;
  if (len < 5) return TIP_DECODE_REFUSED;
  int size = digits_value(m + 2, 3);
  // The announced size must fit behind the five head bytes. "IK003ABC" has size 3 and exactly
  // three bytes left, so its data is "ABC"; one character fewer would be refused.
  if (static_cast<size_t>(size) > len - 5) return TIP_DECODE_REFUSED;
  r->cmd = 'G';
  r->cat = static_cast<char>(m[1]);
  // This message form carries no key code, so the reply reports Enter.
  r->key = TIP_KEY_ENTER;
  r->size = size;
  r->data = m + 5;
  return 0;
}

int decode_binary(const uint8_t* m, size_t len, bool extret, tip_reply* r) {
  uint8_t c = m[0];
  if (c == 'Q') {
    scan_query(m + 1, m + len, r);
    r->cmd = 'Q';
    // The 1 tells tip_decode_mode that this was a query reply and that the hook may be due.
    return 1;
  }
  if (c == 'A' || c == 'I' || c == 'J') {
    if (len < 2) return TIP_DECODE_REFUSED;
    size_t size = m[1];
    if (size > len - 2) return TIP_DECODE_REFUSED;
    r->cmd = static_cast<char>(c);
    // These replies have only a letter, a length and data, so the category is set to a blank and
    // the key is left as cleared.
    r->cat = ' ';
    r->size = static_cast<int>(size);
    r->data = m + 2;
    return 0;
  }
  // Too short to hold the length byte at offset 2; it is passed over with an empty reply and not
  // counted as refused.
  if (len < 3) return 0;
  // The plain head is letter, category, length and three key digits. The extended one adds row,
  // column and field length.
  size_t head = extret ? 9 : 6;
  if (len < head) return TIP_DECODE_REFUSED;
  int size = m[2];
  // The length byte includes those three extra bytes: 8 means five bytes of data. Anything below 3
  // turns negative and is refused on the next line.
  if (extret) size -= 3;
  if (size < 0 || static_cast<size_t>(size) > len - head) return TIP_DECODE_REFUSED;
  r->cmd = static_cast<char>(c);
  r->cat = static_cast<char>(m[1]);
  r->key = digits_value(m + 3, 3);
  if (extret) {
    r->ext = true;
    r->row = m[6];
    r->col = m[7];
    r->flen = m[8];
  }
  r->size = size;
  // The data stays inside the caller's message, so the reply may be used only as long as that
  // buffer lives unchanged.
  r->data = m + head;
  return 0;
}

}  // namespace

int tip_decode_mode(const uint8_t* msg, size_t len, int mode, bool extret, tip_reply* r) {
  if (!r) return TIP_DECODE_REFUSED;
  *r = tip_reply{};
  if (!msg || len == 0) return 0;
  int rc = mode == 0 ? decode_escape(msg, len, r) : decode_binary(msg, len, extret, r);
  // A refused message leaves no half-filled fields behind; the caller sees the same cleared reply
  // as for an empty message.
  if (rc < 0) *r = tip_reply{};
  if (rc == 1 && r->rows >= 0 && r->cols >= 0) {
    tip_query_fn hook;
    {
      // The lock covers just the copying of the pointer. Calling the hook while holding it would
      // deadlock as soon as the hook used a setter or tip_get_state().
      std::lock_guard lock(g().mu);
      hook = g().query;
    }
    if (hook) hook(r->rows, r->cols);
  }
  return rc;
}

int tip_decode(const uint8_t* msg, size_t len, tip_reply* r) {
  // Mode and extret come from one snapshot, so a concurrent setter cannot pair the old mode with
  // the new reply layout.
  tip_state s = snapshot();
  return tip_decode_mode(msg, len, s.mode, s.extret != 0, r);
}
