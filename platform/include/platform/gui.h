// The GUI thread of a process.
//
// Every window of a process belongs to one GUI thread, started on first use,
// which runs the process's single Qt application and its event loop. Code on
// other threads (the "UI threads" of the device programs, the core's thread,
// device servers) never touches a widget directly: it hands work to the GUI
// thread, either waiting for it (run_sync, the way a sent window message
// waits) or not (run_async, the way a posted message is queued). Work handed
// over with run_sync runs before queued work, as sent messages do.
//
// Rules for callers:
//   - Never wait for the GUI thread while holding a lock that painting (or
//     any handler on the GUI thread) also takes: the GUI thread would block
//     on the lock and the caller on the GUI thread.
//   - Do not create Qt objects on any other thread; do it inside run_sync.
//
// The platform is Qt's: QT_QPA_PLATFORM=offscreen for tests (nothing is
// shown, boxes take scripted or default answers), X for a person. A process
// with no display at all and no QT_QPA_PLATFORM, or whose named display
// cannot be reached, runs offscreen rather than failing (the hand-held
// programs rely on it; a desktop program refuses to start without a display
// before it gets here: desktop_machine.h).
//
// Ending: shutdown() ends the loop, destroys the application and joins the
// thread; a program that calls it destroys its widgets first. A program that
// does not call it simply exits: the exit handlers end the loop (bounded in
// time, so that a stuck handler cannot hang the exit) and leave the
// application in place, since Qt's own global objects may already be gone
// by then. Those that Qt made after the GUI thread started are destroyed by
// exit handlers that run before the platform's: a program that returns from
// main with the loop still running calls end_loop_before_exit() first, so
// that no timer of the loop uses them once they are gone.
//
// This header carries no Qt types; code that builds widgets includes Qt
// itself and runs that code on the GUI thread through these calls.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/export.h"

namespace plat::gui {

// Starts the GUI thread when it is not running yet. Returns false when it
// cannot run (it was shut down already).
PLAT_API bool start();
// True on the GUI thread.
PLAT_API bool on_gui_thread();
// Runs `fn` on the GUI thread and waits until it has returned, at most
// `timeout_ms` milliseconds of real time (0: no limit). Called on the GUI
// thread, runs `fn` directly. Returns false when the GUI thread is not
// running or the time ran out. When the time runs out before `fn` has
// started, it is withdrawn and never runs; when `fn` is running already, it
// runs on to its end after the call has returned.
PLAT_API bool run_sync(std::function<void()> fn, uint32_t timeout_ms = 0);
// Queues `fn` to run on the GUI thread after the work queued before it.
// Returns false when the GUI thread is not running.
PLAT_API bool run_async(std::function<void()> fn);
// True when windows are not shown to a person (offscreen or minimal Qt
// platform, or no display). Known before the GUI thread starts.
PLAT_API bool headless();
// True when there is no display to show windows on: QT_QPA_PLATFORM names
// no platform and neither DISPLAY nor WAYLAND_DISPLAY names a display that
// can be reached (none is set, or the one set does not answer), or it names
// X (xcb) or Wayland and that display cannot be reached. The GUI thread
// then runs offscreen, where Qt would otherwise end the process.
PLAT_API bool no_display();
// Why there is no display, in words for a message: "neither DISPLAY nor
// WAYLAND_DISPLAY is set", or which display was named and why it cannot be
// reached ("DISPLAY names :97, which cannot be reached: ..."). Empty when
// there is one, or when QT_QPA_PLATFORM names a platform that needs no
// display server (offscreen, minimal, or one that finds its own screen). A
// named display is tried once for the environment it is named in (an X
// connection as Qt's X platform makes it, or the Wayland compositor's
// socket).
PLAT_API std::string display_problem();
// Ends the GUI thread (see above), waiting at most `timeout_ms` for it. The
// thread is not started again; later run_sync/run_async calls return false.
PLAT_API void shutdown(uint32_t timeout_ms = 5000);
// Ends the loop as the exit handlers do (the application left in place, the
// thread parked until the process ends), waiting at most `timeout_ms`; for a
// program about to return from main without shutdown(), such as a test
// program whose tests are done. Later calls return at once.
PLAT_API void end_loop_before_exit(uint32_t timeout_ms = 3000);

}  // namespace plat::gui
