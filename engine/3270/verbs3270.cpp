// The 3270 script verbs, the dialect, the argument splitter and the start
// of the presentation spaces (see verbs3270.h), and the terminal link's
// hooks of the 3270 build.
#include "verbs3270.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cfg_load.h"
#include "dblog.h"
#include "decode.h"
#include "eng_services.h"
#include "hprint.h"
#include "hs3270.h"
#include "port.h"
#include "rf_link.h"
#include "s3270.h"
#include "scanedit.h"
#include "sna3270.h"
#include "stp.h"
#include "telnet.h"
#include "term3270.h"
#include "term_setup.h"
#include "test_host3270.h"
#include "tip.h"

namespace {

// One less than the size of the buffer in v3270_term_wait. What is received there is dropped; only
// whether anything came counts.
constexpr int TERM_MSG = 80;
constexpr int UPDATE_MAX = 120;  // half-seconds of `host update` at most
constexpr int SETTLE_PASS_MS = 100;
// v3270_host_on tries the map keys 0 to 7.
constexpr int LUMAP_KEYS = 8;

s3270_state& S() { return s3270(); }
const cfg_rec& C() { return s3270().cfg; }

// "-" is no value; a field that begins with the introducer is that
// parameter's value.
std::string field_value(const std::string& f) {
  if (f == "-") return {};
  return dialog_value(f.c_str());
}

// ---- Dialect hooks ------------------------------------------------------------------

int d_term_send(const void* data, int len) { return rf_snd(static_cast<const uint8_t*>(data), len); }

// A buffer under two bytes returns 0 without touching the link, so bytes waiting there stay for a
// later call.
int d_term_recv(void* buf, int cap) {
  if (cap < 2) return 0;
  return rf_rcv(static_cast<uint8_t*>(buf), cap, 0);
}

// Returns 1 when the name is known and out is filled, 0 when it is not and out is left as it was.
// 'L' is known but empty, which is not the same answer as an unknown name.
int d_builtin(char name, char* out, size_t cap) {
  if (!out || cap < 2) return 0;
  switch (name) {
    case 'H': std::snprintf(out, cap, "%d", S().update_timeout ? 1 : 0); return 1;
    case 'S': std::snprintf(out, cap, "%d", S().scan_input ? 1 : 0); return 1;
    case 'L': out[0] = 0; return 1;
    default: return 0;
  }
}

int d_host_state_is(const char* name) { return host_state_is(&S().ps, name); }

// The pointer leads into the ps_host buffer itself, so it holds only until that space is allocated
// again. Before the first allocation the result is null and rows and cols are not set.
const char* d_host_screen(int* rows, int* cols) {
  const tps_space& h = S().ps_host;
  if (h.text.empty()) return nullptr;
  if (rows) *rows = h.rec.rows;
  if (cols) *cols = h.rec.cols;
  return reinterpret_cast<const char*>(h.text.data());
}

bool d_hotkey_suspended() { return S().hotkey_used; }
// Becomes true when v3270_session sets script_done.
bool d_session_mode() { return S().script_done; }

int v_host_on(const char* a, const dialog_verb*) { return v3270_host_on(a); }
int v_host_off(const char* a, const dialog_verb*) { return v3270_host_off(a); }
int v_host_send(const char* a, const dialog_verb*) { return v3270_host_send(a); }
int v_host_scan(const char* a, const dialog_verb*) { return v3270_host_scan(a); }
int v_host_update(const char* a, const dialog_verb*) { return v3270_host_update(a); }
// The script verb passes 0 for skip_logon; the 'B' control message in rf_control passes 1.
int v_term_enable(const char*, const dialog_verb*) { return v3270_term_enable(0); }
int v_term_wait(const char*, const dialog_verb*) { return v3270_term_wait(); }
int v_session(const char*, const dialog_verb*) { return v3270_session(); }
int v_settle(const char* a, const dialog_verb*) { return v3270_settle(a); }
int v_term_test(const char* a, const dialog_verb*) { return v3270_term_test(a); }

// The entry with null name and function ends the list, so new verbs go before it.
const dialog_verb_reg k_verbs[] = {
    {dialog_table::host, "on", v_host_on},         {dialog_table::host, "off", v_host_off},
    {dialog_table::host, "send", v_host_send},     {dialog_table::host, "scan", v_host_scan},
    {dialog_table::host, "update", v_host_update}, {dialog_table::term, "enable", v_term_enable},
    {dialog_table::term, "wait", v_term_wait},     {dialog_table::term, "test", v_term_test},
    {dialog_table::top, "session", v_session},
    {dialog_table::top, "settle", v_settle},       {dialog_table::top, nullptr, nullptr},
};

// ---- The terminal link ----------------------------------------------------------------

void rf_trace_line(rf_trace what, int a, int b, int c, const uint8_t* data, int len) {
  // Two levels gate the trace: dbg for the RF lines, ddl for the SMI lines. Hex dumps need dbg of
  // 7 or ddl of 3; held sends and ignored messages are logged at any level.
  const int dbg = C().dbg, ddl = C().dbg_ddl;
  switch (what) {
    case rf_trace::snd_piece:
      if (dbg) db_log("RF SND %d bytes (%d of %d)", a, b, c);
      if (dbg > 6) db_hex(data, len);
      break;
    case rf_trace::snd_held:
      db_log("RF SND KAlive_cnt=%d", S().ka_count);
      // The terminal keeps its older screen: the next update is whole.
      S().full_repaint = true;
      break;
    case rf_trace::rcv_none:
      if (ddl > 1) db_log("SMI RCV (timeout=%d)", a);
      break;
    case rf_trace::rcv_message:
      if (ddl > 1) db_log("SMI RCV P=%d SIZ=%d", a, b);
      if (ddl >= 3 && len > 0) db_hex(data, len);
      break;
    case rf_trace::rcv_data:
      if (dbg) db_log("RF RCV %d bytes ", a);
      if (dbg >= 7 && len > 0) db_hex(data, len);
      break;
    case rf_trace::rcv_ignored: db_log("SMI RCV P=%d (ignored)", a); break;
  }
}

// After three keep-alive keys without terminal traffic the terminal gets no
// screen updates until it sends something.
bool rf_hold_back() { return S().ka_count > 2; }
// Ends the hold: with ka_count at 3 rf_hold_back is true, and after terminal data arrives it is
// false again.
void rf_data_in() { S().ka_count = 0; }

void rf_control(const uint8_t* msg, int len) {
  s3270_state& s = S();
  // The first byte picks the action. An empty message becomes a zero byte and so falls to the
  // default branch.
  char c = len > 0 ? static_cast<char>(msg[0]) : '\0';
  switch (c) {
    case 'A':
      db_log("RCV CM_ABT");
      // The call yields a counter by reference. Once it is nonzero, v3270_term_wait returns
      // without receiving.
      ++dialog_session_end();
      s.abort = true;
      break;
    case 'B':
      db_log("RCV CM_SCR");
      v3270_term_enable(1);
      // The record is invalidated before rf_output draws, not after. The capacity test skips it
      // while cur has no buffer, as before the first sna_ps_init.
      if (s.cur.capacity() > 0) stp_invalidate(&s.cur.rec);
      rf_output(&s.ps);
      s.refresh_after_input = false;
      break;
    case 'E': db_log("RCV CM_END"); break;
    case 'R': db_log("RCV CM_RDY"); break;
    case 'S': {
      db_log("RCV CM_SET");
      char t[32] = {};
      // The setting text starts at byte 5 and is cut to 31 characters, so the zero-filled t stays
      // terminated. With "d3" there the level becomes 3; a message of five bytes or fewer leaves t
      // empty and no level changes.
      if (len > 5) std::memcpy(t, msg + 5, static_cast<size_t>(std::min(len - 5, 31)));
      int level = 0;
      if (std::sscanf(t, "d%d", &level) == 1) {
        cfg_rec& cf = s.cfg;
        // One number replaces six configuration levels and is then handed to each module's setter.
        // dbg_gc is not among them and goes to gcom_set_debug with its present value.
        cf.dbg = cf.dbg_tip = cf.dbg_stp = cf.dbg_tsf = cf.dbg_ddl = cf.dbg_ps = level;
        tip_set_debug(level);
        stp_set_debug(level);
        s3270_formatter_trace(level);
        dialog_set_debug(level);
        gcom_set_debug(level, cf.dbg_gc);
      }
      break;
    }
    default: {
      if (C().dbg > 0) {
        // The length is given explicitly because the message need not end in a zero byte; a
        // negative length counts as 0.
        std::string t(reinterpret_cast<const char*>(msg), static_cast<size_t>(std::max(0, len)));
        db_log("RCV UNKNOWN CNTL: %s", t.c_str());
      }
      break;
    }
  }
}

// The firmware number of a release text "d.d": (first digit x 10 + second
// digit) x 10; "7.8.2" gives 780, "06.10" 610; anything else -1.
int release_number(const char* v) {
  int a = -1, b = -1;
  const char* p = v;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
  // The part before the dot may have several digits, while only one digit after it counts: "12.3"
  // gives (12 x 10 + 3) x 10 = 1230. Reading stops once the value reaches 1000, so "12345.1" halts
  // at 1234, finds '5' where the dot should be and gives -1.
  a = 0;
  while (std::isdigit(static_cast<unsigned char>(*p)) && a < 1000) a = a * 10 + (*p++ - '0');
  if (*p++ != '.' || !std::isdigit(static_cast<unsigned char>(*p))) return -1;
  b = *p - '0';
  return (a * 10 + b) * 10;
}

}  // namespace

