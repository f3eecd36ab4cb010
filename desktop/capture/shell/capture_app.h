// The start of a capture program (its application object): the profile
// "HKEY_CURRENT_USER\Software\Brevann\<program>\Settings" with 4 recent
// files, the ".scn" file type registered for the program in the desktop
// machine's HKEY_CLASSES_ROOT, the frame with its document and view, and the
// file named on the command line opened (else a new document). The program
// works in the folder it was started in (the configuration manager starts
// it in the configuration home), so the "diag" folder and relative paths
// resolve there. Files dropped on the frame are opened.
//
//   <program> [--machine DIR] [FILE.scn]
#pragma once
#include <string>
#include <vector>

#include "capture_frame.h"

class CCaptureApp {
 public:
  explicit CCaptureApp(const CaptureProgram& program);
  ~CCaptureApp();

  // argv without the --machine option (argv[0] is the program).
  void ParseCommandLine(const std::vector<std::string>& args);
  // Builds and shows the frame (on the GUI thread). `self` is the path the
  // file type is registered for.
  bool InitInstance(const std::string& self);
  // Deletes the frame.
  void ExitInstance();

  CMainFrame* Frame() const { return frame_; }
  const std::string& FileArgument() const { return file_; }

 private:
  const CaptureProgram& program_;
  std::string file_;
  CMainFrame* frame_ = nullptr;
};

// The running program's application object (null when there is none).
CCaptureApp* TheCaptureApp();

// main() of a capture program.
int RunCaptureProgram(const CaptureProgram& program, int argc, char** argv);
