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

// One parse of a parameter file into a model.
class TsfParser {
 public:
  TsfParser(PlomberModel& m, const std::string& path) : m_(m), path_(path) {}

  bool Run(std::FILE* f) {
    char buf[512];
    std::vector<std::string> comments;  // since the last format line
    while (std::fgets(buf, sizeof buf, f)) {
      ++line_;
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line[0] == '#') {
        comments.push_back(line);
        continue;
      }
      comments.clear();
      if (!Line(line)) return false;
    }
    if (m_.version >= 400) m_.dialog_lines = std::move(comments);
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    if (m_.message) m_.message("ERROR: " + path_ + " L" + std::to_string(line_) + ": " + what);
    return false;
  }

  bool Line(const std::string& line) {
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
    } else if (verb == "AD") {
      if (m_.version < 101) {
        Shared().empty_marker = "-";
        m_.version = 200;
      }
      Scan c{value};
      int v[6];
      if (c.Nums(v, 6) != 6 || v[4] < 1 || v[4] > 255 || v[5] < 1 || v[5] > 255) return Fail("bad appl def");
      m_.emulation = v[3];
      Shared().term_rows = v[4];
      Shared().term_columns = v[5];
    } else if (verb == "SD") {
      Scan c{value};
      int v[3];
      screen_ = m_.NextScreen(screen_);
      page_ = nullptr;
      hosts_.clear();
      if (!screen_ || c.Nums(v, 3) != 3) return Fail("bad screen def");
    } else if (verb == "pky") {
      Scan c{value};
      for (auto& k : Shared().page_keys) {
        int v;
        if (!c.Num(&v) || !c.Lit(',')) break;
        k = Byte(v);
      }
    } else if (verb == "id") {
      IdentRule rule;
      if (!screen_ || rule.ReadValue(value, marker) < 0) return Fail("bad id def");
      IdentRule* r = screen_->AddRule();
      *r = rule;
      for (auto& hf : screen_->Fields())
        if (hf->position == r->position) {
          hf->ident = 1;
          r->host_field = hf.get();
        }
    } else if (verb == "pg") {
      Scan c{value};
      int v[4] = {0, 0, 0, 0};
      if (!screen_ || c.Nums(v, 4) < 2) return Fail("bad page def");
      page_ = screen_->AddPage();
      page_->entry_script = Byte(v[2]);
      page_->exit_script = Byte(v[3]);
      hosts_.clear();
    } else if (verb == "hfd") {
      ScreenField fd;
      if (!page_ || fd.ReadValue(value, marker, m_.version) < 0) return Fail("bad field def");
      auto at = [&](bool user) {
        for (auto& hf : screen_->Fields())
          if (hf->position == fd.position && (!user || (hf->flags & kFieldUserDefined))) return hf.get();
        return static_cast<ScreenField*>(nullptr);
      };
      if ((fd.flags & kFieldUserDefined) && !at(true)) screen_->AddFieldCopy(fd);
      if (ScreenField* hf = at(false)) hosts_.push_back(hf);
    } else if (verb == "tfd") {
      ScreenField fd;
      if (!page_ || fd.ReadValue(value, marker, m_.version) < 0) return Fail("bad field def");
      if (fd.flags & kFieldConstant) {
        LayOver(*page_, fd.position, fd.text, fd.length);
      } else if (fd.host_index < hosts_.size()) {
        ScreenField* hf = hosts_[fd.host_index];
        hf->used = 1;
        fd.used = 1;
        fd.host_field = hf;
        ScreenField* tf = page_->AddFieldCopy(fd);
        if (!(tf->flags & kFieldInput)) LayOver(*page_, tf->position, tf->text, tf->text.size());
      }
    } else {
      return Fail("bad verb '" + verb + "'");
    }
    return true;
  }

  PlomberModel& m_;
  const std::string& path_;
  int line_ = 0;
  HostScreen* screen_ = nullptr;
  TerminalPage* page_ = nullptr;
  std::vector<ScreenField*> hosts_;  // the current page's hfd lines
};

}  // namespace

bool PlomberModel::ParseParams(const std::string& tsf_path) {
  std::FILE* f = std::fopen(tsf_path.c_str(), "rb");
  if (!f) return false;
  dialog_lines.clear();
  // The version is the file's: one without a VE line is an old file.
  version = 0;
  TsfParser parser(*this, tsf_path);
  const bool ok = parser.Run(f);
  std::fclose(f);
  Shared().empty_marker = "~";
  if (version < 101) version = 200;
  return ok;
}

}  // namespace plomber
