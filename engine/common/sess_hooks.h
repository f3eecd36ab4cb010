// The session hooks: the eight functions through which the terminal core of
// an emulator program drives the host session that runs inside its own
// process (thick mode).
//
// They are bound at link time: each emulator program links exactly one
// library that defines all eight (the 5250, the VT and HP, or the 3270
// emulation; until an emulation exists, the core's "no session" library).
// The core calls them only in thick mode, in this order: sess_config once at
// start-up; at connect sess_set_log and then sess_init with the socket the
// core has connected; during the session sess_term_rcv for every message of
// the core, sess_poll in the idle passes and sess_term_snd whenever sess_poll
// answers 0; sess_disconnect at the end. sess_set_debug comes from the
// control socket's remote-log requests.
#pragma once
#include <cstdint>

// Reads the terminal configuration file at `path`. 0; the core ignores it.
int sess_config(const char* path);
// Sets the engine log file and its size setting (the core passes 500).
void sess_set_log(const char* path, int size);
// Starts the host session over the socket the core has connected. 0, or a
// negative error: -1 to -5 pick the core's fatal error entries 240 to 244.
int sess_init(const char* cfg_path, uint32_t host_ipv4, int host_port, const uint8_t ident[14]);
// Delivers the next message for the core: *len is the buffer size on entry
// and the bytes delivered on return (0 = nothing). Non-zero on failure.
int sess_term_snd(uint8_t* buf, int* len);
// Takes one message from the core. 0.
int sess_term_rcv(const uint8_t* msg, int len);
// 0 = something to fetch now; -2 = error; any other value = nothing now.
int sess_poll();
// Ends the host session. 0, or non-zero on failure.
int sess_disconnect();
// Trace option n (0..7) set to v.
void sess_set_debug(int n, int v);

// The canned answers of the attach handshake: call 1 gives ESC "HRL01" and
// the host application name padded to 17 characters (length 23, a NUL
// after it), call 2 ESC "PR00" (length 5); *len is the buffer size on entry
// and the length on return. 1 an answer was written; 0 for a later call
// (the session attaches; *len 0); -1 the buffer is too small.
int attach_reply(int call, const char* app_name, uint8_t* buf, int* len);
