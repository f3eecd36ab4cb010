// devsim: the simulated device's own doings, driven from outside.
//
//   devsim [--machine DIR] power resume
//   devsim [--machine DIR] boot [--for S]
//   devsim [--machine DIR] reboot
//   devsim [--machine DIR] run DEVICE-PATH [ARGS...]
//   devsim [--machine DIR] hold DEVICE-PATH S
//
// Without --machine the machine is ZELCE_ROOT. The commands live in one file
// per area (see commands.h); this file parses the machine option and looks
// the command up in the table below.
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "platform/machine.h"

namespace devsim {

namespace {

struct Command {
  const char* name;
  int (*run)(const Args&);
  const char* usage;
};

const Command kCommands[] = {
    {"power", cmd_power, "power resume"},
    {"boot", cmd_boot, "boot [--for S]"},
    {"reboot", cmd_reboot, "reboot"},
    {"run", cmd_run, "run DEVICE-PATH [ARGS...]"},
    {"hold", cmd_hold, "hold DEVICE-PATH S"},
};

}  // namespace

int usage() {
  std::cerr << "usage: devsim [--machine DIR] COMMAND ...\n";
  for (const Command& c : kCommands) std::cerr << "  " << c.usage << "\n";
  return 2;
}

bool parse_seconds(const std::string& s, unsigned& seconds) {
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long v = std::strtoul(s.c_str(), nullptr, 10);
  if (v > 86400) return false;
  seconds = unsigned(v);
  return true;
}

}  // namespace devsim

int main(int argc, char** argv) {
  devsim::Args w(argv + 1, argv + argc);
  if (w.size() >= 2 && w[0] == "--machine") {
    plat::set_machine_root(w[1]);
    w.erase(w.begin(), w.begin() + 2);
  }
  if (w.empty()) return devsim::usage();
  if (plat::machine_root().empty()) {
    std::cerr << "devsim: no machine (set ZELCE_ROOT or pass --machine DIR)\n";
    return 2;
  }
  for (const auto& c : devsim::kCommands) {
    if (w[0] != c.name) continue;
    w.erase(w.begin());
    return c.run(w);
  }
  return devsim::usage();
}
