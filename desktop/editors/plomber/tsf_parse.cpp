// The parameter file (.tsf) reader: the field and rule line values, and
// the document's parser that reads a file line by line into the model.
//
// Lines are read 511 characters at a time (a longer line arrives in pieces)
// without their line end; "#" lines and empty lines are comments. A line is
// a verb, "=", a value and ";". Every scan is bounded: a verb longer than
// 255 characters is a bad verb, a text is kept to 255 characters, numbers
// saturate. Every error names the file and the line and ends the parse.
//
// SD lines take the captured screens in order; id, pg, hfd and tfd lines
// need a current screen (and page) and are refused with their verb's
// message without one. A constant-text tfd is laid over exactly its length
// of page cells; other tfd lines link their host field through the page's
// list of hfd lines.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "platform/files.h"
#include "plomber_model.h"
#include "tsf_load.h"
#include "tsf_text.h"

namespace plomber {

namespace {

// A cursor over a value with the C library's "%d" and "%[^x]" conversions.
struct Scan {
  std::string_view s;
  size_t i = 0;

  bool Num(int* out) {
    size_t k = i;
    while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k]))) ++k;
    bool neg = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) neg = s[k++] == '-';
    if (k >= s.size() || !std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    long long v = 0;
    for (; k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])); ++k)
      if (v <= INT_MAX) v = v * 10 + (s[k] - '0');
    *out = static_cast<int>(std::clamp<long long>(neg ? -v : v, INT_MIN, INT_MAX));
    i = k;
    return true;
  }
  bool Lit(char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  }
  // At least one character up to one of `stop` or the end.
  bool Text(const char* stop, std::string* out) {
    size_t k = i;
    while (k < s.size() && !std::strchr(stop, s[k])) ++k;
    if (k == i) return false;
    out->assign(s.substr(i, k - i));
    i = k;
    return true;
  }
  // n numbers, each after a "," but the first; the count read.
  int Nums(int* v, int n) {
    for (int k = 0; k < n; ++k)
      if ((k > 0 && !Lit(',')) || !Num(&v[k])) return k;
    return n;
  }
};

uint8_t Byte(int v) { return static_cast<uint8_t>(v & 0xFF); }

// A field text as read: the marker is no text; otherwise the pairs are
// decoded and the text kept to 255 characters.
std::string FieldText(const std::string& raw, const std::string& marker) {
  if (raw == marker) return {};
  std::string t = raw;
  tsf_unescape(t);
  if (t.size() > tsf::kMaxText) t.resize(tsf::kMaxText);
  return t;
}

// Lays `text` over the cells from `position`, within the grid.
void LayOver(ScreenGrid& g, int position, const std::string& text, size_t count) {
  std::string& cells = g.Text();
  for (size_t k = 0; k < count; ++k) {
    const long p = static_cast<long>(position) + static_cast<long>(k);
    if (p < 0) continue;
    if (p >= static_cast<long>(cells.size())) break;
    cells[static_cast<size_t>(p)] = k < text.size() ? text[k] : static_cast<char>(kBlankCell);
  }
}

}  // namespace

int ScreenField::ReadValue(const std::string& value, const std::string& marker, int version) {
  Scan c{value};
  int v[6];
  std::string raw, prop;
  int clear = 0, scr = 0;
  bool ok = c.Nums(v, 6) == 6 && c.Lit(',');
  if (ok && version >= 400)
    ok = c.Text(",", &raw) && c.Lit(',') && c.Num(&clear) && c.Lit(',') && c.Text(",", &prop) && c.Lit(',') &&
         c.Num(&scr);
  else if (ok)
    ok = c.Text(";", &raw);
  if (!ok || v[5] < 0 || v[5] > 255) return -1;
  flags = Byte(v[0]);
  row = Byte(v[1]);
  column = Byte(v[2]);
  host_index = Byte(v[3]);
  position = static_cast<int>(v[4]);
  text = FieldText(raw, marker);
  int len = v[5];
  if (static_cast<int>(text.size()) > len) len = std::min(255, static_cast<int>(text.size()) + 1);
  length = static_cast<uint8_t>(len);
  tsf::ToCells(text, length);
  if (version >= 400) {
    clear_data = Byte(clear);
    property = FieldText(prop, marker);
    script = Byte(scr);
  }
  return 0;
}

