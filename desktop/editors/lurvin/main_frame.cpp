// The decode-settings editor's main window and About box (see main_frame.h).
#include "main_frame.h"

#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include "lurvin_app.h"
#include "lurvin_doc.h"
#include "lurvin_view.h"
#include "ui_AboutDlg.h"

// Builds the window around one new document, handed over to the base class, and links document and
// view to each other before the menus and bars are added. The About box is a modal dialog opened
// from the Help menu.
CMainFrame::CMainFrame() : CFrameWnd(kLurvinTemplate, std::make_unique<CLurvinDoc>()) {
  setObjectName("CMainFrame");
  view_ = new CLurvinView(Doc(), this);
  Doc()->m_view = view_;
  setCentralWidget(view_);

  QMenu* file = AddMenu("&File", "menuFile");
  AddFileCommands(file, 4);
  QMenu* view = AddMenu("&View", "menuView");
  QMenu* help = AddMenu("&Help", "menuHelp");
  AddCommand(help, ID_APP_ABOUT, "&About lurvin...", [this] { OnAppAbout(); });

  toolbar_ = addToolBar("Standard");
  toolbar_->setObjectName("toolBar");
  toolbar_->setMovable(false);
  AddToolButtons(toolbar_, {{ID_FILE_NEW, QStyle::SP_FileIcon, "New"},
                            {ID_FILE_OPEN, QStyle::SP_DialogOpenButton, "Open"},
                            {ID_FILE_SAVE, QStyle::SP_DialogSaveButton, "Save"},
                            {ID_APP_ABOUT, QStyle::SP_MessageBoxQuestion, "About", true}});
  // Filled only now because its commands need the tool bar; the menu itself was added earlier to
  // stand between File and Help.
  AddBarCommands(view, toolbar_);
  statusBar()->showMessage("Ready");
  UpdateCommands();

  DragAcceptFiles();
  resize(720, 540);
}

// The cast is unchecked, so the active document must be a CLurvinDoc, as the constructor's is.
CLurvinDoc* CMainFrame::Doc() const { return static_cast<CLurvinDoc*>(GetActiveDocument()); }

void CMainFrame::OnAppAbout() {
  CAboutDlg dlg(this);
  dlg.DoModal();
}



CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(parent) {
  // May be a local: the widgets setupUi() creates belong to the dialog, not to ui.
  Ui::AboutDlg ui;
  ui.setupUi(this);
  ui.idIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
}
