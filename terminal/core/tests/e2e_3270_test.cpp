// ZELCE3270.exe in thick mode on a simulated 16 x 20 hand-held, against
// independently written 3270 hosts on loopback, driven by devctl, with the
// session captured by dumpcap and dissected by tshark's TN3270 dissector
// (`-d tcp.port==P,telnet`):
//
//   - host3270 playing signon-menu-3270.h3s, in plain TN3270 and TN3270E:
//     window moves show the rest of the sign-on screen, Tab goes to the
//     non-display password field, Enter sends the Read Modified reply the
//     host expects, PF3 its AID and cursor, PA1 its AID and the host's Read
//     Modified the short read (AID and cursor, no fields). host3270 takes the records in order and
//     exits 0 only when each held what the scenario expects, so a record
//     sent for Tab or a window move fails it; tshark must find exactly the
//     four AIDs, no malformed frame, and under TN3270E data type 0
//     (3270-DATA) on every record;
//   - host3270 offering TN3270E to a terminal set to tn3270e=no: plain
//     TN3270, no TN3270E header in the capture;
//   - hercules' 3270 console (plain TN3270): the logo on the window's first
//     row, a PNG of the console window, and X with Enter as the terminal's
//     only record, 7D 40 40 E7.
// Each case skips when its host, dumpcap or tshark is missing.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

using zeltest::env;
using zeltest::on_path;
using zeltest::write_text;

// A port nothing listens on now (hercules takes its console port from its
// configuration file).
int free_port() {
  for (int i = 0; i < 200; ++i) {
    const int p = 20000 + std::rand() % 40000;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", p);
    bool used = false;
    while (std::getline(tcp, line))
      if (line.find(hex) != std::string::npos) used = true;
    if (!used) return p;
  }
  return -1;
}

// dumpcap on lo for one TCP port into a file, from the moment it says it
// captures until stop().
class Capture {
 public:
  bool start(const fs::path& file, int port) {
    file_ = file;
    run_ = std::make_unique<zeltest::ToolRun>(
        on_path("dumpcap"),
        std::vector<std::string>{"-q", "-i", "lo", "-f", "tcp port " + std::to_string(port), "-w", file.string()},
        true);
    while (auto l = run_->line())
      if (l->find("Capturing on") != std::string::npos) {
        // Packets are taken a little after the message.
        plat::clock::sleep_ms(500);
        return true;
      }
    return false;
  }
  void stop() {
    if (!run_) return;
    plat::clock::sleep_ms(300);
    ::kill(run_->pid(), SIGINT);
    run_->wait();
    run_.reset();
  }
  ~Capture() { stop(); }

 private:
  fs::path file_;
  std::unique_ptr<zeltest::ToolRun> run_;
};

// One line per frame: the fields asked for, tab-separated.
std::vector<std::vector<std::string>> dissect(const fs::path& pcap, int port, const std::vector<std::string>& fields) {
  std::vector<std::string> args = {"-r", pcap.string(), "-d", "tcp.port==" + std::to_string(port) + ",telnet",
                                   "-T", "fields", "-E", "separator=/t"};
  for (const std::string& f : fields) args.insert(args.end(), {"-e", f});
  zeltest::ToolRun shark(on_path("tshark"), args);
  std::vector<std::vector<std::string>> rows;
  while (auto l = shark.line()) {
    std::vector<std::string> cols;
    std::string cell;
    std::istringstream in(*l);
    while (std::getline(in, cell, '\t')) cols.push_back(cell);
    cols.resize(fields.size());
    rows.push_back(cols);
  }
  shark.wait();
  return rows;
}

