// otapeer: a scripted management server for testing a terminal's
// over-the-air load client.
//
// It plays the server side of the load protocol from a scenario file: it
// answers the terminal's discovery broadcast (or stays silent, or answers
// wrongly), accepts the terminal's session connection, sends requests and
// checks each answer byte for byte, and serves files in the TFTP style
// with chosen TCP cuts and chosen faults. It is written from the protocol
// description alone and shares no code with the terminal's side; the byte
// pieces of its scenarios are tiphost's.
//
//   scenario.cpp  the scenario file: one step per line
//   peer.cpp      the sockets and the steps: datagrams, frames, transfers,
//                 reading with time limits, reports of what did not hold
//   main.cpp      command line
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tiphost.h"

namespace otapeer {

using Bytes = tiphost::Bytes;
using Pattern = tiphost::Pattern;

struct Step {
  enum Kind {
    Discover,     // wait for an IpConfigRequest
    Reply,        // send an IpConfigReply (twice, 1 s apart, unless once)
    Datagram,     // send raw bytes where a reply would go
    CheckAnswer,  // wait for a ServerCheck, answer with a ServerCheckReply
    Accept,       // take the terminal's session connection
    Send,         // raw bytes on the connection
    Request,      // one request frame: 03, L, code, data
    Expect,       // the next bytes from the terminal against a pattern
    Aborted,      // the terminal's code 10 in place of an answer
    Quiet,        // nothing from the terminal for n ms
    Closed,       // the terminal closes the connection
    Close,        // the server closes the connection
    Serve,        // FileUpdateRequest, then the transfer of a file
    End,          // EndSessionRequest, its answer, the terminal closes
    Pause,        // wait n ms
    Timeout,      // the limit of the steps that follow
  };
  Kind kind = Pause;
  int line = 0;
  std::string text;                           // the line as written
  std::map<std::string, std::string> opts;    // key=value words
  std::vector<std::string> pieces;            // byte pieces, placeholders still in
  std::vector<std::string> args;              // other plain words
  long number = 0;                            // ms, request code
};

// Parses a scenario; false with `error` ("line N: ...") when it is not one.
bool parse_scenario(const std::string& text, std::vector<Step>& steps, std::string& error);

struct Options {
  std::string tcp_bind = "0.0.0.0";
  std::string udp_bind = "0.0.0.0";
  std::string broadcast = "255.255.255.255";  // where discovery replies go
  std::string own;                            // the server's own address in ServerCheckReply
  std::string device;                         // tie the datagram socket to this interface
  int udp_port = 2137;
  int tcp_port = 1804;
  int timeout_ms = 10000;
  std::string mac;                            // the terminal's MAC, 12 hex digits
  std::string folder;                         // served files are found from here
  bool verbose = false;
};

// Plays the steps; 0 when every one held, 1 when one did not (reported on
// standard error), 2 when the sockets cannot be set up.
int run(const std::vector<Step>& steps, const Options& o);

}  // namespace otapeer
