// The VT build's script verbs and its screen formatter glue (vt_script.h).
//
// The interpreter is the engine's own (dialog.cpp); this file is its VT
// dialect: the verb handlers, the hooks to the VT session engine, and the
// step that switches between the configured script's context and the
// filter script's, which runs as a section of the `.fsc` file.
#include "vt_script.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "dblog.h"
#include "dialog.h"
#include "eng_services.h"
#include "port.h"
#include "scanedit.h"
#include "tip.h"
#include "tsf_run.h"
#include "vt_sess.h"
#include "wps.h"

namespace {

// The label search in filter_step reads the filter file through a buffer of this size, so one
// fgets call takes at most 255 characters.
constexpr int FSC_LINE = 256;

// The one record shared by the verbs, the filter steps and the formatter glue. A filter request
// passes through it as a label plus open_pending, which the next filter_step turns into an open
// section_file.
struct vs_state {
  std::unique_ptr<dialog_ctx> filter_ctx;  // allocated when the first filter starts
  std::string fsc;                         // filter file of the running filter script
  // Set by filter_start or end_section and consumed by filter_step, so the file is opened on a
  // later step and not inside the call that asked for it.
  bool open_pending = false;
  // start_label is the section to open or the one running; next_label queues a single follow-up,
  // and a newer request overwrites it.
  std::string start_label, next_label;
  // Owned here, although the interpreter reads from it during a section; whoever closes it must
  // leave the section first.
  std::FILE* section_file = nullptr;
  bool section_over = false;  // a "filter" line ended the section
  // 1 while a "wait" verb has received nothing yet; each wait_try polls again until vt_term_wait
  // clears it.
  int wait_flag = 0;
  int test_mode = 0;
  tsf_model model;
  std::string mseq;  // decoded move sequence
};

vs_state& V() {
  static vs_state v;
  return v;
}

// ---- Hooks of the dialect ------------------------------------------------------

int term_send(const void* data, int len) { return rf_snd(static_cast<const uint8_t*>(data), len); }
int term_recv(void* buf, int cap) { return rf_rcv(static_cast<uint8_t*>(buf), cap); }
int host_state_is(const char* name) { return name && std::strcmp(name, "plu") == 0 ? 1 : 0; }
// Returns the live screen buffer, not a copy. With no buffer it returns null and leaves rows and
// cols unset, so the pointer has to be tested first.
const char* host_screen(int* rows, int* cols) {
  em_screen& s = vt_host_screen();
  if (!s.chars) return nullptr;
  *rows = s.rows;
  *cols = s.columns;
  return reinterpret_cast<const char*>(s.chars);
}
bool hotkey_suspended() { return vt_sess_state().suspended != 0; }
// Reads as off while a filter script runs, even though the underlying session flag stays set.
bool session_mode() { return vt_sess_state().session_mode != 0 && !vt_sess_state().script_in_session; }
// Only leaves a mark: the interpreter may still be reading the section's file, so filter_step
// closes it after dialog_step has returned.
void filter_end() { V().section_over = true; }

// Reads through the same counter whose address the dialect receives, so the interpreter and this
// file agree on whether the session has ended.
int session_end() { return *vt_session_end_counter(); }

// ---- Verb table entries ---------------------------------------------------------

int v_nothing(const char*, const dialog_verb*) { return 0; }
int v_session(const char* a, const dialog_verb*) { return vt_verb_session(a); }
int v_settle(const char* a, const dialog_verb*) { return vt_verb_settle(a); }
int v_send(const char* a, const dialog_verb*) { return vt_host_send(a); }
int v_scan(const char* a, const dialog_verb*) { return vt_host_scan(a); }
int v_update(const char* a, const dialog_verb*) { return vt_host_update(a); }
int v_enable(const char* a, const dialog_verb*) { return vt_term_enable(a); }
int v_wait(const char* a, const dialog_verb*) { return vt_term_wait(a); }
int v_test(const char* a, const dialog_verb*) { return vt_term_test(a); }

// No count is passed along with this table, so the entry with the null name marks its end and must
// stay last. "on" and "off" are accepted but do nothing.
const dialog_verb_reg kVerbs[] = {
    {dialog_table::top, "session", v_session},  {dialog_table::top, "settle", v_settle},
    {dialog_table::host, "on", v_nothing},      {dialog_table::host, "off", v_nothing},
    {dialog_table::host, "send", v_send},       {dialog_table::host, "scan", v_scan},
    {dialog_table::host, "update", v_update},   {dialog_table::term, "enable", v_enable},
    {dialog_table::term, "wait", v_wait},       {dialog_table::term, "test", v_test},
    {dialog_table::top, nullptr, nullptr},
};

// ---- Filter sections --------------------------------------------------------------

// The running section is over: close its file, then start the queued label
// or leave the filter script.
void end_section() {
  vs_state& v = V();
  // The interpreter has to let go of the section before the stream under it is closed.
  if (dialog_in_section()) dialog_section_leave();
  if (v.section_file) std::fclose(v.section_file);
  v.section_file = nullptr;
  v.section_over = false;
  // With a label queued, the session stays in script mode and the next filter_step opens that
  // section; only an empty queue gives control back to the configured script.
  if (!v.next_label.empty()) {
    v.start_label = v.next_label;
    v.next_label.clear();
    v.open_pending = true;
  } else {
    vt_set_script_in_session(0);
  }
  dialog_use(nullptr);
}

// Advances the filter script by one step: open a pending section, stop if the session or script is
// over, otherwise run one interpreter step and test for the end again. Every way out through
// end_section also selects the configured script's context again.
void filter_step() {
  vs_state& v = V();
  if (v.fsc.empty() || !v.filter_ctx) {
    vt_set_script_in_session(0);
    return;
  }
  dialog_ctx& c = *v.filter_ctx;
  dialog_use(&c);
  if (v.open_pending) {
    v.open_pending = false;
    if (v.section_file) std::fclose(v.section_file);
    v.section_file = eng_svc().open_file(v.fsc.c_str(), "r");
    if (!v.section_file) {
      dialog_logf(0, "ERROR: file '%s' not readable", v.fsc.c_str());
      ++c.fail;
      // Without its file the filter script cannot go on: leave it, so that
      // the session does not stay in script mode.
      end_section();
      return;
    }
    char line[FSC_LINE];
    bool found = false;
    while (std::fgets(line, sizeof line, v.section_file)) {
      // The label must start the line, and only its own length is compared, so the newline kept by
      // fgets does not matter: label "@end" matches "@end\n". The first match in the file wins.
      if (std::strncmp(line, v.start_label.c_str(), v.start_label.size()) == 0) {
        found = true;
        break;
      }
    }
    if (!found) {
      end_section();
      return;
    }
    // The position is taken after the label line was read, so the section begins with the line
    // below it.
    long off = std::ftell(v.section_file);
    std::snprintf(c.path, sizeof c.path, "%s", v.fsc.c_str());
    // The context is reused from section to section; a done count left by the previous one would
    // end this one at the check below before its first line ran.
    c.done = 0;
    c.fail = 0;
    c.onfail[0] = '\0';
    dialog_section_enter(v.section_file, off);
  }
  if (session_end() != 0 || c.done != 0) {
    end_section();
    return;
  }
  dialog_step();
  // The interpreter's own first open (once per program) may have opened
  // the path of this context; a section reads only the section file.
  if (c.fp) {
    std::fclose(c.fp);
    c.fp = nullptr;
  }
  // feof turns true only after a read has run into the end of the file, so reaching the last
  // position does not by itself end the section.
  if (v.section_over || c.done != 0 || session_end() != 0 || !v.section_file || std::feof(v.section_file))
    end_section();
}

// ---- Session hooks ------------------------------------------------------------------

int script_start(const char* path) {
  int64_t size = 0;
  // A null, empty or missing path is refused before the interpreter is touched.
  if (!path || !*path || eng_svc().stat_file(path, &size) != 0) return -1;
  dialog_use(nullptr);
  dialog_begin(path);
  return 0;
}

// While a filter script runs it takes every step, and the configured script stands still in its
// own context until script mode is cleared.
void script_step() {
  if (vt_sess_state().script_in_session) {
    filter_step();
    return;
  }
  dialog_use(nullptr);
  dialog_step();
}

int input_pending() { return dialog_input_pending() ? 1 : 0; }
void input_done() { term_input_done(); }
int wait_pending() { return V().wait_flag; }
void wait_try() { vt_term_wait(""); }

// ---- Formatter glue ------------------------------------------------------------------

bool filter_running() { return vt_sess_state().script_in_session != 0; }

// During a running filter only the label is queued; fsc is ignored, so the queued label is looked
// up in the file already in use. Otherwise the request is recorded and script mode switched on,
// and the next script_step opens the file.
void filter_start(const char* fsc, const char* label) {
  vs_state& v = V();
  if (filter_running()) {
    v.next_label = label;
    return;
  }
  v.fsc = fsc;
  v.start_label = label;
  v.next_label.clear();
  if (!v.filter_ctx) v.filter_ctx = std::make_unique<dialog_ctx>();
  v.open_pending = true;
  vt_set_script_in_session(1);
}

// Flattens the table into triples of position, field and page for ap_move2pos: entry 1 fills t[3],
// t[4] and t[5]. Lengths go in a parallel array that is passed only in character mode.
int move2pos(const tsf_srch* table, int count) {
  vs_state& v = V();
  std::vector<int> t(static_cast<size_t>(count) * 3);
  std::vector<int> lens(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    t[static_cast<size_t>(i) * 3] = table[i].pos;
    t[static_cast<size_t>(i) * 3 + 1] = table[i].field;
    t[static_cast<size_t>(i) * 3 + 2] = table[i].page;
    lens[static_cast<size_t>(i)] = table[i].len;
  }
  // Character mode maps a cursor inside a host field: the move has reached
  // a field anywhere inside it.
  const bool inside = vt_cfg().cmode != 0;
  return ap_move2pos(&vt_host_screen(), reinterpret_cast<const uint8_t*>(v.mseq.data()),
                     static_cast<int>(v.mseq.size()), t.data(), count, inside ? lens.data() : nullptr);
}

int fmt_send(const uint8_t* data, int len) { return rf_snd(data, len); }

// Copies the current configuration and session values into the formatter engine. It runs again
// before each identify and page-out, so changes made since fmt_open take effect.
void sync_engine() {
  tsf_engine& e = tsf_rt_engine();
  const cfg_rec& c = vt_cfg();
  e.style = TSF_STYLE_VT;
  e.cmode = c.cmode;
  e.fw_level = vt_sess_state().fw_level;
  e.dbg = c.dbg;
  e.has_move_seq = !V().mseq.empty();
  e.move_key = c.tsfmseq;
  tsf_set_debug(c.dbg_tsf);
}

int fmt_open(const char* path) {
  vs_state& v = V();
  char seq[64] = {};
  esc_decode(vt_cfg().tsfmseq, seq, sizeof seq);
  // Assigned as a C string, so the sequence ends at the first zero byte. This must precede
  // sync_engine, which derives has_move_seq from it.
  v.mseq = seq;
  tsf_engine e;
  e.move2pos = move2pos;
  e.send = fmt_send;
  e.script_running = filter_running;
  e.script_start = filter_start;
  e.field_shown = vt_note_get;
  tsf_rt_set_engine(e);
  tsf_rt_reset();
  sync_engine();
  v.model = tsf_model{};
  if (tsf_open(&v.model, path) < 0) {
    char err[256];
    tsf_error(&v.model, err, sizeof err);
    db_log("%s", err);
    return -1;
  }
  return 0;
}

// Only a result of 1 from tsf_host counts as a recognised screen; anything else clears the
// formatted flag and returns -1.
int fmt_identify(em_screen*) {
  sync_engine();
  int r = tsf_host(&V().model, &wps_cps(), &wps_vps());
  em_set_formatted(r == 1 ? 1 : 0);
  return r == 1 ? tsf_rt_state().screen : -1;
}

int fmt_page(uint8_t* out, int cap) { return tsf_gen(&wps_vps(), out, cap); }

// Clears the mark as it reports it, so that one wrap is taken once.
int fmt_take_wrap() {
  if (!tsf_rt_state().wrap_mark) return 0;
  tsf_clear_wrap();
  return 1;
}

void fmt_page_out(int previous) {
  sync_engine();
  tsf_page_out(&V().model, &wps_cps(), &wps_vps(), previous);
}

// The value of an argument field: "-" empty, the introducer a parameter.
std::string field_value(const char* f) {
  if (std::strcmp(f, "-") == 0) return {};
  return dialog_value(f);
}

}  // namespace

