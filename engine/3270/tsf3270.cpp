// The 3270 build's formatted input (see tsf3270.h): typed data into the
// page and the host space, the field and page keys, the modified host
// fields of a transmit, and the formatted-screen key table.
//
// Pages and fields come from the model's detail slot (the identified
// screen); the current page and field are the shared run time's
// (tsf_rt_state), moved with tsf_rt_set_position. Every field reference is
// checked against its page's counts and every cell against the space it
// writes.
#include "tsf3270.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dblog.h"
#include "tsf_run.h"

namespace {

struct fmt_state {
  int aeof = 0;
  int input_pos = 0;
};
fmt_state& F() {
  static fmt_state f;
  return f;
}

int level() { return tsf_get_debug() & 0xFF; }

// The model's page (tsf_page is also the run time's paging function).
using fmt_page = struct tsf_page;

tsf_screen* detail(tsf_model* m) {
  if (!m || m->detail_index < 0) return nullptr;
  return m->slots[TSF_DETAIL].get();
}
int page_count(tsf_model* m) {
  tsf_screen* sd = detail(m);
  return sd ? std::min<int>(sd->pages_read, static_cast<int>(sd->pages.size())) : 0;
}
fmt_page* page_at(tsf_model* m, int p) {
  tsf_screen* sd = detail(m);
  if (!sd || p < 0 || p >= page_count(m)) return nullptr;
  return &sd->pages[static_cast<size_t>(p)];
}
int terms(const fmt_page* pg) { return std::min<int>({pg->term_used, static_cast<int>(pg->term.size()), TSF_MAX_FIELDS}); }
int hosts(const fmt_page* pg) { return std::min<int>({pg->host_used, static_cast<int>(pg->host.size()), TSF_MAX_FIELDS}); }
bool is_input(const tsf_field& f) { return (f.flags & 7) == 1; }  // TSF_TFD_INPUT

// The host field an input terminal field shows, or null.
tsf_field* host_of(fmt_page* pg, int f) {
  if (f < 0 || f >= terms(pg)) return nullptr;
  const tsf_field& t = pg->term[static_cast<size_t>(f)];
  if (!is_input(t) || t.link == TSF_LINK_NONE || t.link >= hosts(pg)) return nullptr;
  return &pg->host[t.link];
}

// The next input field of the page after f, else the first of the page; -1
// when the page has none.
int wrap_field(const fmt_page* pg, int f) {
  const int n = terms(pg);
  for (int i = f + 1; i < n; ++i)
    if (is_input(pg->term[static_cast<size_t>(i)])) return i;
  for (int i = 0; i < n; ++i)
    if (is_input(pg->term[static_cast<size_t>(i)])) return i;
  return -1;
}

// Writes data into n cells of a space at `at`, bounded by the space;
// with `eof` the cells after the data become blanks.
void put_cells(ps_rec* ps, int at, int n, const char* data, int len, bool eof) {
  const int psz = std::min<int>(ps->psz, static_cast<int>(ps->chars.size()));
  for (int k = 0; k < n; ++k) {
    if (at + k < 0 || at + k >= psz) break;
    if (k < len)
      ps->chars[static_cast<size_t>(at + k)] = static_cast<uint8_t>(data[k]);
    else if (eof)
      ps->chars[static_cast<size_t>(at + k)] = ' ';
  }
}

// Step 1: the data into the page's terminal fields from f on, wrapping.
void term_page(fmt_page* pg, ps_rec* page, int f, const char* data, int len) {
  int used = 0, field = f;
  for (int guard = 0; guard <= terms(pg); ++guard) {
    const tsf_field& t = pg->term[static_cast<size_t>(field)];
    const int n = std::min<int>(t.dlen, len - used);
    const int at = t.row < page->ysz && t.col < page->xsz ? t.row * page->xsz + t.col : -1;
    if (at >= 0) put_cells(page, at, t.dlen, data + used, n, F().aeof != 0);
    if (F().aeof && level()) db_log("TERM PS EOF f=%d pos=%d", field, at);
    used += n;
    if (used >= len) return;
    if (level() > 4) db_log("TERM PS wrap on field %d: len=%d k=%d", field, len, used);
    const int next = wrap_field(pg, field);
    if (next < 0 || next == f) {
      db_log("ERROR: can't wrap TERM PS field");
      return;
    }
    field = next;
    if (level()) db_log("TERM PS wrap to field %d", field);
  }
}

// Step 2: the data into the host fields the terminal fields show, marking
// them modified, wrapping by the host fields' lengths.
void host_space(fmt_page* pg, ps_rec* cps, int f, const char* data, int len) {
  int used = 0, field = f;
  for (int guard = 0; guard <= terms(pg); ++guard) {
    tsf_field* h = host_of(pg, field);
    int n = 0;
    if (!h) {
      if (level() > 4) db_log("TERM PS f=%d: no HOST map", field);
      n = std::min<int>(pg->term[static_cast<size_t>(field)].dlen, len - used);
    } else {
      n = std::min<int>(h->dlen, len - used);
      if (len > 0) h->flags = static_cast<uint8_t>(h->flags | TSF_HFD_MODIFIED);
      const int at = h->col < cps->xsz ? h->row * cps->xsz + h->col : -1;
      if (at >= 0) F().input_pos = at;
      if (at >= 0) put_cells(cps, at, h->dlen, data + used, n, F().aeof != 0);
      if (F().aeof && used + n >= len && level()) db_log("HOST PS EOF f=%d pos=%d", field, at);
      if (level() > 4) db_log("HOST PS f=%d len=%d k=%d hflag=%02X", field, len, used + n, h->flags);
    }
    used += n;
    if (used >= len) return;
    const int next = wrap_field(pg, field);
    if (next < 0 || next == f) {
      db_log("ERROR: can't wrap HOST PS field");
      return;
    }
    field = next;
    if (level()) db_log("HOST PS wrap to field %d", field);
  }
}

// Tab (+1) or back tab (-1) to the next input field, across pages: after
// the last page comes page 0, before page 0 the last page. Tab traces the
// new and the old position before and after the move, back tab the
// position it ends on.
void tab(tsf_model* m, int dir) {
  const tsf_state& s = tsf_rt_state();
  struct spot {
    int page, field;
    bool input;
  };
  std::vector<spot> all;
  int here = -1;
  for (int p = 0; p < page_count(m); ++p) {
    const fmt_page* pg = page_at(m, p);
    for (int f = 0; f < terms(pg); ++f) {
      if (p == s.page && f == s.field) here = static_cast<int>(all.size());
      all.push_back({p, f, is_input(pg->term[static_cast<size_t>(f)])});
    }
  }
  const int from_page = s.page, from_field = s.field;
  if (dir > 0 && level()) db_log("tsf_term TAB: np=%d nf=%d p=%d f=%d", from_page, from_field, from_page, from_field);
  const int n = static_cast<int>(all.size());
  bool moved = false;
  for (int k = 1; here >= 0 && k < n && !moved; ++k) {
    const spot& to = all[static_cast<size_t>(((here + dir * k) % n + n) % n)];
    if (!to.input) continue;
    tsf_rt_set_position(m, to.page, to.field);
    moved = true;
  }
  if (here >= 0 && n > 0 && !moved) db_log("no next input field");
  const tsf_state& now = tsf_rt_state();
  if (dir > 0 && level()) db_log("tsf_term TAB: np=%d nf=%d p=%d f=%d", now.page, now.field, from_page, from_field);
  if (dir < 0 && level()) db_log("tsf_term BTB p=%d f=%d", now.page, now.field);
}

}  // namespace

