// Host screen tiling onto the terminal screen.
//
// The host copy (`cps`) comes from the workstation (p52_get_psds); the
// window origin (`wyh`, `wxh`) lives in it. cps2tps() chooses the cursor
// place and field length, recalculates the origin by the `quad` mode when
// the cursor or its field would leave the window, pulls the window back
// inside the host screen, and bld_tps() copies the window into the
// terminal space with one field: the cursor field.
#include "p52_tile.h"

#include <cstdio>
#include <cstring>

#include "dblog.h"
#include "p52_internal.h"
#include "tip.h"

ps_settings& ps_cfg() {
  static ps_settings s;
  return s;
}

ps_spaces& ps() {
  static ps_spaces* s = new ps_spaces();  // lives for the program
  return *s;
}

namespace {

void space_init(tps_rec* t, uint8_t* text, uint8_t* attr, int rows, int cols) {
  *t = tps_rec{};
  t->text = text;
  t->attrs = attr;
  t->rows = static_cast<int16_t>(rows);
  t->cols = static_cast<int16_t>(cols);
  t->size = static_cast<int16_t>(rows * cols);
  ps_clear(t);
}

// Pulls the origin back inside the host screen, then up to 0.
void pull_back(p52_cps* cps, const tps_rec* tps) {
  int wy = cps->wyh, wx = cps->wxh;
  if (wx + tps->cols > cps->xsz) wx = cps->xsz - tps->cols;
  if (wy + tps->rows > cps->ysz) wy = cps->ysz - tps->rows;
  if (wx < 0) wx = 0;
  if (wy < 0) wy = 0;
  cps->wxh = static_cast<uint16_t>(wx);
  cps->wyh = static_cast<uint16_t>(wy);
}

void set_origin(p52_cps* cps, const tps_rec* tps, int wy, int wx) {
  if (wx < 0) wx = 0;
  if (wy < 0) wy = 0;
  cps->wxh = static_cast<uint16_t>(wx > 0xFFFF ? 0xFFFF : wx);
  cps->wyh = static_cast<uint16_t>(wy > 0xFFFF ? 0xFFFF : wy);
  pull_back(cps, tps);
}

}  // namespace

void ps_clear(tps_rec* t) {
  if (!t->text) return;
  std::memset(t->text, ' ', static_cast<size_t>(t->size));
  if (t->attrs) std::memset(t->attrs, 0, static_cast<size_t>(t->size));
  t->cur_field = t->field_count = t->bell_count = 0;
  for (auto& f : t->fields) f = tps_field{};
}

void ps_clr_bell(p52_cps* cps) { cps->b = 0; }

int ps_init(int rows, int cols, bool with_fmt) {
  if (rows < 1 || cols < 1 || rows * cols > TPS_MAX_CELLS) return -1;
  ps_spaces& s = ps();
  p52_cps& c = s.cps;
  c = p52_cps{};
  c.ysz = 24;
  c.xsz = 80;
  c.size = 1920;
  std::memset(c.text, ' ', 1920);
  space_init(&s.tps, s.tps_text, s.tps_attr, rows, cols);
  space_init(&s.shown, s.shown_text, s.shown_attr, rows, cols);
  if (with_fmt) space_init(&s.fmt, s.fmt_text, s.fmt_attr, rows, cols);
  if (ps_cfg().rvid) stp_set_atrmode(ps_cfg().jde ? 32 : 34);
  stp_set_atrmask(16);
  return 0;
}

int ps_in_field(const p52_cps* cps, int pos) {
  if (cps->nif == 0) return 2;
  for (int i = 0; i < cps->nif && i < P52_FMTS; ++i) {
    const p52_cps_field& f = cps->fields[i];
    int s = f.fy * cps->xsz + f.fx;
    if (pos >= s && pos < s + f.fsz) return 0;
  }
  return 1;
}

