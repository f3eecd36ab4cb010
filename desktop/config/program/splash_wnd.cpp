// The splash window (see splash_wnd.h).
#include "splash_wnd.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <filesystem>

#include "platform/clock.h"
#include "platform/machine.h"

// The pictures are the library's resources (corvala.qrc).
static void init_pictures() { Q_INIT_RESOURCE(corvala); }

namespace {

constexpr int kShowMs = 2000;  // device time
bool c_bShowSplashWnd = true;
CSplashWnd* c_pSplashWnd = nullptr;

bool marker_present(const char* name) {
  std::error_code ec;
  auto p = plat::map_path_in(std::filesystem::current_path(ec), name, ec);
  return p && std::filesystem::exists(*p, ec);
}

}  // namespace

void CSplashWnd::EnableSplashScreen(bool enable) { c_bShowSplashWnd = enable; }

CSplashWnd* CSplashWnd::Current() { return c_pSplashWnd; }

int CSplashWnd::PictureId() {
  if (marker_present("rfs.txt")) return 178;
  if (marker_present("compsee.txt")) return 180;
  return 170;
}

QPixmap CSplashWnd::Picture(int id) {
  init_pictures();
  return QPixmap(QString(":/corvala/splash%1.png").arg(id));
}

void CSplashWnd::ShowSplashScreen(QWidget* parent) {
  if (!c_bShowSplashWnd || c_pSplashWnd) return;
  // Once a run: a later frame (or call) shows none.
  c_bShowSplashWnd = false;
  QPixmap picture = Picture(PictureId());
  if (picture.isNull()) return;  // no picture, no splash; the start goes on
  c_pSplashWnd = new CSplashWnd(picture, parent);
  c_pSplashWnd->show();
  c_pSplashWnd->repaint();
}

CSplashWnd::CSplashWnd(const QPixmap& picture, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_bitmap(picture), timer_(new QTimer(this)) {
  setObjectName("CSplashWnd");
  setWindowTitle("Dova Client Manager Splash");
  setProperty("zelWindowClass", "CSplashWnd");
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::ArrowCursor);
  setFixedSize(m_bitmap.deviceIndependentSize().toSize());
  if (QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen()) {
    QRect area = screen->geometry();
    move(area.center() - rect().center());
  }
  // Two seconds of device time: a test that runs the clock slower keeps the
  // splash up longer.
  double scale = plat::clock::scale();
  int ms = scale > 0 ? int(kShowMs / scale) : kShowMs;
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &CSplashWnd::HideSplashScreen);
  timer_->start(ms);
}

CSplashWnd::~CSplashWnd() {
  if (c_pSplashWnd == this) c_pSplashWnd = nullptr;
}

void CSplashWnd::HideSplashScreen() {
  if (c_pSplashWnd == this) c_pSplashWnd = nullptr;
  timer_->stop();
  hide();
  QWidget* main = parentWidget();
  deleteLater();
  if (main) main->update();
}

void CSplashWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, m_bitmap);
}

bool CSplashWnd::PreTranslateAppMessage(QEvent* e) {
  if (!c_pSplashWnd) return false;
  switch (e->type()) {
    case QEvent::ShortcutOverride:
      // Taken, so that no shortcut fires: the key press that follows hides
      // the splash and goes nowhere.
      e->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
      c_pSplashWnd->HideSplashScreen();
      return true;
    default:
      return false;
  }
}