// ---- Dialect, splitter, escaping ---------------------------------------------------------

dialog_dialect verbs3270_dialect() {
  // Starts from the stock 3270 dialect and replaces only the members set below; the rest keep
  // their stock values.
  dialog_dialect d = dialog_dialect_3270();
  d.verbs = k_verbs;
  d.term_send = d_term_send;
  d.term_recv = d_term_recv;
  d.builtin = d_builtin;
  d.host_state_is = d_host_state_is;
  d.host_screen = d_host_screen;
  d.hotkey_suspended = d_hotkey_suspended;
  d.session_mode = d_session_mode;
  return d;
}

// Returns the count from the splitter, which callers compare with the number of fields they need.
// With n below 1 it returns 0 and fields is not touched.
int dlg_split_args(const char* text, int n, std::vector<std::string>& fields) {
  if (n < 1) return 0;
  fields.resize(static_cast<size_t>(n));
  std::vector<std::vector<char>> bufs(static_cast<size_t>(n), std::vector<char>(DLG_ARG_MAX, 0));
  std::vector<char*> ptrs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::vector<char>& b = bufs[static_cast<size_t>(i)];
    // Text already in fields is copied into the buffers first, so an entry the splitter does not
    // write comes back as the caller had it, cut to DLG_ARG_MAX - 1 characters.
    size_t k = std::min(fields[static_cast<size_t>(i)].size(), b.size() - 1);
    std::memcpy(b.data(), fields[static_cast<size_t>(i)].data(), k);
    ptrs[static_cast<size_t>(i)] = b.data();
  }
  // Escapes must be decoded once only. The text \134054 stands for \054, and a second pass would
  // read that as an escaped comma. Entries past the split count are not decoded, as they hold the
  // caller's own text.
  const bool decoded_by_split = dialog_get_dialect().decode_args;
  int r = split_args_cap(text ? text : "", n, ptrs.data(), DLG_ARG_MAX);
  for (int i = 0; i < n; ++i) {
    char* b = ptrs[static_cast<size_t>(i)];
    if (i < r && !decoded_by_split) esc_decode(b, b, DLG_ARG_MAX);
    fields[static_cast<size_t>(i)] = b;
  }
  return r;
}

