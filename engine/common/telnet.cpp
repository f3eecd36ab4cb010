// The telnet client: option table, negotiation, record receive and send,
// and the TERMINAL-TYPE, NEW-ENVIRON and TN3270E sub-negotiations.
//
// How the parts fit:
//   - g_tn holds the whole client state (one session per process).
//   - ctn_recv() gathers the carry-over of the previous call and up to 1024
//     new bytes in the receive buffer and hands them to scan(). scan() cuts
//     data bytes into the record buffer and handles telnet commands; the
//     answers they need are collected (answer_put) and sent in one call
//     afterwards, then our outstanding requests (negotiate). An incomplete
//     command at the end of the bytes is kept as the carry-over; bytes after
//     an IAC EOR stay in the receive buffer as the next record.
//   - ctn_send() sends outstanding requests, then the data through a small
//     staging buffer (0xFF doubled, IAC EOR appended while our EOR is on).
//   - send_all() is the one place that talks to the send callback: it
//     retries short sends until the bytes are out or the link stalls for
//     CTN_SEND_DEADLINE_MS.
// Every byte from the host is checked against the buffer it goes into; a
// record or a split command that does not fit ends the session with
// CTN_ERR_OVERFLOW instead of overrunning.
#include "telnet.h"

#include <cstdio>
#include <cstring>

#include "dblog.h"
#include "eng_services.h"
#include "tnenv.h"

namespace {

// NEW-ENVIRON (RFC 1572) and TN3270E (RFC 2355) codes.
constexpr uint8_t ENV_IS = 0;
constexpr uint8_t ENV_SEND = 1;
constexpr uint8_t ENV_VAR = 0;
constexpr uint8_t ENV_VALUE = 1;
constexpr uint8_t ENV_ESC = 2;
constexpr uint8_t ENV_USERVAR = 3;
constexpr uint8_t TTYPE_IS = 0;
constexpr uint8_t TTYPE_SEND = 1;
constexpr uint8_t TNE_CONNECT = 1;
constexpr uint8_t TNE_DEVICE_TYPE = 2;
constexpr uint8_t TNE_FUNCTIONS = 3;
constexpr uint8_t TNE_IS = 4;
constexpr uint8_t TNE_REJECT = 6;
constexpr uint8_t TNE_REQUEST = 7;
constexpr uint8_t TNE_SEND = 8;

constexpr int OPT_COUNT = 12;
constexpr int SIDE_OURS = 1;
constexpr int SIDE_HOST = 0;
constexpr int NEGO_IDLE = 0;
constexpr int NEGO_SETTLED = 1;
constexpr int NEGO_OUTSTANDING = 2;

struct ctn_entry {
  uint8_t code;  // CTN_DISABLED when disabled
  uint8_t orig;  // the code the entry was made for
  uint8_t side;
  int8_t state;
  int8_t nego;
  int8_t req;
};

constexpr ctn_entry k_options[OPT_COUNT] = {
    {TNO_EOR, TNO_EOR, SIDE_OURS, 0, 0, -1},
    {TNO_EOR, TNO_EOR, SIDE_HOST, 0, 0, -1},
    {TNO_BINARY, TNO_BINARY, SIDE_OURS, 0, 0, -1},
    {TNO_BINARY, TNO_BINARY, SIDE_HOST, 0, 0, -1},
    {TNO_ECHO, TNO_ECHO, SIDE_OURS, 0, 0, -1},
    {TNO_ECHO, TNO_ECHO, SIDE_HOST, 0, 0, -1},
    {TNO_SGA, TNO_SGA, SIDE_HOST, 0, 0, -1},
    {TNO_SGA, TNO_SGA, SIDE_OURS, 0, 0, -1},
    {TNO_TTYPE, TNO_TTYPE, SIDE_OURS, 0, 0, -1},
    {TNO_NEW_ENVIRON, TNO_NEW_ENVIRON, SIDE_OURS, 0, 0, -1},
    {TNO_TN3270E, TNO_TN3270E, SIDE_OURS, 0, 0, -1},
    {TNO_TN3270E, TNO_TN3270E, SIDE_HOST, 0, 0, -1},
};

constexpr int STAGE_FLUSH = 512;
constexpr int ANSWER_MAX = 4096;

struct ctn_state {
  bool open = false;
  bool failed = false;  // a record or command overflowed: the session is over
  ctn_send_fn send = nullptr;
  ctn_recv_fn recv = nullptr;
  char ttype[CTN_TTYPE_MAX + 1] = {};
  char devtype[CTN_DEVNAME_MAX + 1] = {};
  char devname[CTN_DEVNAME_MAX + 1] = {};

