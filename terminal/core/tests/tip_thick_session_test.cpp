// Thick mode of the connection and the TIP loop, with session hooks of the
// test's own in place of an emulation: the core connects the TCP socket
// itself (hosts on ports 1800-1810 are not offered), starts the session with
// sess_init, hands TIP messages to sess_term_rcv without an uplink header,
// fetches the session's messages with sess_term_snd when sess_poll says so,
// and gives the telnet layer its two socket callbacks.
#include <zeltest/patience.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "core.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "sess_hooks.h"
#include "test_devices.h"

namespace {

using Bytes = std::vector<uint8_t>;
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct FakeSession {
  std::string log_path;
  int log_size = 0;
  int init_result = 0;
  int init_port = 0;
  uint32_t init_addr = 0;
  Bytes ident;
  std::vector<Bytes> received;    // from the core
  std::deque<Bytes> to_core;      // for sess_term_snd
};
FakeSession g_sess;

}  // namespace

int sess_config(const char*) { return 0; }
void sess_set_log(const char* path, int size) {
  g_sess.log_path = path ? path : "";
  g_sess.log_size = size;
}
int sess_init(const char*, uint32_t host_ipv4, int host_port, const uint8_t ident[14]) {
  g_sess.init_addr = host_ipv4;
  g_sess.init_port = host_port;
  g_sess.ident.assign(ident, ident + 14);
  return g_sess.init_result;
}
int sess_term_snd(uint8_t* buf, int* len) {
  if (g_sess.to_core.empty()) {
    *len = 0;
    return 0;
  }
  Bytes m = g_sess.to_core.front();
  g_sess.to_core.pop_front();
  int n = int(m.size()) < *len ? int(m.size()) : *len;
  std::memcpy(buf, m.data(), size_t(n));
  *len = n;
  return 0;
}
int sess_term_rcv(const uint8_t* msg, int len) {
  g_sess.received.emplace_back(msg, msg + len);
  return 0;
}
int sess_poll() { return g_sess.to_core.empty() ? 1 : 0; }
int sess_disconnect() { return 0; }
void sess_set_debug(int, int) {}

namespace {

using namespace coretest;

struct CoreExit {
  int code;
};
[[noreturn]] void throw_exit(int code) { throw CoreExit{code}; }

class ThickTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::filesystem::create_directories(prog_dir());
    create_instance<LogConsole>(zel::IID_IZELCon, reinterpret_cast<void**>(&con_));
    create_instance<TestTerm>(zel::IID_IZELTerm, reinterpret_cast<void**>(&term_));
    create_instance<TestScan>(zel::IID_IZELScan, reinterpret_cast<void**>(&scan_));
    create_instance<TestRF>(zel::IID_IZELRF, reinterpret_cast<void**>(&rf_));
    con = static_cast<LogConsole*>(con_);
    DeviceState& d = Dev();
    d = DeviceState{};
    con_->AddRef(), term_->AddRef(), scan_->AddRef(), rf_->AddRef();
    d.con = con_, d.term = term_, d.scan = scan_, d.rf = rf_;
    d.rows = con->rows, d.cols = con->cols;
    Core() = CoreState{};
    Core().profile = &Profile5250();
    Core().thick = true;
    std::error_code ec;
    std::filesystem::copy_file(std::filesystem::path(std::getenv("ZEL_SOURCE_DIR")) / "terminal/core/data/u_msgs.txt",
                               prog_dir() / "u_msgs.txt", ec);
    MessageFilePath(Core().msg_path);
    ResetCatalogue();
    SetLanguage("english");
    SetExitFunction(throw_exit);
    SetDeviceDefaults();
    ResetReceiveBuffer();
    plat::clock::set_scale(10);
    g_sess = FakeSession{};
  }
  void TearDown() override {
    plat::clock::set_scale(1);
    TO_Disconnect();
    DeviceState& d = Dev();
    for (auto* p : {static_cast<IUnknown*>(d.con), static_cast<IUnknown*>(d.term), static_cast<IUnknown*>(d.scan),
                    static_cast<IUnknown*>(d.rf)})
      if (p) p->Release();
    d.con = nullptr, d.term = nullptr, d.scan = nullptr, d.rf = nullptr;
    con_->Release(), term_->Release(), scan_->Release(), rf_->Release();
    SetExitFunction(nullptr);
    MachineTest::TearDown();
  }
  LoopbackListener host;
  zel::IZELCon* con_ = nullptr;
  zel::IZELTerm* term_ = nullptr;
  zel::IZELScan* scan_ = nullptr;
  zel::IZELRF* rf_ = nullptr;
  LogConsole* con = nullptr;
};

