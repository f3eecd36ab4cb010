// The single-document main window (see frame.h).
#include "frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QToolBar>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "desktop_machine.h"
#include "file_dialog.h"
#include "platform/msgbox.h"
#include "profile.h"

// Joins a document to the menus, tool bars and file steps around it. Commands are entered in
// commands_ under their ids, and handlers, prompts, updates and tool buttons find them there, so a
// command must exist before a handler, prompt or button is given to it. New, Open, recent files,
// drops and the command line all end in NewDocument or OpenDocumentFile, which let the document
// ask about unsaved changes before replacing anything. The document passed in must not be null,
// and it points back at the frame until the frame goes.
CFrameWnd::CFrameWnd(const std::string& template_string, std::unique_ptr<CDocument> document, QWidget* parent)
    : QMainWindow(parent), template_(template_string), document_(std::move(document)) {
  document_->frame_ = this;
  UpdateFrameTitle();
}

CFrameWnd::~CFrameWnd() {
  // The document is a member and outlives this body, so its pointer is cleared before the frame is
  // taken apart.
  if (document_) document_->frame_ = nullptr;
}

QMenu* CFrameWnd::AddMenu(const QString& text, const QString& object_name) {
  QMenu* m = menuBar()->addMenu(text);
  m->setObjectName(object_name);
  menus_.push_back(m);
  connect(m, &QMenu::aboutToShow, this, [this, m] { UpdateCommands(m); });
  return m;
}

QMenu* CFrameWnd::AddSubMenu(QMenu* parent, const QString& text, const QString& object_name) {
  QMenu* m = parent->addMenu(text);
  m->setObjectName(object_name);
  menus_.push_back(m);
  connect(m, &QMenu::aboutToShow, this, [this, m] { UpdateCommands(m); });
  return m;
}

QAction* CFrameWnd::AddCommand(QMenu* menu, int id, const QString& text, std::function<void()> handler,
                               const QKeySequence& key) {
  QAction* a = menu->addAction(text);
  a->setObjectName(QString("id%1").arg(id));
  if (!key.isEmpty()) a->setShortcut(key);
  // Must come before OnCommand, which looks the action up by id and does nothing when it is not
  // found. A second command with the same id takes over the entry.
  commands_[id] = a;
  if (handler) OnCommand(id, std::move(handler));
  return a;
}

QAction* CFrameWnd::FindCommand(int id) const {
  auto it = commands_.find(id);
  return it == commands_.end() ? nullptr : it->second;
}

// Splits at the first line end: "Save the file\nSave" gives the status text "Save the file" and
// the tool tip "Save". Without a line end the tool tip stays as it was.
void CFrameWnd::SetCommandPrompt(int id, const QString& prompt) {
  QAction* a = FindCommand(id);
  if (!a) return;
  const qsizetype nl = prompt.indexOf('\n');
  a->setStatusTip(nl < 0 ? prompt : prompt.left(nl));
  if (nl >= 0) a->setToolTip(prompt.mid(nl + 1));
}

void CFrameWnd::OnCommand(int id, std::function<void()> handler) {
  QAction* a = FindCommand(id);
  if (!a) return;
  // Drops the earlier connections of the signal, so a new handler replaces the old one instead of
  // running after it.
  disconnect(a, &QAction::triggered, nullptr, nullptr);
  connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
}

// The id is looked up when updates run, so this may be called before the command is added.
void CFrameWnd::OnUpdateCommand(int id, std::function<void(QAction*)> update) { updates_[id] = std::move(update); }

void CFrameWnd::UpdateCommands(QMenu* menu) {
  for (auto& [id, update] : updates_) {
    QAction* a = FindCommand(id);
    if (!a || !update) continue;
    // Looks at the menu's direct items only; a submenu runs its own updates when it opens.
    if (menu && !menu->actions().contains(a)) continue;
    update(a);
  }
}

void CFrameWnd::AddFileCommands(QMenu* file, int recent) {
  file_menu_ = file;
  recent_size_ = recent;
  AddCommand(file, ID_FILE_NEW, "&New\tCtrl+N", [this] { OnFileNew(); }, QKeySequence::New);
  AddCommand(file, ID_FILE_OPEN, "&Open...\tCtrl+O", [this] { OnFileOpen(); }, QKeySequence::Open);
  AddCommand(file, ID_FILE_SAVE, "&Save\tCtrl+S", [this] { OnFileSave(); }, QKeySequence::Save);
  AddCommand(file, ID_FILE_SAVE_AS, "Save &As...", [this] { OnFileSaveAs(); });
  file->addSeparator();
  // Recent files are inserted before this second separator, which keeps them between the two and
  // above Exit.
  recent_anchor_ = file->addSeparator();
  AddCommand(file, ID_APP_EXIT, "E&xit", [this] { OnAppExit(); });
  if (CProfile* p = ProgramProfile()) recent_ = p->LoadRecentFiles(recent_size_);
  RebuildRecentMenu();
}

