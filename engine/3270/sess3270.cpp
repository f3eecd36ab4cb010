// The 3270 session of the emulator program (thick mode): the eight session
// hooks the terminal core calls (sess_hooks.h) and the callbacks the shared
// engine calls back into this build.
//
// Start: sess_config reads the configuration (the file, then the same name
// with "m" appended). sess_init opens the telnet client on the core's
// socket and starts the script context and the presentation spaces. The
// core's attach exchange takes two canned replies; the third call attaches
// and, without a script, runs `term enable`, `host on` and `session` at
// once; with a script, sess_poll runs one script line per idle pass until
// its `session`.
//
// Running: sess_poll answers 0 when a message for the terminal is queued or
// a host record (or the close) waits in the telnet glue; the core then calls
// sess_term_snd, which services the LU session, runs the host event and
// refreshes the terminal when the host changed the screen and the terminal
// has sent input since the last refresh. Terminal messages come in through
// sess_term_rcv to the terminal side (rf_step). Settles and terminal waits
// continue in sess_poll; the keep-alive key goes out from there.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dblog.h"
#include "dialog.h"
#include "ebcdic.h"
#include "eng_services.h"
#include "hprint.h"
#include "hs3270.h"
#include "port.h"
#include "rf_link.h"
#include "s3270.h"
#include "sess_hooks.h"
#include "sna3270.h"
#include "stp.h"
#include "telnet.h"
#include "term3270.h"
#include "test_host3270.h"
#include "tip.h"
#include "tsf_load.h"
#include "verbs3270.h"

namespace {

constexpr const char* TTYPE = "IBM-3278-2";
constexpr uint32_t REFRESH_AFTER_CS = 50;

s3270_state& S() { return s3270(); }

uint32_t tick_cs() { return eng_svc().ticks_ms() / 10; }

// A keep-alive key that sends nothing turns the keep-alive off.
bool sends_nothing(const char* key) {
  return !key[0] || static_cast<signed char>(key[0]) <= 0 || strcasecmp(key, "noop") == 0;
}

// The session's print callbacks and the screen-format loader's log.
int prt_term_snd_cb(const void* data, int len) { return rf_snd(static_cast<const uint8_t*>(data), len); }
int prt_term_rcv_cb(void* buf, int cap) {
  if (S().print_nowait) return 1;
  return rf_rcv(static_cast<uint8_t*>(buf), cap < 256 ? cap : 256, 0);
}

// The automatic start without a script.
int auto_start() {
  if (v3270_term_enable(1) < 0 || dialog_session_end()) return -1;
  v3270_host_on("");
  v3270_session();
  return dialog_session_end() ? -1 : 0;
}

void refresh();

// A host record changed the screen: the terminal gets it now when input
// asked for a refresh (or always, with pr1).
void host_changed_screen() {
  s3270_state& s = S();
  if (s.cfg.pr1) {
    refresh();
    s.refresh_after_input = true;
  } else if (s.refresh_after_input) {
    refresh();
    s.refresh_after_input = false;
  }
  s.ka_base = eng_svc().wall_time().seconds;
}

void refresh() {
  s3270_state& s = S();
  rf_output(&s.ps);
  s.host_changed = 0;
}

}  // namespace

int sess_config(const char* path) {
  s3270_state& s = S();
  std::snprintf(s.cfg_path, sizeof s.cfg_path, "%s", path ? path : "");
  ebc_reset();
  cfg_read(s.cfg_path);
  char m[sizeof s.cfg_path + 2];
  std::snprintf(m, sizeof m, "%sm", s.cfg_path);
  cfg_read(m);
  return 0;
}

void sess_set_log(const char* path, int size) {
  S().log_path = path ? path : "";
  db_set_limit(size);
}

int sess_init(const char* cfg_path, uint32_t host_ipv4, int host_port, const uint8_t ident[14]) {
  (void)cfg_path;
  (void)host_ipv4;
  (void)host_port;
  s3270_state& s = S();
  cfg_rec& c = s.cfg;
  if (ident) std::memcpy(s.ident, ident, sizeof s.ident);
  if (!s.log_path.empty() && c.dbg > 0) {
    db_init(s.log_path.c_str(), 0);
    db_hex_on(1);
    db_hex_ebcdic(1);
    s.hex_on = true;
    db_log("%s", "Log Started.");
  }
  s.lu = 0;
  db_log("TN3270 PU=%d LU=%d", s.pu, s.lu);
  s.print_nowait = true;
  port_set_term(S3270_TERM_PORT);
  s3270_install_rf_hooks();
  if (c.emul != CFG_EMUL_3270) {
    errno = 0;
    return -4;
  }
  s.pu = c.telnet;
  std::snprintf(s.script, sizeof s.script, "%s", c.dialog);
  dialog_use_configured_key(c.script_key);
  prt_set_callbacks(prt_term_snd_cb, prt_term_rcv_cb);
  prt_configure(&c);
  term_side_init();
  int r = tn_open(TTYPE);
  if (r < 0) return r;
  port_set_term(S3270_TERM_PORT);
  port_set_ident(s.ident + 1);
  s.script_done = false;
  db_log("Dialog File: '%s'", s.script);
  dialog_init(s.script, s.cfg_path);
  // ZELCE_SCN names a device file that receives every host screen of the
  // session in the captured-screen form.
  if (const char* scn = std::getenv("ZELCE_SCN"); scn && *scn) {
    db_log("Screen captures to '%s'", scn);
    ps_capture_set(scn);
  }
  return 0;
}

