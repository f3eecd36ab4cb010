// Server lists: `velmar.srv` in the configuration home (the list a terminal
// in thin mode offers) and the exchangeable `.svr` files of the same form.
//
// One entry a line, address first: "address,port,name;" or, with a terminal
// type, "address,port,name,type;". Which line is an entry, and where its
// fields lie, is the terminal's own reading (serverlist.h): comments, blank
// lines and lines the terminal skips are no entries, and fields are taken
// whole, however long (the Server Properties dialog limits only what is
// typed; the terminal's records cut long fields).
//
// CServerList holds a list file as its own lines (plat::KeptLines). The
// entries are edited by their place in the list; Bytes() gives the file back
// with only the lines of what changed rewritten: an entry that was not
// edited keeps its line byte for byte, also when it moved; the list's n-th
// entry stands in the file's n-th entry line, an added one after the last
// entry line; a removed entry's line goes; every other line stays where it
// is. A new list (no file) is written one "...;" line with CR LF each.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/kept_lines.h"

struct ServerEntry {
  std::string name, address, port, type;
  bool operator==(const ServerEntry&) const = default;
};

// Entry limits of the Server Properties dialog, for what is typed.
inline constexpr int kServerNameMax = 64;
inline constexpr int kServerAddressMax = 15;
inline constexpr int kServerPortMax = 5;
inline constexpr int kServerTypeMax = 30;
// The terminal uses at most this many entries; the Servers dialog adds no more.
inline constexpr int kServerListMax = 12;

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

  // The file with the edits.
  std::string Bytes() const;

 private:
  struct Origin {
    size_t line = plat::KeptLines::npos;  // the line it was read from; npos for an added entry
    bool edited = false;
  };
  plat::KeptLines lines_;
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
