// Test support for the load across network namespaces: two namespaces
// that the test makes with a veth pair between them (ota0 in the server's,
// ota1 in the terminal's), a machine whose radio is ota1 with the
// installer, the loader, the stand-in emulator and norrup installed, otapeer
// or another server program in the server's namespace, and the machine
// booted by devsim in the terminal's. Needs root and ip(8); skipped with a
// message otherwise.
#pragma once
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <thread>

#include "kavadrop_fixture.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "zeltest/netns_guard.h"

namespace loadertest {

using plat::HKEY_LOCAL_MACHINE;

inline constexpr const char* kVelmar = "Software\\Brevann\\ZELCE\\Velmar";

using zeltest::ip_program;

class KavadropNetns : public LoaderTest {
 protected:
  void SetUp() override {
    ip_ = ip_program();
    if (::geteuid() != 0 || ip_.empty()) GTEST_SKIP() << "needs root and ip(8) to make network namespaces";
    const std::string tag = std::to_string(::getpid());
    server_ns_ = "zelota-s-" + tag;
    terminal_ns_ = "zelota-t-" + tag;
    zeltest::guard_namespace(server_ns_);
    zeltest::guard_namespace(terminal_ns_);
    if (run_ip({"netns", "add", server_ns_}) != 0) {
      server_ns_.clear();
      GTEST_SKIP() << "network namespaces cannot be made here";
    }
    if (run_ip({"netns", "add", terminal_ns_}) != 0) {
      terminal_ns_.clear();
      GTEST_SKIP() << "network namespaces cannot be made here";
    }
    LoaderTest::SetUp();
    made_ = true;
    // Ten times faster: discovery's five seconds are half a second, the
    // session's 16 s wait 1.6 s.
    plat::clock::set_scale(10);
    ::setenv("ZELCE_TIME_SCALE", "10", 1);
    ASSERT_EQ(run_ip({"-n", server_ns_, "link", "add", "ota0", "type", "veth", "peer", "name", "ota1", "netns",
                      terminal_ns_}), 0);
    ASSERT_EQ(run_ip({"-n", server_ns_, "addr", "add", std::string(kServer) + "/24", "dev", "ota0"}), 0);
    ASSERT_EQ(run_ip({"-n", terminal_ns_, "addr", "add", std::string(kTerminal) + "/24", "dev", "ota1"}), 0);
    for (const std::string& ns : {server_ns_, terminal_ns_}) {
      ASSERT_EQ(run_ip({"-n", ns, "link", "set", "lo", "up"}), 0);
      ASSERT_EQ(run_ip({"-n", ns, "link", "set", ns == server_ns_ ? "ota0" : "ota1", "up"}), 0);
    }
    mac_ = veth_mac();
    ASSERT_EQ(mac_.size(), 12u);

    // The device: the installer in the start-up folder, the loader, the
    // stand-in emulator, the load-configuration program (its presence asks
    // for loads) and norrup as the radio on the veth end.
    install_program(root_ / "Windows/Startup/kindler.exe", env("KINDLER"));
    install_program(prog_dir() / "DovaClient.exe", env("DOVACLIENT"));
    install_program(prog_dir() / "cordale.exe", env("CORDALE"));
    install_program(prog_dir() / "ZELCE5250.exe");
    install_program(prog_dir() / "norrup.dll", env("NORRUP_DLL"));
    zeltest::ToolRun reg((fs::path(env("ZEL_DEVICE_DIR")) / "regsvrce.exe").string(),
                         {" /s \\Program Files\\Brevann\\ZELCE\\norrup.dll"});
    ASSERT_EQ(reg.wait().value_or(-1), 0);
    zeltest::write_text(state("radio-interface"), "ota1\n");
    zeltest::write_text(prog_dir() / "u_msgs.txt", "LANG english\r\n");
    zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250", "Startup=1;"));
    script("wait wait wait");
  }
  void TearDown() override {
    if (boot_) {
      ::kill(boot_->pid(), SIGTERM);
      boot_->wait();
      boot_.reset();
    }
    // The namespaces go even when the test failed.
    if (!server_ns_.empty()) run_ip({"netns", "del", server_ns_});
    if (!terminal_ns_.empty()) run_ip({"netns", "del", terminal_ns_});
    if (made_) LoaderTest::TearDown();
  }

  int run_ip(std::vector<std::string> args) {
    zeltest::ToolRun r(ip_, args, true);
    while (r.line()) {
    }
    return r.wait().value_or(-1);
  }
  // ota1's MAC as 12 hex digits.
  std::string veth_mac() {
    zeltest::ToolRun r(ip_, {"-n", terminal_ns_, "-o", "link", "show", "ota1"}, true);
    std::string out;
    while (auto l = r.line()) out += *l;
    r.wait();
    const size_t p = out.find("link/ether ");
    if (p == std::string::npos || p + 28 > out.size()) return "";
    std::string mac;
    for (char c : out.substr(p + 11, 17))
      if (c != ':') mac += char(std::toupper((unsigned char)c));
    return mac;
  }

  // otapeer in the server's namespace, on its veth end.
  std::unique_ptr<OtaPeer> peer(const std::string& scenario) {
    auto p = std::make_unique<OtaPeer>(
        root_ / "peer", scenario,
        std::vector<std::string>{"netns", "exec", server_ns_, env("OTAPEER"), "--bind", kServer, "--udp-bind",
                                 "0.0.0.0", "--device", "ota0", "--mac", mac_, "--timeout", zeltest::patience_text()},
        ip_);
    EXPECT_TRUE(p->ready()) << p->output();
    return p;
  }
  // The machine booted in the terminal's namespace (bounded, should the
  // test stop early).
  void boot() {
    boot_ = std::make_unique<zeltest::ToolRun>(
        ip_, std::vector<std::string>{"netns", "exec", terminal_ns_, env("DEVSIM"), "--machine", root_.string(), "boot",
                                      "--for", "120"});
  }
  bool wait_start(const std::string& name) {
    return zeltest::eventually([&] { return !starts_of(name).empty(); }, zeltest::patience(), std::chrono::milliseconds(50));
  }
  int devctl(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--machine", root_.string()};
    all.insert(all.end(), args.begin(), args.end());
    zeltest::ToolRun run(env("ZEL_DEVCTL"), all, true);
    while (run.line()) {
    }
    return run.wait().value_or(-1);
  }
  std::optional<std::string> velmar(const char* name) {
    return plat::reg::get_string(HKEY_LOCAL_MACHINE, kVelmar, name);
  }

  // The demonstration's scenario `name` (tools/otapeer/scenarios), the
  // files it serves written beside it.
  std::string scenario(const char* name) {
    for (auto& [file, content] : served()) zeltest::write_text(root_ / "peer" / file, content);
    return zeltest::read_text(fs::path(env("ZEL_SOURCE_DIR")) / "tools/otapeer/scenarios" / name);
  }
  static std::vector<std::pair<std::string, std::string>> served() {
    return {{"empty.cf", ""}, {"b512.cf", file_of(512, 1)}, {"b1024.cf", file_of(1024, 2)},
            {"big.dat", file_of(70000, 3)}};
  }

  // The addresses of the scenarios: the namespaces are the test's own.
  static constexpr const char* kServer = "10.214.1.1";
  static constexpr const char* kTerminal = "10.214.1.2";
  std::string ip_, server_ns_, terminal_ns_, mac_;
  bool made_ = false;
  std::unique_ptr<zeltest::ToolRun> boot_;
};

}  // namespace loadertest