int IdentRule::ReadValue(const std::string& value, const std::string& marker, int) {
  Scan c{value};
  int v[7];
  std::string raw;
  if (c.Nums(v, 7) != 7 || !c.Lit(',') || !c.Text(";", &raw) || v[6] < 0 || v[6] > 255) return -1;
  if (raw.size() > tsf::kMaxText) raw.resize(tsf::kMaxText);
  flags = Byte(v[0]);
  row = Byte(v[1]);
  column = Byte(v[3]);
  position = static_cast<int>(v[5]);
  int len = v[6];
  if (flags == kIdentText && static_cast<int>(raw.size()) != len) len = static_cast<int>(raw.size());
  length = static_cast<uint8_t>(len);
  text = raw == marker ? std::string() : raw;
  if (length) tsf::ToCells(text, length);
  return 0;
}

namespace {

// One parse of a parameter file into a model. The lines are counted as the
// hand-held's loader counts them: a screen beyond the AD line's count, a
// rule or page beyond its SD line's counts, a host or terminal field line
// beyond its pg line's counts and a terminal field line that names a host
// field beyond the page's count are passed over (the hand-held skips them)
// and stay in the file as they are. A host field line that names no field
// of the captured screen keeps its place among the page's host fields, so
// that the terminal field lines after it name the host fields the hand-held
// gives them. A field line whose first cell is no cell of its screen or
// page gives no field (the editor could not show it): a host field line so
// is one that names no field, a terminal field line one the editor shows no
// field for, both kept as they stand. Every object read remembers its line
// (plomber_model.h).
class TsfParser {
 public:
  TsfParser(PlomberModel& m, const std::string& path) : m_(m), path_(path), rec_(m.params_file) {}

  bool Run() {
    const plat::KeptLines& k = rec_.lines;
    std::vector<std::string> comments;  // since the last format line
    bool ok = true;
    for (size_t i = 0; i < k.size() && ok; ++i) {
      // The line as the hand-held reads it: 511 characters at a time, the
      // line feed dropped (and here a carriage return before it too).
      const std::string raw = k.text(i) + k.end(i);
      for (size_t at = 0; at < raw.size() && ok;) {
        std::string line = raw.substr(at, std::min<size_t>(511, raw.size() - at));
        at += line.size();
        ++line_;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '#') {
          comments.push_back(line);
          continue;
        }
        comments.clear();
        ok = Line(line, i);
        last_ = i;
      }
    }
    CloseScreen();
    if (m_.version >= 400) m_.dialog_lines = std::move(comments);
    return ok;
  }

 private:
  bool Fail(const std::string& what) {
    if (m_.message) m_.message("ERROR: " + path_ + " L" + std::to_string(line_) + ": " + what);
    return false;
  }

  // The page read so far ends before line `at`: its cells, fields and keys
  // as read are kept to tell what changes.
  void ClosePage() {
    if (!page_) return;
    TsfPageRead& r = *page_->tsf_read.get();
    r.last = last_;
    r.rows = page_->Rows();
    r.columns = page_->Columns();
    r.text = page_->Text();
    r.covered.assign(static_cast<size_t>(page_->CellCount()), false);
    for (int p = 0; p < page_->CellCount(); ++p) r.covered[static_cast<size_t>(p)] = page_->FieldAt(p) != nullptr;
    r.keys = page_->keys;
    screen_->tsf_read.get()->page_blocks.emplace_back(r.pg, r.last);
    page_ = nullptr;
  }

  void CloseScreen() {
    ClosePage();
    if (screen_ && screen_->tsf_read.get()) {
      TsfScreenRead& r = *screen_->tsf_read.get();
      r.last = last_;
      if (!pg_seen_) r.head_last = last_;
      rec_.screen_blocks.emplace_back(r.sd, r.last);
    }
    skip_page_ = false;
  }

