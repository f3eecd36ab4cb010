// The 5250 workstation model: workstation control state, display buffer
// with its double-byte shadow, format table, error-line save, model table
// and code page, the Write To Display orders, Clear Unit, the cursor rules
// and the host screen copy.
//
// Addresses from the host are 1-based row and column; a buffer position is
// cols x (row - 1) + (column - 1). Every order checks its address against
// the current screen (p52_addr) and its operands against the record
// (p52_need) before it changes anything.
#include <cstdio>
#include <cstring>
#include <string>

#include "cfg_load.h"
#include "dblog.h"
#include "ebcdic.h"
#include "eng_services.h"
#include "p52_internal.h"

// Holds the state of one emulated 5250 workstation and applies host orders to it. The order code
// goes to p52_run_order, which finds a handler in a table; the handler takes its operands from the
// record at ix and updates the display buffer, the field table or the cursor. Handlers return
// nothing, so a rejected order shows only through p52_neg_rsp. The functions share the single
// p52_module, which p52_term_init fills before orders are run. p52_get_psds finally turns the
// buffer and field table into the translated copy of the screen.
const p52_model p52_model_table[] = {
    {"IBM-5291-1", 24, 80},   {"IBM-5252-11", 24, 80},  {"IBM-5292-2", 24, 80},
    {"IBM-3179-2", 24, 80},   {"IBM-3196-A1", 24, 80},  {"IBM-5555-C01", 24, 80},
    {"IBM-5555-B01", 24, 80}, {"IBM-3477-FC", 27, 132}, {"IBM-3477-FG", 27, 132},
    {"IBM-3180-2", 27, 132},  {nullptr, 0, 0}};

// The function-local static is built on first call and lives until the program ends, so the
// references and pointers handed out by the accessors below stay valid.
p52_module& p52m() {
  static p52_module m;
  return m;
}
p52_wcs& p52_state() { return p52m().wcs; }
const uint8_t* p52_shadow() { return p52m().shadow; }
int p52_model_index() { return p52m().model; }
int p52_codepage() { return p52m().codepage; }
void p52_set_codepage(int cp) { p52m().codepage = cp; }

namespace {

// Arguments are evaluated only when the trace bit is set, so they must have no side effects. The
// do/while wrapper makes a call one statement, which the unbraced if/else in ord_sf relies on.
#define TR(bit, ...)                             \
  do {                                           \
    if (p52m().trace & (bit)) db_log(__VA_ARGS__); \
  } while (0)

// Code page from the terminal identity file, then codepage.txt.
int read_codepage() {
  // Stays 0 when neither file yields a value. A line in codepage.txt replaces whatever corvala.txt
  // gave.
  int cp = 0;
  std::string folder = eng_svc().program_folder();
  if (std::FILE* f = eng_svc().open_file((folder + "corvala.txt").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      char key[128] = {}, val[128] = {};
      // The key ends at '=' and the value at ';', so "CodePage=37;" gives "CodePage" and "37". The
      // comparison is exact: a blank before the '=' would become part of the key and prevent a
      // match.
      if (std::sscanf(line, "%127[^=]=%127[^;];", key, val) == 2 && std::strcmp(key, "CodePage") == 0) {
        cp = eng_read_int(val);
        break;
      }
    }
    std::fclose(f);
  }
  if (std::FILE* f = eng_svc().open_file((folder + "codepage.txt").c_str(), "r")) {
    char line[20] = {};
    if (std::fgets(line, sizeof line, f)) cp = eng_read_int(line);
    std::fclose(f);
  }
  return cp;
}

}  // namespace