// ---- Installation --------------------------------------------------------------------

void vt_script_install() {
  dialog_dialect d = dialog_dialect_vt();
  d.verbs = kVerbs;
  d.term_send = term_send;
  d.term_recv = term_recv;
  d.host_state_is = host_state_is;
  d.host_screen = host_screen;
  d.hotkey_suspended = hotkey_suspended;
  d.session_mode = session_mode;
  d.filter_end = filter_end;
  // Addresses are handed over, not values, so the interpreter sees later increments.
  d.session_end = vt_session_end_counter();
  d.end_requests = vt_end_request_counter();
  dialog_init(d);
  vt_script_hooks h;
  h.start = script_start;
  h.step = script_step;
  h.input_pending = input_pending;
  h.input_done = input_done;
  h.wait_pending = wait_pending;
  h.wait_try = wait_try;
  vt_set_script_hooks(h);
  vt_formatter_hooks f;
  f.open = fmt_open;
  f.identify = fmt_identify;
  f.page = fmt_page;
  f.page_out = fmt_page_out;
  f.take_wrap = fmt_take_wrap;
  vt_set_formatter_hooks(f);
}

// Order matters: the section is left before its file is closed, and the default context is
// selected before filter_ctx is freed, so the interpreter is not left on a destroyed context.
void vt_script_reset() {
  vs_state& v = V();
  if (dialog_in_section()) dialog_section_leave();
  if (v.section_file) std::fclose(v.section_file);
  v.section_file = nullptr;
  dialog_use(nullptr);
  dialog_reset();
  v.filter_ctx.reset();
  v.fsc.clear();
  v.open_pending = false;
  v.start_label.clear();
  v.next_label.clear();
  v.section_over = false;
  v.wait_flag = 0;
  v.test_mode = 0;
  v.model = tsf_model{};
  v.mseq.clear();
  tsf_rt_reset();
}

