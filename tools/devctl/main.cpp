// devctl: drives a simulated machine from outside (a shell or a test).
//
//   devctl [--machine DIR] COMMAND ARGS...
//
// The commands come from a table (commands.h) that each commands_*.cpp file
// of this folder fills; `devctl --help` lists them (and the key names that
// `key` takes) on standard output. Without --machine the machine is
// ZELCE_ROOT; a machine folder that does not exist is refused, never made. A
// usage error names what was wrong and ends with exit code 2.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "tool_cli.h"

namespace fs = std::filesystem;

namespace devctl {

int usage_error(const std::string& cmd, const std::string& word, const std::string& problem) {
  auto it = commands().find(cmd);
  const std::string usage = it == commands().end() ? cmd : it->second.usage;
  // The forms: each line that starts with the command's name, with the
  // description lines under it.
  struct Form {
    std::string text;
    bool chosen = false;
  };
  std::vector<Form> forms;
  size_t start = 0;
  while (start <= usage.size()) {
    size_t end = usage.find('\n', start);
    if (end == std::string::npos) end = usage.size();
    std::string line = usage.substr(start, end - start);
    start = end + 1;
    const size_t lead = line.find_first_not_of(' ');
    const std::string bare = lead == std::string::npos ? std::string() : line.substr(lead);
    if (forms.empty() || bare == cmd || bare.rfind(cmd + " ", 0) == 0) {
      // The form's second word: a keyword, or several joined by "|".
      std::string second = bare.size() > cmd.size() ? bare.substr(cmd.size() + 1) : std::string();
      second = "|" + second.substr(0, second.find(' ')) + "|";
      forms.push_back({bare, !word.empty() && second.find("|" + word + "|") != std::string::npos});
    } else {
      forms.back().text += "\n" + line;
    }
  }
  // The forms of the word given; without one, or one no form has, them all.
  bool any = false;
  for (const Form& f : forms) any = any || f.chosen;
  std::string text = "devctl: " + cmd + ": " + (problem.empty() ? "wrong arguments" : problem) + "\n";
  const char* lead = "usage: devctl [--machine DIR] ";
  for (const Form& f : forms) {
    if (any && !f.chosen) continue;
    text += lead + f.text + "\n";
    lead = "       devctl [--machine DIR] ";
  }
  std::fputs(text.c_str(), stderr);
  return 2;
}

bool parse_ms(const std::string& s, unsigned& ms, unsigned max) { return toolcli::parse_number(s, 0, max, ms); }

int number_refused(const std::string& cmd, const std::string& word, const std::string& what, const std::string& value,
                   unsigned max) {
  return usage_error(cmd, word, toolcli::bad_number(what, value, 0, max));
}

}  // namespace devctl

namespace {

// The usage: the command line, then every command of the table.
std::string usage_text() {
  std::string text =
      "usage: devctl [--machine DIR] COMMAND ARGS...\n"
      "       devctl --help\n"
      "Without --machine the machine is ZELCE_ROOT; the machine folder must exist.\n"
      "Commands:\n";
  for (auto& [name, info] : devctl::commands()) text += "  " + info.usage + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  devctl::Args args(argv + 1, argv + argc);
  if (!args.empty() && (toolcli::is_help(args[0]) || args[0] == "help")) return toolcli::show_help(usage_text());
  fs::path machine;
  if (!args.empty() && args[0] == "--machine") {
    if (args.size() < 2) return toolcli::usage_error("devctl", "--machine needs a folder", usage_text());
    machine = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return toolcli::usage_error("devctl", "no command", usage_text());
  if (toolcli::is_help(args[0]) || args[0] == "help") return toolcli::show_help(usage_text());
  auto it = devctl::commands().find(args[0]);
  if (it == devctl::commands().end())
    return toolcli::usage_error("devctl", args[0][0] == '-' ? toolcli::bad_word(args[0]) : "unknown command " + args[0],
                                usage_text());
  if (!plat::open_machine_folder(machine, "devctl")) return 2;
  args.erase(args.begin());
  return toolcli::run_guarded("devctl", 1, [&] { return it->second.run(args); });
}
