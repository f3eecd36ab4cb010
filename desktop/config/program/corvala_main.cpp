// corvala: the configuration manager of the desktop. Edits a terminal
// configuration (".cf") with its settings pages, starts the object editors,
// and hands the configuration set to the Terminal Loader.
//
//   corvala [--machine DIR] [/nologo] [FILE.cf]
//
// The desktop machine is DIR, else ZELCE_ROOT, else the user's own desktop;
// the configuration home is the folder corvala starts in (it sets
// CORVALA_HOME for itself and the programs it starts). Exit code 0 when the
// program is closed, 1 when it could not start, 2 for a machine folder that
// does not exist.
#include <string>
#include <vector>

#include "corvala_app.h"
#include "command_line.h"
#include "corvala_hooks.h"
#include "desktop_machine.h"
#include "emulation_dlg.h"
#include "image_loads.h"
#include "import_dlg.h"
#include "kavadropper_dlg.h"
#include "maker_loads.h"
#include "messenger_dlg.h"
#include "new_environ_dlg.h"
#include "platform/files.h"
#include "screen_watcher_dlg.h"
#include "serial_transfer_dlg.h"
#include "server_transfer_dlg.h"
#include "terminal_loader_dlg.h"
#include "tidemir_ctrl.h"
#include "wizard_sheet.h"

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  const ProgramUsage usage{
      "corvala", kDesktopVersion, "usage: corvala [--machine DIR] [/nologo] [FILE.cf]\n",
      "The configuration manager (Dova Client Manager). Its configuration home is\n"
      "the folder it starts in: start it in a home (a copy of build/desktop/home).\n"
      "/nologo starts it without its splash picture. Tools > Kavadropper... and\n"
      "the wizard's server switches reach the management server over the session\n"
      "bus (start corvala under dbus-run-session when there is none).\n"};
  const ProgramOptions options = ReadProgramOptions(usage, argc, argv);
  if (options.exit_code) return *options.exit_code;
  if (!OpenDesktopMachine("corvala", options)) return 2;
  CorvalaDialogs& hooks = CorvalaDialogHooks();
  hooks.screenWatcher = RunScreenWatcher;
  hooks.messenger = RunTerminalMessenger;
  hooks.kavadropper = RunKavadropper;
  hooks.serverTransfer = RunServerTransfer;
  hooks.newEnviron = RunNewEnviron;
  hooks.emulation = RunEmulationDialog;
  hooks.import = RunImport;
  hooks.wizard = RunWizard;
  SetKavadropperControl(CTidemirCtrl::Create);
  std::vector<std::string> args(argv + 1, argv + argc);
  InstallLoadDialogs();
  InstallSerialTransferKinds();
  InstallMakerLoads();
  InstallImageLoads();
  CCorvalaApp* app = nullptr;
  return RunDesktopProgram(
      [&] {
        app = new CCorvalaApp;
        return app->InitInstance(args);
      },
      [&] {
        delete app;
        app = nullptr;
      });
}
