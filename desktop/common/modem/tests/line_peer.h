// Test support for the protocol engines: a serline between a pseudo-terminal
// of ours and one of a real peer program (lrzsz), each run bounded in time,
// and a monitor whose abort answer a test can set.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zeltest/patience.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "modem_io.h"

namespace modemtest {

// `n` bytes of seeded noise.
inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

inline std::string serline_path() {
  const char* b = std::getenv("ZEL_BUILD_DIR");
  return std::string(b ? b : ".") + "/tools/serline/serline";
}

// A running serline; a() is ours, b() the peer's.
class Line {
 public:
  explicit Line(std::vector<std::string> args = {}) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      std::vector<char*> argv;
      std::string prog = serline_path();
      argv.push_back(prog.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    control_ = in[1];
    std::string text;
    while (text.find("ready\n") == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, zeltest::patience_ms()) <= 0) break;
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, size_t(n));
    }
    ::close(out[0]);
    auto field = [&](const std::string& key) {
      size_t at = text.find(key);
      if (at == std::string::npos) return std::string();
      return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    };
    a_ = field("A=");
    b_ = field("B=");
  }
  ~Line() {
    if (control_ >= 0) ::close(control_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return !a_.empty() && !b_.empty(); }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  std::string a_, b_;
};

// A peer program run on the line's far end in its own folder; stderr goes
// to "peer.err" beside the folder.
class Peer {
 public:
  // `out_file`: where its standard output goes instead of the line.
  Peer(const std::string& tty, const std::filesystem::path& dir, std::vector<std::string> argv,
       const std::string& out_file = {}) {
    err_ = dir.string() + ".err";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
      int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(125);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      if (!out_file.empty()) {
        int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) ::dup2(out, 1);
      }
      if (err >= 0) ::dup2(err, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Peer() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // The peer's exit status (-1 when it had not ended after `ms`, and is
  // killed with the test).
  int wait(int ms = zeltest::patience_ms()) {
    const int pfd = int(::syscall(SYS_pidfd_open, pid_, 0));
    if (pfd >= 0) {
      pollfd p{pfd, POLLIN, 0};
      ::poll(&p, 1, ms);
      ::close(pfd);
    }
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      done_ = true;
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return -1;
  }
  std::string err_file() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  std::string err_;
};

// serload's side of a line is ready once it has put the line in raw mode
// and written "listening" to its report file: bytes sent before would meet
// the line's cooked mode. A person starts the terminal's side before the
// desktop's transfer begins.
inline bool serload_listening(const std::filesystem::path& report) {
  return zeltest::eventually([&] {
    std::FILE* f = std::fopen(report.c_str(), "r");
    if (!f) return false;
    char first[16] = {};
    const bool ready = std::fgets(first, sizeof first, f) && std::string(first) == "listening\n";
    std::fclose(f);
    return ready;
  });
}

// A port that passes everything through and, when ZEL_MODEM_TRACE names a
// file, writes each read and write there with its time (for finding out what
// a peer did when a test fails).
class TracingPort : public modem::Port {
 public:
  explicit TracingPort(modem::Port& inner) : inner_(inner) {
    if (const char* f = std::getenv("ZEL_MODEM_TRACE")) out_ = std::fopen(f, "a");
  }
  ~TracingPort() override {
    if (out_) std::fclose(out_);
  }
  long read(uint8_t* buf, size_t n, uint32_t timeout_ms) override {
    long r = inner_.read(buf, n, timeout_ms);
    trace("<", buf, r);
    return r;
  }
  bool write(const uint8_t* buf, size_t n) override {
    trace(">", buf, long(n));
    return inner_.write(buf, n);
  }
  void purge_input() override { inner_.purge_input(); }
  int baud() const override { return inner_.baud(); }

 private:
  void trace(const char* dir, const uint8_t* p, long n) {
    if (!out_) return;
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(out_, "%ld.%03ld %s %ld:", long(ts.tv_sec), ts.tv_nsec / 1000000, dir, n);
    for (long i = 0; i < n && i < 48; ++i) std::fprintf(out_, " %02x", p[i]);
    if (n > 48) std::fprintf(out_, " ... %02x %02x", p[n - 2], p[n - 1]);
    std::fputc('\n', out_);
  }
  modem::Port& inner_;
  std::FILE* out_ = nullptr;
};

class TestMonitor : public modem::Monitor {
 public:
  int CheckAbort() override {
    if (abort_when && abort_when(*this)) cancel = true;
    return cancel ? modem::kCancelled : 0;
  }
  int ReportProgress(int status) override {
    ++progress_calls;
    return status;
  }
  bool ReportStatus(const std::string& text) override {
    statuses.push_back(text);
    return false;
  }
  std::atomic<bool> cancel{false};
  std::function<bool(TestMonitor&)> abort_when;
  int progress_calls = 0;
  std::vector<std::string> statuses;
};

}  // namespace modemtest
