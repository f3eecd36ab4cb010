// The 3270 session's terminal side: the screen refresh (rf_output,
// pst_rf_output) and the terminal's input (rf_step, term_rcv).
//
// Refresh: the terminal-side copy of the host screen (ps_host, host2ps) is
// loaded into the window library's host presentation space (engine_wps), the
// window is placed around the current field by the 3270 placement
// (wps_set_window_3270) and, in quadrant mode 0, slid over blank columns,
// unless the user moved it or the quadrant mode locks it; the window is
// copied into the new terminal screen (cps_2tps) and the screen-update
// generator (stp_gen) sends the difference to what the terminal shows,
// with the get-field command of the current field. At the window trace
// level (`dbg_ps`) each step is traced with its values.
//
// Input: a terminal reply is decoded (tip_decode); typed data goes into the
// shown field (tps_update), the key becomes a 3270 key name by the terminal
// key table, and the data and key go to the host through the script verb
// `host send`, so that scripts and the keyboard share one path. Window-move
// keys move the window without host traffic; keys that only change the
// local screen still go through `host send`. Scans are sent with the
// configured scan key; a long scan is collected in pieces, acknowledged
// with "Y" 1 "K", and sent whole with the last piece.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dblog.h"
#include "dialog.h"
#include "hs3270.h"
#include "lxe3270.h"
#include "norand3270.h"
#include "print3270.h"
#include "rf_link.h"
#include "s3270.h"
#include "scanedit.h"
#include "screen_check.h"
#include "sna3270.h"
#include "stp.h"
#include "term3270.h"
#include "tip.h"
#include "tsf3270.h"
#include "tsf_run.h"
#include "verbs3270.h"
#include "wps.h"

