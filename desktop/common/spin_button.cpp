// The up-down control beside a number edit (see spin_button.h).
#include "spin_button.h"

#include <QLineEdit>
#include <algorithm>

CSpinButtonCtrl::CSpinButtonCtrl(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  // Only the arrows show: the text part is the buddy's.
  lineEdit()->setReadOnly(true);
  lineEdit()->hide();
  setFocusPolicy(Qt::NoFocus);
}

void CSpinButtonCtrl::SetRange(int lower, int upper) {
  lower_ = std::min(lower, upper);
  upper_ = std::max(lower, upper);
  pos_ = std::clamp(pos_, lower_, upper_);
}

int CSpinButtonCtrl::GetPos() const {
  if (buddy_) {
    bool ok = false;
    int v = buddy_->text().trimmed().toInt(&ok);
    if (ok) pos_ = std::clamp(v, lower_, upper_);
  }
  return pos_;
}

void CSpinButtonCtrl::stepBy(int steps) {
  // From the buddy's number; a text that is no number steps from the last
  // position.
  long long next = static_cast<long long>(GetPos()) + steps;
  pos_ = static_cast<int>(std::clamp<long long>(next, lower_, upper_));
  if (buddy_) buddy_->setText(QString::number(pos_));
}

QAbstractSpinBox::StepEnabled CSpinButtonCtrl::stepEnabled() const {
  if (!isEnabled()) return StepNone;
  int p = GetPos();
  StepEnabled e = StepNone;
  if (p < upper_) e |= StepUpEnabled;
  if (p > lower_) e |= StepDownEnabled;
  return e;
}
