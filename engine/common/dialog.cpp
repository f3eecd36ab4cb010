// Script interpreter: the polled step, jumps by rescanning, parameters and
// built-ins, the generic verbs and the support functions the emulation
// verbs use. See dialog.h for how the builds differ through the dialect.
//
// Layout of this file: module state; line and argument scanning; the
// parameter store; jumps; the generic verbs; table building; the step;
// support functions; dialects.
#include "dialog.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cfg_rec.h"
#include "dblog.h"
#include "eng_services.h"
#include "port.h"
#include "scanedit.h"
#include "term_setup.h"
#include "tip.h"

namespace {

constexpr int TERM_PORT = 11;  // terminal data port of the in-process link

struct dlg_state {
  dialog_dialect d;
  dialog_ctx own;
  dialog_ctx* cur = &own;
  bool open_pending = true;
  char introducer = '$';
  char result[DIALOG_RESULT_LEN] = {};
  char pending[DIALOG_PENDING_LEN] = {};
  bool input_pending = false;
  // Section mode.
  bool section = false;
  std::FILE* section_file = nullptr;
  long section_offset = 0;
  std::FILE* saved_fp = nullptr;
  int own_session_end = 0;
  int own_end_requests = 0;
  const cfg_rec* cfg = nullptr;
  int debug = 0;
  std::vector<dialog_verb> top, host, term;
};

dlg_state& st() {
  static dlg_state s;
  return s;
}

bool blank(unsigned char c) { return c <= 32 || c >= 128; }

void copy_cut(char* dst, size_t cap, const char* src) {
  if (!dst || cap == 0) return;
  size_t n = src ? std::strlen(src) : 0;
  if (n > cap - 1) n = cap - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

std::FILE* active_file() {
  dlg_state& s = st();
  return s.section ? s.section_file : s.cur->fp;
}

// Splits a line read from the script into verb and argument in place.
// False for a blank or comment line. For a line to run, the last character
// (the line end) is removed, as the device's reader did; the label search
// of a jump keeps it (`cut_end` false) and relies on the blank trimming, so
// that a label on a last line without line end is found whole.
bool parse_line(char* buf, char** verb, char** arg, bool cut_end = true) {
  char* p = buf;
  while (*p && blank(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0' || *p == '#') return false;
  size_t n = std::strlen(p);
  if (cut_end) p[n - 1] = '\0';
  char* v = p;
  while (*p && !blank(static_cast<unsigned char>(*p))) ++p;
  if (*p) *p++ = '\0';
  while (*p && blank(static_cast<unsigned char>(*p))) ++p;
  char* a = p;
  size_t an = std::strlen(a);
  while (an > 0 && blank(static_cast<unsigned char>(a[an - 1]))) a[--an] = '\0';
  *verb = v;
  *arg = a;
  return true;
}

// Scans an argument as "%[^,],%[^,],...,%[^;];" with n conversions: each
// field a non-empty run up to "," (the last up to ";"), cut to the field
// buffer. Returns the number of fields converted.
using field_buf = char[DIALOG_FIELD_LEN];
int scan_fields(const char* s, int n, field_buf* f) {
  for (int k = 0; k < n; ++k) {
    const char stop = (k == n - 1) ? ';' : ',';
    const char* e = s;
    while (*e && *e != stop) ++e;
    if (e == s) return k;
    size_t len = static_cast<size_t>(e - s);
    if (len > DIALOG_FIELD_LEN - 1) len = DIALOG_FIELD_LEN - 1;
    std::memcpy(f[k], s, len);
    f[k][len] = '\0';
    if (k == n - 1) return n;
    if (*e != ',') return k + 1;
    s = e + 1;
  }
  return n;
}

// Decimal number of a field, held within +-1e9 so that arithmetic on it
// cannot overflow.
long long num(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  if (v > 1000000000LL) v = 1000000000LL;
  if (v < -1000000000LL) v = -1000000000LL;
  return v;
}

int slot_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return 11 + (c - 'a');
  return -1;
}

size_t value_cap() {
  const dialog_dialect& d = st().d;
  return d.slot_size > 0 ? static_cast<size_t>(d.slot_size - 1) : static_cast<size_t>(DIALOG_HEAP_VALUE_MAX);
}

void free_parms(dialog_ctx& c) {
  for (std::string*& p : c.parm) {
    delete p;
    p = nullptr;
  }
}

int send_term(const uint8_t* buf, int n) {
  dlg_state& s = st();
  int r = s.d.term_send ? s.d.term_send(buf, n) : tip_snd(TERM_PORT, buf, n);
  if (r < 0) {
    ++dialog_session_end();
    return -1;
  }
  return 0;
}

int recv_term(void* buf, int cap) {
  dlg_state& s = st();
  if (s.d.term_recv) return s.d.term_recv(buf, cap);
  port_msg m;
  if (get_port(&m) != 1) return 0;
  int n = m.len < cap ? m.len : cap;
  if (n < 0) n = 0;
  std::memcpy(buf, m.data, static_cast<size_t>(n));
  return n;
}

int verb_missing(const char*, const dialog_verb* self) {
  dialog_logf(0, "%s: not available in this build", self && self->name ? self->name : "?");
  return -1;
}

// ---- Generic verbs -----------------------------------------------------------

int v_goto(const char* arg, const dialog_verb*) { return cmd_goto(arg); }

int v_onfail(const char* arg, const dialog_verb*) {
  dlg_state& s = st();
  if (!s.section) copy_cut(s.cur->onfail, sizeof s.cur->onfail, arg);
  return 0;
}

int v_exit(const char* arg, const dialog_verb*) {
  dialog_ctx& c = *st().cur;
  ++c.done;
  if (std::strcmp(arg, "fail") == 0) ++c.fail;
  else c.fail = 0;
  return 0;
}

int v_label(const char*, const dialog_verb*) { return 0; }

int v_log(const char* arg, const dialog_verb*) {
  db_log("%s", dialog_value(arg).c_str());
  return 0;
}

int v_sleep(const char* arg, const dialog_verb*) {
  int secs = static_cast<int>(num(arg));
  dialog_logf(9, "sleep %d seconds", secs);
  if (secs <= 0) return 0;
  eng_svc().wait_ms(static_cast<uint64_t>(secs) * 1000u);
  return 0;
}

int v_parmchar(const char* arg, const dialog_verb*) {
  if (arg[0] == '\0') return 0;
  st().introducer = arg[0];
  dialog_logf(1, "parmchar=%c<", arg[0]);
  return 0;
}

std::string dash_or_value(const char* f) { return std::strcmp(f, "-") == 0 ? std::string() : dialog_value(f); }

int v_setparm(const char* arg, const dialog_verb*) {
  field_buf f[2];
  if (scan_fields(arg, 2, f) != 2) {
    dialog_log(0, "setparm: bad args");
    return -1;
  }
  return dialog_setparm(f[0], dash_or_value(f[1]).c_str());
}

int v_concat(const char* arg, const dialog_verb*) {
  field_buf f[2];
  if (scan_fields(arg, 2, f) != 2) {
    dialog_log(0, "concat: bad args");
    return -1;
  }
  std::string v = dialog_parm_str(f[0]) + dash_or_value(f[1]);
  return dialog_setparm(f[0], v.c_str());
}

int v_insert(const char* arg, const dialog_verb*) {
  field_buf f[2];
  if (scan_fields(arg, 2, f) != 2) {
    dialog_log(0, "insert: bad args");
    return -1;
  }
  std::string v = dash_or_value(f[1]) + dialog_parm_str(f[0]);
  return dialog_setparm(f[0], v.c_str());
}

int v_modify(const char* arg, const dialog_verb*) {
  field_buf f[3];
  if (scan_fields(arg, 3, f) != 3) {
    dialog_log(0, "modify: bad args");
    return -1;
  }
  long long v = num(dialog_parm_str(f[0]).c_str());
  long long n = num(f[2]);
  if (f[1][0] == '+') v += n;
  else if (f[1][0] == '-') v -= n;
  // Any other op stores the parameter's own number.
  return dialog_setparm(f[0], std::to_string(v).c_str());
}

int v_equal(const char* arg, const dialog_verb*) {
  field_buf f[3];
  if (scan_fields(arg, 3, f) != 3) {
    dialog_log(0, "equal: bad args");
    return -1;
  }
  std::string want = std::strcmp(f[1], "-") == 0 ? std::string() : std::string(f[1]);
  if (dialog_parm_str(f[0]) == want) return cmd_goto(f[2]);
  return 0;
}

int v_compare(const char* arg, const dialog_verb*) {
  field_buf f[4];
  if (scan_fields(arg, 4, f) != 4) {
    dialog_log(0, "equal: bad args");
    return -1;
  }
  std::string a = dialog_parm_str(f[0]);
  std::string b = std::strcmp(f[2], "NULL") == 0 ? std::string() : std::string(f[2]);
  long long na = num(a.c_str()), nb = num(b.c_str());
  const std::string op = f[1];
  bool jump = false;
  if (op == "$=") jump = a == b;
  else if (op == "$!=") jump = a != b;
  else if (op == "=") jump = na == nb;
  else if (op == "!=") jump = na != nb;
  else if (op == "<") jump = na < nb;
  else if (op == ">") jump = na > nb;
  return jump ? cmd_goto(f[3]) : 0;
}

// Splits the argument of `host` and `term` into the sub-verb (cut to the
// buffer) and the sub-verb's argument, which it returns.
const char* split_sub(const char* arg, char (&sub)[DIALOG_FIELD_LEN]) {
  const char* p = arg;
  size_t n = 0;
  while (*p && !blank(static_cast<unsigned char>(*p))) {
    if (n < sizeof sub - 1) sub[n++] = *p;
    ++p;
  }
  sub[n] = '\0';
  while (*p && blank(static_cast<unsigned char>(*p))) ++p;
  return p;
}

int dispatch(dialog_table t, const char* arg) {
  char sub[DIALOG_FIELD_LEN];
  const char* p = split_sub(arg, sub);
  const dialog_verb* v = dialog_lookup(t, sub);
  if (!v || !v->fn) {
    dialog_log(0, arg);
    return -1;
  }
  return v->fn(p, v);
}

int v_host(const char* arg, const dialog_verb*) { return dispatch(dialog_table::host, arg); }
int v_term(const char* arg, const dialog_verb*) { return dispatch(dialog_table::term, arg); }

int v_host_copy(const char* arg, const dialog_verb*) {
  const dialog_dialect& d = st().d;
  field_buf f[4];
  if (scan_fields(arg, 4, f) != 4) {
    dialog_log(0, "host_copy: bad args");
    return 1;
  }
  long long row = num(f[0]), col = num(f[1]), len = num(f[2]);
  int rows = 0, cols = 0;
  const char* screen = d.host_screen ? d.host_screen(&rows, &cols) : nullptr;
  const long long size = screen && rows > 0 && cols > 0 ? static_cast<long long>(rows) * cols : 0;
  const long long pos = row * 80 + col;
  // The position is checked against the real screen as well as the 1920
  // cells of the script form, so the copy never starts outside the buffer.
  if (row < 0 || col < 0 || pos < 0 || pos > 1920 || pos >= size) {
    dialog_log(0, "host_copy: invalid row/col spec");
    return 1;
  }
  if (len < 1 || len > 80) {
    dialog_log(0, "host_copy: invalid length spec");
    return 1;
  }
  if (len > size - pos) len = size - pos;
  std::string text(screen + pos, static_cast<size_t>(len));
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u >= 127) c = ' ';
  }
  return dialog_setparm(f[3], text.c_str()) < 0 ? -1 : 0;
}

int v_host_state(const char* arg, const dialog_verb*) {
  const dialog_dialect& d = st().d;
  field_buf f[2];
  if (scan_fields(arg, 2, f) != 2) {
    dialog_log(0, "host_state: bad args");
    return 1;
  }
  dialog_logf(9, "host_state (%s)", f[0]);
  if (d.host_state_is && d.host_state_is(f[0])) return cmd_goto(f[1]);
  return 0;
}

int v_term_clear(const char*, const dialog_verb*) {
  uint8_t buf[16];
  int n = clearall(buf, sizeof buf);
  if (n <= 0) return -1;
  return send_term(buf, n);
}

int v_term_display(const char* arg, const dialog_verb*) {
  const dialog_dialect& d = st().d;
  field_buf f[2];
  if (scan_fields(arg, 2, f) != 2) {
    dialog_logf(0, "display >%s< bad args", arg);
    return -1;
  }
  tip_ident id = tip_last_ident();
  int row = static_cast<int>(num(f[0]));
  std::string text = dialog_value(f[1]);
  if (row > id.rows) {
    dialog_logf(0, "display >%s< invalid row (Max %d)", arg, id.rows);
    if (d.display_strict) return -1;
    row = id.rows;
  }
  if (id.cols >= 0 && text.size() > static_cast<size_t>(id.cols)) {
    dialog_logf(0, "display >%s< invalid width (Max %d)", arg, id.cols);
    if (d.display_strict) return -1;
    text.resize(static_cast<size_t>(id.cols));
  }
  uint8_t buf[300];
  int n = tip_enc_put(buf, sizeof buf, row, 1, text.data(), text.size());
  if (n <= 0) return -1;
  return send_term(buf, n);
}

int term_get(const char* arg, bool noecho) {
  dlg_state& s = st();
  field_buf f[4];
  if (scan_fields(arg, 4, f) != 4) {
    dialog_logf(0, "input >%s< bad args", arg);
    return -1;
  }
  copy_cut(s.pending, sizeof s.pending, f[0]);
  int row = static_cast<int>(num(f[1])), col = static_cast<int>(num(f[2])), len = static_cast<int>(num(f[3]));
  uint8_t buf[32];
  int n = noecho ? tip_enc_get_noecho(buf, sizeof buf, row, col, len) : tip_enc_get(buf, sizeof buf, row, col, len);
  if (n <= 0) {
    // A row, column or length the get-field command cannot carry: the
    // script's fault, not the link's, so the session goes on.
    dialog_logf(0, "input >%s< bad args", arg);
    return -1;
  }
  int r = send_term(buf, n);
  if (r == 0) {
    s.input_pending = true;
    s.cur->fail = 0;
    dialog_session_end() = 0;
    return 0;
  }
  s.cur->fail = 1;
  dialog_session_end() = 1;
  return -1;
}

int v_term_input(const char* arg, const dialog_verb*) { return term_get(arg, false); }
int v_term_noecho(const char* arg, const dialog_verb*) { return term_get(arg, true); }

int v_term_logoff(const char*, const dialog_verb*) {
  const dialog_dialect& d = st().d;
  if (d.hotkey_suspended && d.hotkey_suspended()) return 0;
  uint8_t buf[8];
  int n = tip_enc_end(buf, sizeof buf);
  if (n <= 0) return -1;
  return send_term(buf, n);
}

// ---- Tables ------------------------------------------------------------------

void build_tables() {
  dlg_state& s = st();
  s.top = {{"goto", v_goto},       {"onfail", v_onfail},   {"exit", v_exit},       {"host", v_host},
           {"term", v_term},       {"session", verb_missing}, {"label", v_label},  {"log", v_log},
           {"sleep", v_sleep},     {"equal", v_equal},     {"compare", v_compare}, {"setparm", v_setparm},
           {"modify", v_modify},   {"concat", v_concat},   {"insert", v_insert},   {"settle", verb_missing},
           {"parmchar", v_parmchar}, {nullptr, nullptr}};
  s.host = {{"on", verb_missing},     {"off", verb_missing},  {"send", verb_missing}, {"scan", verb_missing},
            {"copy", v_host_copy},    {"state", v_host_state}, {"update", verb_missing}, {nullptr, nullptr}};
  const char* last = s.d.last_term_verb && *s.d.last_term_verb ? s.d.last_term_verb : "beep";
  s.term = {{"clear", v_term_clear},   {"enable", verb_missing}, {"logoff", v_term_logoff},
            {"display", v_term_display}, {"input", v_term_input}, {"noecho", v_term_noecho},
            {"wait", verb_missing},    {last, verb_missing},     {nullptr, nullptr}};
}

std::vector<dialog_verb>& table_of(dialog_table t) {
  dlg_state& s = st();
  switch (t) {
    case dialog_table::host: return s.host;
    case dialog_table::term: return s.term;
    default: return s.top;
  }
}

void close_script(dialog_ctx& c) {
  if (st().section) return;  // the section's file belongs to its caller
  if (c.fp) std::fclose(c.fp);
  c.fp = nullptr;
}

}  // namespace

