// The screen-format editor's main window: the single-document frame with
// the File, Edit, View, Host, Terminal, Tools and Help menus and their
// accelerators, the dockable tool bar, the status bar with the CAP, NUM and
// SCRL indicators, the host view as its centre, its place kept in the
// profile (section "Settings": Left, Top, Width, Height, Maximized), and the
// About box. Files dropped on it are opened.
//
// Commands that work here: the File commands; Cut, Copy and Paste on the
// focused screen control, the host screen's or the terminal page's (while
// its rules allow); the font sizes (50, 60, 90, 120, 140 tenths of a point, written
// to "Font Size"); the tool and status bars; Copy Field, Add Input Field,
// Add Display Field and Delete Field on the host screen; the host screen
// navigation, New Screen and Delete Screen; Add Ident, Remove Ident and
// Find Field on Terminal; the page navigation, New Page, Delete Page, Paste
// Field, Delete Field, Find Field on Host, Replicate Page, Reorder Fields
// and Set Scan Key of the terminal page window; Setup (the document's
// emulation and host size and the program's terminal size, every screen
// and page resized); Keyboard and Field Summary; About.
#pragma once
#include "dialog.h"
#include "frame.h"

class CHostView;
class CPlomberDoc;
class QToolBar;

// Command ids (the framework's, and the program's own from 32773).
enum : int {
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_UNDO = 57643,
  ID_FILE_PRINT = 57607,
  ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
  ID_FIRST_SCREEN = 32773,
  ID_NEXT_SCREEN = 32774,
  ID_PREV_SCREEN = 32775,
  ID_LAST_SCREEN = 32776,
  ID_NEW_SCREEN = 32777,
  ID_COPY_FIELD = 32778,
  ID_ADD_INPUT_FIELD,
  ID_ADD_DISPLAY_FIELD,
  ID_HOST_DELETE_FIELD,
  ID_FIND_ON_TERMINAL,
  ID_ADD_IDENT,
  ID_REMOVE_IDENT,
  ID_DELETE_SCREEN,
  ID_PASTE_FIELD,
  ID_TERM_DELETE_FIELD,
  ID_FIND_ON_HOST,
  ID_REORDER_FIELDS,
  ID_SET_SCAN_KEY,
  ID_FIRST_PAGE,
  ID_NEXT_PAGE,
  ID_PREV_PAGE,
  ID_LAST_PAGE,
  ID_NEW_PAGE,
  ID_DELETE_PAGE,
  ID_REPLICATE_PAGE,
  ID_FONT_SMALLER,
  ID_FONT_LARGER,
  ID_SETUP,
  ID_KEYBOARD,
  ID_FIELD_SUMMARY,
};

// The document template: title, document name, new name, filter, extension,
// file type and its name.
inline constexpr const char* kPlomberTemplate =
    "DovaClient Screen Formatter\n\nPlombix\nScreen Format Files (*.sfm)\n.sfm\nplomber.Document\nPlombix Document";


class CMainFrame : public CFrameWnd {
  Q_OBJECT

 public:
  CMainFrame();
  ~CMainFrame() override;
  CPlomberDoc* Doc() const;
  CHostView* View() const { return view_; }
  QToolBar* ToolBar() const { return toolbar_; }

  void OnAppAbout();
  void OnSetup();
  // Font Smaller (-1) and Font Larger (+1).
  void OnFontStep(int step);
  // Stores the window's place (the frame's destruction).
  void SaveState();

 protected:
  void OnInitialUpdate() override;

 private:
  void AddEditCommands();
  void AddHostHandlers(QMenu* host);
  void AddPageHandlers();
  void AddMenuItems(QMenu* host, QMenu* terminal, QMenu* tools);
  // The focused screen control (host screen or page) when it shows a grid.
  class ScreenEditCtrl* HostControl() const;

  CHostView* view_;
  QToolBar* toolbar_;
};

// "About plomber".
class CAboutDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
