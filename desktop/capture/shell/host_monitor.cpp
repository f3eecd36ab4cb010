// The host monitor thread (see host_monitor.h).
#include "host_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "dblog.h"

namespace {

// An eventfd write adds to a counter, so several signals before a read merge into one. Only an
// interrupted write is repeated.
void Signal(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// The first read takes the whole count and the next fails because the descriptor is non-blocking,
// which ends the loop; on a blocking one it would hang.
void Drain(int fd) {
  uint64_t n;
  while (::read(fd, &n, sizeof n) > 0) {
  }
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace

CHostMonitor::CHostMonitor() {
  stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  handled_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CHostMonitor::~CHostMonitor() {
  Stop();
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (handled_fd_ >= 0) ::close(handled_fd_);
}

bool CHostMonitor::Start(int socket, std::function<void()> post) {
  // A thread that ended by itself is still joinable, so a new Start is refused until Stop has
  // joined it.
  if (stop_fd_ < 0 || handled_fd_ < 0 || thread_.joinable() || socket < 0) return false;
  // SetHandled may be called with no thread running; a signal left over from then must not count
  // for the new connection.
  Drain(stop_fd_);
  Drain(handled_fd_);
  ended_ = false;
  thread_ = std::thread([this, socket, post = std::move(post)] {
    Run(socket, post);
    ended_ = true;
  });
  return true;
}

void CHostMonitor::Stop() {
  if (!thread_.joinable()) return;
  Signal(stop_fd_);
  thread_.join();
  Drain(stop_fd_);
}

void CHostMonitor::SetHandled() {
  if (handled_fd_ >= 0) Signal(handled_fd_);
}

void CHostMonitor::Run(int socket, std::function<void()> post) {
  tid_ = static_cast<int>(::gettid());
  // The stop event is tested without waiting at the top of each pass.
  while (!Readable(stop_fd_)) {
    pollfd w[2] = {{socket, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int r = ::poll(w, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      db_log("MonitorThreadProc: socket error. WSAGetLastError()=%d", errno);
      return;
    }
    if (w[1].revents & POLLIN) return;
    if (w[0].revents & (POLLERR | POLLNVAL)) {
      db_log("MonitorThreadProc: socket error. WSAGetLastError()=%d", (w[0].revents & POLLNVAL) ? EBADF : ECONNRESET);
      return;
    }
    if (!(w[0].revents & (POLLIN | POLLHUP))) continue;
    // Cleared before post(), because the window may answer at once; clearing afterwards could wipe
    // out that answer and leave the thread waiting.
    Drain(handled_fd_);
    posted_.fetch_add(1);
    post();
    // Until the window has read the data, or a stop.
    for (;;) {
      // The socket is left out here: its unread data would make poll return immediately, over and
      // over.
      pollfd h[2] = {{handled_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      r = ::poll(h, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (h[1].revents & POLLIN)) return;
      if (h[0].revents & POLLIN) break;
    }
    Drain(handled_fd_);
  }
}
