// The 5250 session of the emulator program: the eight session hooks, the
// session driver and the terminal input processing.
//
// Start: sess_config reads the configuration (the file, then the same name
// with "m" appended, whose keys override). sess_init opens the workstation,
// the presentation spaces and the telnet client over the socket the core
// connected. The core's attach exchange takes two canned replies from
// sess_term_snd; the third call sets the terminal up and starts the session.
//
// Running: sess_poll tells the core when something is there (a queued
// terminal message, or a host record held by the telnet glue); the core
// then calls sess_term_snd, which reads every complete host record, lets
// the workstation answer and regenerates the terminal screen. Every TIP
// reply arrives through sess_term_rcv and is applied at once (term_read):
// the field data is typed into the 5250 screen with the field rules, and
// the reply's key becomes a 5250 key by the configured rules.
//
// Scripts and screen formats: sess_init opens the configured screen format
// (tsf52.h) and starts the configured script with the 5250 verbs
// (verbs52.h); until the script says `session`, sess_poll runs it one line
// per idle pass. rf_gen shows a screen the format knows as its formatted
// page (running the format's page scripts when the screen or page changed
// and typing stored DD values), and any other screen through the window.
#include "sess52.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <strings.h>

#include "cfg_load.h"
#include "dblog.h"
#include "dialog.h"
#include "ebcdic.h"
#include "eng_services.h"
#include "ext_cmd.h"
#include "hprint.h"
#include "p52.h"
#include "p52_kbd.h"
#include "p52_tile.h"
#include "port.h"
#include "rf_link.h"
#include "scanedit.h"
#include "stp.h"
#include "telnet.h"
#include "term_setup.h"
#include "tip.h"
#include "tsf52.h"
#include "verbs52.h"

namespace {

constexpr int REC_SIZE = 6144;
constexpr int EMPTY_READ_LIMIT = 10;
constexpr int AEWRAP_SIZE = 128;
constexpr int AEWRAP_TRIES = 15;
constexpr int LONGSCAN_SIZE = 1500;
constexpr int TERM_PORT = 11;
constexpr int HELD_MAX = 8;
constexpr int64_t KA_UNSET = -1;

struct held_msg {
  int len = 0;
  uint8_t data[PORT_DATA_MAX] = {};
};

struct s52_state {
  cfg_rec cfg{};
  char cfg_path[CFG_PATH_LEN + 8] = {};
  uint8_t ident[14] = {};
  std::string log_path;
  int run_level = 0;
  int replies = 0;
  bool attached = false;
  bool session_mode = false;
  int hotkey = -1, endkey = -1;
  uint32_t last_term_cs = 0;
  int64_t ka_base = KA_UNSET;
  bool print_nowait = false;
  bool fmt_loaded = false;
  char dialog[CFG_PATH_LEN] = {};
  // Driver.
  int sess_word = -1;
  bool host_data = false;
  int empty_reads = 0;
  uint8_t rec[REC_SIZE] = {};
  int sent_monocase = -1;  // last "Z" N sent (-1 none yet)
  bool nofield_sent = false;
  bool wset = false;       // the operator moved the window by hand
  bool follow = false;     // typed data goes to the cursor's field, no key pressed
  // Terminal input.
  bool keys_resolved = false;
  int scank = -1, ae_key = -1;
  bool scank_aid = false, ae_key_aid = false;
  uint8_t aewrap[AEWRAP_SIZE] = {};
  int aewrap_size = 0, aewrap_tries = 0;
  char aewrap_cat = 'K';
  int aewrap_key = 0;
  uint8_t* longscan = nullptr;
  int longscan_fill = 0, longscan_key = 0;
  bool longscan_wait = false;
  bool longscan_trunc = false;
  char scan_id = 0;
  bool scan_input = false;
  // Text after a scan-map string: a further input of the same reply.
  uint8_t scan_rem[AEWRAP_SIZE] = {};
  int scan_rem_size = 0;
  char scan_rem_cat = 'S';
  int scan_rem_key = 0;
  held_msg held[HELD_MAX];
  int held_count = 0;
  int last_io_sent = 0;
  // Data-definition values of the screen format: the screen they were
  // typed into and the host change they were typed for.
  unsigned host_gen = 0;
  unsigned prt_gen = ~0u;  // the host change print and commands were taken from
  int dd_screen = -1;
  unsigned dd_gen = 0;
  // Hex dumps of the log: on when the session logs; held off while a
  // script's secret sits in the host screen, until the screen has gone to
  // the host.
  bool hex_on = false;
  bool dumps_hidden = false;
};

s52_state& S() {
  static s52_state* s = new s52_state();
  return *s;
}

int& end_count() { return dialog_session_end(); }

#define LOG_AT(lvl, ...)                         \
  do {                                           \
    if (S().run_level >= (lvl)) db_log(__VA_ARGS__); \
  } while (0)

int s52_host_writer(const uint8_t* rec, int len) { return sna_write(S().sess_word, rec, len); }

// The terminal link's trace lines of this build.
void rf_trace_line(rf_trace what, int a, int b, int c, const uint8_t* data, int len) {
  switch (what) {
    case rf_trace::snd_piece:
      LOG_AT(3, "TERM SND %d (%d of %d)", a, b, c);
      if (S().run_level >= 7) db_hex(data, len);
      break;
    case rf_trace::rcv_none: LOG_AT(2, "SMI RCV (timeout=%d)", a); break;
    case rf_trace::rcv_message: LOG_AT(3, "rf_rcv: P=%d SIZ=%d", a, b); break;
    case rf_trace::rcv_ignored: LOG_AT(2, "SMI RCV P=%d (ignored)", a); break;
    default: break;
  }
}

void install_rf_hooks() {
  rf_link_hooks h;
  h.trace = rf_trace_line;
  rf_set_hooks(h);
}

// ---- Configuration -----------------------------------------------------------

bool is_noop(const char* name) { return !name[0] || strcasecmp(name, "noop") == 0; }

void cfg_read(const char* path) {
  s52_state& s = S();
  cfg_rec& c = s.cfg;
  int r = cfg_cf_load(path, &c, CFG_EMUL_5250);
  int level = c.dbg;
  if (level > 1) {
    if (r < 0)
      db_log("cfg_read: %s not found", path);
    else
      db_log("cfg_read: %s %d errors", path, r);
  }
  if (level == 0 && s.run_level > 0)
    c.dbg = c.dbg_ps = c.dbg_tsf = c.dbg_ddl = c.dbg_stp = c.dbg_tip = c.dbg_ds = s.run_level;
  s.run_level = c.dbg;
  stp_set_debug(c.dbg_stp);
  tip_set_debug(c.dbg_tip);
  tsf_set_trace(c.dbg_tsf, 0);
  tsf_set_debug(c.dbg_tsf);
  ps_cfg().dbg_ps = c.dbg_ps;
  s.hotkey = tip_configured_key(c.hotkey);
  s.endkey = tip_configured_key(c.endkey);
  if (cfg_globals().jde5250) {
    p52_set_jde5250(1);
    ps_cfg().jde = 1;
  }
}

void apply_tiling_cfg() {
  const cfg_rec& c = S().cfg;
  ps_settings& p = ps_cfg();
  p.quad = c.quad;
  p.locky = c.locky;
  p.lockx = c.lockx;
  p.rvid = c.rvid;
  p.row_from = c.row_from;
  p.row_to = c.row_to;
  p.row_count = c.row_count;
  p.move_blank = c.move_blank;
  p.xbell = c.xbell;
  p.xbell_y = c.xbell_y;
  p.xbell_x = c.xbell_x;
  p.pollute = cfg_globals().pollute;
  p.dbg_ps = c.dbg_ps;
}

// ---- Held terminal messages (kept while auto-enter overflow is typed) ---------

void hold_slot_message() {
  s52_state& s = S();
  port_msg m;
  if (get_port(&m) != 1) return;
  if (s.held_count >= HELD_MAX) {
    db_log("term_read: %d messages held, oldest dropped", HELD_MAX);
    std::memmove(&s.held[0], &s.held[1], sizeof(held_msg) * (HELD_MAX - 1));
    --s.held_count;
  }
  held_msg& h = s.held[s.held_count++];
  h.len = m.len < 0 ? 0 : (m.len > PORT_DATA_MAX ? PORT_DATA_MAX : m.len);
  std::memcpy(h.data, m.data, static_cast<size_t>(h.len));
}

int term_dispatch(const uint8_t* msg, int len);
int aewrap_retry();
void drain_scan_rem();

}  // namespace

