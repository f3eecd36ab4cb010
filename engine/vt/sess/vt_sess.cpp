// The VT session engine (see vt_sess.h): the session hooks of the VT build,
// the host-side hold-and-parse loop, the terminal refresh through the
// presentation-space window, and the handling of the terminal's replies.
#include "vt_sess.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "dblog.h"
#include "decode.h"
#include "dialog.h"
#include "eng_services.h"
#include "hprint.h"
#include "port.h"
#include "scanedit.h"
#include "stp.h"
#include "telnet.h"
#include "term_setup.h"
#include "tip.h"
#include "tsf_load.h"
#include "vt_win.h"
#include "wps.h"

namespace {

constexpr int OUT_CAP = static_cast<int>(STP_OUT_MAX) + 64;

struct sess_state {
  cfg_rec cfg{};
  std::string cfg_path;
  uint8_t ident[PORT_IDENT_LEN] = {};
  std::string log_path;
  int reply_count = 0;
  bool attached = false;
  int session_mode = 0;
  int script_in_session = 0;
  int end_requests = 0;
  int session_end = 0;
  uint8_t ap_buf[VT_AP_BUF] = {};
  int ap_fill = 0;
  uint32_t last_host_cs = 0;
  uint32_t last_term_cs = 0;  // 0: answered
  int64_t last_activity = 0;
  int64_t inactivity = 0;  // seconds, 0 off
  int scan_wait = -1;
  int print_nowait = 0;
  int ready = 0, flow = 0;
  int formatter_on = 0;
  int screen_ident = 0;
  std::vector<uint8_t> lscan;
  int lscan_fill = 0;
  int lscan_kfnc = 0;
  std::string scan_rem;
  int suspended = 0, reinit = 0, hk_term = 0;
  int fw_level = 0;
  int term_rows = 16, term_cols = 20;
  int psz = WPS_PSZ_MIN;
  std::string ansbak;
  std::string mseq;
  int hard_window = 0;
  int aphold = 50;
  int hot_kfnc = -1, scan_kfnc = KF_ENTER;
  int move_req = 0, full_repaint = 0;
  int mid_field = 0;
  int last_noecho = 0;
  int get_row = 0, get_col = 0, get_len = 0;
  uint32_t get_time = 0;
  int term_data_mark = 0;
  int in_remainder = 0;  // rf_proc runs a scan-map remainder
  bool em_ready = false;
  em_screen scr;
  tip_ident id;
  std::string dialog;
  vt_script_hooks script;
  vt_formatter_hooks formatter;
  vt_exit_fn exit_fn = nullptr;
  vt_console_hooks console;
};

sess_state& S() {
  static sess_state s;
  return s;
}

int dbg() { return S().cfg.dbg; }
uint32_t now_cs() { return eng_tick_cs(); }
int64_t now_s() { return eng_svc().wall_time().seconds; }

class sess_env : public vt_env {
 public:
  std::string answerback() override { return S().ansbak; }
  std::string term_type() override { return S().id.model; }
  std::string kbd_code() override { return S().id.keyboard; }
  std::string fw_text() override { return S().id.version; }
  int fw_level() override { return S().fw_level; }
  int term_rows() override { return S().term_rows; }
  int term_cols() override { return S().term_cols; }
  void set_term_size(int rows, int cols) override {
    S().term_rows = rows;
    S().term_cols = cols;
  }
  void term_query(int rows, int cols) override { sess_term_query(rows, cols); }
  bool own_ip(std::string* dotted) override {
    uint8_t a[4];
    if (!eng_svc().own_ipv4(a)) return false;
    char buf[20];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    *dotted = buf;
    return true;
  }
  bool own_mac(uint8_t mac[6]) override { return eng_svc().own_mac(mac); }
  void tip_set_inmode(int mode) override { ::tip_set_inmode(mode); }
  int tip_get_inmode() override { return tip_get_state().inmode; }
  void tip_set_form(int form) override { ::tip_set_form(form); }
  void tip_set_font(int hi, int wide) override { (void)hi, (void)wide; }
  void tip_set_dspp(int flag) override { ::tip_set_dspp(flag); }
  void tip_set_aekey(int flag, const char* key_name) override { ::tip_set_aekey(flag, key_name); }
  void tps_clear() override { tps_reset_shown(); }
  void scan_key_select(int on) override { ::scan_key_select(on); }
  void set_quadrant(int mode, int locky, int lockx) override {
    S().hard_window = wps_set_quad(mode, locky, lockx);
  }
  void set_window_field_mask(int mask) override { wps_cfg().fld_msk = mask; }
  int key_code_of_name(const char* name) override { return kfnc_of_name(name); }
  void abort_on_console(const char* text, int code) override {
    const vt_console_hooks& con = S().console;
    if (!con.print || !con.wait_key) return;
    con.print(text);
    con.wait_key();
    sess_exit(code);
  }
};
sess_env g_env;

void emulation_init();

// ---- Host writes -------------------------------------------------------------

// Writes to the host; a short write ends the session.
int host_write(const uint8_t* data, int len, const char* what) {
  if (len <= 0) return 0;
  int w = tn_write(data, len);
  if (dbg()) db_log("%s %d bytes", what, len);
  if (dbg() > 5) db_hex(data, len);
  if (w != len) {
    db_log("ERROR: write pty: errno=%d", errno);
    ++S().session_end;
    return -1;
  }
  return len;
}

// Key data in runs that end after each byte equal to the next one, with the
// scan wait delay between runs (terminals whose host drops repeated bytes
// typed too fast).
void host_write_keys(const uint8_t* data, int len, int local) {
  sess_state& s = S();
  if (s.scan_wait < 0) {
    if (dbg()) db_log("HST SND (1) %d bytes (do_local=%d)", len, local);
    host_write(data, len, "HST SND");
    return;
  }
  int start = 0;
  for (int i = 0; i < len; ++i) {
    bool cut = i + 1 < len && data[i] == data[i + 1];
    if (cut || i + 1 == len) {
      if (host_write(data + start, i + 1 - start, "HST SND") < 0) return;
      start = i + 1;
      if (cut && s.scan_wait > 0) delay_ms(s.scan_wait);
    }
  }
}

// ---- Refresh -------------------------------------------------------------

int rf_update(uint8_t* out, int cap) {
  sess_state& s = S();
  wps_settings& w = wps_cfg();
  ps_rec& cps = wps_cps();
  tps_rec& nps = wps_tps_new();
  tps_rec& shown = wps_tps_shown();
  vps_trace(&wps_vps());
  em_flds(&s.scr, &cps);
  if (!s.cfg.rvid) cps.flds[cps.cif].flg = static_cast<int16_t>(cps.flds[cps.cif].flg & ~WPS_FLG_HILITE);
  if (s.cfg.row_count) wps_row_move(&cps, s.cfg.row_from, s.cfg.row_to, s.cfg.row_count, s.cfg.move_blank);
  if (s.cfg.atr_msk == 0) wps_mark_fields(&cps);
  int H = nps.rows, W = nps.cols;
  wps_screen view = vt_screen_view(&s.scr);
  int y = 0, x = 0, sz = 0;
  int cur = wps_cur_field(view, &y, &x, &sz);
  bool mid = false;
  if (cur != 0) {
    cps.flds[0].fy = static_cast<int16_t>(y);
    cps.flds[0].fx = static_cast<int16_t>(x);
    cps.flds[0].fsz = static_cast<int16_t>(std::max(1, sz));
    mid = cur == 2;
  }
  if (s.hard_window) s.move_req = 0;
  if (!s.move_req) {
    if (cur == 0) wps_set_window(&cps, H, W);
    else wps_set_window_fi(&cps, H, W);
    wps_set_field(&cps);
    if (w.mode < WPS_QUAD_SOFT) wps_slide_window(&cps, H, W);
  } else {
    wps_set_field(&cps);
  }
  if (cps_2tps(&cps, &nps) == 0) s.move_req = 0;
  cps_trace(&cps);
  tps_trace(&nps);
  if (s.full_repaint || cfg_globals().pollute == 1) {
    stp_invalidate(&shown);
    s.full_repaint = 0;
  }
  if (s.cfg.multibel == 0 && nps.bell_count > 0) nps.bell_count = 1;
  int n = 0;
  // Back from a formatted page that switched the terminal's line wrap on:
  // the window's rows are cut, not wrapped.
  if (s.fw_level >= 224 && cap >= 4 && s.formatter.take_wrap && s.formatter.take_wrap()) {
    const uint8_t wrap_off[] = {'Y', 2, 'G', 0};
    std::memcpy(out, wrap_off, sizeof wrap_off);
    n = 4;
  }
  const tps_field f = nps.fields[0];
  bool noecho = !(f.flags & TPS_FLD_ECHO);
  auto add_get = [&](int len) {
    int k = noecho ? tip_enc_get_noecho(out + n, static_cast<size_t>(cap - n), f.row, f.col, len)
                   : tip_enc_get(out + n, static_cast<size_t>(cap - n), f.row, f.col, len);
    if (k > 0) n += k;
    s.get_row = f.row;
    s.get_col = f.col;
    s.get_len = len;
    s.get_time = now_cs();
    s.last_noecho = noecho;
  };
  auto add_gen = [&](int with_field) {
    int k = stp_gen(&nps, &shown, out + n, static_cast<size_t>(cap - n), with_field);
    if (k > 0) n += k;
    if (with_field) {
      s.get_row = f.row;
      s.get_col = f.col;
      s.get_len = f.size;
      s.get_time = now_cs();
      s.last_noecho = noecho;
    }
  };
  if (s.cfg.cmode != 0) {
    add_gen(0);
    add_get(1);
  } else if (mid) {
    add_gen(0);
    if (s.fw_level >= 202 && !s.mid_field) {
      if (dbg()) db_log("mid_field=1");
      s.mid_field = 1;
      const uint8_t r1[] = {'Z', 2, 'R', '1'};
      if (n + 4 <= cap) {
        std::memcpy(out + n, r1, sizeof r1);
        n += 4;
      }
    }
    add_get(f.size);
  } else if (s.mid_field) {
    if (dbg()) db_log("mid_field=0");
    const uint8_t r0[] = {'Z', 2, 'R', '0'};
    if (n + 4 <= cap) {
      std::memcpy(out + n, r0, sizeof r0);
      n += 4;
    }
    add_gen(1);
    s.mid_field = 0;
  } else {
    add_gen(1);
  }
  s.scr.bells = 0;
  cps.belln = 0;
  return n;
}

// ---- Typed data --------------------------------------------------------------

// The terminal's field editor echoes what is typed or scanned into the field
// that was last asked of it (at most the field's length: one character in
// character mode, where the rest is collected without echo) and blanks the
// characters of a no-echo field when the field ends. The generator's model
// of the terminal screen (the shown space) takes the same change, so that the
// next update repaints those cells wherever the host does not write the same
// text there: no echo, a scroll or a cleared screen in the same held output.
// `clear_first`: the reply's data replaces the field (the field was edited).
void shown_field_typed(const std::string& data, bool clear_first) {
  sess_state& s = S();
  tps_rec& shown = wps_tps_shown();
  if (!shown.text || s.get_row < 1 || s.get_col < 1) return;
  const int len = std::max(1, s.get_len);
  const int n = std::min(len, static_cast<int>(data.size()));
  if (clear_first || (s.last_noecho && n > 0)) {
    // A cleared field is blank up to one cell past its end; a no-echo
    // field's characters are blanked by the terminal.
    std::vector<uint8_t> blanks(static_cast<size_t>(clear_first ? len + 1 : n), ' ');
    tps_put_at(blanks.data(), static_cast<int>(blanks.size()), &shown, s.get_row, s.get_col);
  }
  if (!s.last_noecho && n > 0) tps_put_at(reinterpret_cast<const uint8_t*>(data.data()), n, &shown, s.get_row, s.get_col);
}

// ---- Scans -----------------------------------------------------------------

// Scan edit and scan map on scanned data; returns the key function.
int scan_rules(std::string* data, int kfnc) {
  sess_state& s = S();
  if (s.cfg.ravelin[0]) {
    std::vector<char> buf(VT_LSCAN_MAX + 1, 0);
    int n = static_cast<int>(std::min<size_t>(data->size(), VT_LSCAN_MAX));
    std::memcpy(buf.data(), data->data(), static_cast<size_t>(n));
    n = ravelin(s.cfg.ravelin, buf.data(), n, buf.size());
    data->assign(buf.data(), static_cast<size_t>(std::max(0, n)));
  }
  if (s.cfg.scanmap[0] && scanmap_count() > 0) {
    char key[SCANMAP_KEY_LEN + 1] = {};
    int begin = 0;
    std::string z(*data);
    int end = scanmap_2key(z.c_str(), key, sizeof key, &begin);
    if (end >= 0 && key[0]) {
      s.scan_rem = end < static_cast<int>(data->size()) ? data->substr(static_cast<size_t>(end)) : "";
      data->resize(static_cast<size_t>(std::clamp(begin, 0, static_cast<int>(data->size()))));
      int k = kfnc_of_name(key);
      if (!k) {
        std::string lower(key);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        k = kfnc_of_name(lower.c_str());
      }
      if (k) kfnc = k;
    }
  }
  return kfnc;
}

void reply_continue() {
  const uint8_t y[] = {'Y', 1, 'K'};
  rf_snd(y, 3);
}

void move_window(int kfnc) {
  sess_state& s = S();
  ps_rec& cps = wps_cps();
  tps_rec& nps = wps_tps_new();
  wps_settings& w = wps_cfg();
  int ybot = std::max(0, cps.ysz - nps.rows), xright = std::max(0, cps.xsz - nps.cols);
  switch (kfnc) {
    case KF_V_LEFT: cps.wxh = static_cast<int16_t>(std::clamp(cps.wxh - w.hstep, 0, xright)); break;
    case KF_V_RIGHT: cps.wxh = static_cast<int16_t>(std::clamp(cps.wxh + w.hstep, 0, xright)); break;
    case KF_V_UP: cps.wyh = static_cast<int16_t>(std::clamp(cps.wyh - w.vstep, 0, ybot)); break;
    case KF_V_DOWN: cps.wyh = static_cast<int16_t>(std::clamp(cps.wyh + w.vstep, 0, ybot)); break;
    default: break;
  }
  s.move_req = 1;
  s.full_repaint = 1;
  w.move_flag = 1;
  rf_output();
}

// The key function of a key reply, after the auto-enter and scan-key
// placeholders.
int key_function(int tip_key) {
  sess_state& s = S();
  if (tip_key == TIP_CODE_AUTOENTER) return kfnc_of_name(s.cfg.ae_key);
  int k = kfnc_of_code(tip_key);
  if (k == KF_SCAN_PLACEHOLDER) k = s.scan_kfnc;
  return k;
}

int octal_byte(const char* p) {
  int b = 0;
  for (int i = 0; i < 3; ++i) b = b * 8 + (p[i] & 0x0F);
  return b & 0xFF;
}

}  // namespace