void p52_term_init(const char* model, int ds_trace) {
  p52_module& m = p52m();
  p52_set_trace(ds_trace);
  // A null or unknown model name falls back to entry 0, a 24 x 80 terminal; it is logged if
  // tracing is on, but initialization carries on.
  int idx = 0;
  bool found = false;
  for (int i = 0; model && p52_model_table[i].name; ++i)
    if (std::strcmp(p52_model_table[i].name, model) == 0) {
      idx = i;
      found = true;
      break;
    }
  if (!found && m.trace) db_log("P52 ERROR: unknown term '%s'", model ? model : "");
  if (m.trace)
    db_log("P52 TERM: '%s' (%d x %d)", p52_model_table[idx].name, p52_model_table[idx].rows,
           p52_model_table[idx].cols);
  m.model = idx;
  p52_wcs& w = m.wcs;
  w = p52_wcs{};
  w.rows = static_cast<uint16_t>(p52_model_table[idx].rows);
  w.cols = static_cast<uint16_t>(p52_model_table[idx].cols);
  w.maxpos = static_cast<uint16_t>(w.rows * w.cols);
  w.fmts = P52_FMTS;
  w.apistatus = 0;
  w.b4 = 24;
  std::memset(m.shadow, 0, sizeof m.shadow);
  // The copy is taken before p52_clear_unit forces the live screen to 24 x 80, so it keeps the
  // model's own size. For IBM-3477-FC the copy holds 27 x 132 with maxpos 3564, while the live
  // screen starts with maxpos 1920.
  m.save = w;
  p52_rsp_clear();
  p52_clear_unit();
  m.codepage = read_codepage();
}

void p52_clear_unit() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  w.cpos = w.bpos = w.cfmt = 0;
  w.aid = w.pend = 0;
  std::memset(w.dps, 0, sizeof w.dps);
  std::memset(m.shadow, 0, sizeof m.shadow);
  std::memset(w.errline, 0, sizeof w.errline);
  w.errsaved = 0;
  // The size returns to 24 x 80 whatever the model. These three values must change together:
  // p52_addr checks against rows and cols, while the orders wrap bpos at maxpos, here 24 * 80 =
  // 1920.
  w.rows = 24;
  w.cols = 80;
  w.maxpos = 1920;
  w.b4 = 24;
  w.dps[1] = 0x20;
  w.dstatus = 0x0105;
  w.dstate = 0;
  w.b5 = w.b6 = w.b7 = 0;
  // Clears the whole table, not just the first cfmt entries, because cfmt is already 0 here and
  // ord_soh leaves old entries behind when it resets the count.
  for (auto& e : w.ftb) e = p52_ftb{};
  w.apistatus |= P52_API_SCREEN;
  m.dbcs_seen = false;
}

void p52_clear_fmt_table() {
  p52_wcs& w = p52m().wcs;
  for (int i = 0; i < w.cfmt; ++i) w.ftb[i] = p52_ftb{};
  w.cfmt = 0;
  w.apistatus |= P52_API_SCREEN;
}

// --- Operand helpers ----------------------------------------------------------

bool p52_need(int k) {
  p52_module& m = p52m();
  if (m.ix + k <= m.n) return true;
  p52_neg_rsp(0x10, 0x05, 0x01, 0x21);
  return false;
}

// On a 24 x 80 screen row 2, column 5 gives 80 * 1 + 4 = 84. On failure *pos is left unset, so
// callers must not read it.
bool p52_addr(int row, int col, int* pos) {
  const p52_wcs& w = p52m().wcs;
  if (row < 1 || row > w.rows || col < 1 || col > w.cols) {
    p52_neg_rsp(0x10, 0x05, 0x01, 0x22);
    return false;
  }
  *pos = w.cols * (row - 1) + (col - 1);
  return true;
}

// The attribute sits one position before the field. A field at position 0 has its attribute in the
// last screen position, the counterpart of the wrap in ord_sf.
int p52_attr_pos(const p52_ftb& f) {
  const p52_wcs& w = p52m().wcs;
  return f.saddr == 0 ? w.maxpos - 1 : f.saddr - 1;
}