  uint8_t rbuf[CTN_CARRY_MAX + CTN_READ_SIZE] = {};
  uint8_t carry[CTN_CARRY_MAX] = {};
  int carry_len = 0;
  uint8_t rec[CTN_RECORD_MAX] = {};
  int rec_len = 0;

  bool got_eor = false;  // the last scan ended at IAC EOR
  int eor_start = 0;     // start of a further record in rbuf
  int eor_len = 0;       // its byte count (0: none)

  bool tn3270e = false;
  bool new_environ = false;
  bool ttype_sent = false;

  char env_key[64] = "default";
  tnenv_set env;
  ctn_entry opt[OPT_COUNT];

  uint8_t answer[ANSWER_MAX] = {};
  int answer_len = 0;
  bool answer_failed = false;

  int debug = 0;

  ctn_state() { std::memcpy(opt, k_options, sizeof opt); }
};

ctn_state g_tn;

ctn_entry* find_entry(uint8_t code, int side) {
  if (code == CTN_DISABLED) return nullptr;
  for (ctn_entry& e : g_tn.opt) {
    if (e.code == code && e.side == side) return &e;
  }
  return nullptr;
}

void reset_options() {
  for (ctn_entry& e : g_tn.opt) {
    e.state = 0;
    e.nego = NEGO_IDLE;
    e.req = -1;
  }
}

// Hands `n` bytes to the send callback, retrying short sends. Returns the
// number of bytes that went out (== n on success).
int send_all(const uint8_t* p, int n) {
  if (!g_tn.send) return 0;
  eng_services& svc = eng_svc();
  int sent = 0;
  uint32_t last_progress = svc.ticks_ms();
  while (sent < n) {
    int r = g_tn.send(p + sent, n - sent, 0);
    if (r < 0) break;
    if (r > n - sent) r = n - sent;  // a callback may not claim more than asked
    if (r > 0) {
      sent += r;
      last_progress = svc.ticks_ms();
      continue;
    }
    if (svc.ticks_ms() - last_progress >= CTN_SEND_DEADLINE_MS) break;
    svc.sleep_ms(5);
  }
  return sent;
}

// --- answers collected during one scan ---------------------------------

void answer_flush() {
  if (g_tn.answer_len == 0) return;
  int n = g_tn.answer_len;
  g_tn.answer_len = 0;
  if (g_tn.debug >= 8) {
    db_log("ctn_recv: answer %d bytes", n);
    db_hex(g_tn.answer, n);
  }
  if (send_all(g_tn.answer, n) != n) g_tn.answer_failed = true;
}

void answer_put(const uint8_t* p, int n) {
  if (n > ANSWER_MAX) return;  // no answer is ever this long
  if (g_tn.answer_len + n > ANSWER_MAX) answer_flush();
  std::memcpy(g_tn.answer + g_tn.answer_len, p, static_cast<size_t>(n));
  g_tn.answer_len += n;
}

void answer_cmd(uint8_t cmd, uint8_t code) {
  const uint8_t a[3] = {TN_IAC, cmd, code};
  answer_put(a, 3);
}

// A small bounded builder for sub-negotiation answers.
struct sb_builder {
  uint8_t buf[ANSWER_MAX];
  int len = 0;
  bool overflow = false;
  void raw(uint8_t b) {
    if (len < ANSWER_MAX) buf[len++] = b;
    else overflow = true;
  }
  // Data byte inside a sub-negotiation: IAC is doubled.
  void data(uint8_t b) {
    if (b == TN_IAC) raw(TN_IAC);
    raw(b);
  }
  void text(const char* s) {
    for (; *s; ++s) data(static_cast<uint8_t>(*s));
  }
  // NEW-ENVIRON name or value: the type codes and ESC are escaped with ESC
  // (RFC 1572), IAC doubled.
  void env_text(const char* s) {
    for (; *s; ++s) {
      uint8_t b = static_cast<uint8_t>(*s);
      if (b == ENV_VAR || b == ENV_VALUE || b == ENV_ESC || b == ENV_USERVAR) raw(ENV_ESC);
      data(b);
    }
  }
};

// --- option negotiation --------------------------------------------------

// Sends the outstanding requests of ours in one call. 0, or CTN_ERR_ANSWER.
int negotiate() {
  uint8_t buf[3 * OPT_COUNT];
  int n = 0;
  for (ctn_entry& e : g_tn.opt) {
    if (e.code == CTN_DISABLED || e.req < 0) continue;
    if (e.req != e.state) {
      buf[n++] = TN_IAC;
      if (e.side == SIDE_OURS)
        buf[n++] = e.req ? TN_WILL : TN_WONT;
      else
        buf[n++] = e.req ? TN_DO : TN_DONT;
      buf[n++] = e.code;
      e.nego = NEGO_OUTSTANDING;
    }
    e.req = -1;
  }
  if (n == 0) return 0;
  if (g_tn.debug >= 3) {
    db_log("ctn_negotiate: %d bytes", n);
    db_hex(buf, n);
  }
  return send_all(buf, n) == n ? 0 : CTN_ERR_ANSWER;
}

void our_option_on(ctn_entry& e) {
  if (e.orig == TNO_TN3270E) {
    g_tn.tn3270e = true;
    ctn_force_binary();
  } else if (e.orig == TNO_NEW_ENVIRON) {
    g_tn.new_environ = true;
  }
}

void our_option_off(ctn_entry& e) {
  if (e.orig == TNO_TN3270E) g_tn.tn3270e = false;
  if (e.orig == TNO_NEW_ENVIRON) g_tn.new_environ = false;
}

void on_will(uint8_t x) {
  ctn_entry* e = find_entry(x, SIDE_HOST);
  if (!e) return answer_cmd(TN_DONT, x);
  if (e->nego == NEGO_OUTSTANDING) {
    e->state = 1;
    e->nego = NEGO_SETTLED;
  } else if (e->state == 0) {
    answer_cmd(TN_DO, x);
    e->state = 1;
    e->nego = NEGO_SETTLED;
  }
}

void on_wont(uint8_t x) {
  ctn_entry* e = find_entry(x, SIDE_HOST);
  if (!e) return answer_cmd(TN_DONT, x);
  if (e->nego == NEGO_OUTSTANDING) {
    e->state = 0;
    e->nego = NEGO_SETTLED;
  } else if (e->state == 1) {
    answer_cmd(TN_DONT, x);
    e->state = 0;
    e->nego = NEGO_SETTLED;
  }
}

void on_do(uint8_t x) {
  ctn_entry* e = find_entry(x, SIDE_OURS);
  if (!e) return answer_cmd(TN_WONT, x);
  if (e->nego == NEGO_OUTSTANDING) {
    e->state = 1;
    e->nego = NEGO_SETTLED;
    our_option_on(*e);
  } else if (e->state == 0) {
    answer_cmd(TN_WILL, x);
    e->state = 1;
    e->nego = NEGO_SETTLED;
    our_option_on(*e);
  }
}

void on_dont(uint8_t x) {
  ctn_entry* e = find_entry(x, SIDE_OURS);
  if (!e) return answer_cmd(TN_WONT, x);
  if (e->nego == NEGO_OUTSTANDING) {
    e->state = 0;
    e->nego = NEGO_SETTLED;
    our_option_off(*e);
  } else if (e->state == 1) {
    answer_cmd(TN_WONT, x);
    e->state = 0;
    e->nego = NEGO_SETTLED;
    our_option_off(*e);
  }
}

// --- sub-negotiations ----------------------------------------------------

// The payload of a sub-negotiation (the bytes between IAC SB <option> and
// IAC SE) with IAC IAC turned back into one 0xFF.
struct sb_payload {
  uint8_t b[CTN_CARRY_MAX + CTN_READ_SIZE];
  int n = 0;
};

void unescape_payload(const uint8_t* p, int n, sb_payload& out) {
  out.n = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] == TN_IAC && i + 1 < n && p[i + 1] == TN_IAC) ++i;
    out.b[out.n++] = p[i];
  }
}