// ---- Public state -------------------------------------------------------------

cfg_rec& s52_cfg() { return S().cfg; }
int& s52_session_end() { return end_count(); }
int s52_empty_limit() { return EMPTY_READ_LIMIT; }
int s52_aewrap_pending() { return S().aewrap_size; }
bool s52_attached() { return S().attached; }
bool s52_session_mode() { return S().session_mode; }
bool s52_scan_input() { return S().scan_input; }
void s52_set_session_mode(bool on) { S().session_mode = on; }
int s52_set_secret_key(const char* hex) { return dialog_set_secret_key_text(hex); }
void s52_hide_dumps_until_sent() {
  S().dumps_hidden = true;
  db_hex_on(0);
}
bool s52_dumps_hidden() { return S().dumps_hidden; }

void s52_reset() {
  s52_state& s = S();
  delete[] s.longscan;
  s = s52_state{};
  tsf52_reset();
  verbs52_reset();
  end_count() = 0;
  dialog_end_requests() = 0;
  install_rf_hooks();
}

uint32_t tick_cs() { return eng_svc().ticks_ms() / 10; }

// ---- Session hooks ------------------------------------------------------------

int sess_config(const char* path) {
  s52_state& s = S();
  std::snprintf(s.cfg_path, sizeof s.cfg_path, "%s", path ? path : "");
  cfg_read(s.cfg_path);
  char m[sizeof s.cfg_path + 2];
  std::snprintf(m, sizeof m, "%sm", s.cfg_path);
  cfg_read(m);
  // The EBCDIC tables: built-in, then the configured language's national
  // variant; sess_init lays the override files over them.
  ebc_reset();
  ebc_set_trace(s.cfg.dbg);
  if (cfg_modules().ebc_patched) ebc_national(cfg_modules().ebc_lang);
  return 0;
}

void sess_set_log(const char* path, int size) {
  S().log_path = path ? path : "";
  db_set_limit(size);
}

int sess_init(const char* cfg_path, uint32_t host_ipv4, int host_port, const uint8_t ident[14]) {
  (void)host_ipv4;
  (void)host_port;
  s52_state& s = S();
  cfg_rec& c = s.cfg;
  if (ident) std::memcpy(s.ident, ident, 14);
  if (!s.log_path.empty() && c.dbg > 0) {
    db_init(s.log_path.c_str(), 0);
    db_hex_on(1);
    s.hex_on = true;
    db_hex_ebcdic(0);
    db_log("%s", "Log Started.");
  }
  s.print_nowait = true;
  port_set_term(TERM_PORT);
  install_rf_hooks();
  db_log("BEGIN 5250 %s %s %s %s %s", "7.0.0", "IBM-5291-1", "TN", "", cfg_path ? cfg_path : "");
  if (c.emul != CFG_EMUL_5250) {
    errno = 0;
    return -4;
  }
  p52_set_tnhdr(1);
  // The scripts' protection key: the site's from the configuration, else
  // the built-in one (a key left from an earlier session never carries
  // over). The key itself is never logged.
  dialog_use_configured_key(c.script_key);
  if (!c.tsf[0])
    db_log("%s", "No formatter object");
  else
    s.fmt_loaded = tsf52_open(c.tsf) == 0;
  p52_term_init("IBM-5291-1", c.dbg_ds);
  p52_set_b128(c.b128);
  apply_tiling_cfg();
  int rows = s.ident[12] ? s.ident[12] : 8, cols = s.ident[13] ? s.ident[13] : 20;
  if (ps_init(rows, cols, s.fmt_loaded) != 0) {
    rows = 8;
    cols = 20;
    ps_init(rows, cols, s.fmt_loaded);
  }
  tsf52_size(rows, cols);
  p52_get_psds(&ps().cps, nullptr);
  e2a_load();
  a2e_load();
  std::snprintf(s.dialog, sizeof s.dialog, "%s", c.dialog);
  // The scan map; a script's start loads it again itself.
  if (c.scanmap[0] && !s.dialog[0]) scanmap_load(c.scanmap);
  prt_configure(&c);
  p52_set_host_writer(s52_host_writer);
  int r = tn_open("IBM-5291-1");
  if (r < 0) return r;
  port_set_term(TERM_PORT);
  port_set_ident(s.ident + 1);
  db_log("Dialog File: '%s'", s.dialog);
  dialog_init(verbs52_dialect());
  dialog_set_debug(c.dbg_ddl);
  if (s.dialog[0]) {
    dialog_set_config(&c);
    dialog_start(s.dialog);
  }
  return 0;
}

int sess_term_rcv(const uint8_t* msg, int len) {
  s52_state& s = S();
  s.last_term_cs = tick_cs();
  if (!msg || len < 0) return 0;
  if (s.attached) {
    port_store(msg, len);
    if (verbs52_term_wait_pending()) return 0;  // `term wait` takes it
    if (dialog_input_pending()) {
      term_input_done();
      return 0;
    }
    LOG_AT(3, "%s", "SMI RCV");
    term_read();
    return 0;
  }
  if (len == 2 && msg[0] == '0' && msg[1] == 'L' && s.dialog[0]) port_store(msg, len);
  return 0;
}

int sess_term_snd(uint8_t* buf, int* len) {
  s52_state& s = S();
  s.last_term_cs = 0;
  int cap = len ? *len : 0;
  if (!s.attached) {
    int r = attach_reply(++s.replies, "tessik", buf, len);
    if (r < 0) return -1;
    if (r > 0) return 0;
    s.attached = true;
    if (s.dialog[0]) return 0;
    term_enable(1);
    if (!end_count()) host_on();
    if (end_count()) return -1;
    s.session_mode = true;
    return 0;
  }
  if (port_count() == 0) {
    LOG_AT(3, "%s", "SNA RCV");
    if (host_rcv() > 0) {
      aewrap_retry();
      rf_gen();
    }
    s.ka_base = eng_svc().wall_time().seconds;
  }
  int n = 0;
  if (port_count() > 0) {
    if (port_dequeue(buf, cap, &n) < 0) {
      *len = 0;
      return -1;
    }
  }
  *len = n;
  return 0;
}

