// The TELNET NEW-ENVIRON files of the configuration home, as the New-Environ
// Settings dialog reads and edits them; the load procedures send them to
// the terminal with the configuration set, where the telnet client reads
// them (tnenv.h of the engine, whose rules of a line are used here too).
//
//   tnenvcom.cf  one line per common variable: "name=value;"
//   tnenv.cf     one line per terminal: "key:name=value;name=value;!"
//
// The terminal sends the host its variables in the order of the files
// (common ones first), reads tnenv.cf only up to its "default" line, and
// takes a line whose key is "a.b" (two numbers) as the terminal "%03d.%03d",
// so that "0.1" and "000.001" name one terminal. The pairs of the lines
// after the "default" line, which no terminal reads, are no entries: they
// are neither listed nor set, and their lines stay as they are (until the
// "default" line goes with its last variable: the lines after it are then
// read, and their pairs are entries).
//
// CTnEnvFiles holds both files as their own lines (plat::KeptLines) and
// their entries with the place of each. An edit rewrites only what it
// touches: a new value is written in its pair, the rest of the line as it
// was; a removed pair leaves its line (and a line left without a variable
// goes); an added common variable is a new line at the end of tnenvcom.cf;
// an added terminal variable goes into the last line the terminal reads for
// its terminal, or, for a terminal without one, into a new line before the
// "default" line ("%03d.%03d:" and the new variables in ascending order of
// their names, byte-wise; a line that would pass the 199 characters the
// terminal reads is continued in a new one). A file nobody edited is not
// written. A file made new is therefore written as the files have always
// been: terminals in ascending order of their keys, CR LF line ends.
//
// A terminal line longer than the 199 characters the terminal reads keeps
// what lay past them unread: where an edit makes the part the terminal
// reads shorter, a "!" ends the variables where the reading ended before
// (the terminal reads a line's variables up to its first "!"), so that no
// pair past the old end is read; an edit that would make that part longer
// is refused (Check).
//
// The terminal keeps at most 24 variables (common and its own together) and
// names and values of 12 characters; the settings "*TERMTYPE" (51),
// "*DEVTYPE" and "*CONNECT" (15) are no variables. Each field has the rule
// of its reader (TnEnvFieldRule: the characters that end a name or a value,
// what the terminal keeps of it), and Check refuses, naming the field, what
// the terminal would cut or could not read back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "field_text.h"
#include "platform/kept_lines.h"

inline constexpr const char* kTnEnvCommonKey = "<common>";
inline constexpr const char* kTnEnvCommonFile = "tnenvcom.cf";
inline constexpr const char* kTnEnvTerminalFile = "tnenv.cf";
inline constexpr int kTnEnvVariableMax = 24;
inline constexpr int kTnEnvTextMax = 12;

struct TnEnvEntry {
  std::string key, variable, value;  // key kTnEnvCommonKey for a common variable
  bool operator==(const TnEnvEntry&) const = default;
};

// The fields of an entry the dialog edits.
enum class TnEnvField : uint8_t { variable, value };
// A field's rule as the terminal reads it (named as the dialog names it):
// the characters that end it (and control characters, which it does not
// take), what the terminal keeps of it (a value of a setting of `entry`
// more than a variable's); `file` the encoding of the file's text.
FieldRule TnEnvFieldRule(TnEnvField field, const TnEnvEntry& entry, TextEncoding file);

// The two files of a folder with their entries (see above).
class CTnEnvFiles {
 public:
  // No files.
  CTnEnvFiles() = default;
  // The files' texts; nullopt for a file that does not exist.
  CTnEnvFiles(std::optional<std::string_view> common, std::optional<std::string_view> terminal);
  // Reads both files of a folder (a file that cannot be read holds nothing).
  static CTnEnvFiles Read(const std::string& folder);

  // The entries in list order: the common file's, the terminal file's line
  // by line (those the terminal reads) and variable by variable, then the
  // ones added.
  std::vector<TnEnvEntry> Entries() const;
  // Why `entry` may not be set (the message the dialog shows); nullopt
  // when it may. A variable or value the files already hold for the
  // entry's terminal is taken as it is; a new one by its field's rule.
  std::optional<std::string> Check(const TnEnvEntry& entry) const;
  // The encoding of the text of the file that holds `entry`'s variables.
  TextEncoding Encoding(const TnEnvEntry& entry) const;
  // Sets a variable: every entry the terminal reads under the entry's key
  // with its variable gets its value; without one the entry is added.
  // True when it was added.
  bool Set(const TnEnvEntry& entry);
  // Removes entries by their place in Entries().
  void Remove(std::vector<size_t> places);

  // A file's text with the edits; whether it was edited; whether it still
  // holds a variable.
  enum File { kCommon = 0, kTerminal = 1 };
  std::string Text(File f) const;
  bool Changed(File f) const;
  bool HoldsEntries(File f) const;

