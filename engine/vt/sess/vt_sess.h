// The VT session engine: the VT emulator program's host session in thick
// mode, behind the eight session hooks of sess_hooks.h.
//
// Host side: the telnet layer (telnet.h, tn_*) holds one record at a time;
// sess_term_snd moves it into the application buffer and sess_poll parses
// the buffer once the host has been quiet for `aphold` milliseconds, or at
// once when more than VT_AP_PARSE_AT bytes wait, so that a host that never
// pauses is still shown and no byte is ever dropped. Parsing (em_ods) updates
// the host screen; replies go back to the host in pieces of at most 1024
// bytes, and the terminal is refreshed through the presentation-space window
// (wps.h) and the screen-update generator (stp.h).
// Terminal side: the core's messages come through sess_term_rcv into the
// in-process link (port.h) and are handled by rf_proc: keys, scans, long
// scans, the scan map and scan edit, the hot key, the end key, key macros,
// window keys and the screen check. Records for the terminal are queued on
// the link in pieces of at most 1024 bytes and taken by the core through
// sess_term_snd.
//
// Scripts (the `dialog` file) are run by the VT script verbs, which install
// themselves through vt_script_hooks; without them a configured script is
// reported and the session runs without it.
//
// Everything runs on the program's main thread; the state is process-wide
// (one session per program). vt_sess_reset() returns to program start for
// tests.
#pragma once
#include <cstdint>
#include <string>

#include "cfg_rec.h"
#include "em.h"
#include "sess_hooks.h"

constexpr int VT_AP_BUF = 4096;         // application buffer
constexpr int VT_AP_PARSE_AT = 2048;    // parse at once above this many bytes
constexpr int VT_PIECE = 1024;          // terminal records and host replies per piece
constexpr int VT_LSCAN_MAX = 1500;      // long-scan buffer
constexpr int VT_DATA_PORT = 11;        // data port of the in-process link
constexpr int VT_TEMP_GET_CS = 50;      // unanswered terminal message: temporary get after this
constexpr int VT_SCAN_REM_PASSES = 32;  // scan-map remainder passes per terminal message

// The canned replies of the attach handshake: call 1 or 2. Returns the
// reported length (23 or 5) and fills `buf` (24 or 6 bytes); -1 when `cap`
// is too small.
int attach_reply(int call, uint8_t* buf, int cap);

// Script verbs of the VT build (installed by the script module).
struct vt_script_hooks {
  int (*start)(const char* path) = nullptr;  // 0 started, negative when it cannot be read
  void (*step)() = nullptr;                  // one script line
  int (*input_pending)() = nullptr;          // a `term input` waits for the terminal
  void (*input_done)() = nullptr;            // the stored terminal message completes it
  int (*wait_pending)() = nullptr;           // a `term wait` is pending
  void (*wait_try)() = nullptr;              // try once more to read the terminal
};
void vt_set_script_hooks(const vt_script_hooks& hooks);

// The screen formatter of the VT build (installed by the formatter module
// when a screen-format file is configured). identify: the number of the
// host screen the formatter recognises, or -1; page: the formatted page of
// an identified screen into out (bytes, 0 for none); page_out: the previous
// (1) or next (0) page for the window keys up and down; take_wrap: 1 when
// a formatted page switched the terminal's line wrap on since the last
// call (the mark is cleared), else 0.
// open: called by sess_init with the configured `tsf` path; the formatter is
// on when it returns 0 or more (without an open hook, whenever identify is
// set).
struct vt_formatter_hooks {
  int (*open)(const char* tsf_path) = nullptr;
  int (*identify)(em_screen* s) = nullptr;
  int (*page)(uint8_t* out, int cap) = nullptr;
  void (*page_out)(int previous) = nullptr;
  int (*take_wrap)() = nullptr;
};
void vt_set_formatter_hooks(const vt_formatter_hooks& hooks);

// Program exit (sess_exit); the core installs its own, the default calls
// std::exit.
using vt_exit_fn = void (*)(int code);
void vt_set_exit(vt_exit_fn fn);

// The terminal's console as the VT parser needs it when it gives the program
// up (an over-long escape sequence): print shows a text whose lines end at
// "\n", wait_key waits for one key (em_wait_key). The emulator program
// installs both; without them the parser drops the sequence and goes on.
struct vt_console_hooks {
  void (*print)(const char* text) = nullptr;
  int (*wait_key)() = nullptr;
};
void vt_set_console(const vt_console_hooks& hooks);

// The session's state, for the script verbs, the formatter and tests.
struct vt_sess_view {
  int attached;
  int session_mode;
  int end_requests;
  int session_end;
  int ap_fill;
  int scan_wait;
  int fw_level;
  int term_rows, term_cols;
  int mid_field;
  int inactivity_s;
  const char* answerback;
  int script_in_session;  // a filter script runs in session mode
  int suspended;          // the hot key suspended the session
};
vt_sess_view vt_sess_state();
cfg_rec& vt_cfg();
em_screen& vt_host_screen();
// For the script verbs: session mode, the script-in-session flag, the
// session's end counters (addresses stay valid for the program's life), the
// get-field a formatted page sent.
void vt_set_session_mode(int on);
void vt_set_script_in_session(int on);
int* vt_session_end_counter();
int* vt_end_request_counter();
void vt_note_get(int row, int col, int len, int noecho);

// Internal operations shared with the script verbs and the formatter.
int rf_rcv(uint8_t* buf, int cap);
int rf_snd(const uint8_t* data, int len);
int rf_proc(const uint8_t* msg, int len);
void rf_output();
void ap_proc(int cmd, const uint8_t* data, int len);
constexpr int AP_END = 1;
constexpr int AP_PARSE = 2;
int ap_rcv(int seconds);
int h_send(const char* str, const char* key_name);
// As h_send for a secret text: neither the text nor its bytes are logged.
int h_send_secret(const char* str, const char* key_name);
void sess_logoff();
void sess_exit(int code);
void sess_reinit(int first, int logon);
void scan_key_select(int on);
void delay_ms(int n);
void delay_cs(int n);
void delay_repeat(int n, int times);
void tps_reset_shown();
// Key name of a TIP key code for traces (codes above 128 lowered by 127
// first); null when the table has none.
const char* key_name_lookup(int code);
void ansbak_build();
int sess_term_query(int rows, int cols);
const char* ap_move_seq(const char* seq);
// Sends the move sequence to the host until the host cursor reaches one of
// `count` entries of `fields` (position, terminal field, page): the index of
// the entry reached, or -1. With `lens` (character mode), entry i is also
// reached anywhere inside its lens[i] cells on the same row.
int ap_move2pos(em_screen* s, const uint8_t* seq, int seq_len, const int* fields, int count,
                const int* lens = nullptr);
// The printing module's callbacks.
int prt_term_rcv(void* buf, int cap);
int prt_term_snd(const void* data, int len);
int tsf_log(const char* text, int level);

// Back to program start (configuration, link, emulation, windows). Tests.
void vt_sess_reset();