int sess_poll() {
  s52_state& s = S();
  if (!s.attached || port_count() > 0) return 0;
  if (dialog_input_pending()) return 1;
  if (verbs52_term_wait_pending()) {
    if (end_count()) {
      verbs52_set_term_wait_pending(false);
    } else {
      uint8_t b[PORT_DATA_MAX + 1];
      int n = rf_rcv(b, sizeof b, 0);
      if (n < 0) end_count() = 1;
      if (n != 0) verbs52_set_term_wait_pending(false);
      return 1;
    }
  }
  if (!s.session_mode) {
    if (s.dialog[0]) dialog_step();
    return 1;
  }
  uint32_t now = tick_cs();
  if (s.last_term_cs && now - s.last_term_cs > 100) {
    s.last_term_cs = now;
    LOG_AT(7, "%s", "LastSendTime timeout");
  }
  int64_t secs = eng_svc().wall_time().seconds;
  if (s.ka_base == KA_UNSET) s.ka_base = secs;
  if (s.cfg.kalive > 0 && !is_noop(s.cfg.kalive_key)) {
    if (s.run_level > 7) db_log("%s", "Keepalive check");
    if (secs - s.ka_base > static_cast<int64_t>(s.cfg.kalive) * 60) {
      if (s.run_level) db_log("%s", "Keepalive key required");
      kbd_sim("", s.cfg.kalive_key);
      s.ka_base = secs;
    }
  }
  if (dialog_end_requests() || end_count()) {
    s.session_mode = false;
    if (!s.dialog[0]) {
      uint8_t b[8];
      int n = tip_enc_end(b, sizeof b);
      if (n > 0) rf_snd(b, n);
    }
  }
  if (port_count() > 0) return 0;
  if (s.sess_word < 0) return -1;
  return tn_poll();
}

int sess_disconnect() {
  sess_close();
  return 0;
}

void sess_set_debug(int n, int v) {
  s52_state& s = S();
  cfg_rec& c = s.cfg;
  switch (n) {
    case 0: c.dbg = v; s.run_level = v; ctn_set_debug(v); break;
    case 1: c.dbg_ps = v; ps_cfg().dbg_ps = v; break;
    case 2:
      c.dbg_tsf = v;
      tsf_set_trace(v, 0);
      tsf_set_debug(v);
      break;
    case 3: c.dbg_ddl = v; dialog_set_debug(v); break;
    case 4: c.dbg_ds = v; p52_set_trace(v); break;
    case 6: c.dbg_stp = v; stp_set_debug(v); break;
    case 7: c.dbg_tip = v; tip_set_debug(v); break;
    default: break;
  }
}

// ---- Callbacks ------------------------------------------------------------------

int prt_term_rcv(uint8_t* buf) {
  if (S().print_nowait) return 1;
  return rf_rcv(buf, 256, 0);
}
int prt_term_snd(const uint8_t* data, int len) { return rf_snd(data, len); }
void tsf_log(const char*, int) {}
int sess_term_query(int, int) { return 1; }

// ---- Host side ----------------------------------------------------------------

int sna_write(int session, const uint8_t* data, int len) {
  (void)session;
  LOG_AT(3, "sna_write begin: %d bytes", len);
  if (S().run_level >= 8) db_hex(data, len);
  int r = tn_write(data, len);
  if (r < 0)
    db_log("sna_write error: returned %d errno=%d", r, errno);
  else
    LOG_AT(3, "sna_write end: %d bytes", len);
  return r;
}

int sna_read(int session, uint8_t* buf, int size) {
  (void)session;
  LOG_AT(3, "%s", "sna_read begin");
  int r = tn_read(buf, size);
  if (r == CTN_ERR_SIZE) {
    db_log("sna_read: record longer than %d bytes dropped", size);
    return 0;
  }
  if (r < 0) {
    db_log("sna_read error: returned %d errno %d", r, errno);
    return r;
  }
  if (r == 0) {
    LOG_AT(3, "%s", "sna_read: telnet exchange");
    return 0;
  }
  S().host_data = true;
  LOG_AT(3, "sna_read %d bytes", r);
  return r;
}

int sess_state() {
  if (S().sess_word < 0) return 0;
  return S().host_data ? 3 : 2;
}
int sess_set_on() { return S().sess_word = 1; }
int sess_set_desktop() {
  s52_state& s = S();
  const int fd = tn_socket();
  if (fd < 0) return -1;
  end_count() = 0;
  s.empty_reads = 0;
  s.host_data = false;
  s.run_level = s.cfg.dbg;
  p52_set_host_writer(s52_host_writer);
  return s.sess_word = fd;
}
int sess_is_on() { return S().sess_word; }
int sess_close() {
  S().sess_word = -1;
  return tn_close();
}

int io52_process() {
  s52_state& s = S();
  int steps = 0;
  s.last_io_sent = 0;
  uint8_t buf[P52_HDR_LEN + P52_RSP_SIZE];
  for (int guard = 0; guard < 64; ++guard) {
    int st = p52_get_status() & 0x7F;
    LOG_AT(7, "io52_process 1: status=%04X", st);
    if (st == 0) break;
    int bit = st & -st;
    int r = 0;
    switch (bit) {
      case P52_API_LULU: {
        const uint8_t* p = nullptr;
        int n = p52_get_lulu(&p);
        LOG_AT(3, "HOST SND %d (LU-LU)", n);
        if (s.run_level >= 7) db_hex(p, n);
        r = n > 0 ? sna_write(s.sess_word, p, n) : 0;
        ++s.last_io_sent;
        if (s.dumps_hidden && n > 0) {
          s.dumps_hidden = false;
          db_hex_on(s.hex_on ? 1 : 0);
        }
        break;
      }
      case P52_API_SSLU: {
        int n = p52_get_sslu(buf, sizeof buf);
        LOG_AT(3, "HOST SND %d (SS-LU)", n);
        r = n > 0 ? sna_write(s.sess_word, buf, n) : 0;
        ++s.last_io_sent;
        break;
      }
      case P52_API_SIGNAL: {
        int n = p52_get_signal(buf, sizeof buf);
        LOG_AT(3, "HOST SND %d (Signal)", n);
        r = n > 0 ? sna_write(s.sess_word, buf, n) : 0;
        ++s.last_io_sent;
        break;
      }
      case P52_API_SENSE: {
        int n = p52_get_sense(buf, sizeof buf);
        LOG_AT(3, "HOST SND %d (Sense)", n);
        r = n > 0 ? sna_write(s.sess_word, buf, n) : 0;
        ++s.last_io_sent;
        break;
      }
      case P52_API_PRINT: {
        const uint8_t* p = nullptr;
        int n = p52_get_print(&p);
        LOG_AT(3, "print data %d bytes (no printer in this session)", n);
        ++steps;
        break;
      }
      case P52_API_SCREEN:
        LOG_AT(4, "%s", "p52_get_psds");
        p52_get_psds(&ps().cps, nullptr);
        ++steps;
        break;
      default: {  // echo: keyed characters straight into the host copy
        int pos = 0, second = 0;
        uint8_t e[P52_ERRLINE_SIZE];
        int n = p52_get_echo(&pos, &second, e, sizeof e);
        p52_cps& c = ps().cps;
        for (int i = 0; i < n && pos + i < c.size; ++i) c.text[pos + i] = e[i] ? static_cast<char>(e[i]) : ' ';
        ++steps;
        break;
      }
    }
    if (r < 0) break;
    LOG_AT(7, "io52_process 2: status=%04X", p52_get_status());
  }
  return steps;
}

int host_rcv() {
  s52_state& s = S();
  int processed = 0;
  const int ended_before = end_count();
  while (end_count() == 0) {
    int pr = tn_poll();
    if (pr == -2) {
      ++end_count();
      db_log("%s", "host_rcv: receive error");
      break;
    }
    if (pr != 0) break;
    int n = sna_read(s.sess_word, s.rec, REC_SIZE);
    if (n < 0) {
      ++end_count();
      break;
    }
    if (n == 0) {
      if (++s.empty_reads >= EMPTY_READ_LIMIT) {
        db_log("%s: internal TCP/IP receive error", "host_rcv");
        db_file_log("diag/TN52ex.log", "host_rcv: internal TCP/IP receive error");
        ++end_count();
      }
      continue;
    }
    LOG_AT(3, "HOST RCV %d", n);
    if (s.run_level >= 7) db_hex(s.rec, n);
    s.empty_reads = 0;
    p52_rcv_record(s.rec, n);
    if (s.cfg.reset == 1 && p52_errline_pos(nullptr)) {
      db_log("%s", "Auto RESET");
      p52_key(P52K_RESET);
    }
    io52_process();
    s.wset = false;
    ++s.host_gen;
    ++processed;
  }
  // The session ended while reading: the caller closes it.
  if (end_count() != 0 && ended_before == 0) return -1;
  return processed;
}

