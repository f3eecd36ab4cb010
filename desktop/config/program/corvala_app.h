// The configuration manager's application: its start (profile, configuration
// home, terminal choice, main frame, last configuration, help item), the
// menu commands that are neither the document's nor the view's, and the
// services the settings pages use: starting an editor and waiting for it,
// editing a simple object file, reading a program's version stamp and
// filling a printer list.
//
// Start-up (InitInstance), on the GUI thread:
//   1. the command line: a file to open, and "/nologo" (or "-nologo"),
//      which keeps the splash away;
//   2. the profile (Software\Brevann\Dova Client Manager, 8 recent files);
//   3. CORVALA_HOME becomes the folder the program was started in: the
//      configuration home of this program and of every program it starts;
//   4. the terminal choice must name a terminal of the catalogue, else the
//      program ends;
//   5. the main frame with the document and the view;
//   6. the file named on the command line, else LastConfigFile when
//      LoadLastConfig (default 1) is set and the file exists, else a new
//      document; a file that cannot be opened ends the program;
//   7. the frame is shown and the home made current; without the maker's
//      manual ("terminal\<maker>\<maker>dv.chm") the Help menu has no item
//      for it (F1 still tries to open it).
//
// Starting a program and waiting for it (RunAndWait) goes through the
// desktop's process starter: the home is its folder, the frame is
// minimised and takes no input until the program ends, while the window
// thread keeps painting; the pages then refill their lists.
#pragma once
#include <QObject>
#include <QPointer>
#include <array>
#include <string>
#include <vector>

class CMainFrame;
class CCorvalaDoc;
class QComboBox;
struct TerminalChoice;

// The parsed command line.
struct CCommandLineInfo {
  bool m_bShowSplash = true;
  std::string m_strFileName;  // empty: a new document
};
CCommandLineInfo ParseCorvalaCommandLine(const std::vector<std::string>& args);

class CCorvalaApp : public QObject {
  Q_OBJECT

 public:
  CCorvalaApp();
  ~CCorvalaApp() override;

  // Starts the program (above); false when it must end at once.
  bool InitInstance(const std::vector<std::string>& args);
  // Deletes the main frame (its tool bars' places are saved).
  void ExitInstance();

  CMainFrame* MainFrame() const { return frame_; }
  // The main window once the first document is made; null before, so that
  // nothing made while the frame is built takes a document from it.
  CMainFrame* GetMainWnd() const { return main_; }
  void SetMainWnd(CMainFrame* frame) { main_ = frame; }
  const CCommandLineInfo& CommandLine() const { return m_cmdInfo; }

  // Starts a command line in the configuration home and waits for it (see
  // above). False (after "Error starting process - " and the line) when it
  // does not start.
  bool RunAndWait(const std::string& cmdline);
  // Opens an object file in the text editor: `name`.`ext` of the home, or,
  // without a name, the file chosen in "Select Object Editor File".
  void EditObjectFile(const std::string& name, const std::string& ext);
  // The text editor's command (profile TextEditor, else the first found of
  // notepad, $VISUAL, $EDITOR, xdg-open).
  static std::string TextEditor();
  // The five-character version that stands before " +++BrevannVersion" in
  // a file of the home; false when the file or the marker is not there.
  static bool ReadVersionStamp(const std::string& file, std::string& version);
  // Fills a printer choice list for the chosen terminal and selects the
  // entry of `current` ("none" when none matches).
  void FillPrinterList(QComboBox* combo, const std::string& current);
  // Value texts of the last printer list filled from a printer file, by
  // list position.
  std::array<std::string, 50> m_printerValues;

  // The help file of the chosen maker (a home name).
  static std::string HelpFile();
  // Opens the maker's manual (Help and F1).
  void WinHelp();

  // Menu commands.
  void OnAppAbout();
  void OnEditorProgram(const char* program);
  void OnScreenCapture();
  void OnSettingsServers();
  // Settings > Options...: the Terminal Loader in selection mode. A
  // terminal that does not offer the view's emulation is not paired with
  // it: a box asks whether the emulation follows the terminal (to the first
  // it offers) or the terminal before stays the choice.
  void OnSettingsOptions();
  void OnRfMonitor();

 protected:
  // Gives the splash the first look at every input event.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // The emulation the terminal chosen in Options runs (see above); `before`
  // is the choice Options started from.
  int EmulationOfChosenTerminal(const TerminalChoice& before);

  CCommandLineInfo m_cmdInfo;
  CMainFrame* frame_ = nullptr;
  CMainFrame* main_ = nullptr;
};

// The application object while it exists.
CCorvalaApp* TheApp();
