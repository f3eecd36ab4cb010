// plomber: the screen-format editor. See plomber_app.h for its start.
//
//   plomber [--machine DIR] [PROJECT.sfm]
#include <string>
#include <vector>

#include "desktop_machine.h"
#include "plomber_app.h"
#include "shell_types.h"

int main(int argc, char** argv) {
  auto machine = TakeMachineOption(argc, argv);
  if (!OpenDesktopMachine("plomber", machine)) return 2;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string self = CurrentProgramPath();
  if (self.empty()) self = argv[0];
  CPlomberApp app;
  return RunDesktopProgram([&] { return app.InitInstance(args, self); }, [&] { app.ExitInstance(); });
}
