// The keyboard table, its file reader and the vocabularies (see
// keyboard_table.h). The transmit vocabulary is built from the engine's
// remap value table, so the editor offers exactly the names the hand-held's
// key-map reader takes.
#include "keyboard_table.h"

#include <QFile>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "cfk_keymap.h"
#include "config_home.h"

// Turns the compiled-in keyboard texts into one table of keyboards and decides which values and
// modes a key may carry. The first call of KeyboardTypeTable registers the resources and hands
// each maker folder's text to ParseKeyboardFile, which checks cell values against the transmit
// vocabulary. That vocabulary is a list in fixed order, and AllowedModes picks a mode mask from a
// value's position in it. The table is handed out as a modifiable reference, and
// MarkOfferedKeyboards writes its flags into the rows it is given. This function stands outside
// the namespace because Q_INIT_RESOURCE can't be used inside one.
static void InitKeyboardResources() { Q_INIT_RESOURCE(keyboards); }

namespace tamblin {

namespace {

// ---- Keyboard files ----------------------------------------------------------

// Splits one line into words; a word in double quotes may hold blanks and
// the escapes \" and \\. False on an unterminated quote.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::vector<bool>& quoted) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string w;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash makes the next character literal, so \" doesn't end the word. A backslash as
        // the last character of the line stays as itself, and the word then fails as unterminated.
        if (c == '\\' && i < line.size()) c = line[i++];
        w += c;
      }
      if (!closed) return false;
      words.push_back(std::move(w));
      // The flag runs parallel to the word list. It lets the caller insist on quotes for a name or
      // caption, and tell an empty quoted word from no word.
      quoted.push_back(true);
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
      words.push_back(std::move(w));
      quoted.push_back(false);
    }
  }
  return true;
}

// Takes a decimal number only when the whole text is used up and it lies in lo to hi, both
// included: "12" reads, "12a" and "+12" don't. A number too large for int fails through ec. On
// failure `out` keeps its old value.
bool ToInt(std::string_view s, int lo, int hi, int& out) {
  if (s.empty()) return false;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Grid positions are kept small enough that every key lands on the form.
constexpr int kMaxGrid = 200;

}  // namespace

bool ParseKeyboardFile(std::string_view text, const std::string& folder, std::vector<KeyboardType>& table,
                       std::string* error) {
  // Finished keyboards collect here and reach `table` only after the last line has been accepted,
  // so a failure at any point leaves the table as it was.
  std::vector<KeyboardType> added;
  KeyboardType cur;
  KeyRecords keys;
  bool open = false, shared = false;
  int line_no = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = folder + ".kbd line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t first = line.find_first_not_of(" \t");
    // Blank lines and comments are dropped before the split, so w always holds at least one word
    // and w[0] can be read without a check.
    if (first == std::string_view::npos || line[first] == '#') {
      if (end == text.size()) break;
      continue;
    }
    std::vector<std::string> w;
    std::vector<bool> q;
    if (!SplitWords(line, w, q)) return fail("unterminated quote");
    const std::string& verb = w[0];
    if (verb == "keyboard") {
      if (open) return fail("keyboard inside a keyboard");
      // The name must be quoted because it is matched exactly elsewhere, trailing blanks included.
      if (w.size() != 2 || !q[1] || w[1].empty()) return fail("keyboard needs one quoted name");
      cur = KeyboardType{};
      cur.name = w[1];
      cur.folder = folder;
      keys.clear();
      open = true;
      shared = false;
    } else if (!open) {
      return fail("\"" + verb + "\" outside a keyboard");
    } else if (verb == "model" && w.size() == 2) {
      cur.model = w[1];
    } else if (verb == "subfolder" && w.size() == 2) {
      cur.subfolder = w[1];
    } else if (verb == "labels") {
      if (w.size() < 2 || w.size() > 1 + size_t(kColumns)) return fail("one to nine labels");
      cur.labels.assign(w.begin() + 1, w.end());
    } else if (verb == "shares" && w.size() == 2) {
      const KeyboardType* from = nullptr;
      // The source is looked up by folder and by this keyboard's own name, and in `table` only,
      // not among the keyboards still held in `added`. The folder shared from must therefore have
      // been read in an earlier call.
      for (const KeyboardType& k : table)
        if (k.folder == w[1] && k.name == cur.name) from = &k;
      if (!from) return fail("no keyboard \"" + cur.name + "\" in " + w[1]);
      cur.labels = from->labels;
      // Both keyboards point to the same constant records; only the labels are copied.
      cur.keys = from->keys;
      shared = true;
    } else if (verb == "key") {
      if (shared) return fail("a shared keyboard has no keys of its own");
      if (cur.labels.empty()) return fail("labels must come before the keys");
      // Six words come before the cells: the verb, row, column, width, height and caption. With
      // three labels a key line thus has exactly nine words, which is why the labels must be known
      // first.
      if (w.size() != 6 + cur.labels.size()) return fail("a key needs its place, caption and one cell per column");
      if (int(keys.size()) >= kMaxKeys) return fail("more than 144 keys");
      KeyRecord k;
      if (!ToInt(w[1], 0, kMaxGrid, k.row) || !ToInt(w[2], 0, kMaxGrid, k.col) ||
          !ToInt(w[3], 1, kMaxGrid, k.width) || !ToInt(w[4], 0, kMaxGrid, k.height) || !q[5])
        return fail("bad key place or caption");
      k.caption = w[5];
      for (size_t c = 0; c < cur.labels.size(); ++c) {
        const std::string& cell = w[6 + c];
        // A dash leaves the column as KeyRecord starts it: no value and scan code 0.
        if (cell == "-") continue;
        // The last colon divides the cell, so "0x41:30" gives the value "0x41" and scan code 30.
        // An empty value as in ":30" is accepted: the key has a scan code there but no built-in
        // value.
        size_t colon = cell.rfind(':');
        if (colon == std::string::npos) return fail("cell \"" + cell + "\" is not VALUE:SCAN");
        std::string value = cell.substr(0, colon);
        // "<default>" is in the vocabulary but is refused here, since a keyboard file states the
        // built-in value itself. The comparison is exact, so hex digits must be upper case: "0x0A"
        // passes and "0x0a" doesn't.
        if (!value.empty() && (!InTransmitVocabulary(value) || value == kDefaultValue))
          return fail("value \"" + value + "\" is not in the transmit vocabulary");
        if (!ToInt(std::string_view(cell).substr(colon + 1), 0, kMaxScan, k.scan[c]))
          return fail("scan code of \"" + cell + "\" is not 0 to 511");
        k.xmit[c] = value;
      }
      keys.push_back(std::move(k));
    } else if (verb == "end" && w.size() == 1) {
      if (!shared) {
        if (keys.empty()) return fail("keyboard \"" + cur.name + "\" has no keys");
        // The records are copied into a shared constant object, so clearing `keys` for the next
        // keyboard doesn't touch them.
        cur.keys = std::make_shared<const KeyRecords>(keys);
      }
      if (cur.labels.empty()) return fail("keyboard \"" + cur.name + "\" has no labels");
      // This leaves `cur` moved from. Nothing reads it again until the next "keyboard" line
      // assigns it afresh, because every other verb is refused while `open` is false.
      added.push_back(std::move(cur));
      open = false;
    } else {
      return fail("unknown line \"" + verb + "\"");
    }
    if (end == text.size()) break;
  }
  if (open) return fail("keyboard \"" + cur.name + "\" has no end");
  for (KeyboardType& k : added) table.push_back(std::move(k));
  return true;
}

