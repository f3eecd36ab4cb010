// The 3270 presentation space and the 3270 data stream on it.
//
// One presentation space (`host_ps`, 24 x 80 cells) holds the host screen in
// EBCDIC: a character plane and an attribute plane (a non-zero byte starts a
// field there), the cursor and buffer addresses, the last WCC and AID, and
// the field table that the engine and the screen formatter work from. The
// pieces:
//   - ds3270.cpp:    allocation and reset, buffer addresses, the outbound
//                    reader p_ods3270 (commands, WCC, orders, unformatted
//                    SSCP text) and the read replies (RB, RM, RMA);
//   - ds3270_in.cpp: the field table (p_setupf), tab and back tab, the
//                    inbound writer p_ids3270 with the AID table, the
//                    read-modified collection, typing into fields
//                    (fld_update) and the local keys (LCL_UPDATE);
//   - ds3270_opt.cpp: the settings the engine passes in (options, window
//                    settings, trace level, the LU session's hooks) and the
//                    trace dump of the space (ps_info).
// Every byte of a host record is read inside the record and every address is
// checked against the space before it is used; replies and inbound data are
// bounded by their 4 KB buffers.
//
// Results follow the engine's style: negative for an error, 0 or a count.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

// Size of the one presentation space (model 2).
constexpr int PS_ROWS = 24;
constexpr int PS_COLS = 80;
constexpr int PS_CELLS = PS_ROWS * PS_COLS;
// Spare bytes behind both planes.
constexpr int PS_SPARE = 4;
// Field table: 256 fields and one slot for the sticky-cursor entry.
constexpr int PS_FIELDS = 256;
// Reply and inbound buffers.
constexpr int DS_BUF_MAX = 4096;

// Field attribute bits.
constexpr uint8_t FA_PROTECTED = 0x20;
constexpr uint8_t FA_NUMERIC = 0x10;
constexpr uint8_t FA_DISPLAY = 0x0C;  // 0x0C = non-display
constexpr uint8_t FA_MDT = 0x01;

// Status word values (sense codes for the session layer).
constexpr int DS_SENSE_FUNC = 0x1003;   // function not supported
constexpr int DS_SENSE_PARAM = 0x1005;  // parameter error

// LU states as the session reports them.
constexpr uint8_t LU_INACTIVE = 1, LU_UNOWNED = 2, LU_SSCP = 3, LU_BOUND = 4, LU_PLU = 5;

// AID codes; 1 to 6 are local keys.
constexpr uint8_t AID_NONE = 0x60;
constexpr uint8_t AID_ENTER = 0x7D, AID_CLEAR = 0x6D, AID_SYSREQ = 0xF0;
constexpr uint8_t AID_PA1 = 0x6C, AID_PA2 = 0x6E, AID_PA3 = 0x6B;
constexpr uint8_t KEY_RESET = 1, KEY_EOF = 2, KEY_TAB = 3, KEY_BACKTAB = 4, KEY_HOME = 5, KEY_NOOP = 6;

// One field table entry.
struct ds_field {
  uint8_t attr = 0;  // attribute byte
  int16_t pos = 0;   // first data position
  int16_t len = 0;   // number of data cells
};

// The presentation space.
struct host_ps {
  int16_t pmax = 0;  // number of cells
  int16_t ymax = 0;  // rows
  int16_t xmax = 0;  // columns
  uint8_t state = 0; // LU state as last read from the session
  uint8_t wcc = 0;   // last Write Control Character
  uint8_t aid = 0;   // last attention identifier (0x60 none)
  uint8_t flag = 0;  // input-inhibit bits (low three set while a read is outstanding)
  int16_t cpos = 0;  // cursor position
  int16_t bpos = 0;  // current buffer address
  int16_t fmax = 0;  // entries in the field table
  int16_t fcur = 0;  // entry that holds the cursor
  std::array<ds_field, PS_FIELDS + 1> fld{};
  std::vector<uint8_t> chr;  // pmax + 4: the character of each cell (0 = null)
  std::vector<uint8_t> atr;  // pmax + 4: 0, or the field attribute starting there
};

// The first cell of [from, to) whose attribute byte is set, or `to` (0 <=
// from, to <= the attribute plane's size). Most cells of a screen carry no
// attribute: the cells without one are passed eight at a time.
inline int ps_next_attr(const host_ps* ps, int from, int to) {
  const uint8_t* a = ps->atr.data();
  int p = from;
  for (uint64_t w; p + 8 <= to; p += 8) {
    std::memcpy(&w, a + p, sizeof w);
    if (w) break;
  }
  while (p < to && !a[p]) ++p;
  return p;
}

