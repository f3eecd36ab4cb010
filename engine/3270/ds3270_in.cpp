// The 3270 field model and the inbound data stream: the field table built
// from the attribute plane (p_setupf), tab and back tab, typing into fields
// (fld_update), the local keys (LCL_UPDATE), the read-modified collection
// and the inbound writer for a key (p_ids3270) with the AID table.
//
// The field table holds the unprotected fields: attribute, first data
// position and length. When the cursor is in none of them the table gets a
// field of its own around the cursor (a 20-cell field on an SSCP or
// unformatted screen, a one-cell "sticky cursor" field otherwise), so that
// the terminal side always has a current field. Inbound data is built into a
// 4 KB buffer and never passes it.
#include <cstring>

#include "ds3270_internal.h"

const aid3270_entry aid3270_table[37] = {
    {"enter", 0x7D}, {"clear", 0x6D}, {"reset", KEY_RESET}, {"eof", KEY_EOF}, {"tab", KEY_TAB},
    {"baktab", KEY_BACKTAB}, {"backtab", KEY_BACKTAB}, {"home", KEY_HOME}, {"noop", KEY_NOOP},
    {"sysreq", 0xF0}, {"pf1", 0xF1}, {"pf2", 0xF2}, {"pf3", 0xF3}, {"pf4", 0xF4}, {"pf5", 0xF5},
    {"pf6", 0xF6}, {"pf7", 0xF7}, {"pf8", 0xF8}, {"pf9", 0xF9}, {"pf10", 0x7A}, {"pf11", 0x7B},
    {"pf12", 0x7C}, {"pf13", 0xC1}, {"pf14", 0xC2}, {"pf15", 0xC3}, {"pf16", 0xC4}, {"pf17", 0xC5},
    {"pf18", 0xC6}, {"pf19", 0xC7}, {"pf20", 0xC8}, {"pf21", 0xC9}, {"pf22", 0x4A}, {"pf23", 0x4B},
    {"pf24", 0x4C}, {"pa1", 0x6C}, {"pa2", 0x6E}, {"pa3", 0x6B}};

int aid3270_code(const char* name) {
  if (!name) return -1;
  for (const aid3270_entry& e : aid3270_table)
    if (std::strcmp(e.name, name) == 0) return e.code;
  return -1;
}

namespace {

bool is_pf_or_enter(int aid) {
  return (aid >= 0x7A && aid <= 0x7D) || (aid >= 0xF1 && aid <= 0xF9) || (aid >= 0xC1 && aid <= 0xC9) ||
         (aid >= 0x4A && aid <= 0x4C);
}

bool planes_ok(const host_ps* ps) {
  return ps->pmax > 0 && ps->chr.size() >= static_cast<size_t>(ps->pmax) &&
         ps->atr.size() >= static_cast<size_t>(ps->pmax) && ps->cpos >= 0 && ps->cpos < ps->pmax;
}

// Attribute of the field that holds position p (walking back, once around),
// or -1 on a screen without attributes.
int field_attr_of(const host_ps* ps, int p) {
  for (int k = 0; k < ps->pmax; ++k) {
    int q = (p - k + ps->pmax) % ps->pmax;
    if (ps->atr[q]) return q;
  }
  return -1;
}

}  // namespace

bool ds_has_unprot(const host_ps* ps) {
  for (int p = ps_next_attr(ps, 0, ps->pmax); p < ps->pmax; p = ps_next_attr(ps, p + 1, ps->pmax))
    if (ds_is_unprot(ps, p)) return true;
  return false;
}

// --- Field table -----------------------------------------------------------------

