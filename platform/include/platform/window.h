// Window endpoints: windows that other code finds by class and title and
// talks to with window messages, within a process and between the processes
// of one machine.
//
// A window here is an endpoint: a handle (Hwnd), a class name, a title, a
// parent and a handler that receives messages on the process's GUI thread
// (gui.h). A window may be drawn by a Qt widget (attach_widget), or be a
// hidden window that only receives messages. Every window is registered in
// "<machine>/.machine/windows/" as a small record (<hwnd>.win), and every
// process that has windows listens on one unix-domain socket there
// (<pid>.sock); messages for a window of another process travel over that
// socket. A record whose process has ended (or is a zombie, or is another
// process that reuses the pid) is dead: finding windows skips it and removes
// it, so a killed program's windows disappear from find_window.
//
// Messages are (msg, wparam, lparam) plus an optional data blob that crosses
// processes (WM_COPYDATA carries its bytes there, and its dwData in lparam).
// A pointer in wparam or lparam means something only inside its process.
//   - send_message waits for the handler's result (and the reply blob it may
//     fill in), at most a time-out; a GUI thread that sends keeps handling
//     messages sent to it meanwhile, so two windows that send to each other
//     do not lock up.
//   - post_message queues the message; the posts of one sender reach a
//     window in the order they were posted.
// Handles are machine-wide: the high 32 bits are the owning pid, the low 32
// a number within the process, so a handle passed in a message to another
// process still names the same window there.
//
// Registered messages: register_window_message gives every process of a
// machine the same number (0xC000..0xFFFF) for a name (case ignored), kept
// in "<machine>/.machine/window_messages" under a file lock.
//
// Timers: set_timer delivers WM_TIMER (wparam = the timer id) to the
// window's handler on the GUI thread every period; periods are device time
// (the clock's scale applies). Timers end with kill_timer or the window.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"
#include "platform/wintypes.h"

class QWidget;

namespace plat::win {

using Hwnd = uint64_t;

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_ENABLE = 0x000A;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_SETTINGCHANGE = 0x001A;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;
constexpr uint32_t WA_ACTIVE = 1;  // wparam of WM_ACTIVATE

// Default time-out of send_message (real milliseconds).
constexpr uint32_t kSendTimeoutMs = 30000;

struct Message {
  Hwnd hwnd = 0;
  uint32_t msg = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
  std::string data;   // blob sent with the message (WM_COPYDATA), may be empty
  bool sent = false;  // true for send_message, false for posts and timers
  std::string reply;  // a handler of a sent message may fill this in
};
// Runs on the GUI thread; the result is what send_message returns.
using Handler = std::function<int64_t(Message&)>;

struct WindowSpec {
  std::string class_name;
  std::string title;
  Hwnd parent = 0;  // 0: a top-level window
};

struct WindowInfo {
  Hwnd hwnd = 0;
  Hwnd parent = 0;
  pid_t pid = 0;
  std::string class_name;
  std::string title;
  RECT rect;  // screen rectangle as the owner declared it (set_window_rect)
};

// Registers a window of this process in the current machine. Any thread.
// Returns 0 when no machine folder is set or the record cannot be written.
PLAT_API Hwnd create_window(const WindowSpec& spec, Handler handler);
// Removes a window of this process (its record, its timers, and its child
// windows of this process). Messages for it are then dropped.
PLAT_API bool destroy_window(Hwnd hwnd);
// Names the widget that draws a window (for grab_window_png, foreground and
// show). When the widget is destroyed, the window is destroyed with it. Call
// on the GUI thread.
PLAT_API void attach_widget(Hwnd hwnd, QWidget* widget);
// The widget attached to a window of this process; null for a window of
// another process or without widget. Call on the GUI thread.
PLAT_API QWidget* window_widget(Hwnd hwnd);
// Changes a window's title (its record too).
PLAT_API bool set_window_text(Hwnd hwnd, std::string_view title);

// A live window of the machine, nullopt when there is none with that handle.
PLAT_API std::optional<WindowInfo> window_info(Hwnd hwnd);
PLAT_API bool is_window(Hwnd hwnd);
// Every live window of the machine in the order they were created.
PLAT_API std::vector<WindowInfo> list_windows();
// The first live window whose class and title match (case ignored); a
// nullopt class or title matches any. 0 when none.
PLAT_API Hwnd find_window(std::optional<std::string_view> class_name, std::optional<std::string_view> title);
// Children of `parent` in creation order; parent 0 gives the top-level windows.
PLAT_API std::vector<Hwnd> child_windows(Hwnd parent);
// Walks the top-level windows and, for each, its children; returns the first
// child whose title is exactly `title`. 0 when none.
PLAT_API Hwnd find_child_by_title(std::string_view title);

enum class SendStatus { ok, no_window, timeout, failed };
struct SendResult {
  SendStatus status = SendStatus::failed;
  int64_t result = 0;
  std::string reply;
  explicit operator bool() const { return status == SendStatus::ok; }
};
// Sends a message and waits for its result, at most `timeout_ms` of real
// time (0: no limit). A pointer in wparam or lparam reaches the handler
// unchanged; its meaning stays inside the process.
PLAT_API SendResult send_message(Hwnd hwnd, uint32_t msg, uint64_t wparam, int64_t lparam,
                                 std::string_view data = {}, uint32_t timeout_ms = kSendTimeoutMs);
// Queues a message for a window. False when there is no such window.
PLAT_API bool post_message(Hwnd hwnd, uint32_t msg, uint64_t wparam, int64_t lparam, std::string_view data = {});

// The machine-wide number of a registered message name; 0 on failure (empty
// name, name longer than 255 bytes or holding a line break or tab, no
// machine folder, or all numbers used).
PLAT_API uint32_t register_window_message(std::string_view name);

// Starts (or restarts) timer `id` of a window of this process. Returns `id`,
// or 0 when the window is not one of this process's.
PLAT_API uint32_t set_timer(Hwnd hwnd, uint32_t id, uint32_t period_ms);
PLAT_API bool kill_timer(Hwnd hwnd, uint32_t id);

// Asks the owner of a window to draw its widget into a PNG image (returned
// in the reply). status no_window when the window is missing or has no widget.
PLAT_API SendResult grab_window_png(Hwnd hwnd, uint32_t timeout_ms = 10000);
// Shows and raises the window's widget (any process); false when missing.
// The window becomes the machine's foreground window.
PLAT_API bool set_foreground_window(Hwnd hwnd);
// The last window made foreground on this machine (set_foreground_window),
// while it lives; 0 otherwise. Keyboards (the input panel) type into it.
PLAT_API Hwnd get_foreground_window();
// Shows or hides the window's widget (any process); false when missing.
PLAT_API bool show_window(Hwnd hwnd, bool show);
// Enables or disables the window's widget (any process); false when missing.
PLAT_API bool enable_window(Hwnd hwnd, bool enable);
// set_foreground_window, show_window and enable_window also deliver the
// message the original's window got to the window's handler (a sent
// message, on its GUI thread): WM_ACTIVATE with WA_ACTIVE, WM_SHOWWINDOW
// with wparam 1 shown / 0 hidden, WM_ENABLE with wparam 1 enabled / 0
// disabled; so a window without widget (a shell window) can keep its state.

// Records where a window of this process stands on the screen, so that
// other processes read it from window_info().rect (GetWindowRect).
PLAT_API bool set_window_rect(Hwnd hwnd, const RECT& rect);

}  // namespace plat::win
