// The script editor's main window and About box (see main_frame.h).
#include "main_frame.h"

#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include "quillet_doc.h"
#include "script_editor.h"
#include "ui_AboutDlg.h"

// Builds the frame around one CQuilletDoc and the CScriptEditor that edits it, and ties the two by
// hooks, so the document can ask for a commit, a reload or a release without knowing the view. The
// menu commands are made before the tool bar, which shows the same actions. The View entries
// toggle the bars and take their check marks from the bars' visibility. The hooks capture the
// frame, so its destructor takes them off again.
const char* const kQuilletTemplate =
    "quillet\n\nquillet\nquillet Files (*.cmd)\n.cmd\nquillet.Document\nquillet Document";

CMainFrame::CMainFrame() : CFrameWnd(kQuilletTemplate, std::make_unique<CQuilletDoc>()) {
  setObjectName("MainFrame");
  CQuilletDoc* doc = GetDocument();
  view_ = new CScriptEditor(doc, this);
  setCentralWidget(view_);
  // The hooks go through view_, so it must be set before the document is used. A false answer from
  // commit makes OnSaveDocument stop before it writes.
  doc->commit = [this] { return view_->CommitCurrent(); };
  doc->reload = [this] { view_->OnInitialUpdate(); };
  doc->release = [this] { view_->ReleaseCommand(); };

  QMenu* file = AddMenu("&File", "menuFile");
  AddFileCommands(file, 4);
  QMenu* view = AddMenu("&View", "menuView");
  QAction* tb = AddCommand(view, ID_VIEW_TOOLBAR, "&Toolbar");
  QAction* sb = AddCommand(view, ID_VIEW_STATUS_BAR, "&Status Bar");
  tb->setCheckable(true);
  sb->setCheckable(true);
  QMenu* help = AddMenu("&Help", "menuHelp");
  AddCommand(help, ID_APP_ABOUT, "&About quillet...", [this] { OnAppAbout(); });

  // The tool bar: New, Open, Save and About.
  toolbar_ = addToolBar("Standard");
  toolbar_->setObjectName("toolBar128");
  QStyle* st = style();
  // The result of FindCommand is used without a test, so the File and About commands must have
  // been added by here.
  FindCommand(ID_FILE_NEW)->setIcon(st->standardIcon(QStyle::SP_FileIcon));
  FindCommand(ID_FILE_OPEN)->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
  FindCommand(ID_FILE_SAVE)->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
  FindCommand(ID_APP_ABOUT)->setIcon(st->standardIcon(QStyle::SP_MessageBoxQuestion));
  for (int id : {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE}) toolbar_->addAction(FindCommand(id));
  toolbar_->addSeparator();
  toolbar_->addAction(FindCommand(ID_APP_ABOUT));

  // The status bar: the idle message and the lock-key indicators.
  QStatusBar* bar = statusBar();
  bar->setObjectName("statusBar");
  auto* ready = new QLabel("Ready", bar);
  ready->setObjectName("idleMessage");
  bar->addWidget(ready, 1);
  for (const char* ind : {"CAP", "NUM", "SCRL"}) {
    auto* l = new QLabel(ind, bar);
    l->setObjectName(QString("indicator") + ind);
    l->setEnabled(false);  // the lock keys' states are not known here
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addPermanentWidget(l);
  }

  OnCommand(ID_VIEW_TOOLBAR, [this] { toolbar_->setVisible(!toolbar_->isVisible()); });
  OnCommand(ID_VIEW_STATUS_BAR, [this] { statusBar()->setVisible(!statusBar()->isVisible()); });
  // The mark is read from the bar itself, so it is also right when the bar was hidden by another
  // way than this command.
  OnUpdateCommand(ID_VIEW_TOOLBAR, [this](QAction* a) { a->setChecked(toolbar_->isVisible()); });
  OnUpdateCommand(ID_VIEW_STATUS_BAR, [this](QAction* a) { a->setChecked(statusBar()->isVisible()); });

  DragAcceptFiles();
  // The frame takes the form's size (adjustSize would hold it to a part of
  // the screen, below what the form asks for on a small one).
  resize(sizeHint());
}

CMainFrame::~CMainFrame() {
  // The hooks would otherwise still point at this frame while the base class and the child view
  // are being destroyed.
  if (CQuilletDoc* doc = GetDocument()) {
    doc->commit = nullptr;
    doc->reload = nullptr;
    doc->release = nullptr;
  }
}

// The cast holds because the constructor gives the base class a CQuilletDoc; a null document stays
// null.
CQuilletDoc* CMainFrame::GetDocument() const { return static_cast<CQuilletDoc*>(GetActiveDocument()); }

void CMainFrame::OnAppAbout() {
  CAboutDlg dlg(this);
  dlg.DoModal();
}



CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::AboutDlg>()) {
  ui_->setupUi(this);
  ui_->iconLabel->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(32, 32));
}

CAboutDlg::~CAboutDlg() = default;
