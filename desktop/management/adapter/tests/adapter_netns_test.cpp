// The adapter control on interfaces the test makes in its own network
// namespaces: a veth end with an address and a default route, a veth end
// without one, a dummy and a tun interface (left out, as the loopback is);
// and a namespace whose only interfaces are the loopback and a tun, where
// there is no adapter at all. ctlhost runs in the namespace (ip netns exec)
// and calls the control's methods, those that show no window also without a
// display; devctl drives its Select Adapter dialog. A choice the store does
// not take (a file-size limit its next write runs into) is answered as
// failed, by GetAdapter and by the dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/registry.h"
#include "program_fixture.h"
#include "store_limit.h"
#include "zeltest/netns_guard.h"

using namespace zeltest;

namespace {

class AdapterNetns : public ProgramTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || Run({"-V"}).code != 0) GTEST_SKIP() << "network namespaces need root and ip(8)";
    ProgramTest::SetUp();
    ns_ = "zeladp-" + std::to_string(::getpid());
    bare_ = "zeladpb-" + std::to_string(::getpid());
    zeltest::guard_namespace(ns_);
    zeltest::guard_namespace(bare_);
    for (auto args : std::vector<std::vector<std::string>>{
             {"netns", "add", ns_},
             {"netns", "add", bare_},
             {"-n", ns_, "link", "add", "va0", "type", "veth", "peer", "name", "vb0"},
             {"-n", ns_, "tuntap", "add", "dev", "zt0", "mode", "tun"},
             {"-n", ns_, "address", "add", "10.77.1.2/24", "dev", "va0"},
             {"-n", ns_, "address", "add", "10.77.9.2/24", "dev", "zt0"},
             {"-n", ns_, "link", "set", "va0", "up"},
             {"-n", ns_, "link", "set", "vb0", "up"},
             {"-n", ns_, "link", "set", "lo", "up"},
             {"-n", ns_, "route", "add", "default", "via", "10.77.1.1", "dev", "va0"},
             {"-n", bare_, "link", "set", "lo", "up"},
             {"-n", bare_, "tuntap", "add", "dev", "zt1", "mode", "tun"},
             {"-n", bare_, "address", "add", "10.78.0.2/24", "dev", "zt1"},
         }) {
      DevctlOut r = Run(args);
      if (r.code != 0) GTEST_SKIP() << "cannot make the test namespaces: " << r.text;
    }
    // A dummy interface needs the kernel's dummy module, which a container
    // may not offer: the checks that name it run only when it could be made.
    dummy_ = Run({"-n", ns_, "link", "add", "zd0", "type", "dummy"}).code == 0 &&
             Run({"-n", ns_, "link", "set", "zd0", "up"}).code == 0;
  }
  void TearDown() override {
    if (!ns_.empty()) Run({"netns", "del", ns_});
    if (!bare_.empty()) Run({"netns", "del", bare_});
    if (!root_.empty()) ProgramTest::TearDown();
  }
  static DevctlOut Run(const std::vector<std::string>& args, bool merge = true) {
    ToolRun run("/usr/sbin/ip", args, merge);
    DevctlOut o;
    while (auto l = run.line()) o.text += *l + "\n";
    o.code = run.wait().value_or(-1);
    return o;
  }
  // ctlhost in a namespace, started in the machine folder (adapter.log lands
  // there); with `no_display` as from a console: no display and no Qt
  // platform named.
  std::vector<std::string> Ctlhost(const std::string& ns, const std::vector<std::string>& words,
                                   bool no_display = false) {
    std::vector<std::string> args = {"netns", "exec", ns, "/usr/bin/env", "-C", root_.string()};
    if (no_display) args.insert(args.end(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"});
    args.insert(args.end(), {std::getenv("CTLHOST"), "--machine", root_.string(), "Adapter"});
    args.insert(args.end(), words.begin(), words.end());
    return args;
  }
  DevctlOut Call(const std::string& ns, const std::vector<std::string>& words) {
    return Run(Ctlhost(ns, words), false);
  }
  std::string ns_, bare_;
  bool dummy_ = false;
};

TEST_F(AdapterNetns, FirstBindableAdapterIsChosenAndItsSettingsRead) {
  // Nothing saved yet: no settings.
  EXPECT_EQ(Call(ns_, {"GetIPConfig"}).text, "\n\n\n0\n");
  DevctlOut a = Call(ns_, {"GetAdapter"});
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.text, "va0\n\\Device\\va0\n");
  EXPECT_EQ(Call(ns_, {"GetIPConfig"}).text, "10.77.1.2\n255.255.255.0\n10.77.1.1\n1\n");
  std::string link = Run({"-n", ns_, "-o", "link", "show", "va0"}).text;
  size_t at = link.find("link/ether ");
  ASSERT_NE(at, std::string::npos) << link;
  EXPECT_EQ(Call(ns_, {"GetMACAddr"}).text, link.substr(at + 11, 17) + "\n");
  std::string log = read_text(root_ / "adapter.log");
  EXPECT_NE(log.find("[" ), std::string::npos);
  EXPECT_NE(log.find("] Using default values: name=[va0] link=[\\Device\\va0]"), std::string::npos) << log;
  EXPECT_NE(log.find("] Adding adapter: key=[vb0] link=[\\Device\\vb0] name=[vb0]"), std::string::npos) << log;
  if (dummy_) {
    EXPECT_NE(log.find("] Adding adapter: key=[zd0] link=[\\Device\\zd0] name=[zd0]"), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("zt0"), std::string::npos) << log;
  EXPECT_EQ(log.find("[lo]"), std::string::npos) << log;
}

TEST_F(AdapterNetns, MethodsThatShowNoWindowRunWithoutDisplay) {
  auto call = [&](const std::vector<std::string>& words) { return Run(Ctlhost(ns_, words, true), false); };
  DevctlOut a = call({"GetAdapter"});
  EXPECT_EQ(a.code, 0) << a.text;
  EXPECT_EQ(a.text, "va0\n\\Device\\va0\n");
  DevctlOut ip = call({"GetIPConfig"});
  EXPECT_EQ(ip.code, 0) << ip.text;
  EXPECT_EQ(ip.text, "10.77.1.2\n255.255.255.0\n10.77.1.1\n1\n");
  DevctlOut mac = call({"GetMACAddr"});
  EXPECT_EQ(mac.code, 0) << mac.text;
  EXPECT_EQ(mac.text.size(), 18u) << mac.text;
  // The dialog does need a display, and says so before it opens anything.
  DevctlOut dialog = Run(Ctlhost(ns_, {"AdapterDialog"}, true));
  EXPECT_EQ(dialog.code, 2) << dialog.text;
  EXPECT_NE(dialog.text.find("ctlhost: there is no display to show its windows on"), std::string::npos)
      << dialog.text;
}

TEST_F(AdapterNetns, OnlyLoopbackAndTunMeansNoAdapters) {
  DevctlOut o = Call(bare_, {"AdapterDialog"});
  EXPECT_EQ(o.text, "\n\n0\n");
  EXPECT_NE(boxes().find("Adapter\tNo adapters found\tOK"), std::string::npos) << boxes();
  EXPECT_EQ(Call(bare_, {"GetAdapter"}).text, "\n\n");
}

TEST_F(AdapterNetns, SelectAdapterDialogRefusesAnAdapterWithoutSettings) {
  const std::string T = "Select Adapter";
  std::error_code ec;
  auto args = Ctlhost(ns_, {"AdapterDialog"});
  ToolRun app("/usr/sbin/ip", args);
  ASSERT_TRUE(eventually([&] { return shown(T); }));
  EXPECT_EQ(value(T, "id_text"), "Select the local network adapter to use:\n");
  std::string rows = value(T, "id201");
  EXPECT_NE(rows.find("\tva0\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("\tvb0\n"), std::string::npos) << rows;
  if (dummy_) {
    EXPECT_NE(rows.find("\tzd0\n"), std::string::npos) << rows;
  }
  EXPECT_EQ(rows.find("zt0"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("\tlo\n"), std::string::npos) << rows;
  EXPECT_EQ(act({"set", T, "id201", "vb0"}).code, 0);
  size_t before = boxes().size();
  EXPECT_EQ(act({"press", T, "OK"}).code, 0);
  ASSERT_TRUE(eventually([&] { return boxes().size() > before; }));
  EXPECT_NE(boxes().find("Adapter\tUnable to get IP parameters for the selected adapter\tOK", before),
            std::string::npos);
  EXPECT_TRUE(shown(T));
  EXPECT_EQ(act({"set", T, "id201", "va0"}).code, 0);
  DevctlOut shot = devctl({"shot", T, (root_ / "adapter.png").string()});
  EXPECT_EQ(shot.code, 0) << shot.text;
  if (const char* keep = std::getenv("ZEL_SHOT_DIR")) {
    std::filesystem::copy_file(root_ / "adapter.png", std::filesystem::path(keep) / "adapter.png",
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  EXPECT_EQ(act({"press", T, "OK"}).code, 0);
  std::string out;
  while (auto l = app.line()) out += *l + "\n";
  EXPECT_EQ(app.wait().value_or(-1), 0);
  EXPECT_EQ(out, "va0\n\\Device\\va0\n1\n");
  EXPECT_EQ(Call(ns_, {"GetAdapter"}).text, "va0\n\\Device\\va0\n");
}

// Under a file-size limit that the store's next write runs into: GetAdapter's
// first choice is printed with the failure and exit code 3, and is not
// saved; the Select Adapter dialog's OK says so and stays open, and stores
// the choice once the limit is lifted.
TEST_F(AdapterNetns, AChoiceTheStoreDoesNotTakeIsAnsweredAsFailed) {
  ASSERT_TRUE(grow_store_journal());
  const std::string cause = std::strerror(EFBIG);
  auto saved = [] { return plat::reg::get_string(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\Adapter", "SymbolicLink"); };
  std::vector<std::string> limited = Ctlhost(ns_, {"GetAdapter"});
  const auto program = std::find(limited.begin(), limited.end(), std::string(std::getenv("CTLHOST")));
  ASSERT_NE(program, limited.end());
  limited.insert(program, {"/bin/bash", "-c", std::string(kStoreLimitShell) + " && exec \"$0\" \"$@\""});
  DevctlOut first = Run(limited);
  EXPECT_EQ(first.code, 3) << first.text;
  EXPECT_NE(first.text.find("va0\n\\Device\\va0\n"), std::string::npos) << first.text;
  EXPECT_NE(first.text.find("Error saving adapter settings [1013]\n(" + cause + ")\n"), std::string::npos)
      << first.text;
  EXPECT_FALSE(saved()) << "saved though the store failed";
  const std::string log = read_text(root_ / "adapter.log");
  EXPECT_NE(log.find("] Error saving adapter settings [1013]"), std::string::npos) << log;
  EXPECT_NE(log.find("] " + cause), std::string::npos) << log;

  const std::string T = "Select Adapter";
  ToolRun app("/usr/sbin/ip", Ctlhost(ns_, {"AdapterDialog"}));
  ASSERT_TRUE(eventually([&] { return shown(T); }));
  EXPECT_EQ(act({"set", T, "id201", "va0"}).code, 0);
  ASSERT_TRUE(limit_file_size(app.pid()));
  const size_t before = boxes().size();
  EXPECT_EQ(act({"press", T, "OK"}).code, 0);
  ASSERT_TRUE(eventually([&] {
    return boxes().find("\tAdapter\tError saving adapter settings [1013]\\n(" + cause + ")\t", before) !=
           std::string::npos;
  })) << boxes().substr(before);
  EXPECT_TRUE(shown(T));
  EXPECT_NE(value(T, "id201").find("*\tva0\n"), std::string::npos) << value(T, "id201");
  EXPECT_FALSE(saved());
  ASSERT_TRUE(lift_file_size(app.pid()));
  EXPECT_EQ(act({"press", T, "OK"}).code, 0);
  std::string out;
  while (auto l = app.line()) out += *l + "\n";
  EXPECT_EQ(app.wait().value_or(-1), 0);
  EXPECT_EQ(out, "va0\n\\Device\\va0\n1\n");
  EXPECT_EQ(saved(), "\\Device\\va0");
}

}  // namespace
