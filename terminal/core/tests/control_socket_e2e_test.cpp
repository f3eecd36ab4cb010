// ZELCE5250.exe on a simulated device with its own loopback address, and
// desktop peers of its control socket (control_socket_peer.py: screen watcher,
// messenger, login listener, wake-up) on another address of the same
// computer. devctl reads the console, so the watcher's copy of the screen is
// checked against the screen itself.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "device_fixture.h"
#include "loopback_port.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/named.h"
#include "platform/process.h"
#include "pty_pair.h"

namespace {

namespace fs = std::filesystem;

using zeltest::env;


class ControlE2E : public zeltest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    install_device();
    if (IsSkipped() || HasFatalFailure()) return;
    std::error_code ec;
    use_ = plat::NamedEvent::create("UseBrevannRF_KeyBoardMap", true, false);
    disable_ = plat::NamedEvent::create("DisableBrevannRF_KeyBoardMap", true, false);
    zeltest::write_text(prog_dir() / "corvala.txt", "Brevann\r\nTestModel\r\nTestRadio\r\n5250\r\nStartup=1;\r\n");
    zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1,1800,local;\r\n");
    zeltest::write_text(prog_dir() / "login.txt", "W0042\r\n");
    terminal_ = zeltest::loop_addr(10);
    desk_ = zeltest::loop_addr(20);
    zeltest::write_text(plat::machine_state_dir() / "ipaddr", terminal_ + "\n");
  }

  std::unique_ptr<zeltest::ToolRun> start() {
    return std::make_unique<zeltest::ToolRun>((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(),
                                              std::vector<std::string>{});
  }
  // Runs the desktop peer with `scenarios`; its output lines go to `out`.
  int peer(const std::vector<std::string>& scenarios, std::string& out) {
    std::vector<std::string> args = {"python3", env("CONTROL_SOCKET_PEER"), "--terminal", terminal_, "--me", desk_,
                                     "--devctl", env("ZEL_DEVCTL"), "--machine", root_.string(),
                                     "--work", root_.string(), "--login", "W0042"};
    args.insert(args.end(), scenarios.begin(), scenarios.end());
    zeltest::ToolRun run("/usr/bin/env", args, true);
    while (auto l = run.line()) out += *l + "\n";
    return run.wait().value_or(-1);
  }
  bool wait_screen(const std::string& text) {
    return zeltest::eventually([&] {
      zeltest::ToolRun run(env("ZEL_DEVCTL"), {"--machine", root_.string(), "screen"});
      std::string screen;
      while (auto l = run.line()) screen += *l + "\n";
      run.wait();
      return screen.find(text) != std::string::npos;
    }, zeltest::patience(), std::chrono::milliseconds(200));
  }

  std::string terminal_, desk_;
  plat::NamedEvent use_, disable_;
};

TEST_F(ControlE2E, WatcherMessengerLoginAndWakeUp) {
  auto app = start();
  ASSERT_TRUE(wait_screen("M = Menu"));
  std::string out;
  int rc = peer({"watch", "message", "login", "wake"}, out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("about screen: watcher screen equals the console"), std::string::npos) << out;
  EXPECT_NE(out.find("main menu: watcher screen equals the console"), std::string::npos) << out;
  // The desktop's login record: time, the terminal's address, the id.
  std::string login = zeltest::read_text(root_ / "login.txt");
  EXPECT_NE(login.find("," + terminal_ + ",W0042\n"), std::string::npos) << login;
  // The wake-up's exit code 55 ends the program at its next idle poll.
  EXPECT_EQ(app->wait().value_or(-1), 55);
}

// The wake-up reaches a program that waits in an input field (the login-id
// prompt), this time as the first packet of a TCP log connection.
TEST_F(ControlE2E, WakeUpInAFieldOverTheTcpLogListener) {
  zeltest::write_text(prog_dir() / "corvala.txt", "Brevann\r\nTestModel\r\nTestRadio\r\n5250\r\nRequestLogin=1;\r\n");
  auto app = start();
  ASSERT_TRUE(wait_screen("Enter login ID:"));
  std::string out;
  EXPECT_EQ(peer({"tcpwake"}, out), 0) << out;
  EXPECT_EQ(app->wait().value_or(-1), 55);
}