TEST_F(ThickTest, OnlyHostsOutsideTheTipPortsAreOfferedAndTheSessionStarts) {
  zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1,1800,tip;\r\n127.0.0.1," + std::to_string(host.port()) +
                                                     ",as400,IBM-3477-FC;\r\n");
  ASSERT_EQ(TO_Connect(), 0);
  ASSERT_TRUE(host.accept_one());
  const int peer = host.fd();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(g_sess.init_port, host.port());
  EXPECT_EQ(g_sess.init_addr, uint32_t(INADDR_LOOPBACK));
  ASSERT_EQ(g_sess.ident.size(), 14u);
  EXPECT_EQ(std::string(g_sess.ident.begin(), g_sess.ident.begin() + 7), "QWNCE99");
  EXPECT_EQ(g_sess.log_size, 500);
  EXPECT_NE(g_sess.log_path.find("rf.log"), std::string::npos);

  // The telnet layer's callbacks: counts both ways, 0 when nothing waits,
  // -1 when the host closed.
  uint8_t buf[16];
  EXPECT_EQ(TO_TCP_Recv(buf, sizeof buf), 0);
  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  // The three bytes come in one segment: the first receive that finds
  // anything finds them all.
  int n = 0;
  zeltest::eventually([&] { return (n = TO_TCP_Recv(buf, sizeof buf)) != 0; });
  EXPECT_EQ(n, 3);
  EXPECT_EQ(TO_RFSend(reinterpret_cast<const uint8_t*>("xyz"), 3, 0), 3);
  char got[4] = {};
  ASSERT_EQ(::recv(peer, got, 3, 0), 3);
  EXPECT_STREQ(got, "xyz");
  ::shutdown(peer, SHUT_RDWR);
  zeltest::eventually([&] { return (n = TO_TCP_Recv(buf, sizeof buf)) != 0; });
  EXPECT_EQ(n, -1);
}

TEST_F(ThickTest, TheHandshakeAndFramesPassTheSessionHooksWithoutHeaders) {
  zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(host.port()) + ",as400;\r\n");
  ASSERT_EQ(TO_Connect(), 0);
  ASSERT_TRUE(host.accept_one());
  Bytes list = B("\x1bHRL01");
  Bytes name = B("5250            ");
  list.insert(list.end(), name.begin(), name.end());
  g_sess.to_core = {list, B("\x1bPR00"), Bytes{'P', 5, 1, 1, 'A', 'B', 'C'}, Bytes{'L', 0}};
  Link().ack_interval = 1;  // heartbeats are empty messages: nothing goes to the session
  EXPECT_EQ(RunTipLoop(), ZR_USER_END);
  ASSERT_EQ(g_sess.received.size(), 3u);
  EXPECT_EQ(g_sess.received[0], B("1QHB"));
  EXPECT_EQ(g_sess.received[1], B("0AS5250            "));
  EXPECT_EQ(g_sess.received[2], B("0L"));
  EXPECT_EQ(con->row(1).substr(0, 3), "ABC");
}

int dead_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

TEST_F(ThickTest, TheUserChoosesAndAFailedHostLeavesTheChoice) {
  zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(dead_port()) + ",dead;\r\n127.0.0.1," +
                                                     std::to_string(host.port()) + ",alive;\r\n");
  con->push_key(0, '1');  // the dead one first; the other is then taken without asking
  ASSERT_EQ(TO_Connect(), 0);
  EXPECT_TRUE(host.accept_one());
  EXPECT_EQ(g_sess.init_port, host.port());
  EXPECT_TRUE(con->keys.empty());
}

TEST_F(ThickTest, SessionStartFailuresPickTheirEntries) {
  struct Case {
    int result;
    const char* text;
  } cases[] = {{-1, "Session error 1"}, {-3, "Telnet options failed"}, {-4, "Wrong emulation"}, {-9, "Session error"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.result);
    zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(host.port()) + ",as400;\r\n");
    pid_t pid = ::fork();
    if (pid == 0) {
      g_sess.init_result = c.result;
      for (int i = 0; i < 4; ++i) con->push_key(0, 'z');
      int code = 1;
      try {
        TO_Connect();
      } catch (const CoreExit&) {
        code = con->log.find(c.text) != std::string::npos ? 3 : 4;
      }
      ::_exit(code);
    }
    int status = 0;
    if (!zeltest::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
  }
}


