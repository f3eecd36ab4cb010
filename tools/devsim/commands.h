// devsim's commands. Each source file of this folder defines the commands of
// one area (create.cpp, power.cpp, boot.cpp, programs.cpp); devsim.cpp holds the table
// that names them, sets the machine and calls one. A command gets the words
// after its name and returns the program's exit code; on a usage error it
// returns devsim::usage().
#pragma once
#include <string>
#include <vector>

namespace devsim {

using Args = std::vector<std::string>;

// Prints "devsim: <command>: wrong arguments" and the usage on standard
// error; returns 2.
int usage();

// create DIR [--emulation 5250|3270|vt] [--thick] [--host ADDRESS,PORT[,NAME]]...
int cmd_create(const Args& a);

// power resume
int cmd_power(const Args& a);
// boot [--for S]
int cmd_boot(const Args& a);
// reboot
int cmd_reboot(const Args& a);
// run DEVICE-PATH [ARGS...]
int cmd_run(const Args& a);
// hold DEVICE-PATH S
int cmd_hold(const Args& a);

// Parses a count of seconds (decimal, at most a day). False when it is not one.
inline constexpr long long kMaxSeconds = 86400;
bool parse_seconds(const std::string& s, unsigned& seconds);
// The usage error of a count of seconds that is none: the command, `what`
// (an option or an argument's name) and the value; returns 2.
int seconds_refused(const std::string& what, const std::string& value);

}  // namespace devsim
