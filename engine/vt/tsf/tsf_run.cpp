// The screen formatter's run time (see tsf_run.h): identification of the
// host screen, location of the host cursor on a page, page filling and
// paging, page filters and the terminal records of a formatted page.
//
// Screen numbers kept here are the file's screen indexes (slots 0 to 190);
// the pages and fields always come from the detail slot, into which the
// identified screen is loaded on demand. Every host-field and terminal-field
// reference of the model is checked against the page's counts, and every
// position against the presentation space it reads or writes.
#include "tsf_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dblog.h"
#include "eng_services.h"
#include "tip.h"

namespace {

struct rt_state {
  tsf_state s;
  tsf_engine e;
  int last_exit = 0;   // the last filtered page has an exit filter
  int located_page = -1, located_field = 0;  // where the host cursor was found
  int moving = 0;      // the engine is moving the host cursor for tsf_host
};

// Marks the engine's cursor move in progress for its duration.
struct move_guard {
  explicit move_guard(int& f) : flag(f) { flag = 1; }
  ~move_guard() { flag = 0; }
  move_guard(const move_guard&) = delete;
  move_guard& operator=(const move_guard&) = delete;
  int& flag;
};

rt_state& R() {
  static rt_state r;
  return r;
}

int level() { return tsf_get_debug() & 0xFF; }
bool detail() { return (tsf_get_debug() & 0x100) != 0; }

tsf_screen* detail_screen(tsf_model* m) {
  if (!m || m->detail_index < 0) return nullptr;
  return m->slots[TSF_DETAIL].get();
}

struct tsf_page* page_of(tsf_model* m, int p) {
  tsf_screen* sd = detail_screen(m);
  if (!sd || p < 0 || p >= static_cast<int>(sd->pages.size()) || p >= sd->pages_read) return nullptr;
  return &sd->pages[static_cast<size_t>(p)];
}

int host_count(const struct tsf_page* pg) {
  return std::min<int>({pg->host_used, static_cast<int>(pg->host.size()), TSF_MAX_FIELDS});
}
int term_count(const struct tsf_page* pg) {
  return std::min<int>({pg->term_used, static_cast<int>(pg->term.size()), TSF_MAX_FIELDS});
}
int kind(const tsf_field& f) { return f.flags & 7; }
bool is_input(const tsf_field& f) { return kind(f) == TSF_TFD_INPUT; }

bool page_has_input(const struct tsf_page* pg) {
  if (!pg) return false;
  for (int i = 0; i < term_count(pg); ++i)
    if (is_input(pg->term[static_cast<size_t>(i)])) return true;
  return false;
}

// The host text of a cell for the page: characters below 32 show as blanks.
uint8_t shown(uint8_t c) { return c < 32 ? ' ' : c; }

bool partial() { return R().e.style == TSF_STYLE_VT && R().e.cmode != 0; }

// Where a cursor at row y, column x stands in a host field of `len` cells at
// (row, col): 0 on its first cell; where fields are entered anywhere
// (partial()), the offset of a later cell of the field on the same row; -1
// elsewhere.
int offset_in_field(int row, int col, int len, int y, int x) {
  if (row != y) return -1;
  if (x == col) return 0;
  return partial() && x > col && x < col + len ? x - col : -1;
}

bool rule_matches(const tsf_id& id, const ps_rec* cps, int previous, int screen, int rule) {
  const int psz = std::min<int>(cps->psz, static_cast<int>(cps->chars.size()));
  switch (id.kind) {
    case TSF_ID_FIELD: {
      const int len = id.dlen;
      for (int i = 0; i < cps->nif && i < WPS_MAX_FIELDS; ++i) {
        const ps_field& f = cps->flds[i];
        if (detail())
          db_log("tsf_ident INP: itb[%d],fy=%d,fx=%d,fsz=%d id[%d],y=%d,x=%d,dsz=%d (%d)", i, f.fy, f.fx, f.fsz, rule,
                 id.row, id.col, len, screen);
        if (f.fy != id.row) continue;
        if (f.fx == id.col && f.fsz == len) return true;
        if (partial() && f.fx > id.col) {
          // A field that ends where the rule's field ends; entry 0 (the
          // field at the cursor) carries the cursor column and the length
          // of the whole field it lies in.
          if (f.fx + f.fsz == id.col + len) return true;
          if (i == 0 && f.fx < id.col + len && f.fsz == len) return true;
        }
      }
      return false;
    }
    case TSF_ID_STRING: {
      const int n = static_cast<int>(id.data.size());
      if (n == 0) return true;
      const int at = id.row * cps->xsz + id.col;
      if (id.col >= cps->xsz || at < 0 || at + n > psz) return false;
      return std::memcmp(cps->chars.data() + at, id.data.data(), static_cast<size_t>(n)) == 0;
    }
    case TSF_ID_BLANK: {
      for (int i = 0; i < psz; ++i)
        if (cps->chars[static_cast<size_t>(i)] > 32) return false;
      return id.value == previous;
    }
    default:
      if (detail()) db_log("tsf_ident UNDEFINED flag %02X", id.kind);
      return false;
  }
}

// Copies n characters of the host space from `from` into the page at `to`,
// both bounded.
void copy_host(const ps_rec* cps, int from, ps_rec* page, int to, int n) {
  const int hsz = std::min<int>(cps->psz, static_cast<int>(cps->chars.size()));
  const int psz = std::min<int>(page->psz, static_cast<int>(page->chars.size()));
  for (int k = 0; k < n; ++k) {
    if (to + k < 0 || to + k >= psz) break;
    uint8_t c = (from + k >= 0 && from + k < hsz) ? cps->chars[static_cast<size_t>(from + k)] : ' ';
    page->chars[static_cast<size_t>(to + k)] = shown(c);
  }
}

void blank_span(ps_rec* page, int to, int n) {
  const int psz = std::min<int>(page->psz, static_cast<int>(page->chars.size()));
  for (int k = 0; k < n && to + k < psz; ++k)
    if (to + k >= 0) page->chars[static_cast<size_t>(to + k)] = ' ';
}

// Position of a terminal field in the page, -1 when it lies outside.
int page_pos(const ps_rec* page, const tsf_field& f) {
  if (f.row >= page->ysz || f.col >= page->xsz) return -1;
  return f.row * page->xsz + f.col;
}

// Fills the page record with the current page; `hilite_rule` applies the
// highlight of the host field at the cursor (a refresh, not paging).
void fill_page(tsf_model* m, ps_rec* page, const ps_rec* cps, bool hilite_rule) {
  rt_state& r = R();
  const int psz = std::min<int>(page->psz, static_cast<int>(page->chars.size()));
  for (int i = 0; i < psz; ++i) {
    page->chars[static_cast<size_t>(i)] = ' ';
    if (static_cast<size_t>(i) < page->attrs.size()) page->attrs[static_cast<size_t>(i)] = 0;
  }
  page->nif = 0;
  page->cif = 0;
  page->flds[0] = ps_field{};
  page->belln = cps->belln;
  struct tsf_page* pg = page_of(m, r.s.page);
  if (!pg) return;
  const int nh = host_count(pg), nt = term_count(pg);
  bool hilite = false;
  if (r.s.field >= 0 && r.s.field < nt) {
    const tsf_field& cur = pg->term[static_cast<size_t>(r.s.field)];
    if (cur.link != TSF_LINK_NONE) {
      if (cur.link >= nh) {
        db_log("tsf_set_term: WARNING: bad map fd=%d nhfd=%d map=%d", r.s.field, nh, cur.link);
      } else if (hilite_rule) {
        const tsf_field& h = pg->host[cur.link];
        const ps_field& c = cps->flds[std::clamp<int>(cps->cif, 0, WPS_MAX_FIELDS - 1)];
        if (h.row == c.fy && c.fx >= h.col && c.fx < h.col + std::max<int>(1, h.dlen) && (c.flg & WPS_FLG_HILITE)) {
          hilite = true;
          if (level()) db_log("tsf: HILITE fd=%d set", r.s.field);
        }
      }
    }
  }
  for (int i = 0; i < nt; ++i) {
    const tsf_field& t = pg->term[static_cast<size_t>(i)];
    const int at = page_pos(page, t);
    if (kind(t) == TSF_TFD_TEXT) {
      if (detail()) db_log("tsf_set_term: DTA tfd=%d pos=%d dsz=%d (%s)", i, at, t.dlen, t.data.c_str());
      if (at < 0) continue;
      const int n = std::min<int>(t.dlen, static_cast<int>(t.data.size()));
      for (int k = 0; k < n && at + k < psz; ++k) page->chars[static_cast<size_t>(at + k)] = shown(static_cast<uint8_t>(t.data[static_cast<size_t>(k)]));
      continue;
    }
    if (kind(t) != TSF_TFD_INPUT && kind(t) != TSF_TFD_OUTPUT) continue;
    if (detail()) db_log("tsf_set_term: INP/CUR tfd=%d flag=%d map=%d", i, t.flags, t.link);
    if (t.link == TSF_LINK_NONE || t.link >= nh) {
      db_log("tsf_set_term: bad map value: fd=%d nhfd=%d map=%d", i, nh, t.link);
      continue;
    }
    const tsf_field& h = pg->host[t.link];
    const int from = h.row * cps->xsz + h.col;
    if (detail()) db_log("tsf_set_term: %s hfd=%d pos=%d dsz=%d", is_input(t) ? "INP" : "CUR", t.link, from, t.dlen);
    if (at < 0) continue;
    if (h.col < cps->xsz) copy_host(cps, from, page, at, t.dlen);
    if (is_input(t) && !(t.flags & TSF_TFD_SHOW)) blank_span(page, at, t.dlen);
  }
  if (r.s.field < 0 || r.s.field >= nt || !is_input(pg->term[static_cast<size_t>(r.s.field)])) {
    if (hilite_rule) return;
    db_log("tsf_page: pg=%d no input fields", r.s.page);
    return;
  }
  const tsf_field& f = pg->term[static_cast<size_t>(r.s.field)];
  ps_field& pf = page->flds[0];
  pf.fy = f.row;
  pf.fx = f.col;
  pf.fsz = std::max<int16_t>(1, f.dlen);
  pf.flg = static_cast<int16_t>(((f.flags & TSF_TFD_SHOW) ? WPS_FLG_ECHO : 0) + (hilite ? WPS_FLG_HILITE : 0));
  page->nif = 1;
  if (hilite_rule) {
    if (level()) db_log("tsf_set_term: fld=%d y=%d x=%d sz=%d flag=%d", r.s.field, pf.fy, pf.fx, pf.fsz, pf.flg);
  } else if (detail()) {
    db_log("tsf_page: fld=%d y=%d x=%d sz=%d", r.s.field, pf.fy, pf.fx, pf.fsz);
  }
}

// The first input field of a page, or 0.
int first_input(const struct tsf_page* pg) {
  if (!pg) return 0;
  for (int i = 0; i < term_count(pg); ++i)
    if (is_input(pg->term[static_cast<size_t>(i)])) return i;
  return 0;
}

// The first terminal field of page p that shows host field h, or -1.
int field_showing(const struct tsf_page* pg, int h) {
  for (int i = 0; i < term_count(pg); ++i) {
    const tsf_field& t = pg->term[static_cast<size_t>(i)];
    if ((kind(t) == TSF_TFD_INPUT || kind(t) == TSF_TFD_OUTPUT) && t.link == h) return i;
  }
  return -1;
}

// Every input terminal field that names a host field: from the field after
// the current one on the current page round to the current one.
std::vector<tsf_srch> search_table(tsf_model* m, int cols) {
  std::vector<tsf_srch> t;
  tsf_screen* sd = detail_screen(m);
  if (!sd) return t;
  const int np = std::min<int>(sd->pages_read, static_cast<int>(sd->pages.size()));
  if (np <= 0) return t;
  const int cp = std::clamp(R().s.page, 0, np - 1);
  const int cf = R().s.field;
  auto add = [&](int p, int from, int to) {
    struct tsf_page* pg = &sd->pages[static_cast<size_t>(p)];
    const int nh = host_count(pg);
    for (int i = std::max(0, from); i < std::min(to, term_count(pg)); ++i) {
      const tsf_field& f = pg->term[static_cast<size_t>(i)];
      if (!is_input(f) || f.link == TSF_LINK_NONE || f.link >= nh) continue;
      const tsf_field& h = pg->host[f.link];
      t.push_back({h.row * cols + h.col, i, p, h.dlen});
      if (level() > 7) db_log("SrchTbl %d: %d/%d.%d", static_cast<int>(t.size()) - 1, t.back().pos, p, i);
    }
  };
  add(cp, cf + 1, TSF_MAX_FIELDS);
  for (int k = 1; k < np; ++k) add((cp + k) % np, 0, TSF_MAX_FIELDS);
  add(cp, 0, cf + 1);
  return t;
}

void remember_located(int page, int field) {
  R().located_page = page;
  R().located_field = field;
}

// The model's copy of the position (read by tsf_scan_key).
void publish(tsf_model* m) {
  if (!m) return;
  m->cur_page = R().s.page;
  m->cur_field = R().s.field;
}

}  // namespace

