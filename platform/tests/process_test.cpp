// Started programs get their command-line string unchanged, inherit the
// machine, and report their exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zeltest/patience.h>

#include <cstdlib>
#include <sstream>

#include "machine_fixture.h"
#include "platform/process.h"

using namespace zeltest;

class Processes : public MachineTest {
 protected:
  std::filesystem::path helper() { return std::getenv("ZEL_EXIT_HELPER"); }
  // Runs the helper with stdout redirected to a file; returns exit code and output.
  std::pair<int, std::string> run(const std::string& cmdline) {
    std::filesystem::path out = root_ / "out.txt";
    int saved = ::dup(1);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
    std::error_code ec;
    auto p = plat::Process::start(helper(), cmdline, ec);
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_TRUE(p) << ec.message();
    int code = p ? p->wait() : -1;
    return {code, read_text(out)};
  }
};

// A process that has left its machine records nothing into it: the folder,
// once removed, stays removed, and the programs it starts inherit no machine.
TEST_F(Processes, ALeftMachineIsNotMadeAgain) {
  const std::filesystem::path left = root_;
  plat::set_machine_root({});
  EXPECT_TRUE(plat::machine_root().empty());
  EXPECT_EQ(std::getenv("ZELCE_ROOT"), nullptr);
  std::filesystem::remove_all(left);
  std::error_code ec;
  auto p = plat::Process::start_args("/bin/sh", {"-c", "test -z \"$ZELCE_ROOT\""}, ec);
  ASSERT_TRUE(p) << ec.message();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(left));
}

TEST_F(Processes, ExitCodesAreReported) {
  for (int code : {0, 10, 55, 99, 101}) EXPECT_EQ(run("exit=" + std::to_string(code)).first, code);
}

TEST_F(Processes, CommandLineArrivesUnchangedAndNoShellSeesIt) {
  // Blanks, quotes and shell characters pass as they are, and are not run.
  std::string cl = " /s \\Program Files\\Brevann\\ZELCE\\x y.dll \"q\" $(touch pwned); `id` | & >f";
  auto [code, out] = run(cl);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("argc=2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("cmdline=[" + cl + "]"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "f"));
  EXPECT_NE(out.find("root=[" + root_.string() + "]"), std::string::npos) << out;
  auto [c2, out2] = run("");
  EXPECT_NE(out2.find("argc=1\n"), std::string::npos);
}

TEST_F(Processes, WaitForRunningAndKilledChildren) {
  std::error_code ec;
  auto p = plat::Process::start(helper(), "sleep", ec);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->wait_for(50).has_value());
  EXPECT_TRUE(p->running());
  p->kill(15);
  EXPECT_EQ(p->wait(), 128 + 15);
  EXPECT_FALSE(plat::Process::start(root_ / "no-such-program", "", ec));
  EXPECT_TRUE(ec);
}

// The lines of the machine's process log, each split at its tabs.
std::vector<std::vector<std::string>> process_log(const std::filesystem::path& root) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(read_text(root / ".machine" / "processes.log"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() == 7) out.push_back(f);
  }
  return out;
}

// The exit code logged for `pid`, if its exit line is there.
std::optional<std::string> logged_exit(const std::filesystem::path& root, pid_t pid) {
  for (const auto& f : process_log(root))
    if (f[1] == "exit" && f[2] == std::to_string(pid)) return f[5];
  return std::nullopt;
}

// A program that runs on after its starter is started under the keeper: the
// keeper is its parent, adopts the program it leaves behind, and logs the
// end of each with its code, however that program ended.
struct KeptCase {
  const char* name;
  const char* words;  // how the orphan ends
  const char* code;   // its logged exit code
};

