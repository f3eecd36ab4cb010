// regmerge.exe: merges a REGEDIT4 .reg file into the device's registry.
//
// The installer runs it as `regmerge.exe /q <device path of the .reg>`; the
// command line is one string (the path may hold blanks), options first.
// /q is quiet: problems are not printed. `regmerge.exe --help` prints the
// usage on standard output. Exit code 0 when the file was merged without a
// problem (and for --help), 1 when lines were skipped, 2 when nothing was
// merged (usage error, no machine folder, file missing or unreadable or a
// folder, path refused, store error).
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tool_cli.h"

namespace {

constexpr const char* kUsage =
    "usage: regmerge.exe [/q] FILE.reg\n"
    "FILE.reg is a device path in the machine folder (ZELCE_ROOT); /q prints no problems.\n";

}  // namespace

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  std::string cmd = plat::command_line(argc, argv);
  if (toolcli::is_help(cmd) || cmd == "/?") return toolcli::show_help(kUsage);
  bool quiet = false;
  size_t i = 0;
  for (;;) {
    while (i < cmd.size() && cmd[i] == ' ') ++i;
    if (i + 1 < cmd.size() && cmd[i] == '/' && (i + 2 == cmd.size() || cmd[i + 2] == ' ')) {
      if (cmd[i + 1] == 'q' || cmd[i + 1] == 'Q') quiet = true;
      i += 2;
      continue;
    }
    break;
  }
  // An option of this system's own tools' form is no file (device paths
  // begin with a backslash).
  if (cmd.compare(i, 2, "--") == 0) {
    const std::string word = cmd.substr(i, cmd.find(' ', i) - i);
    return quiet ? 2 : toolcli::usage_error("regmerge", toolcli::bad_word(word), kUsage);
  }
  std::string file = cmd.substr(i);
  while (!file.empty() && file.back() == ' ') file.pop_back();
  if (file.size() >= 2 && file.front() == '"' && file.back() == '"') file = file.substr(1, file.size() - 2);
  if (file.empty()) return quiet ? 2 : toolcli::usage_error("regmerge", "no file named", kUsage);
  if (!plat::open_machine_folder({}, "regmerge")) return 2;
  std::error_code ec;
  auto host = plat::map_path(file, ec);
  if (!host) {
    if (!quiet) std::fprintf(stderr, "regmerge: %s: %s\n", file.c_str(), ec.message().c_str());
    return 2;
  }
  auto r = plat::reg::import_reg_file(host->string());
  if (!quiet) {
    for (auto& p : r.problems) {
      if (p.line == 0) std::fprintf(stderr, "regmerge: %s: %s\n", file.c_str(), p.message.c_str());  // the file itself
      else std::fprintf(stderr, "%s:%d: %s\n", file.c_str(), p.line, p.message.c_str());
    }
  }
  if (r.status != plat::ERROR_SUCCESS) return 2;
  return r.problems.empty() ? 0 : 1;
}