// Returns the length written without the final zero. Null text gives an empty string; a null out
// or zero cap writes nothing and returns 0.
size_t dlg_escape(const char* text, char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  size_t k = 0;
  for (const char* p = text ? text : ""; *p; ++p) {
    const char c = *p;
    const char* esc = c == ',' ? "\\054" : c == ';' ? "\\073" : c == '\\' ? "\\134" : c == '^' ? "\\136" : nullptr;
    size_t need = esc ? 4 : 1;
    // An escape is written whole or not at all, and one cell is kept for the final zero. With cap
    // 6 the text ",," gives a single escape: 4 + 4 is more than 5, so the loop ends there.
    if (k + need > cap - 1) break;
    if (esc) {
      std::memcpy(out + k, esc, 4);
      k += 4;
    } else {
      out[k++] = c;
    }
  }
  out[k] = 0;
  return k;
}

void s3270_install_rf_hooks() {
  rf_link_hooks h;
  h.trace = rf_trace_line;
  h.hold_back = rf_hold_back;
  h.data_in = rf_data_in;
  h.control = rf_control;
  rf_set_hooks(h);
}

// ---- Start ---------------------------------------------------------------------------------

void dialog_init(const char* script, const char* cfg_path) {
  s3270_state& s = S();
  // This is the overload that takes a dialect, not a recursive call. It comes before dialog_begin
  // so that the script starts with the 3270 verbs and hooks in place.
  dialog_init(verbs3270_dialect());
  dialog_set_debug(C().dbg_ddl);
  dialog_log(7, "dialog_init");
  dialog_set_config(&s.cfg);
  dialog_begin(script ? script : "");
  (void)cfg_path;  // the configuration path stays the session's (s3270().cfg_path)
  s3270_install_rf_hooks();
  // TN3270E is offered when the configuration asks for it (the presentation
  // space's allocation withdraws it otherwise).
  if (s.cfg.tn3270e) {
    ctn_opt_enable(TNO_TN3270E, 1);
    ctn_opt_enable(TNO_TN3270E, 1);
  }
  ps_alloc(&s.ps);
  ps_reset(&s.ps);
  // The host copy has a fixed size and is made here; the terminal's spaces wait for sna_ps_init.
  s.ps_host.alloc(PS_ROWS, PS_COLS);
  // The formatter counts as on only after tsf_open succeeds. A failure is logged and the start
  // goes on without it.
  s.formatter_on = false;
  if (s.cfg.tsf[0]) {
    if (tsf_open(&s.tsf, s.cfg.tsf) == 0) {
      s.formatter_on = true;
    } else {
      char err[160];
      tsf_error(&s.tsf, err, sizeof err);
      dialog_logf(0, "%s", err);
    }
  }
}

