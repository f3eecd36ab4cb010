// host3270: a small TN3270/TN3270E host for testing 3270 terminals.
//
// The host plays the mainframe side of a TN3270 session (RFC 1576) or a
// TN3270E session (RFC 2355): it negotiates the telnet options, then
// exchanges 3270 records with the terminal as a scenario file tells it, or,
// in demo mode, serves a small sign-on menu. It keeps its own model of the
// 24 x 80 screen, built from the public 3270 data-stream rules, so that a
// Read Buffer reply can be checked cell by cell and a terminal's screen can
// be compared with what the host wrote.
//
// It shares the telnet stream decoder, record framing and byte patterns of
// host5250 (tools/host5250); nothing of the emulation is linked. The pieces:
//   screen.cpp    the 24 x 80 screen model: outbound writes, inbound
//                 replies, the expected Read Buffer, a text snapshot
//   scenario.cpp  the scenario file format (.h3s): commands and orders by
//                 mnemonic, raw bytes, TN3270E header fields, patterns
//   session.cpp   one TCP connection: TN3270 or TN3270E negotiation,
//                 records with or without the 5-byte header, the trace
//   runner.cpp    plays a scenario over a session and reports mismatches
//   demo.cpp      the sign-on menu served by --demo
//   main.cpp      command line, listening socket
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host5250.h"

namespace host3270 {

using host5250::Bytes;
using host5250::hex;
using host5250::match;
using host5250::MatchResult;
using host5250::Pattern;
using host5250::pattern_text;
using host5250::WireDecoder;
using host5250::WireEvent;

// TN3270E (RFC 2355).
namespace tne {
constexpr uint8_t OPT = 40;
constexpr uint8_t ASSOCIATE = 0, CONNECT = 1, DEVICE_TYPE = 2, FUNCTIONS = 3, IS = 4, REASON = 5, REJECT = 6,
                  REQUEST = 7, SEND = 8;
constexpr uint8_t R_INV_DEVICE_TYPE = 4;
constexpr uint8_t F_BIND_IMAGE = 0, F_DATA_STREAM_CTL = 1, F_RESPONSES = 2, F_SCS_CTL_CODES = 3, F_SYSREQ = 4;
constexpr uint8_t DT_3270 = 0, DT_SCS = 1, DT_RESPONSE = 2, DT_BIND_IMAGE = 3, DT_UNBIND = 4, DT_NVT = 5,
                  DT_REQUEST = 6, DT_SSCP_LU = 7, DT_PRINT_EOJ = 8;
constexpr size_t HEADER_LEN = 5;
}  // namespace tne

// 3270 commands and orders (the public data-stream description).
namespace ds {
constexpr uint8_t W = 0xF1, EW = 0xF5, EWA = 0x7E, EAU = 0x6F, RB = 0xF2, RM = 0xF6, RMA = 0x6E, WSF = 0xF3;
constexpr uint8_t SF = 0x1D, SFE = 0x29, SBA = 0x11, SA = 0x28, MF = 0x2C, IC = 0x13, PT = 0x05, RA = 0x3C,
                  EUA = 0x12, GE = 0x08;
constexpr int ROWS = 24, COLS = 80, CELLS = ROWS * COLS;
}  // namespace ds

// 12-bit coded address of a cell, and the decoding of two address bytes
// (12- or 14-bit; -1 for the reserved form).
void encode_addr(int pos, uint8_t out[2]);
int decode_addr(uint8_t b1, uint8_t b2);

// ---------------------------------------------------------------- screen.cpp

// The host's model of the terminal's 24 x 80 screen.
class Screen {
 public:
  struct Cell {
    uint8_t ch = 0;   // EBCDIC; 0 = null
    int fa = -1;      // -1: a character cell; else the field attribute (6 bits with the MDT)
    bool ge = false;  // a character of the alternate set (written with GE)
  };
  Screen() { clear(); }
  void clear();
  // Applies an outbound record (3270 data, command first). Returns a note
  // ("" when the record was applied whole; else why the write stopped).
  std::string apply_outbound(const Bytes& rec);
  // Applies unformatted SSCP-LU text.
  void apply_sscp(const Bytes& text);
  // Applies an inbound record the host received: the AID, the cursor and
  // (Read Modified form) the fields' new contents with their MDT set.
  void apply_inbound(const Bytes& rec);
  // Compares a Read Buffer reply with the model; empty when equal, else
  // the differing cells one a line.
  std::string check_read_buffer(const Bytes& reply) const;
  // Snapshot lines for the terminal checks: "cursor R C", 24 "row NN |text|",
  // "fields p:c0 ..." (attributes in the form 0xC0 | bits).
  std::vector<std::string> snapshot() const;

