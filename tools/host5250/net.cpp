// Listening and accepting for the test hosts (host5250, host3270), and
// reading a scenario file whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "host5250.h"
#include "tool_cli.h"

namespace host5250 {

int listen_on(const std::string& addr, int port, int& bound_port) {
  bool v6 = addr.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET6, addr.c_str(), &a->sin6_addr) != 1) {
      ::close(fd);
      // inet_pton returns 0 for a malformed address without setting errno, so it is set here.
      errno = EINVAL;
      return -1;
    }
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, addr.c_str(), &a->sin_addr) != 1) {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    len = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0 || ::listen(fd, 8) < 0) {
    // close() may overwrite errno, so the bind or listen failure is kept across it.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  // With port 0 the system chooses the port at bind, so the real one is read back. len is an input
  // too: the room available in ss.
  len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  bound_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

// A timeout_ms of 0 or less waits without limit. Both a timeout and a failure return -1.
int accept_one(int lfd, int timeout_ms) {
  pollfd pfd{lfd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&pfd, 1, timeout_ms > 0 ? timeout_ms : -1);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return -1;
  int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

bool read_file(const std::string& path, std::string& out) {
  std::string why;
  return toolcli::read_file(path, out, why);
}

}  // namespace host5250