int vt_script_wait_flag() { return V().wait_flag; }
int vt_script_test_mode() { return V().test_mode; }
// The pointer refers to the stored string and holds only until the label next changes.
const char* vt_script_start_label() { return V().start_label.c_str(); }
const char* vt_script_next_label() { return V().next_label.c_str(); }
tsf_model& vt_tsf_model() { return V().model; }

// ---- Verbs ---------------------------------------------------------------------------

int vt_verb_session(const char*) {
  uint8_t c[8];
  int n = clearall(c, sizeof c);
  // A failed send is counted as a session end, which the filter and wait checks then pick up.
  if (n > 0 && rf_snd(c, n) < 0) ++*vt_session_end_counter();
  tps_blank(&wps_tps_new());
  tps_reset_shown();
  vt_set_session_mode(1);
  // The screen the script leaves behind is shown at once, not only after
  // the host's next output.
  rf_output();
  return 0;
}

int vt_verb_settle(const char* arg) {
  int n = eng_read_int(arg ? arg : "");
  // Out-of-range counts fall back to 1 rather than to the nearest limit: both 0 and 250 give 1.
  if (n < 1 || n > 100) n = 1;
  delay_repeat(100, n);
  return 0;
}

int vt_host_send(const char* arg) {
  char f[3][DIALOG_FIELD_LEN] = {};
  if (split_args(arg, 3, f) != 3) {
    dialog_logf(0, "host_send: bad args (%s)", arg);
    return -1;
  }
  // A leading "~^" marks a scrambled value, which is unscrambled and sent through h_send_secret;
  // other values go through field_value and h_send.
  const bool secret = std::strncmp(f[1], "~^", 2) == 0;
  std::string text = secret ? dialog_unscramble(f[1]) : field_value(f[1]);
  const char* key = std::strcmp(f[2], "-") == 0 ? "" : f[2];
  int r = secret ? h_send_secret(text.c_str(), key) : h_send(text.c_str(), key);
  // Overwrites the text, which may be a secret, once it is no longer needed; it has to follow the
  // send, which reads the same buffer.
  std::fill(text.begin(), text.end(), '\0');
  return r < 0 ? -1 : 0;
}

