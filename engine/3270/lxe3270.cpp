// The LXE data stream (see lxe3270.h): the LDS record's layout on the
// presentation space, the inbound reply, the terminal-side copy and the
// scan test.
//
// Layout positions: the layout keeps a column (0..19) and a row; a text
// character of column x on row y goes to cell y x 80 + x + 1, a field
// defined at column x has its attribute in cell y x 80 + x (the cell of the
// column before, so that the attribute takes the blank in front of the
// field) and its data from the next cell on. Cell 0 of a row holds the
// attribute of a field that starts a line. Nothing is written at or past the
// last cell of the space.
#include "lxe3270.h"

#include <algorithm>
#include <cstring>

#include "dblog.h"
#include "ebcdic.h"
#include "s3270.h"

namespace {

constexpr uint8_t SOL = 0x4C, TYPE_LDS = 0xE2;
constexpr uint8_t E_SPACE = 0x40, E_BAR = 0x4F, E_EXCL = 0x5A;
constexpr uint8_t ATTR_END = 0x20;  // the protected attribute after a field
constexpr uint8_t SCAN_OPEN = 0xC0, SCAN_CLOSE = 0xD0;
constexpr uint8_t REPLY_HEAD[] = {0x7D, 0x40, 0xD2, 0x11, 0x40, 0xC1};

int dbg_ds() { return ds_get_trace(); }
int dbg_ps() { return s3270().cfg.dbg_ps; }

bool is_field_char(uint8_t c) {
  return c == 0x6A || c == 0x4A || c == 0x5A || c == 0x6D || c == 0x5F || c == 0xE0;
}

// The field attribute of a field character; -1 when it is none.
int field_attr(uint8_t c) {
  switch (c) {
    case 0x6A: return 0x40 | 0x0C;       // unprotected, non-display
    case 0x5A: return 0x40 | FA_NUMERIC; // unprotected, numeric only
    case 0x4A: case 0x6D: case 0x5F: case 0xE0: return 0x40;
    default: return -1;
  }
}

// Attribute length of an N/EF byte when CTRL asks for it; -1 unknown.
int attr_length(uint8_t c) {
  if (c == 0x7C) return 0;
  if (c >= 0xC1 && c <= 0xC9) return (c - 0xC1 + 1) * 8;
  if (c >= 0xD1 && c <= 0xD9) return (c - 0xD1) * 8 + 80;
  if (c == 0x6A || c == 0xD0 || c == 0xA1 || c == 0x07) return 0;
  return -1;
}

bool planes_ok(const host_ps* ps) {
  return ps->pmax > 0 && ps->xmax > 0 && ps->chr.size() >= static_cast<size_t>(ps->pmax) &&
         ps->atr.size() >= static_cast<size_t>(ps->pmax);
}

}  // namespace

lxe_state& lxe() {
  static lxe_state s;
  return s;
}

void lxe_reset() { lxe() = lxe_state{}; }

// ---- Layout ----------------------------------------------------------------------------

void lxe_put_text(host_ps* ps, const uint8_t* text, int len, int iflen, int* x, int* y) {
  if (!planes_ok(ps) || !text || len <= 0) return;
  const int cols = ps->xmax;
  if (dbg_ds()) {
    db_log("lxe_put_text: len=%d iflen=%d x=%d y=%d", len, iflen, *x, *y);
    db_hex(text, len);
  }
  if (dbg_ds() >= 2) db_log("before: x=%d y=%d pos=%d", *x, *y, *x + *y * cols + 1);
  const int field = std::min(iflen, LXE_COLS);
  int i = 0;
  while (i < len) {
    if (*x >= LXE_COLS) {
      *x = 0;
      ++*y;
    }
    const int cell = *y * cols + *x + 1;
    if (cell >= ps->pmax) break;
    uint8_t c = text[i] == E_BAR ? E_EXCL : text[i];
    if (c == E_SPACE) {
      if (*x == 0) {
        ++i;
        continue;
      }
      int k = i;
      while (k < len && text[k] == E_SPACE) ++k;
      if (k < len) {
        int m = k;
        while (m < len && text[m] != E_SPACE) ++m;
        const int gap = k - i, wlen = m - k;
        int rest = m;
        while (rest < len && text[rest] == E_SPACE) ++rest;
        // The word no longer fits on this line; or it is the last word
        // before the field, and word, blank and field fit on a new line only.
        const bool wrap = *x + gap + wlen > LXE_COLS ||
                          (rest == len && field > 0 && *x + gap + wlen + 1 + field > LXE_COLS &&
                           wlen + 1 + field <= LXE_COLS);
        if (wrap) {
          *x = 0;
          ++*y;
          i = k;
          continue;
        }
      }
    }
    ps->chr[static_cast<size_t>(cell)] = c;
    ++*x;
    ++i;
    if (*x >= LXE_COLS) {
      *x = 0;
      ++*y;
      while (i < len && text[i] == E_SPACE) ++i;
    }
  }
  if (dbg_ds() >= 2) db_log("after : x=%d y=%d pos=%d", *x, *y, *x + *y * cols + 1);
}

