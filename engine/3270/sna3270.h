// The LU session of the 3270 engine: an SNA-style LU2 session (LU states,
// transmit modes, send states, brackets and direction) run over the telnet
// client as TN3270 or, when the negotiation agreed it, TN3270E.
//
// Two halves, as the engine was written against an SNA interface:
//   - the SNA calls (sna_*), here a thin layer over the telnet glue: the
//     telnet session restarted with terminal type "IBM-3278-2", the 5-byte
//     TN3270E header taken off each host record and put in front of each
//     write, and the start-up sequence of host events that the layer raises
//     itself from the host's empty records (TN3270E: also BIND-IMAGE and
//     UNBIND): BIND, then SDT, then a bid;
//   - the LU layer the engine calls (gcom_*, through the host transport
//     switch hio_* of hs3270.h) and the callbacks the SNA calls make into it
//     (usr_*): the LU state machine, the send rules and the pending event
//     that host_service takes.
//
// Records reach the data stream through host_rcv (hs3270.h) from
// usr_read_complete. Everything runs on the caller's thread; nothing waits:
// a poll takes at most the one record the telnet glue holds.
//
// The desktop build (gcom_set_desktop) opens a socket of its own for the
// session (the telnet glue's desktop connection) instead of using the
// terminal core's, and keeps a session-lost flag for its caller.
#pragma once
#include <cstdint>

// Events the LU layer leaves for host_service (gcom_event).
enum : int {
  HEV_NONE = 0,
  HEV_DATA = 1,
  HEV_ERROR = 2,
  HEV_DOWN = 3,
  HEV_NRSP = 4,
  HEV_BUSY = 5,
  HEV_SDT = 6,
  HEV_BIND = 7,
  HEV_UNBIND = 8,
  HEV_NBIND = 9,
  HEV_ACTLU = 10,
  HEV_CHASE = 11,
  HEV_CLEAR = 12,
  HEV_SHUTD = 13,
  HEV_BID = 14,
  HEV_WRITE_DONE = 15,
  HEV_BDATA = 16,
};

// Host events of the SNA interface (usr_host_event).
enum : int {
  SEV_ABORTED_BB = 1,
  SEV_INTERRUPT = 2,
  SEV_ACTLU = 3,
  SEV_CLEAR = 4,
  SEV_SDT = 5,
  SEV_BIND = 6,
  SEV_UNBIND = 7,
  SEV_SIG = 8,
  SEV_SHUTDOWN = 9,
  SEV_CANCEL_EB = 10,
  SEV_CHASE_EB = 12,
  SEV_CHASE_CDI = 13,
  SEV_NRSP = 14,
  SEV_SBID = 15,
};

// Transmit modes and send states.
enum : int { XM_NONE = 0, XM_DTR = 1, XM_HDX = 2, XM_FDX = 3 };
enum : int { SA_CONTENTION = 0, SA_BID = 1, SA_RCV = 2, SA_SEND = 3 };
// Link flags.
enum : int { LNK_LINKED = 1, LNK_WRITE_PENDING = 2, LNK_DATA = 4 };
// Read-completion and write flags.
constexpr uint32_t SNA_BB = 0x2000000, SNA_EB = 0x1000000, SNA_CD = 0x4000000;
constexpr uint32_t SNA_READ_FIRST = 0x6000300, SNA_READ_LATER = 0x4000300;
// The read buffer registered for host records.
constexpr int SNA_READ_BUF = 4022;
// TN3270E header (RFC 2355) and the data types the layer acts on.
constexpr int TNE_HEADER = 5;
constexpr uint8_t TNE_DT_3270 = 0, TNE_DT_BIND = 3, TNE_DT_UNBIND = 4, TNE_DT_SSCP = 7;

// --- The LU layer -------------------------------------------------------------
// Opens the LU session: the session handle (1; the socket in the desktop
// build), negative on failure.
int gcom_open(int lu, int pu);
void gcom_close();
// One poll of the session (callbacks run inside): 1 a record or the
// start-up step was taken, 0 nothing was there, -1 the session is closed.
int gcom_service(int events);
// Sends inbound data in the current send rules: 0 sent (or dropped between
// BIND and SDT), -1 refused (not linked, busy) or failed.
int gcom_snd(int state, const uint8_t* data, int len);
// The poll descriptor and the last poll result; returns the handle.
int gcom_pollinfo(int* fd, int* events);
int gcom_event();
void gcom_setevent(int ev);
int gcom_state();
// The session was found closed (the down flag).
bool gcom_down();
// A write has gone out whose completion the next poll reports (until then
// a further send is refused as write pending).
bool gcom_write_done_pending();

// Trace levels: the engine's general level `dbg` and the LU session's `dbg_gc`.
void gcom_set_debug(int dbg, int dbg_gc);
// Desktop build: the session's own connection to host and port (texts); an
// empty host puts back the terminal core's connection.
void gcom_set_desktop(const char* host, const char* port);
// Desktop build: usr_disconnected set it; the caller reads and clears it.
bool gcom_lost();
void gcom_clear_lost();

// Sees every write's data (without the TN3270E header) after it went out;
// null for none. For tools that show the inbound data stream.
using gcom_write_tap = void (*)(const uint8_t* data, int len);
void gcom_set_write_tap(gcom_write_tap tap);

// The layer's state, for tools and tests.
struct gcom_info {
  int handle, lu_state, xmode, send_state, link, sscp, pending, down, accumulated;
  int startup;  // length-0 records counted so far
  int out_dt;   // data type of the next TN3270E write's header
};
gcom_info gcom_get_info();
// Back to the program-start state (for tests and tools).
void gcom_reset();

// --- The SNA calls over telnet ------------------------------------------------
using sna_read_cb = int (*)(int fid, uint8_t* buf, int len, uint32_t flags);
struct sna_callbacks {
  sna_read_cb read_complete = nullptr;
  void (*write_complete)() = nullptr;
  void (*connected)(int fid) = nullptr;
  void (*host_event)(int fid, int mode, int state, int event, const uint8_t* data, int size) = nullptr;
  void (*bid)() = nullptr;
  void (*disconnected)(int fid, int diag, int code) = nullptr;
  void (*sslu_write_complete)(int fid, int status, uint32_t sense) = nullptr;
  sna_read_cb sslu_read_complete = nullptr;
};
int sna_init_log(int options, const char* file);
int sna_open(const sna_callbacks& cb);
int sna_set_read_bfr(int handle, uint8_t* buf, int size);
int sna_start_connect_lu(int handle, int pu, int lu, int a, int b, int c);
int sna_start_write(int handle, const uint8_t* data, int len, uint32_t flags);
int sna_sslu_start_write(int handle, const uint8_t* data, int len);
int sna_poll_retry(int handle);
void sna_close();

// --- The engine's callbacks -------------------------------------------------------
void usr_connected(int fid);
int usr_read_complete(int fid, uint8_t* buf, int len, uint32_t flags);
int usr_sslu_read_complete(int fid, uint8_t* buf, int len, uint32_t flags);
void usr_write_complete();
void usr_sslu_write_complete(int fid, int status, uint32_t sense);
void usr_host_event(int fid, int mode, int state, int event, const uint8_t* data, int size);
void usr_bid();
void usr_disconnected(int fid, int diag, int code);