// eaddr is exclusive: a field with saddr 84 and eaddr 94 clears 84 to 93 and leaves the attribute
// at 94 alone. The shadow is cleared too, because p52_get_psds lets a nonzero shadow byte override
// the buffer.
void p52_null_field(const p52_ftb& f) {
  p52_module& m = p52m();
  for (int p = f.saddr; p < f.eaddr && p < P52_DPS_SIZE; ++p) {
    m.wcs.dps[p] = 0;
    m.shadow[p] = 0;
  }
}

// --- Orders -------------------------------------------------------------------

namespace {

// Reads row and column operands and checks them.
bool take_addr(int* pos, int* row, int* col) {
  if (!p52_need(2)) return false;
  *row = p52_take();
  *col = p52_take();
  return p52_addr(*row, *col, pos);
}

void ord_sba() {
  int pos, y, x;
  if (!take_addr(&pos, &y, &x)) return;
  p52m().wcs.bpos = static_cast<uint16_t>(pos);
  TR(0x200, "SBA y=%d x=%d bpos=%d", y, x, pos);
}

void ord_ic() {
  int pos, y, x;
  if (!take_addr(&pos, &y, &x)) return;
  p52m().wcs.lastic = static_cast<uint16_t>(pos);
  p52m().got_ic = true;
  TR(0x200, "IC y=%d x=%d lastic=%d", y, x, pos);
}

void ord_mc() {
  int pos, y, x;
  if (!take_addr(&pos, &y, &x)) return;
  p52m().wcs.cpos = static_cast<uint16_t>(pos);
  TR(0x200, "MC y=%d x=%d cpos=%d", y, x, pos);
}

void ord_ra() {
  int pos, y, x;
  // Asks for address and fill character together, so a short record is refused before any operand
  // is consumed.
  if (!p52_need(3)) return;
  if (!take_addr(&pos, &y, &x)) return;
  uint8_t ch = p52_take();
  p52_module& m = p52m();
  TR(0x200, "RA y=%d x=%d rch=%02X epos=%d", y, x, ch, pos);
  if (m.wcs.bpos < pos) {
    for (int p = m.wcs.bpos; p <= pos; ++p) {
      m.wcs.dps[p] = ch;
      m.shadow[p] = 0;
    }
    // Writing continues just after the target; a target of 1919 on a 1920-position screen wraps to
    // 0.
    m.wcs.bpos = static_cast<uint16_t>(pos + 1 >= m.wcs.maxpos ? 0 : pos + 1);
  }
}

void ord_ea() {
  int pos, y, x;
  if (!p52_need(3)) return;
  if (!take_addr(&pos, &y, &x)) return;
  int len = p52_take();
  // The length byte counts itself; the attribute types follow it.
  for (int i = 1; i < len; ++i) {
    if (!p52_need(1)) return;
    uint8_t type = p52_take();
    TR(0x200, "EA attribute type %02X", type);
  }
  p52_module& m = p52m();
  // The target position is erased as well. A target before bpos leaves both the buffer and bpos
  // unchanged.
  if (m.wcs.bpos <= pos) {
    for (int p = m.wcs.bpos; p <= pos; ++p) {
      m.wcs.dps[p] = 0;
      m.shadow[p] = 0;
    }
    m.wcs.bpos = static_cast<uint16_t>(pos + 1 >= m.wcs.maxpos ? 0 : pos + 1);
  }
}

void ord_soh() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  if (!p52_need(1)) return;
  int len = p52_take();
  TR(0x200, "SOH len=%d", len);
  if (len < 1 || len > 7) {
    p52_neg_rsp(0x10, 0x05, 0x01, 0x2B);
    return;
  }
  // Unlike the length in ord_ea, this one does not count itself: len bytes must still follow.
  if (!p52_need(len)) return;
  uint8_t b[7] = {};
  for (int i = 0; i < len; ++i) b[i] = p52_take();
  // Dropping the count retires the format table; the old entries stay in memory, but lookups stop
  // at cfmt.
  w.cfmt = 0;
  w.b1 = b[0];
  // A header too short to carry this byte, or the error row below, keeps the earlier value.
  if (len > 2) w.b3 = b[2];
  if (len > 3) {
    // The error row must be on the screen; anything else means the last row.
    int row = b[3];
    w.b4 = static_cast<uint8_t>(row < 1 || row > w.rows ? w.rows : row);
  }
  if (len == 7) {
    w.b5 = b[4];
    w.b6 = b[5];
    w.b7 = b[6];
  } else {
    w.b5 = w.b6 = w.b7 = 0;
  }
}