bool first_var_has_ibmrseed(const sb_payload& pl) {
  // SEND, a type (VAR or USERVAR), then the name up to the next type code.
  if (pl.n < 2 || pl.b[0] != ENV_SEND) return false;
  if (pl.b[1] != ENV_VAR && pl.b[1] != ENV_USERVAR) return false;
  char name[CTN_CARRY_MAX + CTN_READ_SIZE];
  int k = 0;
  for (int i = 2; i < pl.n; ++i) {
    uint8_t b = pl.b[i];
    if (b == ENV_ESC && i + 1 < pl.n) {
      name[k++] = static_cast<char>(pl.b[++i]);
      continue;
    }
    if (b == ENV_VAR || b == ENV_USERVAR || b == ENV_VALUE) break;
    name[k++] = static_cast<char>(b);
  }
  static const char seed[] = "IBMRSEED";
  for (int i = 0; i + 8 <= k; ++i) {
    if (std::memcmp(name + i, seed, 8) == 0) return true;
  }
  return false;
}

// RFC 1572's well-known variables go as VAR; every other name (RFC 4777's
// DEVNAME, KBDTYPE, the IBM* settings, a site's own) as USERVAR. A host
// reads USER only as a VAR for its sign-on.
bool well_known_var(const char* name) {
  static const char* const names[] = {"USER", "JOB", "ACCT", "PRINTER", "SYSTEMTYPE", "DISPLAY"};
  for (const char* n : names)
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

void new_environ(const uint8_t* req, int req_len, int rlen, int ix, const sb_payload& pl) {
  if (pl.n < 1 || pl.b[0] != ENV_SEND) return;  // only a SEND asks for an answer
  sb_builder a;
  a.raw(TN_IAC);
  a.raw(TN_SB);
  a.raw(TNO_NEW_ENVIRON);
  a.raw(ENV_IS);
  if (first_var_has_ibmrseed(pl)) {
    a.raw(ENV_USERVAR);
    a.env_text("IBMRSEED");
  }
  for (int i = 0; i < g_tn.env.count; ++i) {
    const tnenv_var& v = g_tn.env.vars[i];
    if (!v.value[0]) continue;
    a.raw(well_known_var(v.name) ? ENV_VAR : ENV_USERVAR);
    a.env_text(v.name);
    a.raw(ENV_VALUE);
    if (std::strcmp(v.value, "-") != 0) a.env_text(v.value);
  }
  a.raw(TN_IAC);
  a.raw(TN_SE);
  if (g_tn.debug >= 3) {
    db_log("new_environ(rlen=%d,ix=%d) %d bytes", rlen, ix, req_len);
    db_hex(req, req_len);
    db_log("new_environ: %d bytes", a.len);
    db_hex(a.buf, a.len);
  }
  if (!a.overflow) answer_put(a.buf, a.len);
}

void tn3270e_sub(const sb_payload& pl) {
  uint8_t c1 = pl.n > 0 ? pl.b[0] : 0;
  uint8_t c2 = pl.n > 1 ? pl.b[1] : 0;
  uint8_t c3 = pl.n > 2 ? pl.b[2] : 0;
  if (g_tn.debug >= 9) db_log("tn3270e_sub: %2.2X %2.2X %2.2X", c1, c2, c3);
  sb_builder a;
  a.raw(TN_IAC);
  a.raw(TN_SB);
  a.raw(TNO_TN3270E);
  if (c1 == TNE_SEND && c2 == TNE_DEVICE_TYPE) {
    a.raw(TNE_DEVICE_TYPE);
    a.raw(TNE_REQUEST);
    if (g_tn.devtype[0]) {
      a.text(g_tn.devtype);
      if (g_tn.devname[0]) {
        a.raw(TNE_CONNECT);
        a.text(g_tn.devname);
      }
    } else {
      a.text(g_tn.ttype);
    }
  } else if (c1 == TNE_DEVICE_TYPE) {
    a.raw(TNE_FUNCTIONS);
    a.raw(TNE_REQUEST);
  } else if (c1 == TNE_FUNCTIONS && (c2 == TNE_IS || c2 == TNE_REQUEST)) {
    if (c2 == TNE_IS && g_tn.debug >= 9) db_log("tn3270e_sub: TNE_IS");
    a.raw(TNE_FUNCTIONS);
    a.raw(TNE_IS);
  } else {
    if (c1 == TNE_FUNCTIONS && g_tn.debug >= 9) db_log("tn3270e_sub: %02X ignored", c2);
    if (c1 == TNE_REJECT) db_log("tn3270e_sub: HOST REJECTED %2.2X %2.2X", c2, c3);
    return;
  }
  a.raw(TN_IAC);
  a.raw(TN_SE);
  if (!a.overflow) answer_put(a.buf, a.len);
}

void terminal_type_is() {
  sb_builder a;
  a.raw(TN_IAC);
  a.raw(TN_SB);
  a.raw(TNO_TTYPE);
  a.raw(TTYPE_IS);
  a.text(g_tn.ttype);
  a.raw(TN_IAC);
  a.raw(TN_SE);
  answer_put(a.buf, a.len);
  g_tn.ttype_sent = true;
}

// Handles the sub-negotiation p[0..n) = IAC SB option ... IAC SE.
void sub_negotiation(const uint8_t* p, int n, int rlen, int ix) {
  static sb_payload pl;  // large; one scan at a time (single-threaded client)
  uint8_t option = p[2];
  unescape_payload(p + 3, n - 5, pl);
  if (option == TNO_NEW_ENVIRON && g_tn.new_environ) {
    new_environ(p, n, rlen, ix, pl);
  } else if (option == TNO_TN3270E && g_tn.tn3270e) {
    tn3270e_sub(pl);
  } else if (option == TNO_TTYPE && pl.n >= 1 && pl.b[0] == TTYPE_SEND) {
    terminal_type_is();
  } else if (g_tn.debug >= 3) {
    db_log("ctn_recv: SB %d skipped (%d bytes)", option, n);
  }
}

// Index just past the IAC SE that ends the sub-negotiation beginning at
// p[i] (IAC SB), or -1 when it is not within p[0..n).
int find_se(const uint8_t* p, int n, int i) {
  int j = i + 2;
  while (j + 1 < n) {
    if (p[j] == TN_IAC) {
      if (p[j + 1] == TN_SE) return j + 2;
      j += 2;  // IAC IAC, or a stray command inside the sub-negotiation
    } else {
      ++j;
    }
  }
  return -1;
}

enum class scan_end { all, eor, overflow };

// Scans p[0..n). Returns how it ended; *used is the number of bytes taken
// (at an EOR: the bytes up to and including it).
scan_end scan(const uint8_t* p, int n, int* used) {
  int i = 0;
  auto carry_from = [&](int at) {
    int c = n - at;
    if (c > CTN_CARRY_MAX) return false;
    std::memmove(g_tn.carry, p + at, static_cast<size_t>(c));
    g_tn.carry_len = c;
    return true;
  };
  while (i < n) {
    uint8_t b = p[i];
    if (b != TN_IAC) {
      if (g_tn.rec_len >= CTN_RECORD_MAX) {
        *used = i;
        return scan_end::overflow;
      }
      g_tn.rec[g_tn.rec_len++] = b;
      ++i;
      continue;
    }
    if (i + 1 >= n) {  // IAC as the last byte
      carry_from(i);
      *used = n;
      return scan_end::all;
    }
    uint8_t c = p[i + 1];
    switch (c) {
      case TN_IAC:
        if (g_tn.rec_len >= CTN_RECORD_MAX) {
          *used = i;
          return scan_end::overflow;
        }
        g_tn.rec[g_tn.rec_len++] = TN_IAC;
        i += 2;
        break;
      case TN_EOR_CMD:
        if (g_tn.debug >= 8) db_log(" EOR at RecvBuf[%d] gUserLen=%d", i, g_tn.rec_len);
        *used = i + 2;
        return scan_end::eor;
      case TN_WILL:
      case TN_WONT:
      case TN_DO:
      case TN_DONT: {
        if (i + 2 >= n) {
          carry_from(i);
          *used = n;
          return scan_end::all;
        }
        uint8_t x = p[i + 2];
        if (g_tn.debug >= 3) db_log("ctn_recv: IAC %d %d", c, x);
        if (c == TN_WILL) on_will(x);
        else if (c == TN_WONT) on_wont(x);
        else if (c == TN_DO) on_do(x);
        else on_dont(x);
        i += 3;
        break;
      }
      case TN_SB: {
        int end = find_se(p, n, i);
        if (end < 0) {
          if (!carry_from(i)) {
            *used = i;
            return scan_end::overflow;
          }
          *used = n;
          return scan_end::all;
        }
        if (end - i >= 5) sub_negotiation(p + i, end - i, n, i);
        i = end;
        break;
      }
      default:  // NOP, GA, DM, AYT and the like: dropped
        i += 2;
        break;
    }
  }
  *used = n;
  return scan_end::all;
}

}  // namespace

