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
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvala_app.h"
#include "corvala_hooks.h"
#include "desktop_machine.h"
#include "emulation_dlg.h"
#include "image_loads.h"
#include "import_dlg.h"
#include "kavadropper_dlg.h"
#include "maker_loads.h"
#include "messenger_dlg.h"
#include "new_environ_dlg.h"
#include "screen_watcher_dlg.h"
#include "serial_transfer_dlg.h"
#include "server_transfer_dlg.h"
#include "terminal_loader_dlg.h"
#include "tidemir_ctrl.h"
#include "wizard_sheet.h"

int main(int argc, char** argv) {
  auto machine = TakeMachineOption(argc, argv);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs("usage: corvala [--machine DIR] [/nologo] [FILE.cf]\n", stdout);
    return 0;
  }
  if (!OpenDesktopMachine("corvala", machine)) return 2;
  CorvalaDialogs& hooks = CorvalaDialogHooks();
  hooks.screenWatcher = RunScreenWatcher;
  hooks.messenger = RunTerminalMessenger;
  hooks.kavadropper = RunKavadropper;
  hooks.serverTransfer = RunServerTransfer;
  hooks.newEnviron = RunNewEnviron;
  hooks.emulation = RunEmulationDialog;
  hooks.import = RunImport;
  hooks.wizard = RunWizard;
  SetKavadropperControl([](QWidget* parent) { return new CTidemirCtrl(parent); });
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