void lxe_define_input(host_ps* ps, int* x, int* y, int len, uint8_t ch, int flag, int atblen) {
  if (!planes_ok(ps)) return;
  lxe_state& s = lxe();
  if (dbg_ds()) db_log("lxe_define_input: x=%d y=%d len=%d atr=%02X flg=%d atblen=%d", *x, *y, len, ch, flag, atblen);
  const int size = std::clamp(len, 0, LXE_COLS);
  if (size <= 0) return;
  if (*x + size > LXE_COLS) {
    *x = 0;
    ++*y;
  }
  const int cols = ps->xmax;
  const int pos = *x + *y * cols;
  // The field's cells must lie inside the space (its closing attribute may
  // fall past the end: the field then runs to the last cell).
  if (pos + size >= ps->pmax) {
    db_log("lxe_define_input: field at x=%d y=%d beyond the screen - not defined", *x, *y);
    *x += size;
    return;
  }
  if (s.nfld >= LXE_FIELDS) {
    db_log("lxe_define_input: more than %d fields - not defined", LXE_FIELDS);
    *x += size;
    return;
  }
  int attr = field_attr(ch);
  if (attr < 0) {
    if (dbg_ds()) db_log(" unrecognized field attribute %02X", ch);
    attr = 0x40;
  }
  lxe_field& f = s.fld[s.nfld];
  f.pos = pos + 1;
  f.size = size;
  f.flag = flag;
  f.ch = ch;
  // The attribute cell keeps its character: it is the column before the
  // field, which the text may have used.
  ps->atr[static_cast<size_t>(pos)] = static_cast<uint8_t>(attr);
  for (int p = pos + 1; p <= pos + size; ++p) ps->atr[static_cast<size_t>(p)] = 0;
  if (pos + size + 1 < ps->pmax) ps->atr[static_cast<size_t>(pos + size + 1)] = ATTR_END;
  if (dbg_ds()) {
    db_log("fld=%d pos=%d siz=%d flag=%d lxeattr=%d", s.nfld, f.pos, f.size, f.flag, atblen);
    db_log(" psa[%d]=%02X", pos, attr);
  }
  ++s.nfld;
  *x += size;
}

int lxe_from_host(host_ps* ps, const uint8_t* data, int len) {
  lxe_state& s = lxe();
  if (!planes_ok(ps) || !data || len <= 0) return -1;
  if (dbg_ds()) {
    db_log("lxe_from_host: bufsz=%d", len);
    db_hex(data, len);
  }
  const uint8_t* sol = static_cast<const uint8_t*>(std::memchr(data, SOL, static_cast<size_t>(len)));
  if (!sol) {
    db_log("SOL char not present");
    return -1;
  }
  const int at = static_cast<int>(sol - data);
  if (len - at < 3) {
    db_log("LDS too short");
    return -1;
  }
  const uint8_t type = data[at + 1], ebcctl = data[at + 2], ctl = ebc_e2a(ebcctl);
  if (dbg_ds() >= 2) db_log("typ=%02X ebcctl=%02X ctl=%02x", type, ebcctl, ctl);
  if (type != TYPE_LDS) {
    db_log("TYPE char not recognized");
    return -1;
  }
  ps_reset(ps);
  int p = at + 3;
  s.nef = 0;
  s.atblen = 0;
  if ((ctl & 0x18) != 0) {
    if (p < len) {
      s.nef = data[p++];
      if (s.nef != 0x40 && !(s.nef >= 0xC1 && s.nef <= 0xC8)) db_log("N/EF BELL char %02X unrecognized", s.nef);
      if ((ctl & 0x18) == 0x08) {
        const int a = attr_length(s.nef);
        if (a < 0) db_log("N/EF char %02X unrecognized", s.nef);
        s.atblen = std::max(a, 0);
      }
    } else {
      db_log("N/EF char missing");
    }
  }
  // The header echoed in the reply: SOL, TYPE, CTRL, the N/EF byte and the
  // three bytes after them.
  int want = p - at + 3;
  if (want > LXE_HDR_MAX) {
    db_log("LDS header of %d bytes cut to %d", want, LXE_HDR_MAX);
    want = LXE_HDR_MAX;
  }
  s.hdr_len = std::min(want, len - at);
  std::memcpy(s.hdr, data + at, static_cast<size_t>(s.hdr_len));
  s.nfld = 0;
  s.cur = 0;
  s.bound = false;
  int x = 0, y = 0;
  uint8_t text[LXE_TEXT_MAX];
  int tl = 0;
  bool cut = false;
  while (p < len) {
    const uint8_t c = data[p];
    if (!is_field_char(c)) {
      if (tl < LXE_TEXT_MAX) {
        text[tl++] = c;
      } else if (!cut) {
        db_log("LDS text beyond %d bytes cut", LXE_TEXT_MAX);
        cut = true;
      }
      ++p;
      continue;
    }
    int end = p;
    while (end < len && is_field_char(data[end])) ++end;
    const int run = end - p;
    lxe_put_text(ps, text, tl, run, &x, &y);
    tl = 0;
    cut = false;
    lxe_define_input(ps, &x, &y, run, data[end - 1], 0, s.atblen);
    p = end;
  }
  if (s.nfld == 0) {
    db_log("No LDS input fields defined");
    lxe_put_text(ps, text, tl, 0, &x, &y);
    int x0 = 0, y0 = 0;
    lxe_define_input(ps, &x0, &y0, 1, 0x6D, 0, s.atblen);
    return 0;
  }
  lxe_put_text(ps, text, tl, 0, &x, &y);
  ds_enter_plu(ps);
  s.bound = true;
  s.cur = 0;
  s.cur_ch = s.fld[0].ch;
  ps->cpos = ps->bpos = static_cast<int16_t>(s.fld[0].pos);
  return 0;
}