// --- public interface ----------------------------------------------------

int ctn_init(ctn_send_fn send, ctn_recv_fn recv, const char* ttype) {
  if (g_tn.open || !send || !recv) return CTN_ERR_NOT_OPEN;
  reset_options();
  g_tn.failed = false;
  g_tn.carry_len = 0;
  g_tn.rec_len = 0;
  g_tn.got_eor = false;
  g_tn.eor_start = 0;
  g_tn.eor_len = 0;
  g_tn.tn3270e = false;
  g_tn.new_environ = false;
  g_tn.ttype_sent = false;
  g_tn.answer_len = 0;
  g_tn.answer_failed = false;

  tnenv_load(&g_tn.env, g_tn.env_key, g_tn.debug);
  // NEW-ENVIRON is offered only when there is something to tell.
  ctn_opt_enable(TNO_NEW_ENVIRON, g_tn.env.count > 0 ? 1 : 0);

  g_tn.send = send;
  g_tn.recv = recv;
  std::snprintf(g_tn.ttype, sizeof g_tn.ttype, "%s", g_tn.env.ttype[0] ? g_tn.env.ttype : (ttype ? ttype : ""));
  std::snprintf(g_tn.devtype, sizeof g_tn.devtype, "%s", g_tn.env.devtype);
  std::snprintf(g_tn.devname, sizeof g_tn.devname, "%s", g_tn.env.devname);
  g_tn.open = true;
  if (g_tn.debug >= 2) db_log("ctn_init: ttype=%s key=%s vars=%d", g_tn.ttype, g_tn.env_key, g_tn.env.count);
  return 0;
}