void ord_td() {
  p52_module& m = p52m();
  if (!p52_need(2)) return;
  // The length is big-endian: bytes 01 2C mean 300.
  int len = p52_take() << 8;
  len |= p52_take();
  TR(0x200, "TD len=%d", len);
  if (m.wcs.bpos + len > m.wcs.maxpos) return;
  if (!p52_need(len)) return;
  // The data is copied as a block, so bytes in it that equal order codes are stored, not run.
  std::memcpy(m.wcs.dps + m.wcs.bpos, m.d + m.ix, static_cast<size_t>(len));
  std::memset(m.shadow + m.wcs.bpos, 0, static_cast<size_t>(len));
  m.ix += len;
  m.wcs.bpos = static_cast<uint16_t>(m.wcs.bpos + len);
  if (m.wcs.bpos >= m.wcs.maxpos) m.wcs.bpos = 0;
}

void ord_wea() {
  if (!p52_need(2)) return;
  uint8_t typ = p52_take();
  uint8_t atr = p52_take();
  TR(0x200, "WEA typ=%02X atr=%02X", typ, atr);
}

void ord_sf() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  if (!p52_need(1)) return;
  // Only peeks, because the top two bits decide the layout: 01 starts a field format word,
  // anything else is an attribute. So 0x40 leads to an input field and 0x20 to an output field.
  uint8_t first = m.d[m.ix];
  if ((first & 0xC0) != 0x40) {
    // Output field: attribute and length only; nothing enters the table.
    if (!p52_need(3)) return;
    uint8_t atr = p52_take();
    int len = p52_take() << 8;
    len |= p52_take();
    TR(0x200, "SF output field: pos=%d atr=%02X len=%d", w.bpos, atr, len);
    w.dps[w.bpos] = atr;
    w.bpos = static_cast<uint16_t>(w.bpos + 1 >= w.maxpos ? 0 : w.bpos + 1);
    return;
  }
  if (!p52_need(3)) return;
  uint16_t ffw = static_cast<uint16_t>(p52_take() << 8);
  ffw = static_cast<uint16_t>(ffw | p52_take());
  uint16_t fcw = 0;
  bool has_fcw = false;
  // A set high bit marks a control word ahead of the attribute. The check for three bytes above
  // makes this peek valid, but the control word uses up two, so the remaining length is tested
  // again afterwards.
  if (m.d[m.ix] & 0x80) {
    if (!p52_need(2)) return;
    fcw = static_cast<uint16_t>(p52_take() << 8);
    fcw = static_cast<uint16_t>(fcw | p52_take());
    has_fcw = true;
  }
  if (!p52_need(3)) return;
  uint8_t atr = p52_take();
  int len = p52_take() << 8;
  len |= p52_take();
  if (w.bpos >= w.maxpos) {
    p52_neg_rsp(0x10, 0x05, 0x01, 0x26);
    return;
  }
  if (len < 1 || len > w.maxpos) {
    p52_neg_rsp(0x10, 0x05, 0x01, 0x25);
    return;
  }
  // A field whose attribute sits in the last position starts at row 1,
  // column 1 (the buffer wraps).
  int start = w.bpos + 1 >= w.maxpos ? 0 : w.bpos + 1;
  // end is exclusive. With bpos 83 and len 10 the attribute goes to 83, the field covers 84 to 93
  // and end is 94.
  int end = start + len;
  if (end > w.maxpos) {
    p52_neg_rsp(0x10, 0x05, 0x01, 0x28);
    return;
  }
  // Fields are identified by their start, so sending one again at the same position reuses its
  // entry and does not use up another slot.
  int found = -1;
  for (int i = 0; i < w.cfmt; ++i)
    if (w.ftb[i].saddr == start) {
      found = i;
      break;
    }
  if (found >= 0) {
    TR(0x200, "SF updating ftb %d", found);
    w.ftb[found].ffw = ffw;
    w.ftb[found].saddr = static_cast<uint16_t>(start);
    w.ftb[found].eaddr = static_cast<uint16_t>(end);
  } else {
    if (w.cfmt >= P52_FMTS) {
      p52_neg_rsp(0x10, 0x05, 0x01, 0x29);
      return;
    }
    TR(0x200, "SF creating ftb %d", w.cfmt);
    w.ftb[w.cfmt] = {ffw, fcw, static_cast<uint16_t>(start), static_cast<uint16_t>(end)};
    ++w.cfmt;
  }
  w.dps[w.bpos] = atr;
  // Writes an attribute just behind the field to end it. A field that reaches the end of the
  // screen has no such position, and the test keeps the write inside the screen.
  if (end < w.maxpos) w.dps[end] = 0x20;
  w.bpos = static_cast<uint16_t>(start);
  if (has_fcw)
    TR(0x200, "SF sadr=%d eadr=%d ffw=%04X fcw=%04X atr=%02X len=%d", start, end, ffw, fcw, atr, len);
  else
    TR(0x200, "SF sadr=%d eadr=%d ffw=%04X fcw=(none) atr=%02X len=%d", start, end, ffw, atr, len);
  // This is the bit p52_kbd_locked reports; p52_errline_restore clears it.
  w.dstatus |= 0x0001;
  p52_ftb f{ffw, fcw, static_cast<uint16_t>(start), static_cast<uint16_t>(end)};
  p52_null_field(f);
  w.dstatus &= static_cast<uint16_t>(~0x0080);
  w.aid = 0;
  if (ffw & P52_FFW_MDT) w.dstatus |= 0x0020;
}

