// The desktop build's own connection: tn_open(host, port, type) against a
// small telnet host on a loopback port, and a refused connection.
#include <zeltest/patience.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "telnet_support.h"

namespace {

int listen_loopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  *port = ntohs(a.sin_port);
  return fd;
}

// Reads until `n` bytes arrived, as long as the test may wait.
bytes read_n(int fd, size_t n) {
  bytes got;
  auto end = std::chrono::steady_clock::now() + zeltest::patience();
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    uint8_t b[256];
    ssize_t r = ::recv(fd, b, sizeof b, 0);
    if (r <= 0) break;
    got.insert(got.end(), b, b + r);
  }
  return got;
}

// Polls the glue until a record is held or the link ends (or the test's
// patience runs out).
int wait_record() {
  auto end = std::chrono::steady_clock::now() + zeltest::patience();
  int r = -1;
  while ((r = tn_poll()) == -1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return r;
}

TEST(TnSocket, NegotiatesAndExchangesRecordsOverItsOwnSocket) {
  fake_services svc;
  // Loopback gives the key 000.001 from the socket's own address.
  {
    auto p = svc.host(svc.program_folder() + "tnenv.cf");
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "0.1:*TERMTYPE=IBM-3278-2-E;!\n";
  }
  int port = 0;
  int lfd = listen_loopback(&port);
  ASSERT_GE(lfd, 0);
  bytes host_got;
  std::thread host([&] {
    int c = ::accept(lfd, nullptr, nullptr);
    const uint8_t hello[] = {255, 253, 24};
    ::send(c, hello, sizeof hello, 0);
    host_got = read_n(c, 3);
    const uint8_t sb[] = {255, 250, 24, 1, 255, 240, 255, 253, 25, 255, 251, 25};
    ::send(c, sb, sizeof sb, 0);
    bytes more = read_n(c, 4 + 12 + 2 + 6);
    host_got.insert(host_got.end(), more.begin(), more.end());
    const uint8_t rec[] = {'h', 'i', 255, 239};
    ::send(c, rec, sizeof rec, 0);
    more = read_n(c, 6);
    host_got.insert(host_got.end(), more.begin(), more.end());
    ::close(c);
  });
  ASSERT_EQ(tn_open("127.0.0.1", std::to_string(port).c_str(), "IBM-3278-2"), 0);
  EXPECT_GE(tn_socket(), 0);
  // Keystrokes leave at once: no small write waits behind an unacknowledged one.
  int nodelay = 0;
  socklen_t nl = sizeof nodelay;
  ASSERT_EQ(::getsockopt(tn_socket(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &nl), 0);
  EXPECT_NE(nodelay, 0);
  EXPECT_STREQ(ctn_env_key(), "000.001");
  EXPECT_STREQ(ctn_ttype(), "IBM-3278-2-E");
  ASSERT_EQ(wait_record(), 0);
  uint8_t buf[64];
  ASSERT_EQ(tn_read(buf, sizeof buf), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "hi");
  const uint8_t reply[] = {'o', 'k', 0xFF};
  EXPECT_EQ(tn_write(reply, 3), 3);
  // The host closes: the poll reports the failure.
  EXPECT_EQ(wait_record(), -2);
  host.join();
  EXPECT_EQ(host_got, B({255, 251, 24, 255, 250, 24, 0}) + B("IBM-3278-2-E") +
                          B({255, 240, 255, 251, 25, 255, 253, 25}) + B({'o', 'k', 255, 255, 255, 239}));
  tn_close();
  EXPECT_EQ(tn_socket(), -1);
  ::close(lfd);
}

TEST(TnSocket, RefusedConnectionFailsAfterItsAttempts) {
  int port = 0;
  int lfd = listen_loopback(&port);
  ASSERT_GE(lfd, 0);
  ::close(lfd);  // nothing listens there now
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(tcp_open("127.0.0.1", std::to_string(port).c_str(), 3, 100), -1);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 180);  // the attempts are spaced by their wait
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(tcp_open("not-an-address", "23", 1, 10), -1);
  EXPECT_EQ(tn_open("host.invalid", "23", "X"), -1);
  EXPECT_FALSE(ctn_is_open());
}

}  // namespace