int ctn_send(const uint8_t* data, int len, int flags) {
  (void)flags;
  if (!g_tn.open) return CTN_ERR_NOT_OPEN;
  if (len < 0 || (len > 0 && !data)) return CTN_ERR_SIZE;
  if (g_tn.debug >= 2) db_log("ctn_send: begin %d", len);
  if (g_tn.debug >= 8 && len > 0) db_hex(data, len);
  int r = negotiate();
  if (r < 0) return r;

  const ctn_entry* our_eor = find_entry(TNO_EOR, SIDE_OURS);
  bool eor = our_eor && our_eor->state == 1;
  uint8_t stage[STAGE_FLUSH + 4];
  int sl = 0;
  int out_total = 0;
  int expected_total = 0;
  auto flush = [&]() {
    expected_total += sl;
    int s = send_all(stage, sl);
    out_total += s;
    bool ok = s == sl;
    sl = 0;
    return ok;
  };
  bool ok = true;
  for (int i = 0; i < len && ok; ++i) {
    // 0xFF is always doubled: a lone IAC in the data would be read as a
    // command by the host (RFC 854), in binary and NVT mode alike.
    if (data[i] == TN_IAC) stage[sl++] = TN_IAC;
    stage[sl++] = data[i];
    if (sl >= STAGE_FLUSH) ok = flush();
  }
  if (ok && eor) {
    stage[sl++] = TN_IAC;
    stage[sl++] = TN_EOR_CMD;
  }
  if (ok && sl > 0) ok = flush();
  if (!ok) {
    db_log("ctn_send: %d xmit, expected %d", out_total, expected_total);
    return CTN_ERR_ANSWER;
  }
  return len;
}

