// The staged echomar under a real file-size limit: the shell that starts it
// sets `ulimit -S -f` first (as a user would; echomar sets SIGXFSZ aside
// itself), and its echomar.log already reaches to a few bytes below the
// limit. It pings this computer's loopback address, which answers all four
// requests, so it reports the host: the log line cannot be written whole.
// The box says so, the file's path and the cause below it; echomar.log is
// left as it was (no part of the line), no succ.txt is made (it marks a host
// the log holds), and the Terminal Messenger (this test's endpoint) gets no
// notice. The dialog closed, done.txt is still made. Each row starts with
// its own log.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "messenger_window.h"
#include "platform/window.h"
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
    size_t blocks;  // the limit, in blocks of 1024 bytes
    size_t room;    // bytes of the limit the log leaves free (less than "127.0.0.1\n")
  } rows[] = {
      {"room for a part of the line", 2, 4},
      {"no room at all", 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path work = root_ / ("work-" + std::to_string(row.blocks));
    fs::create_directories(work);
    std::string log;
    while (log.size() + 9 <= row.blocks * 1024 - row.room) log += "10.0.0.1\n";
    log.append(row.blocks * 1024 - row.room - log.size(), '#');
    zeltest::write_text(work / "echomar.log", log);
    const std::string boxes = zeltest::read_text(root_ / ".machine" / "boxes.log");

    const std::string script = "cd '" + work.string() + "' && ulimit -S -f " + std::to_string(row.blocks) +
                               " && exec '" + env("ECHOMAR") + "' 127.0.0.1";
    ::setenv("ZELCE_TIME_SCALE", "4", 1);  // the tool's pauses, four times faster
    zeltest::ToolRun echomar("/bin/sh", {"-c", script}, true);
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
    EXPECT_FALSE(fs::exists(work / "succ.txt")) << "succ.txt marks a host the log does not hold";
    EXPECT_EQ(messenger.notices(), std::vector<std::string>{});
  }
}

}  // namespace