// ---- Terminal side ----------------------------------------------------------------

namespace {

// Moves the cursor to a host position with Tab presses (at most 256).
bool tab_to(int pos) {
  for (int i = 0; i < 256 && p52_get_cpos() != pos; ++i) kbd_sim("", "tab");
  return p52_get_cpos() == pos;
}

// Runs a section of the format's filter file; the host copy is rebuilt
// afterwards, since the section may have typed into the host screen.
bool run_section(const std::string& file, long offset) {
  dialog_tsf2(file.c_str(), offset);
  p52_get_psds(&ps().cps, nullptr);
  return true;
}

// The screen format's part of rf_gen: identifies the screen and its page,
// runs the exit script of the page left and the entry script of the page
// entered when the screen or the page changed, types the stored DD values
// and builds the formatted page. True when the page is to be shown.
bool tsf_format(int cof) {
  tsf52_state& t = tsf52();
  p52_cps& c = ps().cps;
  LOG_AT(3, "rf_gen 2: cof=%d TSF_flag=%d TSF_id=%d TSF_pgmv=%d", cof, t.on ? 1 : 0, t.cur_index,
         t.page_moved ? 1 : 0);
  // The exit script of the page shown so far, taken before the detail slot
  // can be given to another screen.
  std::string xfile;
  long xoff = 0;
  bool has_exit = t.cur_sd >= 0 && t.prev_index >= 0 && t.prev_index == t.cur_index &&
                  tsf_page_exit(t.cur_sd, t.prev_page, &t.model, &xfile, &xoff) == 1;
  int r = 1;
  if (t.page_moved) {
    t.page_moved = false;
    if (t.cur_sd < 0) return false;
  } else {
    r = tsf_host52(&t.model, &c, &t.fmt);
  }
  int idx = tsf52_screen_index();
  // A change is a different definition in the detail slot (its index, not
  // the slot number every loaded screen shares) or a different page.
  if (idx != t.prev_index || (idx >= 0 && t.cur_page != t.prev_page)) {
    LOG_AT(3, "rf_gen 3: tsf sd=%d/%d pg=%d/%d", t.prev_index, idx, t.prev_page, t.cur_page);
    bool ran = false;
    if (has_exit && !dialog_in_section()) ran = run_section(xfile, xoff);
    t.prev_index = idx;
    t.prev_page = t.cur_page;
    std::string efile;
    long eoff = 0;
    if (idx >= 0 && !dialog_in_section() && tsf_page_entry(t.cur_sd, t.cur_page, &t.model, &efile, &eoff) == 1)
      ran = run_section(efile, eoff);
    if (end_count()) return false;
    if (ran) {
      r = tsf_host52(&t.model, &c, &t.fmt);
      t.prev_index = tsf52_screen_index();
      t.prev_page = t.cur_page;
    }
  }
  if (r == 1 && put_tsfdd() > 0) {
    p52_get_psds(&c, nullptr);
    r = tsf_host52(&t.model, &c, &t.fmt);
  }
  return r == 1 && t.cur_sd >= 0;
}

}  // namespace

int put_tsfdd() {
  s52_state& s = S();
  tsf52_state& t = tsf52();
  int idx = tsf52_screen_index();
  if (idx != s.dd_screen) {
    s.dd_screen = idx;
    s.dd_gen = s.host_gen;
    return 0;
  }
  if (idx < 0 || s.dd_gen == s.host_gen) return 0;
  s.dd_gen = s.host_gen;
  int count = 0, pos = 0, len = 0, last = -1;
  std::string value;
  for (int i = get_dd(&t.model, 0, &pos, &value, &len); i >= 0; i = get_dd(&t.model, i + 1, &pos, &value, &len)) {
    LOG_AT(3, "put_tsfdd: cpos=%d pos=%d", p52_get_cpos(), pos);
    if (!tab_to(pos)) {
      db_log("put_tsfdd: can't position to %d", pos);
      return -1;
    }
    LOG_AT(3, "put_tsfdd: putting >%s< at %d", value.c_str(), pos);
    kbd_sim(value.c_str(), "tab");
    last = pos;
    ++count;
  }
  if (count > 0) {
    tab_to(last);
    LOG_AT(3, "one more: Ps_cpos=%d last_pos=%d", p52_get_cpos(), last);
    kbd_sim("", "tab");
  }
  return count;
}

int chk52print(const p52_cps* cps, uint8_t* out, int pfch, int row, int col) {
  const int lim = cps->size < 1920 ? cps->size : 1920;
  const int pos = col + row * cps->xsz;
  const int at = pos >= 0 && pos < lim ? static_cast<uint8_t>(cps->text[pos]) : -1;
  LOG_AT(4, "chk52print: row=%d col=%d ps[pos=%d]=%02Xh pfch=%02Xh", row, col, pos, at & 0xFF, pfch & 0xFF);
  return screen_print_scan(reinterpret_cast<const uint8_t*>(cps->text), lim, cps->xsz, pfch, row, col, out,
                           CHK52PRINT_MAX);
}

namespace {

// Print from screen and extended commands in host text: taken once from
// each new host screen, so that the same marked text is not printed or run
// again with every terminal input that repaints the screen.
void screen_print_and_commands(const p52_cps& c) {
  s52_state& s = S();
  const cfg_rec& cf = s.cfg;
  static uint8_t prn[P52_DPS_SIZE];
  int pn = 0;
  if (cf.pfch) {
    pn = chk52print(&c, prn, cf.pfch, cf.pfrow, cf.pfcol);
  } else if (cf.prtstart[0]) {
    int from = 0, to = c.size;
    pn = prt_extract(c.text, &from, &to, cf.prtstart, cf.prtend, cf.hexstart, cf.hexend, prn, sizeof prn);
  }
  if (pn > 0) {
    LOG_AT(3, "print from screen: %d bytes", pn);
    if (prt_out(prn, pn) < 0) db_log("%s", "print from screen: sending failed");
    if (!is_noop(cf.pfkey)) kbd_sim("", cf.pfkey);
  }
  if (cf.extstart[0]) {
    static uint8_t cmd[P52_DPS_SIZE];
    int from = 0, to = c.size;
    int n = prt_extract(c.text, &from, &to, cf.extstart, cf.extend, "", "", cmd, sizeof cmd);
    if (n > 0) {
      LOG_AT(8, "Extended cmd: %*.*s", n, n, reinterpret_cast<const char*>(cmd));
      size_t m = ext_scan(cmd, static_cast<size_t>(n), sizeof cmd);
      if (m > 0)
        rf_snd(cmd, static_cast<int>(m));
      else
        db_log("%s", "ProcExtend Failure");
    } else {
      LOG_AT(16, "%s", "No Extended Command Found");
    }
  }
}

}  // namespace

