// The parameter file (.tsf) writer: the document writes VE and AD, each
// host screen its SD line, its rules and its pages, each page its pg, pky,
// hfd and tfd lines, each field and rule its own line. Also the text forms
// of tsf_text.h.
//
// A page's lines: one hfd per distinct host field its terminal fields show
// (first reference first), the terminal fields grouped by host field with
// that hfd's index, then one tfd (flags 0x12, index 255) per run of constant
// text outside the fields, found row by row. A file read with version 300
// or later is written in that version's forms (four-number pg lines, from
// 400 ten-value field lines and the dialog section after the format lines),
// because the hand-held refuses the older forms under a newer version.
//
// This is the whole file of a new document, and the form of every line a
// save of an opened file rewrites or adds (tsf_keep.cpp keeps the rest).
// The file is made in memory; a project's save puts it in place together
// with the project file and the captured screens (project_files.cpp).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "platform/files.h"
#include "plomber_model.h"
#include "format_commands.h"
#include "tsf_text.h"

namespace plomber {

namespace tsf {

std::string FileForm(std::string_view cells, size_t length) {
  std::string out(cells.substr(0, length));
  for (char& c : out) {
    if (static_cast<uint8_t>(c) == kBlankCell) c = ' ';
    else if (static_cast<uint8_t>(c) == kDashCell) c = '-';
  }
  return out;
}

void ToCells(std::string& text, size_t length) {
  for (size_t i = 0; i < text.size() && i < length; ++i) {
    if (text[i] == ' ') text[i] = static_cast<char>(kBlankCell);
    else if (text[i] == '-') text[i] = static_cast<char>(kDashCell);
  }
}

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ',') out += "\"@";
    else if (c == ';') out += "\"~";
    else if (c == '"') out += "\"\"";
    else out += c;
  }
  return out;
}

bool Fits(const std::string& line) {
  // A line end or NUL inside would cut the line where the readers look.
  return line.size() <= kMaxLine && line.find_first_of(std::string_view("\n\0", 2)) == std::string::npos;
}

std::string Format(const char* fmt, ...) {
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

}  // namespace tsf

namespace {

// The text written for a field: the marker for an empty text, one that
// starts outside 0x20-0x7F (a blank or dash cell included) and every input
// field.
std::string FieldText(const ScreenField& f, const std::string& marker) {
  const std::string shown = tsf::FileForm(f.text, f.length);
  if ((f.flags & kFieldInput) || shown.empty()) return marker;
  const auto first = static_cast<uint8_t>(f.text[0]);
  if (first < 0x20 || first > 0x7F) return marker;
  return tsf::Escape(shown);
}

}  // namespace

std::string ScreenField::LineText(const char* verb, int fourth, int version, const std::string& marker) const {
  std::string line = tsf::Format("%s=%d,%d,%d,%d,%d,%d,", verb, flags, row, column, fourth, position, length);
  line += FieldText(*this, marker);
  if (version >= 400) {
    line += tsf::Format(",%d,", clear_data);
    line += property.empty() ? marker : tsf::Escape(property);
    line += tsf::Format(",%d", script);
  }
  line += ";";
  return line;
}

// The rule's text cut to its length; a ";" cannot be carried (both readers
// end the value there), so the text ends before one, and a text rule's
// length follows the text written.
std::string IdentRule::LineText(const char* verb, int, int, const std::string& marker) const {
  std::string text = tsf::FileForm(this->text, length);
  int len = length;
  if (auto semi = text.find(';'); semi != std::string::npos) {
    text.resize(semi);
    if (flags == kIdentText) len = static_cast<int>(text.size());
  }
  if (text.empty()) text = marker;
  return tsf::Format("%s=%d,%d,0,%d,0,%d,%d,", verb, flags, row, column, position, len) + text + ";";
}

// Runs of constant text outside the fields: a run starts at a cell that is
// neither blank nor covered, goes on over uncovered cells and ends before a
// blank that is followed by a blank or ends the row.
std::vector<ScreenField> TerminalPage::ConstantRuns(const std::vector<bool>* taken) const {
  std::vector<ScreenField> runs;
  const int cells = std::min(CellCount(), static_cast<int>(text_.size()));
  auto blank = [&](int p) { return static_cast<uint8_t>(text_[static_cast<size_t>(p)]) == kBlankCell; };
  auto Covered = [&](const ScreenGrid& g, int p) {
    return (taken && static_cast<size_t>(p) < taken->size() && (*taken)[static_cast<size_t>(p)]) ||
           g.FieldAt(p) != nullptr;
  };
  for (int r = 0; r < rows_ && (r + 1) * columns_ <= cells; ++r) {
    const int base = r * columns_;
    for (int c = 0; c < columns_;) {
      if (blank(base + c) || Covered(*this, base + c)) {
        ++c;
        continue;
      }
      const int start = c;
      while (c < columns_ && c - start < 255 && !Covered(*this, base + c) &&
             !(blank(base + c) && (c + 1 == columns_ || blank(base + c + 1))))
        ++c;
      ScreenField run;
      run.flags = kFieldConstant | kFieldShown;
      run.row = static_cast<uint8_t>(r);
      run.column = static_cast<uint8_t>(start);
      run.position = static_cast<int>(base + start);
      run.length = static_cast<uint8_t>(c - start);
      run.text = text_.substr(static_cast<size_t>(base + start), static_cast<size_t>(c - start));
      runs.push_back(std::move(run));
    }
  }
  return runs;
}

