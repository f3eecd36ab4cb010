// The 3270 outbound data stream: presentation-space allocation and reset,
// buffer addresses, the commands of a host record, the WCC, the orders of a
// write, unformatted SSCP text, and the read replies.
//
// A record is read as command byte, then for the writes the WCC and a run of
// orders and data characters. Each order first checks that its operands are
// inside the record and its addresses inside the space; a failing order sets
// the status word (0x1005) and ends the write, so nothing past the record or
// the planes is ever touched. Data characters and the orders that advance
// the buffer address wrap from the last cell to cell 0.
#include <cstdio>
#include <cstring>

#include "ds3270_internal.h"
#include "ebcdic.h"
#include "telnet.h"

namespace {

// The standard 3270 buffer-address code: six bits to a graphic byte.
constexpr uint8_t kBaCode[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

// Commands.
constexpr uint8_t CMD_W = 0xF1, CMD_W2 = 0x01, CMD_EW = 0xF5, CMD_EW2 = 0x05, CMD_EW3 = 0x0D, CMD_EWA = 0x7E,
                  CMD_EAU = 0x6F, CMD_RB = 0xF2, CMD_RB2 = 0x02, CMD_RM = 0xF6, CMD_RM2 = 0x06,
                  CMD_RMA = 0x6E, CMD_WSF = 0xF3;
// Orders.
constexpr uint8_t ORD_SF = 0x1D, ORD_SFE = 0x29, ORD_SBA = 0x11, ORD_SA = 0x28, ORD_MF = 0x2C, ORD_IC = 0x13,
                  ORD_PT = 0x05, ORD_RA = 0x3C, ORD_EUA = 0x12, ORD_GE = 0x08;
constexpr uint8_t NL = 0x15;

bool is_command(uint8_t c) {
  switch (c) {
    case CMD_W: case CMD_W2: case CMD_EW: case CMD_EW2: case CMD_EW3: case CMD_EWA: case CMD_EAU:
    case CMD_RB: case CMD_RB2: case CMD_RM: case CMD_RM2: case CMD_RMA: case CMD_WSF:
      return true;
    default:
      return false;
  }
}
bool is_write(uint8_t c) { return c == CMD_W || c == CMD_W2 || c == CMD_EW || c == CMD_EW2 || c == CMD_EW3 || c == CMD_EWA; }
bool is_erase(uint8_t c) { return c == CMD_EW || c == CMD_EW2 || c == CMD_EW3 || c == CMD_EWA; }

void dump9(const uint8_t* p, int n) {
  if (dsm().trace >= 9) db_hex(p, n);
}

void set_status(int s) { dsm().status = s; }

// --- WCC ------------------------------------------------------------------------

void ds_wcc(host_ps* ps, uint8_t wcc) {
  DS_TR(1, "WCC=%02X", wcc);
  ps->wcc = wcc;
  if (wcc & 0x01) {
    DS_TR(1, "WCC=Zero MDT bits");
    for (int i = ps_next_attr(ps, 0, ps->pmax); i < ps->pmax; i = ps_next_attr(ps, i + 1, ps->pmax))
      ps->atr[i] &= static_cast<uint8_t>(~FA_MDT);
  }
  dsm().order = 1;
}

// --- Orders ----------------------------------------------------------------------
// Each returns the bytes it used, or -1 when it failed (the write ends).

// Operands of `k` bytes after the order byte at d[0] must be inside the record.
bool need(const char* name, int k, int n) {
  if (k < n) return true;
  db_log("ERROR: DSO %s: order runs past the end of the record", name);
  set_status(DS_SENSE_PARAM);
  return false;
}

// Field attribute at bpos. A stored attribute is never 0 (0 means no
// field): an attribute byte sent without its graphic bits (00 in the top two)
// is kept with 0x40, the same attribute bits, so that resetting its MDT
// cannot make it vanish.
void start_field(host_ps* ps, uint8_t attr) {
  if ((attr & 0xC0) == 0) attr |= 0x40;
  ps->atr[ps->bpos] = attr;
  ps->chr[ps->bpos] = 0;
  ps->bpos = static_cast<int16_t>(ds_wrap(ps, ps->bpos + 1));
}

int ord_sf(host_ps* ps, const uint8_t* d, int n) {
  if (!need("SF", 1, n)) return -1;
  DS_TR(1, "DSO SF (%02X) %02X POS=%d", d[0], d[1], ps->bpos);
  start_field(ps, d[1]);
  return 2;
}

int ord_sfe(host_ps* ps, const uint8_t* d, int n) {
  if (!need("SFE", 1, n)) return -1;
  int pairs = d[1];
  DS_TR(1, "DSO SFE (%02X) pairs=%d", d[0], pairs);
  if (!need("SFE", 1 + 2 * pairs, n)) return -1;
  uint8_t attr = 0;
  for (int i = 0; i < pairs; ++i) {
    uint8_t type = d[2 + 2 * i], val = d[3 + 2 * i];
    switch (type) {
      case 0xC0:
        attr = val;
        break;
      case 0x00: case 0x41: case 0x42: case 0x43: case 0x45: case 0x46: case 0xC1: case 0xC2:
        if (dsm().trace >= 6) db_log("DSO SFE (%02X) exattr type=%02X val=%02x", d[0], type, val);
        break;
      default:
        db_log("ERROR: DSO SFE: invalid attr %02X", type);
        set_status(DS_SENSE_PARAM);
        return 1;
    }
  }
  if (pairs == 0) return 2;
  DS_TR(1, "DSO SFE converting to DSO SF");
  start_field(ps, attr);
  return 2 + 2 * pairs;
}

int ord_sba(host_ps* ps, const uint8_t* d, int n) {
  if (!need("SBA", 2, n)) return -1;
  int pos = DECODE_BA(d[1], d[2]);
  if (pos < 0) {
    db_log("ERROR: DECODE_BA: invalid pos %d", pos);
    set_status(DS_SENSE_PARAM);
    return -1;
  }
  if (pos >= ps->pmax) {
    db_log("ERROR: DSO SBA: invalid pos %d (max=%d)", pos, ps->pmax);
    set_status(DS_SENSE_PARAM);
    return -1;
  }
  ps->bpos = static_cast<int16_t>(pos);
  DS_TR(1, "DSO SBA (%02X) %02X %02X POS=%d", d[0], d[1], d[2], pos);
  return 3;
}

int ord_sa(const uint8_t* d, int n) {
  if (!need("SA", 2, n)) return -1;
  DS_TR(1, "DSO SA (%02X) TYPE=%02X VALUE=%02X", d[0], d[1], d[2]);
  return 3;
}

int ord_mf(const uint8_t* d, int n) {
  if (!need("MF", 1, n)) return -1;
  int pairs = d[1];
  if (!need("MF", 1 + 2 * pairs, n)) return -1;
  DS_TR(1, "DSO MF (%02X) %d pairs (ignored)", d[0], pairs);
  return 2 + 2 * pairs;
}

int ord_ic(host_ps* ps, const uint8_t* d) {
  ps->cpos = ps->bpos;
  DS_TR(1, "DSO IC (%02X) cpos=%d", d[0], ps->cpos);
  return 1;
}

int ord_pt(host_ps* ps, const uint8_t* d) {
  DS_TR(1, "DSO PT (%02X) bpos=%d", d[0], ps->bpos);
  bool advanced = false;
  if (ds_is_unprot(ps, ps->bpos)) {
    ps->bpos = static_cast<int16_t>(ds_wrap(ps, ps->bpos + 1));
    advanced = true;
    DS_TR(1, "DSO PT-2 bpos=%d up=%d (advance 1)", ps->bpos, 1);
  }
  if (dsm().order == 0) {
    int start = ps->bpos, e = ps->bpos;
    while (e < ps->pmax && ps->atr[e] == 0) ps->chr[e++] = 0;
    DS_TR(1, "DSO PT-2 bpos=%d erase=%d lastcos=%d", start, e - start, e);
    if (advanced) {
      ps->bpos = static_cast<int16_t>(start);
    } else if (e >= ps->pmax) {
      ps->bpos = 0;
      advanced = true;
    } else {
      ps->bpos = static_cast<int16_t>(e);
    }
    DS_TR(1, "DSO PT bpos=%d (end erase)", ps->bpos);
  }
  if (!advanced) {
    int p = ps->bpos;
    while (p < ps->pmax && !ds_is_unprot(ps, p)) ++p;
    ps->bpos = static_cast<int16_t>(p >= ps->pmax ? 0 : p);
    if (ps->atr[ps->bpos]) ps->bpos = static_cast<int16_t>(ds_wrap(ps, ps->bpos + 1));
  }
  DS_TR(1, "DSO PT bpos=%d (final)", ps->bpos);
  return 1;
}

int ord_ra(host_ps* ps, const uint8_t* d, int n) {
  if (!need("RA", 3, n)) return -1;
  int used = 4;
  uint8_t ch = d[3];
  if (ch == ORD_GE) {
    if (!need("RA", 4, n)) return -1;
    ch = d[4];
    used = 5;
  }
  int stop = DECODE_BA(d[1], d[2]);
  if (stop < 0 || stop >= ps->pmax) {
    db_log("ERROR: DSO RA: invalid stop_pos %d", stop);
    set_status(DS_SENSE_PARAM);
    return -1;
  }
  DS_TR(1, "DSO RA (%02X) CH=%02X POS=%d STOP=%d", d[0], ch, ps->bpos, stop);
  int p = ps->bpos;
  do {
    ps->chr[p] = ch;
    ps->atr[p] = 0;
    p = ds_wrap(ps, p + 1);
  } while (p != stop);
  ps->bpos = static_cast<int16_t>(stop);
  return used;
}

int ord_eua(host_ps* ps, const uint8_t* d, int n) {
  DS_TR(-1, "DSO EUA (%02X)", d[0]);
  if (!need("EUA", 2, n)) return -1;
  int stop = DECODE_BA(d[1], d[2]);
  if (stop < 0 || stop >= ps->pmax) {
    db_log("ERROR: DSO EUA: invalid stop_pos %d", stop);
    set_status(DS_SENSE_PARAM);
    return -1;
  }
  DS_TR(-1, "DSO EUA (%02X) BPOS=%d STOP_POS=%d", d[0], ps->bpos, stop);
  // The walk: from bpos up to the stop address; in the wrapped case from
  // one cell before bpos; a stop address equal to bpos walks the whole buffer.
  const int pm = ps->pmax;
  int p = ps->bpos;
  int count;
  if (stop == p) {
    count = pm;
  } else {
    if (stop < p) p = (p + pm - 1) % pm;
    count = (stop - p + pm) % pm;
  }
  while (count > 0) {
    int next = (p + 1) % pm;
    if (ds_is_unprot(ps, p) && count > 1 && ps->atr[next] == 0) {
      // Null the field's characters up to the next attribute or the stop.
      p = next;
      --count;
      while (count > 0 && ps->atr[p] == 0) {
        ps->chr[p] = 0;
        p = (p + 1) % pm;
        --count;
      }
      continue;
    }
    p = next;
    --count;
  }
  ps->bpos = static_cast<int16_t>(stop);
  return 3;
}

int ord_ge(const uint8_t* d, int n) {
  if (!need("GE", 1, n)) return -1;
  db_log("DSO GE (%02X) %02X ignored", d[0], d[1]);
  return 2;
}

int data_char(host_ps* ps, uint8_t c) {
  if (dsm().trace >= 9) db_log("Non-DSO char: %02X", c);
  ps->chr[ps->bpos] = c;
  ps->atr[ps->bpos] = 0;
  ps->bpos = static_cast<int16_t>(ds_wrap(ps, ps->bpos + 1));
  dsm().order = 0;
  return 1;
}

// Orders and data of a write; false when an order failed.
bool ds_orders(host_ps* ps, const uint8_t* d, int n) {
  int i = 0;
  while (i < n) {
    const uint8_t* p = d + i;
    int left = n - i;
    uint8_t c = *p;
    int used;
    bool is_order = true;
    switch (c) {
      case ORD_SF: used = ord_sf(ps, p, left); break;
      case ORD_SFE: used = ord_sfe(ps, p, left); break;
      case ORD_SBA: used = ord_sba(ps, p, left); break;
      case ORD_SA: used = ord_sa(p, left); break;
      case ORD_MF: used = ord_mf(p, left); break;
      case ORD_IC: used = ord_ic(ps, p); break;
      case ORD_PT: used = ord_pt(ps, p); break;
      case ORD_RA: used = ord_ra(ps, p, left); break;
      case ORD_EUA: used = ord_eua(ps, p, left); break;
      case ORD_GE: used = ord_ge(p, left); break;
      default:
        is_order = false;
        used = data_char(ps, c);
        break;
    }
    if (is_order) {
      DS_TR(2, "DSO=%02X", c);
      if (used > 0) dump9(p, used);
      dsm().order = 1;
    }
    if (used < 0) return false;
    i += used;
  }
  return true;
}

// --- Commands -----------------------------------------------------------------------

// A write command: W, EW, EWA (as EW). `with_wcc` is false when the record
// continues the previous command without a command byte of its own.
bool ds_write(host_ps* ps, uint8_t cmd, const uint8_t* body, int n, bool with_wcc, int wcc) {
  if (cmd == CMD_EWA) {
    DS_TR(-1, "CMD EWA (%02X) %d bytes - converting to CMD EW", cmd, n);
    cmd = CMD_EW;
  }
  if (is_erase(cmd)) {
    std::memset(ps->chr.data(), 0, static_cast<size_t>(ps->pmax));
    std::memset(ps->atr.data(), 0, static_cast<size_t>(ps->pmax));
    ps->cpos = ps->bpos = 0;
    DS_TR(1, "CMD E/W (%02X) %d bytes cpos=%d bpos=%d", cmd, n, ps->cpos, ps->bpos);
  } else {
    // A Write starts at the cursor address, as on a 3270 terminal.
    if (with_wcc) ps->bpos = ps->cpos;
    DS_TR(1, "CMD W (%02X) %d bytes", cmd, n);
  }
  if (with_wcc && wcc >= 0) ds_wcc(ps, static_cast<uint8_t>(wcc));
  return ds_orders(ps, body, n);
}

void ds_eau(host_ps* ps, uint8_t cmd, int n) {
  DS_TR(-1, "CMD EAU (%02X) %d bytes", cmd, n);
  int first = -1;
  bool formatted = false;
  for (int a = 0; a < ps->pmax && !formatted; ++a) formatted = ps->atr[a] != 0;
  if (!formatted) {
    // An unformatted screen is one unprotected field: all of it is erased.
    std::memset(ps->chr.data(), 0, static_cast<size_t>(ps->pmax));
  }
  for (int a = 0; a < ps->pmax; ++a) {
    if (!ds_is_unprot(ps, a)) continue;
    if (first < 0) first = a + 1;
    ps->atr[a] &= static_cast<uint8_t>(~FA_MDT);
    // Up to the next attribute, on at cell 0 when the field wraps.
    const int cells = ds_field_cells(ps, a);
    for (int k = 0, p = ds_wrap(ps, a + 1); k < cells; ++k, p = ds_wrap(ps, p + 1)) ps->chr[p] = 0;
  }
  ps->aid = AID_NONE;
  ps->flag &= static_cast<uint8_t>(~7);
  dsm().short_read = 0;
  ps->cpos = static_cast<int16_t>(first < 0 ? 0 : ds_wrap(ps, first));
}

// Unformatted text: SSCP-LU data shown as it comes, with new lines and
// scrolling at the end of the space.
void p_unformatted(host_ps* ps, const uint8_t* d, int n) {
  DS_TR(1, "Unformatted RU");
  const int pm = ps->pmax, cols = ps->xmax;
  auto scroll = [&] {
    std::memmove(ps->chr.data(), ps->chr.data() + cols, static_cast<size_t>(pm - cols));
    std::memmove(ps->atr.data(), ps->atr.data() + cols, static_cast<size_t>(pm - cols));
    std::memset(ps->chr.data() + pm - cols, 0, static_cast<size_t>(cols));
    std::memset(ps->atr.data() + pm - cols, 0, static_cast<size_t>(cols));
    ps->cpos = ps->bpos = static_cast<int16_t>(pm - cols);
  };
  for (int i = 0; i < n; ++i) {
    if (ps->bpos >= pm) scroll();
    if (d[i] == NL) {
      int next = (ps->bpos / cols + 1) * cols;
      ps->bpos = static_cast<int16_t>(next);
      if (next >= pm) scroll();
      continue;
    }
    ps->chr[ps->bpos] = d[i];
    ps->atr[ps->bpos] = 0;
    ++ps->bpos;
  }
  if (dsm().trace > 1) {
    char s[31];
    int k = 0;
    for (; k < n && k < 30; ++k) {
      uint8_t a = ebc_e2a(d[k]);
      s[k] = a < 0x20 || a > 0x7E ? ' ' : static_cast<char>(a);
    }
    s[k] = 0;
    db_log("Unformatted RU: s=%s<", s);
  }
  // bpos may rest just past the last cell (the next byte scrolls); the
  // cursor stays on the last cell then.
  ps->cpos = static_cast<int16_t>(ps->bpos < pm ? ps->bpos : pm - 1);
}

// Runs the handler of command `cmd` on `body`. Returns the reply length or
// -1 when the handler failed.
int run_command(host_ps* ps, uint8_t cmd, const uint8_t* rec, int len, const uint8_t* body, int n, bool with_wcc,
                uint8_t* reply) {
  if (is_write(cmd)) {
    int wcc = with_wcc && len >= 2 ? rec[1] : -1;
    return ds_write(ps, cmd, body, n, with_wcc, wcc) ? 0 : -1;
  }
  switch (cmd) {
    case CMD_EAU:
      ds_eau(ps, cmd, len);
      return 0;
    case CMD_WSF:
      db_log("ERROR: CMD WSF (%02X) not implemented", cmd);
      set_status(DS_SENSE_FUNC);
      return 0;
    default:
      return ds_read_reply(ps, cmd, reply);
  }
}

}  // namespace

ds_module& dsm() {
  static ds_module m;
  return m;
}

bool ds_sscp() { return dsm().lu.sscp && dsm().lu.sscp() != 0; }

void ds_enter_plu(host_ps* ps) {
  if (ds_sscp()) return;
  if (dsm().lu.set_lu_state) dsm().lu.set_lu_state(1);
  ps->state = LU_PLU;
}

int ds_status() { return dsm().status; }

int DECODE_BA(uint8_t b1, uint8_t b2) {
  int pos;
  switch (b1 & 0xC0) {
    case 0x00:
      pos = (b1 & 0x3F) * 256 + b2;
      if (dsm().trace >= 9) db_log("Address: 14 bit (%02X %02X)", b1, b2);
      return pos;
    case 0x40:
    case 0xC0:
      pos = (b1 & 0x3F) * 64 + (b2 & 0x3F);
      if (dsm().trace >= 9) db_log("Address: 12 bit (%02X %02X)", b1, b2);
      return pos;
    default:
      return -1;
  }
}

void encode_ba(const char* /*form*/, int pos, uint8_t* out) {
  out[0] = kBaCode[(pos >> 6) & 63];
  out[1] = kBaCode[pos & 63];
}

void ps_alloc(host_ps* ps) {
  ps->pmax = PS_CELLS;
  ps->ymax = PS_ROWS;
  ps->xmax = PS_COLS;
  ps->chr.assign(PS_CELLS + PS_SPARE, 0);
  ps->atr.assign(PS_CELLS + PS_SPARE, 0);
  ps->fld.fill(ds_field{});
  ps->aid = AID_NONE;
  ps->wcc = ps->flag = ps->state = 0;
  ps->cpos = ps->bpos = ps->fmax = ps->fcur = 0;
  if (!dsm().tn3270e) {
    // Our side and the host's side: each call disables the first live entry.
    ctn_opt_enable(TNO_TN3270E, 0);
    ctn_opt_enable(TNO_TN3270E, 0);
  }
}

bool ps_alloc_size(host_ps* ps, int rows, int cols) {
  if (rows <= 0 || cols <= 0 || rows > PS_MAX_CELLS || cols > PS_MAX_CELLS || rows * cols > PS_MAX_CELLS) return false;
  ps_alloc(ps);
  const int cells = rows * cols;
  ps->pmax = static_cast<int16_t>(cells);
  ps->ymax = static_cast<int16_t>(rows);
  ps->xmax = static_cast<int16_t>(cols);
  ps->chr.assign(static_cast<size_t>(cells + PS_SPARE), 0);
  ps->atr.assign(static_cast<size_t>(cells + PS_SPARE), 0);
  return true;
}

void ps_reset(host_ps* ps) {
  if (ps->chr.size() < static_cast<size_t>(ps->pmax) || ps->atr.size() < static_cast<size_t>(ps->pmax)) return;
  std::memset(ps->chr.data(), 0, static_cast<size_t>(ps->pmax));
  std::memset(ps->atr.data(), 0, static_cast<size_t>(ps->pmax));
  ps->cpos = ps->bpos = ps->fmax = ps->fcur = 0;
}

int p_ods3270(host_ps* ps, const uint8_t* rec, int len, uint8_t* reply) {
  ds_module& m = dsm();
  m.status = 0;
  if (ps->pmax <= 0 || ps->chr.size() < static_cast<size_t>(ps->pmax) + PS_SPARE ||
      ps->atr.size() < static_cast<size_t>(ps->pmax) + PS_SPARE)
    return -1;
  if (len < 0) len = 0;
  if (m.trace) {
    db_log("DS3270 OUTBOUND: RUSIZE=%d bytes", len);
    if (m.trace >= 9 && len > 0) db_hex(rec, len);
  }
  if (len == 0) {
    p_unformatted(ps, rec, 0);
    return 0;
  }
  uint8_t cmd = rec[0];
  int result;
  if (is_command(cmd)) {
    ds_enter_plu(ps);
    m.prev_cmd = cmd;
    bool wr = is_write(cmd);
    int skip = wr ? 2 : 0;
    int body_len = len > skip ? len - skip : 0;
    result = run_command(ps, cmd, rec, len, rec + (body_len > 0 ? skip : 0), body_len, true, reply);
    if ((wr && len >= 2) || cmd == CMD_EAU) {
      if (ps->wcc & 0x42) {
        ps->aid = AID_NONE;
        ps->flag &= static_cast<uint8_t>(~7);
        m.short_read = 0;
      }
    }
  } else if (ps->state == LU_PLU && is_command(m.prev_cmd)) {
    db_log("WARNING: EOR error, using prev cmd %02X", m.prev_cmd);
    result = run_command(ps, m.prev_cmd, rec, len, rec, len, false, reply);
  } else {
    DS_TR(0, "Unformatted data");
    p_unformatted(ps, rec, len);
    result = 0;
  }
  return result < 0 ? -1 : result;
}

// --- Read replies ------------------------------------------------------------------

int ds_read_reply(host_ps* ps, uint8_t cmd, uint8_t* reply) {
  ds_out o(reply, DS_BUF_MAX);
  o.put(ps->aid);
  o.put_ba(ps->cpos);
  if (cmd == CMD_RB || cmd == CMD_RB2) {
    db_log("CMD RB (%02X)", cmd);
    for (int p = 0; p < ps->pmax; ++p) {
      if (ps->atr[p]) {
        o.put(ORD_SF);
        o.put(ps->atr[p]);
      } else {
        o.put(ps->chr[p]);
      }
    }
    return o.n;
  }
  if (cmd == CMD_RMA) {
    db_log("CMD RMA (%02X)", cmd);
  } else {
    db_log("CMD RM (%02X)", cmd);
    if (dsm().short_read) return o.n;
  }
  int keep = dsm().nullok;
  dsm().nullok = 0;
  int n = ds_mdt_collect(ps, ps->aid, nullptr, 0, reply, 1, o.n);
  dsm().nullok = keep;
  return n;
}
