// Test support: the emulation's host connection to a test host on loopback.
// The session's telnet layer reaches the socket through sock_send and
// sock_recv (installed with tn_set_host_io), which never wait; g_host_fd is
// that socket. real_time_services keeps the fake clock in step with real
// sleeps, since the host on the other end runs in real time.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_services.h"

inline int g_host_fd = -1;

inline int sock_send(const uint8_t* buf, int len, int) {
  ssize_t n = ::send(g_host_fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  return static_cast<int>(n);
}

inline int sock_recv(uint8_t* buf, int len, int) {
  ssize_t n = ::recv(g_host_fd, buf, static_cast<size_t>(len), MSG_DONTWAIT);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return -1;
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

// Each write on `fd` leaves at once (TCP_NODELAY). A benchmark that replies
// within a few milliseconds of the terminal's last negotiation answer (which
// the host acknowledges late, having nothing to send back) would otherwise
// time the reply's wait for that acknowledgement: Nagle's algorithm holds a
// small write while an earlier one is unacknowledged, up to the peer's
// delayed-acknowledgement time (40 ms on Linux).
inline void send_at_once(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A non-blocking connection to 127.0.0.1:port, or -1.
inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

inline std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

struct real_time_services : fake_services {
  void sleep_ms(uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    advance(ms);
  }
};
