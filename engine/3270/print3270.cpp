// Printing from the 3270 host screen and its extended commands (see
// print3270.h): the scan of the refresh, and what goes to the terminal
// after the screen update.
#include "print3270.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "dblog.h"
#include "dialog.h"
#include "ebcdic.h"
#include "ext_cmd.h"
#include "hprint.h"
#include "hs3270.h"
#include "rf_link.h"
#include "screen_print.h"
#include "stp.h"

namespace {

// Marked print text of one screen: the screen's cells, escapes make it
// shorter, hexadecimal sections half as long, the LXE job end adds 64.
constexpr int MARKED_MAX = PS_CELLS + 128;

struct print_state {
  norand_xmit_fn xmit = nullptr;
  norand_aid_fn aid = nullptr;
  uint8_t data[MARKED_MAX] = {};
  int len = 0;
  uint8_t ext[MARKED_MAX] = {};
  int ext_len = 0;
};

print_state& P() {
  static print_state p;
  return p;
}

// Blanks the cells [from, to) of the host's character buffer (attribute
// cells stay: they hold the fields) and of the terminal-side copy.
void blank_source(host_ps* ps, tps_space* copy, int from, int to) {
  const uint8_t blank = ebc_a2e(' ');
  for (int p = std::max(0, from); p < to; ++p) {
    if (p < ps->pmax && static_cast<size_t>(p) < ps->chr.size() && static_cast<size_t>(p) < ps->atr.size() &&
        ps->atr[static_cast<size_t>(p)] == 0)
      ps->chr[static_cast<size_t>(p)] = blank;
    if (p < copy->capacity()) copy->text[static_cast<size_t>(p)] = ' ';
  }
}

}  // namespace

void print3270_set_norand(norand_xmit_fn xmit, norand_aid_fn aid) {
  P().xmit = xmit;
  P().aid = aid;
}

void print3270_scan(host_ps* ps, tps_space* copy) {
  s3270_state& s = s3270();
  const cfg_rec& c = s.cfg;
  print_state& p = P();
  p.len = 0;
  p.ext_len = 0;
  const int cells = std::min<int>(copy->capacity(), std::max(0, copy->rec.rows * copy->rec.cols));
  if (cells <= 0) return;
  const uint8_t* text = copy->text.data();
  const bool new_screen = s.print_gen != s.host_gen;
  s.print_gen = s.host_gen;
  const bool norand = cfg_globals().norand && p.xmit;
  if (norand || c.pfch) {
    int from = 0, to = 0;
    if (norand) {
      // A transmit command carries up to 1840 bytes (the screen below its first line).
      p.len = std::clamp(p.xmit(ps, copy, p.data, static_cast<int>(sizeof p.data), &from, &to), 0,
                         static_cast<int>(sizeof p.data));
    } else {
      from = c.pfrow * copy->rec.cols + c.pfcol;
      p.len = screen_print_scan(text, cells, copy->rec.cols, c.pfch, c.pfrow, c.pfcol, p.data, SCREEN_PRINT_MAX, &to);
    }
    if (p.len > 0) {
      if (c.dbg > 2) db_log("print from screen: %d bytes", p.len);
      blank_source(ps, copy, from, std::min(to, cells));
    }
  } else if (c.prtstart[0] && new_screen) {
    int from = 0, to = cells;
    p.len = prt_extract(reinterpret_cast<const char*>(text), &from, &to, c.prtstart, c.prtend, c.hexstart, c.hexend,
                        p.data, sizeof p.data);
    if (p.len > 0 && c.dbg > 2) db_log("print markers: %d bytes", p.len);
  }
  if (c.extstart[0] && new_screen) {
    int from = 0, to = cells;
    const int n = prt_extract(reinterpret_cast<const char*>(text), &from, &to, c.extstart, c.extend, "", "", p.ext,
                              sizeof p.ext);
    if (n > 0) {
      if (c.dbg > 9) db_log("Extended command: %*.*s", n, n, reinterpret_cast<const char*>(p.ext));
      p.ext_len = static_cast<int>(ext_scan(p.ext, static_cast<size_t>(n), sizeof p.ext));
      if (p.ext_len <= 0) db_log("%s", "ProcExtend Failure");
    } else if (c.dbg > 15) {
      db_log("%s", "No Extended Command Found");
    }
  }
}

bool print3270_pending() { return P().len > 0; }

int print3270_flush(host_ps* ps) {
  s3270_state& s = s3270();
  const cfg_rec& c = s.cfg;
  print_state& p = P();
  int result = 0;
  if (p.len > 0) {
    const int n = p.len;
    p.len = 0;
    if (prt_out(p.data, n) < 0) db_log("%s", "print from screen: sending failed");
    if (c.pfkey[0] && strcasecmp(c.pfkey, "noop") != 0) host_snd(ps, "", c.pfkey);
    if (cfg_globals().norand && p.aid) p.aid(ps);
  }
  if (p.ext_len > 0) {
    const int n = p.ext_len;
    p.ext_len = 0;
    static uint8_t out[STP_OUT_MAX + 64];
    const int g = s.nps.capacity() > 0 && s.cur.capacity() > 0 ? stp_gen(&s.nps.rec, &s.cur.rec, out, sizeof out, 1) : 0;
    if (rf_snd(p.ext, n) < 0 || (g > 0 && rf_snd(out, g) < 0)) {
      db_log("TERM SND3 FAILED");
      ++dialog_session_end();
      result = -1;
    } else if (c.dbg) {
      db_log("TERM SND3 begin (SIZ=%d)", n + std::max(0, g));
    }
  }
  return result;
}