// ---- Set-up ------------------------------------------------------------------

dialog_ctx::~dialog_ctx() {
  free_parms(*this);
  if (fp) std::fclose(fp);
}

void dialog_init(const dialog_dialect& dialect) {
  dialog_reset();
  dlg_state& s = st();
  s.d = dialect;
  build_tables();
  for (const dialog_verb_reg* r = dialect.verbs; r && r->name; ++r)
    if (dialog_register(r->table, r->name, r->fn) < 0) db_log("ERROR: dialog_init: verb '%s' not in its table", r->name);
}

const dialog_dialect& dialog_get_dialect() { return st().d; }

void dialog_begin(const char* path) {
  dialog_ctx& c = *st().cur;
  copy_cut(c.path, sizeof c.path, path);
  c.line = 0;
  free_parms(c);
}

void dialog_set_config(const cfg_rec* rec) { st().cfg = rec; }
void dialog_set_debug(int level) { st().debug = level; }
int dialog_get_debug() { return st().debug; }
dialog_ctx* dialog_current() { return st().cur; }
void dialog_use(dialog_ctx* ctx) { st().cur = ctx ? ctx : &st().own; }

void dialog_reset() {
  dlg_state& s = st();
  s.section = false;
  s.section_file = nullptr;
  s.saved_fp = nullptr;
  if (s.own.fp) std::fclose(s.own.fp);
  free_parms(s.own);
  s.own.fp = nullptr;
  std::memset(s.own.path, 0, sizeof s.own.path);
  std::memset(s.own.onfail, 0, sizeof s.own.onfail);
  s.own.done = s.own.fail = s.own.line = 0;
  s.cur = &s.own;
  s.open_pending = true;
  s.introducer = '$';
  s.result[0] = '\0';
  s.pending[0] = '\0';
  s.input_pending = false;
  s.own_session_end = 0;
  s.own_end_requests = 0;
  if (s.top.empty()) build_tables();
}

