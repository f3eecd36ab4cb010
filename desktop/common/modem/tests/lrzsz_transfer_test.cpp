// XMODEM, YMODEM and ZMODEM engines against lrzsz (sx rx sb rb sz rz) over serline:
// files arrive byte for byte both ways, and the failures end as the dialogs
// report them (cancel by the peer, a dead peer, a cancel here, a noisy line,
// a refused name) without leaving a partial file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <random>

#include "file_engine.h"
#include "line_machine_fixture.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "serial_link.h"
#include "wire.h"
#include "xymodem.h"
#include "zmodem.h"

namespace {

using modemtest::Line;
using modemtest::Peer;
using modemtest::TestMonitor;

using modemtest::random_bytes;

// The failures of a receive from a real sender, each leaving the earlier file.
struct FailureCase {
  const char* name;
  std::vector<std::string> faults;  // serline's fault options
  int signal;                       // sent to the peer once data flows (0: none)
  bool cancel_here;                 // our monitor asks to stop once data flows
  int expected;
};

const FailureCase kFailureCases[] = {
    {"SenderTerminated", {}, SIGTERM, false, modem::kRemoteCancel},
    {"SenderKilled", {}, SIGKILL, false, modem::kTimeout},
    {"CancelledHere", {}, 0, true, modem::kCancelled},
    {"NoisyLine", {"--flip", "40"}, 0, false, modem::kTooManyErrors}};

class XYModemTest : public modemtest::LineMachineTest {
 protected:
  // A transfer's set-up: only the peer's command line has no usual value.
  struct Setup {
    std::vector<std::string> peer;          // run on the line's far end
    int baud = 921600;                      // the line's rate, and our port's
    std::vector<std::string> faults = {};   // serline's fault options ("--flip", "40")
    std::filesystem::path peer_dir = {};    // the peer's folder; empty: the far folder
    std::filesystem::path files_dir = {};   // our file engine's folder; empty: the home folder
    bool pad = true;                        // Ctrl-Z padding, as XMODEM and YMODEM send
  };

  // Sets up a transfer (after the last one's is gone): a serline at the
  // rate, our end of it opened as COM1 at that rate through the machine's
  // port map, the peer started on the far end, and the engine's port (traced
  // when ZEL_MODEM_TRACE names a file), files and monitor. False, with the
  // reason reported, when the line or our port did not come up.
  bool start(const Setup& s) {
    stop();
    std::vector<std::string> args = {"--baud", std::to_string(s.baud)};
    args.insert(args.end(), s.faults.begin(), s.faults.end());
    line_ = std::make_unique<Line>(args);
    if (!line_->ok()) {
      ADD_FAILURE() << "serline did not start";
      return false;
    }
    map_com1(*line_);
    port_ = plat::SerialPort::open("COM1");
    if (!port_ || !port_->configure({s.baud, 8, 'N', 1, false})) {
      ADD_FAILURE() << "COM1 did not open at " << s.baud << " baud";
      return false;
    }
    peer_ = std::make_unique<Peer>(line_->b(), s.peer_dir.empty() ? far_ : s.peer_dir, s.peer);
    serial_ = std::make_unique<modem::SerialLink>(*port_);
    link_ = std::make_unique<modemtest::TracingPort>(*serial_);
    files_ = std::make_unique<CFileEngine>(s.files_dir.empty() ? home_ : s.files_dir, s.pad);
    mon_ = std::make_unique<TestMonitor>();
    return true;
  }

  void TearDown() override {
    plat::clock::set_scale(1.0);
    stop();
    LineMachineTest::TearDown();
  }

  plat::SerialPort& port() { return *port_; }
  Peer& peer() { return *peer_; }
  modem::Port& link() { return *link_; }
  CFileEngine& files() { return *files_; }
  TestMonitor& mon() { return *mon_; }
  std::string peer_err() { return zeltest::read_text(peer_->err_file()); }

  // Receives "big.bin" from `sender` (sb or sz) while the case's failure
  // happens, and checks what the receive left.
  void run_failure(const FailureCase& c, const char* sender, bool pad,
                   const std::function<int(modem::Port&, modem::FileIO&, modem::Monitor&)>& receive);

