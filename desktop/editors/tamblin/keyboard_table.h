// The key-map editor's keyboards and vocabularies.
//
// KeyboardTypeTable() is the table of the 140 keyboards the editor knows, in
// the order it offers them: for each its display name (which names the
// keyboard in a .cfk file, trailing blanks included), its maker folder and
// optional sub-folder under the configuration home's "terminal" folder, the
// terminal model identifier, its modifier labels (one per column) and its
// key records. The records come from the keyboard files compiled in as Qt
// resources (keyboards/<maker folder>.kbd, one per maker folder; the format
// is described at the top of each file); ParseKeyboardFile reads one such
// text and is what the table is built with.
//
// The vocabularies: the transmitted values the editor offers ("<default>",
// "<none>", the engine's 202 remap value names, "0x00" to "0xFF"), the
// thirteen modes with their bits, the modes allowed for each value, and the
// nine column prefixes of the file ("u_" ... "af_").
#pragma once
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tamblin {

constexpr int kColumns = 9;
// A keyboard has at most this many keys (the form has 145 buttons, one
// more for the end record of the working set).
constexpr int kMaxKeys = 144;
constexpr int kMaxScan = 511;

// One key of a keyboard.
struct KeyRecord {
  int reserved1 = 0;
  // Place in the keyboard picture, in grid units (12 x 14 pixels); a height
  // of 0 draws a half-height key.
  int row = 0, col = 0, width = 0, height = 0;
  // Key name used by the named form of a .cfk line (empty in every built-in
  // keyboard: their keys are written by scan code).
  std::string name;
  // Text on the key's button.
  std::string caption;
  std::array<std::string, kColumns> xmit;  // transmitted value, empty when none
  std::array<std::string, kColumns> mode;  // mode, empty: built-in behaviour
  std::array<int, kColumns> scan{};        // scan code, 0 when none
  // Pixel position and size, used instead of the grid when the keyboard's
  // first key has a non-zero x (no built-in keyboard does).
  int x = 0, y = 0, cx = 0, cy = 0;
  int reserved2 = 0;

  bool operator==(const KeyRecord&) const = default;
};

using KeyRecords = std::vector<KeyRecord>;

struct KeyboardType {
  std::string name;       // display name
  std::string folder;     // maker folder under "terminal"
  std::string model;      // terminal model identifier (carried, not used)
  std::string subfolder;  // when set, must exist inside the maker folder
  std::vector<std::string> labels;  // one per modifier column (1 to 9)
  std::shared_ptr<const KeyRecords> keys;
  bool offered = false;
};

// The keyboard table (loaded once from the compiled-in files).
std::vector<KeyboardType>& KeyboardTypeTable();
// The row with that display name (exact), -1 when none.
int FindKeyboard(std::string_view name);
// The maker folders in table order (the keyboard files' names).
const std::vector<std::string>& MakerFolders();

// Reads one keyboard file of `folder` and appends its keyboards to `table`
// ("shares" takes the records of a keyboard already in `table`). False with
// a message naming the line when the text is not a valid keyboard file; the
// table is then unchanged.
bool ParseKeyboardFile(std::string_view text, const std::string& folder, std::vector<KeyboardType>& table,
                       std::string* error);

// Marks the offered keyboards for a configuration home (its host folder):
// every one when it has no "terminal" folder, else those whose maker folder
// (and sub-folder, if any) exists there (names found without regard to
// case). Returns the number offered.
int MarkOfferedKeyboards(std::vector<KeyboardType>& table);

// ---- Vocabularies ---------------------------------------------------------

inline constexpr const char* kDefaultValue = "<default>";
inline constexpr const char* kNoneValue = "<none>";

// "<default>", "<none>", the 202 remap value names in the engine's order,
// "0x00" to "0xFF".
const std::vector<std::string>& TransmitVocabulary();
bool InTransmitVocabulary(std::string_view value);

struct ModeWord {
  const char* name;
  int bit;
};
// "local" 1 ... "scan" 4096, in that order.
const std::array<ModeWord, 13>& ModeVocabulary();
// The modes allowed for a transmitted value, as a mask; 0 for "<default>"
// and for anything outside the vocabulary.
int AllowedModes(std::string_view value);
// The allowed modes' names in vocabulary order.
std::vector<std::string> AllowedModeNames(std::string_view value);

// Column prefixes "u_" ... "af_" (with the underscore).
const std::array<const char*, kColumns>& ColumnPrefixes();

}  // namespace tamblin