namespace {

constexpr int TERM_MSG_MAX = 512;     // one terminal message at most
constexpr int PENDING_MAX = 135;      // pending scan text
constexpr int LONGSCAN_MAX = 1500;    // long-scan buffer
constexpr int LONGSCAN_PIECE = 80;    // a piece this long is not the last one

struct term_state {
  ps_rec cps;                         // the host screen as the window library sees it
  bool window_moved = false;          // the user moved the window (ML, MR, MU, MD)
  bool refreshing = false;            // a refresh made by the input handler for local input
  char pending[PENDING_MAX + 1] = {};
  int pending_len = 0;
  std::string longscan;               // the long scan being collected ("-,data...")
  std::string longscan_raw;           // the same data as scanned (for a formatted page)
  bool longscan_on = false;
  int longscan_key = 0;
  bool longscan_cut = false;          // the long scan lost data for want of room
  ps_rec page;                        // the formatted page (terminal rows x columns)
  bool page_on = false;               // the host screen is identified: the page is shown
  bool engine_set = false;            // the formatter run time knows this engine
};

term_state& T() {
  static term_state t;
  return t;
}

s3270_state& S() { return s3270(); }
const cfg_rec& C() { return s3270().cfg; }

// Loads a terminal-side copy (host size) into the window library's host
// presentation space: characters, the current field (1-based row and column
// become 0-based) with its flags, the bell count. The window origin stays.
void load_cps(const tps_space& src, ps_rec* cps) {
  const tps_rec& r = src.rec;
  const int rows = std::max<int>(1, r.rows), cols = std::max<int>(1, r.cols);
  const int cells = std::min<int>(rows * cols, src.capacity());
  if (cps->ysz != rows || cps->xsz != cols || static_cast<int>(cps->chars.size()) != cells + 1) {
    cps->ysz = static_cast<int16_t>(rows);
    cps->xsz = static_cast<int16_t>(cols);
    cps->psz = static_cast<int16_t>(cells);
    cps->chars.assign(static_cast<size_t>(cells) + 1, ' ');
    cps->attrs.assign(static_cast<size_t>(cells) + 1, 0);
    cps->wyh = cps->wxh = 0;
  }
  if (cells > 0) std::memcpy(cps->chars.data(), src.text.data(), static_cast<size_t>(cells));
  cps->cif = 0;
  cps->nif = static_cast<int16_t>(std::clamp<int>(r.field_count, 1, std::min(TPS_MAX_FIELDS, WPS_MAX_FIELDS)));
  cps->belln = r.bell_count;
  // The other input fields (the formatter's identification rules read them).
  for (int i = 1; i < cps->nif; ++i) {
    const tps_field& o = r.fields[i];
    cps->flds[i] = {static_cast<int16_t>(std::max(0, o.row - 1)), static_cast<int16_t>(std::max(0, o.col - 1)), o.size, 0};
  }
  const tps_field& f = r.fields[0];
  int flg = 0;
  if (f.flags & S3270_FLD_SHOWN) flg |= WPS_FLG_ECHO;
  if (f.flags & S3270_FLD_HILITE) flg |= WPS_FLG_HILITE;
  if (f.flags & S3270_FLD_NUMERIC) flg |= S3270_FLD_NUMERIC;
  cps->flds[0] = {static_cast<int16_t>(std::max(0, f.row - 1)), static_cast<int16_t>(std::max(0, f.col - 1)),
                  f.size, static_cast<int16_t>(flg)};
}

bool no_input_field() { return S().ps.fmax <= 0 && hio_state() == LU_PLU; }

// The rows of a screen as trace lines, one line a row; a character below 32
// (and with `high`, one above 127) is shown as "@".
void trace_rows(const uint8_t* text, int rows, int cols, int cells, bool high) {
  if (!text || cols <= 0) return;
  std::string row;
  for (int r = 0; r < rows && r * cols < cells; ++r) {
    row.assign(static_cast<size_t>(cols), ' ');
    for (int x = 0; x < cols && r * cols + x < cells; ++x) {
      const uint8_t ch = text[r * cols + x];
      row[static_cast<size_t>(x)] = ch < 32 || (high && ch > 127) ? '@' : static_cast<char>(ch);
    }
    db_log("%s", row.c_str());
  }
}

// The geometry of a space the window is copied from: the current field and
// the window over it; at window trace level 7 or more also its rows.
void cps_trace_3270(const ps_rec& p) {
  const ps_field& f = p.flds[std::clamp<int>(p.cif, 0, WPS_MAX_FIELDS - 1)];
  db_log("CPS: cif=%d fy=%d fx=%d fsz=%d wyh=%d wxh=%d ysz=%d xsz=%d", p.cif, f.fy, f.fx, f.fsz, p.wyh, p.wxh, p.ysz,
         p.xsz);
  if (C().dbg_ps >= 7)
    trace_rows(p.chars.data(), p.ysz, p.xsz, std::min<int>(p.psz, static_cast<int>(p.chars.size())), true);
}

// The slide of a window over blank columns (quadrant mode 0, after the
// placement): from the origin column, while every cell of that column in
// the window's rows is blank and the next column is still left of the
// current field's column, the origin moves one column right; a window that
// then reaches past the last column is set back against it.
void wps_slide_window_3270(ps_rec& p, int rows, int cols) {
  const int fx = p.flds[std::clamp<int>(p.cif, 0, WPS_MAX_FIELDS - 1)].fx;
  const int cells = std::min<int>(p.psz, static_cast<int>(p.chars.size()));
  auto blank = [&](int col) {
    for (int r = std::max<int>(0, p.wyh); r < p.wyh + rows && r < p.ysz; ++r) {
      const int at = r * p.xsz + col;
      if (at >= 0 && at < cells && p.chars[static_cast<size_t>(at)] != ' ' && p.chars[static_cast<size_t>(at)] != 0)
        return false;
    }
    return true;
  };
  while (p.wxh >= 0 && p.wxh + 1 < fx && p.wxh < p.xsz && blank(p.wxh)) ++p.wxh;
  if (p.wxh + cols >= p.xsz) p.wxh = static_cast<int16_t>(std::max(0, p.xsz - cols));
}

// The window library traces at the session's window trace level.
void window_trace_level() { wps_cfg().dbg_ps = C().dbg_ps; }

// Builds the terminal screen from a presentation space (the window over the
// host copy, or the formatted page) and sends the update; `src_bells` is the
// source's bell count, cleared with the screen's.
int pst_send(ps_rec& from, int16_t& src_bells, bool no_field, bool formatted) {
  s3270_state& s = S();
  term_state& t = T();
  const cfg_rec& c = C();
  if (s.nps.capacity() <= 0 || s.cur.capacity() <= 0) return 0;
  if (c.dbg_ps > 3) db_log(formatted ? "pst_rf_output: using Ps_term" : "pst_rf_output: using Ps_host");
  tps_rec& n = s.nps.rec;
  window_trace_level();
  wps_settings& w = wps_cfg();
  const int keep_formatted = w.formatted;
  w.formatted = formatted ? 1 : 0;
  cps_2tps(&from, &n);
  w.formatted = keep_formatted;
  tps_field& f = n.fields[0];
  if (from.flds[0].flg & S3270_FLD_NUMERIC) f.flags = static_cast<int16_t>(f.flags | TPS_FLD_MODE2);
  if (no_field) {
    f.flags = 0;
    f.row = f.col = 1;
  }
  if (c.dbg_ps) {
    db_log(formatted ? "cps_2tps(term)" : "cps_2tps(host)");
    cps_trace_3270(from);
  }
  if (f.size <= 0) {
    f.size = 1;
    if (c.dbg_ps) db_log("pst_rf_output: zero length input field");
  }
  int bells = src_bells;
  if ((c.bellmode < 0 && !c.altbel) || t.refreshing) bells = 0;
  n.bell_count = static_cast<int16_t>(bells);
  src_bells = static_cast<int16_t>(bells);
  if (c.dbg_ps > 6) {
    const tps_rec& shown = s.cur.rec;
    db_log("STEP PS CURRENT on TERMINAL (before optimizer)");
    trace_rows(shown.text, shown.rows, shown.cols, std::min<int>(shown.size, s.cur.capacity()), false);
    db_log("STEP PS NEW for TERMINAL (before optimizer)");
    trace_rows(n.text, n.rows, n.cols, std::min<int>(n.size, s.nps.capacity()), false);
  }
  if (s.full_repaint) {
    stp_invalidate(&s.cur.rec);
    s.full_repaint = false;
  }
  static uint8_t out[STP_OUT_MAX + 64];
  size_t used = 0;
  // While print data waits, the update goes without the get-field command.
  int with_field = print3270_pending() ? 0 : 1;
  if (!s.formatter_on && c.alrm_cnt > 0 && bells > c.alrm_cnt) {
    if (c.dbg) db_log("ALARM CNT %d: SPAWN(%s)", c.alrm_cnt, c.alrm_m1);
    const size_t m = strnlen(c.alrm_m1, sizeof c.alrm_m1);
    out[used++] = 'R';
    out[used++] = static_cast<uint8_t>(m);
    std::memcpy(out + used, c.alrm_m1, m);
    used += m;
    n.bell_count = 0;
    with_field = 1;
  }
  int g = stp_gen(&n, &s.cur.rec, out + used, sizeof out - used, with_field);
  if (g > 0) used += static_cast<size_t>(g);
  n.bell_count = 0;
  src_bells = 0;
  int result = 0;
  if (used > 0 && rf_snd(out, static_cast<int>(used)) < 0) {
    db_log("TERM SND1 FAILED");
    ++dialog_session_end();
    result = -1;
  } else if (used > 0) {
    if (c.dbg) db_log("TERM SND1 begin (SIZ=%d)", static_cast<int>(used));
    if (c.dbg_ddl > 8) db_hex(out, static_cast<int>(used));
  }
  // Print data, its key, extended commands.
  if (print3270_flush(&s.ps) < 0) result = -1;
  return result;
}

// The window over a host-size copy, placed already.
int pst_rf_output(tps_space& src, bool no_field) {
  load_cps(src, &T().cps);
  return pst_send(T().cps, src.rec.bell_count, no_field, false);
}

// The formatted page.
int pst_page_output() {
  term_state& t = T();
  int16_t bells = t.page.belln;
  const int r = pst_send(t.page, bells, false, true);
  t.page.belln = bells;
  S().ps_host.rec.bell_count = bells;
  return r;
}

}  // namespace

