// The screen-format editor's view (form 132): the document's current host
// screen in a ScreenEditCtrl; below it the screen buttons "|<", "<<", ">>",
// ">|" and "&New", the screen counter "N of M" and the colour legend; inside
// a scrolling form sized for the screen. The view owns the terminal page
// window (page_wnd.h), made at the first initial update and kept, and
// carries the operations of the host screen and page commands that the main
// window's handlers call; the rules of those commands are in
// format_commands.h.
#pragma once
#include <QScrollArea>
#include <functional>

class CPageWnd;
class CPlomberDoc;
class QLabel;
class QPushButton;
class ScreenEditCtrl;
namespace plomber {
class HostScreen;
class ScreenGrid;
class TerminalPage;
}  // namespace plomber

class CHostView : public QScrollArea {
  Q_OBJECT

 public:
  // `send` runs a command of the main window (the page window's buttons);
  // `screen_commands` are first, previous, next, last and new screen,
  // `page_commands` the same for pages.
  CHostView(CPlomberDoc* doc, QWidget* parent, std::function<void(int)> send, const int (&screen_commands)[5],
            const int (&page_commands)[5]);

  // After each new or opened document: its first screen (a document without
  // screens gets one blank screen) becomes current.
  void OnInitialUpdate();
  // Shows another screen of the document and its first page (made when it
  // has none); the copied host field is forgotten.
  void ShowScreen(plomber::HostScreen* screen);
  // Lets the current screen go (the document's contents are deleted).
  void ReleaseScreen();
  plomber::HostScreen* Current() const { return current_; }
  ScreenEditCtrl* Control() const { return control_; }
  QLabel* Counter() const { return counter_; }
  QPushButton* Button(int index) const { return buttons_[index]; }
  CPageWnd* PageWnd() const { return page_wnd_; }
  // The form fits the control (after a resize or a font change).
  void SizeForm();
  void WriteCounter();

  // Host screen and page commands (their enable rules are the frame's).
  void OnDeleteScreen();
  void OnAddIdent();
  void OnRemoveIdent();
  void OnFindOnTerminal();
  void OnNewPage();
  void OnDeletePage();
  void OnPasteField();
  void OnTermDeleteField();
  void OnFindOnHost();
  void OnReplicatePage();
  void OnReorderFields();
  void OnSetScanKey();
  // The page key table (the document is not marked modified).
  void OnKeyboard();
  void OnFieldSummary();
  // Repaints both controls after a change of the model.
  void Refresh();

 private:
  void BuildLegend();
  void Modified();
  void DropOnPage(ScreenEditCtrl* from, int start, int end, int at);
  bool Ask(const char* question) const;

  CPlomberDoc* doc_;
  std::function<void(int)> send_;
  int page_commands_[5];
  QWidget* form_;
  ScreenEditCtrl* control_;
  QLabel* counter_;
  QPushButton* buttons_[5];
  QLabel* legend_[5];
  CPageWnd* page_wnd_ = nullptr;
  plomber::HostScreen* current_ = nullptr;
};
