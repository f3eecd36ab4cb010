// plomber: the screen-format editor. See plomber_app.h for its start.
//
//   plomber [--machine DIR] [PROJECT.sfm]
#include <string>
#include <vector>

#include "command_line.h"
#include "desktop_machine.h"
#include "platform/files.h"
#include "plomber_app.h"
#include "shell_types.h"

// Reads the options, opens the machine and hands start and end of the app object to
// RunDesktopProgram as two callbacks; an exit code in the options ends the run before the machine
// is opened.
int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  const ProgramUsage usage{"plomber", "6.3.0", "usage: plomber [--machine DIR] [PROJECT.sfm]\n",
                           "The screen-format editor (DovaClient Terminal Screen Formatter): a project\n"
                           "of captured host screens (.scn) and the terminal pages laid out from them.\n"};
  const ProgramOptions options = ReadProgramOptions(usage, argc, argv);
  if (options.exit_code) return *options.exit_code;
  if (!OpenDesktopMachine("plomber", options)) return 2;
  // The arguments go on whole, options included; only the program name in argv[0] is left off.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string self = CurrentProgramPath();
  if (self.empty()) self = argv[0];
  CPlomberApp app;
  return RunDesktopProgram([&] { return app.InitInstance(args, self); }, [&] { app.ExitInstance(); });
}