void tsf_rt_set_engine(const tsf_engine& e) {
  R().e = e;
  R().s.style = e.style;
}
tsf_engine& tsf_rt_engine() { return R().e; }
const tsf_state& tsf_rt_state() { return R().s; }
void tsf_rt_reset() {
  rt_state& r = R();
  tsf_engine keep = r.e;
  r = rt_state{};
  r.e = keep;
  r.s.style = keep.style;
}
void tsf_clear_wrap() { R().s.wrap_mark = 0; }
void tsf_rt_set_position(tsf_model* m, int page, int field) {
  tsf_state& s = R().s;
  if (s.screen < 0 || !page_of(m, page)) return;
  s.page = page;
  s.field = field;
  publish(m);
}

std::string tsf_filter_path(const char* tsf_path) {
  std::string p = tsf_path ? tsf_path : "";
  if (p.size() < 4) return {};
  return p.substr(0, p.size() - 4) + ".fsc";
}

std::string tsf_filter_label(int screen, int page, int leaving) {
  char b[48];
  std::snprintf(b, sizeof b, "filter %d,%d,%d;", screen + 1, page + 1, leaving);
  return b;
}

int tsf_ident(const ps_rec* cps, tsf_model* m, int* screen) {
  if (!cps || !m || !screen || cps->xsz <= 0) return 0;
  const int previous = *screen;
  const int count = std::min(m->screen_count(), TSF_MAX_SCREENS);
  int best = -1, best_n = 0;
  for (int i = 0; i < count; ++i) {
    const tsf_screen* sd = m->slots[static_cast<size_t>(i)].get();
    if (!sd) continue;
    const int nr = std::min({static_cast<int>(sd->nids), sd->ids_read, TSF_MAX_IDS});
    int n = 0;
    for (; n < nr; ++n)
      if (!rule_matches(sd->ids[static_cast<size_t>(n)], cps, previous, i, n)) break;
    if (detail()) db_log("tsf_ident: screen=%d ids=%d", i, n);
    if (n == nr && n > 0 && n > best_n) {
      best = i;
      best_n = n;
    }
  }
  if (best < 0) return 0;
  if (m->detail_index != best) {
    if (level() == 8) db_log("tsf_ident SD %d OFF %ld", best, m->slots[static_cast<size_t>(best)]->file_pos);
    if (tsf_load_screen(m, best) < 0) {
      char err[256];
      tsf_error(m, err, sizeof err);
      db_log("tsf_ident: screen %d not loaded: %s", best, err);
      return 0;
    }
  }
  *screen = best;
  return 1;
}