std::string TerminalPage::PageLine(int nhost, int nterm, int version) const {
  return version >= 300 ? tsf::Format("pg=%d,%d,%d,%d;", nhost, nterm, entry_script, exit_script)
                        : tsf::Format("pg=%d,%d;", nhost, nterm);
}

std::string TerminalPage::KeyLine() const {
  std::string pky = "pky=";
  for (uint8_t k : keys) pky += std::to_string(k) + ",";
  return pky + ";";
}

std::vector<const ScreenField*> TerminalPage::HostsShown() const {
  std::vector<const ScreenField*> hosts;
  for (auto& tf : fields_)
    if (tf->host_field && std::find(hosts.begin(), hosts.end(), tf->host_field) == hosts.end())
      hosts.push_back(tf->host_field);
  return hosts;
}

std::vector<std::string> TerminalPage::ParamLines(int version, const std::string& marker) const {
  // Terminal fields without a host field have no line to go to.
  const std::vector<const ScreenField*> hosts = HostsShown();
  const auto linked = std::count_if(fields_.begin(), fields_.end(), [](auto& tf) { return tf->host_field != nullptr; });
  const std::vector<ScreenField> runs = ConstantRuns();
  const int nterm = static_cast<int>(linked) + static_cast<int>(runs.size());
  std::vector<std::string> lines{PageLine(static_cast<int>(hosts.size()), nterm, version), KeyLine()};
  for (const ScreenField* h : hosts) lines.push_back(h->LineText("hfd", 0, version, marker));
  for (size_t i = 0; i < hosts.size(); ++i)
    for (auto& tf : fields_)
      if (tf->host_field == hosts[i]) lines.push_back(tf->LineText("tfd", static_cast<int>(i), version, marker));
  for (const ScreenField& run : runs) lines.push_back(run.LineText("tfd", 255, version, marker));
  return lines;
}

std::vector<std::string> HostScreen::ParamLines(int version, const std::string& marker,
                                                bool (*written)(const TerminalPage&)) const {
  std::vector<const TerminalPage*> pages;
  for (auto& p : pages_)
    if (!written || written(*p)) pages.push_back(p.get());
  std::vector<std::string> lines{
      tsf::Format("SD=%d,%d,0;", static_cast<int>(rules_.size()), static_cast<int>(pages.size()))};
  for (auto& r : rules_) lines.push_back(r->LineText("id", 0, version, marker));
  for (const TerminalPage* p : pages) {
    std::vector<std::string> page = p->ParamLines(version, marker);
    lines.insert(lines.end(), page.begin(), page.end());
  }
  return lines;
}

bool PlomberModel::ParamsText(std::string* out) const {
  return params_file.present ? KeptParamsText(out) : NewParamsText(out);
}

bool PlomberModel::NewParamsText(std::string* out) const {
  std::vector<std::string> lines{tsf::Format("VE=%d;", version),
                                 tsf::Format("AD=%ld,%d,0,%d,%d,%d;", 0L, ScreenCount(), emulation,
                                             Shared().term_rows, Shared().term_columns)};
  for (auto& screen : screens_) {
    std::vector<std::string> more = screen->ParamLines(version, "~");
    lines.insert(lines.end(), more.begin(), more.end());
  }
  if (version >= 400) lines.insert(lines.end(), dialog_lines.begin(), dialog_lines.end());
  std::string text;
  for (const std::string& line : lines) {
    if (!tsf::Fits(line)) return false;
    text += line + "\r\n";
  }
  *out = std::move(text);
  return true;
}

// The file is written as designed; pages the hand-held cuts short are named
// so that the user can split them.
void PlomberModel::ReportOverfullPages() {
  if (!message) return;
  const std::vector<std::string> over = OverfullPages(*this);
  if (over.empty()) return;
  std::string text = "More than 63 fields on a page; the terminal drops the rest:";
  for (const std::string& p : over) text += "\n" + p;
  message(text);
}

bool PlomberModel::WriteParams(const std::string& tsf_path) {
  std::string text;
  std::error_code ec;
  if (!ParamsText(&text) || !plat::replace_file(tsf_path, text, ec)) return false;
  ReportOverfullPages();
  return true;
}

}  // namespace plomber
