// The configuration manager's main frame (see main_frame.h): menus, tool
// bar, status bar, idle update, and the splash while it is made.
#include "main_frame.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include "corvala_app.h"
#include "corvala_doc.h"
#include "corvala_hooks.h"
#include "corvala_view.h"
#include "field_text.h"
#include "profile.h"
#include "splash_wnd.h"

namespace {

// One timer tick of 250 ms gives about four updates a second, so a changed profile value or hook
// shows in the window roughly a quarter of a second later.
constexpr int kIdleMs = 250;
constexpr int kMessagePaneWidth = 200;

// The pointer can be null, as when a frame is made without an application, so callers here test
// it. It is fetched when a command runs and not kept by the commands.
CCorvalaApp* app() { return TheApp(); }

}  // namespace

// The order of the calls matters. The view must exist before BuildMenus, whose commands copy its
// pointer; the menus must exist before BuildToolBar, which looks its buttons up with FindCommand;
// and the tool bar must be there before LoadBarState can put it back in its place. The timer
// starts last of these, when commands and panes are ready for IdleUpdate.
CMainFrame::CMainFrame() : CFrameWnd(kCorvalaTemplate, std::make_unique<CCorvalaDoc>()) {
  setObjectName("CMainFrame");
  view_ = new CCorvalaView(GetDocument(), this);
  setCentralWidget(view_);
  BuildMenus();
  BuildToolBar();
  BuildStatusBar();
  LoadBarState(kToolbarSection);
  // F1 opens the maker's manual, whether or not the Help menu offers it.
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [] {
    if (app()) app()->WinHelp();
  });
  idle_ = new QTimer(this);
  connect(idle_, &QTimer::timeout, this, &CMainFrame::IdleUpdate);
  idle_->start(kIdleMs);
  CSplashWnd::ShowSplashScreen(this);
}

CMainFrame::~CMainFrame() {
  // The places are saved here because the tool bar still exists; as a child of the frame it goes
  // when the base classes are destroyed.
  SaveToolbars();
  delete view_;  // before the document it shows
  // UpdatePanes and OnTerminalChosen test this pointer, so a call that comes after the view is
  // gone leaves it alone.
  view_ = nullptr;
}

// The cast is unchecked. It relies on the constructor having handed the base class a CCorvalaDoc
// and on the active document staying of that type.
CCorvalaDoc* CMainFrame::GetDocument() const { return static_cast<CCorvalaDoc*>(GetActiveDocument()); }

void CMainFrame::SaveToolbars() { SaveBarState(kToolbarSection); }

void CMainFrame::OnInitialUpdate() {
  // The frame becomes the main window once its first document is there.
  if (app() && !app()->GetMainWnd() && app()->MainFrame() == this) app()->SetMainWnd(this);
  // This runs on every call, while the main window above is set only if the application has none
  // yet and names this frame as its MainFrame.
  view_->OnInitialUpdate();
}

void CMainFrame::AddHookedCommand(QMenu* menu, int id, const QString& text, const std::function<bool()>& present,
                                  std::function<void()> run) {
  AddCommand(menu, id, text, std::move(run));
  // The test is copied into the handler because it runs long after this call returns. It is asked
  // again at each update, so a dialog supplied after the menus were built still enables its
  // command.
  OnUpdateCommand(id, [present](QAction* a) { a->setEnabled(present()); });
}