int tsf_host(tsf_model* m, ps_rec* cps, ps_rec* page) {
  rt_state& r = R();
  tsf_state& s = r.s;
  // The engine parses the host's answers while it moves the cursor, and
  // parsing refreshes the terminal, which calls in here again. That inner
  // call leaves the state to the move in progress and starts no move of
  // its own (moves inside moves, as deep as the host keeps answering): it
  // reports the cursor as not located, so the refresh meanwhile shows the
  // window view.
  if (r.moving) {
    if (level()) db_log("tsf_host: move in progress");
    return -1;
  }
  if (level()) db_log("tsf_host: begin");
  int result = -1;
  int sd = s.screen;
  if (!m || !cps || !page || !tsf_ident(cps, m, &sd)) {
    s.screen = -1;
    s.page = -1;
  } else {
    if (sd != s.screen) {
      s.page = 0;
      s.field = 0;
      r.located_page = -1;
    }
    s.screen = sd;
    if (s.page < 0) s.page = 0;
    s.input_page = m->slots[TSF_DETAIL]->x;
    const ps_field& cur = cps->flds[std::clamp<int>(cps->cif, 0, WPS_MAX_FIELDS - 1)];
    const int y = cur.fy, x = cur.fx;
    if (level() > 2) db_log("tsf_host: searching pages of screen %d for y=%d x=%d", s.screen, y, x);
    tsf_screen* dsd = detail_screen(m);
    const int np = dsd ? std::min<int>(dsd->pages_read, static_cast<int>(dsd->pages.size())) : 0;
    bool located = false;
    s.hilite = 0;
    for (int p = 0; p < np && !located; ++p) {
      struct tsf_page* pg = &dsd->pages[static_cast<size_t>(p)];
      for (int h = 0; h < host_count(pg) && !located; ++h) {
        const tsf_field& hf = pg->host[static_cast<size_t>(h)];
        const int off = offset_in_field(hf.row, hf.col, hf.dlen, y, x);
        if (off < 0) {
          if (level() == 8) db_log("tsf_host: fld %d no map %d/%d %d/%d %d/%d", h, hf.row, y, hf.col, x, hf.dlen, off);
          continue;
        }
        const int t = field_showing(pg, h);
        if (t < 0) continue;
        s.page = p;
        s.field = t;
        s.offset = off;
        located = true;
        if (cur.flg & WPS_FLG_HILITE) s.hilite = 1;
        if (s.style == TSF_STYLE_3270) {
          if (level()) db_log("tsf_host (3270): s=%d p=%d y,x=%d,%d mapped", s.screen, p, y, x);
        } else if (level()) {
          db_log("tsf_host: y,x=%d,%d mapped", y, x);
        }
      }
      if (!located && level()) {
        if (s.style == TSF_STYLE_3270) db_log("tsf_host (3270): pg=%d y,x=%d,%d not mapped", p, y, x);
        else db_log("tsf_host: pg=%d y,x=%d,%d not mapped", p, y, x);
      }
    }
    if (!located) {
      struct tsf_page* pg = page_of(m, s.page);
      s.offset = 0;
      if (!page_has_input(pg)) {
        db_log("tsf_host: no input fields on formatted page");
        s.field = 0;
        located = pg != nullptr;
      } else {
        db_log("tsf_host: fld %d,%d not mapped any page", y, x);
        std::vector<tsf_srch> table = search_table(m, cps->xsz);
        if (s.style == TSF_STYLE_3270) {
          move_guard busy(r.moving);
          for (const tsf_srch& e : table) {
            struct tsf_page* tp = page_of(m, e.page);
            const tsf_field& h = tp->host[tp->term[static_cast<size_t>(e.field)].link];
            if (level() > 1) db_log("tsf_host: moving to hfd=%d %d,%d", tp->term[static_cast<size_t>(e.field)].link, h.row, h.col);
            if (r.e.move_to && r.e.move_to(h.row, h.col) == 1) {
              s.page = e.page;
              s.field = e.field;
              located = true;
              break;
            }
          }
          if (!located) db_log("tsf_host: move search failed");
        } else if (!r.e.has_move_seq || !r.e.move2pos) {
          db_log("tsf_host: move sequence undefined sd=%d pg=%d", s.screen, s.page);
        } else {
          db_log("tsf_host: begin move pg=%d fd=%d key=%s<", s.page, s.field, r.e.move_key ? r.e.move_key : "");
          int idx = -1;
          if (!table.empty()) {
            move_guard busy(r.moving);
            idx = r.e.move2pos(table.data(), static_cast<int>(table.size()));
          }
          if (idx >= 0 && idx < static_cast<int>(table.size())) {
            const tsf_srch& e = table[static_cast<size_t>(idx)];
            s.page = e.page;
            s.field = e.field;
            located = true;
            // In character mode the move may end inside the field: the
            // terminal's one-character get then goes where the host cursor
            // is, as for a cursor found inside a field without a move.
            const ps_field& now = cps->flds[std::clamp<int>(cps->cif, 0, WPS_MAX_FIELDS - 1)];
            const int off =
                cps->xsz > 0 ? offset_in_field(e.pos / cps->xsz, e.pos % cps->xsz, e.len, now.fy, now.fx) : -1;
            if (off > 0) s.offset = off;
          }
        }
      }
    }
    if (located) {
      remember_located(s.page, s.field);
      tsf_set_term(m, page, cps);
      db_log("tsf_host: located sd=%d pg=%d fd=%d hi=%d", s.screen, s.page, s.field, s.hilite);
      result = 1;
    } else {
      db_log("tsf_host: can't locate %d,%d", y, x);
      s.screen = -1;
      s.page = -1;
    }
  }
  if (s.screen != s.last_screen || s.page != s.last_page) {
    if (r.last_exit && s.last_screen >= 0) tsf_filter(m, s.last_screen, s.last_page, 1);
    s.last_screen = s.screen;
    s.last_page = s.page;
    struct tsf_page* pg = s.screen >= 0 ? page_of(m, s.page) : nullptr;
    r.last_exit = pg && pg->filt2 ? 1 : 0;
    if (pg && pg->filt1) tsf_filter(m, s.screen, s.page, 0);
  }
  publish(m);
  if (level()) db_log("tsf_host: end");
  return result;
}

