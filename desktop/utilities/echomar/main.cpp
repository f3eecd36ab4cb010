// echomar: the ping tool. Pings every host of its command line four times,
// shows each step, and reports every host that answered all four to the
// Terminal Messenger (echomar_dlg.h, ping_worker.h).
//
//   echomar [--machine DIR] HOST...
//
// Files in the current folder: echomar.log and succ.txt per reported host,
// done.txt when the dialog ends.
#include <fstream>
#include <string>
#include <vector>

#include "desktop_machine.h"
#include "dialog.h"
#include "echomar_dlg.h"

int main(int argc, char** argv) {
  auto machine = TakeMachineOption(argc, argv);
  if (!OpenDesktopMachine("echomar", machine)) return 2;
  std::vector<std::string> hosts;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != 0) hosts.emplace_back(argv[i]);
  const int code = RunDialogProgram("Brevann", "echomar", [&] { return new CEchomarDlg(hosts); });
  std::ofstream done("done.txt", std::ios::app);
  return code;
}
