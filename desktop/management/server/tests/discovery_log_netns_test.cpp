// The management server program's discovery listener, read from its own
// log: sancor runs in a network namespace the test makes, on one end of a
// veth pair, and a peer in a second namespace sends it datagrams of every
// kind of damage. A datagram without the magic is of an invalid format; one
// with the magic and a kind the server does not know is an unrecognised
// kind; a reply kind is ignored without a word. Nothing leaves the two
// namespaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "machine_fixture.h"
#include "platform/registry.h"
#include "zeltest/netns_guard.h"
#include "zeltest/patience.h"
#include "zeltest/tool_run.h"

namespace {

using zeltest::ToolRun;

constexpr const char* kServer = "10.81.0.1";
constexpr const char* kPeer = "10.81.0.2";

// Bytes from a text of hex pairs and "quoted" letters, as the codec tests
// write them.
std::string Bytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '"') {
      size_t end = text.find('"', i + 1);
      out += text.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      out += char(std::stoi(text.substr(i, 2), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

class DiscoveryLog : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || zeltest::run_ip({"-V"}) != 0) GTEST_SKIP() << "network namespaces need root and ip(8)";
    MachineTest::SetUp();
    server_ns_ = "zeldls-" + std::to_string(::getpid());
    peer_ns_ = "zeldlp-" + std::to_string(::getpid());
    zeltest::guard_namespace(server_ns_);
    zeltest::guard_namespace(peer_ns_);
    for (auto args : std::vector<std::vector<std::string>>{
             {"netns", "add", server_ns_},
             {"netns", "add", peer_ns_},
             {"-n", server_ns_, "link", "add", "ds0", "type", "veth", "peer", "name", "dp0", "netns", peer_ns_},
             {"-n", server_ns_, "address", "add", std::string(kServer) + "/24", "dev", "ds0"},
             {"-n", peer_ns_, "address", "add", std::string(kPeer) + "/24", "dev", "dp0"},
             {"-n", server_ns_, "link", "set", "lo", "up"},
             {"-n", server_ns_, "link", "set", "ds0", "up"},
             {"-n", peer_ns_, "link", "set", "dp0", "up"},
         })
      if (zeltest::run_ip(args) != 0) GTEST_SKIP() << "cannot make the test namespaces";
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    namespace reg = plat::reg;
    ASSERT_TRUE(reg::set_string(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor", "HomeDir", home_.string()));
    ASSERT_TRUE(reg::set_dword(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor", "Active", 1));
  }
  void TearDown() override {
    server_.reset();  // SIGTERM: the server closes as its window's close does
    if (!server_ns_.empty()) zeltest::run_ip({"netns", "del", server_ns_});
    if (!peer_ns_.empty()) zeltest::run_ip({"netns", "del", peer_ns_});
    if (!root_.empty()) MachineTest::TearDown();
  }

  // sancor in the server namespace, without a session bus, until its
  // broadcast listener has said so and holds the port: the log line comes
  // before the bind, and a datagram sent between the two is lost.
  bool StartServer() {
    const char* sancor = std::getenv("ZEL_SANCOR");
    if (!sancor) return false;
    server_ = std::make_unique<ToolRun>(
        "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", server_ns_, "env", "-u", "DBUS_SESSION_BUS_ADDRESS",
                                                 "-u", "DISPLAY", "QT_QPA_PLATFORM=offscreen", sancor, "--machine",
                                                 root_.string()},
        true);
    return zeltest::eventually([&] {
      return Log().find("Starting broadcast listener") != std::string::npos && DiscoveryPortBound();
    });
  }
  // Whether a UDP socket in the server namespace is bound to port 2137, as
  // that namespace's own socket table lists it.
  bool DiscoveryPortBound() {
    bool bound = false;
    std::thread([&] {
      if (!zeltest::enter_namespace(server_ns_)) return;
      const std::string table = zeltest::read_text("/proc/thread-self/net/udp");
      bound = table.find(":0859 00000000:0000") != std::string::npos;
    }).join();
    return bound;
  }
  std::string Log() const { return zeltest::read_text(home_ / "sancor.log"); }

  // One datagram from the peer namespace to the server's port 2137.
  void Send(const std::string& bytes) {
    std::thread([&] {
      ASSERT_TRUE(zeltest::enter_namespace(peer_ns_));
      int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(2137);
      ::inet_pton(AF_INET, kServer, &to.sin_addr);
      EXPECT_EQ(::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                ssize_t(bytes.size()));
      ::close(s);
    }).join();
  }

  std::string server_ns_, peer_ns_;
  std::filesystem::path home_;
  std::unique_ptr<ToolRun> server_;
};

// Each datagram's lines in the log: from its "Received" line to the next
// datagram's. The last datagram of the run is a marker, so that a case
// that logs nothing still has an end.
TEST_F(DiscoveryLog, EachDamagedDatagramIsLoggedByWhatIsWrongWithIt) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* line;  // expected after the datagram's Received line; null: none of the two
  };
  const std::string magic = "\"BREVANN\" 00";
  const Case cases[] = {
      {"kind 9", magic + " 09 02005E102030 0A010203", "Unrecognized broadcast id received"},
      {"kind 0", magic + " 00", "Unrecognized broadcast id received"},
      {"kind 255, magic and kind only", magic + " FF", "Unrecognized broadcast id received"},
      {"other letters", "\"BREVANX\" 00 01 02005E102030", "Invalid broadcast packet format received"},
      {"no NUL after the letters", "\"BREVANNX\" 01 02005E102030", "Invalid broadcast packet format received"},
      {"magic without a kind", magic, "Invalid broadcast packet format received"},
      {"a request cut in its MAC address", magic + " 01 02005E", "Invalid broadcast packet format received"},
      {"a reply kind", magic + " 04 0A510063", nullptr},
  };
  ASSERT_TRUE(StartServer()) << Log();
  const std::string received = "bytes on ip thread socket from " + std::string(kPeer);
  auto count_received = [&](const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find(received); at != std::string::npos; at = log.find(received, at + 1)) ++n;
    return n;
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    Send(Bytes(c.bytes));
    ++sent;
    if (c.line) {
      ASSERT_TRUE(zeltest::eventually([&] {
        const std::string log = Log();
        return count_received(log) == sent && log.find(c.line, log.rfind(received)) != std::string::npos;
      })) << c.name << "\n"
          << Log();
    } else {
      ASSERT_TRUE(zeltest::eventually([&] { return count_received(Log()) == sent; })) << c.name << "\n" << Log();
    }
  }
  Send(Bytes(magic + " 09"));
  ASSERT_TRUE(zeltest::eventually([&] { return count_received(Log()) == sent + 1; })) << Log();

  // Each datagram's lines, from its Received line to the next one.
  const std::string log = Log();
  std::vector<std::string> pieces;
  for (size_t at = log.find(received); at != std::string::npos;) {
    size_t next = log.find(received, at + 1);
    pieces.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(pieces.size(), sent + 1) << log;
  for (size_t i = 0; i < sent; ++i) {
    SCOPED_TRACE(cases[i].name);
    const bool unknown = pieces[i].find("Unrecognized broadcast id received") != std::string::npos;
    const bool invalid = pieces[i].find("Invalid broadcast packet format received") != std::string::npos;
    const std::string want = cases[i].line ? cases[i].line : "";
    EXPECT_EQ(unknown, want == "Unrecognized broadcast id received") << pieces[i];
    EXPECT_EQ(invalid, want == "Invalid broadcast packet format received") << pieces[i];
  }
}

}  // namespace
