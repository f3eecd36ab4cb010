// Device commands, local printing, the control socket and the radio
// replies, driven at function level against the test devices in a machine
// folder of their own. Network peers are plain sockets on loopback
// addresses that belong to this test (127.x.y.z picked from the process id);
// serial printing goes through a socat pty pair; label printing through
// pexlib to a udi-sim driver.
#include <zeltest/patience.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core.h"
#include "dblog.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "pty_pair.h"
#include "server_support.h"
#include "test_devices.h"
#include "zelutil.h"

namespace {

using namespace coretest;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct CoreExit {
  int code;
};
[[noreturn]] void throw_exit(int code) { throw CoreExit{code}; }

std::vector<Bytes> g_replies;
int capture(const uint8_t* data, int length) {
  g_replies.emplace_back(data, data + length);
  return 0;
}

Bytes frame(std::initializer_list<int> head, const std::string& tail = "") {
  Bytes f;
  for (int b : head) f.push_back(uint8_t(b));
  f.insert(f.end(), tail.begin(), tail.end());
  f.insert(f.begin() + 1, uint8_t(f.size() - 1));  // length byte: what follows it
  f.resize(f.size() + 8, 0);                      // slack as a receive buffer has
  return f;
}

// A loopback address of this process: 127.<pid bits>.<n>.
std::string loop_addr(int n) {
  const unsigned pid = unsigned(::getpid());
  return "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid & 0xFF) + "." + std::to_string(n);
}

uint32_t inet(const std::string& a) {
  in_addr x{};
  inet_pton(AF_INET, a.c_str(), &x);
  return x.s_addr;
}

int udp_socket(const std::string& addr, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = inet(addr);
  sa.sin_port = htons(port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << addr << ":" << port;
  return fd;
}

// The datagram socket of this process, other than `not_fd`, that receives
// what is sent to `to`; -1 when there is none.
int receiver_of(const sockaddr_in& to, int not_fd) {
  for (int fd = 3; fd < 1024; ++fd) {
    int type = 0;
    socklen_t tn = sizeof type;
    sockaddr_in own{};
    socklen_t n = sizeof own;
    if (fd == not_fd || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tn) != 0 || type != SOCK_DGRAM ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &n) != 0 || own.sin_family != AF_INET)
      continue;
    if (own.sin_port == to.sin_port && (own.sin_addr.s_addr == to.sin_addr.s_addr || own.sin_addr.s_addr == 0))
      return fd;
  }
  return -1;
}

// Sends a datagram and, when a socket of this process receives it (the
// control socket), waits until it has arrived there: loopback delivery can
// be put off on a busy machine, and the test's next poll must find it.
void send_to(int fd, const std::string& addr, uint16_t port, const Bytes& data) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet(addr);
  to.sin_port = htons(port);
  ASSERT_EQ(::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(data.size()));
  const int receiver = receiver_of(to, fd);
  if (receiver < 0) return;
  pollfd p{receiver, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, zeltest::patience_ms()), 1) << "the datagram did not arrive";
}

std::optional<Bytes> recv_from(int fd, int ms = zeltest::patience_ms()) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return std::nullopt;
  uint8_t buf[1024];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  return Bytes(buf, buf + n);
}

// Polls the control socket until `done`, as long as a test may wait.
template <class F>
bool poll_until(F done) {
  return zeltest::eventually([&] {
    PollControlSockets();
    return done();
  }, zeltest::patience(), std::chrono::milliseconds(5));
}

class Viewer : public ViewSink {
 public:
  std::string text;
  void put_char(int, int, int ch, int) override { text += char(ch); }
  void flush_run() override {}
  void fill_area(int, int, int, int, int) override {}
  void set_cursor(int, int, int) override {}
  void save_screen() override {}
  void restore_screen() override {}
  void screen_size() override {}
};

class DeviceCommandsTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(prog_dir());
    std::error_code ec;
    fs::copy_file(fs::path(servertest::env("ZEL_SOURCE_DIR")) / "terminal/core/data/u_msgs.txt",
                  prog_dir() / "u_msgs.txt", ec);
    create_instance<TestConsole>(zel::IID_IZELCon, reinterpret_cast<void**>(&con_));
    create_instance<TestTerm>(zel::IID_IZELTerm, reinterpret_cast<void**>(&term_));
    create_instance<TestScan>(zel::IID_IZELScan, reinterpret_cast<void**>(&scan_));
    create_instance<TestRF>(zel::IID_IZELRF, reinterpret_cast<void**>(&rf_));
    con = static_cast<TestConsole*>(con_);
    scan = static_cast<TestScan*>(scan_);
    DeviceState& d = Dev();
    d = DeviceState{};
    con_->AddRef(), term_->AddRef(), scan_->AddRef(), rf_->AddRef();
    d.con = con_, d.term = term_, d.scan = scan_, d.rf = rf_;
    d.rows = con->rows, d.cols = con->cols;
    Core() = CoreState{};
    Core().profile = &Profile5250();
    MessageFilePath(Core().msg_path);
    ResetCatalogue();
    SetExitFunction(throw_exit);
    InstallEngineServices();
    g_replies.clear();
    SetDeviceReplySender(capture);
    SetRadioReplySender(capture);
    own = loop_addr(2);
    peer = loop_addr(3);
    zeltest::write_text(plat::machine_state_dir() / "ipaddr", own + "\n");
  }
  void TearDown() override {
    CloseControlSockets();
    ClosePrintPort();
    CloseSerialPort();
    SetViewSink(nullptr);
    SetDeviceReplySender(nullptr);
    SetRadioReplySender(nullptr);
    DeviceState& d = Dev();
    for (plat::IUnknown* p : {static_cast<plat::IUnknown*>(d.con), static_cast<plat::IUnknown*>(d.term),
                              static_cast<plat::IUnknown*>(d.scan), static_cast<plat::IUnknown*>(d.rf)})
      if (p) p->Release();
    d.con = nullptr, d.term = nullptr, d.scan = nullptr, d.rf = nullptr;
    con_->Release(), term_->Release(), scan_->Release(), rf_->Release();
    SetExitFunction(nullptr);
    MachineTest::TearDown();
  }
  // Keys for the error reports to come (each report waits for one).
  void keys_for_reports(int n) {
    con->keys.clear();
    for (int i = 0; i < 2 * n; ++i) con->push_key(0, 'x');
  }
  std::string boxes() { return zeltest::read_text(fs::path(plat::boxes_log_path())); }

  zel::IZELCon* con_ = nullptr;
  zel::IZELTerm* term_ = nullptr;
  zel::IZELScan* scan_ = nullptr;
  zel::IZELRF* rf_ = nullptr;
  TestConsole* con = nullptr;
  TestScan* scan = nullptr;
  std::string own, peer;
};

// ---------------------------------------------------------------- control socket

TEST_F(DeviceCommandsTest, WatcherGetsSizeThenRunsFillsAndCursor) {
  ASSERT_GE(OpenControlSocket(), 0);
  int fd = udp_socket(peer, 0);
  send_to(fd, own, 1802, {2, 1, 1});
  PollControlSockets();
  auto size = recv_from(fd);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (Bytes{2, 3, 4, 16, 20}));

  ConWriteAt(2, 3, "Hello", 5, 7);
  EXPECT_EQ(*recv_from(fd), (Bytes{2, 10, 5, 2, 3, 7, 5, 'H', 'e', 'l', 'l', 'o'}));
  // A write that wraps at the last column gives one run per row.
  ConWriteAt(1, 19, "abc", 3, 112);
  EXPECT_EQ(*recv_from(fd), (Bytes{2, 7, 5, 1, 19, 112, 2, 'a', 'b'}));
  EXPECT_EQ(*recv_from(fd), (Bytes{2, 6, 5, 2, 1, 112, 1, 'c'}));
  ConClearArea(3, 1, 4, 20, 7);
  EXPECT_EQ(*recv_from(fd), (Bytes{2, 6, 6, 3, 1, 4, 20, 7}));
  ConSetCursorType(2);
  ConSetCursor(5, 6);
  EXPECT_EQ(*recv_from(fd), (Bytes{2, 4, 9, 5, 6, 2}));
  ConSaveScreen();
  EXPECT_EQ(*recv_from(fd), (Bytes{2, 1, 7}));
  ConRestoreScreen();
  EXPECT_EQ(*recv_from(fd), (Bytes{2, 1, 8}));

  // A font change announces the size the new font gives.
  con->rows = 8, con->cols = 40;
  ConSetFontSize(1, 1);
  EXPECT_EQ(*recv_from(fd), (Bytes{2, 3, 4, 8, 40}));

  send_to(fd, own, 1802, {2, 1, 0});
  PollControlSockets();
  ConWriteAt(1, 1, "x", 1, 7);
  EXPECT_FALSE(recv_from(fd, 200));
  ::close(fd);
}

