// Terminal configuration loader: `tnvt.cf` into the engine settings record,
// and the record into the engine modules.
//
// cfg_cf_load() reads the file line by line (pieces of at most 199
// characters, line end removed), takes every line of the form key=value;
// (nothing trimmed, keys compared exactly), converts and stores the value as
// the key table of cfg_rec.h says, runs the key's side effect, and at the end
// pushes the record into the modules (cfg_apply) and loads the decode
// settings file the record names (sctl_load). The engine defaults are stored
// before the first file of the program only, so a second file (the 5250 and
// 3270 builds read `tnvt.cf` and then `tnvt.cfm`) changes just the keys it
// names. Debug keys are left alone while the debug log is mirrored to the
// remote-log peer.
//
// The 5250 and 3270 builds read the common and the 3270/5250 family of keys;
// the VT build's loader reads the common and the VT family through
// cfg_load_file() with cfg_family::vt.
//
// Results follow the engine's style: the number of errors of the file, -1
// when it cannot be opened.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfg_rec.h"

// Longest piece the loader takes from the file at once (a longer line is
// read as several pieces, each treated as a line).
constexpr int CFG_LINE_MAX = 199;
// Longest line of the decode settings file.
constexpr int SCTL_LINE_MAX = 99;

// Loads the file at `path` (a device path) into `rec` with the keys of the
// 5250/3270 loader. Returns the error count, or -1 when the file cannot be
// opened; the record is applied and the decode settings loaded either way.
int cfg_cf_load(const char* path, cfg_rec* rec, int emul);
// The same with the key family of a given build's loader.
int cfg_load_file(const char* path, cfg_rec* rec, int emul, cfg_family family);
// The engine defaults of the key table for emulation `emul` (path unused).
// While log mirroring is on the debug levels keep their values.
void cfg_defaults(const char* path, cfg_rec* rec, int emul);
// The second key block (`bellmode` to `dialog`): 1 when the key was
// recognised and stored; 0 otherwise. For a key of the block whose value is
// refused it logs the entry, counts the error and sets *handled.
int cfg_cf_load2(cfg_rec* rec, const char* key, const char* value, int* errors, int* handled, int entry);
// Logs a refused entry ("%d: invalid object (%s) for verb '%s'") or, at
// `dbg` 4 and above, an accepted one ("%d: vrb=%s< obj=%s<").
void cfg_log_entry(int entry, int accepted, const cfg_rec* rec, const char* key, const char* value);
// Number from a character form: "<" or "\" and hex digits, "(" and decimal
// digits, decimal digits, or the (signed 8-bit) code of the first character.
int32_t cfg_key_value(const char* text);
// Pushes the record into the modules for emulation `emul` (0 sets TIP mode 0
// only). Returns 0.
int cfg_apply(cfg_rec* rec, int emul);
// The font step of cfg_apply(): a font size other than 0 and the bold flag
// take the places of the double-high and double-wide values in the record,
// which every module then reads. Returns whether the font size ruled them
// (dbl_hi and dbl_wide are then unused, font_bold used; else the reverse).
bool cfg_apply_font(cfg_rec* rec);
// Loads the decode settings file at `path`: the number of settings passed to
// the decoder tables, 0 for an empty path, -1 when it cannot be opened.
int sctl_load(const char* path);
// One piece of a decode settings file (cfg_read_piece() with SCTL_LINE_MAX)
// as sctl_load() takes it: false for a piece it skips (no "name=value" with
// at least one character on each side, or a name that begins with "#" or a
// character up to 32); else the name, cut in place in `piece`, and the
// value read as a decimal number up to the first ";".
bool sctl_setting_of(char* piece, char** name, int* value);

// One key and value as a line of the file would give them, for the loader's
// family; stores and runs the side effect. Returns 1 stored, 0 refused (word
// not in the list, value too long for a path), -1 no such key for the family,
// 2 a debug key skipped while mirroring.
int cfg_set_key(cfg_rec* rec, const char* key, const char* value, int emul, cfg_family family);

// Number of entries (key=value lines, good or bad) of the last file loaded.
int cfg_last_entries();

// A decimal number as the C library's atoi reads it (leading white space, an
// optional sign, digits; none, or null, gives 0), saturated to 32 bits
// instead of overflowing: host data, scripts and files can carry any number
// of digits. The engine reads every such number with it.
int32_t eng_read_int(const char* s);

// The printer string of a "!" `ptype` value (at most 31 characters; empty
// when none was given).
const char* cfg_printer_string();

// Where a key's current value came from: the defaults, a file line (the key
// itself or a side effect of another key), or never set.
enum class cfg_origin : uint8_t { none, defaults, file };
cfg_origin cfg_key_origin(const cfg_key_def& def);