// The order here is the order of the rows in the table, and it also decides what "shares" can
// find: a folder must stand after the one it shares from. Each name is also the file name in the
// resource path.
const std::vector<std::string>& MakerFolders() {
  static const std::vector<std::string> folders = {
      "Symbol",    "AML",       "CASIO",  "CITADEL",  "CompSee", "denso",   "HHP",     "Fujitsu",
      "Ecom",      "Datalogic", "IntelInst", "Norand", "Intermec", "LXE",    "Stellum", "PSC",
      "Percon",    "Teklogix",  "Telxon", "Unitech",  "Windows", "WindowsCE"};
  return folders;
}

std::vector<KeyboardType>& KeyboardTypeTable() {
  static std::vector<KeyboardType> table;
  static std::once_flag once;
  // The load runs once even when several threads ask first at the same moment; the others wait
  // until the table is filled.
  std::call_once(once, [] {
    InitKeyboardResources();
    for (const std::string& folder : MakerFolders()) {
      QFile f(QString(":/keyboards/%1.kbd").arg(QString::fromStdString(folder)));
      // A folder without a keyboard file is passed over and adds no rows.
      if (!f.open(QIODevice::ReadOnly)) continue;
      QByteArray data = f.readAll();
      std::string error;
      // The files are part of the program and checked by its tests; a file
      // that does not read leaves its keyboards out rather than half in.
      ParseKeyboardFile(std::string_view(data.constData(), size_t(data.size())), folder, table, &error);
    }
  });
  return table;
}

// Returns the first match in table order. A keyboard that shares another's records has the same
// name as its source, so a name can stand in several rows and the earliest folder's row wins.
int FindKeyboard(std::string_view name) {
  const auto& t = KeyboardTypeTable();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].name == name) return int(i);
  return -1;
}

int MarkOfferedKeyboards(std::vector<KeyboardType>& table) {
  namespace fs = std::filesystem;
  auto is_dir = [](const std::string& rel) {
    auto p = HomePath(rel);
    // With the error code, a path that is missing or can't be examined counts as no folder instead
    // of throwing.
    std::error_code ec;
    return p && fs::is_directory(*p, ec);
  };
  const bool all = !is_dir("terminal");
  int n = 0;
  for (KeyboardType& k : table) {
    // The flag is set anew for every row, so the function can be called again after the folders
    // change. When `all` is true no maker folder is looked at; otherwise a row with a sub-folder
    // needs both folders.
    k.offered = all || (is_dir("terminal\\" + k.folder) &&
                        (k.subfolder.empty() || is_dir("terminal\\" + k.folder + "\\" + k.subfolder)));
    if (k.offered) ++n;
  }
  return n;
}

