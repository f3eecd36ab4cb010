// XMODEM, YMODEM and ZMODEM engines against lrzsz (sx rx sb rb sz rz) over serline:
// files arrive byte for byte both ways, and the failures end as the dialogs
// report them (cancel by the peer, a dead peer, a cancel here, a noisy line,
// a refused name) without leaving a partial file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "file_engine.h"
#include "line_machine_fixture.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "serial_link.h"
#include "xymodem.h"
#include "zmodem.h"

namespace {

using modemtest::Line;
using modemtest::Peer;
using modemtest::TestMonitor;

using modemtest::random_bytes;

class XYModemTest : public modemtest::LineMachineTest {
 protected:
  // Opens our end of `line` through the machine's port map, as COM1.
  std::unique_ptr<plat::SerialPort> open_port(const Line& line, int baud = 115200) {
    map_com1(line);
    auto port = plat::SerialPort::open("COM1");
    if (port) port->configure({baud, 8, 'N', 1, false});
    return port;
  }
  std::string peer_err(const Peer& p) { return zeltest::read_text(p.err_file()); }
};

TEST_F(XYModemTest, XmodemSendArrivesAtRxWithCtrlZPadding) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  const std::string data = random_bytes(1000, 1);
  zeltest::write_text(home_ / "a.bin", data);
  auto port = open_port(line);
  ASSERT_TRUE(port);
  Peer rx(line.b(), far_, {"rx", "-b", "got.bin"});
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);
  CFileEngine files(home_, true);
  TestMonitor mon;
  EXPECT_EQ(modem::xmodem_send(link, files, mon, "a.bin"), modem::kOk);
  EXPECT_EQ(rx.wait(), 0) << peer_err(rx);
  const std::string got = zeltest::read_text(far_ / "got.bin");
  ASSERT_EQ(got.size(), 1024u);
  EXPECT_TRUE(got.substr(0, 1000) == data);
  EXPECT_EQ(got.substr(1000), std::string(24, '\x1a'));
  EXPECT_GT(mon.progress_calls, 0);
}

TEST_F(XYModemTest, XmodemReceiveFromSxKeepsTheData) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  // More than 255 blocks of 128 bytes: the block number wraps through 0.
  const std::string data = random_bytes(40000, 2);
  zeltest::write_text(far_ / "s.bin", data);
  auto port = open_port(line);
  ASSERT_TRUE(port);
  Peer sx(line.b(), far_, {"sx", "-b", "s.bin"});
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);
  CFileEngine files(home_, true);
  TestMonitor mon;
  EXPECT_EQ(modem::xmodem_receive(link, files, mon, "r.bin"), modem::kOk);
  EXPECT_EQ(sx.wait(), 0) << peer_err(sx);
  const std::string got = zeltest::read_text(home_ / "r.bin");
  ASSERT_GE(got.size(), data.size());
  EXPECT_TRUE(got.substr(0, data.size()) == data);
  EXPECT_FALSE(std::filesystem::exists(home_ / "r.bin.part~"));
}

TEST_F(XYModemTest, YmodemBatchToRbDeliversEveryFileExactly) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  const std::string sizes_data[] = {random_bytes(0, 3), random_bytes(1, 4), random_bytes(128, 5),
                                    random_bytes(3000, 6)};
  std::string list;
  for (int i = 0; i < 4; ++i) {
    zeltest::write_text(home_ / ("f" + std::to_string(i)), sizes_data[i]);
    list += (i ? ";" : "") + std::string("f") + std::to_string(i);
  }
  auto port = open_port(line);
  ASSERT_TRUE(port);
  Peer rb(line.b(), far_, {"rb", "-b"});
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);
  CFileEngine files(home_, true);
  TestMonitor mon;
  EXPECT_EQ(modem::ymodem_send(link, files, mon, list), modem::kOk);
  EXPECT_EQ(rb.wait(), 0) << peer_err(rb);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(zeltest::read_text(far_ / ("f" + std::to_string(i))) == sizes_data[i]) << i;
}

