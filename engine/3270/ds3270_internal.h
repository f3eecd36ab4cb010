// State shared by the 3270 data-stream files (ds3270.cpp, ds3270_in.cpp,
// ds3270_opt.cpp): one process-wide struct, a bounded output writer, and the
// small cell tests they all use.
#pragma once
#include <cstdint>

#include "dblog.h"
#include "ds3270.h"

struct ds_module {
  int status = 0;        // status word of the last record
  uint8_t prev_cmd = 0;  // command of the last record
  int order = 0;         // 1 after an order (or the WCC), 0 after a data character
  int short_read = 0;    // a PA key or CLEAR: Read Modified answers AID and cursor only
  int send_req = 0;      // an SSCP-mode key without data
  int real_fields = 0;   // unprotected fields of the last field table
  int cont_field = 0;    // its current entry is the continuation of a wrapping field
  // Options.
  int allmdt = 1;
  int nullok = 0;
  int nullopt = 0;
  int ra_opt = 0;
  int tn3270e = 0;
  int trace = 0;
  int quad = 0;
  int wopt = 0;
  int aeof = 0;
  ds_lu_hooks lu;
};

ds_module& dsm();

// Trace at dbg_ds above `lvl`.
#define DS_TR(lvl, ...)                            \
  do {                                             \
    if (dsm().trace > (lvl)) db_log(__VA_ARGS__); \
  } while (0)

// Output into a fixed buffer; bytes beyond its end are dropped and noted.
struct ds_out {
  uint8_t* p;
  int cap;
  int n = 0;
  bool cut = false;
  ds_out(uint8_t* buf, int capacity, int at = 0) : p(buf), cap(capacity), n(at) {}
  void put(uint8_t b) {
    if (n < cap)
      p[n++] = b;
    else
      cut = true;
  }
  bool room(int k) const { return n + k <= cap; }
  void put_ba(int pos) {
    uint8_t a[2];
    encode_ba("12", pos, a);
    put(a[0]);
    put(a[1]);
  }
};

inline bool ds_is_unprot(const host_ps* ps, int p) {
  return p >= 0 && p < ps->pmax && ps->atr[p] != 0 && !(ps->atr[p] & FA_PROTECTED);
}
inline int ds_wrap(const host_ps* ps, int p) { return p >= ps->pmax ? 0 : p; }
// Number of character cells of the field whose attribute is at `a`: the
// cells up to the next attribute. A field whose next attribute lies before
// it continues past the last cell at cell 0, as on a 3270; on a screen with
// one attribute the field is every other cell.
inline int ds_field_cells(const host_ps* ps, int a) {
  const int pm = ps->pmax;
  const int start = (a + 1) % pm;
  // The cells up to the next attribute or the end, then on from cell 0.
  int end = ps_next_attr(ps, start, pm);
  int n = end - start;
  if (end == pm) n += ps_next_attr(ps, 0, start);
  return n < pm - 1 ? n : pm - 1;
}
// True when the space has at least one unprotected attribute.
bool ds_has_unprot(const host_ps* ps);
// The session is in SSCP mode (the LU layer's test).
bool ds_sscp();
// The read replies (ds3270.cpp).
int ds_read_reply(host_ps* ps, uint8_t cmd, uint8_t* reply);
