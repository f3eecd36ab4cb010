// Thin mode end to end: ZELCE5250.exe on a simulated device (no tnvt.cf,
// velmar.srv naming a tip host on loopback) attaches to tools/tiphost, which
// plays its committed scenario files and checks every byte the terminal
// sends. devctl does what each scenario's "# terminal:" lines say, and reads
// the screen. Each scenario ends with the host's verdict (exit 0) and the
// emulator's exit code.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "device_fixture.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

using zeltest::env;

class ThinE2E : public zeltest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    install_device();
    if (IsSkipped() || HasFatalFailure()) return;
    std::error_code ec;
    zeltest::write_text(prog_dir() / "corvala.txt", "Brevann\r\nTestModel\r\nTestRadio\r\n5250\r\n");
  }
  void TearDown() override {
    ::unsetenv("ZELCE_TIME_SCALE");
    MachineTest::TearDown();
  }

  void key(const char* name) { devctl({"key", name}); }
  // The console's cursor line ("cursor ROW COL type T"); empty when the
  // screen could not be read.
  std::string cursor() {
    int rc = 0;
    const std::string dump = devctl({"screen", "--attrs"}, &rc);
    const size_t at = dump.find("cursor ");
    return rc == 0 && at != std::string::npos ? dump.substr(at, dump.find('\n', at) - at) : std::string();
  }
  void type(const char* text) { devctl({"type", text}); }

  // Starts tiphost on `scenario` and the emulator against it, leaves the main
  // menu, runs `terminal` (what the scenario's terminal lines say), then
  // checks the host's verdict and the emulator's exit code.
  void play(const std::string& scenario, const std::function<void()>& terminal, int app_exit = 0,
            const char* time_scale = nullptr) {
    const std::string file = (fs::path(env("ZEL_SOURCE_DIR")) / "tools/tiphost/scenarios" / (scenario + ".tip")).string();
    zeltest::ToolRun host(env("ZEL_TIPHOST"), {"--port", "0", "--timeout", zeltest::patience_text(), "--accept-timeout", zeltest::patience_text(), file});
    auto first = host.line();
    ASSERT_TRUE(first && first->rfind("listening on ", 0) == 0) << (first ? *first : "no output");
    const std::string port = first->substr(13);
    zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + port + ",tip;\r\n");
    if (time_scale) ::setenv("ZELCE_TIME_SCALE", time_scale, 1);
    zeltest::ToolRun app((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(), {});
    ::unsetenv("ZELCE_TIME_SCALE");
    wait_screen("M = Menu");
    key("ENTER");  // leaves the main menu: connect
    terminal();
    EXPECT_EQ(host.wait().value_or(-1), 0) << scenario << ": the host's expectations failed";
    EXPECT_EQ(app.wait().value_or(-1), app_exit) << scenario;
  }
  // The application list: the `n`-th entry (1-based) by moving down.
  void choose(int n) {
    wait_screen("RECEIVING");
    for (int i = 1; i < n; ++i) key("DOWN");
    key("ENTER");
  }
};

TEST_F(ThinE2E, Handshake) {
  play("handshake", [&] { choose(2); });
}

TEST_F(ThinE2E, ScreenAndField) {
  play("screen", [&] {
    choose(2);
    std::string screen = wait_screen("Qty:");
    EXPECT_NE(screen.find("Count ********** bin A"), std::string::npos) << screen;
    type("ABC");
    wait_screen("ABC");
    key("ENTER");
  });
}

TEST_F(ThinE2E, SplitIntoSingleBytes) {
  play("split", [&] {
    choose(3);
    wait_screen("One byte at a time");
    wait_screen("12345");
    // The next field arrives in pieces after the Enter; typing waits until
    // the cursor has moved into it, or the keys would reach the old one.
    const std::string before = cursor();
    key("ENTER");
    ASSERT_TRUE(zeltest::eventually([&] {
      const std::string now = cursor();
      return !now.empty() && now != before;
    }, zeltest::patience(), std::chrono::milliseconds(150))) << "the cursor stayed at " << before;
    type("WXYZ");
  });
}

TEST_F(ThinE2E, PairsInOneWrite) {
  play("pair", [&] {
    choose(3);
    wait_screen("Two frames");
    type("XYZ");
    wait_screen("Split pair");
    type("42");
  });
}

TEST_F(ThinE2E, UnknownLetterThenEnd) {
  play("end", [&] {
    choose(1);
    wait_screen("Unknown TIP command");
    type("x");  // dismisses error 38
  });
}

TEST_F(ThinE2E, RefusedChoiceIsFatal51) {
  play("refused", [&] {
    choose(1);
    wait_screen("No application");
    type("x");  // dismisses the fatal error; the program ends
  });
}

TEST_F(ThinE2E, ReceiveTimeOutOnAFastClock) {
  play(
      "receive-timeout",
      [&] {
        choose(1);
        wait_screen("Retry? (Y/N)");
        type("N");
      },
      0, "10");
}

TEST_F(ThinE2E, HeartbeatEveryThirdReceive) {
  play("heartbeat", [&] { choose(1); });
}

TEST_F(ThinE2E, LongEchoesUseTheNinthBit) {
  play("long-echo", [&] { choose(1); });
}

}  // namespace
