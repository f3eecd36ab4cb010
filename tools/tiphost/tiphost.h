// tiphost: a small TIP host for testing hand-held terminals in thin mode.
//
// In thin mode the terminal connects over TCP to a host-application server
// and speaks TIP with it: it first attaches with a short handshake in the
// escape form ("1QHB", the application list, "0AS" and a name, "PR00",
// "0L"), then receives binary TIP frames (letter, length byte, parameters)
// and answers some of them. Every message the terminal sends carries an
// uplink header of 21, 9 or 2 bytes; messages towards the terminal carry no
// header at all, the terminal cuts frames by their length byte.
//
// This host plays the server side from a scenario file (messages to send,
// replies to expect byte for byte, all with time limits) or, with --demo,
// serves a small interactive screen for a person to try.
//
// The pieces, each in its own file:
//   uplink.cpp    the uplink stream: cutting headers and messages, checking
//                 the header forms and the rules on which form comes when
//   frames.cpp    byte pieces ("text", hex, ?? wildcards, repeats), the TIP
//                 frame encoders and run-length text, handshake messages
//   scenario.cpp  the scenario file format: one step per line
//   runner.cpp    one connection: writes in pieces or pairs, reading with
//                 time limits, playing the steps, reporting mismatches
//   demo.cpp      the interactive screen of --demo
//   main.cpp      command line and listening socket
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiphost {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t ESC = 0x1B;

// ------------------------------------------------------------- uplink.cpp

// Uplink header flag bits (byte 0).
namespace hdr {
constexpr uint8_t LEN9 = 0x01;     // add 256 to the length byte
constexpr uint8_t AP = 0x02;       // access-point address follows (9 bytes)
constexpr uint8_t ROAMING = 0x04;  // previous AP and own MAC follow (21 bytes)
}  // namespace hdr

// One message from the terminal with the header it came with.
struct UplinkMessage {
  size_t header_len = 0;            // 2, 9 or 21
  uint8_t flags = 0;
  unsigned total = 0;               // length field: header + message
  std::array<uint8_t, 6> ap{};      // with a 9 or 21-byte header
  std::array<uint8_t, 6> prev_ap{}; // 21-byte header
  std::array<uint8_t, 6> mac{};     // 21-byte header
  Bytes header;                     // the header bytes as received
  Bytes body;                       // the TIP message after the header
  bool heartbeat() const { return header_len == 2 && flags == 0 && total == 0; }
};

// Cuts the byte stream from the terminal into messages. Bytes may arrive in
// any pieces. A header that breaks the format (unknown flag bits, roaming
// without access point, a length shorter than the header, nonzero filler
// bytes, an empty message other than the two-byte heartbeat) gives an error;
// the decoder then stops, since the stream can no longer be cut.
class UplinkDecoder {
 public:
  enum class Result { Message, NeedMore, Error };
  void feed(const uint8_t* p, size_t n) { buf_.insert(buf_.end(), p, p + n); }
  Result next(UplinkMessage& out, std::string& error);
  size_t buffered() const { return buf_.size(); }

 private:
  Bytes buf_;
  bool broken_ = false;
};

// The order rules of the header forms: the first message carries 21 bytes;
// later ones 9 when the access point differs from the one last sent, else
// 2; a heartbeat is always 2. Returns what is wrong, or "".
class UplinkRules {
 public:
  std::string check(const UplinkMessage& m);
  int messages() const { return count_; }

 private:
  int count_ = 0;
  std::array<uint8_t, 6> last_ap_{};
};

// ------------------------------------------------------------- frames.cpp

// A byte pattern: values 0..255, or -1 for any byte (expect only).
using Pattern = std::vector<int>;

// "1B 48 52 4C" for messages, cut after `max` bytes.
std::string hex(const Bytes& b, size_t max = 600);
std::string pattern_hex(const Pattern& p, size_t max = 600);
// The printable characters of b, others as '.'.
std::string printable(const Bytes& b, size_t max = 600);

// Parses byte pieces: "text" (with \" \\ \xHH \n \r \t \e), hex byte runs
// (1B or 1B4852), #DDD decimal bytes, ?? (any byte, only when wildcards are
// allowed), each optionally followed by *N to repeat it. Tokens come from
// split_words. On failure returns false with `error` set.
bool parse_pieces(const std::vector<std::string>& words, size_t from, bool wildcards,
                  Pattern& out, std::string& error);

// Splits a scenario line into words: quoted strings stay one word (with
// their quotes, and a *N right after the closing quote), "#" outside quotes
// at the start of a word begins a comment unless it is a #DDD number.
bool split_words(std::string_view line, std::vector<std::string>& words, std::string& error);

// A command-line number: the whole of `s` in decimal, from lo to hi.
bool int_arg(const char* s, long lo, long hi, long& out);

// Run-length coding of put-text: a run of four or more equal bytes travels
// as FF n c (n at most 255), a single FF as FF 01 FF.
Bytes rle_encode(const Bytes& text);
// The inverse, for checks; false on a truncated code.
bool rle_decode(const Bytes& coded, Bytes& text);

// TIP binary frames towards the terminal.
Bytes frame_generic(char letter, const Bytes& params);        // letter, L, params
Bytes frame_put_text(int row, int col, int attr, const Bytes& coded_text);
Bytes frame_get_field(int row, int col, int len, int flags, const Bytes& default_text);
Bytes frame_get_field_ext(int row, int col, int len, int flags, int ext, const Bytes& text);

// The attach handshake messages.
struct AppEntry {
  std::string name;                // up to 16 characters
  std::optional<uint32_t> mask;    // device mask, or none (all terminals)
};
Bytes app_list(const std::vector<AppEntry>& apps);   // ESC "HRL" nn entries
Bytes app_select(std::string_view name);             // "0AS" + 16 characters
Bytes attach_ok();                                   // ESC "PR00"
Bytes attach_refused(std::string_view code);         // ESC "NR" code

// ----------------------------------------------------------- scenario.cpp

struct Step {
  enum Kind {
    Send,            // bytes as one message
    Expect,          // next uplink message body against a pattern
    ExpectHeader,    // form of the next uplink message's header
    ExpectHeartbeat, // next uplink message is the empty heartbeat
    ExpectQuiet,     // nothing arrives for n ms
    ExpectClose,     // the terminal closes within n ms (0 = default limit)
    Split,           // the next write goes out in pieces of n bytes
    Pair,            // the next two messages go out in one write
    Sleep,           // n ms
    Drain,           // read and drop whatever arrives within n ms
    Timeout,         // default limit of the expectations that follow
    Heartbeats,      // n = 1 strict, 0 skip
    Close,           // the host closes the connection
  } kind = Send;
  int line = 0;
  std::string source;   // the line as written, for reports
  Bytes bytes;          // Send
  Pattern pattern;      // Expect
  long n = 0;
  long gap_ms = 0;      // Split: pause between pieces
  int header_len = 0;   // ExpectHeader: 2, 9, 21 or 0 (any)
  std::optional<std::array<uint8_t, 6>> mac, ap;  // ExpectHeader
  std::optional<Bytes> header_bytes;                // ExpectHeader: the exact header
};

struct Scenario {
  std::vector<Step> steps;
};

// Parses a scenario file; on failure returns nullopt and sets `error` to
// "line N: what is wrong". Compound lines (attach) expand into several steps
// that share the line number.
std::optional<Scenario> parse_scenario(std::string_view text, std::string& error);

// ------------------------------------------------------------- runner.cpp

struct RunOptions {
  int timeout_ms = 5000;   // default limit of each expectation
  FILE* log = nullptr;     // progress lines, or null
};

// One accepted connection: writes with pieces and pairs, reads uplink
// messages with time limits.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool write(const Bytes& b, size_t piece, long gap_ms, std::string& error);
  enum class Wait { Message, Closed, Timeout, Error };
  // The next uplink message within timeout_ms; the order rules are checked
  // on every message (a violation is an Error).
  Wait next(UplinkMessage& m, int timeout_ms, std::string& error);
  void close();
  bool closed_by_peer() const { return peer_closed_; }

 private:
  int fd_;
  UplinkDecoder dec_;
  UplinkRules rules_;
  bool peer_closed_ = false;
};

// Plays a scenario over a connected socket. Returns true when every
// expectation held; a mismatch is written to `err` with the step number,
// the scenario line and both byte strings (hex and text).
bool run_scenario(const Scenario& s, int fd, const RunOptions& opt, FILE* err);

// --------------------------------------------------------------- demo.cpp

// Serves one terminal: the attach handshake with three applications, then a
// screen with a field whose reply is shown back, until the terminal leaves
// or "QUIT" is entered (answered with the end frame).
void run_demo(int fd, FILE* log);

}  // namespace tiphost