// ---- Vocabularies ---------------------------------------------------------------

const std::vector<std::string>& TransmitVocabulary() {
  static const std::vector<std::string> v = [] {
    // "<default>" must stay at position 0, because AllowedModes treats that position like a value
    // that isn't found. The engine's names follow in their own order, which the ranges there
    // depend on.
    std::vector<std::string> out = {kDefaultValue, kNoneValue};
    size_t n = 0;
    const tip_remap_name* names = tip_remap_names(&n);
    for (size_t i = 0; i < n; ++i) out.emplace_back(names[i].name);
    char hex[8];
    for (int i = 0; i < 256; ++i) {
      std::snprintf(hex, sizeof hex, "0x%2.2X", i);
      out.emplace_back(hex);
    }
    return out;
  }();
  return v;
}

namespace {

// Position of a value in the vocabulary, -1 when it is not there.
int VocabularyIndex(std::string_view value) {
  // Walks the list from the front and compares exactly, letter case included; a value listed twice
  // would give its first position.
  const auto& v = TransmitVocabulary();
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == value) return int(i);
  return -1;
}

// These bits must agree with ModeVocabulary. kAll is the sum of all thirteen, 1 + 2 + ... + 4096 =
// 8191.
constexpr int kLocal = 1, kXmit = 2, kLamp = 4, kLight = 8, kDark = 16, kNoop = 32, kEdLeft = 64,
              kEdRite = 128, kAll = 8191;

}  // namespace

bool InTransmitVocabulary(std::string_view value) { return VocabularyIndex(value) >= 0; }

const std::array<ModeWord, 13>& ModeVocabulary() {
  static const std::array<ModeWord, 13> modes = {{{"local", 1},
                                                  {"xmit", 2},
                                                  {"lamp", 4},
                                                  {"light", 8},
                                                  {"dark", 16},
                                                  {"noop", 32},
                                                  {"edleft", 64},
                                                  {"edrite", 128},
                                                  {"edbksp", 256},
                                                  {"edeeof", 512},
                                                  {"edefld", 1024},
                                                  {"lhelp", 2048},
                                                  {"scan", 4096}}};
  return modes;
}

int AllowedModes(std::string_view value) {
  const int idx = VocabularyIndex(value);
  if (idx <= 0) return 0;  // "<default>" or not in the vocabulary
  if (value == kNoneValue) return kNoop;
  // A hex byte can only be handled locally or transmitted, so "0x41" gives 1 | 2 = 3.
  if (value.size() == 4 && value[0] == '0' && value[1] == 'x') return kLocal | kXmit;
  // The named values by ranges of the vocabulary.
  auto at = [](const char* name) { return VocabularyIndex(name); };
  // Everything but local, lamp, light and dark: 8191 - (1 + 4 + 8 + 16) = 8162.
  const int keyed = kAll & ~(kLocal | kLamp | kLight | kDark);
  // Each range takes in both its end names and whatever the engine's table has between them, so a
  // change of order there changes the modes offered. The end names must exist in that table: a
  // missing one gives -1, which as a lower end would let every earlier value in. The first range
  // that holds the value decides.
  if (idx >= at("null") && idx <= at("ctl_under")) return keyed;
  if (idx >= at("space") && idx <= at("tilde")) return keyed | kLocal;
  if (idx >= at("pf1") && idx <= at("refresh")) return keyed;
  if (idx >= at("vwleft") && idx <= at("vwdown")) return kAll;
  if (idx >= at("stat") && idx <= at("print")) return keyed;
  if (value == "lfar") return kEdLeft;
  if (value == "rtar") return kEdRite;
  if (value == "elamp") return kLamp;
  if (value == "edark") return kDark;
  if (value == "elight") return kLight;
  if (value == "ectrl" || value == "efunc" || value == "eshift") return kAll & ~kLocal;
  // A vocabulary name that no rule above covers gets no modes, the same answer as for an unknown
  // value.
  return 0;
}

std::vector<std::string> AllowedModeNames(std::string_view value) {
  std::vector<std::string> out;
  const int mask = AllowedModes(value);
  for (const ModeWord& m : ModeVocabulary())
    if (mask & m.bit) out.emplace_back(m.name);
  return out;
}

const std::array<const char*, kColumns>& ColumnPrefixes() {
  // The position is the column index used for the xmit, mode and scan arrays of KeyRecord, and
  // FormatCfkEntry picks the prefix by it. Reordering these would write a key's entries under the
  // wrong modifiers.
  static const std::array<const char*, kColumns> p = {"u_", "a_", "s_", "c_", "f_", "fc_", "sf_", "cf_", "af_"};
  return p;
}

}  // namespace tamblin
