// The LXE data stream inside 3270 host data: host applications written for
// 20-column LXE terminals send an LDS record (EBCDIC) that describes a small
// screen of text and input fields, and expect a fixed inbound reply.
//
//   lxe_from_host    lays an LDS record out on the 24 x 80 presentation
//                    space: text in 20-column lines (word wrap, a word moved
//                    with the field that follows it), each run of field
//                    characters an input field with its attribute and a
//                    protected attribute after it;
//   lxe_from_term    a key in LDS mode: local keys move between the LDS
//                    fields, every other key builds the reply (7D 40 D2 11
//                    40 C1, the record's header bytes, every field's cells);
//   lxe_host2ps      the terminal-side copy of an LDS screen (underscores
//                    in input fields, the current field's display flags,
//                    the bells of the record's N/EF byte);
//   lxe_test         the scan test of the terminal side: a backslash in the
//                    four cells after the current field.
//
// The LDS state (header, N/EF byte, field list, bound flag) is kept from one
// record to the next; a 3270 record without an LDS record leaves it alone.
// Every position is checked against the presentation space; the reply is
// bounded by the caller's buffer.
#pragma once
#include <cstdint>

#include "ds3270.h"
#include "stp.h"

constexpr int LXE_COLS = 20;        // columns of the layout
constexpr int LXE_TEXT_MAX = 256;   // one gathered stretch of text
constexpr int LXE_HDR_MAX = 24;     // the header bytes kept for the reply
constexpr int LXE_FIELDS = 64;      // LDS input fields of one record at most

struct lxe_field {
  int pos = 0;        // first data cell (attribute cell + 1)
  int size = 0;       // cells (at most LXE_COLS)
  int flag = 0;       // always 0
  uint8_t ch = 0;     // the field character that defined it
};

struct lxe_state {
  uint8_t hdr[LXE_HDR_MAX] = {};
  int hdr_len = 0;
  uint8_t nef = 0;        // the N/EF byte (0 when none)
  int atblen = 0;         // attribute length from the N/EF byte
  lxe_field fld[LXE_FIELDS] = {};
  int nfld = 0;
  int cur = 0;            // the current field
  uint8_t cur_ch = 0;     // the current field's kind
  bool bound = false;     // a record with input fields was laid out
};

// The module's LDS state (one per program) and its reset.
lxe_state& lxe();
void lxe_reset();

// Lays out an LDS record: 0, or -1 when the data holds no LDS record (the
// caller hands it to the 3270 reader).
int lxe_from_host(host_ps* ps, const uint8_t* data, int len);
// One input field at the layout position (*x column 0..19, *y row); the
// position advances.
void lxe_define_input(host_ps* ps, int* x, int* y, int len, uint8_t ch, int flag, int atblen);
// Text in 20-column lines from the layout position; `iflen` is the length
// of the input field that follows (0 none).
void lxe_put_text(host_ps* ps, const uint8_t* text, int len, int iflen, int* x, int* y);
// A key (AID code or local key 1..6) with typed EBCDIC data: the reply's
// length (out holds at most cap bytes) with *send set, 0 for a local key,
// or -1 when the screen is no LDS screen (the caller uses p_ids3270).
// `scan`: the data came from a scan (framed by C0 and D0).
int lxe_from_term(host_ps* ps, int aid, const uint8_t* data, int len, bool scan, uint8_t* out, int cap, int* send);
// The LDS screen into the terminal-side copy: 0, or -1 when no LDS screen
// is bound (the plain copy follows).
int lxe_host2ps(host_ps* ps, tps_rec* t, int capacity);
// 1 when one of the four cells after the terminal copy's current field
// holds a backslash (a scan there is sent with ENTER), else 0.
int lxe_test(const tps_rec* t, int capacity, const host_ps* ps);