// Settings that cfg_apply() hands to modules of the engine that are linked
// into a program separately (screen-update generator, screen formatter,
// host printing, national EBCDIC tables). Each module reads its part here
// when it starts; cfg_apply() always fills it.
struct cfg_module_settings {
  int applied = 0;  // number of cfg_apply() calls that pushed settings
  // Screen-update generator.
  int stp_debug = 0;
  int stp_dfltd = 0;
  int stp_opt = 0;
  int stp_atrmode = 0;
  int stp_atrmask = 0;
  // Screen formatter.
  int tsf_trace = 0;
  int tsf_trace_detail = 0;
  char tsf_scank[CFG_KEYNAME_LEN] = {};
  char tsf_scana[CFG_KEYNAME_LEN] = {};
  // Host printing.
  int prt_cbyte = 0;
  char prt_conv[8] = {};
  int prt_flag = 0;
  // National EBCDIC tables (not patched by the VT build).
  char ebc_lang[16] = {};
  int ebc_patched = 0;
};
const cfg_module_settings& cfg_modules();

// Decoder tables of the bar-code decode settings. The decode-settings module
// installs its functions; until it does, sctl_load() keeps the settings it
// reads (up to SCTL_HELD_MAX) for it.
struct sctl_decoder_hooks {
  void (*dc_init)() = nullptr;
  int (*load_decoder)(const char* name, int value) = nullptr;
};
void sctl_set_decoder_hooks(const sctl_decoder_hooks& hooks);
constexpr int SCTL_HELD_MAX = 512;
struct sctl_setting {
  char name[SCTL_LINE_MAX + 1];
  int value;
};
// Settings read while no decoder module is installed, in file order.
int sctl_held_count();
const sctl_setting* sctl_held(int i);

// Back to the program-start state: defaults not yet applied, no printer
// string, origins cleared, module settings and held decode settings emptied,
// decoder tables not yet initialised. For tests and tools.
void cfg_reset_state();

// ---- Reading a configuration's text for a program that edits it ---------------
//
// cfg_read_text() reads the text of a configuration file exactly as
// cfg_load_file() reads the file (the same pieces, keys, conversions and side
// effects, in file order), into a reading of its own: the program's record,
// origins, process-wide settings and modules are left alone. It tells an
// editor what the hand-held makes of each key and which entry of the file
// gave each key its value, so that a change goes where the hand-held takes it.

// One key=value entry of the text, whether or not the family's loader knows
// its key.
struct cfg_text_entry {
  size_t offset = 0;    // of its piece in the text
  size_t line = 0;      // the line it stands in (lines end at "\n"), from 0
  size_t piece_at = 0;  // where its piece begins in that line
  size_t value_at = 0;  // where its value begins in that line
  std::string key;
  std::string value;
  const cfg_key_def* def = nullptr;  // the family's row of the key, or null
  bool stored = false;               // the loader converted and stored the value
};

struct cfg_text_reading {
  cfg_rec rec{};  // the engine defaults of the emulation, then every entry
  char printer_string[CFG_PRTSTR_LEN] = {};
  std::vector<cfg_text_entry> entries;
  // Per row of cfg_key_table(): the entry that set the key last, by its own
  // line or as the side effect of another key's; -1 when none did.
  std::vector<int> last_set;
  // The pieces counted as errors without an entry (no "key=value" with a
  // character on each side of the "="): each one's line, from 0.
  std::vector<size_t> unreadable_lines;
  int errors = 0;
};

void cfg_read_text(std::string_view text, int emul, cfg_family family, cfg_text_reading& out);

// What the hand-held makes of one value of a key, as a text that compares
// equal exactly when two values mean the same: a number key's number in
// decimal (after its scaling), a text key's stored text (a file key's whole
// path), the field-move sequence with its escapes decoded, a printer string
// with its code. No side effect is counted. nullopt when the loader refuses
// the value (a word it does not know, a path too long, an empty value).
std::optional<std::string> cfg_value_meaning(const cfg_key_def& def, std::string_view value, int emul);
// Why the loader refuses `value` for `def` (a word outside the key's list, a
// path or printer string longer than its field keeps, an empty value), in
// words; empty when it takes the value.
std::string cfg_refusal(const cfg_key_def& def, std::string_view value);
// The same for a key's field in a reading.
std::string cfg_field_meaning(const cfg_text_reading& r, const cfg_key_def& def);

// Reads one piece of a text file: at most `max` characters up to a line end,
// which is removed ("\n" or "\r\n"). A line longer than `max` comes back in
// several pieces. Returns false at end of file with nothing read. The piece
// stops at a NUL byte as C text does; the rest of that line is still read.
bool cfg_read_piece(std::FILE* f, char* buf, int max);
