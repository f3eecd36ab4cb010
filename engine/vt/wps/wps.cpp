// Presentation-space windows (see wps.h): the host space `cps`, window
// placement, password marking, the copy into the terminal space, and the
// key-function vocabulary with the key macro map.
//
// Placement works on the current field of `cps` (entry `cif`): row `fy`,
// column `fx`, size `fsz`. Every window size is taken as at least one row
// and one column and every origin is kept within the host screen, so a
// window larger than the host screen sits at the origin and nothing is ever
// divided by, or indexed with, a size of zero.
#include "wps.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "dblog.h"
#include "eng_services.h"

namespace {

// Shows a host screen through a smaller terminal window and turns key names and codes into
// function numbers, all on one process-wide state. wps_load() copies the host screen into a
// presentation space with the cursor's field as entry 0, a placement function sets the origin
// wyh/wxh, and cps_2tps() cuts that window out into a terminal record. vps_init() has to run
// before the shared terminal records are filled, since it gives them their buffers. Password
// marking belongs between loading and copying, because loading sets the echo flag again. The key
// half parses a macro file into a list searched by function number.
struct wps_state {
  wps_settings cfg;
  ps_rec cps;
  ps_rec vps;
  tps_rec tps_new;
  tps_rec tps_shown;
  // These vectors own the memory that tps_new and tps_shown point into. Whatever reallocates them
  // has to set the record pointers again, as vps_init() does.
  std::vector<uint8_t> new_text, new_attr, shown_text, shown_attr;
  // Cells available in each terminal buffer, not the current window size. copy_tps_geometry() uses
  // it as a ceiling, so it must never exceed what the vectors hold.
  int psz = WPS_PSZ_MIN;
  // Set before PWD.cf is tried, so a missing file is not looked for again on each field.
  // wps_reset() clears it.
  bool pwd_read = false;
  std::vector<std::string> pwd = {"password", "word"};
  struct km_entry {
    int32_t kfnc;
    uint8_t text[KM_TEXT_MAX + 1];
    int len;
  };
  std::vector<km_entry> km;
};

wps_state& st() {
  static wps_state s;
  return s;
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The band is half open: start 10 and size 5 hold 10 to 14, not 15.
bool in_band(int v, int start, int size) { return v >= start && v < start + size; }

// Positions outside the space read as blanks. The column is checked on its own because a column
// past the right edge would otherwise yield a valid index into the next row.
int cell_at(const ps_rec* p, int row, int col) {
  int i = row * p->xsz + col;
  if (row < 0 || col < 0 || col >= p->xsz || i < 0 || i >= p->psz) return ' ';
  return p->chars[static_cast<size_t>(i)];
}

// Quadrant column: the multiple of W whose band holds fx.
int quad_x(const ps_rec* p, int fx, int W) {
  int qx = 0;
  while (!in_band(fx, qx, W) && qx + W < p->xsz) qx += W;
  // The last band is pulled back so that the window ends at the host's right edge. With xsz 132, W
  // 80 and fx 100 the loop stops at 80 and the result is 52, which still holds column 100.
  return std::min(qx, std::max(0, p->xsz - W));
}

// Quadrant row: steps of `vstep` (below H / 2) or H down to the band that
// holds fy, the last one against the bottom.
int quad_y(const ps_rec* p, int fy, int H) {
  const wps_settings& c = st().cfg;
  int bottom = std::max(0, p->ysz - H);
  int qy = 0;
  while (!in_band(fy, qy, H)) {
    // A step of half a window or more is replaced by a full window. With H 10, a vstep of 3 and fy
    // 15 the origin goes 0, 3, 6 and stops, as rows 6 to 15 hold it; a vstep of 5 is not below H /
    // 2, so the origin goes straight to 10.
    int step = (c.vstep > 0 && c.vstep < H / 2) ? c.vstep : H;
    int next = qy + step;
    if (next + H > p->ysz) next = bottom;
    // Once the bottom is reached the origin cannot grow, so a row below the host screen would keep
    // the loop running forever without this exit.
    if (next <= qy) break;
    qy = next;
  }
  if (qy + H > p->ysz) qy = bottom;
  return qy;
}

// Window row that puts row fy in the middle: fy - H / 2 + 1, but never
// below fy (a window of one row would otherwise start under its own row).
int centre_row(int fy, int H) { return std::min(fy - H / 2 + 1, fy); }

void take(ps_rec* p, int qy, int qx) {
  p->wyh = static_cast<int16_t>(qy);
  p->wxh = static_cast<int16_t>(qx);
}

void guard_size(const ps_rec* p, int* H, int* W) {
  *H = std::max(1, *H);
  *W = std::max(1, *W);
  (void)p;
}

// Fits a requested size into the space there is. Rows are given up first to keep the width: under
// a limit of 1920 cells, 30 x 80 becomes 24 x 80. The stored size is the product of the trimmed
// values, so it can differ from the request.
void copy_tps_geometry(tps_rec* t, int rows, int cols) {
  int psz = st().psz;
  rows = std::max(1, rows);
  cols = std::max(1, cols);
  // The terminal space never exceeds its buffers nor the generator's limit.
  while (rows * cols > std::min(psz, TPS_MAX_CELLS) && rows > 1) --rows;
  // Reached with too many cells only when a single row is left, and then the width has to give
  // way.
  if (rows * cols > std::min(psz, TPS_MAX_CELLS)) cols = std::min(psz, TPS_MAX_CELLS);
  t->rows = static_cast<int16_t>(rows);
  t->cols = static_cast<int16_t>(cols);
  t->size = static_cast<int16_t>(rows * cols);
}

// Derives the scroll steps from the window size: a whole window with sclm set, otherwise half of
// one. A non-zero sym_v or sym_h overrides its direction. The floor of 1 matters for a window of
// one row, where half a window rounds down to 0.
void steps_for(int rows, int cols) {
  wps_settings& c = st().cfg;
  c.vstep = c.sclm ? rows : rows / 2;
  c.hstep = c.sclm ? cols : cols / 2;
  if (c.sym_v) c.vstep = c.sym_v;
  if (c.sym_h) c.hstep = c.sym_h;
  c.vstep = std::max(1, c.vstep);
  c.hstep = std::max(1, c.hstep);
}

}  // namespace

// These accessors return references to the live state, so a change made through them takes effect
// in the next call here without any further step.
wps_settings& wps_cfg() { return st().cfg; }
ps_rec& wps_cps() { return st().cps; }
ps_rec& wps_vps() { return st().vps; }
tps_rec& wps_tps_new() { return st().tps_new; }
tps_rec& wps_tps_shown() { return st().tps_shown; }
int wps_psz() { return st().psz; }

// Splits the quadrant word into its flags and the mode in the low four bits; a mode above
// WPS_QUAD_LOCK falls back to off. The lock origin is only kept from going negative here, since
// its upper limit depends on the window size and is applied during placement. The result is 1 for
// the hard and lock modes, otherwise 0.
int wps_set_quad(int quad, int locky, int lockx) {
  wps_settings& c = st().cfg;
  c.man_lock = (quad & WPS_QUAD_MANLOCK) ? 1 : 0;
  c.opt64 = (quad & WPS_QUAD_OPT64) ? 1 : 0;
  c.mode = quad & 0x0F;
  if (c.mode > WPS_QUAD_LOCK) c.mode = WPS_QUAD_OFF;
  c.locky = std::max(0, locky);
  c.lockx = std::max(0, lockx);
  return c.mode == WPS_QUAD_HARD || c.mode == WPS_QUAD_LOCK;
}

// Empties the host space and puts the window back at the origin, whereas wps_load() keeps the
// window origin even when the screen changes shape. The planes hold one cell more than the screen.
void cps_init(int host_rows, int host_cols) {
  ps_rec& p = st().cps;
  host_rows = std::max(1, host_rows);
  host_cols = std::max(1, host_cols);
  p.ysz = static_cast<int16_t>(host_rows);
  p.xsz = static_cast<int16_t>(host_cols);
  p.psz = static_cast<int16_t>(host_rows * host_cols);
  p.chars.assign(static_cast<size_t>(p.psz) + 1, ' ');
  p.attrs.assign(static_cast<size_t>(p.psz) + 1, 0);
  p.cif = p.nif = 0;
  p.wyh = p.wxh = 0;
  p.belln = 0;
}

// Sizes the terminal side and rebuilds its buffers. psz is set first because the vector sizes and
// copy_tps_geometry() both depend on it. Text or attribute pointers taken from the records before
// this call must not be used afterwards, as the vectors may have moved.
void vps_init(int term_rows, int term_cols) {
  wps_state& s = st();
  term_rows = std::max(1, term_rows);
  term_cols = std::max(1, term_cols);
  s.cfg.term_rows = term_rows;
  s.cfg.term_cols = term_cols;
  s.psz = std::max(WPS_PSZ_MIN, term_rows * term_cols);
  ps_rec& v = s.vps;
  v.ysz = static_cast<int16_t>(term_rows);
  v.xsz = static_cast<int16_t>(term_cols);
  v.psz = static_cast<int16_t>(std::min(term_rows * term_cols, s.psz));
  v.chars.assign(static_cast<size_t>(s.psz) + 1, ' ');
  v.attrs.assign(static_cast<size_t>(s.psz) + 1, 0);
  steps_for(term_rows, term_cols);
  s.new_text.assign(static_cast<size_t>(s.psz) + 2, ' ');
  s.new_attr.assign(static_cast<size_t>(s.psz) + 2, 0);
  s.shown_text.assign(static_cast<size_t>(s.psz) + 2, ' ');
  s.shown_attr.assign(static_cast<size_t>(s.psz) + 2, 0);
  // The records are cleared before their pointers are set, since the assignment would wipe the
  // pointers, and the pointers are taken after the vectors have their final size.
  for (tps_rec* t : {&s.tps_new, &s.tps_shown}) *t = tps_rec{};
  s.tps_new.text = s.new_text.data();
  s.tps_new.attrs = s.new_attr.data();
  s.tps_shown.text = s.shown_text.data();
  s.tps_shown.attrs = s.shown_attr.data();
  copy_tps_geometry(&s.tps_new, term_rows, term_cols);
  copy_tps_geometry(&s.tps_shown, term_rows, term_cols);
}

// Changes the window size without reallocating. A request of 0 means the whole terminal, 1 means
// half of it and other values are taken as they are: on a 24 x 80 terminal, rows 1 and cols 0 give
// 12 x 80. A size of one row therefore cannot be asked for directly, though half of a one-row
// terminal is raised to 1 by the clamp.
void tps_resize(tps_rec* nps, tps_rec* shown, ps_rec* vps, int rows, int cols) {
  wps_settings& c = st().cfg;
  int tr = std::max(1, c.term_rows), tc = std::max(1, c.term_cols);
  int wr = rows == 0 ? tr : rows == 1 ? tr / 2 : rows;
  int wc = cols == 0 ? tc : cols == 1 ? tc / 2 : cols;
  wr = std::clamp(wr, 1, 255);
  wc = std::clamp(wc, 1, 255);
  steps_for(wr, wc);
  if (nps) copy_tps_geometry(nps, wr, wc);
  if (shown) copy_tps_geometry(shown, wr, wc);
  if (vps) {
    // The trimmed geometry is copied, not the request, so both spaces agree when
    // copy_tps_geometry() had to cut the size.
    tps_rec& ref = nps ? *nps : st().tps_new;
    vps->ysz = ref.rows;
    vps->xsz = ref.cols;
    vps->psz = ref.size;
  }
  if (c.dbg_ps) db_log("tps_resize: %d x %d (request %d/%d)", wr, wc, rows, cols);
}

// Refreshes the host space from a screen and rebuilds its field table. The planes are reallocated
// only when the shape changed or they are too small. Entry 0 is made from the cursor position
// whether or not a span covers it, and the spans follow from entry 1. A missing character plane or
// an empty screen leaves the previous contents in place.
void wps_load(const wps_screen& s, const wps_span* spans, int count, ps_rec* cps) {
  if (!cps || !s.chars || s.rows < 1 || s.cols < 1) return;
  if (cps->ysz != s.rows || cps->xsz != s.cols || cps->chars.size() < static_cast<size_t>(s.rows * s.cols) + 1) {
    int16_t wyh = cps->wyh, wxh = cps->wxh;
    cps->ysz = static_cast<int16_t>(s.rows);
    cps->xsz = static_cast<int16_t>(s.cols);
    cps->psz = static_cast<int16_t>(s.rows * s.cols);
    cps->chars.assign(static_cast<size_t>(cps->psz) + 1, ' ');
    cps->attrs.assign(static_cast<size_t>(cps->psz) + 1, 0);
    cps->wyh = wyh;
    cps->wxh = wxh;
  }
  const wps_settings& c = st().cfg;
  size_t n = static_cast<size_t>(cps->psz);
  std::memcpy(cps->chars.data(), s.chars, n);
  if (s.attrs) std::memcpy(cps->attrs.data(), s.attrs, n);
  else std::memset(cps->attrs.data(), 0, n);
  cps->belln = static_cast<int16_t>(s.bells);
  if (count > WPS_MAX_FIELDS) {
    db_log("em_flds: too many fields");
    count = WPS_MAX_FIELDS - 1;
  }
  int cur = clampi(s.cursor, 0, cps->psz - 1);
  // Echo is granted to each field here, and wps_set_field() takes it away from password input
  // afterwards. The highlight flag needs both the rvid setting and one of the attribute bits in
  // 0x1D.
  auto flg_of = [&](int at) {
    int a = cps->attrs[static_cast<size_t>(clampi(at, 0, cps->psz - 1))];
    return (c.rvid && (a & 0x1D)) ? WPS_FLG_ECHO | WPS_FLG_HILITE : WPS_FLG_ECHO;
  };
  ps_field& f0 = cps->flds[0];
  f0.fy = static_cast<int16_t>(cur / cps->xsz);
  f0.fx = static_cast<int16_t>(cur % cps->xsz);
  // Without a covering span, the field is taken to run from the cursor to the end of its row.
  int size = cps->xsz - f0.fx;
  for (int i = 0; i < count; ++i) {
    // The end is inclusive, so a cursor resting just behind the last cell still belongs to the
    // field: start 10 and length 5 match cursor 15. The first match wins, even if another span
    // starts at 15.
    if (spans[i].start <= cur && spans[i].start + spans[i].length >= cur) {
      size = spans[i].length;
      break;
    }
  }
  f0.fsz = static_cast<int16_t>(std::max(1, size));
  f0.flg = static_cast<int16_t>(flg_of(cur));
  if (c.dbg_ps > 8) db_log("fsz %d  xsz %d  fx %d", f0.fsz, cps->xsz, f0.fx);
  int nif = 1;
  for (int i = 0; i < count && nif < WPS_MAX_FIELDS; ++i) {
    int start = spans[i].start;
    // A span starting at the cursor is already entry 0, and listing it again would give two
    // entries for one field. Spans starting off the screen are dropped.
    if (start == cur || start < 0 || start >= cps->psz) continue;
    ps_field& f = cps->flds[nif++];
    f.fy = static_cast<int16_t>(start / cps->xsz);
    f.fx = static_cast<int16_t>(start % cps->xsz);
    f.fsz = static_cast<int16_t>(std::clamp<int>(spans[i].length, 1, cps->psz));
    f.flg = static_cast<int16_t>(flg_of(start));
  }
  cps->nif = static_cast<int16_t>(nif);
  cps->cif = 0;
}

// Examines the cell under the cursor by its attribute: 0 means no field, 1 the start of one, 2 a
// place inside one. Row and column are filled in even when the cell turns out to be no field, but
// size is not. Without attributes or cells nothing is written. A zero fld_msk matches no cell.
int wps_cur_field(const wps_screen& s, int* row, int* col, int* size) {
  const wps_settings& c = st().cfg;
  int m = c.fld_msk & 0xFF;
  int total = s.rows * s.cols;
  if (!s.attrs || s.cols < 1 || total < 1) return 0;
  int cur = clampi(s.cursor, 0, total - 1);
  if (row) *row = cur / s.cols;
  if (col) *col = cur % s.cols;
  uint8_t a = s.attrs[cur];
  if (!(a & m)) return 0;
  // Being inside a field takes an identical attribute on the left, while the length below counts
  // on through any cell that meets the mask, across row ends too. With mask 1 and attributes 1, 1,
  // 3, 0, a cursor on the second cell gives result 2 and length 2; on the third it gives 1 and 1.
  int result = (cur > 0 && (s.attrs[cur - 1] & m) && s.attrs[cur - 1] == a) ? 2 : 1;
  int n = 0;
  for (int i = cur; i < total && (s.attrs[i] & m); ++i) ++n;
  if (size) *size = n;
  if (c.dbg_ps) db_log("wps_cur_field: y=%d x=%d sz=%d", cur / s.cols, cur % s.cols, n);
  return result;
}

// Places the window for a field whose size is already known. Unlike wps_set_window(), it leaves
// the stored fsz alone and trims just its own copy. Modes that find no acceptable quadrant fall
// through to the centring at the end.
void wps_set_window_fi(ps_rec* cps, int H, int W) {
  wps_settings& c = st().cfg;
  guard_size(cps, &H, &W);
  ps_field& f = cps->flds[clampi(cps->cif, 0, WPS_MAX_FIELDS - 1)];
  int fy = f.fy, fx = f.fx, fsz = f.fsz;
  if (fsz > cps->xsz) fsz = std::max(1, cps->xsz - 1);
  int ybot = std::max(0, cps->ysz - H), xright = std::max(0, cps->xsz - W);
  // The window stays put only while it holds the field and lies short of the host's bottom and
  // right edges. A 10-row window at row 14 of a 24-row host touches the bottom, so it is placed
  // afresh.
  if (c.mode == WPS_QUAD_OFF && in_band(fy, cps->wyh, H) && cps->wyh + H < cps->ysz &&
      in_band(fx, cps->wxh, W) && cps->wxh + W < cps->xsz && fx + fsz < cps->wxh + W) {
    if (c.dbg_ps) db_log("wps_set_window_fi: current ok");
    return;
  }
  int qx = quad_x(cps, fx, W);
  int qy = quad_y(cps, fy, H);
  switch (c.mode) {
    case WPS_QUAD_ON:
      if (c.dbg_ps)
        db_log("wps_set_window_fi: quad on hy=%d hx=%d fx=%d fsz=%d tysz=%d txsz=%d", cps->wyh, cps->wxh, fx, fsz,
               H, W);
      // Moves the quadrant right until the field's end fits, but not past the field's start or the
      // last full window. With W 40, xsz 80, fx 35 and fsz 10, the end at 45 moves the origin from
      // 0 to 5.
      if (fx + fsz > qx + W) {
        if (c.dbg_ps) db_log("wps_set_window_fi: adjusting x");
        while (fx + fsz > qx + W && qx <= fx && qx < xright) ++qx;
        if (fx + fsz <= qx + W && fx >= qx && in_band(fy, qy, H)) {
          if (c.dbg_ps) db_log("wps_set_window_fi: quadrant on, x-shift");
          take(cps, qy, qx);
          return;
        }
      } else if (in_band(fy, qy, H)) {
        if (c.dbg_ps) db_log("wps_set_window_fi: quadrant on");
        take(cps, qy, qx);
        return;
      }
      break;
    case WPS_QUAD_SOFT:
    case WPS_QUAD_HARD:
      if (c.dbg_ps) db_log("wps_set_window_fi: quadrant soft/hard");
      take(cps, qy, qx);
      return;
    case WPS_QUAD_LOCK:
      if (c.dbg_ps) db_log("wps_set_window_fi: quadrant locked (%d/%d)", c.man_lock, c.move_flag);
      // With both flags set, the place where the window now stands becomes the new lock origin,
      // and the window itself is not moved.
      if (c.man_lock && c.move_flag) {
        c.locky = cps->wyh;
        c.lockx = cps->wxh;
        return;
      }
      // The lock origin was set without knowing this window size, so it is cut back here to keep
      // the window on the host screen.
      take(cps, std::min(c.locky, ybot), std::min(c.lockx, xright));
      return;
    default:
      break;
  }
  // Centre: the field's row in the middle, its end at the right edge.
  c.move_flag = 0;
  int wy = clampi(centre_row(fy, H), 0, ybot);
  // A field narrower than the window ends one column before the right edge: fx 60, fsz 10 and W 40
  // give 31, so columns 31 to 70 show and the field takes 60 to 69. A wider field starts at the
  // left edge instead.
  int wx = clampi(fsz < W ? fx + fsz - W + 1 : fx, 0, xright);
  take(cps, wy, wx);
  if (c.dbg_ps) db_log("wps_set_window_fi: center x:%d/%d/%d  y:%d/%d/%d", fx, fsz, wx, fy, H, wy);
}

// Places the window for a screen where the field size has to be worked out. With quadrants off,
// the size comes from the text left of the cursor; otherwise the stored size is cut to the window.
// The size settled on is written back to the field, where cps_2tps() picks it up, so a second call
// starts from the changed value.
void wps_set_window(ps_rec* cps, int H, int W) {
  wps_settings& c = st().cfg;
  guard_size(cps, &H, &W);
  ps_field& f = cps->flds[clampi(cps->cif, 0, WPS_MAX_FIELDS - 1)];
  int fy = f.fy, fx = f.fx, fsz = f.fsz;
  // The least input room worth showing: a third of the window plus 2, so 28 for 80 columns and 8
  // for 20.
  int minsz = W / 3 + 2;
  int ybot = std::max(0, cps->ysz - H), xright = std::max(0, cps->xsz - W);
  int nb = 0;
  if (c.mode != WPS_QUAD_OFF) {
    if (fsz > W) {
      fsz = W;
      if (c.dbg_ps) db_log("wps_set_window: quad trunc TTY fld size");
    }
  } else {
    // Start of the text left of the cursor: over blanks, then over the word.
    int x = fx - 1;
    // A zero byte counts as blank, as cps_2tps() shows it as a space.
    auto blank = [&](int col) {
      int ch = cell_at(cps, fy, col);
      return ch == ' ' || ch == 0;
    };
    while (x > 0 && blank(x)) --x;
    while (x > 0 && !blank(x - 1)) --x;
    nb = std::max(0, x);
    // Chosen so that a window starting at nb shows the word before the cursor and the field ends
    // one column short of its right edge. With "login: " on the row, fx 7 and W 40, nb is 0 and
    // the size is 0 - 7 + 39 = 32.
    fsz = nb - fx + W - 1;
    if (c.lcz) {
      // The minimum is at least 2, so the next test raises this to minsz; with lcz set the text on
      // the left has no say in the size.
      fsz = 1;
      if (c.dbg_ps) db_log("wps_set_window: LCZ set, fsz = 1");
    }
    if (fsz < minsz) {
      fsz = minsz;
      if (c.dbg_ps) db_log("wps_set_window: set TTY fld size to min");
    }
  }
  if (c.dbg_ps)
    db_log("wps_set_window: input fx=%d fy=%d fsz=%d y=%d x=%d sz=%d minsz=%d", fx, fy, fsz, cps->wyh, cps->wxh,
           f.fsz, minsz);
  auto done = [&](int size) { f.fsz = static_cast<int16_t>(std::max(1, size)); };

  if (c.mode == WPS_QUAD_OFF) {
    if (c.dbg_ps)
      db_log("wps_set_window: non-quad hy=%d hx=%d fx=%d fsz=%d txsz=%d", cps->wyh, cps->wxh, fx, fsz, W);
    if (in_band(fy, cps->wyh, H) && cps->wyh + H < cps->ysz && in_band(fx, cps->wxh, W) &&
        cps->wxh + W < cps->xsz) {
      if (fx + fsz <= cps->wxh + W) {
        // The cursor is closer to the left edge than lcz allows, so the window is recentred on it.
        // With wxh 30, W 40, lcz 5 and fx 33 the distance is 3, and the origin becomes 33 - 20 =
        // 13.
        if (c.lcz > 0 && fx - cps->wxh < c.lcz) {
          cps->wxh = static_cast<int16_t>(clampi(std::max(fx - W / 2, 0), 0, xright));
          if (c.dbg_ps) db_log("wps_set_window: LCZ shift");
        } else if (c.lcz > 0 && cps->wxh + W < fx + c.rcz) {
          int wx = fx - W / 2;
          if (wx + W > cps->xsz) wx = cps->xsz - W;
          cps->wxh = static_cast<int16_t>(clampi(wx, 0, xright));
          if (c.dbg_ps) db_log("wps_set_window: RCZ shift");
        } else if (c.dbg_ps) {
          db_log("wps_set_window: current ok");
        }
        done(fsz);
        return;
      }
      if (c.dbg_ps) db_log("LCZ %d fx %d fsz %d  wxh %d  txsz %d nb %d", c.lcz, fx, fsz, cps->wxh, W, nb);
      // The window's rows are fine but the field sticks out on the right, so starting at the word
      // left of the cursor is tried. This fails only if the minimum size pushed the end beyond
      // what nb allowed.
      if (fx + fsz <= nb + W) {
        cps->wxh = static_cast<int16_t>(clampi(nb, 0, xright));
        if (c.dbg_ps) db_log("wps_set_window: current ok, x-shift");
        done(fsz);
        return;
      }
    }
  }
  int qx = quad_x(cps, fx, W);
  // With a vertical step of 1 the quadrant modes keep the current rows as long as the cursor's row
  // is visible, so the window does not jump back to a quadrant boundary.
  int qy = (c.vstep == 1 && in_band(fy, cps->wyh, H)) ? cps->wyh : quad_y(cps, fy, H);
  switch (c.mode) {
    case WPS_QUAD_SOFT:
    case WPS_QUAD_HARD:
      if (c.dbg_ps) db_log("wps_set_window: quadrant soft/hard");
      take(cps, qy, qx);
      // The field is resized to stop one column before the window's edge: qx 40, W 40 and fx 50
      // give 29, which covers columns 50 to 78.
      done(qx - fx + W - 1);
      return;
    case WPS_QUAD_LOCK: {
      if (c.dbg_ps)
        db_log("wps_set_window: quadrant locked (%d/%d %d/%d/%d/%d)", c.man_lock, c.move_flag, c.locky, c.lockx, fy,
               fx);
      // The current origin is adopted as the lock position, as in wps_set_window_fi(), but the
      // code goes on, because the field size must still be fitted to the window.
      if (c.man_lock && c.move_flag) {
        c.locky = cps->wyh;
        c.lockx = cps->wxh;
      }
      int ly = std::min(c.locky, ybot), lx = std::min(c.lockx, xright);
      take(cps, ly, lx);
      done(c.man_lock && c.move_flag ? lx - fx + W - 1 : fsz);
      return;
    }
    case WPS_QUAD_ON:
      if (c.dbg_ps)
        db_log("wps_set_window: quad non-lock hy=%d hx=%d fy=%d fx=%d fsz=%d txsz=%d", cps->wyh, cps->wxh, fy, fx,
               fsz, W);
      if (fx + fsz <= qx + W && fx >= qx && in_band(fy, qy, H)) {
        if (c.dbg_ps) db_log("wps_set_window: quad ok");
        take(cps, qy, qx);
        done(fsz);
        return;
      }
      // Only a field already at its minimum is worth shifting the window for; a larger one can be
      // shortened below instead. The shift works on a copy, so the next attempt still sees the
      // original quadrant.
      if (fsz <= minsz) {
        if (c.dbg_ps) db_log("wps_set_window: adjusting x");
        int ax = qx;
        while (fx + fsz > ax + W && ax <= fx && ax < xright) ++ax;
        if (fx + fsz <= ax + W && fx >= ax && in_band(fy, qy, H)) {
          if (c.dbg_ps) db_log("wps_set_window: quad ok, x-shift");
          take(cps, qy, ax);
          done(fsz);
          return;
        }
      }
      // Shortens the field to keep the quadrant in place. With W 40, minsz 15, fx 20 and fsz 30,
      // the end at 50 does not fit but 35 does, so the size becomes 15.
      if (fx + minsz <= qx + W && fx >= qx && in_band(fy, qy, H)) {
        if (c.dbg_ps) db_log("wps_set_window: quad ok at minlen");
        take(cps, qy, qx);
        done(minsz);
        return;
      }
      break;
    default:
      break;
  }
  // Centre.
  c.move_flag = 0;
  int wy = clampi(centre_row(fy, H), 0, ybot);
  int wx = cps->wxh;
  bool keep = false;
  if (c.lcz > 0) {
    if (c.dbg_ps) db_log("fx %d lcz %d wxh %d txsz %d", fx, c.lcz, cps->wxh, W);
    // When the cursor is within both margins the columns stay as they are and just the rows are
    // centred, which avoids needless sideways jumps. With wxh 30, W 40, both margins 5 and fx 40,
    // the origin stays at 30.
    keep = fx - cps->wxh >= c.lcz && fx + c.rcz <= cps->wxh + W && fx < cps->wxh + W;
  }
  if (!keep) wx = fsz < W ? fx + fsz - W + 1 : fx;
  wx = clampi(wx, 0, xright);
  take(cps, wy, wx);
  done(fsz);
  if (c.dbg_ps) db_log("wps_set_window: center x:%d/%d/%d  y:%d/%d/%d", fx, fsz, wx, fy, H, wy);
}

// Places the window using the host's own field size. The mode comes from the caller, not from the
// settings: 0 centres, 1 tries the quadrant and may shift it, 2 and above stay on the quadrant and
// cut the field instead. Window sizes beyond the host are reduced first.
void wps_set_window_3270(ps_rec* cps, int H, int W, int mode) {
  const wps_settings& c = st().cfg;
  guard_size(cps, &H, &W);
  H = std::min<int>(H, std::max<int>(1, cps->ysz));
  W = std::min<int>(W, std::max<int>(1, cps->xsz));
  ps_field& f = cps->flds[clampi(cps->cif, 0, WPS_MAX_FIELDS - 1)];
  const int fy = f.fy, fx = f.fx;
  int s = f.fsz;
  if (mode != 0) {
    if (s > W) {
      s = W;
      if (c.dbg_ps) db_log("wps_set_window: truncating field size (blk quadrant)");
    }
  } else if (s > W - 1) {
    // One column is kept free beside the field, and the cut is stored. The quadrant branch above
    // trims only its local copy.
    s = std::max(1, W - 1);
    f.fsz = static_cast<int16_t>(s);
    if (c.dbg_ps) db_log("wps_set_window: truncating field size");
  }
  if (c.dbg_ps) db_log("wps_set_window: input kwrap=%d y=%d x=%d sz=%d minsz=%d", 0, fy, fx, s, 0);
  const int ybot = std::max(0, cps->ysz - H), xright = std::max(0, cps->xsz - W);
  if (mode == 0 && in_band(fy, cps->wyh, H) && cps->wyh + H < cps->ysz && in_band(fx, cps->wxh, W) &&
      cps->wxh + W < cps->xsz && fx + s < cps->wxh + W) {
    if (c.dbg_ps) db_log("wps_set_window: current window ok");
    return;
  }
  // A plain grid, without the vstep setting: fx 95 with W 40 gives column 80. The row origin is
  // pulled up to the last full window but the column origin is not, so with 100 host columns
  // cps_2tps() leaves the rightmost 20 blank.
  int qx = std::max(0, fx) / W * W;
  int qy = std::max(0, fy) / H * H;
  if (qy + H > cps->ysz) qy = ybot;
  if (mode >= 2) {
    if (c.dbg_ps) db_log("wps_set_window: quadrant soft/hard/lock");
    take(cps, qy, qx);
    if (fx + s > qx + W) {
      f.fsz = static_cast<int16_t>(std::max(1, qx - fx + W - 1));
      if (c.dbg_ps) db_log("wps_set_window: truncating field");
    }
    return;
  }
  if (mode == 1) {
    // Shifts right only as far as needed. If the field's end still does not fit at the last full
    // window, control drops to the centring below.
    if (fx + s > qx + W) {
      if (c.dbg_ps) db_log("wps_set_window: adjusting x");
      while (fx + s > qx + W && qx < xright) ++qx;
      if (fx + s <= qx + W && in_band(fy, qy, H)) {
        if (c.dbg_ps) db_log("wps_set_window: quadrant on, x-shift");
        take(cps, qy, qx);
        return;
      }
    } else if (in_band(fy, qy, H)) {
      if (c.dbg_ps) db_log("wps_set_window: quadrant on");
      take(cps, qy, qx);
      return;
    }
  }
  // Centred: the field's row in the middle, its end at the right edge; a
  // window of one row or a field as wide as the window still shows the
  // field's first cell.
  take(cps, clampi(centre_row(fy, H), 0, ybot), clampi(std::min(fx + s - W + 1, fx), 0, xright));
  if (c.dbg_ps) db_log("wps_set_window: centered");
}

// Skips blank columns at the window's left edge so more text shows on the right. It starts from
// the origin already set, so it belongs after placement. It stops at the field's column, at the
// first column with text or at the host's right edge. The soft, hard and lock modes promise a
// fixed position and are left alone.
void wps_slide_window(ps_rec* cps, int H, int W) {
  const wps_settings& c = st().cfg;
  if (c.mode != WPS_QUAD_OFF && c.mode != WPS_QUAD_ON) return;
  guard_size(cps, &H, &W);
  if (H >= cps->ysz && W >= cps->xsz) return;
  int fx = cps->flds[clampi(cps->cif, 0, WPS_MAX_FIELDS - 1)].fx;
  auto col_blank = [&](int col) {
    for (int r = cps->wyh; r < cps->wyh + H && r < cps->ysz; ++r) {
      int ch = cell_at(cps, r, col);
      if (ch != ' ' && ch != 0) return false;
    }
    return true;
  };
  while (col_blank(cps->wxh) && cps->wxh < fx && cps->wxh + W < cps->xsz) ++cps->wxh;
}

// Turns off echo for the current field if it looks like password input. It must follow wps_load(),
// which grants echo again, and precede cps_2tps(), which passes the flag on to the terminal field.
void wps_set_field(ps_rec* cps) {
  wps_state& s = st();
  if (!s.pwd_read) {
    s.pwd_read = true;
    // The file replaces the built-in words rather than adding to them, but only when it yields at
    // least one word.
    if (std::FILE* fp = eng_svc().open_file("PWD.cf", "r")) {
      std::vector<std::string> words;
      char line[128];
      while (std::fgets(line, 81, fp)) {
        int n = 0;
        while (line[n] && static_cast<unsigned char>(line[n]) >= 33) ++n;
        // A word ends at its first blank or control character, so a line that starts with a blank
        // has no word and is skipped.
        if (n == 0) continue;
        std::string w(line, static_cast<size_t>(std::min(n, PWD_WORD_LEN)));
        for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (static_cast<int>(words.size()) < PWD_WORDS_MAX) words.push_back(w);
      }
      std::fclose(fp);
      if (!words.empty()) s.pwd = words;
    }
  }
  ps_field& f = cps->flds[clampi(cps->cif, 0, WPS_MAX_FIELDS - 1)];
  std::string prompt;
  // The prompt is the text left of the field on the same row; one on the row above is not seen.
  // Control bytes become spaces so that they do not disturb the trace line.
  for (int x = 0; x < f.fx && x < cps->xsz; ++x) {
    int ch = cell_at(cps, f.fy, x);
    prompt += static_cast<char>(ch < 32 ? ' ' : ch);
  }
  if (s.cfg.dbg_ps) db_log("wps_set_field: >%s<", prompt.c_str());
  for (char& ch : prompt) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  bool match = false;
  // Words match anywhere in the lowercased prompt, so the built-in "word" also hides the input
  // after "Keyword:".
  for (const std::string& w : s.pwd)
    if (!w.empty() && prompt.find(w) != std::string::npos) match = true;
  int first = f.fy * cps->xsz + f.fx;
  // Bit 0x20 in the first cell's attribute hides the field whatever the prompt says.
  if (first >= 0 && first < cps->psz && (cps->attrs[static_cast<size_t>(first)] & 0x20)) match = true;
  if (match) {
    f.flg = static_cast<int16_t>(f.flg & ~WPS_FLG_ECHO);
    if (s.cfg.dbg_ps) db_log("wps_set_field: non-display input field");
  }
}

// Draws underscores over the empty cells of the listed fields, leaving typed text. It changes the
// host copy itself, which lasts until the next load, and the marked cells no longer count as blank
// in wps_set_window() and wps_slide_window(), so those should run first.
void wps_mark_fields(ps_rec* cps) {
  for (int i = 0; i < cps->nif; ++i) {
    const ps_field& f = cps->flds[i];
    int at = f.fy * cps->xsz + f.fx;
    for (int k = 0; k < f.fsz && at + k < cps->psz; ++k) {
      uint8_t& ch = cps->chars[static_cast<size_t>(at + k)];
      if (ch < 33) ch = '_';
    }
  }
}

void wps_row_move(ps_rec* cps, int from, int to, int count, int move_blank) {
  if (from < 0 || to < 0 || count <= 0 || from >= cps->ysz || to >= cps->ysz) return;
  int src = from * cps->xsz, dst = to * cps->xsz;
  int n = count * cps->xsz;
  // The count is clipped so that neither range runs past the space. On 24 x 80, moving 30 rows
  // from row 2 to row 0 shrinks from 2400 cells to 1760.
  n = std::min({n, cps->psz - src, cps->psz - dst});
  if (n <= 0) return;
  // Without move_blank, an all-space source leaves the target rows as they were. A zero byte does
  // not count as a space here.
  if (!move_blank) {
    bool blank = true;
    for (int i = 0; i < n && blank; ++i) blank = cps->chars[static_cast<size_t>(src + i)] == ' ';
    if (blank) {
      if (st().cfg.dbg_ps) db_log("wps_row_move: all blank");
      return;
    }
  }
  if (st().cfg.dbg_ps) db_log("wps_row_move: row %d->%d count=%d (%d->%d)", from, to, count, src, dst);
  // memmove is needed because source and target rows overlap when scrolling by less than the
  // block's height.
  std::memmove(&cps->chars[static_cast<size_t>(dst)], &cps->chars[static_cast<size_t>(src)], static_cast<size_t>(n));
  std::memmove(&cps->attrs[static_cast<size_t>(dst)], &cps->attrs[static_cast<size_t>(src)], static_cast<size_t>(n));
}

int cps_2tps(ps_rec* cps, tps_rec* nps) {
  const wps_settings& c = st().cfg;
  if (cps->wyh < 0) cps->wyh = 0;
  if (cps->wxh < 0) cps->wxh = 0;
  int H = std::max<int>(1, nps->rows), W = std::max<int>(1, nps->cols);
  // The planes once, not again for every cell (their stores could change
  // any byte as far as the compiler knows).
  uint8_t* const text = nps->text;
  uint8_t* const attrs = nps->attrs;
  const uint8_t* const chars = cps->chars.data();
  const uint8_t* const cattrs = cps->attrs.data();
  // The whole screen is blanked first because the loop below writes only cells that exist on the
  // host.
  if (nps->size > 0) {
    std::memset(text, ' ', static_cast<size_t>(nps->size));
    if (attrs) std::memset(attrs, 0, static_cast<size_t>(nps->size));
  }
  for (int r = 0; r < H && r < cps->ysz; ++r) {
    int hy = cps->wyh + r;
    if (hy >= cps->ysz) break;
    // The columns of this row that lie inside the screen being built, the
    // host row and the host screen.
    const int first = hy * cps->xsz + cps->wxh;
    // The smallest limit wins: W 80, xsz 132 and wxh 100 copy 32 columns. An origin past the
    // host's right edge makes this negative, and the row is skipped.
    const int n = std::min({W, nps->size - r * W, cps->xsz - cps->wxh, cps->psz - first});
    for (int col = 0; col < n; ++col) {
      const int t = r * W + col, hx = cps->wxh + col, h = first + col;
      uint8_t ch = chars[h];
      uint8_t at = cattrs[h];
      if (ch == 0) {
        ch = ' ';
        at = 0;
      }
      // If the byte just left of the window is in the range taken as the first half of a
      // double-byte character, the window has cut that character in two and its second half is
      // blanked. The hx test keeps the look back from reaching into the previous row.
      if (col == 0 && c.dbcs_edge > 0 && hx > 0) {
        uint8_t left = chars[h - 1];
        if (left >= 129 && left <= 235) {
          ch = ' ';
          if (c.dbg_ps) db_log("cps2tps: JA/CH wrap ident");
        }
      }
      text[t] = ch;
      if (attrs) attrs[t] = at;
    }
  }
  const ps_field& f = cps->flds[clampi(cps->cif, 0, WPS_MAX_FIELDS - 1)];
  int row = f.fy - cps->wyh, col = f.fx - cps->wxh, size = f.fsz;
  int flags = ((f.flg & WPS_FLG_ECHO) ? TPS_FLD_ECHO : 0) + ((f.flg & WPS_FLG_HILITE) ? TPS_FLD_EXT : 0);
  nps->field_count = 1;
  nps->cur_field = 0;
  nps->bell_count = cps->belln;
  int result = 0;
  if (row < 0 || row >= H || col < 0 || col >= W) {
    if (c.dbg_ps) db_log("cps_2tps: cursor outside window");
    row = col = 0;
    size = 1;
    flags = 0;
    result = 1;
  } else {
    // An unformatted field is cut at the window's right edge. A formatted one may run on into the
    // following rows, up to the end of the screen.
    if (!c.formatted) size = std::min(size, W - col);
    if (size <= 0) size = 1;
    int at = row * W + col;
    if (at + size > nps->size) size = std::max(1, nps->size - at);
  }
  // Terminal fields count rows and columns from 1, which is why tps_put_at() and tps_setfield()
  // subtract 1.
  nps->fields[0].row = static_cast<int16_t>(row + 1);
  nps->fields[0].col = static_cast<int16_t>(col + 1);
  nps->fields[0].size = static_cast<int16_t>(size);
  nps->fields[0].flags = static_cast<int16_t>(flags);
  return result;
}

// Marks the field's cells in the given record as TPS_UNKNOWN, with some room to spare: at least 8
// cells, otherwise the size plus 4. The run is cut at the row's end, so column 75 of 80 with size
// 10 wants 14 cells and gets 6.
void tps_setfield(tps_rec* shown) {
  if (!shown->text || shown->field_count < 1 || shown->cols < 1) return;
  const tps_field& f = shown->fields[std::clamp<int>(shown->cur_field, 0, TPS_MAX_FIELDS - 1)];
  int n = f.size < 4 ? 8 : f.size + 4;
  if (f.col + n - 1 > shown->cols) {
    if (st().cfg.dbg_ps > 15) db_log("tps_setfield: adjusting sz from %d (%d-%d)", n, shown->cols, f.col);
    n = shown->cols - f.col + 1;
  }
  int at = (f.row - 1) * shown->cols + (f.col - 1);
  for (int i = 0; i < n; ++i)
    if (at + i >= 0 && at + i < shown->size) shown->text[at + i] = TPS_UNKNOWN;
}

// Writes text at a 1-based position, leaving attributes alone. Text longer than the row flows into
// the next one, and cells off the screen are dropped one by one.
void tps_put_at(const uint8_t* data, int len, tps_rec* tps, int row, int col) {
  if (!tps->text || !data) return;
  int at = (row - 1) * tps->cols + (col - 1);
  for (int i = 0; i < len; ++i)
    if (at + i >= 0 && at + i < tps->size) tps->text[at + i] = data[i];
}

// Records typed input on the terminal screen, cut to the field size. A field without echo is left
// untouched, which keeps password input out of the buffer.
void tps_update(const uint8_t* data, int len, tps_rec* tps) {
  if (tps->field_count < 1 || !data || len <= 0) return;
  const tps_field& f = tps->fields[std::clamp<int>(tps->cur_field, 0, TPS_MAX_FIELDS - 1)];
  if (!(f.flags & TPS_FLD_ECHO)) return;
  tps_put_at(data, std::min(len, std::max<int>(1, f.size)), tps, f.row, f.col);
}

// Blanks the field and one cell behind it. Unlike tps_update(), it ignores the echo flag.
void tps_clear_fld(tps_rec* tps) {
  if (tps->field_count < 1) return;
  const tps_field& f = tps->fields[std::clamp<int>(tps->cur_field, 0, TPS_MAX_FIELDS - 1)];
  int n = std::max<int>(1, f.size) + 1;
  std::vector<uint8_t> blanks(static_cast<size_t>(n), ' ');
  tps_put_at(blanks.data(), n, tps, f.row, f.col);
}

void tps_blank(tps_rec* tps) {
  if (!tps->text) return;
  std::memset(tps->text, ' ', static_cast<size_t>(std::max<int>(0, tps->size)));
  if (tps->attrs) std::memset(tps->attrs, 0, static_cast<size_t>(std::max<int>(0, tps->size)));
}

int wps_pwd_count() { return static_cast<int>(st().pwd.size()); }
// The pointer stays valid until the word list is replaced, which the first wps_set_field() call or
// wps_reset() may do. An index out of range gives an empty string.
const char* wps_pwd_word(int i) {
  auto& p = st().pwd;
  return i >= 0 && i < static_cast<int>(p.size()) ? p[static_cast<size_t>(i)].c_str() : "";
}

// ---- Key functions ----------------------------------------------------------

namespace {

struct kname {
  const char* name;
  int kfnc;
};

// Order matters, since both lookups return the first match. "delete" gives 13 although it appears
// again as 255, and that later entry serves to name 255. Aliases such as "attn" come last, so 83
// is still reported as "find".
std::vector<kname> build_names() {
  std::vector<kname> t = {
      {"noop", 0},     {"tab", 1},      {"baktab", 2},   {"escape", 3},   {"up_a", 4},     {"down_a", 5},
      {"left_a", 6},   {"right_a", 7},  {"print", 8},    {"insert", 9},   {"ins_ln", 10},  {"ins_ch", 11},
      {"wins_ch", 12}, {"delete", 13},  {"del_ln", 14},  {"del_ch", 15},  {"wdel_ch", 16}, {"home", 20},
      {"end", 21},     {"pg_up", 22},   {"pg_dn", 25},   {"clr_ln", 17},  {"clr_dsp", 18}, {"erase_f", 19},
  };
  static const char* pf[24] = {"pf1",  "pf2",  "pf3",  "pf4",  "pf5",  "pf6",  "pf7",  "pf8",
                               "pf9",  "pf10", "pf11", "pf12", "pf13", "pf14", "pf15", "pf16",
                               "pf17", "pf18", "pf19", "pf20", "pf21", "pf22", "pf23", "pf24"};
  for (int i = 0; i < 24; ++i) t.push_back({pf[i], 28 + i});
  t.push_back({"v_up", 52});
  t.push_back({"v_down", 53});
  t.push_back({"v_left", 54});
  t.push_back({"v_right", 55});
  static const char* ctl[22] = {"ctl_a", "ctl_b", "ctl_c", "ctl_d", "ctl_e", "ctl_f", "ctl_g", "ctl_h",
                                "ctl_i", "ctl_j", "ctl_k", "ctl_l", "ctl_m", "ctl_n", "ctl_o", "ctl_p",
                                "ctl_q", "ctl_r", "ctl_s", "ctl_t", "ctl_u", "ctl_v"};
  for (int i = 0; i < 22; ++i) t.push_back({ctl[i], 56 + i});
  // The run of control keys breaks here because 78 to 80 belong to x, y and z.
  t.push_back({"ctl_w", 88});
  t.push_back({"ctl_x", 78});
  t.push_back({"ctl_y", 79});
  t.push_back({"ctl_z", 80});
  t.push_back({"ctl_[", 81});
  t.push_back({"ctl_]", 82});
  t.push_back({"find", 83});
  t.push_back({"remove", 84});
  t.push_back({"select", 85});
  t.push_back({"enter", 86});
  t.push_back({"return", 87});
  t.push_back({"bksp", 90});
  t.push_back({"newl", 91});
  static const char* ctrl[26] = {"ctrl_a", "ctrl_b", "ctrl_c", "ctrl_d", "ctrl_e", "ctrl_f", "ctrl_g",
                                 "ctrl_h", "ctrl_i", "ctrl_j", "ctrl_k", "ctrl_l", "ctrl_m", "ctrl_n",
                                 "ctrl_o", "ctrl_p", "ctrl_q", "ctrl_r", "ctrl_s", "ctrl_t", "ctrl_u",
                                 "ctrl_v", "ctrl_w", "ctrl_x", "ctrl_y", "ctrl_z"};
  // From here on a number is 128 plus the character code, the same rule kfnc_of_code() applies:
  // ctrl_a is 1 + 128 = 129 and "A" is 65 + 128 = 193.
  for (int i = 0; i < 26; ++i) t.push_back({ctrl[i], 129 + i});
  t.push_back({"ctrl_lbrkt", 155});
  t.push_back({"ctrl_bkslash", 156});
  t.push_back({"ctrl_rbrkt", 157});
  t.push_back({"ctrl_carat", 158});
  t.push_back({"ctrl_uscore", 159});
  static const char* punct1[16] = {"space",      "exclaim", "dblquote", "pound",  "dollar", "percent",
                                   "ampersand",  "apostrophe", "lparen", "rparen", "asterisk", "plus",
                                   "comma",      "dash",    "period",   "slash"};
  for (int i = 0; i < 16; ++i) t.push_back({punct1[i], 128 + 32 + i});
  static const char* digits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  for (int i = 0; i < 10; ++i) t.push_back({digits[i], 128 + '0' + i});
  static const char* punct2[7] = {"colon", "semicolon", "lesser", "equals", "greater", "question", "atsign"};
  for (int i = 0; i < 7; ++i) t.push_back({punct2[i], 128 + ':' + i});
  static const char* upper[26] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                  "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
  for (int i = 0; i < 26; ++i) t.push_back({upper[i], 128 + 'A' + i});
  static const char* punct3[6] = {"lbracket", "bkslash", "rbracket", "carat", "uscore", "grave"};
  for (int i = 0; i < 6; ++i) t.push_back({punct3[i], 128 + '[' + i});
  static const char* lower[26] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                  "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
  for (int i = 0; i < 26; ++i) t.push_back({lower[i], 128 + 'a' + i});
  static const char* punct4[5] = {"lbrace", "vbar", "rbrace", "tilde", "delete"};
  for (int i = 0; i < 5; ++i) t.push_back({punct4[i], 128 + '{' + i});
  t.push_back({"home", 20});
  t.push_back({"attn", 83});
  t.push_back({"reset", 84});
  t.push_back({"eof", 19});
  t.push_back({"clear", 85});
  t.push_back({"pa1", 21});
  t.push_back({"pa2", 24});
  t.push_back({"pa3", 27});
  return t;
}

const std::vector<kname>& names() {
  static const std::vector<kname> t = build_names();
  return t;
}

struct kcode {
  int code;
  int kfnc;
};
const kcode kCodeTable[] = {
    {0, 0},     {8, 90},    {13, 86},   {280, 83},  {281, 84},  {282, 85},  {283, 58},  {284, 0},
    {285, 56},  {286, 0},   {287, 59},  {288, 22},  {289, 25},  {291, 1},   {292, 2},   {293, 4},
    {294, 5},   {295, 6},   {296, 7},   {297, 13},  {298, 57},  {300, 89},  {301, 0},   {302, 61},
    {303, 9},   {304, 69},  {305, 91},  {306, 70},  {307, 88},  {308, 0},   {309, 73},  {310, 54},
    {311, 55},  {312, 52},  {313, 53},  {314, 0},
};

}  // namespace

int kfnc_table_size() { return static_cast<int>(names().size()); }

// Maps a key code to its function number, with the table taking precedence over the general rule.
// Code 8 gives 90 from the table, not 136, while 9 has no entry and gives 137. Codes above 255
// that have no mapping give 0.
int kfnc_of_code(int code) {
  for (const kcode& k : kCodeTable) {
    if (k.code == code) return k.kfnc;
    // PF1 to PF24 sit between 13 and 280 in the table's order.
    if (k.code == 13 && code >= 256 && code <= 279) return 28 + (code - 256);
  }
  if (code >= 1 && code <= 255) return 128 + code;
  return 0;
}

// Matching is case-sensitive, as "a" and "A" are different keys. The result 0 means either "noop"
// or an unknown name, and the caller has to tell them apart.
int kfnc_of_name(const char* name) {
  if (!name) return 0;
  for (const kname& k : names())
    if (std::strcmp(k.name, name) == 0) return k.kfnc;
  return 0;
}

const char* kfnc_name(int kfnc) {
  for (const kname& k : names())
    if (k.kfnc == kfnc) return k.name;
  return "";
}

// Replaces the macro map with lines of the form name=text, where the text ends at a semicolon. The
// old map is gone even if the file cannot be opened. Lines with an empty side or an unknown name
// are skipped, and the name must touch the equals sign, as blanks are not trimmed.
int km_map_bld(const char* path) {
  wps_state& s = st();
  s.km.clear();
  if (s.cfg.dbg_km) db_log("km_map_bld: %s", path ? path : "");
  if (!path || !*path) return 0;
  std::FILE* fp = eng_svc().open_file(path, "r");
  if (!fp) return 0;
  char line[128];
  while (std::fgets(line, 101, fp)) {
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (n == 0 || line[0] == '#') continue;
    char key[101] = {}, text[101] = {};
    if (std::sscanf(line, "%100[^=]=%100[^;];", key, text) != 2) continue;
    int kf = kfnc_of_name(key);
    bool known = kf != 0 || std::strcmp(key, "noop") == 0;
    if (!known) continue;
    if (s.cfg.dbg_km > 1) db_log(" name=%s ostr=%s", key, text);
    wps_state::km_entry e{};
    e.kfnc = kf;
    int len = 0;
    for (const char* p = text; *p;) {
      int b;
      // A backslash takes up to three octal digits, so \033 gives 27, or one of the letters below;
      // other characters stand for themselves. A semicolon has to be written as \073, because the
      // line was already cut at the first one. A backslash at the very end is kept literally.
      if (*p == '\\' && p[1]) {
        ++p;
        if (*p >= '0' && *p <= '7') {
          b = 0;
          for (int k = 0; k < 3 && *p >= '0' && *p <= '7'; ++k, ++p) b = b * 8 + (*p - '0');
          b &= 0xFF;
        } else {
          switch (*p) {
            case 'a': b = 7; break;
            case 'b': b = 8; break;
            case 'f': b = 12; break;
            case 'n': b = 10; break;
            case 'r': b = 13; break;
            case 'v': b = 11; break;
            default: b = static_cast<unsigned char>(*p); break;
          }
          ++p;
        }
      } else {
        b = static_cast<unsigned char>(*p++);
      }
      // Bytes beyond the limit are dropped but the parsing goes on. The length is stored
      // separately because \000 is a legal byte in the text.
      if (len < KM_TEXT_MAX) e.text[len++] = static_cast<uint8_t>(b);
    }
    e.len = len;
    if (kf == 0) continue;  // kfnc 0 ends the map
    if (static_cast<int>(s.km.size()) >= KM_MAP_MAX) continue;
    // Repeated keys are all stored, and km_map_get() returns the first, so the earliest line in
    // the file wins.
    s.km.push_back(e);
    if (s.cfg.dbg_km) db_log("Mapped [%d] %s len=%d", kf, key, len);
    if (s.cfg.dbg_km >= 6) db_hex(e.text, len);
  }
  std::fclose(fp);
  return static_cast<int>(s.km.size());
}

// Copies at most cap bytes without a terminator and returns the number copied, so a shortened text
// cannot be told from a complete one. A key without a macro gives 0.
int km_map_get(int kfnc, uint8_t* buf, int cap) {
  for (const auto& e : st().km)
    if (e.kfnc == kfnc) {
      int n = std::min(e.len, cap);
      if (n > 0) std::memcpy(buf, e.text, static_cast<size_t>(n));
      return n;
    }
  return 0;
}

int km_map_count() { return static_cast<int>(st().km.size()); }

void cps_trace(const ps_rec* p) {
  if (!st().cfg.dbg_ps) return;
  db_log("cps: ysz=%d xsz=%d wyh=%d wxh=%d nif=%d cif=%d fy=%d fx=%d fsz=%d flg=%d", p->ysz, p->xsz, p->wyh,
         p->wxh, p->nif, p->cif, p->flds[0].fy, p->flds[0].fx, p->flds[0].fsz, p->flds[0].flg);
}
void vps_trace(const ps_rec* p) {
  if (!st().cfg.dbg_ps) return;
  db_log("vps: ysz=%d xsz=%d", p->ysz, p->xsz);
}
void tps_trace(const tps_rec* t) {
  if (!st().cfg.dbg_ps) return;
  db_log("tps: %dx%d field %d/%d size %d flags %d", t->rows, t->cols, t->fields[0].row, t->fields[0].col,
         t->fields[0].size, t->fields[0].flags);
  if (st().cfg.dbg_ps > 1)
    for (int r = 0; r < t->rows; ++r)
      db_log("tps %2d |%.*s|", r + 1, static_cast<int>(t->cols), reinterpret_cast<const char*>(t->text + r * t->cols));
}

// Restores the starting state. The terminal records lose their buffer pointers, so vps_init() has
// to run before a screen is built again, and PWD.cf will be read anew at the next wps_set_field().
void wps_reset() {
  wps_state& s = st();
  s.cfg = wps_settings{};
  s.cps = ps_rec{};
  s.vps = ps_rec{};
  s.tps_new = tps_rec{};
  s.tps_shown = tps_rec{};
  s.psz = WPS_PSZ_MIN;
  s.pwd_read = false;
  s.pwd = {"password", "word"};
  s.km.clear();
}