int sess_term_rcv(const uint8_t* msg, int len) {
  s3270_state& s = S();
  s.last_term_cs = tick_cs();
  if (!msg || len < 0) return 0;
  if (!s.attached) {
    if (len == 2 && msg[0] == '0' && msg[1] == 'L' && s.script[0]) port_store(msg, len);
    return 0;
  }
  port_store(msg, len);
  if (dialog_input_pending()) {
    term_input_done();
    return 0;
  }
  // A `term wait` takes the message itself at the next poll.
  if (s.term_wait_pending) return 0;
  rf_step(&s.ps);
  const bool awaiting = s.awaiting_fmt || s.awaiting_unfmt;
  if (!awaiting || hio_state() != LU_PLU || s.cfg.sahed) {
    if (s.host_changed && s.refresh_after_input) {
      refresh();
      s.refresh_after_input = s.cfg.pr1 != 0;
    }
  } else if (s.cfg.dbg_ddl) {
    db_log("Awaiting host F/F");
  }
  return 0;
}

int sess_term_snd(uint8_t* buf, int* len) {
  s3270_state& s = S();
  s.last_term_cs = 0;
  int cap = len ? *len : 0;
  if (!s.attached) {
    int r = attach_reply(++s.replies, "tessik", buf, len);
    if (r < 0) return -1;
    if (r > 0) return 0;
    s.attached = true;
    if (s.script[0]) return 0;
    return auto_start() < 0 ? -1 : 0;
  }
  if (port_count() == 0) {
    if (s.cfg.dbg_ddl > 5) db_log("POLL()=SNA");
    ++s.host_changed;
    s.awaiting_fmt = s.awaiting_unfmt = false;
    s.last_poll = hio_service(s.poll_fd);
    if (gcom_down()) s.host_down = true;
    if (host_service(&s.ps) < 1)
      s.host_changed = 0;
    else
      host_changed_screen();
  }
  int n = 0;
  if (port_count() > 0 && port_dequeue(buf, cap, &n) < 0) {
    *len = 0;
    return -1;
  }
  *len = n;
  return 0;
}

int sess_poll() {
  s3270_state& s = S();
  if (!s.attached || port_count() > 0) return 0;
  if (s.term_wait_pending) {
    v3270_term_wait();
    return 1;
  }
  if (s.settling) {
    io_settle(-1, 0);
    return 1;
  }
  if (dialog_input_pending()) return 1;
  if (!s.script_done) {
    if (s.script[0]) dialog_step();
    return 1;
  }
  uint32_t now = tick_cs();
  if (s.last_term_cs && now - s.last_term_cs > REFRESH_AFTER_CS) {
    if (!s.cfg.sahed) {
      int prev = tip_set_form(3);
      rf_output(&s.ps);
      tip_set_form(prev);
    } else {
      rf_output(&s.ps);
    }
    return 1;
  }
  const int64_t secs = eng_svc().wall_time().seconds;
  if (s.ka_base == S3270_KA_UNSET) s.ka_base = secs;
  if (s.cfg.kalive > 0 && !sends_nothing(s.cfg.kalive_key)) {
    if (s.cfg.dbg > 7) db_log("Keepalive check");
    if (secs - s.ka_base > static_cast<int64_t>(s.cfg.kalive) * 60) {
      if (s.cfg.dbg) db_log("Keepalive key required");
      bool sent = false;
      host_snd(&s.ps, "", s.cfg.kalive_key, &sent);
      s.ka_base = secs;
      if (sent) ++s.ka_count;
    }
  }
  if (s.host_down || dialog_session_end()) {
    s.script_done = false;
    if (!s.script[0]) {
      if (const dialog_verb* v = dialog_lookup(dialog_table::term, "logoff")) v->fn("", v);
    }
  }
  if (port_count() > 0) return 0;
  // A closed connection is serviced like a record: the LU layer then takes
  // the session down and the logoff follows.
  // A screen the test host loaded is taken like a host record.
  if (s.test_host && test_pending()) return 0;
  int r = tn_poll();
  if (r == -2) return 0;
  if (r == -1 && !s.test_host && gcom_write_done_pending()) {
    // The completion of a write is reported here, so that the next send is
    // not refused for want of a host record; it is no host poll (the
    // awaiting-host flags and the host-changed count stay). The same
    // service also takes a host record that has come in since the look
    // above (the host answers at once on a fast link): that record is the
    // host's answer, and the terminal gets its screen now, as after any
    // other host record, instead of when the refresh timer runs out.
    s.last_poll = hio_service(s.poll_fd);
    if (gcom_down()) s.host_down = true;
    if (host_service(&s.ps) >= 1) {
      ++s.host_changed;
      s.awaiting_fmt = s.awaiting_unfmt = false;
      host_changed_screen();
      return port_count() > 0 ? 0 : 1;
    }
    return 1;
  }
  return r;
}

int sess_disconnect() {
  gcom_close();
  tn_close();
  return 0;
}

void sess_set_debug(int n, int v) {
  cfg_rec& c = S().cfg;
  switch (n) {
    case 0: c.dbg = v; gcom_set_debug(v, c.dbg_gc); break;
    case 1: c.dbg_ps = v; break;
    case 2: c.dbg_tsf = v; s3270_formatter_trace(v); break;
    case 3: c.dbg_ddl = v; dialog_set_debug(v); break;
    case 4: c.dbg_ds = v; ds_set_trace(v); break;
    case 5: c.dbg_gc = v; gcom_set_debug(c.dbg, v); break;
    case 6: c.dbg_stp = v; stp_set_debug(v); break;
    case 7: c.dbg_tip = v; tip_set_debug(v); break;
    default: break;
  }
}