  const Cell& at(int p) const { return cells_[static_cast<size_t>(p)]; }
  int cursor() const { return cursor_; }
  uint8_t aid() const { return aid_; }

 private:
  bool unprotected_start(int p) const;
  std::array<Cell, ds::CELLS> cells_{};
  int cursor_ = 0;
  uint8_t aid_ = 0x60;
};

// Printable ASCII of an EBCDIC character for snapshots: 0 when it has none.
char printable(uint8_t e);

// ------------------------------------------------------------ scenario.cpp

struct Header {
  int dt = tne::DT_3270, rq = 0, rf = 0, seq = -1;  // seq -1: the host counts
};

struct Step {
  enum Kind {
    Send,          // a record (header built when TN3270E is in force)
    Expect,        // an inbound record against a pattern (header optional)
    ExpectAid,     // only the AID of the next inbound 3270 record
    ExpectBuffer,  // a Read Buffer reply checked against the model
    ExpectClose,
    Split, Pair, Sleep, Timeout, Close,
    Note,          // a line for the terminal side
  } kind = Send;
  int line = 0;
  Bytes bytes;            // Send: the record data
  Header hdr;             // Send: header fields
  bool model = true;      // Send: apply to the model (3270 data)
  bool raw = false;       // Send: as written, never a TN3270E header in front
  Pattern pattern;        // Expect
  Pattern hdr_pattern;    // Expect: the five header bytes (empty: any)
  long n = 0;
  std::string text;
};

struct Scenario {
  std::string name;
  std::string terminal_type;  // empty: IBM-3278-2 / IBM-3279-2, -E allowed
  bool tn3270e = false;
  std::string device_name = "HOST3270";
  bool device_reject = false;  // reject the first DEVICE-TYPE REQUEST
  bool plain_fallback = false;  // a terminal that refuses TN3270E gets plain TN3270
  std::vector<uint8_t> functions;  // functions the host supports
  std::vector<Step> steps;
};

std::optional<Scenario> parse_scenario(std::string_view text, std::string& error);
bool is_3270_terminal_type(std::string_view t);

// ------------------------------------------------------------- session.cpp

using host5250::SessionOptions;

// One connection: host5250's telnet session with the TN3270 negotiation of
// RFC 1576 or the TN3270E negotiation of RFC 2355 on top.
class Session : public host5250::Session {
 public:
  Session(int fd, SessionOptions opt) : host5250::Session(fd, opt) { name_ = "host3270"; }

  struct Result {
    std::string terminal_type;
    bool tn3270e = false;
    std::string device_name;
    std::vector<uint8_t> functions;
  };
  // Plain: TERMINAL-TYPE, EOR and BINARY both ways, one request at a time.
  // TN3270E (when `sc.tn3270e`): DO TN3270E, SEND DEVICE-TYPE, the
  // terminal's DEVICE-TYPE REQUEST answered IS (or REJECT once when the
  // scenario says so), then FUNCTIONS: IS when the terminal asked for what
  // the host supports, else a counter REQUEST that the terminal must accept.
  // With `sc.plain_fallback` a terminal that refuses TN3270E gets the plain
  // negotiation (RFC 2355 section 3).
  bool negotiate3270(const Scenario& sc, Result& out, std::string& error);
  bool tn3270e() const { return tn3270e_; }

 protected:
  bool option_usable(bool his_side, uint8_t opt) const override;
  // A terminal's extra TN3270E FUNCTIONS IS (or any later subnegotiation)
  // is logged and tolerated.
  void late_subneg(const Bytes& body) override;

 private:
  bool send_sub(const Bytes& body, std::string& error);
  // The next TN3270E sub-negotiation from the terminal (without the option
  // byte).
  bool next_sub(Bytes& body, const char* what, std::string& error);
  bool want_tn3270e_ = false;
  bool tn3270e_ = false;
  size_t subs_seen_ = 0;
};

// -------------------------------------------------------------- runner.cpp

struct RunOptions {
  FILE* err = stderr;
  FILE* models = nullptr;   // model snapshots at each terminal line and at the end
  FILE* inbound = nullptr;  // each inbound record's data as "inbound HEX"
};
bool run_scenario(const Scenario& s, int fd, const SessionOptions& opt, const RunOptions& ro);

// ---------------------------------------------------------------- demo.cpp

void run_demo(int fd, const SessionOptions& opt, bool plain);

}  // namespace host3270