 private:
  // The set-up goes in the reverse order of its start: the peer (killed
  // unless it ended) before the line it runs on.
  void stop() {
    mon_.reset();
    files_.reset();
    link_.reset();
    serial_.reset();
    peer_.reset();
    port_.reset();
    line_.reset();
  }

  std::unique_ptr<Line> line_;
  std::unique_ptr<plat::SerialPort> port_;
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<modem::SerialLink> serial_;
  std::unique_ptr<modemtest::TracingPort> link_;
  std::unique_ptr<CFileEngine> files_;
  std::unique_ptr<TestMonitor> mon_;
};

TEST_F(XYModemTest, XmodemSendArrivesAtRxWithCtrlZPadding) {
  const std::string data = random_bytes(1000, 1);
  zeltest::write_text(home_ / "a.bin", data);
  ASSERT_TRUE(start({.peer = {"rx", "-b", "got.bin"}}));
  EXPECT_EQ(modem::xmodem_send(link(), files(), mon(), "a.bin"), modem::kOk);
  EXPECT_EQ(peer().wait(), 0) << peer_err();
  const std::string got = zeltest::read_text(far_ / "got.bin");
  ASSERT_EQ(got.size(), 1024u);
  EXPECT_TRUE(got.substr(0, 1000) == data);
  EXPECT_EQ(got.substr(1000), std::string(24, '\x1a'));
  EXPECT_GT(mon().progress_calls, 0);
}

TEST_F(XYModemTest, XmodemReceiveFromSxKeepsTheData) {
  // More than 255 blocks of 128 bytes: the block number wraps through 0.
  const std::string data = random_bytes(40000, 2);
  zeltest::write_text(far_ / "s.bin", data);
  ASSERT_TRUE(start({.peer = {"sx", "-b", "s.bin"}}));
  EXPECT_EQ(modem::xmodem_receive(link(), files(), mon(), "r.bin"), modem::kOk);
  EXPECT_EQ(peer().wait(), 0) << peer_err();
  const std::string got = zeltest::read_text(home_ / "r.bin");
  ASSERT_GE(got.size(), data.size());
  EXPECT_TRUE(got.substr(0, data.size()) == data);
  EXPECT_EQ(zeltest::new_files(home_), "") << "the received file's new file was left";
}

TEST_F(XYModemTest, YmodemBatchToRbDeliversEveryFileExactly) {
  const std::string sizes_data[] = {random_bytes(0, 3), random_bytes(1, 4), random_bytes(128, 5),
                                    random_bytes(3000, 6)};
  std::string list;
  for (int i = 0; i < 4; ++i) {
    zeltest::write_text(home_ / ("f" + std::to_string(i)), sizes_data[i]);
    list += (i ? ";" : "") + std::string("f") + std::to_string(i);
  }
  ASSERT_TRUE(start({.peer = {"rb", "-b"}}));
  EXPECT_EQ(modem::ymodem_send(link(), files(), mon(), list), modem::kOk);
  EXPECT_EQ(peer().wait(), 0) << peer_err();
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(zeltest::read_text(far_ / ("f" + std::to_string(i))) == sizes_data[i]) << i;
}

// How many times a process has gone to sleep (its voluntary context
// switches) while it sleeps in a read; nothing while it does anything else.
std::optional<long> sleeps_in_read(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto in_read = [&] {
    std::ifstream f(proc + "/syscall");  // "running", or the call it is blocked in and its arguments
    long call = -1;
    return bool(f >> call) && call == SYS_read;
  };
  if (!in_read()) return std::nullopt;
  std::ifstream status(proc + "/status");
  std::optional<long> sleeps;
  for (std::string line; std::getline(status, line);) {
    const std::string key = "voluntary_ctxt_switches:";
    if (line.compare(0, key.size(), key) == 0) sleeps = std::stol(line.substr(key.size()));
  }
  if (!in_read()) return std::nullopt;
  return sleeps;
}

// A port that counts the YMODEM headers (block 0 with a name) written through it.
class HeaderCount : public modem::Port {
 public:
  explicit HeaderCount(modem::Port& inner) : inner_(inner) {}
  long read(uint8_t* buf, size_t n, uint32_t timeout_ms) override { return inner_.read(buf, n, timeout_ms); }
  bool write(const uint8_t* p, size_t n) override {
    if (n > 4 && (p[0] == modem::SOH || p[0] == modem::STX) && p[1] == 0 && p[2] == 0xFF && p[3] != 0) ++headers;
    return inner_.write(p, n);
  }
  void purge_input() override { inner_.purge_input(); }
  int baud() const override { return inner_.baud(); }
  int headers = 0;

