// Keyboard remap files and their key tables (see cfk_keymap.h).
//
// Three small tables drive the reader: the keyboard families (model and
// keyboard code to the column of the key-top table), the key-top table
// itself (empty in this system: every key top is written in hexadecimal),
// and the remap value table of 202 names. tip_setkey() opens the file,
// checks every line against "%[^=]=%[^,],%[^;];", turns good lines into
// entries and leaves the framing to the TIP encoder (tip_enc_keytable).
#include "cfk_keymap.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "cfg_load.h"
#include "dblog.h"
#include "eng_services.h"

namespace {

// ---- Keyboard families -------------------------------------------------------

struct family_row {
  const char* models[4];  // null-terminated list
  const char* keyboard;
  int family;
};

// A model may have several rows, one per keyboard code, and different pairs may share a family:
// 3100 with 46 and 3500 with 47 both give 1. A pair should appear once, because the first matching
// row wins.
const family_row k_families[] = {
    {{"3900", "3910", nullptr}, "54", 0},
    {{"3100", "3110", nullptr}, "46", 1},
    {{"3100", "3110", "3300", "3310"}, "35", 3},
    {{"3500", nullptr}, "47", 1},
    {{"1000", nullptr}, "27", 4},
    {{"3800", "6800", nullptr}, "46", 1},
    {{"3800", "6800", nullptr}, "35", 2},
    {{"6100", nullptr}, "46", 1},
    {{"6100", nullptr}, "31", 5},
    {{"6100", nullptr}, "35", 6},
};

// The row with four models fills its array and has no closing null, so the loop is bounded by the
// array size and skips null slots instead of stopping at one.
bool row_has_model(const family_row& r, const char* model) {
  for (const char* m : r.models)
    if (m && std::strcmp(m, model) == 0) return true;
  return false;
}

// ---- Key-top table -------------------------------------------------------------

constexpr int k_family_columns = 8;
struct keytop_row {
  const char* name;
  // Key index per family column. A negative index marks a key top that the family lacks;
  // top_top2idx() then treats the name as not found.
  int index[k_family_columns];
};
// No named key tops in this system; hexadecimal key tops work for every
// family. Models outside the family table get no named key tops.
const std::span<const keytop_row> k_keytops{};

// ---- Remap values ----------------------------------------------------------------

std::vector<tip_remap_name> build_remap_names() {
  std::vector<tip_remap_name> v;
  v.push_back({"null", 0});
  static const char* const ctl[] = {"ctl_a", "ctl_b", "ctl_c", "ctl_d", "ctl_e", "ctl_f", "ctl_g",
                                    "ctl_h", "ctl_i", "ctl_j", "ctl_k", "ctl_l", "ctl_m", "ctl_n",
                                    "ctl_o", "ctl_p", "ctl_q", "ctl_r", "ctl_s", "ctl_t", "ctl_u",
                                    "ctl_v", "ctl_w", "ctl_x", "ctl_y", "ctl_z"};
  for (int i = 0; i < 26; ++i) {
    v.push_back({ctl[i], i + 1});
    // The aliases repeat a control code under a second name, so a code cannot be turned back into
    // one unique name; 27 and 129 to 133 are also shared further down.
    if (i + 1 == 7) v.push_back({"eeof", 7});
    if (i + 1 == 8) v.push_back({"bksp", 8});
    if (i + 1 == 13) v.push_back({"enter", 13});
  }
  v.push_back({"ctl_lbrack", 27});
  v.push_back({"ctl_efield", 27});
  v.push_back({"ctl_bslash", 28});
  v.push_back({"ctl_rbrack", 29});
  v.push_back({"ctl_carat", 30});
  v.push_back({"ctl_under", 31});
  // Printable characters 32 to 126; digits and letters stand for themselves.
  static const char* const punct[] = {
      "space", "bang",  "quote", "pound", "dollar", "percent", "amper",  "apost",
      "lparen", "rparen", "star", "plus", "comma", "dash", "period", "fslash"};  // 32..47
  // Punctuation goes by name. A literal comma could not be written as a value, because
  // split_keyline() ends the value at the first comma.
  for (int i = 0; i < 16; ++i) v.push_back({punct[i], 32 + i});
  static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  // A digit name gives the character code, not the number: "5" is 53. The byte 5 itself is written
  // "0x05" or "ctl_e".
  for (int i = 0; i < 10; ++i) v.push_back({digits[i], '0' + i});
  static const char* const punct2[] = {"colon", "semi", "lthan", "equal", "gthan", "qmark", "atsign"};
  for (int i = 0; i < 7; ++i) v.push_back({punct2[i], 58 + i});
  static const char* const upper[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                      "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
  for (int i = 0; i < 26; ++i) v.push_back({upper[i], 'A' + i});
  static const char* const punct3[] = {"lbrack", "bslash", "rbrack", "carat", "under", "gaccent"};
  for (int i = 0; i < 6; ++i) v.push_back({punct3[i], 91 + i});
  static const char* const lower[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                      "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
  for (int i = 0; i < 26; ++i) v.push_back({lower[i], 'a' + i});
  static const char* const punct4[] = {"lcurl", "vbar", "rcurl", "tilde"};
  for (int i = 0; i < 4; ++i) v.push_back({punct4[i], 123 + i});
  // Host functions.
  static const char* const pf[] = {"pf1",  "pf2",  "pf3",  "pf4",  "pf5",  "pf6",  "pf7",  "pf8",
                                   "pf9",  "pf10", "pf11", "pf12", "pf13", "pf14", "pf15", "pf16",
                                   "pf17", "pf18", "pf19", "pf20", "pf21", "pf22", "pf23", "pf24"};
  // pf1 is 129 and pf24 is 152, directly below pa1 at 153.
  for (int i = 0; i < 24; ++i) v.push_back({pf[i], 129 + i});
  static const tip_remap_name functions[] = {
      {"pa1", 153},     {"pa2", 154},     {"pa3", 155},     {"sysclr", 156},  {"sysreq", 157},
      {"attn", 158},    {"devcncl", 159}, {"home", 160},    {"bot", 161},     {"top", 162},
      {"tab", 164},     {"baktab", 165},  {"up", 166},      {"down", 167},    {"left", 168},
      {"rite", 169},    {"del", 170},     {"reset", 171},   {"eof", 173},     {"dup", 174},
      {"fm", 175},      {"insert", 176},  {"nullend", 177}, {"newl", 178},    {"numbovr", 179},
      {"redraw", 180},  {"refresh", 182}, {"vwleft", 183},  {"vwrite", 184},  {"vwup", 185},
      {"vwdown", 186},  {"stat", 187},    {"fexit", 192},   {"fminus", 193},  {"fplus", 194},
      {"rollup", 196},  {"rolldn", 197},  {"help", 198},    {"print", 199},   {"lfar", 245},
      {"rtar", 247},
      // Lamp and shift values.
      {"elamp", 128},   {"edark", 129},   {"elight", 130},  {"ectrl", 131},   {"efunc", 132},
      {"eshift", 133},
  };
  for (const tip_remap_name& n : functions) v.push_back(n);
  return v;
}

const std::vector<tip_remap_name>& remap_names() {
  // Built on the first call and never changed afterwards, so pointers into the vector stay valid
  // for the callers of tip_remap_names().
  static const std::vector<tip_remap_name> v = build_remap_names();
  return v;
}

// ---- Entry types -------------------------------------------------------------------

const cfg_word k_types[] = {
    {"local", 0},  {"xmit", 1},    {"lamp", 2},    {"light", 3},   {"dark", 4},
    {"noop", 5},   {"edleft", 6},  {"edrite", 7},  {"edbksp", 8},  {"edeeof", 9},
    {"edefld", 10}, {"lhelp", 11}, {"xlat", 12},   {"scan", 14},   {"exten", 15},
};
constexpr int k_type_xmit = 1;
// Has no word in k_types, so a file cannot ask for it by name; tip_remap_entry() alone selects it.
constexpr int k_type_xmit_hex = 13;

bool hex_prefix(const char* s) { return s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// "0x" and one or more hex digits, nothing after them; -1 otherwise or above max.
int parse_hex(const char* s, int max) {
  if (!hex_prefix(s)) return -1;
  s += 2;
  // Without this test a bare "0x" would skip the loop and pass as 0, which is a valid key index
  // and a valid value.
  if (!*s) return -1;
  long v = 0;
  for (; *s; ++s) {
    int d;
    if (*s >= '0' && *s <= '9')
      d = *s - '0';
    else if (*s >= 'a' && *s <= 'f')
      d = *s - 'a' + 10;
    else if (*s >= 'A' && *s <= 'F')
      d = *s - 'A' + 10;
    else
      return -1;
    v = v * 16 + d;
    // Testing after every digit keeps v small however long the text is, while leading zeros do no
    // harm. With max 0xFFF, "0x1000" runs through 1, 16 and 256 and is refused at 4096.
    if (v > max) return -1;
  }
  return static_cast<int>(v);
}

// Splits "%[^=]=%[^,],%[^;];" in place: key top, value and type each at
// least one character.
bool split_keyline(char* line, char** top, char** value, char** type) {
  // "0x1C=enter,xmit;" becomes "0x1C", "enter" and "xmit". Blanks are not trimmed, so a blank next
  // to a separator stays in its text and spoils the later exact comparison.
  char* eq = std::strchr(line, '=');
  if (!eq || eq == line) return false;
  char* v = eq + 1;
  char* comma = std::strchr(v, ',');
  if (!comma || comma == v) return false;
  char* t = comma + 1;
  // The closing semicolon is optional, and whatever follows it is dropped. The cut comes before
  // the empty test so that ",;" counts as a missing type; a refused line may therefore already be
  // shortened.
  char* semi = std::strchr(t, ';');
  if (semi) *semi = '\0';
  if (*t == '\0') return false;
  *eq = '\0';
  *comma = '\0';
  *top = line;
  *value = v;
  *type = t;
  return true;
}

bool tracing() { return tip_get_state().debug > 0; }

tip_refused_fn g_refused = nullptr;

}  // namespace

void tip_set_refused_listener(tip_refused_fn fn) { g_refused = fn; }

// The table belongs to this module and must not be freed. The count pointer may be null.
const tip_remap_name* tip_remap_names(size_t* count) {
  const auto& v = remap_names();
  if (count) *count = v.size();
  return v.data();
}

int tip_kbd_family(const char* model, const char* keyboard) {
  // A missing model or keyboard counts as an unlisted model, not as an unsupported one, so
  // tip_setkey() still goes on to look for a file.
  if (!model || !keyboard) return TIP_KBD_FAMILY_OTHER;
  bool listed = false;
  for (const family_row& r : k_families) {
    if (!row_has_model(r, model)) continue;
    // The search goes on after a model match because a later row may hold the keyboard. 6100 with
    // 35 passes two 6100 rows before it gives 6; 6100 with 54 matches none and gives -1.
    listed = true;
    if (std::strcmp(r.keyboard, keyboard) == 0) return r.family;
  }
  return listed ? -1 : TIP_KBD_FAMILY_OTHER;
}

int top_top2idx(int family, const char* top) {
  if (!top) return -1;
  // A hexadecimal key top does not depend on the family. Once the prefix is there, a malformed
  // number is refused and never tried as a name.
  if (hex_prefix(top)) {
    int idx = parse_hex(top, 0xFFF);
    if (idx < 0) db_log("top_top2idx - INVALID KEYTOP: slot=%d top=%s<", family, top);
    return idx;
  }
  // The range test keeps family 99 from indexing past the columns of a row.
  if (family >= 0 && family < k_family_columns) {
    for (const keytop_row& k : k_keytops)
      if (std::strcmp(k.name, top) == 0 && k.index[family] >= 0) return k.index[family];
  }
  db_log("top_top2idx - INVALID KEYTOP: slot=%d top=%s<", family, top);
  return -1;
}

// Zero is a valid result (null), so callers must test for a negative one. Names are
// case-sensitive: "A" is 65 and "a" is 97.
int tip_remap_value(const char* name) {
  if (!name) return -1;
  if (hex_prefix(name)) {
    int v = parse_hex(name, 0xFF);
    if (v < 0) db_log("UNKNOWN KBD REMAP VALUE: %s", name);
    return v;
  }
  for (const tip_remap_name& n : remap_names())
    if (std::strcmp(n.name, name) == 0) return n.code;
  // Key maps written by older editors name a key that sends nothing
  // "<none>"; it is the null value.
  if (std::strcmp(name, "<none>") == 0) return 0;
  db_log("UNKNOWN KBD REMAP VALUE: %s", name);
  return -1;
}

int tip_remap_type(const char* name) {
  if (!name) return -1;
  for (const cfg_word& t : k_types)
    if (std::strcmp(t.word, name) == 0) return t.value;
  return -1;
}

int tip_remap_entry(int family, const char* top, const char* value, const char* type,
                    tip_key_map_entry* out) {
  // The type is checked first and fails without a log line. Key top and value are then both
  // resolved before either is judged, so that each bad text gets its own log record.
  int t = tip_remap_type(type);
  if (t < 0) return -1;
  int idx = top_top2idx(family, top);
  int v = tip_remap_value(value);
  if (idx < 0 || v < 0) return -1;
  // The spelling of the value decides the type sent: "enter" with xmit gives type 1 and value 13,
  // "0x0D" with xmit gives type 13 and value 13.
  if (t == k_type_xmit && hex_prefix(value)) t = k_type_xmit_hex;
  // A null out just checks the three texts; on failure *out is left untouched.
  if (out) *out = {idx, t, v};
  return 0;
}

void tip_remap_line(int family, const char* line, tip_remap_read* out) {
  if (!out) return;
  *out = tip_remap_read{};
  if (!line || line[0] == '#' || line[0] == '\0') return;
  // split_keyline() writes terminators into its text, so it works on this copy. The copy's size
  // also ensures that each piece fits the fields of tip_remap_read.
  char piece[CFK_LINE_MAX + 1];
  std::snprintf(piece, sizeof piece, "%s", line);
  // A format with a single %s leaves the second argument unused, which snprintf permits.
  auto refuse = [out](const char* fmt, const char* a, const char* b = nullptr) {
    out->status = -1;
    std::snprintf(out->reason, sizeof out->reason, fmt, a, b);
  };
  char *top, *value, *type;
  if (!split_keyline(piece, &top, &value, &type)) {
    // The failed split may have cut the copy at the semicolon, so it is filled again to show the
    // line as it was read.
    std::snprintf(piece, sizeof piece, "%s", line);
    refuse("tip_setkey: invalid line format - %s", piece);
    return;
  }
  // Tested ahead of tip_remap_entry(), which returns the same -1 for all three texts; a failure
  // there can now be blamed on the key top or the value.
  if (tip_remap_type(type) < 0) {
    refuse("tip_setkey: invalid type=%s<", type);
    return;
  }
  if (tip_remap_entry(family, top, value, type, &out->entry) < 0) {
    refuse("tip_setkey: invalid top or func (%s,%s)", top, value);
    return;
  }
  out->status = 1;
  std::snprintf(out->top, sizeof out->top, "%s", top);
  std::snprintf(out->value, sizeof out->value, "%s", value);
  std::snprintf(out->type, sizeof out->type, "%s", type);
}

int tip_setkey(const char* model, const char* keyboard, uint8_t* buf, size_t cap, const char* name) {
  if (!name || !*name || !buf) return -1;
  int family = tip_kbd_family(model, keyboard);
  if (family < 0) {
    // Both pointers are non-null here, since a null one gives family 99.
    if (tracing()) db_log("tip_setkey: model %s %s unsupported", model, keyboard);
    return -1;
  }
  char path[3 * CFG_PATH_LEN];
  std::FILE* f = nullptr;
  // For the name "kb", model 3900 and keyboard 54 the tries are "kb390054.cfk", "kbcfk" and "kb".
  // The second form adds no dot, so the prefix has to bring its own.
  const char* forms[] = {"%s%s%s.cfk", "%scfk", "%s"};
  for (const char* form : forms) {
    int n = std::snprintf(path, sizeof path, form, name, model ? model : "", keyboard ? keyboard : "");
    // A path that does not fit is skipped, because a cut one could name a different file; the
    // shorter forms still get their turn.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
    f = eng_svc().open_file(path, "r");
    if (f) break;
  }
  if (!f) {
    if (tracing()) db_log("tip_setkey: file '%s' not present", name);
    return -1;
  }
  db_log("tip_setkey: keyboard file '%s'", path);

  // Entries that fit into cap as whole frames.
  const size_t per_frame = (TIP_KEYTABLE_FRAME - 2) / 3;
  size_t frames = cap / TIP_KEYTABLE_FRAME;
  size_t rest = cap % TIP_KEYTABLE_FRAME;
  // A partial frame needs 2 leading bytes and one 3-byte entry, hence at least 5; the test also
  // keeps rest - 2 from wrapping below zero. With 128-byte frames, a cap of 300 gives 2 x 42 + 42
  // / 3 = 98 entries.
  size_t max_entries = frames * per_frame + (rest >= 5 ? (rest - 2) / 3 : 0);

  std::vector<tip_key_map_entry> entries;
  char line[CFK_LINE_MAX + 1];
  bool full_logged = false;
  tip_remap_read read;
  // Reading continues after the table is full, so that the listener still hears of every line left
  // out. The log names just the first of them.
  while (cfg_read_piece(f, line, CFK_LINE_MAX)) {
    tip_remap_line(family, line, &read);
    if (read.status == 0) continue;
    if (read.status < 0) {
      // The reason quotes text from the file, so it is passed as an argument; a percent sign in it
      // would otherwise be taken as a format.
      db_log("%s", read.reason);
      if (g_refused) g_refused(line, read.reason);
      continue;
    }
    if (entries.size() >= max_entries) {
      if (!full_logged) db_log("tip_setkey: key table full, line left out - %s", line);
      if (g_refused) g_refused(line, "tip_setkey: key table full, line left out");
      full_logged = true;
      continue;
    }
    // Entries keep the order of the file, and a key top that occurs twice is added twice.
    entries.push_back(read.entry);
  }
  std::fclose(f);
  int len = tip_enc_keytable(buf, cap, entries.data(), entries.size());
  if (len < 0) return -1;
  if (tracing()) {
    // The second byte of a frame counts the bytes after the first two, so adding 2 steps to the
    // next frame: 42 entries give 126 + 2 = 128.
    for (int off = 0; off < len; off += buf[off + 1] + 2)
      db_log("tip_setkey: offset %d len %d", off, buf[off + 1] + 2);
  }
  return len;
}