void tsf_set_term(tsf_model* m, ps_rec* page, const ps_rec* cps) {
  if (!m || !page || !cps) return;
  fill_page(m, page, cps, true);
}

void tsf_page(tsf_model* m, const ps_rec* cps, ps_rec* page, int up) {
  rt_state& r = R();
  tsf_state& s = r.s;
  db_log("tsf_page: cursd=%d curpg=%d (page %s)", s.screen, s.page, up ? "up" : "down");
  if (!m || !cps || !page || s.screen < 0 || s.page < 0) return;
  int np = 0;
  if (tsf_screen* sd = detail_screen(m)) np = std::min<int>(sd->pages_read, static_cast<int>(sd->pages.size()));
  int to = s.page;
  if (up) {
    if (s.page > 0) to = s.page - 1;
  } else if (s.page + 1 < np) {
    struct tsf_page* next = page_of(m, s.page + 1);
    if (next && (term_count(next) > 0 || host_count(next) > 0)) to = s.page + 1;
  }
  if (to != s.page) {
    s.page = to;
    // Back on the page of the host cursor its field is current again;
    // elsewhere the page's first input field.
    s.field = to == r.located_page ? r.located_field : first_input(page_of(m, to));
  }
  publish(m);
  fill_page(m, page, cps, false);
}