void CMainFrame::BuildMenus() {
  // The commands below keep these plain pointers and a reference to the hooks object itself, so
  // all three must stay alive and in place for as long as a command can run.
  CCorvalaDoc* doc = GetDocument();
  CCorvalaView* view = view_;
  CorvalaDialogs& hooks = CorvalaDialogHooks();

  QMenu* file = AddMenu("&File", "menuFile");
  AddFileCommands(file, 8);
  // Import and Wizard stand in a group of their own after Save As.
  QAction* recent_sep = nullptr;
  // The first separator marks the place. If there is none, recent_sep stays null, and Qt then
  // appends the new separator and both commands at the end of the menu.
  for (QAction* a : file->actions())
    if (a->isSeparator()) {
      recent_sep = a;
      break;
    }
  file->insertSeparator(recent_sep);
  // AddCommand takes a menu but no position, so the two commands are made in a temporary menu and
  // then moved to their place.
  QMenu scratch;
  AddCommand(&scratch, ID_FILE_IMPORT, "&Import...", [doc] { doc->OnImport(); });
  OnUpdateCommand(ID_FILE_IMPORT, [doc](QAction* a) { doc->OnUpdateImport(a); });
  AddHookedCommand(&scratch, ID_FILE_WIZARD, "&Wizard...", [&hooks] { return bool(hooks.wizard); },
                   [this, &hooks] {
                     // The hook is tested again because it may have been emptied since the last
                     // update, and calling an empty std::function throws.
                     if (hooks.wizard) hooks.wizard(this);
                   });
  FindCommand(ID_FILE_WIZARD)->setStatusTip("Guides you through common settings");
  // The loop walks a copy of the list, so removing actions is harmless to it. Each action gets the
  // File menu as parent so that it outlives the temporary menu, and inserting each before the same
  // separator keeps Import ahead of Wizard.
  for (QAction* a : scratch.actions()) {
    scratch.removeAction(a);
    a->setParent(file);
    file->insertAction(recent_sep, a);
  }

  QMenu* viewMenu = AddMenu("&View", "menuView");
  AddCommand(viewMenu, ID_VIEW_STANDARD, "&Standard", [view] { view->ShowStandard(); });
  AddCommand(viewMenu, ID_VIEW_ADVANCED, "&Advanced", [view] { view->ShowAdvanced(); });
  // Qt ignores setChecked on an action that is not checkable, so this is needed for the update
  // handlers' check marks to appear.
  for (int id : {ID_VIEW_STANDARD, ID_VIEW_ADVANCED}) FindCommand(id)->setCheckable(true);
  OnUpdateCommand(ID_VIEW_STANDARD, [view](QAction* a) { view->OnUpdateStandard(a); });
  OnUpdateCommand(ID_VIEW_ADVANCED, [view](QAction* a) { view->OnUpdateAdvanced(a); });

  QMenu* terminal = AddMenu("&Terminal", "menuTerminal");
  AddCommand(terminal, ID_TERMINAL_SEND_CONFIG, "Send &Configuration Files to Terminal",
             [doc] { doc->OnSendConfiguration(); });
  AddCommand(terminal, ID_TERMINAL_RECEIVE_FILE, "&Receive File from Terminal", [doc] { doc->OnReceiveFile(); });
  AddCommand(terminal, ID_TERMINAL_SEND_PROGRAMS, "Send &Program Files to Terminal",
             [doc] { doc->OnSendProgramFiles(); });
  OnUpdateCommand(ID_TERMINAL_SEND_CONFIG, [doc](QAction* a) { doc->OnUpdateSendConfiguration(a); });
  OnUpdateCommand(ID_TERMINAL_RECEIVE_FILE, [doc](QAction* a) { doc->OnUpdateReceiveFile(a); });
  OnUpdateCommand(ID_TERMINAL_SEND_PROGRAMS, [doc](QAction* a) { doc->OnUpdateSendProgramFiles(a); });

  QMenu* editors = AddMenu("&Object Editors", "menuObjectEditors");
  // The returned command stores the pointer, not the text, so pass only string literals or other
  // text that lives as long as the menu.
  auto run = [](const char* program) {
    return [program] {
      if (app()) app()->OnEditorProgram(program);
    };
  };
  auto edit = [](const char* ext) {
    return [ext] {
      if (app()) app()->EditObjectFile({}, ext);
    };
  };
  AddCommand(editors, ID_EDIT_KEYBOARD_MAPPING, "&Keyboard/Mapping...", run("tamblin.exe"));
  AddCommand(editors, ID_EDIT_KEYBOARD_MACROS, "Keyboard/Ma&cros...", edit("kbm"));
  AddCommand(editors, ID_EDIT_SCANNER_MAPPING, "&Scanner/Data Mapping...", edit("sdm"));
  AddCommand(editors, ID_EDIT_SCANNER_EDITING, "Scanner/Data &Editing..", run("ravelin.exe"));
  AddCommand(editors, ID_EDIT_SCANNER_DECODER, "Scanner/Decoder C&ontrol...", run("lurvin.exe"));
  AddCommand(editors, ID_EDIT_DISPLAY_MAPPING, "&Display/Mapping...", edit("dcm"));
  AddCommand(editors, ID_EDIT_DISPLAY_FORMATTING, "Display/&Formatting...", run("plomber.exe"));
  AddCommand(editors, ID_EDIT_PRINTER_INIT, "&Printer/Init...", edit("ini"));
  AddCommand(editors, ID_EDIT_DIALOG, "D&ialog...", run("quillet.exe"));
  editors->addSeparator();
  AddCommand(editors, ID_EDIT_SCREEN_CAPTURE, "Screen C&apture...", [] {
    if (app()) app()->OnScreenCapture();
  });

  QMenu* settings = AddMenu("&Settings", "menuSettings");
  AddCommand(settings, ID_SETTINGS_SERVERS, "&Servers...", [] {
    if (app()) app()->OnSettingsServers();
  });
  AddHookedCommand(settings, ID_SETTINGS_NEW_ENVIRON, "&New-Environ Settings...",
                   [&hooks] { return bool(hooks.newEnviron); },
                   [this, &hooks] {
                     if (hooks.newEnviron) hooks.newEnviron(this);
                   });
  AddHookedCommand(settings, ID_SETTINGS_OPERATIONS, "&Terminal Operation...",
                   [&hooks] { return bool(hooks.operations); },
                   [this, &hooks] {
                     if (hooks.operations) hooks.operations(this);
                   });
  // The hook only decides whether the command is enabled; the application runs it. Emulation below
  // works the same way through the view.
  AddHookedCommand(settings, ID_SETTINGS_OPTIONS, "&Options...", [&hooks] { return bool(hooks.terminalLoader); },
                   [] {
                     if (app()) app()->OnSettingsOptions();
                   });
  AddHookedCommand(settings, ID_SETTINGS_EMULATION, "&Emulation...", [&hooks] { return bool(hooks.emulation); },
                   [view] { view->OnSettingsEmulation(); });

  QMenu* tools = AddMenu("T&ools", "menuTools");
  const std::pair<int, std::pair<const char*, std::function<void(QWidget*)>*>> dialogs[] = {
      {ID_TOOLS_KAVADROPPER, {"&Kavadropper...", &hooks.kavadropper}},
      {ID_TOOLS_SCREEN_WATCHER, {"&Screen Watcher...", &hooks.screenWatcher}},
      {ID_TOOLS_MESSENGER, {"Terminal &Messenger...", &hooks.messenger}},
  };
  for (const auto& [id, entry] : dialogs) {
    // The hook's address is copied out because the table is a local that is gone when the command
    // runs. Pointing at the hook, not copying it, lets a later assignment take effect.
    std::function<void(QWidget*)>* hook = entry.second;
    AddHookedCommand(tools, id, entry.first, [hook] { return bool(*hook); },
                     [this, hook] {
                       if (*hook) (*hook)(this);
                     });
  }
  AddCommand(tools, ID_TOOLS_RF_MONITOR, "&RF Monitor...", [] {
    if (app()) app()->OnRfMonitor();
  });
  AddHookedCommand(tools, ID_TOOLS_SERVER_TRANSFER, "Server &Transfer...",
                   [&hooks] { return bool(hooks.serverTransfer); },
                   [this, &hooks] {
                     if (hooks.serverTransfer) hooks.serverTransfer(this);
                   });

  QMenu* help = AddMenu("&Help", "menuHelp");
  AddCommand(help, ID_HELP_FINDER, "Dova Client Manager &Help", [] {
    if (app()) app()->WinHelp();
  });
  help->addSeparator();
  AddCommand(help, ID_APP_ABOUT, "&About Dova Client Manager...", [] {
    if (app()) app()->OnAppAbout();
  });
}

