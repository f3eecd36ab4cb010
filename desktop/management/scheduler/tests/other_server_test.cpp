// The check for another server between two network namespaces that the test
// makes and joins with a veth pair. The check runs on a thread that entered
// the first namespace; a peer server on a thread in the second answers
// ServerCheck with a ServerCheckReply (its own address, or the checking
// server's own one), or stays silent, while it keeps broadcasting
// IpConfigRequests as terminals do; otapeer, the load protocol's server side
// written apart from our codec, answers in one case. Nothing leaves the
// namespaces.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kavadrop.h"
#include "machine_fixture.h"
#include "scheduler.h"
#include "zeltest/netns_guard.h"
#include "zeltest/tool_run.h"

using namespace sancor;

namespace {

// Runs `f` on a thread inside the named network namespace.
template <typename F>
std::thread InNamespace(const std::string& ns, F f) {
  return std::thread([ns, f]() mutable {
    f(zeltest::enter_namespace(ns));
  });
}

enum class Peer { answers, answers_with_checker_address, silent };

class OtherServer : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || zeltest::run_ip({"-V"}) != 0) GTEST_SKIP() << "network namespaces need root and ip(8)";
    MachineTest::SetUp();
    a_ = "zelchka-" + std::to_string(::getpid());
    b_ = "zelchkb-" + std::to_string(::getpid());
    zeltest::guard_namespace(a_);
    zeltest::guard_namespace(b_);
    for (auto args : std::vector<std::vector<std::string>>{
             {"netns", "add", a_},
             {"netns", "add", b_},
             {"-n", a_, "link", "add", "ca0", "type", "veth", "peer", "name", "cb0", "netns", b_},
             {"-n", a_, "address", "add", "10.79.0.1/24", "dev", "ca0"},
             {"-n", b_, "address", "add", "10.79.0.2/24", "dev", "cb0"},
             {"-n", a_, "link", "set", "ca0", "up"},
             {"-n", b_, "link", "set", "cb0", "up"},
         })
      if (zeltest::run_ip(args) != 0) GTEST_SKIP() << "cannot make the test namespaces";
    SetServerLogSink([this](const std::string& l) {
      std::lock_guard lock(m_);
      log_ += l + "\n";
    });
  }
  void TearDown() override {
    SetServerLogSink({});
    if (!a_.empty()) zeltest::run_ip({"netns", "del", a_});
    if (!b_.empty()) zeltest::run_ip({"netns", "del", b_});
    if (!root_.empty()) MachineTest::TearDown();
  }

  // The peer server in the second namespace until `stop_`; counts the
  // IpConfigRequests it sent.
  std::thread StartPeer(Peer how) {
    return InNamespace(b_, [this, how](bool in) {
      if (!in) return;
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      // The namespace has no default route: broadcasts go out on the veth end.
      ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "cb0", 3);
      sockaddr_in me{};
      me.sin_family = AF_INET;
      me.sin_port = htons(kavadrop::kDiscoveryPort);
      ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
      sockaddr_in all = me;
      all.sin_addr.s_addr = INADDR_BROADCAST;
      kavadrop::IpConfigRequest req;
      req.mac = {0x00, 0xa0, 0xf8, 0x01, 0x02, 0x03};
      const kavadrop::Bytes terminal = kavadrop::EncodeIpConfigRequest(req);
      ready_ = true;
      while (!stop_) {
        if (::sendto(fd, terminal.data(), terminal.size(), 0, reinterpret_cast<sockaddr*>(&all), sizeof all) > 0)
          ++terminal_datagrams_;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        uint8_t buf[200];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || how == Peer::silent) continue;
        if (!kavadrop::DecodeServerCheck(kavadrop::ByteView(buf, size_t(n)), kavadrop::kServerCheck).ok()) continue;
        const char* from = how == Peer::answers ? "10.79.0.2" : "10.79.0.1";
        kavadrop::Bytes reply = kavadrop::EncodeServerCheck(kavadrop::kServerCheckReply, *ParseDotted(from));
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&all), sizeof all);
      }
      ::close(fd);
    });
  }

  // The check with its own window (`wait_ms`); a check whose answer is
  // expected waits for it as long as the test may.
  bool Check(OtherServerState& state, std::atomic<bool>& active, int wait_ms = kCheckWaitMs) {
    bool found = false;
    CheckOptions o;
    o.wait_ms = wait_ms;
    o.own_address = *ParseDotted("10.79.0.1");
    o.interface = "ca0";
    o.show_warning = true;
    o.show_msg = std::getenv("SHOWMSG");
    InNamespace(a_, [&](bool in) {
      if (in) found = CheckForOtherServer(state, o, active);
    }).join();
    return found;
  }

  std::string log() {
    std::lock_guard lock(m_);
    return log_;
  }
  std::string a_, b_;
  std::atomic<bool> stop_{false}, ready_{false};
  std::atomic<int> terminal_datagrams_{0};
  std::mutex m_;
  std::string log_;
};

