// The options every desktop program answers the same way. They are read
// first, before the program opens anything: its desktop machine, a window, a
// socket or the session bus.
//
//   --machine DIR   the desktop machine (desktop_machine.h); also
//                   --machine=DIR
//   --help, -h      prints the usage, what the program is and these options
//                   on standard output; the program ends with exit code 0
//   --version       prints "<program> <version>" on standard output; exit
//                   code 0
//   --in-home       starts the program in its configuration home
//                   (CORVALA_HOME, else the desktop machine's Velmar), the
//                   folder its shortcut started it in
//   --              ends the options: every later argument is the program's
//                   own, even one that begins with "--"
//
// Any other argument that begins with "--" is a usage error unless the
// program names it as one of its own: "<program>: unknown option --x" and
// the usage go to standard error, and the program ends with exit code 2.
// The program's own arguments (its "/" switches such as /nologo, /W 5 or
// /mMAKER, its files and hosts) are left to it in their order.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The version of the desktop tools that name none of their own (the
// configuration manager's).
inline constexpr const char* kDesktopVersion = "7.2.0";

struct ProgramUsage {
  std::string name;     // "lurvin"
  std::string version;  // "6.3.0"
  // The usage lines, each beginning "usage: " ("usage: lurvin [--machine
  // DIR] [FILE.sdc] [/mMAKER] [/tMODEL]").
  std::string usage;
  // What the program is and what it needs, for --help (lines ending in a
  // line break; may be empty).
  std::string about;
  // The program's own options that begin with "--" ("--set-password").
  std::vector<std::string> own_options = {};
};

struct ProgramOptions {
  std::optional<std::filesystem::path> machine;
  bool in_home = false;
  // The run shows windows, so it needs a display (desktop_machine.h). A
  // program clears it for a run that shows none, such as a server started
  // for its bus clients alone.
  bool shows_windows = true;
  // Set when the program ends here, with this exit code (--help,
  // --version, a usage error).
  std::optional<int> exit_code;
};

// Reads the shared options (above) from the command line. argc and argv keep
// argv[0] and the program's own arguments only (--machine DIR and "--"
// taken out). Prints what --help, --version or a usage error print.
ProgramOptions ReadProgramOptions(const ProgramUsage& usage, int& argc, char** argv);

// The text --help prints.
std::string ProgramHelp(const ProgramUsage& usage);

// Prints a usage error the way the shared options do ("<program>: WHAT",
// the usage and a pointer to --help, on standard error) and returns its
// exit code, 2. For the program's own arguments, such as a required one
// that is missing.
int ProgramUsageError(const ProgramUsage& usage, const std::string& what);