void tsf_filter(tsf_model* m, int screen, int page, int leaving) {
  rt_state& r = R();
  if (!m) return;
  bool running = r.e.script_running && r.e.script_running();
  if (running && leaving) return;
  std::string path = tsf_filter_path(m->path.c_str());
  int64_t size = 0;
  if (path.empty() || eng_svc().stat_file(path.c_str(), &size) != 0) return;
  std::string label = tsf_filter_label(screen, page, leaving);
  if (level()) db_log("tsf_filter: %s%s", running ? "next " : "", label.c_str());
  if (r.e.script_start) r.e.script_start(path.c_str(), label.c_str());
}

int tsf_gen(const ps_rec* page_in, uint8_t* out, int cap) {
  rt_state& r = R();
  if (level() > 1) db_log("tsf_gen");
  if (!page_in || !out || cap <= 0) return -1;
  ps_rec& page = const_cast<ps_rec&>(*page_in);
  tps_rec& nps = wps_tps_new();
  tps_rec& shown = wps_tps_shown();
  if (!nps.text || !shown.text) return -1;
  const bool has_field = page.nif > 0;
  const int form = tip_get_state().form;
  if (!has_field) {
    tip_set_form(3);
    page.flds[0] = ps_field{0, 0, 1, 0};
  }
  page.wyh = page.wxh = 0;
  page.cif = 0;
  wps_settings& w = wps_cfg();
  const int keep_formatted = w.formatted;
  w.formatted = 1;
  int n = 0;
  if (cps_2tps(&page, &nps) == 0) {
    if (r.e.fw_level >= 224 && !r.s.wrap_mark && cap >= 4) {
      const uint8_t wrap[] = {'Y', 2, 'G', 1};
      std::memcpy(out, wrap, sizeof wrap);
      n = 4;
      r.s.wrap_mark = 1;
    }
    const tps_field f = nps.fields[0];
    const int noecho = (f.flags & TPS_FLD_ECHO) ? 0 : 1;
    if (r.e.cmode != 0) {
      int k = stp_gen(&nps, &shown, out + n, static_cast<size_t>(cap - n), 0);
      if (k > 0) n += k;
      int col = std::min<int>(f.col + r.s.offset, std::max<int>(1, nps.cols));
      k = noecho ? tip_enc_get_noecho(out + n, static_cast<size_t>(cap - n), f.row, col, 1)
                 : tip_enc_get(out + n, static_cast<size_t>(cap - n), f.row, col, 1);
      if (k > 0) n += k;
      if (r.e.field_shown) r.e.field_shown(f.row, col, 1, noecho);
    } else {
      int k = stp_gen(&nps, &shown, out + n, static_cast<size_t>(cap - n), 1);
      if (k > 0) n += k;
      if (r.e.field_shown) r.e.field_shown(f.row, f.col, f.size, noecho);
    }
  }
  w.formatted = keep_formatted;
  tip_set_form(form);
  return n;
}