class Thick3270E2E : public zeltest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (on_path("dumpcap").empty() || on_path("tshark").empty()) GTEST_SKIP() << "dumpcap or tshark is not installed";
    install_device();
    if (IsSkipped() || HasFatalFailure()) return;
    write_text(prog_dir() / "corvala.txt", "Brevann\r\nTestModel\r\nTestRadio\r\n3270\r\nStartup=1;\r\n");
    small_screen();
    ::setenv("ZELCE_SOUND", "none", 1);
  }
  void use_host(int port, const char* tnvt) {
    write_text(prog_dir() / "tnvt.cf", tnvt);
    write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(port) + ",host;\r\n");
  }
  void start_emulator() {
    app_ = std::make_unique<zeltest::ToolRun>((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE3270.exe").string(),
                                              std::vector<std::string>{}, true);
    wait_screen("Press a key");
    devctl({"key", "ENTER"});
  }
  // Moves the window with Shift+arrow until the screen shows `text` (at
  // most `tries` moves). After each move the screen is waited for until it
  // shows the text or has changed (the move has been made).
  std::string move_until(const char* arrow, const std::string& text, int tries) {
    std::string s = devctl({"screen"});
    for (int i = 0; i < tries; ++i) {
      const std::string before = s;
      devctl({"key", arrow, "--shift"});
      s = poll_screen([&](const std::string& sc) { return sc.find(text) != std::string::npos || sc != before; });
      if (s.find(text) != std::string::npos) return s;
    }
    return s;
  }
  // The emulator's log (tnvt.cf's dbg), its last lines.
  std::string emulator_log() {
    std::ifstream f(prog_dir() / "rf.log");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string t = ss.str();
    return t.size() > 12000 ? t.substr(t.size() - 12000) : t;
  }
  std::string failure_context() override { return emulator_log(); }
  std::unique_ptr<zeltest::ToolRun> app_;
};

TEST_F(Thick3270E2E, SignOnMenuPf3Pa1AndWindowMovesAgainstHost3270) {
  for (const bool tn3270e : {false, true}) {
    SCOPED_TRACE(tn3270e ? "TN3270E" : "TN3270");
    std::vector<std::string> args = {"--port", "0", "--once", "--timeout", zeltest::patience_text(), "--accept-timeout", zeltest::patience_text()};
    if (tn3270e) args.push_back("--tn3270e");
    args.push_back((fs::path(env("ZEL_SOURCE_DIR")) / "terminal/core/tests/data/signon-menu-3270.h3s").string());
    host_ = std::make_unique<zeltest::ToolRun>(env("HOST3270"), args, true);
    auto first = host_->line();
    ASSERT_TRUE(first);
    int port = 0;
    ASSERT_EQ(std::sscanf(first->c_str(), "listening on %d", &port), 1) << *first;
    use_host(port, tn3270e ? "emul=3270;\r\ntn3270e=yes;\r\ndbg=9;\r\n" : "emul=3270;\r\ntn3270e=no;\r\ndbg=9;\r\n");
    const fs::path pcap = root_ / (tn3270e ? "tn3270e.pcapng" : "tn3270.pcapng");
    Capture cap;
    ASSERT_TRUE(cap.start(pcap, port));
    start_emulator();

    // The window follows the current field: the user field, not the text
    // at column 50; window moves show it and come back, with no record.
    std::string screen = wait_screen("User");
    EXPECT_EQ(screen.find("FAR RIGHT"), std::string::npos) << screen;
    screen = move_until("RIGHT", "FAR RIGHT", 4);
    EXPECT_NE(screen.find("FAR RIGHT"), std::string::npos) << screen;
    screen = move_until("LEFT", "User", 4);
    EXPECT_NE(screen.find("User"), std::string::npos) << screen;

    devctl({"type", "OPERATOR"});
    wait_screen("OPERATOR");
    devctl({"key", "TAB"});
    devctl({"type", "SECRET"});
    plat::clock::sleep_ms(300);
    EXPECT_EQ(devctl({"screen"}).find("SECRET"), std::string::npos) << "the password is shown";
    devctl({"key", "ENTER"});
    if (wait_screen("MAIN MENU").find("MAIN MENU") == std::string::npos) break;
    devctl({"key", "F3"});
    wait_screen("PA1 SCREEN");
    devctl({"key", "8", "--alt"});  // PA1 on the 3270 keyboard

    const int status = host_->wait().value_or(-1);
    std::string out;
    while (auto l = host_->line(1000)) out += *l + "\n";
    EXPECT_EQ(status, 0) << "host3270 did not get the records its scenario expects:\n" << out << emulator_log();
    app_.reset();
    cap.stop();

    // The terminal's records as tshark reads them: the four AIDs in order,
    // Enter's cursor after the password, no malformed frame; TN3270E
    // records of data type 3270-DATA.
    const auto rows = dissect(pcap, port,
                              {"tcp.dstport", "tn3270.aid", "tn3270.cursor_address", "tn3270.tn3270e_data_type",
                               "_ws.malformed"});
    std::vector<std::string> aids;
    for (const auto& r : rows) {
      EXPECT_TRUE(r[4].empty()) << "malformed frame";
      if (r[0] == std::to_string(port) && !r[1].empty()) {
        aids.push_back(r[1]);
        if (r[1] == "0x7d") {
          EXPECT_EQ(r[2], "0xc4c1") << "cursor at row 4, column 18 (1-based)";
        }
      }
      if (tn3270e && !r[3].empty()) {
        EXPECT_EQ(r[3], "0x00") << "data type";
      }
    }
    EXPECT_EQ(aids, (std::vector<std::string>{"0x7d", "0xf3", "0x6c", "0x6c"}));
    bool typed = false;
    for (const auto& r : rows) typed = typed || !r[3].empty();
    EXPECT_EQ(typed, tn3270e) << "TN3270E headers only under TN3270E";
  }
}

