// The radio server norrup: vendor libraries chosen by the device
// description (fake ones here; a missing one is a path of its own), the HHP
// power watch fed by `devsim power resume`, and, inside network namespaces
// the test makes, the MAC and association of a veth interface.
#include <zeltest/patience.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "server_support.h"
#include "zel_interfaces.h"
#include "zel_lookup.h"
#include "zeltest/netns_guard.h"

namespace fs = std::filesystem;
using namespace plat;
using namespace zel;

namespace {

class Norrup : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(servertest::install_and_register(servertest::env("NORRUP_DLL"), "norrup.dll"));
    clock::set_scale(50);
    clock::set_ticks(100000000);  // far from the last-transition tick 0
  }
  void TearDown() override {
    if (rf_) {
      rf_->ReleaseResource();
      rf_->Release();
    }
    clock::set_stepped(false);
    clock::set_scale(1);
    ::unsetenv("FAKE_RADIO_ASSOCIATED");
    MachineTest::TearDown();
  }
  void describe(const std::string& maker, const std::string& radio) {
    zeltest::write_text(prog_dir() / "corvala.txt", maker + "\r\nDolphin 7900\r\n" + radio + "\r\n");
  }
  // Installs a fake vendor library under its device name; returns its host path.
  fs::path install_fake(const char* env_name, const std::string& name) {
    std::error_code ec;
    fs::create_directories(root_ / "Windows", ec);
    EXPECT_TRUE(plat::copy_file(servertest::env(env_name), root_ / "Windows" / name, ec));
    return root_ / "Windows" / name;
  }
  int fake_calls(const fs::path& lib) {
    void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return -1;
    auto f = reinterpret_cast<int (*)()>(::dlsym(h, "FakeRadioCalls"));
    int n = f ? f() : -1;
    ::dlclose(h);
    return n;
  }
  void create() {
    ASSERT_EQ(ZelCreateServer(ZEL_ROLE_RF, IID_IZELRF, reinterpret_cast<void**>(&rf_)), S_OK);
    ASSERT_EQ(rf_->Init(), S_OK);
  }
  IZELRF* rf_ = nullptr;
};

TEST_F(Norrup, LucentWithoutItsLibraryCountsAsAssociated) {
  describe("Symbol", "Lucent WaveLAN");
  create();
  EXPECT_EQ(rf_->GetAccessPoint(nullptr), S_OK);
  EXPECT_EQ(rf_->SetPollRate(1, 2, 3), S_OK);
}

