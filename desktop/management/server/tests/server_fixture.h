// Test support for the management server's engine: one machine folder that
// is both the desktop (registry with the groups, the configuration home
// "site") and any number of simulated terminals (folders "T<n>" with their
// program and flash folders), the terminal side being the real load client
// (KavadropClient) with its own MAC and folders.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zeltest/patience.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "group_store.h"
#include "kavadrop_client.h"
#include "loader_session.h"
#include "loopback_port.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace servertest {

namespace fs = std::filesystem;

inline uint32_t inet(const std::string& a) {
  in_addr x{};
  inet_pton(AF_INET, a.c_str(), &x);
  return x.s_addr;
}

using zeltest::loop_addr;

// A listening TCP socket on a loopback address, port chosen by the system.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  std::string address;
  explicit Listener(const std::string& a_address) : address(a_address) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int accept() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// One simulated terminal: its folders under "\T<n>", its MAC, its
// identity file, and the real load client.
struct Terminal {
  int n;
  sancor::Mac mac;
  std::string base;  // device path "\T<n>\Program Files\Brevann\ZELCE\"
  fs::path prog, flash;

  Terminal(const fs::path& root, int number, const std::string& identity) : n(number) {
    mac = {0x02, 0x00, 0x5E, uint8_t(number >> 16), uint8_t(number >> 8), uint8_t(number)};
    base = "\\T" + std::to_string(n) + "\\Program Files\\Brevann\\ZELCE\\";
    prog = root / ("T" + std::to_string(n)) / "Program Files" / "Brevann" / "ZELCE";
    flash = prog / "Install";
    fs::create_directories(flash);
    zeltest::write_text(prog / "corvala.txt", identity);
  }

  loader::KavadropContext context(uint16_t session_port) const {
    loader::KavadropContext c;
    c.program_folder = base;
    c.flash_folder = base + "Install";
    c.startup_folder = "\\T" + std::to_string(n) + "\\Windows\\Startup";
    c.identity_file = base + "corvala.txt";
    sancor::Mac m = mac;
    c.read_mac = [m](uint8_t out[6]) {
      std::copy(m.begin(), m.end(), out);
      return plat::S_OK;
    };
    c.own_address = [](uint32_t local) { return local; };
    c.set_clock = [](int64_t) { return true; };
    c.set_velmar = [](const char*, const std::string&) { return true; };
    c.status = [](int, const std::string&) {};
    c.box = [](const std::string&, const std::string&) {};
    c.session_port = session_port;
    return c;
  }

  // One load against a server at `address`:`port`: the client's result.
  int load(uint32_t address, uint16_t port) const {
    loader::KavadropClient client(context(port));
    client.ReadFileLists();
    int rc = client.KavadropSessionRun(address);
    client.RewriteFileLists();
    return rc;
  }
};

class ServerTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    home_ = root_ / "site";
    fs::create_directories(home_ / "terminal");
    ::setenv("CORVALA_HOME", home_.c_str(), 1);
    sancor::SetServerLogSink([this](const std::string& l) {
      std::lock_guard lock(logMutex_);
      log_ += l + "\n";
    });
  }
  void TearDown() override {
    sancor::SetServerLogSink({});
    ::unsetenv("CORVALA_HOME");
    MachineTest::TearDown();
  }

  std::string Log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  void Home(const std::string& name, const std::string& text) { zeltest::write_text(home_ / name, text); }
  // Makes a home file older than now by `seconds`.
  void Age(const std::string& name, int seconds) {
    auto p = home_ / name;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
  }

  sancor::CGroup* AddGroup(const std::string& name, bool active = true) {
    return groups_.Change([&](auto& groups) {
      auto g = std::make_unique<sancor::CGroup>(name);
      g->IsActive = active;
      sancor::CGroup* raw = g.get();
      groups.push_back(std::move(g));
      raw->Save();
      return raw;
    });
  }

  sancor::SessionContext Context() {
    sancor::SessionContext c;
    c.groups = &groups_;
    c.settings = [this] { return settings_; };
    c.wait_ms = waitMs_;
    return c;
  }

  // Runs one session: the server's side on a thread, `terminal` on this one.
  struct Result {
    int client = -1;
    sancor::SessionEnd end = sancor::SessionEnd::unknown;
    std::vector<std::string> served;
  };
  Result Session(const Terminal& t) {
    Listener l(loop_addr(1));
    Result r;
    std::thread server([&] {
      int fd = l.accept();
      sancor::CLoaderSession s(fd, Context());
      r.end = s.RunLoaderSession();
      r.served = s.served();
      ::close(fd);
    });
    r.client = t.load(inet(loop_addr(1)), l.port);
    server.join();
    return r;
  }

  fs::path home_;
  sancor::CGroupList groups_;
  sancor::ServerSettings settings_;
  int waitMs_ = zeltest::patience_ms();  // the session's wait for the terminal's next packet
  std::mutex logMutex_;
  std::string log_;
};

}  // namespace servertest
