// devctl's window commands against a running winsample: list its windows,
// send it a message, grab it to PNG, and print the box log.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QImage>
#include <chrono>
#include <thread>

#include "machine_fixture.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/window.h"

using namespace zeltest;
using namespace std::chrono_literals;

// Handed to posix_spawn below, so devctl runs with the same environment variables as the test.
extern char** environ;

// Gives each test its own winsample process. SetUp returns only once both of the sample's windows
// can be found, so a test may address them at once, and TearDown ends the process before the base
// fixture cleans up.
class DevctlWindows : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::error_code ec;
    // The /seconds limit makes the sample end by itself even if the test dies before TearDown can
    // kill it.
    auto p = plat::Process::start(std::getenv("ZEL_WINSAMPLE"), "/seconds " + zeltest::patience_seconds_text(), ec);
    ASSERT_TRUE(p) << ec.message();
    sample_ = std::move(*p);
    ASSERT_TRUE(zeltest::eventually([] { return plat::win::find_window("ZELConsole", "DovaClient Console") != 0; }))
        << "the sample's console window did not come up";
    // Its panel, a child endpoint, is made after the console window.
    ASSERT_TRUE(zeltest::eventually([] { return plat::win::find_window("SamplePanel", "Sample Panel") != 0; }))
        << "the sample's panel did not come up";
  }
  void TearDown() override {
    // A test may have killed or replaced the sample, so only a running one is killed; the wait
    // follows in either case.
    if (sample_.running()) sample_.kill();
    sample_.wait();
    MachineTest::TearDown();
  }
  // Runs devctl with a real argument vector; returns exit code and stdout.
  std::pair<int, std::string> devctl(std::vector<std::string> args) {
    // The program's path goes first because it doubles as argv[0]. posix_spawn does not search
    // PATH, so ZEL_DEVCTL has to hold a usable path.
    args.insert(args.begin(), {std::getenv("ZEL_DEVCTL"), "--machine", root_.string()});
    std::vector<char*> argv;
    // These pointers refer to the strings inside args, which must not change until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // One fixed file that each call truncates, so two calls must not overlap if their output
    // matters.
    std::string out = (root_ / "devctl.out").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only descriptor 1 is redirected; error text still goes to the test's own stderr.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {-1, ""};
    int status = 0;
    waitpid(pid, &status, 0);
    // A devctl ended by a signal gives -1, the same code as a failed spawn, so neither can pass
    // for a real exit code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out)};
  }
  plat::Process sample_;
};

TEST_F(DevctlWindows, ListsSendsAndShoots) {
  auto [code, out] = devctl({"windows"});
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("ZELConsole"), std::string::npos) << out;
  EXPECT_NE(out.find("\"DovaClient Console\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"Sample Panel\""), std::string::npos) << out;

  // The sample adds the two parameters: 40 + 2 gives the printed 42.
  std::tie(code, out) = devctl({"send", "ZELConsole", "DovaClient Console", "WM_USER+1", "40", "2"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "42\n");
  // WM_USER is 0x400, so 0x402 is WM_USER+2. Its result is the length of "hello", 5, and the reply
  // follows on a second line.
  std::tie(code, out) = devctl({"send", "*", "DovaClient Console", "0x402", "0", "0", "hello"});
  EXPECT_EQ(out, "5\npong:hello\n");
  std::tie(code, out) = devctl({"send", "ZELConsole", "No Such Title", "WM_USER", "0", "0"});
  EXPECT_NE(code, 0);

  std::tie(code, out) = devctl({"send", "ZELConsole", "DovaClient Console", "WM_COPYDATA", "0", "0",
                                "text sent by devctl"});
  EXPECT_EQ(out, "1\n");
  auto png = root_ / "console.png";
  std::tie(code, out) = devctl({"shot", "ZELConsole", "DovaClient Console", png.string()});
  ASSERT_EQ(code, 0);
  std::string bytes = read_text(png);
  ASSERT_GT(bytes.size(), 100u);
  QImage img;
  ASSERT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "PNG"));
  // The sample resizes its widget to 360 by 160, and the picture must have just that size.
  EXPECT_EQ(img.size(), QSize(360, 160));
  // Set ZEL_KEEP_SHOT to a file path to look at the picture afterwards; overwriting lets a
  // repeated run succeed.
  if (const char* keep = std::getenv("ZEL_KEEP_SHOT")) std::filesystem::copy_file(png, keep,
      std::filesystem::copy_options::overwrite_existing);
}

TEST_F(DevctlWindows, PrintsTheBoxLog) {
  // The box is raised in the test process itself, so devctl has to read the log of another
  // process.
  plat::message_box("Failed to start Dova Client", "Error", plat::MB_OK);
  auto [code, out] = devctl({"boxes"});
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("\tError\tFailed to start Dova Client\tOK\tOK\tdefault (offscreen)\n"), std::string::npos)
      << out;
}

TEST_F(DevctlWindows, WaitsForAWindowWithinItsTime) {
  EXPECT_EQ(devctl({"wait", "window", "ZELConsole", "DovaClient Console"}).first, 0);
  // A window that comes later: the wait ends when it is there.
  sample_.kill();
  sample_.wait();
  // The old window must be gone first, or the wait below could find it and succeed without a new
  // one.
  ASSERT_TRUE(zeltest::eventually([] { return plat::win::find_window("ZELConsole", "DovaClient Console") == 0; }));
  int waited = -1;
  // Either side may be first: if the new window is up before devctl looks, the wait still ends
  // with 0. The result is read only after the join.
  std::thread wait([&] {
    waited = devctl({"wait", "window", "*", "DovaClient Console", "--timeout", zeltest::patience_seconds_text()}).first;
  });
  std::error_code ec;
  auto p = plat::Process::start(std::getenv("ZEL_WINSAMPLE"), "/seconds " + zeltest::patience_seconds_text(), ec);
  ASSERT_TRUE(p) << ec.message();
  sample_ = std::move(*p);
  wait.join();
  EXPECT_EQ(waited, 0);
  // One that never comes: exit code 1 when the time has passed.
  EXPECT_EQ(devctl({"wait", "window", "ZELConsole", "No Such Title", "--timeout", "1"}).first, 1);
  // A console that does not show the text (the sample answers no screen dump).
  EXPECT_EQ(devctl({"wait", "screen", "Press a key", "--timeout", "1"}).first, 1);
}

TEST_F(DevctlWindows, WaitRefusesWrongArguments) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"wait"},
           {"wait", "window", "ZELConsole"},
           {"wait", "screen"},
           {"wait", "screen", ""},
           {"wait", "screen", "A", "B"},
           {"wait", "screen", "A", "--timeout"},
           {"wait", "screen", "A", "--timeout", "soon"},
           {"wait", "forever", "A"}}) {
    // The first case has no second word, hence the size check.
    SCOPED_TRACE(args.size() > 1 ? args[1] : "-");
    // Code 2 sets wrong arguments apart from a wait that ran out of time, which gives 1.
    EXPECT_EQ(devctl(args).first, 2);
  }
}
