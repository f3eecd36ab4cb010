// Runs a staged desktop program the way a user starts it, and reports what
// it did: its exit code, its standard output and error, and what it started
// beyond itself. The run happens in an empty network namespace of its own
// (unshare -n), under strace, in a given folder and with exactly the given
// environment; what the trace shows beyond the program's own start (a
// socket, a connection, a thread, a child process) is kept, so a test can
// check that a program ended before it opened anything.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zeltest/patience.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine_fixture.h"

namespace desktest {

struct Outcome {
  int code = -1;  // exit code; -1 when it did not end by itself
  std::string out, err;
  std::vector<std::string> trace;  // strace lines beyond the program's own start
};

// True when `argv` runs and ends with exit code 0 (its output dropped).
inline bool Runs(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folder of the staged desktop programs.
inline std::filesystem::path DesktopDir() {
  const char* desk = std::getenv("ZEL_DESKTOP_DIR");
  return desk ? std::filesystem::path(desk) : zeltest::build_path("desktop");
}

// Runs `program` with `args` in the folder `work` and with `env` as its
// whole environment; `scratch` receives its output and trace files. A
// program that has not ended when the test's patience is spent (one that
// opened its windows and waits for a person) is killed: its code is then -1.
inline Outcome RunTraced(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::filesystem::path& work,
                         const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  const std::filesystem::path out = scratch / "stdout", err = scratch / "stderr", trace = scratch / "trace";
  std::vector<std::string> argv = {"unshare", "-n", "--", "strace", "-f", "-qq", "-e",
                                   "trace=%network,execve,clone,clone3,fork,vfork", "-o", trace.string(), "--",
                                   program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  std::vector<char*> e;
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, work.c_str());
  pid_t pid = 0;
  Outcome o;
  const int rc = posix_spawnp(&pid, "unshare", &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    o.err = "unshare could not be started";
    return o;
  }
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + zeltest::patience();
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status != -1 && WIFEXITED(status)) o.code = WEXITSTATUS(status);
  o.out = zeltest::read_text(out);
  o.err = zeltest::read_text(err);
  std::istringstream lines(zeltest::read_text(trace));
  bool first_exec = true;
  for (std::string line; std::getline(lines, line);) {
    // The program's own start, and signals (none are expected either, but
    // they are not something the program opened).
    if (first_exec && line.find(" execve(") != std::string::npos) {
      first_exec = false;
      continue;
    }
    if (line.find(" --- ") != std::string::npos) continue;
    o.trace.push_back(line);
  }
  if (first_exec) o.trace.push_back("(the trace holds no start of the program)");
  return o;
}

// The files and folders under `dir`, as paths relative to it.
inline std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(e.path().lexically_relative(dir).string());
  return names;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// A test that runs programs with RunTraced: it needs strace and a network
// namespace, and gets a fresh folder `dir_` of its own.
class TracedProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Runs({"strace", "-V"})) GTEST_FAIL() << "strace is missing (scripts/deps.sh installs it)";
    if (!Runs({"unshare", "-n", "true"})) GTEST_SKIP() << "no network namespace can be made here (needs root)";
    dir_ = zeltest::make_temp_dir("traced");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
};

}  // namespace desktest
