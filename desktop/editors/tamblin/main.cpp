// tamblin: the key-map editor.
//
//   tamblin [--machine DIR] ["FILE.cfk"]
//
// Started with a file it opens it; without one, or after a box that says why
// the file could not be opened, it asks for a keyboard for a new key map,
// and cancelling that question ends the program.
#include <QApplication>

#include "command_line.h"
#include "desktop_machine.h"
#include "platform/files.h"
#include "profile.h"
#include "tamblin_app.h"

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  const ProgramUsage usage{"tamblin", "6.3.0", "usage: tamblin [--machine DIR] [FILE.cfk]\n",
                           "The key-map editor (DovaClient Keyboard Mapper): the key map (.cfk) of a\n"
                           "terminal keyboard. Without a file it asks for the keyboard first.\n"};
  const ProgramOptions options = ReadProgramOptions(usage, argc, argv);
  if (options.exit_code) return *options.exit_code;
  if (!OpenDesktopMachine("tamblin", options)) return 2;
  SetProgramProfile(tamblin::kRegistryKey, tamblin::kProgram);
  std::string file = argc > 1 ? argv[1] : "";
  tamblin::CMainFrame* frame = nullptr;
  return RunDesktopProgram(
      [&] {
        frame = new tamblin::CMainFrame;
        bool ok = file.empty() ? frame->NewDocument() : frame->OpenCommandLineFile(file);
        if (!ok) {
          QuitProgram(0);
          return false;
        }
        frame->UpdateFrameTitle();
        frame->FitToKeyboard();
        frame->show();
        return true;
      },
      [&] {
        if (frame) frame->SavePlacement();
        delete frame;
      });
}
