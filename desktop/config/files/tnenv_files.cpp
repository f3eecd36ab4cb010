// The NEW-ENVIRON files of the configuration home (see tnenv_files.h).
//
// Lines are cut and pairs found by the engine's own rules (tnenv.h): a line
// counts up to its 199th character, a common line gives its first
// "name=value;" pair, a terminal line "key:vars!" gives the pairs of its
// variable part until it is used up or a pair is incomplete. Each entry
// remembers where its pair lies in its line, so that an edit rewrites that
// pair and gives every other byte of the line back.
#include "tnenv_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "platform/files.h"
#include "text_stream.h"
#include "tnenv.h"

namespace {

constexpr size_t npos = plat::KeptLines::npos;
constexpr size_t kLineMax = TNENV_LINE_MAX;  // characters of a line the terminal reads

bool is_common(const TnEnvEntry& e) { return e.key == kTnEnvCommonKey; }

// The settings of a terminal line that are not variables, with the length
// the terminal keeps of their values.
int setting_limit(const std::string& name) {
  if (name == "*TERMTYPE") return 51;
  if (name == "*DEVTYPE" || name == "*CONNECT") return 15;
  return 0;
}

// A line's length as the terminal counts it (without a "\r" at its end).
size_t counted_length(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text.size();
}

// The pairs the terminal reads from a line's text (a common line gives its
// first pair, a terminal line those of its variables).
std::vector<std::pair<std::string, std::string>> read_pairs(bool common, std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string_view read = tnenv_line_text(text);
  std::string_view vars = read;
  if (!common) {
    size_t colon = 0, vars_end = 0;
    if (!tnenv_terminal_line(read, &colon, &vars_end)) return out;
    vars = read.substr(colon + 1, vars_end - colon - 1);
  }
  tnenv_pair p;
  for (size_t pos = 0; tnenv_next_pair(vars, pos, &p); pos = p.end) {
    out.emplace_back(vars.substr(p.name, p.eq - p.name), vars.substr(p.eq + 1, p.value_end - p.eq - 1));
    if (common) break;
  }
  return out;
}

std::string pair_text(const TnEnvEntry& e) { return e.variable + "=" + e.value + ";"; }

// Terminal lines of their own for variables added under `key`, each within
// what the terminal reads.
std::vector<std::string> key_lines(const std::string& key, const std::vector<TnEnvEntry>& entries) {
  std::vector<std::string> lines;
  std::string line = key + ":";
  size_t in_line = 0;
  for (const TnEnvEntry& e : entries) {
    const std::string pair = pair_text(e);
    if (in_line && line.size() + pair.size() + 1 > kLineMax) {
      lines.push_back(line + "!");
      line = key + ":";
      in_line = 0;
    }
    line += pair;
    ++in_line;
  }
  lines.push_back(line + "!");
  return lines;
}

}  // namespace

// ------------------------------------------------------------ reading

CTnEnvFiles::CTnEnvFiles(std::optional<std::string_view> common, std::optional<std::string_view> terminal) {
  if (common) ReadFile(kCommon, *common);
  if (terminal) ReadFile(kTerminal, *terminal);
}

CTnEnvFiles CTnEnvFiles::Read(const std::string& folder) {
  std::filesystem::path dir(folder);
  std::string common, terminal;
  const bool has_common = plat::read_file(dir / kTnEnvCommonFile, common);
  const bool has_terminal = plat::read_file(dir / kTnEnvTerminalFile, terminal);
  return CTnEnvFiles(has_common ? std::optional<std::string_view>(common) : std::nullopt,
                     has_terminal ? std::optional<std::string_view>(terminal) : std::nullopt);
}