void sna_ps_init() {
  s3270_state& s = S();
  // The spaces are built once, on the first call from v3270_host_on or v3270_session. Later calls
  // only refresh the poll descriptor, so a terminal size set after the first call does not resize
  // them here.
  if (!s.ps_ready) {
    s.ps_ready = true;
    dialog_log(1, "Initializing PS 1");
    int rows = s.term_rows > 0 ? s.term_rows : 8, cols = s.term_cols > 0 ? s.term_cols : 20;
    // The three spaces must share one size. If any allocation fails, all three go back to 8 x 20,
    // even those that succeeded.
    if (!s.cur.alloc(rows, cols) || !s.nps.alloc(rows, cols) || !s.ps_term.alloc(rows, cols)) {
      s.cur.alloc(8, 20);
      s.nps.alloc(8, 20);
      s.ps_term.alloc(8, 20);
    }
    dialog_log(1, "Initializing PS 2");
    dialog_log(1, "PS Initialized");
  }
  dialog_log(1, "SNA Initialization 1");
  int fd = -1, events = 0;
  // When there is no poll information, poll_fd keeps its earlier value.
  if (hio_pollinfo(&fd, &events) >= 0) s.poll_fd = fd;
  dialog_log(1, "SNA Initialization 2");
}

// ---- Host verbs ------------------------------------------------------------------------------

int v3270_host_on(const char*) {
  s3270_state& s = S();
  dialog_logf(2, "host_on: LU=%d", s.lu);
  ps_reset(&s.ps);
  int r = hio_open(s.lu, s.pu);
  if (r < 0) {
    // Other PU/LU pairs from the map: the first line for each key number
    // other than the current PU.
    for (int k = 0; k < LUMAP_KEYS && r < 0; ++k) {
      // The pair for this key number has just failed above.
      if (k == s.pu) continue;
      int pu = 0, lu = 0;
      if (lumap_read(k, 0, &pu, &lu) != 0) continue;
      db_log("Trying PU=%d LU=%d", pu, lu);
      r = hio_open(lu, pu);
      // The session's PU and LU change only on success, so after a complete failure the next call
      // starts again from the same pair.
      if (r >= 0) {
        s.pu = pu;
        s.lu = lu;
      }
    }
  }
  // Runs even when no pair opened, so the terminal's spaces exist without a host. The state is
  // read after the attempts to show their outcome.
  sna_ps_init();
  s.ps.state = static_cast<uint8_t>(hio_state());
  return r < 0 ? -1 : r;
}

int v3270_host_off(const char*) {
  hio_close();
  S().ps.state = static_cast<uint8_t>(hio_state());
  return 0;
}

