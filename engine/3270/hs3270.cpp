// The host side of the 3270 session engine (see hs3270.h), and the
// session state it shares with the hooks, the verbs and the terminal side.
//
// Waits: hs_input and io_settle look at the telnet glue, and sleep a few
// milliseconds of the engine clock between looks, until their deadline; a
// closed connection counts as something to service, so that the LU layer
// sees it at once.
#include "hs3270.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "dblog.h"
#include "ds3270_internal.h"
#include "dialog.h"
#include "ebcdic.h"
#include "eng_services.h"
#include "lxe3270.h"
#include "port.h"
#include "scn_codec.h"
#include "sna3270.h"
#include "telnet.h"
#include "test_host3270.h"

// --- Session state -------------------------------------------------------------------

bool tps_space::alloc(int rows, int cols) {
  if (rows <= 0 || cols <= 0 || rows * cols > TPS_MAX_CELLS) return false;
  const int cells = rows * cols;
  text.assign(static_cast<size_t>(cells + S3270_TPS_SPARE), 0);
  attrs.assign(static_cast<size_t>(cells + S3270_TPS_SPARE), 0);
  rec = tps_rec{};
  rec.text = text.data();
  rec.attrs = attrs.data();
  rec.rows = static_cast<int16_t>(rows);
  rec.cols = static_cast<int16_t>(cols);
  rec.size = static_cast<int16_t>(cells);
  last = tps_conversion{};
  return true;
}

s3270_state::~s3270_state() = default;

namespace {
s3270_state*& state_ptr() {
  static s3270_state* s = new s3270_state();
  return s;
}
}  // namespace

s3270_state& s3270() { return *state_ptr(); }

void s3270_reset() {
  delete state_ptr();
  state_ptr() = new s3270_state();
  ds_reset_module();
  gcom_reset();
  lxe_reset();
  test_host_reset();
}

namespace {

constexpr int SLEEP_SLICE_MS = 5;
constexpr int BDATA_LIMIT = 51;
constexpr const char* LUMAP_FILE = "SNALUMAP.cf";
constexpr int LUMAP_LINE = 99;

const cfg_rec& C() { return s3270().cfg; }

// The dump's rows come from the terminal-side copy: non-display fields
// (passwords) are blanked there.
void ps_dump(const char* title, host_ps* ps) {
  db_log("%s", title);
  static const uint8_t none = 0;
  const tps_space& copy = s3270().ps_host;
  const int cells = std::min(copy.capacity(), std::max(0, copy.rec.rows * copy.rec.cols));
  ps_info(ps, nullptr, nullptr, cells > 0 ? copy.text.data() : &none, cells);
}

// Sleeps toward a deadline: false once it has passed.
bool before_deadline(uint32_t start, uint32_t span) {
  uint32_t used = eng_svc().ticks_ms() - start;
  if (used >= span) return false;
  uint32_t left = span - used;
  eng_svc().sleep_ms(left < SLEEP_SLICE_MS ? left : SLEEP_SLICE_MS);
  return true;
}

// A host record (or the close) of the open LU session waits in the telnet
// glue.
bool host_ready() {
  if (gcom_pollinfo(nullptr, nullptr) < 0) return false;
  int r = tn_poll();
  return r == 0 || r == -2;
}

void note_down() {
  if (gcom_down()) s3270().host_down = true;
}

}  // namespace

// --- The switch ----------------------------------------------------------------------

// Every operation goes to the test host while `term test` has selected it.
bool test_host() { return s3270().test_host; }
int hio_pollinfo(int* fd, int* events) { return test_host() ? test_pollinfo(fd, events) : gcom_pollinfo(fd, events); }
void hio_setevent(int ev) { test_host() ? test_setevent(ev) : gcom_setevent(ev); }
int hio_service(int events) { return test_host() ? test_service(events) : gcom_service(events); }
int hio_open(int lu, int pu) { return test_host() ? test_open(lu, pu) : gcom_open(lu, pu); }
void hio_close() { test_host() ? test_close() : gcom_close(); }
int hio_snd(int state, const uint8_t* data, int len) {
  return test_host() ? test_snd(state, data, len) : gcom_snd(state, data, len);
}
int hio_event() { return test_host() ? test_event() : gcom_event(); }
int hio_state() { return test_host() ? test_state() : gcom_state(); }