int cps2tps(int wset, int cof, int hlp, int cpos, p52_cps* cps, tps_rec* tps) {
  const ps_settings& cfg = ps_cfg();
  int srq = p52_sysreq_state();
  int rows = tps->rows, cols = tps->cols;
  if (cfg.dbg_ps >= 3) {
    db_log("cps2tps 1a: wset=%d cof=%d hlp=%d srq=%d cpos=%d quad=%d", wset, cof, hlp, srq, cpos, cfg.quad);
    db_log("cps2tps 1b: wyh=%d wxh=%d nif=%d", cps->wyh, cps->wxh, cps->nif);
  }
  if (cfg.xbell && cfg.xbell_y >= 0 && cfg.xbell_x >= 0 && cfg.xbell_y < cps->ysz && cfg.xbell_x < cps->xsz) {
    int bpos = cfg.xbell_y * cps->xsz + cfg.xbell_x;
    char ch = cps->text[bpos];
    if (ch >= '1' && ch <= '9') cps->b = static_cast<uint16_t>(ch - '0');
    if (cfg.dbg_ps >= 3)
      db_log("xbell: y=%d x=%d bpos=%d ps=0x%02X bcnt=%d", cfg.xbell_y, cfg.xbell_x, bpos,
             static_cast<uint8_t>(ch), cps->b);
  }
  int xsz = cps->xsz > 0 ? cps->xsz : 80;
  int cpx = cpos % xsz, cpy = cpos / xsz, cflen = 0;
  bool calc = false;
  const p52_cps_field* cf = cps->nif > 0 && cps->cif < cps->nif ? &cps->fields[cps->cif] : nullptr;
  if (hlp) {
    if (wset) {
      cpx = cps->wxh;
      cpy = cps->wyh + rows - 1;
    } else if (!(cpx >= cps->wxh && cpx < cps->wxh + cols && cpy >= cps->wyh && cpy < cps->wyh + rows)) {
      set_origin(cps, tps, cpy, cpx);
    }
  } else if (wset) {
    if (cof || !cf) {
      cpx = cps->wxh;
      cpy = cps->wyh + rows - 1;
    } else if (cf->fx >= cps->wxh && cf->fx < cps->wxh + cols && cf->fy >= cps->wyh &&
               cf->fy < cps->wyh + rows) {
      cpx = cf->fx;
      cpy = cf->fy;
      cflen = cf->fsz;
      if (cflen == 0) {
        cpx = cps->wxh;
        cpy = cps->wyh + rows - 1;
      }
    } else {
      cpx = cps->wxh;
      cpy = cps->wyh + rows - 1;
    }
  } else {
    if (cof || !cf) {
      cflen = (cps->nif > 0 && !srq) ? 0 : cols - 1;
    } else {
      if (cfg.row_count) ps_row_move(cps, cfg.row_from, cfg.row_to, cfg.row_count, cfg.move_blank);
      cpx = cf->fx;
      cpy = cf->fy;
      cflen = cf->fsz;
    }
    // A cursor with no field still needs its own column inside the window.
    int need = cflen > 0 ? cflen : 1;
    calc = cfg.quad == QUAD_LOCK || cpx < cps->wxh || cpy < cps->wyh || cpx + need > cps->wxh + cols ||
           cpy >= cps->wyh + rows;
  }
  if (cfg.dbg_ps >= 3)
    db_log("cps2tps 2: cpx=%d cpy=%d cflen=%d wyh=%d wxh=%d calc=%d", cpx, cpy, cflen, cps->wyh, cps->wxh,
           calc ? 1 : 0);
  if (calc && cfg.quad >= QUAD_OFF && cfg.quad <= QUAD_LOCK) {
    int wy = cps->wyh, wx = cps->wxh;
    switch (cfg.quad) {
      case QUAD_OFF:
        if (cfg.dbg_ps >= 3) db_log("%s", "QUAD off");
        wx = cpx - cols / 3;
        wy = cpy - rows / 3;
        break;
      case QUAD_ON: case QUAD_SOFT: case QUAD_HARD:
        if (cfg.dbg_ps >= 3) db_log("%s", cfg.quad == QUAD_ON ? "QUAD on" : "QUAD soft/hard");
        // Whole window steps; a position on the boundary belongs to the
        // next window, in both directions.
        wx = 0;
        while (cpx >= wx + cols) wx += cols;
        wy = 0;
        while (cpy >= wy + rows) wy += rows;
        if (cfg.quad == QUAD_ON) {
          if (cflen < cols && cpx + cflen > wx + cols)
            wx = cpx + cflen - cols;
          else if (cflen >= cols)
            wx = cpx;
        }
        break;
      case QUAD_LOCK:
        if (cfg.dbg_ps >= 3) db_log("%s", "QUAD lock");
        wy = cfg.locky;
        wx = cfg.lockx;
        break;
    }
    set_origin(cps, tps, wy, wx);
    if (cfg.quad == QUAD_LOCK &&
        (cpx < cps->wxh || cpx >= cps->wxh + cols || cpy < cps->wyh || cpy >= cps->wyh + rows)) {
      cpx = cps->wxh + cols - 1;
      cpy = cps->wyh + rows - 1;
      cflen = 0;
    }
    if (cfg.dbg_ps >= 3)
      db_log("cps2tps 3: cpx=%d cpy=%d cflen=%d wyh=%d wxh=%d", cpx, cpy, cflen, cps->wyh, cps->wxh);
  }
  pull_back(cps, tps);
  bld_tps("std", cps, tps, cpy, cpx, cflen);
  return 0;
}