void CTnEnvFiles::ReadFile(File f, std::string_view bytes) {
  lines_[f] = plat::KeptLines(bytes);
  encodings_[f] = EncodingOf(bytes);
  const plat::KeptLines& lines = lines_[f];
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view read = tnenv_line_text(lines.text(i));
    auto add = [&](const std::string& key, size_t offset, const tnenv_pair& p) {
      Item it;
      it.file = f;
      it.line = i;
      it.name = offset + p.name;
      it.eq = offset + p.eq;
      it.value_end = offset + p.value_end;
      it.end = offset + p.end;
      it.entry = {key, std::string(read.substr(it.name, it.eq - it.name)),
                  std::string(read.substr(it.eq + 1, it.value_end - it.eq - 1))};
      it.read_value = it.entry.value;
      items_.push_back(std::move(it));
    };
    tnenv_pair p;
    if (f == kCommon) {
      if (tnenv_next_pair(read, 0, &p)) add(kTnEnvCommonKey, 0, p);
      continue;
    }
    TerminalLine line;
    size_t colon = 0, vars_end = 0;
    if (tnenv_terminal_line(read, &colon, &vars_end)) {
      const std::string key(read.substr(0, colon));
      const std::string_view vars = read.substr(colon + 1, vars_end - colon - 1);
      line.read_key = TnEnvReadKey(key);
      size_t pos = 0;
      while (tnenv_next_pair(vars, pos, &p)) {
        add(key, colon + 1, p);
        line.open_pair = p.value_end == p.end;
        pos = p.end;
      }
      line.scan_end = colon + 1 + pos;
      line.runs_to_cut = vars_end == read.size() && counted_length(lines.text(i)) > read.size();
    }
    terminal_lines_.push_back(std::move(line));
  }
}

bool CTnEnvFiles::IsRead(const Item& it, size_t last_read) const {
  return it.file == kCommon || it.line == npos || last_read == npos || it.line <= last_read;
}

std::vector<TnEnvEntry> CTnEnvFiles::Entries() const {
  std::vector<TnEnvEntry> out;
  const size_t last_read = FirstDefaultLine();
  for (const Item& it : items_)
    if (!it.removed && IsRead(it, last_read)) out.push_back(it.entry);
  return out;
}

// ------------------------------------------------------------ editing

namespace {

// Whether an item is the terminal's variable `variable` of `read_key` (or
// a common one).
template <typename ItemT>
bool same_variable(const ItemT& it, const TnEnvEntry& entry, const std::string& read_key) {
  if (it.removed || it.entry.variable != entry.variable) return false;
  if (is_common(entry)) return is_common(it.entry);
  return !is_common(it.entry) && TnEnvReadKey(it.entry.key) == read_key;
}

}  // namespace

bool CTnEnvFiles::Set(const TnEnvEntry& entry) {
  const std::string read_key = is_common(entry) ? std::string() : TnEnvReadKey(entry.key);
  bool found = false;
  const size_t last_read = FirstDefaultLine();
  for (Item& it : items_)
    if (IsRead(it, last_read) && same_variable(it, entry, read_key)) {
      it.entry.value = entry.value;
      found = true;
    }
  if (found) return false;
  Item it;
  it.entry = entry;
  it.file = is_common(entry) ? kCommon : kTerminal;
  items_.push_back(std::move(it));
  return true;
}

void CTnEnvFiles::Remove(std::vector<size_t> places) {
  std::sort(places.begin(), places.end());
  // The places are those of Entries() before any of them goes (removing a
  // "default" line's last variable makes the lines after it read).
  std::vector<Item*> listed;
  const size_t last_read = FirstDefaultLine();
  for (Item& it : items_)
    if (!it.removed && IsRead(it, last_read)) listed.push_back(&it);
  for (size_t place : places)
    if (place < listed.size()) listed[place]->removed = true;
}

bool CTnEnvFiles::Changed(File f) const {
  for (const Item& it : items_) {
    if (it.file != f) continue;
    if (it.line == npos ? !it.removed : it.removed || it.entry.value != it.read_value) return true;
  }
  return false;
}

bool CTnEnvFiles::HoldsEntries(File f) const {
  for (const Item& it : items_)
    if (it.file == f && !it.removed) return true;
  return false;
}

// ------------------------------------------------------------ writing

std::vector<const CTnEnvFiles::Item*> CTnEnvFiles::LineItems(File f, size_t line) const {
  std::vector<const Item*> out;
  for (const Item& it : items_)
    if (it.file == f && it.line == line) out.push_back(&it);
  return out;
}

size_t CTnEnvFiles::FirstDefaultLine() const {
  // A line whose every variable was removed goes with them.
  enum : char { kNoPair, kAllRemoved, kKept };
  std::vector<char> state(terminal_lines_.size(), kNoPair);
  for (const Item& it : items_) {
    if (it.file != kTerminal || it.line == npos) continue;
    char& st = state[it.line];
    if (!it.removed)
      st = kKept;
    else if (st == kNoPair)
      st = kAllRemoved;
  }
  // Variables added for "default" go into the default line: it stays.
  const bool default_added = std::any_of(items_.begin(), items_.end(), [](const Item& it) {
    return it.line == npos && !it.removed && !is_common(it.entry) && TnEnvReadKey(it.entry.key) == TNENV_DEFAULT_KEY;
  });
  for (size_t i = 0; i < terminal_lines_.size(); ++i)
    if (terminal_lines_[i].read_key == TNENV_DEFAULT_KEY && (state[i] != kAllRemoved || default_added)) return i;
  return npos;
}