// ---- Keys and the reply ---------------------------------------------------------------------

int lxe_from_term(host_ps* ps, int aid, const uint8_t* data, int len, bool scan, uint8_t* out, int cap, int* send) {
  lxe_state& s = lxe();
  if (send) *send = 0;
  const int dbg = dbg_ds();
  if (dbg) {
    db_log("lxe_from_term: aid=%X ssz=%d fmax=%d fcur=%d", aid, len, s.nfld, s.cur);
    if (len > 0 && data) db_hex(data, len);
  }
  auto refuse = [dbg](const char* why) {
    if (dbg) db_log("%s", why);
    return -1;
  };
  if (!planes_ok(ps)) return -1;
  if (ps->state != LU_PLU) return refuse("Not in PLU state");
  if (s.nfld <= 0) return refuse("No input field defined");
  s.cur = std::clamp(s.cur, 0, s.nfld - 1);
  lxe_field& f = s.fld[s.cur];
  if (f.size <= 0) return refuse("Input field zero length");
  if (f.pos <= 0) return refuse("Input field not formatted");
  if (f.pos + f.size > ps->pmax) return refuse("Input field outside the screen");
  uint8_t* cells = &ps->chr[static_cast<size_t>(f.pos)];
  if (len > 0 && data) {
    ps->atr[static_cast<size_t>(f.pos - 1)] |= FA_MDT;
    int k = 0;
    if (scan && k < f.size) cells[k++] = SCAN_OPEN;
    for (int i = 0; i < len && k < f.size; ++i) cells[k++] = data[i];
    if (scan && k < f.size) cells[k++] = SCAN_CLOSE;
  }
  if (aid >= KEY_EOF && aid <= KEY_NOOP) {
    switch (aid) {
      case KEY_EOF:
        std::fill(cells, cells + f.size, 0);
        ps->atr[static_cast<size_t>(f.pos - 1)] |= FA_MDT;
        break;
      case KEY_TAB: s.cur = s.cur + 1 < s.nfld ? s.cur + 1 : 0; break;
      case KEY_BACKTAB:
        // Down by one (from the first to the last), then by one more.
        s.cur = s.cur > 0 ? s.cur - 1 : s.nfld - 1;
        s.cur = std::max(0, s.cur - 1);
        break;
      default: break;
    }
    ps->cpos = static_cast<int16_t>(s.fld[s.cur].pos);
    s.cur_ch = s.fld[s.cur].ch;
    return 0;
  }
  int n = 0;
  bool full = false;
  auto put = [&](uint8_t b) {
    if (n < cap) out[n++] = b;
    else full = true;
  };
  for (uint8_t b : REPLY_HEAD) put(b);
  for (int i = 0; i < s.hdr_len; ++i) put(s.hdr[i]);
  for (int i = 0; i < s.nfld; ++i) {
    const lxe_field& g = s.fld[i];
    if (dbg >= 2) db_log("fld=%d pos=%d epos=%d flag=%d rusz=%d", i, g.pos, g.pos + g.size, g.flag, n);
    for (int c = 0; c < g.size && g.pos + c < ps->pmax; ++c) {
      const uint8_t b = ps->chr[static_cast<size_t>(g.pos + c)];
      put(b ? b : E_SPACE);
    }
  }
  if (full) db_log("lxe_from_term: reply cut at %d bytes", cap);
  if (dbg) {
    db_log("%d bytes for host", n);
    db_hex(out, n);
  }
  if (send) *send = 1;
  return n;
}