TEST_F(Norrup, VendorLibrariesAnswerAssociation) {
  struct Case {
    const char* maker;
    const char* radio;
    const char* env;
    const char* name;
  };
  const Case cases[] = {
      {"Symbol", "lucent", "FAKE_ORINOCO", "OrinocoAPI.dll"},
      {"Symbol", "Spectrum-24 DS", "FAKE_MUDLL", "mudll.dll"},
      {"Intermec", "INTEL PRO/Wireless", "FAKE_MUDLL", "mudll.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radio);
    describe(c.maker, c.radio);
    fs::path lib = install_fake(c.env, c.name);
    ASSERT_EQ(ZelCreateServer(ZEL_ROLE_RF, IID_IZELRF, reinterpret_cast<void**>(&rf_)), S_OK);
    ASSERT_EQ(rf_->Init(), S_OK);
    int before = fake_calls(lib);
    ::setenv("FAKE_RADIO_ASSOCIATED", "0", 1);
    EXPECT_EQ(rf_->GetAccessPoint(nullptr), E_FAIL);
    EXPECT_EQ(fake_calls(lib) - before, 50);  // every try asked, then given up
    ::setenv("FAKE_RADIO_ASSOCIATED", "1", 1);
    EXPECT_EQ(rf_->GetAccessPoint(nullptr), S_OK);
    EXPECT_EQ(fake_calls(lib) - before, 51);
    rf_->ReleaseResource();
    rf_->Release();
    rf_ = nullptr;
  }
}

TEST_F(Norrup, HhpWaitsLongerRightAfterAResume) {
  describe("HHP", "Cisco");
  fs::path lib = install_fake("FAKE_HHPRF", "hhprfapi.dll");
  create();
  // Stepped time: device time passes only by the server's own waits, so the
  // tries counted below follow from the rule alone, however long the
  // computer takes between the steps.
  clock::set_stepped(true);
  ::setenv("FAKE_RADIO_ASSOCIATED", "0", 1);
  int c0 = fake_calls(lib);
  EXPECT_EQ(rf_->GetAccessPoint(nullptr), E_FAIL);
  EXPECT_EQ(fake_calls(lib) - c0, 50);  // no resume yet: the ordinary tries

  auto resume = [&] {
    auto r = servertest::run({servertest::env("DEVSIM"), "power", "resume"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("1 listener"), std::string::npos) << r.out;
  };
  // Asked right after a resume (which the power thread may not have taken
  // yet): once a second for 15 s.
  resume();
  int c1 = fake_calls(lib);
  uint32_t t0 = clock::ticks();
  EXPECT_EQ(rf_->GetAccessPoint(nullptr), E_FAIL);
  EXPECT_EQ(fake_calls(lib) - c1, 15);
  EXPECT_EQ(clock::ticks() - t0, 14000u);  // a second between tries

  // 10 s after a resume: the rest of the 15 s, 5 tries. An associated radio
  // answers at once, and that call takes the resume first.
  resume();
  ::setenv("FAKE_RADIO_ASSOCIATED", "1", 1);
  EXPECT_EQ(rf_->GetAccessPoint(nullptr), S_OK);
  ::setenv("FAKE_RADIO_ASSOCIATED", "0", 1);
  clock::set_ticks(clock::ticks() + 10000);
  int c2 = fake_calls(lib);
  EXPECT_EQ(rf_->GetAccessPoint(nullptr), E_FAIL);
  EXPECT_EQ(fake_calls(lib) - c2, 5);
  // 15 s after it: the ordinary tries again.
  clock::set_ticks(clock::ticks() + 5000);
  int c3 = fake_calls(lib);
  EXPECT_EQ(rf_->GetAccessPoint(nullptr), E_FAIL);
  EXPECT_EQ(fake_calls(lib) - c3, 50);
  ::setenv("FAKE_RADIO_ASSOCIATED", "1", 1);
  EXPECT_EQ(rf_->GetAccessPoint(nullptr), S_OK);
  clock::set_stepped(false);

  // Released: the power thread is gone before its calls are.
  rf_->ReleaseResource();
  auto r = servertest::run({servertest::env("DEVSIM"), "power", "resume"});
  EXPECT_NE(r.out.find("0 listener"), std::string::npos) << r.out;
}

TEST_F(Norrup, HhpWithoutItsLibraryFallsBackToTheRadioLine) {
  describe("HHP", "Lucent");
  create();
  EXPECT_EQ(rf_->GetAccessPoint(nullptr), S_OK);  // OrinocoAPI missing too: associated
  auto r = servertest::run({servertest::env("DEVSIM"), "power", "resume"});
  EXPECT_NE(r.out.find("0 listener"), std::string::npos) << r.out;  // no power watch
}

// Each vendor library is held once while the server uses it and let go when
// the server is released: a second Init does not take a second hold, and a
// library without the entries the server needs is not kept.
TEST_F(Norrup, VendorLibrariesAreLetGo) {
  auto loaded = [&](const fs::path& lib) { return fake_calls(lib) >= 0; };
  {
    SCOPED_TRACE("hhprfapi.dll");
    describe("HHP", "Cisco");
    fs::path lib = install_fake("FAKE_HHPRF", "hhprfapi.dll");
    create();
    EXPECT_TRUE(loaded(lib));
    ASSERT_EQ(rf_->Init(), S_OK);
    rf_->ReleaseResource();
    rf_->Release();
    rf_ = nullptr;
    EXPECT_FALSE(loaded(lib));
  }
  {
    SCOPED_TRACE("mudll.dll, Init twice");
    describe("Symbol", "Spectrum-24");
    fs::path lib = install_fake("FAKE_MUDLL", "mudll.dll");
    create();
    ASSERT_EQ(rf_->Init(), S_OK);
    ::setenv("FAKE_RADIO_ASSOCIATED", "1", 1);
    EXPECT_EQ(rf_->GetAccessPoint(nullptr), S_OK);
    rf_->ReleaseResource();
    EXPECT_FALSE(loaded(lib));
    rf_->Release();
    rf_ = nullptr;
  }
  {
    SCOPED_TRACE("hhprfapi.dll without its entries");
    describe("HHP", "Cisco");
    std::error_code ec;
    fs::remove(root_ / "Windows" / "hhprfapi.dll", ec);
    fs::path lib = install_fake("FAKE_ORINOCO", "hhprfapi.dll");
    create();
    EXPECT_FALSE(loaded(lib));
  }
}

// ---------------------------------------------------------------- network namespaces

class NorrupNetns : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || servertest::run({"ip", "-V"}).code != 0) GTEST_SKIP() << "needs root and ip(8)";
    MachineTest::SetUp();
    ns_ = "zelnorrup-" + std::to_string(::getpid());
    empty_ns_ = "zelnorrupe-" + std::to_string(::getpid());
    ASSERT_TRUE(servertest::install_and_register(servertest::env("NORRUP_DLL"), "norrup.dll"));
    ::setenv("ZELCE_TIME_SCALE", "25", 1);
    zeltest::guard_namespace(ns_);
    zeltest::guard_namespace(empty_ns_);
    ip({"netns", "add", ns_});
    ip({"netns", "add", empty_ns_});
    ip({"-n", ns_, "link", "add", "zr0", "type", "veth", "peer", "name", "zr1"});
    ip({"-n", ns_, "link", "set", "zr0", "up"});
    ip({"-n", ns_, "link", "set", "zr1", "up"});
  }
  void TearDown() override {
    // Namespaces go even when the test failed.
    if (!ns_.empty()) servertest::run({"ip", "netns", "del", ns_});
    if (!empty_ns_.empty()) servertest::run({"ip", "netns", "del", empty_ns_});
    ::unsetenv("ZELCE_TIME_SCALE");
    if (!root_.empty()) MachineTest::TearDown();
  }
  void ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    auto r = servertest::run(args);
    ASSERT_EQ(r.code, 0) << r.out;
  }
  std::string probe(const std::string& ns, const std::string& what) {
    auto r = servertest::run({"ip", "netns", "exec", ns, servertest::env("NORRUP_PROBE"), what});
    EXPECT_EQ(r.code, 0) << r.out;
    return r.out;
  }
  std::string veth_mac(const std::string& dev) {
    auto r = servertest::run({"ip", "-n", ns_, "-o", "link", "show", dev});
    size_t p = r.out.find("link/ether ");
    if (p == std::string::npos || p + 11 + 17 > r.out.size()) return "?";
    return r.out.substr(p + 11, 17);
  }
  void set_radio(const std::string& name) {
    zeltest::write_text(plat::machine_state_dir() / "radio-interface", name + "\n");
  }
  std::string ns_, empty_ns_;
};

