// The options every desktop program shares (see command_line.h).
#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// Takes the shared options out of the command line and leaves the program an argv with just its
// own arguments. ReadProgramOptions makes one pass, printing help, version or a usage error as it
// meets them; the first of these ends the pass and sets the exit code that the caller must act on.
constexpr const char* kSharedOptions =
    "\n"
    "Options of every desktop program:\n"
    "  --machine DIR  the desktop machine folder (else the folder ZELCE_ROOT\n"
    "                 names, else ~/.local/share/zelce/desktop, made on first\n"
    "                 start with its configuration home Velmar)\n"
    "  --in-home      starts the program in its configuration home (CORVALA_HOME,\n"
    "                 else the desktop machine's Velmar)\n"
    "  --help, -h     shows this text\n"
    "  --version      shows the program's version\n"
    "  --             ends the options\n"
    "\n"
    "Its windows need a display (DISPLAY or WAYLAND_DISPLAY set); without one, set\n"
    "QT_QPA_PLATFORM=offscreen to run it without showing any window.\n";

}  // namespace

int ProgramUsageError(const ProgramUsage& u, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more.\n", u.name.c_str(), what.c_str(), u.usage.c_str(),
               u.name.c_str());
  return 2;
}

std::string ProgramHelp(const ProgramUsage& u) {
  std::string text = u.usage;
  if (!u.about.empty()) text += "\n" + u.about;
  return text + kSharedOptions;
}

// Arguments to keep are gathered in order and written back at the end: "prog --machine d -- --x f"
// becomes "prog --x f" with argc 3.
ProgramOptions ReadProgramOptions(const ProgramUsage& u, int& argc, char** argv) {
  ProgramOptions o;
  std::vector<char*> kept;
  if (argc > 0) kept.push_back(argv[0]);
  bool ended = false;
  // Tests whether a code is set, not its value, so the 0 from --help stops the loop too.
  for (int i = 1; i < argc && !o.exit_code; ++i) {
    const std::string_view a = argv[i];
    // Also keeps empty arguments and a lone "-", which are too short to be options.
    if (ended || a.size() < 2 || a[0] != '-') {
      kept.push_back(argv[i]);
    } else if (a == "--") {
      ended = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(ProgramHelp(u).c_str(), stdout);
      o.exit_code = 0;
    } else if (a == "--version") {
      std::printf("%s %s\n", u.name.c_str(), u.version.c_str());
      o.exit_code = 0;
    } else if (a == "--in-home") {
      o.in_home = true;
    } else if (a == "--machine") {
      // The next argument is taken as the folder even if it begins with "-"; a missing or empty
      // one is an error.
      if (i + 1 >= argc || argv[i + 1][0] == 0) o.exit_code = ProgramUsageError(u, "option --machine needs a folder");
      else o.machine = std::filesystem::path(argv[++i]);
    } else if (a.rfind("--machine=", 0) == 0) {
      // 10 is the length of "--machine=", so nothing follows the sign.
      if (a.size() == 10) o.exit_code = ProgramUsageError(u, "option --machine needs a folder");
      else o.machine = std::filesystem::path(std::string(a.substr(10)));
    } else if (a.rfind("--", 0) == 0) {
      // Only the part before "=" is looked up: "--x=5" is matched as "--x" but kept whole.
      const std::string_view name = a.substr(0, a.find('='));
      if (std::find(u.own_options.begin(), u.own_options.end(), name) != u.own_options.end())
        kept.push_back(argv[i]);
      else
        o.exit_code = ProgramUsageError(u, "unknown option " + std::string(name));
    } else {
      kept.push_back(argv[i]);  // "-x" and "/x" are the program's own
    }
  }
  // Leaves argc and argv untouched when the program is to end.
  if (o.exit_code) return o;
  for (size_t k = 0; k < kept.size(); ++k) argv[k] = kept[k];
  argc = int(kept.size());
  // Needs the slot after the last argument, which main's argv has; kept never holds more than the
  // original argc.
  argv[argc] = nullptr;
  return o;
}