// rb asks for a header with 'C', waits ten seconds, then drains its input
// until it has been quiet for a second before it asks again. A sender that
// comes to the line just as that first wait ends answers the waiting 'C'
// into the drain, and the header is lost. The header goes again after the
// next 'C' and a short wait for a crossing answer: sent again only after a
// whole ten-second answer time, it would meet each of rb's drains in turn.
TEST_F(XYModemTest, AYmodemHeaderLostInRbsDrainGoesAgainBeforeItsNextDrain) {
  Line line({"--baud", "115200"});
  ASSERT_TRUE(line.ok());
  const std::string data = random_bytes(3000, 9);
  zeltest::write_text(home_ / "late.bin", data);
  auto port = open_port(line);
  ASSERT_TRUE(port);
  Peer rb(line.b(), far_, {"rb", "-b"});
  // rb's first request, left waiting in our input as a late sender finds it.
  ASSERT_EQ(port->wait_readable(uint32_t(zeltest::patience_ms())), 1);
  const auto asked = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(asked + std::chrono::milliseconds(10400));
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);
  CFileEngine files(home_, true);
  TestMonitor mon;
  EXPECT_EQ(modem::ymodem_send(link, files, mon, "late.bin"), modem::kOk);
  EXPECT_EQ(rb.wait(), 0) << peer_err(rb);
  EXPECT_TRUE(zeltest::read_text(far_ / "late.bin") == data);
}

TEST_F(XYModemTest, YmodemReceiveFromSbKeepsNamesSizesAndTimes) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  // one.txt takes more than 255 blocks: after block 255 comes block 0 again,
  // which is data, not the next file's header.
  const std::string one = random_bytes(40000, 7), two = random_bytes(77, 8);
  zeltest::write_text(far_ / "one.txt", one);
  zeltest::write_text(far_ / "two.txt", two);
  std::filesystem::last_write_time(far_ / "one.txt",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  auto port = open_port(line);
  ASSERT_TRUE(port);
  Peer sb(line.b(), far_, {"sb", "-b", "one.txt", "two.txt"});
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);
  CFileEngine files(home_, true);
  TestMonitor mon;
  EXPECT_EQ(modem::ymodem_receive(link, files, mon, ""), modem::kOk);
  EXPECT_EQ(sb.wait(), 0) << peer_err(sb);
  EXPECT_TRUE(zeltest::read_text(home_ / "one.txt") == one);
  EXPECT_TRUE(zeltest::read_text(home_ / "two.txt") == two);
  struct stat a{}, b{};
  ASSERT_EQ(::stat((far_ / "one.txt").c_str(), &a), 0);
  ASSERT_EQ(::stat((home_ / "one.txt").c_str(), &b), 0);
  EXPECT_EQ(a.st_mtime, b.st_mtime);
}

// The failures of a receive from a real sender, each leaving the earlier file.
struct FailureCase {
  const char* name;
  std::vector<std::string> line_args;
  int signal;            // sent to the peer once data flows (0: none)
  bool cancel_here;      // our monitor asks to stop once data flows
  int expected;
};

const FailureCase kFailureCases[] = {
    {"SenderTerminated", {"--baud", "115200"}, SIGTERM, false, modem::kRemoteCancel},
    {"SenderKilled", {"--baud", "115200"}, SIGKILL, false, modem::kTimeout},
    {"CancelledHere", {"--baud", "115200"}, 0, true, modem::kCancelled},
    {"NoisyLine", {"--baud", "115200", "--flip", "40"}, 0, false, modem::kTooManyErrors}};

class XYModemFailureTest : public XYModemTest, public ::testing::WithParamInterface<FailureCase> {};