// --- Records and replies ----------------------------------------------------------------

int host_rcv(const uint8_t* data, int len) {
  s3270_state& s = s3270();
  if (C().dbg) {
    db_log("HOST RCV %d bytes", len);
    if (C().dbg_ddl >= 9 && len > 0) {
      db_hex_ebcdic(1);
      db_hex(data, len);
    }
  }
  // With `opt_lxe` an LDS record is laid out; anything else is 3270 data.
  if (cfg_globals().opt_lxe && lxe_from_host(&s.ps, data, len) == 0) return 0;
  int r = p_ods3270(&s.ps, data, len, s.reply);
  s.reply_len = r > 0 ? r : 0;
  return ds_status();
}

void host_snd_read() {
  s3270_state& s = s3270();
  if (s.reply_len <= 0) return;
  if (C().dbg) {
    db_log("HOST SND %d bytes (3270 Read Command)", s.reply_len);
    if (C().dbg_ddl >= 9) db_hex(s.reply, s.reply_len);
  }
  if (hio_snd(s.ps.state, s.reply, s.reply_len) < 0) db_log("ERROR: the reply to the host's Read was not sent");
  s.reply_len = 0;
}

int host_service(host_ps* ps) {
  s3270_state& s = s3270();
  ps->state = static_cast<uint8_t>(hio_state());
  if (C().dbg_ps > 9) ps_dump("HOST PS Info BEFORE", ps);
  int ev = hio_event();
  int result = 0;
  switch (ev) {
    case HEV_NONE: break;
    case HEV_DATA:
      host_snd_read();
      s.bdata = 0;
      result = 1;
      break;
    case HEV_ERROR: dialog_log(4, "LU2 ERROR"); break;
    case HEV_DOWN:
      dialog_log(4, "LU2 DOWN");
      ps_reset(ps);
      s.host_down = true;
      result = 1;
      break;
    case HEV_NRSP: dialog_log(4, "LU2 -RSP"); break;
    case HEV_BUSY: dialog_log(4, "LU2 BUSY"); break;
    case HEV_SDT: dialog_log(4, "LU2 SDT"); break;
    case HEV_BIND: dialog_log(4, "LU2 BIND"); break;
    case HEV_UNBIND:
      dialog_log(4, "LU2 UNBIND");
      ps_reset(ps);
      result = 1;
      break;
    case HEV_NBIND:
      dialog_log(4, "LU2 NBIND");
      ps_reset(ps);
      break;
    case HEV_ACTLU: dialog_log(4, "LU2 ACTLU"); break;
    case HEV_CHASE: dialog_log(4, "LU2 CHASE"); break;
    case HEV_CLEAR: dialog_log(4, "LU2 CLEAR"); break;
    case HEV_SHUTD: dialog_log(4, "LU2 SHUTD"); break;
    case HEV_BID: dialog_log(4, "LU2 BID"); break;
    case HEV_WRITE_DONE:
      if (C().dbg) db_log("HOST SND (end)");
      hio_setevent(HEV_BDATA);
      break;
    case HEV_BDATA:
      dialog_log(4, "LU2 BDATA");
      if (++s.bdata >= BDATA_LIMIT) {
        db_log("BDATA overrun");
        s.bdata = 0;
        result = 1;
      }
      break;
    default: dialog_logf(0, "host_service: undefined event=%d", ev); break;
  }
  if (result == 0) {
    if (C().dbg_ps >= 6) db_log("HOST PS no change");
    return 0;
  }
  p_setupf(ps);
  ++s.host_gen;
  host2ps(ps, &s.ps_host);
  if (C().dbg_ps >= 6) ps_dump("HOST PS Info AFTER", ps);
  if (!s.capture_name.empty()) ps_capture(ps, &s.ps_host);
  return 1;
}