std::string term_key_name(int code) {
  if (code >= 256 && code <= 279) return "pf" + std::to_string(code - 255);
  switch (code) {
    case 0: return "noop";
    case 13: return "enter";
    case 280: return "pa1";
    case 281: return "pa2";
    case 282: return "pa3";
    case 283: return "clear";
    case 284: return "sysreq";
    case 285: return "attn";
    case 286: case 298: case 304: case 306: case 307: case 308: case 309: case 314: return "";
    case 287: return "home";
    case 288: return "top";
    case 289: return "bot";
    case 291: case 294: return "tab";
    case 292: case 293: return "baktab";
    case 295: return "left";
    case 296: return "right";
    case 297: return "del";
    case 300: return "eof";
    case 301: return "dup";
    case 302: return "fm";
    case 303: return "insert";
    case 305: return "newl";
    case 310: return "ML";
    case 311: return "MR";
    case 312: return "MU";
    case 313: return "MD";
    default: break;
  }
  db_log("Unknown kcode=%d set key to tab", code);
  return "tab";
}

namespace {

// The key-name map of typed keys: {from, to} entries of 10 bytes each,
// ending with an empty name; a name without an entry stays. Each entry maps
// its name to itself: the table is where a site's remapping goes.
struct termkey_entry {
  char from[10], to[10];
};
constexpr termkey_entry TERMKEY_MAP[] = {
    {"enter", "enter"}, {"tab", "tab"},     {"baktab", "baktab"}, {"clear", "clear"}, {"up_a", "up_a"},
    {"down_a", "down_a"}, {"pf1", "pf1"},   {"pf2", "pf2"},       {"pf3", "pf3"},     {"pf4", "pf4"},
    {"pf5", "pf5"},     {"pf6", "pf6"},     {"pf7", "pf7"},       {"pf8", "pf8"},     {"pf9", "pf9"},
    {"pf10", "pf10"},   {"pf11", "pf11"},   {"pf12", "pf12"},     {"pf13", "pf13"},   {"pf14", "pf14"},
    {"pf15", "pf15"},   {"pf16", "pf16"},   {"pf17", "pf17"},     {"pf18", "pf18"},   {"pf19", "pf19"},
    {"pf20", "pf20"},   {"pf21", "pf21"},   {"pf22", "pf22"},     {"pf23", "pf23"},   {"pf24", "pf24"},
    {"pa1", "pa1"},     {"pa2", "pa2"},     {"pa3", "pa3"},       {"sys_req", "sys_req"}, {"e_eof", "e_eof"},
    {"reset", "reset"}, {"attn", "attn"},   {"", ""},
};
static_assert(sizeof TERMKEY_MAP / sizeof TERMKEY_MAP[0] == 38, "37 entries and the end");

// A typed key through the key-name map: its name (lower case) mapped and
// turned back into a key code. A key without a name, or a mapped name
// without a code, keeps its code.
int termkey_map(int code) {
  std::string name = tip_key_name(code);
  if (name.empty()) return code;
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string to = name;
  for (const termkey_entry* e = TERMKEY_MAP; e->from[0]; ++e)
    if (name == e->from) {
      to = e->to;
      break;
    }
  if (C().dbg > 2) db_log("termkey_map: >%s< to >%s<", name.c_str(), to.c_str());
  for (char& ch : to) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const int k = tip_key_code(to.c_str());
  return k >= 0 ? k : code;
}

// The attribute byte of the host field that holds the cursor (0: none).
int cur_attr() {
  const host_ps& ps = S().ps;
  if (ps.fcur < 0 || ps.fcur >= ps.fmax || static_cast<size_t>(ps.fcur) >= ps.fld.size()) return 0;
  return ps.fld[static_cast<size_t>(ps.fcur)].attr;
}

// The key option of `atr_key` (a key) / `atr_scan` (a scan): 1 the
// attribute bit value 4 picks `alt`, 2 the bit value 8, 4 the bit value 8
// without the numeric bit 0x10; else the key stays.
int attr_key(int option, int code, int alt, bool scan) {
  const int a = cur_attr();
  int k = code;
  const bool pick = (option == 1 && (a & 0x04)) || (option == 2 && (a & 0x08)) ||
                    (option == 4 && (a & 0x08) && !(a & 0x10));
  if (alt >= 0 && pick) k = alt;
  if (option && scan) db_log("scanopt=%d fld=%d attr=%02X kcode=%d", option, S().ps.fcur, a, k);
  if (option && !scan) db_log("keyopt=%d fld=%d attr=%02X kcode=%d", option, S().ps.fcur, a, k);
  return k;
}

// printf-style text of any length.
std::string fmt_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string fmt_text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(static_cast<size_t>(std::max(0, n)), '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

// Keeps the rest of a scan after the scan map's match for the next step.
void keep_pending(const char* text) {
  term_state& t = T();
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(PENDING_MAX)) {
    db_log("scan rest beyond %d bytes: the rest is dropped", PENDING_MAX);
    n = PENDING_MAX;
  }
  std::memcpy(t.pending, text, n);
  t.pending[n] = 0;
  t.pending_len = static_cast<int>(n);
}

bool local_key(const std::string& name) {
  for (const char* k : {"eof", "tab", "baktab", "home", "noop"})
    if (name == k) return true;
  return false;
}

// Strips trailing blanks (mode 1), underscores (2) or both (3).
int strip_tail(int mode, char* d, int n) {
  while (n > 0) {
    char ch = d[n - 1];
    if (!((ch == ' ' && (mode & 1)) || (ch == '_' && (mode & 2)))) break;
    --n;
  }
  d[n] = 0;
  return n;
}

void ack_piece() {
  const uint8_t y[3] = {'Y', 1, 'K'};
  rf_snd(y, 3);
}

// Appends escaped text to the long scan; what does not fit is dropped.
void longscan_add(const char* text) {
  term_state& t = T();
  const size_t room = LONGSCAN_MAX > static_cast<int>(t.longscan.size()) ? LONGSCAN_MAX - t.longscan.size() : 0;
  size_t n = std::strlen(text);
  if (n > room) {
    if (!t.longscan_cut) db_log("long scan beyond %d bytes: the rest is dropped", LONGSCAN_MAX);
    t.longscan_cut = true;
    n = room;
  }
  t.longscan.append(text, n);
}

// The terminal's screen check against what it is shown: "I" 1 1 on a match;
// else "I" 1 0 and the whole screen again (from the formatted page when the
// formatter is on, else from the copy of the host screen).
void crc_check(const tip_reply& r) {
  s3270_state& s = S();
  const tps_rec& shown = s.cur.rec;
  const tps_field& f = shown.fields[0];
  const bool inside = shown.field_count > 0 && f.row >= 1 && f.row <= shown.rows && f.col >= 1 &&
                      f.col <= shown.cols && f.size >= 0 && (f.row - 1) * shown.cols + f.col - 1 + f.size <= shown.size;
  const bool ok = inside && screen_check_ok(shown, f.row, f.col, f.size, r.data, r.size, C().dbg);
  const uint8_t reply[3] = {'I', 1, static_cast<uint8_t>(ok ? 1 : 0)};
  rf_snd(reply, 3);
  if (!ok) {
    s.full_repaint = true;
    if (s.formatter_on && T().page_on)
      pst_page_output();
    else
      pst_rf_output(s.ps_host, false);
  }
}

// ---- The screen formatter's side -----------------------------------------------------------

// Moves the host cursor to a host position with the local "tab" key, without
// host traffic: 1 there, 0 when 128 steps or a second return to the start
// did not reach it. The terminal-side copy follows the cursor.
int ap_move_to(int row, int col) {
  s3270_state& s = S();
  host_ps& ps = s.ps;
  const int target = row * ps.xmax + col;
  const int origin = ps.cpos;
  if (C().dbg_tsf) db_log("ap_move2pos: dpos=%d org_pos=%d", target, origin);
  int returns = 0;
  for (int i = 0; i < 128 && ps.cpos != target; ++i) {
    if (host_snd(&ps, "", "tab") < 0) break;
    if (ps.cpos == origin && ++returns >= 2) break;
  }
  host2ps(&ps, &s.ps_host);
  load_cps(s.ps_host, &T().cps);
  return ps.cpos == target ? 1 : 0;
}

// Sizes the formatted page to the terminal and gives the formatter run time
// this engine (the 3270 mapping style, the cursor mover).
void formatter_setup() {
  s3270_state& s = S();
  term_state& t = T();
  const int rows = std::max(1, s.term_rows), cols = std::max(1, s.term_cols);
  if (t.page.ysz != rows || t.page.xsz != cols) {
    t.page.ysz = static_cast<int16_t>(rows);
    t.page.xsz = static_cast<int16_t>(cols);
    t.page.psz = static_cast<int16_t>(rows * cols);
    t.page.chars.assign(static_cast<size_t>(rows * cols) + 1, ' ');
    t.page.attrs.assign(static_cast<size_t>(rows * cols) + 1, 0);
  }
  if (!t.engine_set) {
    tsf_engine e;
    e.style = TSF_STYLE_3270;
    e.dbg = C().dbg;
    e.move_to = ap_move_to;
    tsf_rt_set_engine(e);
    tsf_set_aeof(C().aeof);
    t.engine_set = true;
  }
}

// Sends the modified host fields of a formatted page through `host send`:
// each with the local key "tab" at its host field, the field of the last
// input last, with the key that ended the input.
void tsf_host_send(host_ps* ps, const std::vector<tsf_mdt>& fields, const std::string& key) {
  s3270_state& s = S();
  term_state& t = T();
  const cfg_rec& c = C();
  const int cols = std::max<int>(1, ps->xmax);
  const int input_pos = tsf_get_input_pos();
  if (c.dbg > 3) db_log("tsf_host_send: flds=%d pos=%d", static_cast<int>(fields.size()), input_pos);
  // The index of the host's input field that starts at a position, -1 none.
  auto field_at = [ps](int pos) {
    for (int i = 0; i < ps->fmax && i < PS_FIELDS; ++i)
      if (ps->fld[static_cast<size_t>(i)].pos == pos) return i;
    return -1;
  };
  auto text_of = [&](const tsf_mdt& f) {
    char d[TSF_MAX_FIELDS * 4 + 256] = {};
    const int at = f.row * t.cps.xsz + f.col;
    int n = 0;
    for (; n < f.len && n < static_cast<int>(sizeof d) - 1; ++n) {
      const int p = at + n;
      uint8_t ch = p >= 0 && p < t.cps.psz ? t.cps.chars[static_cast<size_t>(p)] : ' ';
      d[n] = static_cast<char>(ch < 32 ? ' ' : ch);
    }
    // Cells the host left null and nothing was typed into are no data (as
    // a 3270 sends no nulls).
    while (n > 0) {
      const int p = at + n - 1;
      const bool host_null = p >= 0 && p < ps->pmax && static_cast<size_t>(p) < ps->chr.size() && ps->chr[static_cast<size_t>(p)] == 0;
      if (d[n - 1] != ' ' || !host_null) break;
      --n;
    }
    d[n] = 0;
    if (c.strip) n = strip_tail(c.strip, d, n);
    else if (c.dflt_d) n = strip_tail(1, d, n);
    char esc[DLG_ARG_MAX];
    dlg_escape(d, esc, sizeof esc);
    return std::string(n > 0 ? esc : "-");
  };
  // A field cleared by this input ("k" or "s") is the field of the input,
  // the one sent last: its erase goes there, not to the first field sent.
  const bool cleared = s.field_clear;
  s.field_clear = false;
  int kept = -1;
  std::string kept_text = "-";
  for (const tsf_mdt& f : fields) {
    const int pos = f.row * cols + f.col;
    const int idx = field_at(pos);
    if (c.dbg > 3) db_log(" fld=%d pos=%d siz=%d", idx, pos, f.len);
    if (idx < 0) {
      db_log("tsf_host_send: no host input field at %d,%d", f.row + 1, f.col + 1);
      continue;
    }
    if (pos == input_pos) {
      kept = idx;
      kept_text = text_of(f);
      continue;
    }
    v3270_host_send((std::to_string(idx) + "," + text_of(f) + ",tab;").c_str());
  }
  if (kept < 0) kept = field_at(input_pos);
  // Back on the kept field: with `aeof` and text to send, "eof" with no data
  // first erases the host field from its start, so that no old host text
  // is left behind the text that goes in.
  if (kept >= 0) ps->cpos = ps->bpos = ps->fld[static_cast<size_t>(kept)].pos;
  if ((c.aeof && kept_text != "-") || cleared) {
    if (hio_state() == LU_PLU) {
      dialog_log(3, "HOST SND AUTOEOF");
      host_snd(ps, "", "eof");
    } else {
      dialog_log(2, "host_send: autoeof ignored (non-PLU state)");
    }
  }
  v3270_host_send_no_eof(
      ((kept >= 0 ? std::to_string(kept) : std::string("-")) + "," + kept_text + "," + key + ";").c_str());
  s.awaiting_fmt = true;
}

int term_rcv(host_ps* ps, const uint8_t* msg, int len, bool binary, bool formatted);

// Formatted input after decoding: the data into the terminal field, the key
// to the formatter, and its outcome. -1: the screen is not formatted (the
// message is handled as unformatted input).
int tsf_input(host_ps* ps, const char* data, int n, int code, bool scan) {
  s3270_state& s = S();
  term_state& t = T();
  const cfg_rec& c = C();
  std::string name;
  const int key = tsf_fmt_key(code, &name);
  dialog_logf(1, "KEY >%s< is TSF key %d", name.c_str(), key);
  tps_rec& shown = s.cur.rec;
  if (n > 0 && shown.field_count > 0) {
    if (shown.fields[0].flags & TPS_FLD_ECHO) {
      tps_put_pad(&shown, 0, data, n, false);
    } else {
      const std::string blanks(static_cast<size_t>(n), ' ');
      tps_put_pad(&shown, 0, blanks.c_str(), n, false);
    }
  }
  if (scan && !c.aeof) tsf_set_aeof(1);
  tsf_set_input_pos(ps->cpos);
  std::vector<tsf_mdt> fields;
  const int r = tsf_term(&s.tsf, &t.cps, &t.page, data, key, &fields);
  tsf_set_aeof(c.aeof);
  // The host copy keeps what was typed into its fields.
  for (int i = 0; i < t.cps.psz && i < s.ps_host.capacity(); ++i)
    s.ps_host.text[static_cast<size_t>(i)] = t.cps.chars[static_cast<size_t>(i)];
  switch (r) {
    case 0: tsf_host_send(ps, fields, name); break;
    case 1:
      t.refreshing = true;
      pst_page_output();
      t.refreshing = false;
      break;
    case 2: s.host_down = true; break;
    default: break;
  }
  return r;
}

// binary: the message is in the binary form whatever the terminal's mode
// (the pending scan text the engine makes itself). formatted: the screen is
// shown as a formatted page.
int term_rcv(host_ps* ps, const uint8_t* msg, int len, bool binary, bool formatted) {
  s3270_state& s = S();
  term_state& t = T();
  const cfg_rec& c = C();
  // Without an identified screen the formatter has no page: unformatted.
  if (formatted && !(t.page_on && tsf_rt_state().screen >= 0)) formatted = false;
  tip_reply r;
  const int d = binary ? tip_decode_mode(msg, static_cast<size_t>(len), 1, false, &r)
                       : tip_decode(msg, static_cast<size_t>(len), &r);
  if (d != 0) return 0;
  if (c.dbg > 2) db_log("bufsz=%d,rlen=%x", len, r.size);
  switch (r.cmd) {
    case 'A': case 'R':
      db_log("TERM RCV (ready)");
      s.refresh_after_input = true;
      return 0;
    case 'E':
      db_log(formatted ? "ERROR: TIP error - ABORTING" : "TERMINAL ERROR");
      ++dialog_session_end();
      return -1;
    case 'L':
      if (formatted) {
        db_log("TERMINAL LOGON - ignoring");
        return 0;
      }
      db_log("TERMINAL LOGON");
      s.refresh_after_input = true;
      return 0;
    case 'G': s.refresh_after_input = true; break;
    default: {
      // A screen check is answered first; then it is no input either.
      if (r.cmd == 'I') crc_check(r);
      const char code[2] = {r.cmd ? r.cmd : '?', 0};
      db_log("Unrecognized TIP code >%s<", code);
      return 0;
    }
  }
  char data[LONGSCAN_MAX + 1] = {};
  int n = std::clamp(r.data ? r.size : 0, 0, TERM_MSG_MAX);
  if (n > 0) std::memcpy(data, r.data, static_cast<size_t>(n));
  data[n] = 0;
  if (formatted)
    dialog_logf(2, "TSF TERM RCV (CMD=%c CAT=%c KEY=%d SIZ=%d DTA=%s)", r.cmd, r.cat ? r.cat : '?', r.key, n, data);
  else if (c.dbg)
    db_log("TERM RCV (CMD=%c CAT=%c KEY=%d SIZ=%d DTA=%s)", r.cmd, r.cat ? r.cat : '?', r.key, n, data);
  const char cat = r.cat;
  const bool piece = cat == 'c' || cat == 'C';
  if (!piece && !formatted) {
    tps_update(reinterpret_cast<const uint8_t*>(data), n, &s.cur.rec);
    if (c.dbg > 2) db_log("After tps_update LEN=%d DTA=%s<", n, data);
    // The stripped data is traced only while tracing is on at all: typed
    // data (a password too) never reaches a log at level 0.
    if (c.strip && n > 0 && static_cast<uint8_t>(data[0]) > ' ') {
      n = strip_tail(c.strip, data, n);
      if (c.dbg) db_log("After lu2r_strip 1 LEN=%d DTA=%s<", n, data);
    } else if (c.dflt_d) {
      n = strip_tail(1, data, n);
      if (c.dbg) db_log("After tps_update 2 LEN=%d DTA=%s<", n, data);
    }
    if (c.dbg > 2) db_log("LEN=%d DTA=%s<", n, data);
    if (c.strunc && s.ps.fcur >= 0 && s.ps.fcur < s.ps.fmax) {
      const int room = std::max<int>(0, s.ps.fld[static_cast<size_t>(s.ps.fcur)].len);
      if (n > room) {
        n = room;
        data[n] = 0;
        db_log("Truncating to %d (%s)", n, data);
      }
    }
  }
  const int tlen = s.cur.rec.field_count > 0 ? s.cur.rec.fields[0].size : 0;
  const bool filled = n > 0 && n == tlen && (!c.dflt_d || static_cast<uint8_t>(data[n - 1]) > ' ');
  // The hot key suspends and, with no suspend step in this build, resumes at once.
  if (s.hotkey >= 0 && r.key == s.hotkey) {
    db_log("HOTKEY suspend");
    db_log("HOTKEY resume");
    v3270_term_enable(1);
    stp_invalidate(&s.cur.rec);
    rf_output(&s.ps);
    s.refresh_after_input = false;
    return 0;
  }
  int code = r.key;
  bool long_done = false;
  switch (cat) {
    case 'c': case 'C': {
      if (!t.longscan_on) return 0;
      char esc[DLG_ARG_MAX];
      dlg_escape(data, esc, sizeof esc);
      longscan_add(esc);
      t.longscan_raw.append(data, std::min<size_t>(static_cast<size_t>(n), LONGSCAN_MAX - std::min<size_t>(LONGSCAN_MAX, t.longscan_raw.size())));
      if (std::strlen(esc) >= static_cast<size_t>(LONGSCAN_PIECE)) {
        ack_piece();
        return 0;
      }
      if (c.dbg >= 8) {
        db_log("PDF417 Buffer");
        db_hex(t.longscan.data(), static_cast<int>(t.longscan.size()));
      }
      code = tip_configured_key(c.scank);
      if (code < 0 || strcasecmp(c.scank, "noop") == 0) code = t.longscan_key;
      long_done = true;
      s.scan_input = true;
      break;
    }
    case 'K': case 'k':
      s.scan_input = false;
      code = termkey_map(code);
      if (n > 0) code = attr_key(c.atr_key, code, s.scana, false);
      if (cat == 'k') {
        if (c.dbg > 1) db_log("Field Clear");
        tps_clear_fld(&s.cur.rec);
        tps_update(reinterpret_cast<const uint8_t*>(data), n, &s.cur.rec);
        s.field_clear = true;
      }
      break;
    case 'S': case 's':
      if (n == 1 && data[0] == 0) {
        t.longscan.assign("-,");
        t.longscan_raw.clear();
        t.longscan_on = true;
        t.longscan_cut = false;
        t.longscan_key = r.key;
        ack_piece();
        return 0;
      }
      s.scan_input = true;
      if (cat == 's') s.field_clear = true;
      if (c.ravelin[0]) n = std::max(0, ravelin(c.ravelin, data, n, sizeof data));
      data[std::min(n, LONGSCAN_MAX)] = 0;
      {
        bool mapped = false;
        if (c.scanmap[0]) {
          char k[32] = {};
          int begin = 0;
          const int end = scanmap_2key(data, k, sizeof k, &begin);
          if (end >= 0 && begin >= 0 && begin <= end && end <= n) {
            mapped = true;
            const int kc = tip_configured_key(k);
            code = kc >= 0 ? kc : code;
            keep_pending(data + end);
            n = begin;
            data[n] = 0;
          }
        }
        if (!mapped && formatted) {
          char k[TSF_KEYNAME_MAX + 8] = {};
          code = tsf_scan_key(&s.tsf, k, sizeof k) == 0 ? tip_configured_key(k) : -1;
          if (code < 0) code = TIP_KEY_ENTER;
        } else if (!mapped) {
          code = tip_configured_key(c.scank);
          if (code < 0) code = TIP_KEY_ENTER;
          code = attr_key(c.atr_scan, code, s.key_atr, true);
        }
        int fields_on_screen = 0, in_last = 0;
        fields_on_screen = ds_input_fields(&s.ps, &in_last);
        const bool lxe_enter = c.lxeopt && lxe_test(&s.ps_host.rec, s.ps_host.capacity(), &s.ps);
        if (lxe_enter) code = TIP_KEY_ENTER;
        if (!mapped && !lxe_enter && filled && fields_on_screen == 1 && s.scana >= 0) {
          db_log("Scan field filled - using scana key");
          code = s.scana;
        }
      }
      break;
    default:
      db_log(formatted ? "Unknown cat code >%c< - set kcode to KY_TAB" : "Unknown cat code >%c<", cat ? cat : '?');
      n = 0;
      data[0] = 0;
      code = 291;
      break;
  }
  if (formatted) {
    const bool scan = cat == 'S' || cat == 's' || long_done;
    // A formatted page takes the scan as scanned (the host send arguments
    // are not made from it).
    const std::string whole = long_done ? t.longscan_raw : std::string(data, static_cast<size_t>(n));
    if (long_done) {
      t.longscan.clear();
      t.longscan_on = false;
    }
    if (tsf_input(ps, whole.c_str(), static_cast<int>(whole.size()), code, scan) < 0)
      db_log("tsf_term_rcv: no formatted screen");
    return 0;
  }
  // The last input field: its own key and scan key.
  if (s.lf_option && n > 0 && (cat == 'K' || cat == 'k' || cat == 'S' || cat == 's')) {
    int in_last = 0;
    const int count = ds_input_fields(&s.ps, &in_last);
    const bool scan = cat == 'S' || cat == 's';
    if (c.dbg > 1)
      db_log("Last Field Option: key=%s< fmax=%d fcur=%d catcode=%c", scan ? c.lfscan : c.lfkey, s.ps.fmax,
             s.ps.fcur, cat);
    if (in_last && (!c.lfmulti || count > 1)) {
      const int k = tip_configured_key(scan ? c.lfscan : c.lfkey);
      if (k >= 0) {
        db_log(scan ? "Last Field SCAN Option detected" : "Last Field KEY Option detected");
        code = k;
      }
    }
  }
  std::string name = term_key_name(code);
  if (s.endkey >= 0 && code == s.endkey) {
    s.host_down = true;
    name.clear();
  }
  t.window_moved = false;
  bool local = name.empty() || local_key(name);
  if (!name.empty() && name[0] == 'M') {
    ps_rec& p = t.cps;
    const int H = std::max(1, s.term_rows), W = std::max(1, s.term_cols);
    if (name == "MR") p.wxh = static_cast<int16_t>(std::min(p.wxh + s.step_h, std::max(0, p.xsz - W)));
    if (name == "ML") p.wxh = static_cast<int16_t>(std::max(0, p.wxh - s.step_h));
    if (name == "MD") p.wyh = static_cast<int16_t>(std::min(p.wyh + s.step_v, std::max(0, p.ysz - H)));
    if (name == "MU") p.wyh = static_cast<int16_t>(std::max(0, p.wyh - s.step_v));
    t.window_moved = true;
    t.refreshing = true;
    rf_output(&s.ps);
    t.refreshing = false;
    return 0;
  }
  std::string arg;
  if (long_done) {
    arg = t.longscan + fmt_text(",%s;", name.c_str());
  } else if (n == 0) {
    arg = fmt_text("-,-,%s;", name.c_str());
  } else {
    char esc[DLG_ARG_MAX];
    dlg_escape(data, esc, sizeof esc);
    arg = fmt_text("-,%s,%s;", esc, name.c_str());
  }
  if (c.dbg > 6) db_log("tip_service: buf=%s<", arg.c_str());
  if (s.host_changed && !c.pr1) {
    dialog_log(1, "RF input ignored: host changed prior");
    return 0;
  }
  if (dialog_session_end()) return 0;
  if (name.empty()) {
    s.field_clear = false;
  } else {
    v3270_host_send(arg.c_str());
    if (!local) s.awaiting_unfmt = true;
  }
  if (long_done) {
    t.longscan.clear();
    t.longscan_on = false;
  }
  if ((local || s.host_send_failed) && s.refresh_after_input) {
    t.refreshing = true;
    rf_output(&s.ps);
    t.refreshing = false;
    s.refresh_after_input = c.pr1 != 0;
  }
  return 0;
}

}  // namespace