// ---- Handshake ----------------------------------------------------------------

int attach_reply(int call, uint8_t* buf, int cap) {
  if (call == 1) {
    if (cap < 24) return -1;
    char text[25];
    std::snprintf(text, sizeof text, "\x1bHRL01%-17s", "selvo");
    std::memcpy(buf, text, 24);
    return 23;
  }
  if (call == 2) {
    if (cap < 6) return -1;
    std::memcpy(buf, "\x1bPR00", 6);
    return 5;
  }
  return -1;
}

void vt_set_script_hooks(const vt_script_hooks& hooks) { S().script = hooks; }
void vt_set_formatter_hooks(const vt_formatter_hooks& hooks) { S().formatter = hooks; }
void vt_set_exit(vt_exit_fn fn) { S().exit_fn = fn; }
void vt_set_console(const vt_console_hooks& hooks) { S().console = hooks; }
cfg_rec& vt_cfg() { return S().cfg; }
em_screen& vt_host_screen() { return S().scr; }

vt_sess_view vt_sess_state() {
  sess_state& s = S();
  return {s.attached ? 1 : 0, s.session_mode, s.end_requests, s.session_end, s.ap_fill, s.scan_wait,
          s.fw_level, s.term_rows, s.term_cols, s.mid_field, static_cast<int>(s.inactivity), s.ansbak.c_str(),
          s.script_in_session, s.suspended};
}