int host_snd(host_ps* ps, const char* data, const char* key, bool* sent) {
  s3270_state& s = s3270();
  if (sent) *sent = false;
  std::string name = key && key[0] && std::strcmp(key, "-") != 0 ? key : "noop";
  int code = aid3270_code(name.c_str());
  if (code < 0) {
    dialog_logf(0, "ERROR: invalid key >%s<", name.c_str());
    return -1;
  }
  if (C().dbg_ps > 9) ps_dump("HOST PS Info BEFORE p_ids3270", ps);
  // The caller's text stays as it is: the EBCDIC form is a copy.
  std::vector<uint8_t> ebc(data ? data : "", data ? data + std::strlen(data) : nullptr);
  a2e_buf(ebc.data(), static_cast<int>(ebc.size()));
  db_hex_ebcdic(1);
  ps->state = static_cast<uint8_t>(hio_state());
  static uint8_t out[DS_BUF_MAX];
  int send = 0;
  int n = cfg_globals().opt_lxe ? lxe_from_term(ps, code, ebc.data(), static_cast<int>(ebc.size()), s.scan_input, out,
                                                 DS_BUF_MAX, &send)
                                 : -1;
  if (n < 0) {
    n = p_ids3270(ps, code, ebc.data(), static_cast<int>(ebc.size()), out, &send);
    if (!s.formatter_on) host2ps(ps, &s.ps_host);
    if (name == "clear") ps_reset(ps);
    p_setupf(ps);
  }
  std::fill(ebc.begin(), ebc.end(), 0);
  bool failed = false;
  if (C().dbg) db_log("HOST SND (begin SIZ=%d) key=%s", send ? n : 0, name.c_str());
  if (send) {
    if (C().dbg_ddl >= 9 && n > 0) db_hex(out, n);
    failed = hio_snd(ps->state, out, n) < 0;
    if (!failed && sent) *sent = true;
  }
  if (name != "eof" && C().dbg_ps >= 6) ps_dump("HOST PS Info AFTER p_ids3270", ps);
  return failed ? -1 : 0;
}

// --- Waits ---------------------------------------------------------------------------------

int hs_input(host_ps* ps, int wait) {
  s3270_state& s = s3270();
  const uint32_t start = eng_svc().ticks_ms();
  const uint32_t span = static_cast<uint32_t>(wait < 0 ? 0 : wait) * 100u;
  for (;;) {
    if (s.test_host ? test_pending() : host_ready()) {
      s.poll_fd = 1;
      s.update_timeout = false;
      s.last_poll = hio_service(1);
      host_service(ps);
      note_down();
      return 0;
    }
    // The test host changes its screen only when a key reaches it.
    if (s.test_host || !before_deadline(start, span)) break;
  }
  s.update_timeout = true;
  db_log("hs_input: poll: errno=%d", errno);
  return 0;
}

int io_settle(int ms, int tries) {
  s3270_state& s = s3270();
  if (ms == -1) {
    ms = s.settle_ms;
    tries = s.settle_tries;
  } else {
    s.settle_ms = ms;
    s.settle_tries = tries;
  }
  if (s.test_host) {
    eng_svc().sleep_ms(1);
    s.settling = false;
    return 0;
  }
  s.settling = true;
  int fd = -1, events = 0;
  // A session found closed has nothing more to wait for: its passes are quiet.
  const bool host = hio_pollinfo(&fd, &events) >= 0 && !s.host_down && !gcom_down();
  const bool term = port_get_term() >= 0;
  if (C().dbg_ddl > 4) dialog_logf(5, "io_settle: ms=%d try=%d", ms, tries);
  const uint32_t start = eng_svc().ticks_ms(), span = static_cast<uint32_t>(ms < 0 ? 0 : ms);
  bool ready = false;
  for (;;) {
    if (host && term && host_ready()) {
      ready = true;
      break;
    }
    if (get_port_wait(nullptr, 0) > 0) break;  // the terminal has something: quiet
    if (!before_deadline(start, span)) break;
  }
  if (!ready) {
    --tries;
    s.settle_tries = tries;
  } else if (dialog_session_end() == 0 && !s.host_down) {
    dialog_log(4, "SNA");
    s.last_poll = gcom_service(events);
    host_service(&s.ps);
    note_down();
  }
  if (tries < 0) {
    s.settling = false;
    dialog_log(4, "io_settle complete");
  }
  return 0;
}

