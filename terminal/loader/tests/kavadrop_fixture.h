// Test support for the over-the-air load client: otapeer (the scripted
// management server, an independent program) started on a loopback
// address of its own with free ports, and a load client whose context
// records what the load did (texts by level, Velmar values, clock settings,
// boxes) in place of the machine's window, registry and clock.
#pragma once
#include <zeltest/patience.h>
#include <algorithm>
#include <arpa/inet.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kavadrop_client.h"
#include "loader_fixture.h"
#include "loopback_port.h"

namespace loadertest {

// A loopback address of this process, 127.<pid bits>.<n>: the peer's own,
// so that replies to 127.0.0.1 reach the client and not the peer.
inline std::string peer_address(int n) {
  const unsigned pid = unsigned(::getpid());
  return "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid & 0xFF) + "." + std::to_string(n);
}

inline uint32_t inet(const std::string& a) {
  in_addr x{};
  inet_pton(AF_INET, a.c_str(), &x);
  return x.s_addr;
}

// A file of `n` bytes that shows every cut and every block.
inline std::string file_of(size_t n, int seed = 0) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 31 + i / 512 + seed);
  return s;
}

// One otapeer run: the scenario written into `folder`, the peer started
// and waited for until its sockets are up. With `program` (ip(8) for a
// namespace) the arguments start otapeer through it.
class OtaPeer {
 public:
  OtaPeer(const fs::path& folder, const std::string& scenario, std::vector<std::string> args,
          const std::string& program = env("OTAPEER")) {
    fs::create_directories(folder);
    const fs::path file = folder / "scenario.ota";
    zeltest::write_text(file, scenario);
    args.push_back(file.string());
    run_ = std::make_unique<zeltest::ToolRun>(program, args, true);
    while (auto l = run_->line()) {
      output_ += *l + "\n";
      if (*l == "ready") {
        ready_ = true;
        break;
      }
    }
  }
  bool ready() const { return ready_; }
  // The exit code (-1 when it did not end in time); the output after.
  int finish(int ms = zeltest::patience_ms()) {
    while (auto l = run_->line(ms)) output_ += *l + "\n";
    return run_->wait(ms).value_or(-1);
  }
  const std::string& output() const { return output_; }

 private:
  std::unique_ptr<zeltest::ToolRun> run_;
  std::string output_;
  bool ready_ = false;
};

// What a load did through its context.
struct Recorded {
  std::vector<std::pair<int, std::string>> status;
  std::map<std::string, std::string> velmar;
  std::vector<int64_t> clock;
  std::vector<std::string> boxes;
  // The texts up to a level, one after the other.
  std::string text(int max_level = 1) const {
    std::string out;
    for (auto& [level, t] : status)
      if (level <= max_level) out += t;
    return out;
  }
};

class KavadropTest : public LoaderTest {
 protected:
  static constexpr const char* kFlash = "\\Program Files\\Brevann\\ZELCE\\Install";
  static constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
  static constexpr const char* kMacText = "02005E102030";
  static constexpr const char* kOwn = "10.11.12.13";

  void SetUp() override {
    LoaderTest::SetUp();
    // Ten times faster: the session's 16 s are 1.6 s, a block's 30 s are 3 s.
    plat::clock::set_scale(10);
    ::setenv("ZELCE_TIME_SCALE", "10", 1);
    peer_ = peer_address(7);
    udp_port_ = zeltest::free_port();
    tcp_port_ = zeltest::free_port();
  }

  loader::KavadropContext context() {
    loader::KavadropContext c;
    c.program_folder = "\\Program Files\\Brevann\\ZELCE\\";
    c.flash_folder = kFlash;
    c.startup_folder = "\\Windows\\Startup";
    c.identity_file = "\\Program Files\\Brevann\\ZELCE\\corvala.txt";
    c.read_mac = [](uint8_t mac[6]) {
      std::copy(kMac, kMac + 6, mac);
      return plat::S_OK;
    };
    c.own_address = [](uint32_t) { return inet(kOwn); };
    c.set_clock = [this](int64_t ms) {
      rec_.clock.push_back(ms);
      return true;
    };
    c.set_velmar = [this](const char* name, const std::string& v) {
      rec_.velmar[name] = v;
      return true;
    };
    c.status = [this](int level, const std::string& t) { rec_.status.emplace_back(level, t); };
    c.box = [this](const std::string& t, const std::string& caption) { rec_.boxes.push_back(caption + "|" + t); };
    c.discovery_to = inet(peer_);
    c.discovery_port = uint16_t(udp_port_);
    c.session_port = uint16_t(tcp_port_);
    return c;
  }

  // otapeer on the peer's address with this test's ports.
  std::unique_ptr<OtaPeer> peer(const std::string& scenario, int timeout_ms = std::min(zeltest::patience_ms(), 600000)) {
    auto p = std::make_unique<OtaPeer>(root_ / "peer", scenario,
                                       std::vector<std::string>{"--bind", peer_, "--udp-bind", peer_, "--broadcast",
                                                                "127.0.0.1", "--udp-port", std::to_string(udp_port_),
                                                                "--tcp-port", std::to_string(tcp_port_), "--mac",
                                                                kMacText, "--timeout", std::to_string(timeout_ms)});
    EXPECT_TRUE(p->ready()) << p->output();
    return p;
  }

  fs::path flash(const std::string& name) const { return flash_dir() / name; }

  Recorded rec_;
  std::string peer_;
  int udp_port_ = 0, tcp_port_ = 0;
};

}  // namespace loadertest