int& dialog_session_end() {
  dlg_state& s = st();
  return s.d.session_end ? *s.d.session_end : s.own_session_end;
}
int& dialog_end_requests() {
  dlg_state& s = st();
  return s.d.end_requests ? *s.d.end_requests : s.own_end_requests;
}

char dialog_parmchar() { return st().introducer; }
bool dialog_input_pending() { return st().input_pending; }
const char* dialog_pending_name() { return st().pending; }

const dialog_verb* dialog_lookup(dialog_table t, const char* name) {
  if (!name) return nullptr;
  for (const dialog_verb& v : table_of(t))
    if (v.name && std::strcmp(v.name, name) == 0) return &v;
  return nullptr;
}

const dialog_verb* dialog_table_of(dialog_table t) { return table_of(t).data(); }

int dialog_register(dialog_table t, const char* name, dialog_fn fn) {
  if (!name) return -1;
  for (dialog_verb& v : table_of(t))
    if (v.name && std::strcmp(v.name, name) == 0) {
      v.fn = fn ? fn : verb_missing;
      return 0;
    }
  return -1;
}

// ---- Logging -----------------------------------------------------------------

void dialog_log(int level, const char* text) {
  dlg_state& s = st();
  if (s.debug < level) return;
  if (s.d.session_mode && s.d.session_mode()) db_log("%s", text);
  else db_log("L%d: %s", s.cur->line, text);
}

