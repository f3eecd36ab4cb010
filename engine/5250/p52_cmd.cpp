// TN5250 records and the 5250 command set.
//
// p52_rcv_record() takes one host record: it checks the 10-byte record
// header (length, type 12A0, opcode), answers the opcodes that need an
// immediate answer (save screen, cancel invite), and runs the body's
// commands through the command table (p52_cmd). Each command handler reads
// its own operands; Write To Display interprets text and the orders of
// p52_ds.cpp. Answers for the host are left in the response buffer with an
// `apistatus` bit; the session driver polls p52_get_status() and fetches
// them with the p52_get_* getters, which place the record header in front.
//
// A command that the table does not know, an operand that runs past the
// record and an address outside the screen each answer the host with the
// standard negative response and end the record.
#include <cstring>
#include <memory>

#include "dblog.h"
#include "ebcdic.h"
#include "p52_internal.h"

namespace {

#define TR(bit, ...)                               \
  do {                                             \
    if (p52m().trace & (bit)) db_log(__VA_ARGS__); \
  } while (0)

p52_wcs& W() { return p52m().wcs; }

}  // namespace

// --- Response buffer ------------------------------------------------------------

void p52_rsp_clear() {
  p52m().rsp_len = 0;
  p52m().rsp_cut = false;
}
void p52_rsp_put(uint8_t b) {
  p52_module& m = p52m();
  if (m.rsp_len < P52_RSP_SIZE)
    p52_rsp()[m.rsp_len++] = b;
  else
    m.rsp_cut = true;
}
void p52_rsp_put(const uint8_t* p, int len) {
  for (int i = 0; i < len; ++i) p52_rsp_put(p[i]);
}
const uint8_t* p52_rsp_data() { return p52_rsp(); }
int p52_rsp_len() { return p52m().rsp_len; }

// --- Record header ---------------------------------------------------------------

int p52_tn_hdr(uint8_t* buf, int data_len, int flags, int opcode) {
  p52_wcs& w = W();
  if (flags == 0 && opcode == 0) {
    if (w.dstate == 4) {
      flags = 0x04;
    } else if (w.dstatus & 0x0800) {
      flags = 0x40;
      w.dstatus &= static_cast<uint16_t>(~0x0800);
    } else if (w.dstate == 1 || w.dstate == 2) {
      flags = 0x01;
    } else if (w.dstatus & 0x1000) {
      flags = 0x02;
      w.dstatus &= static_cast<uint16_t>(~0x1000);
    } else {
      opcode = 3;
    }
  }
  int total = data_len + P52_HDR_LEN;
  buf[0] = static_cast<uint8_t>(total >> 8);
  buf[1] = static_cast<uint8_t>(total);
  buf[2] = 0x12;
  buf[3] = 0xA0;
  buf[4] = 0;
  buf[5] = 0;
  buf[6] = 4;
  buf[7] = static_cast<uint8_t>(flags);
  buf[8] = 0;
  buf[9] = static_cast<uint8_t>(opcode);
  return P52_HDR_LEN;
}

void p52_set_tnhdr(int on) { p52m().tnhdr = on != 0; }
void p52_set_jde5250(int on) { p52m().jde = on != 0; }
void p52_set_host_writer(p52_host_writer fn) { p52m().writer = fn; }

void p52_set_trace(int level) {
  static const int masks[] = {0, 0x80, 0x180, 0x380, 0x780, 0xF80, 0x1F80, 0x1F80, 0x1F80};
  p52m().trace = (level >= 0 && level <= 8) ? masks[level] : 0x7FFF;
}
int p52_trace_mask() { return p52m().trace; }

void p52_neg_rsp(uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
  p52_module& m = p52m();
  m.sense[0] = s0;
  m.sense[1] = s1;
  m.sense[2] = s2;
  m.sense[3] = s3;
  m.wcs.apistatus |= P52_API_SENSE;
  m.err = true;
  TR(0x200, "P52 NEG RSP %02X%02X%02X%02X", s0, s1, s2, s3);
}

// --- Save and restore ----------------------------------------------------------------

