// host5250: a small TN5250 host for testing 5250 terminals.
//
// The host plays the AS/400 side of a 5250 Telnet session (RFC 1205, with
// the NEW-ENVIRON additions of RFC 2877/4777): it negotiates the telnet
// options a 5250 session needs, then exchanges 5250 records with the
// terminal as a scenario file tells it (records to send, inbound records to
// expect byte for byte), or, in demo mode, serves a small sign-on menu.
//
// The pieces, each in its own file:
//   wire.cpp      telnet stream decoding (IAC commands, subnegotiations,
//                 records ended by IAC EOR) and record framing for sending
//   scenario.cpp  the scenario file format: parsing, byte patterns, EBCDIC
//                 text, captures
//   session.cpp   one TCP connection: option negotiation, sending records in
//                 pieces or together, waiting for records with a time limit,
//                 the optional wire trace
//   runner.cpp    plays a scenario over a session and reports mismatches
//   demo.cpp      the sign-on menu served by --demo
//   main.cpp      command line, listening socket
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host5250 {

using Bytes = std::vector<uint8_t>;

// Telnet bytes (RFC 854) and the options a 5250 session uses.
namespace tn {
constexpr uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA,
                  SE = 0xF0, EOR = 0xEF, NOP = 0xF1;
constexpr uint8_t OPT_BINARY = 0, OPT_TTYPE = 24, OPT_EOR = 25, OPT_NEW_ENVIRON = 39;
// TERMINAL-TYPE (RFC 1091) and NEW-ENVIRON (RFC 1572) subcommands.
constexpr uint8_t IS = 0, SEND = 1, INFO = 2;
constexpr uint8_t ENV_VAR = 0, ENV_VALUE = 1, ENV_ESC = 2, ENV_USERVAR = 3;
}  // namespace tn

// The fixed part of a 5250 record header (RFC 1205 section 3).
namespace rec {
constexpr size_t HEADER_LEN = 10;
constexpr uint16_t GDS_TYPE = 0x12A0;
constexpr uint8_t VAR_HDR_LEN = 4;
// First flag byte.
constexpr uint8_t FLAG_ERR = 0x80, FLAG_ATN = 0x40, FLAG_SRQ = 0x04, FLAG_TRQ = 0x02,
                  FLAG_HLP = 0x01;
// Operation codes.
constexpr uint8_t OP_NOP = 0, OP_INVITE = 1, OP_OUTPUT = 2, OP_PUT_GET = 3, OP_SAVE = 4,
                  OP_RESTORE = 5, OP_READ_IMMEDIATE = 6, OP_READ_SCREEN = 8,
                  OP_CANCEL_INVITE = 10, OP_MSG_ON = 11, OP_MSG_OFF = 12;
// Largest record the 16-bit length field can describe.
constexpr size_t MAX_RECORD = 0xFFFF;
}  // namespace rec

// A record with its header built: length, 12A0, reserved, 04, flags, opcode.
Bytes make_record(uint8_t opcode, uint16_t flags, const Bytes& data);
// What is wrong with an inbound record's fixed header, or empty when it is
// well formed (length field equal to the record's size, type 12A0, variable
// header length at least 4 and inside the record).
std::string header_problem(const Bytes& record);
// Offset of the data after the header (6 + variable header length); only
// meaningful when header_problem() is empty.
size_t data_offset(const Bytes& record);

// ---------------------------------------------------------------- wire.cpp

// One thing decoded from the telnet stream.
struct WireEvent {
  enum Kind { Record, Command, Option, Subneg, Error } kind = Record;
  Bytes data;           // Record: the record (IAC doubling undone); Subneg: option + contents
  uint8_t verb = 0;     // Command: the command byte; Option: DO/DONT/WILL/WONT
  uint8_t option = 0;   // Option: the option code
  std::string message;  // Error: what went wrong
};

// Cuts a telnet byte stream into records, option requests and
// subnegotiations. Bytes can arrive in any pieces; every buffer is bounded
// (records by the 16-bit length field, subnegotiations by MAX_SUBNEG), and a
// stream that goes past a bound gives one Error event and the rest of that
// unit is dropped.
class WireDecoder {
 public:
  static constexpr size_t MAX_SUBNEG = 4096;
  void feed(const uint8_t* p, size_t n, std::vector<WireEvent>& out);
  // Bytes of a record not yet ended by IAC EOR.
  size_t pending() const { return record_.size(); }

 private:
  enum State { Data, Iac, Verb, Sub, SubIac };
  State state_ = Data;
  uint8_t verb_ = 0;
  Bytes record_;
  bool record_overflow_ = false;
  Bytes sub_;
  bool sub_overflow_ = false;
};

// Telnet framing of one record: every 0xFF doubled, IAC EOR appended.
Bytes frame_record(const Bytes& record);

// "00 0E 12 A0 ..." for messages.
std::string hex(const Bytes& b, size_t max = 4096);

// ------------------------------------------------------------ scenario.cpp

// A byte pattern from a scenario: exact bytes, any-byte positions, and an
// optional tail that matches the rest of the record (and may be kept under
// a name to be sent again later).
struct Pattern {
  std::vector<int> bytes;  // 0..255, or -1 for any byte
  bool tail = false;       // "*" or "*name": any number of further bytes
  std::string capture;     // name the tail is kept under
};

// Result of matching a record against a pattern.
struct MatchResult {
  bool ok = true;
  size_t at = 0;          // first differing byte (when !ok)
  std::string why;        // one line
};
MatchResult match(const Pattern& p, const Bytes& got);
// The pattern written as hex with ?? for any byte.
std::string pattern_text(const Pattern& p);

// Piece of a record to send: literal bytes or a captured tail.
struct Piece {
  Bytes bytes;
  std::string ref;  // non-empty: the captured bytes of that name
};

struct Step {
  enum Kind {
    Send,         // a whole record (pieces)
    Record,       // header built from opcode/flags, data from pieces
    Expect,       // a whole inbound record against a pattern
    ExpectRecord, // header checked from opcode/flags, data against pattern
    ExpectOpcode, // only the opcode of the next record
    ExpectAid,    // only the AID byte of the next data record
    ExpectClose,  // the terminal closes the connection
    Split,        // the next record goes out in pieces of n bytes
    Pair,         // the next two records go out in one write
    Sleep,        // n milliseconds
    Timeout,      // expectations after this wait n milliseconds at most
    Close,        // the host closes the connection
    Note,         // a line for the terminal side (ignored by the host)
  } kind = Send;
  int line = 0;
  std::vector<Piece> pieces;
  Pattern pattern;
  int opcode = -1;   // -1 = any (ExpectRecord), else 0..255
  int flags = -1;    // -1 = any, else 0..0xFFFF
  long n = 0;        // Split/Sleep/Timeout, ExpectOpcode/ExpectAid value
  std::string text;  // Note text
};

struct Scenario {
  std::string name;
  // Negotiation. Empty terminal_type: any type RFC 1205 lists for a 5250
  // display or printer; otherwise the exact type.
  std::string terminal_type;
  bool new_environ = false;
  Bytes ibmrseed;  // 8 bytes when the host asks with a seed (RFC 4777)
  // {"VAR NAME" or "USERVAR NAME", value}: the variable must come as that
  // kind (RFC 1572 VAR for its well-known names, USERVAR for the others,
  // such as RFC 4777's DEVNAME and IBMRSEED).
  std::vector<std::pair<std::string, std::string>> expect_env;
  std::vector<Step> steps;
};

// Scenario lines: blank-separated tokens; "..." is one token with \" and
// \\ escapes; # outside quotes starts a comment.
struct Token {
  std::string text;
  bool quoted = false;
};
bool tokenize(std::string_view line, std::vector<Token>& out, std::string& err);
// A number in decimal or 0x hex within [lo, hi].
bool parse_number(const std::string& s, long lo, long hi, long& v);
// "0412", "0x04", "F1" -> bytes; false when not hex of whole bytes.
bool parse_hex(std::string s, Bytes& out);

// One token of a byte pattern: "text" (EBCDIC), ??, hex, or * / *name when
// it is the last token (`last`). False with a message otherwise.
bool pattern_token(const Token& t, bool last, Pattern& p, std::string& err);

// Walks the lines of a scenario text: each non-empty line's tokens go to
// `each` with its line number (from 1). Stops at the first line that does
// not tokenize or that `each` refuses, with `err` set; true at the end.
bool scenario_lines(std::string_view text, int& lineno, std::string& err,
                    const std::function<bool(std::vector<Token>& toks)>& each);

// The first `split` step not followed by a record to send, or `pair` step
// not followed by two (notes and other split/pair steps in between are
// passed over): its index + 1, or 0 when every one is followed.
template <class StepT, class IsSend>
int unfollowed_split_or_pair(const std::vector<StepT>& steps, IsSend is_send) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const StepT& s = steps[i];
    if (s.kind != StepT::Split && s.kind != StepT::Pair) continue;
    size_t need = s.kind == StepT::Pair ? 2 : 1, found = 0;
    for (size_t j = i + 1; j < steps.size() && found < need; ++j) {
      auto k = steps[j].kind;
      if (k == StepT::Note || k == StepT::Split || k == StepT::Pair) continue;
      if (!is_send(k)) break;
      ++found;
    }
    if (found < need) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Parses a scenario; on failure returns nullopt and sets `error` to
// "LINE: what is wrong".
std::optional<Scenario> parse_scenario(std::string_view text, std::string& error);

// Printable ASCII to EBCDIC code page 037 (anything else becomes 0x6F, "?").
uint8_t ascii_to_ebcdic(char c);
char ebcdic_to_ascii(uint8_t e);

// Terminal types of RFC 1205 (displays) and RFC 2877 (printers).
bool is_5250_terminal_type(std::string_view t);

// ------------------------------------------------------------- session.cpp

struct SessionOptions {
  int timeout_ms = 5000;      // per wait
  FILE* log = nullptr;        // progress lines (verbose), or null
  FILE* trace = nullptr;      // wire trace in text2pcap -D hexdump form, or null
};

// One accepted TCP connection with the telnet layer on top. host3270
// derives its session from this one: it decides which options it agrees to
// (option_usable) and adds its own negotiation.
class Session {
 public:
  Session(int fd, SessionOptions opt);
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  struct Negotiation {
    std::string terminal_type;
    std::map<std::string, std::string> env;  // "VAR NAME" or "USERVAR NAME" -> value
  };
  // RFC 1205 section 2: TERMINAL-TYPE, then EOR and BINARY both ways, each
  // request answered before the next is sent; NEW-ENVIRON (RFC 1572/4777)
  // in between when `new_environ` is set. `accept_type` decides whether the
  // terminal type is acceptable.
  bool negotiate(bool new_environ, const Bytes& ibmrseed,
                 const std::function<bool(std::string_view)>& accept_type, Negotiation& out,
                 std::string& error);

  // Sends records; `piece` > 0 cuts the framed bytes into writes of that
  // size, otherwise all records go in one write.
  bool send_records(const std::vector<Bytes>& records, size_t piece, std::string& error);

  enum class Wait { Record, Closed, Timeout, Error };
  // Next inbound record within `timeout_ms`; telnet commands in between are
  // answered and skipped.
  Wait next_record(Bytes& record, int timeout_ms, std::string& error);

  void close();
  int records_in() const { return records_in_; }

 protected:
  // Whether an option the terminal offers (his side) or asks of the host
  // (our side) is agreed to.
  virtual bool option_usable(bool his_side, uint8_t opt) const;
  // A subnegotiation that arrives while records are exchanged (ignored).
  virtual void late_subneg(const Bytes& /*body*/) {}
  bool write_all(const uint8_t* p, size_t n, std::string& error);
  bool send_bytes(const Bytes& b, std::string& error) { return write_all(b.data(), b.size(), error); }
  // Reads once (waiting at most timeout_ms); false on EOF/timeout/error.
  Wait pump(int timeout_ms, std::string& error);
  void handle_option(const WireEvent& e);
  bool send_option(uint8_t verb, uint8_t opt, std::string& error);
  // Pumps events until `done` holds; subnegotiations are kept in subs_.
  bool wait_until(const std::function<bool()>& done, const char* what, std::string& error);
  // Asks the terminal to do option `o` (DO) or tells it the host will (WILL),
  // and waits for the answer; false with a message when it refuses.
  bool ask_him(uint8_t o, std::string& error);
  bool ask_us(uint8_t o, std::string& error);
  void trace(char dir, const uint8_t* p, size_t n);

  const char* name_ = "host5250";
  int fd_;
  SessionOptions opt_;
  WireDecoder decoder_;
  std::vector<WireEvent> events_;
  size_t next_event_ = 0;
  // Option state: what the terminal does (him) and what the host does (us).
  bool him_[256] = {};
  bool us_[256] = {};
  bool asked_him_[256] = {};
  bool asked_us_[256] = {};
  bool want_env_ = false;
  std::vector<Bytes> subs_;
  std::string write_error_;
  int records_in_ = 0;
};

// -------------------------------------------------------------- runner.cpp

// A mismatch report: the host, scenario and line, the inbound record number
// and the reason, then the expected pattern and the received bytes one above
// the other with ^^ under the first difference.
void report_mismatch(FILE* err, const char* host, const std::string& scenario, int line, int record,
                     const std::string& why, const std::string& expected, const Bytes& got, size_t at);

// Records waiting to go out as the scenario's `split` and `pair` steps say:
// add() queues one; once the pair (if any) is complete the queue is sent in
// pieces of `split` bytes (0: one write). *sent is the number sent now.
struct RecordQueue {
  size_t split = 0;
  int pair_left = 0;
  std::vector<Bytes> queued;
  bool add(Session& ses, Bytes r, size_t* sent, std::string& error);
};

// Plays a scenario over a connected socket. Returns true when every
// expectation held; mismatches are written to `err` with the scenario line,
// the inbound record number and both byte strings.
bool run_scenario(const Scenario& s, int fd, const SessionOptions& opt, FILE* err);

// ----------------------------------------------------------------- net.cpp

// A listening TCP socket on `addr` (IPv4 or IPv6 text) and `port` (0 picks a
// free one, reported in bound_port); -1 with errno on failure.
int listen_on(const std::string& addr, int port, int& bound_port);
// Waits for a connection; timeout_ms 0 waits for ever. -1 on time-out.
int accept_one(int lfd, int timeout_ms);
// The whole file; false when it is missing, a folder or unreadable.
bool read_file(const std::string& path, std::string& out);

// ------------------------------------------------------------ hostmain.cpp

// The command line every test host takes: --port --bind --once --serve
// --timeout --accept-timeout --trace --verbose --check --demo and the
// scenario path.
struct HostArgs {
  const char* prog = "host";
  std::string bind_addr = "127.0.0.1", scenario_path, trace_path;
  long port = 0, timeout_ms = 5000, accept_timeout_ms = 30000;
  bool demo = false, serve = false, verbose = false, check = false;
};
// Parses the command line; `extra` takes a host's own options first (true
// when it took one). Returns -1 to go on, else the exit code: 0 after
// --help (the usage on standard output), 2 for a bad command line ("<prog>:
// <what was wrong>" and the usage on standard error).
int parse_host_args(int argc, char** argv, HostArgs& a, const std::function<bool(const std::string&)>& extra,
                    const char* usage);
// Reads the scenario file and names the scenario after its file name.
// Returns -1 to go on, else the exit code 2 ("<prog>: PATH: <reason>").
int read_scenario_file(const HostArgs& a, std::string& text, std::string& name);
// Opens the trace (put in place whole when the host ends: exit code 2 and
// "<prog>: cannot write FILE: <reason>" when it cannot be written), listens
// and prints "listening on PORT"; with --demo runs
// `demo` for every connection on a thread of its own until killed, else
// plays the scenario (`play`) with one terminal, or with every terminal
// under --serve, and prints "NAME: passed|FAILED". Returns the exit code.
int serve_host(const HostArgs& a, SessionOptions opt, const std::string& name,
               const std::function<bool(int, const SessionOptions&)>& play,
               const std::function<void(int, const SessionOptions&)>& demo);

// ---------------------------------------------------------------- demo.cpp

// Serves the sign-on menu on one connection until the terminal signs off or
// goes away.
void run_demo(int fd, const SessionOptions& opt);

}  // namespace host5250
