// lurvin: the decode-settings editor. See lurvin_app.h for its command line.
//
//   lurvin [--machine DIR] ["FILE.sdc"] [/mMAKER] [/tMODEL]
#include <string>
#include <vector>

#include "command_line.h"
#include "desktop_machine.h"
#include "lurvin_app.h"
#include "platform/files.h"
#include "shell_types.h"

// Starts the editor in a fixed order. Reading the options can end the run at once with an exit
// code of their own, and a desktop machine that does not open ends it with 2. Only then is the
// application built, given its profile and then the whole argument list, program name included.
int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  const ProgramUsage usage{"lurvin", "6.3.0", "usage: lurvin [--machine DIR] [FILE.sdc] [/mMAKER] [/tMODEL]\n",
                           "The decode-settings editor (DovaClient Decoder Control). /m and /t choose\n"
                           "the terminal maker and model of the terminal catalogue in the\n"
                           "configuration home (CORVALA_HOME, else the desktop machine's Velmar).\n"};
  const ProgramOptions options = ReadProgramOptions(usage, argc, argv);
  if (options.exit_code) return *options.exit_code;
  if (!OpenDesktopMachine("lurvin", options)) return 2;
  CLurvinApp app;
  app.ReadProfile();
  app.ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  std::string self = CurrentProgramPath();
  // argv[0] is the fallback when CurrentProgramPath() comes back empty.
  if (self.empty()) self = argv[0];
  return RunDesktopProgram([&] { return app.InitInstance(self); }, [&] { app.ExitInstance(); });
}
