// The staged echomar in a network namespace the test makes, pinging a
// terminal's address in a second namespace, an address nobody holds, and a
// third namespace whose kernel ignores echoes while a raw-socket responder
// answers each with a wrong type and a wrong identifier and only three of
// four with the right reply. The "Terminal Messenger" window is this test's
// own endpoint, which records the notices. Needs root and ip(8); skipped
// with a message otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "messenger_window.h"
#include "platform/gui.h"
#include "platform/window.h"
#include "zeltest/netns_guard.h"
#include "zeltest/patience.h"
#include "zeltest/tool_run.h"

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Each test gets its own three namespaces: desk, where the tool runs, is joined by one veth pair
// to terms and by another to odd. ns_ holds the names of those that were really made, so that
// TearDown deletes just these, also when SetUp stopped half-way.
class EchomarNetns : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    ip_ = zeltest::ip_program();
    // This skip comes before the base's SetUp, so ns_ is still empty; TearDown looks at ns_ and
    // root_ to tell whether the base has work to undo.
    if (::geteuid() != 0 || ip_.empty()) GTEST_SKIP() << "needs root and ip(8) to make network namespaces";
    MachineTest::SetUp();
    // The process id in the names keeps two runs of this test on one computer from taking each
    // other's namespaces.
    const std::string tag = std::to_string(::getpid());
    for (const char* n : {"desk", "terms", "odd"}) {
      std::string ns = std::string("zelecho-") + n + "-" + tag;
      zeltest::guard_namespace(ns);
      if (run({"netns", "add", ns}) != 0) GTEST_SKIP() << "network namespaces cannot be made here";
      ns_.push_back(ns);
      ASSERT_EQ(run({"-n", ns, "link", "set", "lo", "up"}), 0);
    }
    const std::string &desk = ns_[0], &terms = ns_[1], &odd = ns_[2];
    // The far end of each pair is created straight in the other namespace, so no later step has to
    // move it there.
    ASSERT_EQ(run({"-n", desk, "link", "add", "ed0", "type", "veth", "peer", "name", "et0", "netns", terms}), 0);
    ASSERT_EQ(run({"-n", desk, "link", "add", "ed1", "type", "veth", "peer", "name", "eo0", "netns", odd}), 0);
    ASSERT_EQ(run({"-n", desk, "addr", "add", "10.88.0.1/24", "dev", "ed0"}), 0);
    ASSERT_EQ(run({"-n", desk, "addr", "add", "10.89.0.1/24", "dev", "ed1"}), 0);
    ASSERT_EQ(run({"-n", terms, "addr", "add", "10.88.0.11/24", "dev", "et0"}), 0);
    ASSERT_EQ(run({"-n", odd, "addr", "add", "10.89.0.2/24", "dev", "eo0"}), 0);
    for (auto [ns, dev] : {std::pair{desk, "ed0"}, {desk, "ed1"}, {terms, "et0"}, {odd, "eo0"}})
      ASSERT_EQ(run({"-n", ns, "link", "set", dev, "up"}), 0);
    ASSERT_EQ(run({"netns", "exec", odd, "sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1"}), 0);
    work_ = root_ / "work";
    fs::create_directories(work_);
  }
  // The two programs are let go before the namespaces they run in are deleted.
  void TearDown() override {
    echomar_.reset();
    responder_.reset();
    for (const std::string& ns : ns_) run({"netns", "del", ns});
    if (!ns_.empty() || !root_.empty()) MachineTest::TearDown();
  }
  // Reads the output to its end before waiting, since a program with a full pipe would never
  // finish. A run that gives no exit status counts as -1, so a comparison with 0 fails.
  int run(std::vector<std::string> args) {
    zeltest::ToolRun r(ip_, args, true);
    while (r.line()) {
    }
    return r.wait().value_or(-1);
  }
  std::string ip_;
  std::vector<std::string> ns_;
  fs::path work_;
  std::unique_ptr<zeltest::ToolRun> echomar_, responder_;
};