TEST_F(DeviceCommandsTest, WakeUpAndExitCodes) {
  ASSERT_GE(OpenControlSocket(), 0);
  int fd = udp_socket(peer, 0);
  struct Case {
    Bytes datagram;
    int pending;
  } cases[] = {
      {{3, 1, 0x37}, 55},
      {{3, 0x80, 0x37}, -1},        // a length of 128 or more counts as 0
      {{3, 1}, -1},                 // the data byte never arrived
      {{3, 2, 0xF0, 9}, -16},       // the byte is signed
      {{4, 1, 0x37}, -1},           // other types are ignored
      {{}, -1},
  };
  for (const Case& c : cases) {
    Core().pending_exit = -1;
    send_to(fd, own, 1802, c.datagram);
    PollControlSockets();
    EXPECT_EQ(Core().pending_exit, c.pending) << c.datagram.size();
  }
  ::close(fd);
}

TEST_F(DeviceCommandsTest, TextMessageIsCutToTheDatagramBufferAndWaitsForAKey) {
  ASSERT_GE(OpenControlSocket(), 0);
  Viewer v;
  SetViewSink(&v);
  int fd = udp_socket(peer, 0);
  Bytes dg = {1, 120};
  for (int i = 0; i < 150; ++i) dg.push_back(uint8_t('A' + i % 26));
  con->push_key(0, 'x');
  send_to(fd, own, 1802, dg);
  ASSERT_TRUE(poll_until([&] { return !v.text.empty(); }));
  // 80-byte buffer: 78 text bytes, not 120 and nothing beyond the datagram.
  EXPECT_EQ(v.text, std::string(reinterpret_cast<char*>(dg.data() + 2), 78));
  EXPECT_TRUE(con->keys.empty());      // the key ended the message
  EXPECT_TRUE(con->saved.empty());     // and the screen came back
  ::close(fd);
}

TEST_F(DeviceCommandsTest, LoginRequestAnswersOnPort1805) {
  zeltest::write_text(prog_dir() / "login.txt", "A12345\nsecond line\n");
  ASSERT_GE(OpenControlSocket(), 0);
  int listener = udp_socket(peer, 1805);
  int fd = udp_socket(peer, 0);
  con->push_key(0, 'x');
  send_to(fd, own, 1802, Bytes{5, 5, 'L', 'O', 'G', 'I', 'N'});
  PollControlSockets();
  auto got = recv_from(listener);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin(), got->end()), std::string("\x01" "A12345"));
  ::close(fd);
  ::close(listener);
}

TEST_F(DeviceCommandsTest, RemoteLogOverUdpAndTcp) {
  ASSERT_GE(OpenControlSocket(), 0);
  int fd = udp_socket(peer, 0);
  // Mirror on; an unknown option 9 with two bytes is skipped; an option cut
  // off by the end of the datagram is not read.
  send_to(fd, own, 1802, {0, 8, 9, 2, 1, 1, 0, 0, 2, 5});
  PollControlSockets();
  EXPECT_EQ(db_get_mirror(), 1);
  db_log("line one");
  auto line = recv_from(fd);
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)[0], 0);
  EXPECT_EQ(size_t((*line)[1]), line->size() - 2);
  EXPECT_NE(std::string(line->begin() + 2, line->end()).find("line one"), std::string::npos);
  // A line longer than a length byte holds is cut to 255 bytes.
  std::string long_line(400, 'q');
  db_log("%s", long_line.c_str());
  line = recv_from(fd);
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)[1], 255);
  EXPECT_EQ(line->size(), 257u);

  // Option 3: TCP log mode with the listener on port 1802.
  send_to(fd, own, 1802, {0, 2, 3, 0});
  PollControlSockets();
  int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = inet(own);
  sa.sin_port = htons(1802);
  ASSERT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const uint8_t first[] = {0, 2, 0, 0};
  ASSERT_EQ(::send(tcp, first, sizeof first, 0), 4);
  PollControlSockets();
  db_log("over tcp");
  auto tl = recv_from(tcp);
  ASSERT_TRUE(tl);
  EXPECT_EQ((*tl)[0], 0);
  EXPECT_NE(std::string(tl->begin(), tl->end()).find("over tcp"), std::string::npos);

  // Option 1 stops mirroring; closing resets everything.
  send_to(fd, own, 1802, {0, 2, 1, 0});
  PollControlSockets();
  EXPECT_EQ(db_get_mirror(), 0);
  ::close(tcp);
  ::close(fd);
}