void p_setupf(host_ps* ps) {
  if (!planes_ok(ps)) return;
  ds_module& m = dsm();
  const int pm = ps->pmax;
  int n = 0, attrs = 0, cur = -1;
  // The continuation at cell 0 of a field that runs past the last cell.
  int cont_len = 0;
  uint8_t cont_attr = 0;
  for (int a = ps_next_attr(ps, 0, pm); a < pm; a = ps_next_attr(ps, a + 1, pm)) {
    uint8_t fa = ps->atr[a];
    ++attrs;
    if (fa & FA_PROTECTED) {
      if ((fa & FA_DISPLAY) == FA_DISPLAY)
        DS_TR(1, "p_setupf: protected/non display pos=%d", a + 1);
      else
        DS_TR(1, "p_setupf: protected/non display pos=%d", a);
      continue;
    }
    const int pos = (a + 1) % pm, cells = ds_field_cells(ps, a);
    int len;
    if (pos + cells > pm) {
      // The field goes on at cell 0: its entry is the part up to the last
      // cell, and the cells from 0 on are its continuation.
      len = pm - pos;
      cont_len = pos + cells - pm;
      cont_attr = fa;
    } else {
      // A field that runs to the end of the buffer (an attribute at cell 0
      // ends it) ends at the last cell but one; a field whose only cell is
      // the last one keeps that cell.
      len = pos + cells == pm && cells > 1 ? cells - 1 : cells;
    }
    // Only a field without any cell (its attribute followed by another) is
    // removed.
    if (len <= 0) {
      ps->atr[a] = 0;
      --attrs;
      continue;
    }
    if (n >= PS_FIELDS) continue;
    ps->fld[n] = {fa, static_cast<int16_t>(pos), static_cast<int16_t>(len)};
    if (cur < 0 && pos <= ps->cpos && ps->cpos <= pos + len) cur = n;
    ++n;
  }
  m.real_fields = n;
  m.cont_field = 0;
  if (cur >= 0) {
    ps->fmax = static_cast<int16_t>(n);
    ps->fcur = static_cast<int16_t>(cur);
  } else if (cont_len > 0 && ps->cpos <= cont_len) {
    // The cursor is in the continuation of the field that wraps: it gets an
    // entry of its own with that field's attribute, after the others.
    DS_TR(1, "p_setupf: wrapped field pos=0 siz=%d", cont_len);
    ps->fld[n] = {cont_attr, 0, static_cast<int16_t>(cont_len)};
    ps->fmax = static_cast<int16_t>(n + 1);
    ps->fcur = static_cast<int16_t>(n);
    m.cont_field = 1;
  } else if (ps->state != LU_PLU) {
    DS_TR(-1, "p_setupf: (SSCP) creating input field");
    ps->fld[0] = {0xC0, ps->cpos, 20};
    ps->fmax = 1;
    ps->fcur = 0;
  } else if (n == 0) {
    DS_TR(-1, "p_setupf: fields=%d, no input field", attrs);
    if (attrs == 0) {
      DS_TR(-1, "p_setupf: (PLU) creating input field");
      ps->fld[0] = {0xC0, ps->cpos, 20};
      ps->fmax = 1;
    } else {
      ps->fmax = 0;
    }
    ps->fcur = 0;
  } else {
    DS_TR(-1, "p_setupf: sticky cursor");
    ps->fld[n] = {0xC0, ps->cpos, 1};
    ps->fmax = static_cast<int16_t>(n + 1);
    ps->fcur = static_cast<int16_t>(n);
  }
}

int ds_input_fields(const host_ps* ps, int* cursor_in_last) {
  int n = dsm().real_fields;
  if (n > ps->fmax) n = ps->fmax;
  // The continuation of the wrapping field is part of the last field.
  bool last = n > 0 && (ps->fcur == n - 1 || (dsm().cont_field && ps->fcur == n));
  if (cursor_in_last) *cursor_in_last = last ? 1 : 0;
  return n;
}

// --- Tab and back tab --------------------------------------------------------------

int fld_next(const host_ps* ps) {
  if (!planes_ok(ps)) return 0;
  // An attribute on the last cell starts a field at cell 0.
  const int pm = ps->pmax;
  auto starts_field = [&](int p) { return ds_is_unprot(ps, p) && ps->atr[(p + 1) % pm] == 0; };
  for (int p = ps->cpos; p < pm; ++p)
    if (starts_field(p)) return (p + 1) % pm;
  for (int p = 0; p < pm; ++p)
    if (starts_field(p)) return (p + 1) % pm;
  return ps->atr[0] ? 1 : 0;
}

int fld_prev(const host_ps* ps) {
  if (!planes_ok(ps)) return 0;
  const int pm = ps->pmax;
  auto starts_field = [&](int p) { return ds_is_unprot(ps, p) && ps->atr[(p + 1) % pm] == 0; };
  // The field the cursor is in, then the one before it (once around).
  int own = -1;
  for (int k = 0; k < pm && own < 0; ++k) {
    int p = (ps->cpos - k + pm) % pm;
    if (starts_field(p)) own = p;
  }
  if (own < 0) return 0;
  for (int k = 1; k <= pm; ++k) {
    int p = (own - k + pm) % pm;
    if (starts_field(p)) return (p + 1) % pm;
  }
  return 0;
}

// --- Typing ------------------------------------------------------------------------

