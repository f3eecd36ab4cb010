// The main window of a single-document desktop program (MFC's CFrameWnd with
// its document template): a QMainWindow that owns one document and carries
// the menu, tool and status bars.
//
// Commands: every menu item is an action with the command id of the original
// as its object name ("id57603"), so tests and devctl find it. A command's
// handler runs when it is chosen; its update handler (enabling, checks) runs
// each time a menu that holds it opens, and whenever UpdateCommands is
// called, so enabling always follows the current state.
//
// The File commands: New (57600), Open... (57601), Save (57603), Save As...
// (57604), the recent files (57616 on), Exit (57665). New, Open, closing and
// Exit first let the document ask whether to save changes. The title is
// "<document title> - <program title>" ("Untitled - Dova Client Manager").
// Closing the frame ends the program (QuitProgram) unless that is turned off.
#pragma once
#include <QKeySequence>
#include <QMainWindow>
#include <QStyle>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document.h"

class QMenu;
class QAction;
class QToolBar;

// Command ids of the framework's commands.
enum : int {
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_SAVE = 57603,
  ID_FILE_SAVE_AS = 57604,
  ID_FILE_MRU_FILE1 = 57616,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_HELP_FINDER = 57667,
};

class CFrameWnd : public QMainWindow {
  Q_OBJECT

 public:
  CFrameWnd(const std::string& template_string, std::unique_ptr<CDocument> document, QWidget* parent = nullptr);
  ~CFrameWnd() override;

  CDocument* GetActiveDocument() const { return document_.get(); }
  const CDocTemplate& GetDocTemplate() const { return template_; }
  // The program's title (the template's first field).
  std::string AppTitle() const { return template_.GetDocString(CDocTemplate::windowTitle); }

  // Menus and commands.
  QMenu* AddMenu(const QString& text, const QString& object_name = {});
  QMenu* AddSubMenu(QMenu* parent, const QString& text, const QString& object_name = {});
  QAction* AddCommand(QMenu* menu, int id, const QString& text, std::function<void()> handler = {},
                      const QKeySequence& key = {});
  QAction* FindCommand(int id) const;
  // A command's prompt as a string table holds it: the status-bar text, then
  // "\n" and the tool tip (the tool tip may be left out).
  void SetCommandPrompt(int id, const QString& prompt);
  void OnCommand(int id, std::function<void()> handler);
  void OnUpdateCommand(int id, std::function<void(QAction*)> update);
  // Runs every update handler (all menus, or the items of one).
  void UpdateCommands(QMenu* menu = nullptr);

  // The File commands (above) into `file`, with `recent` recent files.
  void AddFileCommands(QMenu* file, int recent);
  // The View menu's "&Toolbar" (59392) and "&Status Bar" (59393) commands,
  // each checked while its bar is shown and hiding or showing it.
  void AddBarCommands(QMenu* view, QToolBar* toolbar);
  // Buttons of commands on a tool bar: the style's icon, a tool tip, and a
  // separator before the button when asked.
  struct ToolButton {
    int id;
    QStyle::StandardPixmap icon;
    const char* tip;
    bool separator_before = false;
  };
  void AddToolButtons(QToolBar* toolbar, const std::vector<ToolButton>& buttons);

  // The framework's steps behind the File commands; each returns whether it
  // went through.
  bool NewDocument();
  bool OpenDocumentFile(const std::string& path);
  // Opens the file named on the program's command line. A file that cannot
  // be read is named in a box with the reason ("Unable to open PATH:  " and
  // the system's text), and the program goes on with a new document titled
  // "Untitled"; so it does after a file its document could not read (the
  // document has said why). The new document never takes the name of the
  // file that failed, so nothing asks to save over it. True when a document
  // is open (the file's or the new one); false when even the new one could
  // not be made.
  bool OpenCommandLineFile(const std::string& path);
  void OnFileNew() { NewDocument(); }
  void OnFileOpen();
  void OnFileSave();
  void OnFileSaveAs();
  void OnAppExit() { close(); }

  // Shows the document's title and the program's in the window title.
  void UpdateFrameTitle();
  // The recent files as the menu shows them, newest first.
  const std::vector<std::string>& RecentFiles() const { return recent_; }
  void AddToRecentFileList(const std::string& path);

  // The tool bars' places (docked side, order, floating) kept in a profile
  // section of the program's profile ("Settings\Toolbars"). Tool bars need
  // object names to be found again.
  bool SaveBarState(const std::string& section);
  bool LoadBarState(const std::string& section);

  // The window's place in the program's profile section `section`: the
  // values Left, Top, Width and Height (screen pixels, Left -1 while none is
  // stored) and Maximized (0 or 1). RestorePlacement moves and sizes the
  // window to a stored place and says whether one was stored;
  // SavePlacement stores the place unless the window is minimised, the
  // rectangle only while it is not maximised.
  bool RestorePlacement(const std::string& section);
  void SavePlacement(const std::string& section) const;

  // Whether closing the frame ends the program (default true).
  void SetQuitOnClose(bool quit) { quit_on_close_ = quit; }

  // Files dropped on the frame are opened, the first local file of a drop
  // only (one document at a time).
  void DragAcceptFiles() { setAcceptDrops(true); }

 protected:
  // Runs after every New and Open that went through, as the framework's
  // initial update of the views: a program brings its view up to the
  // document here.
  virtual void OnInitialUpdate() {}
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void RebuildRecentMenu();
  void OpenRecent(size_t index);

  CDocTemplate template_;
  std::unique_ptr<CDocument> document_;
  std::map<int, QAction*> commands_;
  std::map<int, std::function<void(QAction*)>> updates_;
  std::vector<QMenu*> menus_;
  QMenu* file_menu_ = nullptr;
  QAction* recent_anchor_ = nullptr;  // the separator after the recent files
  std::vector<QAction*> recent_actions_;
  std::vector<std::string> recent_;
  int recent_size_ = 0;
  bool quit_on_close_ = true;
};