class KeptPrograms : public Processes, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptPrograms, EveryStartGetsItsExitLine) {
  const KeptCase& c = GetParam();
  std::error_code ec;
  auto pid = plat::start_kept(helper(), std::string("spawn orphan ") + c.words, ec);
  ASSERT_TRUE(pid) << ec.message();
  // The starter and the orphan it left, each with its start line.
  auto starts = [&] {
    std::vector<std::vector<std::string>> out;
    for (auto& f : process_log(root_))
      if (f[1] == "start") out.push_back(f);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return starts().size() == 2; })) << read_text(root_ / ".machine/processes.log");
  auto s = starts();
  EXPECT_EQ(s[0][2], std::to_string(*pid));
  EXPECT_EQ(s[0][5], std::string("spawn orphan ") + c.words);
  EXPECT_NE(s[0][3], std::to_string(::getpid()));  // the keeper started it
  EXPECT_EQ(s[1][3], s[0][2]);
  EXPECT_EQ(s[1][5], std::string("orphan ") + c.words + " starter=" + s[0][2]);
  const pid_t orphan = pid_t(std::stoi(s[1][2]));
  ASSERT_TRUE(eventually([&] { return logged_exit(root_, orphan).has_value(); }))
      << read_text(root_ / ".machine/processes.log");
  EXPECT_EQ(logged_exit(root_, *pid), "0");
  EXPECT_EQ(logged_exit(root_, orphan), c.code);
  // Each end once, with the program and start folder of its start line.
  size_t exits = 0;
  for (auto& f : process_log(root_)) {
    if (f[1] != "exit") continue;
    ++exits;
    const auto& start = f[2] == s[0][2] ? s[0] : s[1];
    EXPECT_EQ(f[4], start[4]);
    EXPECT_EQ(f[6], start[6]);
  }
  EXPECT_EQ(exits, 2u);
  // The keeper ends with the last of them.
  EXPECT_TRUE(eventually([&] { return machine_programs(root_).empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Endings, KeptPrograms,
                         ::testing::Values(KeptCase{"Returns", "exit=7", "7"}, KeptCase{"CallsExit", "quit=9", "9"},
                                           KeptCase{"IsSignalled", "signal=15", "143"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Processes, AKeptProgramThatCannotStartIsAnError) {
  std::error_code ec;
  EXPECT_FALSE(plat::start_kept(root_ / "no-such-program", "", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << ec.message();
  EXPECT_TRUE(process_log(root_).empty());
  EXPECT_TRUE(eventually([&] { return machine_programs(root_).empty(); }));
}

// The signals mask of "SigIgn:" in a helper's output; nullopt without one.
std::optional<unsigned long long> ignored_signals(const std::string& out) {
  const size_t at = out.find("SigIgn:");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(out.c_str() + at + 7, nullptr, 16);
}

unsigned long long bit(int sig) { return 1ull << (sig - 1); }

// A program that saves files sets SIGXFSZ aside, and one that writes to
// sockets may set SIGPIPE aside; a program it starts gets both at their
// defaults (through start, start_args and the keeper), so that it dies of
// a file-size limit or a closed pipe as when started from a shell, unless
// it sets them aside itself.
TEST_F(Processes, AStartedProgramGetsTheSignalsItsStarterSetAsideAtTheirDefaults) {
  struct sigaction ignore {}, old_xfsz{}, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_xfsz), 0);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  std::string self;
  plat::read_file("/proc/self/status", self);
  const auto starter = ignored_signals(self);
  const std::string started = run("sigign").second;
  std::error_code ec;
  plat::StartOptions options;
  options.output = root_ / "kept.txt";
  const auto kept = plat::start_kept(helper(), "sigign", ec, options);
  ::sigaction(SIGXFSZ, &old_xfsz, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(starter.has_value());
  ASSERT_EQ(*starter & (bit(SIGXFSZ) | bit(SIGPIPE)), bit(SIGXFSZ) | bit(SIGPIPE)) << "the starter ignores neither";
  ASSERT_TRUE(kept) << ec.message();
  ASSERT_TRUE(eventually([&] { return ignored_signals(read_text(root_ / "kept.txt")).has_value(); }));
  for (const auto& [how, out] : {std::pair<const char*, std::string>{"start", started},
                                 std::pair<const char*, std::string>{"start_kept", read_text(root_ / "kept.txt")}}) {
    SCOPED_TRACE(how);
    const auto mask = ignored_signals(out);
    ASSERT_TRUE(mask.has_value()) << out;
    EXPECT_EQ(*mask & bit(SIGXFSZ), 0u) << "SIGXFSZ ignored";
    EXPECT_EQ(*mask & bit(SIGPIPE), 0u) << "SIGPIPE ignored";
  }
  EXPECT_TRUE(eventually([&] { return machine_programs(root_).empty(); }));
}

// Makes the system refuse this process and the programs it starts the
// child subreaper (EINVAL, what a kernel without it answers), through a
// seccomp filter on that one prctl call; false where that cannot be done.
bool refuse_subreaper() {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  constexpr uint32_t kArch = 0;
#endif
  if (kArch == 0) return false;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_CHILD_SUBREAPER, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// A keeper that cannot adopt the programs left behind could not log their
// ends: it starts nothing, start_kept fails with the system's error, and the
// keeper says why on its standard error.
TEST_F(Processes, AKeeperThatCannotAdoptStartsNothingAndSaysWhy) {
  const std::filesystem::path said = root_ / "keeper.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!refuse_subreaper()) ::_exit(3);
    plat::StartOptions options;
    options.output = said;
    std::error_code ec;
    const auto pid = plat::start_kept(helper(), "exit=0", ec, options);
    ::_exit(!pid && ec == std::errc::invalid_argument ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 3) GTEST_SKIP() << "no seccomp filter could be set";
  EXPECT_EQ(WEXITSTATUS(st), 0) << "start_kept did not fail with EINVAL";
  EXPECT_EQ(read_text(said), "prockeeper: " + helper().string() +
                                 " not started: the programs it leaves behind could not be adopted and their ends "
                                 "not logged (child subreaper: Invalid argument)\n");
  EXPECT_TRUE(process_log(root_).empty());
  EXPECT_TRUE(eventually([&] { return machine_programs(root_).empty(); }));
}