// A log peer that stops reading must not hold the terminal: each line is
// tried for about 2 s and then dropped. The peer's window is kept small so
// that the terminal's send buffer fills; should a send ever block, closing
// the peer below ends it and the test fails instead of hanging.
TEST_F(DeviceCommandsTest, StalledTcpLogPeerCostsAtMostTheRetryTime) {
  ASSERT_GE(OpenControlSocket(), 0);
  int fd = udp_socket(peer, 0);
  send_to(fd, own, 1802, {0, 2, 3, 0});
  PollControlSockets();
  int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(tcp, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = inet(own);
  sa.sin_port = htons(1802);
  ASSERT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const uint8_t first[] = {0, 2, 1, 0};
  ASSERT_EQ(::send(tcp, first, sizeof first, 0), 4);
  PollControlSockets();

  std::atomic<bool> done{false};
  std::atomic<uint32_t> failed_call_ms{0};
  std::thread sender([&] {
    uint8_t line[255];
    std::memset(line, 'L', sizeof line);
    for (int i = 0; i < 200000; ++i) {
      const uint32_t t0 = plat::clock::ticks();
      if (SendLogToPeer(0, line, sizeof line) != 0) {
        failed_call_ms = plat::clock::ticks() - t0;
        break;
      }
    }
    done = true;
  });
  const bool ended = zeltest::eventually([&] { return done.load(); });
  ::close(tcp);  // unblocks a send that waits for the peer
  sender.join();
  ASSERT_TRUE(ended) << "a log line to a stalled peer blocked the terminal";
  EXPECT_GE(failed_call_ms.load(), 1900u);
  EXPECT_LE(failed_call_ms.load(), 6000u);
  ::close(fd);
}

TEST_F(DeviceCommandsTest, TheOptionCodesOfThe3270BuildAreSwapped) {
  Core().profile = &Profile3270();
  ASSERT_GE(OpenControlSocket(), 0);
  int fd = udp_socket(peer, 0);
  send_to(fd, own, 1802, {0, 2, 4, 0});  // 3270: code 4 opens the listener
  PollControlSockets();
  int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = inet(own);
  sa.sin_port = htons(1802);
  EXPECT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::close(tcp);
  send_to(fd, own, 1802, {0, 2, 3, 0});  // and code 3 closes it
  PollControlSockets();
  tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_NE(::connect(tcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::close(tcp);
  ::close(fd);
}

TEST_F(DeviceCommandsTest, ArbitraryDatagramsStayInsideTheirBuffers) {
  ASSERT_GE(OpenControlSocket(), 0);
  int fd = udp_socket(peer, 0);
  std::mt19937 rng(1302);
  const uint8_t types[] = {0, 2, 3, 4, 6, 7, 200, 255};
  for (int i = 0; i < 600; ++i) {
    Bytes dg(rng() % 120);
    for (auto& b : dg) b = uint8_t(rng());
    if (!dg.empty()) dg[0] = types[rng() % sizeof types];
    send_to(fd, own, 1802, dg);
    PollControlSockets();
    Core().pending_exit = -1;
  }
  CloseControlSockets();
  ::close(fd);
}

// ---------------------------------------------------------------- device commands

// Arbitrary frames of the parsing handlers stay inside the frame's length
// (the sanitizers watch: each frame is its own allocation of exactly that
// size). The bell is left out: its rings take real time.
TEST_F(DeviceCommandsTest, ArbitraryDeviceFramesStayInsideTheirLength) {
  using Handler = int (*)(const uint8_t*);
  const Handler handlers[] = {PrinterConfig, RadioPollRate, TerminalSound, EchoRequest, SetClock,
                              ScannerType, LocalKeyClick, TerminalTimeout, BacklightTimeout,
                              ReprintSwitch, StoreZT};
  // Refusals show a 1 ms note without bells, so the reports cost no time.
  zeltest::write_text(prog_dir() / "u_msgs.txt", "LANG english\r\n6=1,1,1,0,Bad value;\r\n");
  ResetCatalogue();
  std::mt19937 rng(1306);
  for (int i = 0; i < 800; ++i) {
    const int len = int(rng() % 40);
    std::vector<uint8_t> buf(size_t(2 + len));
    for (auto& b : buf) b = uint8_t(rng() % 4 ? "0123456789,!;/ AZ"[rng() % 17] : rng());
    buf[1] = uint8_t(len);
    keys_for_reports(2);
    handlers[rng() % (sizeof handlers / sizeof *handlers)](buf.data());
  }
  con->keys.clear();
}

TEST_F(DeviceCommandsTest, QueryEchoResetAndRadioReplies) {
  EXPECT_EQ(QueryTerminal(frame({'Q'}).data()), 0);
  ASSERT_EQ(g_replies.size(), 1u);
  EXPECT_EQ(std::string(g_replies[0].begin(), g_replies[0].end()),
            std::string("QWNCE997.8.2") + char(16) + char(20));

  EXPECT_EQ(EchoRequest(frame({'A', 'B', 's', 0x33}, "xyz").data()), 0);
  EXPECT_EQ(g_replies[1], (Bytes{'A', 5, 's', 0x33, 'x', 'y', 'z'}));

  EXPECT_EQ(RadioStats(frame({'X', 'C'}).data()), 0);
  EXPECT_EQ(g_replies[2], (Bytes{'C', 0, 0}));

  EXPECT_EQ(ResetTerminal(frame({'A', 'A'}).data()), 0);
  EXPECT_EQ(g_replies[3], (Bytes{'R'}));
}

// The echo's scanner time is byte 4: a frame that ends at the 's' has none,
// and nothing past the frame is read (an allocation of exactly the frame).
TEST_F(DeviceCommandsTest, EchoReadsNothingPastItsFrame) {
  Bytes exact = {'A', 2, 'B', 's'};
  Bytes tight(exact.begin(), exact.end());
  EXPECT_EQ(EchoRequest(tight.data()), 0);
  ASSERT_EQ(g_replies.size(), 1u);
  EXPECT_EQ(g_replies[0], (Bytes{'A', 1, 's'}));
}

TEST_F(DeviceCommandsTest, PollRateFields) {
  struct Case {
    const char* text;
    int alg, p1, p2;
  } cases[] = {
      {"3,40,50", 3, 40, 50},
      {"7,,", 7, 40, 50},    // empty polls keep their values
      {",9,9", 0, 40, 50},   // an empty first field stops the reading
      {"4,,60", 4, 40, 50},  // reading ends at the empty poll 1
      {"5,70", 5, 70, 50},
  };
  for (const Case& c : cases) {
    RadioPollRate(frame({'Z', 'P'}, c.text).data());
    int a, p1, p2;
    GetPollRate(&a, &p1, &p2);
    EXPECT_EQ(a, c.alg) << c.text;
    EXPECT_EQ(p1, c.p1) << c.text;
    EXPECT_EQ(p2, c.p2) << c.text;
  }
}

// A terminal reset (A A) brings the sound and radio poll settings back to
// the device defaults: a later Z H without values uses 150 ms at 1000 Hz.
TEST_F(DeviceCommandsTest, ResetRestoresSoundAndPollDefaults) {
  auto* term = static_cast<TestTerm*>(term_);
  ASSERT_EQ(TerminalSound(frame({'Z', 'H', '0', ','}, "300,900,400,800").data()), 0);
  RadioPollRate(frame({'Z', 'P'}, "3,40,50").data());
  ASSERT_EQ(ResetTerminal(frame({'A', 'A'}).data()), 0);
  int a, p1, p2;
  GetPollRate(&a, &p1, &p2);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(p1, 0);
  EXPECT_EQ(p2, 0);
  ASSERT_EQ(TerminalSound(frame({'Z', 'H', '1'}).data()), 0);
  EXPECT_EQ(term->sound[1], 1000);
  EXPECT_EQ(term->sound[2], 150);
}

TEST_F(DeviceCommandsTest, ClockSetsTheDeviceClockOnly) {
  const int64_t host_before = std::time(nullptr);
  ASSERT_EQ(SetClock(frame({'T'}, "02/29/24 13:05").data()), 0);
  TimeB tb{};
  GetTimeB(&tb);
  LocalTm* tm = GetLocalTm(tb.time);
  EXPECT_EQ(tm->tm_year, 124);
  EXPECT_EQ(tm->tm_mon, 1);
  EXPECT_EQ(tm->tm_mday, 29);
  EXPECT_EQ(tm->tm_hour, 13);
  EXPECT_EQ(tm->tm_min, 5);
  EXPECT_LE(tm->tm_sec, 2);
  EXPECT_LE(std::abs(std::time(nullptr) - host_before), 5);
  keys_for_reports(2);
  EXPECT_EQ(SetClock(frame({'T'}, "13/01/24 10:00").data()), ZR_REPORTED);
  EXPECT_EQ(SetClock(frame({'T'}, "02/29").data()), ZR_REPORTED);
}

TEST_F(DeviceCommandsTest, LongScanPieces) {
  DeviceState& d = Dev();
  d.scan_size = 170;
  for (int i = 0; i < 170; ++i) d.scan_buf[i] = uint8_t('0' + i % 10);
  for (int n : {80, 80, 10}) {
    SendDataChunk(frame({'Y', 'K'}).data());
    const Bytes& r = g_replies.back();
    ASSERT_EQ(int(r.size()), n + 6);
    EXPECT_EQ(r[0], 'G');
    EXPECT_EQ(r[1], 'C');
    EXPECT_EQ(r[2], n);
    EXPECT_EQ(std::string(r.begin() + 3, r.begin() + 6), "000");
  }
  EXPECT_EQ(d.scan_size, 0);
}

// A new long scan is handed out from its start, even when the host left
// the previous one half fetched.
TEST_F(DeviceCommandsTest, ANewLongScanStartsAtItsFirstByte) {
  auto piece = [](int n, char ch) {
    Bytes b{'G', 'C', uint8_t(n), '0', '0', '0'};
    b.insert(b.end(), size_t(n), uint8_t(ch));
    return b;
  };
  uint8_t data[2049];
  int len = 0;
  scan->scans.push_back(std::string(200, 'a'));
  ASSERT_EQ(ScanGetData(data, &len), 0);
  ASSERT_EQ(len, 1);
  SendDataChunk(frame({'Y', 'K'}).data());
  ASSERT_EQ(g_replies.back().size(), 86u);
  scan->scans.push_back(std::string(100, 'b'));
  ASSERT_EQ(ScanGetData(data, &len), 0);
  SendDataChunk(frame({'Y', 'K'}).data());
  EXPECT_EQ(g_replies.back(), piece(80, 'b'));
  SendDataChunk(frame({'Y', 'K'}).data());
  EXPECT_EQ(g_replies.back(), piece(20, 'b'));
  EXPECT_EQ(Dev().scan_size, 0);
}

TEST_F(DeviceCommandsTest, BellSoundAndSettingsRefuseBadValues) {
  keys_for_reports(5);
  EXPECT_EQ(RingTerminalBell(frame({'B', 1, 7}).data()), ZR_REPORTED);
  EXPECT_EQ(RingTerminalBell(frame({'B', 1, 3}).data()), 0);
  EXPECT_EQ(ScannerType(frame({'X', 'G', 6}).data()), ZR_REPORTED);
  EXPECT_EQ(ScannerType(frame({'X', 'G', 5}).data()), 0);
  EXPECT_EQ(LocalKeyClick(frame({'Y', 'B', 2}).data()), ZR_REPORTED);
  EXPECT_EQ(ActivateSerialPort(frame({'X', 'D', 3}).data()), ZR_REPORTED);
  EXPECT_EQ(TerminalSound(frame({'Z', 'H', '2'}).data()), ZR_REPORTED);
  EXPECT_EQ(TerminalSound(frame({'Z', 'H', '1', ','}, "200,0,100,0").data()), 0);
  EXPECT_LE(con->keys.size(), 5u);  // every refusal was reported (one key each)
}

TEST_F(DeviceCommandsTest, NetworkSettingsFromTheVelmarKey) {
  char a[50], m[50], r[50], n[50];
  EXPECT_EQ(ReadNetSettings(a, m, r, n), 1);
  for (const char* s : {a, m, r, n}) EXPECT_STREQ(s, "0.0.0.0");
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\Velmar", 0, nullptr, 0, 0,
                                  nullptr, &key, nullptr),
            0);
  auto set = [&](const char* name, const char* v) {
    plat::RegSetValueExA(key, name, 0, plat::REG_SZ, reinterpret_cast<const plat::BYTE*>(v),
                         plat::DWORD(std::strlen(v) + 1));
  };
  set("IPADDR", "10.1.2.3");
  set("IPMASK", "255.255.0.0");
  set("DNS", "10.1.0.1");  // ROUTE missing: the reading stops there
  plat::RegCloseKey(key);
  EXPECT_EQ(ReadNetSettings(a, m, r, n), 0);
  EXPECT_STREQ(a, "10.1.2.3");
  EXPECT_STREQ(m, "255.255.0.0");
  EXPECT_STREQ(r, "0.0.0.0");
  EXPECT_STREQ(n, "0.0.0.0");
}

// ---------------------------------------------------------------- printing

TEST_F(DeviceCommandsTest, SerialPrintingOverAPtyPair) {
  ptytest::PtyPair pty;
  if (!pty.ok()) GTEST_SKIP() << "socat cannot make a pty pair here";
  zeltest::write_text(plat::machine_state_dir() / "serial", "COM2:=" + pty.path() + "\n");
  ASSERT_EQ(PrinterConfig(frame({'Y', 'A'}, "!9600,0,8,1,0,2,0,0;").data()), 0);
  ASSERT_EQ(SendDataToPrinter(frame({'D'}, "0123456789").data()), 0);
  ASSERT_EQ(SendDataToPrinter(frame({'D'}, "abcdefghij").data()), 0);
  EXPECT_EQ(pty.read_far(1, 100), "");  // nothing leaves before D 0
  ASSERT_EQ(SendDataToPrinter(frame({'D'}).data()), 0);
  EXPECT_EQ(pty.read_far(20), "0123456789abcdefghij");
  ClosePrintPort();
  // The port's settings reached the tty.
  termios t{};
  int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::tcgetattr(fd, &t);
  ::close(fd);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), tcflag_t(0));
}

