// The desktop build's own host connection for the telnet client.
//
// On the hand-held the terminal core owns the host socket and the client only
// sees its callbacks. The desktop programs (and engtool) have no core, so
// tn_open(host, port, type) opens the TCP connection here: a non-blocking
// connect with up to 10 waits of 1 second, linger 0 (a close resets the
// connection at once) and keep-alive. The socket stays non-blocking; the two
// callbacks below never wait:
//   tcp_send: the count the kernel took, 0 when its buffer is full, -1 on a
//             broken connection (the client retries to its deadline);
//   tcp_recv: the count read, 0 when nothing is waiting, -1 when the host
//             closed the connection or it failed.
// The environment key comes from the connected socket's own address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dblog.h"
#include "eng_services.h"
#include "telnet.h"
#include "tn_glue_internal.h"

namespace {

int g_sock = -1;
tn_send_trace g_send_trace = tn_send_trace::tn_send;
// A full send buffer was reported and nothing has gone out since: the
// client's retries of the same send are not reported again.
bool g_send_stalled = false;

int tcp_send(const uint8_t* buf, int len, int /*flags*/) {
  int dbg = ctn_get_debug();
  if (g_send_trace == tn_send_trace::tcp_send) {
    if (dbg >= 5) db_log("tcp_send %d bytes", len);
  } else if (dbg > 1) {
    db_log("TN Send %d bytes", len);
  }
  if (dbg > 7) db_hex(buf, len);
  ssize_t r = ::send(g_sock, buf, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (r < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      // Nothing taken: a short send, which the client retries.
      if (!g_send_stalled) db_log("tcp_send->write: err = %d", errno);
      g_send_stalled = true;
      return 0;
    }
    db_log("tcp_send->write: err = %d", errno);
    return -1;
  }
  g_send_stalled = false;
  // Part of the data taken: the client sends the rest.
  if (r < len) db_log("tcp_send->write: err = %d", 0);
  return static_cast<int>(r);
}

int tcp_recv(uint8_t* buf, int len, int /*flags*/) {
  ssize_t r = ::recv(g_sock, buf, static_cast<size_t>(len), MSG_DONTWAIT);
  if (r < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    db_log("tcp_recv->read: err = %d", errno);
    return -1;
  }
  if (r == 0) {
    db_log("tcp_recv: socket closed by remote");
    ctn_dump();
    return -1;
  }
  // The 3270 program traces a received block from level 11, the 5250
  // program above level 1 (its dump above level 7).
  int dbg = ctn_get_debug();
  if (g_send_trace == tn_send_trace::tcp_send) {
    if (dbg > 1) db_log("tcp_recv: %d bytes", static_cast<int>(r));
    if (dbg > 7) db_hex(buf, static_cast<int>(r));
  } else if (dbg >= 11) {
    db_log("tcp_recv %d bytes", static_cast<int>(r));
    db_hex(buf, static_cast<int>(r));
  }
  return static_cast<int>(r);
}

void close_socket() {
  if (g_sock >= 0) ::close(g_sock);
  g_sock = -1;
}

// A fresh non-blocking socket with linger 0, keep-alive and no send delay, or -1.
int make_socket(int family) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    db_log("tcp_open->socket: err = %d", errno);
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  linger lg{1, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0) {
    db_log("Failed to set linger options: err = %d", errno);
    ::close(fd);
    return -1;
  }
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0) {
    db_log("Failed to set keepalive options: err = %d", errno);
    ::close(fd);
    return -1;
  }
  // Keystrokes and replies leave at once (see the terminal's host link).
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) db_log("Failed to set TCP_NODELAY: err = %d", errno);
  return fd;
}

}  // namespace

int tcp_open(const char* host, const char* port, int attempts, int wait_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* ai = nullptr;
  if (!host || !port || ::getaddrinfo(host, port, &hints, &ai) != 0 || !ai) {
    db_log("tcp_open: invalid address %s port %s", host ? host : "", port ? port : "");
    return -1;
  }
  eng_services& svc = eng_svc();
  int result = -1;
  for (int attempt = 0; attempt < attempts && result < 0; ++attempt) {
    uint32_t start = svc.ticks_ms();
    int fd = make_socket(ai->ai_family);
    if (fd < 0) break;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      result = fd;
      break;
    }
    bool wait_error = false;
    if (errno == EINPROGRESS || errno == EINTR) {
      pollfd pfd{fd, POLLOUT, 0};
      int pr;
      do {
        pr = ::poll(&pfd, 1, wait_ms);
      } while (pr < 0 && errno == EINTR);
      if (pr > 0) {
        int err = 0;
        socklen_t el = sizeof err;
        // Writable also means "failed" here: the socket's error tells.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0) {
          result = fd;
          break;
        }
      } else if (pr < 0) {
        wait_error = true;
      }
    }
    ::close(fd);
    if (wait_error) break;
    // A refused attempt still takes its whole wait before the next one.
    uint32_t spent = svc.ticks_ms() - start;
    if (attempt + 1 < attempts && spent < static_cast<uint32_t>(wait_ms))
      svc.sleep_ms(static_cast<uint32_t>(wait_ms) - spent);
  }
  ::freeaddrinfo(ai);
  if (result < 0) db_log("socket connect failure");
  return result;
}

int tn_open(const char* host, const char* port, const char* ttype) {
  if (g_sock >= 0 || ctn_is_open()) return -1;
  int fd = tcp_open(host, port);
  if (fd < 0) {
    ctn_close();
    return -1;
  }
  g_sock = fd;
  g_send_stalled = false;
  uint8_t own[4];
  const uint8_t* own_ip = nullptr;
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl) == 0 && ss.ss_family == AF_INET) {
    std::memcpy(own, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, 4);
    own_ip = own;
  }
  int r = tn_open_io(tcp_send, tcp_recv, ttype, own_ip);
  if (r < 0) {
    ctn_close();
    close_socket();
    return r;
  }
  tn_set_close_hook(close_socket);
  return 0;
}

int tn_socket() { return g_sock; }

void tn_set_send_trace(tn_send_trace form) { g_send_trace = form; }
