// Test helper: runs a tool with an argument vector, its standard output on a
// pipe the test reads line by line.
#pragma once
#include <zeltest/netns_guard.h>
#include <zeltest/patience.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zeltest {

class ToolRun {
 public:
  // With merge_stderr the tool's standard error joins its output on the pipe;
  // with stdin_path the tool reads that file as its standard input.
  ToolRun(const std::string& prog, const std::vector<std::string>& args, bool merge_stderr = false,
          const std::string& stdin_path = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (merge_stderr) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    if (!stdin_path.empty()) posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
    std::vector<std::string> all = {prog};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The tool starts as from a user's shell: SIGXFSZ at its default,
    // whatever this process was given (a program that must not die of a
    // file-size limit sets that itself).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t dflt;
    sigemptyset(&dflt);
    sigaddset(&dflt, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &dflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, prog.c_str(), &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_ = fds[0];
  }
  // A tool still running when its test ends (a failed assertion) is asked
  // to stop with SIGTERM first, so that one that runs programs of its own
  // (devsim boot) ends them; programs left behind would keep the test's
  // output open and hold ctest until its time-out. SIGKILL follows after 5 s.
  ~ToolRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGTERM);
      if (!wait(5000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }
  pid_t pid() const { return pid_; }

  // The next line of output, waiting at most `ms`.
  std::optional<std::string> line(int ms = patience_ms()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char b[256];
      ssize_t n = read(out_, b, sizeof b);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  // Exit code, waiting at most `ms` (nullopt on time-out).
  std::optional<int> wait(int ms = patience_ms()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      usleep(5000);
    }
  }
  // Kills with SIGKILL and waits until the process has ended, without reaping it.
  void kill_and_await_end() {
    kill(pid_, SIGKILL);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buf_;
};

// ip(8) with `args`, its output read and dropped: its exit code, or -1 when
// there is no ip(8) or it did not end within the tests' patience.
inline int run_ip(const std::vector<std::string>& args) {
  const std::string ip = ip_program();
  if (ip.empty()) return -1;
  ToolRun run(ip, args, true);
  while (run.line()) {
  }
  return run.wait().value_or(-1);
}

}  // namespace zeltest