void bld_tps(const char* label, p52_cps* cps, tps_rec* tps, int cpy, int cpx, int cflen) {
  const ps_settings& cfg = ps_cfg();
  if (cfg.dbg_ps >= 3) db_log("bld_tps (%s): cpy=%d cpx=%d cflen=%d", label, cpy, cpx, cflen);
  int rows = tps->rows, cols = tps->cols;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      int hy = cps->wyh + r, hx = cps->wxh + c, t = r * cols + c;
      uint8_t ch = ' ', a = 0;
      if (hy < cps->ysz && hx < cps->xsz) {
        int p = hy * cps->xsz + hx;
        a = cps->attr[p];
        if (!(a & 0x01))
          ch = ' ';
        else if ((a & 0x04) && cps->text[p] == ' ')
          ch = '_';
        else
          ch = static_cast<uint8_t>(cps->text[p]);
        if (!cfg.rvid) a = static_cast<uint8_t>(a & ~0x22);
      }
      tps->text[t] = ch;
      if (tps->attrs) tps->attrs[t] = a;
    }
  tps->cur_field = 0;
  tps->field_count = 1;
  tps->bell_count = static_cast<int16_t>(cps->b);
  int fy = cpy - cps->wyh + 1, fx = cpx - cps->wxh + 1, sz = cflen, flags = 0;
  if (cflen > 0 && cps->nif > 0 && cps->cif < cps->nif) {
    uint8_t flg = cps->fields[cps->cif].flg;
    if (flg & 0x01) flags |= TPS_FLD_ECHO;
    if (cfg.rvid && (flg & 0x22)) flags |= TPS_FLD_EXT;
    if (flg & 0x40) flags |= TPS_FLD_MODE2;
  }
  bool adj = false;
  if (fx < 1 || fx > cols) fx = 1, sz = 0, adj = true;
  if (fy < 1 || fy > rows) fy = 1, sz = 0, adj = true;
  if (sz < 0) sz = 0, adj = true;
  if (sz > 64) sz = 64, adj = true;
  if (adj) db_log("bld_tps WARNING: adjusted parms fy=%d fx=%d sz=%d", fy, fx, sz);
  tps->fields[0] = {static_cast<int16_t>(fy), static_cast<int16_t>(fx), static_cast<int16_t>(sz),
                    static_cast<int16_t>(flags)};
  if (cfg.dbg_ps >= 3) {
    cps_dump(label, cps);
    tps_dump(tps);
  }
  if (p52m().dbcs_seen) {
    ps_adj_dbcs(cps, tps);
    ps().dbcs_shown = true;
  }
  if (ps().dbcs_shown || cfg.pollute) stp_invalidate(&ps().shown);
}

void tps_from_origin(p52_cps* cps, tps_rec* tps, int wset, int cof, int hlp) {
  (void)wset;
  cps->wyh = cps->wxh = 0;
  int cpy = 0, cpx = 0, len = 0;
  if (!cof && cps->nif > 0 && cps->cif < cps->nif) {
    cpy = cps->fields[cps->cif].fy;
    cpx = cps->fields[cps->cif].fx;
    len = hlp ? 0 : cps->fields[cps->cif].fsz;
  }
  bld_tps("tsf", cps, tps, cpy, cpx, len);
}

