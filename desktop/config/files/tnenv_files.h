// The TELNET NEW-ENVIRON files of the configuration home, as the New-Environ
// Settings dialog reads and writes them; the load procedures send them to
// the terminal with the configuration set, where the telnet client reads them.
//
//   tnenvcom.cf  one line per common variable: "name=value;"
//   tnenv.cf     one line per terminal: "key:name=value;name=value;!"
//                (terminals in ascending order of their keys, variables in
//                ascending order of their names, byte-wise)
//
// Lines end in CR LF. A file that would be empty is deleted instead; a file
// is written new and renamed over the old one, so a failed write leaves the
// old file. Keys that the dialog makes are "%03d.%03d" (the last two numbers
// of the terminal's IPv4 address); keys read from a file stay as written.
//
// The terminal keeps at most 24 variables (common and its own together) and
// names and values of 12 characters; the settings "*TERMTYPE" (51),
// "*DEVTYPE" and "*CONNECT" (15) are no variables. CheckTnEnvEntry refuses
// what the terminal would cut or could not read back.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kTnEnvCommonKey = "<common>";
inline constexpr const char* kTnEnvCommonFile = "tnenvcom.cf";
inline constexpr const char* kTnEnvTerminalFile = "tnenv.cf";
inline constexpr int kTnEnvVariableMax = 24;
inline constexpr int kTnEnvTextMax = 12;

struct TnEnvEntry {
  std::string key, variable, value;  // key kTnEnvCommonKey for a common variable
  bool operator==(const TnEnvEntry&) const = default;
};

// The entries of the two files' texts, common file first, each in file order.
std::vector<TnEnvEntry> ParseTnEnvCommon(std::string_view text);
std::vector<TnEnvEntry> ParseTnEnvTerminal(std::string_view text);
// The files' texts for a list of entries (common ones in list order;
// terminal ones sorted). Empty when the file would hold nothing.
std::string FormatTnEnvCommon(const std::vector<TnEnvEntry>& entries);
std::string FormatTnEnvTerminal(const std::vector<TnEnvEntry>& entries);

// Reads both files of a folder (a missing file gives no entries).
std::vector<TnEnvEntry> ReadTnEnvFiles(const std::string& folder);
// Writes (or deletes) one of the files of a folder; false when it cannot
// be created (the old file then stays).
bool WriteTnEnvFile(const std::string& folder, const char* name, const std::string& text);

// The key of a typed terminal address: "a.b" with two numbers of 0 to 255
// (leading zeros allowed) becomes "%03d.%03d"; nullopt for anything else.
std::optional<std::string> TnEnvTerminalKey(std::string_view address);

// The order of rows and of the terminal file: by key, then by variable
// name, byte-wise.
bool TnEnvOrder(const TnEnvEntry& a, const TnEnvEntry& b);
// Sorts entries in that order (stable).
void SortTnEnvEntries(std::vector<TnEnvEntry>& entries);

// Why an entry may not be set among `entries` (the message the dialog
// shows), or nullopt when it may. An entry that replaces the value of one
// with the same key and variable adds no variable.
std::optional<std::string> CheckTnEnvEntry(const std::vector<TnEnvEntry>& entries, const TnEnvEntry& entry);
