// The staged echomar under a real file-size limit: the shell that starts it
// sets `ulimit -S -f` first (as a user would; echomar sets SIGXFSZ aside
// itself), and its echomar.log already reaches to a few bytes below the
// limit. It pings this computer's loopback address, which answers all four
// requests, so it reports the host: the log line cannot be written whole.
// The box says so, the file's path and the cause below it; echomar.log is
// left as it was (no part of the line), no succ.txt is made (it marks a host
// the log holds), and the Terminal Messenger (this test's endpoint) gets no
// notice. The dialog closed, done.txt is still made. Each row starts with
// its own log. Where the limit leaves room for a part of the line, that
// part is written and taken back: strace, started before the shell (so
// that the limit is not its own), sees the write of the part and the cut
// back to the log's old size.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "messenger_window.h"
#include "platform/window.h"
#include "under_strace.h"
#include "zeltest/patience.h"
#include "zeltest/tool_run.h"

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// An ICMP socket as echomar opens it: raw (root), else a datagram socket
// where the ping group range admits this user.
bool IcmpSocketHere() {
  for (int type : {SOCK_RAW, SOCK_DGRAM}) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

// The bytes `ulimit -S -f blocks` gives a program started by /bin/sh (dash
// counts blocks of 512 bytes, bash of 1024), as the kernel reports it.
size_t ShellLimitBytes(size_t blocks) {
  zeltest::ToolRun sh("/bin/sh", {"-c", "ulimit -S -f " + std::to_string(blocks) + " && exec cat /proc/self/limits"});
  size_t bytes = 0;
  while (auto l = sh.line())
    if (l->rfind("Max file size", 0) == 0) bytes = std::strtoull(l->c_str() + 26, nullptr, 10);
  sh.wait();
  return bytes;
}

class EchomarWriteFailure : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    if (!IcmpSocketHere()) GTEST_SKIP() << "no ICMP socket can be opened here (needs root or ping_group_range)";
    MachineTest::SetUp();
  }
};

TEST_F(EchomarWriteFailure, ALogLineTheLimitCutsShortIsToldAndNothingOfItIsKept) {
  echotest::MessengerWindow messenger;
  ASSERT_TRUE(messenger.ok());
  struct Row {
    const char* what;
    size_t blocks;  // the limit, in the shell's blocks
    size_t room;    // bytes of the limit the log leaves free (less than "127.0.0.1\n")
  } rows[] = {
      {"room for a part of the line", 2, 4},
      {"no room at all", 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t limit = ShellLimitBytes(row.blocks);
    ASSERT_GT(limit, row.room);
    const fs::path work = root_ / ("work-" + std::to_string(row.blocks));
    fs::create_directories(work);
    std::string log;
    while (log.size() + 9 <= limit - row.room) log += "10.0.0.1\n";
    log.append(limit - row.room - log.size(), '#');
    zeltest::write_text(work / "echomar.log", log);
    const std::string boxes = zeltest::read_text(root_ / ".machine" / "boxes.log");

    const std::string script = "cd '" + work.string() + "' && ulimit -S -f " + std::to_string(row.blocks) +
                               " && exec '" + env("ECHOMAR") + "' 127.0.0.1";
    ::setenv("ZELCE_TIME_SCALE", "4", 1);  // the tool's pauses, four times faster
    // Where the limit leaves room for a part, strace watches the calls on
    // the log from outside the shell.
    const fs::path trace = work / "calls.txt";
    const bool traced = row.room > 0 && ::access(zeltest::kStrace, X_OK) == 0;
    std::vector<std::string> words = {"/bin/sh", "-c", script};
    if (traced) {
      std::vector<std::string> strace = zeltest::under_strace({"-f", "-o", trace.string(), "-P",
                                                               (work / "echomar.log").string(), "-e",
                                                               "trace=write,pwrite64,ftruncate"});
      words.insert(words.begin(), strace.begin(), strace.end());
    }
    zeltest::ToolRun echomar(words[0], std::vector<std::string>(words.begin() + 1, words.end()), true);
    ::unsetenv("ZELCE_TIME_SCALE");
    const std::string box = "echomar\tError writing echomar.log\\n\\n" + (work / "echomar.log").string() +
                            ": File too large\t";
    ASSERT_TRUE(zeltest::eventually([&] {
      return zeltest::read_text(root_ / ".machine" / "boxes.log").find(box, boxes.size()) != std::string::npos;
    })) << zeltest::read_text(root_ / ".machine" / "boxes.log").substr(boxes.size());

    // The dialog closed as its close box does: done.txt comes, the program ends.
    plat::win::Hwnd tool = 0;
    ASSERT_TRUE(zeltest::eventually([&] { return (tool = plat::win::find_window(std::nullopt, "echomar")) != 0; }));
    plat::win::post_message(tool, plat::win::WM_CLOSE, 0, 0);
    EXPECT_EQ(echomar.wait(), 0);
    EXPECT_TRUE(fs::exists(work / "done.txt"));
    EXPECT_EQ(zeltest::read_text(work / "echomar.log"), log) << "a part of the line was kept";
    if (row.room > 0 && traced) {
      // The calls on the log: the part written ("127." of the line), then
      // the log cut back to its old size.
      const std::string calls = zeltest::read_text(trace);
      const std::regex part(R"(write\(\d+, "127\.0\.0\.1\\n", 10\) += )" + std::to_string(row.room) + "\n");
      const std::regex cut(R"(ftruncate\(\d+, )" + std::to_string(log.size()) + R"(\) += 0\n)");
      EXPECT_TRUE(std::regex_search(calls, part)) << calls;
      EXPECT_TRUE(std::regex_search(calls, cut)) << calls;
    }
    EXPECT_FALSE(fs::exists(work / "succ.txt")) << "succ.txt marks a host the log does not hold";
    EXPECT_EQ(messenger.notices(), std::vector<std::string>{});
  }
}

}  // namespace
