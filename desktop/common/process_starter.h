// Starting other programs from a desktop program.
//
// A command line is one string, split into the program and its arguments by
// the Windows rules (SplitCommandLine). The program is found
//   1. as given: a bare name on PATH; a path (with "\" or "/") resolved like
//      a configuration-home name ("\" separates, names found without regard
//      to case) from the current folder, or from "/" when it begins there;
//   2. else by its name in lower case without ".exe" ("TAMBLIN.EXE" is
//      "tamblin"), beside the running program and then on PATH, which is
//      where the system's own programs are staged.
// The start folder is resolved the same way. Started programs inherit the
// environment (ZELCE_ROOT, CORVALA_HOME).
//
// With `wait`, the caller's main window is minimised and gets no input while
// the program runs (neither from a person nor through the window verbs); a
// local event loop keeps painting and the window endpoints going, and the
// window is restored when the program ends.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class QWidget;

// The words of a command line by the Windows rules: blanks and tabs separate;
// double quotes group; 2n backslashes before a quote give n backslashes and
// the quote groups, 2n+1 give n and a literal quote; "" inside quotes is a
// literal quote; other backslashes are literal. The program name (first
// word) takes no backslash rules: it runs to the next blank, or from a quote
// to the next quote.
std::vector<std::string> SplitCommandLine(std::string_view cmdline);

// The host path of the program a command line names (rules above); nullopt
// when none is found.
std::optional<std::filesystem::path> FindProgram(std::string_view name);
// A folder named as on the original (rules above); nullopt when it does not exist.
std::optional<std::filesystem::path> FindFolder(std::string_view name);

struct StartOptions {
  std::string folder;            // the program's current folder; empty: ours
  bool wait = false;             // wait for the end (see above)
  QWidget* main_window = nullptr;  // minimised while waiting
  bool new_group = false;        // the program leads a process group of its own
};

struct StartResult {
  bool started = false;
  int exit_code = -1;     // when waited for
  int pid = -1;           // the started program's process id
  std::error_code error;  // why it did not start (ENOENT when not found)
};

// Starts a command line (rules above). On the GUI thread when `wait` is set.
StartResult StartCommandLine(std::string_view cmdline, const StartOptions& options = {});