namespace {

void put_addr(int pos) {
  p52_rsp_put(static_cast<uint8_t>(pos / W().cols + 1));
  p52_rsp_put(static_cast<uint8_t>(pos % W().cols + 1));
}

// Field data for reads (`p52_op_field`): appended to the response.
//   mode 0 (Read Input Fields, Read Immediate): the whole field, every
//          null as a blank, so that the host gets fixed-length fields;
//   mode 1 (Read MDT Fields): modified fields only, trailing nulls left
//          out (the positions the operator did not fill), the other
//          nulls as blanks;
//   mode 2 (Read MDT Alternate, Read MDT Immediate Alternate): modified
//          fields only, trailing nulls left out, the other nulls kept.
void op_field(int mode, const p52_ftb& f, bool with_sba) {
  const p52_wcs& w = W();
  uint8_t tmp[P52_DPS_SIZE];
  int n = 0;
  if (mode != 0 && mode != 1 && mode != 2) {
    db_log("p52_op_field: internal error");
    return;
  }
  if (mode != 0 && !(f.ffw & P52_FFW_MDT)) return;
  for (int p = f.saddr; p < f.eaddr; ++p) tmp[n++] = w.dps[p];
  if (mode != 0)
    while (n > 0 && tmp[n - 1] == 0) --n;
  if (mode != 2)
    for (int i = 0; i < n; ++i)
      if (tmp[i] == 0) tmp[i] = 0x40;
  if ((f.ffw & P52_FFW_TYPE) == 0x0700 && n >= 3) {
    --n;  // the sign position is not sent
    if (tmp[n] == 0x60) tmp[n - 1] = static_cast<uint8_t>(tmp[n - 1] & ~0x20);
  }
  if (mode == 0) {
    p52_rsp_put(tmp, n);
  } else if (n > 0) {
    if (with_sba) {
      p52_rsp_put(0x11);
      put_addr(f.saddr);
    }
    p52_rsp_put(tmp, n);
  }
}

// The host's screen under the terminal's own System Request line: the
// error row as it was, the cursor where the host put it (its last Insert
// Cursor, else the first input field), the keyboard state normal. A save
// taken while the operator is in System Request keeps this, so that the
// host's Restore Screen brings back its screen and not the request line
// (and later reads do not go out flagged as System Request).
void host_view(p52_wcs& s) {
  if (s.dstate != 4) return;
  if (s.errsaved) {
    std::memcpy(s.dps + (s.b4 - 1) * s.cols, s.errline, s.cols);
    std::memset(s.errline, 0, sizeof s.errline);
    s.errsaved = 0;
  }
  s.dstate = 0;
  s.dstatus &= static_cast<uint16_t>(~0x0002);
  int cpos = s.lastic;
  if (cpos == 0)
    for (int i = 0; i < s.cfmt; ++i)
      if (!(s.ftb[i].ffw & P52_FFW_BYPASS)) {
        cpos = s.ftb[i].saddr;
        break;
      }
  s.cpos = static_cast<uint16_t>(cpos);
}

void save_screen_data();

void save_screen() {
  p52_module& m = p52m();
  p52_rsp_clear();
  if (!m.jde) {
    m.save = m.wcs;
    host_view(m.save);
    static const uint8_t restore[] = {0x04, 0x12};
    p52_rsp_put(restore, 2);
    return;
  }
  if (m.wcs.dstate != 4) {
    save_screen_data();
    return;
  }
  // The data-stream form is built from the live state; build it from the
  // host's view and put the terminal's state back afterwards.
  auto live = std::make_unique<p52_wcs>(m.wcs);
  host_view(m.wcs);
  save_screen_data();
  m.wcs = *live;
}

// The data-stream save form (`jde5250`) of the current state.
void save_screen_data() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  const uint8_t head[] = {0x04, 0x40, 0x04, 0x11, 0x20, 0x08, 0x01, 0x07, w.b1, 0x00,
                          w.b3, w.b4, w.b5, w.b6, w.b7, 0x11, 0x01, 0x01};
  p52_rsp_put(head, sizeof head);
  for (int p = 0; p < w.maxpos;) {
    uint8_t b = w.dps[p];
    int run = 1;
    while (p + run < w.maxpos && w.dps[p + run] == b) ++run;
    if (run >= 6) {
      p52_rsp_put(0x02);
      put_addr(p + run - 1);
      p52_rsp_put(b);
    } else {
      for (int i = 0; i < run; ++i) p52_rsp_put(b);
    }
    p += run;
  }
  // Fields; a field that would not fit whole is left out with the rest, so
  // that the data always ends with a complete order and the cursor.
  for (int i = 0; i < w.cfmt; ++i) {
    const p52_ftb& f = w.ftb[i];
    int mark = m.rsp_len;
    p52_rsp_put(0x11);
    put_addr(p52_attr_pos(f));
    p52_rsp_put(0x1D);
    if ((f.ffw & 0xC000) == 0x4000) {
      p52_rsp_put(static_cast<uint8_t>(f.ffw >> 8));
      p52_rsp_put(static_cast<uint8_t>(f.ffw));
    }
    if (f.fcw & 0x8000) {
      p52_rsp_put(static_cast<uint8_t>(f.fcw >> 8));
      p52_rsp_put(static_cast<uint8_t>(f.fcw));
    }
    p52_rsp_put(w.dps[p52_attr_pos(f)]);
    int len = f.eaddr - f.saddr;
    p52_rsp_put(static_cast<uint8_t>(len >> 8));
    p52_rsp_put(static_cast<uint8_t>(len));
    // The field's contents as they stand, nulls as blanks (read mode 0 but
    // without the sign handling of a read: the Start Of Field above has the
    // full length, and a signed field must come back with its sign
    // position and its digits unchanged).
    for (int p = f.saddr; p < f.eaddr; ++p) p52_rsp_put(w.dps[p] ? w.dps[p] : uint8_t{0x40});
    if (m.rsp_len + 3 > P52_RSP_SIZE || m.rsp_cut) {
      m.rsp_len = mark;
      m.rsp_cut = false;
      break;
    }
  }
  if (m.rsp_len + 3 > P52_RSP_SIZE) m.rsp_len = P52_RSP_SIZE - 3;
  p52_rsp_put(0x13);
  put_addr(w.cpos);
}

