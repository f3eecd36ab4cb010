// The screen-format editor's terminal page window "Terminal": a small
// modeless window beside the main window with the current terminal page of
// the current host screen in a ScreenEditCtrl, the page buttons "|<", "<<",
// ">>", ">|" and "New" and the page counter "N of M". The user cannot close
// it (its close button is left out and a close request is ignored). Its
// buttons run the main window's page commands (`send`), whose handlers call
// the operations here and those of format_commands.h.
#pragma once
#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class ScreenEditCtrl;
namespace plomber {
class HostScreen;
class TerminalPage;
}  // namespace plomber

class CPageWnd : public QDialog {
  Q_OBJECT

 public:
  // `send` runs a command of the main window: the page buttons' commands
  // are given in this order: first, previous, next, last, new.
  CPageWnd(QWidget* parent, std::function<void(int)> send, const int (&commands)[5]);

  // Shows the screen's first page (made when it has none) and sizes the
  // window; null shows nothing.
  void SetScreen(plomber::HostScreen* screen);
  void ShowPage(plomber::TerminalPage* page);
  plomber::HostScreen* Screen() const { return screen_; }
  plomber::TerminalPage* Current() const { return page_; }
  ScreenEditCtrl* Control() const { return control_; }
  QLabel* Counter() const { return counter_; }
  QPushButton* Button(int index) const { return buttons_[index]; }
  // The window fits the page (after a resize or a font change).
  void SizeWindow();
  // Every page of the screen to the terminal size.
  void ResizePages(int rows, int columns);
  void WriteCounter();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void reject() override {}

 private:
  ScreenEditCtrl* control_;
  QLabel* counter_;
  QPushButton* buttons_[5];
  plomber::HostScreen* screen_ = nullptr;
  plomber::TerminalPage* page_ = nullptr;
  // Places the window beside the main window (right of it when the screen
  // has room, else left of it), until the user moves it.
  void PlaceBeside();
  bool moved_ = false;
  bool placing_ = false;
};