int tsf_page_out(tsf_model* m, const ps_rec* cps, ps_rec* page, int up) {
  rt_state& r = R();
  if (level() > 1) db_log("tsf_page_out");
  if (!m || !cps || !page) return -1;
  tsf_page(m, cps, page, up);
  tps_rec& nps = wps_tps_new();
  tps_rec& shown = wps_tps_shown();
  if (!nps.text || !shown.text) return -1;
  const int form = tip_get_state().form;
  if (page->nif <= 0) page->flds[0] = ps_field{0, 0, 1, 0};
  page->wyh = page->wxh = 0;
  page->cif = 0;
  wps_settings& w = wps_cfg();
  const int keep_formatted = w.formatted;
  w.formatted = 1;
  cps_2tps(page, &nps);
  struct tsf_page* pg = page_of(m, r.s.page);
  const bool not_input = r.s.page != r.s.input_page;
  if (not_input || !page_has_input(pg) || page->nif <= 0) {
    if (r.e.dbg > 5) {
      if (not_input) db_log("TSF NOT CURRENT INPUT PAGE, DUMMIED (%d/%d)", r.s.page, r.s.input_page);
      else db_log("ZERO INPUT FLDS, DUMMIED");
    }
    nps.fields[0] = tps_field{1, 1, 1, 0};
    tip_set_form(3);
  }
  static uint8_t out[STP_OUT_MAX + 64];
  int n = stp_gen(&nps, &shown, out, sizeof out, 1);
  const tps_field f = nps.fields[0];
  if (r.e.field_shown) r.e.field_shown(f.row, f.col, f.size, (f.flags & TPS_FLD_ECHO) ? 0 : 1);
  w.formatted = keep_formatted;
  tip_set_form(form);
  if (n > 0 && r.e.send) return r.e.send(out, n);
  return n;
}