void CMainFrame::BuildToolBar() {
  m_wndToolBar = new QToolBar("Standard", this);
  m_wndToolBar->setObjectName("id59392");
  m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
  m_wndToolBar->setMovable(true);
  m_wndToolBar->setFloatable(true);
  setDockOptions(dockOptions() | QMainWindow::AnimatedDocks);
  QStyle* s = style();
  const std::pair<int, QStyle::StandardPixmap> buttons[] = {
      {ID_FILE_NEW, QStyle::SP_FileIcon},
      {ID_FILE_OPEN, QStyle::SP_DialogOpenButton},
      {ID_FILE_SAVE, QStyle::SP_DialogSaveButton},
      {0, QStyle::SP_CustomBase},
      {ID_TERMINAL_SEND_CONFIG, QStyle::SP_ArrowUp},
      {ID_TERMINAL_RECEIVE_FILE, QStyle::SP_ArrowDown},
      {0, QStyle::SP_CustomBase},
      {ID_APP_ABOUT, QStyle::SP_MessageBoxQuestion},
  };
  for (const auto& [id, icon] : buttons) {
    // A zero id stands for a separator, and the picture in that row is not used.
    if (id == 0) {
      m_wndToolBar->addSeparator();
      continue;
    }
    // The button shares the menu's QAction, so enabling or disabling the command changes both. An
    // id without a command gets no button.
    QAction* a = FindCommand(id);
    if (!a) continue;
    a->setIcon(s->standardIcon(icon));
    // The tip is the menu text without its mnemonic mark, shortcut and dots. The part after a tab
    // is cut first, since it would hide the dots from endsWith: "&Open...\tCtrl+O" becomes
    // "Open...\tCtrl+O", then "Open...", then "Open".
    QString tip = a->text();
    tip.remove('&');
    tip = tip.section('\t', 0, 0);
    if (tip.endsWith("...")) tip.chop(3);
    a->setToolTip(tip);
    a->setStatusTip(tip);
    m_wndToolBar->addAction(a);
  }
  addToolBar(Qt::TopToolBarArea, m_wndToolBar);
}

