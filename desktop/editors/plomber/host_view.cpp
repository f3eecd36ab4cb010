// The screen-format editor's view (see host_view.h).
#include "host_view.h"

#include <QLabel>

#include "plomber_doc.h"
#include "screen_edit_ctrl.h"

CHostView::CHostView(CPlomberDoc* doc, QWidget* parent)
    : QScrollArea(parent), doc_(doc), form_(new QWidget), control_(new ScreenEditCtrl(form_)),
      counter_(new QLabel(form_)) {
  setObjectName("view");
  form_->setObjectName("form132");
  counter_->setObjectName("id1011");
  setWidget(form_);
  setWidgetResizable(false);
  control_->on_change = [this] { doc_->SetModifiedFlag(); };
  doc_->before_delete_contents = [this] { ReleaseScreen(); };
}

void CHostView::OnInitialUpdate() {
  plomber::HostScreen* first = doc_->NextScreen(nullptr);
  if (!first) first = doc_->AddScreen();
  ShowScreen(first);
}

void CHostView::ShowScreen(plomber::HostScreen* screen) {
  control_->Detach();
  current_ = screen;
  plomber::Shared().copied_field = nullptr;
  if (!screen) return;
  if (screen->PageCount() == 0) screen->AddPage();
  control_->Attach(screen);
  WriteCounter();
  SizeForm();
}

void CHostView::ReleaseScreen() {
  control_->Detach();
  current_ = nullptr;
  counter_->clear();
}

void CHostView::WriteCounter() {
  int index = 1;
  for (auto* s = doc_->NextScreen(nullptr); s && s != current_; s = doc_->NextScreen(s)) ++index;
  counter_->setText(QString("%1 of %2").arg(index).arg(doc_->ScreenCount()));
  counter_->adjustSize();
}

void CHostView::SizeForm() {
  control_->SizeToGrid();
  counter_->move(10, control_->y() + control_->height() + 10);
  form_->resize(control_->x() + control_->width() + 20, counter_->y() + counter_->height() + 10);
}
