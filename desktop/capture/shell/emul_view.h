// The base view of the capture programs (CEmulView): the host connection,
// its monitor thread, the Session Settings dialog, the screen font and the
// keyboard, on a scroll area that the derived view paints cell by cell.
//
// A derived view (one per capture program) supplies the six steps' program
// parts: OnEmulKey (a typed character, flag 0, or a released key's
// virtual-key code, flag 1), OnHostData (message 2000: data waits on the
// host socket), Snapshot (builds the screen entry, appends it and calls this
// base step), and the session routines OpenHostSession, GetHostSocket and
// CloseHostSession; OpenLink and CloseLink run the connection around them,
// SessionSettings the dialog.
//
// Keys: a key press with text gives its characters (Enter "\r", Tab, Escape,
// Backspace as their control characters) as flag-0 keys, unless Alt is held
// (a system key); Shift+Tab gives a
// Tab with Shift held. A key release gives the virtual key by the rule of
// emul_keys.h. The modifiers of the key being handled are kept
// (ShiftHeld, CtrlHeld), also for the frame's F10 accelerator. Tab stays in
// the view.
//
// Profile (section "Settings"): "Host Address", "Host Port", "Rows",
// "Columns", "Config File", "Emulation". The screen font is DejaVu Sans
// Mono at 12 pixels; cell (row, column) sits at column x character width,
// row x character height; the scroll size is columns x rows cells. The view
// publishes its screen text in the property "zelText" (rows as lines), so
// that `devctl get TITLE CEmulView` reads what it shows.
#pragma once
#include <QAbstractScrollArea>
#include <QFont>
#include <functional>
#include <string>

#include "host_monitor.h"

class CEmulDoc;
class QPainter;

class CEmulView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Message 2000 of the monitor.
  static constexpr int WM_HOSTDATA = 2000;

  CEmulView(CEmulDoc* doc, QWidget* parent = nullptr);
  ~CEmulView() override;

  CEmulDoc* GetDocument() const { return doc_; }

  // The six steps.
  virtual void OnEmulKey(int code, int vk_flag) = 0;
  virtual void SessionSettings();
  virtual void OnHostData() = 0;
  virtual void Snapshot();
  virtual void CloseLink();
  virtual void OpenLink();

  // The session routines of the program's TCP or session layer.
  virtual int OpenHostSession(const char* address, int port, const char* terminal) = 0;
  virtual int GetHostSocket() = 0;
  virtual void CloseHostSession() = 0;

  bool IsConnected() const { return m_bConnected; }
  // The screen rows as the view shows them (rows of the view's columns).
  virtual QString ScreenText() const { return {}; }
  // The modifiers of the key being handled.
  bool ShiftHeld() const { return (mods_ & Qt::ShiftModifier) != 0; }
  bool CtrlHeld() const { return (mods_ & Qt::ControlModifier) != 0; }
  // The F10 accelerator (command 32775): the virtual key F10.
  void OnF10Accelerator();
  // A keyboard message sent to the frame's window from outside (devctl
  // send): WM_CHAR gives the character (wparam, low byte) as a flag-0 key;
  // WM_KEYUP gives the virtual key (wparam) as a flag-1 key by the release
  // rule of emul_keys.h, with the scan code from bits 16 to 23 of lparam.
  // Messages carry no modifier state: Shift and Ctrl count as up. Returns
  // 1 when the message was a keyboard message.
  int OnKeyMessage(uint32_t msg, uint64_t wparam, int64_t lparam);
  // Sounds the bell (and counts it).
  void Beep();
  int Beeps() const { return beeps_; }
  // The monitor (tests look at it).
  const CHostMonitor& Monitor() const { return monitor_; }

  // Reads the profile's values into the members (at creation; Session
  // Settings stores them).
  void LoadProfile();

  // The cell size of the screen font.
  int CharWidth() const { return cw_; }
  int CharHeight() const { return ch_; }
  const QFont& ScreenFont() const { return font_; }

  // Members (the order of the original's).
  std::string m_hostAddress;
  std::string m_hostPort = "23";
  bool m_bConnected = false;
  char m_termName[10] = {};
  int m_nRows = 24;
  int m_nColumns = 80;
  int m_nEmulation = 100;
  std::string m_configFile;
  int m_caretX = 0, m_caretY = 0;

 signals:
  // The connection opened or closed (the frame updates its commands).
  void LinkChanged();

 protected:
  // OnHostData has taken the waiting data: the monitor may wait again.
  void HostDataHandled() { monitor_.SetHandled(); }
  // Paints the screen (viewport coordinates already moved by the scroll).
  virtual void OnDraw(QPainter& p) = 0;
  // Publishes the screen's rows for devctl's `get` (property zelText).
  void SetScreenText(const QString& rows);
  // Publishes ScreenText() and repaints.
  void Refresh();
  // Rows of text: `cells` characters, cell(i) each, m_nColumns to a row,
  // joined by line feeds.
  QString RowsText(int cells, const std::function<char(int)>& cell) const;
  // Sets the scroll size from rows, columns and the font.
  void UpdateScrollSize();

  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;
  bool focusNextPrevChild(bool) override { return false; }
  void resizeEvent(QResizeEvent* e) override;

 private:
  void HostMessage(unsigned generation);
  CEmulDoc* doc_;
  CHostMonitor monitor_;
  unsigned generation_ = 0;  // a message of an older connection is dropped
  Qt::KeyboardModifiers mods_;
  QFont font_;
  int cw_ = 8, ch_ = 12;
  int beeps_ = 0;
};
