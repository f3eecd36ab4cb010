// A computer whose only network is the loopback: a network namespace of the
// test's own with only `lo` up, as the demonstrations run their servers.
// There the README's by-hand sequence, run as the README writes it, signs a
// simulated terminal on to the demo 5250 host; a radio interface without a
// link is named on the emulator's standard error; and the management server
// says after "sancor IP address not configured", once, that it needs a LAN
// interface, or names the adapter it looked at, and serves once one has an
// address.
// Needs root and ip(8); skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "machine_fixture.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "zeltest/netns_guard.h"
#include "zeltest/patience.h"
#include "zeltest/tool_run.h"

namespace {

namespace fs = std::filesystem;
using zeltest::ToolRun;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The README's by-hand sequence: the indented lines of the first block
// after the heading "## Making and driving a machine by hand".
std::vector<std::string> by_hand_lines() {
  std::istringstream in(zeltest::read_text(fs::path(env("ZEL_SOURCE_DIR")) / "README.md"));
  std::vector<std::string> lines;
  std::string line;
  bool section = false;
  while (std::getline(in, line)) {
    if (!section) {
      section = line == "## Making and driving a machine by hand";
      continue;
    }
    if (line.rfind("    ", 0) == 0) lines.push_back(line.substr(4));
    else if (!lines.empty()) break;
  }
  return lines;
}

class LoopbackOnlyHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ip_ = zeltest::ip_program();
    if (::geteuid() != 0 || ip_.empty()) GTEST_SKIP() << "needs root and ip(8) to make a network namespace";
    static int made = 0;
    ns_ = "zello-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    zeltest::guard_namespace(ns_);
    if (ip({"netns", "add", ns_}) != 0) {
      ns_.clear();
      GTEST_SKIP() << "network namespaces cannot be made here";
    }
    ASSERT_EQ(ip({"-n", ns_, "link", "set", "lo", "up"}), 0);
    work_ = zeltest::make_temp_dir("loopback-only");
  }
  void TearDown() override {
    if (!ns_.empty()) {
      // Everything the test started runs in the namespace: asked to end,
      // then killed, then the namespace goes.
      for (int sig : {SIGTERM, SIGKILL}) {
        for (pid_t p : in_namespace()) ::kill(p, sig);
        zeltest::eventually([&] { return in_namespace().empty(); }, std::chrono::seconds(5),
                            std::chrono::milliseconds(50));
      }
      ip({"netns", "del", ns_});
    }
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
  }

  int ip(const std::vector<std::string>& args) {
    ToolRun r(ip_, args, true);
    while (r.line()) {
    }
    return r.wait().value_or(-1);
  }
  std::vector<pid_t> in_namespace() {
    ToolRun r(ip_, {"netns", "pids", ns_});
    std::vector<pid_t> out;
    while (auto l = r.line(5000))
      if (!l->empty()) out.push_back(pid_t(std::stoi(*l)));
    r.wait();
    return out;
  }
  // `args` run in the namespace.
  std::vector<std::string> in_ns(std::vector<std::string> args) {
    args.insert(args.begin(), {"netns", "exec", ns_});
    return args;
  }
  // devctl on `machine`, from outside the namespace (the machine's window
  // endpoints are files of its folder); its output.
  std::string devctl(const fs::path& machine, std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", machine.string()});
    ToolRun r(zeltest::build_path("tools/devctl/devctl").string(), args, true);
    std::string out;
    while (auto l = r.line()) out += *l + "\n";
    r.wait();
    return out;
  }

  std::string ip_, ns_;
  fs::path work_;
};

