// The splash window of the configuration manager: a picture shown centred on
// the screen for two seconds (device time, the platform clock) while the
// main frame is made.
//
// The picture is chosen by marker files in the current folder: 178 when
// rfs.txt is there, else 180 when compsee.txt is, else 170. Only 170 ships
// (the program's own drawing); without its picture no splash is shown and
// the start goes on. The first key or mouse press anywhere in the program
// hides the splash and is swallowed (PreTranslateAppMessage, which the
// application gives the first look at every input event). A run shows the
// splash once at most.
#pragma once
#include <QPixmap>
#include <QWidget>

class QTimer;

class CSplashWnd : public QWidget {
  Q_OBJECT

 public:
  // Whether the splash may be shown (the command line decides).
  static void EnableSplashScreen(bool enable);
  // Shows the splash over `parent` when allowed and none is up.
  static void ShowSplashScreen(QWidget* parent);
  // True (the event is swallowed) when a splash is up and `e` is a key or
  // mouse-button press: the splash is hidden.
  static bool PreTranslateAppMessage(QEvent* e);
  // The splash while it exists.
  static CSplashWnd* Current();
  // The picture a marker set gives: 170, 178 or 180.
  static int PictureId();
  // The picture of an id; null when it is not available.
  static QPixmap Picture(int id);

  void HideSplashScreen();

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  CSplashWnd(const QPixmap& picture, QWidget* parent);
  ~CSplashWnd() override;

  QPixmap m_bitmap;
  QTimer* timer_;
};