// Receives "big.bin" from `sender` (sb or sz) while the case's failure
// happens, and checks what the receive left.
void run_failure(const FailureCase& c, const char* sender, bool pad,
                 const std::function<int(modem::Port&, modem::FileIO&, modem::Monitor&)>& receive,
                 const std::filesystem::path& home, const std::filesystem::path& far,
                 const std::function<std::unique_ptr<plat::SerialPort>(const Line&)>& open_port) {
  // Our time-outs run twenty times fast (the peer's are not involved), but
  // only from the moment the case's failure is made: until then the transfer
  // must go at whatever pace a busy machine gives it, and a wait between the
  // bytes of a block cut to a twentieth ends it with errors before the failure
  // under test has even happened. A noisy line fails from the first byte.
  const auto hurry = [] { plat::clock::set_scale(20.0); };
  if (!c.signal && !c.cancel_here) hurry();
  Line line(c.line_args);
  ASSERT_TRUE(line.ok());
  zeltest::write_text(far / "big.bin", random_bytes(400000, 9));
  zeltest::write_text(home / "big.bin", "earlier");
  auto port = open_port(line);
  ASSERT_TRUE(port);
  Peer peer(line.b(), far, {sender, "-b", "big.bin"});
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);
  CFileEngine files(home, pad);
  TestMonitor mon;
  bool signalled = false;
  mon.abort_when = [&](TestMonitor& m) {
    if (m.m_bytesDone < 20000 || signalled) return false;
    signalled = true;
    hurry();
    if (c.signal) peer.signal(c.signal);
    return c.cancel_here;
  };
  const int r = receive(link, files, mon);
  plat::clock::set_scale(1.0);
  if (c.signal == SIGTERM) {
    // lrzsz's senders leave on SIGTERM with their cancel only when the signal
    // finds them sending; caught waiting on the line they just go silent.
    EXPECT_TRUE(r == modem::kRemoteCancel || r == modem::kTimeout) << r;
  } else {
    EXPECT_EQ(r, c.expected);
  }
  EXPECT_TRUE(zeltest::read_text(home / "big.bin") == "earlier");
  EXPECT_FALSE(std::filesystem::exists(home / "big.bin.part~"));
  if (c.cancel_here) {
    EXPECT_NE(peer.wait(), 0);
  }
}

TEST_P(XYModemFailureTest, AFailedReceiveLeavesTheEarlierFileAsItWas) {
  run_failure(GetParam(), "sb", true,
              [](auto& p, auto& f, auto& m) { return modem::ymodem_receive(p, f, m, ""); }, home_, far_,
              [this](const Line& l) { return open_port(l, 115200); });
}

INSTANTIATE_TEST_SUITE_P(
    Peers, XYModemFailureTest,
    ::testing::ValuesIn(kFailureCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XYModemTest, AYmodemNameOutsideTheHomeIsRefused) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  std::filesystem::create_directories(far_ / "sub");
  zeltest::write_text(far_ / "x", "outside");
  auto port = open_port(line);
  ASSERT_TRUE(port);
  Peer sb(line.b(), far_ / "sub", {"sb", "-b", "--full-path", "../x"});
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);
  CFileEngine files(home_ / "in", true);
  std::filesystem::create_directories(home_ / "in");
  TestMonitor mon;
  EXPECT_EQ(modem::ymodem_receive(link, files, mon, ""), modem::kProgramError);
  ASSERT_FALSE(mon.statuses.empty());
  EXPECT_EQ(mon.statuses.back(), "Refused file name from terminal: ../x");
  EXPECT_NE(sb.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(home_ / "x"));
}

TEST_F(XYModemTest, ZmodemSendToRzAddsNothing) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  const std::string a = random_bytes(70000, 11), b = random_bytes(0, 12), c = random_bytes(1000, 13);
  // Every byte value that ZMODEM escapes, in a row.
  const std::string esc = std::string("\x18\x10\x11\x13\x90\x91\x93\x98@\r\x8d@\x0d*", 15);
  zeltest::write_text(home_ / "a.bin", a);
  zeltest::write_text(home_ / "b.bin", b);
  zeltest::write_text(home_ / "c.bin", c + esc);
  auto port = open_port(line);
  ASSERT_TRUE(port);
  Peer rz(line.b(), far_, {"rz", "-b"});
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);
  CFileEngine files(home_, false);
  TestMonitor mon;
  EXPECT_EQ(modem::zmodem_send(link, files, mon, "a.bin;b.bin,c.bin"), modem::kOk);
  EXPECT_EQ(rz.wait(), 0) << peer_err(rz);
  EXPECT_TRUE(zeltest::read_text(far_ / "a.bin") == a);
  EXPECT_TRUE(zeltest::read_text(far_ / "b.bin") == b);
  EXPECT_TRUE(zeltest::read_text(far_ / "c.bin") == c + esc);
}

