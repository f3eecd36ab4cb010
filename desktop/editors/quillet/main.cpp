// quillet: the script editor.
//
//   quillet [--machine DIR] [FILE.cmd]
//
// Edits one script (`.cmd`) as a list of commands; see quillet_app.h.
#include <string>
#include <vector>

#include "command_line.h"
#include "desktop_machine.h"
#include "platform/files.h"
#include "quillet_app.h"

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  const ProgramUsage usage{"quillet", "6.3.0", "usage: quillet [--machine DIR] [FILE.cmd]\n",
                           "The script editor: a terminal script (.cmd) as a list of commands.\n"};
  const ProgramOptions options = ReadProgramOptions(usage, argc, argv);
  if (options.exit_code) return *options.exit_code;
  if (!OpenDesktopMachine("quillet", options)) return 2;
  std::vector<std::string> args(argv + 1, argv + argc);
  CQuilletApp app;
  return RunDesktopProgram([&] { return app.InitInstance(args); }, [&] { app.ExitInstance(); });
}