void restore_screen() {
  p52_module& m = p52m();
  uint16_t api = m.wcs.apistatus;
  m.wcs = m.save;
  m.wcs.apistatus = static_cast<uint16_t>(api | P52_API_SCREEN);
}

// Sends an answer that goes out at once (opcodes 4 and 10).
void send_now(int opcode, const uint8_t* data, int len) {
  p52_module& m = p52m();
  int n = 0;
  if (m.tnhdr) n = p52_tn_hdr(m.out, len, 0, opcode);
  // Flags 0 and a non-zero opcode are written unchanged.
  if (m.tnhdr) m.out[7] = 0;
  if (len > 0) std::memcpy(m.out + n, data, static_cast<size_t>(len));
  TR(0x80, "P52 TN OPC response: %d", opcode);
  if (m.trace & 0x400) db_hex(m.out, n + len);
  if (m.writer) m.writer(m.out, n + len);
}

void tn_opcode(int opc) {
  static const char* names[] = {"No Operation",
                                "Invite Operation",
                                "Output Only",
                                "Put/Get Operation",
                                "Save Screen Operation",
                                "Restore Screen Operation",
                                "Read Immediate Operation",
                                "Undefined Operation",
                                "Read Screen Operation",
                                "Undefined Operation",
                                "Cancel Invite Operation",
                                "Turn On Message Light",
                                "Turn Off Message Light"};
  TR(0x80, "P52 TN OPC: %s", opc >= 0 && opc <= 12 ? names[opc] : "Undefined Operation");
  p52_module& m = p52m();
  if (opc == 4) {
    save_screen();
    send_now(4, p52_rsp(), m.rsp_len);
    p52_rsp_clear();
  } else if (opc == 5) {
    restore_screen();
    m.wcs.apistatus |= P52_API_SCREEN;
  } else if (opc == 10) {
    send_now(10, nullptr, 0);
  }
}

// --- Commands ---------------------------------------------------------------------------

void lock_kbd() {
  W().dstatus |= 0x0101;
  W().aid = 0;
}

void apply_cc1(uint8_t cc1) {
  p52_wcs& w = W();
  if (!(cc1 & 0x40)) p52_set_cpos();
  if ((cc1 & 0x30) == 0x30 || (cc1 & 0x30) == 0x10)
    w.dstatus |= 0x0004;
  else if ((cc1 & 0x30) == 0x20)
    w.dstatus &= static_cast<uint16_t>(~0x0004);
  if (cc1 & 0x08) {
    w.dstatus &= static_cast<uint16_t>(~0x0101);
    w.aid = 0;
    if (!(cc1 & 0x40)) p52_set_cpos();
  }
  if (cc1 & 0x04) w.dstatus |= 0x0010;
  if ((cc1 & 0x03) == 0x03 || (cc1 & 0x03) == 0x01)
    w.dstatus |= 0x0200;
  else if ((cc1 & 0x03) == 0x02)
    w.dstatus &= static_cast<uint16_t>(~0x0200);
}

