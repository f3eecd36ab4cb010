// The NEW-ENVIRON files of the configuration home (see tnenv_files.h).
//
// Reading follows the terminal's patterns: a common line is one
// "name=value;" pair; a terminal line is "key:vars!" whose variable part is
// scanned pair by pair until it is used up or a pair is incomplete. Name,
// value and key need at least one character each. Lines are taken whole
// (CR LF or LF), so that a line another tool wrote longer than the terminal
// reads is written back as it was.
#include "tnenv_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/files.h"

namespace {

constexpr int kLineMax = 199;  // characters of a line the terminal reads

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// "%[^=]=%[^;];" at text[pos]: fills name and value and moves pos past the
// ";" (or to the end). False when the pair is not complete.
bool scan_pair(std::string_view text, size_t& pos, std::string& name, std::string& value) {
  if (pos >= text.size()) return false;
  size_t eq = text.find('=', pos);
  if (eq == std::string_view::npos || eq == pos) return false;
  size_t semi = text.find(';', eq + 1);
  size_t vend = semi == std::string_view::npos ? text.size() : semi;
  if (vend == eq + 1) return false;
  name.assign(text.substr(pos, eq - pos));
  value.assign(text.substr(eq + 1, vend - eq - 1));
  pos = semi == std::string_view::npos ? text.size() : semi + 1;
  return true;
}

bool is_common(const TnEnvEntry& e) { return e.key == kTnEnvCommonKey; }

// The settings of a terminal line that are not variables, with the length
// the terminal keeps of their values.
int setting_limit(const std::string& name) {
  if (name == "*TERMTYPE") return 51;
  if (name == "*DEVTYPE" || name == "*CONNECT") return 15;
  return 0;
}

bool has_any(const std::string& text, std::string_view forbidden) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || forbidden.find(c) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::vector<TnEnvEntry> ParseTnEnvCommon(std::string_view text) {
  std::vector<TnEnvEntry> out;
  std::string name, value;
  for (std::string_view line : split_lines(text)) {
    size_t pos = 0;
    if (scan_pair(line, pos, name, value)) out.push_back({kTnEnvCommonKey, name, value});
  }
  return out;
}

std::vector<TnEnvEntry> ParseTnEnvTerminal(std::string_view text) {
  std::vector<TnEnvEntry> out;
  std::string name, value;
  for (std::string_view line : split_lines(text)) {
    // "%[^:]:%[^!]!": a key, a colon and a variable part of one character or more.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view vars = line.substr(colon + 1);
    vars = vars.substr(0, vars.find('!'));
    if (vars.empty()) continue;
    std::string key(line.substr(0, colon));
    size_t pos = 0;
    while (scan_pair(vars, pos, name, value)) out.push_back({key, name, value});
  }
  return out;
}

std::string FormatTnEnvCommon(const std::vector<TnEnvEntry>& entries) {
  std::string text;
  for (const TnEnvEntry& e : entries)
    if (is_common(e)) text += e.variable + "=" + e.value + ";\r\n";
  return text;
}

std::string FormatTnEnvTerminal(const std::vector<TnEnvEntry>& entries) {
  std::vector<TnEnvEntry> rows;
  for (const TnEnvEntry& e : entries)
    if (!is_common(e)) rows.push_back(e);
  SortTnEnvEntries(rows);
  std::string text;
  const std::string* open = nullptr;
  for (const TnEnvEntry& e : rows) {
    if (!open || *open != e.key) {
      if (open) text += "!\r\n";
      text += e.key + ":";
      open = &e.key;
    }
    text += e.variable + "=" + e.value + ";";
  }
  if (open) text += "!\r\n";
  return text;
}

std::vector<TnEnvEntry> ReadTnEnvFiles(const std::string& folder) {
  std::filesystem::path dir(folder);
  std::string text;
  std::vector<TnEnvEntry> out;
  if (plat::read_file(dir / kTnEnvCommonFile, text)) out = ParseTnEnvCommon(text);
  if (plat::read_file(dir / kTnEnvTerminalFile, text)) {
    std::vector<TnEnvEntry> more = ParseTnEnvTerminal(text);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

bool WriteTnEnvFile(const std::string& folder, const char* name, const std::string& text) {
  std::filesystem::path path = std::filesystem::path(folder) / name;
  std::error_code ec;
  if (!text.empty()) return plat::replace_file(path, text, ec);
  // Nothing to write: the file goes. A folder that cannot be written to is
  // a failure even when there is no file.
  if (std::filesystem::exists(path, ec)) return plat::remove_file(path, ec);
  return ::access(folder.c_str(), W_OK) == 0;
}

std::optional<std::string> TnEnvTerminalKey(std::string_view address) {
  size_t dot = address.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  int parts[2];
  std::string_view texts[2] = {address.substr(0, dot), address.substr(dot + 1)};
  for (int i = 0; i < 2; ++i) {
    std::string_view t = texts[i];
    if (t.empty()) return std::nullopt;
    for (char c : t)
      if (c < '0' || c > '9') return std::nullopt;
    while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
    if (t.size() > 3) return std::nullopt;
    int v = 0;
    for (char c : t) v = v * 10 + (c - '0');
    if (v > 255) return std::nullopt;
    parts[i] = v;
  }
  char key[16];
  std::snprintf(key, sizeof key, "%03d.%03d", parts[0], parts[1]);
  return std::string(key);
}

bool TnEnvOrder(const TnEnvEntry& a, const TnEnvEntry& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.variable < b.variable;
}

void SortTnEnvEntries(std::vector<TnEnvEntry>& entries) { std::stable_sort(entries.begin(), entries.end(), TnEnvOrder); }

std::optional<std::string> CheckTnEnvEntry(const std::vector<TnEnvEntry>& entries, const TnEnvEntry& entry) {
  const bool common = is_common(entry);
  if (has_any(entry.variable, "=;!"))
    return "A variable name can not hold \"=\", \";\", \"!\" or a control character.";
  if (has_any(entry.value, ";!")) return "A value can not hold \";\", \"!\" or a control character.";
  int setting = common ? 0 : setting_limit(entry.variable);
  if (int(entry.variable.size()) > kTnEnvTextMax)
    return "The terminal keeps variable names of up to " + std::to_string(kTnEnvTextMax) + " characters.";
  int value_max = setting ? setting : kTnEnvTextMax;
  if (int(entry.value.size()) > value_max)
    return "The terminal keeps values of up to " + std::to_string(value_max) + " characters for " +
           entry.variable + ".";

  // The variables each terminal would get with this entry set; settings
  // are no variables.
  bool replaces = false;
  int commons = 0;
  std::map<std::string, int> own;
  std::map<std::string, size_t> line_length;  // the terminal line's length
  auto account = [&](const TnEnvEntry& e) {
    if (is_common(e)) {
      ++commons;
      return;
    }
    size_t& len = line_length[e.key];
    len += (len ? 0 : e.key.size() + 2) + e.variable.size() + e.value.size() + 2;
    if (!setting_limit(e.variable)) ++own[e.key];
  };
  for (const TnEnvEntry& e : entries) {
    if (e.key == entry.key && e.variable == entry.variable) {
      replaces = true;
      account(entry);
    } else {
      account(e);
    }
  }
  if (!replaces) account(entry);
  if (!common && line_length[entry.key] > size_t(kLineMax))
    return "The line of terminal " + entry.key + " would be longer than the " + std::to_string(kLineMax) +
           " characters the terminal reads.";
  int most = 0;
  for (const auto& [key, n] : own)
    if (common || key == entry.key) most = std::max(most, n);
  if (!replaces && !setting && commons + most > kTnEnvVariableMax)
    return "The terminal keeps at most " + std::to_string(kTnEnvVariableMax) +
           " variables, common ones included" + (common ? std::string(".") : " (terminal " + entry.key + ").");
  return std::nullopt;
}
