// Norand transmit commands (terminal side, configuration `norand`): a host screen whose first line carries a
// transmit command ("#F" or "#P" in columns 2 and 3, the key's character in
// column 15) hands the lines below it to the printer, and the key that the
// command names is sent afterwards with the data "0".
//
//   norand_xmit   scans the terminal-side copy of the host screen: the
//                 print data from the second line on ("=HH" is one byte in
//                 hexadecimal, "#" ends it), at most NORAND_DATA_MAX bytes;
//   norand_aid    after the print: the command's key (space Enter, 7 Clear,
//                 A to X PF1 to PF24; any other character is traced and sent
//                 as Enter) through host_snd.
//
// The pending count lasts from the scan to the key.
#pragma once
#include <cstdint>
#include <string>

#include "stp.h"

constexpr int NORAND_DATA_MAX = 1840;  // print data of one screen at most
constexpr int NORAND_AID_COL = 14;     // the key's character (column 15)

// The print data of a screen into out (cap bytes, at most NORAND_DATA_MAX
// used): the number of bytes, 0 when the screen carries no transmit command
// and none is pending. *end (may be null) gets the cell after the last one
// read.
int norand_xmit(int trace, const tps_rec* t, int capacity, uint8_t* out, int cap, int* end = nullptr);
// The key name of a command's character ("enter" for an unknown one).
std::string norand_key(uint8_t aid_char);
// Sends the pending command's key: true when one was pending.
bool norand_aid();
// Installs the scan and the key step as the print module's Norand hook
// (print3270.h): in Norand mode the refresh takes the print data of each
// shown screen from norand_xmit, blanks its source, prints it after the
// screen update and then runs norand_aid. The session start installs it.
void norand_install();
// A transmit command is pending.
bool norand_pending();
void norand_reset();
