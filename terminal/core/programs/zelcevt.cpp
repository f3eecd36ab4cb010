// ZELCEVT.exe: the VT emulator program, the shared terminal core run with
// the VT build profile and linked with the VT session engine. Before the
// core starts, the VT script verbs and the screen formatter are installed
// into the session engine (sess_init uses them), the engine's program exit
// goes through the core's, which releases the device servers first, and the
// VT parser gets the console on which it gives the program up.
#include "core.h"
#include "vt_script.h"
#include "vt_sess.h"

namespace {
void exit_through_core(int code) { ExitTerminal(code); }
}  // namespace

int main() {
  vt_script_install();
  vt_set_exit(exit_through_core);
  vt_console_hooks console;
  console.print = em_console_print;
  console.wait_key = em_wait_key;
  vt_set_console(console);
  return WinMain(ProfileVT());
}
