// The configuration manager's main window: the single-document frame with
// the menu, a dockable tool bar (59392) and a status bar (59393) whose panes
// show the current emulation (59142), terminal maker (59143) and model
// (59144), and the view with the settings pages in its middle.
//
// Menu commands carry their command ids as object names ("id32771"). The
// commands' enabling and checks, the tool bar's buttons and the panes are
// brought up to date when a menu opens and, as the framework did when it was
// idle, several times a second. The tool bars' places are kept in the
// profile section Settings\Toolbars; the splash shows while the frame is
// made.
#pragma once
#include <QLabel>
#include <QToolBar>
#include <string>

#include "frame.h"

class CCorvalaDoc;
class CCorvalaView;
class QTimer;

// The application's command ids (the document's and the view's are in
// their headers).
enum : int {
  ID_FILE_WIZARD = 32805,
  ID_EDIT_KEYBOARD_MAPPING = 32773,
  ID_EDIT_KEYBOARD_MACROS = 32774,
  ID_EDIT_SCANNER_MAPPING = 32775,
  ID_EDIT_SCANNER_EDITING = 32776,
  ID_EDIT_SCANNER_DECODER = 32777,
  ID_EDIT_DISPLAY_MAPPING = 32778,
  ID_EDIT_DISPLAY_FORMATTING = 32779,
  ID_EDIT_PRINTER_INIT = 32780,
  ID_EDIT_DIALOG = 32781,
  ID_EDIT_SCREEN_CAPTURE = 32797,
  ID_SETTINGS_SERVERS = 32795,
  ID_SETTINGS_NEW_ENVIRON = 32799,
  ID_SETTINGS_OPERATIONS = 32808,
  ID_SETTINGS_OPTIONS = 32791,
  ID_TOOLS_KAVADROPPER = 32802,
  ID_TOOLS_SCREEN_WATCHER = 32811,
  ID_TOOLS_MESSENGER = 32812,
  ID_TOOLS_RF_MONITOR = 32813,
  ID_TOOLS_SERVER_TRANSFER = 32810,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
};

// The frame's template string (resource 128).
inline constexpr const char* kCorvalaTemplate =
    "Dova Client Manager\n\n\nDova Client Config Files (*.cf)\n.cf\nCorvala.Document\nCorval Document";
// The profile section of the tool bars' places.
inline constexpr const char* kToolbarSection = "Settings\\Toolbars";

class CMainFrame : public CFrameWnd {
  Q_OBJECT

 public:
  CMainFrame();
  ~CMainFrame() override;

  CCorvalaDoc* GetDocument() const;
  CCorvalaView* GetView() const { return view_; }
  QToolBar* ToolBar() const { return m_wndToolBar; }
  QLabel* Pane(int id) const;

  // Brings the commands, tool bar and panes up to date (the idle update).
  void IdleUpdate();
  // The panes alone: the view's emulation and the profile's terminal.
  void UpdatePanes();
  // The profile's terminal choice changed (Settings > Options, the wizard):
  // the document reads the terminal's flags again, the pages follow it, and
  // the panes name it at once, not at the next idle update.
  void OnTerminalChosen();
  // Saves the tool bars' places (the frame's DestroyWindow).
  void SaveToolbars();

 protected:
  void OnInitialUpdate() override;

 private:
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
  // A command whose dialog another part of the program supplies: disabled
  // until it is there.
  void AddHookedCommand(QMenu* menu, int id, const QString& text, const std::function<bool()>& present,
                        std::function<void()> run);

  CCorvalaView* view_ = nullptr;
  QToolBar* m_wndToolBar = nullptr;
  QTimer* idle_ = nullptr;
  bool saved_ = false;
};