int ctn_recv(uint8_t* buf, int size) {
  if (!g_tn.open) return CTN_ERR_NOT_OPEN;
  g_tn.got_eor = false;  // until this call sees an IAC EOR
  if (g_tn.failed) return CTN_ERR_OVERFLOW;
  const ctn_entry* host_eor_e = find_entry(TNO_EOR, SIDE_HOST);
  bool host_eor = host_eor_e && host_eor_e->state == 1;

  int base, n;
  if (g_tn.eor_len > 0) {
    base = g_tn.eor_start;
    n = g_tn.eor_len;
    g_tn.eor_len = 0;
    if (g_tn.debug >= 2) db_log("ctn_recv: %d bytes", n);
  } else {
    int c = g_tn.carry_len;
    std::memcpy(g_tn.rbuf, g_tn.carry, static_cast<size_t>(c));
    int r = g_tn.recv(g_tn.rbuf + c, CTN_READ_SIZE, 0);
    if (r < 1) return r < 0 ? CTN_ERR_CLOSED : 0;
    if (r > CTN_READ_SIZE) r = CTN_READ_SIZE;
    g_tn.carry_len = 0;
    base = 0;
    n = c + r;
    if (g_tn.debug >= 8) {
      db_log("ctn_recv %d + %d", c, r);
      db_hex(g_tn.rbuf, n);
    }
  }

  g_tn.got_eor = false;
  g_tn.answer_len = 0;
  g_tn.answer_failed = false;
  int used = 0;
  scan_end how = scan(g_tn.rbuf + base, n, &used);
  g_tn.got_eor = how == scan_end::eor;

  answer_flush();
  bool answers_ok = !g_tn.answer_failed;
  int nr = negotiate();

  if (how == scan_end::overflow) {
    g_tn.failed = true;
    db_log("ctn_recv: record or command beyond %d bytes, session ended", CTN_RECORD_MAX);
    return CTN_ERR_OVERFLOW;
  }
  if (!answers_ok || nr < 0) return CTN_ERR_ANSWER;

  if (g_tn.got_eor && used < n) {
    // A further record (or its beginning) follows in the same piece.
    g_tn.eor_start = base + used;
    g_tn.eor_len = n - used;
  }
  if (host_eor && !g_tn.got_eor) return 0;

  int len = g_tn.rec_len;
  g_tn.rec_len = 0;
  if (buf) {
    if (len > size) return CTN_ERR_SIZE;
    std::memcpy(buf, g_tn.rec, static_cast<size_t>(len));
  }
  return len;
}

