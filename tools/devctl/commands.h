// devctl's sub-command table.
//
// Each group of sub-commands lives in its own source file of this folder and
// adds itself to the table with one line at namespace scope:
//
//   static devctl::Register reg_event("event", cmd_event, "event set|reset|pulse|state|wait NAME [ms]");
//
// main.cpp sets the machine (--machine DIR), looks the first word up in the
// table and calls the command with the words after it. A command returns the
// program's exit code and prints its own usage errors (devctl::usage_error).
#pragma once
#include <map>
#include <string>
#include <vector>

namespace devctl {

using Args = std::vector<std::string>;
using Command = int (*)(const Args& args);

struct CommandInfo {
  Command run = nullptr;
  std::string usage;  // one line or several, without "devctl"
};

// The table, filled before main() runs.
inline std::map<std::string, CommandInfo>& commands() {
  static std::map<std::string, CommandInfo> table;
  return table;
}

struct Register {
  Register(const char* name, Command run, const std::string& usage) { commands()[name] = CommandInfo{run, usage}; }
};

// Prints "devctl: <cmd>: wrong arguments" (or "<cmd>: `problem`") and
// "usage: devctl [--machine DIR] <usage of cmd>" to stderr; returns 2. A
// usage of several forms (lines that begin with the command's name, such as
// "wait screen ..." and "wait window ...") shows only those whose second
// word is `word` (one of the words a form joins with "|"), when it names
// one; otherwise every form.
int usage_error(const std::string& cmd, const std::string& word = {}, const std::string& problem = {});

// Parses a count (decimal: milliseconds, seconds) from 0 to `max`; false
// when it is not one.
inline constexpr unsigned kMaxMs = 0xFFFFFFFEu;
bool parse_ms(const std::string& s, unsigned& ms, unsigned max = kMaxMs);
// The usage error of a count that is none: "<cmd>: WHAT takes a number from
// 0 to MAX, not VALUE" with the usage of the form `word`; returns 2.
int number_refused(const std::string& cmd, const std::string& word, const std::string& what, const std::string& value,
                   unsigned max = kMaxMs);

}  // namespace devctl