 private:
  struct Item {
    TnEnvEntry entry;
    File file = kCommon;
    size_t line = plat::KeptLines::npos;  // npos: added
    size_t name = 0, eq = 0, value_end = 0, end = 0;  // its pair in the line's text
    std::string read_value;                           // the value as read
    bool removed = false;
  };
  // What a line of the terminal file is to its reader.
  struct TerminalLine {
    std::string read_key;  // the key the terminal takes it under
    size_t scan_end = 0;   // where its pairs end (new ones go there)
    bool open_pair = false;  // its last pair has no ";"
    // Its variables run on to the 199th character, past which the line
    // holds more that the terminal does not read.
    bool runs_to_cut = false;
  };
  void ReadFile(File f, std::string_view text);
  // Whether the terminal reads the item: it is common or added, or its line
  // is not past `last_read` (FirstDefaultLine()).
  bool IsRead(const Item& it, size_t last_read) const;
  std::vector<const Item*> LineItems(File f, size_t line) const;
  // A line with its edits and `added` after its last pair; empty when no
  // variable is left in it, nullopt when nothing can be added to it.
  std::optional<std::string> RebuildLine(File f, size_t line, const std::vector<TnEnvEntry>& added) const;
  // The terminal file's line that added variables of a key go into; npos
  // for none.
  size_t TargetLine(const std::string& read_key) const;
  // Where the terminal's reading of tnenv.cf ends, and new terminal lines
  // go before it: the first "default" line still there; npos for none.
  size_t FirstDefaultLine() const;
  // Whether the terminal reads from `text`, the new text of a line, exactly
  // the variables the line is to give: those of its pairs not removed, with
  // their values now, then `added`.
  bool ReadsAsMeant(File f, size_t line, std::string_view text, const std::vector<TnEnvEntry>& added) const;
  // The lines of a file whose variables were changed or removed, in order.
  std::vector<size_t> EditedLines(File f) const;
  // Where a file's added variables go: common ones each a line at the end,
  // terminal ones by terminal (in ascending order of the keys), their names
  // in ascending order, into the terminal's line where they fit, else in
  // lines of their own.
  static constexpr size_t kAtEnd = plat::KeptLines::npos - 1;  // after the file's last line
  struct Additions {
    std::map<size_t, std::vector<TnEnvEntry>> into_line;   // added to an existing line
    std::vector<std::pair<size_t, std::string>> new_lines;  // (insert after, text)
  };
  Additions Added(File f) const;
  // The number of variables the terminal `read_key` gets from the files'
  // texts (Text(kCommon), Text(kTerminal)) by the engine's reader.
  static int VariablesRead(const std::string (&texts)[2], const std::string& read_key);

  // The value the terminal reads now for `entry`'s variable (first of its
  // places); nullopt when it reads none.
  std::optional<std::string> ReadValue(const TnEnvEntry& entry) const;

  plat::KeptLines lines_[2];
  TextEncoding encodings_[2] = {TextEncoding::unknown, TextEncoding::unknown};
  std::vector<Item> items_;
  std::vector<TerminalLine> terminal_lines_;  // per line of tnenv.cf; read_key empty for no terminal line
};

// Writes (or, for an empty text, deletes) one of the files of a folder;
// false with the cause in `ec` when that fails (the old file then stays).
bool WriteTnEnvFile(const std::string& folder, const char* name, const std::string& text, std::error_code& ec);
// A file that WriteTnEnvFiles could not write or delete, and why.
struct TnEnvWriteFailure {
  const char* name = nullptr;
  bool deleting = false;  // the file was to be deleted
  std::error_code ec;
};
// Writes the edited files of a folder (a file left without a variable is
// deleted), tnenvcom.cf first; stops at the first that fails and says which.
std::optional<TnEnvWriteFailure> WriteTnEnvFiles(const std::string& folder, const CTnEnvFiles& files);

// The entries of the files' texts, each in file order.
std::vector<TnEnvEntry> ParseTnEnvCommon(std::string_view text);
std::vector<TnEnvEntry> ParseTnEnvTerminal(std::string_view text);

// The key of a typed terminal address: "a.b" with two numbers of 0 to 255
// (leading zeros allowed) becomes "%03d.%03d"; nullopt for anything else.
std::optional<std::string> TnEnvTerminalKey(std::string_view address);
// The terminal a tnenv.cf key names, as the terminal takes it ("0.1" and
// "000.001" are "000.001"; a word stays as written).
std::string TnEnvReadKey(const std::string& key);

// The order of the dialog's rows: by key, then by variable name, byte-wise.
bool TnEnvOrder(const TnEnvEntry& a, const TnEnvEntry& b);
// Sorts entries in that order (stable).
void SortTnEnvEntries(std::vector<TnEnvEntry>& entries);
