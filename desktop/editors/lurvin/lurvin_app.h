// The decode-settings editor program (deliverable lurvin): the application
// object, its command line and profile, and its start.
//
// lurvin ["FILE.sdc"] [/mMAKER] [/tMODEL]
//   The configuration manager starts it in the configuration home with the
//   settings file the configuration names (when it names one) and the
//   terminal maker and model. A flag ("/" or "-") whose letter is "m" or
//   "M" gives the maker, "t" or "T" the model; the first other argument is
//   the file to open. Maker and model replace the profile's for this run.
//   An absolute path of this computer ("/home/me/scan.sdc": a second "/",
//   or an existing file) is a file name, not a flag.
//
// Profile (HKEY_CURRENT_USER\Software\Brevann\lurvin\Settings):
// "Manufacturer", "Terminal" and "ShowAll", read at start and written back
// at exit. Every start registers the ".sdc" file type for this program in
// the desktop machine's HKEY_CLASSES_ROOT.
//
// Start: the profile, the document template (its string below), the file
// type registration, the frame with its document and view, then the file
// of the command line is opened (one that cannot be read is named in a box
// and a new "Untitled" document stands in for it) or a new document made,
// and the frame is shown.
#pragma once
#include <string>
#include <vector>

class CMainFrame;

inline constexpr const char* kLurvinTemplate =
    "DovaClient Decoder Control\nlurvin\nlurvin\nlurvin Files (*.sdc)\n.sdc\nLurvin.Document\nlurvin Document";
inline constexpr const char* kLurvinProfile = "lurvin";

class CLurvinApp {
 public:
  CLurvinApp();
  ~CLurvinApp();

  // The chosen maker and model and the remembered ShowAll value.
  std::string m_maker, m_model;
  int m_showAll = 0;

  // Reads the profile, then the command line (argv[0] is the program).
  void ReadProfile();
  void ParseCommandLine(const std::vector<std::string>& args);
  // Builds and shows the frame (on the GUI thread). `program` is the path
  // the file type is registered for.
  bool InitInstance(const std::string& program);
  // Writes the profile back and deletes the frame.
  void ExitInstance();

  CMainFrame* Frame() const { return frame_; }
  const std::string& FileArgument() const { return file_; }

 private:
  std::string file_;
  CMainFrame* frame_ = nullptr;
};

// The running program's application object (null when there is none).
CLurvinApp* TheLurvinApp();
