// The host side of the 3270 session engine: the host transport switch, the
// host event loop step, the sending of keys and their data, the bounded
// waits for host data, the PU/LU map, and the copy of the host screen into
// the terminal-side presentation space.
//
//   hio_*          every host operation of the engine; each goes to the LU
//                  session (sna3270.h) while no test host stands in for it;
//   host_rcv       a host record into the data stream (from the LU layer's
//                  read completion); a Read command's reply waits in the
//                  session state until host_snd_read sends it;
//   host_service   takes the LU layer's pending event: a screen change is
//                  reported as 1, after the field table and the
//                  terminal-side copy are rebuilt;
//   host_snd       a key with typed data: inbound data built on a copy of
//                  the data in EBCDIC, sent when the key asks for it;
//   hs_input       waits (bounded, sleeping between looks) for one host
//                  record and services it; io_settle runs one waiting pass
//                  of a settle and is continued across polls;
//   host2ps        the host presentation space into a terminal one: ASCII
//                  text, the current field with its flags, bells, blanked
//                  non-display areas, the formatter's field table, the row
//                  move.
#pragma once
#include <cstdint>
#include <vector>

#include "ds3270.h"
#include "s3270.h"
#include "scn_codec.h"

// The host transport switch.
int hio_pollinfo(int* fd, int* events);
void hio_setevent(int ev);
int hio_service(int events);
int hio_open(int lu, int pu);
void hio_close();
int hio_snd(int state, const uint8_t* data, int len);
int hio_event();
int hio_state();

// A host record into the data stream: the status word of the record.
int host_rcv(const uint8_t* data, int len);
// Sends the pending Read reply, if any.
void host_snd_read();
// One host event: 1 when the host changed the screen, else 0.
int host_service(host_ps* ps);
// Sends a key (a name of the AID table; empty or "-" is "noop") with typed
// ASCII data: 0, or -1 for an unknown key or a failed send. *sent (may be
// null) tells whether inbound data went to the host.
int host_snd(host_ps* ps, const char* data, const char* key, bool* sent = nullptr);
// Waits up to wait x 100 ms for a host record and services it. 0.
int hs_input(host_ps* ps, int wait);
// 1 when the LU state has the name ("inactive", "unown", "sscp", "bind", "plu").
int host_state_is(host_ps* ps, const char* name);
// One waiting pass of a settle: ms -1 continues the stored settle. 0.
int io_settle(int ms, int tries);
// The PU and LU of the index-th (from 0) usable line of SNALUMAP.cf for
// emulation 3270 and key number `key`: 0, or -1.
int lumap_read(int key, int index, int* pu, int* lu);
// The host screen into a terminal presentation space of the host's size.
void host2ps(host_ps* ps, tps_space* t);
// The host's fields of the field table as captured-screen field lines:
// each unprotected field with its attribute cell before its first
// character (the field made for the SSCP session and the cursor cell of an
// unformatted screen are no host fields), numbered from 0.
std::vector<scn_field> ps_scn_fields(const host_ps* ps);
// Captures: the file name (empty: none) and one capture of the screen.
void ps_capture_set(const char* path);
void ps_capture(host_ps* ps, tps_space* t);
// The row move of the host copy: count rows from row `from` to row `to`
// (0-based), characters and attributes, within the space; unless
// move_blank, nothing moves when the rows moved are all blank.
void tps_row_move(tps_space* t, int from, int to, int count, int move_blank);