void apply_cc0(uint8_t cc0) {
  p52_wcs& w = W();
  int code = cc0 & 0xE0;
  if (code == 0) return;
  if (code != 0x20 && code != 0x80) w.dstatus &= static_cast<uint16_t>(~0x0020);
  lock_kbd();
  auto clear_mdt = [&](bool all) {
    for (int i = 0; i < w.cfmt; ++i)
      if (all || !(w.ftb[i].ffw & P52_FFW_BYPASS)) w.ftb[i].ffw &= static_cast<uint16_t>(~P52_FFW_MDT);
  };
  auto null_fields = [&](bool mdt_only) {
    for (int i = 0; i < w.cfmt; ++i) {
      const p52_ftb& f = w.ftb[i];
      if (f.ffw & P52_FFW_BYPASS) continue;
      if (mdt_only && !(f.ffw & P52_FFW_MDT)) continue;
      p52_null_field(f);
    }
  };
  switch (code) {
    case 0x40: clear_mdt(false); break;
    case 0x60: clear_mdt(true); break;
    case 0x80: null_fields(true); break;
    case 0xA0:
    case 0xC0:
      clear_mdt(false);
      null_fields(false);
      break;
    case 0xE0:
      clear_mdt(true);
      null_fields(false);
      break;
    default: break;
  }
  bool bypass_mdt = false;
  for (int i = 0; i < w.cfmt; ++i)
    if ((w.ftb[i].ffw & P52_FFW_BYPASS) && (w.ftb[i].ffw & P52_FFW_MDT)) bypass_mdt = true;
  if (!bypass_mdt) w.dstatus &= static_cast<uint16_t>(~0x0020);
}

void put_text(uint8_t b) {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  m.shadow[w.bpos] = 0;
  w.dps[w.bpos] = b;
  w.bpos = static_cast<uint16_t>(w.bpos + 1 >= w.maxpos ? 0 : w.bpos + 1);
}

// Double-byte text after a shift-out (the index is past the 0x0E).
void wtd_dbcs() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  int from = w.bpos, first = m.ix;
  put_text(0x40);
  while (m.ix < m.n) {
    uint8_t b = m.d[m.ix];
    if (b == 0x0F || b < 0x40) {
      // Shift-in or a byte that cannot start a pair ends the run; its
      // position becomes a blank.
      ++m.ix;
      put_text(0x40);
      break;
    }
    if (m.ix + 1 >= m.n) {
      ++m.ix;  // a lone byte at the end of the record: not a character
      break;
    }
    uint8_t pair[2] = {b, m.d[m.ix + 1]};
    m.ix += 2;
    uint8_t conv[2] = {pair[0], pair[1]};
    if (m.codepage == 950) dbcs_host2big5(conv);
    if (m.codepage == 936) dbcs_host2euc(conv);
    for (int k = 0; k < 2; ++k) {
      w.dps[w.bpos] = pair[k];
      m.shadow[w.bpos] = conv[k];
      w.bpos = static_cast<uint16_t>(w.bpos + 1 >= w.maxpos ? 0 : w.bpos + 1);
    }
    m.dbcs_seen = true;
  }
  TR(0x200, "WTD DBCS %d bytes from %d to %d (yx=%d,%d)", m.ix - first, first, from, from / w.cols,
     from % w.cols);
}

void cmd_wtd() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  w.apistatus |= P52_API_SCREEN;
  if (!p52_need(2)) return;
  w.cc0 = p52_take();
  w.cc1 = p52_take();
  apply_cc0(w.cc0);
  int text_start = -1, text_pos = 0, text_len = 0;
  // A text run that opens with a screen attribute byte (0x20 to 0x3F) names
  // that attribute in its trace.
  auto flush_text = [&]() {
    const uint8_t first = text_len ? m.d[text_start] : 0;
    if (text_len && p52_is_attr(first))
      TR(0x200, "WTD Text %d buf[%d] to dps[%d] atr=%02X", text_len, text_start, text_pos, first);
    else if (text_len)
      TR(0x200, "WTD Text %d bytes from buf[%d] to dps[%d]", text_len, text_start, text_pos);
    text_len = 0;
  };
  while (m.ix < m.n && !m.err) {
    uint8_t b = m.d[m.ix];
    if (b == 0x04) break;
    if (p52_is_order(b)) {
      flush_text();
      ++m.ix;
      p52_run_order(b);
      continue;
    }
    if (b == 0x0E) {
      flush_text();
      ++m.ix;
      wtd_dbcs();
      continue;
    }
    if (text_len == 0) {
      text_start = m.ix;
      text_pos = w.bpos;
    }
    if (++text_len >= 1024) flush_text();
    ++m.ix;
    put_text(b);
  }
  flush_text();
  if (m.err) return;
  apply_cc1(w.cc1);
}

void cmd_clear_unit() { p52_clear_unit(); }

void cmd_clear_alt() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  if (!p52_need(1)) return;
  uint8_t parm = p52_take();
  const p52_model& mod = p52_model_table[m.model];
  if (mod.rows != 27 || mod.cols != 132) {
    p52_neg_rsp(0x10, 0x03, 0x01, 0x01);
    return;
  }
  if (parm != 0) {
    p52_neg_rsp(0x10, 0x03, 0x01, 0x05);
    return;
  }
  w.rows = 27;
  w.cols = 132;
  w.maxpos = 3564;
  w.apistatus |= P52_API_SCREEN;
  std::memset(w.dps, 0, sizeof w.dps);
  std::memset(w.errline, 0, sizeof w.errline);
  w.errsaved = 0;
  std::memset(m.shadow, 0, sizeof m.shadow);
  for (auto& e : w.ftb) e = p52_ftb{};
  w.cfmt = 0;
  w.cpos = w.bpos = 0;
  if (w.b4 > w.rows || w.b4 < 1) w.b4 = static_cast<uint8_t>(w.rows);
  m.dbcs_seen = false;
}

