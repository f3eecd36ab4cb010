// tamblin: the key-map editor.
//
//   tamblin [--machine DIR] ["FILE.cfk"]
//
// Started with a file it opens it (a file that cannot be opened ends the
// program, as a failed command line does); without one it asks for a
// keyboard first, and cancelling that question ends the program.
#include <QApplication>

#include "desktop_machine.h"
#include "profile.h"
#include "tamblin_app.h"

int main(int argc, char** argv) {
  auto machine = TakeMachineOption(argc, argv);
  if (!OpenDesktopMachine("tamblin", machine)) return 2;
  SetProgramProfile(tamblin::kRegistryKey, tamblin::kProgram);
  std::string file = argc > 1 ? argv[1] : "";
  tamblin::CMainFrame* frame = nullptr;
  return RunDesktopProgram(
      [&] {
        frame = new tamblin::CMainFrame;
        bool ok = file.empty() ? frame->NewDocument() : frame->OpenDocumentFile(file);
        if (!ok) {
          QuitProgram(file.empty() ? 0 : 1);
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
