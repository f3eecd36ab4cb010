// The Special Keys dialog of the 5250 capture program (CSpecialKeysDlg,
// dialog 133, "Special Keys"): a modeless palette of the 5250 keys that a
// PC keyboard lacks. Each button hands its 5250 key to the view as the
// negated code with the virtual-key flag (OnEmulKey(-code, 1)) and gives
// the keyboard focus back to the screen; Cancel, Escape or the close box
// destroys the dialog (Closed tells the view, which clears its pointer).
#pragma once
#include "dialog.h"

class CEmulView;

class CSpecialKeysDlg : public CDialog {
  Q_OBJECT

 public:
  // The buttons: control id, caption, 5250 key code.
  struct Button {
    int id;
    const char* text;
    int code;
  };
  static constexpr int kButtons = 14;
  static const Button kTable[kButtons];

  CSpecialKeysDlg(CEmulView* view, QWidget* parent);
  // Shows the dialog centred over its parent window and activates it.
  void ShowCentred();

 signals:
  // The dialog is going away (deleted later).
  void Closed();

 protected:
  void OnCancel() override;

 private:
  void Send(int code);
  CEmulView* view_;
  bool closing_ = false;
};
