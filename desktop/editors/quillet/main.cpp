// quillet: the script editor.
//
//   quillet [--machine DIR] [FILE.cmd]
//
// Edits one script (`.cmd`) as a list of commands; see quillet_app.h.
#include <string>
#include <vector>

#include "desktop_machine.h"
#include "quillet_app.h"

int main(int argc, char** argv) {
  auto machine = TakeMachineOption(argc, argv);
  if (!OpenDesktopMachine("quillet", machine)) return 2;
  std::vector<std::string> args(argv + 1, argv + argc);
  CQuilletApp app;
  return RunDesktopProgram([&] { return app.InitInstance(args); }, [&] { app.ExitInstance(); });
}