int rf_gen() {
  s52_state& s = S();
  if (end_count() || s.sess_word < 0 || dialog_input_pending()) return 0;
  int hlppos = 0;
  int lck = p52_kbd_locked();
  int hlp = p52_errline_pos(&hlppos);
  LOG_AT(3, "rf_gen 1: lck=%d hlpflg=%d hlppos=%d", lck, hlp, hlppos);
  if (lck && !hlp) return 0;
  ps_spaces& sp = ps();
  p52_cps& c = sp.cps;
  if (!hlp && s.prt_gen != s.host_gen) {
    s.prt_gen = s.host_gen;
    screen_print_and_commands(c);
    if (end_count()) return 0;
  }
  int cpos = hlp ? hlppos : p52_get_cpos();
  int cof = ps_in_field(&c, cpos) != 0 ? 1 : 0;
  // A formatted page when the screen format knows this screen; the window
  // on the host screen otherwise, and while help or an error is shown.
  p52_cps* view = &c;
  if (tsf52().on && !hlp && tsf_format(cof)) {
    view = &tsf52().fmt;
    cof = view->nif == 0 ? 1 : 0;
    tps_from_origin(view, &sp.tps, 0, cof, 0);
  } else {
    cps2tps(s.wset ? 1 : 0, cof, hlp, cpos, &c, &sp.tps);
  }
  static uint8_t out[STP_OUT_MAX + 64];
  int n = 0;
  // Case and no-field switches.
  if (!s.cfg.casecnv && !cof) {
    int mono = p52_cfld_monocase();
    if (mono != s.sent_monocase) {
      uint8_t p[2] = {'N', static_cast<uint8_t>(mono ? '1' : '0')};
      n += tip_frame(out + n, sizeof out - static_cast<size_t>(n), 'Z', p, 2);
      s.sent_monocase = mono;
    }
  }
  bool nofield = sp.tps.fields[0].size == 0;
  if (nofield || s.nofield_sent) {
    uint8_t p[2] = {'R', static_cast<uint8_t>(nofield ? '1' : '0')};
    n += tip_frame(out + n, sizeof out - static_cast<size_t>(n), 'Z', p, 2);
    s.nofield_sent = nofield;
  }
  if (s.cfg.beep_cnt > 0) {
    bool ring = hlp != 0;
    if (!hlp) {
      int row = (p52_state().b4 - 1) * c.xsz;
      for (int i = 0; i < c.xsz && row + i < c.size; ++i)
        if (c.text[row + i] != ' ') {
          LOG_AT(3, "Msg Found At Pos %d (%x)", row + i, static_cast<uint8_t>(c.text[row + i]));
          ring = true;
          break;
        }
    }
    if (ring) sp.tps.bell_count = static_cast<int16_t>(s.cfg.beep_cnt);
  }
  LOG_AT(3, "1249: clen=%d new:ysz=%d,xsz=%d psz=%d cur:ysz=%d,xsz=%d psz=%d", n, sp.tps.rows, sp.tps.cols,
         sp.tps.size, sp.shown.rows, sp.shown.cols, sp.shown.size);
  int g = stp_gen(&sp.tps, &sp.shown, out + n, sizeof out - static_cast<size_t>(n), 0);
  if (g > 0) n += g;
  LOG_AT(3, "1254: clen %d", n);
  ps_clr_bell(&c);
  ps_clr_bell(&tsf52().fmt);
  int prev_form = -1, prev_ae = -1;
  if (hlp || nofield) prev_form = tip_set_form(3);
  // With no field shown the terminal gets a one-position stand-in that ends
  // with its first key, whatever the auto-enter setting.
  if (nofield) prev_ae = tip_set_aekey(1, nullptr);
  int f = tps_get_cmd(view, &sp.tps, out + n, static_cast<int>(sizeof out) - n, false);
  if (prev_ae >= 0) tip_set_aekey(prev_ae, nullptr);
  if (prev_form >= 0) tip_set_form(prev_form);
  if (f > 0) n += f;
  LOG_AT(3, "1260: clen %d", n);
  if (n > 0) rf_snd(out, n);
  return 0;
}

// ---- Waits and keys ------------------------------------------------------------------

namespace {

// The poll of the waits: up to `ms` milliseconds until the host or the
// terminal has something. 1 ready (*host: a complete host record is held by
// the telnet glue, else a terminal message is stored), 0 time-out, -1 error.
int poll_wait(int ms, bool* host) {
  const uint32_t start = eng_svc().ticks_ms();
  const uint32_t span = static_cast<uint32_t>(ms < 0 ? 0 : ms);
  for (;;) {
    const int pr = tn_poll();
    if (pr == -2) return -1;
    *host = pr == 0;
    if (*host || get_port_wait(nullptr, 0) == 1) return 1;
    if (eng_svc().ticks_ms() - start >= span) return 0;
    eng_svc().sleep_ms(5);
  }
}

// Milliseconds left of a wait of `span_cs` centiseconds begun at `start`.
int ms_left(uint32_t start, uint32_t span_cs) {
  const uint32_t used = tick_cs() - start;
  return used >= span_cs ? 0 : static_cast<int>(span_cs - used) * 10;
}

}  // namespace

int wait_host(int ms) {
  LOG_AT(3, "wait_host: msec=%d psiz=%d", ms, port_count());
  const uint32_t start = tick_cs();
  const uint32_t span = static_cast<uint32_t>(ms < 0 ? 0 : ms) / 10;
  for (int left = ms_left(start, span);; left = ms_left(start, span)) {
    if (end_count()) return 0;
    bool host = false;
    const int r = poll_wait(left, &host);
    left = ms_left(start, span);
    LOG_AT(3, "wait_host: poll=%d msec=%d", r, left);
    if (r < 0) return -1;
    if (r > 0 && host) {
      if (host_rcv() > 0) {
        rf_gen();
        return 1;
      }
    } else if (r > 0) {
      port_msg m;
      if (get_port(&m) == 1) LOG_AT(1, "%s", "wait_host: unexpected SMI input dumped");
    }
    if (left <= 0) return 0;
  }
}

int settle(int seconds) {
  if (seconds > 30) seconds = 30;
  if (seconds < 0) seconds = 0;
  LOG_AT(3, "settle: msec=%d psiz=%d", seconds * 1000, port_count());
  const uint32_t start = tick_cs(), span = static_cast<uint32_t>(seconds) * 100;
  int handled = 0;
  for (int left = ms_left(start, span); !end_count() && left > 0; left = ms_left(start, span)) {
    bool host = false;
    const int r = poll_wait(left, &host);
    LOG_AT(3, "settle: poll=%d msec=%d", r, ms_left(start, span));
    if (r < 0) return -1;
    if (r == 0) continue;
    if (host) {
      const int k = host_rcv();
      if (k > 0) {
        handled += k;
        rf_gen();
      }
      continue;
    }
    uint8_t b[PORT_DATA_MAX + 1];
    const int n = rf_rcv(b, sizeof b, 0);
    if (n > 0) {
      LOG_AT(3, "settle: SMI RCV %d", n);
      ++handled;
    }
  }
  return handled;
}