size_t CTnEnvFiles::TargetLine(const std::string& read_key) const {
  const size_t last_read = FirstDefaultLine();
  size_t target = npos;
  for (size_t i = 0; i < terminal_lines_.size() && (last_read == npos || i <= last_read); ++i)
    if (terminal_lines_[i].read_key == read_key) target = i;
  return target;
}

std::optional<std::string> CTnEnvFiles::RebuildLine(File f, size_t line, const std::vector<TnEnvEntry>& added) const {
  const std::string& text = lines_[f].text(line);
  const size_t counted = counted_length(text);
  const size_t read = tnenv_line_text(text).size();
  std::string out;
  size_t at = 0, live = 0;
  bool open = false;  // the last pair written has no ";"
  for (const Item* it : LineItems(f, line)) {
    size_t value_end = it->value_end, end = it->end;
    // A pair that the 199th character cut runs on in the file: a new value
    // or its removal takes its whole value in the file; one left as it was
    // stays as it is, cut where it was.
    const bool touched = it->removed || it->entry.value != it->read_value;
    if (touched && it->value_end == it->end && end == read && counted > read) {
      value_end = text.find_first_of(";!", value_end);
      if (value_end == std::string::npos || value_end > counted) value_end = counted;
      end = value_end < counted && text[value_end] == ';' ? value_end + 1 : value_end;
    }
    out.append(text, at, it->name - at);
    at = end;
    if (it->removed) continue;
    ++live;
    if (it->entry.value == it->read_value) {
      out.append(text, it->name, end - it->name);
    } else {
      out.append(text, it->name, it->eq + 1 - it->name);
      out += it->entry.value;
      out.append(text, value_end, end - value_end);
    }
    open = value_end == end;
  }
  if (!added.empty()) {
    // New variables follow the line's last pair.
    const size_t scan_end = terminal_lines_[line].scan_end;
    if (at > scan_end) return std::nullopt;
    out.append(text, at, scan_end - at);
    at = scan_end;
    if (open && live) out += ";";
    for (const TnEnvEntry& e : added) out += pair_text(e);
    live += added.size();
  }
  // Where the terminal's reading of the line ended before: past it, the
  // line's text stays unread (see tnenv_files.h).
  const size_t old_cut = at <= read ? out.size() + (read - at) : out.size();
  out.append(text, at, std::string::npos);
  if (!live) return std::string();
  if (f == kTerminal && added.empty() && terminal_lines_[line].runs_to_cut && old_cut < kLineMax &&
      old_cut < out.size() && out[old_cut] != '!')
    out.insert(old_cut, "!");
  return out;
}

bool CTnEnvFiles::ReadsAsMeant(File f, size_t line, std::string_view text, const std::vector<TnEnvEntry>& added) const {
  std::vector<std::pair<std::string, std::string>> meant;
  for (const Item* it : LineItems(f, line))
    if (!it->removed) meant.emplace_back(it->entry.variable, it->entry.value);
  for (const TnEnvEntry& e : added) meant.emplace_back(e.variable, e.value);
  return read_pairs(f == kCommon, text) == meant;
}

std::vector<size_t> CTnEnvFiles::EditedLines(File f) const {
  std::vector<size_t> edited;
  for (const Item& it : items_)
    if (it.file == f && it.line != npos && (it.removed || it.entry.value != it.read_value)) edited.push_back(it.line);
  std::sort(edited.begin(), edited.end());
  edited.erase(std::unique(edited.begin(), edited.end()), edited.end());
  return edited;
}

