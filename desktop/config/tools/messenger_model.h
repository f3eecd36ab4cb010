// What the Terminal Messenger and the Screen Watcher know about terminal
// addresses, datagrams and login replies, without any window.
//
//   ParseDottedAddress  the platform's dotted reader (inet_aton) with the
//                       checks the two dialogs add
//   AddressRange        every address from From to To, ascending
//   BuildTermMessage    [type][length][bytes] for the terminal's port 1802
//   MessageBytes        the message text as the terminal takes it (Latin-1,
//                       line breaks CR LF, at most 78 bytes)
//   ParseLoginReply     [1][login id]: the id up to its first control byte
//   FormatLoginLine     one line of login.txt at a given local time
//   ParseCopyDataAddress the address text a ping notice carries
//   RunReceiveLoop      the receiver threads' loop: a second's wait at a
//                       time for a datagram until the halt flag is set
// Addresses are 32-bit values in host order (first octet most significant),
// as the list sorts and compares them.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr uint16_t kLoginReplyPort = 1805;
constexpr size_t kMessengerMaxAddresses = 2048;
constexpr size_t kMessengerMaxText = 78;  // what a terminal's 80-byte datagram holds

// Dotted text to a host-order address; nullopt when the platform's reader
// refuses it, it holds a blank, or it is 255.255.255.255.
std::optional<uint32_t> ParseDottedAddress(std::string_view text);
// The Screen Watcher's rule: parsed as above and written with three dots.
std::optional<uint32_t> ParseWatcherAddress(std::string_view text);
std::string DottedAddress(uint32_t host_order);

// From..To inclusive; empty when To is below From.
std::vector<uint32_t> AddressRange(uint32_t from, uint32_t to);

// A TermControl datagram [type][length][data]; data longer than 255 bytes
// is not sent (empty result).
std::vector<uint8_t> BuildTermMessage(uint8_t type, std::string_view data);

// The message as bytes for the terminal: every character Latin-1, a line
// break (LF, CR LF or CR) as CR LF. nullopt when a character is outside
// Latin-1 or the bytes exceed kMessengerMaxText.
std::optional<std::string> MessageBytes(std::u16string_view text);

// The login id of a reply datagram; nullopt when byte 0 is not 1 or nothing
// arrived. The id ends at its first control character (below 0x20 or 0x7F),
// so a reply can never add a line of its own to login.txt.
std::optional<std::string> ParseLoginReply(const uint8_t* data, size_t length);
// "%H:%M:%S:%m-%d-%y,<address>,<id>\n" for the local time `when`.
std::string FormatLoginLine(std::time_t when, uint32_t address, std::string_view id);
// login.txt with one more line: the file's lines as they were, a last line
// without its end ended first, then `line` (FormatLoginLine's, without its
// "\n") ended as the file ends its lines ("\n" in a file that has none).
std::string AppendLoginLine(std::string_view file, std::string_view line);

// A ping notice's bytes: a dotted address of at most 15 characters.
std::optional<uint32_t> ParseCopyDataAddress(std::string_view data);

// Waits up to one second at a time for `fd` to become readable and calls
// `receive` for each datagram, until `halt` is set, `receive` returns false
// or the wait fails.
void RunReceiveLoop(int fd, const std::atomic<bool>& halt, const std::function<bool()>& receive);
