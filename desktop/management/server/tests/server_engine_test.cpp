// The server's engine as a whole on loopback: the supervisor starts the
// listeners, the real load client finds the server by its discovery
// request and loads through a session thread; the second copy of a reply
// never holds up another terminal's answer; Active off opens no socket
// until the settings event restarts the round; nobroadcast.txt silences
// discovery only; a second server's check finds the first. The discovery
// answer's decisions are a table.
#include <gtest/gtest.h>
#include <poll.h>
#include <zeltest/patience.h>

#include "platform/named.h"
#include "sancor_server.h"
#include "server_fixture.h"

namespace servertest {
namespace {

using sancor::CSancorServer;

// Each test gives Server a different number and so a different loopback address, which keeps
// servers of separate tests, and the two servers of one test, apart. Addresses are passed in
// network byte order and ports in host order.
class ServerEngineTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // The first test expects this text byte for byte in the terminal's flash folder, so the two
    // must change together.
    Home("velmar.srv", "10.0.0.9\r\n");
    Age("velmar.srv", 3600);
    Home("terminal/rffiles.txt", "[*;*;*;*]\r\n");
  }
  // A server on its own loopback address with free ports; replies to
  // 127.0.0.1, where the terminals' sockets are.
  std::unique_ptr<CSancorServer> Server(int n, bool active = true, uint16_t checkPort = 0) {
    // The server works on the fixture's own group list, so a group added with AddGroup before
    // Start is there for its sessions.
    auto s = std::make_unique<CSancorServer>(groups_);
    const std::string own = loop_addr(n);
    // Stands in for reading the machine's interfaces. The address is captured by value because the
    // function outlives this call.
    s->refreshIp = [own](sancor::OwnIp& ip, std::string&) {
      ip.address = own;
      ip.mask = "255.0.0.0";
      ip.gateway = "0.0.0.0";
      return true;
    };
    s->poolAddress = [](uint32_t, const kavadrop::Mac& mac) { return int64_t(inet("10.77.0." + std::to_string(mac[5]))); };
    s->sessionPort = uint16_t(zeltest::free_port());
    s->discoveryPort = uint16_t(zeltest::free_port());
    s->checkPort = checkPort ? checkPort : uint16_t(zeltest::free_port());
    s->discoveryBind = inet(own);
    s->broadcastTo = inet("127.0.0.1");
    s->roundWaitMs = 50;
    // A check that nobody answers ends after this short window; a session
    // waits for the terminal's next packet as long as the test may.
    s->checkWaitMs = 300;
    s->sessionWaitMs = zeltest::patience_ms();
    sancor::ServerSettings st;
    st.Active = active;
    st.ConfigureIP = true;
    // Puts the settings in place without raising the change event; a test that changes them later
    // has to raise it itself.
    s->SetSettingsQuiet(st);
    return s;
  }
  // Tells whether something listens at the address. The connection is closed at once without a
  // byte sent, so the server may see a session that ends before it begins.
  bool Connects(uint32_t address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  // A UDP socket on 127.0.0.1 (where replies go) at `port`.
  static int Udp(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet("127.0.0.1");
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }
  static void SendTo(int fd, const kavadrop::Bytes& b, uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Waits up to `ms` for one datagram; a timeout and a failed read both come back as nullopt, so a
  // test can also use it to show that nothing was sent.
  static std::optional<kavadrop::Bytes> Receive(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    uint8_t buf[300];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return kavadrop::Bytes(buf, buf + n);
  }
};

TEST_F(ServerEngineTest, TerminalFindsTheServerAndLoadsThroughASessionThread) {
  AddGroup("Dock");
  auto server = Server(3);
  ASSERT_TRUE(server->Start());
  // Start returns before the listeners are open. A discovery datagram sent too early would be
  // lost, so both sockets are awaited first.
  ASSERT_TRUE(zeltest::eventually([&] { return server->DiscoveryOpen() && server->SessionsOpen(); }));
  Terminal t(root_, 1, "Brevann\r\nDemo\r\nLoopback\r\n5250\r\n");
  auto ctx = t.context(server->sessionPort);
  // The request goes straight to the server's loopback address instead of being broadcast.
  ctx.discovery_to = inet(loop_addr(3));
  ctx.discovery_port = server->discoveryPort;
  // Collects what the client sets. It is declared before the client because the callback refers to
  // it for as long as the client lives.
  std::map<std::string, std::string> velmar;
  ctx.set_velmar = [&](const char* name, const std::string& v) {
    velmar[name] = v;
    return true;
  };
  loader::KavadropClient client(ctx);
  client.ReadFileLists();
  ASSERT_TRUE(client.KavadropDiscover()) << Log();
  EXPECT_EQ(client.server(), inet(loop_addr(3)));
  EXPECT_EQ(velmar["IPADDR"], "10.77.0.1") << Log();
  EXPECT_EQ(client.KavadropSessionRun(client.server()), 0) << Log();
  EXPECT_EQ(zeltest::read_text(t.flash / "velmar.srv"), "10.0.0.9\r\n");
  // The client can return before the server's session thread has finished, so the count is awaited
  // before the log is read for the terminating line.
  EXPECT_TRUE(zeltest::eventually([&] { return server->SessionsRun() == 1; }));
  const std::string log = Log();
  for (const char* line : {"Starting tcp/ip listener", "Starting broadcast listener", "New IP = 10.77.0.1",
                           "Session thread started", "Session thread terminating"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The stopping lines are looked for after Join, when the listeners have had their chance to
  // write them.
  server->Stop();
  server->Join();
  EXPECT_NE(Log().find("Stopping tcp/ip listener"), std::string::npos);
  EXPECT_NE(Log().find("Stopping broadcast listener"), std::string::npos);
}

TEST_F(ServerEngineTest, SecondCopyOfAReplyDoesNotHoldUpTheNextTerminal) {
  auto server = Server(5);
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(zeltest::eventually([&] { return server->DiscoveryOpen(); }));
  const uint16_t port = uint16_t(zeltest::free_port());
  int fd = Udp(port);
  // The two MACs differ in their last byte, which comes back as byte 14 of a reply and tells whose
  // answer it is.
  kavadrop::IpConfigRequest a{{2, 0, 0x5e, 0, 0, 0xA}, {}}, b{{2, 0, 0x5e, 0, 0, 0xB}, {}};
  SendTo(fd, kavadrop::EncodeIpConfigRequest(a), inet(loop_addr(5)), server->discoveryPort);
  auto first = Receive(fd, zeltest::patience_ms());
  ASSERT_TRUE(first);
  // B asks only after A's first copy has arrived, so A's second copy is still due while B waits
  // for an answer.
  SendTo(fd, kavadrop::EncodeIpConfigRequest(b), inet(loop_addr(5)), server->discoveryPort);
  std::vector<uint8_t> order;
  order.push_back((*first)[14]);
  // Ends at four replies or at the first one that stays away; a missing copy then shows as a short
  // list in the comparison, not as an endless loop.
  while (order.size() < 4)
    if (auto r = Receive(fd, zeltest::patience_ms())) order.push_back((*r)[14]);
    else break;
  // A's first copy, B's first copy, then the two second copies a second later.
  EXPECT_EQ(order, (std::vector<uint8_t>{0xA, 0xB, 0xA, 0xB}));
  ::close(fd);
}

TEST_F(ServerEngineTest, ActiveOffOpensNoSocketUntilTheSettingsEventRestarts) {
  auto server = Server(6, false);
  ASSERT_TRUE(server->Start());
  // Serving is true even with Active off: the round runs but opens no listener, which is the state
  // this test needs before it looks for a socket.
  ASSERT_TRUE(zeltest::eventually([&] { return server->Serving(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a short window in which no socket may open
  EXPECT_FALSE(Connects(inet(loop_addr(6)), server->sessionPort));
  // Starts from the current settings so that only Active changes.
  sancor::ServerSettings on = server->Settings();
  on.Active = true;
  server->SetSettingsQuiet(on);
  // The event is reached by its name. It is raised after the new settings are in place, since a
  // round restarted earlier could still read Active as off.
  plat::NamedEvent ev = plat::NamedEvent::create(sancor::kSettingsChangeEvent, true, false);
  ev.set();
  EXPECT_TRUE(zeltest::eventually([&] { return Connects(inet(loop_addr(6)), server->sessionPort); }));
}

TEST_F(ServerEngineTest, NoBroadcastFileSilencesDiscoveryButNotSessions) {
  // The file is empty: its presence alone counts.
  Home("nobroadcast.txt", "");
  AddGroup("Dock");
  auto server = Server(7);
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(zeltest::eventually([&] { return server->SessionsOpen(); }));
  const uint16_t port = uint16_t(zeltest::free_port());
  int fd = Udp(port);
  SendTo(fd, kavadrop::EncodeIpConfigRequest({{2, 0, 0x5e, 0, 0, 1}, {}}), inet(loop_addr(7)), server->discoveryPort);
  // Long enough for both copies of a reply, the first at once and the second about a second later.
  EXPECT_FALSE(Receive(fd, 1500));
  ::close(fd);
  Terminal t(root_, 2, "Brevann\r\nDemo\r\nLoopback\r\n5250\r\n");
  // The load is given the server's address and port directly, so it needs no discovery.
  EXPECT_EQ(t.load(inet(loop_addr(7)), server->sessionPort), 0) << Log();
  EXPECT_EQ(Log().find("Starting broadcast listener"), std::string::npos);
}

TEST_F(ServerEngineTest, SecondServerFindsTheFirst) {
  auto first = Server(8);
  ASSERT_TRUE(first->Start());
  ASSERT_TRUE(zeltest::eventually([&] { return first->DiscoveryOpen(); }));
  // The second's check goes to the first's discovery port; the first answers
  // at the check port on 127.0.0.1.
  sancor::CGroupList other;
  auto second = Server(9, false, first->checkPort);
  // Both check ports become the first server's discovery port. The first holds that port on its
  // own loopback address, so the second can listen for the answer at the same number on another
  // address.
  second->checkPort = first->discoveryPort;
  first->checkPort = second->checkPort;
  second->broadcastTo = inet(loop_addr(8));
  second->checkWaitMs = zeltest::patience_ms();  // the first's answer is expected: wait for it
  // The second server is not started, so its address is set by hand.
  second->SetIp({loop_addr(9), "255.0.0.0", "0.0.0.0"}, "");
  EXPECT_TRUE(second->RunOtherServerCheck(false)) << Log();
  auto [found, address] = second->OtherServer();
  EXPECT_TRUE(found);
  EXPECT_EQ(address, inet(loop_addr(8)));
  // It was made with Active off, and the check must leave it so.
  EXPECT_FALSE(second->Settings().Active);
}

TEST(DiscoveryAnswer, StatusBySegmentSettingsAndPool) {
  const kavadrop::IpSettings srv{inet("10.1.0.1"), inet("255.255.0.0"), inet("10.1.0.254"), 0};
  auto pool = [](uint32_t, const kavadrop::Mac& m) -> int64_t { return m[5] == 9 ? -1 : int64_t(inet("10.1.5.5")); };
  // `given` is the address the reply must hand out, or nullptr when the reply must carry no
  // settings.
  struct Case {
    const char* what;
    const char* address;
    const char* mask;
    const char* gateway;
    uint8_t macLast;
    bool configure;
    uint8_t status;
    const char* given;
  } cases[] = {
      {"ConfigureIP off: valid whatever", "192.168.1.1", "0.0.0.0", "0.0.0.0", 1, false, 0, nullptr},
      {"in the segment with the server's settings", "10.1.2.3", "255.255.0.0", "10.1.0.254", 1, true, 0, nullptr},
      {"in the segment, settings differ: its own address", "10.1.2.3", "0.0.0.0", "0.0.0.0", 1, true, 1, "10.1.2.3"},
      {"outside: a pool address", "192.168.1.1", "0.0.0.0", "0.0.0.0", 1, true, 1, "10.1.5.5"},
      {"no address yet: a pool address", "0.0.0.0", "0.0.0.0", "0.0.0.0", 1, true, 1, "10.1.5.5"},
      {"outside, the pool is empty", "192.168.1.1", "0.0.0.0", "0.0.0.0", 9, true, 2, nullptr},
      {"a MAC of zeros", "192.168.1.1", "0.0.0.0", "0.0.0.0", 0, true, 2, nullptr},
  };
  for (const Case& c : cases) {
    kavadrop::IpConfigRequest req;
    // A last byte of 0 makes the whole MAC zero. The pool above would still give that MAC an
    // address, so the last row shows that it is refused before the pool counts.
    req.mac = {0, 0, 0, 0, 0, c.macLast};
    req.settings = {inet(c.address), inet(c.mask), inet(c.gateway), 0};
    auto a = sancor::AnswerIpConfig(req, srv, c.configure, pool);
    EXPECT_EQ(a.reply.status, c.status) << c.what;
    EXPECT_EQ(a.reply.settings.has_value(), c.given != nullptr) << c.what;
    if (c.given && a.reply.settings) {
      EXPECT_EQ(a.reply.settings->address, inet(c.given)) << c.what;
      EXPECT_EQ(a.reply.settings->mask, srv.mask) << c.what;
      EXPECT_EQ(a.reply.settings->gateway, srv.gateway) << c.what;
      // A reply with settings is 16 bytes longer than the bare 18: four fields of four bytes each.
      EXPECT_EQ(kavadrop::EncodeIpConfigReply(a.reply).size(), 34u);
    } else {
      EXPECT_EQ(kavadrop::EncodeIpConfigReply(a.reply).size(), 18u);
    }
    EXPECT_EQ(a.lines.front().rfind("Original IP settings for ", 0), 0u) << c.what;
  }
}

}  // namespace
}  // namespace servertest
