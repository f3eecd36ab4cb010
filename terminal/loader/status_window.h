// The status windows of the loader and the installer.
//
// StatusText is what StatusPrint does with one formatted text: a text
// holding a slash is a progress report "a/b" that moves the progress bar to
// a / b x 100 (nothing when b is 0) and writes no text; any other text is
// widened, each CR and each LF becomes CR LF, and it is appended to the
// window's text buffer (128 wide characters with the terminator) when it
// fits, else it replaces it.
//
// StatusWindow is one modeless dialog on the process's GUI thread:
// "Kavadrop" (a read-only edit control id104 and a progress bar id108) for
// the loader's over-the-air load, "Dova Client Startup" ("Processing Files /
// Please wait...") for the installer. It is also a window endpoint of class
// "Dialog" titled like the dialog, so devctl finds it and a WM_CLOSE posted
// to it closes it. Opening and closing wait for the dialog at most 5 s; a
// window that does not come is reported and the caller goes on without it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/window.h"

namespace loader {

class StatusText {
 public:
  static constexpr size_t kBufferChars = 128;  // with the terminator
  static constexpr size_t kFormatChars = 128;  // formatted text, with the terminator

  struct Effect {
    std::optional<int> progress;  // new position of the bar
    bool text_changed = false;
  };
  // Applies one formatted text (already cut to 127 characters).
  Effect apply(const std::string& text);
  const std::u16string& text() const { return buffer_; }
  void clear() { buffer_.clear(); }

 private:
  std::u16string buffer_;
};

class StatusWindow {
 public:
  enum class Kind { load, startup };
  static constexpr uint32_t kWaitMs = 5000;

  StatusWindow();
  ~StatusWindow();  // closes
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  enum class Opened { yes, no_thread, no_window };
  // Opens the dialog and waits until it exists. Shows "Failed to create
  // status window thread!" (caption "Fatal Error!") when the GUI thread
  // cannot run (no_thread), and "Failed to create status window" when the
  // dialog cannot be made (no_window, as when it does not come in time).
  Opened open(Kind kind);
  // Posts the close request and waits until the dialog is gone.
  void close();
  bool is_open() const;
  plat::win::Hwnd hwnd() const;

  // The load window's edit text and progress bar (sent to the GUI thread).
  void set_text(const std::u16string& text);
  void set_progress(int percent);

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace loader