void cmd_clear_fmt() { p52_clear_fmt_table(); }

void cmd_wec() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  w.dstate = 1;
  w.dstatus &= static_cast<uint16_t>(~(0x02 | 0x04 | 0x40 | 0x80));
  w.dstatus |= 0x04;
  w.aid = 0;
  if (m.ix >= m.n || m.d[m.ix] == 0x04) {
    p52_neg_rsp(0x10, 0x05, 0x00, 0x00);
    return;
  }
  auto wec_ic = [&]() -> bool {
    ++m.ix;
    if (!p52_need(2)) return false;
    int row = p52_take(), col = p52_take(), pos;
    if (!p52_addr(row, col, &pos)) return false;
    w.cpos = w.lastic = static_cast<uint16_t>(pos);
    TR(0x200, "WEC IC row=%d col=%d cpos=%d lastic=%d", row, col, w.cpos, w.lastic);
    return true;
  };
  if (m.d[m.ix] == 0x13 && !wec_ic()) return;
  int n = 0;
  while (n < w.cols && m.ix + n < m.n && m.d[m.ix + n] != 0x04) ++n;
  if (n > 0) {
    TR(0x200, "WEC MSG %d bytes", n);
    p52_errline_save();
    // The message replaces the whole error row: a row already saved by an
    // earlier message still holds that message, whose tail would show.
    std::memset(w.dps + (w.b4 - 1) * w.cols, 0, w.cols);
    std::memcpy(w.dps + (w.b4 - 1) * w.cols, m.d + m.ix, static_cast<size_t>(n));
    m.ix += n;
    if (m.ix < m.n && m.d[m.ix] == 0x13 && !wec_ic()) return;
  }
  w.apistatus |= P52_API_SCREEN;
}

void cmd_pend_read(uint8_t code) {
  p52_wcs& w = W();
  if (!p52_need(2)) return;
  w.pend = code;
  w.cc0 = p52_take();
  w.cc1 = p52_take();
}
void cmd_read_input() { cmd_pend_read(0x42); }
void cmd_read_mdt() { cmd_pend_read(0x52); }
void cmd_read_mdt_alt() { cmd_pend_read(0x82); }

void cmd_read_screen() {
  p52_wcs& w = W();
  if (w.dstate != 0) {
    p52_neg_rsp(0x08, 0x02, 0x00, 0x00);
    return;
  }
  w.apistatus |= P52_API_LULU;
  w.force = 0x08;
  p52_rsp_clear();
  p52_rsp_put(w.dps, w.maxpos);
}

void read_now(uint8_t force, int mode) {
  p52_wcs& w = W();
  if (w.dstate != 0) {
    p52_neg_rsp(0x08, 0x02, 0x00, 0x00);
    return;
  }
  p52_rsp_clear();
  w.apistatus |= P52_API_LULU;
  w.force = force;
  w.pend = 0;
  p52_op_read(mode);
}
void cmd_read_immed() { read_now(0x08, 0); }
// The field walk already starts the answer with the cursor and the AID, as
// for Read Immediate; a second cursor and AID in front would make the host
// take them for field data.
void cmd_read_mod_immed() { read_now(0x08, 2); }

void cmd_save() { save_screen(); }
void cmd_restore() { restore_screen(); }

void cmd_roll() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  if (!p52_need(3)) return;
  uint8_t dir = p52_take();
  int top = p52_take(), bot = p52_take();
  int lines = dir & 0x1F;
  bool down = dir & 0x80;
  TR(0x200, "ROLL dir=%s lines=%d topln=%d botln=%d msiz=%d", down ? "down" : "up", lines, top, bot,
     w.cols * lines);
  // Limited to the screen: rows 1..rows, at most the rows between top and
  // bottom.
  if (top < 1) top = 1;
  if (bot > w.rows) bot = w.rows;
  if (top > bot || lines == 0) return;
  if (lines > bot - top + 1) lines = bot - top + 1;
  int cols = w.cols;
  if (!down) {
    for (int r = top + lines; r <= bot; ++r) {
      std::memmove(w.dps + (r - 1 - lines) * cols, w.dps + (r - 1) * cols, static_cast<size_t>(cols));
      std::memmove(m.shadow + (r - 1 - lines) * cols, m.shadow + (r - 1) * cols, static_cast<size_t>(cols));
    }
  } else {
    for (int r = bot - lines; r >= top; --r) {
      std::memmove(w.dps + (r - 1 + lines) * cols, w.dps + (r - 1) * cols, static_cast<size_t>(cols));
      std::memmove(m.shadow + (r - 1 + lines) * cols, m.shadow + (r - 1) * cols, static_cast<size_t>(cols));
    }
  }
  w.apistatus |= P52_API_SCREEN;
}