int vt_host_scan(const char* arg) {
  char f[4][DIALOG_FIELD_LEN] = {};
  if (split_args(arg, 4, f) != 4) {
    dialog_log(0, "host_scan: bad args");
    return 1;
  }
  char* end = nullptr;
  long top = std::strtol(f[0], &end, 10);
  long bottom = std::strtol(f[1], &end, 10);
  // Rows count from 0 and both ends are included. A bottom beyond the real screen is accepted here
  // and cut back below.
  if (top < 0 || top > bottom || bottom > 24) {
    dialog_logf(0, "host_scan: invalid args >%s<", arg);
    return 1;
  }
  std::string text = field_value(f[2]);
  dialog_logf(6, "host_scan (%s)", text.c_str());
  // The search blanks control and line-drawing characters as it passes:
  // it runs on a copy of the rows, with the screen's own row length.
  const em_screen& s = vt_host_screen();
  if (!s.chars || s.columns <= 0 || s.rows <= 0) return 0;
  const long last = std::min<long>(bottom, s.rows - 1);
  if (top > last) return 0;
  // With 24 rows of 80 columns, rows 2 to 24 are cut to 2 to 23: the copy starts at offset 160 and
  // holds 22 x 80 = 1760 characters.
  std::string area(reinterpret_cast<const char*>(s.chars) + top * s.columns,
                   static_cast<size_t>((last - top + 1) * s.columns));
  // Only a hit jumps to the label in the fourth field; without one the result is 0 and no jump is
  // made.
  if (ps_find_text(text.c_str(), area.data(), static_cast<int>(area.size())) == 1) return cmd_goto(f[3]);
  return 0;
}

