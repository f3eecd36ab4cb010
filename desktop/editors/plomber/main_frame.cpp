// The screen-format editor's main window and About box (see main_frame.h).
#include "main_frame.h"

#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <algorithm>
#include <array>

#include "format_commands.h"
#include "host_view.h"
#include "page_wnd.h"
#include "plomber_doc.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "screen_edit_ctrl.h"
#include "setup_dlg.h"
#include "ui_AboutDlg.h"


// Builds the main window and ties each command id to a handler and, where its state varies, to an
// update function that enables or greys it. Menu items come first, then the handlers, which reach
// the screens through view_ and the document through Doc(). The update functions are asked again
// through UpdateCommands(), which selection changes, font steps and the view's own command
// requests call. Handlers look up the current screen, page and focused control at the moment they
// run, since these change while the window lives. The copied field and the terminal size live in
// plomber::Shared(), outside the document.
CMainFrame::CMainFrame() : CFrameWnd(kPlomberTemplate, std::make_unique<CPlomberDoc>()) {
  setObjectName("CMainFrame");
  static const int kScreenCommands[5] = {ID_FIRST_SCREEN, ID_PREV_SCREEN, ID_NEXT_SCREEN, ID_LAST_SCREEN,
                                         ID_NEW_SCREEN};
  static const int kPageCommands[5] = {ID_FIRST_PAGE, ID_PREV_PAGE, ID_NEXT_PAGE, ID_LAST_PAGE, ID_NEW_PAGE};
  view_ = new CHostView(
      Doc(), this,
      [this](int id) {
        // The states are refreshed first, so that the isEnabled() test below judges the present
        // screen and page and not those of an earlier update.
        UpdateCommands();
        if (QAction* a = FindCommand(id); a && a->isEnabled()) a->trigger();
      },
      kScreenCommands, kPageCommands);
  setCentralWidget(view_);

  QMenu* file = AddMenu("&File", "menuFile");
  AddFileCommands(file, 4);
  QMenu* edit = AddMenu("&Edit", "menuEdit");
  AddCommand(edit, ID_EDIT_CUT, "Cu&t\tCtrl+X");
  AddCommand(edit, ID_EDIT_COPY, "&Copy\tCtrl+C");
  AddCommand(edit, ID_EDIT_PASTE, "&Paste\tCtrl+V");
  QMenu* view = AddMenu("&View", "menuView");
  AddCommand(view, ID_FONT_SMALLER, "&Font Smaller", [this] { OnFontStep(-1); });
  AddCommand(view, ID_FONT_LARGER, "&Font &Larger", [this] { OnFontStep(+1); });
  QMenu* host = AddMenu("H&ost", "menuHost");
  QMenu* terminal = AddMenu("&Terminal", "menuTerminal");
  QMenu* tools = AddMenu("Too&ls", "menuTools");
  AddMenuItems(host, terminal, tools);
  QMenu* help = AddMenu("&Help", "menuHelp");
  AddCommand(help, ID_APP_ABOUT, "&About plomber...", [this] { OnAppAbout(); });
  // This must follow the Edit items and the creation of view_: it uses the result of FindCommand()
  // for Cut, Copy and Paste without a null test and sets a hook on the view's control.
  AddEditCommands();
  AddHostHandlers(host);

  // The tool bar (New, Open, Save, Cut, Copy, Paste, About) with tool tips.
  toolbar_ = addToolBar("Standard");
  toolbar_->setObjectName("toolBar128");
  AddToolButtons(toolbar_, {{ID_FILE_NEW, QStyle::SP_FileIcon, "New"},
                            {ID_FILE_OPEN, QStyle::SP_DialogOpenButton, "Open"},
                            {ID_FILE_SAVE, QStyle::SP_DialogSaveButton, "Save"},
                            {ID_EDIT_CUT, QStyle::SP_DialogDiscardButton, "Cut", true},
                            {ID_EDIT_COPY, QStyle::SP_FileDialogContentsView, "Copy"},
                            {ID_EDIT_PASTE, QStyle::SP_DialogApplyButton, "Paste"},
                            {ID_APP_ABOUT, QStyle::SP_MessageBoxQuestion, "About", true}});
  AddBarCommands(view, toolbar_);

  // The status bar: the idle message and the lock-key indicators.
  statusBar()->setObjectName("statusBar");
  statusBar()->showMessage("Ready");
  for (const char* ind : {"CAP", "NUM", "SCRL"}) {
    auto* l = new QLabel(ind, statusBar());
    // The names come out as indicatorCAP, indicatorNUM and indicatorSCRL.
    l->setObjectName(QString("indicator") + ind);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar()->addPermanentWidget(l);
  }

  DragAcceptFiles();
  // The default size is set before the stored place is restored, so that a stored one can replace
  // it.
  resize(900, 640);
  RestorePlacement("Settings");
}