int host_state_is(host_ps* ps, const char* name) {
  ps->state = static_cast<uint8_t>(hio_state());
  static const char* const names[] = {"inactive", "unown", "sscp", "bind", "plu"};
  int st = ps->state;
  if (!name || st < 1 || st > 5) return 0;
  return std::strcmp(name, names[st - 1]) == 0 ? 1 : 0;
}

// --- The PU/LU map ------------------------------------------------------------------------

int lumap_read(int key, int index, int* pu, int* lu) {
  db_log("PU/LU map: '%s' slot: %d", LUMAP_FILE, index);
  std::FILE* f = eng_svc().open_file((eng_svc().program_folder() + LUMAP_FILE).c_str(), "r");
  if (!f) {
    db_log(" can't read");
    return -1;
  }
  char line[LUMAP_LINE + 1];
  int found = 0, result = -1;
  while (cfg_read_piece(f, line, LUMAP_LINE)) {
    if (!line[0] || line[0] == '#') continue;
    char a[LUMAP_LINE + 1], b[LUMAP_LINE + 1], emul[LUMAP_LINE + 1], p[LUMAP_LINE + 1], l[LUMAP_LINE + 1],
        k[LUMAP_LINE + 1];
    if (std::sscanf(line, "%99[^:]:%99[^:]:%99[^:]:%99[^:]:%99[^:]:%99[^;];", a, b, emul, p, l, k) != 6) continue;
    if (std::strcmp(emul, "3270") != 0 || eng_read_int(k) != key) continue;
    if (found++ == index) {
      if (pu) *pu = eng_read_int(p);
      if (lu) *lu = eng_read_int(l);
      result = 0;
      break;
    }
  }
  std::fclose(f);
  if (result < 0) db_log("ERROR: no PU/LU map for term=%d", key);
  return result;
}

// --- The terminal-side copy ----------------------------------------------------------------

void tps_row_move(tps_space* t, int from, int to, int count, int move_blank) {
  const int cols = t->rec.cols, size = std::min<int>(t->rec.size, t->capacity());
  if (from < 0 || to < 0 || count <= 0 || cols <= 0) return;
  const int src = from * cols, dst = to * cols;
  int n = std::min({count * cols, size - src, size - dst});
  if (n <= 0) return;
  if (!move_blank) {
    bool blank = true;
    for (int i = 0; i < n && blank; ++i) blank = t->text[static_cast<size_t>(src + i)] == ' ';
    if (blank) {
      if (C().dbg_ps) db_log("wps_row_move: all blank");
      return;
    }
  }
  if (C().dbg_ps) db_log("wps_row_move: row %d->%d count=%d (%d->%d)", from, to, count, src, dst);
  std::memmove(&t->text[static_cast<size_t>(dst)], &t->text[static_cast<size_t>(src)], static_cast<size_t>(n));
  std::memmove(&t->attrs[static_cast<size_t>(dst)], &t->attrs[static_cast<size_t>(src)], static_cast<size_t>(n));
}

