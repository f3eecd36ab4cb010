// State shared by the 5250 workstation files (p52_ds.cpp, p52_cmd.cpp):
// one process-wide struct, plus the reader of the record being run.
#pragma once
#include <cstdint>

#include "p52.h"

struct p52_module {
  p52_wcs wcs;
  p52_wcs save;                       // the save area (one saved screen)
  uint8_t shadow[P52_DPS_SIZE] = {};  // double-byte shadow (not saved)
  int model = 0;
  int codepage = 0;
  int trace = 0;                      // trace mask
  bool tnhdr = false;
  bool jde = false;
  bool got_ic = false;                // an Insert Cursor came in this record
  bool err = false;                   // the record's error flag
  bool dbcs_seen = false;             // double-byte text since Clear Unit
  // Response buffer: free space in front for header, cursor and AID.
  uint8_t rsp_area[P52_RSP_FRONT + P52_RSP_SIZE] = {};
  int rsp_len = 0;
  bool rsp_cut = false;               // an append did not fit
  uint8_t sense[4] = {};
  uint8_t print[P52_DPS_SIZE] = {};
  int print_len = 0;
  uint8_t signal[P52_ERRLINE_SIZE] = {};
  int signal_len = 0;
  int echo_pos = 0, echo_second = 0;
  uint8_t echo[P52_ERRLINE_SIZE] = {};
  int echo_len = 0;
  uint8_t out[P52_HDR_LEN + P52_RSP_SIZE] = {};  // answers sent at once
  p52_host_writer writer = nullptr;
  // The body being run.
  const uint8_t* d = nullptr;
  int n = 0;
  int ix = 0;
};

p52_module& p52m();

// Response buffer helpers.
inline uint8_t* p52_rsp() { return p52m().rsp_area + P52_RSP_FRONT; }
void p52_rsp_clear();
void p52_rsp_put(uint8_t b);
void p52_rsp_put(const uint8_t* p, int len);

// True when `k` more operand bytes are inside the body; otherwise answers
// "premature data stream termination" (10 05 01 21) and flags the error.
bool p52_need(int k);
inline uint8_t p52_take() { return p52m().d[p52m().ix++]; }
// Checks a 1-based row and column from the host against the screen; a bad
// address answers 10 05 01 22. On success *pos is the buffer position.
bool p52_addr(int row, int col, int* pos);
// Runs the order with code `code` (the index is past the code); false when
// `code` is not an order.
bool p52_run_order(uint8_t code);
bool p52_is_order(uint8_t code);
// Nulls a field's contents (display and shadow).
void p52_null_field(const p52_ftb& f);
// A screen attribute byte of the display buffer (0x20 to 0x3F).
inline bool p52_is_attr(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
// Position of a field's attribute byte (the one before its start, wrapping
// to the last position for a field that starts at row 1 column 1).
int p52_attr_pos(const p52_ftb& f);
