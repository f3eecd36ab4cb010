// The 3270 terminal side's printing from the host screen and its extended
// commands, taken by the screen refresh (rf_output) from the terminal-side
// copy of the host screen:
//
//   - print from screen: with `pfch` set, the text after the print
//     character at `pfrow`, `pfcol` up to the next print character is the
//     print data (the shared scan of screen_print.h); its source is blanked
//     in the host's character buffer and in the copy, so that the same text
//     is printed once; in Norand mode (`norand`, with the Norand code's
//     hook installed) the Norand transmit scan decides instead;
//   - otherwise, with `prtstart` set, the text between the print markers
//     with its hexadecimal sections (prt_extract);
//   - with `extstart` set, the text between `extstart` and `extend`,
//     converted to terminal commands (ext_scan).
// Marked print text and extended commands are taken once per host screen
// (the host-screen count of s3270.h), not again when the terminal side
// repaints the same screen.
//
// While print data waits, the screen update goes out without the get-field
// command; after it, print3270_flush sends the print data to the printer
// (prt_out), presses `pfkey` (or runs the Norand AID step), then sends the
// extended commands and the get-field command that closes them.
#pragma once
#include <cstdint>

#include "ds3270.h"
#include "s3270.h"

// The Norand transmit scan: print data from the host screen into out (at
// most cap bytes), its length (0: none). *from and *to (cells of the copy)
// are the source to blank. The Norand AID step runs after the print data
// went out.
using norand_xmit_fn = int (*)(host_ps* ps, tps_space* copy, uint8_t* out, int cap, int* from, int* to);
using norand_aid_fn = void (*)(host_ps* ps);
void print3270_set_norand(norand_xmit_fn xmit, norand_aid_fn aid);

// Takes print data and extended commands from the host copy (after host2ps).
void print3270_scan(host_ps* ps, tps_space* copy);
// Print data waits to be sent after the screen update.
bool print3270_pending();
// Sends what the scan took (after the screen update went out): 0, or -1
// when a send to the terminal failed (the session-end counter is raised).
int print3270_flush(host_ps* ps);
