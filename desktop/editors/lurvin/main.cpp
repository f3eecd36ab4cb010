// lurvin: the decode-settings editor. See lurvin_app.h for its command line.
//
//   lurvin [--machine DIR] ["FILE.sdc"] [/mMAKER] [/tMODEL]
#include <string>
#include <vector>

#include "desktop_machine.h"
#include "lurvin_app.h"
#include "shell_types.h"

int main(int argc, char** argv) {
  auto machine = TakeMachineOption(argc, argv);
  if (!OpenDesktopMachine("lurvin", machine)) return 2;
  CLurvinApp app;
  app.ReadProfile();
  app.ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  std::string self = CurrentProgramPath();
  if (self.empty()) self = argv[0];
  return RunDesktopProgram([&] { return app.InitInstance(self); }, [&] { app.ExitInstance(); });
}
