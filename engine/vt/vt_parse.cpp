// VT100/VT220 parser.
//
// A byte-at-a-time state machine over host output in the VT100 and VT220
// terminal modes. Each byte passes, in this order: the octal-escape filter
// (configuration `octalmode`), the printer controller (CSI 5 i .. CSI 4 i),
// the vendor command mode (ESC R .. ESC \), the J-record collector, the C0
// controls, the 8-bit C1 controls, and then either the character writer or
// the escape collector. A complete escape sequence is dispatched through one
// of three tables: the ESC strings (vt_esc_dispatch), the CSI finals
// (vt_csi_dispatch, including the vendor ESC [ ... z commands) and the vendor
// ESC % finals (vt_vendor_dispatch). All state lives in em_st().vt, so every
// sequence may arrive split over any number of calls.
//
// Replies go to the reply buffer through em_reply() (each appended in turn),
// TIP records to the command buffer through em_cmd(), printer bytes through
// em_print(). An escape sequence that outgrows the 127-byte escape buffer is
// abandoned (traced) and the rest of it, up to its final byte, is skipped.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "em_internal.h"

namespace {

// Interprets host output one byte at a time and turns it into screen cells, cursor moves, replies
// and terminal records. vt_parse gives a byte to one consumer, and the mode flags these consumers
// set (prn, vmode, j_left, in_esc) decide who takes the next one, so a mode switched on by a
// sequence starts with the byte after it. Collected sequences are split by parse_params, and the
// handlers read the values through P(). Rows, columns and margins are 0-based inside, while host
// parameters count from 1. vt_init sets the margins and tab stops that the handlers rely on, so it
// has to run before vt_parse.
constexpr int CS_ASCII = 0, CS_GRAPHICS = 1, CS_UK = 2;

// Indexed by the byte minus 0x60, so the 32 entries cover exactly 0x60 to 0x7f. put_char passes
// the entry through linedraw_xlat before storing it.
const uint8_t kSpecialGraphics[32] = {
    0xDB, 0xB2, 0xB1, 0xB1, 0xB1, 0xB1, 0xF8, 0xF1, 0xB1, 0xB1, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xDF,
    0xDF, 0xC4, 0xDC, 0x5F, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0xD8, 0x9C, 0xF9, 0xB0};

em_state& S() { return em_st(); }
vt_state& V() { return em_st().vt; }

// Parameter i, or dflt when it was not sent. An explicit 0 is returned as 0, not as the default,
// and so is an empty parameter before a semicolon, which parse_params stores as 0. Handlers that
// need at least 1 therefore clamp the value themselves.
int P(int i, int dflt) {
  vt_state& v = V();
  if (i >= v.nparams || v.params[i] < 0) return dflt;
  return v.params[i];
}
bool has_inter(char c) { return std::memchr(V().inter, c, static_cast<size_t>(V().ninter)) != nullptr; }
bool vt220() { return S().mode == EM_MODE_VT220; }

void set_cursor(em_screen* s, int row, int col) { em_set_cursor(s, row, col); }

// ---------------------------------------------------------------- cursor motion

void vt_ind(em_screen* s) {
  em_state& st = S();
  vt_state& v = V();
  int row = st.row;
  if (row >= v.top && row <= v.bottom) {
    if (row == v.bottom) {
      em_scroll(s, v.top, v.bottom, 1);
      set_cursor(s, row, st.col);
      return;
    }
  }
  set_cursor(s, row + 1 < s->rows ? row + 1 : s->rows - 1, st.col);
}

// Mirror of vt_ind: scrolls the region down only from its top row. Above or below that row the
// cursor just moves up, stopping at row 0.
void vt_ri(em_screen* s) {
  em_state& st = S();
  vt_state& v = V();
  if (st.row == v.top) {
    em_scroll(s, v.top, v.bottom, -1);
    set_cursor(s, st.row, st.col);
    return;
  }
  set_cursor(s, st.row > 0 ? st.row - 1 : 0, st.col);
}

void vt_nel(em_screen* s) {
  vt_ind(s);
  // The row is read again here because vt_ind may have moved the cursor.
  set_cursor(s, S().row, 0);
}

// Holds scroll_ok true for the length of one index movement only. Line feeds, automatic wraps and
// the index escapes reach vt_ind, vt_nel and vt_ri through this wrapper, so a new caller should do
// the same.
void vt_index(em_screen* s, void (*fn)(em_screen*)) {
  V().scroll_ok = true;
  fn(s);
  V().scroll_ok = false;
}

// Moves to the n-th stop right of the cursor, or to the last column when the stops run out. With
// stops at every eighth column and 80 columns, column 5 with n = 2 goes to 8 and then 16, while
// column 75 goes to 79. A count of 0 does not move.
void tab_forward(em_screen* s, int n) {
  em_state& st = S();
  int col = st.col;
  for (int k = 0; k < n; k++) {
    int c = col + 1;
    while (c < s->columns && !V().tabs[c]) c++;
    if (c >= s->columns) {
      col = s->columns - 1;
      break;
    }
    col = c;
  }
  set_cursor(s, st.row, col);
}

// Starts looking one column left of the cursor, so a cursor standing on a stop goes to the one
// before it: 16 goes to 8. Without a further stop it ends in column 0.
void tab_back(em_screen* s, int n) {
  em_state& st = S();
  int col = st.col;
  for (int k = 0; k < n; k++) {
    int c = col - 1;
    while (c >= 0 && !V().tabs[c]) c--;
    if (c < 0) {
      col = 0;
      break;
    }
    col = c;
  }
  set_cursor(s, st.row, col);
}

void reset_tabs() {
  // Fills the whole array, not just the current width, so that stops are already there when mode 3
  // widens the screen.
  for (int c = 0; c < EM_MAX_COLS; c++) V().tabs[c] = (c % 8) == 0;
}

// ---------------------------------------------------------------- characters

void put_char(em_screen* s, uint8_t b) {
  em_state& st = S();
  vt_state& v = V();
  // In the Japanese setting these ranges are Shift-JIS lead bytes. A two-byte character starting
  // in the last column would be torn across two rows, so the line is ended first and both halves
  // land on the next one.
  if (v.lang == 1 && st.col == s->columns - 1 && ((b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xea))) {
    em_trace(8, "Font 16 Split Line");
    vt_index(s, vt_nel);
  }
  // Carries out the wrap that an earlier character in the last column left pending. With 80
  // columns the 80th character leaves the cursor in column 79, and only the 81st moves it to the
  // next row, so a full line alone causes no extra line or scroll.
  if (v.autowrap && v.wrap_pending) {
    vt_index(s, vt_nel);
    v.wrap_pending = false;
  }
  // active is 0 or 1, chosen by shift in and shift out, and selects which of the two designated
  // sets applies to this byte.
  int set = v.g[v.active];
  // Both special sets are substitutions on single bytes: graphics touches 0x60 to 0x7f, the UK set
  // only '#'. Everything else is stored as received. The UK replacement switches at firmware level
  // 285, the same limit linedraw_xlat uses.
  if (set == CS_GRAPHICS && b >= 0x60 && b <= 0x7f)
    b = linedraw_xlat(kSpecialGraphics[b - 0x60]);
  else if (set == CS_UK && b == '#')
    b = em_env().fw_level() >= 285 ? 0xA3 : 0x9C;
  int off = em_off(s, st.row, st.col);
  // Opens a one-cell gap by moving the rest of the row right; the character in the last column is
  // lost. At column 10 of 80, end - off is 69, so columns 10 to 78 move to 11 to 79. Source and
  // target overlap, hence memmove.
  if (v.insert) {
    int end = em_off(s, st.row, s->columns - 1);
    std::memmove(s->chars + off + 1, s->chars + off, static_cast<size_t>(end - off));
    std::memmove(s->attrs + off + 1, s->attrs + off, static_cast<size_t>(end - off));
  }
  // Hidden text is stored as a blank, so the real character never enters the screen buffer and
  // cannot be read back from it. Only the low eight bits of the wider running attribute fit in a
  // cell.
  s->chars[off] = (v.attr & EM_ATTR_HIDDEN) ? ' ' : b;
  s->attrs[off] = static_cast<uint8_t>(v.attr & 0xff);
  if (st.col < s->columns - 1) {
    set_cursor(s, st.row, st.col + 1);
  } else if (v.autowrap) {
    v.wrap_pending = true;
  }
}

// ---------------------------------------------------------------- screen set-up

void set_geometry(em_screen* s, int rows, int cols) {
  s->rows = static_cast<int16_t>(rows);
  s->columns = static_cast<int16_t>(cols);
  s->size = static_cast<int16_t>(rows * cols);
  S().selective = false;
  em_fill(s, 0, 0, rows - 1, cols - 1);
  set_cursor(s, 0, 0);
}

// Partial reset shared by ESC c and the VT220 CSI p. It returns to 80 columns but keeps the row
// count, and does not itself touch the margins, the tab stops, G1 or the saved cursor.
void vt_ris(em_screen* s) {
  vt_state& v = V();
  v.g[0] = CS_ASCII;
  v.active = 0;
  v.attr = 0;
  set_geometry(s, s->rows, 80);
}

// There is one save slot, shared by ESC 7 and CSI s, so a second save overwrites the first.
// Attributes and character sets are kept with the position.
void save_cursor() {
  em_state& st = S();
  vt_state& v = V();
  v.saved.valid = true;
  v.saved.row = st.row;
  v.saved.col = st.col;
  v.saved.attr = v.attr;
  v.saved.g0 = v.g[0];
  v.saved.g1 = v.g[1];
  v.saved.active = v.active;
}

void restore_cursor(em_screen* s) {
  vt_state& v = V();
  // Without an earlier save only the cursor is homed; attributes and character sets stay. A valid
  // save is not used up, so it can be restored repeatedly.
  if (!v.saved.valid) {
    set_cursor(s, 0, 0);
    return;
  }
  v.attr = v.saved.attr;
  v.g[0] = v.saved.g0;
  v.g[1] = v.saved.g1;
  v.active = v.saved.active;
  set_cursor(s, v.saved.row, v.saved.col);
}

// ---------------------------------------------------------------- replies

void hex12(const uint8_t mac[6], char* out) {
  std::snprintf(out, 13, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// Expands the configured answerback text, in which '$' and a letter stand for a terminal value. On
// a terminal of 24 rows and 80 columns, "A$r$c" is sent as "A24080". The formats pad and cut the
// values to fixed widths, so a host can read them by position.
void reply_answerback(em_screen* s) {
  (void)s;
  vt_env& env = em_env();
  std::string in = env.answerback();
  std::string out;
  for (size_t i = 0; i < in.size(); i++) {
    // A '$' at the very end has no letter after it and is sent as it is. An unknown letter falls
    // to the default case below, which keeps both characters.
    if (in[i] != '$' || i + 1 >= in.size()) {
      out += in[i];
      continue;
    }
    char c = in[++i];
    char buf[64];
    uint8_t mac[6] = {};
    switch (c) {
      case 'c': std::snprintf(buf, sizeof buf, "%03d", env.term_cols()); out += buf; break;
      case 'k': std::snprintf(buf, sizeof buf, "%3.3s", env.kbd_code().c_str()); out += buf; break;
      case 'l': {
        std::string id = env.machine_id();
        if (id.empty()) {
          if (env.own_mac(mac)) hex12(mac, buf); else hex12(mac, buf);
          id = buf;
        }
        out += id;
        break;
      }
      case 'm': env.own_mac(mac); hex12(mac, buf); out += buf; break;
      case 'r': std::snprintf(buf, sizeof buf, "%02d", env.term_rows()); out += buf; break;
      case 't': std::snprintf(buf, sizeof buf, "%4.4s", env.term_type().c_str()); out += buf; break;
      case 'v': std::snprintf(buf, sizeof buf, "%5.5s", env.fw_text().c_str()); out += buf; break;
      default: out += '$'; out += c; break;
    }
  }
  em_reply(out.data(), static_cast<int>(out.size()));
}

void reply_da(bool secondary) {
  if (S().mode == EM_MODE_VT100)
    em_reply("\033[?1;2c");
  else if (secondary)
    em_reply("\033[>1;21;0c");
  else
    em_reply("\033[?62;1;2;6;7;8;9c");
}

void set_inmode(int m) { em_env().tip_set_inmode(m); }

// Sends one terminal record: a letter, the number of bytes that follow, then those bytes. The
// count is written by hand in each call and must match the list. The buffer limits a list to 16
// entries, and each value is cut to its low eight bits.
void cmd_bytes(std::initializer_list<int> bytes) {
  uint8_t buf[16];
  int n = 0;
  for (int b : bytes) buf[n++] = static_cast<uint8_t>(b);
  em_cmd(buf, n);
}

// erase selects between two callers. The vendor-mode command passes true and has the screen
// blanked here; CSI ! 5 z passes false, which records the font in the options and clears through
// tps_clear() instead.
void font_change(em_screen* s, int hi, int wide, bool erase) {
  em_state& st = S();
  vt_env& env = em_env();
  env.term_query(hi, wide);
  env.set_term_size(0, 0);
  cmd_bytes({'X', 3, 'B', hi, wide});
  cmd_bytes({'C', 0});
  if (!erase) {  // ESC [ ! 5 z also records the font; the vendor-mode 00 command only shows it
    st.opts.dbl_hi = hi;
    st.opts.dbl_wide = wide;
    env.tip_set_font(hi, wide);
  }
  cmd_bytes({'Q', 0});
  if (erase) {
    st.selective = false;
    em_fill(s, 0, 0, s->rows - 1, s->columns - 1);
  } else {
    env.tps_clear();
  }
}

// ---------------------------------------------------------------- vendor ESC [ ... z

void vendor_z(em_screen* s) {
  vt_state& v = V();
  if (v.ninter != 1 || (v.inter[0] != '?' && v.inter[0] != '!')) {
    em_trace(0, "Invalid [z Command: %d %c %d ", v.ninter, v.ninter ? v.inter[0] : ' ', v.nparams);
    return;
  }
  em_trace(0, "2938:%d/%d", P(0, -1), P(1, -1));
  if (v.inter[0] == '?') {
    if (v.nparams == 0 || (v.nparams == 1 && v.params[0] < 0)) {
      cmd_bytes({'E', 0});
      // The set form needs exactly five parameters, the first being a type from 0 to 31. ESC [ ?
      // 3;1;0;2;20 z sends the record 'E', 5, 3, 1, 0, 2, 20.
      em_trace(6, "BARCODES CLEARED");
    } else if (v.nparams == 5) {
      int t = P(0, 0);
      if (t < 0 || t > 31) {
        em_trace(0, "Invalid Barcode Type (%d) - must be 0 - 31", t);
        return;
      }
      cmd_bytes({'E', 5, t, P(1, 0), P(2, 0), P(3, 0), P(4, 0)});
      em_trace(6, "BARCODE: %d %d %d %d %d (%d)", t, P(1, 0), P(2, 0), P(3, 0), P(4, 0), v.nparams);
    } else {
      em_trace(0, "Invalid Barcode Set Command - improper parameter count");
    }
    return;
  }
  if (v.nparams < 2) {
    em_trace(0, "INVALID BREVANN VT-100 COMMAND");
    return;
  }
  vt_env& env = em_env();
  int p1 = P(0, 0), p2 = P(1, 0);
  char buf[64];
  switch (p1) {
    case 1:
      if (p2 >= 0 && p2 <= 3) {
        set_inmode(p2);
        em_trace(6, "INPUT MODE SET TO %d", p2);
      }
      break;
    case 2:
      if (p2 >= 0 && p2 <= 3) {
        env.tip_set_form(p2);
        em_trace(6, "INPUT FORM SET TO %d", p2);
      }
      break;
    case 3:
      em_trace(6, "J COMMAND LEN %d", p2);
      // Arms the J-record collector: vt_parse diverts the next p2 bytes before it looks for
      // control codes or escapes, so these count as record data. An overlong record is still
      // counted down to the end, which keeps its bytes off the screen. A length of 0 arms nothing.
      if (p2 > 0) {
        v.j_total = v.j_left = p2;
        v.j_len = 0;
        if (p2 > EM_JREC_MAX)
          em_trace(0, "J COMMAND LEN %d too long (at most %d): bytes consumed, record not sent", p2,
                   EM_JREC_MAX);
      }
      break;
    case 4: break;
    case 5: {
      int p3 = P(2, 0);
      // The font already recorded is not sent again, which avoids a needless screen clear.
      if (p2 != S().opts.dbl_hi || p3 != S().opts.dbl_wide) font_change(s, p2, p3, false);
      break;
    }
    case 6: {
      if (v.nparams != 6) {
        em_trace(0, "INVALID SOUND COMMAND - MUST HAVE 5 PARMS");
        break;
      }
      // The text is built two bytes in, leaving room for the letter and the length. ESC [ !
      // 6;1;2;3;4;5 z gives "H1,2,3,4,5", so the length byte is 10 and 12 bytes are sent.
      // parse_params keeps values to six digits, so the text cannot exceed 35 characters.
      int n = std::snprintf(buf + 2, sizeof buf - 2, "H%d,%d,%d,%d,%d", p2, P(2, 0), P(3, 0), P(4, 0),
                            P(5, 0));
      buf[0] = 'Z';
      buf[1] = static_cast<char>(n);
      em_cmd(buf, n + 2);
      break;
    }
    case 7: cmd_bytes({'X', 2, 'D', p2}); break;
    case 8: {
      // Queries answered like typed input, closed by a carriage return: p2 = 2 on a terminal of 24
      // by 80 replies "24080" and the return. For an unknown query n stays 0 and nothing is sent.
      int n = 0;
      switch (p2) {
        case 1: n = std::snprintf(buf, sizeof buf, "%4.4s\r", env.term_type().c_str()); break;
        case 2: n = std::snprintf(buf, sizeof buf, "%02d%03d\r", env.term_rows(), env.term_cols()); break;
        case 3: n = std::snprintf(buf, sizeof buf, "%5.5s\r", env.fw_text().c_str()); break;
        case 4: n = std::snprintf(buf, sizeof buf, "%3.3s\r", env.kbd_code().c_str()); break;
        case 5: n = std::snprintf(buf, sizeof buf, "\r"); break;
        default: break;
      }
      if (n > 0) em_reply(buf, n);
      break;
    }
    case 9: break;
    case 10: env.tip_set_dspp(p2); break;
    case 11:
      // The record carries a digit character with the opposite sense: p2 = 0 sends '1', anything
      // else sends '0'. tip_set_aekey receives p2 unchanged.
      cmd_bytes({'Z', 2, 'A', p2 ? '0' : '1'});
      env.tip_set_aekey(p2, "noop");
      break;
    case 12: {
      int p3 = P(2, 0), p4 = P(3, 0);
      // Packs a 12-bit p2 and a 4-bit p3 into two bytes: the low eight bits of p2 first, then p3
      // in the high half and the top four bits of p2 in the low half. p2 = 1000 and p3 = 5 give
      // 0xE8 and 0x53.
      cmd_bytes({'H', 3, p2 & 0xff, ((p2 >> 8) & 0x0f) + p3 * 16, p4});
      break;
    }
    case 13: {
      int p3 = P(2, 0), p4 = P(3, 0);
      // Two record forms, chosen by p2; other values send nothing. The longer form carries p4 as
      // two bytes, high byte first, so 500 is sent as 1 and 244.
      if (p2 == 0)
        cmd_bytes({'Z', 3, 'W', 0, p3});
      else if (p2 == 1)
        cmd_bytes({'Z', 5, 'W', 1, p3, (p4 >> 8) & 0xff, p4 & 0xff});
      break;
    }
    default: em_trace(0, "INVALID BREVANN VT-100 COMMAND %d", p1); break;
  }
}

// ---------------------------------------------------------------- CSI

void erase_display(em_screen* s, int how) {
  em_state& st = S();
  int last_r = s->rows - 1, last_c = s->columns - 1;
  switch (how) {
    case 0: em_fill(s, st.row, st.col, last_r, last_c); break;
    case 1: em_fill(s, 0, 0, st.row, st.col); break;
    case 2: em_fill(s, 0, 0, last_r, last_c); break;
    default: break;
  }
}

void erase_line(em_screen* s, int how) {
  em_state& st = S();
  switch (how) {
    case 0: em_fill(s, st.row, st.col, st.row, s->columns - 1); break;
    case 1: em_fill(s, st.row, 0, st.row, st.col); break;
    case 2: em_fill(s, st.row, 0, st.row, s->columns - 1); break;
    default: break;
  }
}

void set_modes(em_screen* s, bool on) {
  em_state& st = S();
  vt_state& v = V();
  // One '?' marks the whole list, so the parameters are either all private modes or all standard
  // ones. They are applied from left to right.
  bool dec = has_inter('?');
  for (int i = 0; i < v.nparams; i++) {
    int p = v.params[i];
    if (dec) {
      switch (p) {
        case 1: st.ckm = on; break;
        // Setting the width erases the screen and homes the cursor even when the width does not
        // change, because set_geometry does so unconditionally.
        case 3: set_geometry(s, s->rows, on ? 132 : 80); break;
        case 7: v.autowrap = on; if (!on) v.wrap_pending = false; break;
        case 25:
          // The cursor shape is sent as a digit character: the configured shape when switched on,
          // '2' when switched off. With igncurs set the host cannot change it.
          if (!st.opts.igncurs) cmd_bytes({'Z', 2, 'D', '0' + (on ? (st.opts.cursor % 10) : 2)});
          break;
        default: break;
      }
    } else {
      switch (p) {
        case 4: v.insert = on; break;
        case 41:
          // The row count changes here, so the margins are opened to the full new height; a bottom
          // margin of 41 would lie outside a 24-row screen.
          set_geometry(s, on ? 42 : 24, s->columns);
          v.top = 0;
          v.bottom = s->rows - 1;
          break;
        default: break;
      }
    }
  }
}

void sgr() {
  vt_state& v = V();
  // A sequence without parameters runs the loop once, and P(0, 0) then yields 0, so ESC [ m resets
  // the attributes just as ESC [ 0 m does.
  int n = v.nparams ? v.nparams : 1;
  for (int i = 0; i < n; i++) {
    switch (P(i, 0)) {
      case 0: v.attr = 0; break;
      case 1: v.attr |= EM_ATTR_BOLD; break;
      case 2: v.attr |= EM_ATTR_DIM; break;
      case 4: v.attr |= EM_ATTR_UNDERLINE; break;
      case 5: v.attr |= EM_ATTR_BLINK; break;
      case 7: v.attr |= EM_ATTR_REVERSE; break;
      case 8: v.attr |= EM_ATTR_HIDDEN; break;
      // Bold and dim share a single off code, so both bits go together.
      case 22: v.attr &= static_cast<uint16_t>(~(EM_ATTR_BOLD | EM_ATTR_DIM)); break;
      case 24: v.attr &= static_cast<uint16_t>(~EM_ATTR_UNDERLINE); break;
      case 25: v.attr &= static_cast<uint16_t>(~EM_ATTR_BLINK); break;
      case 27: v.attr &= static_cast<uint16_t>(~EM_ATTR_REVERSE); break;
      default: break;
    }
  }
}

void dsr() {
  em_state& st = S();
  char buf[32];
  bool dec = has_inter('?');
  int p = P(0, 0);
  if (!dec && p == 5) {
    em_reply("\033[0n");
  } else if (!dec && p == 6) {
    // The report counts from 1: the cursor at row 4, column 9 is reported as 5;10.
    int n = std::snprintf(buf, sizeof buf, "\033[%d;%dR", st.row + 1, st.col + 1);
    em_reply(buf, n);
  } else if (dec && p == 15) {
    em_reply("\033[?10n");
  } else if (dec && p == 25) {
    int n = std::snprintf(buf, sizeof buf, "\033[?%dn", 20);
    em_reply(buf, n);
  }
}

// Executes one complete CSI sequence. row and col are copied first because the handlers move the
// cursor through calls that update the shared state. n1 is the usual count, 1 when absent but 0
// when sent as 0. Finals that exist only on the VT220 jump to the shared trace in VT100 mode.
void vt_csi_dispatch(em_screen* s) {
  em_state& st = S();
  vt_state& v = V();
  int row = st.row, col = st.col;
  int n1 = P(0, 1);
  switch (v.final) {
    case '@': {
      if (!vt220()) goto invalid;
      int n = n1;
      if (n <= 0) break;
      // When the gap reaches the end of the row nothing survives to its right, so a fill is
      // enough. Otherwise, at column 10 of 80 with n = 3, len is 67: columns 10 to 76 move to 13
      // to 79, and 10 to 12 are blanked.
      if (col + n >= s->columns) {
        em_fill(s, row, col, row, s->columns - 1);
      } else {
        int off = em_off(s, row, col);
        int len = s->columns - col - n;
        std::memmove(s->chars + off + n, s->chars + off, static_cast<size_t>(len));
        std::memmove(s->attrs + off + n, s->attrs + off, static_cast<size_t>(len));
        em_fill(s, row, col, row, col + n - 1);
      }
      set_cursor(s, row, col);
      break;
    }
    case 'A': {
      int r = row - n1;
      if (row == v.top && v.top != 0) r = 0;
      set_cursor(s, r < 0 ? 0 : r, col);
      break;
    }
    // The limit is the last row of the screen, not the bottom margin, so this movement can leave
    // the scroll region and does not scroll.
    case 'B': set_cursor(s, row + n1 < s->rows ? row + n1 : s->rows - 1, col); break;
    case 'C': set_cursor(s, row, col + n1 < s->columns ? col + n1 : s->columns - 1); break;
    case 'D': set_cursor(s, row, col - n1 > 0 ? col - n1 : 0); break;
    case 'E': set_cursor(s, row + n1 < s->rows ? row + n1 : s->rows - 1, 0); break;
    case 'F': {
      int r = row - n1;
      if (row == v.top && v.top != 0) r = 0;
      set_cursor(s, r < 0 ? 0 : r, 0);
      break;
    }
    case 'G': {
      int c = P(0, 1);
      set_cursor(s, row, (c < 1 ? 1 : c) - 1);
      break;
    }
    case 'H':
    case 'f': {
      // Missing and zero both mean 1. ESC [ ; 5 H arrives as 0 and 5 and goes to row 0, column 4.
      int r = P(0, 1), c = P(1, 1);
      if (r < 1) r = 1;
      if (c < 1) c = 1;
      set_cursor(s, r - 1, c - 1);
      break;
    }
    case 'I': tab_forward(s, n1); break;
    case 'J':
      // Selective erase is turned on for this one erase only and switched off right after it, so
      // later fills are unconditional again. In VT100 mode the '?' is ignored and the erase is a
      // plain one.
      st.selective = vt220() && has_inter('?');
      erase_display(s, P(0, 0));
      st.selective = false;
      break;
    case 'K':
      st.selective = vt220() && has_inter('?');
      erase_line(s, P(0, 0));
      st.selective = false;
      break;
    case 'L':
    case 'M':
      // IL and DL work inside the scroll region, as on DEC terminals: the
      // rows from the cursor row to the region's bottom row move (rows
      // below the region stay), and when the count reaches past the
      // region's bottom those rows are erased (em_scroll). With the cursor
      // outside the region they do nothing.
      if (row < v.top || row > v.bottom) break;
      // A positive count moves rows up, as in vt_ind, so deleting passes n1 and inserting passes
      // its negative. With the region 0 to 23 and the cursor on row 5, ESC [ 2 M moves rows 7 to
      // 23 up to 5 to 21 and erases 22 and 23.
      if (n1 > 0) em_scroll(s, row, v.bottom, v.final == 'L' ? -n1 : n1);
      set_cursor(s, row, 0);
      break;
    case 'P': {
      int n = n1;
      if (n <= 0) break;
      // Reverse of the insert above. At column 10 of 80 with n = 3, columns 13 to 79 move to 10 to
      // 76 and columns 77 to 79 are blanked. A count reaching the end of the row just erases the
      // rest.
      if (col + n >= s->columns) {
        em_fill(s, row, col, row, s->columns - 1);
      } else {
        int off = em_off(s, row, col);
        int len = s->columns - col - n;
        std::memmove(s->chars + off, s->chars + off + n, static_cast<size_t>(len));
        std::memmove(s->attrs + off, s->attrs + off + n, static_cast<size_t>(len));
        em_fill(s, row, s->columns - n, row, s->columns - 1);
      }
      set_cursor(s, row, col);
      break;
    }
    case 'X': {
      int n = n1;
      if (n <= 0) break;
      // Erases in place without moving the rest of the row, cut off at the last column: column 78
      // with n = 5 ends at 79.
      int end = col + n - 1 < s->columns - 1 ? col + n - 1 : s->columns - 1;
      st.selective = false;
      em_fill(s, row, col, row, end);
      set_cursor(s, row, col);
      break;
    }
    case 'Z': tab_back(s, n1); break;
    case 'a': set_cursor(s, row, col + n1 < s->columns ? col + n1 : s->columns - 1); break;
    case 'c':
      if (vt220() && v.ninter == 1 && v.inter[0] == '>' && v.nparams > 0)
        reply_da(true);
      else if (v.ninter == 0)
        reply_da(false);
      break;
    case 'd': {
      int r = P(0, 1);
      set_cursor(s, (r < 1 ? 1 : r) - 1, col);
      break;
    }
    case 'e': set_cursor(s, row + n1 < s->rows ? row + n1 : s->rows - 1, col); break;
    case 'g': {
      int p = P(0, 0);
      if (p == 0)
        v.tabs[col] = 0;
      else if (p == 3)
        std::memset(v.tabs, 0, static_cast<size_t>(s->columns));
      break;
    }
    case 'h': set_modes(s, true); break;
    case 'l': set_modes(s, false); break;
    case 'i':
      // Switching on affects the next byte: vt_parse then hands everything to printer_byte, which
      // recognises the closing sequence on its own. The value 4 thus reaches this point only when
      // the controller is already off.
      if (v.ninter == 0) {
        if (P(0, 0) == 5) {
          v.prn = true;
          v.prn_mlen = 0;
          v.prn_phase = 0;
        } else if (P(0, 0) == 4) {
          v.prn = false;
        }
      }
      break;
    case 'm': sgr(); break;
    case 'n': dsr(); break;
    case 'p':
      if (!vt220()) goto invalid;
      vt_ris(s);
      break;
    case 'q':
      if (!vt220() || !has_inter('"')) break;
      if (P(0, 0) == 1)
        v.attr |= EM_ATTR_PROTECTED;
      else
        v.attr &= static_cast<uint16_t>(~EM_ATTR_PROTECTED);
      break;
    case 'r': {
      // Missing or zero values mean the full screen, and a bottom beyond the screen is cut to it.
      // A region needs at least two rows; otherwise the old margins stay, but the cursor still
      // goes to the region's top row. ESC [ 5;10 r sets top 4 and bottom 9.
      int t = P(0, 1), b = P(1, s->rows);
      if (t < 1) t = 1;
      if (b < 1) b = s->rows;
      if (b > s->rows) b = s->rows;
      if (t < b) {
        v.top = t - 1;
        v.bottom = b - 1;
      }
      set_cursor(s, v.top, 0);
      break;
    }
    case 's': save_cursor(); break;
    case 'u': restore_cursor(s); break;
    case 'z': vendor_z(s); break;
    case 'U':
    case 'V': break;
    default:
    invalid:
      em_trace(0, "INVALID ESC SEQ: %c", v.final);
      break;
  }
}

// ---------------------------------------------------------------- ESC %

const int kSymTypes[14] = {3, 13, 14, 8, 9, 6, 7, 0, 2, 5, 1, 10, 15, 12};

void vt_vendor_dispatch(em_screen* s) {
  (void)s;
  vt_state& v = V();
  vt_env& env = em_env();
  switch (v.final) {
    case 'A':
    case 'B':
    case 'C': break;
    case 'D':
    case 'E': {
      // The two finals share one path: E sends flag 1, D sends flag 0. ESC % 1 E looks up entry 0,
      // which is 3, and sends 'E', 2, 3, 1.
      int flag = v.final == 'E';
      if (v.nparams == 0 || (v.nparams == 1 && v.params[0] < 0)) break;
      // A leading 0 stands for the whole table and sends one record for each entry. A 0 later in
      // the list does not get here and addresses type 0 alone.
      if (P(0, 0) == 0) {
        for (int t : kSymTypes) cmd_bytes({'E', 2, t, flag});
        break;
      }
      for (int i = 0; i < v.nparams; i++) {
        int p = P(i, 0);
        if (p == 0)
          cmd_bytes({'E', 2, 0, flag});
        else if (p >= 1 && p <= 14)
          cmd_bytes({'E', 2, kSymTypes[p - 1], flag});
      }
      break;
    }
    case 'F': {
      int y = P(0, 0), x = P(1, 0);
      if (y && x)
        env.set_quadrant(4, y, x);
      else
        env.set_quadrant(0, -1, -1);
      break;
    }
    case 'I': {
      std::string ip;
      if (!env.own_ip(&ip)) ip = "0.0.0.0";
      char buf[40];
      int n = std::snprintf(buf, sizeof buf, "%c%%?%s", 0x1b, ip.c_str());
      em_reply(buf, n);
      break;
    }
    case 'K': {
      // K and S form a pair: with 0, K selects input mode 2 and S selects mode 3. A nonzero
      // parameter returns to mode 0, except when the other one's mode is active, so ending one
      // does not cancel the other.
      int prev = env.tip_get_inmode();
      if (P(0, 0) == 0)
        set_inmode(2);
      else if (prev != 3)
        set_inmode(0);
      break;
    }
    case 'S': {
      int prev = env.tip_get_inmode();
      if (P(0, 0) == 0)
        set_inmode(3);
      else if (prev != 2)
        set_inmode(0);
      break;
    }
    case 'L':
      em_trace(0, "SymLED %d %d %d", P(0, 0), P(1, 0), P(2, 0));
      cmd_bytes({'B', 3, P(2, 0), 1, P(0, 0) / 10});
      break;
    default: em_trace(0, "INVALID ESC2 SEQ: %c", v.final); break;
  }
}

// ---------------------------------------------------------------- ESC strings

void vt_esc_dispatch(em_screen* s) {
  em_state& st = S();
  vt_state& v = V();
  const uint8_t* e = v.esc;
  if (v.esc_len == 1) {
    switch (e[0]) {
      case 'c': vt_ris(s); break;
      case '=': st.keypad = true; em_trace(1, "Application Mode ON"); break;
      case '>': st.keypad = false; em_trace(1, "Application Mode OFF"); break;
      case '7': save_cursor(); break;
      case '8': restore_cursor(s); break;
      case 'D': vt_index(s, vt_ind); break;
      case 'E': vt_index(s, vt_nel); break;
      case 'H': v.tabs[st.col] = 1; break;
      case 'M': vt_index(s, vt_ri); break;
      // From the next byte on vendor_byte collects the text. The length and the pending-escape
      // flag are cleared so that nothing of an earlier, unfinished command is mixed in.
      case 'R': v.vmode = true; v.vcmd_len = 0; v.vcmd_esc = false; break;
      case '\\': v.vmode = false; break;
      case 'Z': reply_da(false); break;
      case '`': set_inmode(2); break;
      case 'b': set_inmode(3); break;
      default: break;  // comma, V, W, X, ], ^, _ and unknown strings: ignored
    }
    return;
  }
  if (v.esc_len == 2) {
    // An unknown designator gives -1, which leaves the set that was there before. Designating does
    // not switch to the set; shift in and shift out do that.
    int set = e[1] == '0' ? CS_GRAPHICS : e[1] == 'A' ? CS_UK : e[1] == 'B' ? CS_ASCII : -1;
    if (e[0] == '(' && set >= 0) v.g[0] = set;
    else if (e[0] == ')' && set >= 0) v.g[1] = set;
    else if (e[0] == '#' && e[1] == '8') {
      std::memset(s->chars, 'E', static_cast<size_t>(s->size));
      set_cursor(s, 0, 0);
    }
  }
}

// ---------------------------------------------------------------- parameters

void parse_params() {
  vt_state& v = V();
  v.nparams = 0;
  v.ninter = 0;
  int cur = -1;
  for (int i = 1; i < v.esc_len - 1; i++) {
    uint8_t b = v.esc[i];
    if (b >= '0' && b <= '9') {
      if (cur < 0) cur = 0;
      // Stops adding digits once the value has six, which rules out integer overflow: 1234567
      // becomes 123456.
      if (cur < 100000) cur = cur * 10 + (b - '0');
    } else if (b == ';') {
      if (v.nparams < EM_PARAM_MAX) v.params[v.nparams++] = cur < 0 ? 0 : cur;
      cur = -1;
    } else if (v.ninter < EM_INTER_MAX) {
      v.inter[v.ninter++] = static_cast<char>(b);
    }
  }
  if (cur >= 0 && v.nparams < EM_PARAM_MAX) v.params[v.nparams++] = cur;
  if (v.nparams < EM_PARAM_MAX) v.params[v.nparams] = -1;
  if (v.nparams == 0) v.params[0] = -1;
}

// Ends the current sequence. It leaves skip_to_final alone, so callers that were skipping reset
// that flag themselves. Modes switched on by the sequence also survive.
void clear_escape() {
  vt_state& v = V();
  v.in_esc = false;
  v.esc_len = 0;
  v.scroll_ok = false;
}

// Only '@' and the letters end a sequence. Characters such as brackets, the backslash or '_' are
// collected like any other byte.
bool is_final(uint8_t b) { return (b >= 0x40 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a); }

// Adds one byte to the sequence and dispatches it when complete. esc[0] is the character after ESC
// and decides the form: '[' and '%' run up to a final, the others are one or two bytes long.
void escape_byte(em_screen* s, uint8_t b) {
  vt_state& v = V();
  if (v.skip_to_final) {
    if (b >= 0x40 && b <= 0x7e) {
      v.skip_to_final = false;
      clear_escape();
    }
    return;
  }
  if (v.esc_len >= EM_ESC_MAX) {  // bound of the escape buffer (vt_parse gives up before)
    v.esc_len = 0;
    v.skip_to_final = true;
    if (b >= 0x40 && b <= 0x7e) {
      v.skip_to_final = false;
      clear_escape();
    }
    return;
  }
  v.esc[v.esc_len++] = b;
  uint8_t first = v.esc[0];
  // The code is esc[2] and the delimiter esc[3], so the closing one can come at index 4 at the
  // earliest, which is the length of 5 tested below. The test stands before the search for a final
  // because letters in the text would otherwise end the sequence. The string is swallowed without
  // any action.
  if ((first == '[' || first == '%') && v.esc_len >= 2 && v.esc[1] == '>') {
    // delimited string: ESC [ > code delim text delim
    if (v.esc_len >= 5 && b == v.esc[3]) clear_escape();
    return;
  }
  if (first == '[' || first == '%') {
    if (v.esc_len >= 2 && is_final(b)) {
      v.final = b;
      // ESC [ 4 J and ESC [ 5 J are short forms for the input mode. They are rewritten as ESC [ !
      // 1;1 z and ESC [ ! 1;3 z, so vendor_z sets mode 1 or 3 and the erase code never sees them.
      if (first == '[' && v.esc_len == 3 && v.esc[1] == '4' && b == 'J') {
        v.nparams = 2; v.params[0] = 1; v.params[1] = 1; v.params[2] = -1;
        v.ninter = 1; v.inter[0] = '!'; v.final = 'z';
      } else if (first == '[' && v.esc_len == 3 && v.esc[1] == '5' && b == 'J') {
        v.nparams = 2; v.params[0] = 1; v.params[1] = 3; v.params[2] = -1;
        v.ninter = 1; v.inter[0] = '!'; v.final = 'z';
      } else {
        parse_params();
      }
      if (first == '[')
        vt_csi_dispatch(s);
      else
        vt_vendor_dispatch(s);
      clear_escape();
    }
    return;
  }
  // These three need one more byte to be complete; any other first byte is dispatched at once.
  if (v.esc_len == 1 && (b == '#' || b == '(' || b == ')')) return;
  vt_esc_dispatch(s);
  clear_escape();
}

// ---------------------------------------------------------------- C0

void vt_c0(em_screen* s, uint8_t b) {
  em_state& st = S();
  vt_state& v = V();
  switch (b) {
    case 0x05: reply_answerback(s); break;
    case 0x07: s->bells++; break;
    case 0x08: set_cursor(s, st.row, st.col > 0 ? st.col - 1 : 0); break;
    case 0x09: tab_forward(s, 1); break;
    case 0x0a:
    case 0x0b:
    case 0x0c: vt_index(s, vt_ind); break;
    case 0x0d: set_cursor(s, st.row, 0); break;
    case 0x0e: v.active = 1; break;
    case 0x0f: v.active = 0; break;
    case 0x1b: em_esc_start(); break;
    default: break;
  }
}

// ---------------------------------------------------------------- printer controller

void printer_byte(uint8_t b) {
  vt_state& v = V();
  // prn_phase: 0 nothing matched, 1 after ESC, 2 after ESC [ (or 8-bit CSI),
  // 3 after ESC [ 4. The matched bytes wait in prn_match until the closing
  // sequence completes (dropped) or breaks (printed with the breaking byte).
  if (v.prn_phase == 0) {
    if (b == 0x1b || (b == 0x9b && v.control8)) {
      v.prn_match[0] = b;
      v.prn_mlen = 1;
      // The 8-bit CSI stands for ESC and '[' together, so matching continues as if both had been
      // seen.
      v.prn_phase = b == 0x1b ? 1 : 2;
      return;
    }
    em_print(&b, 1);
    return;
  }
  static const uint8_t kNext[4] = {0, '[', '4', 'i'};
  if (b == kNext[v.prn_phase]) {
    if (v.prn_phase == 3) {
      v.prn = false;
      v.prn_phase = 0;
      v.prn_mlen = 0;
      return;
    }
    v.prn_match[v.prn_mlen++] = b;
    v.prn_phase++;
    return;
  }
  // At most three bytes can be waiting (ESC [ 4), plus the one that broke the match. They go out
  // in one call and in their original order.
  uint8_t buf[5];
  std::memcpy(buf, v.prn_match, static_cast<size_t>(v.prn_mlen));
  buf[v.prn_mlen] = b;
  em_print(buf, v.prn_mlen + 1);
  v.prn_phase = 0;
  v.prn_mlen = 0;
}

// ---------------------------------------------------------------- vendor command mode

void run_vendor_command(em_screen* s) {
  em_state& st = S();
  vt_state& v = V();
  const uint8_t* c = v.vcmd;
  int len = v.vcmd_len;
  v.vcmd_len = 0;
  auto digit = [&](int i) { return (i < len && c[i] >= '0' && c[i] <= '9') ? c[i] - '0' : 0; };
  if (len < 2) return;
  int code = digit(0) * 10 + digit(1);
  int p = len >= 4 ? digit(2) * 10 + digit(3) : 0;
  vt_env& env = em_env();
  switch (code) {
    case 0: {
      // The parameter is twice the height flag plus the width flag: 2 means hi = 1 and wide = 0.
      static const int kFont[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
      if (p < 0 || p > 3) break;
      font_change(s, kFont[p][0], kFont[p][1], true);
      break;
    }
    case 1: st.local_echo = p == 0; break;
    case 2:
      // The two bytes after the four digits are passed on unchanged, so the text must have at
      // least six.
      if (p == 2 && len >= 6) cmd_bytes({'Z', 3, 'G', c[4], c[5]});
      break;
    case 5:
      if (p == 0) {
        em_trace(0, "SCAN OFF");
        set_inmode(3);
      } else if (p == 3) {
        em_trace(0, "SCAN ENTER");
        env.scan_key_select(1);
        set_inmode(0);
      } else if (p == 4) {
        em_trace(0, "SCAN TAB");
        env.scan_key_select(0);
        set_inmode(0);
      } else {
        em_trace(0, "SCAN ON");
        set_inmode(0);
      }
      break;
    case 7: {
      em_trace(0, "SCAN LABEL");
      set_inmode(0);
      // Six values of two hex digits each follow the code; missing ones become 0, and the record
      // carries all six in any case. "07410A" gives 65, 10 and four zeros.
      int t[6];
      for (int i = 0; i < 6; i++) {
        char hex[3] = {0, 0, 0};
        int at = 2 + i * 2;
        if (at + 1 < len) {
          hex[0] = static_cast<char>(c[at]);
          hex[1] = static_cast<char>(c[at + 1]);
        }
        t[i] = static_cast<int>(std::strtol(hex, nullptr, 16)) & 0xff;
      }
      em_trace(2, "LABELS:%d/%d, %d/%d, %d/%d, %d/%d, %d/%d, %d/%d", 1, t[0], 2, t[1], 3, t[2], 4, t[3], 5,
               t[4], 6, t[5]);
      cmd_bytes({'E', 7, ')', t[0], t[1], t[2], t[3], t[4], t[5]});
      break;
    }
    case 8: em_reply("2\r\n"); break;
    case 9: cmd_bytes({'Z', 2, 'H', p > 1 ? '1' : '0'}); break;
    case 12: em_reply("\033R\033\\"); break;
    case 13: set_inmode(2); break;
    case 16: em_reply("15\r\n"); break;
    case 17:
      env.set_term_size(0, 0);
      em_reply("0;0\r\n");
      break;
    default: break;
  }
}

// Collects the command text until ESC and a backslash run it. Any other byte after ESC is stored
// together with that ESC. When the buffer is full further bytes are dropped, but the search for
// the end goes on, so the mode can still be left.
void vendor_byte(em_screen* s, uint8_t b) {
  vt_state& v = V();
  em_trace(10, "TELXON COMMANDS");
  if (v.vcmd_esc) {
    v.vcmd_esc = false;
    if (b == '\\') {
      run_vendor_command(s);
      v.vmode = false;
      return;
    }
    // Needs room for two bytes, so the ESC and its follower are stored both or not at all.
    if (v.vcmd_len < EM_VCMD_MAX - 1) {
      v.vcmd[v.vcmd_len++] = 0x1b;
      v.vcmd[v.vcmd_len++] = b;
    }
    return;
  }
  if (b == 0x1b) {
    v.vcmd_esc = true;
    return;
  }
  if (v.vcmd_len < EM_VCMD_MAX) v.vcmd[v.vcmd_len++] = b;
}

// ---------------------------------------------------------------- octal filter

// Returns true when the byte goes on (possibly replaced in *b).
bool octal_filter(uint8_t* b) {
  // Turns a backslash and three octal digits into one byte: "\101" becomes 65, the letter A. The
  // result goes on to the later stages like a received byte, so "\033" can start an escape
  // sequence there. Values above 255 keep their low eight bits.
  vt_state& v = V();
  uint8_t c = *b;
  if (v.oct_esc) {
    // An escape sequence being discarded ends with its first letter.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) v.oct_esc = false;
    return false;
  }
  if (v.oct_bs) {
    // A terminal sequence may stand between the backslash and its digits. It is discarded while
    // oct_bs stays set, so the remaining digits after it still complete the value.
    if (c == 0x1b) {
      v.oct_esc = true;
      return false;
    }
    if (c >= '0' && c <= '7') {
      v.oct_value = v.oct_value * 8 + (c - '0');
      if (++v.oct_digits == 3) {
        v.oct_bs = false;
        *b = static_cast<uint8_t>(v.oct_value & 0xff);
        return true;
      }
      return false;
    }
    // No third digit: the backslash and any digits so far are dropped and this byte passes. A
    // doubled backslash therefore yields a single one.
    v.oct_bs = false;
    return true;
  }
  if (c == '\\') {
    v.oct_bs = true;
    v.oct_digits = 0;
    v.oct_value = 0;
    return false;
  }
  // While printing, raw escape sequences and control codes are removed, so control bytes reach the
  // printer only when written in octal. The same holds for the ESC of the closing sequence.
  if (v.prn) {
    if (c == 0x1b) {
      v.oct_esc = true;
      return false;
    }
    if (c < 0x20) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- public

uint8_t linedraw_xlat(uint8_t b) {
  // Older firmware takes the box characters as they are. From level 285 on they are renumbered to
  // 16 plus their place in the table, so 0xC4 at index 1 becomes 17; bytes not in the table become
  // 31.
  if (em_env().fw_level() < 285) return b;
  static const uint8_t kBox[11] = {0xB3, 0xC4, 0xC0, 0xD9, 0xDA, 0xBF, 0xC5, 0xC1, 0xC2, 0xC3, 0xB4};
  for (int i = 0; i < 11; i++)
    if (kBox[i] == b) return static_cast<uint8_t>(16 + i);
  return 31;
}

// Replaces the complete parser state. This also drops what vt_init does not assign itself, such as
// the saved cursor, the printer and vendor modes and a partly collected J record.
void vt_reset_all() { em_st().vt = vt_state{}; }

void vt_init(em_screen* s) {
  em_state& st = em_st();
  vt_state& v = st.vt;
  st.fill = ' ';
  st.selective = false;
  em_screen_setup(s);
  v.top = 0;
  // Margins are 0-based and inclusive, so 0 and 23 span 24 rows.
  v.bottom = 23;
  reset_tabs();
  v.attr = 0;
  v.autowrap = true;
  v.wrap_pending = false;
  v.g[0] = v.g[1] = CS_ASCII;
  v.active = 0;
  // A language that is still undecided (negative) counts as none here. vt_parse settles it on its
  // first call and switches the 8-bit controls off again if needed.
  v.control8 = st.opts.control8 != 0 && v.lang <= 0;
  v.in_esc = false;
  v.esc_len = 0;
  v.skip_to_final = false;
  em_keytab(st.kbd_file);
  vt_cfg_load(st.mode == EM_MODE_VT100 ? "vt100.cf" : "vt220.cf");
}

void vt_cfg_load(const char* file_name) { em_cfg_load(file_name, true); }

void vt_parse(em_screen* s, const uint8_t* data, int length) {
  em_state& st = em_st();
  vt_state& v = st.vt;
  // Decided once, on the first call, and kept; unknown names mean 0. Multi-byte text can contain
  // bytes from the 8-bit control range, so these controls are disabled for all three languages.
  if (v.lang < 0) {
    const std::string& l = st.opts.lang;
    v.lang = l == "japanese" ? 1 : l == "chinese" ? 2 : l == "japaneuc" ? 3 : 0;
    if (v.lang) v.control8 = false;
  }
  for (int i = 0; i < length; i++) {
    uint8_t b = data[i];
    if (st.opts.dbg >= 20) em_trace(20, "%X - EscLen %d (%d/%d)", b, v.esc_len, st.row, st.col);
    // An escape sequence that filled the escape buffer is beyond any this
    // terminal knows: the program gives up on the console (exit code 1).
    if (v.esc_len > EM_ESC_MAX - 1) {
      em_trace(0, "Escape Sequence Too Long, Aborting");
      em_env().abort_on_console("Escape Sequence\nToo Long. Aboring\n", 1);
      // Still here (no console): the rest of the sequence up to its final
      // is dropped.
      v.esc_len = 0;
      v.skip_to_final = true;
    }
    if (st.opts.octalmode && !octal_filter(&b)) continue;
    if (v.prn) {
      printer_byte(b);
      continue;
    }
    if (v.vmode) {
      vendor_byte(s, b);
      continue;
    }
    if (v.j_left > 0) {
      em_trace(0, "J_BUFF: %c off %d  len %d", b >= 0x20 && b < 0x7f ? b : '.', v.j_total - v.j_left,
               v.j_total);
      if (v.j_len < EM_JREC_MAX) v.j_buf[v.j_len++] = b;
      // The record goes out with its last byte. One that was announced as too long has been
      // counted down as well, but is not sent.
      if (--v.j_left == 0 && v.j_total <= EM_JREC_MAX) {
        uint8_t rec[2 + EM_JREC_MAX];
        rec[0] = 'J';
        rec[1] = static_cast<uint8_t>(v.j_len);
        std::memcpy(rec + 2, v.j_buf, static_cast<size_t>(v.j_len));
        em_cmd(rec, v.j_len + 2);
      }
      continue;
    }
    if (b < 0x20) {
      // A control code abandons a partial sequence, including an overlong one being skipped. This
      // must come before vt_c0, since for ESC that call starts the next sequence.
      v.in_esc = false;
      v.esc_len = 0;
      v.skip_to_final = false;
      vt_c0(s, b);
      continue;
    }
    if (v.control8 && b >= 0x84 && b <= 0x9c) {
      bool handled = true;
      switch (b) {
        case 0x9b:
          v.in_esc = true;
          // Same state as after ESC and '[', so the rest of the sequence takes the normal path
          // through escape_byte.
          v.skip_to_final = false;
          v.esc[0] = '[';
          v.esc_len = 1;
          break;
        case 0x9c: v.in_esc = false; v.esc_len = 0; v.vmode = false; break;
        case 0x84: clear_escape(); vt_index(s, vt_ind); break;
        case 0x85: clear_escape(); vt_index(s, vt_nel); break;
        case 0x88: clear_escape(); v.tabs[st.col] = 1; break;
        case 0x8d: clear_escape(); vt_index(s, vt_ri); break;
        // Other codes up to 0x90 are swallowed. 0x91 to 0x9a go on below and are treated as
        // ordinary bytes.
        default: handled = b <= 0x90; break;
      }
      if (handled) continue;
    }
    if (!v.in_esc) {
      put_char(s, b);
      continue;
    }
    escape_byte(s, b);
  }
}

// Lists the input fields as start offset and length. A field is an unbroken run of cells having at
// least one of the configured attribute bits; rows do not matter, so a run may continue on the
// next one. The result is the number of entries, never more than cap.
int vt_scan_fields(em_screen* s, em_field* list, int cap) {
  em_state& st = em_st();
  uint8_t mask = static_cast<uint8_t>(st.opts.fld_msk);
  int count = 0;
  if (!list || cap <= 0) return 0;
  // Reports only the part of the field from the cursor onwards. With marked cells 100 to 109 and
  // the cursor at 104, this gives start 104 and length 6, whereas the full scan gives 100 and 10.
  // A cursor outside any field gives 0.
  if (st.opts.single_fld) {
    int i = s->cursor;
    if (i < 0 || i >= s->size || !(s->attrs[i] & mask)) return 0;
    int e = i;
    while (e < s->size && (s->attrs[e] & mask)) e++;
    list[0].start = static_cast<int16_t>(i);
    list[0].length = static_cast<int16_t>(e - i);
    return 1;
  }
  for (int i = 0; i < s->size && count < cap;) {
    if (!(s->attrs[i] & mask)) {
      i++;
      continue;
    }
    int e = i;
    while (e < s->size && (s->attrs[e] & mask)) e++;
    list[count].start = static_cast<int16_t>(i);
    list[count].length = static_cast<int16_t>(e - i);
    count++;
    i = e;
  }
  return count;
}

int vt_scroll_top() { return em_st().vt.top; }
int vt_scroll_bottom() { return em_st().vt.bottom; }
int vt_autowrap() { return em_st().vt.autowrap; }
int vt_insert_mode() { return em_st().vt.insert; }
int vt_printer_on() { return em_st().vt.prn; }
