// echomar: the ping tool. Pings every host of its command line four times,
// shows each step, and reports every host that answered all four to the
// Terminal Messenger (echomar_dlg.h, ping_worker.h).
//
//   echomar [--machine DIR] HOST...
//
// Files in the current folder: echomar.log and succ.txt per reported host,
// done.txt when the dialog ends (a done.txt that cannot be made is said on
// standard error and ends the program with 1). Without a HOST it is a usage
// error (exit code 2), refused before anything opens.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "desktop_machine.h"
#include "dialog.h"
#include "echomar_dlg.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  const ProgramUsage usage{"echomar", kDesktopVersion, "usage: echomar [--machine DIR] HOST...\n",
                           "The ping tool: pings every HOST (a name or a dotted address) four times and\n"
                           "reports each one that answered all four to the Terminal Messenger. Writes\n"
                           "echomar.log, succ.txt and done.txt in the folder it starts in.\n"};
  const ProgramOptions options = ReadProgramOptions(usage, argc, argv);
  if (options.exit_code) return *options.exit_code;
  std::vector<std::string> hosts;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != 0) hosts.emplace_back(argv[i]);
  // Without a host the dialog could only sit empty: nothing would be pinged.
  if (hosts.empty()) return ProgramUsageError(usage, "no HOST given: name at least one host to ping");
  if (!OpenDesktopMachine("echomar", options)) return 2;
  const int code = RunDialogProgram("Brevann", "echomar", [&] { return new CEchomarDlg(hosts); });
  std::error_code ec;
  if (!plat::append_file("done.txt", {}, ec)) {
    std::fprintf(stderr, "echomar: cannot create done.txt: %s\n", ec.message().c_str());
    return code ? code : 1;
  }
  return code;
}