 private:
  modem::Port& inner_;
};

// rb asks for a header with 'C' and waits ten seconds for it; when that
// wait ends it drains its input until it has been quiet for a second, then
// asks again. A sender that comes to the line in that drain answers the
// waiting 'C' into it, and the header is lost. The header goes again after
// rb's next 'C' and a crossing answer's wait: sent again only after a whole
// ten-second answer time, it would meet each of rb's drains in turn.
// rb's state is the kernel's: asleep in a read from its request on, it goes
// to sleep once more when its wait ends, in its drain's first read. That the
// header met the drain shows in the header going twice.
TEST_F(XYModemTest, AYmodemHeaderLostInRbsDrainGoesAgainBeforeItsNextDrain) {
  const std::string data = random_bytes(3000, 9);
  zeltest::write_text(home_ / "late.bin", data);
  ASSERT_TRUE(start({.peer = {"rb", "-b"}, .baud = 115200}));
  // rb's first request, left waiting in our input as a late sender finds it.
  ASSERT_EQ(port().wait_readable(uint32_t(zeltest::patience_ms())), 1);
  // rb asleep in its wait: the same count twice in a row, so that a count
  // read just before rb's sleep is not taken for it.
  const pid_t rb = peer().pid();
  std::string shown;
  ASSERT_TRUE(std::ifstream("/proc/" + std::to_string(rb) + "/syscall") >> shown)
      << "the kernel does not show rb's system calls";
  std::optional<long> waiting, seen;
  ASSERT_TRUE(zeltest::eventually([&] {
    const auto now = sleeps_in_read(rb);
    if (now && now == seen) waiting = now;
    seen = now;
    return waiting.has_value();
  })) << "rb did not wait for an answer to its request";
  ASSERT_TRUE(zeltest::eventually([&] {
    const auto now = sleeps_in_read(rb);
    return now && *now > *waiting;
  })) << "rb's wait for an answer did not end";
  HeaderCount counted(link());
  EXPECT_EQ(modem::ymodem_send(counted, files(), mon(), "late.bin"), modem::kOk);
  EXPECT_EQ(peer().wait(), 0) << peer_err();
  EXPECT_TRUE(zeltest::read_text(far_ / "late.bin") == data);
  EXPECT_EQ(counted.headers, 2) << "met by rb's drain once, the header goes twice";
}

TEST_F(XYModemTest, YmodemReceiveFromSbKeepsNamesSizesAndTimes) {
  // one.txt takes more than 255 blocks: after block 255 comes block 0 again,
  // which is data, not the next file's header.
  const std::string one = random_bytes(40000, 7), two = random_bytes(77, 8);
  zeltest::write_text(far_ / "one.txt", one);
  zeltest::write_text(far_ / "two.txt", two);
  std::filesystem::last_write_time(far_ / "one.txt",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  ASSERT_TRUE(start({.peer = {"sb", "-b", "one.txt", "two.txt"}}));
  EXPECT_EQ(modem::ymodem_receive(link(), files(), mon(), ""), modem::kOk);
  EXPECT_EQ(peer().wait(), 0) << peer_err();
  EXPECT_TRUE(zeltest::read_text(home_ / "one.txt") == one);
  EXPECT_TRUE(zeltest::read_text(home_ / "two.txt") == two);
  struct stat a{}, b{};
  ASSERT_EQ(::stat((far_ / "one.txt").c_str(), &a), 0);
  ASSERT_EQ(::stat((home_ / "one.txt").c_str(), &b), 0);
  EXPECT_EQ(a.st_mtime, b.st_mtime);
}

class XYModemFailureTest : public XYModemTest, public ::testing::WithParamInterface<FailureCase> {};

void XYModemTest::run_failure(const FailureCase& c, const char* sender, bool pad,
                              const std::function<int(modem::Port&, modem::FileIO&, modem::Monitor&)>& receive) {
  // Our time-outs run twenty times fast (the peer's are not involved), but
  // only from the moment the case's failure is made: until then the transfer
  // must go at whatever pace a busy machine gives it, and a wait between the
  // bytes of a block cut to a twentieth ends it with errors before the failure
  // under test has even happened. A noisy line fails from the first byte.
  const auto hurry = [] { plat::clock::set_scale(20.0); };
  if (!c.signal && !c.cancel_here) hurry();
  zeltest::write_text(far_ / "big.bin", random_bytes(400000, 9));
  zeltest::write_text(home_ / "big.bin", "earlier");
  ASSERT_TRUE(start({.peer = {sender, "-b", "big.bin"}, .baud = 115200, .faults = c.faults, .pad = pad}));
  bool signalled = false;
  mon().abort_when = [&](TestMonitor& m) {
    if (m.m_bytesDone < 20000 || signalled) return false;
    signalled = true;
    hurry();
    if (c.signal) peer().signal(c.signal);
    return c.cancel_here;
  };
  const int r = receive(link(), files(), mon());
  plat::clock::set_scale(1.0);
  if (c.signal == SIGTERM) {
    // lrzsz's senders leave on SIGTERM with their cancel only when the signal
    // finds them sending; caught waiting on the line they just go silent.
    EXPECT_TRUE(r == modem::kRemoteCancel || r == modem::kTimeout) << r;
  } else {
    EXPECT_EQ(r, c.expected);
  }
  EXPECT_TRUE(zeltest::read_text(home_ / "big.bin") == "earlier");
  EXPECT_EQ(zeltest::new_files(home_), "") << "the failed receive's new file was left";
  if (c.cancel_here) {
    EXPECT_NE(peer().wait(), 0);
  }
}

TEST_P(XYModemFailureTest, AFailedReceiveLeavesTheEarlierFileAsItWas) {
  run_failure(GetParam(), "sb", true,
              [](auto& p, auto& f, auto& m) { return modem::ymodem_receive(p, f, m, ""); });
}

INSTANTIATE_TEST_SUITE_P(
    Peers, XYModemFailureTest,
    ::testing::ValuesIn(kFailureCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XYModemTest, AYmodemNameOutsideTheHomeIsRefused) {
  std::filesystem::create_directories(far_ / "sub");
  std::filesystem::create_directories(home_ / "in");
  zeltest::write_text(far_ / "x", "outside");
  ASSERT_TRUE(start({.peer = {"sb", "-b", "--full-path", "../x"}, .peer_dir = far_ / "sub", .files_dir = home_ / "in"}));
  EXPECT_EQ(modem::ymodem_receive(link(), files(), mon(), ""), modem::kProgramError);
  ASSERT_FALSE(mon().statuses.empty());
  EXPECT_EQ(mon().statuses.back(), "Refused file name from terminal: ../x");
  EXPECT_NE(peer().wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(home_ / "x"));
}

TEST_F(XYModemTest, ZmodemSendToRzAddsNothing) {
  const std::string a = random_bytes(70000, 11), b = random_bytes(0, 12), c = random_bytes(1000, 13);
  // Every byte value that ZMODEM escapes, in a row.
  const std::string esc = std::string("\x18\x10\x11\x13\x90\x91\x93\x98@\r\x8d@\x0d*", 15);
  zeltest::write_text(home_ / "a.bin", a);
  zeltest::write_text(home_ / "b.bin", b);
  zeltest::write_text(home_ / "c.bin", c + esc);
  ASSERT_TRUE(start({.peer = {"rz", "-b"}, .pad = false}));
  EXPECT_EQ(modem::zmodem_send(link(), files(), mon(), "a.bin;b.bin,c.bin"), modem::kOk);
  EXPECT_EQ(peer().wait(), 0) << peer_err();
  EXPECT_TRUE(zeltest::read_text(far_ / "a.bin") == a);
  EXPECT_TRUE(zeltest::read_text(far_ / "b.bin") == b);
  EXPECT_TRUE(zeltest::read_text(far_ / "c.bin") == c + esc);
}

TEST_F(XYModemTest, ZmodemReceiveFromSzKeepsNamesAndData) {
  const std::string a = random_bytes(100000, 14), b = random_bytes(5, 15);
  zeltest::write_text(far_ / "a.bin", a);
  zeltest::write_text(far_ / "b.bin", b);
  ASSERT_TRUE(start({.peer = {"sz", "-b", "a.bin", "b.bin"}, .pad = false}));
  EXPECT_EQ(modem::zmodem_receive(link(), files(), mon()), modem::kOk);
  EXPECT_EQ(peer().wait(), 0) << peer_err();
  EXPECT_TRUE(zeltest::read_text(home_ / "a.bin") == a);
  EXPECT_TRUE(zeltest::read_text(home_ / "b.bin") == b);
}

TEST_F(XYModemTest, AZmodemNameOutsideTheHomeIsSkipped) {
  std::filesystem::create_directories(far_ / "sub");
  std::filesystem::create_directories(home_ / "in");
  zeltest::write_text(far_ / "x", "outside");
  zeltest::write_text(far_ / "sub" / "ok.txt", "inside");
  ASSERT_TRUE(start({.peer = {"sz", "-b", "--full-path", "../x", "ok.txt"},
                     .peer_dir = far_ / "sub",
                     .files_dir = home_ / "in",
                     .pad = false}));
  EXPECT_EQ(modem::zmodem_receive(link(), files(), mon()), modem::kOk);
  peer().wait();
  ASSERT_FALSE(mon().statuses.empty());
  EXPECT_EQ(mon().statuses.front(), "Refused file name from terminal: ../x");
  EXPECT_FALSE(std::filesystem::exists(home_ / "x"));
  EXPECT_EQ(zeltest::read_text(home_ / "in" / "ok.txt"), "inside");
}

// A receiver that stops ends our send: with the remote cancel when it sends
// one (lrzsz's rz leaves on SIGTERM without it when blocked on the line), else
// with a time-out; nothing waits beyond the retries.
TEST_F(XYModemTest, ZmodemSendEndsWhenTheReceiverStops) {
  for (int sig : {SIGTERM, SIGKILL}) {
    zeltest::write_text(home_ / "big.bin", random_bytes(400000, 21));
    std::filesystem::remove_all(far_);
    std::filesystem::create_directories(far_);
    ASSERT_TRUE(start({.peer = {"rz", "-b"}, .baud = 115200, .pad = false}));
    bool signalled = false;
    mon().abort_when = [&](TestMonitor& m) {
      if (m.m_bytesDone >= 20000 && !signalled) {
        signalled = true;
        // Our time-outs run fast once the receiver is stopped, not before:
        // the transfer up to here goes at the machine's pace.
        plat::clock::set_scale(20.0);
        peer().signal(sig);
      }
      return false;
    };
    const int r = modem::zmodem_send(link(), files(), mon(), "big.bin");
    plat::clock::set_scale(1.0);
    if (sig == SIGTERM)
      EXPECT_TRUE(r == modem::kRemoteCancel || r == modem::kTimeout) << r;
    else
      EXPECT_EQ(r, modem::kTimeout);
  }
}

class ZmodemFailureTest : public XYModemTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ZmodemFailureTest, AFailedReceiveLeavesTheEarlierFileAsItWas) {
  run_failure(GetParam(), "sz", false, [](auto& p, auto& f, auto& m) { return modem::zmodem_receive(p, f, m); });
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ZmodemFailureTest,
    ::testing::ValuesIn(kFailureCases),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
