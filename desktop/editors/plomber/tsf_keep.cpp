// The parameter file (.tsf) of a document opened from one: the file as read
// with the lines of what the user changed, every other byte as it was.
//
// Each object read from a line (plomber_model.h, "What a document keeps")
// is written as it was read while the writer makes the same line of it as
// it made of it then; a changed object's line is rewritten in the writer's
// form (anything after its ";" kept); a terminal field that only moved to
// another host field index gets that number changed and nothing else. The
// lines of removed objects go (a removed page or screen takes its format
// lines, not the comments among them). New objects get the writer's lines
// where the hand-held reads them as made: a rule after the screen's last
// counted rule, a page after its last counted page, a host field line after
// the page's last one, a terminal field after the line of the field before
// it on the page, constant texts after the page's last counted line, a
// screen after the last screen read; always before lines the hand-held
// skips (beyond a count), so that raising a count takes the new line.
//
// Counts are kept as the file declared them and moved by what was added
// and removed: a page line that declares more fields than it has keeps the
// difference; a count moved past the numbers the hand-held reads cannot be
// written, and the save fails. The SD line keeps its third value, the AD line its first and
// third. A page's key table is written when it differs from the one read.
//
// Constant texts: a constant-text line is kept while none of its cells
// changed (a cell changes when a field came or went over it or, outside
// fields, its character changed); one whose characters changed with no
// field over them takes its cells' new text in its own place and length; the
// changed cells that no kept line covers become new runs, found as the
// writer finds them.
//
// A page the page window made for a screen read without pages is not
// written while it stays empty, nor is a screen after the last one read
// that holds no rule and no page of its own: the hand-held reads the file
// as before. A save changes nothing that it keeps: saving twice writes the
// same bytes.
#include <algorithm>
#include <climits>
#include <optional>

#include "plomber_model.h"
#include "tsf_text.h"

namespace plomber {

namespace {

// What follows a line's value (after its first ";"): kept when the line is
// rewritten.
std::string Tail(std::string_view read) {
  const size_t semi = read.find(';');
  return semi == std::string_view::npos ? std::string() : std::string(read.substr(semi + 1));
}

// A format line as the hand-held reads it: not a comment nor empty.
bool FormatLine(const plat::KeptLines& k, size_t i) {
  const std::string& t = k.text(i);
  return !t.empty() && t[0] != '#';
}

// Where item `n` (from 0) of a read line's value starts: after its "=" and
// n commas; npos when the line has fewer.
size_t ItemStart(std::string_view read, int n) {
  size_t at = read.find('=');
  for (int k = 0; k < n && at != std::string_view::npos; ++k) at = read.find(',', at + 1);
  return at == std::string_view::npos ? at : at + 1;
}

// The read line with the item from `from` up to the next `stop` (or the
// end) replaced by `item`; nullopt when the line has no such item.
std::optional<std::string> WithItem(std::string_view read, size_t from, char stop, const std::string& item) {
  if (from == std::string_view::npos) return std::nullopt;
  const size_t to = read.find(stop, from);
  if (to == std::string_view::npos && stop == ',') return std::nullopt;
  return std::string(read.substr(0, from)) + item + std::string(to == std::string_view::npos ? "" : read.substr(to));
}

// The read line with its fourth number (a terminal field's host field
// index) replaced.
std::optional<std::string> WithLink(std::string_view read, int link) {
  return WithItem(read, ItemStart(read, 3), ',', std::to_string(link));
}

// The read line with its text (the seventh value) replaced.
std::optional<std::string> WithText(std::string_view read, const std::string& text, int version) {
  return WithItem(read, ItemStart(read, 6), version >= 400 ? ',' : ';', text);
}

// The edits of one save on a copy of the lines read; `ok` goes false at the
// first line the hand-held could not read (too long, a line end inside).
struct Edits {
  plat::KeptLines k;
  int version;
  const std::string& marker;
  bool ok = true;