// --- Presentation space -----------------------------------------------------
// Allocates both planes (zeroed) and clears the table; aid 0x60, the rest 0.
// With the TN3270E setting off (ds_set_tn3270e(0), the default) it also
// withdraws the TN3270E option from the telnet layer, both sides.
void ps_alloc(host_ps* ps);
// ps_alloc for a presentation space of rows x cols cells (the desktop
// capture programs size it from their settings): false, with nothing
// allocated, when the size is not 1..PS_MAX_CELLS cells.
constexpr int PS_MAX_CELLS = 4095;  // the largest space a 12-bit address reaches
bool ps_alloc_size(host_ps* ps, int rows, int cols);
// Both planes to 0, cpos, bpos, fmax and fcur to 0.
void ps_reset(host_ps* ps);

// --- Outbound ---------------------------------------------------------------
// Reads one host record. `reply` must hold DS_BUF_MAX bytes; the result is
// the length of the reply a Read command built (0 when none), or -1 when an
// order failed. ds_status() tells the sense condition.
int p_ods3270(host_ps* ps, const uint8_t* rec, int len, uint8_t* reply);
// The status word of the last record: 0, DS_SENSE_FUNC or DS_SENSE_PARAM.
int ds_status();

// Buffer addresses: the cell index of two address bytes (-1 for the invalid
// form 10), and the 12-bit coded form of a position.
int DECODE_BA(uint8_t b1, uint8_t b2);
void encode_ba(const char* form, int pos, uint8_t* out);

// --- Fields and inbound -------------------------------------------------------
void p_setupf(host_ps* ps);
int fld_next(const host_ps* ps);
int fld_prev(const host_ps* ps);
// Builds the inbound data for a key (AID code or local key) with typed
// EBCDIC data into `out` (DS_BUF_MAX bytes); returns its length and sets
// *send when it must go to the host.
int p_ids3270(host_ps* ps, int aid, const uint8_t* data, int len, uint8_t* out, int* send);
// The read-modified collection (read_cmd 1 for a Read command, whose AID and
// cursor address are already in `out` at `at`). Returns the output length.
int ds_mdt_collect(host_ps* ps, int aid, const uint8_t* data, int len, uint8_t* out, int read_cmd, int at = 0);
void fld_update(host_ps* ps, const uint8_t* data, int len);
void LCL_UPDATE(host_ps* ps, int key, const uint8_t* data, int len);

struct aid3270_entry {
  const char* name;
  uint8_t code;
};
extern const aid3270_entry aid3270_table[37];
// Code of a key name (exact match), -1 when not in the table.
int aid3270_code(const char* name);

// Input-field test: number of unprotected fields of the last field table,
// and in *cursor_in_last whether the cursor's field is the last of them.
int ds_input_fields(const host_ps* ps, int* cursor_in_last);

// --- Settings ------------------------------------------------------------------
void ds_set_allmdt(int v);
void ds_set_nullok(int v);
void ds_set_nullopt(int v);
void ds_set_ra_opt(int v);
void ds_set_tn3270e(int v);
void ds_set_trace(int level);  // dbg_ds
int ds_get_trace();
// Window settings kept for the window code.
void wps_set_quad(int v);
int wps_get_quad();
void wps_set_opt(int v);
int wps_get_opt();
void set_aeof(int v);
int get_aeof();
void set_kwrap(int v);  // no effect

// The LU session's side: the SSCP test and the LU-state setter (given 1 when
// a 3270 command arrives outside SSCP mode: the session becomes PLU). The LU
// layer installs them; without it the session is never in SSCP mode and the
// setter does nothing.
struct ds_lu_hooks {
  int (*sscp)() = nullptr;
  void (*set_lu_state)(int plu) = nullptr;
};
void ds_set_lu_hooks(const ds_lu_hooks& hooks);
// A host record outside SSCP mode (a 3270 command, an LDS record): the
// session and the presentation space are in PLU state.
void ds_enter_plu(host_ps* ps);

// Back to the program-start state of the data-stream module (options,
// flags, previous command, hooks). For tests and tools.
void ds_reset_module();

// Trace dump of the space: " pmax=.. ymax=.. xmax=.. state=.. wcc=..",
// " aid=%02X flag=%02X cpos=%d bpos=%d", " fmax=.. fcur=..", one
// "  fld=%d pos=%d siz=%d attr=%02X" line per field, then the 24 rows of the
// space in ASCII (nulls, attributes and control characters as blanks). Each
// line goes to `sink`, or to the debug log when it is null. The session
// engine gives the terminal-side copy of the screen (`copy`, `copy_cells`
// ASCII cells): its rows of 80 are dumped in place of the space's, so that
// the dump shows non-display fields blanked as the terminal gets them.
using ps_line_sink = void (*)(const char* line, void* ctx);
void ps_info(const host_ps* ps, ps_line_sink sink = nullptr, void* ctx = nullptr, const uint8_t* copy = nullptr,
             int copy_cells = 0);