TEST_F(NorrupNetns, MacAndAssociationFollowTheInterface) {
  set_radio("zr0");
  std::string mac = veth_mac("zr0");
  ASSERT_NE(mac, "?");
  EXPECT_EQ(probe(ns_, "mac"), "mac " + mac + "\n");
  EXPECT_EQ(probe(ns_, "ap").substr(0, 5), "ap ok");

  // The far end down: no carrier, and after 50 tries 100 ms apart a failure.
  ip({"-n", ns_, "link", "set", "zr1", "down"});
  std::string out = probe(ns_, "ap");
  ASSERT_EQ(out.substr(0, 7), "ap fail") << out;
  EXPECT_GE(std::stoul(out.substr(8)), 4900u) << out;
  ip({"-n", ns_, "link", "set", "zr1", "up"});
  EXPECT_EQ(probe(ns_, "ap").substr(0, 5), "ap ok");

  // The other end as the radio gives its own address: nothing is fixed.
  set_radio("zr1");
  EXPECT_EQ(probe(ns_, "mac"), "mac " + veth_mac("zr1") + "\n");
}

TEST_F(NorrupNetns, DefaultRouteInterfaceAndNoSource) {
  ip({"-n", ns_, "addr", "add", "10.211.7.1/24", "dev", "zr1"});
  ip({"-n", ns_, "route", "add", "default", "via", "10.211.7.2", "dev", "zr1"});
  EXPECT_EQ(probe(ns_, "mac"), "mac " + veth_mac("zr1") + "\n");
  // A namespace with only loopback: no source answers, the address is zeros.
  EXPECT_EQ(probe(empty_ns_, "mac"), "mac 00:00:00:00:00:00\n");
  set_radio("nosuch0");
  EXPECT_EQ(probe(empty_ns_, "mac"), "mac 00:00:00:00:00:00\n");
  EXPECT_EQ(probe(empty_ns_, "ap").substr(0, 7), "ap fail");
}

TEST_F(NorrupNetns, WithoutDefaultRouteTheRadioIsTheLoopback) {
  // Only the loopback, no setting: the radio is the loopback, associated
  // while it is up; it has no hardware address of its own.
  EXPECT_EQ(probe(empty_ns_, "ap").substr(0, 7), "ap fail");
  ip({"-n", empty_ns_, "link", "set", "lo", "up"});
  EXPECT_EQ(probe(empty_ns_, "ap").substr(0, 5), "ap ok");
  EXPECT_EQ(probe(empty_ns_, "mac"), "mac 00:00:00:00:00:00\n");
  // A named interface is still the one asked, loopback or not.
  set_radio("nosuch0");
  EXPECT_EQ(probe(empty_ns_, "ap").substr(0, 7), "ap fail");
}

}  // namespace
