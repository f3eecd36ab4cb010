// Test support for ZELCEVT.exe end to end against a real telnet server on
// loopback: inetutils telnetd, started per connection by socat on a free
// port of 127.0.0.1, runs a host program of the test, on a simulated 16 x 20
// hand-held driven with devctl.
//   - ThickVtE2E: the device, the telnet server and the emulator program
//     (skips when telnetd, socat or the device servers are not there).
//   - Relay: a one-connection TCP relay between the program and the telnet
//     server that records what the host sends; gated, it holds each piece
//     the host wrote until the test forwards it, so that the terminal can be
//     checked after every host write.
//   - telnet_data, rows_of, vterm_rows: the data of a telnet stream, the rows
//     of a `devctl screen` text, libvterm's 24 x 80 grid of a stream.
#pragma once
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "loopback_port.h"
#include "platform/clock.h"

#ifdef ZEL_HAVE_VTERM
#include <vterm.h>
#endif

extern char** environ;

namespace zeltest {

inline bool can_connect(int port) {
  int s = connect_loopback(port);
  if (s >= 0) ::close(s);
  return s >= 0;
}

class ThickVtE2E : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (::access("/usr/sbin/telnetd", X_OK) != 0) GTEST_SKIP() << "telnetd is not installed";
    for (const char* p : {"/usr/bin/socat", "/bin/socat", "/usr/local/bin/socat"})
      if (::access(p, X_OK) == 0) socat_ = p;
    if (socat_.empty()) GTEST_SKIP() << "socat is not installed";
    install_device();
    if (IsSkipped() || HasFatalFailure()) return;
    std::error_code ec;
    write_text(prog_dir() / "corvala.txt", "Brevann\r\nTestModel\r\nTestRadio\r\nVT\r\nStartup=1;\r\n");
    // 140 x 256 pixels in 7 x 16 cells: 16 rows of 20 columns.
    std::filesystem::create_directories(root_ / ".machine", ec);
    write_text(root_ / ".machine" / "screen", "140x256\n");
    ::setenv("ZELCE_SOUND", "none", 1);
  }
  void TearDown() override {
    app_.reset();
    if (socat_pid_ > 0) {
      ::kill(-socat_pid_, SIGTERM);
      ::waitpid(socat_pid_, nullptr, 0);
    }
    MachineTest::TearDown();
  }

  // Serves `program` through telnetd on a free loopback port named in
  // velmar.srv; socat and the telnetd it starts form one process group.
  void serve(const std::string& program) {
    const std::filesystem::path prog = root_ / "prog.sh";
    write_text(prog, program);
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
    port_ = free_port();
    ASSERT_GT(port_, 0);
    const std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork";
    const std::string exec = "EXEC:/usr/sbin/telnetd -h -E " + prog.string();
    const char* argv[] = {socat_.c_str(), listen.c_str(), exec.c_str(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&socat_pid_, socat_.c_str(), &fa, &attr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ASSERT_TRUE(zeltest::eventually([&] { return can_connect(port_); }, zeltest::patience(),
                                    std::chrono::milliseconds(100)))
        << "socat did not listen";
    write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(port_) + ",telnetd;\r\n");
  }
  void start_app(const std::string& cf) {
    write_text(prog_dir() / "tnvt.cf", cf);
    app_ = std::make_unique<ToolRun>((std::filesystem::path(env("ZEL_DEVICE_DIR")) / "ZELCEVT.exe").string(),
                                     std::vector<std::string>{}, true);
  }
  std::string failure_context() override {
    std::string out = "program output:\n";
    if (app_)
      while (auto l = app_->line(200)) out += *l + "\n";
    return out;
  }

  // From the program's first screen into the session (thick mode).
  std::string connect() {
    std::string screen = wait_screen("Press a key");
    devctl({"key", "ENTER"});
    return screen;
  }
  void line(const std::string& text) {
    if (!text.empty()) devctl({"type", text});
    devctl({"key", "ENTER"});
  }

  std::string socat_;
  pid_t socat_pid_ = -1;
  int port_ = -1;
  std::unique_ptr<ToolRun> app_;
};

