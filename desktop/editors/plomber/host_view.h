// The screen-format editor's view (first form): the document's current host
// screen in a ScreenEditCtrl with the screen counter "N of M" below it,
// inside a scrolling form sized for the screen. The terminal page window and
// the rest of the host view's form (navigation buttons, colour legend) are
// not here yet.
#pragma once
#include <QScrollArea>

class CPlomberDoc;
class QLabel;
class ScreenEditCtrl;
namespace plomber {
class HostScreen;
}

class CHostView : public QScrollArea {
  Q_OBJECT

 public:
  CHostView(CPlomberDoc* doc, QWidget* parent);

  // After each new or opened document: its first screen (a document without
  // screens gets one blank screen) becomes current.
  void OnInitialUpdate();
  // Shows another screen of the document (its first page is made when it
  // has none); the copied host field is forgotten.
  void ShowScreen(plomber::HostScreen* screen);
  // Lets the current screen go (the document's contents are deleted).
  void ReleaseScreen();
  plomber::HostScreen* Current() const { return current_; }
  ScreenEditCtrl* Control() const { return control_; }
  QLabel* Counter() const { return counter_; }
  // The form fits the control (after a resize or a font change).
  void SizeForm();

 private:
  void WriteCounter();

  CPlomberDoc* doc_;
  QWidget* form_;
  ScreenEditCtrl* control_;
  QLabel* counter_;
  plomber::HostScreen* current_ = nullptr;
};
