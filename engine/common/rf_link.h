// The session's terminal sender and reader on the in-process link: the one
// implementation the 5250 and 3270 builds share.
//
//   rf_snd()  cuts a message for the terminal into port messages of at most
//             PORT_DATA_MAX bytes on the terminal data port and queues them
//             (put_port), each followed by the ready wait (wait_rdy, which
//             returns at once in-process);
//   rf_rcv()  takes one message from the terminal (get_port_wait, bounded by
//             its time-out; -1 tests once): a data message is copied out and
//             NUL-terminated, a control message (port 1) goes to the build's
//             control handler, a message for any other port is ignored.
//
// What differs between the builds comes in through rf_link_hooks: the trace
// lines (each build logs its own texts at its own levels), the rule that
// holds screen updates back (the 3270 build's keep-alive count), what a data
// message from the terminal resets, and the handling of the control letters.
// Without hooks nothing is logged, nothing is held back and control messages
// are ignored.
#pragma once
#include <cstdint>

// What a trace line reports.
enum class rf_trace {
  snd_piece,    // a: piece length, b: piece number, c: pieces; data: the piece
  snd_held,     // a: the length reported sent although nothing was queued
  rcv_none,     // a: the time-out that passed without a message
  rcv_message,  // a: port, b: length; data: the message
  rcv_data,     // a: length of the data message copied out; data: it
  rcv_ignored,  // a: port of a message neither data nor control
};

struct rf_link_hooks {
  // One trace line of the build's own (null: none).
  void (*trace)(rf_trace what, int a, int b, int c, const uint8_t* data, int len) = nullptr;
  // True when nothing is to be sent now: rf_snd reports the length as sent
  // and queues nothing (null: always send).
  bool (*hold_back)() = nullptr;
  // A data message arrived from the terminal.
  void (*data_in)() = nullptr;
  // A control message (port 1) by its bytes.
  void (*control)(const uint8_t* msg, int len) = nullptr;
};
void rf_set_hooks(const rf_link_hooks& hooks);

// Sends `len` bytes to the terminal: the length, or -1 when the link refused
// a piece (the pieces before it are queued).
int rf_snd(const uint8_t* data, int len);
// Reads one terminal message into buf (size bytes, NUL-terminated, so at
// most size - 1 data bytes): its length, or 0 when nothing arrived within
// the time-out or the message was not a data message.
int rf_rcv(uint8_t* buf, int size, int timeout_ms);
// The ready wait after each piece: 0 (the in-process link needs none).
int wait_rdy();
