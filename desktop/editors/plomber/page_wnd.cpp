// The terminal page window (see page_wnd.h).
#include "page_wnd.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include "plomber_model.h"
#include "screen_edit_ctrl.h"

CPageWnd::CPageWnd(QWidget* parent, std::function<void(int)> send, const int (&commands)[5])
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      control_(new ScreenEditCtrl(this)),
      counter_(new QLabel(this)) {
  setObjectName("dialog131");
  setWindowTitle("Terminal");
  setModal(false);
  control_->setObjectName("id1000");
  counter_->setObjectName("id1011");
  static const char* const kTexts[5] = {"|<", "<<", ">>", ">|", "New"};
  static const int kIds[5] = {32778, 32780, 32779, 32781, 32782};
  for (int i = 0; i < 5; ++i) {
    buttons_[i] = new QPushButton(kTexts[i], this);
    buttons_[i]->setObjectName(QString("id%1").arg(kIds[i]));
    buttons_[i]->setAutoDefault(false);
    buttons_[i]->setFixedWidth(i == 4 ? 44 : 30);
    connect(buttons_[i], &QPushButton::clicked, this, [send, id = commands[i]] { send(id); });
  }
}

void CPageWnd::closeEvent(QCloseEvent* e) { e->ignore(); }

void CPageWnd::SetScreen(plomber::HostScreen* screen) {
  screen_ = screen;
  if (!screen) {
    control_->Detach();
    page_ = nullptr;
    counter_->clear();
    return;
  }
  if (screen->PageCount() == 0) screen->AddPage();
  ShowPage(screen->NextPage(nullptr));
}

void CPageWnd::ShowPage(plomber::TerminalPage* page) {
  control_->Detach();
  page_ = page;
  if (page) control_->Attach(page);
  WriteCounter();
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
  for (auto& p : screen_->Pages())
    if (p.get() == page_) control_->Resize(rows, columns);
    else p->Resize(rows, columns);
  SizeWindow();
}