void dialog_log_raw(int level, const char* text) {
  if (st().debug >= level) db_log("%s", text);
}

void dialog_logf(int level, const char* fmt, ...) {
  if (st().debug < level) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  dialog_log(level, buf);
}

// ---- Parameters --------------------------------------------------------------

int dialog_setparm(const char* name, const char* value) {
  dlg_state& s = st();
  const char n = name ? name[0] : '\0';
  std::string v = value ? value : "";
  if (v.size() > value_cap()) v.resize(value_cap());
  int slot = slot_of(n);
  if (slot >= 0) {
    std::string*& p = s.cur->parm[slot];
    if (!p) p = new std::string;
    *p = v;
    return 0;
  }
  if (s.d.result_parm) {
    copy_cut(s.result, sizeof s.result, v.c_str());
    return 0;
  }
  char msg[40];
  std::snprintf(msg, sizeof msg, "Invalid parameter: %c", n ? n : '?');
  dialog_log_raw(0, msg);
  return -1;
}

int dialog_parm(const char* name, char* out, size_t cap) {
  std::string v;
  int r = 0;
  dlg_state& s = st();
  const dialog_dialect& d = s.d;
  const cfg_rec* cfg = s.cfg;
  const char n = name ? name[0] : '\0';
  int slot = slot_of(n);
  if (slot >= 0) {
    if (s.cur->parm[slot]) v = *s.cur->parm[slot];
  } else if (n == '*' && d.result_parm) {
    v = s.result;
  } else if (n != '\0' && d.builtins && std::strchr(d.builtins, n)) {
    char buf[DIALOG_RESULT_LEN] = {};
    if (d.builtin && d.builtin(n, buf, sizeof buf)) {
      v = buf;
    } else {
      switch (n) {
        case 'A': v = std::to_string(cfg ? cfg->autologinname : 0); break;
        case 'B': v = std::to_string(cfg ? cfg->autologinpassword : 0); break;
        case 'H': v = "0"; break;
        case 'I': {
          uint8_t ip[4];
          char dotted[20] = {};
          if (eng_svc().own_ipv4(ip)) std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
          char l = name[1];
          if (l >= 'A' && l <= 'D') {
            char tail[20];
            ip_tail(l - 'A', dotted, tail, sizeof tail);
            v = tail;
          }
          break;
        }
        case 'L': break;
        case 'M': {
          uint8_t mac[6];
          if (eng_svc().own_mac(mac)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                          mac[5]);
            v = hex;
          }
          break;
        }
        case 'N': v = cfg ? cfg->AutoNamePrompt : ""; break;
        case 'P': v = cfg ? cfg->AutoPwd : ""; break;
        case 'S': v = "0"; break;
        case 'T': v = std::to_string(port_get_term() - 63); break;
        case 'U': v = cfg ? cfg->AutoName : ""; break;
        case 'W': v = cfg ? cfg->AutoPwdPrompt : ""; break;
        default: break;
      }
    }
  } else {
    char msg[40];
    std::snprintf(msg, sizeof msg, "Invalid parameter: %c", n ? n : '?');
    dialog_log_raw(0, msg);
    r = -1;
  }
  if (out && cap) copy_cut(out, cap, v.c_str());
  return r;
}