// ---- The terminal side ------------------------------------------------------------------------

int lxe_host2ps(host_ps* ps, tps_rec* t, int capacity) {
  const lxe_state& s = lxe();
  const int dbg = dbg_ds();
  if (dbg) db_log("lxe_host2ps: begin");
  if (ps->state != LU_PLU || !s.bound) {
    if (dbg) db_log("Not in PLU state");
    return -1;
  }
  const int cells = ps->pmax, cols = ps->xmax;
  if (!planes_ok(ps) || !t->text || capacity < cells) return -1;
  // The attribute in force at the first cell: the last one of the space.
  uint8_t g = 0;
  for (int p = cells - 1; p >= 0 && !g; --p) g = ps->atr[static_cast<size_t>(p)];
  for (int p = 0; p < cells; ++p) {
    uint8_t c = ebc_e2a(ps->chr[static_cast<size_t>(p)]);
    const uint8_t a = ps->atr[static_cast<size_t>(p)];
    if (a) {
      g = a;
    } else if (g) {
      const bool prot = (g & FA_PROTECTED) != 0, hidden = (g & FA_DISPLAY) == FA_DISPLAY;
      if (prot && hidden) c = ' ';
      else if (hidden) c = '_';
      else if (!prot && (c == 0 || c == ' ')) c = '_';
    }
    if (c < 0x20 || c > 0x7F) c = ' ';
    t->text[p] = c;
    if (t->attrs) t->attrs[p] = 0;
  }
  t->rows = ps->ymax;
  t->cols = ps->xmax;
  t->size = ps->pmax;
  t->cur_field = 0;
  t->field_count = 1;
  t->bell_count = static_cast<int16_t>(s.nef >= 0xC1 && s.nef <= 0xC8 ? s.nef - 0xC0 : 0);
  tps_field& f0 = t->fields[0];
  if (s.nfld <= 0) {
    f0 = {static_cast<int16_t>(ps->cpos / cols + 1), static_cast<int16_t>(ps->cpos % cols + 1),
          static_cast<int16_t>(cols), S3270_FLD_SHOWN};
  } else {
    const lxe_field& f = s.fld[std::clamp(s.cur, 0, s.nfld - 1)];
    const uint8_t a = ps->atr[static_cast<size_t>(std::max(0, f.pos - 1))];
    int flags = S3270_FLD_SHOWN;
    if ((a & FA_DISPLAY) == 0x08) flags = S3270_FLD_SHOWN | S3270_FLD_HILITE;
    if ((a & FA_DISPLAY) == FA_DISPLAY) flags = 0;
    if (a & FA_NUMERIC) flags |= S3270_FLD_NUMERIC;
    f0 = {static_cast<int16_t>(f.pos / cols + 1), static_cast<int16_t>(f.pos % cols + 1),
          static_cast<int16_t>(f.size), static_cast<int16_t>(flags)};
  }
  if (dbg) db_log("lxe_host2ps: y=%d x=%d sz=%d flg=%02X belln=%d", f0.row, f0.col, f0.size, f0.flags, t->bell_count);
  return 0;
}

int lxe_test(const tps_rec* t, int capacity, const host_ps* ps) {
  if (!t || !t->text || t->field_count <= 0 || t->cols <= 0) return 0;
  const tps_field& f = t->fields[0];
  const int pos = (f.row - 1) * t->cols + (f.col - 1) + f.size;
  const int last = std::min<int>(t->size, capacity);
  bool yes = false;
  for (int k = 0; k < 4 && !yes; ++k) {
    const int p = pos + k;
    yes = p >= 0 && p < last && t->text[p] == '\\';
  }
  if (dbg_ps() >= 3) {
    db_log("LXE test: f=%d x=%d y=%d sz=%d pos=%d", ps ? ps->fcur : 0, f.col, f.row, f.size, pos);
    db_log("LXE test: %s", yes ? "yes" : "no");
  }
  return yes ? 1 : 0;
}
