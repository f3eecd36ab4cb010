// The VT capture program's TCP layer (see vantle_tcp.h).
#include "vantle_tcp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dblog.h"
#include "telnet.h"

namespace {

// Keeps one host connection for the whole program in a single descriptor, -1 when there is none.
// tcp_connect opens it and starts the telnet client, which then moves its bytes through tcp_snd
// and tcp_rcv. A second connect is refused until tcp_close has run.
int g_sock = -1;
int g_debug = 0;

}  // namespace

void tcp_set_debug(int level) { g_debug = level; }

int tcp_socket() { return g_sock; }

int tcp_connect(const char* address, int port, const char* terminal_type) {
  if (g_sock >= 0) return -1;
  if (port < 1 || port > 65535) {
    db_log("socket connect failure");
    return -1;
  }
  const int fd = tcp_open(address, std::to_string(port).c_str());
  if (fd < 0) return -1;
  // Stored before ctn_init because tcp_snd and tcp_rcv fail while g_sock is negative, and the
  // client may already use them while starting.
  g_sock = fd;
  const int r = ctn_init(tcp_snd, tcp_rcv, terminal_type);
  if (r != 0) {
    ::close(g_sock);
    // Back to -1, or the guard at the top would refuse the next attempt.
    g_sock = -1;
  }
  return r;
}

int tcp_close() {
  ctn_close();
  if (g_sock >= 0) ::close(g_sock);
  g_sock = -1;
  return 0;
}

int tcp_snd(const uint8_t* data, int len, int /*flags*/) {
  if (g_sock < 0 || !data || len < 0) return -1;
  if (g_debug == 8) {
    db_log("TCP SND");
    db_hex(data, len);
  }
  // MSG_NOSIGNAL turns a write to a broken connection into an error instead of a SIGPIPE, which by
  // default ends the process.
  const ssize_t r = ::send(g_sock, data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  return static_cast<int>(r);
}

int tcp_rcv(uint8_t* buf, int size, int /*flags*/) {
  if (g_sock < 0 || !buf || size < 1) return -1;
  const ssize_t r = ::recv(g_sock, buf, static_cast<size_t>(size), MSG_DONTWAIT);
  if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  // With size at least 1, recv gives 0 when the host has closed. It becomes -1 because 0 already
  // tells the caller that nothing waits.
  if (r == 0) return -1;
  if (g_debug == 8) {
    db_log("TCP RCV");
    db_hex(buf, static_cast<int>(r));
  }
  return static_cast<int>(r);
}