TEST_F(EchomarNetns, OnlyHostsThatAnswerAllFourAreLoggedAndNoticedOnce) {
  // The Terminal Messenger's window, as the ping tool finds it.
  echotest::MessengerWindow messenger;
  ASSERT_TRUE(messenger.ok());
  responder_ = std::make_unique<zeltest::ToolRun>(
      ip_, std::vector<std::string>{"netns", "exec", ns_[2], "python3",
                                    env("ZEL_SOURCE_DIR") + "/desktop/config/demo/odd_responder.py", "10.89.0.2",
                                    zeltest::patience_seconds_text()},
      true);
  // The tool starts after this line has come, so its first request cannot arrive before the
  // responder listens.
  auto ready = responder_->line();
  ASSERT_TRUE(ready && *ready == "ready");
  ::setenv("ZELCE_TIME_SCALE", "4", 1);
  // The first host is named again at the end to show that a second full success is not reported
  // twice. The cd puts echomar.log, succ.txt and done.txt into work_, which is where the checks
  // look.
  const std::string script = "cd '" + work_.string() + "' && exec '" + env("ECHOMAR") +
                             "' 10.88.0.11 10.88.0.13 10.89.0.2 10.88.0.11";
  echomar_ = std::make_unique<zeltest::ToolRun>(
      ip_, std::vector<std::string>{"netns", "exec", ns_[0], "sh", "-c", script}, true);
  ::unsetenv("ZELCE_TIME_SCALE");

  // Four hosts, each four requests: the last host's fourth line ends the run.
  std::string status;
  plat::win::Hwnd tool = 0;
  zeltest::eventually(
      [&] {
        if (!tool) tool = plat::win::find_window(std::nullopt, "echomar");
        if (!tool) return false;
        zeltest::ToolRun get(env("DEVCTL"), {"--machine", root_.string(), "get", "echomar", "id1002"}, true);
        status.clear();
        while (auto l = get.line()) status += *l + "\n";
        get.wait();
        size_t starts = 0;
        for (size_t at = 0; (at = status.find("Pinging ", at)) != std::string::npos; ++at) ++starts;
        return starts == 4 && status.find("Reply[4] from: 10.88.0.11", status.rfind("Pinging 10.88.0.11")) !=
                                  std::string::npos;
      },
      zeltest::patience(), std::chrono::milliseconds(100));
  SCOPED_TRACE(status);
  // Cuts out the status text of one run of a host, `which` counting from 0: from its "Pinging"
  // line up to the next one, or to the end. The " [" after the host keeps an address from matching
  // a longer one that begins with it.
  auto block = [&](const std::string& host, int which) {
    size_t at = 0;
    for (int k = 0; k <= which; ++k) at = status.find("Pinging " + host + " [", k ? at + 1 : 0);
    if (at == std::string::npos) return std::string();
    size_t end = status.find("Pinging ", at + 1);
    return status.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  auto count = [](const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count(block("10.88.0.11", 0), "from: 10.88.0.11: bytes=32"), 4);
  // The second run is pinged in full; the once-per-run rule touches the log and the notice, not
  // the requests.
  EXPECT_EQ(count(block("10.88.0.11", 1), "from: 10.88.0.11: bytes=32"), 4);
  EXPECT_EQ(count(block("10.88.0.13", 0), "Request Timed Out"), 4);  // unreachables are no answers
  EXPECT_EQ(count(block("10.89.0.2", 0), "Reply["), 3);            // decoys skipped
  EXPECT_EQ(count(block("10.89.0.2", 0), "Request Timed Out"), 1);
  // One line in all: the second success adds none, and neither the silent address nor the host
  // with three replies gets in.
  EXPECT_EQ(zeltest::read_text(work_ / "echomar.log"), "10.88.0.11\n");
  EXPECT_TRUE(fs::exists(work_ / "succ.txt"));
  EXPECT_EQ(messenger.notices(), std::vector<std::string>{"10.88.0.11"});
  // A handle of 0 means that the wait above never found the window, so there is nothing to close.
  ASSERT_NE(tool, 0u);
  plat::win::post_message(tool, plat::win::WM_CLOSE, 0, 0);
  EXPECT_TRUE(zeltest::eventually([&] { return fs::exists(work_ / "done.txt"); }));
}

}  // namespace