TEST_F(XYModemTest, ZmodemReceiveFromSzKeepsNamesAndData) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  const std::string a = random_bytes(100000, 14), b = random_bytes(5, 15);
  zeltest::write_text(far_ / "a.bin", a);
  zeltest::write_text(far_ / "b.bin", b);
  auto port = open_port(line);
  ASSERT_TRUE(port);
  Peer sz(line.b(), far_, {"sz", "-b", "a.bin", "b.bin"});
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);
  CFileEngine files(home_, false);
  TestMonitor mon;
  EXPECT_EQ(modem::zmodem_receive(link, files, mon), modem::kOk);
  EXPECT_EQ(sz.wait(), 0) << peer_err(sz);
  EXPECT_TRUE(zeltest::read_text(home_ / "a.bin") == a);
  EXPECT_TRUE(zeltest::read_text(home_ / "b.bin") == b);
}

TEST_F(XYModemTest, AZmodemNameOutsideTheHomeIsSkipped) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  std::filesystem::create_directories(far_ / "sub");
  zeltest::write_text(far_ / "x", "outside");
  zeltest::write_text(far_ / "sub" / "ok.txt", "inside");
  auto port = open_port(line);
  ASSERT_TRUE(port);
  Peer sz(line.b(), far_ / "sub", {"sz", "-b", "--full-path", "../x", "ok.txt"});
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);
  std::filesystem::create_directories(home_ / "in");
  CFileEngine files(home_ / "in", false);
  TestMonitor mon;
  EXPECT_EQ(modem::zmodem_receive(link, files, mon), modem::kOk);
  sz.wait();
  ASSERT_FALSE(mon.statuses.empty());
  EXPECT_EQ(mon.statuses.front(), "Refused file name from terminal: ../x");
  EXPECT_FALSE(std::filesystem::exists(home_ / "x"));
  EXPECT_EQ(zeltest::read_text(home_ / "in" / "ok.txt"), "inside");
}

// A receiver that stops ends our send: with the remote cancel when it sends
// one (lrzsz's rz leaves on SIGTERM without it when blocked on the line), else
// with a time-out; nothing waits beyond the retries.
TEST_F(XYModemTest, ZmodemSendEndsWhenTheReceiverStops) {
  for (int sig : {SIGTERM, SIGKILL}) {
    Line line({"--baud", "115200"});
    ASSERT_TRUE(line.ok());
    zeltest::write_text(home_ / "big.bin", random_bytes(400000, 21));
    std::filesystem::remove_all(far_);
    std::filesystem::create_directories(far_);
    auto port = open_port(line, 115200);
    ASSERT_TRUE(port);
    Peer rz(line.b(), far_, {"rz", "-b"});
    modem::SerialLink serial(*port);
    modemtest::TracingPort link(serial);
    CFileEngine files(home_, false);
    TestMonitor mon;
    bool signalled = false;
    mon.abort_when = [&](TestMonitor& m) {
      if (m.m_bytesDone >= 20000 && !signalled) {
        signalled = true;
        // Our time-outs run fast once the receiver is stopped, not before:
        // the transfer up to here goes at the machine's pace.
        plat::clock::set_scale(20.0);
        rz.signal(sig);
      }
      return false;
    };
    const int r = modem::zmodem_send(link, files, mon, "big.bin");
    plat::clock::set_scale(1.0);
    if (sig == SIGTERM)
      EXPECT_TRUE(r == modem::kRemoteCancel || r == modem::kTimeout) << r;
    else
      EXPECT_EQ(r, modem::kTimeout);
  }
}

class ZmodemFailureTest : public XYModemTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ZmodemFailureTest, AFailedReceiveLeavesTheEarlierFileAsItWas) {
  run_failure(GetParam(), "sz", false,
              [](auto& p, auto& f, auto& m) { return modem::zmodem_receive(p, f, m); }, home_, far_,
              [this](const Line& l) { return open_port(l, 115200); });
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ZmodemFailureTest,
    ::testing::ValuesIn(kFailureCases),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