namespace {

// The host screen's values and the settings host2ps follows.
tps_conversion::values host2ps_values(const host_ps* ps, const cfg_rec& c) {
  tps_conversion::values v;
  v.pmax = ps->pmax;
  v.ymax = ps->ymax;
  v.xmax = ps->xmax;
  v.cpos = ps->cpos;
  v.fmax = ps->fmax;
  v.fcur = ps->fcur;
  v.wcc = ps->wcc;
  v.settings = {c.rvid,      c.altbel,   c.altbel_pr, c.altbel_up,  c.multibel,
                c.row_count, c.row_from, c.row_to,    c.move_blank, s3270().formatter_on ? 1 : 0};
  return v;
}

// The field-table entries host2ps may read.
size_t host2ps_fields(const host_ps* ps) {
  return std::min(static_cast<size_t>(std::max<int>(0, ps->fmax)), ps->fld.size());
}

bool same_bytes(const std::vector<uint8_t>& kept, const uint8_t* now, int cells) {
  return kept.size() == static_cast<size_t>(cells) && std::memcmp(kept.data(), now, kept.size()) == 0;
}

// The copy of `ps` into `t` would write what `t` holds already: the last
// copy into `t` read the same screen, values, settings and table, and `t`
// is as that copy left it, its record pointing at its own planes (a space
// copied from another points at the other's until a copy sets them).
bool copy_current(const host_ps* ps, const tps_space* t, const cfg_rec& c, int cells) {
  const tps_conversion& k = t->last;
  if (!k.valid || t->rec.text != t->text.data() || t->rec.attrs != t->attrs.data() || k.read != host2ps_values(ps, c))
    return false;
  const size_t nf = host2ps_fields(ps);
  if (k.fields.size() != nf) return false;
  for (size_t i = 0; i < nf; ++i) {
    const ds_field &a = k.fields[i], &b = ps->fld[i];
    if (a.attr != b.attr || a.pos != b.pos || a.len != b.len) return false;
  }
  return std::memcmp(k.e2a, ebc_e2a_table(), sizeof k.e2a) == 0 && same_bytes(k.chr, ps->chr.data(), cells) &&
         same_bytes(k.atr, ps->atr.data(), cells) && std::memcmp(&k.rec, &t->rec, sizeof k.rec) == 0 &&
         same_bytes(k.text, t->text.data(), cells) && same_bytes(k.attrs, t->attrs.data(), cells);
}

void keep_copy(const host_ps* ps, tps_space* t, const cfg_rec& c, int cells) {
  tps_conversion& k = t->last;
  k.read = host2ps_values(ps, c);
  k.fields.assign(ps->fld.begin(), ps->fld.begin() + static_cast<std::ptrdiff_t>(host2ps_fields(ps)));
  k.atr.assign(ps->atr.begin(), ps->atr.begin() + cells);
  std::memcpy(&k.rec, &t->rec, sizeof k.rec);
  k.text.assign(t->text.begin(), t->text.begin() + cells);
  k.attrs.assign(t->attrs.begin(), t->attrs.begin() + cells);
  k.valid = true;
}

// The host characters in ASCII into the space's text. A row whose host
// characters are those of the last copy into this space, under the same
// table, takes that copy's converted row; the others are converted.
void convert_text(const host_ps* ps, tps_space* t, int cells, int cols) {
  tps_conversion& k = t->last;
  const uint8_t* table = ebc_e2a_table();
  const uint8_t* chr = ps->chr.data();
  uint8_t* text = t->text.data();
  const bool reuse = k.chr.size() == static_cast<size_t>(cells) && k.converted.size() == k.chr.size() &&
                     std::memcmp(k.e2a, table, sizeof k.e2a) == 0;
  for (int at = 0; at < cells; at += cols) {
    const size_t n = static_cast<size_t>(std::min(cols, cells - at));
    if (reuse && std::memcmp(chr + at, k.chr.data() + at, n) == 0) {
      std::memcpy(text + at, k.converted.data() + at, n);
    } else {
      std::memcpy(text + at, chr + at, n);
      e2a_buf(text + at, static_cast<int>(n));
    }
  }
  k.chr.assign(chr, chr + cells);
  k.converted.assign(text, text + cells);
  std::memcpy(k.e2a, table, sizeof k.e2a);
}

}  // namespace