void vt_set_session_mode(int on) { S().session_mode = on; }
void vt_set_script_in_session(int on) { S().script_in_session = on; }
int* vt_session_end_counter() { return &S().session_end; }
int* vt_end_request_counter() { return &S().end_requests; }
void vt_note_get(int row, int col, int len, int noecho) {
  sess_state& s = S();
  s.get_row = row;
  s.get_col = col;
  s.get_len = len;
  s.get_time = now_cs();
  s.last_noecho = noecho;
}

// ---- Link to the terminal --------------------------------------------------------

int rf_rcv(uint8_t* buf, int cap) {
  sess_state& s = S();
  port_msg m;
  if (get_port(&m) < 0) return -1;
  int port = m.port & 0x3FF;
  if (port == PORT_CONTROL && port != (port_get_term() & 0x3FF)) {
    char c = m.len > 0 ? static_cast<char>(m.data[0]) : '\0';
    switch (c) {
      case 'A':
        db_log("RCV CM_ABT");
        s.session_mode = 0;
        return -1;
      case 'B': {
        db_log("RCV CM_SCR");
        tip_setup(VT_DATA_PORT, 1, &s.id, 0);
        tps_reset_shown();
        rf_output();
        return 0;
      }
      case 'E':
        if (dbg()) db_log("RCV CM_END");
        return -1;
      case 'R':
        db_log("RCV CM_RDY");
        s.ready = 1;
        return 0;
      case 'S': {
        db_log("RCV CM_SET");
        int level = 0;
        std::string t(reinterpret_cast<const char*>(m.data) + 1, static_cast<size_t>(std::max(0, m.len - 1)));
        if (std::sscanf(t.c_str(), "d%d", &level) == 1) {
          s.cfg.dbg = level;
          ctn_set_debug(level);
          stp_set_debug(level);
          wps_cfg().dbg_ps = level;
        }
        return 0;
      }
      default: {
        std::string t(reinterpret_cast<const char*>(m.data), static_cast<size_t>(std::max<int>(0, m.len)));
        db_log("RCV UNKNOWN CNTL: %s", t.c_str());
        return 0;
      }
    }
  }
  if (dbg()) db_log("RCV RF DATA %d bytes", m.len);
  if (dbg() > 5) db_hex(m.data, m.len);
  s.term_data_mark = 1;
  int n = std::min<int>(m.len, cap);
  if (n > 0) std::memcpy(buf, m.data, static_cast<size_t>(n));
  return std::max(0, n);
}

int rf_snd(const uint8_t* data, int len) {
  sess_state& s = S();
  if (len < 1) return 0;
  s.term_data_mark = 0;
  int sent = 0;
  while (sent < len) {
    int piece = std::min(VT_PIECE, len - sent);
    if (dbg()) db_log("RF SND %d bytes (%d of %d)", piece, sent + piece, len);
    if (dbg() >= 7) db_hex(data + sent, piece);
    if (tip_snd(VT_DATA_PORT, data + sent, piece) < 0) return -1;
    sent += piece;
  }
  return len;
}

// ---- Host side ------------------------------------------------------------------

void ap_proc(int cmd, const uint8_t* data, int len) {
  sess_state& s = S();
  if (dbg() > 1) db_log("ap_proc: cmd=%d siz=%d", cmd, len);
  if (cmd == AP_END) {
    sess_logoff();
    port_msg m;
    get_port(&m);
    return;
  }
  if (!s.em_ready) emulation_init();
  static uint8_t xmt[EM_XMT_SIZE], prn[EM_PRN_SIZE], apc[EM_CMD_SIZE];
  int prn_len = 0, cmd_len = 0;
  int xl = em_ods(&s.scr, data, len, xmt, prn, &prn_len, apc, &cmd_len);
  if (dbg() > 5) {
    db_log("em_ods: Ap_xmt=%d Ap_prn=%d Ap_cmd=%d", xl, prn_len, cmd_len);
    db_hex(xmt, xl);
  }
  if (s.cfg.cmdstart[0] && s.scr.chars) {
    int from = 0, to = s.scr.size;
    std::string screen(reinterpret_cast<const char*>(s.scr.chars), static_cast<size_t>(s.scr.size));
    int n = prt_extract(screen.c_str(), &from, &to, s.cfg.cmdstart, s.cfg.cmdend, "", "", apc, EM_CMD_SIZE);
    if (n > 0) {
      if (dbg() > 5) db_log("CMD CHK: %d-%d (%d)", from, to, n);
      cmd_len = n;
      for (int i = std::max(0, from); i < std::min<int>(to, s.scr.size); ++i) s.scr.chars[i] = ' ';
    }
  }
  if (!s.session_mode) return;
  if (prn_len > 0) {
    if (s.cfg.ptype != -1) prt_out(prn, prn_len);
    else db_log("No printer");
  }
  if (cmd_len > 0) rf_snd(apc, cmd_len);
  for (int off = 0; off < xl && s.session_end == 0; off += VT_PIECE) {
    int piece = std::min(VT_PIECE, xl - off);
    if (off > 0 && dbg()) db_log("HST RSP DELAY");
    if (dbg()) db_log("HST RSP SND (1) %d bytes", piece);
    host_write(xmt + off, piece, "HST RSP SND");
  }
  if (!s.suspended) rf_output();
}

