// ShowMsg: shows its command line as a message box and ends when the box is
// answered. The management server starts it to warn that another server
// serves the segment; the text comes as one quoted argument ("\n" inside
// it is a line break, as the server wrote it).
//
//   showmsg [--machine DIR] "TEXT"
//
// The box goes through the platform's message-box service: it is logged in
// the machine's box log and can be answered by the ZELCE_ANSWERS rules.
// Without a TEXT it is a usage error (exit code 2), refused before anything
// opens.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "desktop_machine.h"
#include "platform/msgbox.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  const ProgramUsage usage{"showmsg", kDesktopVersion, "usage: showmsg [--machine DIR] \"TEXT\"\n",
                           "Shows TEXT in a message box (\\n in it is a line break) and ends when the\n"
                           "box is answered. The management server starts it.\n"};
  const ProgramOptions options = ReadProgramOptions(usage, argc, argv);
  if (options.exit_code) return *options.exit_code;
  std::string text = plat::command_line(argc, argv);
  // One pair of surrounding quotes is the command line's, not the text's.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  // An empty box tells nobody anything.
  if (text.empty()) return ProgramUsageError(usage, "no TEXT given: give the message to show");
  if (!OpenDesktopMachine("showmsg", options)) return 2;
  plat::message_box(text, "ShowMsg", plat::MB_OK | plat::MB_ICONEXCLAMATION | plat::MB_SETFOREGROUND);
  return 0;
}
