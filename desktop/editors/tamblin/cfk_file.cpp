// Writing and reading key-map files on the desktop (see cfk_file.h). Every
// field is taken from a line of at most 79 characters into a string, so no
// field can outgrow what holds it; values and modes are then checked
// against their vocabularies before they touch the working set.
#include "cfk_file.h"

#include <cstdio>

namespace tamblin {

namespace {

constexpr const char* kNull = "null";
constexpr const char* kNoop = "noop";

// The next line of `text` from `pos` without its line end, cut to the
// longest line read.
bool NextLine(std::string_view text, size_t& pos, std::string& line) {
  if (pos >= text.size()) return false;
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view l = text.substr(pos, end - pos);
  pos = end + 1;
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (l.size() > size_t(kCfkLineMax)) l = l.substr(0, size_t(kCfkLineMax));
  line.assign(l);
  return true;
}

// "%[^<stop>]": at least one character up to (not including) `stop`;
// false when the field is empty or `stop` never comes.
bool Field(std::string_view s, size_t& pos, char stop, std::string& out) {
  size_t at = s.find(stop, pos);
  if (at == std::string_view::npos || at == pos) return false;
  out.assign(s.substr(pos, at - pos));
  pos = at + 1;
  return true;
}

// "VALUE,MODE;" from pos: the value up to the comma, the mode up to the
// semicolon.
bool ValueAndMode(std::string_view s, size_t pos, std::string& value, std::string& mode) {
  if (!Field(s, pos, ',', value)) return false;
  size_t semi = s.find(';', pos);
  if (semi == std::string_view::npos) semi = s.size();  // the ";" closes, it is not needed
  if (semi == pos) return false;
  mode.assign(s.substr(pos, semi - pos));
  return true;
}

// The hexadecimal number after "0x" at the line's start, as %x reads it:
// the digits that follow (at least one). False when there are none or the
// number is beyond any scan code.
bool ScanCode(std::string_view key, int& code) {
  size_t i = 2;
  long v = 0;
  size_t digits = 0;
  for (; i < key.size(); ++i, ++digits) {
    char c = key[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;  // the key is the number alone
    v = v * 16 + d;
    if (v > 0xFFFF) v = 0x10000;  // keep counting digits, never matches a key
  }
  if (digits == 0) return false;
  code = int(v);
  return true;
}

// Applies one entry's value and mode to a key's column, each only when it
// belongs to its vocabulary.
void Apply(KeyRecord& k, int column, const std::string& value, const std::string& mode) {
  std::string v = value;
  if (v == kNull && mode == kNoop) v = kNoneValue;
  if (ModeBit(mode)) k.mode[size_t(column)] = mode;
  if (InTransmitVocabulary(v) && v != kDefaultValue) k.xmit[size_t(column)] = v;
}

}  // namespace

std::string FormatCfk(const std::string& keyboard_name, const KeyRecords& work) {
  std::string out = "#" + keyboard_name + "\r\n";
  char line[160];
  for (const KeyRecord& k : work) {
    for (int c = 0; c < kColumns; ++c) {
      const std::string& mode = k.mode[size_t(c)];
      if (mode.empty()) continue;
      std::string value = k.xmit[size_t(c)];
      // The hand-held's reader knows no "<none>": the key sends nothing as
      // "null" with "noop".
      const bool none = value == kNoneValue;
      if (none) value = kNull;
      const std::string& m = none ? std::string(kNoop) : mode;
      if (k.scan[size_t(c)] != 0)
        std::snprintf(line, sizeof line, "0x%04X=%s,%s;\r\n", unsigned(k.scan[size_t(c)]), value.c_str(), m.c_str());
      else
        std::snprintf(line, sizeof line, "%s%s=%s,%s;\r\n", ColumnPrefixes()[size_t(c)], k.name.c_str(),
                      value.c_str(), m.c_str());
      out += line;
    }
  }
  return out;
}

CfkResult ParseCfk(std::string_view text, const std::vector<KeyboardType>& table, int& keyboard, KeyRecords& work,
                   std::string& message, const std::function<void(const std::string&)>& report) {
  size_t pos = 0;
  std::string line;
  std::string name;
  if (NextLine(text, pos, line) && !line.empty() && line[0] == '#') name = line.substr(1);
  int row = -1;
  if (!line.empty() && line[0] == '#')
    for (size_t i = 0; i < table.size(); ++i)
      if (table[i].name == name) {
        row = int(i);
        break;
      }
  if (row < 0) {
    message = "Unknown keyboard - " + name;
    return CfkResult::unknown_keyboard;
  }
  KeyRecords set = table[size_t(row)].keys ? *table[size_t(row)].keys : KeyRecords{};
  auto unmatched = [&](const std::string& prefix, const std::string& key) {
    if (report) report("unmatched key - " + prefix + "_" + key);
  };
  while (NextLine(text, pos, line)) {
    std::string key, value, mode;
    if (line.size() >= 2 && line[0] == '0' && line[1] == 'x') {
      size_t p = 0;
      int code = 0;
      if (!Field(line, p, '=', key) || !ScanCode(key, code) || !ValueAndMode(line, p, value, mode)) continue;
      bool found = false;
      for (KeyRecord& k : set) {
        for (int c = 0; c < kColumns && !found; ++c)
          if (k.scan[size_t(c)] != 0 && k.scan[size_t(c)] == code) {
            Apply(k, c, value, mode);
            found = true;
          }
        if (found) break;
      }
      if (!found) unmatched("", key);
      continue;
    }
    std::string prefix;
    size_t p = 0;
    if (!Field(line, p, '_', prefix) || !Field(line, p, '=', key) || !ValueAndMode(line, p, value, mode)) continue;
    KeyRecord* target = nullptr;
    for (KeyRecord& k : set)
      if (!k.name.empty() && k.name == key) {
        target = &k;
        break;
      }
    if (!target) {
      unmatched(prefix, key);
      continue;
    }
    int column = ColumnOfPrefix(prefix);
    if (column < 0) continue;
    Apply(*target, column, value, mode);
  }
  keyboard = row;
  work = std::move(set);
  return CfkResult::ok;
}

}  // namespace tamblin
