// The terminal configuration file and its record (see termconfig.h): the key
// table made from termconfig_keys.def, the key reader, the new document's
// defaults and writer, the unknown-key table, and the file edited in place
// through the hand-held's own reading of it.
#include "termconfig.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "cfg_load.h"
#include "platform/files.h"

namespace {

// Copies `value` into a field of `capacity` characters, cutting it.
void store(char* field, size_t capacity, const char* value) {
  size_t n = std::strlen(value);
  if (n > capacity) n = capacity;
  std::memcpy(field, value, n);
  field[n] = '\0';
}

void set_field(TermConfig* rec, const char* key, const char* value) {
  const ConfigKeyDef* def = FindConfigKey(key);
  if (def) store(ConfigField(rec, *def), def->capacity, value);
}

bool in_group(KeyGroup g, int group) {
  switch (g) {
    case KeyGroup::common: return true;
    case KeyGroup::vt: return group == EMUL_VT100;
    case KeyGroup::ibm: return group == EMUL_3270 || group == EMUL_5250;
    case KeyGroup::e3270: return group == EMUL_3270;
    case KeyGroup::e5250: return group == EMUL_5250;
  }
  return false;
}

// The screen formatter's field-move sequence: the record's word and the
// file's four-character text.
const char* tsfmseq_to_file(const char* word) {
  if (std::strcmp(word, "enter") == 0) return "\\015";
  if (std::strcmp(word, "tab") == 0) return "\\011";
  return "\\000";
}

const char* tsfmseq_from_file(const char* text) {
  if (std::strcmp(text, "\\015") == 0) return "enter";
  if (std::strcmp(text, "\\011") == 0) return "tab";
  return "none";
}

// The line of a key as the desktop writes it.
std::string key_line(const char* key, const std::string& value) { return std::string(key) + "=" + value + ";"; }

}  // namespace