// The use counter is what keeps the table from being const.
struct p52_order {
  uint8_t code;
  const char* name;
  void (*fn)();
  int uses;
};

// The closing entry is recognized by its null name, so new orders must go before it.
p52_order p52_order_table[] = {
    {0x11, "Set_Buffer_Addr", ord_sba, 0}, {0x13, "Insert_Cursor", ord_ic, 0},
    {0x14, "Move_Cursor", ord_mc, 0},      {0x02, "Rep_To_Addr", ord_ra, 0},
    {0x03, "Erase_To_Addr", ord_ea, 0},    {0x01, "Start_Of_Header", ord_soh, 0},
    {0x10, "Transparent_Data", ord_td, 0}, {0x12, "Write_Ext_Attr", ord_wea, 0},
    {0x1D, "Start_of_Field", ord_sf, 0},   {0, nullptr, nullptr, 0}};

}  // namespace

bool p52_is_order(uint8_t code) {
  for (const p52_order* o = p52_order_table; o->name; ++o)
    if (o->code == code) return true;
  return false;
}

// Expects the order byte to be consumed already, hence ix - 1 in the trace. True means the code is
// known, not that the order succeeded.
bool p52_run_order(uint8_t code) {
  for (p52_order* o = p52_order_table; o->name; ++o)
    if (o->code == code) {
      TR(0x200, "P52 WTD ORDER %02X: %s buf[%d] rdcc=%02X%02X", code, o->name, p52m().ix - 1,
         p52m().wcs.cc0, p52m().wcs.cc1);
      o->fn();
      ++o->uses;
      return true;
    }
  return false;
}

// --- Cursor -------------------------------------------------------------------