TEST_F(LoopbackOnlyHost, TheReadmesByHandSequenceSignsOnToTheDemoHost) {
  std::vector<std::string> lines = by_hand_lines();
  ASSERT_GE(lines.size(), 4u) << "no by-hand sequence in README.md";
  const fs::path machine = work_ / "hh1";
  // The README's paths: the build folder, the machine folder, the port the
  // host prints.
  const std::regex build_dir("(^|[ =])build/");
  const std::string build = env("ZEL_BUILD_DIR");
  auto as_here = [&](std::string s) {
    s = std::regex_replace(s, build_dir, "$1" + build + "/");
    for (size_t at; (at = s.find("/tmp/hh1")) != std::string::npos;) s.replace(at, 8, machine.string());
    return s;
  };
  // The first line starts the host in the background and prints its port.
  ASSERT_NE(lines[0].find("host5250 --demo --port 0 &"), std::string::npos) << lines[0];
  ToolRun host(ip_, in_ns({"/bin/bash", "-c", as_here(lines[0])}));
  std::optional<std::string> listening = host.line();
  ASSERT_TRUE(listening && listening->rfind("listening on ", 0) == 0) << listening.value_or("(nothing)");
  const std::string port = listening->substr(listening->rfind(' ') + 1);

  std::string script;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string l = as_here(lines[i]);
    for (size_t at; (at = l.find("PORT")) != std::string::npos;) l.replace(at, 4, port);
    script += l + "\n";
  }
  zeltest::write_text(work_ / "by-hand.sh", script);
  const fs::path out = work_ / "by-hand.out";
  // Its output into a file: the machine's boot, started in the background,
  // keeps what it was given open.
  ToolRun run(ip_, in_ns({"/bin/bash", "-c", "exec >\"$1\" 2>&1; exec /bin/bash -e \"$0\"",
                          (work_ / "by-hand.sh").string(), out.string()}));
  std::optional<int> code = run.wait();
  EXPECT_EQ(code.value_or(-1), 0) << script << "----\n" << zeltest::read_text(out);
  std::string screen = devctl(machine, {"screen"});
  EXPECT_NE(screen.find("Show a message"), std::string::npos) << "the host's menu after signing on\n"
                                                               << screen << "----\n"
                                                               << zeltest::read_text(out);
}

TEST_F(LoopbackOnlyHost, RadioNotReadyNamesTheInterfaceLookedAt) {
  const fs::path machine = work_ / "hh";
  {
    ToolRun create(zeltest::build_path("tools/devsim/devsim").string(),
                   {"create", machine.string(), "--emulation", "5250", "--thick", "--host", "127.0.0.1,5250,Demo"},
                   true);
    while (create.line()) {
    }
    ASSERT_EQ(create.wait().value_or(-1), 0);
  }
  zeltest::write_text(machine / ".machine" / "radio-interface", "zelnone0\n");
  ToolRun boot(ip_, in_ns({zeltest::build_path("tools/devsim/devsim").string(), "--machine", machine.string(),
                           "boot", "--for", zeltest::patience_seconds_text()}),
               true);
  std::string wait = devctl(machine, {"wait", "screen", "Press a key", "--timeout", zeltest::patience_seconds_text()});
  ASSERT_NE(wait.find("Press a key"), std::string::npos) << wait;
  devctl(machine, {"key", "ENTER"});
  wait = devctl(machine, {"wait", "screen", "Radio not ready", "--timeout", zeltest::patience_seconds_text()});
  EXPECT_NE(wait.find("Retry? (Y/N)"), std::string::npos) << wait;
  const std::string said = "Radio not ready: the radio is zelnone0 (named in .machine/radio-interface), which this "
                           "computer does not have; the first line of " +
                           (fs::canonical(machine) / ".machine" / "radio-interface").string() + " names another";
  std::string output;
  bool found = false;
  while (!found) {
    std::optional<std::string> l = boot.line();
    if (!l) break;
    output += *l + "\n";
    found = *l == said;
  }
  EXPECT_TRUE(found) << said << "\n----\n" << output;
}

