// The import of an old configuration file ("term.cfg", lines name=value of
// the terminal makers' older terminal program): the fixed import table that
// translates each old setting, and the translation of one line.
//
// Each table entry names an old setting (lower case), the key it becomes,
// the conversion of its value and its kind: 1 a key of the configuration
// document, 3 a line of a new decode-settings object file, 0 recognised but
// not importable (reported), 6 ignored silently. A line's name (lower-cased,
// trailing blanks cut) takes the first entry whose old name begins with it,
// so a shortened name still finds its setting; an empty name finds none.
//
// The importer keeps, for one file, which symbologies a "symbology_..."
// line enabled (a symbology's options are imported only after it) and
// whether "addscanterminator" said yes (the scan terminator counts only
// after it). A new importer starts with both clear.
#pragma once
#include <string>
#include <string_view>

enum class ImportConv {
  None, Y, YO, CAPS, E, C8, RESET, SUPP, OVER, BKSP, WARN, SILENT, SCROLL, FIXED, ULINE, TERM, SCANNER, PRINTER,
  MIN60, EDGE, LOW, KEEPZ, MACRO, TERMON, TERMKEY
};

// The kinds of an imported line.
enum : int { IMPORT_UNKNOWN = 0, IMPORT_CONFIG = 1, IMPORT_DECODER = 3, IMPORT_IGNORED = 6 };

struct ImportEntry {
  const char* name;  // the old name, as the old file writes it
  const char* key;   // the key written (kinds 1 and 3), else null
  ImportConv conv;
  int kind;
};

inline constexpr int kImportTableSize = 254;
extern const ImportEntry kImportTable[kImportTableSize];

// The bar-code symbologies whose options follow their enabling line.
inline constexpr int kImportSymbologyCount = 13;
extern const char* const kImportSymbologies[kImportSymbologyCount];

// The object files an import can create: kind, extension, document key.
struct ImportObjectSlot {
  int kind;
  const char* ext;
  const char* key;
};
inline constexpr ImportObjectSlot kImportObjectFiles[4] = {
    {2, "sce", "ravelin"}, {3, "sdc", "sctl"}, {4, "cfk", "tamblin"}, {5, "kbm", "kmacro"}};

class CConfigImporter {
 public:
  // Translates one line of the old file: returns its kind and leaves
  // "key=value;" in `out` (empty for an ignored line). A translated value
  // that comes out empty stores nothing: the line is then ignored.
  int ImportLine(std::string_view line, std::string& out);

 private:
  bool symbology_[kImportSymbologyCount] = {};
  bool add_terminator_ = false;
};

// The key and value of a translated line "key=value;"; false when either
// part is empty.
bool SplitImportedLine(std::string_view line, std::string& key, std::string& value);