void CFrameWnd::AddBarCommands(QMenu* view, QToolBar* toolbar) {
  enum : int { kToolbar = 59392, kStatusBar = 59393 };
  // isHidden tells whether the bar itself was hidden; isVisible would also be false while the
  // frame is not yet shown.
  QAction* bar = AddCommand(view, kToolbar, "&Toolbar", [toolbar] { toolbar->setHidden(!toolbar->isHidden()); });
  bar->setCheckable(true);
  OnUpdateCommand(kToolbar, [toolbar](QAction* a) { a->setChecked(!toolbar->isHidden()); });
  QAction* status = AddCommand(view, kStatusBar, "&Status Bar", [this] { statusBar()->setHidden(!statusBar()->isHidden()); });
  status->setCheckable(true);
  OnUpdateCommand(kStatusBar, [this](QAction* a) { a->setChecked(!statusBar()->isHidden()); });
}

void CFrameWnd::AddToolButtons(QToolBar* toolbar, const std::vector<ToolButton>& buttons) {
  for (const ToolButton& b : buttons) {
    QAction* a = FindCommand(b.id);
    // An id without a command gets no button, and its separator is left out too.
    if (!a) continue;
    a->setIcon(style()->standardIcon(b.icon));
    a->setToolTip(b.tip);
    if (b.separator_before) toolbar->addSeparator();
    toolbar->addAction(a);
  }
}

void CFrameWnd::RebuildRecentMenu() {
  if (!file_menu_ || !recent_anchor_) return;
  for (QAction* a : recent_actions_) {
    // The id is read back from the name ("id57616" gives 57616) and removed before the delete, so
    // that FindCommand cannot return a dead action.
    commands_.erase(a->objectName().mid(2).toInt());
    delete a;
  }
  recent_actions_.clear();
  // With no recent file the list shows one disabled "Recent File" item.
  if (recent_.empty()) {
    QAction* a = new QAction("Recent File", file_menu_);
    a->setObjectName(QString("id%1").arg(ID_FILE_MRU_FILE1));
    a->setEnabled(false);
    file_menu_->insertAction(recent_anchor_, a);
    recent_actions_.push_back(a);
    return;
  }
  for (size_t i = 0; i < recent_.size(); ++i) {
    // The number goes in first, so a "%1" inside a path is not taken for a place to fill.
    QString text = QString("&%1 %2").arg(i + 1).arg(QString::fromStdString(recent_[i]));
    QAction* a = new QAction(text, file_menu_);
    int id = ID_FILE_MRU_FILE1 + int(i);
    a->setObjectName(QString("id%1").arg(id));
    // The action keeps an index, not a path. This holds because each change of recent_ is followed
    // by a rebuild of these actions.
    connect(a, &QAction::triggered, this, [this, i] { OpenRecent(i); });
    file_menu_->insertAction(recent_anchor_, a);
    recent_actions_.push_back(a);
    commands_[id] = a;
  }
}

void CFrameWnd::AddToRecentFileList(const std::string& path) {
  if (recent_size_ <= 0) return;
  std::error_code ec;
  // Makes one entry of different spellings: "/a/b/../c.svr" and "/a/c.svr" are the same text here.
  // Symbolic links are not followed.
  std::string full = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (CProfile* p = ProgramProfile()) {
    recent_ = p->AddRecentFile(full, recent_size_);
  } else {
    // Without a profile the list lives in memory only. Removing the path first moves a known file
    // to the front: opening c in a, b, c gives c, a, b.
    std::erase(recent_, full);
    recent_.insert(recent_.begin(), full);
    if (recent_.size() > size_t(recent_size_)) recent_.resize(size_t(recent_size_));
  }
  RebuildRecentMenu();
}