int ctn_binary(int on) {
  if (!g_tn.open) return CTN_ERR_NOT_OPEN;
  int want = on ? 1 : 0;
  for (ctn_entry& e : g_tn.opt) {
    if (e.orig == TNO_BINARY && e.code != CTN_DISABLED) e.req = static_cast<int8_t>(e.state != want ? want : -1);
  }
  return 0;
}

int ctn_echo(int on) {
  if (!g_tn.open) return CTN_ERR_NOT_OPEN;
  int want = on ? 1 : 0;
  if (ctn_entry* h = find_entry(TNO_ECHO, SIDE_HOST)) h->req = static_cast<int8_t>(h->state != want ? want : -1);
  if (want) {
    if (ctn_entry* o = find_entry(TNO_ECHO, SIDE_OURS)) o->req = static_cast<int8_t>(o->state != 0 ? 0 : -1);
  }
  return 0;
}

int ctn_close() {
  if (!g_tn.open) return CTN_ERR_NOT_OPEN;
  reset_options();
  g_tn.open = false;
  g_tn.failed = false;
  g_tn.carry_len = 0;
  g_tn.rec_len = 0;
  g_tn.eor_len = 0;
  g_tn.got_eor = false;
  g_tn.tn3270e = false;
  g_tn.new_environ = false;
  g_tn.send = nullptr;
  g_tn.recv = nullptr;
  return 0;
}

