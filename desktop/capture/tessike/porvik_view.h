// The 3270 capture program's view (CPorvikView) on the capture shell's
// CEmulView, with the desktop build of the 3270 emulation: the LU session
// opens its own TCP connection (gcom_open; "diag/TN32sess.log"), the telnet
// layer runs on the engine's tcp_send and tcp_recv, and the session socket
// (hio_pollinfo) is what the shell's monitor waits on. The presentation
// space is the session's own (host records land in it), sized from the
// view's rows and columns at each Connect.
//
// Keys (PorvikKeyOf): F1 to F12 are PF1 to PF12, with Shift PF13 to PF24,
// Ctrl+F1 to F3 PA1 to PA3, Ctrl+F5 SysReq, Ctrl+F6 Clear; Enter (CR or
// LF) is ENTER, Tab and Shift+Tab the engine's local tab keys, Escape its
// local key 2 (Shift: Clear), Backspace takes back the last typed
// character; every other character goes into the type-ahead buffer (512
// characters; one more beeps and is dropped); every other virtual key
// beeps. A key of the table sends the typed characters (EBCDIC) with it
// through p_ids3270 and hio_snd.
//
// Panes: 59143 the LU state ("INACT", "UNOWN", "SSCP", "BIND", "PLU",
// "WAIT" while host data is read), 59144 the last host event.
#pragma once
#include <memory>
#include <string>

#include "emul_view.h"

struct tps_space;

class CMainFrame;

class CPorvikView : public CEmulView {
  Q_OBJECT

 public:
  static constexpr int TYPEAHEAD_MAX = 512;

  CPorvikView(CEmulDoc* doc, QWidget* parent = nullptr);
  ~CPorvikView() override;

  void OnEmulKey(int code, int vk_flag) override;
  void SessionSettings() override;
  void OnHostData() override;
  void Snapshot() override;
  void OpenLink() override;
  int OpenHostSession(const char* address, int port, const char* terminal) override;
  int GetHostSocket() override;
  void CloseHostSession() override;

  // What a key does (the table above).
  struct Key {
    enum Kind { send, backspace, type, beep } kind = beep;
    int code = 0;  // send: the AID or local key code
  };
  static Key PorvikKeyOf(int code, int vk_flag, bool shift, bool ctrl);
  static const char* LuStateText(int state);
  // The event pane's text of an engine event: "-ACTIV" when none was
  // pending, empty for host data and a write's completion; null for an
  // event the pane has no text for (it shows "?").
  static const char* EventText(int event);

  // The screen rows as the view shows them (ASCII, blanks for hidden and
  // control cells), without the typed characters.
  QString ScreenText() const override;
  const std::string& LuText() const { return m_luText; }
  const std::string& EventPaneText() const { return m_eventText; }
  int TypeAheadCount() const { return m_typeCount; }
  int SessionsLost() const { return lost_; }

 signals:
  // A host event was taken (after its panes and screen changes).
  void HostEvent(int event);

 protected:
  void OnDraw(QPainter& p) override;

 private:
  // Reads and processes the records waiting on the session, each with its
  // event; false when the session was found lost.
  bool ServiceHost();
  void TakeEvent();
  void ShowPanes();
  CMainFrame* Frame() const;

  std::string m_luText;
  std::string m_eventText;
  char m_typeAhead[TYPEAHEAD_MAX] = {};
  int m_typeCount = 0;
  std::unique_ptr<tps_space> copy_;  // the screen copy of Snapshot
  int lost_ = 0;
};