void ps_adj_dbcs(p52_cps* cps, tps_rec* tps) {
  const uint8_t* sh = p52_shadow();
  int rows = tps->rows, cols = tps->cols;
  tps_rec& shown = ps().shown;
  for (int r = 0; r < rows; ++r) {
    int hy = cps->wyh + r;
    if (hy >= cps->ysz) break;
    int base = hy * cps->xsz;
    for (int x = 0; x < cps->xsz;) {
      if (!sh[base + x]) {
        ++x;
        continue;
      }
      int s = x;
      while (x < cps->xsz && sh[base + x]) ++x;
      int len = x - s;
      if (ps_cfg().dbg_ps >= 3)
        db_log("adj_dbcs: wxh=%d dby=%d dbx=%d dblen=%d tpy=%d tpxsz=%d", cps->wxh, hy, s, len, r, cols);
      for (int p = s; p < x; ++p)
        if (p >= cps->wxh && p < cps->wxh + cols && shown.text) shown.text[r * cols + p - cps->wxh] = TPS_UNKNOWN;
      int right = cps->wxh + cols;
      if (s < right && x > right && ((right - s) % 2) == 1) {
        if (ps_cfg().dbg_ps >= 3) db_log("ps_adj_dbcs: y=%d right margin", hy);
        tps->text[r * cols + cols - 1] = ' ';
      }
      if (s < cps->wxh && x > cps->wxh && ((cps->wxh - s) % 2) == 1) {
        if (ps_cfg().dbg_ps >= 3) db_log("ps_adj_dbcs: y=%d left margin", hy);
        tps->text[r * cols] = ' ';
      }
    }
  }
}

void ps_row_move(p52_cps* cps, int from, int to, int count, int move_blank) {
  int xsz = cps->xsz, size = cps->size;
  if (from < 0 || to < 0 || count <= 0) return;
  int src = from * xsz, dst = to * xsz, n = count * xsz;
  if (src >= size || dst >= size) return;
  if (!move_blank) {
    bool blank = true;
    for (int i = 0; i < n && src + i < size; ++i)
      if (cps->text[src + i] != ' ') blank = false;
    if (blank) {
      if (ps_cfg().dbg_ps >= 3) db_log("%s", "ps_row_move: all blank");
      return;
    }
  }
  if (ps_cfg().dbg_ps >= 3) db_log("ps_row_move: %d -> %d count=%d (%d->%d)", from, to, count, src, dst);
  for (int i = 0; i < n && src + i < size && dst + i < size; ++i) {
    cps->text[dst + i] = cps->text[src + i];
    cps->attr[dst + i] = cps->attr[src + i];
  }
}

