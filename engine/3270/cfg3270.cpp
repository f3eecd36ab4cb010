// Reading the 3270 configuration (cfg_read): the engine's loader with the
// 3270 product code, then the settings handed to the modules in the order
// the session needs them: traces, window settings, the data stream's and
// the LU session's options, the key codes, the scan map, the EBCDIC tables
// and the formatter and terminal-protocol options.
#include <strings.h>

#include <cstring>

#include "cfg_load.h"
#include "dblog.h"
#include "dialog.h"
#include "ds3270.h"
#include "ebcdic.h"
#include "s3270.h"
#include "scanedit.h"
#include "sna3270.h"
#include "stp.h"
#include "tip.h"
#include "tsf_load.h"

namespace {
bool is_noop(const char* name) { return std::strcmp(name, "noop") == 0; }
}  // namespace

int cfg_read(const char* path) {
  s3270_state& s = s3270();
  cfg_rec& c = s.cfg;
  db_log("Configuration File: '%s'", path ? path : "");
  int r = cfg_cf_load(path ? path : "", &c, CFG_EMUL_3270);
  if (r < 0)
    db_log(" file not found");
  else
    db_log(" %d errors", r);
  dialog_set_debug(c.dbg_ddl);
  switch (c.quad) {
    case 0: case 1: s.quad_mode = 0; break;
    case 2: s.quad_mode = 1; break;
    case 3: s.quad_mode = 3; break;
    case 4: s.quad_mode = 4; break;
    default: break;
  }
  wps_set_quad(c.quad);
  wps_set_opt(0);
  set_kwrap(c.kwrap);
  gcom_set_debug(c.dbg, c.dbg_gc);
  ds_set_trace(c.dbg_ds);
  ds_set_allmdt(c.allmdt);
  ds_set_nullok(c.nullok);
  ds_set_nullopt(0);
  ds_set_ra_opt(0);
  ds_set_tn3270e(c.tn3270e);
  s.endkey = tip_configured_key(c.endkey);
  s.scana = tip_configured_key(c.scana);
  s.hotkey = tip_configured_key(c.hotkey);
  s.key_atr = tip_configured_key(c.key_atr);
  s.lf_option = is_noop(c.lfkey) && is_noop(c.lfscan) ? 0 : 1;
  if (c.scanmap[0]) {
    db_log("Scanner Data Mapping File: '%s'", c.scanmap);
    if (scanmap_load(c.scanmap) < 0) db_log("scan map %s not loaded", c.scanmap);
  }
  // The national variant, then the override tables of the program folder.
  if (cfg_modules().ebc_patched) ebc_national(cfg_modules().ebc_lang);
  e2a_load();
  a2e_load();
  set_aeof(c.aeof);
  tip_set_debug(c.dbg_tip);
  // The formatter's and the screen-update generator's trace levels.
  s3270_formatter_trace(c.dbg_tsf);
  stp_set_debug(c.dbg_stp);
  return 0;
}

void s3270_formatter_trace(int level) {
  tsf_set_trace(level, 0);
  tsf_set_debug(level);
}
