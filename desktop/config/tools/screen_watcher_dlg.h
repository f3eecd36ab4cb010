// The Screen Watcher (Tools > Screen Watcher...): the address dialog and
// the watcher dialog with its screen window.
//
// CWatcherAddressDlg asks for the terminal's address (kept in the profile
// value Settings\ScreenWatcherIP by the caller, RunScreenWatcher).
// CScreenWatcherDlg registers itself with the terminal's control socket
// (UDP 1802) from an unbound UDP socket and keeps a copy of the terminal's
// screen (WatcherPlanes) that CWatcherScreen paints. The receiver thread
// waits one second at a time for a datagram until the halt flag is set; it
// changes the planes under a lock and tells the window thread by queued
// signals, which repaints, shows the status and the size and every message
// box. After 30 applied views it sends a keep-alive. Closing (Cancel, the
// close box, or the terminal's view 3) sends the stop request, sets the
// halt flag and joins the receiver.
//
// The screen font is a LOGFONT-shaped record kept in the profile section
// Settings\ScreenWatcher\Font (fourteen values); the fields a QFont has no
// use for are kept as read and written back with the rest.
#pragma once
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dialog.h"
#include "watcher_planes.h"

namespace Ui {
class WatcherAddressDlg;
class ScreenWatcherDlg;
}  // namespace Ui

class CWatcherAddressDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CWatcherAddressDlg(QWidget* parent = nullptr);
  ~CWatcherAddressDlg() override;

  std::string m_address;
  uint32_t Address() const { return address_; }  // host order, after OK

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  std::unique_ptr<Ui::WatcherAddressDlg> ui_;
  uint32_t address_ = 0;
};

// The screen font as the profile keeps it.
struct WatcherFont {
  std::string faceName;  // at most 31 characters
  int charSet = 0, clipPrecision = 0, escapement = 0, height = 0, italic = 0, orientation = 0, outPrecision = 0,
      pitchAndFamily = 0, quality = 0, strikeOut = 0, underline = 0, weight = 0, width = 0;

  // From the profile; nullopt-like: faceName empty when the profile has none.
  static WatcherFont Load();
  // Keeps it in the profile; false after the box that names the cause when
  // the store does not take it.
  bool Save() const;
  // "courier new", 14 points at `dpi`, fixed pitch.
  static WatcherFont Default(int dpi);
  QFont ToQFont() const;
  // The font a person chose: the face, height, weight and effects taken
  // from it, the other fields kept.
  void Take(const QFont& font, int dpi);
};

class CScreenWatcherDlg;

// The child window that shows the screen (control id 1000).
class CWatcherScreen : public QWidget {
  Q_OBJECT

 public:
  explicit CWatcherScreen(CScreenWatcherDlg* owner);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CScreenWatcherDlg* owner_;
};

class CScreenWatcherDlg : public CDialog {
  Q_OBJECT

 public:
  // `address`: the watched terminal, host order. `port`: its control port
  // (1802; tests give another).
  explicit CScreenWatcherDlg(uint32_t address, QWidget* parent = nullptr, uint16_t port = kTermControlPort);
  ~CScreenWatcherDlg() override;

  // Draws the screen into the screen window (its paint event).
  void PaintScreen(QPainter& painter);
  // Takes a chosen font (what "&Font..." does after the font dialog's OK).
  void ApplyFont(const QFont& font);

  // For tests and devctl: the visible rows, the beeps, the views counted.
  std::vector<std::string> ScreenLines() const;
  int Beeps() const { return beeps_; }
  int UpdateCount() const;
  const WatcherFont& Font() const { return m_font; }
  bool ReceiverRunning() const { return receiving_; }

 signals:
  void viewsApplied(bool firstSize);
  void receiverMessage(QString text);
  void closeRequested();
  void socketFailed(int error);

 protected:
  void OnInitDialog() override;
  void OnCancel() override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void SendRequest(WatcherCommand command);
  bool SendNow(WatcherCommand command, int* error);
  void WatcherThread();
  bool ReceiveUpdate();
  bool DispatchUpdate(uint8_t view, const uint8_t* data, size_t length);
  void OnViewsApplied(bool firstSize);
  void OnChooseFont();
  void Refresh();
  void ResizeScreen();
  void ShowSize();

  std::unique_ptr<Ui::ScreenWatcherDlg> ui_;
  CWatcherScreen* m_screen = nullptr;
  WatcherFont m_font;
  uint32_t m_address;
  uint16_t port_;
  int m_socket = -1;
  std::atomic<bool> m_halt{false};
  std::atomic<bool> socketClosed_{false};
  std::atomic<bool> receiving_{false};
  std::thread m_receiver;
  mutable std::mutex lock_;  // the planes and the update count
  WatcherPlanes planes_;
  int m_updateCount = 0;
  int beeps_ = 0;
  bool closing_ = false;
};

// Tools > Screen Watcher...: the address dialog, the profile value, then the
// watcher, modally.
void RunScreenWatcher(QWidget* parent);
