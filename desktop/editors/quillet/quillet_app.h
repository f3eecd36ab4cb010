// The script editor program (CQuilletApp): its start and its end.
//
// Start (InitInstance, on the GUI thread): the profile under the registry
// key "Brevann" (HKEY_CURRENT_USER\Software\Brevann\quillet), the `.cmd`
// type registered with the desktop's shell for this program on every start,
// the main frame with four recent files, the site's key for protected texts
// from the profile value "Script Key" of the section "Settings", then the
// command line: a file argument opens that script (a file that cannot be
// read is named in a box, and a new "Untitled" script stands in for it),
// none starts a new script; the frame is shown. The current folder is used as found.
#pragma once
#include <string>
#include <vector>

class CMainFrame;

class CQuilletApp {
 public:
  // The profile section and value of the site's key.
  static constexpr const char* kSettingsSection = "Settings";
  static constexpr const char* kScriptKeyEntry = "Script Key";

  // `args` are the command-line arguments after the program name.
  bool InitInstance(const std::vector<std::string>& args);
  // Deletes the frame (on the GUI thread, at the end).
  void ExitInstance();
  CMainFrame* GetMainWnd() const { return frame_; }

 private:
  CMainFrame* frame_ = nullptr;
};
