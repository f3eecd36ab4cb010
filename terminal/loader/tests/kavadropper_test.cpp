// The start of an over-the-air load and the IP check: whether a load is
// wanted (cordale.exe, RunLoader, RunKavadropper), the status window it
// opens, the wait for an own address and its question, the own-address
// rules themselves, and the MAC read through the radio server.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "dovaclient.h"
#include "loader_fixture.h"
#include "loopback_port.h"
#include "platform/netaddr.h"
#include "platform/registry.h"
#include "platform/window.h"

namespace {

using namespace loadertest;
using plat::HKEY_LOCAL_MACHINE;

constexpr const char* kVelmar = "Software\\Brevann\\ZELCE\\Velmar";

// The result is in network byte order, as in_addr holds it, which is the form that discovery_to
// and own_address are given below.
uint32_t inet(const char* a) {
  in_addr x{};
  inet_pton(AF_INET, a, &x);
  return x.s_addr;
}

class Kavadropper : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    loader::ResetLoader();
    loader::Loader().flash = "\\Program Files\\Brevann\\ZELCE\\Install";
    zeltest::write_text(state("ipaddr"), "127.0.0.2\n");
  }
  void TearDown() override {
    loader::ResetLoader();
    LoaderTest::TearDown();
  }
};

// KavadropperRun returns 1 in every row, loaded or not, so whether a load took place is read from
// the status window and from ip_checked.
TEST_F(Kavadropper, WhetherALoadIsWanted) {
  struct Case {
    const char* name;
    bool cordale;
    const char* run_loader;  // null: the Velmar key has no RunLoader
    bool key;                // the Velmar key exists
    const char* corvala_keys;
    bool load;
  };
  // RunLoader decides in both directions when it is present (rows 2 and 3). Without it
  // RunKavadropper decides, whether or not the key exists, and with neither setting the load runs.
  const Case cases[] = {
      {"no cordale.exe", false, nullptr, false, "", false},
      {"RunLoader 0 wins over RunKavadropper=1", true, "0", true, "RunKavadropper=1;", false},
      {"RunLoader 1", true, "1", true, "RunKavadropper=0;", true},
      {"no key: RunKavadropper=0", true, nullptr, false, "RunKavadropper=0;", false},
      {"no key, no setting", true, nullptr, false, "", true},
      {"key without RunLoader: RunKavadropper=0", true, nullptr, true, "RunKavadropper=0;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Row 3 leaves the status window open and ip_checked set, while row 4 expects neither, so each
    // row has to start from a reset loader.
    loader::ResetLoader();
    std::error_code ec;
    if (c.cordale) install_program(prog_dir() / "cordale.exe", env("CORDALE"));
    else fs::remove(prog_dir() / "cordale.exe", ec);
    // Deleting the key first drops the RunLoader value of an earlier row; otherwise row 6, a key
    // without RunLoader, would still find the "1" of row 3.
    plat::reg::delete_key(HKEY_LOCAL_MACHINE, kVelmar);
    if (c.key) plat::reg::create_key(HKEY_LOCAL_MACHINE, kVelmar);
    if (c.run_loader) plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, "RunLoader", c.run_loader);
    zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250", c.corvala_keys));

    // Where the load looks for its server: nothing answers on loopback.
    // With the key a server is stored and refuses the connection; without
    // it discovery finds none and the address dialog is cancelled.
    if (c.key) plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, "", "127.0.0.1");
    loader::Loader().discovery_to = inet("127.0.0.1");
    // Ports that nothing listens on make the outcome predictable: the stored server gives
    // "Connection refused" and discovery gets no reply.
    loader::Loader().discovery_port = uint16_t(zeltest::free_port());
    loader::Loader().session_port = uint16_t(zeltest::free_port());

    std::atomic<bool> done{false};
    // KavadropperRun blocks this thread while the address dialog is open, so a second thread looks
    // for the dialog every 20 ms and posts command 2 (IDCANCEL) to it. It ends only once done is
    // set, which therefore has to come before the join.
    std::thread cancel([&] {
      while (!done) {
        if (auto h = plat::win::find_window(std::string_view("Dialog"), std::string_view("Enter Server IP Address")))
          plat::win::post_message(h, plat::win::WM_COMMAND, 2, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    EXPECT_EQ(loader::KavadropperRun(), 1);
    done = true;
    cancel.join();
    EXPECT_EQ(loader::Loader().status.is_open(), c.load);
    EXPECT_EQ(loader::Loader().ip_checked, c.load) << "the load runs the IP check";
    // Only two rows load: row 3 has the key and so tries the stored server, row 5 has none and
    // goes through discovery. A refused connection still ends in "Download completed...".
    if (c.load && c.key) {
      EXPECT_EQ(loader::Loader().status_text.text(),
                u"Initializing...\r\nConnecting to \r\n127.0.0.1\r\nUnable to connect\r\nConnection refused\r\n"
                u"Download completed...\r\n");
    } else if (c.load) {
      EXPECT_EQ(loader::Loader().status_text.text(),
                u"Initializing...\r\nSearching...\r\nNo Kavadrop Manager\r\nresponse received\r\n");
    }
  }
}

TEST_F(Kavadropper, DeclinedIpCheckEndsTheLoader) {
  install_program(prog_dir() / "cordale.exe", env("CORDALE"));
  zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250"));
  zeltest::write_text(state("ipaddr"), "127.0.0.1\n");
  loader::Loader().started_by_installer = true;
  answer("Configuration Error", "*", "NO");
  // At the fixture's scale of 50 the same wait would last 0.4 s, hardly more than the 300 ms pause
  // before the picture is taken.
  plat::clock::set_scale(10);  // 20 waits of 1 s take 2 s: time for a picture

  int result = -1;
  // The load runs in its own thread so that this one can find and photograph the window during the
  // wait; result may be read only after the join.
  std::thread load([&] { result = loader::KavadropperRun(); });
  plat::win::Hwnd h = 0;
  zeltest::eventually([&] { return (h = plat::win::find_window(std::string_view("Dialog"), std::string_view("Kavadrop"))) != 0; });
  ASSERT_NE(h, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto png = plat::win::grab_window_png(h);
  // Joined before the picture is checked: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  load.join();
  ASSERT_TRUE(png);
  zeltest::write_text(zeltest::build_path("terminal/loader/kavadrop-ip-wait.png"), png.reply);
  EXPECT_EQ(result, 0);
  // The text stops at its first line, so neither the search nor a connection had begun.
  EXPECT_EQ(loader::Loader().status_text.text(), u"Initializing...\r\n");
}

TEST_F(Kavadropper, IpCheckWaitsForAnOwnAddress) {
  struct Case {
    const char* ipaddr;  // the machine's setting
    bool installer;      // started with /kindler
    const char* answer;  // to "Configuration Error"
    int result;
    bool asked;
  };
  const Case cases[] = {
      {"127.0.0.1", false, "NO", 1, false},  // not started by the installer: no wait
      {"127.0.0.5", true, "NO", 1, false},
      {"127.0.0.1", true, "NO", 0, true},
      {"127.0.0.1", true, "YES", 1, true},
      {"0.0.0.0", true, "YES", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ipaddr) + (c.installer ? " /kindler " : " ") + c.answer);
    loader::ResetLoader();
    zeltest::write_text(state("ipaddr"), std::string(c.ipaddr) + "\n");
    // The file is overwritten here because answer() appends, which would leave the NO of an
    // earlier row ahead of this row's YES.
    zeltest::write_text(root_ / "answers.txt", std::string("Configuration Error\t*\t") + c.answer + "\n");
    std::error_code ec;
    fs::remove(state("boxes.log"), ec);
    loader::Loader().started_by_installer = c.installer;
    EXPECT_EQ(loader::CheckIpAddress(), c.result);
    EXPECT_TRUE(loader::Loader().ip_checked);
    bool asked = false;
    // rfind with position 0 matches only at the start of the line, so this tests the box's caption
    // and not its text.
    for (auto& b : boxes()) asked = asked || b.rfind("Configuration Error\t", 0) == 0;
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(Kavadropper, OwnAddressRules) {
  std::error_code ec;
  // The default route's address depends on the host that runs the test, so it is looked up rather
  // than written into the table.
  const uint32_t route = plat::net::interface_address(plat::net::default_route_interface());
  struct Case {
    const char* ipaddr;     // null: no setting
    const char* interface;  // radio-interface; null: no setting
    uint32_t connected;
    uint32_t expect;
  };
  // The rows follow the order of precedence: the ipaddr setting, the connected socket's address,
  // the named radio interface, then the default route. A setting that does not parse is passed
  // over, but a named interface that does not exist gives 0 and does not fall back to the default
  // route.
  const Case cases[] = {
      {"127.0.0.9", "lo", inet("10.1.1.1"), inet("127.0.0.9")},
      {nullptr, "lo", inet("10.1.1.1"), inet("10.1.1.1")},  // the connected socket's
      {nullptr, "lo", 0, inet("127.0.0.1")},                 // the radio interface's first address
      {"no address", "lo", 0, inet("127.0.0.1")},
      {nullptr, "nosuch0", 0, 0},
      {nullptr, nullptr, 0, route},                          // the default route's interface
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ipaddr ? c.ipaddr : "-") + " " + (c.interface ? c.interface : "-"));
    if (c.ipaddr) zeltest::write_text(state("ipaddr"), std::string(c.ipaddr) + "\n");
    else fs::remove(state("ipaddr"), ec);
    if (c.interface) zeltest::write_text(state("radio-interface"), std::string(c.interface) + "\n");
    else fs::remove(state("radio-interface"), ec);
    EXPECT_EQ(plat::net::own_address(c.connected), c.expect);
  }
}

TEST_F(Kavadropper, RadioMacThroughTheRadioServer) {
  uint8_t mac[6];
  struct Case {
    const char* name;
    const char* rf;  // ZELServers\RF; null: the key is missing
    bool ok;
    const char* box;
  };
  // One registration serves all rows, since the loop changes only the RF key; the row with the
  // class id relies on it as well.
  install_radio();  // registers stubdev.ZELRF.1 as the RF role
  const Case cases[] = {
      {"stand-in radio", "stubdev.ZELRF.1", true, nullptr},
      {"by class id", "{7B0C2E61-5D1A-4B7E-9C3F-2A61D0E4B102}", true, nullptr},
      {"unknown server", "nosuch.ZELRF.1", false, "Fatal Error.\tFailed to instantiate RF server."},
      {"no RF key", nullptr, false, "Fatal Error.\tFailed to read registry."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(state("boxes.log"), ec);
    const char* rf_key = "Software\\Brevann\\ZELCE\\ZELServers\\RF";
    plat::reg::delete_key(HKEY_LOCAL_MACHINE, rf_key);
    if (c.rf) plat::reg::set_string(HKEY_LOCAL_MACHINE, rf_key, "", c.rf);
    // The filler differs from both expected results, so the zeros after a failure prove that
    // GetRadioMAC cleared the buffer itself.
    std::memset(mac, 0xEE, sizeof mac);
    plat::HRESULT hr = loader::GetRadioMAC(mac);
    EXPECT_EQ(plat::SUCCEEDED(hr), c.ok);
    const uint8_t stub[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30}, zero[6] = {};
    EXPECT_EQ(std::memcmp(mac, c.ok ? stub : zero, 6), 0);
    auto b = boxes();
    if (c.box) {
      ASSERT_EQ(b.size(), 1u);
      // Cutting at the last tab removes the answer and leaves caption, tab and text, the form in
      // which the table gives the box.
      EXPECT_EQ(b[0].substr(0, b[0].rfind('\t')), c.box);
    } else {
      EXPECT_TRUE(b.empty());
    }
  }
}

}  // namespace
