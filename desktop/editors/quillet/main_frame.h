// The script editor's main window: the frame with the File, View and Help
// menus, the dockable tool bar (New, Open, Save, About), the status bar with
// the CAP, NUM and SCRL indicators, the script editor form as its view, and
// dropped files opened as scripts. CAboutDlg is the About box.
#pragma once
#include "dialog.h"
#include "frame.h"

class CQuilletDoc;
class CScriptEditor;
class QLabel;
class QToolBar;

namespace Ui {
class AboutDlg;
}

// Command ids of the View menu.
enum : int {
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
};

// The document template of the script editor.
extern const char* const kQuilletTemplate;

class CMainFrame : public CFrameWnd {
  Q_OBJECT

 public:
  CMainFrame();
  ~CMainFrame() override;

  CQuilletDoc* GetDocument() const;
  CScriptEditor* GetView() const { return view_; }
  QToolBar* GetToolBar() const { return toolbar_; }

  void OnAppAbout();

 protected:

 private:
  CScriptEditor* view_ = nullptr;
  QToolBar* toolbar_ = nullptr;
};

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

 private:
  std::unique_ptr<Ui::AboutDlg> ui_;
};
