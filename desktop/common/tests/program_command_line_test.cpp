// Every desktop program's shared options, run as a user runs them: --help
// and --version answer and end with 0, an unknown "--" option is a usage
// error (exit code 2), and none of them starts anything. Each run happens in
// an empty network namespace of its own (unshare -n), under strace, with a
// clean environment (no session bus, no display, no desktop machine named):
// the trace must show the program's own start and nothing else (no socket,
// no connection, no thread, no child process), and neither the user's home
// (where the desktop machine would be made) nor the folder it runs in may
// gain a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"

namespace fs = std::filesystem;
using desktest::Entries;
using desktest::Joined;
using desktest::Outcome;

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

class ProgramCommandLineTest : public desktest::TracedProgramTest {
 protected:
  void SetUp() override {
    TracedProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "work");
  }

  // Runs the program in the folder "work" with only PATH, HOME and the
  // offscreen Qt platform in its environment.
  Outcome Run(const std::string& program, const std::vector<std::string>& args) {
    // The leak checker of a sanitizer build cannot run under ptrace: the
    // traced program is checked for its start, not its leaks (the other
    // tests run the same programs with it).
    return desktest::RunTraced(desktest::DesktopDir() / program, args,
                               {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (dir_ / "home").string(),
                                "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"},
                               dir_ / "work", dir_ / "out");
  }
};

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