const ConfigKeyDef kConfigKeys[kConfigKeyCount] = {
#define TC_KEY(key, capacity, def, group) \
  {#key, static_cast<uint16_t>(offsetof(TermConfig, key)), capacity, def, KeyGroup::group},
#include "termconfig_keys.def"
#undef TC_KEY
};

const ConfigKeyDef* FindConfigKey(const char* key) {
  for (const ConfigKeyDef& d : kConfigKeys)
    if (std::strcmp(d.key, key) == 0) return &d;
  return nullptr;
}

char* ConfigField(TermConfig* rec, const ConfigKeyDef& def) { return reinterpret_cast<char*>(rec) + def.offset; }

const char* ConfigField(const TermConfig* rec, const ConfigKeyDef& def) {
  return reinterpret_cast<const char*>(rec) + def.offset;
}

size_t ConfigKeptLength(const char* key) {
  const cfg_key_def* row = cfg_find_key(key);
  if (!row || row->capacity == 0) return SIZE_MAX;
  switch (row->conv) {
    case cfg_conv::text:
    case cfg_conv::sequence: return row->capacity - 1u;
    case cfg_conv::path: {
      const size_t around = std::strlen(CFG_FOLDER) + std::strlen(row->ext) + 1;
      return row->capacity > around ? row->capacity - around : 0;
    }
    default: return SIZE_MAX;
  }
}

size_t ConfigTypingLimit(const ConfigKeyDef& def) { return std::min<size_t>(def.capacity, ConfigKeptLength(def.key)); }

UnknownKeyTable& UnknownKeys() {
  static UnknownKeyTable table;
  return table;
}

void ConfigFieldDefaults(TermConfig* rec) {
  std::memset(rec, 0, sizeof *rec);
  for (const ConfigKeyDef& d : kConfigKeys) store(ConfigField(rec, d), d.capacity, d.def);
}

void ConfigDefaults(TermConfig* rec) {
  ConfigFieldDefaults(rec);
  UnknownKeys().entries.clear();
}

void ConfigSetKey(TermConfig* rec, const char* key, const char* value) {
  if (const ConfigKeyDef* d = FindConfigKey(key)) {
    if (std::strcmp(d->key, "tsfmseq") == 0) value = tsfmseq_from_file(value);
    store(ConfigField(rec, *d), d->capacity, value);
    return;
  }
  UnknownKeys().entries.push_back({key, value});
}

void ConfigLoad(TermConfig* rec, int emul) {
  ConfigDefaults(rec);
  if (emul != EMUL_3270 && emul != EMUL_5250) {
    // The defaults that differ on the VT emulations.
    static constexpr std::pair<const char*, const char*> kVtDefaults[] = {
        {"ae_key", "stat"}, {"scank", "enter"}, {"keylocal", "no"}, {"dflt_d", "off"}, {"dialog", ""}};
    for (const auto& [key, value] : kVtDefaults) set_field(rec, key, value);
  }
  ScanObjectFiles();
}

std::string ConfigText(TermConfig* rec, int emul) {
  const int group = ConfigGroup(emul);
  if (group == 0) return {};
  set_field(rec, "emul", EmulationWord(emul));
  std::string text;
  for (const ConfigKeyDef& d : kConfigKeys) {
    if (!in_group(d.group, group)) continue;
    const char* value = ConfigField(rec, d);
    if (!value[0]) continue;
    if (std::strcmp(d.key, "tsfmseq") == 0) value = tsfmseq_to_file(value);
    text += key_line(d.key, value) + "\n";
  }
  for (const UnknownKey& u : UnknownKeys().entries) text += key_line(u.key.c_str(), u.value.c_str()) + "\n";
  return plat::to_crlf(text);
}

int ConfigGroup(int emul) {
  switch (emul) {
    case EMUL_VT100:
    case EMUL_VT220:
    case EMUL_HP700: return EMUL_VT100;
    case EMUL_3270: return EMUL_3270;
    case EMUL_5250: return EMUL_5250;
    default: return 0;
  }
}

namespace {
struct EmulWord {
  int code;
  const char* word;
};
constexpr EmulWord kEmulWords[] = {
    {EMUL_VT100, "vt100"}, {EMUL_VT220, "vt220"}, {EMUL_HP700, "hp700"}, {EMUL_3270, "3270"}, {EMUL_5250, "5250"}};
}  // namespace

const char* const kPrinterTypeWords[10] = {"none",   "ps1000", "ps1001", "ps1004",     "stellum",
                                           "pddumb", "comtec", "rascal", "codewriter", "comtec(S)"};

const char* EmulationWord(int emul) {
  for (const EmulWord& e : kEmulWords)
    if (e.code == emul) return e.word;
  return nullptr;
}

int EmulationCode(const char* word) {
  for (const EmulWord& e : kEmulWords)
    if (std::strcmp(e.word, word) == 0) return e.code;
  return 0;
}

// ---- A configuration file edited in place -----------------------------------

static_assert(kConfigFieldHold >= size_t(CFG_LINE_MAX), "a record field holds any value a line gives the loader");

struct ConfigReadingState {
  cfg_text_reading r;
  int family_emul = CFG_EMUL_VT;  // the engine's code of the family it was read for
  int group = EMUL_VT100;         // the desktop's writer group of that family
  // Lines of keys the desktop does not write for that group, when it is not
  // the group the file was read with: a save drops them (they were read as
  // empty lines, which the loader skips).
  std::vector<size_t> dropped;
};

namespace {

// The engine's loader and default set of an emulation's family: the VT
// build reads the VT family with code 100, the 5250 and 3270 builds their
// own codes.
int engine_emul(int emul) {
  switch (ConfigGroup(emul)) {
    case EMUL_3270: return CFG_EMUL_3270;
    case EMUL_5250: return CFG_EMUL_5250;
    default: return CFG_EMUL_VT;
  }
}

cfg_family engine_family(int emul) { return engine_emul(emul) == CFG_EMUL_VT ? cfg_family::vt : cfg_family::ibm; }

std::shared_ptr<ConfigReadingState> read_for(std::string_view text, int emul) {
  auto st = std::make_shared<ConfigReadingState>();
  st->family_emul = engine_emul(emul);
  st->group = ConfigGroup(emul);
  cfg_read_text(text, st->family_emul, engine_family(emul), st->r);
  return st;
}

// The engine's row of a key when the family's loader reads it.
const cfg_key_def* engine_row(const char* key, int emul) { return cfg_find_key_for(key, engine_family(emul)); }

size_t row_index(const cfg_key_def& d) { return static_cast<size_t>(&d - cfg_key_table().data()); }

// The record's text of a key as the file would hold it. The field-move
// sequence's words are its three codes; a sequence of the file's own that
// no word names ("\\E", "^M") stays as it is.
std::string file_form(const ConfigKeyDef& d, const char* record_text) {
  if (std::strcmp(d.key, "tsfmseq") != 0) return record_text;
  for (const char* word : {"enter", "tab", "none", "noop"})
    if (std::strcmp(record_text, word) == 0) return tsfmseq_to_file(record_text);
  return record_text;
}

// The text a line of the file gives the loader for a record text: its file
// form, up to the first ";" (where the loader's value ends).
std::string loader_text(const ConfigKeyDef& d, const std::string& record_text) {
  std::string text = file_form(d, record_text.c_str());
  return text.substr(0, text.find(';'));
}

// What the loader's text of a key means. The 3270 and 5250 builds keep the
// field-move sequence as written and never decode it; their own default is
// the word "tab". There a word the desktop offers for the key means the
// code the desktop writes for it, so that the default shows as "tab".
std::string reading_meaning(const ConfigKeyDef& d, const cfg_key_def& row, std::string meaning, int emul) {
  if (std::strcmp(d.key, "tsfmseq") != 0 || engine_family(emul) != cfg_family::ibm) return meaning;
  for (const char* word : {"enter", "tab", "none", "noop"})
    if (meaning == word) return cfg_value_meaning(row, tsfmseq_to_file(word), engine_emul(emul)).value_or(meaning);
  return meaning;
}

// What the family's hand-held makes of a record text of a key; nullopt when
// its loader refuses the text (the key then keeps the value it had).
std::optional<std::string> meaning_of(const ConfigKeyDef& d, const cfg_key_def& row, const std::string& record_text,
                                      int emul) {
  const int fe = engine_emul(emul);
  if (record_text.empty()) {
    // Not written: the engine's default.
    const int di = cfg_default_index(fe);
    if (row.is_text()) {
      auto m = cfg_value_meaning(row, row.def_text[di], fe);
      return reading_meaning(d, row, m ? *m : std::string(row.def_text[di]), emul);
    }
    return std::to_string(row.def_num[di]);
  }
  auto m = cfg_value_meaning(row, loader_text(d, record_text), fe);
  if (!m) return std::nullopt;
  return reading_meaning(d, row, *m, emul);
}

// The last entry of the text whose key is `key`, whatever the loader made of
// it; -1 when none.
int last_own(const cfg_text_reading& r, const char* key) {
  for (int i = static_cast<int>(r.entries.size()) - 1; i >= 0; --i)
    if (r.entries[size_t(i)].key == key) return i;
  return -1;
}

// The words of the loader's word tables that share a word with a key's
// own table, each table once, in the key table's order.
std::vector<const char*> kindred_words(const cfg_key_def& row) {
  std::vector<const char*> out;
  std::vector<const cfg_word*> seen;
  const auto shares = [&](std::span<const cfg_word> table) {
    for (const cfg_word& a : table)
      for (const cfg_word& b : row.words)
        if (std::strcmp(a.word, b.word) == 0) return true;
    return false;
  };
  for (const cfg_key_def& other : cfg_key_table()) {
    if (other.words.empty() || std::find(seen.begin(), seen.end(), other.words.data()) != seen.end()) continue;
    seen.push_back(other.words.data());
    if (!shares(other.words)) continue;
    for (const cfg_word& w : other.words) out.push_back(w.word);
  }
  return out;
}

// A key the hand-held reads as a decimal number (in the unit the file
// holds, or scaled from it).
bool is_number(cfg_conv conv) {
  return conv == cfg_conv::integer || conv == cfg_conv::times18 || conv == cfg_conv::times60 ||
         conv == cfg_conv::power;
}

// The number a number key's field holds, in the unit the file holds.
int32_t number_as_written(const cfg_key_def& row, int32_t n) {
  if (row.conv == cfg_conv::times18 || (row.conv == cfg_conv::power && n >= 0)) return n / 18;
  if (row.conv == cfg_conv::power && n < 0) return -n;
  if (row.conv == cfg_conv::times60) return n / 60;
  return n;
}

// A record text for a key that means what the reading makes of it: a
// number key's number as the hand-held reads it (never the file's "0x800",
// "1e3" or "x", which it reads as 0, 1 and 0); else the file's own text
// when it does, else the first of the key's words, the desktop default,
// the engine's default and the field itself that does. A text the loader
// cut to its field shows as the field holds it: that is what the hand-held
// has and sends. When no text means it (a value that only another key's
// side effect gives, a sequence that only the file's own spelling of a
// word gives the VT build), the file's own text of the key shows, as a
// list shows a value that none of its entries names; for a key the file
// does not give, the field as the reading holds it.
std::string display_text(const ConfigKeyDef& d, const cfg_key_def& row, const ConfigReadingState& st, int emul) {
  const cfg_text_reading& r = st.r;
  const std::string want = reading_meaning(d, row, cfg_field_meaning(r, row), emul);
  std::vector<std::string> candidates;
  const bool sequence = std::strcmp(d.key, "tsfmseq") == 0;
  const int own = last_own(r, d.key);
  if (is_number(row.conv)) candidates.push_back(std::to_string(number_as_written(row, *cfg_int_field(&r.rec, row))));
  if (own >= 0) {
    const std::string& v = r.entries[size_t(own)].value;
    if (row.conv == cfg_conv::text && v.size() > std::strlen(cfg_text_field(&r.rec, row)))
      candidates.push_back(cfg_text_field(&r.rec, row));
    candidates.push_back(sequence ? tsfmseq_from_file(v.c_str()) : v);
    if (sequence) candidates.push_back(v);  // a sequence no word names
  }
  if (!row.is_text()) {
    const int32_t n = *cfg_int_field(&r.rec, row);
    // The key's own words in its loader's table, the desktop default, the
    // words of the loader's tables that share a word with the key's own
    // ("off" of the on/off table for a key whose only word is "on"), then
    // the number.
    for (const cfg_word& w : row.words)
      if (w.value == n) candidates.push_back(w.word);
    candidates.push_back(d.def);
    for (const char* w : kindred_words(row)) candidates.push_back(w);
    candidates.push_back(std::to_string(number_as_written(row, n)));  // the field as held
  } else {
    candidates.push_back(d.def);
    std::string field = cfg_text_field(&r.rec, row);
    if (row.conv == cfg_conv::path) {
      // The engine's path: the program folder, the name, the extension.
      const size_t folder = std::strlen(CFG_FOLDER), ext = std::strlen(row.ext);
      if (field.size() >= folder + ext && field.compare(0, folder, CFG_FOLDER) == 0 &&
          field.compare(field.size() - ext, ext, row.ext) == 0)
        field = field.substr(folder, field.size() - folder - ext);
    }
    candidates.push_back(field);  // the field as held
  }
  for (std::string& c : candidates) {
    if (c.size() > kConfigFieldHold) c.resize(kConfigFieldHold);
    if (meaning_of(d, row, c, emul) == want) return c;
  }
  return own >= 0 ? r.entries[size_t(own)].value : candidates.back();
}

bool desktop_only(const char* key) {
  return std::strcmp(key, "mfg") == 0 || std::strcmp(key, "terminal") == 0 || std::strcmp(key, "radio") == 0;
}

// The emulation the reading's `emul` gives: the engine's word for the
// number its loader stored, as the desktop's code (vt100 when no word
// gives one).
int emulation_of_reading(const cfg_text_reading& r) {
  if (const cfg_key_def* row = cfg_find_key("emul"))
    for (const cfg_word& w : row->words)
      if (w.value == *cfg_int_field(&r.rec, *row))
        if (const int code = EmulationCode(w.word)) return code;
  return EMUL_VT100;
}

// Fills the record's field of one key from the reading.
void fill_key(const ConfigKeyDef& d, const ConfigReadingState& st, int emul, TermConfig* rec) {
  char* field = ConfigField(rec, d);
  std::string text;
  if (std::strcmp(d.key, "emul") == 0) {
    text = EmulationWord(emul);
  } else if (const cfg_key_def* row = desktop_only(d.key) ? nullptr : engine_row(d.key, emul)) {
    text = display_text(d, *row, st, emul);
  } else {
    // A key this family's hand-held does not read: the file's own text.
    const int own = last_own(st.r, d.key);
    text = own >= 0 ? st.r.entries[size_t(own)].value : std::string(d.def);
    if (std::strcmp(d.key, "tsfmseq") == 0 && own >= 0) text = tsfmseq_from_file(text.c_str());
  }
  store(field, kConfigFieldHold, text.c_str());
}

void fill_record(const ConfigReadingState& st, int emul, TermConfig* rec) {
  std::memset(rec, 0, sizeof *rec);
  for (const ConfigKeyDef& d : kConfigKeys) fill_key(d, st, emul, rec);
}

// The entry is its line, all of it, as the loader reads it in one piece.
bool is_whole_line(const plat::KeptLines& lines, const cfg_text_entry& e) {
  return e.piece_at == 0 && lines.text(e.line).size() <= size_t(CFG_LINE_MAX);
}

// The edits of one save on a copy of the file's lines.
class Editor {
 public:
  explicit Editor(const ConfigFile& file) : lines_(file.lines), r_(file.reading->r) {
    for (size_t line : file.reading->dropped) lines_.erase(line);
  }

  // Writes `key`'s value where the hand-held takes it as set.
  void put(const char* key, const std::string& value) {
    const int own = last_own(r_, key);
    int setter = own >= 0 && r_.entries[size_t(own)].stored ? own : -1;
    if (const cfg_key_def* row = cfg_find_key(key); row && row_index(*row) < r_.last_set.size())
      setter = std::max(setter, r_.last_set[row_index(*row)]);
    if (own >= 0 && setter <= own && replace_value(r_.entries[size_t(own)], value)) return;
    const int after = std::max(own, setter);
    if (after >= 0)
      lines_.insert_after(r_.entries[size_t(after)].line, key_line(key, value));
    else
      lines_.append(key_line(key, value));
  }
  // Removes the entries of `key` (its absence then gives the default).
  void remove(const char* key) {
    for (const cfg_text_entry& e : r_.entries) {
      if (e.key != key) continue;
      if (whole_line(e))
        lines_.erase(e.line);
      else
        cut_.emplace_back(e.line, e.piece_at);
    }
  }
  std::string text() {
    cut_pieces();
    return lines_.bytes();
  }

 private:
  // A line the loader reads in several pieces loses the pieces of the
  // entries removed from it. Every other piece stays, as a line of its own,
  // so that the loader reads it as before: an entry, a comment, text no
  // reader reads. What continues a removed value (the pieces after it that
  // the loader read as lines of no key) goes with it.
  void cut_pieces() {
    std::sort(cut_.begin(), cut_.end());
    for (size_t k = 0; k < cut_.size();) {
      const size_t line = cut_[k].first;
      std::vector<size_t> gone;
      for (; k < cut_.size() && cut_[k].first == line; ++k) gone.push_back(cut_[k].second);
      if (lines_.now(line)) keep_pieces(line, gone);
    }
    cut_.clear();
  }
  void keep_pieces(size_t line, const std::vector<size_t>& gone) {
    const std::string& text = lines_.text(line);
    const std::string& end = lines_.end(line).empty() ? lines_.new_end() : lines_.end(line);
    std::string kept;
    bool after_removed = false;  // the piece before went, as a removed value or its rest
    for (size_t at = 0; at < text.size(); at += size_t(CFG_LINE_MAX)) {
      const std::string piece = text.substr(at, size_t(CFG_LINE_MAX));
      const bool removed = std::find(gone.begin(), gone.end(), at) != gone.end();
      const bool rest_of_removed = after_removed && !has_entry(line, at) && !skipped_piece(piece);
      after_removed = removed || rest_of_removed;
      if (after_removed) continue;
      if (!kept.empty()) kept += kept.back() == '\r' ? "\r\n" : end;
      kept += piece;
    }
    if (kept.empty())
      lines_.erase(line);
    else
      lines_.replace(line, std::move(kept));
  }
  // A piece the loader skips: a comment (a piece is never empty).
  static bool skipped_piece(const std::string& piece) { return piece.empty() || piece[0] == '#'; }
  bool has_entry(size_t line, size_t piece_at) const {
    for (const cfg_text_entry& e : r_.entries)
      if (e.line == line && e.piece_at == piece_at) return true;
    return false;
  }

  bool whole_line(const cfg_text_entry& e) const { return is_whole_line(lines_, e); }
  // The value of an entry replaced in its line, when the line stays one
  // piece the loader reads whole.
  bool replace_value(const cfg_text_entry& e, const std::string& value) {
    if (!whole_line(e)) return false;
    const std::string& line = lines_.text(e.line);
    std::string now = line.substr(0, e.value_at) + value + line.substr(e.value_at + e.value.size());
    if (e.value.empty() || now.size() > size_t(CFG_LINE_MAX)) return false;
    // A line that had no ";" after its value ended the value at the line's
    // end; the new value does too.
    lines_.replace(e.line, std::move(now));
    return true;
  }

  plat::KeptLines lines_;
  const cfg_text_reading& r_;
  std::vector<std::pair<size_t, size_t>> cut_;  // (line, piece) of removed entries
};

}  // namespace

void ConfigOpenText(ConfigFile& file, std::string_view text, TermConfig* rec) {
  file.lines = plat::KeptLines(text);
  // Every family's loader reads `emul` alike: the VT family's reading gives
  // the emulation, and is the file's reading unless that is 3270 or 5250.
  auto st = read_for(text, EMUL_VT100);
  file.emulation = emulation_of_reading(st->r);
  if (ConfigGroup(file.emulation) != st->group) st = read_for(text, file.emulation);
  fill_record(*st, file.emulation, rec);
  file.reading = st;
  file.loaded = *rec;
  UnknownKeys().entries.clear();
  ScanObjectFiles();
}

std::string ConfigEditedText(const ConfigFile& file, const TermConfig& rec, int emul, const std::string& maker,
                             const std::string& model, const std::string& radio) {
  if (!file.reading || ConfigGroup(emul) == 0) return file.lines.bytes();
  Editor ed(file);
  const int group = ConfigGroup(emul);
  for (const ConfigKeyDef& d : kConfigKeys) {
    if (std::strcmp(d.key, "emul") == 0 || desktop_only(d.key) || !in_group(d.group, group)) continue;
    const char* now = ConfigField(&rec, d);
    if (std::strcmp(now, ConfigField(&file.loaded, d)) == 0) continue;
    if (!now[0])
      ed.remove(d.key);
    else
      ed.put(d.key, file_form(d, now));
  }
  if (emul != file.emulation) ed.put("emul", EmulationWord(emul));
  const std::pair<const char*, const std::string*> choice[] = {{"mfg", &maker}, {"terminal", &model}, {"radio", &radio}};
  for (auto& [key, value] : choice) {
    if (value->empty()) continue;
    const ConfigKeyDef* d = FindConfigKey(key);
    std::string v = value->substr(0, d->capacity);
    // The file's own text stands while it is the choice (the choice holds
    // as much of it as the desktop's field does).
    const int own = last_own(file.reading->r, key);
    if (own < 0 || file.reading->r.entries[size_t(own)].value.substr(0, d->capacity) != v) ed.put(key, v);
  }
  for (const UnknownKey& u : UnknownKeys().entries) ed.put(u.key.c_str(), u.value);
  return ed.text();
}

void ConfigSavedText(ConfigFile& file, std::string_view text, const TermConfig& rec, int emul) {
  file.lines = plat::KeptLines(text);
  file.emulation = emul;
  file.reading = read_for(text, emul);
  file.loaded = rec;
  UnknownKeys().entries.clear();
}

void ConfigChangeEmulation(ConfigFile& file, TermConfig* rec, int emul) {
  if (!file.reading || ConfigGroup(emul) == 0 || ConfigGroup(emul) == file.reading->group) return;
  // The file as the new family would get it: without the lines of the keys
  // the desktop does not write for it, unless it is the family the file was
  // read with (those lines are the file's own then).
  const std::string as_read = file.lines.bytes();
  std::vector<size_t> dropped;
  if (ConfigGroup(emul) != ConfigGroup(file.emulation)) {
    cfg_text_reading keys;
    cfg_read_text(as_read, CFG_EMUL_VT, cfg_family::vt, keys);
    for (const cfg_text_entry& e : keys.entries) {
      const ConfigKeyDef* d = FindConfigKey(e.key.c_str());
      if (d && !in_group(d->group, ConfigGroup(emul)) && is_whole_line(file.lines, e) &&
          (dropped.empty() || dropped.back() != e.line))
        dropped.push_back(e.line);
    }
  }
  plat::KeptLines kept = file.lines;
  for (size_t line : dropped) kept.replace(line, "");
  auto st = read_for(kept.bytes(), emul);
  st->dropped = std::move(dropped);
  TermConfig fresh;
  fill_record(*st, emul, &fresh);
  for (const ConfigKeyDef& d : kConfigKeys) {
    // What the user did not change is what the new family reads; what the
    // user did change stays a change.
    if (std::strcmp(ConfigField(rec, d), ConfigField(&file.loaded, d)) != 0) continue;
    store(ConfigField(rec, d), kConfigFieldHold, ConfigField(&fresh, d));
    store(ConfigField(&file.loaded, d), kConfigFieldHold, ConfigField(&fresh, d));
  }
  file.reading = st;
}

namespace {

// The bytes a save of `rec` writes, as the document's save makes them (the
// terminal choice aside, which only the desktop reads).
std::string save_text(const ConfigFile& file, const TermConfig& rec, int emul) {
  TermConfig r = rec;
  if (!file.reading) return ConfigText(&r, emul);
  ConfigFile f = file;
  ConfigChangeEmulation(f, &r, emul);
  return ConfigEditedText(f, r, emul, "", "", "");
}

// A number key's text as a person writes a number: an optional sign and
// digits, nothing else.
bool plain_number(const std::string& text) {
  size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The font step of the hand-held's apply (cfg_apply_font): with a font size
// set, the double-high and double-wide values are unused, and without one
// the bold flag is.
bool unused_by_font(const char* key, bool sized) {
  if (sized) return std::strcmp(key, "dbl_hi") == 0 || std::strcmp(key, "dbl_wide") == 0;
  return std::strcmp(key, "font_bold") == 0;
}

// The key whose value decides how a key's own line is read (the loader's
// side effect on the key's value), or null.
const char* ruling_key(const cfg_key_def& row) {
  switch (row.effect) {
    case cfg_effect::sbeep_dur: return "bellmode";
    case cfg_effect::scan_ident: return "addscanidentifier";
    default: return nullptr;
  }
}

// What checks a save's misreads: the readings of both texts, as the save
// writes them.
class MisreadCheck {
 public:
  MisreadCheck(const ConfigFile& file, const TermConfig& before, const TermConfig& after, int emul)
      : before_(before), after_(after), emul_(emul),
        was_(read_for(save_text(file, before, emul), emul)),
        now_(read_for(save_text(file, after, emul), emul)) {
    cfg_rec applied = now_->r.rec;
    sized_ = cfg_apply_font(&applied);
  }

  std::vector<ConfigMisread> run() {
    std::vector<ConfigMisread> out;
    for (const ConfigKeyDef& d : kConfigKeys) {
      if (std::strcmp(d.key, "emul") == 0 || desktop_only(d.key) || !in_group(d.group, ConfigGroup(emul_))) continue;
      const cfg_key_def* row = engine_row(d.key, emul_);
      if (!row) continue;
      std::optional<ConfigMisread> m = std::strcmp(ConfigField(&before_, d), ConfigField(&after_, d)) == 0
                                           ? unchanged_key(d, *row)
                                           : changed_key(d, *row);
      if (m) out.push_back(std::move(*m));
    }
    return out;
  }

 private:
  // A key the user set: read as set, and used.
  std::optional<ConfigMisread> changed_key(const ConfigKeyDef& d, const cfg_key_def& row) {
    const std::string set = ConfigField(&after_, d);
    if (set.empty()) return std::nullopt;
    ConfigMisread m = misread(d, row, set);
    const std::optional<std::string> want = meaning_of(d, row, set, emul_);
    if (!want) return m.why = ConfigMisread::Why::refused, m;
    if (unused_by_font(d.key, sized_)) return ruled(m, ConfigMisread::Why::unused, "font_size");
    if (row.conv == cfg_conv::text && set.size() >= row.capacity)
      return m.why = ConfigMisread::Why::cut, m.kept = row.capacity - 1u, m;
    if (is_number(row.conv) && !plain_number(set)) return m.why = ConfigMisread::Why::not_number, m;
    if (meaning(*now_, d, row) == *want) return std::nullopt;
    return ruled(m, ConfigMisread::Why::ruled, ruler(row));
  }
  // A key the user left: read as before.
  std::optional<ConfigMisread> unchanged_key(const ConfigKeyDef& d, const cfg_key_def& row) {
    if (meaning(*now_, d, row) == meaning(*was_, d, row)) return std::nullopt;
    return ruled(misread(d, row, ConfigField(&after_, d)), ConfigMisread::Why::ruled, ruler(row));
  }

  ConfigMisread misread(const ConfigKeyDef& d, const cfg_key_def& row, const std::string& value) const {
    ConfigMisread m;
    m.key = d.key;
    m.value = value;
    m.reads = display_text(d, row, *now_, emul_);
    return m;
  }
  ConfigMisread ruled(ConfigMisread m, ConfigMisread::Why why, const char* key) const {
    m.why = why;
    if (const ConfigKeyDef* r = key ? FindConfigKey(key) : nullptr) {
      m.rule_key = key;
      if (const cfg_key_def* rr = engine_row(key, emul_)) m.rule_value = display_text(*r, *rr, *now_, emul_);
    }
    return m;
  }
  // The key that set a key last, when that was another key's side effect;
  // else the one the loader names for it.
  const char* ruler(const cfg_key_def& row) const {
    const size_t i = row_index(row);
    const int by = i < now_->r.last_set.size() ? now_->r.last_set[i] : -1;
    if (by >= 0 && now_->r.entries[size_t(by)].key != row.key)
      if (const ConfigKeyDef* d = FindConfigKey(now_->r.entries[size_t(by)].key.c_str())) return d->key;
    return ruling_key(row);
  }
  std::string meaning(const ConfigReadingState& st, const ConfigKeyDef& d, const cfg_key_def& row) const {
    return reading_meaning(d, row, cfg_field_meaning(st.r, row), emul_);
  }

  const TermConfig& before_;
  const TermConfig& after_;
  int emul_;
  std::shared_ptr<ConfigReadingState> was_, now_;
  bool sized_ = false;
};

}  // namespace

std::vector<ConfigMisread> ConfigMisreads(const ConfigFile& file, const TermConfig& before, const TermConfig& after,
                                          int emul) {
  if (ConfigGroup(emul) == 0) return {};
  return MisreadCheck(file, before, after, emul).run();
}

std::optional<std::string> ConfigMeaning(const char* key, const std::string& text, int emul) {
  const ConfigKeyDef* d = FindConfigKey(key);
  const cfg_key_def* row = d && !desktop_only(key) ? engine_row(key, emul) : nullptr;
  if (!row) return text;
  return meaning_of(*d, *row, text, emul);
}

bool ConfigSameMeaning(const char* key, const std::string& a, const std::string& b, int emul) {
  if (a == b) return true;
  const ConfigKeyDef* d = FindConfigKey(key);
  const cfg_key_def* row = d && !desktop_only(key) ? engine_row(key, emul) : nullptr;
  if (!row) return false;  // a key this family's loader does not read means its text
  const auto ma = meaning_of(*d, *row, a, emul), mb = meaning_of(*d, *row, b, emul);
  if (ma && mb) return *ma == *mb;
  // Texts the loader refuses are alike only when they give it the same text.
  return !ma && !mb && loader_text(*d, a) == loader_text(*d, b);
}
