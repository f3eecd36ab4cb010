// Settings of the 3270 data stream that the engine passes in (read options,
// window settings kept for the window code, the trace level, the LU
// session's hooks) and the trace dump of the presentation space.
#include <cstdio>
#include <string>

#include "ds3270_internal.h"
#include "ebcdic.h"

void ds_set_allmdt(int v) { dsm().allmdt = v; }
void ds_set_nullok(int v) { dsm().nullok = v; }
void ds_set_nullopt(int v) { dsm().nullopt = v; }
void ds_set_ra_opt(int v) { dsm().ra_opt = v; }
void ds_set_tn3270e(int v) { dsm().tn3270e = v; }
void ds_set_trace(int level) { dsm().trace = level; }
int ds_get_trace() { return dsm().trace; }
void wps_set_quad(int v) { dsm().quad = v; }
int wps_get_quad() { return dsm().quad; }
void wps_set_opt(int v) { dsm().wopt = v; }
int wps_get_opt() { return dsm().wopt; }
void set_aeof(int v) { dsm().aeof = v; }
int get_aeof() { return dsm().aeof; }
void set_kwrap(int /*v*/) {}
// The assignment replaces the whole set of hooks, so nothing from an earlier call is kept.
void ds_set_lu_hooks(const ds_lu_hooks& hooks) { dsm().lu = hooks; }

// Returns every option to its initializer, so allmdt goes back to 1 and the trace level to 0. The
// LU hooks are dropped too and must be set again afterwards.
void ds_reset_module() { dsm() = ds_module{}; }

// With a null `copy` the rows come from the host cells, where non-display fields are not blanked.
// ps_dump therefore passes a non-null pointer even with zero cells, which prints no rows.
void ps_info(const host_ps* ps, ps_line_sink sink, void* ctx, const uint8_t* copy, int copy_cells) {
  auto out = [&](const char* line) {
    if (sink)
      sink(line, ctx);
    else
      db_log("%s", line);
  };
  char buf[160];
  std::snprintf(buf, sizeof buf, " pmax=%d ymax=%d xmax=%d state=%02X wcc=%02X", ps->pmax, ps->ymax, ps->xmax,
                ps->state, ps->wcc);
  out(buf);
  std::snprintf(buf, sizeof buf, " aid=%02X flag=%02X cpos=%d bpos=%d", ps->aid, ps->flag, ps->cpos, ps->bpos);
  out(buf);
  std::snprintf(buf, sizeof buf, " fmax=%d fcur=%d", ps->fmax, ps->fcur);
  out(buf);
  for (int i = 0; i < ps->fmax && i <= PS_FIELDS; ++i) {
    const ds_field& f = ps->fld[static_cast<size_t>(i)];
    std::snprintf(buf, sizeof buf, "  fld=%d pos=%d siz=%d attr=%02X", i, f.pos, f.len, f.attr);
    out(buf);
  }
  std::string row;
  if (copy) {
    // Only whole rows are printed; a remainder shorter than PS_COLS is left out.
    for (int at = 0; at + PS_COLS <= copy_cells; at += PS_COLS) {
      row.clear();
      for (int x = 0; x < PS_COLS; ++x) row += copy[at + x] < 0x20 ? ' ' : static_cast<char>(copy[at + x]);
      out(row.c_str());
    }
    return;
  }
  // Without enough characters for pmax cells the dump ends after the field lines.
  if (ps->xmax <= 0 || ps->chr.size() < static_cast<size_t>(ps->pmax)) return;
  for (int y = 0; y < ps->ymax; ++y) {
    row.clear();
    for (int x = 0; x < ps->xmax; ++x) {
      // Cells are stored row by row: with xmax 80, row 2 and column 5 give cell 165.
      int p = y * ps->xmax + x;
      // An attribute cell becomes 0 and so prints as a blank, which keeps the columns aligned.
      uint8_t c = ps->atr[p] ? 0 : ebc_e2a(ps->chr[p]);
      row += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
    }
    out(row.c_str());
  }
}