std::string dialog_parm_str(const char* name) {
  std::vector<char> buf(DIALOG_HEAP_VALUE_MAX + 1);
  dialog_parm(name, buf.data(), buf.size());
  return buf.data();
}

std::string dialog_value(const char* field) {
  if (!field) return {};
  if (field[0] != '\0' && field[0] == st().introducer) return dialog_parm_str(field + 1);
  return field;
}

// ---- Jumps -------------------------------------------------------------------

int cmd_goto(const char* label) {
  dlg_state& s = st();
  dialog_ctx& c = *s.cur;
  const std::string lab = dialog_value(label);
  dialog_logf(9, "GOTO (%s)", lab.c_str());
  std::FILE* f = active_file();
  if (f) {
    if (s.section) std::fseek(f, s.section_offset, SEEK_SET);
    else std::rewind(f);
    c.line = 0;
    char buf[DIALOG_LINE_BUF];
    while (std::fgets(buf, sizeof buf, f)) {
      ++c.line;
      char *verb, *arg;
      if (!parse_line(buf, &verb, &arg, false)) continue;
      if (std::strcmp(verb, "label") == 0 && lab == arg) return 0;
    }
  }
  dialog_logf(0, "ERROR: cmd_goto(%s) not found", lab.c_str());
  ++c.fail;
  ++c.done;
  return -1;
}

