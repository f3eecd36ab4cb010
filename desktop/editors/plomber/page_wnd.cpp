// The terminal page window (see page_wnd.h).
#include "page_wnd.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QScreen>
#include <algorithm>
#include <QLabel>
#include <QPushButton>

#include "plomber_model.h"
#include "screen_edit_ctrl.h"

// Shows one terminal page at a time in a ScreenEditCtrl and keeps the window beside its parent.
// SetScreen chooses the host screen and passes its first page to ShowPage, which swaps the page in
// the control, then rewrites the counter and fits the window. The buttons change no page
// themselves: a click only hands a command id to `send`. Showing the window and events of the
// parent place it again until moved_ is set.
CPageWnd::CPageWnd(QWidget* parent, std::function<void(int)> send, const int (&commands)[5])
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      control_(new ScreenEditCtrl(this)),
      counter_(new QLabel(this)) {
  setObjectName("dialog131");
  setWindowTitle("Terminal");
  setModal(false);
  control_->setObjectName("id1000");
  control_->SetFieldName("The terminal page");
  counter_->setObjectName("id1011");
  static const char* const kTexts[5] = {"|<", "<<", ">>", ">|", "New"};
  static const int kIds[5] = {32778, 32780, 32779, 32781, 32782};
  for (int i = 0; i < 5; ++i) {
    buttons_[i] = new QPushButton(kTexts[i], this);
    buttons_[i]->setObjectName(QString("id%1").arg(kIds[i]));
    buttons_[i]->setAutoDefault(false);
    buttons_[i]->setFixedWidth(
        std::max(i == 4 ? 44 : 30, buttons_[i]->fontMetrics().horizontalAdvance(kTexts[i]) + 14));
    // The lambda holds its own copies of `send` and the id, so the caller's array may go once the
    // constructor returns.
    connect(buttons_[i], &QPushButton::clicked, this, [send, id = commands[i]] { send(id); });
  }
  // The window stands beside the main window, where it hides nothing of it.
  if (parent) parent->installEventFilter(this);
}

void CPageWnd::closeEvent(QCloseEvent* e) { e->ignore(); }

void CPageWnd::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!moved_) PlaceBeside();
}

void CPageWnd::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  // A move of the user's own is kept.
  if (!placing_ && e->spontaneous()) moved_ = true;
}

bool CPageWnd::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && !moved_ && isVisible() &&
      (e->type() == QEvent::Show || e->type() == QEvent::Resize || e->type() == QEvent::Move))
    PlaceBeside();
  return QDialog::eventFilter(watched, e);
}

void CPageWnd::PlaceBeside() {
  QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  if (!main || !main->isVisible()) return;
  QScreen* screen = main->screen();
  QRect room = screen ? screen->availableGeometry() : QRect();
  QRect frame = main->frameGeometry();
  QSize own = frameGeometry().size();
  constexpr int kGap = 8;
  // Right of the main window, else left of it, else at the screen's right
  // edge; the top edges in line.
  int x = frame.right() + 1 + kGap;
  // QRect::right() is the last pixel inside, hence the + 1. With a screen 0 to 1919 and a main
  // frame 200 to 1599, x is 1608: a width of 300 ends at 1908 and fits, while 400 gives left =
  // -208, so x becomes 1520 and overlaps the main window.
  if (!room.isEmpty() && x + own.width() > room.right() + 1) {
    int left = frame.left() - kGap - own.width();
    x = left >= room.left() ? left : room.right() + 1 - own.width();
  }
  int y = frame.top();
  // The inner max keeps the upper bound from falling below room.top(), which std::clamp requires;
  // a window taller than the screen starts at its top.
  if (!room.isEmpty()) y = std::clamp(y, room.top(), std::max(room.top(), room.bottom() + 1 - own.height()));
  // Keeps moveEvent from taking this move for the user's and ending the placement.
  placing_ = true;
  move(x, y);
  placing_ = false;
}

void CPageWnd::SetScreen(plomber::HostScreen* screen) {
  screen_ = screen;
  if (!screen) {
    control_->Detach();
    page_ = nullptr;
    counter_->clear();
    return;
  }
  if (screen->PageCount() == 0) screen->AddPage()->implicit = true;
  ShowPage(screen->NextPage(nullptr));
}

void CPageWnd::ShowPage(plomber::TerminalPage* page) {
  control_->Detach();
  page_ = page;
  if (page) control_->Attach(page);
  WriteCounter();
  // Comes after WriteCounter, because the width depends on the counter's new size.
  SizeWindow();
}

void CPageWnd::WriteCounter() {
  if (!screen_ || !page_) return;
  int index = 1;
  for (auto* p = screen_->NextPage(nullptr); p && p != page_; p = screen_->NextPage(p)) ++index;
  counter_->setText(QString("%1 of %2").arg(index).arg(screen_->PageCount()));
  counter_->adjustSize();
}

void CPageWnd::SizeWindow() {
  control_->SizeToGrid();
  const int below = control_->y() + control_->height() + 8;
  int x = control_->x();
  for (QPushButton* b : buttons_) {
    b->move(x, below);
    x += b->width() + 4;
  }
  counter_->move(x + 6, below + 4);
  setFixedSize(std::max(control_->x() + control_->width() + 10, counter_->x() + counter_->width() + 10),
               below + buttons_[0]->sizeHint().height() + 8);
}

void CPageWnd::ResizePages(int rows, int columns) {
  if (!screen_) return;
  // The shown page is resized through its control, which holds its cells while it is attached; the
  // others are changed directly.
  for (auto& p : screen_->Pages())
    if (p.get() == page_) control_->Resize(rows, columns);
    else p->Resize(rows, columns);
  SizeWindow();
}
