// The terminal configuration file and its record (see termconfig.h): the key
// table made from termconfig_keys.def, the reader, the writer, and the
// program's working record and unknown-key table.
#include "termconfig.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "platform/files.h"

namespace {

struct ConfigState {
  TermConfig work{};
  UnknownKeyTable unknown;
  ReadKey read[kConfigKeyCount];
};

ConfigState& state() {
  static ConfigState s;
  return s;
}

size_t key_index(const ConfigKeyDef& d) { return static_cast<size_t>(&d - kConfigKeys); }

void forget_read_keys() {
  for (ReadKey& r : state().read) r = ReadKey{};
}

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

// Splits one line as "%[^=]=%[^;];" takes it, without its limits: the key
// runs to the first "=" (it may be empty: no known key is, so such a line
// is kept with the unknown keys), the value to the first ";" and must have
// at least one character. A line without ";" gives the rest of the line
// without its line end. A NUL byte ends the line, as it did for the
// reader's C strings.
bool split_line(std::string_view line, std::string& key, std::string& value) {
  line = line.substr(0, line.find('\0'));
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view v = line.substr(eq + 1);
  size_t semi = v.find(';');
  if (semi != std::string_view::npos) {
    v = v.substr(0, semi);
  } else {
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  }
  if (v.empty()) return false;
  key.assign(line.substr(0, eq));
  value.assign(v);
  return true;
}

// Defaults, then the file, into the working record. 0, or -1 when the file
// cannot be opened (the record then holds the defaults).
int read_into_working(const char* path) {
  TermConfig* w = &state().work;
  ConfigDefaults(w);
  std::FILE* f = path ? plat::open_file(path, "r") : nullptr;
  if (!f) return -1;
  ConfigParse(f, w);
  std::fclose(f);
  return 0;
}

// The defaults that differ on VT emulations, for the keys the file just read
// did not hold.
void vt_defaults_for_missing_keys() {
  static constexpr std::pair<const char*, const char*> kVtDefaults[] = {
      {"ae_key", "stat"}, {"scank", "enter"}, {"keylocal", "no"}, {"dflt_d", "off"}, {"dialog", ""}};
  for (const auto& [key, value] : kVtDefaults)
    if (!ConfigReadKey(*FindConfigKey(key)).present) set_field(&state().work, key, value);
}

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

UnknownKeyTable& UnknownKeys() { return state().unknown; }

TermConfig& WorkingConfig() { return state().work; }

void ConfigFieldDefaults(TermConfig* rec) {
  std::memset(rec, 0, sizeof *rec);
  for (const ConfigKeyDef& d : kConfigKeys) store(ConfigField(rec, d), d.capacity, d.def);
}

void ConfigDefaults(TermConfig* rec) {
  ConfigFieldDefaults(rec);
  state().unknown.entries.clear();
  forget_read_keys();
}

const ReadKey& ConfigReadKey(const ConfigKeyDef& def) { return state().read[key_index(def)]; }

void ConfigSetKey(TermConfig* rec, const char* key, const char* value) {
  if (const ConfigKeyDef* d = FindConfigKey(key)) {
    if (std::strcmp(d->key, "tsfmseq") == 0) value = tsfmseq_from_file(value);
    store(ConfigField(rec, *d), d->capacity, value);
    return;
  }
  state().unknown.entries.push_back({key, value});
}

void ConfigParse(std::FILE* f, TermConfig* rec) {
  std::string line, key, value;
  while (plat::read_line(f, line)) {
    if (!split_line(line, key, value)) continue;
    ConfigSetKey(rec, key.c_str(), value.c_str());
    if (const ConfigKeyDef* d = FindConfigKey(key.c_str())) {
      ReadKey& r = state().read[key_index(*d)];
      r.present = true;
      r.text = value;
      r.field = ConfigField(rec, *d);
    }
  }
  std::rewind(f);
}

int ConfigLoadIbm(const char* path) { return read_into_working(path); }

int ConfigLoadVt(const char* path) {
  const int r = read_into_working(path);
  vt_defaults_for_missing_keys();
  return r;
}

void ConfigLoad(TermConfig* rec, const char* path, int emul) {
  read_into_working(path);
  // Keys the file lacks take the defaults of the emulation its (last) `emul`
  // line names, whatever `emul` says.
  const ReadKey& own = ConfigReadKey(*FindConfigKey("emul"));
  if (const int code = own.present ? EmulationCode(own.text.c_str()) : 0) emul = code;
  if (emul != EMUL_3270 && emul != EMUL_5250) vt_defaults_for_missing_keys();
  ScanObjectFiles();
  *rec = state().work;
}

void ConfigWrite(std::FILE* f, const TermConfig* rec, int group) {
  auto write_key = [&](const ConfigKeyDef& d) {
    const char* value = ConfigField(rec, d);
    const ReadKey& read = ConfigReadKey(d);
    if (read.present && read.field == value) {
      // Nobody changed it: the line goes back as it came.
      std::fprintf(f, "%s=%s;\n", d.key, read.text.c_str());
      return;
    }
    if (!value[0]) return;
    if (std::strcmp(d.key, "tsfmseq") == 0) value = tsfmseq_to_file(value);
    std::fprintf(f, "%s=%s;\n", d.key, value);
  };
  for (const ConfigKeyDef& d : kConfigKeys)
    if (in_group(d.group, group)) write_key(d);
  // Keys of another emulation family that the file held stay in it, as the
  // keys the desktop does not know do: the hand-held of that family reads
  // them when the file goes to one.
  for (const ConfigKeyDef& d : kConfigKeys)
    if (!in_group(d.group, group) && ConfigReadKey(d).present) write_key(d);
  for (const UnknownKey& u : state().unknown.entries) std::fprintf(f, "%s=%s;\n", u.key.c_str(), u.value.c_str());
}

int ConfigSave(const char* path, TermConfig* rec, int emul) {
  int group = ConfigGroup(emul);
  if (group == 0) return -1;  // no such emulation: the file stays as it was
  // Text mode: CR LF line ends; a new file replaces the old one on close,
  // and only when every write went through.
  std::FILE* f = plat::open_file(path, "w");
  if (!f) return -1;
  set_field(rec, "emul", EmulationWord(emul));
  ConfigWrite(f, rec, group);
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0) failed = true;
  return failed ? -1 : 0;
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
