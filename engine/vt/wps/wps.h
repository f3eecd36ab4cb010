// Presentation-space windows: what a small terminal shows of a large host
// screen, and the key-function vocabulary of the character-host sessions.
//
// The host screen of a VT, HP or 3270 session is larger than the hand-held
// terminal's. Every refresh the session engine
//   1. copies the host screen into the host presentation space `cps` with a
//      list of input fields whose entry 0 is the field at the cursor
//      (wps_load; the VT build's em_flds() feeds it from the emulation),
//   2. places the window over it: by the current input field
//      (wps_set_window_fi) or by the cursor as a typing position
//      (wps_set_window), following the window mode `quad` (off, on, soft,
//      hard, lock) and the left and right cursor zones,
//   3. marks password and hidden fields (wps_set_field, words of PWD.cf),
//      slides the window over blank columns (wps_slide_window), and
//   4. copies the window into the terminal presentation space (cps_2tps) that
//      the screen-update generator (stp.h) compares with what the terminal
//      shows.
// The window keys move the window by the steps that cps_init/tps_resize
// compute. Besides, this module owns the key-function numbers (kfnc): the
// key-name table, the table from TIP key codes to key functions and the key
// macro map of the `kmacro2` file.
//
// Nothing here knows an emulation: the screen comes in as a wps_screen view
// and a list of (start, length) fields, so the 3270 build can use the same
// library. State is process-wide (one session per program); wps_reset()
// returns to program start for tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stp.h"

constexpr int WPS_MAX_FIELDS = 256;  // entries of the host field list
constexpr int WPS_PSZ_MIN = 2000;    // presentation-space cells at least
constexpr int KM_MAP_MAX = 77;       // key macro entries
constexpr int KM_TEXT_MAX = 47;      // bytes of one macro text
constexpr int PWD_WORDS_MAX = 5;     // password words from PWD.cf
constexpr int PWD_WORD_LEN = 24;     // characters of one password word

// Window modes (low four bits of `quad`).
constexpr int WPS_QUAD_OFF = 0;
constexpr int WPS_QUAD_ON = 1;
constexpr int WPS_QUAD_SOFT = 2;
constexpr int WPS_QUAD_HARD = 3;
constexpr int WPS_QUAD_LOCK = 4;
constexpr int WPS_QUAD_MANLOCK = 128;  // `quad` option bit: window keys move the lock position
constexpr int WPS_QUAD_OPT64 = 64;     // `quad` option bit: stored only

// Field flag values of the host field list.
constexpr int WPS_FLG_ECHO = 1;
constexpr int WPS_FLG_HILITE = 2;

// Named key functions the session engine interprets.
constexpr int KF_NOOP = 0;
constexpr int KF_V_UP = 52;
constexpr int KF_V_DOWN = 53;
constexpr int KF_V_LEFT = 54;
constexpr int KF_V_RIGHT = 55;
constexpr int KF_CTL_C = 58;
constexpr int KF_CTL_LBRKT = 81;
constexpr int KF_CTL_RBRKT = 82;
constexpr int KF_ENTER = 86;
constexpr int KF_CTL_W = 88;
constexpr int KF_SCAN_PLACEHOLDER = 89;  // TIP code 300: the configured scan key
constexpr int TIP_CODE_SCAN = 300;
constexpr int TIP_CODE_AUTOENTER = 314;

struct ps_field {
  int16_t fy = 0;   // host row, 0-based
  int16_t fx = 0;   // host column, 0-based
  int16_t fsz = 0;  // length
  int16_t flg = 0;  // WPS_FLG_*
};

// A presentation space over the host screen (`cps`) or the window (`vps`).
struct ps_rec {
  std::vector<uint8_t> chars;  // psz + 1 bytes, row after row
  int16_t psz = 0;
  int16_t ysz = 0;
  int16_t xsz = 0;
  int16_t cif = 0;
  int16_t nif = 0;
  int16_t wyh = 0;  // window origin row on the host screen
  int16_t wxh = 0;  // window origin column
  int16_t belln = 0;
  ps_field flds[WPS_MAX_FIELDS];
  std::vector<uint8_t> attrs;  // psz + 1 bytes
};

// The host screen as the emulation holds it.
struct wps_screen {
  const uint8_t* chars = nullptr;
  const uint8_t* attrs = nullptr;
  int rows = 0;
  int cols = 0;
  int cursor = 0;  // row x cols + column
  int bells = 0;
};
struct wps_span {
  int start = 0;
  int length = 0;
};

