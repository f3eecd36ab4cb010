// Glue between the VT emulation (em.h) and the presentation-space windows
// (wps.h), and the VT build's configuration reader. See vt_win.h.
#include "vt_win.h"

#include "cfg_load.h"
#include "dblog.h"

// Hands the emulation's screen and its scanned input fields to the window code in the shapes that
// wps_load() takes. em_flds() chains the scan, the conversion to spans and the load, while the
// screen view borrows the character and attribute planes instead of copying them.
wps_screen vt_screen_view(const em_screen* s) {
  wps_screen v;
  if (!s) return v;
  v.chars = s->chars;
  v.attrs = s->attrs;
  v.rows = s->rows;
  v.cols = s->columns;
  v.cursor = s->cursor;
  v.bells = s->bells;
  return v;
}

int em_fld_list(em_screen* s, em_field* list) {
  if (!s || !list || !s->chars) return 0;
  int n = em_scan_fields(s, list, WPS_MAX_FIELDS + 1);
  // The scan may fill one entry past the limit, so an overfull screen can be told from one with
  // exactly WPS_MAX_FIELDS fields, which is kept whole.
  if (n > WPS_MAX_FIELDS) {
    db_log("em_flds: too many fields");
    n = WPS_MAX_FIELDS - 1;
  }
  return n;
}

void em_flds(em_screen* s, ps_rec* cps) {
  if (!s || !cps || !s->chars) return;
  em_field list[WPS_MAX_FIELDS + 1];
  int n = em_fld_list(s, list);
  wps_span spans[WPS_MAX_FIELDS + 1];
  for (int i = 0; i < n; ++i) spans[i] = {list[i].start, list[i].length};
  wps_load(vt_screen_view(s), spans, n, cps);
}

int vt_cfg_read(const char* path, cfg_rec* rec) {
  return cfg_load_file(path, rec, CFG_EMUL_VT, cfg_family::vt) < 0 ? -1 : 0;
}

vt_options vt_options_of(const cfg_rec& c) {
  vt_options o;
  o.dbg = c.dbg;
  o.control8 = c.control8;
  o.bkspdel = c.bkspdel;
  o.lang = c.lang;
  o.octalmode = c.octalmode;
  o.igncurs = cfg_globals().igncurs;
  o.cursor = c.cursor;
  o.fld_msk = c.fld_msk;
  o.single_fld = c.single_fld;
  o.dbl_hi = c.dbl_hi;
  o.dbl_wide = c.dbl_wide;
  return o;
}