void cmd_write_sf() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  int start = m.ix;
  if (!p52_need(5)) return;
  int len = (m.d[m.ix] << 8) | m.d[m.ix + 1];
  uint8_t cls = m.d[m.ix + 2], typ = m.d[m.ix + 3], flg = m.d[m.ix + 4];
  TR(0x200, "WSF len=%d class=%02X type=%02X flag=%02X", len, cls, typ, flg);
  if (len < 5 || start + len > m.n) {
    p52_neg_rsp(0x10, 0x05, 0x01, 0x10);
    return;
  }
  m.ix = start + len;
  if (cls != 0xD9) {
    TR(0x200, "%s", "Unimplemented class code");
    return;
  }
  p52_rsp_clear();
  if (typ != 0x70) {
    TR(0x200, "%s", "Unimplemented type code");
  } else {
    TR(0x200, "%s", "5250 Workstation Query");
    uint8_t q[58] = {};
    q[0] = 0x00;
    q[1] = 0x3A;
    q[2] = 0xD9;
    q[3] = 0x70;
    q[4] = 0x80;
    q[5] = 0x00;
    q[6] = 0x01;
    q[7] = 0x01;
    q[8] = 0x00;
    q[26] = 0x01;
    std::memcpy(q + 27, "5291001", 7);
    a2e_buf(q + 27, 7);
    q[34] = 0x02;
    q[41] = 0x01;
    q[42] = 0x00;
    q[46] = 0x7B;
    q[47] = 0x3C;
    p52_rsp_put(q, 58);
  }
  w.apistatus |= P52_API_LULU;
  w.force = 0x04;
  if (m.tnhdr) {
    w.force = 0x07;
    w.aid = 0x88;
  }
}

void cmd_write_single_sf() {
  p52_module& m = p52m();
  int start = m.ix;
  if (!p52_need(6)) return;
  int len = (m.d[m.ix] << 8) | m.d[m.ix + 1];
  TR(0x200, "WSSF len=%d class=%02X type=%02X flags=%02X%02X", len, m.d[m.ix + 2], m.d[m.ix + 3],
     m.d[m.ix + 4], m.d[m.ix + 5]);
  if (len < 6 || start + len > m.n) {
    p52_neg_rsp(0x10, 0x05, 0x01, 0x10);
    return;
  }
  m.ix = start + len;
}

void cmd_copy_to_printer() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  if (!p52_need(2)) return;
  int lsid = p52_take(), lpp = p52_take();
  if (lpp > w.rows) lpp = w.rows;  // never more than the display holds
  int size = w.cols * lpp;
  TR(0x200, "CTP lsid=%d lpp=%d msiz=%d", lsid, lpp, size);
  std::memcpy(m.print, w.dps, static_cast<size_t>(size));
  m.print_len = size;
  if (size >= 1) w.apistatus |= P52_API_PRINT;
}

struct p52_command {
  uint8_t code;
  const char* name;
  void (*fn)();
  int uses;
};

p52_command p52_cmd_table[] = {
    {0x40, "Clear_Unit", cmd_clear_unit, 0},
    {0x20, "Clear_Alt", cmd_clear_alt, 0},
    {0x50, "Clear_Format_Table", cmd_clear_fmt, 0},
    {0x11, "Write_To_Display", cmd_wtd, 0},
    {0x21, "Write_Error_Code", cmd_wec, 0},
    {0x42, "Read_Input_Fields", cmd_read_input, 0},
    {0x52, "Read_MDT_Fields", cmd_read_mdt, 0},
    {0x82, "Read_MDT_Alt", cmd_read_mdt_alt, 0},
    {0x62, "Read_Screen", cmd_read_screen, 0},
    {0x64, "Read_Screen_Ext", cmd_read_screen, 0},
    {0x72, "Read_Immediate", cmd_read_immed, 0},
    {0x83, "Read_Mod_Immed", cmd_read_mod_immed, 0},
    {0x02, "Save_Screen", cmd_save, 0},
    {0x12, "Restore_Screen", cmd_restore, 0},
    {0x23, "Roll", cmd_roll, 0},
    {0xF3, "Write_SF", cmd_write_sf, 0},
    {0xF4, "Write_Single_SF", cmd_write_single_sf, 0},
    {0x16, "Copy_To_Printer", cmd_copy_to_printer, 0},
    {0, nullptr, nullptr, 0}};

}  // namespace