TEST_F(DeviceCommandsTest, OverflowingPrintDataPrintsWhatIsHeldFirst) {
  ptytest::PtyPair pty;
  if (!pty.ok()) GTEST_SKIP() << "socat cannot make a pty pair here";
  zeltest::write_text(plat::machine_state_dir() / "serial", "COM1:=" + pty.path() + "\n");
  ASSERT_EQ(PrinterConfig(frame({'Y', 'A', 1}).data()), 0);  // type 1: port 0, COM1: here
  std::string chunk(200, 'p');
  for (int i = 0; i < 41; ++i) SendDataToPrinter(frame({'D'}, chunk).data());  // 8200 bytes
  EXPECT_EQ(pty.read_far(8000).size(), 8000u);
  SendDataToPrinter(frame({'D'}).data());
  EXPECT_EQ(pty.read_far(200).size(), 200u);
}

TEST_F(DeviceCommandsTest, SerialInputPortOfXD) {
  ptytest::PtyPair pty;
  if (!pty.ok()) GTEST_SKIP() << "socat cannot make a pty pair here";
  zeltest::write_text(plat::machine_state_dir() / "serial", "COM1:=" + pty.path() + "\n");
  uint8_t b = 0;
  EXPECT_EQ(SerialReadByte(&b), ZR_NONE);
  ASSERT_EQ(ActivateSerialPort(frame({'X', 'D', 1}).data()), 0);
  ASSERT_TRUE(pty.write_far("12345\r"));
  std::string got;
  zeltest::eventually([&] {
    while (got.size() < 6 && SerialReadByte(&b) == 0) got += char(b);
    return got.size() >= 6;
  });
  EXPECT_EQ(got, "12345\r");
  ASSERT_EQ(ActivateSerialPort(frame({'X', 'D', 0}).data()), 0);
  EXPECT_EQ(SerialReadByte(&b), ZR_NONE);
}