// With collect toggle on, a field that has its ending key (a data key that
// filled it, or a terminating key) goes on taking the keys already waiting.
// Host data that arrives at that moment must not cost those keys: the
// complete field still goes to the session, and the host data waits behind
// it. (Character mode fills a one-character field with every key typed; a
// host echo arriving just after the next key was taken used to drop it.)
// A field without its ending key still ends without a reply.
TEST_F(ThickTest, HostDataAfterTheFieldIsCompleteKeepsTheTypedKeys) {
  const uint8_t kTerm = 0x80;
  const Bytes host_write{'P', 4, 5, 1, 'x', 'y'};
  struct Case {
    const char* name;
    int len;                                    // field length
    std::vector<std::pair<uint8_t, uint8_t>> typed;
    uint8_t host_after;                         // host data comes after this key is taken
    Bytes reply;                                // empty: no reply
    size_t keys_left;
  } cases[] = {
      {"a key that fills a one-character field", 1, {{0, 'q'}}, 'q', Bytes{'G', 'K', 1, '0', '0', '0', 'q'}, 0},
      {"keys waiting behind the filling key stay for the next field", 1, {{0, ':'}, {0, 'q'}, {0, '!'}}, ':',
       Bytes{'G', 'K', 1, '0', '0', '0', ':'}, 2},
      {"a terminating key", 10, {{0, 'A'}, {0, 'B'}, {kTerm, 13}}, 13, Bytes{'G', 'K', 2, '0', '1', '3', 'A', 'B'}, 0},
      {"an unfinished field", 10, {{0, 'A'}}, 'A', Bytes{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDeviceDefaults();
    g_sess = FakeSession{};
    con->keys.clear();
    ASSERT_EQ(ProcessTipCommand(Bytes{'Y', 2, 'F', 1}.data()), 0);  // collect toggle
    for (auto [flag, code] : c.typed) con->push_key(flag, code);
    con->key_taken = [&](uint8_t, uint8_t code) {
      if (code == c.host_after && g_sess.to_core.empty()) g_sess.to_core.push_back(host_write);
    };
    const Bytes field{'G', 4, 2, 1, uint8_t(c.len), 0};
    EXPECT_EQ(ProcessTipCommand(field.data()), 0);
    con->key_taken = nullptr;
    if (c.reply.empty()) {
      EXPECT_TRUE(g_sess.received.empty());
    } else {
      ASSERT_EQ(g_sess.received.size(), 1u);
      EXPECT_EQ(g_sess.received[0], c.reply);
    }
    EXPECT_EQ(con->keys.size(), c.keys_left);
    // The host data is still there for the session loop.
    ASSERT_EQ(g_sess.to_core.size(), 1u);
    EXPECT_EQ(g_sess.to_core.front(), host_write);
  }
}

// A complete field collects waiting keys only while it has room: the keys
// beyond stay queued for the next field instead of being dropped.
TEST_F(ThickTest, CollectedKeysBeyondTheFieldBufferStayQueued) {
  ASSERT_EQ(ProcessTipCommand(Bytes{'Y', 2, 'F', 1}.data()), 0);  // collect toggle
  const std::string typed(130, 'k');
  con->push_text(typed);
  const Bytes field{'G', 4, 2, 1, 1, 0};
  ASSERT_EQ(ProcessTipCommand(field.data()), 0);
  ASSERT_EQ(g_sess.received.size(), 1u);
  ASSERT_FALSE(con->keys.empty()) << "keys beyond the field's buffer were dropped";
  ASSERT_EQ(ProcessTipCommand(field.data()), 0);
  ASSERT_EQ(g_sess.received.size(), 2u);
  std::string got;
  for (const Bytes& r : g_sess.received) {
    ASSERT_GE(r.size(), 6u);
    EXPECT_EQ(size_t(r[2]), r.size() - 6);
    got.append(r.begin() + 6, r.end());
  }
  EXPECT_EQ(got, typed);
  EXPECT_TRUE(con->keys.empty());
}

}  // namespace