// --- Reads --------------------------------------------------------------------------------

void p52_op_read(int mode) {
  p52_wcs& w = W();
  put_addr(w.cpos);
  p52_rsp_put(w.aid);
  if (p52_key_pfk_block(w.aid)) return;
  if (w.cfmt > 0) {
    bool seen[P52_FMTS] = {};
    int i = w.b3;
    while (i < w.cfmt) {
      if (seen[i]) {
        TR(0x200, "%s", "OP_RIF ERROR: resq loop error");
        break;
      }
      seen[i] = true;
      const p52_ftb& f = w.ftb[i];
      if (mode == 0 || (f.ffw & P52_FFW_MDT)) op_field(mode, f, true);
      if (w.b3 != 0 && (f.fcw & 0xFF00) == 0x8000) {
        int nn = f.fcw & 0xFF;
        if (nn > 254) break;
        i = nn;
      } else {
        ++i;
      }
    }
  }
  apply_cc1(w.cc1);
}

// --- Records -------------------------------------------------------------------------------

void p52_cmd(const uint8_t* data, int len) {
  p52_module& m = p52m();
  m.err = false;
  m.got_ic = false;
  m.wcs.lastic = 0;
  p52_rsp_clear();
  m.d = data;
  m.n = len;
  m.ix = 0;
  while (!m.err && m.ix < m.n) {
    if (m.d[m.ix] != 0x04) {
      TR(0x200, "P52 ERROR: buf[%d] expect ESC (%02X), got %02X", m.ix, 0x04, m.d[m.ix]);
      p52_neg_rsp(0x10, 0x05, 0x01, 0x31);
      break;
    }
    if (m.ix + 1 >= m.n) {
      p52_neg_rsp(0x10, 0x05, 0x01, 0x21);
      break;
    }
    uint8_t code = m.d[m.ix + 1];
    p52_command* c = p52_cmd_table;
    while (c->name && c->code != code) ++c;
    if (!c->name) {
      TR(0x200, "P52 UNKNOWN CMD: %02X buf[%d]", code, m.ix + 1);
      p52_neg_rsp(0x10, 0x03, 0x01, 0x01);
      break;
    }
    m.ix += 2;
    TR(0x200, "P52 CMD (%02X) begin: buf[%d] %s", code, m.ix, c->name);
    c->fn();
    ++c->uses;
    TR(0x200, "P52 CMD (%02X) end: buf[%d] of %d, len=%d", code, m.ix, m.n, m.rsp_len);
  }
  m.d = nullptr;
  m.n = 0;
}

int p52_rcv_record(const uint8_t* buf, int len) {
  p52_module& m = p52m();
  m.wcs.apistatus &= static_cast<uint16_t>(~P52_API_ECHO);
  int at = 0;
  while (len - at >= 1) {
    const uint8_t* r = buf + at;
    int rest = len - at;
    int body_len = rest;
    const uint8_t* body = r;
    if (m.tnhdr) {
      int rlen = rest >= 2 ? (r[0] << 8) | r[1] : 0;
      if (rest < P52_HDR_LEN || r[2] != 0x12 || r[3] != 0xA0 || rlen < P52_HDR_LEN || rlen > rest) {
        db_log("Invalid TELNET header");
        db_hex(r, rest);
        db_file_log("diag/TN52ex.log", ": invalid TELNET header");
        return -1;
      }
      TR(0x80, "P52 TN HDR: len=%d dtyp=%02X%02X vlen=%d flg=%02X opc=%02X", rlen, r[2], r[3], r[6], r[7],
         r[9]);
      tn_opcode(r[9]);
      body = r + P52_HDR_LEN;
      body_len = rlen - P52_HDR_LEN;
      at += rlen;
    } else {
      at = len;
    }
    if (body_len > 0) p52_cmd(body, body_len);
  }
  p52_find_cfld();
  m.wcs.apistatus |= P52_API_SCREEN;
  if (m.trace & 0x800) p52_dump_wcs();
  if (m.trace & 0x1000) p52_dump_ftb();
  return 0;
}

// --- Getters --------------------------------------------------------------------------------

int p52_get_status() { return W().apistatus; }