// ---- The step ----------------------------------------------------------------

namespace {

// One piece as a step reads it (into its own buffer; a NUL ends the text as
// it does in the line the step reads), and as a jump's label search reads
// it.
dialog_line_reading read_piece(std::string_view piece) {
  dialog_line_reading r;
  char buf[DIALOG_LINE_BUF] = {};
  std::memcpy(buf, piece.data(), std::min(piece.size(), sizeof buf - 1));
  char whole[DIALOG_LINE_BUF];
  std::memcpy(whole, buf, sizeof buf);
  char *verb, *arg;
  if (parse_line(whole, &verb, &arg, false) && std::strcmp(verb, "label") == 0) r.label = arg;
  if (!parse_line(buf, &verb, &arg)) return r;
  r.how = dialog_line_reading::kind::runs;
  r.verb = verb;
  r.arg = arg;
  if (r.verb == "host" || r.verb == "term") {
    char sub[DIALOG_FIELD_LEN];
    r.sub_arg = split_sub(arg, sub);
    r.sub = sub;
  }
  return r;
}

}  // namespace

dialog_line_reading dialog_read_line(std::string_view line) {
  if (line.size() > static_cast<size_t>(DIALOG_LINE_BUF - 1)) {
    dialog_line_reading r;
    r.how = dialog_line_reading::kind::pieces;
    return r;
  }
  return read_piece(line);
}

std::vector<dialog_line_reading> dialog_read_pieces(std::string_view line) {
  std::vector<dialog_line_reading> pieces;
  const size_t cap = static_cast<size_t>(DIALOG_LINE_BUF - 1);
  for (size_t at = 0; at < line.size(); at += cap) pieces.push_back(read_piece(line.substr(at, cap)));
  return pieces;
}