  bool Line(const std::string& line, size_t at) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return Fail("input format");
    if (eq > tsf::kMaxText) return Fail("bad verb '" + line.substr(0, tsf::kMaxText) + "'");
    const std::string verb = line.substr(0, eq);
    const std::string value = line.substr(eq + 1, line.find(';', eq + 1) - (eq + 1));
    if (value.empty()) return Fail("input format");
    const std::string& marker = Shared().empty_marker;
    if (verb == "VE") {
      Scan c{value};
      int v = 0;
      m_.version = c.Num(&v) ? v : 0;
      rec_.ve = at;
    } else if (verb == "AD") {
      if (m_.version < 101) {
        Shared().empty_marker = "-";
        m_.version = 200;
      }
      rec_.marker = Shared().empty_marker;
      Scan c{value};
      int v[6];
      if (c.Nums(v, 6) != 6 || v[4] < 1 || v[4] > 255 || v[5] < 1 || v[5] > 255) return Fail("bad appl def");
      m_.emulation = v[3];
      Shared().term_rows = v[4];
      Shared().term_columns = v[5];
      rec_.ad = at;
      rec_.appl = v[0];
      rec_.screens = v[1];
      rec_.third = v[2];
      ad_count_ = v[1];
    } else if (verb == "SD") {
      Scan c{value};
      int v[3];
      CloseScreen();
      page_ = nullptr;
      hosts_.clear();
      if (c.Nums(v, 3) != 3) return Fail("bad screen def");
      // A screen beyond the count of the AD line: the hand-held skips it.
      if (sd_seen_++ >= ad_count_) {
        skip_screen_ = true;
        screen_ = nullptr;
        return true;
      }
      skip_screen_ = false;
      pg_seen_ = false;
      pages_seen_ = 0;
      screen_ = m_.NextScreen(screen_);
      if (!screen_) return Fail("bad screen def");
      TsfScreenRead& r = screen_->tsf_read.make();
      r.sd = r.head_last = at;
      r.rules = v[0];
      r.pages = v[1];
      r.third = v[2];
    } else if (verb == "pky") {
      if (skip_screen_ || skip_page_) return true;
      Scan c{value};
      for (size_t k = 0; k < Shared().page_keys.size(); ++k) {
        int v;
        if (!c.Num(&v) || !c.Lit(',')) break;
        Shared().page_keys[k] = Byte(v);
        if (page_) page_->keys[k] = Byte(v);
      }
      if (page_) page_->tsf_read.get()->pky = at;
    } else if (verb == "id") {
      if (skip_screen_) return true;
      IdentRule rule;
      if (!screen_) return Fail("bad id def");
      TsfScreenRead& sr = *screen_->tsf_read.get();
      if (static_cast<int>(sr.rule_lines.size()) >= sr.rules) return true;
      if (rule.ReadValue(value, marker) < 0) return Fail("bad id def");
      IdentRule* r = screen_->AddRule();
      *r = rule;
      for (auto& hf : screen_->Fields())
        if (hf->position == r->position) {
          hf->ident = 1;
          r->host_field = hf.get();
        }
      TsfLineRead& lr = r->tsf_line.make();
      lr.line = at;
      lr.as_read = r->LineText("id", 0, m_.version, marker);
      sr.rule_lines.push_back(at);
    } else if (verb == "pg") {
      if (skip_screen_) return true;
      Scan c{value};
      int v[4] = {0, 0, 0, 0};
      if (!screen_) return Fail("bad page def");
      TsfScreenRead& sr = *screen_->tsf_read.get();
      // New pages go before the first page line, counted or not.
      if (!pg_seen_) sr.head_last = last_;
      pg_seen_ = true;
      ClosePage();
      hosts_.clear();
      // A page beyond the count of the SD line: the hand-held skips it
      // with its lines.
      if (pages_seen_++ >= sr.pages) {
        skip_page_ = true;
        return true;
      }
      skip_page_ = false;
      if (c.Nums(v, 4) < 2) return Fail("bad page def");
      page_ = screen_->AddPage();
      page_->keys.fill(0);
      page_->entry_script = Byte(v[2]);
      page_->exit_script = Byte(v[3]);
      TsfPageRead& r = page_->tsf_read.make();
      r.pg = at;
      r.nhost = v[0];
      r.nterm = v[1];
      r.entry_script = page_->entry_script;
      r.exit_script = page_->exit_script;
      host_used_ = term_used_ = 0;
    } else if (verb == "hfd") {
      if (skip_screen_ || skip_page_) return true;
      ScreenField fd;
      if (!page_) return Fail("bad field def");
      TsfPageRead& r = *page_->tsf_read.get();
      if (host_used_ >= r.nhost) return true;
      if (fd.ReadValue(value, marker, m_.version) < 0) return Fail("bad field def");
      auto find = [&](bool user) {
        for (auto& hf : screen_->Fields())
          if (hf->position == fd.position && (!user || (hf->flags & kFieldUserDefined))) return hf.get();
        return static_cast<ScreenField*>(nullptr);
      };
      if ((fd.flags & kFieldUserDefined) && screen_->HasCell(fd.position) && !find(true)) screen_->AddFieldCopy(fd);
      ScreenField* hf = find(false);
      hosts_.push_back(hf);
      r.hosts.push_back({at, hf ? hf->serial.value() : 0, false, false,
                         hf ? hf->LineText("hfd", 0, m_.version, marker) : std::string()});
      ++host_used_;
    } else if (verb == "tfd") {
      if (skip_screen_ || skip_page_) return true;
      ScreenField fd;
      if (!page_) return Fail("bad field def");
      TsfPageRead& r = *page_->tsf_read.get();
      if (term_used_ >= r.nterm) return true;
      if (fd.ReadValue(value, marker, m_.version) < 0) return Fail("bad field def");
      // A host field the page does not have: the hand-held drops the line.
      if (fd.host_index != 255 && fd.host_index >= r.nhost) return true;
      ++term_used_;
      if (fd.flags & kFieldConstant) {
        LayOver(*page_, fd.position, fd.text, fd.length);
        r.constants.push_back({at, fd.position, fd.length});
      } else if (fd.host_index < hosts_.size() && hosts_[fd.host_index] && page_->HasCell(fd.position)) {
        ScreenField* hf = hosts_[fd.host_index];
        hf->used = 1;
        fd.used = 1;
        fd.host_field = hf;
        ScreenField* tf = page_->AddFieldCopy(fd);
        if (!(tf->flags & kFieldInput)) LayOver(*page_, tf->position, tf->text, tf->text.size());
        TsfLineRead& lr = tf->tsf_line.make();
        lr.line = at;
        lr.link = fd.host_index;
        lr.as_read = tf->LineText("tfd", lr.link, m_.version, marker);
        r.hosts[fd.host_index].referenced = true;
        r.fields.push_back(at);
      } else {
        // A line the editor shows no field for: kept as it is, its host
        // field line with it.
        const int entry = fd.host_index == 255 ? -1 : fd.host_index;
        if (entry >= 0 && static_cast<size_t>(entry) < r.hosts.size()) r.hosts[size_t(entry)].pinned = true;
        r.others.push_back({at, entry});
      }
    } else {
      return Fail("bad verb '" + verb + "'");
    }
    return true;
  }

  PlomberModel& m_;
  const std::string& path_;
  PlomberModel::ParamsRead& rec_;
  int line_ = 0;
  size_t last_ = kNoLine;  // the last format line read
  HostScreen* screen_ = nullptr;
  TerminalPage* page_ = nullptr;
  std::vector<ScreenField*> hosts_;  // the current page's hfd lines (null: no field of the screen)
  int ad_count_ = 0, sd_seen_ = 0;
  bool skip_screen_ = false, skip_page_ = false;
  int host_used_ = 0, term_used_ = 0;
  bool pg_seen_ = false;  // the screen has a page line, counted or not
  int pages_seen_ = 0;
};

}  // namespace

