// The 3270 build's screen formatter input: what the terminal types and the
// keys it presses on a formatted page (a page of a screen-format file shown
// in place of a window on the host screen).
//
// The shared formatter run time (tsf_run.h, in its 3270 style) identifies
// the host screen, locates the host cursor on a page and fills the page.
// This module adds the 3270 build's side of input:
//   - tsf_fmt_key: a terminal key code as the formatted-screen key name and
//     formatter key number (0-29 the host keys, 30 tab, 31 back tab, 32
//     home, 33 EOF, 34 noop);
//   - tsf_term: typed data into the page and into the host space (wrapping
//     into the next input field), the field keys, and the page's key action
//     for a host key (noop, transmit, page up, page down, exit);
//   - tsf_set_host: the host fields typed into since the last transmit;
//   - tps_put_pad: the typed text into the terminal screen's field.
// The host space is the terminal side's ps_rec copy of the host screen;
// the terminal side (term3270.cpp) sends the modified fields with
// `host send` (tsf_host_send).
#pragma once
#include <string>
#include <vector>

#include "tsf_load.h"
#include "wps.h"

// Formatter key numbers handled by tsf_term itself.
constexpr int TSF_KEY_TAB = 30, TSF_KEY_BACKTAB = 31, TSF_KEY_HOME = 32, TSF_KEY_EOF = 33, TSF_KEY_NOOP = 34;
constexpr int TSF_KEY_ENTER = 29;
// Page key actions.
constexpr int TSF_ACT_NOOP = 0, TSF_ACT_XMIT = 1, TSF_ACT_PGUP = 2, TSF_ACT_PGDN = 3, TSF_ACT_EXIT = 6;
// Host-field flag: typed into since the last transmit.
constexpr int TSF_HFD_MODIFIED = 8;

// The formatted-screen key name of a terminal key code and its formatter
// key number; an unknown code is "tab" (30) with a log line.
int tsf_fmt_key(int code, std::string* name);

// A modified host field (0-based row and column of its first cell).
struct tsf_mdt {
  int row = 0, col = 0, len = 0;
  int flag = 0;  // 1: the terminal field shows the input
};

// Auto-EOF for formatted input (the blank rest of a field after typing).
void tsf_set_aeof(int on);
int tsf_get_aeof();
// Screen position (row x columns + column) of the host field the last
// formatted input went into.
void tsf_set_input_pos(int pos);
int tsf_get_input_pos();

// Formatted input: -1 no current screen; 0 send the page to the host (the
// modified host fields are in *sent); 1 stay and refresh the terminal from
// the page; 2 exit.
int tsf_term(tsf_model* m, ps_rec* cps, ps_rec* page, const char* data, int key, std::vector<tsf_mdt>* sent);
// Collects (and clears) the marks of modified host fields of every page of
// the current screen into *list; the count.
int tsf_set_host(tsf_model* m, std::vector<tsf_mdt>* list);

// Writes text into the terminal field `field` (row and column from 1) of the
// screen, bounded by the field and the screen; with `pad` the rest of the
// field shows "_".
void tps_put_pad(tps_rec* tps, int field, const char* text, int len, bool pad);