void p52_set_cpos() {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  TR(0x200, "p52_set_cpos: GOT_ic=%d lastic=%d", m.got_ic ? 1 : 0, w.lastic);
  if (m.got_ic) {
    w.cpos = w.lastic;
    return;
  }
  for (int i = 0; i < w.cfmt; ++i)
    if (!(w.ftb[i].ffw & P52_FFW_BYPASS)) {
      w.dstatus |= 0x0400;
      w.afldix = static_cast<uint16_t>(i);
      w.cpos = w.ftb[i].saddr;
      return;
    }
  w.cpos = 0;
}

// Finds the field under the cursor and records it in afldix, with 0x0400 marking that index as
// valid. The position just behind a field still counts: for 84 to 93, a cursor at 94 matches.
// Where two fields qualify, the earlier table entry wins.
int p52_find_cfld() {
  p52_wcs& w = p52m().wcs;
  for (int i = 0; i < w.cfmt; ++i) {
    const p52_ftb& f = w.ftb[i];
    if (!(f.ffw & P52_FFW_BYPASS) && f.saddr <= w.cpos && w.cpos <= f.eaddr) {
      w.dstatus |= 0x0400;
      w.afldix = static_cast<uint16_t>(i);
      return 1;
    }
  }
  w.dstatus &= static_cast<uint16_t>(~0x0400);
  return -1;
}

// Gives the first column of the error row, only while dstate is 1 or 2; row 24 of 80 columns gives
// 1840. pos may be null when just the state is wanted.
int p52_errline_pos(int* pos) {
  const p52_wcs& w = p52m().wcs;
  if (w.dstate == 1 || w.dstate == 2) {
    if (pos) *pos = (w.b4 - 1) * w.cols;
    return 1;
  }
  return 0;
}
int p52_kbd_locked() { return p52m().wcs.dstatus & 0x0001 ? 1 : 0; }
int p52_sysreq_state() { return p52m().wcs.dstate & 4 ? 1 : 0; }
namespace {
// The index is checked against cfmt as well, because ord_soh empties the table without clearing
// 0x0400.
const p52_ftb* cfld() {
  const p52_wcs& w = p52m().wcs;
  if (!(w.dstatus & 0x0400) || w.afldix >= w.cfmt) return nullptr;
  return &w.ftb[w.afldix];
}
}  // namespace
int p52_cfld_autoenter() {
  const p52_ftb* f = cfld();
  return f && (f->ffw & P52_FFW_AUTOENTER) ? 1 : 0;
}
int p52_cfld_monocase() {
  const p52_ftb* f = cfld();
  return f && (f->ffw & P52_FFW_MONOCASE) ? 1 : 0;
}
int p52_get_cpos() { return p52m().wcs.cpos; }

// n counts from 0 and skips bypass fields. With entry 0 bypassed, n = 0 returns the start of entry
// 1; too large an n returns -1.
int p52_infld_addr(int n) {
  const p52_wcs& w = p52m().wcs;
  int k = 0;
  for (int i = 0; i < w.cfmt; ++i) {
    if (w.ftb[i].ffw & P52_FFW_BYPASS) continue;
    if (k++ == n) return w.ftb[i].saddr;
  }
  return -1;
}

int p52_mvcursor_near(int pos) {
  p52_wcs& w = p52m().wcs;
  for (int i = 0; i < w.cfmt; ++i) {
    // Accepts a field starting one or two positions after pos; a distance of 1 means pos is the
    // field's attribute.
    int d = w.ftb[i].saddr - pos;
    if (d == 1 || d == 2) {
      w.cpos = w.bpos = w.ftb[i].saddr;
      w.afldix = static_cast<uint16_t>(i);
      return 1;
    }
  }
  return 0;
}

// --- Error line -----------------------------------------------------------------

void p52_errline_save() {
  p52_wcs& w = p52m().wcs;
  // A second save would overwrite the stored host row with the error line's contents, so only the
  // first one counts until the restore.
  if (w.errsaved) return;
  int start = (w.b4 - 1) * w.cols;
  std::memcpy(w.errline, w.dps + start, w.cols);
  std::memset(w.dps + start, 0, w.cols);
  w.errsaved = 1;
}

