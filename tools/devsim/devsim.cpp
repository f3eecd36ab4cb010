// devsim: the simulated device's own doings, driven from outside.
//
//   devsim create DIR [--emulation 5250|3270|vt] [--thick] [--host ADDRESS,PORT[,NAME]]...
//   devsim [--machine DIR] power resume
//   devsim [--machine DIR] boot [--for S]
//   devsim [--machine DIR] reboot
//   devsim [--machine DIR] run DEVICE-PATH [ARGS...]
//   devsim [--machine DIR] hold DEVICE-PATH S
//   devsim --help
//
// `create` makes a new machine (create.cpp); every other command works on an
// existing one: --machine DIR, else ZELCE_ROOT. A machine folder that does
// not exist is refused ("no machine folder at PATH", exit code 2), never
// made. The commands live in one file per area (see commands.h); this file
// parses the machine option and looks the command up in the table below.
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "tool_cli.h"

namespace devsim {

namespace {

struct Command {
  const char* name;
  int (*run)(const Args&);
  const char* usage;
};

const Command kCommands[] = {
    {"create", cmd_create, "create DIR [--emulation 5250|3270|vt] [--thick] [--host ADDRESS,PORT[,NAME]]..."},
    {"power", cmd_power, "power resume"},
    {"boot", cmd_boot, "boot [--for S]"},
    {"reboot", cmd_reboot, "reboot"},
    {"run", cmd_run, "run DEVICE-PATH [ARGS...]"},
    {"hold", cmd_hold, "hold DEVICE-PATH S"},
};

std::string usage_text() {
  std::string text = "usage: devsim [--machine DIR] COMMAND ...\n       devsim --help\n";
  for (const Command& c : kCommands) text += std::string("  ") + c.usage + "\n";
  text +=
      "create makes a new machine in DIR (a new or empty folder) from the staged device programs and\n"
      "installs it; the other commands work on an existing machine: --machine DIR, else ZELCE_ROOT.\n";
  return text;
}

const char* g_command = "";  // the command running, for usage()

}  // namespace

int usage() {
  return toolcli::usage_error("devsim", std::string(g_command) + (*g_command ? ": wrong arguments" : ""),
                              usage_text());
}

bool parse_seconds(const std::string& s, unsigned& seconds) { return toolcli::parse_number(s, 0, kMaxSeconds, seconds); }

int seconds_refused(const std::string& what, const std::string& value) {
  return toolcli::usage_error("devsim", std::string(g_command) + ": " + toolcli::bad_number(what, value, 0, kMaxSeconds),
                              usage_text());
}

}  // namespace devsim

int main(int argc, char** argv) {
  // create writes the machine's files: a write past the file-size limit
  // fails with its cause named (and what was made is removed) instead of
  // ending the program half way. The programs it starts get SIGXFSZ back.
  plat::ignore_file_size_signal();
  devsim::Args w(argv + 1, argv + argc);
  if (!w.empty() && toolcli::is_help(w[0])) return toolcli::show_help(devsim::usage_text());
  std::filesystem::path machine;
  if (!w.empty() && w[0] == "--machine") {
    if (w.size() < 2) return toolcli::usage_error("devsim", "--machine needs a folder", devsim::usage_text());
    machine = w[1];
    w.erase(w.begin(), w.begin() + 2);
  }
  if (w.empty()) return toolcli::usage_error("devsim", "no command", devsim::usage_text());
  if (toolcli::is_help(w[0])) return toolcli::show_help(devsim::usage_text());
  for (const auto& c : devsim::kCommands) {
    if (w[0] != c.name) continue;
    devsim::g_command = c.name;
    w.erase(w.begin());
    if (c.run == devsim::cmd_create) {
      if (!machine.empty()) return toolcli::usage_error("devsim", "create takes its folder, not --machine", devsim::usage_text());
    } else if (!plat::open_machine_folder(machine, "devsim")) {
      return 2;
    }
    return toolcli::run_guarded("devsim", 1, [&] { return c.run(w); });
  }
  return toolcli::usage_error("devsim", w[0][0] == '-' ? toolcli::bad_word(w[0]) : "unknown command " + w[0],
                              devsim::usage_text());
}
