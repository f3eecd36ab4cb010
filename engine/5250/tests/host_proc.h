// Test support: a test host (host5250) run as a child process with its
// standard output on a pipe, the port it prints ("listening on PORT") and its
// exit status, every wait bounded. The child is killed when the object goes.
#pragma once
#include <zeltest/patience.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct host_proc {
  pid_t pid = -1;
  int out = -1;  // its stdout

  host_proc() = default;
  host_proc(const host_proc&) = delete;
  host_proc& operator=(const host_proc&) = delete;
  ~host_proc() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }

  bool start(const std::string& exe, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int r = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fds[0];
    if (r != 0) pid = -1;
    return r == 0;
  }

  // The port from "listening on PORT", or -1.
  int port(int wait_ms = zeltest::patience_ms()) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c;
      if (::read(out, &c, 1) != 1) return -1;
      if (c == '\n') {
        int port = 0;
        if (std::sscanf(line.c_str(), "listening on %d", &port) == 1) return port;
        line.clear();
        continue;
      }
      line += c;
    }
    return -1;
  }

  // True once the child has ended (its status in *status); never waits.
  bool exited(int* status) {
    int st = 0;
    if (pid <= 0) return true;
    if (::waitpid(pid, &st, WNOHANG) != pid) return false;
    pid = -1;
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }

  // Exit status, or -1 when it did not end within wait_ms (the destructor
  // then kills it).
  int wait_exit(int wait_ms = zeltest::patience_ms()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
      pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
};
