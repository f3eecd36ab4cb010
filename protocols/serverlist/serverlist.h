// serverlist: the lines of a server list (velmar.srv, and the .svr files of
// the same form), as a terminal in thin mode reads them before it attaches.
//
// One server a line, address first: "address,port,name;" or
// "address,port,name,type;". A line counts up to its 127th character. A
// line that is empty or begins with "#", a blank or control character, or a
// byte of 128 or more is no server. Any other line is scanned as
// "%[^,],%[^,],%[^,;],%[^;];": the address runs to the first comma, the port
// to the next one, the name to the next comma or semicolon (or the end of the
// line), the type to the next semicolon (or the end); address, port and name
// need a character each, the type may be empty. Characters are taken as they
// stand (no blanks trimmed); a field's text ends at a NUL byte within it.
//
// The terminal keeps the first 12 servers and cuts each field to its record;
// the desktop's Servers dialog shows every server whole. Both take the
// fields from parse_line, so that they agree on which line is a server and
// where its fields lie, and the address from read_address, so that the
// dialog takes every address the terminal connects to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace serverlist {

inline constexpr size_t kLineMax = 127;  // characters of a line that count

// The four fields of a server line, as views into the line given.
struct Fields {
  std::string_view address, port, name, type;
};

// The fields of one line (without its line end; characters past kLineMax
// are not looked at); nullopt when the line is no server.
std::optional<Fields> parse_line(std::string_view line);

// Where a server's fields lie in its line, for an editor that rewrites some
// of them and gives every other byte back: each field as the scan takes it
// (before a NUL byte ends its text), whether a comma began a type (an empty
// one too), and `end`, where the scan stopped: past the ";" that ended the
// name or the type, else at the end of what counts of the line (its end, or
// its kLineMax-th character). Everything from `end` on is read by no one.
struct Spans {
  std::string_view address, port, name, type;
  bool has_type = false;
  size_t end = 0;
};
std::optional<Spans> parse_spans(std::string_view line);
// A field's text as the terminal reads it: up to a NUL byte.
std::string_view field_text(std::string_view span);

inline constexpr size_t kAddressMax = 23;  // characters of an address the terminal's record holds

// The IPv4 address (network byte order) that the terminal connects to for a
// server's address field: the field cut to what its record holds, read by
// the system's dotted reader (inet_aton, which also takes "10.1" or
// "0x0a.0.0.1" and ends the address at a blank: "10.0.0.1 " is 10.0.0.1);
// nullopt when that reader refuses it. (For "0.0.0.0" the terminal looks the
// server's name up instead.)
std::optional<uint32_t> read_address(std::string_view field);

}  // namespace serverlist