namespace {

// Moves the telnet layer's held record into the application buffer. Nothing
// is dropped: when the record does not fit, the buffered bytes are parsed
// first (repeatedly for a record larger than the buffer). Returns the bytes
// taken, -1 when no record is held, 0 when the host has ended.
int ap_buf_put() {
  sess_state& s = S();
  if (tn_held_len() < 0) return -1;
  static uint8_t rec[CTN_RECORD_MAX];
  int n = tn_read(rec, sizeof rec);
  if (n < 0) return -1;
  if (n == 0) return 0;
  int at = 0;
  while (at < n) {
    if (s.ap_fill >= VT_AP_BUF) {
      if (dbg()) {
        db_log("APL BUFFER OVERRUN");
        db_log("APL BUFFER FULL: parsing %d bytes", s.ap_fill);
      }
      int fill = s.ap_fill;
      s.ap_fill = 0;
      std::vector<uint8_t> copy(s.ap_buf, s.ap_buf + fill);
      ap_proc(AP_PARSE, copy.data(), fill);
    }
    int take = std::min(n - at, VT_AP_BUF - s.ap_fill);
    std::memcpy(s.ap_buf + s.ap_fill, rec + at, static_cast<size_t>(take));
    s.ap_fill += take;
    at += take;
  }
  s.last_host_cs = now_cs();
  if (dbg() > 1) db_log("RCV AP DATA: %d bytes (%d total)", n, s.ap_fill);
  if (dbg() > 5) db_hex(rec, n);
  return n;
}

void parse_buffer() {
  sess_state& s = S();
  int fill = s.ap_fill;
  s.ap_fill = 0;
  std::vector<uint8_t> copy(s.ap_buf, s.ap_buf + fill);
  ap_proc(AP_PARSE, copy.data(), fill);
}

}  // namespace

int ap_rcv(int seconds) {
  sess_state& s = S();
  uint32_t start = eng_svc().ticks_ms();
  uint32_t limit = static_cast<uint32_t>(std::max(0, seconds)) * 1000u;
  for (;;) {
    int r = tn_poll();
    if (r == 0) {
      int n = ap_buf_put();
      if (n > 0) {
        parse_buffer();
        return 1;
      }
      if (n == 0) {
        db_log("RCV AP END");
        ap_proc(AP_END, nullptr, 0);
        ++s.end_requests;
        return -1;
      }
    } else if (r == -2) {
      db_log("ERROR: ap_rcv->read: errno=%d", errno);
      ++s.session_end;
      return -1;
    }
    if (eng_svc().ticks_ms() - start >= limit) break;
    eng_svc().sleep_ms(10);
  }
  if (dbg()) db_log("io_host: 0");
  return 1;
}

// ---- Refresh --------------------------------------------------------------------

void rf_output() {
  sess_state& s = S();
  if (!s.em_ready) return;
  static uint8_t out[OUT_CAP];
  int n = 0;
  if (s.formatter_on && s.formatter.identify) {
    em_flds(&s.scr, &wps_cps());
    int screen = s.formatter.identify(&s.scr);
    if (screen >= 0) {
      db_log("rf_output: TSF host screen %d", screen);
      s.screen_ident = 1;
    } else {
      db_log("rf_output: TSF: unidentified host screen");
      s.screen_ident = 0;
    }
  }
  if (s.screen_ident && s.formatter.page) n = s.formatter.page(out, OUT_CAP);
  if (n <= 0) n = rf_update(out, OUT_CAP);
  if (n <= 0) {
    if (dbg() >= 8) db_log(s.screen_ident ? "rf_output(2): zero len snd fixup" : "rf_output(1): zero len snd fixup");
    const uint8_t z[] = {'Z', 2, 'I', 1};
    rf_snd(z, 4);
    return;
  }
  rf_snd(out, n);
}

void tps_reset_shown() { tps_blank(&wps_tps_shown()); }

const char* key_name_lookup(int code) {
  if (code > 128) code -= 127;
  return tip_key_name(code);
}

// ---- Terminal messages ------------------------------------------------------------

