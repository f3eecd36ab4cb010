// Telnet client of the host session engine.
//
// Carries the host data stream of every emulation over a TCP connection that
// someone else owns. The client never touches a socket itself: it is given a
// send function and a receive function and is driven entirely by polling:
//
//   ctn_init()   opens the client (one session per process), loads the
//                NEW-ENVIRON variables (tnenv.h) and keeps the callbacks;
//   ctn_recv()   reads what the host sent, answers option negotiation and
//                sub-negotiations (TERMINAL-TYPE, NEW-ENVIRON, TN3270E),
//                carries incomplete commands over to the next call and cuts
//                the data into records ended by IAC EOR (every piece is a
//                record while the host's EOR option is off);
//   ctn_send()   sends a record: outstanding option requests first, data
//                with 0xFF doubled, IAC EOR appended while our EOR is on.
//
// The option table is small and fixed (EOR, BINARY, ECHO, SGA, TERMINAL-TYPE,
// NEW-ENVIRON, TN3270E); every other option is refused.
//
// The `tn_*` glue adapts the client to the sessions that poll for whole
// records (5250, 3270): tn_open() on the hand-held side uses the host
// connection callbacks that the terminal core registers with
// tn_set_host_io(); the desktop build's tn_open(host, port, type) opens a
// socket of its own (tn_socket.cpp) and feeds the client from it.
//
// Result style: a negative value is an error (the CTN_ERR_* codes below).
#pragma once
#include <cstddef>
#include <cstdint>

// Callbacks of the connection owner.
// send: hands `len` bytes to the connection; returns the count taken (may be
//   short), 0 when nothing can be taken right now, negative when the
//   connection is broken. The client retries short sends until everything is
//   out or CTN_SEND_DEADLINE_MS has passed.
// recv: returns the count received (at most `len`), 0 when nothing is
//   waiting, -1 when the connection is closed or failed. Never blocks.
using ctn_send_fn = int (*)(const uint8_t* buf, int len, int flags);
using ctn_recv_fn = int (*)(uint8_t* buf, int len, int flags);

// Telnet commands and options the client knows.
constexpr uint8_t TN_IAC = 255;
constexpr uint8_t TN_DONT = 254;
constexpr uint8_t TN_DO = 253;
constexpr uint8_t TN_WONT = 252;
constexpr uint8_t TN_WILL = 251;
constexpr uint8_t TN_SB = 250;
constexpr uint8_t TN_EOR_CMD = 239;
constexpr uint8_t TN_SE = 240;

constexpr uint8_t TNO_BINARY = 0;
constexpr uint8_t TNO_ECHO = 1;
constexpr uint8_t TNO_SGA = 3;
constexpr uint8_t TNO_TTYPE = 24;
constexpr uint8_t TNO_EOR = 25;
constexpr uint8_t TNO_NEW_ENVIRON = 39;
constexpr uint8_t TNO_TN3270E = 40;

// Code of a disabled option table entry: it matches no option.
constexpr uint8_t CTN_DISABLED = 0xEF;

// Results.
constexpr int CTN_ERR_CLOSED = -1;    // connection closed or failed
constexpr int CTN_ERR_ANSWER = -3;    // an answer or request could not be sent whole
constexpr int CTN_ERR_NOT_OPEN = -4;  // client not open / already open (ctn_init)
constexpr int CTN_ERR_SIZE = -6;      // record longer than the caller's buffer
constexpr int CTN_ERR_OVERFLOW = -7;  // record or split command beyond the client's buffers

// Buffer limits.
constexpr int CTN_READ_SIZE = 1024;     // bytes asked from the receive function per call
constexpr int CTN_CARRY_MAX = 1024;     // carry-over of an incomplete command
constexpr int CTN_RECORD_MAX = 8192;    // record buffer
constexpr int CTN_TTYPE_MAX = 51;       // terminal type text
constexpr int CTN_DEVNAME_MAX = 15;     // TN3270E device type and device name
constexpr uint32_t CTN_SEND_DEADLINE_MS = 10000;