int tps_get_cmd(const p52_cps* cps, const tps_rec* tps, uint8_t* buf, int cap, bool with_data) {
  if (tps->field_count < 1) return 0;
  const tps_field& f = tps->fields[tps->cur_field];
  char data[91] = {};
  int n = 0;
  if (with_data) {
    int max = f.size < 90 ? f.size : 90;
    int hy = cps->wyh + f.row - 1, hx = cps->wxh + f.col - 1;
    for (; n < max && hy < cps->ysz && hx + n < cps->xsz; ++n) {
      char c = cps->text[hy * cps->xsz + hx + n];
      data[n] = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  int prev = -1;
  if (f.flags & TPS_FLD_MODE2) prev = tip_set_inmode(2);
  int r;
  size_t c = static_cast<size_t>(cap);
  if (!(f.flags & TPS_FLD_ECHO))
    r = tip_enc_get_noecho(buf, c, f.row, f.col, f.size);
  else if (f.flags & TPS_FLD_EXT)
    r = tip_enc_get_ext(buf, c, f.row, f.col, f.size, data, static_cast<size_t>(n));
  else if (with_data)
    r = tip_enc_get_text(buf, c, f.row, f.col, f.size, data);
  else
    r = tip_enc_get(buf, c, f.row, f.col, f.size);
  if (prev >= 0) tip_set_inmode(prev);
  return r;
}

namespace {
int fld_span(const tps_rec* tps, int* start) {
  const tps_field& f = tps->fields[tps->cur_field];
  int sz = f.size < 1 ? 1 : f.size;
  if (sz > tps->cols) sz = tps->cols;
  *start = (f.row - 1) * tps->cols + (f.col - 1);
  int n = sz + 1;
  if (*start < 0) return 0;
  if (*start + n > tps->size) n = tps->size - *start;
  return n < 0 ? 0 : n;
}
}  // namespace

void tps_update(const uint8_t* data, int len, tps_rec* tps) {
  if (tps->field_count < 1 || !(tps->fields[tps->cur_field].flags & TPS_FLD_ECHO) || !tps->text) return;
  int s = 0, n = fld_span(tps, &s);
  for (int i = 0; i < n; ++i) {
    uint8_t* a = tps->attrs ? &tps->attrs[s + i] : nullptr;
    bool marked = a && (*a & 0x34);
    if (i < len) {
      tps->text[s + i] = marked ? 0 : data[i];
      if (marked) *a = 0;
    } else if (marked) {
      tps->text[s + i] = ' ';
      *a = 0;
    }
  }
}

void tps_clear_fld(tps_rec* tps) {
  if (tps->field_count < 1 || !(tps->fields[tps->cur_field].flags & TPS_FLD_ECHO) || !tps->text) return;
  int s = 0, n = fld_span(tps, &s);
  for (int i = 0; i < n; ++i)
    if (tps->attrs && (tps->attrs[s + i] & 0x34)) tps->text[s + i] = tps->attrs[s + i] = 0;
}

void cps_dump(const char* label, const p52_cps* cps) {
  db_log("CPS(%s): nif=%d cif=%d wyh=%d wxh=%d ysz=%d xsz=%d b=%d", label, cps->nif, cps->cif, cps->wyh, cps->wxh,
         cps->ysz, cps->xsz, cps->b);
  for (int i = 0; i < cps->nif && i < P52_FMTS; ++i)
    db_log("CPS: fy=%d fx=%d fsz=%d flg=%02X", cps->fields[i].fy, cps->fields[i].fx, cps->fields[i].fsz,
           cps->fields[i].flg);
  if (ps_cfg().dbg_ps >= 7)
    for (int r = 0; r < cps->ysz; ++r) {
      char line[3 * 132 + 1];
      int k = 0;
      for (int c = 0; c < cps->xsz && c < 132; ++c) {
        unsigned char ch = static_cast<unsigned char>(cps->text[r * cps->xsz + c]);
        if (ps_cfg().dbg_ps >= 8 && (ch < 0x20 || ch > 0x7E))
          k += std::snprintf(line + k, sizeof line - static_cast<size_t>(k), "%02X", ch);
        else
          line[k++] = (ch < 0x20 || ch > 0x7E) ? '.' : static_cast<char>(ch);
        if (k > 3 * 130) break;
      }
      line[k] = 0;
      db_log("%2d |%s|", r + 1, line);
    }
}

void tps_dump(const tps_rec* tps) {
  const tps_field& f = tps->fields[0];
  db_log("TPS: f=%d y=%d x=%d sz=%d a=%02X ysz=%d xsz=%d b=%d", tps->field_count, f.row, f.col, f.size, f.flags,
         tps->rows, tps->cols, tps->bell_count);
  if (ps_cfg().dbg_ps >= 7)
    for (int r = 0; r < tps->rows; ++r) {
      char line[TPS_MAX_CELLS + 1];
      int c = 0;
      for (; c < tps->cols; ++c) {
        uint8_t ch = tps->text[r * tps->cols + c];
        line[c] = (ch < 0x20 || ch > 0x7E) ? '.' : static_cast<char>(ch);
      }
      line[c] = 0;
      db_log("%2d |%s|", r + 1, line);
      if (ps_cfg().dbg_ps >= 11 && tps->attrs) {
        for (c = 0; c < tps->cols; ++c) line[c] = static_cast<char>(0x40 + (tps->attrs[r * tps->cols + c] & 0x3F));
        db_log("   |%s|", line);
      }
    }
}

int cps_scn_attr(int flags) {
  int a = (flags & 0x01) ? 0xC0 : 0xCC;
  if (flags & 0x02) a |= 0x08;
  return a;
}

std::vector<scn_field> cps_scn_fields(const p52_cps* cps) {
  std::vector<scn_field> out;
  const int n = cps->nif < P52_FMTS ? cps->nif : P52_FMTS;
  for (int i = 0; i < n; ++i) {
    const p52_cps_field& f = cps->fields[i];
    out.push_back({i, f.fy * cps->xsz + f.fx, f.fsz, cps_scn_attr(f.flg)});
  }
  return out;
}