void p52_errline_restore() {
  p52_wcs& w = p52m().wcs;
  if (w.errsaved) {
    int start = (w.b4 - 1) * w.cols;
    std::memcpy(w.dps + start, w.errline, w.cols);
    std::memset(w.errline, 0, sizeof w.errline);
    w.errsaved = 0;
  }
  // The state and lock bits are reset even if no row had been saved. The current field is looked
  // up last, from the cursor position.
  w.dstate = 0;
  w.dstatus &= static_cast<uint16_t>(~(0x0001 | 0x0080 | 0x0100 | 0x0800 | 0x1000 | 0x2000));
  w.apistatus |= P52_API_SCREEN;
  p52_find_cfld();
}

// Skips the first column, which is not part of the text. If columns 2 and 3 are null and text
// starts in column 4, out gets two 0x40 blanks and then the text up to the next null. The result
// is untranslated, has no terminator, and is cut at size; the return value is its length.
int p52_errline_text(uint8_t* out, int size) {
  const p52_wcs& w = p52m().wcs;
  int start = (w.b4 - 1) * w.cols;
  int p = 1;
  while (p < w.cols && w.dps[start + p] == 0) ++p;
  // Nothing typed: no text (the System Request then goes out as a bare
  // header). Otherwise the nulls in front of the text count as blanks.
  if (p >= w.cols) return 0;
  int n = 0;
  for (int q = 1; q < p && n < size; ++q) out[n++] = 0x40;
  while (p < w.cols && w.dps[start + p] != 0 && n < size) out[n++] = w.dps[start + p++];
  return n;
}

// --- Host screen copy -------------------------------------------------------------

namespace {
// Rearranges the low attribute bits into the copy's code: 0x20 gives 0x01, 0x24 gives 0x05 and
// 0x2C gives 0x15. Zero is kept for non-display.
uint8_t attr_code(uint8_t a) {
  if ((a & 0x07) == 0x07) return 0;  // non-display
  uint8_t c = (a & 0x04) ? 0x05 : 0x01;
  if (a & 0x01) c |= 0x20;
  if (a & 0x08) c |= 0x10;
  if (a & 0x02) c |= 0x02;
  return c;
}
}  // namespace