// tn3270e=no against a host that offers TN3270E: the terminal refuses it
// and the session runs in plain TN3270 (no TN3270E header on any record).
TEST_F(Thick3270E2E, PlainTn3270WhenTheTerminalIsSetSoAndTheHostOffersTn3270e) {
  host_ = std::make_unique<zeltest::ToolRun>(
      env("HOST3270"),
      std::vector<std::string>{"--port", "0", "--once", "--timeout", zeltest::patience_text(), "--accept-timeout", zeltest::patience_text(), "--verbose",
                               (fs::path(env("ZEL_SOURCE_DIR")) / "terminal/core/tests/data/plain-fallback-3270.h3s")
                                   .string()},
      true);
  auto first = host_->line();
  ASSERT_TRUE(first);
  int port = 0;
  ASSERT_EQ(std::sscanf(first->c_str(), "listening on %d", &port), 1) << *first;
  use_host(port, "emul=3270;\r\ntn3270e=no;\r\n");
  const fs::path pcap = root_ / "fallback.pcapng";
  Capture cap;
  ASSERT_TRUE(cap.start(pcap, port));
  start_emulator();
  wait_screen("Item");
  devctl({"type", "X"});
  devctl({"key", "ENTER"});
  const int status = host_->wait().value_or(-1);
  std::string out;
  while (auto l = host_->line(1000)) out += *l + "\n";
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("TN3270E refused, plain TN3270"), std::string::npos) << out;
  app_.reset();
  cap.stop();
  const auto rows = dissect(pcap, port, {"tcp.dstport", "tn3270.aid", "tn3270.tn3270e_data_type", "_ws.malformed"});
  std::vector<std::string> aids;
  for (const auto& r : rows) {
    EXPECT_TRUE(r[3].empty()) << "malformed frame";
    EXPECT_TRUE(r[2].empty()) << "a TN3270E header";
    if (r[0] == std::to_string(port) && !r[1].empty()) aids.push_back(r[1]);
  }
  EXPECT_EQ(aids, (std::vector<std::string>{"0x7d"}));
}

