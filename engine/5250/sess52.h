// The 5250 session inside the emulator program (thick mode): the session
// hooks the terminal core calls (sess_hooks.h), the callbacks the shared
// engine calls back into this build, the session driver that moves records
// between the host, the 5250 workstation and the terminal, and the
// processing of the terminal's input replies.
//
//   host  <-- telnet (tn_*) -->  host_rcv / io52_process  <-->  p52 workstation
//   terminal core <-- in-process link (port.h) -->  rf_gen / rf_snd / term_read
//
// Everything runs on the program's main thread from the core's polled loop;
// no call waits for the host or the terminal except the bounded waits that
// the script verbs ask for (wait_host, settle), which sleep on the clock.
#pragma once
#include <cstdint>

#include "cfg_rec.h"
#include "rf_link.h"
#include "screen_print.h"
#include "sess_hooks.h"

// Callbacks of the shared engine.
int prt_term_rcv(uint8_t* buf);
int prt_term_snd(const uint8_t* data, int len);
void tsf_log(const char* text, int level);
int sess_term_query(int rows, int cols);

// Session driver (host side).
int sna_write(int session, const uint8_t* data, int len);
int sna_read(int session, uint8_t* buf, int size);
int sess_state();
int sess_set_on();
// The session's word: 1 while a hand-held session is on; in the desktop
// build the socket of its host connection. -1 when off.
int sess_is_on();
int sess_close();
// Desktop build: the session runs on the connection that
// tn_open(host, port, type) opened; sess_is_on() then gives its socket.
// Starts with no end counted and the configured debug level (s52_cfg()).
// The socket, or -1 when no connection is open.
int sess_set_desktop();
// Reads and processes every complete host record waiting: the number
// processed (the screen changed when positive), 0 nothing, -1 when the
// session ended during this call (receive error, host closed).
int host_rcv();
int io52_process();
// Terminal side (rf_snd and rf_rcv are the shared link of rf_link.h).
int rf_gen();
// Waits and keys.
int wait_host(int ms);
int settle(int seconds);
int kbd_sim(const char* text, const char* key_name);
int key_code(char* name);
uint32_t tick_cs();
// Terminal input.
int term_read();
int term_proc(char cat, int key, const uint8_t* data, int size);
int put_tsfdd();
// Print from screen: when the host screen holds the marker character at
// row, col (0-based), the text after it up to the next marker (at most
// CHK52PRINT_MAX bytes, within the first 1920 positions) goes to out, which
// holds CHK52PRINT_MAX bytes. Returns its length, 0 when there is none.
// The scan itself is the shared screen_print_scan (screen_print.h).
constexpr int CHK52PRINT_MAX = SCREEN_PRINT_MAX;
struct p52_cps;
int chk52print(const p52_cps* cps, uint8_t* out, int pfch, int row, int col);
int put_dataid(const char* screen, int screen_len, uint8_t* data, int* len, char ident);
int trim_trailing(int mode, int len, const uint8_t* data);

// State the tests and the script verbs read.
cfg_rec& s52_cfg();
int& s52_session_end();
int s52_empty_limit();          // empty host reads in a row that end the session
int s52_aewrap_pending();       // bytes of held auto-enter overflow
bool s52_attached();
bool s52_session_mode();
// True when the last terminal input was a scan (the scripts' built-in S).
bool s52_scan_input();
void s52_set_session_mode(bool on);
// The key of the "~^" protected texts in scripts (six hexadecimal digits);
// without it the interpreter's default key holds. 0, or -1 malformed.
int s52_set_secret_key(const char* hex);
// Holds hex dumps off until the next screen goes to the host (a script
// typed a secret into it).
void s52_hide_dumps_until_sent();
bool s52_dumps_hidden();
// Back to the program-start state (tests).
void s52_reset();
// TIP codes of the view keys.
constexpr int TIPK_NUM_OV = 306, TIPK_VW_LEFT = 310, TIPK_VW_RIGHT = 311, TIPK_VW_UP = 312, TIPK_VW_DOWN = 313,
              TIPK_FEXIT = 319, TIPK_TAB = 291, TIPK_ENTER = 13;
