// The VT and HP capture program's view (CVantleView) on the capture
// shell's CEmulView, with the desktop build of the VT/HP emulation (em.h)
// and the engine's telnet client over the program's own TCP layer
// (vantle_tcp.h).
//
// The emulation is the profile's "Emulation" (100 VT100, 220 VT220, 92
// HP 700/92; Session Settings changes it), or the configuration file's
// `emul` when a file is set; its terminal name ("VT100", "VT220",
// "HP-700/92") is the telnet terminal type. Connect loads the file (the VT
// build's loader): debug levels, the answerback (answerback.h), the
// emulation's options (field mask, single field, 8-bit controls, backspace,
// language, octal input, cursor), the emulation code; then starts the
// emulation on the engine's one screen, sized to the view's rows and
// columns, and opens the link.
//
// Keys (VantleKeyOf): a typed character goes to the emulation as that
// character's key; F1 to F12 are the function keys 28 to 39 (with Shift 40
// to 51), Ctrl+F1 to F3 the keys 83 to 85 (Find, Remove, Select), the
// arrows 6, 4, 7, 5 (left, up, right, down), the virtual key 0x7F the key
// 13; any other virtual key is no key and does nothing (no beep). The
// emulation gives the bytes (cursor and keypad modes, user-defined keys);
// they go through the telnet client; a short write is logged
// ("ERROR: write pty: errno=%d") and counted.
//
// Host data (message 2000): one read of at most 8192 bytes through the
// client, then the handled event; a read error closes the link with a
// beep; the data go to the emulation, whose reply (answerback, reports) is
// sent back.
//
// The screen is painted cell by cell from the emulation's own buffers: a
// blank with an attribute shows as "_", attribute 0x10 white on black.
// Snapshot writes the screen with the emulation's field scan, each field
// with attribute "40", rows of the screen's own width.
#pragma once
#include <QString>

#include "emul_view.h"

struct em_screen;

class CVantleView : public CEmulView {
  Q_OBJECT

 public:
  static constexpr int HOST_DATA_MAX = 8192;

  CVantleView(CEmulDoc* doc, QWidget* parent = nullptr);
  ~CVantleView() override;

  void OnEmulKey(int code, int vk_flag) override;
  void SessionSettings() override;
  void OnHostData() override;
  void Snapshot() override;
  void OpenLink() override;
  int OpenHostSession(const char* address, int port, const char* terminal) override;
  int GetHostSocket() override;
  void CloseHostSession() override;

  // The emulation's key code of a virtual key (0: no key).
  static int VantleKeyOf(int vk, bool shift, bool ctrl);
  // The terminal name of an emulation code ("" for an unknown code).
  static const char* TerminalName(int emulation);

  // The screen rows as the view shows them (NUL as blank).
  QString ScreenText() const override;
  // Write and read errors counted so far.
  int Errors() const;
  // The answerback text built at the last Connect.
  const char* Answerback() const;
  const em_screen& Screen() const;

 signals:
  // Host data was taken into the screen (after the repaint and the reply).
  void HostDataTaken();

 protected:
  void OnDraw(QPainter& p) override;

 private:
  void SetEmulation(int emulation);
  void Refresh();
  // Sends bytes through the telnet client; false (logged, counted) when
  // fewer were sent.
  bool Send(const uint8_t* data, int len);
};