  bool Good(const std::string& line) {
    if (!tsf::Fits(line)) ok = false;
    return ok;
  }
  // A count the file declared, moved by what came and went; one that no
  // longer fits the number the hand-held reads cannot be written.
  int Count(int declared, int64_t moved) {
    const int64_t v = int64_t{declared} + moved;
    if (v < INT_MIN || v > INT_MAX) ok = false;
    return ok ? static_cast<int>(v) : declared;
  }
  void Replace(size_t i, const std::string& line) {
    if (Good(line)) k.replace(i, line + Tail(k.text(i)));
  }
  void Insert(size_t after, const std::string& line) {
    if (Good(line)) k.insert_after(after, line);
  }
  // The format lines of [first, last]; comments stay.
  void EraseBlock(size_t first, size_t last) {
    for (size_t i = first; i <= last && i < k.size(); ++i)
      if (FormatLine(k, i)) k.erase(i);
  }
};

// Whether `lines` holds `line`.
bool Has(const std::vector<size_t>& lines, size_t line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One page read from the file, kept step by step (KeptPage); what a step
// learns that a later one needs stays here.
struct PageKeep {
  Edits& e;
  const HostScreen& screen;
  const TerminalPage& page;
  const TsfPageRead& r;
  // Each host field line read: the host field it stands for now (none when
  // it names none or went) and its index now (-1 when it went).
  std::vector<const ScreenField*> entry_host{};
  std::vector<int> new_index{};
  int hosts_kept = 0, hosts_gone = 0;
  std::vector<const ScreenField*> added{};  // host fields shown that have no line yet
  int terms_added = 0, terms_gone = 0;

  // Host field lines read: kept, rewritten for a changed host field, or
  // gone with their host field or the last terminal field that showed it.
  void HostLinesRead() {
    const std::vector<const ScreenField*> shown = page.HostsShown();
    auto host_of = [&](uint64_t serial) -> const ScreenField* {
      for (auto& f : screen.Fields())
        if (f->serial.value() == serial) return f.get();
      return nullptr;
    };
    entry_host.assign(r.hosts.size(), nullptr);
    new_index.assign(r.hosts.size(), -1);
    for (size_t i = 0; i < r.hosts.size(); ++i) {
      const TsfPageRead::Host& h = r.hosts[i];
      const ScreenField* host = h.host ? host_of(h.host) : nullptr;
      const bool shows = host && std::find(shown.begin(), shown.end(), host) != shown.end();
      const bool stays = h.host == 0 || h.pinned || (host && (!h.referenced || shows));
      if (!stays) {
        e.k.erase(h.line);
        ++hosts_gone;
        continue;
      }
      entry_host[i] = host;
      new_index[i] = hosts_kept++;
      if (host) {
        const std::string now = host->LineText("hfd", 0, e.version, e.marker);
        if (now != h.as_read) e.Replace(h.line, now);
      }
    }
    for (const ScreenField* h : shown)
      if (std::find(entry_host.begin(), entry_host.end(), h) == entry_host.end()) added.push_back(h);
  }

  // The index of the host field line a terminal field names now: the one
  // it named when still its host field's, else its host field's first,
  // else its host field's among those added.
  int LinkOf(const ScreenField& tf) const {
    const TsfLineRead* lr = tf.tsf_line.get();
    if (lr && static_cast<size_t>(lr->link) < entry_host.size() && entry_host[size_t(lr->link)] == tf.host_field)
      return new_index[size_t(lr->link)];
    for (size_t i = 0; i < entry_host.size(); ++i)
      if (entry_host[i] == tf.host_field) return new_index[i];
    return hosts_kept + static_cast<int>(std::find(added.begin(), added.end(), tf.host_field) - added.begin());
  }

  // Terminal fields in the page's order: a line that stands after the line
  // of the field before it stays in place; one that does not (the fields
  // were reordered) and a new field's go right after it. The lines of
  // fields that went go. Returns the line after which the page's lines
  // continue.
  size_t TerminalLines(size_t host_anchor) {
    size_t first_read = kNoLine;
    for (auto& tf : page.Fields())
      if (tf->host_field && tf->tsf_line.get()) first_read = std::min(first_read, tf->tsf_line.get()->line);
    size_t at = first_read != kNoLine && first_read <= host_anchor ? first_read - 1 : host_anchor;
    std::vector<size_t> claimed;
    for (auto& tf : page.Fields()) {
      if (!tf->host_field) continue;  // no host field line to name: not written
      const int link = LinkOf(*tf);
      const TsfLineRead* lr = tf->tsf_line.get();
      if (!lr) {
        e.Insert(at, tf->LineText("tfd", link, e.version, e.marker));
        ++terms_added;
        continue;
      }
      claimed.push_back(lr->line);
      TerminalLineRead(*tf, *lr, link, at);
    }
    for (size_t line : r.fields)
      if (!Has(claimed, line)) {
        e.k.erase(line);
        ++terms_gone;
      }
    return at;
  }

  // The line read of a terminal field that names host field line `link`
  // now: kept, given its new number only, or rewritten; in place after
  // `at` (which becomes its line), else moved right after `at`.
  void TerminalLineRead(const ScreenField& tf, const TsfLineRead& lr, int link, size_t& at) {
    std::optional<std::string> text;  // the line's new text, none to keep it
    bool whole = false;               // a rewritten line (its tail kept by Replace)
    if (tf.LineText("tfd", lr.link, e.version, e.marker) != lr.as_read) {
      text = tf.LineText("tfd", link, e.version, e.marker);
      whole = true;
    } else if (link != lr.link) {
      text = WithLink(e.k.text(lr.line), link);
      if (!text) {
        text = tf.LineText("tfd", link, e.version, e.marker);
        whole = true;
      }
    }
    if (lr.line > at || at == kNoLine) {
      if (text && whole) e.Replace(lr.line, *text);
      else if (text && e.Good(*text)) e.k.replace(lr.line, *text);
      at = lr.line;
    } else {
      std::string moved = text ? *text : e.k.text(lr.line);
      if (whole) moved += Tail(e.k.text(lr.line));
      e.k.erase(lr.line);
      if (!text || e.Good(moved)) e.k.insert_after(at, moved);
    }
  }

  // Lines the editor shows no field for keep naming their host field line.
  // Returns the last of them or `tail`, whichever comes later.
  size_t OtherLines(size_t tail) {
    for (const TsfPageRead::Other& o : r.others) {
      tail = std::max(tail, o.line);
      if (o.entry < 0 || static_cast<size_t>(o.entry) >= new_index.size()) continue;
      const int now = new_index[size_t(o.entry)];
      if (now >= 0 && now != o.entry)
        if (auto text = WithLink(e.k.text(o.line), now); text && e.Good(*text)) e.k.replace(o.line, *text);
    }
    return tail;
  }

  // Constant texts: the lines read that stay, then new runs for the changed
  // cells no kept line covers, after `tail` or the last line kept.
  void ConstantTexts(size_t tail) {
    const int cells = page.CellCount();
    const bool same_size = page.Rows() == r.rows && page.Columns() == r.columns &&
                           static_cast<int>(r.text.size()) == cells && static_cast<int>(page.Text().size()) == cells;
    std::vector<bool> taken(static_cast<size_t>(std::max(0, cells)), false);
    for (const TsfPageRead::Constant& c : r.constants) {
      // Its place as read, reckoned wide: the file may give any position.
      const int64_t end = int64_t{c.position} + c.length;
      const int from = std::max(0, c.position), to = static_cast<int>(std::min<int64_t>(cells, end));
      if (!ConstantKept(c, from, to, from == c.position && to == end, same_size)) {
        e.k.erase(c.line);
        ++terms_gone;
        continue;
      }
      for (int p = from; p < to; ++p) taken[size_t(p)] = true;
      tail = std::max(tail, c.line);
    }
    for (const ScreenField& run : page.ConstantRuns(&taken)) {
      e.Insert(tail, run.LineText("tfd", 255, e.version, e.marker));
      ++terms_added;
    }
  }

  // Whether a cell changed: a field came or went over it or, outside
  // fields, its character changed.
  bool CellChanged(int p) const {
    const bool covered = page.FieldAt(p) != nullptr;
    if (covered != r.covered[size_t(p)]) return true;
    return !covered && page.Text()[size_t(p)] != r.text[size_t(p)];
  }

  // Whether a constant-text line read (its cells [from, to), all it names
  // when `whole_place`) stays: while none of its cells changed, or, when
  // they changed with no field coming over them and are not all blank,
  // with the cells' new text in its place and length.
  bool ConstantKept(const TsfPageRead::Constant& c, int from, int to, bool whole_place, bool same_size) {
    bool keep = same_size, free = same_size && whole_place;
    bool blank = true;
    for (int p = from; same_size && p < to; ++p) {
      keep = keep && !CellChanged(p);
      free = free && page.FieldAt(p) == nullptr;
      blank = blank && static_cast<uint8_t>(page.Text()[size_t(p)]) == kBlankCell;
    }
    if (keep || !free || blank) return keep;
    const size_t n = size_t(to - from);
    const std::string text = tsf::Escape(tsf::FileForm(page.Text().substr(size_t(from), n), n));
    auto line = text != e.marker ? WithText(e.k.text(c.line), text, e.version) : std::nullopt;
    if (!line || !e.Good(*line)) return false;
    e.k.replace(c.line, *line);
    return true;
  }
};

// The lines of one page read from the file.
void KeptPage(Edits& e, const HostScreen& screen, const TerminalPage& page, const TsfPageRead& r) {
  PageKeep p{e, screen, page, r};
  p.HostLinesRead();
  // The key line, then the lines of host fields added, after those read.
  const size_t head = r.pky != kNoLine ? r.pky : r.pg;
  if (page.keys != r.keys) {
    if (r.pky != kNoLine) e.Replace(r.pky, page.KeyLine());
    else e.Insert(r.pg, page.KeyLine());
  }
  const size_t host_anchor = r.hosts.empty() ? head : r.hosts.back().line;
  for (const ScreenField* h : p.added) e.Insert(host_anchor, h->LineText("hfd", 0, e.version, e.marker));
  const size_t tail = p.OtherLines(p.TerminalLines(host_anchor));
  p.ConstantTexts(tail);

  // The page line: its counts moved by what came and went.
  const int nhost = e.Count(r.nhost, int64_t(p.added.size()) - p.hosts_gone);
  const int nterm = e.Count(r.nterm, int64_t{p.terms_added} - p.terms_gone);
  if (nhost != r.nhost || nterm != r.nterm || page.entry_script != r.entry_script ||
      page.exit_script != r.exit_script)
    e.Replace(r.pg, page.PageLine(nhost, nterm, e.version));
}

// Whether a page is written: one the page window made, still empty, is not.
bool Written(const TerminalPage& page) { return !(page.implicit && page.Empty()); }

// The lines of one screen read from the file.
void KeptScreen(Edits& e, const HostScreen& screen, const TsfScreenRead& r) {
  // Rules.
  const size_t rule_anchor = r.rule_lines.empty() ? r.sd : r.rule_lines.back();
  std::vector<size_t> claimed;
  int rules_added = 0, rules_gone = 0;
  for (auto& rule : screen.Rules()) {
    const std::string now = rule->LineText("id", 0, e.version, e.marker);
    if (const TsfLineRead* lr = rule->tsf_line.get()) {
      claimed.push_back(lr->line);
      if (now != lr->as_read) e.Replace(lr->line, now);
    } else {
      e.Insert(rule_anchor, now);
      ++rules_added;
    }
  }
  for (size_t line : r.rule_lines)
    if (!Has(claimed, line)) {
      e.k.erase(line);
      ++rules_gone;
    }

  // Pages.
  claimed.clear();
  size_t page_anchor = r.head_last;
  int pages_added = 0, pages_gone = 0;
  for (auto& page : screen.Pages()) {
    if (const TsfPageRead* pr = page->tsf_read.get()) {
      claimed.push_back(pr->pg);
      KeptPage(e, screen, *page, *pr);
      page_anchor = pr->last;
    } else if (Written(*page)) {
      for (const std::string& line : page->ParamLines(e.version, e.marker)) e.Insert(page_anchor, line);
      ++pages_added;
    }
  }
  for (auto [pg, last] : r.page_blocks)
    if (!Has(claimed, pg)) {
      e.EraseBlock(pg, last);
      ++pages_gone;
    }

  const int rules = e.Count(r.rules, int64_t{rules_added} - rules_gone);
  const int pages = e.Count(r.pages, int64_t{pages_added} - pages_gone);
  if (rules != r.rules || pages != r.pages) e.Replace(r.sd, tsf::Format("SD=%d,%d,%d;", rules, pages, r.third));
}

}  // namespace

bool PlomberModel::KeptParamsText(std::string* out) const {
  const ParamsRead& f = params_file;
  Edits e{f.lines, version, f.marker};
  // Screens after the last one read are written up to the last that holds
  // a rule or a page of its own.
  int added = 0, adding = 0, gone = 0;
  for (auto& s : screens_) {
    if (s->tsf_read.get()) continue;
    ++adding;
    const bool own = !s->Rules().empty() ||
                     std::any_of(s->Pages().begin(), s->Pages().end(), [](auto& p) { return Written(*p); });
    if (own) added = adding;
  }
  std::vector<size_t> claimed;
  for (auto& s : screens_)
    if (const TsfScreenRead* r = s->tsf_read.get()) claimed.push_back(r->sd);
  for (auto [sd, last] : f.screen_blocks)
    if (!Has(claimed, sd)) {
      e.EraseBlock(sd, last);
      ++gone;
    }

  // The application line first: a file without one gets it before the
  // screens added after its VE line.
  const int count = e.Count(f.screens, int64_t{added} - gone);
  if (added != 0 || gone != 0 || emulation != f.emulation || Shared().term_rows != f.rows ||
      Shared().term_columns != f.columns) {
    const std::string ad = tsf::Format("AD=%ld,%d,%d,%d,%d,%d;", f.ad != kNoLine ? f.appl : 0L, count,
                                       f.ad != kNoLine ? f.third : 0, emulation, Shared().term_rows,
                                       Shared().term_columns);
    if (f.ad != kNoLine) e.Replace(f.ad, ad);
    else e.Insert(f.ve, ad);
  }

  size_t anchor = !f.screen_blocks.empty() ? f.screen_blocks.back().second : f.ad != kNoLine ? f.ad : f.ve;
  for (auto& s : screens_) {
    if (const TsfScreenRead* r = s->tsf_read.get()) {
      KeptScreen(e, *s, *r);
      anchor = r->last;
    } else if (added-- > 0) {
      // Its empty pages of the page window are left out.
      for (const std::string& line : s->ParamLines(version, f.marker, Written)) {
        // A file with no line to follow: the screen goes at its end.
        if (anchor == kNoLine && f.ad == kNoLine && f.ve == kNoLine) {
          if (e.Good(line)) e.k.append(line);
        } else {
          e.Insert(anchor, line);
        }
      }
    }
  }
  if (!e.ok) return false;
  *out = e.k.bytes();
  return true;
}

}  // namespace plomber