// A remote-log reader on the TCP log listener: with mirroring on and the
// general trace level at 9, the lines of the session that Enter starts in
// the main menu (the connection's own address, each frame dispatched)
// arrive over the log connection.
TEST_F(ControlE2E, RemoteLogLinesArriveOverTheTcpLogConnection) {
  if (env("TIPHOST").empty()) GTEST_SKIP() << "tiphost not given";
  const fs::path scenario = root_ / "log.tip";
  zeltest::write_text(scenario,
                      "attach 1 \"INVENTORY\"\n"
                      "frame C\n"
                      "frame P 1 1 \"logged\"\n"
                      "frame A \"B\" \"alive\"\n"
                      "expect \"A\" 05 \"alive\"\n"
                      "frame L\n"
                      "expect-close\n");
  zeltest::ToolRun host(env("TIPHOST"), {"--timeout", zeltest::patience_text(), scenario.string()}, true);
  auto first = host.line();
  ASSERT_TRUE(first && first->rfind("listening on ", 0) == 0);
  zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + first->substr(13) + ",tip;\r\n");

  auto app = start();
  ASSERT_TRUE(wait_screen("M = Menu"));
  std::string out;
  EXPECT_EQ(peer({"tcplog"}, out), 0) << out;
  EXPECT_NE(out.find("Cmd P Len 8"), std::string::npos) << out;
  std::string report;
  while (auto l = host.line()) report += *l + "\n";
  EXPECT_EQ(host.wait().value_or(-1), 0) << report;
  app->wait();
}

// A thin-mode session against tiphost: serial printing through a pty pair,
// the serial input port filling a field, and the wake-up while the terminal
// waits in its receive loop.
TEST_F(ControlE2E, TipSessionSerialPortsAndWakeUpInTheReceiveLoop) {
  if (env("TIPHOST").empty()) GTEST_SKIP() << "tiphost not given";
  ptytest::PtyPair printer, input;
  if (!printer.ok() || !input.ok()) GTEST_SKIP() << "socat cannot make pty pairs here";
  zeltest::write_text(plat::machine_state_dir() / "serial",
                      "COM2:=" + printer.path() + "\nCOM1:=" + input.path() + "\n");
  const fs::path scenario = root_ / "serial.tip";
  zeltest::write_text(scenario,
                      "attach 1 \"INVENTORY\"\n"
                      "frame Y \"A!9600,0,8,1,0,2,0,0;\"\n"
                      "frame D \"0123456789\"\n"
                      "frame D \"abcdefghij\"\n"
                      "frame D\n"
                      "frame X \"D\" 01\n"
                      "frame G 1 1 5 0\n"
                      "expect \"GK\" 05 \"013\" \"12345\"\n"
                      "frame A \"B\" \"wait\"\n"
                      "expect \"A\" 04 \"wait\"\n"
                      "timeout 30000\n"
                      "expect-close\n");
  zeltest::ToolRun host(env("TIPHOST"), {"--timeout", zeltest::patience_text(), "--verbose", scenario.string()}, true);
  auto first = host.line();
  ASSERT_TRUE(first && first->rfind("listening on ", 0) == 0);
  zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + first->substr(13) + ",tip;\r\n");

  auto app = start();
  ASSERT_TRUE(wait_screen("M = Menu"));
  zeltest::ToolRun key(env("ZEL_DEVCTL"), {"--machine", root_.string(), "key", "ENTER"});
  key.wait();
  EXPECT_EQ(printer.read_far(20), "0123456789abcdefghij");
  plat::clock::sleep_ms(300);
  ASSERT_TRUE(input.write_far("12345\r"));
  // The echo answered (the host goes on to its last steps): the terminal
  // now waits in its receive loop.
  std::string report;
  bool echoed = false;
  while (!echoed) {
    auto l = host.line();
    if (!l) break;
    report += *l + "\n";
    echoed = l->find("timeout 30000") != std::string::npos;
  }
  ASSERT_TRUE(echoed) << "the host never had the echo:\n" << report;
  std::string out;
  int rc = peer({"wake"}, out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(app->wait().value_or(-1), 55);
  while (auto l = host.line()) report += *l + "\n";
  EXPECT_EQ(host.wait().value_or(-1), 0) << report;
}

}  // namespace
