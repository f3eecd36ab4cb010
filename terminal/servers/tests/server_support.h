// Test support for the printer terminal's servers: running programs with an
// argument vector and capturing their output, a udi-sim driver per machine,
// and installing and registering a server library in a machine folder.
#pragma once
#include <zeltest/patience.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/window.h"

extern char** environ;

namespace servertest {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct RunResult {
  int code = -1;
  std::string out;
};

// Runs argv[0] (searched in PATH) and waits at most `limit_ms`; stdout and
// stderr are captured together.
inline RunResult run(const std::vector<std::string>& argv, int limit_ms = zeltest::patience_ms()) {
  RunResult r;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return r;
  }
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int status = 0;
  for (;;) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(fds[0]);
      r.out += "\n(killed: time limit)";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  ::close(fds[0]);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Waits until `pred` holds, at most `ms` real milliseconds (by default as
// long as the test may run).
template <class Pred>
bool wait_until(Pred pred, int ms = zeltest::patience_ms()) {
  return zeltest::eventually(pred, std::chrono::milliseconds(ms));
}

// A udi-sim driver for the current machine, ended when this goes away.
class UdiSim {
 public:
  explicit UdiSim(const std::string& options = "") {
    std::error_code ec;
    proc_ = plat::Process::start(env("UDI_SIM"), "run " + options, ec);
    if (proc_) ready_ = wait_until([] { return plat::win::find_window(std::string_view("UDI"), std::string_view("udi")) != 0; });
  }
  ~UdiSim() { stop(); }
  bool ready() const { return ready_; }
  int stop() {
    if (!proc_) return -1;
    ::kill(proc_->pid(), SIGTERM);
    auto rc = proc_->wait_for(10000);
    if (!rc) {
      proc_->kill();
      rc = proc_->wait();
    }
    proc_.reset();
    return rc.value_or(-1);
  }

 private:
  std::optional<plat::Process> proc_;
  bool ready_ = false;
};

// udi-sim's state file as key=value text.
inline std::string udi_state_value(const std::string& key) {
  std::string text;
  plat::read_file(plat::machine_state_dir() / "udi" / "state", text);
  size_t p = text.find(key + "=");
  if (p == std::string::npos || (p && text[p - 1] != '\n')) return "";
  size_t e = text.find('\n', p);
  return text.substr(p + key.size() + 1, e - p - key.size() - 1);
}

// Copies a built server library into the machine and registers it there.
inline bool install_and_register(const std::string& built, const std::string& device_name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = plat::machine_root() / "Program Files" / "Brevann" / "ZELCE";
  fs::create_directories(dir, ec);
  if (!plat::copy_file(built, dir / device_name, ec)) return false;
  auto p = plat::Process::start(env("ZEL_REGSVRCE"), "/s \\Program Files\\Brevann\\ZELCE\\" + device_name, ec);
  if (!p) return false;
  auto rc = p->wait_for(zeltest::patience_ms());
  return rc && *rc == 0;
}

}  // namespace servertest
