// Internals shared by the GUI thread (gui.cpp), window endpoints
// (window.cpp), window control (window_control.cpp) and message boxes
// (msgbox.cpp). Not installed.
#pragma once
#include <cstdint>
#include <string>

#include "platform/window.h"

namespace plat::gui::detail {

// Runs work sent to the GUI thread (run_sync) that is waiting. Only on the
// GUI thread.
void drain_sent();
// Waits until `fd` is ready for `events` (poll flags) or `timeout_ms` has
// passed (-1: no limit). On the GUI thread, work sent to it by other threads
// and processes keeps running meanwhile, so that two windows sending to each
// other cannot lock up. Returns >0 when ready, 0 on time-out, <0 on error.
int wait_fd(int fd, short events, int timeout_ms);
// The Qt platform name once the GUI thread runs ("offscreen", "xcb", ...).
std::string platform_name();
// The Qt platform that QT_QPA_PLATFORM names (its name before any
// ":options", in lower case); empty when it names none.
std::string named_platform();
// Whether a Qt platform draws into memory and so needs no display
// ("offscreen", "minimal", "minimalegl").
bool draws_in_memory(const std::string& platform);

}  // namespace plat::gui::detail

namespace plat::win::detail {

// The endpoint of this process that a widget draws; 0 when none. GUI thread.
Hwnd endpoint_of(QWidget* widget);
// Marks an endpoint as made by the window service, so that an endpoint the
// program attaches to the same widget later replaces it.
void mark_automatic(Hwnd hwnd);

}  // namespace plat::win::detail

namespace plat::winctl::detail {

// This machine's number of the window control message (cached).
uint32_t control_message();
// Answers one window control request for the window drawn by `top` (GUI
// thread); the reply goes into m.reply.
int64_t control_request(QWidget* top, win::Message& m);
// Installs the window service's event filter; once, on the GUI thread, right
// after the application is made.
void install_window_service();

}  // namespace plat::winctl::detail