TEST_F(DeviceCommandsTest, UnmappedPortAndBadPrinterTypeAreReported) {
  keys_for_reports(2);
  PrinterConfig(frame({'Y', 'A'}, "!9600,0,8,1,0,7,0,0;").data());
  SendDataToPrinter(frame({'D'}, "x").data());
  EXPECT_EQ(SendDataToPrinter(frame({'D'}).data()), ZR_REPORTED);
  EXPECT_NE(boxes().find("SERIAL PORT\tPort Open Failure"), std::string::npos) << boxes();
  PrinterConfig(frame({'Y', 'A', 3}).data());
  SendDataToPrinter(frame({'D'}, "x").data());
  EXPECT_EQ(SendDataToPrinter(frame({'D'}).data()), ZR_REPORTED);
  EXPECT_NE(boxes().find("PRINTER\tInvalid printer type"), std::string::npos);
}

TEST_F(DeviceCommandsTest, IrdaPrintingFailsAtTheSocketOpen) {
  PrinterConfig(frame({'Y', 'A'}, "!IRDA,0,8,1,0,0,0,0;").data());
  SendDataToPrinter(frame({'D'}, "label").data());
  EXPECT_EQ(SendDataToPrinter(frame({'D'}).data()), 0);
  EXPECT_NE(boxes().find("IrDA Printer\tIrDA Socket Open Failed. ["), std::string::npos) << boxes();
}