int rf_proc(const uint8_t* msg, int len) {
  sess_state& s = S();
  if (len <= 0 || !msg) return 0;
  if (dbg() > 9) db_log("parsing %X/%d", msg[0], len);
  // A, I, J and Q carry their length elsewhere (or none); the decoder
  // checks them.
  bool own_length = msg[0] == 'Q' || msg[0] == 'I' || msg[0] == 'A' || msg[0] == 'J';
  if (len >= 3 && !own_length && msg[2] > len) {
    char line[64];
    std::snprintf(line, sizeof line, "%c: invalid data", msg[0]);
    db_file_log("diag/PKTvtex.log", line);
    db_log("%s", line);
    db_hex(msg, len);
    return 0;
  }
  tip_reply r;
  int rc = tip_decode(msg, static_cast<size_t>(len), &r);
  if (rc >= 0 && r.cmd == 0) return 0;  // nothing to decode (a logon "0L")
  if (rc < 0) {
    char line[64];
    std::snprintf(line, sizeof line, "%c: invalid data", msg[0]);
    db_file_log("diag/PKTvtex.log", line);
    db_log("%s", line);
    return 0;
  }
  if (dbg() > 8 && r.cmd == 'G') {
    const char* name = key_name_lookup(r.key);
    db_log("      ZEL KEY %s", name ? name : "");
  }
  if (dbg() > 3)
    db_log("PARSE CMD=%02X CAT=%02X KEY=%d SIZ=%d (%d/%d/%d) DTA=%2.2s<", r.cmd, r.cat, r.key, r.size, r.row, r.col,
           r.flen, r.size > 0 ? reinterpret_cast<const char*>(r.data) : "");
  wps_cfg().move_flag = 0;
  std::string data(reinterpret_cast<const char*>(r.data ? r.data : msg), static_cast<size_t>(std::max(0, r.size)));
  int kfnc = 0;
  bool from_lscan = false;
  switch (r.cmd) {
    case 'A':
    case 'J':
      if (dbg()) db_log("HST FORCE SND %d bytes", r.size);
      host_write(r.data, r.size, "HST FORCE SND");
      return 0;
    case 'E':
      db_log("TERM ERROR");
      ++s.session_end;
      return -1;
    case 'I': {
      // The field last asked of the terminal is what it holds.
      const bool ok = screen_check_ok(wps_tps_shown(), s.get_row, s.get_col, s.get_len, r.data, r.size, dbg());
      const uint8_t reply[] = {'I', 1, static_cast<uint8_t>(ok ? 1 : 0)};
      rf_snd(reply, 3);
      if (!ok) {
        s.full_repaint = 1;
        rf_output();
      }
      return 0;
    }
    case 'L': db_log("TERM LOGON"); return 0;
    case 'R':
      if (dbg()) db_log("TERM RDY");
      return 0;
    case 'G': break;
    default:
      if (r.cmd < 'A' || r.cmd > 'R') db_log("Unknown command code (%02X) from %02X", r.cmd, msg[0]);
      return 0;
  }
  switch (r.cat) {
    case 'K':
    case 'k':
      kfnc = key_function(r.key);
      if (r.cat == 'k') {
        if (dbg() > 1) db_log("Field Clear");
        shown_field_typed(data, true);
      }
      break;
    case 'S':
    case 's':
    case 'P':
    case 'p':
      if (r.size == 1 && !s.in_remainder) {
        if (s.lscan.empty()) s.lscan.assign(VT_LSCAN_MAX, 0);
        s.lscan_fill = 0;
        s.lscan_kfnc = kfnc_of_code(r.key);
        reply_continue();
        return 0;
      }
      // The terminal shows the scan as it was read, before scan edit and
      // scan map; a scan-map remainder was shown with the scan before it.
      if (!s.in_remainder) shown_field_typed(data, r.cat == 's');
      kfnc = scan_rules(&data, s.scan_kfnc);
      break;
    case 'C':
    case 'c': {
      if (s.lscan.empty()) s.lscan.assign(VT_LSCAN_MAX, 0);
      int take = std::min<int>(r.size, VT_LSCAN_MAX - s.lscan_fill);
      if (take > 0) std::memcpy(s.lscan.data() + s.lscan_fill, r.data, static_cast<size_t>(take));
      s.lscan_fill += std::max(0, take);
      if (r.size >= 80) {
        reply_continue();
        return 0;
      }
      if (dbg() == 8) {
        db_log("PDF417 Buffer");
        db_hex(s.lscan.data(), s.lscan_fill);
      }
      kfnc = std::strcmp(s.cfg.scank, "noop") == 0 ? s.lscan_kfnc : s.scan_kfnc;
      data.assign(reinterpret_cast<const char*>(s.lscan.data()), static_cast<size_t>(s.lscan_fill));
      s.lscan_fill = 0;
      kfnc = scan_rules(&data, kfnc);
      from_lscan = true;
      break;
    }
    default:
      db_log("WEXO: Unknown Catcode %X", r.cat);
      return 0;
  }
  if (s.cfg.gladiator) {
    if (kfnc == KF_CTL_C) kfnc = KF_V_LEFT;
    else if (kfnc == KF_CTL_W) kfnc = KF_V_DOWN;
  }
  // Hot key.
  if (s.hot_kfnc > 0 && kfnc == s.hot_kfnc) {
    db_log("HOTKEY suspend");
    s.suspended = 1;
    int a = em_suspend();
    if (a == 0 || a == 1) {
      db_log("HOTKEY resume");
      s.reinit = 1;
      sess_reinit(1, 1);
      s.reinit = 0;
      s.suspended = 0;
      tps_reset_shown();
      rf_output();
    } else if (a == 2) {
      db_log("Hotkey termination");
      s.hk_term = 1;
      ++s.session_end;
    }
    return 0;
  }
  // Typed data: what the terminal's field editor left on its screen.
  if (!data.empty() && !from_lscan && r.cat == 'K') {
    if (s.last_noecho && wps_cfg().dbg_ps) db_log("tps_update SKIPPED: last_noecho=%d len=%d", s.last_noecho, r.size);
    shown_field_typed(data, false);
  }
  s.last_noecho = 0;
  if (dbg() > 3) db_log("kfnc=%d (%s)", kfnc, kfnc_name(kfnc));
  if (s.cfg.endkey[0] && std::strcmp(s.cfg.endkey, "noop") != 0 && std::strcmp(s.cfg.endkey, kfnc_name(kfnc)) == 0) {
    ++s.end_requests;
    return 0;
  }
  uint8_t macro[KM_TEXT_MAX + 1];
  int mlen = km_map_get(kfnc, macro, sizeof macro);
  if (mlen > 0) {
    if (wps_cfg().dbg_km) db_log("rf_proc->km_map: kfnc=%d len=%d", kfnc, mlen);
    std::string all = data + std::string(reinterpret_cast<const char*>(macro), static_cast<size_t>(mlen));
    if (dbg()) db_log("HST SND (1) %d bytes", static_cast<int>(all.size()));
    host_write(reinterpret_cast<const uint8_t*>(all.data()), static_cast<int>(all.size()), "HST SND");
    return 0;
  }
  switch (kfnc) {
    case KF_V_UP:
    case KF_V_DOWN:
      if (s.screen_ident && s.formatter.page_out) {
        s.formatter.page_out(kfnc == KF_V_UP ? 1 : 0);
        return 0;
      }
      move_window(kfnc);
      return 0;
    case KF_V_LEFT:
    case KF_V_RIGHT: move_window(kfnc); return 0;
    case KF_CTL_LBRKT:
    case KF_CTL_RBRKT: rf_output(); return 0;
    default: break;
  }
  static uint8_t out[VT_LSCAN_MAX + 2 * EM_SEQ_MAX + 64];
  int changed = 0;
  int n = em_key(&s.scr, r.cat, kfnc, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()), out,
                 sizeof out, &changed);
  if (n > 0) host_write_keys(out, n, changed);
  if (changed) rf_output();
  return 0;
}

// ---- Set-up -----------------------------------------------------------------------