int dialog_step() {
  dlg_state& s = st();
  dialog_ctx& c = *s.cur;
  // The configured script is opened at the first step of the program's own
  // context; a step of another context (a filter section that runs first)
  // must not use it up.
  if (s.open_pending && s.cur == &s.own) {
    s.open_pending = false;
    c.fp = eng_svc().open_file(c.path, "r");
    if (!c.fp) {
      dialog_logf(0, "ERROR: file '%s' not readable", c.path);
      ++c.fail;
      return 1;
    }
    c.done = 0;
    c.fail = 0;
  }
  std::FILE* f = active_file();
  char buf[DIALOG_LINE_BUF];
  if (f) {
    if (dialog_session_end() != 0 || c.done != 0 || !std::fgets(buf, sizeof buf, f)) {
      close_script(c);
    } else {
      ++c.line;
      char *verb, *arg;
      if (!parse_line(buf, &verb, &arg)) return 0;
      if (!s.d.verb_trace && s.debug > 8) {
        if (*arg) db_log("L%d: '%s %s'", c.line, verb, arg);
        else db_log("L%d: '%s'", c.line, verb);
      }
      if (s.d.filter_sections && s.section && std::strncmp(verb, "filter", 6) == 0) {
        if (s.d.filter_end) s.d.filter_end();
        else ++c.done;
      } else if (const dialog_verb* v = dialog_lookup(dialog_table::top, verb); !v) {
        dialog_logf(0, ">%s< unknown command", verb);
      } else {
        if (s.d.verb_trace) dialog_logf(6, "verb=%s< cmd=%s<", verb, arg);
        if (v->fn(arg, v) < 0) {
          if (static_cast<unsigned char>(c.onfail[0]) > ' ') {
            cmd_goto(c.onfail);
          } else {
            ++c.done;
            ++c.fail;
            dialog_log(0, "FAILED: no onfail label");
          }
        }
      }
    }
  }
  if (dialog_session_end() != 0) c.fail = 1;
  return c.fail != 0 ? 1 : 0;
}

// ---- Terminal input ----------------------------------------------------------

int term_input_done() {
  dlg_state& s = st();
  // The whole reply is read: an input reply can carry far more than the 80
  // bytes of a short terminal message.
  std::vector<uint8_t> buf(PORT_DATA_MAX);
  int n = recv_term(buf.data(), static_cast<int>(buf.size()));
  if (n < 0) {
    ++dialog_session_end();
    return -1;
  }
  if (n == 0) return -1;
  tip_reply r;
  tip_decode(buf.data(), static_cast<size_t>(n), &r);
  if (r.cmd != 'G') return -1;
  std::string v(reinterpret_cast<const char*>(r.data), r.data ? static_cast<size_t>(r.size) : 0);
  dialog_setparm(s.pending, v.c_str());
  s.input_pending = false;
  if (s.cfg) {
    int code = tip_configured_key(s.cfg->endkey);
    if (code >= 0 && r.key == code) ++dialog_end_requests();
  }
  return 0;
}

// ---- Sections ----------------------------------------------------------------

void dialog_section_enter(std::FILE* file, long offset) {
  dlg_state& s = st();
  s.section = true;
  s.section_file = file;
  s.section_offset = offset;
  s.cur->line = 0;
  if (file) std::fseek(file, offset, SEEK_SET);
}

void dialog_section_leave() {
  dlg_state& s = st();
  s.section = false;
  s.section_file = nullptr;
}

bool dialog_in_section() { return st().section; }

// ---- Support functions -------------------------------------------------------

// Characters go into field 1 up to ",", then field 2, and so on. The count
// returned: at ";" the fields started (the last included); at the end of the
// text the commas seen (a last field without ";" is filled but not
// counted); n once an n-th comma is reached. A field that gets no
// characters keeps what the caller put there.
int split_args_cap(const char* text, int n, char* const* fields, size_t field_cap) {
  if (n < 1 || !text || !fields || field_cap == 0) return 0;
  std::vector<bool> got(static_cast<size_t>(n), false);
  int i = 0;
  size_t k = 0;
  int result = -1;
  auto finish = [&]() {
    if (got[static_cast<size_t>(i)]) fields[i][k] = '\0';
  };
  for (const char* p = text;; ++p) {
    if (*p == '\0') {
      finish();
      result = i;
      break;
    }
    if (*p == ',') {
      finish();
      if (++i >= n) {
        result = n;
        break;
      }
      k = 0;
      continue;
    }
    if (*p == ';') {
      finish();
      result = i + 1;
      break;
    }
    if (k < field_cap - 1) {
      fields[i][k++] = *p;
      got[static_cast<size_t>(i)] = true;
    }
  }
  if (st().d.decode_args)
    for (int j = 0; j < result; ++j)
      if (got[static_cast<size_t>(j)]) esc_decode(fields[j], fields[j], field_cap);
  return result;
}

int split_args(const char* text, int n, char (*fields)[DIALOG_FIELD_LEN]) {
  if (n < 1 || !fields) return 0;
  std::vector<char*> ptrs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ptrs[static_cast<size_t>(i)] = fields[i];
  return split_args_cap(text, n, ptrs.data(), DIALOG_FIELD_LEN);
}