void host2ps(host_ps* ps, tps_space* t) {
  const cfg_rec& c = C();
  const int cells = ps->pmax, cols = ps->xmax;
  if (cells <= 0 || cols <= 0 || ps->chr.size() < static_cast<size_t>(cells) || t->capacity() < cells) return;
  if (cfg_globals().opt_lxe && lxe_host2ps(ps, &t->rec, t->capacity()) == 0) return;
  // The screen is copied once per change, not again for every reader
  // (the reply, the host's next screen and the refresh each ask for it).
  // With the screen trace on every copy is made and traced.
  const bool keep = c.dbg_ps == 0 && ps->atr.size() >= static_cast<size_t>(cells);
  if (keep && copy_current(ps, t, c, cells)) return;
  t->last.valid = false;
  tps_rec& r = t->rec;
  convert_text(ps, t, cells, cols);
  std::memset(t->attrs.data(), 0, static_cast<size_t>(cells));
  r.text = t->text.data();
  r.attrs = t->attrs.data();
  r.rows = ps->ymax;
  r.cols = ps->xmax;
  r.size = ps->pmax;
  r.cur_field = 0;
  r.field_count = 1;
  r.bell_count = (ps->wcc & 0x04) ? 1 : 0;
  // Field 0: the current field, or the cursor when there is none.
  tps_field& f0 = r.fields[0];
  if (ps->fmax <= 0 || ps->fcur < 0 || ps->fcur >= ps->fmax) {
    f0 = {static_cast<int16_t>(ps->cpos / cols + 1), static_cast<int16_t>(ps->cpos % cols + 1), 0, 0};
  } else {
    const ds_field& f = ps->fld[static_cast<size_t>(ps->fcur)];
    int flags = S3270_FLD_SHOWN;
    switch (f.attr & FA_DISPLAY) {
      case 0x08:
        if (c.rvid) {
          flags = S3270_FLD_SHOWN | S3270_FLD_HILITE;
          if (c.dbg_ps >= 2) db_log("host2ps: HILITE");
        }
        break;
      case 0x0C:
        flags = 0;
        if (c.dbg_ps >= 2) db_log("host2ps: NON-DISPLAY");
        break;
      default: break;
    }
    if (f.attr & FA_NUMERIC) {
      flags |= S3270_FLD_NUMERIC;
      if (c.dbg_ps >= 2) db_log("host2ps: NUMERIC ONLY");
    }
    f0 = {static_cast<int16_t>(f.pos / cols + 1), static_cast<int16_t>(f.pos % cols + 1), f.len,
          static_cast<int16_t>(flags)};
  }
  // Alternative bells: fields of the chosen kind ring by their attribute.
  if (c.altbel) {
    if (c.dbg_ps >= 2) db_log("host2ps: altbel=%d altbel_pr=%d altbel_up=%d", c.altbel, c.altbel_pr, c.altbel_up);
    int rings = 0;
    for (int p = ps_next_attr(ps, 0, cells); p < cells; p = ps_next_attr(ps, p + 1, cells)) {
      uint8_t a = ps->atr[static_cast<size_t>(p)];
      if (c.dbg_ps >= 4) db_log(" host2ps: pos=%d attr=%02X", p, a);
      const bool prot = (a & FA_PROTECTED) != 0;
      if (prot ? !c.altbel_pr : !c.altbel_up) {
        if (c.dbg_ps >= 4) db_log(prot ? "  protected field skipped" : "  unprotected field skipped");
        continue;
      }
      const char* why = nullptr;
      switch (c.altbel) {
        case 1: if (a & 0x04) why = "  pen bell"; break;
        case 2: if (a & 0x08) why = "  hi bell"; break;
        case 3: if (a & FA_NUMERIC) why = "  numeric bell"; break;
        case 4: if ((a & 0x08) && !(a & FA_NUMERIC)) why = "  hi+alpha bell"; break;
        default: break;
      }
      if (!why) continue;
      if (c.dbg_ps >= 4) db_log("%s", why);
      ++rings;
    }
    if (c.multibel)
      r.bell_count = static_cast<int16_t>(r.bell_count + rings);
    else if (rings > 0)
      r.bell_count = 1;
    if (c.dbg_ps >= 2) db_log("    belln=%d", r.bell_count);
  }
  // Non-display areas: every cell after a non-display attribute up to the
  // next attribute is shown blank (a field may wrap past the last cell).
  int n_area = 0;
  for (int a = ps_next_attr(ps, 0, cells); a < cells; a = ps_next_attr(ps, a + 1, cells)) {
    uint8_t fa = ps->atr[static_cast<size_t>(a)];
    if ((fa & FA_DISPLAY) != FA_DISPLAY) continue;
    // The field's cells, on from cell 0 where it runs past the last cell.
    const int start = (a + 1) % cells;
    const int len = ds_field_cells(ps, a);
    const int to_end = std::min(len, cells - start);
    std::memset(t->text.data() + start, ' ', static_cast<size_t>(to_end));
    std::memset(t->text.data(), ' ', static_cast<size_t>(len - to_end));
    if (c.dbg_ps >= 2) {
      if (fa & FA_PROTECTED)
        db_log("ERASING PROT NON-DISP FIELD %d/%d", a + 1, len);
      else
        db_log("ERASING NON-DISPLAY FIELD=%d", n_area);
    }
    ++n_area;
  }
  // The formatter's view: every other input field, up to the table's size.
  if (s3270().formatter_on) {
    int n = 1;
    for (int i = 0; i < ps->fmax && n < TPS_MAX_FIELDS; ++i) {
      if (i == ps->fcur) continue;
      const ds_field& f = ps->fld[static_cast<size_t>(i)];
      r.fields[n++] = {static_cast<int16_t>(f.pos / cols + 1), static_cast<int16_t>(f.pos % cols + 1), f.len, 0};
    }
    r.field_count = static_cast<int16_t>(n);
  }
  if (c.row_count) tps_row_move(t, c.row_from, c.row_to, c.row_count, c.move_blank);
  if (c.dbg_ps >= 9) db_log("host2ps: end");
  if (keep) keep_copy(ps, t, c, cells);
}