// Process-wide window settings.
struct wps_settings {
  int mode = WPS_QUAD_OFF;
  int man_lock = 0;    // `quad` bit 128
  int opt64 = 0;       // `quad` bit 64
  int locky = 0, lockx = 0;
  int line_mode = 1;   // the cursor as a typing position
  int fld_msk = 255;   // attribute bits of input-field cells
  int lcz = 0, rcz = 0;  // `LeftCZone`, `RightCZone`
  int vstep = 1, hstep = 1;
  int sclm = 0;        // window keys move whole screens
  int sym_v = 0, sym_h = 0;  // `SymScrollV`, `SymScrollH`
  int rvid = 0;
  int dbcs_edge = -1;  // blank a double-byte trailing half at the left edge
  int move_flag = 0;   // a window key moved the window in this message
  int formatted = 0;   // a formatted page is shown: the field size is not cut
  int term_rows = 16, term_cols = 20;  // the terminal's own geometry
  int suspended = 0;   // the hot key suspended the terminal
  int dbg_ps = 0;      // window trace level
  int dbg_km = 0;      // macro trace level
};
wps_settings& wps_cfg();
// Sets mode and options from a `quad` value; the hard-window flag (modes
// hard and lock) is the result.
int wps_set_quad(int quad, int locky, int lockx);

// The presentation spaces (created by cps_init/vps_init).
ps_rec& wps_cps();
ps_rec& wps_vps();
tps_rec& wps_tps_new();
tps_rec& wps_tps_shown();
int wps_psz();  // cells of the terminal spaces' buffers

// Creates `cps` for a host screen of rows x cols, `vps` and the two terminal
// spaces for the terminal's rows x cols (the presentation-space size is
// WPS_PSZ_MIN or the terminal's cells when larger), and sets the steps.
void cps_init(int host_rows, int host_cols);
void vps_init(int term_rows, int term_cols);
// The terminal's size request: 0 the terminal's rows (columns), 1 half of
// them, else the number given.
void tps_resize(tps_rec* nps, tps_rec* shown, ps_rec* vps, int rows, int cols);

// Copies the screen and the (start, length) fields into `cps`; entry 0 is
// the field at the cursor.
void wps_load(const wps_screen& s, const wps_span* spans, int count, ps_rec* cps);
// 0 the cursor is not on an input field, 1 at a field's first cell, 2 inside
// one; row, column of the cursor and the cells to the field's end.
int wps_cur_field(const wps_screen& s, int* row, int* col, int* size);
void wps_set_window_fi(ps_rec* cps, int rows, int cols);
void wps_set_window(ps_rec* cps, int rows, int cols);
void wps_slide_window(ps_rec* cps, int rows, int cols);
// The 3270 build's placement around the current field, by its quadrant mode
// (0 follow the field, 1 quadrants with an x-shift, 2 and above fixed
// quadrants): the field size above the width is cut (stored in mode 0 as
// width - 1, in modes 2 and above to the room left in the quadrant), a field
// out of view is centred with its end at the window's right edge. A window
// of zero rows or columns counts as one; a window larger than the host
// screen gets origin 0.
void wps_set_window_3270(ps_rec* cps, int rows, int cols, int mode);
void wps_set_field(ps_rec* cps);
// Shows every input-field cell below 33 as "_" (`atr_msk` 0).
void wps_mark_fields(ps_rec* cps);
void wps_row_move(ps_rec* cps, int from, int to, int count, int move_blank);
// 1 when the current field lies outside the window (the terminal then gets
// a field at row 1, column 1, size 1, no echo), else 0.
int cps_2tps(ps_rec* cps, tps_rec* nps);
void tps_setfield(tps_rec* shown);
void tps_update(const uint8_t* data, int len, tps_rec* tps);
void tps_put_at(const uint8_t* data, int len, tps_rec* tps, int row, int col);
void tps_clear_fld(tps_rec* tps);
// Clears a terminal space (blanks, attributes 0).
void tps_blank(tps_rec* tps);

// Password words (the defaults until PWD.cf is read on first use).
int wps_pwd_count();
const char* wps_pwd_word(int i);

// Key functions.
int kfnc_of_code(int tip_code);
int kfnc_of_name(const char* name);
const char* kfnc_name(int kfnc);
int kfnc_table_size();  // entries of the key-name table
int km_map_bld(const char* path);  // entries stored
int km_map_get(int kfnc, uint8_t* buf, int cap);
int km_map_count();

// Traces at the window trace level.
void cps_trace(const ps_rec* cps);
void vps_trace(const ps_rec* vps);
void tps_trace(const tps_rec* tps);

// Back to program start: settings, spaces, password words, macro map.
void wps_reset();