TEST_F(DeviceCommandsTest, LabelPrintingThroughPexlib) {
  if (servertest::env("UDI_SIM").empty()) GTEST_SKIP() << "udi-sim not given";
  {
    servertest::UdiSim sim("--status 0,1,1,0 --battery 80");
    ASSERT_TRUE(sim.ready());
    PrinterConfig(frame({'Y', 'A'}, "!TOLVIX,0,8,1,0,0,0,0;").data());
    SendDataToPrinter(frame({'D'}, "^XA label one ^XZ").data());
    EXPECT_EQ(SendDataToPrinter(frame({'D'}).data()), 0);
    EXPECT_EQ(zeltest::read_text(root_ / "print" / "job-0001.bin"), "^XA label one ^XZ");
    // The status was asked before the job and polled while busy (0, 1, 1, 0).
    std::string state = zeltest::read_text(root_ / ".machine" / "udi" / "state");
    EXPECT_NE(state.find("count.get_status=4\n"), std::string::npos) << state;
  }
  {
    servertest::UdiSim sim("--last-print 705 --battery 80");
    ASSERT_TRUE(sim.ready());
    SendDataToPrinter(frame({'D'}, "label two").data());
    EXPECT_EQ(SendDataToPrinter(frame({'D'}).data()), 0);
    EXPECT_NE(boxes().find("PRINTER\tPaper Feed Error 705. Fix then Retry."), std::string::npos) << boxes();
  }
  {
    servertest::UdiSim sim("--status 9 --battery 80");
    ASSERT_TRUE(sim.ready());
    SendDataToPrinter(frame({'D'}, "label three").data());
    SendDataToPrinter(frame({'D'}).data());
    EXPECT_NE(boxes().find("PRINTER\tError 9 from printer"), std::string::npos) << boxes();
  }
  {
    servertest::UdiSim sim("--battery 0");
    ASSERT_TRUE(sim.ready());
    SendDataToPrinter(frame({'D'}, "label four").data());
    SendDataToPrinter(frame({'D'}).data());
    EXPECT_NE(boxes().find("PRINTER\tBattery Too Low to Print"), std::string::npos) << boxes();
  }
}

