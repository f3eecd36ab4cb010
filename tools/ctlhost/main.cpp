// ctlhost: shows one desktop dialog or control alone, as the program that
// normally opens it would, and ends when it is closed.
//
//   ctlhost [--machine DIR] NAME
//   ctlhost [--machine DIR] CONTROL [METHOD ARGS...]
//
// NAME:
//   servers   the configuration manager's Servers dialog (Settings >
//             Servers...): the server list of the configuration home
//   tidemir   the management control alone, in a window titled "tidemir"
//             that its close box ends (the control binds the management
//             server's automation object on the session bus itself)
// CONTROL (the management server's hidden controls):
//   Adapter     AdapterDialog | GetAdapter | GetIPConfig | GetMACAddr
//   Addresses   AddressDialog AGENT MASK | FreeAddress AGENT ADDRESS |
//               GetNextAddress AGENT MAC | SaveAddressesToRegistry AGENT
//               [ADDRESS MAC]... | LoadAddressesFromRegistry AGENT |
//               AddressDialogNoInit AGENT MASK [ADDRESS MAC]...
// A control alone is shown in a window titled with its name; with a method,
// that one method is called (addresses dotted, MACs as MAC text) and its out
// arguments and result are printed one per line (an automation error as
// "error CODE: TEXT" on standard error, exit code 3: a pool the store does
// not take is "error 2112: Unexpected Failure while saving address entries"
// with the cause on the next line). GetAdapter's first choice that the store
// does not take is printed all the same, with "Error saving adapter settings
// [N]" and the cause on standard error and exit code 3. The adapter's
// settings are read under the named mutex "AdapterMutex", as its callers do.
// Only the control alone and the methods that open a dialog need a display.
//
// The desktop machine is DIR, else ZELCE_ROOT, else the user's own desktop
// (a folder named that does not exist is refused). The configuration home is
// CORVALA_HOME, else the machine's Velmar folder. The registry profile is the
// configuration manager's. Exit code 0 when the dialog ends with OK or the
// management control's window is closed, 1 when the dialog ends with Cancel
// or the management control cannot reach its server (after its box, with no
// window shown), 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include <QTimer>
#include <QVBoxLayout>

#include "command_line.h"
#include "control_calls.h"
#include "desktop_machine.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "servers_dlg.h"
#include "tidemir_ctrl.h"

namespace {

constexpr const char* kUsage =
    "usage: ctlhost [--machine DIR] NAME\n"
    "  NAME: servers   the Servers dialog of the configuration manager\n"
    "        tidemir   the management control\n"
    "usage: ctlhost [--machine DIR] Adapter|Addresses [METHOD ARGS...]\n";

constexpr const char* kAbout =
    "Shows one dialog or control of the desktop alone and ends when it is closed;\n"
    "with a METHOD it calls that method of the control and prints its results.\n"
    "The configuration home is CORVALA_HOME, else the desktop machine's Velmar.\n"
    "tidemir binds the management server (sancor) on the session bus: without a\n"
    "session bus, start it under dbus-run-session.\n";

}  // namespace

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  ProgramOptions options = ReadProgramOptions({"ctlhost", kDesktopVersion, kUsage, kAbout}, argc, argv);
  if (options.exit_code) return *options.exit_code;
  if (argc >= 2 && IsControlName(argv[1])) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A method that only reads or writes settings and prints them runs
    // without a display; the control alone and its dialogs need one.
    options.shows_windows = ControlCallShowsWindow(args);
    if (!OpenDesktopMachine("ctlhost", options)) return 2;
    return RunDesktopProgram([args] {
      QTimer::singleShot(0, [args] { QuitProgram(RunControl(args)); });
      return true;
    });
  }
  if (argc == 2 && std::strcmp(argv[1], "tidemir") == 0) {
    if (!OpenDesktopMachine("ctlhost", options)) return 2;
    CDialog* host = nullptr;
    return RunDesktopProgram(
        [&] {
          host = new CDialog;
          host->setWindowTitle("tidemir");
          host->resize(554, 410);
          // A control that cannot reach its server has said why in its
          // box: no window is shown for it.
          CTidemirCtrl* control = CTidemirCtrl::Create(host);
          if (!control) return false;
          auto* layout = new QVBoxLayout(host);
          layout->addWidget(control);
          // The window has no OK or Cancel: closing it is the control's
          // normal end.
          QTimer::singleShot(0, [&] {
            host->DoModal();
            QuitProgram(0);
          });
          return true;
        },
        [&] { delete host; });
  }
  if (argc != 2 || std::strcmp(argv[1], "servers") != 0) {
    if (argc >= 2) std::fprintf(stderr, "ctlhost: unknown name %s\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!OpenDesktopMachine("ctlhost", options)) return 2;
  SetProgramProfile("Brevann", "Dova Client Manager");
  CServersDlg* dlg = nullptr;
  return RunDesktopProgram(
      [&] {
        dlg = new CServersDlg;
        // Run once the start-up has returned, so the program's main thread
        // is free while the dialog is up.
        QTimer::singleShot(0, [&] { QuitProgram(dlg->DoModal() == plat::IDOK ? 0 : 1); });
        return true;
      },
      [&] { delete dlg; });
}