TEST_F(LoopbackOnlyHost, SancorSaysWhatAdapterItNeeds) {
  // sancor on a desktop machine folder of its own (its log in that folder),
  // with `saved` as the adapter in its registry. Its output is read until
  // `until` holds for a line.
  struct Run {
    fs::path desk;
    std::vector<std::string> lines;
    size_t count(const std::string& line) const { return size_t(std::count(lines.begin(), lines.end(), line)); }
  };
  auto run = [&](const std::string& name, const char* saved, const std::function<bool(const Run&)>& until) {
    Run r{work_ / name, {}};
    fs::create_directories(r.desk);
    if (saved) {
      plat::set_machine_root(r.desk);
      plat::reg::set_string(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\Adapter", "AdapterName", saved);
      plat::reg::set_string(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\Adapter", "SymbolicLink",
                            std::string("\\Device\\") + saved);
      plat::set_machine_root({});
    }
    ToolRun sancor(ip_, in_ns({"/usr/bin/env", "-C", r.desk.string(), "-u", "DBUS_SESSION_BUS_ADDRESS", env("SANCOR"),
                               "--machine", r.desk.string()}),
                   true);
    while (std::optional<std::string> l = sancor.line()) {
      r.lines.push_back(*l);
      if (until(r)) break;
    }
    return r;
  };
  // sancor writes each line to its output and to its log one after the
  // other: the log may get the line a moment after the output did.
  auto logged = [](const Run& r, const std::string& line) {
    std::string log;
    EXPECT_TRUE(zeltest::eventually([&] {
      log = zeltest::read_text(r.desk / "sancor.log");
      return log.find("ms " + line + " \n") != std::string::npos;
    })) << line << "\n----\n" << log;
  };
  auto joined = [](const Run& r) {
    std::string s;
    for (const std::string& l : r.lines) s += l + "\n";
    return s;
  };
  const std::string not_configured = "sancor IP address not configured";
  const auto rounds = [&](size_t n) { return [&, n](const Run& r) { return r.count(not_configured) == n; }; };

  // Only the loopback: no adapter at all. The line says plainly what is
  // missing, once, not again each round while nothing changes.
  const std::string none =
      "sancor adapter: none; sancor needs a LAN interface (not loopback or point-to-point) with an IPv4 address; "
      "interfaces here: lo";
  Run lo = run("desk-lo", nullptr, rounds(3));
  ASSERT_EQ(lo.count(not_configured), 3u) << joined(lo);
  auto first = std::find(lo.lines.begin(), lo.lines.end(), not_configured);
  ASSERT_NE(first + 1, lo.lines.end()) << joined(lo);
  EXPECT_EQ(first[1], none) << joined(lo);
  EXPECT_EQ(lo.count(none), 1u) << joined(lo);
  logged(lo, not_configured);
  logged(lo, none);

  // An adapter without an address, saved as the one to use.
  ASSERT_EQ(ip({"-n", ns_, "link", "add", "zv0", "type", "veth", "peer", "name", "zv1"}), 0);
  ASSERT_EQ(ip({"-n", ns_, "link", "set", "zv0", "up"}), 0);
  Run saved = run("desk-zv0", "zv0", [&](const Run& r) {
    return r.lines.size() >= 2 && r.lines[r.lines.size() - 2] == not_configured;
  });
  auto after = std::find(saved.lines.begin(), saved.lines.end(), not_configured);
  ASSERT_NE(after, saved.lines.end()) << joined(saved);
  ASSERT_NE(after + 1, saved.lines.end()) << joined(saved);
  const std::string unaddressed =
      "sancor adapter: zv0, which has no IPv4 address; give it one, or name another with ctlhost Adapter "
      "AdapterDialog";
  EXPECT_EQ(after[1], unaddressed);
  logged(saved, unaddressed);

  // The same adapter with an address, on a desktop that saved none: sancor
  // chooses it, saves it and serves, and names no adapter.
  ASSERT_EQ(ip({"-n", ns_, "address", "add", "10.79.0.1/24", "dev", "zv0"}), 0);
  ASSERT_EQ(ip({"-n", ns_, "link", "set", "zv1", "up"}), 0);
  Run lan = run("desk-lan", nullptr, [](const Run& r) { return r.lines.back() == "Starting tcp/ip listener"; });
  ASSERT_EQ(lan.count("Starting tcp/ip listener"), 1u) << joined(lan);
  EXPECT_EQ(lan.count(not_configured), 0u) << joined(lan);
  for (const std::string& l : lan.lines) EXPECT_EQ(l.rfind("sancor adapter:", 0), std::string::npos) << l;
  logged(lan, "Starting tcp/ip listener");
  plat::set_machine_root(lan.desk);
  EXPECT_EQ(plat::reg::get_string(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\Adapter", "AdapterName"), "zv0");
  plat::set_machine_root({});
}

}  // namespace