// Telnet client.
int ctn_init(ctn_send_fn send, ctn_recv_fn recv, const char* ttype);
int ctn_send(const uint8_t* data, int len, int flags);
int ctn_recv(uint8_t* buf, int size);
int ctn_binary(int on);
int ctn_echo(int on);
int ctn_close();
void ctn_force_binary();
int ctn_eor_ready();
void ctn_dump();
void ctn_set_env_key(const char* key);
int ctn_opt_enable(int code, int enable);

// The client's own trace level (0 silent; the thresholds follow the engine's
// general level `dbg`).
void ctn_set_debug(int level);
int ctn_get_debug();

// State the sessions read.
bool ctn_is_open();
bool ctn_tn3270e_agreed();
bool ctn_new_environ_agreed();
bool ctn_ttype_sent();
const char* ctn_ttype();
const char* ctn_devtype();
const char* ctn_devname();
const char* ctn_env_key();
// The last complete record returned with no buffer (ctn_recv(nullptr, n)).
const uint8_t* ctn_record_data();
// The last ctn_recv ended at the host's IAC EOR: a result of 0 was then an
// empty record, not "nothing yet".
bool ctn_last_eor();

// State of one option table entry (for tools and tests): false when the
// table has no enabled entry for (code, side). side 1 = ours, 0 = host's.
struct ctn_option_state {
  int state;      // 0 off, 1 on
  int nego;       // 0 idle, 2 request of ours outstanding, 1 settled
  int requested;  // -1 none, else 0 or 1
};
bool ctn_option(int code, int side, ctn_option_state* out);

// Glue for the sessions that poll for whole records.
// Hand-held: the terminal core registers its host connection callbacks and,
// when the chosen host entry names one, the terminal type override.
void tn_set_host_io(ctn_send_fn send, ctn_recv_fn recv);
void tn_set_ttype_override(const char* ttype);  // null or "" clears it
int tn_open(const char* ttype);
int tn_modes();
int tn_poll();
// Empty records (IAC EOR alone): held as records of length 0 when on (the
// 3270 LU layer counts them), skipped like "nothing yet" when off (the
// default). A closed connection is told apart by tn_peer_closed().
void tn_set_empty_records(bool on);
// True once tn_poll has seen the connection closed or failed (until the next
// tn_open or tn_close); the length-0 record it holds then is no record.
bool tn_peer_closed();
// Copies the held record (at most `size` bytes) and releases it. Returns its
// length, -1 when none is held, CTN_ERR_SIZE when it does not fit (the record
// is then released).
int tn_read(uint8_t* buf, int size);
// Length of the held record, -1 when none is held (the record stays).
int tn_held_len();
const uint8_t* tn_held_data();
int tn_write(const uint8_t* data, int len);
int tn_close();
// Result of the last tn_open on this thread (0 on success, else the failing
// call's result): the thread's last-error value.
int tn_last_error();

// Desktop build (tn_socket.cpp): opens its own TCP connection to `host`
// (numeric address) and `port` (decimal text), then the client with the
// terminal type. Negative on failure. The session's socket (or -1).
int tn_open(const char* host, const char* port, const char* ttype);
int tn_socket();
// The traces of the desktop connection's callbacks, by the program's form
// (levels of ctn_get_debug): `tn_send`, the 3270 program's, writes "TN Send
// %d bytes" above level 1 (its dump above level 7) and a received block as
// "tcp_recv %d bytes" with its dump from level 11; `tcp_send`, the 5250
// program's, writes "tcp_send %d bytes" from level 5 and "tcp_recv: %d
// bytes" above level 1 (their dumps above level 7).
enum class tn_send_trace { tn_send, tcp_send };
void tn_set_send_trace(tn_send_trace form);
// The desktop TCP helper: a connected socket (non-blocking, linger 0,
// keep-alive) or -1; up to `attempts` tries, each waiting at most `wait_ms`.
int tcp_open(const char* host, const char* port, int attempts = 10, int wait_ms = 1000);