int ps_find_text(const char* pattern, char* area, int length) {
  if (!area || length < 0) length = 0;
  const size_t plen = pattern ? std::strlen(pattern) : 0;
  if (plen == 0) {
    for (int i = 0; i < length; ++i)
      if (!blank(static_cast<unsigned char>(area[i]))) return 0;
    return 1;
  }
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(area[i]);
    if (c < 32 || c > 127) area[i] = ' ';
    if (static_cast<size_t>(i) + 1 >= plen && std::memcmp(area + i + 1 - plen, pattern, plen) == 0) return 1;
  }
  return 0;
}

void ip_tail(int n, const char* address, char* out, size_t cap) {
  if (!out || cap == 0) return;
  out[0] = '\0';
  if (!address) return;
  const char* p = address;
  for (int k = 0; k < n; ++k) {
    p = std::strchr(p, '.');
    if (!p) return;
    ++p;
  }
  copy_cut(out, cap, p);
}

// ---- Secret arguments ----------------------------------------------------------

namespace {
dialog_secret_key& secret_key() {
  static dialog_secret_key k;
  return k;
}
uint8_t mask_at(size_t i) {
  const dialog_secret_key& k = secret_key();
  return static_cast<uint8_t>(k.base ^ ((i * k.step + k.add) & 0xFF));
}
}  // namespace

void dialog_set_secret_key(const dialog_secret_key& key) { secret_key() = key; }

dialog_secret_key dialog_get_secret_key() { return secret_key(); }

int dialog_set_secret_key_text(const char* hex) {
  if (!hex || std::strlen(hex) != 6) return -1;
  uint8_t b[3];
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = hex[i * 2 + k];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
      v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    b[i] = static_cast<uint8_t>(v);
  }
  secret_key() = dialog_secret_key{b[0], b[1], b[2]};
  return 0;
}

void dialog_use_configured_key(const char* script_key) {
  if (!script_key || !script_key[0]) {
    dialog_set_secret_key(dialog_secret_key{});
  } else if (dialog_set_secret_key_text(script_key) != 0) {
    dialog_set_secret_key(dialog_secret_key{});
    db_log("%s", "script_key: not six hexadecimal digits; the built-in key holds");
  }
}

std::string dialog_scramble(const char* plain) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "~^";
  for (size_t i = 0; plain && plain[i]; ++i) {
    uint8_t b = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ mask_at(i));
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string dialog_unscramble(const char* arg) {
  if (!arg) return {};
  if (std::strncmp(arg, "~^", 2) != 0) return arg;
  const char* h = arg + 2;
  size_t n = std::strlen(h);
  if (n % 2 != 0) return arg;
  std::string out;
  for (size_t i = 0; i < n; i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(h[i])) || !std::isxdigit(static_cast<unsigned char>(h[i + 1])))
      return arg;
    auto val = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10); };
    uint8_t b = static_cast<uint8_t>(val(h[i]) * 16 + val(h[i + 1]));
    b ^= mask_at(i / 2);
    if (b == 0) return arg;
    out += static_cast<char>(b);
  }
  return out;
}

// ---- Dialects --------------------------------------------------------------------

namespace {
// The VT build's session engine never sets the host-update, scan and port
// values, so they read as 0, 0 and 0 - 63.
int vt_builtin(char name, char* out, size_t cap) {
  const char* v = nullptr;
  if (name == 'H' || name == 'S') v = "0";
  else if (name == 'T') v = "-63";
  if (!v) return 0;
  copy_cut(out, cap, v);
  return 1;
}
}  // namespace

dialog_dialect dialog_dialect_5250() {
  dialog_dialect d;
  d.name = "5250";
  d.result_parm = true;
  d.builtins = "ABHILMNPSTUW";
  d.last_term_verb = "beep";
  return d;
}

dialog_dialect dialog_dialect_vt() {
  dialog_dialect d;
  d.name = "VT";
  d.result_parm = false;
  d.display_strict = true;
  d.filter_sections = true;
  d.verb_trace = true;
  d.builtins = "ABHIMNPSTUW";
  d.last_term_verb = "test";
  d.builtin = vt_builtin;
  return d;
}

dialog_dialect dialog_dialect_3270() {
  dialog_dialect d;
  d.name = "3270";
  d.result_parm = false;
  d.slot_size = DIALOG_SLOT_FIXED;
  d.decode_args = true;
  d.builtins = "ABHILMNPSTUW";
  d.last_term_verb = "test";
  return d;
}