CMainFrame::~CMainFrame() {
  // The base class was given the document, so the document can outlive this destructor's body.
  // Clearing the hook keeps a later emptying of the document from calling into a window that is
  // being taken down.
  if (CPlomberDoc* doc = Doc()) doc->before_delete_contents = nullptr;
}

// The cast is unchecked; it holds because the constructor hands the frame a CPlomberDoc as its
// document.
CPlomberDoc* CMainFrame::Doc() const { return static_cast<CPlomberDoc*>(GetActiveDocument()); }

void CMainFrame::OnInitialUpdate() {
  // The view goes first, because the page window is asked for only after its initial update. The
  // host control got its selection hook in AddEditCommands(); the page control gets the same one
  // here, if there is a page window.
  view_->OnInitialUpdate();
  if (CPageWnd* w = view_->PageWnd()) w->Control()->on_selection = [this] { UpdateCommands(); };
  UpdateCommands();
}

ScreenEditCtrl* CMainFrame::HostControl() const {
  ScreenEditCtrl* f = ScreenEditCtrl::Focused();
  // Focus alone is not enough: the control must also have a current screen, or below a current
  // page. With the focus anywhere else the result is null, and Cut, Copy and Paste are greyed.
  if (f == view_->Control() && view_->Current()) return f;
  if (CPageWnd* w = view_->PageWnd(); w && f == w->Control() && w->Current()) return f;
  return nullptr;
}

