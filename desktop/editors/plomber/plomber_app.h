// The screen-format editor program (CPlomberApp): its start and its end.
//
//   plomber [--machine DIR] [PROJECT.sfm]
//
// Start (InitInstance, on the GUI thread):
//   1. the profile under the registry key "Brevann"
//      (HKEY_CURRENT_USER\Software\Brevann\plomber\Settings), four recent files;
//   2. the terminal size from "Term Rows" and "Term Columns"; when either is
//      0 (the first run) the Setup dialog asks for the terminal, the
//      emulation and the host size (vt100, 24 x 80, no terminal size yet):
//      OK stores the terminal size for this run and writes "Term Rows",
//      "Term Columns", "Emulation", "Host Rows" and "Host Columns"; Cancel
//      uses 8 x 20 for this run and writes nothing, so the next start asks
//      again;
//   3. "Font Size" (tenths of a point, 90) for the screen controls;
//   4. the main frame, the ".sfm" file type registered for this program in
//      the desktop machine's HKEY_CLASSES_ROOT (the "open" verb), then the
//      command line: a path opens that project (a project that cannot be
//      opened is named in a box and a new "Untitled" one stands in for
//      it), none makes a new document;
//   5. the frame shown, maximised when "Maximized" is 1; files dropped on it
//      are opened.
// End (ExitInstance): the frame's place is written and the frame deleted.
#pragma once
#include <string>
#include <vector>

class CMainFrame;

class CPlomberApp {
 public:
  CPlomberApp();
  ~CPlomberApp();

  // `args` are the arguments after the program's name; `program` is the path
  // the file type is registered for.
  bool InitInstance(const std::vector<std::string>& args, const std::string& program);
  void ExitInstance();
  CMainFrame* Frame() const { return frame_; }

  // Step 2 of the start: the terminal size, asking on the first run.
  void ReadTerminalSize();

 private:
  CMainFrame* frame_ = nullptr;
};

// The running program's application object (null when there is none).
CPlomberApp* ThePlomberApp();
