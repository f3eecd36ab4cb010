// The decode-settings editor's main window: the single-document frame with
// the File, View and Help menus, the tool bar and the status bar, the view
// as its centre, and the About box. Files dropped on it are opened.
#pragma once
#include "dialog.h"
#include "frame.h"

class CLurvinDoc;
class CLurvinView;
class QToolBar;

// Command ids of the View menu.
enum : int { ID_VIEW_TOOLBAR = 59392, ID_VIEW_STATUS_BAR = 59393 };

class CMainFrame : public CFrameWnd {
  Q_OBJECT

 public:
  CMainFrame();
  CLurvinDoc* Doc() const;
  CLurvinView* View() const { return view_; }
  QToolBar* ToolBar() const { return toolbar_; }

  void OnAppAbout();

 protected:

 private:
  CLurvinView* view_;
  QToolBar* toolbar_;
};

// "About lurvin".
class CAboutDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