CTnEnvFiles::Additions CTnEnvFiles::Added(File f) const {
  std::map<std::string, std::vector<TnEnvEntry>> by_key;
  for (const Item& it : items_) {
    if (it.file != f || it.line != npos || it.removed) continue;
    if (f == kCommon)
      by_key[std::string()].push_back(it.entry);
    else
      by_key[TnEnvReadKey(it.entry.key)].push_back(it.entry);
  }
  Additions added;
  const size_t before_default = FirstDefaultLine();
  for (auto& [key, entries] : by_key) {
    if (f == kCommon) {
      for (const TnEnvEntry& e : entries) added.new_lines.push_back({kAtEnd, pair_text(e)});
      continue;
    }
    SortTnEnvEntries(entries);
    const size_t target = TargetLine(key);
    if (target != npos) {
      // Into the terminal's line when the terminal then reads that line's
      // variables and the new ones, and nothing else (a line it cuts would
      // bring what lay past its 199th character within its reach).
      auto line = RebuildLine(f, target, entries);
      if (line && ReadsAsMeant(f, target, *line, entries)) {
        added.into_line[target] = entries;
        continue;
      }
    }
    const size_t after = target != npos                 ? target
                         : before_default == npos       ? kAtEnd
                         : before_default == 0          ? npos
                                                        : before_default - 1;
    for (std::string& line : key_lines(key, entries)) added.new_lines.push_back({after, std::move(line)});
  }
  return added;
}

std::string CTnEnvFiles::Text(File f) const {
  if (!Changed(f)) return lines_[f].bytes();
  plat::KeptLines out = lines_[f];
  const Additions added = Added(f);
  for (size_t line : EditedLines(f))
    if (!added.into_line.count(line)) {
      auto text = RebuildLine(f, line, {});
      if (text && !text->empty())
        out.replace(line, *text);
      else
        out.erase(line);
    }
  for (const auto& [line, entries] : added.into_line) out.replace(line, *RebuildLine(f, line, entries));
  for (const auto& [after, text] : added.new_lines) {
    if (after == kAtEnd)
      out.append(text);
    else
      out.insert_after(after, text);
  }
  return out.bytes();
}

// ------------------------------------------------------------ checks

FieldRule TnEnvFieldRule(TnEnvField field, const TnEnvEntry& entry, TextEncoding file) {
  // A name ends at "=", a value at ";", and both at the "!" that ends a
  // terminal's variables; a line end ends both; other control characters
  // are no part of a variable the terminal takes.
  static const std::string kNameStops = std::string("=;!\x7f") + [] {
    std::string c;
    for (char ch = 0; ch < 0x20; ++ch) c += ch;
    return c;
  }();
  static const std::string_view kValueStops = std::string_view(kNameStops).substr(1);
  if (field == TnEnvField::variable) return {"Variable", kNameStops, size_t(kTnEnvTextMax), file};
  const int setting = is_common(entry) ? 0 : setting_limit(entry.variable);
  return {"Value", kValueStops, size_t(setting ? setting : kTnEnvTextMax), file};
}

int CTnEnvFiles::VariablesRead(const std::string (&texts)[2], const std::string& read_key) {
  tnenv_set set;
  for (File f : {kCommon, kTerminal}) {
    const std::string& text = texts[f];
    if (text.empty()) continue;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(eng_text_stream(text), std::fclose);
    if (!in) continue;
    if (f == kCommon)
      tnenv_read_common(in.get(), &set);
    else
      tnenv_read_terminal(in.get(), &set, read_key.c_str(), 0);
  }
  return set.count;
}

TextEncoding CTnEnvFiles::Encoding(const TnEnvEntry& entry) const {
  return encodings_[is_common(entry) ? kCommon : kTerminal];
}

std::optional<std::string> CTnEnvFiles::ReadValue(const TnEnvEntry& entry) const {
  const std::string read_key = is_common(entry) ? std::string() : TnEnvReadKey(entry.key);
  const size_t last_read = FirstDefaultLine();
  for (const Item& it : items_)
    if (IsRead(it, last_read) && same_variable(it, entry, read_key)) return it.entry.value;
  return std::nullopt;
}

namespace {

// A field's refusal by its rule; `held` is what the files hold for it now
// (nullopt: nothing), taken as it is.
std::optional<std::string> rule_refusal(const FieldRule& rule, const std::optional<std::string>& held,
                                        const std::string& value) {
  if (held && *held == value) return std::nullopt;
  return FieldRefusal(rule, "", value);
}

}  // namespace

