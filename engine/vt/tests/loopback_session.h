// Test support for VT sessions against a real host on loopback: engine
// services with the real clock, the socket callbacks the telnet layer is
// given (as the core gives its own), a free loopback port, a connect, and
// inetutils telnetd served under socat.
#pragma once
#include <zeltest/patience.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "fake_services.h"
#include "loopback_port.h"

// Files as in fake_services, the clock real.
class real_clock_services : public fake_services {
 public:
  uint32_t ticks_ms() override {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  eng_time wall_time() override {
    using namespace std::chrono;
    int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return {ms / 1000, static_cast<int>(ms % 1000)};
  }
  void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// The session's socket, as the telnet layer's callbacks see it.
inline int g_sock = -1;
inline int sock_send(const uint8_t* buf, int len, int) {
  ssize_t n = ::send(g_sock, buf, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  return static_cast<int>(n);
}
inline int sock_recv(uint8_t* buf, int len, int) {
  ssize_t n = ::recv(g_sock, buf, static_cast<size_t>(len), MSG_DONTWAIT);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  if (n == 0) return -1;
  return static_cast<int>(n);
}

using zeltest::free_port;
inline int connect_to(int port) { return zeltest::connect_loopback(port); }

extern char** environ;

// Serves `program` through telnetd (started per connection by socat) on a
// free loopback port and connects g_sock to it, trying three ports. The
// socat process goes to *pid and the port to *port; false when socat never
// listened (*pid is then -1).
inline bool serve_telnetd(const std::string& socat, const std::string& telnetd, const std::string& program,
                          pid_t* pid, int* port) {
  *pid = -1;
  for (int attempt = 0; attempt < 3 && g_sock < 0; ++attempt) {
    *port = free_port();
    if (*port <= 0) continue;
    std::string listen = "TCP-LISTEN:" + std::to_string(*port) + ",bind=127.0.0.1,reuseaddr";
    std::string exec = "EXEC:" + telnetd + " -h -E " + program;
    const char* argv[] = {socat.c_str(), listen.c_str(), exec.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(pid, socat.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) {
      *pid = -1;
      return false;
    }
    // socat listens, or ends when it cannot (the port was taken meanwhile).
    bool ended = false;
    zeltest::eventually([&] {
      g_sock = connect_to(*port);
      if (g_sock >= 0) return true;
      ended = ::waitpid(*pid, nullptr, WNOHANG) == *pid;
      return ended;
    }, zeltest::patience(), std::chrono::milliseconds(100));
    if (g_sock < 0) {
      if (!ended) {
        ::kill(*pid, SIGTERM);
        ::waitpid(*pid, nullptr, 0);
      }
      *pid = -1;
    }
  }
  return g_sock >= 0;
}