TEST_F(OtherServer, AnAnswerFromAnotherAddressSwitchesActiveOffAndWarns) {
  std::thread peer = StartPeer(Peer::answers);
  while (!ready_) std::this_thread::yield();
  OtherServerState state;
  std::atomic<bool> active{true};
  bool found = Check(state, active, zeltest::patience_ms());
  stop_ = true;
  peer.join();
  ASSERT_TRUE(found) << log();
  EXPECT_TRUE(state.found);
  EXPECT_EQ(DottedText(state.address), "10.79.0.2");
  EXPECT_FALSE(active);
  ASSERT_TRUE(state.warning) << log();
  EXPECT_EQ(state.warning->wait_for(uint32_t(zeltest::patience_ms())).value_or(-1), 0);
  std::string boxes = zeltest::read_text(root_ / ".machine" / "boxes.log");
  EXPECT_NE(boxes.find("\tShowMsg\tUnable to automatically configure terminals.\\nThere is already another computer "
                       "on this network\\nsegment running the Kavadropper server. [10.79.0.2]\tOK\t"),
            std::string::npos)
      << boxes;
}

// The same check answered by otapeer (its ServerCheckReply carries its own
// address, broadcast on its veth end).
TEST_F(OtherServer, OtapeersAnswerIsFound) {
  const char* otapeer = std::getenv("OTAPEER");
  ASSERT_TRUE(otapeer);
  const std::string scenario = (root_ / "check.ota").string();
  zeltest::write_text(root_ / "check.ota", "check-answer\n");
  zeltest::ToolRun peer("/usr/sbin/ip",
                        {"netns", "exec", b_, otapeer, "--udp-bind", "0.0.0.0", "--device", "cb0", "--own",
                         "10.79.0.2", "--timeout", zeltest::patience_text(), scenario},
                        true);
  bool ready = false;
  while (auto l = peer.line()) {
    if (l->find("ready") != std::string::npos) {
      ready = true;
      break;
    }
  }
  ASSERT_TRUE(ready) << "otapeer did not start";
  OtherServerState state;
  std::atomic<bool> active{true};
  bool found = Check(state, active, zeltest::patience_ms());
  ASSERT_TRUE(found) << log();
  EXPECT_EQ(DottedText(state.address), "10.79.0.2");
  EXPECT_FALSE(active);
  EXPECT_EQ(peer.wait().value_or(-1), 0) << "otapeer's scenario did not hold";
  if (state.warning) state.warning->wait_for(uint32_t(zeltest::patience_ms()));
}

TEST_F(OtherServer, OwnAddressOrSilenceIsNoOtherServerWhileTerminalsKeepBroadcasting) {
  for (Peer how : {Peer::answers_with_checker_address, Peer::silent}) {
    stop_ = false;
    ready_ = false;
    std::thread peer = StartPeer(how);
    while (!ready_) std::this_thread::yield();
    OtherServerState state;
    state.address = *ParseDotted("10.0.0.99");  // found by an earlier check: kept
    std::atomic<bool> active{true};
    const int before = terminal_datagrams_;
    bool found = Check(state, active);
    // Terminals' datagrams went out during the check, none was taken for an
    // answer, and the check ended by its own window while they went on (the
    // peer sends again after it returned): no time bound that a busy
    // machine could stretch.
    const int at_end = terminal_datagrams_;
    EXPECT_TRUE(zeltest::eventually([&] { return terminal_datagrams_ > at_end; }));
    stop_ = true;
    peer.join();
    EXPECT_FALSE(found);
    EXPECT_FALSE(state.found);
    EXPECT_TRUE(active);
    EXPECT_EQ(DottedText(state.address), "10.0.0.99");
    EXPECT_FALSE(state.warning);
    EXPECT_GT(at_end - before, 0);
  }
  EXPECT_NE(log().find("Check found no other servers"), std::string::npos) << log();
}

}  // namespace