TEST_F(Thick3270E2E, HerculesLogoAndXWithEnter) {
  const std::string hercules = on_path("hercules");
  if (hercules.empty()) GTEST_SKIP() << "hercules is not installed";
  const fs::path work = root_ / "hercules";
  fs::create_directories(work);
  const int port = free_port();
  ASSERT_GT(port, 0);
  write_text(work / "hercules.cnf", "CPUSERIAL 002623\nCPUMODEL  3090\nMAINSIZE  16\nCNSLPORT  127.0.0.1:" +
                                        std::to_string(port) + "\nNUMCPU    1\nARCHMODE  S/370\n0020      3270\n");
  // hercules reads console commands from standard input: a FIFO that this
  // test holds open keeps it running.
  const fs::path fifo = work / "herc.in";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int hold = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  const fs::path cwd = fs::current_path();
  fs::current_path(work);
  auto herc = std::make_unique<zeltest::ToolRun>(hercules, std::vector<std::string>{"-f", "hercules.cnf"}, true,
                                                 fifo.string());
  fs::current_path(cwd);
  const bool up = zeltest::eventually(
      [&] { return ::system(("ss -Hltn 'sport = :" + std::to_string(port) + "' | grep -q .").c_str()) == 0; },
      zeltest::patience(), std::chrono::milliseconds(100));
  ASSERT_TRUE(up) << "hercules did not open its console port " << port;
  use_host(port, "emul=3270;\r\ntn3270e=no;\r\n");
  const fs::path pcap = root_ / "hercules.pcapng";
  Capture cap;
  ASSERT_TRUE(cap.start(pcap, port));
  start_emulator();

  std::string screen = wait_screen("Hercules");
  EXPECT_NE(row(screen, 1).find("Hercules Version"), std::string::npos) << screen;
  // A picture of the console window for a person.
  const std::string windows = devctl({"windows"});
  std::istringstream wl(windows);
  std::string line;
  const fs::path shots = fs::path(env("ZEL_BUILD_DIR")) / "demo-out";
  fs::create_directories(shots);
  for (int n = 0; std::getline(wl, line);) {
    const size_t q2 = line.rfind('"'), q1 = q2 == std::string::npos || q2 == 0 ? q2 : line.rfind('"', q2 - 1);
    if (q1 == std::string::npos || q2 == std::string::npos || q1 == q2) continue;
    const std::string title = line.substr(q1 + 1, q2 - q1 - 1);
    if (title.empty()) continue;
    devctl({"shot", title, (shots / ("zelce3270-hercules-" + std::to_string(++n) + ".png")).string()});
  }
  // The X shows in the field; Enter sends the record to hercules, and the
  // console answers with a screen.
  const std::string logo = devctl({"screen"});
  devctl({"type", "X"});
  const std::string typed = poll_screen([&](const std::string& s) { return s != logo; });
  EXPECT_NE(typed, logo) << "the X did not show";
  devctl({"key", "ENTER"});
  const std::string answer = poll_screen([&](const std::string& s) { return s != typed; });
  EXPECT_NE(answer, typed) << "hercules did not answer the record";
  app_.reset();
  cap.stop();
  herc.reset();
  ::close(hold);

  const auto rows = dissect(pcap, port, {"tcp.dstport", "tcp.payload", "tn3270.aid", "tn3270.cursor_address",
                                         "_ws.malformed"});
  std::vector<std::string> records, aids;
  for (const auto& r : rows) {
    EXPECT_TRUE(r[4].empty()) << "malformed frame";
    if (r[0] != std::to_string(port) || r[1].empty()) continue;
    if (r[1].rfind("ff", 0) == 0) continue;  // telnet negotiation
    records.push_back(r[1]);
    if (!r[2].empty()) aids.push_back(r[2] + " " + r[3]);
  }
  EXPECT_EQ(records, (std::vector<std::string>{"7d4040e7ffef"})) << "the terminal's only record";
  EXPECT_EQ(aids, (std::vector<std::string>{"0x7d 0x4040"}));
}

}  // namespace
