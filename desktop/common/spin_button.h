// An up-down control beside a number edit (its buddy), as the editors
// use it (MFC's CSpinButtonCtrl): the arrows (and the Up and Down keys, and the
// wheel) step the number in the buddy within the control's range, starting
// from the number the buddy holds; the buddy itself still takes any text.
// The control is only its two arrows: it has no text of its own.
#pragma once
#include <QAbstractSpinBox>

class QLineEdit;

class CSpinButtonCtrl : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit CSpinButtonCtrl(QWidget* parent = nullptr);
  void SetBuddy(QLineEdit* buddy) { buddy_ = buddy; }
  QLineEdit* GetBuddy() const { return buddy_; }
  void SetRange(int lower, int upper);
  int GetLower() const { return lower_; }
  int GetUpper() const { return upper_; }
  // The number the buddy holds (within the range), or the last position.
  int GetPos() const;

  void stepBy(int steps) override;

 protected:
  StepEnabled stepEnabled() const override;

 private:
  QLineEdit* buddy_ = nullptr;
  int lower_ = 0, upper_ = 100;
  mutable int pos_ = 0;
};
