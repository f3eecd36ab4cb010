// The terminal configuration file (`tnvt.cf`, and the desktop's `.cf`
// documents, which are the same file under another name) and the record that
// holds one configuration while it is edited.
//
// File: lines key=value; with a line end, written "%s=%s;" with CR LF, in the
// order of the key table (termconfig_keys.def): the 70 common keys, then the
// emulation group's keys (22 for the VT family; 23 for 3270 and 5250 followed
// by 18 of 3270 or 6 of 5250), then the keys read earlier that the desktop
// does not know. A key whose field is empty is not written. Reading takes
// every line that yields both parts of "%[^=]=%[^;];" (key up to the first
// "=", value up to the first ";"), keys compared exactly.
//
// `TermConfig` has one NUL-terminated field of fixed capacity per key, named
// as the key; values longer than a field are cut. Keys the desktop has no
// field for go into the program-wide unknown-key table, whole and however
// many (the hand-held applies its own limits when it reads the file), in the
// order read, duplicates kept; a line with nothing before its "=" is such a
// key too, so that it goes back into the file as it came. Every load and
// every reset to defaults empties the table, every save writes it.
//
// A save changes only what was changed: every known key keeps the text of
// its line as it was read (whole, however long, `tsfmseq` untranslated)
// while its field still holds what the load made of that line, and a key
// of another emulation family that the file holds goes back into it after
// the emulation group's keys, as the unknown keys do. Keys the file lacks
// are written with the desktop defaults.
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
#include <cstdio>
#include <string>
#include <vector>

class QComboBox;

// Emulation codes.
enum : int { EMUL_VT100 = 100, EMUL_VT220 = 220, EMUL_HP700 = 700, EMUL_3270 = 3270, EMUL_5250 = 5250 };

// The emulation group a key is written for.
enum class KeyGroup : uint8_t { common, vt, ibm, e3270, e5250 };

struct TermConfig {
#define TC_KEY(key, capacity, def, group) char key[(capacity) + 1];
#include "termconfig_keys.def"
#undef TC_KEY
};

struct ConfigKeyDef {
  const char* key;
  uint16_t offset;    // of the field in TermConfig
  uint16_t capacity;  // characters the field holds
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

// The unknown-key table: every pair as read, in the file's order.
struct UnknownKey {
  std::string key;
  std::string value;
};
struct UnknownKeyTable {
  std::vector<UnknownKey> entries;
};
// The program's one table (it belongs to the configuration loaded last).
UnknownKeyTable& UnknownKeys();

// How the configuration loaded last held one known key: the text of its
// (last) line, and the field the load made of it. A key is written back as
// that text while its field is unchanged.
struct ReadKey {
  bool present = false;
  std::string text;
  std::string field;
};
const ReadKey& ConfigReadKey(const ConfigKeyDef& def);

// Every field to its desktop default; empties the unknown-key table and
// forgets the keys read (ReadKey). Only
// the loads of the open document (New, Open) use it: the table holds that
// document's keys.
void ConfigDefaults(TermConfig* rec);
// Every field to its desktop default, the unknown-key table left alone.
void ConfigFieldDefaults(TermConfig* rec);
// Stores one pair: a known key's field (cut to its capacity, `tsfmseq`
// translated), else a new entry of the unknown-key table.
void ConfigSetKey(TermConfig* rec, const char* key, const char* value);
// Reads an open file line by line into the record (see above); lines are
// read whole, whatever their length; every known key's text is noted
// (ReadKey). Rewinds the file at the end.
void ConfigParse(std::FILE* f, TermConfig* rec);
// Load into the program's working record: defaults, then the file (with
// the VT defaults, for ConfigLoadVt, of the keys the file lacks). 0, or -1
// when the file cannot be opened (the working record then holds the
// defaults).
int ConfigLoadIbm(const char* path);
int ConfigLoadVt(const char* path);
// Loads `path` for the emulation its `emul` key names, or `emul` when it
// names none of the five (as ConfigLoadIbm for 3270 and 5250, ConfigLoadVt
// otherwise), rebuilds the object-file lists and copies the working record
// into `rec`. Never fails: an unreadable file gives the defaults of `emul`.
void ConfigLoad(TermConfig* rec, const char* path, int emul);
// The program's working record.
TermConfig& WorkingConfig();
// Writes the record's lines for writer group 100, 3270 or 5250 (a key
// whose field is as read goes out as its line's text), then the keys of
// other groups that the file held, then the unknown keys.
void ConfigWrite(std::FILE* f, const TermConfig* rec, int group);
// Saves the record to `path` for emulation `emul` (setting `emul`): a new
// file written and renamed over the old one. 0, or -1 when the emulation is
// none of the five or the file cannot be written (the old file then stays).
int ConfigSave(const char* path, TermConfig* rec, int emul);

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