void CMainFrame::AddEditCommands() {
  // setShortcuts() replaces the action's whole list, so the usual key has to be named again beside
  // the second one.
  FindCommand(ID_EDIT_CUT)->setShortcuts({QKeySequence("Ctrl+X"), QKeySequence("Shift+Del")});
  FindCommand(ID_EDIT_COPY)->setShortcuts({QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Ins")});
  FindCommand(ID_EDIT_PASTE)->setShortcuts({QKeySequence("Ctrl+V"), QKeySequence("Shift+Ins")});
  // The control is looked up when the command runs, so one action serves both the host screen and
  // the page; with neither in focus it does nothing.
  OnCommand(ID_EDIT_CUT, [this] { if (auto* c = HostControl()) c->Cut(); });
  OnCommand(ID_EDIT_COPY, [this] { if (auto* c = HostControl()) c->Copy(); });
  OnCommand(ID_EDIT_PASTE, [this] { if (auto* c = HostControl()) c->Paste(); });
  OnUpdateCommand(ID_EDIT_CUT, [this](QAction* a) { a->setEnabled(HostControl() && HostControl()->CanCut()); });
  OnUpdateCommand(ID_EDIT_COPY, [this](QAction* a) { a->setEnabled(HostControl() && HostControl()->CanCopy()); });
  OnUpdateCommand(ID_EDIT_PASTE, [this](QAction* a) { a->setEnabled(HostControl() && HostControl()->CanPaste()); });
  // Accelerators without a menu item: undo (always greyed), the panes,
  // print (which nothing serves).
  auto hidden = [this](int id, std::initializer_list<QKeySequence> keys) {
    // An action in no menu still answers its shortcut once it is added to the window, which
    // addAction() below does.
    auto* a = new QAction(this);
    a->setObjectName(QString("id%1").arg(id));
    a->setShortcuts(QList<QKeySequence>(keys));
    addAction(a);
    return a;
  };
  hidden(ID_EDIT_UNDO, {QKeySequence("Ctrl+Z"), QKeySequence("Alt+Backspace")})->setEnabled(false);
  hidden(ID_NEXT_PANE, {QKeySequence("F6")});
  hidden(ID_PREV_PANE, {QKeySequence("Shift+F6")});
  hidden(ID_FILE_PRINT, {QKeySequence("Ctrl+P")});
  // The selection changes what the commands may do (their shortcuts too).
  view_->Control()->on_selection = [this] { UpdateCommands(); };
}

void CMainFrame::AddMenuItems(QMenu* host, QMenu* terminal, QMenu* tools) {
  // Items of the Host and Terminal menus in order; id 0 is a separator.
  struct Item {
    QMenu* menu;
    int id;
    const char* text;
  };
  const Item items[] = {
      {host, ID_COPY_FIELD, "&Copy Field"},
      {host, ID_ADD_INPUT_FIELD, "&Add Input Field"},
      {host, ID_ADD_DISPLAY_FIELD, "Add D&isplay Field"},
      {host, ID_HOST_DELETE_FIELD, "&Delete Field"},
      {host, ID_FIND_ON_TERMINAL, "Find Field on Terminal"},
      {host, ID_ADD_IDENT, "Add &Ident"},
      {host, ID_REMOVE_IDENT, "&Remove Ident"},
      {host, 0, nullptr},
      {host, ID_FIRST_SCREEN, "&First Screen"},
      {host, ID_NEXT_SCREEN, "&Next Screen"},
      {host, ID_PREV_SCREEN, "&Previous Screen"},
      {host, ID_LAST_SCREEN, "&Last Screen"},
      {host, 0, nullptr},
      {host, ID_NEW_SCREEN, "Ne&w Screen"},
      {host, ID_DELETE_SCREEN, "D&elete Screen"},
      {terminal, ID_PASTE_FIELD, "&Paste Field"},
      {terminal, ID_TERM_DELETE_FIELD, "&Delete Field"},
      {terminal, ID_FIND_ON_HOST, "Find Field on &Host"},
      {terminal, ID_REORDER_FIELDS, "&Reorder Fields..."},
      {terminal, ID_SET_SCAN_KEY, "&Set Scan Key..."},
      {terminal, 0, nullptr},
      {terminal, ID_FIRST_PAGE, "&First Page"},
      {terminal, ID_NEXT_PAGE, "&Next Page"},
      {terminal, ID_PREV_PAGE, "Pre&vious Page"},
      {terminal, ID_LAST_PAGE, "&Last Page"},
      {terminal, 0, nullptr},
      {terminal, ID_NEW_PAGE, "Ne&w Page"},
      {terminal, ID_DELETE_PAGE, "D&elete Page"},
      {terminal, ID_REPLICATE_PAGE, "Repl&icate Page"},
  };
  for (const Item& i : items) {
    // These items get only their text here; AddHostHandlers() and AddPageHandlers() bind the work
    // to their ids. A new row therefore also needs a handler there.
    if (i.id) AddCommand(i.menu, i.id, i.text);
    else i.menu->addSeparator();
  }
  AddCommand(tools, ID_SETUP, "&Setup", [this] { OnSetup(); });
  AddCommand(tools, ID_KEYBOARD, "&Keyboard");
  AddCommand(tools, ID_FIELD_SUMMARY, "F&ield Summary");
}

void CMainFrame::AddHostHandlers(QMenu*) {
  CHostView* v = view_;
  ScreenEditCtrl* c = view_->Control();
  // The selection is half open, so its last cell is SelEnd() - 1. With 80 columns, 75 to 80 lies
  // in row 0 (75 / 80 and 79 / 80 are both 0) and passes, while 75 to 81 ends in row 1 (80 / 80)
  // and fails. An empty selection fails at the first test.
  auto selection_in_line = [c] {
    // Without a grid, 1 stands in for the column count, so the divisions below never meet a null
    // grid.
    const int columns = c->Grid() ? c->Grid()->Columns() : 1;
    return c->SelEnd() > c->SelStart() && c->SelStart() / columns == (c->SelEnd() - 1) / columns &&
           !c->SelectionHoldsField();
  };
  OnCommand(ID_COPY_FIELD, [v, c] {
    // The field is taken at the start of the selection and kept in the program-wide state, where
    // the update function of Paste Field looks for it.
    if (v->Current()) plomber::Shared().copied_field = v->Current()->FieldAt(c->SelStart());
  });
  OnUpdateCommand(ID_COPY_FIELD, [v, c](QAction* a) { a->setEnabled(v->Current() && c->SelectionWithinOneField()); });
  OnCommand(ID_ADD_INPUT_FIELD, [c] { c->AddInputField(); });
  OnCommand(ID_ADD_DISPLAY_FIELD, [c] { c->AddDisplayField(); });
  OnUpdateCommand(ID_ADD_INPUT_FIELD, [selection_in_line](QAction* a) { a->setEnabled(selection_in_line()); });
  OnUpdateCommand(ID_ADD_DISPLAY_FIELD, [selection_in_line](QAction* a) { a->setEnabled(selection_in_line()); });
  OnCommand(ID_HOST_DELETE_FIELD, [c] { c->DeleteFields(); });
  OnUpdateCommand(ID_HOST_DELETE_FIELD, [c](QAction* a) { a->setEnabled(c->SelectionHoldsField()); });

  // Moving between screens.
  CPlomberDoc* doc = Doc();
  // A null screen means there is none in that direction, and the view stays where it is.
  auto go = [v](plomber::HostScreen* s) {
    if (s) v->ShowScreen(s);
  };
  // A null argument asks for the end of the list: NextScreen(nullptr) is used as the first screen
  // and PrevScreen(nullptr) as the last.
  OnCommand(ID_FIRST_SCREEN, [=] { go(doc->NextScreen(nullptr)); });
  OnCommand(ID_LAST_SCREEN, [=] { go(doc->PrevScreen(nullptr)); });
  OnCommand(ID_NEXT_SCREEN, [=] { go(doc->NextScreen(v->Current())); });
  OnCommand(ID_PREV_SCREEN, [=] { go(doc->PrevScreen(v->Current())); });
  // First and Last are greyed when they would lead to the screen already shown; with a single
  // screen that greys both.
  OnUpdateCommand(ID_FIRST_SCREEN, [=](QAction* a) { a->setEnabled(v->Current() && doc->NextScreen(nullptr) != v->Current()); });
  OnUpdateCommand(ID_LAST_SCREEN, [=](QAction* a) { a->setEnabled(v->Current() && doc->PrevScreen(nullptr) != v->Current()); });
  // Next and Previous need a neighbour: a null result greys them at the ends of the list.
  OnUpdateCommand(ID_NEXT_SCREEN, [=](QAction* a) { a->setEnabled(v->Current() && doc->NextScreen(v->Current())); });
  OnUpdateCommand(ID_PREV_SCREEN, [=](QAction* a) { a->setEnabled(v->Current() && doc->PrevScreen(v->Current())); });
  OnCommand(ID_NEW_SCREEN, [=] {
    // The rule is tested again here as well as in the update function, so a run of the handler
    // with an outdated enabled state adds nothing.
    if (!plomber::CanNewScreen(*doc)) return;
    v->ShowScreen(doc->AddScreen());
    doc->SetModifiedFlag();
  });
  OnUpdateCommand(ID_NEW_SCREEN, [=](QAction* a) { a->setEnabled(plomber::CanNewScreen(*doc)); });
  OnCommand(ID_DELETE_SCREEN, [v] { v->OnDeleteScreen(); });
  OnCommand(ID_ADD_IDENT, [v] { v->OnAddIdent(); });
  OnUpdateCommand(ID_ADD_IDENT, [v, c](QAction* a) {
    // The null test must stay first, because the current screen is dereferenced for the call.
    a->setEnabled(v->Current() && plomber::CanAddIdent(*v->Current(), c->SelStart(), c->SelEnd()));
  });
  OnCommand(ID_REMOVE_IDENT, [v] { v->OnRemoveIdent(); });
  OnUpdateCommand(ID_REMOVE_IDENT, [v, c](QAction* a) {
    a->setEnabled(v->Current() && plomber::CanRemoveIdent(*v->Current(), c->SelStart(), c->SelEnd()));
  });
  OnCommand(ID_FIND_ON_TERMINAL, [v] { v->OnFindOnTerminal(); });
  OnUpdateCommand(ID_FIND_ON_TERMINAL, [v, c](QAction* a) { a->setEnabled(v->Current() && c->SelectionWithinOneField()); });
  AddPageHandlers();

  // Font sizes.
  OnUpdateCommand(ID_FONT_SMALLER, [](QAction* a) { a->setEnabled(ScreenEditCtrl::ProgramFontSize() != plomber::kFontSizes[0]); });
  // Index 4 is the last step of the size table, as index 0 is the first. A size equal to neither
  // leaves both commands enabled.
  OnUpdateCommand(ID_FONT_LARGER, [](QAction* a) { a->setEnabled(ScreenEditCtrl::ProgramFontSize() != plomber::kFontSizes[4]); });
}

void CMainFrame::OnFontStep(int step) {
  const int now = ScreenEditCtrl::ProgramFontSize();
  const int next = plomber::FontStep(now, step);
  if (next == now) return;  // a size of no step changes nothing
  // The size is program-wide and must be set before the controls are told of the change; the form
  // and the page window are sized after that, from controls that know the new font.
  ScreenEditCtrl::SetProgramFontSize(next);
  view_->Control()->FontChanged();
  view_->SizeForm();
  if (CPageWnd* w = view_->PageWnd()) {
    w->Control()->FontChanged();
    w->SizeWindow();
    w->update();
  }
  // Without a profile the new size holds for this run only.
  if (CProfile* p = ProgramProfile()) p->WriteProfileInt("Settings", "Font Size", next);
  // Reaching or leaving the first or last size changes which of the two font commands is enabled.
  UpdateCommands();
}

void CMainFrame::OnSetup() {
  CPlomberDoc* doc = Doc();
  plomber::HostScreen* current = view_->Current();
  CSetupDlg dlg(this);
  dlg.m_emulation = doc->emulation;
  // The dialog opens with the size of the screen in view; the document's own size is shown only
  // when there is no current screen.
  dlg.m_hostRows = current ? current->Rows() : doc->host_rows;
  dlg.m_hostColumns = current ? current->Columns() : doc->host_columns;
  // The first page of the current screen supplies the terminal size; with no screen or no page the
  // program-wide size is shown.
  plomber::TerminalPage* page = current ? current->NextPage(nullptr) : nullptr;
  dlg.m_termRows = page ? page->Rows() : plomber::Shared().term_rows;
  dlg.m_termColumns = page ? page->Columns() : plomber::Shared().term_columns;
  // Any answer but OK leaves before the document, the shared size or a screen is touched.
  if (dlg.DoModal() != plat::IDOK) return;
  doc->emulation = dlg.m_emulation;
  doc->host_rows = dlg.m_hostRows;
  doc->host_columns = dlg.m_hostColumns;
  plomber::Shared().term_rows = dlg.m_termRows;
  plomber::Shared().term_columns = dlg.m_termColumns;  // the dialog's OK has stored them
  // Every screen takes the host size, every page the terminal size.
  for (auto& s : doc->Screens()) {
    // The screen in view is resized through its control instead of directly, and its pages through
    // the page window when that window shows this screen. The continue then skips the page loop
    // below, which would resize the same pages a second time. If the page window is absent or
    // shows another screen, the loop does that work.
    if (s.get() == current) {
      view_->Control()->Resize(doc->host_rows, doc->host_columns);
      if (CPageWnd* w = view_->PageWnd(); w && w->Screen() == current) {
        w->ResizePages(dlg.m_termRows, dlg.m_termColumns);
        continue;
      }
    } else {
      s->Resize(doc->host_rows, doc->host_columns);
    }
    for (auto& pg : s->Pages()) pg->Resize(dlg.m_termRows, dlg.m_termColumns);
  }
  view_->SizeForm();
  // OK marks the document as modified even when no value differs from before.
  doc->SetModifiedFlag();
}

void CMainFrame::AddPageHandlers() {
  CHostView* v = view_;
  CPlomberDoc* doc = Doc();
  // These three small functions ask the view anew on each call; a pointer taken once would go
  // stale when the page window or the current page changes. Both page() and pc() give null when
  // there is no page window.
  auto page = [v] { return v->PageWnd() ? v->PageWnd()->Current() : nullptr; };
  auto screen = [v] { return v->Current(); };
  auto pc = [v] { return v->PageWnd() ? v->PageWnd()->Control() : nullptr; };
  auto go = [v](plomber::TerminalPage* p) {
    if (p && v->PageWnd()) v->PageWnd()->ShowPage(p);
  };
  OnCommand(ID_FIRST_PAGE, [=] { if (screen()) go(screen()->NextPage(nullptr)); });
  OnCommand(ID_LAST_PAGE, [=] { if (screen()) go(screen()->PrevPage(nullptr)); });
  // The test of page() matters: a null argument would mean the first page here, and the last page
  // in the Previous command below.
  OnCommand(ID_NEXT_PAGE, [=] { if (screen() && page()) go(screen()->NextPage(page())); });
  OnCommand(ID_PREV_PAGE, [=] { if (screen() && page()) go(screen()->PrevPage(page())); });
  // As with the screens, First and Last are greyed on the page they would lead to, and Next and
  // Previous where there is no neighbour.
  OnUpdateCommand(ID_FIRST_PAGE, [=](QAction* a) { a->setEnabled(page() && screen()->NextPage(nullptr) != page()); });
  OnUpdateCommand(ID_LAST_PAGE, [=](QAction* a) { a->setEnabled(page() && screen()->PrevPage(nullptr) != page()); });
  OnUpdateCommand(ID_NEXT_PAGE, [=](QAction* a) { a->setEnabled(page() && screen()->NextPage(page())); });
  OnUpdateCommand(ID_PREV_PAGE, [=](QAction* a) { a->setEnabled(page() && screen()->PrevPage(page())); });
  OnCommand(ID_NEW_PAGE, [v] { v->OnNewPage(); });
  OnUpdateCommand(ID_NEW_PAGE, [=](QAction* a) { a->setEnabled(screen() && plomber::CanNewPage(*screen())); });
  OnCommand(ID_DELETE_PAGE, [v] { v->OnDeletePage(); });
  OnUpdateCommand(ID_DELETE_PAGE, [=](QAction* a) { a->setEnabled(page() != nullptr); });
  OnCommand(ID_PASTE_FIELD, [v] { v->OnPasteField(); });
  // Paste Field needs both a page to receive the field and a field taken earlier by Copy Field.
  OnUpdateCommand(ID_PASTE_FIELD, [=](QAction* a) { a->setEnabled(page() && plomber::Shared().copied_field); });
  OnCommand(ID_TERM_DELETE_FIELD, [v] { v->OnTermDeleteField(); });
  // page() is tested before pc() is used: a current page implies a page window, and so a control
  // to ask.
  OnUpdateCommand(ID_TERM_DELETE_FIELD, [=](QAction* a) { a->setEnabled(page() && pc()->SelectionHoldsField()); });
  OnCommand(ID_FIND_ON_HOST, [v] { v->OnFindOnHost(); });
  OnUpdateCommand(ID_FIND_ON_HOST, [=](QAction* a) { a->setEnabled(page() && pc()->SelectionWithinOneField()); });
  OnCommand(ID_REPLICATE_PAGE, [v] { v->OnReplicatePage(); });
  OnUpdateCommand(ID_REPLICATE_PAGE, [=](QAction* a) { a->setEnabled(page() != nullptr); });
  OnCommand(ID_REORDER_FIELDS, [v] { v->OnReorderFields(); });
  OnUpdateCommand(ID_REORDER_FIELDS, [=](QAction* a) { a->setEnabled(page() != nullptr); });
  OnCommand(ID_SET_SCAN_KEY, [v] { v->OnSetScanKey(); });
  OnUpdateCommand(ID_SET_SCAN_KEY, [=](QAction* a) {
    // The conditional yields null for no page or for a selection not within one field, so the next
    // line needs only one test of f. The command then requires an input field and an emulation
    // that has page keys.
    const plomber::ScreenField* f = page() && pc()->SelectionWithinOneField() ? page()->FieldAt(pc()->SelStart()) : nullptr;
    a->setEnabled(f && (f->flags & plomber::kFieldInput) && plomber::HasPageKeys(doc->emulation));
  });
  OnCommand(ID_KEYBOARD, [v] { v->OnKeyboard(); });
  // The emulation is read from the document at each update, so a change made in Setup counts from
  // the next update on.
  OnUpdateCommand(ID_KEYBOARD, [=](QAction* a) { a->setEnabled(plomber::HasPageKeys(doc->emulation)); });
  OnCommand(ID_FIELD_SUMMARY, [v] { v->OnFieldSummary(); });
  OnUpdateCommand(ID_FIELD_SUMMARY, [=](QAction* a) { a->setEnabled(screen() != nullptr); });
}

void CMainFrame::OnAppAbout() {
  CAboutDlg dlg(this);
  dlg.DoModal();
}

// The section name must match the one given to RestorePlacement() in the constructor, or the
// stored place is not found again.
void CMainFrame::SaveState() { SavePlacement("Settings"); }

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(parent) {
  // The Ui object may be local: it holds only pointers, and the widgets made by setupUi() are
  // children of the dialog and live as long as it does.
  Ui::AboutDlg ui;
  ui.setupUi(this);
  ui.idIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
}