namespace {
int host_send(const char* arg, bool auto_eof) {
  s3270_state& s = S();
  // The result is -1 only for bad arguments. A failed send still returns 0 and is reported through
  // this flag, which is why it is cleared first.
  s.host_send_failed = false;
  // The three fields are the host field number, the data and the key name; "-" leaves one out.
  std::vector<std::string> f(3);
  if (dlg_split_args(arg, 3, f) < 3) {
    dialog_logf(0, "host_send: bad args (%s)", arg ? arg : "");
    return -1;
  }
  std::string data;
  // The data comes in three forms: scrambled after "~^", a parameter reference after the
  // introducer character, or plain text.
  const bool secret = f[1].compare(0, 2, "~^") == 0;
  if (secret)
    data = dialog_unscramble(f[1].c_str());
  else if (f[1] != "-")
    data = f[1][0] == dialog_parmchar() ? dialog_value(f[1].c_str()) : f[1];
  std::string key = f[2] == "-" ? "" : f[2];
  host_ps& ps = s.ps;
  if (f[0] != "-") {
    int n = eng_read_int(field_value(f[0]).c_str());
    // A number out of range leaves the cursor where it is, and the data is still sent.
    if (n >= 0 && n < ps.fmax) {
      const ds_field& fld = ps.fld[static_cast<size_t>(n)];
      ps.cpos = ps.bpos = fld.pos;
      dialog_log(3, "host_send: setting cursor");
      // Truncation needs a named field, since its length is the limit: with strunc on, 10
      // characters for a field of length 8 become 8.
      if (C().strunc && static_cast<int>(data.size()) > fld.len && fld.len >= 0) {
        data.resize(static_cast<size_t>(fld.len));
        dialog_log(3, "Truncating input data");
      }
    }
  }
  // The eof key goes out before the data, while the cursor is at the start of the input.
  // field_clear asks for it once even without data; the aeof setting asks for it whenever there is
  // data. The request is used up even if the host state rules the key out.
  if (auto_eof && (s.field_clear || (C().aeof && !data.empty()))) {
    s.field_clear = false;
    if (hio_state() == LU_PLU) {
      dialog_log(3, "HOST SND AUTOEOF");
      host_snd(&ps, "", "eof");
    } else {
      dialog_log(2, "host_send: autoeof ignored (non-PLU state)");
    }
  }
  // A secret stays out of the log's hex dumps while it is typed and sent.
  if (secret) db_hex_on(0);
  if (host_snd(&ps, data.c_str(), key.c_str()) < 0) s.host_send_failed = true;
  // Goes back to the session's own setting, so dumps that were off before stay off.
  if (secret) db_hex_on(s.hex_on ? 1 : 0);
  std::fill(data.begin(), data.end(), '\0');
  return 0;
}
}  // namespace

int v3270_host_send(const char* arg) { return host_send(arg, true); }
// No eof key is sent, and a pending field_clear stays set for the next v3270_host_send.
int v3270_host_send_no_eof(const char* arg) { return host_send(arg, false); }

int v3270_host_scan(const char* arg) {
  // The fields are top row, bottom row, text and label. Rows count from 0 and the bottom row is
  // included.
  std::vector<std::string> f(4);
  if (dlg_split_args(arg, 4, f) != 4) {
    dialog_log(0, "host_scan: bad args");
    return 1;
  }
  int top = eng_read_int(f[0].c_str()), bottom = eng_read_int(f[1].c_str());
  if (top < 0 || top > bottom || bottom > 24) {
    dialog_logf(0, "host_scan: invalid args >%s<", arg ? arg : "");
    return 1;
  }
  std::string text = field_value(f[2]);
  dialog_logf(6, "host_scan (%s)", text.c_str());
  const tps_space& h = S().ps_host;
  const int cols = h.rec.cols, rows = h.rec.rows;
  if (h.text.empty() || cols <= 0 || rows <= 0) return 0;
  // The bottom row may be given as 24 and is cut to the screen. On 24 rows of 80 columns, rows 22
  // to 24 become 22 to 23: the copy starts at cell 1760 and holds 160 cells.
  const int last = std::min(bottom, rows - 1);
  if (top > last) return 0;
  // The search blanks control characters as it passes: it runs on a copy.
  std::string area(reinterpret_cast<const char*>(h.text.data()) + top * cols,
                   static_cast<size_t>((last - top + 1) * cols));
  // On a match the result of the jump to the label becomes the verb's result; without one the
  // script simply goes on with 0.
  if (ps_find_text(text.c_str(), area.data(), static_cast<int>(area.size())) == 1) return cmd_goto(f[3].c_str());
  return 0;
}