// --- Captures -------------------------------------------------------------------------------

std::vector<scn_field> ps_scn_fields(const host_ps* ps) {
  std::vector<scn_field> fields;
  for (int i = 0; i < ps->fmax && i < PS_FIELDS; ++i) {
    const ds_field& f = ps->fld[static_cast<size_t>(i)];
    if (f.pos < 1 || f.pos > ps->pmax || static_cast<size_t>(f.pos) > ps->atr.size() ||
        ps->atr[static_cast<size_t>(f.pos - 1)] == 0)
      continue;
    fields.push_back({static_cast<int>(fields.size()), f.pos, f.len, f.attr});
  }
  return fields;
}

void ps_capture_set(const char* path) {
  s3270_state& s = s3270();
  s.capture_count = 0;
  s.capture_name = path ? path : "";
}

// Each capture opens the file, adds its screen and closes it again, so the
// file is whole after every screen however the session ends (a device file
// opened for writing is only put in place when it is closed). The first
// capture of a session starts the file anew.
void ps_capture(host_ps* ps, tps_space* t) {
  s3270_state& s = s3270();
  if (s.capture_name.empty()) return;
  std::FILE* f = eng_svc().open_file(s.capture_name.c_str(), s.capture_count == 0 ? "w" : "a");
  if (!f) {
    db_log("ps_capture: cannot open '%s' errno=%d", s.capture_name.c_str(), errno);
    s.capture_name.clear();
    return;
  }
  const std::vector<scn_field> fields = ps_scn_fields(ps);
  const int cells = std::min<int>(t->rec.size, t->capacity());
  const scn_screen screen = scn_from_cells(++s.capture_count, fields, t->text.data(), cells, PS_COLS);
  const bool written = scn_put(f, scn_text(screen));
  if (std::fclose(f) != 0 || !written) db_log("ps_capture: cannot write '%s'", s.capture_name.c_str());
}
