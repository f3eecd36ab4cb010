// The screen formatter's run time: formatted pages for character hosts.
//
// A screen-format model (tsf_load.h) describes known host screens: how to
// recognise each one (identification rules) and, on up to 16 pages, which
// host fields appear where on the small terminal screen. This module runs
// that model against the host presentation space `cps` (wps.h):
//   - tsf_ident finds the host screen (most matching rules wins),
//   - tsf_host locates the page and terminal field of the host cursor,
//     moving the host cursor into a mapped field through the engine when it
//     lies nowhere mapped, fills the page record and runs the page filters,
//   - tsf_set_term / tsf_page fill the page record (a ps_rec the size of the
//     terminal) with the current page, tsf_gen turns it into terminal
//     records, tsf_page_out pages and sends at once.
// Two mapping styles exist: the VT style (the VT build), where in character
// mode the host cursor may lie inside a host field (partial mapping), and the
// 3270 style, which accepts exact positions only and moves the cursor field
// by field through the engine's move callback.
//
// Nothing here knows an emulation: what the run time needs of the session
// engine comes through tsf_engine. State is process-wide (one session per
// program); tsf_rt_reset() returns to program start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "tsf_load.h"
#include "wps.h"

// Terminal-field kinds (low three bits of the tfd flags).
constexpr int TSF_TFD_INPUT = 1;
constexpr int TSF_TFD_TEXT = 2;
constexpr int TSF_TFD_OUTPUT = 4;
constexpr int TSF_TFD_SHOW = 16;  // input field: show the host data and echo the input

constexpr int TSF_STYLE_VT = 0;
constexpr int TSF_STYLE_3270 = 1;

// One entry of the search table given to the engine's cursor mover: the
// host field's linear position, the terminal-field index, the page and the
// host field's length (in character mode the cursor anywhere inside the
// field has reached it).
struct tsf_srch {
  int pos;
  int field;
  int page;
  int len = 0;
};

// The session engine's side.
struct tsf_engine {
  int style = TSF_STYLE_VT;
  // Character mode (`cmode` not 0): partial mapping, one-character gets.
  int cmode = 0;
  int fw_level = 0;
  int dbg = 0;  // the engine's general trace level (`dbg`)
  // VT style: the decoded move sequence is defined.
  bool has_move_seq = false;
  const char* move_key = "";  // the move sequence as configured, for traces
  // VT style: moves the host cursor through the table (ap_move2pos); the
  // index of the entry reached, or negative.
  int (*move2pos)(const tsf_srch* table, int count) = nullptr;
  // 3270 style: moves the host cursor to row, column; 1 when it got there.
  int (*move_to)(int row, int col) = nullptr;
  // Sends terminal records (tsf_page_out); < 0 failure.
  int (*send)(const uint8_t* data, int len) = nullptr;
  // Filter scripts: whether one runs, and start (or queue) one at a label.
  bool (*script_running)() = nullptr;
  void (*script_start)(const char* fsc_path, const char* label) = nullptr;
  // The get-field just sent (row, column 1-based, length, no echo).
  void (*field_shown)(int row, int col, int len, int noecho) = nullptr;
};

// Run-time state, readable for the engine and tests.
struct tsf_state {
  int screen = -1;          // identified screen (0 to 190), -1 none
  int page = -1;            // current page, -1 none
  int field = 0;            // current terminal field of the page
  int last_screen = -1, last_page = -1;  // pair whose filters ran last
  int offset = 0;           // cursor distance from the mapped host field's start
  int hilite = 0;           // located field is highlighted
  int input_page = 0;       // third value of the identified screen
  int wrap_mark = 0;        // line wrap was switched on for a formatted page
  int style = TSF_STYLE_VT;
};

void tsf_rt_set_engine(const tsf_engine& e);
tsf_engine& tsf_rt_engine();
const tsf_state& tsf_rt_state();
// Back to program start (state, engine callbacks kept).
void tsf_rt_reset();
// Forgets the wrap mark (the terminal was set up again).
void tsf_clear_wrap();
// Makes page and terminal field the current ones of the identified screen
// (the 3270 build's paging and field keys); nothing without a screen.
void tsf_rt_set_position(tsf_model* m, int page, int field);

// Identifies the host screen in cps: 1 and *screen set, or 0. *screen is
// also the previously identified screen on entry (blank-screen rules).
int tsf_ident(const ps_rec* cps, tsf_model* m, int* screen);
// Identifies and locates, fills `page`, runs the page filters: 1 or -1.
int tsf_host(tsf_model* m, ps_rec* cps, ps_rec* page);
// Fills the page record with the current page.
void tsf_set_term(tsf_model* m, ps_rec* page, const ps_rec* cps);
// Previous (up = 1) or next page, and fills the page record.
void tsf_page(tsf_model* m, const ps_rec* cps, ps_rec* page, int up);
// Runs the entry (leaving = 0) or exit (leaving = 1) filter of a page.
void tsf_filter(tsf_model* m, int screen, int page, int leaving);
// The terminal records of the page into out: length, 0 none, -1 error.
int tsf_gen(const ps_rec* page, uint8_t* out, int cap);
// Pages (window keys) and sends at once.
int tsf_page_out(tsf_model* m, const ps_rec* cps, ps_rec* page, int up);
// The filter file of a format file: its last four characters replaced by
// ".fsc" (empty when the path is shorter).
std::string tsf_filter_path(const char* tsf_path);
// The start label of a page filter.
std::string tsf_filter_label(int screen, int page, int leaving);