void CFrameWnd::OpenRecent(size_t index) {
  if (index >= recent_.size()) return;
  // A copy, since opening the file reorders recent_.
  std::string path = recent_[index];
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // A file that is gone leaves the list.
    plat::message_box("Failed to open document.", AppTitle(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    recent_.erase(recent_.begin() + long(index));
    if (CProfile* p = ProgramProfile()) p->SaveRecentFiles(recent_, recent_size_);
    RebuildRecentMenu();
    return;
  }
  OpenDocumentFile(path);
}

bool CFrameWnd::NewDocument() {
  // Asked before anything is reset, so a refusal leaves the document as it was.
  if (!document_->SaveModified()) return false;
  if (!document_->OnNewDocument()) return false;
  std::string name = template_.GetDocString(CDocTemplate::docName);
  document_->SetTitle(name.empty() ? "Untitled" : name);
  OnInitialUpdate();
  return true;
}

bool CFrameWnd::OpenDocumentFile(const std::string& path) {
  if (!document_->SaveModified()) return false;
  if (!document_->OnOpenDocument(path)) return false;
  // Reached only after a successful read, so a file that failed is not added to the list.
  AddToRecentFileList(path);
  OnInitialUpdate();
  return true;
}

bool CFrameWnd::OpenCommandLineFile(const std::string& path) {
  std::string reason;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
  } else {
    struct stat st {};
    // A directory can be opened for reading, so open alone would not catch it.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) reason = std::strerror(EISDIR);
    ::close(fd);
  }
  if (!reason.empty()) {
    plat::message_box("Unable to open " + path + ":  " + reason, AppTitle(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
  } else if (OpenDocumentFile(path)) {
    return true;
  }
  // The document is unmodified after a failed read, so New asks nothing.
  if (!NewDocument()) return false;
  // NewDocument may have given the template's document name, which is replaced here.
  document_->SetTitle("Untitled");
  return true;
}

void CFrameWnd::OnFileOpen() {
  CFileDialog dlg(true, template_.DefaultExtension(), {}, template_.Filter(), this);
  if (dlg.DoModal() != plat::IDOK) return;
  OpenDocumentFile(dlg.GetPathName());
}

void CFrameWnd::OnFileSave() { document_->DoFileSave(); }

void CFrameWnd::OnFileSaveAs() { document_->DoSave({}, true); }

void CFrameWnd::UpdateFrameTitle() {
  std::string doc = document_ ? document_->GetTitle() : std::string();
  std::string title = doc.empty() ? AppTitle() : doc + " - " + AppTitle();
  setWindowTitle(QString::fromStdString(title));
}

bool CFrameWnd::SaveBarState(const std::string& section) {
  CProfile* p = ProgramProfile();
  if (!p) return false;
  QByteArray state = saveState();
  return p->WriteProfileBinary(section, "BarState", std::vector<uint8_t>(state.begin(), state.end()));
}

bool CFrameWnd::LoadBarState(const std::string& section) {
  CProfile* p = ProgramProfile();
  auto data = p ? p->GetProfileBinary(section, "BarState") : std::nullopt;
  // With nothing stored the bars stay where the program put them.
  if (!data || data->empty()) return false;
  return restoreState(QByteArray(reinterpret_cast<const char*>(data->data()), qsizetype(data->size())));
}

void CFrameWnd::closeEvent(QCloseEvent* e) {
  if (!document_->SaveModified()) {
    // An ignored close event keeps the window open, which is how Cancel also stops Exit, since
    // that goes through close().
    e->ignore();
    return;
  }
  e->accept();
  if (quit_on_close_) QuitProgram(0);
}

void CFrameWnd::dragEnterEvent(QDragEnterEvent* e) {
  // Takes any drag with URLs; whether one is a local file is decided at the drop.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void CFrameWnd::dropEvent(QDropEvent* e) {
  for (const QUrl& url : e->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    e->acceptProposedAction();
    OpenDocumentFile(url.toLocalFile().toStdString());
    return;
  }
}

bool CFrameWnd::RestorePlacement(const std::string& section) {
  CProfile* p = ProgramProfile();
  if (!p) return false;
  const int left = p->GetProfileInt(section, "Left", -1);
  // Left alone decides whether a place is stored. A missing width or height reads as -1, and then
  // the window is moved but keeps its size.
  if (left == -1) return false;
  const int top = p->GetProfileInt(section, "Top", -1);
  const int width = p->GetProfileInt(section, "Width", -1);
  const int height = p->GetProfileInt(section, "Height", -1);
  move(left, top);
  if (width > 0 && height > 0) resize(width, height);
  return true;
}

void CFrameWnd::SavePlacement(const std::string& section) const {
  CProfile* p = ProgramProfile();
  if (!p || isMinimized()) return;
  const bool maximized = isMaximized();
  // A maximised window would report the maximised rectangle, so the stored normal one is left
  // alone.
  if (!maximized) {
    p->WriteProfileInt(section, "Left", x());
    p->WriteProfileInt(section, "Top", y());
    p->WriteProfileInt(section, "Width", width());
    p->WriteProfileInt(section, "Height", height());
  }
  p->WriteProfileInt(section, "Maximized", maximized ? 1 : 0);
}
