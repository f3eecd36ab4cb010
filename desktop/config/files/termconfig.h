// The terminal configuration file (`tnvt.cf`, and the desktop's `.cf`
// documents, which are the same file under another name) and the record that
// holds one configuration while it is edited.
//
// The desktop's own form, in which a NEW document is written (ConfigText):
// lines key=value; with CR LF, in the order of the key table
// (termconfig_keys.def): the 70 common keys, then the emulation group's keys
// (22 for the VT family; 23 for 3270 and 5250 followed by 18 of 3270 or 6 of
// 5250), then the keys of the unknown-key table. A key whose field is empty
// is not written.
//
// A file has one reading: the hand-held's own loader's (the engine's key
// table and reader). A file that was opened is edited (ConfigFile below):
// its lines stay as they were read, and a save changes only the lines of
// the keys the user changed.
//
// `TermConfig` has one NUL-terminated field per key, named as the key. A
// key's capacity is what the desktop takes for it: the desktop's own form
// (defaults, imports, the terminal choice) cuts a value to it, and a page's
// field takes no more typing, nor more than the hand-held's own record
// keeps of the key (ConfigTypingLimit). The field itself holds kConfigFieldHold
// characters, the longest value a line of the file gives the hand-held's
// loader, so that an opened file's value shows and is sent as the hand-held
// reads it, however much longer than the capacity. Keys set through the key
// reader (ConfigSetKey: the import) that the desktop has no field for go
// into the program-wide unknown-key table, whole and however many, in the
// order set, duplicates kept. A new document's defaults and an open empty
// the table; a save writes it.
//
// Two values differ between record and file: `tsfmseq` is "enter", "tab" or
// "none" in the record and "\015", "\011", "\000" in the file; `emul` is set
// by the save from the emulation code (100 vt100, 220 vt220, 700 hp700,
// 3270, 5250).
//
// The object-file lists are the nine lists of object files in the
// configuration home that the settings pages offer, one per extension.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_lines.h"

class QComboBox;

// Emulation codes.
enum : int { EMUL_VT100 = 100, EMUL_VT220 = 220, EMUL_HP700 = 700, EMUL_3270 = 3270, EMUL_5250 = 5250 };

// The emulation group a key is written for.
enum class KeyGroup : uint8_t { common, vt, ibm, e3270, e5250 };

// Characters every field of the record holds (see above): a line's piece
// as the loader reads it is at most this long, and a value is shorter.
constexpr size_t kConfigFieldHold = 199;

struct TermConfig {
#define TC_KEY(key, capacity, def, group) char key[kConfigFieldHold + 1];
#include "termconfig_keys.def"
#undef TC_KEY
};

struct ConfigKeyDef {
  const char* key;
  uint16_t offset;    // of the field in TermConfig
  uint16_t capacity;  // characters the desktop takes for the key (the field holds more)
  const char* def;    // desktop default
  KeyGroup group;
};
constexpr int kConfigKeyCount = 139;
// The key table in the writer's order.
extern const ConfigKeyDef kConfigKeys[kConfigKeyCount];
// A key's definition (exact comparison); null when the desktop has no field.
const ConfigKeyDef* FindConfigKey(const char* key);
// The field of a key in a record.
char* ConfigField(TermConfig* rec, const ConfigKeyDef& def);
const char* ConfigField(const TermConfig* rec, const ConfigKeyDef& def);

// The characters the hand-held keeps of a key's value, from its loader's
// record: a text field's width less its terminator, a file key's path less
// the program folder and the extension. None (SIZE_MAX) for a key it reads
// as a number or a word, and for one it does not know.
size_t ConfigKeptLength(const char* key);
// The characters a page's field of a key takes as typed: the desktop's
// capacity, and no more than the hand-held keeps.
size_t ConfigTypingLimit(const ConfigKeyDef& def);

// The unknown-key table: every pair as read, in the file's order.
struct UnknownKey {
  std::string key;
  std::string value;
};
struct UnknownKeyTable {
  std::vector<UnknownKey> entries;
};
// The program's one table (it belongs to the open document).
UnknownKeyTable& UnknownKeys();

// Every field to its desktop default; empties the unknown-key table. Only
// the new document uses it: the table holds the open document's keys.
void ConfigDefaults(TermConfig* rec);
// Every field to its desktop default, the unknown-key table left alone.
void ConfigFieldDefaults(TermConfig* rec);
// Stores one pair: a known key's field (cut to its capacity, `tsfmseq`
// translated), else a new entry of the unknown-key table.
void ConfigSetKey(TermConfig* rec, const char* key, const char* value);
// A new document's record: the desktop defaults (ConfigDefaults), with those
// that differ on the VT emulations for every code but 3270 and 5250
// (`ae_key` "stat", `scank` "enter", `keylocal` "no", `dflt_d` "off",
// `dialog` empty); rebuilds the object-file lists.
void ConfigLoad(TermConfig* rec, int emul);
// The bytes of a new document in the desktop's own form (see above) for
// emulation `emul`, setting the record's `emul`; empty for an emulation
// that is none of the five.
std::string ConfigText(TermConfig* rec, int emul);