int p52_get_lulu(const uint8_t** out) {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  TR(0x80, "p52_get_lulu: force=0x%0X pend=0x%0X", w.force, w.pend);
  w.apistatus &= static_cast<uint16_t>(~P52_API_LULU);
  uint8_t* data = p52_rsp();
  if (w.force == 0) {
    p52_rsp_clear();
    w.dstatus |= 0x0001;
    int mode = 1;
    if (w.pend == 0x42)
      mode = 0;
    else if (w.pend == 0x52)
      mode = 1;
    else if (w.pend == 0x82)
      mode = 2;
    else
      db_log("Warning: rdpend not set");
    p52_op_read(mode);
    int n = m.rsp_len;
    uint8_t* front = data;
    if (m.tnhdr) {
      front -= P52_HDR_LEN;
      p52_tn_hdr(front, n, 0, 0);
      n += P52_HDR_LEN;
    }
    *out = front;
    if (m.trace & 0x400) db_hex(front, n);
    return n;
  }
  int extra = ((w.force & 0x02) ? 2 : 0) + ((w.force & 0x01) ? 1 : 0);
  uint8_t* front = data - extra;
  int k = 0;
  if (w.force & 0x02) {
    if (w.force & 0x04) {
      // The reply to a structured field (the Query) carries row and column
      // zero in front of AID 0x88, not the cursor (RFC 1205 section 5.3).
      front[k++] = 0;
      front[k++] = 0;
    } else {
      front[k++] = static_cast<uint8_t>(w.cpos / w.cols + 1);
      front[k++] = static_cast<uint8_t>(w.cpos % w.cols + 1);
    }
  }
  if (w.force & 0x01) front[k++] = w.aid;
  int n = m.rsp_len + extra;
  if (m.tnhdr) {
    front -= P52_HDR_LEN;
    p52_tn_hdr(front, n, 0, 0);
    n += P52_HDR_LEN;
  }
  w.force = 0;
  m.rsp_len = 0;
  *out = front;
  if (m.trace & 0x400) db_hex(front, n);
  return n;
}

int p52_get_sslu(uint8_t* buf, int size) {
  p52_module& m = p52m();
  m.wcs.apistatus &= static_cast<uint16_t>(~P52_API_SSLU);
  int h = m.tnhdr ? P52_HDR_LEN : 0;
  int n = m.rsp_len;
  if (h + n > size) n = size - h;
  if (n < 0) return 0;
  if (h) p52_tn_hdr(buf, n, 0, 0);
  std::memcpy(buf + h, p52_rsp(), static_cast<size_t>(n));
  return h + n;
}

int p52_get_signal(uint8_t* buf, int size) {
  p52_module& m = p52m();
  m.wcs.apistatus &= static_cast<uint16_t>(~P52_API_SIGNAL);
  int h = m.tnhdr ? P52_HDR_LEN : 0;
  int n = m.signal_len;
  if (h + n > size) return 0;
  if (h) p52_tn_hdr(buf, n, 0, 0);
  std::memcpy(buf + h, m.signal, static_cast<size_t>(n));
  return h + n;
}

int p52_get_sense(uint8_t* buf, int size) {
  p52_module& m = p52m();
  m.wcs.apistatus &= static_cast<uint16_t>(~P52_API_SENSE);
  int h = m.tnhdr ? P52_HDR_LEN : 0;
  if (h + 4 > size) return 0;
  // A negative response is flagged ERR (0x80) with opcode 0.
  if (h) p52_tn_hdr(buf, 4, 0x80, 0);
  std::memcpy(buf + h, m.sense, 4);
  return h + 4;
}

int p52_get_print(const uint8_t** out) {
  p52_module& m = p52m();
  m.wcs.apistatus &= static_cast<uint16_t>(~P52_API_PRINT);
  *out = m.print;
  return m.print_len;
}

int p52_get_echo(int* pos, int* second, uint8_t* buf, int size) {
  p52_module& m = p52m();
  m.wcs.apistatus &= static_cast<uint16_t>(~P52_API_ECHO);
  *pos = m.echo_pos;
  *second = m.echo_second;
  int n = m.echo_len < size ? m.echo_len : size;
  std::memcpy(buf, m.echo, static_cast<size_t>(n));
  return n;
}

void p52_put_signal(const uint8_t* data, int len) {
  p52_module& m = p52m();
  if (len > P52_ERRLINE_SIZE) len = P52_ERRLINE_SIZE;
  if (len < 0 || !data) len = 0;  // empty signal data (Attention, Help)
  if (len > 0) std::memcpy(m.signal, data, static_cast<size_t>(len));
  m.signal_len = len;
  m.wcs.apistatus |= P52_API_SIGNAL;
}

void p52_put_echo(int pos, int second, const uint8_t* ascii, int len) {
  p52_module& m = p52m();
  if (len > P52_ERRLINE_SIZE) len = P52_ERRLINE_SIZE;
  if (len < 0 || !ascii) len = 0;
  m.echo_pos = pos;
  m.echo_second = second;
  if (len > 0) std::memcpy(m.echo, ascii, static_cast<size_t>(len));
  m.echo_len = len;
  m.wcs.apistatus |= P52_API_ECHO;
}