int tsf_fmt_key(int code, std::string* name) {
  struct entry {
    int code;
    const char* name;
    int number;
  };
  static const entry table[] = {
      {280, "pa1", 24}, {281, "pa2", 25}, {282, "pa3", 26}, {283, "clear", 27}, {284, "sysreq", 28},
      {13, "enter", 29}, {291, "tab", 30}, {294, "down", 30}, {296, "right", 30}, {292, "baktab", 31},
      {293, "up", 31},   {295, "left", 31},  {300, "eof", 33}, {0, "noop", 34},
  };
  if (code >= 256 && code <= 279) {
    *name = "pf" + std::to_string(code - 255);
    return code - 256;
  }
  for (const entry& e : table)
    if (e.code == code) {
      *name = e.name;
      return e.number;
    }
  db_log("Unknown kcode %d set to KD_TAB", code);
  *name = "tab";
  return TSF_KEY_TAB;
}

void tsf_set_aeof(int on) { F().aeof = on; }
int tsf_get_aeof() { return F().aeof; }
void tsf_set_input_pos(int pos) { F().input_pos = pos; }
int tsf_get_input_pos() { return F().input_pos; }

int tsf_term(tsf_model* m, ps_rec* cps, ps_rec* page, const char* data, int key, std::vector<tsf_mdt>* sent) {
  const char* d = data ? data : "";
  int len = 0;
  while (d[len] && static_cast<uint8_t>(d[len]) >= 32) ++len;
  // The data up to its first control character, as the page takes it.
  const std::string shown(d, static_cast<size_t>(len));
  if (level()) db_log("tsf_term: begin: dta=%s< key=%d", shown.c_str(), key);
  const tsf_state& s = tsf_rt_state();
  fmt_page* pg = s.screen >= 0 ? page_at(m, s.page) : nullptr;
  if (!pg || !cps || !page) return -1;
  const int f = s.field;
  if (f >= 0 && f < terms(pg) && len > 0) {
    term_page(pg, page, f, d, len);
    host_space(pg, cps, f, d, len);
  }
  int result = 1;
  switch (key) {
    case TSF_KEY_TAB: tab(m, 1); break;
    case TSF_KEY_BACKTAB: tab(m, -1); break;
    case TSF_KEY_HOME:
      tsf_rt_set_position(m, s.page, 0);
      if (level()) db_log("HOME KEY field=%d", 0);
      break;
    case TSF_KEY_EOF: {
      if (level()) db_log("EOF key field=%d", f);
      if (tsf_field* h = host_of(pg, f); h && pg->term[static_cast<size_t>(f)].link < TSF_MAX_FIELDS) {
        const int at = h->col < cps->xsz ? h->row * cps->xsz + h->col : -1;
        if (at >= 0) put_cells(cps, at + len, h->dlen - len, "", 0, true);
        h->flags = static_cast<uint8_t>(h->flags | TSF_HFD_MODIFIED);
      }
      if (f >= 0 && f < terms(pg)) {
        const tsf_field& t = pg->term[static_cast<size_t>(f)];
        if (t.row < page->ysz && t.col < page->xsz) put_cells(page, t.row * page->xsz + t.col + len, t.dlen - len, "", 0, true);
      }
      break;
    }
    case TSF_KEY_NOOP:
      if (level()) db_log("NOOP KEY field=%d", f);
      break;
    default: {
      const int action = key >= 0 && key < TSF_PAGE_KEYS ? pg->keys[key] : -1;
      switch (action) {
        case TSF_ACT_NOOP:
          if (level()) db_log("NOOP");
          break;
        case TSF_ACT_XMIT: {
          if (level()) db_log("XMIT");
          std::vector<tsf_mdt> list;
          tsf_set_host(m, &list);
          if (sent) *sent = std::move(list);
          result = 0;
          break;
        }
        case TSF_ACT_PGUP:
          tsf_page(m, cps, page, 1);
          if (level()) db_log("PGUP page=%d", tsf_rt_state().page);
          break;
        case TSF_ACT_PGDN:
          tsf_page(m, cps, page, 0);
          if (level()) {
            // The page shown now, the pages, and that page's terminal and
            // host fields (page down goes only to a page that has some).
            const int now = tsf_rt_state().page;
            const fmt_page* shown_page = page_at(m, now);
            db_log("PGDN page=%d of %d (%d/%d)", now, page_count(m), shown_page ? terms(shown_page) : 0,
                   shown_page ? hosts(shown_page) : 0);
          }
          break;
        case TSF_ACT_EXIT:
          if (level()) db_log("EXIT");
          result = 2;
          break;
        default: db_log("Unknown key"); break;
      }
      break;
    }
  }
  if (result == 1) tsf_set_term(m, page, cps);
  if (level()) db_log("tsf_term: end: dta=%s< key=%d", shown.c_str(), key);
  return result;
}

