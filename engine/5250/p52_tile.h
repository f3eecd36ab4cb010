// Host screen tiling: the 24 x 80 (or 27 x 132) host screen copy `cps`
// shown through a window the size of the hand-held terminal's screen.
//
// cps2tps() places the window (by the `quad` mode around the cursor or the
// current input field, or where the operator moved it by hand) and
// bld_tps() copies the window into the terminal presentation space with
// the cursor field, ready for the screen-update generator (stp.h).
#pragma once
#include <cstdint>
#include <vector>

#include "p52.h"
#include "scn_codec.h"
#include "stp.h"

// Tiling modes (configuration key quad).
constexpr int QUAD_OFF = 0, QUAD_ON = 1, QUAD_SOFT = 2, QUAD_HARD = 3, QUAD_LOCK = 4, QUAD_MAN = 132,
              QUAD_MIX = 196;

struct ps_settings {
  int quad = QUAD_OFF;
  int locky = 0, lockx = 0;
  int rvid = 0;
  int jde = 0;
  int row_from = 0, row_to = 0, row_count = 0, move_blank = 0;
  int xbell = 0, xbell_y = 0, xbell_x = 0;
  int pollute = 0;
  int dbg_ps = 0;
};
ps_settings& ps_cfg();

// The program's presentation spaces: the host copy, the terminal window
// being built (`tps`), the generator's model of what the terminal shows
// (`shown`) and the formatted-screen space (`fmt`, when a format file is
// loaded).
struct ps_spaces {
  p52_cps cps;
  tps_rec tps, shown, fmt;
  uint8_t tps_text[TPS_MAX_CELLS + 2] = {}, tps_attr[TPS_MAX_CELLS + 2] = {};
  uint8_t shown_text[TPS_MAX_CELLS + 2] = {}, shown_attr[TPS_MAX_CELLS + 2] = {};
  uint8_t fmt_text[TPS_MAX_CELLS + 2] = {}, fmt_attr[TPS_MAX_CELLS + 2] = {};
  bool dbcs_shown = false;  // double-byte text was shown during this run
};
ps_spaces& ps();

// Sets up the host copy (24 x 80, blank) and the terminal spaces at
// rows x cols (cut to what a space can hold). Returns 0, or -1 when the
// size is unusable.
int ps_init(int rows, int cols, bool with_fmt);
void ps_clear(tps_rec* t);
void ps_clr_bell(p52_cps* cps);
// 0 inside an input field, 1 outside every field, 2 no input fields.
int ps_in_field(const p52_cps* cps, int pos);
int cps2tps(int wset, int cof, int hlp, int cpos, p52_cps* cps, tps_rec* tps);
void bld_tps(const char* label, p52_cps* cps, tps_rec* tps, int cpy, int cpx, int cflen);
void tps_from_origin(p52_cps* cps, tps_rec* tps, int wset, int cof, int hlp);
void ps_adj_dbcs(p52_cps* cps, tps_rec* tps);
void ps_row_move(p52_cps* cps, int from, int to, int count, int move_blank);
// Get-field command of the current terminal field; result as the tip.h
// encoders (bytes, 0 or -1).
int tps_get_cmd(const p52_cps* cps, const tps_rec* tps, uint8_t* buf, int cap, bool with_data);
void tps_update(const uint8_t* data, int len, tps_rec* tps);
void tps_clear_fld(tps_rec* tps);
void cps_dump(const char* label, const p52_cps* cps);
void tps_dump(const tps_rec* tps);

// The input fields of the host screen copy as the field lines of a captured
// screen (scn_codec.h), in the copy's field order: position row x columns +
// column, the field's length, and the attribute from the field flags:
// 0xC0 when bit 0 (shown) is set, else 0xCC; 0x08 added when bit 1 (high
// intensity) is set. So C0, C8 or CC.
int cps_scn_attr(int flags);
std::vector<scn_field> cps_scn_fields(const p52_cps* cps);
