// The VT emulation's screen seen through the presentation-space windows:
// em_flds() copies the emulation's host screen and its input fields into the
// host presentation space (wps.h), vt_screen_view() gives the window code the
// screen as it stands, and vt_cfg_read() is the VT build's configuration
// reader (tnvt.cf with the VT family of keys, emulation code 100).
// vt_options_of() gives the emulation's options from a loaded record, for
// the hand-held session and the desktop capture program alike, and
// em_fld_list() is the field scan as em_flds() takes it (cut to 255 when
// the scan finds more than the field list holds).
#pragma once
#include "cfg_rec.h"
#include "em.h"
#include "wps.h"

wps_screen vt_screen_view(const em_screen* s);
void em_flds(em_screen* s, ps_rec* cps);
// The screen's input fields as em_flds() lists them: at most
// WPS_MAX_FIELDS + 1 are scanned into `list` (which holds that many); more
// than WPS_MAX_FIELDS are cut to WPS_MAX_FIELDS - 1 with the log line
// "em_flds: too many fields". Returns the number kept.
int em_fld_list(em_screen* s, em_field* list);
// The emulation's options from a configuration record (and the process-wide
// settings the VT loader keeps beside it).
vt_options vt_options_of(const cfg_rec& c);
// 0 when the file was read (whatever its errors), -1 when it cannot be opened.
int vt_cfg_read(const char* path, cfg_rec* rec);