void ansbak_build() {
  sess_state& s = S();
  const cfg_rec& c = s.cfg;
  if (!c.ansbak[0]) {
    s.ansbak = c.emul == EM_MODE_HP ? "hp700" : c.emul == EM_MODE_VT220 ? "vt220" : "vt100";
    return;
  }
  char addr[32] = "000.000.000.000";
  uint8_t a[4];
  if (eng_svc().own_ipv4(a)) std::snprintf(addr, sizeof addr, "%03d.%03d.%03d.%03d", a[0], a[1], a[2], a[3]);
  std::string al(addr);
  std::string out;
  const char* t = c.ansbak;
  for (size_t i = 0; t[i];) {
    if (t[i] == '$' && t[i + 1]) {
      char m = t[i + 1];
      i += 2;
      switch (m) {
        case 'A': out += al; break;
        case 'B': if (al.size() >= 5) out += al.substr(4); break;
        case 'C': if (al.size() >= 9) out += al.substr(8); break;
        case 'D': if (al.size() >= 13) out += al.substr(12); break;
        case 'M': out += std::string(s.id.model).substr(0, 4); break;
        case '1': break;  // terminal label: no such field on this terminal
        default:
          // The emulation's own substitutions ($c, $k, ...) are left for it.
          if (std::islower(static_cast<unsigned char>(m))) {
            out += '$';
            out += m;
          } else {
            db_log("UNKNOWN ANSWERBACK SEQ: $%c", m);
          }
          break;
      }
      continue;
    }
    if (t[i] == '\\' && std::isdigit(static_cast<unsigned char>(t[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(t[i + 2])) && std::isdigit(static_cast<unsigned char>(t[i + 3]))) {
      out += static_cast<char>(octal_byte(t + i + 1));
      i += 4;
      continue;
    }
    out += t[i++];
  }
  s.ansbak = out;
}

namespace {

// The emulation and the windows over its screen: key macros, keyboard
// file, options, the host screen of the configured terminal type and the
// presentation spaces. Runs at terminal set-up, or at the first host data
// when a script runs before the terminal is set up.
void emulation_init() {
  sess_state& s = S();
  if (s.cfg.kmacro2[0]) km_map_bld(s.cfg.kmacro2);
  if (s.cfg.kmacro[0]) em_kbd(s.cfg.kmacro);
  em_set_env(&g_env);
  em_set_options(vt_options_of(s.cfg));
  // The VT parser's double-byte languages: a trailing half at the window's
  // left edge shows as a blank.
  const std::string lang(s.cfg.lang);
  bool dbcs = s.cfg.emul != EM_MODE_HP && (lang == "japanese" || lang == "chinese" || lang == "japaneuc");
  wps_cfg().dbcs_edge = dbcs ? 1 : -1;
  em_init(&s.scr, s.cfg.emul);
  s.em_ready = true;
  wps_cfg().line_mode = 1;
  cps_init(s.scr.rows, s.scr.columns);
  vps_init(s.term_rows, s.term_cols);
}

}  // namespace

void sess_reinit(int first, int logon) {
  sess_state& s = S();
  if (s.reinit) db_log("Re-init");
  else if (dbg()) db_log("Init port=%d netport=%d", VT_DATA_PORT, tn_socket());
  if (dbg() >= 8) db_log("sess_init: 3077");
  if (first) {
    if (dbg() > 1) db_log("BEGIN initialization");
    if (tip_setup(VT_DATA_PORT, logon, &s.id, 0) < 0) {
      db_log("ERROR: tip_setup failed");
      db_log("TERMINATING");
      sess_exit(1);
      return;
    }
    db_log("END terminal initialization");
    const char* v = s.id.version;
    int level = tip_get_rev();
    for (int i = 0; v[i] && v[i + 1] && v[i + 2]; ++i)
      if (std::isdigit(static_cast<unsigned char>(v[i])) && v[i + 1] == '.' &&
          std::isdigit(static_cast<unsigned char>(v[i + 2]))) {
        level = ((v[i] - '0') * 10 + (v[i + 2] - '0')) * 10;
        break;
      }
    s.fw_level = level;
    prt_set_vers(level);
    s.term_rows = std::max(1, s.id.rows);
    s.term_cols = std::max(1, s.id.cols);
    db_log("ZEL TERM: %s %s %s (%d) override=%d rows=%d cols=%d", s.id.model, s.id.keyboard, s.id.version, level, 0,
           s.term_rows, s.term_cols);
    if (level >= 211) dc_send(VT_DATA_PORT);
    s.psz = std::max(WPS_PSZ_MIN, s.term_rows * s.term_cols);
    ansbak_build();
    uint8_t g[16];
    int n = tip_enc_get(g, sizeof g, 1, 1, 10);
    if (n > 0) rf_snd(g, n);
  }
  if (dbg() >= 8) db_log("sess_init: 3109");
  if (!s.reinit) emulation_init();
  if (dbg() >= 8) db_log("sess_init: 3120");
  if (!first || s.suspended || s.reinit) {
    db_log("Re-init complete");
  } else {
    if (s.cfg.pinit[0]) prt_start(s.cfg.pinit);
    db_log("Init complete");
  }
}

namespace {

void sess_apply() {
  sess_state& s = S();
  cfg_rec& c = s.cfg;
  s.hard_window = wps_set_quad(c.quad, c.locky, c.lockx);
  s.aphold = c.aphold;
  wps_settings& w = wps_cfg();
  w.fld_msk = (c.LeftCZone > 0 && c.cmode) ? 0 : (c.fld_msk & 0xFF);
  w.lcz = c.LeftCZone;
  w.rcz = c.RightCZone;
  w.sclm = c.sclm;
  w.sym_v = c.SymScrollV;
  w.sym_h = c.SymScrollH;
  w.rvid = c.rvid;
  w.dbg_ps = c.dbg_ps;
  s.scan_kfnc = kfnc_of_name(c.scank);
  s.hot_kfnc = c.hotkey[0] && std::strcmp(c.hotkey, "noop") != 0 ? kfnc_of_name(c.hotkey) : -1;
  if (s.hot_kfnc == 0) s.hot_kfnc = -1;
  stp_set_debug(c.dbg_stp);
  tip_set_debug(c.dbg_tip);
  char seq[64] = {};
  esc_decode(c.tsfmseq, seq, sizeof seq);
  s.mseq = seq;
  ansbak_build();
  if (dbg() >= 1) db_log("Answerback=%s<", s.ansbak.c_str());
}

}  // namespace

// ---- Hooks ----------------------------------------------------------------------

int sess_config(const char* path) {
  sess_state& s = S();
  s.cfg_path = path ? path : "";
  return vt_cfg_read(s.cfg_path.c_str(), &s.cfg);
}

void sess_set_log(const char* path, int size) {
  S().log_path = path ? path : "";
  db_set_limit(size);
}

int sess_init(const char* cfg_path, uint32_t host_ipv4, int host_port, const uint8_t ident[14]) {
  (void)cfg_path;
  (void)host_ipv4;
  (void)host_port;
  sess_state& s = S();
  if (ident) {
    std::memcpy(s.ident, ident, PORT_IDENT_LEN);
    port_set_ident(ident[0] == 'Q' ? ident + 1 : ident);
  }
  if (!s.log_path.empty() && s.cfg.dbg > 0) {
    db_init(s.log_path.c_str(), 0);
    db_log("Log Started.");
  }
  if (s.cfg.scanmap[0]) scanmap_load(s.cfg.scanmap);
  sess_apply();
  const char* ttype = nullptr;
  // The scripts' protection key, as in the 5250 session (never logged).
  dialog_use_configured_key(s.cfg.script_key);
  switch (s.cfg.emul) {
    case EM_MODE_HP: ttype = "HP-700/92"; break;
    case EM_MODE_VT100: ttype = "VT100"; break;
    case EM_MODE_VT220: ttype = "VT220"; break;
    default: errno = 0; return -4;
  }
  int r = tn_open(ttype);
  if (r < 0) return r;
  std::string sw = eng_svc().program_folder() + "scanwait.txt";
  if (std::FILE* f = eng_svc().open_file(sw.c_str(), "r")) {
    char line[104] = {};
    if (std::fgets(line, 101, f) && std::sscanf(line, "%d", &s.scan_wait) == 1) {
      if (dbg()) db_log("Scan wait delay %d", s.scan_wait);
      int sock = tn_socket();
      int one = 1;
      if (sock >= 0 && setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        db_log("Error setting TCP_NODELAY");
    } else {
      s.scan_wait = -1;
    }
    std::fclose(f);
  }
  s.print_nowait = 1;
  s.session_mode = 1;
  s.flow = 0;
  port_set_term(VT_DATA_PORT);
  prt_set_callbacks(prt_term_snd, prt_term_rcv);
  prt_configure(&s.cfg);
  tip_set_query_hook(sess_term_query);
  if (s.formatter.open) {
    s.formatter_on = 0;
    if (s.cfg.tsf[0]) {
      if (dbg()) db_log("TSF file '%s'", s.cfg.tsf);
      s.formatter_on = s.formatter.open(s.cfg.tsf) >= 0 ? 1 : 0;
      if (s.formatter_on) db_log("TSF initialized");
    }
  } else {
    s.formatter_on = s.formatter.identify ? 1 : 0;
  }
  if (s.cfg.dialog[0]) {
    db_log("Dialog file: '%s'", s.cfg.dialog);
    if (!s.script.start || s.script.start(s.cfg.dialog) < 0) db_log("ERROR: can't read dialog '%s'", s.cfg.dialog);
    else s.session_mode = 0;
  }
  if (dbg() >= 8) db_log("sess_init");
  if (s.session_mode) sess_reinit(1, 1);
  s.last_activity = now_s();
  return 0;
}

int sess_term_rcv(const uint8_t* msg, int len) {
  sess_state& s = S();
  s.last_term_cs = std::max<uint32_t>(1, now_cs());
  s.last_activity = now_s();
  if (!s.attached) {
    if (len == 2 && msg[0] == '0' && msg[1] == 'L') port_store(msg, len);
    return 0;
  }
  if (port_store(msg, len) < 0) return 0;
  if (s.script.input_pending && s.script.input_pending()) {
    if (s.script.input_done) s.script.input_done();
    return 0;
  }
  // A `term wait` takes the message as its key.
  if (s.script.wait_pending && s.script.wait_pending()) {
    if (s.script.wait_try) s.script.wait_try();
    return 0;
  }
  s.scan_rem.clear();
  static uint8_t buf[PORT_SLOT_SIZE];
  int n = rf_rcv(buf, sizeof buf);
  if (n < 0) return -1;
  if (n > 0) rf_proc(buf, n);
  // What the scan map left over goes through as further scans, while each
  // pass consumes something and within a fixed number of passes.
  for (int pass = 0; pass < VT_SCAN_REM_PASSES && !s.end_requests && !s.session_end && !s.scan_rem.empty(); ++pass) {
    std::string rem = s.scan_rem.substr(0, 255);
    size_t before = s.scan_rem.size();
    std::string tail = s.scan_rem.size() > 255 ? s.scan_rem.substr(255) : "";
    s.scan_rem.clear();
    std::string m = "GS";
    m += static_cast<char>(rem.size());
    m += "000";
    m += rem;
    s.in_remainder = 1;
    rf_proc(reinterpret_cast<const uint8_t*>(m.data()), static_cast<int>(m.size()));
    s.in_remainder = 0;
    s.scan_rem += tail;
    if (s.scan_rem.size() >= before) {
      s.scan_rem.clear();
      break;
    }
  }
  if (s.end_requests || s.session_end) sess_logoff();
  return 0;
}

int sess_term_snd(uint8_t* buf, int* len) {
  sess_state& s = S();
  int cap = len ? *len : 0;
  if (len) *len = 0;
  s.last_term_cs = 0;
  if (!buf || !len) return -1;
  if (!s.attached) {
    ++s.reply_count;
    if (s.reply_count <= 2) {
      int n = attach_reply(s.reply_count, buf, cap);
      if (n < 0) return -1;
      *len = n;
      return 0;
    }
    if (s.session_mode && port_count() > 0) {
      int got = 0;
      if (port_dequeue(buf, cap, &got) < 0) return -1;
      *len = got;
      return 0;
    }
    s.attached = true;
    s.inactivity = s.cfg.InactivityTimeout;  // the loader stored minutes x 60
    s.last_activity = now_s();
    return 0;
  }
  if (port_count() == 0) {
    int n = ap_buf_put();
    if (n == 0) {
      // The host has ended: what it sent last is still shown.
      if (s.ap_fill > 0) parse_buffer();
      ap_proc(AP_END, nullptr, 0);
      s.ap_fill = 0;
    }
  }
  int got = 0;
  if (port_dequeue(buf, cap, &got) < 0) return -1;
  *len = got;
  return 0;
}

int sess_poll() {
  sess_state& s = S();
  if (!s.attached || port_count() > 0) return 0;
  uint32_t now = now_cs();
  if (s.last_term_cs && static_cast<int32_t>(now - s.last_term_cs) > VT_TEMP_GET_CS && s.em_ready) {
    if (dbg() >= 9) db_log("Sending temporary get");
    s.last_term_cs = 0;
    int form = tip_get_state().form;
    if (!s.cfg.sahed) tip_set_form(3);
    rf_output();
    if (!s.cfg.sahed) tip_set_form(form);
    return 0;
  }
  if (s.inactivity > 0 && now_s() > s.last_activity + s.inactivity) {
    if (dbg()) db_log("Inactivity Timeout Termination. (%ld/%ld)", static_cast<long>(now_s()), static_cast<long>(s.last_activity));
    ++s.session_end;
    s.inactivity = 0;
    sess_logoff();
    return 0;
  }
  if (s.script.wait_pending && s.script.wait_pending()) {
    if (s.script.wait_try) s.script.wait_try();
    return 1;
  }
  if (s.script.input_pending && s.script.input_pending()) return 1;
  if (!s.session_mode || s.script_in_session) {
    if (s.script.step) s.script.step();
    return 1;
  }
  if (s.end_requests || s.session_end) {
    sess_logoff();
    return 0;
  }
  if (port_count() > 0) return 0;
  int r = tn_poll();
  // A receive error or the host's end: the core fetches, and sess_term_snd
  // shows what is left and sends the terminal its logoff.
  if (r == -2) return 0;
  if (r != -1 && s.ap_fill <= VT_AP_PARSE_AT) return r;
  if (s.ap_fill == 0) return r;
  int hold_cs = std::max(0, s.aphold) / 10;
  if (s.ap_fill <= VT_AP_PARSE_AT && static_cast<int32_t>(now - s.last_host_cs) < hold_cs) return r;
  parse_buffer();
  if (s.end_requests || s.session_end) ap_proc(AP_END, nullptr, 0);
  return 0;
}

int sess_disconnect() {
  tn_close();
  return 0;
}

void sess_set_debug(int n, int v) {
  cfg_rec& c = S().cfg;
  switch (n) {
    case 0: c.dbg = v; break;
    case 1: c.dbg_ps = v; wps_cfg().dbg_ps = v; break;
    case 2:
      c.dbg_tsf = v;
      tsf_set_trace(v, 0);
      break;
    case 3: c.dbg_ddl = v; break;
    case 6: c.dbg_stp = v; stp_set_debug(v); break;
    case 7: c.dbg_tip = v; tip_set_debug(v); break;
    default: break;
  }
}

// ---- The rest of the internal operations -----------------------------------------

void sess_logoff() {
  sess_state& s = S();
  if ((s.suspended || s.reinit) && !s.hk_term) {
    db_log("Closing psuedo-tty");
    return;
  }
  if (!s.session_mode) {
    db_log("RF session already closed");
    db_log("Closing psuedo-tty");
    return;
  }
  uint8_t l[4];
  int n = tip_enc_end(l, sizeof l);
  if (n > 0) rf_snd(l, n);
  s.session_mode = 0;
  db_log("Closing psuedo-tty");
}

void sess_exit(int code) {
  uint8_t l[4];
  int n = tip_enc_end(l, sizeof l);
  if (n > 0) rf_snd(l, n);
  db_log("END");
  if (S().exit_fn) S().exit_fn(code);
  else std::exit(code);
}

void scan_key_select(int on) {
  sess_state& s = S();
  std::snprintf(s.cfg.scank, sizeof s.cfg.scank, "%s", on == 1 ? "enter" : "tab");
  s.scan_kfnc = kfnc_of_name(s.cfg.scank);
}

void delay_ms(int n) {
  if (n == 0) return;
  if (n < 0) n = 1000;
  uint32_t start = eng_svc().ticks_ms();
  while (eng_svc().ticks_ms() - start < static_cast<uint32_t>(n)) eng_svc().sleep_ms(1);
}

void delay_cs(int n) {
  uint32_t start = now_cs();
  while (static_cast<int32_t>(now_cs() - start) < n / 10) eng_svc().sleep_ms(5);
}

void delay_repeat(int n, int times) {
  for (int i = 0; i < times; ++i) delay_cs(n);
}

namespace {
int h_send_text(const char* str, const char* key_name, bool secret) {
  sess_state& s = S();
  if (dbg() > 2) db_log("h_send: str=%s< key=%s<", secret ? "(hidden)" : (str ? str : ""), key_name ? key_name : "");
  if (str && *str && secret) {
    int len = static_cast<int>(std::strlen(str));
    if (dbg()) db_log("HST SND %d bytes", len);
    // The telnet layer's byte dump stays off for the secret.
    int tn_dbg = ctn_get_debug();
    if (tn_dbg >= 8) ctn_set_debug(7);
    int w = tn_write(reinterpret_cast<const uint8_t*>(str), len);
    ctn_set_debug(tn_dbg);
    if (w != len) {
      db_log("ERROR: write pty: errno=%d", errno);
      ++s.session_end;
      return -1;
    }
  } else if (str && *str) {
    host_write(reinterpret_cast<const uint8_t*>(str), static_cast<int>(std::strlen(str)), "HST SND");
  }
  if (key_name && *key_name) {
    int kfnc = kfnc_of_name(key_name);
    if (dbg()) db_log("h_send: kfnc=%d", kfnc);
    uint8_t out[256];
    int n = km_map_get(kfnc, out, sizeof out);
    if (n <= 0) {
      int changed = 0;
      n = em_key(&s.scr, 'K', kfnc, nullptr, 0, out, sizeof out, &changed);
    }
    if (n > 0) {
      if (dbg()) db_log("HST SND %d bytes (%s)", n, key_name);
      return host_write(out, n, "HST SND");
    }
  }
  return 0;
}
}  // namespace

int h_send(const char* str, const char* key_name) { return h_send_text(str, key_name, false); }
int h_send_secret(const char* str, const char* key_name) { return h_send_text(str, key_name, true); }

int sess_term_query(int rows, int cols) {
  sess_state& s = S();
  tps_resize(&wps_tps_new(), &wps_tps_shown(), &wps_vps(), rows, cols);
  s.term_rows = rows > 1 ? rows : s.term_rows;
  s.term_cols = cols > 1 ? cols : s.term_cols;
  return 0;
}

const char* ap_move_seq(const char* seq) { return seq; }

int ap_move2pos(em_screen* scr, const uint8_t* seq, int seq_len, const int* fields, int count, const int* lens) {
  sess_state& s = S();
  int dsec = std::max(1, s.aphold / 100);
  int origin = scr ? scr->cursor : 0;
  if (s.cfg.dbg_tsf) db_log("ap_move2pos: begin pos=%d maxtry=%d dsec=%d mseq=%d chars", origin, 25, dsec, seq_len);
  if (!seq || seq_len <= 0 || !scr) return -1;
  int found = -1, prev = origin;
  for (int attempt = 0; attempt < 25; ++attempt) {
    if (host_write(seq, seq_len, "HST SND") < 0) break;
    ap_rcv(dsec);
    int cpos = scr->cursor;
    if (s.cfg.dbg_tsf) db_log("ap_move2pos: cpos=%d pos=%d try=%d", cpos, origin, attempt);
    for (int i = 0; i < count && fields; ++i) {
      const int pos = fields[i * 3];
      if (s.cfg.dbg_tsf > 7) db_log("ap_move2pos: test %d: %d - %d", i, cpos, pos);
      // Inside the field counts too where fields are entered anywhere: the
      // host may have placed its cursor there itself while the moves went
      // on (it was still writing), and moving on would leave the field.
      const bool inside = lens && scr->columns > 0 && cpos > pos && cpos < pos + lens[i] &&
                          cpos / scr->columns == pos / scr->columns;
      if (pos == cpos || inside) {
        found = i;
        break;
      }
    }
    if (found >= 0) break;
    if (cpos == prev) {
      db_log("ap_move2pos: cursor not moving");
      break;
    }
    if (cpos == origin) {
      db_log("ap_move2pos: cursor back at origin");
      break;
    }
    prev = cpos;
  }
  em_flds(scr, &wps_cps());
  if (s.cfg.dbg_tsf) db_log("ap_move2pos: end return %d", found);
  return found;
}

int prt_term_rcv(void* buf, int cap) {
  if (S().print_nowait) return 1;
  return rf_rcv(static_cast<uint8_t*>(buf), cap);
}

int prt_term_snd(const void* data, int len) { return rf_snd(static_cast<const uint8_t*>(data), len); }

int tsf_log(const char* text, int level) {
  (void)text;
  (void)level;
  return 1;
}

void vt_sess_reset() {
  sess_state& s = S();
  vt_script_hooks keep_script = s.script;
  vt_formatter_hooks keep_formatter = s.formatter;
  vt_exit_fn keep_exit = s.exit_fn;
  vt_console_hooks keep_console = s.console;
  s.~sess_state();
  new (&s) sess_state();
  s.script = keep_script;
  s.formatter = keep_formatter;
  s.exit_fn = keep_exit;
  s.console = keep_console;
  port_reset();
  wps_reset();
  em_reset_all();
  em_set_env(nullptr);
  tip_set_query_hook(nullptr);
}
