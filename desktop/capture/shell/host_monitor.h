// The host monitor of a capture program's connection: one worker thread per
// connection (MonitorThreadProc) that only waits on the session's socket and
// hands over to the window thread; all reading, the session and the screen
// stay on the window thread.
//
// Each pass waits with poll() on the socket and on the stop event (an
// eventfd: closing a socket does not wake another thread's wait on Linux);
// when the socket is readable (or the peer hung up) it clears the handled
// event, posts the view's message 2000 (a queued call into the window
// thread) and waits for the handled event, which the window sets once it has
// read the waiting data, or for the stop event. So no second message is
// posted for data that has not been read, and a stop ends every wait at
// once: Stop() returns after the thread has ended.
//
// A socket error (POLLERR, POLLNVAL) is logged
// ("MonitorThreadProc: socket error. WSAGetLastError()=%d") and ends the
// thread; the view stays marked connected until it meets the error itself.
#pragma once
#include <atomic>
#include <functional>
#include <thread>

class CHostMonitor {
 public:
  CHostMonitor();
  ~CHostMonitor();
  CHostMonitor(const CHostMonitor&) = delete;
  CHostMonitor& operator=(const CHostMonitor&) = delete;

  // Starts the thread on `socket`; `post` is called on the thread for each
  // message 2000 and must only queue work for the window thread. False when
  // the events could not be made or a thread is running.
  bool Start(int socket, std::function<void()> post);
  // Sets the stop event and joins the thread (no-op when none runs).
  void Stop();
  // The window thread has taken the waiting data.
  void SetHandled();
  bool Running() const { return thread_.joinable(); }
  // The thread has ended by itself or by a stop.
  bool Ended() const { return ended_.load(); }
  // The system's id of the last thread started (0 before one ran): tests
  // look for it among the process's threads.
  int ThreadId() const { return tid_.load(); }
  // Messages posted so far (for tests and the log).
  int Posted() const { return posted_.load(); }

 private:
  void Run(int socket, std::function<void()> post);
  int stop_fd_ = -1;     // the stop event
  int handled_fd_ = -1;  // the handled event
  std::thread thread_;
  std::atomic<int> posted_{0};
  std::atomic<bool> ended_{false};
  std::atomic<int> tid_{0};
};
