// The seam between the 3270 session engine and its terminal side.
//
// The session hooks, the script verbs and the terminal link reach the
// terminal side of the engine (the screen refresh and the processing of the
// terminal's messages) only through the functions below; the program
// links their implementation. Both work on the session's presentation space
// and the shared state of s3270.h: the terminal-side copy of the host screen
// (ps_host, filled by host2ps), the formatted page, the shown and the new
// terminal screens (sized by sna_ps_init), and the flags the refresh rules
// use (host-changed count, refresh-after-input and awaiting-host flags,
// keep-alive count, host-send failure, field clear, scan input).
//
// The copy of the host screen carries the current field as field 0 with
// 1-based row and column, its size and the host's flags: S3270_FLD_SHOWN
// (the input is shown), S3270_FLD_HILITE (highlighted, with `rvid`),
// S3270_FLD_NUMERIC (numeric only); with the formatter on, the other input
// fields follow with flags 0.
#pragma once
#include <string>

#include "ds3270.h"
#include "s3270.h"

// Session start: installs the terminal side's hooks (the Norand transmit
// scan as the print module's hook).
void term_side_init();
// Refreshes the terminal from the host screen: 0, or -1 when a send to the
// terminal failed (the session-end counter is then raised).
int rf_output(host_ps* ps);
// One terminal step: takes the terminal's message from the link (rf_rcv)
// and acts on it; the result of the read when nothing was there.
int rf_step(host_ps* ps);
// The 3270 key name of a terminal key code on an unformatted screen: the
// host keys, the local keys, "ML" "MR" "MU" "MD" for the window moves, the
// empty name for keys without a host meaning; an unknown code is "tab".
std::string term_key_name(int code);