void CMainFrame::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("id59393");
  auto* message = new QLabel("Ready", bar);
  message->setObjectName("id0");
  message->setMinimumWidth(kMessagePaneWidth);
  // The stretch of 1 gives this label the spare width. Qt covers it while a temporary message such
  // as a status tip shows; the permanent panes stay visible.
  bar->addWidget(message, 1);
  // Each pane is as wide as its initial text, which the view then replaces.
  const std::pair<int, const char*> panes[] = {
      {ID_INDICATOR_EMULATION, "hp700"}, {ID_INDICATOR_MANUFACTURER, "Datalogic"}, {ID_INDICATOR_TERMINAL, "Dolphin_74xx_ALR"}};
  for (const auto& [id, text] : panes) {
    auto* pane = new QLabel(text, bar);
    // Pane() finds the label by this name, so both must build it the same way.
    pane->setObjectName(QString("id%1").arg(id));
    pane->setFrameShape(QFrame::Panel);
    pane->setFrameShadow(QFrame::Sunken);
    pane->setAlignment(Qt::AlignCenter);
    // The frame shape is set before this because frameWidth() depends on it. With a text 40 pixels
    // wide and a frame of 1, the pane is 40 + 2 + 8 = 50 pixels; a longer text later does not
    // widen it.
    pane->setFixedWidth(pane->fontMetrics().horizontalAdvance(text) + 2 * pane->frameWidth() + 8);
    bar->addPermanentWidget(pane);
  }
}

// The result is null for an id that has no label, so callers test it. Id 0 gives the message
// label.
QLabel* CMainFrame::Pane(int id) const { return statusBar()->findChild<QLabel*>(QString("id%1").arg(id)); }

void CMainFrame::IdleUpdate() {
  UpdateCommands();
  UpdatePanes();
}

void CMainFrame::OnTerminalChosen() {
  // The document comes first, so that the terminal's flags are fresh before the pages are
  // refreshed.
  if (CCorvalaDoc* doc = GetDocument()) doc->ReadTerminalFlags();
  if (view_) view_->RefreshForTerminal();
  UpdatePanes();
}

void CMainFrame::UpdatePanes() {
  if (!view_) return;
  if (QLabel* p = Pane(ID_INDICATOR_EMULATION)) {
    std::string text = view_->EmulationPaneText();
    // Until the view first names an emulation, the pane keeps the sample text it was sized with.
    if (!text.empty()) p->setText(QString::fromStdString(text));
  }
  // Maker and model are read from the profile on each call and not cached, so a change made
  // anywhere in the program shows at the next update.
  if (QLabel* p = Pane(ID_INDICATOR_MANUFACTURER)) p->setText(FieldText(ProfileString("Manufacturer")));
  if (QLabel* p = Pane(ID_INDICATOR_TERMINAL)) p->setText(FieldText(ProfileString("Terminal")));
}
