// Server lists: `velmar.srv` in the configuration home (the list a terminal
// in thin mode offers) and the exchangeable `.svr` files of the same form.
//
// One entry a line, address first: "address,port,name;" or, with a terminal
// type, "address,port,name,type;". Which line is an entry, and where its
// fields lie, is the terminal's own reading (serverlist.h): the line as its
// text-mode reader gives it (a "\r" before a "\r\n" line end is dropped
// with it), cut at its 127th character; comments, blank lines and lines the
// terminal skips are no entries, and fields are taken whole (the Server
// Properties dialog limits what is typed; the terminal's records cut long
// fields).
//
// CServerList holds a list file as its own lines (plat::KeptLines). The
// entries are edited by their place in the list; Bytes() gives the file back
// with only the lines of what changed rewritten: an entry that was not
// edited keeps its line byte for byte, also when it moved; the list's n-th
// entry stands in the file's n-th entry line, an added one after the last
// entry line; a removed entry's line goes; every other line stays where it
// is. An edited entry's line keeps the bytes of the fields the edit left as
// they were and everything after the entry (a comment, text past the
// reader's 127th character, a lone CR and what follows it, which the
// terminal takes for the same line): only the changed fields are written
// anew, and where the line was cut the entry ends with ";", so that what the
// reader did not read stays unread. A new list (no file) is written one
// "...;" line with CR LF each.
//
// Each field has the rule of its reader (ServerFieldRule: the separators
// that end it and what the terminal's record keeps), and an edited entry's
// whole line is read again with the terminal's reader before it is taken
// (LineRefusal): an edit that would make the terminal read another field
// otherwise (its 127th character moved over it) is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "field_text.h"
#include "platform/kept_lines.h"

struct ServerEntry {
  std::string name, address, port, type;
  bool operator==(const ServerEntry&) const = default;
};

// Entry limits of the Server Properties dialog, for what is typed.
inline constexpr int kServerNameMax = 63;  // the terminal's record holds 63
inline constexpr int kServerAddressMax = 15;
inline constexpr int kServerPortMax = 5;
inline constexpr int kServerTypeMax = 30;
// The terminal uses at most this many entries; the Servers dialog adds no more.
inline constexpr int kServerListMax = 12;

// The fields of an entry, in the order of the dialog.
enum class ServerField : uint8_t { name, address, port, type };
// A field's rule as the terminal reads it: its name in the dialog, the
// separators that end it, the characters its record keeps; `file` the
// encoding of the list's text.
FieldRule ServerFieldRule(ServerField field, TextEncoding file);
// Why an entry may not be taken, and the field that says so.
struct ServerRefusal {
  ServerField field;
  std::string text;
};

// The entry of one line (without its line end) as the terminal reads it,
// each field whole; nullopt for a line that is no entry.
std::optional<ServerEntry> ParseServerLine(std::string_view line);
// Every entry of a list text, in file order.
std::vector<ServerEntry> ParseServerList(std::string_view text);
// The line of an entry, without its line end.
std::string FormatServerLine(const ServerEntry& e);

// A server list file and its entries, edited in place (see above).
class CServerList {
 public:
  CServerList() = default;  // a new list, no file
  explicit CServerList(std::string_view bytes);

  const std::vector<ServerEntry>& Entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Replaces entry `i` (nothing changes when it is equal).
  void Set(size_t i, const ServerEntry& e);
  void Append(const ServerEntry& e);
  void Remove(size_t i);
  void Swap(size_t a, size_t b);
  // Whether an edit changed the list since it was read.
  bool Changed() const { return changed_; }
  // The encoding of the file's text (for what is typed into its fields).
  TextEncoding Encoding() const { return encoding_; }
  // Why entry `i` (npos: an entry to be added) cannot become `e`: the
  // terminal would read its line otherwise; nullopt when it reads `e`.
  std::optional<ServerRefusal> LineRefusal(size_t i, const ServerEntry& e) const;

  // The file with the edits.
  std::string Bytes() const;

 private:
  struct Origin {
    size_t line = plat::KeptLines::npos;  // the line it was read from; npos for an added entry
    bool edited = false;
  };
  // The line an entry stands in: its own line as read with the edited
  // fields written anew (see above), or a line of its own for an added one.
  std::string LineOf(size_t origin_line, const ServerEntry& e) const;

  plat::KeptLines lines_;
  TextEncoding encoding_ = TextEncoding::unknown;
  std::vector<ServerEntry> entries_;
  std::vector<Origin> origins_;  // what each entry is, in list order
  std::vector<size_t> entry_lines_;  // the entry lines as read, in file order
  std::vector<size_t> slots_;  // those still in use: the n-th holds the n-th entry
  bool changed_ = false;
};

// Reads a list file; nullopt when it cannot be opened.
std::optional<CServerList> ReadServerListFile(const std::string& host_path);
// Writes a list file (a new file renamed over the old one); false with the
// cause in `ec` when it cannot be written (the old file then stays).
bool WriteServerListFile(const std::string& host_path, const CServerList& list, std::error_code& ec);
// Stores a list as velmar.srv of the configuration home, as the Servers
// dialog's OK and the wizard's Finish do: written, or removed when the list
// holds no entry. False with the cause in `ec` when that fails (the old file
// then stays).
bool StoreHomeServerList(const CServerList& list, std::error_code& ec);
