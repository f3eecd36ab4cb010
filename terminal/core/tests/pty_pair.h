// A socat pty pair for the serial-port tests: path() is the end handed to
// the terminal (through the machine's .machine/serial setting), the other
// end is read and written here.
#pragma once
#include <zeltest/patience.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"

namespace ptytest {

class PtyPair {
 public:
  PtyPair() {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], 2);
      ::execlp("socat", "socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err[1]);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + zeltest::patience();
    while (names_.size() < 2 && std::chrono::steady_clock::now() < end) {
      pollfd p{err[0], POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[512];
        ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
        names_.clear();
        for (size_t at = text.find("PTY is /dev/"); at != std::string::npos; at = text.find("PTY is /dev/", at + 1)) {
          size_t from = at + 7, to = text.find_first_of(" \r\n", from);
          if (to == std::string::npos) break;  // the name is not complete yet
          names_.push_back(text.substr(from, to - from));
        }
      }
    }
    err_ = err[0];
    if (names_.size() == 2) far_ = ::open(names_[1].c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~PtyPair() {
    if (far_ >= 0) ::close(far_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }
  bool ok() const { return far_ >= 0; }
  std::string path() const { return names_[0]; }
  std::string read_far(size_t want, int ms = zeltest::patience_ms()) {
    std::string got;
    zeltest::eventually([&] {
      char buf[256];
      for (ssize_t n; got.size() < want && (n = ::read(far_, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
      return got.size() >= want;
    }, std::chrono::milliseconds(ms), std::chrono::milliseconds(20));
    return got;
  }
  bool write_far(const std::string& s) { return ::write(far_, s.data(), s.size()) == ssize_t(s.size()); }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  int far_ = -1;
  std::vector<std::string> names_;
};

}  // namespace ptytest
