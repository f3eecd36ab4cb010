// The main window of a capture program (CMainFrame): the single-document
// frame with the File, View, Session and Help menus, the tool bar, the
// status bar and the program's view as its centre.
//
// Session commands and their enabling: Connect (32771, not connected),
// Disconnect (32772, connected), Snapshot (32778, Ctrl+T, connected),
// Session Settings... (32773, always). The accelerators F10 and Shift+F10
// are command 32775, which hands the virtual key F10 to the view (the menu
// never takes F10). Status panes: the message pane, 59142 ("Connected" or
// "Disconnected"), the program's own panes, then CAP, NUM and SCRL (59137
// to 59139; their lock states are not read on this platform, so they stay
// dim). Every pane is a label named "id<pane>". The frame's window endpoint
// takes keyboard messages (WM_CHAR, WM_KEYUP) for the view
// (CEmulView::OnKeyMessage), so `devctl send` types into a running program.
#pragma once
#include <QLabel>
#include <functional>
#include <map>
#include <vector>

#include "dialog.h"
#include "frame.h"

class CEmulDoc;
class CEmulView;
class CMainFrame;
class QMenu;
class QToolBar;

enum : int {
  ID_SESSION_CONNECT = 32771,
  ID_SESSION_DISCONNECT = 32772,
  ID_SESSION_SETTINGS = 32773,
  ID_EMUL_F10 = 32775,
  ID_SESSION_SNAPSHOT = 32778,
  ID_INDICATOR_CAPS = 59137,
  ID_INDICATOR_NUM = 59138,
  ID_INDICATOR_SCRL = 59139,
  ID_INDICATOR_LINK = 59142,
};

// What a capture program gives the shell.
struct CaptureProgram {
  const char* name;         // "tessike": profile key and box captions
  const char* doc_template; // the document template string
  const char* about_title;  // "About tessike"
  const char* about_line;   // "DovaClient 3270 Emulator Version 6.3.0"
  // The program's own status panes after 59142, each with the text that
  // sizes it.
  std::vector<std::pair<int, const char*>> panes;
  std::function<std::unique_ptr<CEmulDoc>()> make_doc;
  std::function<CEmulView*(CEmulDoc*, QWidget*)> make_view;
  // The program's own View menu commands, above the bar items (may be
  // empty).
  std::function<void(CMainFrame*, QMenu*)> add_view_commands = {};
  // Command prompts of the program's string table by command id: the
  // status-bar text, "\n", the tool tip.
  std::vector<std::pair<int, const char*>> prompts = {};
};

class CMainFrame : public CFrameWnd {
  Q_OBJECT

 public:
  explicit CMainFrame(const CaptureProgram& program);
  ~CMainFrame() override;
  CEmulDoc* Doc() const;
  CEmulView* View() const { return view_; }
  QToolBar* ToolBar() const { return toolbar_; }
  // A status pane's label (null for an unknown pane).
  QLabel* Pane(int id) const;
  void SetPaneText(int id, const QString& text);
  void OnAppAbout();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void LinkChanged();
  const CaptureProgram& program_;
  CEmulView* view_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  std::map<int, QLabel*> panes_;
};

class CAboutDlg : public CDialog {
  Q_OBJECT

 public:
  CAboutDlg(const CaptureProgram& program, QWidget* parent = nullptr);
};