// A one-connection TCP relay on 127.0.0.1 between the program and the telnet
// server, recording what the host sends. Ungated, host data goes on at once.
// Gated, each piece the relay reads from the host waits in a queue until
// forward_next() passes it on. When the host closes, the relay closes its
// side towards the program only after the program's own data has been read,
// so that the program sees an orderly end and not a reset.
class Relay {
 public:
  explicit Relay(int upstream, bool gated = false) : upstream_(upstream), gated_(gated) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(lfd_, 1) == 0 &&
        ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &l) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    ::close(lfd_);
  }
  int port() const { return port_; }
  // What the program has been sent so far.
  std::string from_host() {
    std::lock_guard<std::mutex> g(mu_);
    return from_host_;
  }
  // Gated: waits at most `ms` for the next piece the host wrote and passes
  // it to the program; false when none came (or the host has ended and
  // every piece has gone on).
  bool forward_next(int ms) {
    std::unique_lock<std::mutex> g(mu_);
    if (!cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return !held_.empty() || host_ended_; })) return false;
    if (held_.empty()) return false;
    std::string piece = std::move(held_.front());
    held_.pop_front();
    if (client_ >= 0) send_all(client_, piece);
    from_host_ += piece;
    if (held_.empty() && host_ended_ && client_ >= 0) ::shutdown(client_, SHUT_WR);
    return true;
  }
  bool host_ended() {
    std::lock_guard<std::mutex> g(mu_);
    return host_ended_ && held_.empty();
  }

 private:
  static bool send_all(int fd, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
      ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  void run() {
    pollfd lp{lfd_, POLLIN, 0};
    int c = -1;
    const auto end = std::chrono::steady_clock::now() + zeltest::patience();
    while (!stop_ && c < 0 && std::chrono::steady_clock::now() < end)
      if (::poll(&lp, 1, 100) > 0) c = ::accept(lfd_, nullptr, nullptr);
    if (c < 0) return;
    {
      std::lock_guard<std::mutex> g(mu_);
      client_ = c;
    }
    int u = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(upstream_));
    bool up_open = ::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    char buf[4096];
    while (!stop_) {
      pollfd p[2] = {{c, POLLIN, 0}, {up_open ? u : -1, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      if (p[0].revents) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;  // the program has closed
        if (up_open) send_all(u, std::string(buf, static_cast<size_t>(n)));
      }
      if (up_open && p[1].revents) {
        ssize_t n = ::read(u, buf, sizeof buf);
        std::lock_guard<std::mutex> g(mu_);
        if (n <= 0) {
          up_open = false;
          host_ended_ = true;
          if (held_.empty()) ::shutdown(c, SHUT_WR);
        } else if (gated_) {
          held_.emplace_back(buf, static_cast<size_t>(n));
        } else {
          from_host_.append(buf, static_cast<size_t>(n));
          send_all(c, std::string(buf, static_cast<size_t>(n)));
        }
        cv_.notify_all();
      }
    }
    std::lock_guard<std::mutex> g(mu_);
    client_ = -1;
    ::close(u);
    ::close(c);
  }

  int upstream_;
  bool gated_;
  int lfd_ = -1;
  int port_ = -1;
  int client_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> held_;
  bool host_ended_ = false;
  std::string from_host_;
};

// The data of a telnet stream: commands and subnegotiations taken out,
// doubled IACs made single.
inline std::string telnet_data(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b != 255) {
      out += in[i];
      continue;
    }
    if (++i >= in.size()) break;
    unsigned char cmd = static_cast<unsigned char>(in[i]);
    if (cmd == 255) {
      out += in[i];
    } else if (cmd >= 251) {
      ++i;  // WILL, WONT, DO, DONT and their option
    } else if (cmd == 250) {
      // Subnegotiation up to IAC SE.
      while (i + 1 < in.size() &&
             !(static_cast<unsigned char>(in[i]) == 255 && static_cast<unsigned char>(in[i + 1]) == 240))
        ++i;
      ++i;
    }
  }
  return out;
}

inline std::vector<std::string> rows_of(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  std::string l;
  while (std::getline(in, l)) rows.push_back(l);
  return rows;
}

#ifdef ZEL_HAVE_VTERM
// The rows of a 24 x 80 libvterm screen after `bytes`; cells outside
// printable ASCII as `other`.
inline std::vector<std::string> vterm_rows(const std::string& bytes, char other = ' ') {
  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* scr = vterm_obtain_screen(vt);
  vterm_screen_reset(scr, 1);
  vterm_input_write(vt, bytes.data(), bytes.size());
  std::vector<std::string> rows;
  for (int r = 0; r < 24; ++r) {
    std::string row;
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(scr, VTermPos{r, c}, &cell);
      uint32_t ch = cell.chars[0] ? cell.chars[0] : ' ';
      row += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : other;
    }
    rows.push_back(row);
  }
  vterm_free(vt);
  return rows;
}
#endif

}  // namespace zeltest