bool PlomberModel::ParseParams(const std::string& tsf_path) {
  std::string data;
  if (!plat::read_file(tsf_path, data)) return false;
  dialog_lines.clear();
  // What the objects knew of another parameter file is not of this one.
  for (auto& screen : screens_) {
    screen->tsf_read.reset();
    for (auto& rule : screen->Rules()) rule->tsf_line.reset();
    for (auto& page : screen->Pages()) {
      page->tsf_read.reset();
      for (auto& f : page->Fields()) f->tsf_line.reset();
    }
  }
  params_file = ParamsRead();
  params_file.present = true;
  params_file.lines = plat::KeptLines(data);
  // The hand-held reads the file in binary mode and drops only the "\n" of a
  // line's end: a last line without its end that a save must end (a line
  // now follows it) gets "\n" alone, so that no CR joins its text.
  params_file.lines.set_open_line_end("\n");
  // The version is the file's: one without a VE line is an old file.
  version = 0;
  TsfParser parser(*this, tsf_path);
  const bool ok = parser.Run();
  Shared().empty_marker = "~";
  if (version < 101) version = 200;
  // What a save compares the document with: the values the file gave, or
  // those it had when the file gave none.
  params_file.emulation = emulation;
  params_file.rows = Shared().term_rows;
  params_file.columns = Shared().term_columns;
  return ok;
}

}  // namespace plomber