// The 3270 build's label printer: one status read, no battery check and no
// busy poll; a busy printer or one in error is named in a box and the job
// is dropped.
TEST_F(DeviceCommandsTest, LabelPrintingOfThe3270BuildReadsTheStatusOnce) {
  if (servertest::env("UDI_SIM").empty()) GTEST_SKIP() << "udi-sim not given";
  Core().profile = &Profile3270();
  const fs::path answers = root_ / "answers.txt";
  zeltest::write_text(answers, "Printing\tReprint*\tNO\n");
  ::setenv("ZELCE_ANSWERS", answers.c_str(), 1);
  struct Case {
    const char* options;  // udi-sim's
    bool reprint_switch;
    const char* printed;  // the job file's bytes, null: no job
    const char* box;      // the box it shows (boxes.log form), null: none about the printer
  };
  const Case cases[] = {
      {"--status 0 --battery 0", false, "label ready", nullptr},  // a flat battery is not asked about
      {"--status 0,1 --battery 80", true, "label ready", "Printing\tReprint label(s)?"},
      {"--status 1 --battery 80", false, nullptr, "PRINTER\tPrinter Engine Busy"},
      {"--status 7 --battery 80", false, nullptr, "PRINTER\tPrinter Motion Control Error 7"},
      {"--status 758 --battery 80", false, nullptr, "PRINTER\tPrinter Motion Control Error 758"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(root_ / "print");
    fs::remove(root_ / ".machine" / "boxes.log");
    servertest::UdiSim sim(c.options);
    ASSERT_TRUE(sim.ready());
    const uint8_t on[] = {'Z', 2, 'U', uint8_t(c.reprint_switch), 0};
    ReprintSwitch(on);
    PrinterConfig(frame({'Y', 'A'}, "!TOLVIX,0,8,1,0,0,0,0;").data());
    SendDataToPrinter(frame({'D'}, "label ready").data());
    EXPECT_EQ(SendDataToPrinter(frame({'D'}).data()), 0);
    if (c.printed) {
      EXPECT_EQ(zeltest::read_text(root_ / "print" / "job-0001.bin"), c.printed);
    } else {
      EXPECT_FALSE(fs::exists(root_ / "print" / "job-0001.bin"));
    }
    EXPECT_EQ(servertest::udi_state_value("count.get_status"), "1");
    EXPECT_EQ(servertest::udi_state_value("count.battery"), "");
    const std::string log = boxes();
    if (c.box) {
      EXPECT_NE(log.find(c.box), std::string::npos) << log;
    }
    for (const char* text : {"Battery Too Low", "Printer Engine Busy", "Printer Motion Control Error", "Reprint"})
      EXPECT_EQ(log.find(text) != std::string::npos, c.box && std::string(c.box).find(text) != std::string::npos)
          << text << "\n" << log;
  }
  const uint8_t off[] = {'Z', 2, 'U', 0, 0};
  ReprintSwitch(off);
  ::unsetenv("ZELCE_ANSWERS");
}
}  // namespace
