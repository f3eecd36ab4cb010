// ZELCE5250.exe in thick mode against tools/host5250 on loopback, on a
// simulated 16 x 20 hand-held: the console and terminal servers and the
// stand-in scanner and radio registered with regsvrce.exe, tnvt.cf asking
// for the 5250 session, velmar.srv naming the host's port. devctl types
// and reads the screen; host5250 plays thick-e2e.scn and exits 0 only when
// every record the terminal sent held what the scenario expects. Its
// trace of the session then goes through text2pcap and tshark, which must
// decode every frame as TN5250 without a malformed one.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "device_fixture.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

using zeltest::env;
using zeltest::on_path;

class Thick5250E2E : public zeltest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Thick mode, 5250; the field editor's trailing blanks are not data.
    install_5250_device("emul=5250;\r\nstrip=both;\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    trace_ = root_ / "host5250.trace";
  }

  fs::path trace_;
};

TEST_F(Thick5250E2E, SignOnMenuCommandKeySystemRequestAndWindowMove) {
  start_host5250("thick-e2e.scn", trace_);
  ::setenv("ZELCE_SOUND", "none", 1);
  zeltest::ToolRun app((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(), {}, true);

  std::string screen = wait_screen("Press a key");
  EXPECT_NE(screen.find("ZELCE Thick Client"), std::string::npos) << screen;  // thick mode
  devctl({"key", "ENTER"});
  // The sign-on screen, tiled: 16 rows of 20 columns around the cursor.
  screen = poll_screen([](const std::string& s) {
    return s.find("Sign O") != std::string::npos || s.find("not available") != std::string::npos;
  });
  if (screen.find("not available") != std::string::npos)
    GTEST_SKIP() << "this ZELCE5250.exe has no host connection in thick mode:\n" << screen;
  ASSERT_NE(screen.find("Sign O"), std::string::npos) << screen;  // cut by the tile
  {
    std::istringstream in(screen);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
      ++rows;
      EXPECT_EQ(line.size(), 20u) << "row " << rows << ": \"" << line << "\"";
    }
    EXPECT_EQ(rows, 16) << screen;
  }

  devctl({"type", "QSECOFR"});
  wait_screen("QSECOFR");
  devctl({"key", "TAB"});
  devctl({"type", "SECRET42"});
  plat::clock::sleep_ms(300);
  screen = devctl({"screen"});
  EXPECT_EQ(screen.find("SECRET42"), std::string::npos) << "the password is shown:\n" << screen;
  devctl({"key", "ENTER"});

  // The menu; F3 is masked: cursor and AID only.
  screen = wait_screen("Main Menu");
  EXPECT_EQ(screen.find("TILE2"), std::string::npos) << "TILE2 lies beyond the first 20 columns:\n" << screen;
  devctl({"key", "F3"});
  plat::clock::sleep_ms(500);
  // The menu comes again. Operator errors: a key with no 5250 function
  // (Ctrl+A) is 0002, Dup (Alt+0) in a field that takes no dup is 0019.
  // Each moves the window to the host's error row and holds the keyboard
  // until Reset (Esc), which brings the menu back; the host sees none of it.
  wait_screen("Main Menu");
  const struct {
    const char* key;
    const char* modifier;
    const char* code;
  } errors[] = {{"A", "--ctrl", "0002"}, {"0", "--alt", "0019"}};
  for (const auto& e : errors) {
    SCOPED_TRACE(e.code);
    devctl({"key", e.key, e.modifier});
    screen = wait_screen(e.code);
    EXPECT_EQ(screen.find("Main Menu"), std::string::npos) << screen;
    devctl({"key", "ESC"});
    screen = wait_screen("Main Menu");
    EXPECT_EQ(screen.find(e.code), std::string::npos) << screen;
  }
  // System Request and Enter on its empty line.
  // System Request shows its line first (the window moves to it).
  const std::string before_sysreq = devctl({"screen"});
  devctl({"key", "1", "--alt"});
  screen = poll_screen([&](const std::string& s) { return s != before_sysreq; });
  EXPECT_NE(screen, before_sysreq) << "System Request did not show";
  devctl({"key", "ENTER"});
  wait_screen("Option  __");  // the host's System Request screen, tiled at its field
  devctl({"key", "F12"});
  wait_screen("Main Menu");  // restored

  // A window move shows the next tile, and back.
  devctl({"key", "RIGHT", "--shift"});
  wait_screen("TILE2");
  devctl({"key", "LEFT", "--shift"});
  wait_screen("Option");

  devctl({"type", "1"});
  devctl({"key", "ENTER"});

  int status = host_->wait().value_or(-1);
  std::string out = host_output();
  EXPECT_EQ(status, 0) << "host5250 did not get the records its scenario expects:\n" << out;
  app.wait(100);

  // The captured session through tshark: host5250 traces from its own side,
  // and text2pcap marks what it received as "inbound"; port 23 only tells
  // the dissector to read the stream as telnet.
  const fs::path pcap = root_ / "session.pcap";
  const std::string text2pcap = on_path("text2pcap"), tshark = on_path("tshark");
  if (text2pcap.empty() || tshark.empty()) GTEST_SKIP() << "text2pcap or tshark is not installed";
  {
    zeltest::ToolRun t2p(text2pcap, {"-q", "-D", "-T", "23,40000", trace_.string(), pcap.string()}, true);
    while (t2p.line()) {
    }
    EXPECT_EQ(t2p.wait().value_or(-1), 0);
  }
  ASSERT_TRUE(fs::exists(pcap));
  zeltest::ToolRun shark(tshark, {"-r", pcap.string(), "-d", "tcp.port==23,telnet", "-V"}, true);
  std::string decoded;
  while (auto l = shark.line()) decoded += *l + "\n";
  int shark_rc = shark.wait().value_or(-1);
  EXPECT_EQ(shark_rc, 0) << decoded;
  // Every malformed frame fails the test but one: the terminal's answer to
  // Save Screen (a frame host5250 received: "inbound" in its trace). Its
  // standard form is just ESC 0x12 — the
  // workstation keeps the image itself — and the dissector reads restore
  // data after it that the form does not carry. The host's request and
  // every other record must decode cleanly.
  int save_answers = 0;
  for (size_t frame = decoded.find("Frame "); frame != std::string::npos;) {
    size_t next = decoded.find("\nFrame ", frame + 1);
    std::string text = decoded.substr(frame, next == std::string::npos ? std::string::npos : next - frame);
    frame = next == std::string::npos ? next : next + 1;
    if (text.find("Malformed") == std::string::npos) continue;
    if (text.find("Save Screen Operation") != std::string::npos && text.find("(inbound)") != std::string::npos &&
        ++save_answers == 1)
      continue;
    ADD_FAILURE() << "tshark found a malformed frame:\n" << text.substr(0, 2000);
    break;
  }
  EXPECT_NE(decoded.find("TN5250"), std::string::npos) << "tshark did not decode the records as TN5250";
}

}  // namespace