int key_code(char* name) {
  for (char* p = name; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return tip_key_code(name);
}

int kbd_sim(const char* text, const char* key_name) {
  size_t n = text ? std::strlen(text) : 0;
  LOG_AT(3, "KBD SIM %d bytes key=%s", static_cast<int>(n), key_name ? key_name : "");
  for (size_t i = 0; i < n; ++i) {
    p52_put_ch(static_cast<uint8_t>(text[i]), 0);
    io52_process();
  }
  char name[CFG_KEYNAME_LEN + 1];
  std::snprintf(name, sizeof name, "%s", key_name ? key_name : "");
  int tip = key_code(name);
  if (tip < 0) {
    db_log("%s", "Unrecognized TIP key");
    return 0;
  }
  int k = p52_tip_key(tip);
  if (k == 0) {
    db_log("%s", "Unsupported 5250 key");
    return 0;
  }
  p52_key(k);
  io52_process();
  return 0;
}

// ---- Terminal input ------------------------------------------------------------------

int trim_trailing(int mode, int len, const uint8_t* data) {
  if (mode < 1 || mode > 3) return len;
  while (len > 0) {
    uint8_t c = data[len - 1];
    if ((c == ' ' && (mode & 1)) || (c == '_' && (mode & 2)))
      --len;
    else
      break;
  }
  return len;
}

int put_dataid(const char* screen, int screen_len, uint8_t* data, int* len, char ident) {
  if (S().run_level >= 4) {
    const std::string dta(reinterpret_cast<const char*>(data), static_cast<size_t>(*len > 0 ? *len : 0));
    db_log("DATAID: dta=%s< dlen=%d btype=%c", dta.c_str(), *len, ident ? ident : ' ');
  }
  int target = -1;
  for (int p = 0; p < screen_len && target < 0; ++p) {
    if (screen[p] != '(') continue;
    int q = p + 1;
    while (q < screen_len && q - p - 1 <= 10 && screen[q] != ')') ++q;
    if (q >= screen_len || screen[q] != ')' || q - p - 1 > 10) continue;
    int glen = q - p - 1;
    if (glen > 4) continue;
    if (glen > *len || std::memcmp(data, screen + p + 1, static_cast<size_t>(glen)) != 0) continue;
    LOG_AT(4, "parens: (%.*s) dta=%.*s<", glen, screen + p + 1, *len, reinterpret_cast<const char*>(data));
    std::memmove(data, data + glen, static_cast<size_t>(*len - glen));
    *len -= glen;
    target = q + 1;
  }
  if (target < 0 && ident) {
    for (int p = 0; p + 1 < screen_len; ++p)
      if (screen[p] == '\\' && screen[p + 1] == ident) {
        target = p + 2;
        LOG_AT(4, "bslash: pos=%d", target);
        break;
      }
  }
  if (target < 0) return 0;
  LOG_AT(4, "DATAID: pos=%d", target);
  p52_wcs& w = p52_state();
  int best = -1, bestd = 1 << 30;
  for (int i = 0; i < w.cfmt; ++i) {
    if (w.ftb[i].ffw & P52_FFW_BYPASS) continue;
    int d = w.ftb[i].saddr - target;
    if (d < 0) d = -d + w.maxpos;  // fields after the target first
    if (d < bestd) bestd = d, best = i;
  }
  if (best < 0) {
    db_log("%s", "p52_mvcursor_near failed");
    return 0;
  }
  w.cpos = w.ftb[best].saddr;
  LOG_AT(4, "DATAID: nearest pos=%d", w.cpos);
  p52_find_cfld();
  LOG_AT(4, "DATAID: pos=%d cif=%d", w.cpos, w.afldix);
  return 0;
}

namespace {

void resolve_keys() {
  s52_state& s = S();
  if (s.keys_resolved) return;
  s.keys_resolved = true;
  auto resolve = [](const char* name, int* code, bool* aid) {
    *code = -1;
    *aid = false;
    if (is_noop(name)) return;
    *code = tip_key_code(name);
    if (*code >= 0) *aid = p52_key_name(p52_tip_key(*code), nullptr, nullptr) == P52_KC_AID;
  };
  resolve(s.cfg.scank, &s.scank, &s.scank_aid);
  resolve(s.cfg.ae_key, &s.ae_key, &s.ae_key_aid);
  LOG_AT(3, "term_proc init-a: scank=(%s) code=%d aidflg=%d", s.cfg.scank, s.scank, s.scank_aid ? 1 : 0);
  LOG_AT(3, "term_proc init-b: ae_key=(%s) code=%d aidflg=%d", s.cfg.ae_key, s.ae_key, s.ae_key_aid ? 1 : 0);
}

int cur_host_field_len() {
  const p52_wcs& w = p52_state();
  if (!(w.dstatus & 0x0400) || w.afldix >= w.cfmt) return 0;
  return w.ftb[w.afldix].eaddr - w.ftb[w.afldix].saddr;
}

void press(int tipkey) {
  s52_state& s = S();
  if (tipkey <= 0) return;
  int wskey = p52_tip_key(tipkey);
  const char* nm = "";
  const char* cl = "";
  p52_key_name(wskey, &nm, &cl);
  LOG_AT(3, "term_proc 5: wskey=%d (%s,%s)", wskey, nm, cl);
  if (wskey == 0) {
    p52_cps& c = ps().cps;
    const tps_rec& t = ps().tps;
    // On a formatted screen the view keys move between its pages.
    tsf52_state& fs = tsf52();
    if (fs.on && fs.cur_sd >= 0) {
      if (tipkey == TIPK_VW_UP || tipkey == TIPK_VW_LEFT || tipkey == TIPK_VW_DOWN || tipkey == TIPK_VW_RIGHT) {
        int dir = (tipkey == TIPK_VW_UP || tipkey == TIPK_VW_LEFT) ? 1 : 0;
        // A refused move rings: the page stays as built, with its bell.
        if (tsf_move_page(&fs.model, &ps().cps, &fs.fmt, dir) != 0) fs.page_moved = true;
        return;
      }
    }
    int wx = c.wxh, wy = c.wyh;
    const int sh = verbs52_scroll_h() > 0 ? verbs52_scroll_h() : 20;
    const int sv = verbs52_scroll_v() > 0 ? verbs52_scroll_v() : 8;
    bool view = true;
    switch (tipkey) {
      case TIPK_VW_LEFT: wx -= sh; break;
      case TIPK_VW_RIGHT: wx += sh; break;
      case TIPK_VW_UP: wy -= sv; break;
      case TIPK_VW_DOWN: wy += sv; break;
      default: view = false; break;
    }
    if (!view) {
      // No 5250 function: the operator sees an error code on the error
      // row and the keyboard holds until Reset.
      db_log("%s", "Unsupported key");
      p52_key_invalid();
      io52_process();
      return;
    }
    if (s.cfg.quad == QUAD_HARD) return;
    int maxx = c.xsz - t.cols, maxy = c.ysz - t.rows;
    if (wx > maxx) wx = maxx;
    if (wy > maxy) wy = maxy;
    if (wx < 0) wx = 0;
    if (wy < 0) wy = 0;
    c.wxh = static_cast<uint16_t>(wx);
    c.wyh = static_cast<uint16_t>(wy);
    s.wset = true;
    return;
  }
  if (s.cfg.swap_keys) {
    if (wskey == P52K_ENTER)
      wskey = P52K_FEXIT;
    else if (wskey == P52K_FEXIT)
      wskey = P52K_ENTER;
    p52_key_name(wskey, &nm, &cl);
    LOG_AT(3, "term_proc 5a: wskey=%d (%s,%s)", wskey, nm, cl);
  }
  p52_key(wskey);
  io52_process();
  const p52_wcs& w = p52_state();
  LOG_AT(3, "term_proc 6: nif=%d cif=%d cpos=%d", ps().cps.nif, w.afldix, w.cpos);
}

// Types what scan maps left of a reply, piece by piece, while nothing else
// holds the input (auto-enter overflow, a long scan, the session's end).
void drain_scan_rem() {
  s52_state& s = S();
  for (int guard = 0; guard < AEWRAP_SIZE && s.scan_rem_size > 0; ++guard) {
    if (s.aewrap_size > 0 || s.longscan_wait || end_count()) return;
    uint8_t d[AEWRAP_SIZE];
    int n = s.scan_rem_size;
    std::memcpy(d, s.scan_rem, static_cast<size_t>(n));
    s.scan_rem_size = 0;
    term_proc(s.scan_rem_cat, s.scan_rem_key, d, n);
  }
}

int aewrap_retry() {
  s52_state& s = S();
  if (s.aewrap_size > 0 && !p52_kbd_locked()) {
    uint8_t d[AEWRAP_SIZE];
    int n = s.aewrap_size;
    std::memcpy(d, s.aewrap, static_cast<size_t>(n));
    s.aewrap_size = 0;
    s.aewrap_tries = 0;
    term_proc(s.aewrap_cat, s.aewrap_key, d, n);
    drain_scan_rem();
    if (s.aewrap_size == 0) rf_gen();
  }
  // Messages that came in meanwhile go through in their order once the
  // overflow is typed.
  while (s.aewrap_size == 0 && s.held_count > 0) {
    held_msg h = s.held[0];
    std::memmove(&s.held[0], &s.held[1], sizeof(held_msg) * static_cast<size_t>(HELD_MAX - 1));
    --s.held_count;
    term_dispatch(h.data, h.len);
  }
  return 0;
}

int term_dispatch(const uint8_t* msg, int len) {
  s52_state& s = S();
  if (len <= 0) {
    LOG_AT(2, "%s", "TERM RCV: empty");
    return 0;
  }
  tip_reply r;
  int d = tip_decode(msg, static_cast<size_t>(len), &r);
  if (d < 0) {
    char line[96];
    std::snprintf(line, sizeof line, "term_read: invalid ZEL data len=%d bufsz=%d", len > 1 ? msg[1] : 0, len);
    db_file_log("diag/TN52ex.log", line);
    db_log("%s", line);
    db_hex(msg, len);
    return 0;
  }
  LOG_AT(3, "TERM RCV %d (cmd=%c cat=%c key=%d %s)", len, r.cmd ? r.cmd : '?', r.cat ? r.cat : '?', r.key,
         tip_key_name(r.key));
  if (s.run_level >= 7) db_hex(msg, len);
  switch (r.cmd) {
    case 'A': case 'R': LOG_AT(2, "%s", "Terminal Ready"); return 0;
    case 'E': db_log("%s", "Terminal Error"); ++end_count(); return -1;
    case 'L': LOG_AT(2, "%s", "Terminal Logon"); return 0;
    case 'Q': return 0;
    case 'G': LOG_AT(2, "%s", "Terminal Input"); break;
    default: db_log("%s", "Unrecognized cmd code"); return 0;
  }
  if (s.hotkey >= 0 && r.key == s.hotkey) {
    db_log("%s", "HOTKEY suspend");
    db_log("%s", "5250 HOTKEY resume");
    stp_invalidate(&ps().shown);
    rf_gen();
    return 0;
  }
  tps_update(r.data, r.size, &ps().shown);
  if (dialog_input_pending()) return 0;
  // Typing while the operator's window move hides the field the cursor is
  // in: the terminal shows no field then, only the one-position stand-in at
  // the window's bottom-left, which ends with its first character. That
  // character belongs to the cursor's field: the window follows the cursor
  // and the character is typed there; the stand-in's ending key is not the
  // operator's and presses nothing.
  const bool typed = (r.cat == 'K' || r.cat == 'k') && r.size > 0;
  if (s.wset && typed && ps().tps.field_count > 0 && ps().tps.fields[0].size == 0 &&
      ps_in_field(&ps().cps, p52_get_cpos()) == 0) {
    LOG_AT(3, "%s", "term_read: typed while the window hides the cursor field: the window follows the cursor");
    s.wset = false;
    s.follow = true;
  }
  term_proc(r.cat, r.key, r.data, r.size);
  s.follow = false;
  drain_scan_rem();
  if (s.longscan_wait) return 0;
  rf_gen();
  return 0;
}

}  // namespace

int term_read() {
  s52_state& s = S();
  // Take the new message out of the single slot first, so that nothing
  // that arrives while held overflow is still being typed can overwrite it.
  hold_slot_message();
  if (s.aewrap_size > 0) {
    ++s.aewrap_tries;
    if (s.aewrap_tries >= AEWRAP_TRIES) {
      db_file_log("diag/TN52ex.log", "term_read: AEWRAP aborted");
      db_log("%s", "term_read: AEWRAP aborted");
      s.aewrap_size = 0;
      s.aewrap_tries = 0;
      s.scan_rem_size = 0;  // the rest of the same scan goes with it
    } else if (p52_kbd_locked()) {
      return 0;  // still waiting for the host's answer; typed when it comes
    }
  }
  aewrap_retry();
  return end_count() ? -1 : 0;
}

int term_proc(char cat, int key, const uint8_t* in, int size) {
  s52_state& s = S();
  resolve_keys();
  uint8_t data[LONGSCAN_SIZE];
  if (size > AEWRAP_SIZE && !(cat == 'C' || cat == 'c')) size = AEWRAP_SIZE;
  if (size < 0) size = 0;
  if (size > LONGSCAN_SIZE) size = LONGSCAN_SIZE;
  if (!in) size = 0;
  if (size > 0) std::memcpy(data, in, static_cast<size_t>(size));
  const tps_rec& shown_new = ps().tps;
  bool cof = shown_new.field_count < 1 || shown_new.fields[0].size == 0;
  bool ae = !cof && p52_cfld_autoenter();
  bool numov = key == TIPK_NUM_OV && !cof && size >= shown_new.fields[0].size;
  LOG_AT(3, "term_proc 1: code=%d (%s) numov=%d cof=%d ae=%d ek=%d", key, tip_key_name(key), numov, cof, ae,
         s.endkey);
  if (cof && key == TIPK_NUM_OV) return 0;
  if (s.endkey >= 0 && key == s.endkey) {
    ++dialog_end_requests();
    return 0;
  }
  int press_key = -1;
  bool erase = false, is_scan = false, whole = false;
  char c = cat;
  bool lower = c >= 'a' && c <= 'z';
  char uc = lower ? static_cast<char>(c - 'a' + 'A') : c;
  s.scan_id = 0;
  switch (uc) {
    case 'K':
      s.scan_input = false;
      size = trim_trailing(s.cfg.strip, size, data);
      if (s.follow)
        press_key = -1;
      else if (cof)
        press_key = numov ? -1 : key;
      else if (!ae)
        press_key = numov ? (s.ae_key_aid ? s.ae_key : -1) : key;
      else
        press_key = numov ? -1 : key;
      break;
    case 'C': {
      if (!s.longscan) s.longscan = new uint8_t[LONGSCAN_SIZE];
      int room = LONGSCAN_SIZE - s.longscan_fill;
      int take = size < room ? size : room;
      if (take < size && !s.longscan_trunc) {
        db_log("long scan beyond %d bytes: the rest is dropped", LONGSCAN_SIZE);
        s.longscan_trunc = true;
      }
      std::memcpy(s.longscan + s.longscan_fill, data, static_cast<size_t>(take));
      s.longscan_fill += take;
      if (size >= 80) {
        uint8_t y[3] = {'Y', 1, 'K'};
        rf_snd(y, 3);
        s.longscan_wait = true;
        return 0;
      }
      s.longscan_wait = false;
      LOG_AT(8, "%s", "PDF417 Buffer");
      size = s.longscan_fill;
      std::memcpy(data, s.longscan, static_cast<size_t>(size));
      s.longscan_fill = 0;
      s.longscan_trunc = false;
      whole = true;
      is_scan = true;
      s.scan_input = true;
      press_key = s.longscan_key > 0 ? s.longscan_key : s.scank;
      break;
    }
    case 'I':
      if (size > 0) {
        s.scan_id = static_cast<char>(data[0]);
        std::memmove(data, data + 1, static_cast<size_t>(size - 1));
        --size;
      }
      [[fallthrough]];
    case 'S': {
      if (size == 1 && data[0] == 0) {
        if (!s.longscan) s.longscan = new uint8_t[LONGSCAN_SIZE];
        s.longscan_fill = 0;
        s.longscan_key = key;
        uint8_t y[3] = {'Y', 1, 'K'};
        rf_snd(y, 3);
        s.longscan_wait = true;
        return 0;
      }
      is_scan = true;
      s.scan_input = true;
      size = trim_trailing(s.cfg.strip, size, data);
      if (s.cfg.strunc) {
        int fl = cur_host_field_len();
        if (fl > 0 && size > fl) size = fl;
      }
      if (s.cfg.ravelin[0] && size > 0)
        size = ravelin(s.cfg.ravelin, reinterpret_cast<char*>(data), size, sizeof data);
      // A formatted screen names the key sent after a scan into its
      // current field.
      int scan_key = s.scank;
      bool scan_key_aid = s.scank_aid;
      if (tsf52().on && tsf52().cur_sd >= 0) {
        char kn[TSF_KEYNAME_MAX + 1];
        if (tsf_scan_key(&tsf52().model, kn, sizeof kn) == 0) {
          int code = tip_key_code(kn);
          LOG_AT(3, "term_proc 1a: key=%s", kn);
          if (code >= 0) {
            scan_key = code;
            scan_key_aid = p52_key_name(p52_tip_key(code), nullptr, nullptr) == P52_KC_AID;
          }
        }
      }
      // A scan-map string splits the scan: the data before it is typed, the
      // map's key is pressed, and the text after it is a further input.
      int map_key = -1;
      if (size > 0 && s.cfg.scanmap[0] && scanmap_count() > 0) {
        char z[LONGSCAN_SIZE + 1];
        std::memcpy(z, data, static_cast<size_t>(size));
        z[size] = '\0';
        char kn[SCANMAP_KEY_LEN + 1] = {};
        int begin = 0;
        int end = scanmap_2key(z, kn, sizeof kn, &begin);
        if (end >= 0 && kn[0]) {
          int rest = size - end;
          if (rest > static_cast<int>(sizeof s.scan_rem)) rest = static_cast<int>(sizeof s.scan_rem);
          if (rest > 0) {
            std::memcpy(s.scan_rem, data + end, static_cast<size_t>(rest));
            s.scan_rem_size = rest;
            // The rest carries no identifier byte of its own.
            s.scan_rem_cat = lower ? 's' : 'S';
            s.scan_rem_key = key;
          }
          size = begin < 0 ? 0 : (begin < size ? begin : size);
          map_key = tip_key_code(kn);
          LOG_AT(3, "term_proc 1b: scan map key=%s code=%d rest=%d", kn, map_key, rest);
          if (map_key < 0) db_log("scan map: unknown key %s", kn);
        }
      }
      if (size > 0 && !s.cfg.no_dataids && s.scan_id) {
        const p52_cps& cp = ps().cps;
        put_dataid(cp.text, cp.size, data, &size, s.scan_id);
      }
      if (map_key >= 0)
        press_key = map_key;
      else if (cof)
        press_key = numov ? -1 : key;
      else if (!ae)
        press_key = (numov && !scan_key_aid) ? -1 : scan_key;
      else
        press_key = numov ? -1 : (key == TIPK_NUM_OV ? scan_key : key);
      break;
    }
    default:
      press_key = key;
      break;
  }
  if (s.longscan_wait && uc != 'C') s.longscan_wait = false;
  if (lower && press_key > 0) erase = true;
  const p52_wcs& w = p52_state();
  LOG_AT(3, "term_proc 2: numov=%d tipcode=%d (%s)", numov, press_key, tip_key_name(press_key));
  LOG_AT(3, "term_proc 3: nif=%d cif=%d cpos=%d", ps().cps.nif, w.afldix, w.cpos);
  if (erase) {
    p52_eeof();
    io52_process();
  }
  if (size > 0 && tsf52().on && tsf52().cur_sd >= 0 && (w.dstatus & 0x0400) && w.afldix < w.cfmt) {
    char v[LONGSCAN_SIZE + 1];
    std::memcpy(v, data, static_cast<size_t>(size));
    v[size] = '\0';
    store_dd(&tsf52().model, 0, w.ftb[w.afldix].saddr, v, size);
  }
  int start_fld = (w.dstatus & 0x0400) ? w.afldix : -1;
  int nup = 0, islast0 = 0;
  p52_last_infld(&nup, &islast0);
  // Typing: an auto-enter field that fills sends the screen; what is left
  // of the input then waits (AEWRAP) for the host's next screen.
  bool ae_sent = false;
  for (int i = 0; i < size; ++i) {
    bool in_ae = p52_cfld_autoenter() != 0;
    if (p52_put_ch(data[i], is_scan ? 1 : 0) == 0) {
      bool answer = (p52_get_status() & P52_API_LULU) != 0;
      io52_process();
      if (in_ae && answer) ae_sent = true;
      continue;
    }
    if (whole) continue;
    if (!ae_sent) {
      if (!in_ae) break;
      continue;
    }
    int rest = size - i;
    if (rest < AEWRAP_SIZE) {
      std::memcpy(s.aewrap, data + i, static_cast<size_t>(rest));
      s.aewrap_size = rest;
      s.aewrap_cat = cat;
      s.aewrap_key = key;
      LOG_AT(3, "term_proc 3a: AEWRAP_siz=%d", rest);
    } else {
      LOG_AT(3, "term_proc 3a: AEWRAP_siz=%d (too large)", rest);
    }
    break;
  }
  if (ae_sent) {
    LOG_AT(3, "%s", "term_proc 3a: autoenter");
    return 0;
  }
  int now_fld = (w.dstatus & 0x0400) ? w.afldix : -1;
  bool moved = now_fld != start_fld && size > 0;
  if (moved && (press_key == TIPK_FEXIT || press_key == TIPK_TAB)) {
    LOG_AT(3, "term_proc 3b: auto advanced, input key ignored (%d)", press_key);
    press_key = -1;
  }
  if (moved && numov && press_key < 0 && is_scan) {
    const p52_ftb& f = w.ftb[w.afldix];
    LOG_AT(3, "term_proc 3c: cpos=%d begpos=%d endpos=%d", w.cpos, f.saddr, f.eaddr);
    if (w.cpos >= f.saddr && w.cpos < f.eaddr) press_key = s.scank;
  }
  const int lfchk = !is_noop(s.cfg.lfkey) || !is_noop(s.cfg.lfscan) ? 1 : 0;
  LOG_AT(3, "lfchk=%d prv_if=%d cif=%d", lfchk, start_fld, (w.dstatus & 0x0400) ? w.afldix : -1);
  if (lfchk) {
    int islast = 0;
    p52_last_infld(&nup, &islast);
    bool lf_nofill = islast != 0;
    bool cond = lf_nofill || (start_fld >= 0 && islast0);
    if (s.cfg.lfmulti && nup < 2) cond = false;
    LOG_AT(3, "nup=%d islast=%d lf_nofill=%d lf_condition=%d", nup, islast, lf_nofill, cond);
    if (cond) {
      const char* rule = is_scan ? s.cfg.lfscan : s.cfg.lfkey;
      if (is_scan && lf_nofill) {
        press_key = s.scank;
      } else if (std::strcmp(rule, "nokey") == 0) {
        press_key = -1;
      } else if (!is_noop(rule)) {
        press_key = tip_key_code(rule);
      }
      LOG_AT(3, "%s", is_scan ? "term_proc 3d: last field SCAN" : "term_proc 3d: last field KEY");
    }
  }
  LOG_AT(3, "term_proc 4: nif=%d cif=%d cpos=%d tipcode=%d", ps().cps.nif, w.afldix, w.cpos, press_key);
  press(press_key);
  return 0;
}