void fld_update(host_ps* ps, const uint8_t* data, int len) {
  if (!planes_ok(ps)) return;
  if (!ds_has_unprot(ps)) {
    DS_TR(1, "fld_update: no fields defined");
    return;
  }
  // A cursor that rests on an attribute (after data that filled its field)
  // is in no field: data goes on in the next input field.
  int a = ps->atr[ps->cpos] ? -1 : field_attr_of(ps, ps->cpos);
  if (a >= 0) {
    ps->atr[a] |= FA_MDT;
    DS_TR(1, "fld_update: cpos=%d siz=%d atr=%02X", ps->cpos, len, ps->atr[a]);
  }
  int last = a;
  // Landing on an attribute: the field just written is modified and the
  // cursor goes on in the next input field. False when there is none.
  auto skip_attr = [&]() {
    if (!ps->atr[ps->cpos]) return true;
    if (last >= 0) ps->atr[last] |= FA_MDT;
    ps->cpos = static_cast<int16_t>(fld_next(ps));
    DS_TR(1, "fld_update: overlap next field cpos=%d", ps->cpos);
    if (ps->atr[ps->cpos]) return false;
    last = field_attr_of(ps, ps->cpos);
    return true;
  };
  for (int i = 0; i < len; ++i) {
    if (!skip_attr()) break;
    ps->chr[ps->cpos] = data[i];
    // Past the last cell the field goes on at cell 0 (or, when an attribute
    // is there, the data goes on in the next input field).
    ps->cpos = static_cast<int16_t>(ds_wrap(ps, ps->cpos + 1));
  }
  if (last >= 0) ps->atr[last] |= FA_MDT;
  // Data that filled its field leaves the cursor on the next attribute, as
  // on a 3270: it skips on to the next input field only when that field is
  // an auto-skip one (protected and numeric). A Tab that follows then goes
  // to the field after the one written, not one field further, and the
  // field skipped to is not marked modified.
  if (ps->atr[ps->cpos] && (ps->atr[ps->cpos] & (FA_PROTECTED | FA_NUMERIC)) == (FA_PROTECTED | FA_NUMERIC))
    skip_attr();
}

void LCL_UPDATE(host_ps* ps, int key, const uint8_t* data, int len) {
  if (!planes_ok(ps)) return;
  fld_update(ps, data, len);
  switch (key) {
    case KEY_EOF: {
      int before = ps->cpos - 1;
      if (ds_is_unprot(ps, before)) {
        ps->atr[before] |= FA_MDT;
        // Up to the next attribute, on at cell 0 when the field wraps.
        const int pm = ps->pmax;
        int from = (ps->cpos + len) % pm, p = from, k = 0;
        while (k < pm - 1 && ps->atr[p] == 0) {
          ps->chr[p] = 0;
          p = (p + 1) % pm;
          ++k;
        }
        DS_TR(-1, " LCL_UPDATE: KYC_CEOF CPOS=%d (%d to %d)", ps->cpos, from, p);
      } else {
        DS_TR(-1, " LCL_UPDATE: KYC_CEOF CPOS=%d NOT UP FIELD", ps->cpos);
      }
      break;
    }
    case KEY_TAB:
      DS_TR(-1, "LCL_UPDATE beg: KYC_FTAB CPOS=%d", ps->cpos);
      ps->cpos = ps->bpos = static_cast<int16_t>(fld_next(ps));
      DS_TR(-1, "LCL_UPDATE end: KYC_FTAB CPOS=%d", ps->cpos);
      break;
    case KEY_BACKTAB:
      DS_TR(-1, " LCL_UPDATE beg: KYC_BTAB CPOS=%d", ps->cpos);
      ps->cpos = ps->bpos = static_cast<int16_t>(fld_prev(ps));
      DS_TR(-1, " LCL_UPDATE end: KYC_BTAB CPOS=%d", ps->cpos);
      break;
    case KEY_HOME: {
      // The first data position of the first unprotected field.
      int home = 0;
      for (int p = 0; p < ps->pmax; ++p)
        if (ds_is_unprot(ps, p)) {
          home = ds_wrap(ps, p + 1);
          break;
        }
      ps->cpos = ps->bpos = static_cast<int16_t>(home);
      DS_TR(-1, " LCL_UPDATE end: HOME key");
      break;
    }
    case KEY_NOOP:
      DS_TR(-1, " LCL_UPDATE end: NOOP key");
      break;
    default:
      break;
  }
}

// --- Collection and inbound ----------------------------------------------------------

