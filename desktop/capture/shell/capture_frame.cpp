// The capture programs' main window and About box (see capture_frame.h).
#include "capture_frame.h"

#include <QCloseEvent>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include "emul_doc.h"
#include "emul_view.h"
#include "platform/window.h"
#include "ui_AboutDlg.h"

// Builds the main window around the program's view and keeps its menus, tool bar and panes in step
// with the host link. Menu commands call straight into the view; the view answers with its
// LinkChanged signal, which rewrites the link pane and refreshes which commands are enabled.
// Keyboard messages from the window endpoint go to the same view. The view is therefore made
// before anything that uses it, and the frame deletes it itself. The About box is filled from the
// same CaptureProgram, which is held by reference and must outlive the frame.
CMainFrame::CMainFrame(const CaptureProgram& program)
    : CFrameWnd(program.doc_template, program.make_doc()), program_(program) {
  setObjectName("CMainFrame");
  view_ = program.make_view(Doc(), this);
  setCentralWidget(view_);

  QMenu* file = AddMenu("&File", "menuFile");
  AddFileCommands(file, 4);
  QMenu* view = AddMenu("&View", "menuView");
  QMenu* session = AddMenu("&Session", "menuSession");
  AddCommand(session, ID_SESSION_CONNECT, "&Connect", [this] { view_->OpenLink(); });
  AddCommand(session, ID_SESSION_DISCONNECT, "&Disconnect", [this] { view_->CloseLink(); });
  AddCommand(session, ID_SESSION_SNAPSHOT, "&Snapshot\tCtrl+T", [this] { view_->Snapshot(); },
             QKeySequence(Qt::CTRL | Qt::Key_T));
  session->addSeparator();
  AddCommand(session, ID_SESSION_SETTINGS, "S&ession Settings...", [this] { view_->SessionSettings(); });
  OnUpdateCommand(ID_SESSION_CONNECT, [this](QAction* a) { a->setEnabled(!view_->IsConnected()); });
  OnUpdateCommand(ID_SESSION_DISCONNECT, [this](QAction* a) { a->setEnabled(view_->IsConnected()); });
  OnUpdateCommand(ID_SESSION_SNAPSHOT, [this](QAction* a) { a->setEnabled(view_->IsConnected()); });
  QMenu* help = AddMenu("&Help", "menuHelp");
  AddCommand(help, ID_APP_ABOUT, QString("&About %1...").arg(program.name), [this] { OnAppAbout(); });

  // F10 and Shift+F10 reach the emulation as the virtual key F10.
  auto* f10 = new QAction(this);
  f10->setObjectName(QString("id%1").arg(ID_EMUL_F10));
  // Both shortcuts end in the same call, which passes no modifiers; the view's event() has noted
  // Shift from the key's ShortcutOverride event.
  f10->setShortcuts({QKeySequence(Qt::Key_F10), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
  f10->setShortcutContext(Qt::WindowShortcut);
  connect(f10, &QAction::triggered, this, [this] { view_->OnF10Accelerator(); });
  addAction(f10);

  toolbar_ = addToolBar("Standard");
  toolbar_->setObjectName("toolBar");
  AddToolButtons(toolbar_, {{ID_FILE_NEW, QStyle::SP_FileIcon, "New"},
                            {ID_FILE_OPEN, QStyle::SP_DialogOpenButton, "Open"},
                            {ID_FILE_SAVE, QStyle::SP_DialogSaveButton, "Save"},
                            {ID_SESSION_CONNECT, QStyle::SP_MediaPlay, "Connect", true},
                            {ID_SESSION_DISCONNECT, QStyle::SP_MediaStop, "Disconnect"},
                            {ID_SESSION_SNAPSHOT, QStyle::SP_DialogApplyButton, "Snapshot"},
                            {ID_APP_ABOUT, QStyle::SP_MessageBoxQuestion, "About", true}});
  for (const auto& [id, prompt] : program.prompts) SetCommandPrompt(id, prompt);
  // The program's commands are added before the bar commands, which puts them above those in the
  // View menu.
  if (program.add_view_commands) program.add_view_commands(this, view);
  AddBarCommands(view, toolbar_);

  // Status panes: 59142, the program's, then the lock indicators.
  std::vector<std::pair<int, const char*>> panes = {{ID_INDICATOR_LINK, "Disconnected"}};
  panes.insert(panes.end(), program.panes.begin(), program.panes.end());
  panes.insert(panes.end(), {{ID_INDICATOR_CAPS, "CAP"}, {ID_INDICATOR_NUM, "NUM"}, {ID_INDICATOR_SCRL, "SCRL"}});
  for (const auto& [id, text] : panes) {
    auto* l = new QLabel(text);
    l->setObjectName(QString("id%1").arg(id));
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    // The width is fixed from the first text, so a pane does not shrink when a shorter one
    // follows: the link pane is sized by "Disconnected" and keeps that width for "Connected".
    l->setMinimumWidth(l->sizeHint().width() + 8);
    if (id == ID_INDICATOR_CAPS || id == ID_INDICATOR_NUM || id == ID_INDICATOR_SCRL) l->setEnabled(false);
    statusBar()->addPermanentWidget(l);
    // The status bar owns the label and the map only points to it. If a program pane repeated an
    // id, both labels would show but the map would reach just the later one.
    panes_[id] = l;
  }
  statusBar()->showMessage("Ready");

  connect(view_, &CEmulView::LinkChanged, this, [this] { LinkChanged(); });
  // No signal has come yet, so the first state is set by hand. This needs view_, the link pane and
  // the update handlers above to be in place.
  LinkChanged();
  DragAcceptFiles();
  // Room for 80 columns and 26 rows plus a fixed margin, whatever size the session settings give.
  // With cells of 7 by 15 pixels this is 600 by 510.
  resize(view_->CharWidth() * 80 + 40, view_->CharHeight() * 26 + 120);
  view_->setFocus();

  // The frame's window on the machine: besides the window requests of every
  // window (devctl's get, menu, shot...), keyboard messages sent to it from
  // outside reach the view as its keyboard does, and WM_CLOSE closes it.
  if (plat::win::Hwnd h = plat::win::create_window({"CMainFrame", windowTitle().toStdString(), 0},
                                                   [this](plat::win::Message& m) -> int64_t {
                                                     if (m.msg == plat::win::WM_CLOSE) {
                                                       close();
                                                       return 0;
                                                     }
                                                     // A result of 0 tells that the view did not take the
                                                     // message; the same is given when view_ is already
                                                     // null.
                                                     return view_ ? view_->OnKeyMessage(m.msg, m.wparam, m.lparam) : 0;
                                                   }))
    plat::win::attach_widget(h, this);
}

CMainFrame::~CMainFrame() {
  // Left to Qt, the view would be deleted as a child in the base class's destructor, after panes_
  // is gone. A link closed while the view is being deleted can still signal LinkChanged, which
  // uses both panes_ and view_, so view_ is cleared only afterwards.
  delete view_;
  view_ = nullptr;
}

// The unchecked cast relies on the active document being one that make_doc built.
CEmulDoc* CMainFrame::Doc() const { return static_cast<CEmulDoc*>(GetActiveDocument()); }

QLabel* CMainFrame::Pane(int id) const {
  auto it = panes_.find(id);
  return it == panes_.end() ? nullptr : it->second;
}

void CMainFrame::SetPaneText(int id, const QString& text) {
  if (QLabel* l = Pane(id)) l->setText(text);
}

void CMainFrame::LinkChanged() {
  SetPaneText(ID_INDICATOR_LINK, view_->IsConnected() ? "Connected" : "Disconnected");
  UpdateCommands();
}

void CMainFrame::OnAppAbout() {
  CAboutDlg dlg(program_, this);
  dlg.DoModal();
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  // The base class decides first whether the window may close. If it refuses, the event is not
  // accepted and the host session goes on undisturbed.
  CFrameWnd::closeEvent(e);
  if (e->isAccepted() && view_) view_->CloseLink();
}

CAboutDlg::CAboutDlg(const CaptureProgram& program, QWidget* parent) : CDialog(parent) {
  // The ui object is only a set of pointers; the widgets belong to the dialog and outlive this
  // local.
  Ui::AboutDlg ui;
  ui.setupUi(this);
  setWindowTitle(program.about_title);
  ui.id100->setText(program.about_line);
  ui.idIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
}
