// Server lists: `velmar.srv` in the configuration home (the list a terminal
// in thin mode offers) and the exchangeable `.svr` files of the same form.
//
// One entry a line, address first: "address,port,name;" or, with a terminal
// type, "address,port,name,type;", CR LF line ends, nothing else. A reader
// skips empty lines and lines starting with "#", and takes every other line
// that yields three or four fields of "%[^,],%[^,],%[^,;],%[^;];"; characters
// are taken unchanged. Lines are read up to 127 characters (as the terminal
// reads them), and fields up to the entry limits of the Server Properties
// dialog (name 64, address 15, port 5, terminal type 30); a line with a
// longer field is skipped and reported, never cut into another entry.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ServerEntry {
  std::string name, address, port, type;
  bool operator==(const ServerEntry&) const = default;
};

// Entry limits of the Server Properties dialog.
inline constexpr int kServerNameMax = 64;
inline constexpr int kServerAddressMax = 15;
inline constexpr int kServerPortMax = 5;
inline constexpr int kServerTypeMax = 30;
// The terminal uses at most this many entries; the Servers dialog adds no more.
inline constexpr int kServerListMax = 12;

// The entry of one line; nullopt for a comment, a line that is no entry, or
// a field longer than its limit (reported on standard error).
std::optional<ServerEntry> ParseServerLine(std::string_view line);
// Every entry of a list text, in file order.
std::vector<ServerEntry> ParseServerList(std::string_view text);
// The file's text of a list.
std::string FormatServerList(const std::vector<ServerEntry>& entries);
// Reads a list file; nullopt when it cannot be opened.
std::optional<std::vector<ServerEntry>> ReadServerListFile(const std::string& host_path);
// Writes a list file (a new file renamed over the old one); false when it
// cannot be written (the old file then stays).
bool WriteServerListFile(const std::string& host_path, const std::vector<ServerEntry>& entries);