void ctn_force_binary() {
  for (ctn_entry& e : g_tn.opt) {
    if (e.code == TNO_BINARY || e.code == TNO_EOR) {
      e.state = 1;
      e.nego = NEGO_SETTLED;
      e.req = -1;
    }
  }
}

int ctn_eor_ready() {
  if (!g_tn.open || g_tn.eor_len <= 0) return 0;
  const uint8_t* p = g_tn.rbuf + g_tn.eor_start;
  int n = g_tn.eor_len;
  int j = 0;
  while (j < n) {
    if (p[j] != TN_IAC) {
      ++j;
      continue;
    }
    if (j + 1 >= n) return 0;
    uint8_t c = p[j + 1];
    if (c == TN_EOR_CMD) return 1;
    if (c == TN_SB) {
      int end = find_se(p, n, j);
      if (end < 0) return 0;
      j = end;
    } else if (c >= TN_WILL && c <= TN_DONT) {
      j += 3;
    } else {
      j += 2;
    }
  }
  return 0;
}

void ctn_dump() {
  db_log("ctn_dump: EORStart=%d GotEOR=%d EORLen=%d ExtraLen=%d", g_tn.eor_start, g_tn.got_eor ? 1 : 0, g_tn.eor_len,
         g_tn.carry_len);
  if (g_tn.carry_len > 0) {
    db_log("gExtrabuf:");
    db_hex(g_tn.carry, g_tn.carry_len);
  }
}

void ctn_set_env_key(const char* key) {
  std::snprintf(g_tn.env_key, sizeof g_tn.env_key, "%s", key ? key : TNENV_DEFAULT_KEY);
}

int ctn_opt_enable(int code, int enable) {
  if (code < 0 || code > 255) return 0;
  for (ctn_entry& e : g_tn.opt) {
    if (e.orig != code) continue;
    if (enable <= 0) {
      if (e.code == CTN_DISABLED) continue;
      e.code = CTN_DISABLED;
      e.state = 0;
      e.nego = NEGO_IDLE;
      e.req = -1;
      return 1;
    }
    if (e.code == CTN_DISABLED) {
      e.code = e.orig;
      return 1;
    }
  }
  for (const ctn_entry& e : g_tn.opt) {
    if (e.orig == code) return 1;
  }
  return 0;
}

void ctn_set_debug(int level) { g_tn.debug = level; }
int ctn_get_debug() { return g_tn.debug; }
bool ctn_is_open() { return g_tn.open; }
bool ctn_tn3270e_agreed() { return g_tn.tn3270e; }
bool ctn_new_environ_agreed() { return g_tn.new_environ; }
bool ctn_ttype_sent() { return g_tn.ttype_sent; }
const char* ctn_ttype() { return g_tn.ttype; }
const char* ctn_devtype() { return g_tn.devtype; }
const char* ctn_devname() { return g_tn.devname; }
const char* ctn_env_key() { return g_tn.env_key; }
const uint8_t* ctn_record_data() { return g_tn.rec; }
bool ctn_last_eor() { return g_tn.got_eor; }

bool ctn_option(int code, int side, ctn_option_state* out) {
  if (code < 0 || code > 255) return false;
  const ctn_entry* e = find_entry(static_cast<uint8_t>(code), side);
  if (!e) return false;
  if (out) *out = {e->state, e->nego, e->req};
  return true;
}