// ---- A configuration file edited in place ----------------------------------
//
// An opened file is the document's own lines (plat::KeptLines). What each key
// means is what the hand-held's own loader (the engine's key table and
// reader, for the family of the file's emulation) makes of the whole file:
// a key the file lacks has the engine's default, a key given twice its last
// value, a key another key's side effect rewrites (overscan, auto_xmit,
// enablefreecursor, addscanidentifier) the rewritten value. The record gets,
// for each key, a text the pages show that means exactly that: the file's
// own text when it does, else a word of the key's or a number.
//
// The file's emulation is the one the hand-held reads from its `emul` line
// (a word it does not know, or no line, reads as vt100).
//
// A save writes the lines as read, with these changes only: each key whose
// record text the user changed is written where the hand-held takes it as
// set: in its own (last) line when no later line rewrites it, else in a new
// line after the line that does, else (a key the file lacks) at the end; a
// key the user emptied loses its lines (it then reads as the hand-held's
// default). `emul` changes only when the user chose another emulation;
// `mfg`, `terminal` and `radio` (which only the desktop reads) take the
// current terminal choice. Keys the desktop does not write for the current
// emulation stay as they are, as do comments, blank lines, line ends,
// duplicates, case and every key the desktop does not know. Unknown keys
// the user set (an import) are written like changed keys.
//
// When the user changes the emulation to another family, the lines of the
// keys the desktop does not write for the new one are dropped, and the keys
// the user did not change are read again for the new family.
struct ConfigReadingState;
struct ConfigFile {
  plat::KeptLines lines;  // the file as read, or as saved last
  int emulation = 0;      // the emulation it was read with
  TermConfig loaded{};    // the record as the reading filled it
  std::shared_ptr<const ConfigReadingState> reading;
};
// Reads a file's text into `file` and `rec` (every field; the unknown-key
// table emptied) and rebuilds the object-file lists. The file's emulation
// (100, 220, 700, 3270 or 5250) is the one the hand-held reads from it.
void ConfigOpenText(ConfigFile& file, std::string_view text, TermConfig* rec);
// The text a save writes: the file's lines with the record's changes, for
// emulation `emul` and the terminal choice (maker, model, radio).
std::string ConfigEditedText(const ConfigFile& file, const TermConfig& rec, int emul, const std::string& maker,
                             const std::string& model, const std::string& radio);
// After `text` was saved: it is the file as read now, with `rec` as its
// record (the unknown-key table emptied).
void ConfigSavedText(ConfigFile& file, std::string_view text, const TermConfig& rec, int emul);
// The user changed the emulation to `emul`: see above.
void ConfigChangeEmulation(ConfigFile& file, TermConfig* rec, int emul);
// Whether the hand-held of emulation `emul`'s family makes the same of two
// record texts of `key` (as the file would hold them; an empty text means
// the key's absence, the engine's default). A text its loader refuses is
// alike only to one that gives the loader the same text; a key that
// family's loader does not read means its text.
bool ConfigSameMeaning(const char* key, const std::string& a, const std::string& b, int emul);

// A key that a save would not give the hand-held as the record shows it.
struct ConfigMisread {
  enum class Why : uint8_t {
    refused,     // its loader refuses the text (a word it does not know, a name too long)
    cut,         // its record keeps only the first `kept` characters
    not_number,  // a number key's text that is no number: it reads as `reads`
    ruled,       // another key (`rule_key`, `rule_value`) makes it read as `reads`
    unused,      // another key makes the hand-held use no value of it
  };
  std::string key;
  std::string value;  // the record's text
  std::string reads;  // what the hand-held would have, as a record text
  Why why = Why::refused;
  size_t kept = 0;
  std::string rule_key, rule_value;
};
// What the hand-held of emulation `emul`'s family would not take as the
// record shows it, when `after` (the record as the user changed it from
// `before`) is saved over `file` (an opened file's lines; a new document's
// own form when it has none), as the save writes it: each key whose text
// the user changed that it would read otherwise, or not use; and each key
// the user left as it was that it would read otherwise than before (the
// scan beep's duration once the bell is turned off). Keys the desktop
// writes for the emulation and that family's loader reads, in the writer's
// order. A key the user emptied reads as its default: no misread.
std::vector<ConfigMisread> ConfigMisreads(const ConfigFile& file, const TermConfig& before, const TermConfig& after,
                                          int emul);

// What the hand-held of emulation `emul`'s family makes of a text of a key,
// as a text that compares equal exactly when two texts mean the same (a
// printer word as its code: "ps1004" as "2"); nullopt when its loader
// refuses the text. A key that family's loader does not read means its text.
std::optional<std::string> ConfigMeaning(const char* key, const std::string& text, int emul);

// The writer group of an emulation code (100, 3270, 5250), or 0.
int ConfigGroup(int emul);
// The `emul` word of an emulation code ("vt100" ...), or null.
const char* EmulationWord(int emul);
// The emulation code of an `emul` word, or 0.
int EmulationCode(const char* word);
// The printer words the desktop offers for `ptype`, "none" first.
extern const char* const kPrinterTypeWords[10];

// ---- Object-file lists ---------------------------------------------------

enum ObjectKind { OBJ_SDM, OBJ_SCE, OBJ_SDC, OBJ_INI, OBJ_TSF, OBJ_CMD, OBJ_DCM, OBJ_KBM, OBJ_CFK, OBJ_KINDS };
// The extension of each list ("sdm", ...).
const char* ObjectExtension(ObjectKind kind);

// One list: the empty name first, then the base names of the files found.
struct ObjectFileList {
  std::vector<std::string> names;
};
constexpr int kObjectListCapacity = 100;  // entries, the end marker included
// Names longer than the object keys' fields cannot be named by a key.
constexpr size_t kObjectNameMax = 15;

// Fills `list` with the files "*.<ext>" of the configuration home (extension
// compared without case; a name longer than kObjectNameMax is left out and
// logged; a name already listed is not added again). Returns the entry count
// (the leading empty one included).
int ListObjectFiles(ObjectFileList& list, const char* ext, int capacity);
// Rebuilds all nine lists; FreeObjectLists empties them (the open document
// does so when it is closed).
void ScanObjectFiles();
void FreeObjectLists();
const ObjectFileList& ObjectList(ObjectKind kind);
// Fills a combo box with a list, keeping its selected text.
void FillObjectCombo(QComboBox* combo, const ObjectFileList& list);