std::optional<std::string> CTnEnvFiles::Check(const TnEnvEntry& entry) const {
  const bool common = is_common(entry);
  const std::optional<std::string> held = ReadValue(entry);
  const FieldRule rules[] = {TnEnvFieldRule(TnEnvField::variable, entry, TextEncoding::unknown),
                             TnEnvFieldRule(TnEnvField::value, entry, TextEncoding::unknown)};
  if (auto r = rule_refusal(rules[0], held ? std::optional(entry.variable) : std::nullopt, entry.variable)) return r;
  if (auto r = rule_refusal(rules[1], held, entry.value)) return r;
  const bool setting = !common && setting_limit(entry.variable);

  const std::string read_key = common ? std::string() : TnEnvReadKey(entry.key);
  CTnEnvFiles after = *this;
  if (!after.Set(entry)) {
    // New values: every line they stand in must give the terminal its
    // variables as they would be, the 199th character cutting none.
    const size_t last_read = after.FirstDefaultLine();
    for (const Item& it : after.items_) {
      if (it.line == npos || !after.IsRead(it, last_read) || !same_variable(it, entry, read_key)) continue;
      auto line = after.RebuildLine(it.file, it.line, {});
      if (line && !after.ReadsAsMeant(it.file, it.line, *line, {}))
        return "Value would make the line of terminal " + FieldText(it.entry.key).toStdString() +
               " longer than the " + std::to_string(kLineMax) +
               " characters the terminal reads: it would read its variables otherwise.";
    }
    return std::nullopt;
  }
  if (setting) return std::nullopt;  // a setting is no variable
  // A new variable: the terminals that would get it must have room.
  std::vector<std::string> keys;
  if (common) {
    const size_t last_read = FirstDefaultLine();
    for (size_t i = 0; i < terminal_lines_.size() && (last_read == npos || i < last_read); ++i)
      if (!terminal_lines_[i].read_key.empty()) keys.push_back(terminal_lines_[i].read_key);
    for (const Item& it : items_)
      if (it.line == npos && !it.removed && !is_common(it.entry)) keys.push_back(TnEnvReadKey(it.entry.key));
    keys.push_back(std::string(1, '\x01'));  // a terminal without a line of its own
  } else {
    keys.push_back(read_key);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const std::string texts[2] = {Text(kCommon), Text(kTerminal)};
  for (const std::string& key : keys)
    if (VariablesRead(texts, key) >= kTnEnvVariableMax)
      return "The terminal keeps at most " + std::to_string(kTnEnvVariableMax) +
             " variables, common ones included" +
             (common ? std::string(".") : " (terminal " + FieldText(entry.key).toStdString() + ").");
  return std::nullopt;
}

// ------------------------------------------------------------ files

bool WriteTnEnvFile(const std::string& folder, const char* name, const std::string& text, std::error_code& ec) {
  ec.clear();
  if (folder.empty()) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  std::filesystem::path path = std::filesystem::path(folder) / name;
  if (!text.empty()) return plat::replace_file(path, text, ec);
  // Nothing to write: the file goes. A folder that cannot be written to is
  // a failure even when there is no file.
  std::error_code none;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, none))) return plat::remove_file(path, ec);
  if (::access(folder.c_str(), W_OK) == 0) return true;
  ec.assign(errno, std::generic_category());
  return false;
}

std::optional<TnEnvWriteFailure> WriteTnEnvFiles(const std::string& folder, const CTnEnvFiles& files) {
  const std::pair<CTnEnvFiles::File, const char*> kFiles[] = {{CTnEnvFiles::kCommon, kTnEnvCommonFile},
                                                             {CTnEnvFiles::kTerminal, kTnEnvTerminalFile}};
  for (const auto& [f, name] : kFiles) {
    if (!files.Changed(f)) continue;
    const bool deleting = !files.HoldsEntries(f);
    std::error_code ec;
    if (!WriteTnEnvFile(folder, name, deleting ? std::string() : files.Text(f), ec))
      return TnEnvWriteFailure{name, deleting, ec};
  }
  return std::nullopt;
}

std::vector<TnEnvEntry> ParseTnEnvCommon(std::string_view text) { return CTnEnvFiles(text, std::nullopt).Entries(); }

std::vector<TnEnvEntry> ParseTnEnvTerminal(std::string_view text) {
  return CTnEnvFiles(std::nullopt, text).Entries();
}

// ------------------------------------------------------------ keys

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

std::string TnEnvReadKey(const std::string& key) {
  char out[64];
  tnenv_line_key(key.c_str(), out, sizeof out);
  return out;
}

bool TnEnvOrder(const TnEnvEntry& a, const TnEnvEntry& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.variable < b.variable;
}

void SortTnEnvEntries(std::vector<TnEnvEntry>& entries) { std::stable_sort(entries.begin(), entries.end(), TnEnvOrder); }
