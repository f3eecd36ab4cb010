// The 5250 capture program's view (CRondelView) on the capture shell's
// CEmulView, with the desktop build of the 5250 emulation: tn_open opens
// the TCP connection and the telnet client with the terminal type
// ("IBM-5291-1"), the session runs on it (sess_set_desktop) and its socket
// (sess_is_on) is what the shell's monitor waits on. The screen is the
// engine's own host screen copy (ps().cps: 24 x 80, 1920 cells, ASCII
// characters, the attribute plane and the input fields), which the
// workstation fills (p52_get_psds) as host records and keys change it; the
// view paints it and captures it, it keeps no copy of its own.
//
// Keys (RondelKeyOf): F1 to F12 are PF1 to PF12 (0x31 to 0x3C), with Shift
// PF13 to PF24 (0xB1 to 0xBC), Ctrl+F1 to F3 0x6C, 0x6E, 0x6B; the arrows
// the cursor keys 7, 5, 8, 6; a negated code (the Special Keys dialog) is
// that 5250 key; Backspace 9, Tab 0x18 (Shift 0x19), Enter (CR or LF) 0xF1,
// Escape 0xBD (CLEAR) through the key state machine (p52_key); printable
// characters 0x20 to 0x7E go into the current input field (p52_put_ch);
// every other key beeps. After each, io52_process sends what the key asked
// for and a screen change repaints.
//
// The Special Keys dialog (command 32774) is modeless; the view keeps the
// open one.
#pragma once
#include <string>

#include "emul_view.h"

class CSpecialKeysDlg;

class CRondelView : public CEmulView {
  Q_OBJECT

 public:
  static constexpr int ID_VIEW_SPECIAL_KEYS = 32774;

  CRondelView(CEmulDoc* doc, QWidget* parent = nullptr);
  ~CRondelView() override;

  void OnEmulKey(int code, int vk_flag) override;
  void SessionSettings() override;
  void OnHostData() override;
  void Snapshot() override;
  void OpenLink() override;
  int OpenHostSession(const char* address, int port, const char* terminal) override;
  int GetHostSocket() override;
  void CloseHostSession() override;

  // View > Special Keys...: opens the dialog centred, or activates the open
  // one.
  void OnSpecialKeys();
  CSpecialKeysDlg* SpecialKeysDialog() const { return m_pSpecialKeys; }

  // What a key does (the table above).
  struct Key {
    enum Kind { key, put, beep, none } kind = beep;
    int code = 0;  // key: the 5250 key code; put: the character
  };
  static Key RondelKeyOf(int code, int vk_flag, bool shift, bool ctrl);
  // A cell as the screen shows it: a cell without the visible bit is blank,
  // a visible underlined blank "_", a control character blank.
  static char ShownCell(uint8_t ch, uint8_t attr);

  // The screen rows as the view shows them (rows of the view's columns).
  QString ScreenText() const override;
  int SessionsLost() const { return lost_; }
  const std::string& TerminalType() const { return m_termType; }

 signals:
  // The host's records were taken (after the repaint).
  void HostDataTaken(int result);

 protected:
  void OnDraw(QPainter& p) override;

 private:
  CSpecialKeysDlg* m_pSpecialKeys = nullptr;
  std::string m_termType = "IBM-5291-1";
  int lost_ = 0;
};