int vt_host_update(const char* arg) {
  // 0 only looks at what the host has sent; the count is bounded so that
  // 5 x n seconds stays a sensible wait (at most 5 minutes).
  int n = eng_read_int(arg ? arg : "");
  // Unlike settle, this moves to the nearest limit: 90 becomes 60 and ap_rcv gets 300.
  n = std::clamp(n, 0, 60);
  ap_rcv(5 * n);
  return 0;
}

int vt_term_enable(const char*) {
  dialog_log(9, "term_enable");
  tsf_clear_wrap();
  sess_reinit(1, 1);
  return 0;
}

// Makes one receive attempt and records the outcome. Received bytes are dropped, since only their
// arrival matters; a suspended or ended session also ends the wait.
int vt_term_wait(const char*) {
  vs_state& v = V();
  if (vt_sess_state().suspended) {
    v.wait_flag = 0;
    return 0;
  }
  uint8_t buf[PORT_SLOT_SIZE];
  if (session_end() != 0 || rf_rcv(buf, sizeof buf) > 0) v.wait_flag = 0;
  else v.wait_flag = 1;
  return 0;
}

int vt_term_test(const char* arg) {
  char f[2][DIALOG_FIELD_LEN] = {};
  if (split_args(arg, 2, f) != 2) {
    dialog_logf(0, "term_test >%s< bad args", arg);
    return -1;
  }
  std::string config = dialog_value(f[0]), screen = dialog_value(f[1]);
  dialog_logf(0, "term_test: config=%s screen=%s", config.c_str(), screen.c_str());
  int64_t size = 0;
  bool have_config = eng_svc().stat_file(config.c_str(), &size) == 0;
  bool have_screen = eng_svc().stat_file(screen.c_str(), &size) == 0;
  // Not returned at once, so that a missing screen file is logged in the same run.
  if (!have_config) dialog_log(0, "ERROR: can't read test config file");
  if (!have_screen) {
    dialog_log(0, "ERROR: can't read test screen file");
    return -1;
  }
  // Reached only with a readable screen file, so test mode needs both files.
  if (have_config) V().test_mode = 1;
  return have_config ? 0 : -1;
}
