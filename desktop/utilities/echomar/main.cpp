// echomar: the ping tool. Pings every host of its command line four times,
// shows each step, and reports every host that answered all four to the
// Terminal Messenger (echomar_dlg.h, ping_worker.h).
//
//   echomar [--machine DIR] HOST...
//
// Files in the current folder: echomar.log and succ.txt per reported host,
// done.txt when the dialog ends.
#include <QTimer>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_machine.h"
#include "echomar_dlg.h"
#include "profile.h"

int main(int argc, char** argv) {
  auto machine = TakeMachineOption(argc, argv);
  if (!OpenDesktopMachine("echomar", machine)) return 2;
  std::vector<std::string> hosts;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != 0) hosts.emplace_back(argv[i]);
  CEchomarDlg* dlg = nullptr;
  const int code = RunDesktopProgram(
      [&] {
        SetProgramProfile("Brevann", "echomar");
        dlg = new CEchomarDlg(hosts);
        // The dialog runs modally once start-up has returned.
        QTimer::singleShot(0, dlg, [&] {
          dlg->DoModal();
          QuitProgram(0);
        });
        return true;
      },
      [&] {
        delete dlg;
        dlg = nullptr;
      });
  std::ofstream done("done.txt", std::ios::app);
  return code;
}