int ds_mdt_collect(host_ps* ps, int aid, const uint8_t* data, int len, uint8_t* out, int read_cmd, int at) {
  ds_module& m = dsm();
  if (!planes_ok(ps)) return at;
  if (len < 0 || !data) len = 0;
  ds_out o(out, DS_BUF_MAX, at);
  if (!read_cmd) {
    DS_TR(0, "CMD OPRM");
    ps->flag |= 7;
    if (ps->state != LU_PLU) {
      DS_TR(1, "SSCP format: %d bytes", len);
      ps->aid = static_cast<uint8_t>(aid);
      for (int i = 0; i < len; ++i) {
        if (ps->bpos >= 0 && ps->bpos < ps->pmax) {
          ps->chr[ps->bpos] = data[i];
          ps->atr[ps->bpos] = 0;
          ps->bpos = static_cast<int16_t>(ps->bpos + 1);
        }
        o.put(data[i]);
      }
      if (len == 0) m.send_req = 1;
      return o.n;
    }
  }
  bool appended = false;
  if (!read_cmd) {
    bool formatted = ds_has_unprot(ps);
    if (len > 0 && formatted) fld_update(ps, data, len);
    o.put(static_cast<uint8_t>(aid));
    o.put_ba(ps->cpos);
    if (len > 0 && !formatted) {
      // Into the buffer from the cursor on (the cursor stays), and once
      // after the cursor address.
      for (int i = 0, p = ps->cpos; i < len && p < ps->pmax; ++i, ++p)
        if (ps->atr[p] == 0) ps->chr[p] = data[i];
      for (int i = 0; i < len; ++i) o.put(data[i]);
      appended = true;
    }
  }
  int written = 0;
  for (int a = ps_next_attr(ps, 0, ps->pmax); a < ps->pmax; a = ps_next_attr(ps, a + 1, ps->pmax)) {
    uint8_t fa = ps->atr[a];
    if (!(fa & FA_MDT)) continue;
    if (!m.allmdt && (fa & FA_PROTECTED)) continue;
    // The field's characters up to the next attribute, on at cell 0 when
    // the field runs past the last cell.
    const int pos = ds_wrap(ps, a + 1), cells = ds_field_cells(ps, a);
    if (cells > 0)
      DS_TR(1, "MDT fld=%d pos=%d siz=%d", written, pos, cells);
    else
      DS_TR(1, "Zero Length MDT fld=%d pos=%d siz=%d", written, pos, 0);
    o.put(0x11);
    o.put_ba(pos);
    for (int k = 0, p = pos; k < cells; ++k, p = ds_wrap(ps, p + 1))
      if (ps->chr[p] || m.nullok) o.put(ps->chr[p]);
    ++written;
  }
  if (written == 0 && len > 0 && !appended)
    for (int i = 0; i < len; ++i) o.put(data[i]);
  if (o.cut) db_log("ERROR: inbound data cut at %d bytes", DS_BUF_MAX);
  return o.n;
}

int p_ids3270(host_ps* ps, int aid, const uint8_t* data, int len, uint8_t* out, int* send) {
  ds_module& m = dsm();
  m.send_req = 0;
  int dummy = 0;
  if (!send) send = &dummy;
  *send = 0;
  if (!planes_ok(ps)) return 0;
  if (len < 0 || !data) len = 0;
  if (m.trace) {
    db_log("DS3270 INBOUND: KCODE=%02X KBUF=%d bytes", aid & 0xFF, len);
    if (m.trace >= 9 && len > 0) db_hex(data, len);
  }
  bool local = aid >= KEY_RESET && aid <= KEY_NOOP;
  bool short_key = aid >= 0x6B && aid <= 0x6E;
  if (aid == AID_CLEAR) ps_reset(ps);
  int n = 0;
  if (short_key || aid == AID_SYSREQ) {
    ps->aid = static_cast<uint8_t>(aid);
    if (short_key) m.short_read = 1;
    ps->flag = 7;
    out[0] = static_cast<uint8_t>(aid);
    n = 1;
    *send = 1;
  } else if (is_pf_or_enter(aid)) {
    ps->aid = static_cast<uint8_t>(aid);
    n = ds_mdt_collect(ps, aid, data, len, out, 0);
    if (n > 0) *send = 1;
  } else if (local) {
    if (ps->state == LU_PLU) {
      LCL_UPDATE(ps, aid, data, len);
    } else {
      n = ds_mdt_collect(ps, aid, data, len, out, 0);
      if (n > 0) *send = 1;
    }
  } else {
    db_log("p_ids3270: Invalid AID key");
  }
  if (m.send_req) *send = 1;
  return n;
}