void term_side_init() { norand_install(); }

int rf_output(host_ps* ps) {
  s3270_state& s = S();
  term_state& t = T();
  const cfg_rec& c = C();
  dialog_log(9, "rf_output: begin");
  window_trace_level();
  const bool no_field = no_input_field();
  if (!s.formatter_on) host2ps(ps, &s.ps_host);
  if (s.ps_host.capacity() <= 0) return 0;
  print3270_scan(ps, &s.ps_host);
  load_cps(s.ps_host, &t.cps);
  t.page_on = false;
  if (s.formatter_on) {
    formatter_setup();
    t.page_on = tsf_host(&s.tsf, &t.cps, &t.page) == 1;
    if (t.page_on)
      dialog_logf(1, "TSF: host screen %d", tsf_rt_state().screen);
    else
      dialog_log(1, "TSF: unidentified host screen");
    if (t.page_on) return pst_page_output();
  }
  const int H = std::max(1, s.term_rows), W = std::max(1, s.term_cols);
  int mode = s.quad_mode;
  if (mode == 3) t.window_moved = false;
  if (!t.window_moved) {
    if (mode == 4) {
      t.cps.wyh = static_cast<int16_t>(std::clamp<int>(c.locky, 0, std::max(0, t.cps.ysz - H)));
      t.cps.wxh = static_cast<int16_t>(std::clamp<int>(c.lockx, 0, std::max(0, t.cps.xsz - W)));
    } else {
      wps_set_window_3270(&t.cps, H, W, mode);
      if (c.dbg_ps)
        db_log("wps_set_window: yh=%d xh=%d y=%d x=%d fsz=%d", t.cps.wyh, t.cps.wxh, t.cps.flds[0].fy,
               t.cps.flds[0].fx, t.cps.flds[0].fsz);
      if (mode == 0) {
        wps_slide_window_3270(t.cps, H, W);
        if (c.dbg_ps)
          db_log("wps_slide_window: yh=%d xh=%d y=%d x=%d fsz=%d", t.cps.wyh, t.cps.wxh, t.cps.flds[0].fy,
                 t.cps.flds[0].fx, t.cps.flds[0].fsz);
      }
    }
    // The placement may cut the field: the copy keeps the cut size.
    s.ps_host.rec.fields[0].size = t.cps.flds[0].fsz;
  }
  if (no_field && c.dbg > 1) db_log("psh_rf_output: no input field");
  // pst_rf_output reloads the copy; the placed origin stays.
  return pst_rf_output(s.ps_host, no_field);
}

int rf_step(host_ps* ps) {
  term_state& t = T();
  t.pending_len = 0;
  uint8_t msg[TERM_MSG_MAX + 1];
  int n = rf_rcv(msg, sizeof msg, -1);
  if (n < 1) return n;
  const bool formatted = S().formatter_on;
  int r = term_rcv(ps, msg, n, false, formatted);
  // The rest of a scan after the scan map's match comes next as a scan of
  // its own, until nothing is left.
  for (int guard = 0; t.pending_len > 0 && guard < PENDING_MAX; ++guard) {
    uint8_t next[PENDING_MAX + 8];
    const int len = t.pending_len;
    next[0] = 'G';
    next[1] = 'S';
    next[2] = static_cast<uint8_t>(len);
    std::memcpy(next + 3, "000", 3);
    std::memcpy(next + 6, t.pending, static_cast<size_t>(len));
    t.pending_len = 0;
    r = term_rcv(ps, next, len + 6, true, formatted);
  }
  return r;
}
