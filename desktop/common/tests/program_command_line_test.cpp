// Every desktop program's shared options, run as a user runs them: --help
// and --version answer and end with 0, an unknown "--" option is a usage
// error (exit code 2), and none of them starts anything. Each run happens in
// an empty network namespace of its own (unshare -n), under strace, with a
// clean environment (no session bus, no display, no desktop machine named):
// the trace must show the program's own start and nothing else (no socket,
// no connection, no thread, no child process), and neither the user's home
// (where the desktop machine would be made) nor the folder it runs in may
// gain a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zeltest/patience.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine_fixture.h"

namespace fs = std::filesystem;
using zeltest::read_text;

namespace {

struct Program {
  const char* name;
  const char* version;
};

// Every desktop program with the version its --version gives (its About
// box's, else the configuration manager's).
const Program kPrograms[] = {
    {"corvala", "7.2.0"}, {"plomber", "6.3.0"}, {"quillet", "6.3.0"}, {"lurvin", "6.3.0"},
    {"tamblin", "6.3.0"}, {"tessike", "6.3.0"}, {"rondel", "6.3.0"},  {"vantle", "6.3.0"},
    {"kilnor", "1.0"},    {"echomar", "7.2.0"}, {"sancor", "7.2.0"},  {"ctlhost", "7.2.0"},
    {"showmsg", "7.2.0"},
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

struct Outcome {
  int code = -1;  // exit code; -1 when it did not end by itself
  std::string out, err;
  std::vector<std::string> trace;  // strace lines beyond the program's own start
};

bool Runs(const std::vector<std::string>& argv) {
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

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().lexically_relative(dir).string());
  return names;
}

class ProgramCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Runs({"strace", "-V"})) GTEST_FAIL() << "strace is missing (scripts/deps.sh installs it)";
    if (!Runs({"unshare", "-n", "true"})) GTEST_SKIP() << "no network namespace can be made here (needs root)";
    dir_ = zeltest::make_temp_dir("cmdline");
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "out");
    const char* desk = std::getenv("ZEL_DESKTOP_DIR");
    desktop_ = desk ? fs::path(desk) : zeltest::build_path("desktop");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Runs the program in the folder "work" with only PATH, HOME and the
  // offscreen Qt platform in its environment.
  Outcome Run(const std::string& program, const std::vector<std::string>& args) {
    const fs::path out = dir_ / "out" / "stdout", err = dir_ / "out" / "stderr", trace = dir_ / "out" / "trace";
    std::vector<std::string> argv = {"unshare",
                                     "-n",
                                     "--",
                                     "strace",
                                     "-f",
                                     "-qq",
                                     "-e",
                                     "trace=%network,execve,clone,clone3,fork,vfork",
                                     "-o",
                                     trace.string(),
                                     "--",
                                     (desktop_ / program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    const std::string home = "HOME=" + (dir_ / "home").string();
    // The leak checker of a sanitizer build cannot run under ptrace: the
    // traced program is checked for its start, not its leaks (the other
    // tests run the same programs with it).
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", home, "QT_QPA_PLATFORM=offscreen",
                                    "ASAN_OPTIONS=detect_leaks=0"};
    std::vector<char*> e;
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, (dir_ / "work").c_str());
    pid_t pid = 0;
    Outcome o;
    const int rc = posix_spawnp(&pid, "unshare", &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      o.err = "unshare could not be started";
      return o;
    }
    // A program that started its windows would never end: it is stopped
    // when the test's patience is spent, far beyond what printing a usage
    // takes.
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
    o.out = read_text(out);
    o.err = read_text(err);
    std::istringstream lines(read_text(trace));
    bool first_exec = true;
    for (std::string line; std::getline(lines, line);) {
      // The program's own start, and signals (none are expected either,
      // but they are not something the program opened).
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

  fs::path dir_, desktop_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// One program per test, so that the programs can be checked side by side.
class EveryProgram : public ProgramCommandLineTest, public ::testing::WithParamInterface<Program> {};

TEST_P(EveryProgram, HelpVersionAndUnknownOptionsStartNothing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    // Expected texts: the whole standard output when `out_exact`, else
    // texts it holds; texts the standard error holds.
    std::vector<std::string> out, err;
    bool out_exact = false;
  };
  const Program& p = GetParam();
  const std::string name = p.name;
  const std::vector<Case> cases = {
      {{"--help"}, 0, {"usage: " + name + " [--machine DIR]", "--version", "--help"}, {}},
      {{"-h"}, 0, {"usage: " + name}, {}},
      {{"--version"}, 0, {name + " " + p.version + "\n"}, {}, true},
      {{"--machine", "/nonexistent-desktop", "--version"}, 0, {name + " " + p.version + "\n"}, {}, true},
      {{"--no-such-option"}, 2, {}, {name + ": unknown option --no-such-option\n", "usage: " + name}},
      // An unknown option after the program's own arguments, with a value.
      {{"x.txt", "--colour=blue"}, 2, {}, {name + ": unknown option --colour\n"}},
      {{"--machine"}, 2, {}, {name + ": option --machine needs a folder\n", "usage: " + name}},
      // --help wins over the program's own switches around it.
      {{"/W", "5", "--help"}, 0, {"usage: " + name}, {}},
  };
  for (const Case& c : cases) {
    std::string shown = name;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    const Outcome o = Run(name, c.args);
    EXPECT_EQ(o.code, c.code) << "stdout:\n" << o.out << "stderr:\n" << o.err;
    if (c.out_exact) {
      EXPECT_EQ(o.out, c.out.empty() ? std::string() : c.out.front());
    } else {
      if (c.out.empty()) {
        EXPECT_EQ(o.out, "");
      }
      for (const auto& t : c.out) EXPECT_NE(o.out.find(t), std::string::npos) << "no \"" << t << "\" in:\n" << o.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(o.err, "");
    }
    for (const auto& t : c.err) EXPECT_NE(o.err.find(t), std::string::npos) << "no \"" << t << "\" in:\n" << o.err;
    EXPECT_TRUE(o.trace.empty()) << "the program did more than answer:\n" << Joined(o.trace);
    EXPECT_TRUE(Entries(dir_ / "home").empty()) << "made in the home: " << Joined(Entries(dir_ / "home"));
    EXPECT_TRUE(Entries(dir_ / "work").empty()) << "made where it ran: " << Joined(Entries(dir_ / "work"));
    std::error_code ec;
    for (const char* sub : {"home", "work"}) {
      fs::remove_all(dir_ / sub, ec);
      fs::create_directories(dir_ / sub);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Desktop, EveryProgram, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace
