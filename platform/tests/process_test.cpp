// Started programs get their command-line string unchanged, inherit the
// machine, and report their exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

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