int v3270_host_update(const char* arg) {
  // Half-seconds become tenths in the call below: 4 gives 20, 500 is cut to 120 and gives 600, and
  // a negative number gives 0.
  int n = std::clamp(eng_read_int(arg ? arg : ""), 0, UPDATE_MAX);
  hs_input(&S().ps, n * 5);
  return 0;
}

// ---- Terminal verbs --------------------------------------------------------------------------

int v3270_term_enable(int skip_logon) {
  s3270_state& s = S();
  if (s.test_host) cfg_read(test_config_path().c_str());
  tip_ident id;
  // A failed setup counts as the end of the session and leaves the earlier terminal size and
  // scroll steps as they were.
  if (tip_setup(S3270_TERM_PORT, skip_logon, &id, 0) != 0) {
    ++dialog_session_end();
    return -1;
  }
  db_log("tip_setup: model=%s kbd=%s rel=%s row=%d col=%d", id.model, id.keyboard, id.version, id.rows, id.cols);
  s.term_rows = id.rows;
  s.term_cols = id.cols;
  int vers = release_number(id.version);
  // An unreadable release is taken as 600, which also passes the test for decoder settings below.
  // Release 2.1 gives 210 and does not pass; 2.2 gives 220 and does.
  if (vers < 0) vers = 600;
  prt_set_vers(vers);
  if (vers >= 211 && dc_send(S3270_TERM_PORT) < 0) db_log("term_enable: decoder settings not sent");
  const cfg_rec& c = s.cfg;
  // The scroll step is a whole screen with sclm and half a screen without: 20 columns give 20 or
  // 10. A nonzero SymScrollH or SymScrollV then replaces the step for its direction.
  s.step_h = c.sclm ? id.cols : id.cols / 2;
  s.step_v = c.sclm ? id.rows : id.rows / 2;
  if (c.SymScrollH) s.step_h = c.SymScrollH;
  if (c.SymScrollV) s.step_v = c.SymScrollV;
  if (c.pinit[0] && !s.hotkey_used) prt_start(c.pinit);
  return 0;
}

int v3270_term_wait() {
  s3270_state& s = S();
  if (s.hotkey_used || dialog_session_end()) {
    s.term_wait_pending = false;
    return 0;
  }
  uint8_t b[TERM_MSG + 1];
  // A single receive, with no loop: the wait stays pending when nothing came, and whoever reads
  // the flag must look again.
  s.term_wait_pending = rf_rcv(b, sizeof b, 0) <= 0;
  return 0;
}

int v3270_session() {
  s3270_state& s = S();
  // Must come first, as the loop below fills buffers that this call allocates.
  sna_ps_init();
  s.script_done = true;
  s.host_down = false;
  // Both spaces are blanked and the terminal is cleared before rf_output, so the records and the
  // screen start out alike. The fill is bounded by the buffer as well as by the recorded size.
  for (tps_space* t : {&s.nps, &s.cur})
    std::fill(t->text.begin(), t->text.begin() + std::min<int>(t->rec.size, t->capacity()), ' ');
  if (const dialog_verb* clr = dialog_lookup(dialog_table::term, "clear")) clr->fn("", clr);
  rf_output(&s.ps);
  s.host_changed = 0;
  s.refresh_after_input = s.cfg.pr1 != 0;
  return 0;
}

int v3270_term_test(const char* arg) {
  std::vector<std::string> f(2);
  if (dlg_split_args(arg, 2, f) != 2) {
    dialog_logf(0, "term_test >%s< bad args", arg ? arg : "");
    return -1;
  }
  // Either field may be "-" for an empty value or a parameter reference.
  return test_select(field_value(f[0]), field_value(f[1]));
}

int v3270_settle(const char* arg) {
  int n = eng_read_int(arg ? arg : "");
  // A number outside 1 to 100 becomes 1 and is not cut to the nearest limit: 500 gives one pass,
  // not 100.
  if (n < 1 || n > 100) n = 1;
  io_settle(SETTLE_PASS_MS, n);
  return 0;
}