int tsf_set_host(tsf_model* m, std::vector<tsf_mdt>* list) {
  if (list) list->clear();
  int count = 0;
  const int np = page_count(m);
  for (int p = 0; p < np; ++p) {
    fmt_page* pg = page_at(m, p);
    for (int f = 0; f < terms(pg); ++f) {
      tsf_field* h = host_of(pg, f);
      if (!h) continue;
      if (tsf_get_debug() & 0x100)
        db_log("tsf_set_host: input scn=%d pg=%d f=%d ix=%d", tsf_rt_state().screen, p, f, pg->term[static_cast<size_t>(f)].link);
      if (h->flags & TSF_HFD_MODIFIED) {
        if (list) list->push_back({h->row, h->col, h->dlen, (pg->term[static_cast<size_t>(f)].flags & 16) ? 1 : 0});
        ++count;
        if (level() & 1) db_log("tsf_set_host: MDT %d,%d %d", h->row, h->col, h->dlen);
      } else if (level() & 1) {
        db_log("tsf_set_host: NO MDT %d,%d %d", h->row, h->col, h->dlen);
      }
      h->flags = static_cast<uint8_t>(h->flags & ~TSF_HFD_MODIFIED);
    }
  }
  return count;
}

void tps_put_pad(tps_rec* tps, int field, const char* text, int len, bool pad) {
  if (!tps || !tps->text || field < 0 || field >= std::min<int>(tps->field_count, TPS_MAX_FIELDS)) return;
  const tps_field& f = tps->fields[field];
  const int size = std::max<int>(1, f.size);
  const int at = (f.row - 1) * tps->cols + (f.col - 1);
  for (int k = 0; k < size; ++k) {
    if (at + k < 0 || at + k >= tps->size) break;
    if (k < len)
      tps->text[at + k] = static_cast<uint8_t>(text[k]);
    else if (pad)
      tps->text[at + k] = '_';
  }
}