void p52_get_psds(p52_cps* cps, int* cursor) {
  p52_module& m = p52m();
  p52_wcs& w = m.wcs;
  // Taking the copy acknowledges the change flags, and 0x0010 is reported once through cps->b and
  // then cleared. Calling this therefore alters the workstation state.
  w.apistatus &= static_cast<uint16_t>(~(P52_API_SCREEN | P52_API_ECHO));
  cps->b = (w.dstatus & 0x0010) ? 1 : 0;
  w.dstatus &= static_cast<uint16_t>(~0x0010);
  cps->size = w.maxpos;
  cps->ysz = w.rows;
  cps->xsz = w.cols;
  cps->nif = 0;
  cps->cif = 0;
  if (cursor) *cursor = w.cpos;
  uint8_t* t = reinterpret_cast<uint8_t*>(cps->text);
  std::memset(cps->text, 0, sizeof cps->text);
  for (int p = 0; p < w.maxpos; ++p) {
    uint8_t b = w.dps[p];
    // Nulls and attribute bytes become EBCDIC blanks before translation, so each still occupies
    // one position in the text.
    t[p] = (b == 0 || p52_is_attr(b)) ? 0x40 : b;
    cps->attr[p] = 1;
  }
  e2a_buf(t, w.maxpos);
  for (int i = 0; i < w.cfmt; ++i) {
    const p52_ftb& f = w.ftb[i];
    if (f.ffw & P52_FFW_BYPASS) continue;
    // cif counts only the fields copied, not table entries. If entry 0 is bypassed and afldix is
    // 2, with entries 1 and 2 both input fields, cif is 1.
    if ((w.dstatus & 0x0400) && i == w.afldix) cps->cif = cps->nif;
    p52_cps_field& cf = cps->fields[cps->nif];
    // Row and column are 0-based here, unlike host addresses: position 84 on 80 columns gives fy 1
    // and fx 4.
    cf.fy = static_cast<uint16_t>(f.saddr / w.cols);
    cf.fx = static_cast<uint16_t>(f.saddr % w.cols);
    cf.fsz = static_cast<uint16_t>(f.eaddr - f.saddr);
    uint8_t a = w.dps[p52_attr_pos(f)];
    uint8_t flg = 0;
    if ((a & 0x07) != 0x07) {
      flg = 0x01;
      if (a & 0x08) flg |= 0x10;
      if (a & 0x01) flg |= 0x20;
      if (a & 0x04) flg |= 0x04;
      if (a & 0x02) flg |= 0x02;
      uint16_t type = f.ffw & P52_FFW_TYPE;
      if (type == 0x0500 || type >= 0x0700) flg |= 0x40;
    }
    cf.flg = flg;
    ++cps->nif;
  }
  // Attributes: each attribute byte governs the positions after it up to the
  // next one; the last attribute of the screen wraps round to the top.
  int last = -1;
  for (int p = w.maxpos - 1; p >= 0; --p)
    if (p52_is_attr(w.dps[p])) {
      last = p;
      break;
    }
  // Starting just after the last attribute handles the wrap in one pass, as its code is already in
  // force at the top of the screen. Attribute positions keep the default 1, and so does the whole
  // screen if it holds no attribute.
  if (last >= 0) {
    uint8_t code = attr_code(w.dps[last]);
    for (int k = 1; k <= w.maxpos; ++k) {
      int p = (last + k) % w.maxpos;
      if (p52_is_attr(w.dps[p])) {
        code = attr_code(w.dps[p]);
        continue;
      }
      cps->attr[p] = code;
    }
  }
  // Runs after e2a_buf so that shadow bytes go into the text untranslated.
  if (m.dbcs_seen)
    for (int p = 0; p < w.maxpos; ++p)
      if (m.shadow[p]) t[p] = m.shadow[p];
}

// --- Trace dumps --------------------------------------------------------------------

void p52_dump_wcs() {
  const p52_wcs& w = p52m().wcs;
  db_log("P52 WCS: cols=%d rows=%d fmts=%d maxpos=%d", w.cols, w.rows, w.fmts, w.maxpos);
  db_log("P52 WCS: cpos=%d bpos=%d cfmt=%d", w.cpos, w.bpos, w.cfmt);
  db_log("P52 WCS: apistatus=%04X afldix=%d lastic=%d", w.apistatus, w.afldix, w.lastic);
  db_log("P52 WCS: dstatus=%04X dstate=%04X", w.dstatus, w.dstate);
  db_log("P52 WCS: b1=%02X b3=%02X b4=%02X b5=%02X b6=%02X b7=%02X", w.b1, w.b3, w.b4, w.b5, w.b6, w.b7);
  db_log("P52 WCS: cc0=%02X cc1=%02X aid=%02X pend=%02X force=%02X", w.cc0, w.cc1, w.aid, w.pend, w.force);
  if (p52m().trace & 0x4000) db_hex(w.dps, w.maxpos);
}

// Prints y and x counted from 0, so a field the host placed at row 2, column 5 appears as y=1 x=4.
void p52_dump_ftb() {
  const p52_wcs& w = p52m().wcs;
  for (int i = 0; i < w.cfmt; ++i) {
    const p52_ftb& f = w.ftb[i];
    db_log("P52 ftb[%d]: ffw=%04X fcw=%04X saddr=%d eaddr=%d", i, f.ffw, f.fcw, f.saddr, f.eaddr);
    db_log("P52 ftb[%d]: atr=%02X y=%d x=%d sz=%d", i, w.dps[p52_attr_pos(f)], f.saddr / w.cols,
           f.saddr % w.cols, f.eaddr - f.saddr);
  }
}
