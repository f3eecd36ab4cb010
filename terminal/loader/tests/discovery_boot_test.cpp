// Discovery goes out on every boot: a machine in a network namespace of its
// own, its radio one end of a veth pair, booted twenty times by devsim; in
// the other namespace a discovery listener written from the protocol alone
// (discovery_server.py, not this system's code) counts the IpConfigRequest
// datagrams it hears on the other end, answers each and ends each session.
// Before every boot the stored server address is removed, so that the
// loader has to find the server again. Every boot must be heard and must
// reach its session and then the emulator.
//
// Needs root and ip(8); skipped with a message otherwise.
#include <zeltest/patience.h>
#include "kavadrop_netns_fixture.h"

namespace {

using namespace loadertest;

TEST_F(KavadropNetns, DiscoveryGoesOutOnEveryBoot) {
  constexpr int kBoots = 20;
  const std::string script = (fs::path(env("ZEL_SOURCE_DIR")) / "terminal/loader/tests/discovery_server.py").string();
  zeltest::ToolRun server(ip_, {"netns", "exec", server_ns_, "/usr/bin/python3", script, "ota0", kServer, "900"}, true);
  std::string heard;
  bool ready = false;
  while (auto l = server.line()) {
    heard += *l + "\n";
    if (*l == "ready") {
      ready = true;
      break;
    }
  }
  ASSERT_TRUE(ready) << heard;

  std::string mac = mac_;
  for (char& c : mac) c = char(std::tolower((unsigned char)c));
  int discovered = 0, sessions = 0;
  std::vector<int> missed;
  for (int boot_no = 1; boot_no <= kBoots; ++boot_no) {
    SCOPED_TRACE("boot " + std::to_string(boot_no));
    // The stored server goes, so that this boot looks for it.
    plat::reg::delete_value(HKEY_LOCAL_MACHINE, kVelmar, "");
    const size_t emulators = starts_of("ZELCE5250.exe").size();
    boot();
    // This boot's request and its session, as the listener reports them
    // (bounded: a boot whose request is lost reaches no session).
    bool heard_request = false, heard_session = false;
    while (!heard_session) {
      auto l = server.line();
      if (!l) break;
      heard += *l + "\n";
      if (l->rfind("discovery ", 0) == 0 && !heard_request) {
        heard_request = true;
        ++discovered;
        EXPECT_NE(l->find(" " + mac + " "), std::string::npos) << *l;
      }
      if (l->rfind("session ", 0) == 0) {
        heard_session = true;
        ++sessions;
      }
    }
    if (!heard_request) missed.push_back(boot_no);
    // The loader goes on to the emulator; then the machine is shut down.
    if (heard_session)
      zeltest::eventually([&] { return starts_of("ZELCE5250.exe").size() > emulators; }, zeltest::patience(),
                          std::chrono::milliseconds(50));
    EXPECT_GT(starts_of("ZELCE5250.exe").size(), emulators);
    ::kill(boot_->pid(), SIGTERM);
    boot_->wait();
    boot_.reset();
  }
  EXPECT_EQ(discovered, kBoots) << "boots not heard: " << ::testing::PrintToString(missed) << "\n" << heard;
  EXPECT_EQ(sessions, kBoots) << heard;
  EXPECT_EQ(velmar(""), kServer) << "the last discovery stored its server";
}


// The request and the radio's link, against otapeer on loopback: a link
// that does not pass traffic is waited for (within the 2000 ms of sending)
// and the request goes once it does; one that never does, or a send that
// keeps failing, is reported with its error, and the terminal does not wait
// for a reply to a request that never left.
TEST_F(KavadropTest, DiscoveryWaitsForTheLinkAndReportsAFailedSend) {
  {
    SCOPED_TRACE("the link comes up after a while");
    auto p = peer("discover\nreply status=0 once\n");
    auto c = context();
    c.radio_interface = "lo";
    int asked = 0;
    c.link_up = [&](const std::string& name) {
      EXPECT_EQ(name, "lo");
      return ++asked > 5;
    };
    loader::KavadropClient client(c);
    EXPECT_TRUE(client.KavadropDiscover()) << rec_.text();
    EXPECT_GT(asked, 5);
    EXPECT_EQ(p->finish(), 0) << p->output();
    EXPECT_EQ(rec_.text().find("Unable to send"), std::string::npos) << rec_.text();
  }
  {
    SCOPED_TRACE("the link never comes up");
    rec_ = {};
    auto c = context();
    c.radio_interface = "lo";
    c.link_up = [](const std::string&) { return false; };
    loader::KavadropClient client(c);
    EXPECT_FALSE(client.KavadropDiscover());
    EXPECT_EQ(rec_.text(), "Unable to send\nrequest\nNetwork is down\n");
  }
  {
    SCOPED_TRACE("the send fails");
    rec_ = {};
    auto c = context();
    c.discovery_port = 0;  // a datagram to port 0 is refused by the system
    loader::KavadropClient client(c);
    EXPECT_FALSE(client.KavadropDiscover());
    EXPECT_EQ(rec_.text().rfind("Unable to send\nrequest\n", 0), 0u) << rec_.text();
    EXPECT_EQ(rec_.text().find("Searching"), std::string::npos) << rec_.text();
  }
}

}  // namespace
