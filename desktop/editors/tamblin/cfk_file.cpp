// Writing and reading key-map files on the desktop (see cfk_file.h).
//
// Reading hands the text to the engine's own readers: its line reader
// (cfg_read_piece, over the text as over the file, eng_text_pieces in
// text_stream.h) and its key-map line reader (tip_remap_line). The line and
// column of each read place it in the kept lines, so a save can rewrite one
// read and give every other byte back.
#include "cfk_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cfk_keymap.h"
#include "text_stream.h"

namespace tamblin {

namespace {

constexpr const char* kNull = "null";
constexpr const char* kNoop = "noop";

// ---- Entries ---------------------------------------------------------------------

bool HexPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// What a column shows for an entry the hand-held takes: the value as the
// engine decodes it, in the vocabulary's spelling.
std::string ShownValue(const tip_remap_read& r) {
  if (HexPrefix(r.value)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", unsigned(r.entry.value) & 0xFFu);
    return hex;
  }
  if (std::strcmp(r.value, kNull) == 0 && std::strcmp(r.type, kNoop) == 0) return kNoneValue;
  return r.value;
}

// Which blanks a name may gain or lose at either end of a "#" line.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Folded(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string FormatCfkEntry(const KeyRecord& k, int column) {
  const size_t c = size_t(column);
  if (column < 0 || column >= kColumns || k.mode[c].empty()) return {};
  // The hand-held's reader is given "<none>" (the key sends nothing) as
  // "null" with "noop".
  const bool none = k.xmit[c] == kNoneValue;
  const std::string value = none ? kNull : k.xmit[c];
  const std::string mode = none ? kNoop : k.mode[c];
  if (k.scan[c] != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", unsigned(k.scan[c]));
    return std::string(code) + "=" + value + "," + mode + ";";
  }
  return ColumnPrefixes()[c] + k.name + "=" + value + "," + mode + ";";
}

std::string FormatCfk(const std::string& keyboard_name, const KeyRecords& work) {
  std::string out = "#" + keyboard_name + "\r\n";
  for (const KeyRecord& k : work)
    for (int c = 0; c < kColumns; ++c) {
      std::string line = FormatCfkEntry(k, c);
      if (!line.empty()) out += line + "\r\n";
    }
  return out;
}

NamedKeyboard FindNamedKeyboard(std::string_view text, const std::vector<KeyboardType>& table) {
  NamedKeyboard out;
  const plat::KeptLines lines(text);
  std::vector<std::string_view> names;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!lines.text(i).empty() && lines.text(i)[0] == '#') names.push_back(std::string_view(lines.text(i)).substr(1));
  if (names.empty()) return out;
  out.name_read = names.front();
  for (std::string_view n : names)
    for (size_t r = 0; r < table.size(); ++r)
      if (table[r].name == n) {
        out.row = int(r);
        return out;
      }
  for (std::string_view n : names) {
    const std::string folded = Folded(n);
    if (folded.empty()) continue;
    for (size_t r = 0; r < table.size(); ++r)
      if (Folded(table[r].name) == folded) {
        out.row = int(r);
        return out;
      }
  }
  return out;
}

CfkFile::CfkFile(std::string_view text, const KeyboardType& keyboard,
                 const std::function<void(const std::string&)>& report)
    : lines_(text), pieces_(lines_.size()) {
  read_ = keyboard.keys ? *keyboard.keys : KeyRecords{};
  // The first key and column of each scan code.
  std::map<int, std::pair<size_t, int>> place;
  for (size_t k = 0; k < read_.size(); ++k)
    for (int c = 0; c < kColumns; ++c)
      if (read_[k].scan[size_t(c)] != 0) place.emplace(read_[k].scan[size_t(c)], std::make_pair(k, c));
  tip_remap_read r;
  for (const eng_text_piece& read : eng_text_pieces(text, CFK_LINE_MAX)) {
    // The piece's characters in its line's text: the line end it took is
    // left out.
    const size_t line = read.line;
    pieces_[line].push_back({read.column, std::min(read.next - read.begin, lines_.text(line).size() - read.column)});
    tip_remap_line(TIP_KBD_FAMILY_OTHER, read.text.c_str(), &r);
    if (r.status != 1) continue;
    const int scan = r.entry.key;
    entries_[scan].emplace_back(line, pieces_[line].size() - 1);
    auto p = place.find(scan);
    if (p == place.end()) {
      if (report) report(std::string("unmatched key - _") + r.top);
      continue;
    }
    KeyRecord& key = read_[p->second.first];
    const size_t c = size_t(p->second.second);
    key.xmit[c] = ShownValue(r);
    key.mode[c] = r.type;
  }
}

std::string CfkFile::Bytes(const KeyRecords& work, const std::string& keyboard_line) const {
  plat::KeptLines out = lines_;
  // New text for reads of the file (nullopt: the read goes), and lines to
  // add at the end.
  std::map<std::pair<size_t, size_t>, std::optional<std::string>> edits;
  std::vector<std::string> added;
  for (size_t k = 0; k < work.size() && k < read_.size(); ++k)
    for (int c = 0; c < kColumns; ++c) {
      const KeyRecord& w = work[k];
      const KeyRecord& was = read_[k];
      if (w.xmit[size_t(c)] == was.xmit[size_t(c)] && w.mode[size_t(c)] == was.mode[size_t(c)]) continue;
      std::string line = FormatCfkEntry(w, c);
      const int scan = w.scan[size_t(c)];
      auto set = scan != 0 ? entries_.find(scan) : entries_.end();
      if (set == entries_.end()) {
        if (!line.empty()) added.push_back(std::move(line));
      } else if (line.empty()) {
        // Back to the keyboard's own value: no line may set the key.
        for (const auto& ref : set->second) edits[ref] = std::nullopt;
      } else {
        // In place of the line the hand-held takes last for the key.
        edits[set->second.back()] = std::move(line);
      }
    }
  // A line with an edited read: its reads become lines of their own (each
  // is read as before), the edited ones changed or gone.
  for (auto e = edits.begin(); e != edits.end();) {
    const size_t line = e->first.first;
    const std::string& text = lines_.text(line);
    std::vector<std::string> parts;
    for (size_t p = 0; p < pieces_[line].size(); ++p) {
      if (e != edits.end() && e->first == std::make_pair(line, p)) {
        if (e->second) parts.push_back(*e->second);
        ++e;
      } else {
        const Piece& piece = pieces_[line][p];
        parts.push_back(text.substr(piece.begin, piece.size));
      }
    }
    while (e != edits.end() && e->first.first == line) ++e;  // reads past the line's end: none
    if (parts.empty()) {
      out.erase(line);
      continue;
    }
    // A part that ends in "\r" keeps it: the kept lines end such a text
    // with "\r\n" where its end would be "\n" alone.
    out.replace(line, parts.front());
    for (size_t p = 1; p < parts.size(); ++p) out.insert_after(line, parts[p]);
  }
  for (std::string& line : added) out.append(std::move(line));
  if (!keyboard_line.empty() && (!edits.empty() || !added.empty())) out.insert_after(plat::KeptLines::npos, keyboard_line);
  return out.bytes();
}

}  // namespace tamblin
