// The TIP session of the core against a host on loopback: the input-field
// editor as a table (frame, options, keys and scans -> the exact reply
// bytes behind the uplink header), the receive loop's frame cutting, the
// dispatcher's length checks, the attach handshake and its fatal errors,
// the uplink header forms, the heartbeat, key tables, the host list, and
// fuzz-style frames. The test devices of test_devices.h stand in for the
// servers; the core connects to a listening socket of the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "core.h"
#include "dblog.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "test_devices.h"
#include "zeltest/netns_guard.h"
#include "zeltest/patience.h"

namespace {

using namespace coretest;
using Bytes = std::vector<uint8_t>;

struct CoreExit {
  int code;
};
[[noreturn]] void throw_exit(int code) { throw CoreExit{code}; }

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (uint8_t c : b) {
    std::snprintf(t, sizeof t, "%02X ", c);
    s += t;
  }
  return s;
}

// The host side of a thin-mode connection.
class Host : public LoopbackListener {
 public:
  void write(const Bytes& b) { ASSERT_EQ(::send(conn_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  bool read_exact(uint8_t* p, size_t n, int ms) {
    size_t got = 0;
    while (got < n) {
      pollfd q{conn_, POLLIN, 0};
      if (::poll(&q, 1, ms) <= 0) return false;
      ssize_t r = ::recv(conn_, p + got, n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  // One uplink message: its header and the message behind it. False on
  // time-out or a malformed header.
  bool read_message(Bytes& header, Bytes& msg, int ms = zeltest::patience_ms()) {
    uint8_t h[21];
    if (!read_exact(h, 2, ms)) return false;
    int hlen = 2 + ((h[0] & 2) ? 7 : 0) + ((h[0] & 4) ? 12 : 0);
    int total = h[1] + ((h[0] & 1) ? 256 : 0);
    if (h[0] == 0 && h[1] == 0) total = 2;
    if (hlen > 2 && !read_exact(h + 2, size_t(hlen - 2), ms)) return false;
    header.assign(h, h + hlen);
    if (total < hlen) return false;
    msg.resize(size_t(total - hlen));
    return msg.empty() || read_exact(msg.data(), msg.size(), ms);
  }
  // The next message that is not a heartbeat.
  bool read_reply(Bytes& msg, int ms = zeltest::patience_ms()) {
    Bytes header;
    do {
      if (!read_message(header, msg, ms)) return false;
    } while (msg.empty());
    return true;
  }
  bool quiet(int ms) {
    pollfd q{conn_, POLLIN, 0};
    return ::poll(&q, 1, ms) == 0;
  }
};

// Writes pieces to the host socket from another thread, with gaps, so that
// the terminal sees them in separate receives.
class Writer {
 public:
  Writer(int fd, std::vector<Bytes> pieces, int gap_ms)
      : t_([fd, pieces = std::move(pieces), gap_ms] {
          for (auto& p : pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
            (void)::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
          }
        }) {}
  ~Writer() { t_.join(); }

 private:
  std::thread t_;
};

// Ends a field that never ends (a failing case) by host data after a while:
// as long as a test may wait, so a field that ends late on a busy machine is
// not cut short.
class Watchdog {
 public:
  Watchdog(int fd, int ms) : t_([this, fd, ms] {
      std::unique_lock<std::mutex> l(m_);
      if (!cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return done_; })) {
        fired = true;
        uint8_t b[2] = {'J', 0};
        (void)::send(fd, b, 2, MSG_NOSIGNAL);
      }
    }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  std::atomic<bool> fired{false};

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread t_;
};


// Runs `body` in a child process (fatal errors end a program: each gets a
// process of its own) and returns its exit status, or -1 after `ms`.
// Reads and drops whatever the terminal sends, until it is quiet for 1.5 s
// or closes: the fuzz tests' host never answers.
std::thread drain_host(int fd) {
  return std::thread([fd] {
    uint8_t buf[4096];
    for (;;) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 1500) <= 0) break;
      if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
  });
}

// Runs `body` in a forked child and returns its exit code (-1: killed after
// `ms`). `peer`, when given, runs on a thread of this process started only
// after the fork: a thread alive at fork time may hold a lock (the sanitizer
// allocator's, for one) that the child then waits on for ever.
int in_child(const std::function<int()>& body, const std::function<void()>& peer = {},
             int ms = zeltest::patience_ms()) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  std::thread side;
  if (peer) side = std::thread(peer);
  int result = -1;
  zeltest::eventually([&] {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid = 0;
    return true;
  }, std::chrono::milliseconds(ms));
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (side.joinable()) side.join();
  return result;
}

class TipSessionTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::filesystem::create_directories(prog_dir());
    create_instance<LogConsole>(zel::IID_IZELCon, reinterpret_cast<void**>(&con_));
    create_instance<TestTerm>(zel::IID_IZELTerm, reinterpret_cast<void**>(&term_));
    create_instance<TestScan>(zel::IID_IZELScan, reinterpret_cast<void**>(&scan_));
    create_instance<TestRF>(zel::IID_IZELRF, reinterpret_cast<void**>(&rf_));
    con = static_cast<LogConsole*>(con_);
    scan = static_cast<TestScan*>(scan_);
    rf = static_cast<TestRF*>(rf_);
    DeviceState& d = Dev();
    d = DeviceState{};
    con_->AddRef(), term_->AddRef(), scan_->AddRef(), rf_->AddRef();
    d.con = con_, d.term = term_, d.scan = scan_, d.rf = rf_;
    d.rows = con->rows, d.cols = con->cols;
    Core() = CoreState{};
    Core().profile = &Profile5250();
    std::error_code ec;
    std::filesystem::copy_file(std::filesystem::path(std::getenv("ZEL_SOURCE_DIR")) / "terminal/core/data/u_msgs.txt",
                               prog_dir() / "u_msgs.txt", ec);
    MessageFilePath(Core().msg_path);
    ResetCatalogue();
    SetLanguage("english");
    SetExitFunction(throw_exit);
    SetDeviceDefaults();
    ResetReceiveBuffer();
    plat::clock::set_scale(10);  // messages, time-outs and the shutdown pause run ten times faster
  }
  void TearDown() override {
    plat::clock::set_scale(1);
    TO_Disconnect();
    DeviceState& d = Dev();
    for (auto* p : {static_cast<IUnknown*>(d.con), static_cast<IUnknown*>(d.term), static_cast<IUnknown*>(d.scan),
                    static_cast<IUnknown*>(d.rf)})
      if (p) p->Release();
    d.con = nullptr, d.term = nullptr, d.scan = nullptr, d.rf = nullptr;
    con_->Release(), term_->Release(), scan_->Release(), rf_->Release();
    SetExitFunction(nullptr);
    MachineTest::TearDown();
  }
  // Connects the core to the test's host (thin mode).
  void connect() {
    zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(host.port()) + ",tip;\r\n");
    ASSERT_EQ(TO_Connect(), 0);
    ASSERT_TRUE(host.accept_one());
  }
  // Connects and consumes a first message so later ones carry short headers.
  void connect_past_first() {
    connect();
    uint8_t q[] = {'Q', 0};
    ASSERT_EQ(ProcessTipCommand(q), 0);
    Bytes msg;
    ASSERT_TRUE(host.read_reply(msg));
  }
  int run(const Bytes& frame) { return ProcessTipCommand(frame.data()); }

  Host host;
  zel::IZELCon* con_ = nullptr;
  zel::IZELTerm* term_ = nullptr;
  zel::IZELScan* scan_ = nullptr;
  zel::IZELRF* rf_ = nullptr;
  LogConsole* con = nullptr;
  TestScan* scan = nullptr;
  TestRF* rf = nullptr;
};

// ---------------------------------------------------------------- field editor table

constexpr uint8_t kTerm = 0x80, kEdit = 0x40;
struct Key {
  uint8_t flag, code;
};
const Key ENTER{kTerm, 13};
const Key DISMISS{0, 'z'};  // a key that dismisses an error message
Key edit(int n) { return {kEdit, uint8_t(n)}; }
std::vector<Key> text(const std::string& s) {
  std::vector<Key> k;
  for (char c : s) k.push_back({0, uint8_t(c)});
  return k;
}
std::vector<Key> keys(std::initializer_list<std::vector<Key>> parts) {
  std::vector<Key> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes G(int row, int col, int len, int flags, const std::string& deflt = "") {
  return cat({Bytes{'G', uint8_t(4 + deflt.size()), uint8_t(row), uint8_t(col), uint8_t(len), uint8_t(flags)},
              B(deflt)});
}
Bytes Gx(int row, int col, int len, int flags, int xflags, const std::string& deflt = "") {
  return cat({Bytes{'G', uint8_t(5 + deflt.size()), uint8_t(row), uint8_t(col), uint8_t(len), uint8_t(flags | 0x80),
                    uint8_t(xflags)},
              B(deflt)});
}
Bytes opt(char letter, char sub, uint8_t value) { return Bytes{uint8_t(letter), 2, uint8_t(sub), value}; }

struct FieldCase {
  const char* name;
  std::vector<Bytes> options;
  Bytes frame;
  std::vector<std::string> scans;
  std::vector<Key> keys;
  Bytes reply;
};

TEST_F(TipSessionTest, FieldEditorRepliesAsATable) {
  const FieldCase cases[] = {
      {"typed and Enter", {}, G(3, 1, 10, 0), {}, keys({text("ABC"), {ENTER}}), cat({B("GK"), {3}, B("013ABC")})},
      {"auto-enter on the sixth character", {}, G(2, 1, 6, 0), {}, text("123456"), cat({B("GK"), {6}, B("013123456")})},
      {"no auto-enter waits for a key (PF1)", {}, G(2, 1, 6, 2), {}, keys({text("123456"), {{0x81, 0}}}),
       cat({B("GK"), {6}, B("256123456")})},
      {"unchanged default text goes with length 0", {}, G(2, 1, 5, 0, "12345"), {}, {ENTER}, cat({B("GK"), {0}, B("013")})},
      {"Z L 1 returns the unchanged default", {Bytes{'Z', 2, 'L', '1'}}, G(2, 1, 5, 0, "12345"), {}, {ENTER},
       cat({B("GK"), {5}, B("01312345")})},
      {"Y C: the first key clears the default (lower case)", {opt('Y', 'C', 1)}, G(2, 1, 5, 2, "12345"), {},
       keys({text("9"), {ENTER}}), cat({B("Gk"), {1}, B("0139")})},
      {"end, backspace edit the default", {}, G(2, 1, 5, 2, "AB"), {}, {edit(9), edit(1), ENTER},
       cat({B("Gk"), {1}, B("013A")})},
      {"insert and delete", {}, G(2, 1, 8, 2), {}, keys({text("ACD"), {edit(2), edit(2), edit(6)}, text("B"), {edit(7), ENTER}}),
       cat({B("Gk"), {3}, B("013ABD")})},
      {"Z R 1: backspace ends the field with key 8", {Bytes{'Z', 2, 'R', '1'}}, G(2, 1, 5, 2), {},
       keys({text("AB"), {edit(1)}}), cat({B("GK"), {2}, B("008AB")})},
      {"a scan, ended by the Z C key", {}, G(2, 1, 10, 0), {"12345"}, {}, cat({B("GS"), {5}, B("01312345")})},
      {"a scan filling the field does not auto-enter", {}, G(2, 1, 5, 0), {"12345"}, {},
       cat({B("GS"), {5}, B("01312345")})},
      {"Z C 009 ends scans with key 9", {Bytes{'Z', 4, 'C', '0', '0', '9'}}, G(2, 1, 10, 0), {"777"}, {},
       cat({B("GS"), {3}, B("009777")})},
      {"keys-only field refuses a scan", {}, G(2, 1, 10, 0x0C), {"999"}, keys({{DISMISS}, text("A"), {ENTER}}),
       cat({B("GK"), {1}, B("013A")})},
      {"scans-only field refuses keys", {}, G(2, 1, 10, 0x08), {"55"}, {}, cat({B("GS"), {2}, B("01355")})},
      {"Y H extended reply", {opt('Y', 'H', 1)}, G(3, 4, 10, 0), {}, keys({text("AB"), {ENTER}}),
       cat({B("GK"), {5}, B("013"), {3, 4, 10}, B("AB")})},
      {"X I symbology id on a scan", {Bytes{'X', 2, 'I', 1}}, G(2, 1, 10, 0), {"42"}, {},
       cat({B("GI"), {3}, B("013A42")})},
      {"Y I send to cursor with FIELD_EXIT", {opt('Y', 'I', 1)}, G(2, 1, 10, 2), {},
       keys({text("ABCD"), {edit(2), edit(2), {0x81, 63}}}), cat({B("Gk"), {2}, B("319AB")})},
      {"Y I drops trailing prompt characters", {opt('Y', 'I', 1)}, G(2, 1, 10, 2), {}, keys({text("AB__"), {ENTER}}),
       cat({B("GK"), {2}, B("013AB")})},
      {"digits only: a letter is refused", {}, G(2, 1, 5, 0x22), {}, keys({text("1A"), {DISMISS}, text("2"), {ENTER}}),
       cat({B("GK"), {2}, B("01312")})},
      {"letters only: a digit is refused", {}, G(2, 1, 5, 0x12), {}, keys({text("a1"), {DISMISS}, text("b"), {ENTER}}),
       cat({B("GK"), {2}, B("013ab")})},
      {"Z N 1 converts to upper case", {Bytes{'Z', 2, 'N', '1'}}, G(2, 1, 5, 2), {}, keys({text("abc"), {ENTER}}),
       cat({B("GK"), {3}, B("013ABC")})},
      {"a console control key cannot overrun three digits", {}, G(2, 1, 5, 2), {}, {{255, 1}},
       cat({B("GK"), {0}, B("999")})},
      {"length rule 2 holds the field open", {}, Gx(2, 1, 3, 2, 2), {}, keys({text("AB"), {ENTER, DISMISS}, text("C"), {ENTER}}),
       cat({B("GK"), {3}, B("013ABC")})},
      {"Y F collect toggle gathers waiting input", {opt('Y', 'F', 1)}, G(2, 1, 10, 2), {},
       keys({text("AB"), {ENTER}, text("C")}), cat({B("GK"), {3}, B("013ABC")})},
      {"default text bounded by the field length", {Bytes{'Z', 2, 'L', '1'}}, G(2, 1, 5, 0, "ABCDEFGHIJ"), {}, {ENTER},
       cat({B("GK"), {5}, B("013ABCDE")})},
      {"length checking refuses beyond the field", {}, G(2, 1, 3, 2), {}, keys({text("ABCD"), {DISMISS, ENTER}}),
       cat({B("GK"), {3}, B("013ABC")})},
      {"Z A 0: no length checking", {Bytes{'Z', 2, 'A', '0'}}, G(2, 1, 3, 2), {}, keys({text("ABCD"), {ENTER}}),
       cat({B("GK"), {4}, B("013ABCD")})},
      {"hidden input", {}, G(2, 1, 5, 3), {}, keys({text("XY"), {ENTER}}), cat({B("GK"), {2}, B("013XY")})},
      {"a full field takes no inserted blank", {}, G(2, 1, 5, 2), {}, keys({text("ABCDE"), {edit(8), edit(6), ENTER}}),
       cat({B("GK"), {5}, B("013ABCDE")})},
      {"insert in a field with room", {}, G(2, 1, 5, 2), {}, keys({text("ABCD"), {edit(8), edit(6), ENTER}}),
       cat({B("GK"), {5}, B("013 ABCD")})},
  };
  connect_past_first();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetDeviceDefaults();
    con->keys.clear();
    scan->scans.clear();
    for (auto& o : c.options) ASSERT_EQ(run(o), 0);
    for (auto& s : c.scans) scan->scans.push_back(s);
    for (auto& k : c.keys) con->push_key(k.flag, k.code);
    Watchdog dog(host.fd(), zeltest::patience_ms());
    EXPECT_EQ(run(c.frame), 0);
    ASSERT_FALSE(dog.fired) << "the field did not end";
    Bytes reply;
    ASSERT_TRUE(host.read_reply(reply));
    EXPECT_EQ(hex(reply), hex(c.reply));
    EXPECT_TRUE(con->keys.empty()) << con->keys.size() << " keys left";
  }
}

TEST_F(TipSessionTest, HiddenInputShowsPromptsAndIsBlankedAfter) {
  connect_past_first();
  con->push_text("XY");
  con->push_key(kTerm, 13);
  ASSERT_EQ(run(G(2, 1, 5, 0x43)), 0);  // hidden, prompt shown, no auto-enter
  EXPECT_EQ(con->row(2).substr(0, 5), "     ");
  Bytes reply;
  ASSERT_TRUE(host.read_reply(reply));
  EXPECT_EQ(reply, cat({B("GK"), {2}, B("013XY")}));
}

TEST_F(TipSessionTest, HostDataEndsTheFieldWithoutAReply) {
  connect_past_first();
  host.write(Bytes{'J', 0});
  ASSERT_EQ(run(G(2, 1, 5, 2)), 0);
  EXPECT_TRUE(host.quiet(200));
}

TEST_F(TipSessionTest, OptionValuesOutOfRangeAreError6) {
  connect_past_first();
  const Bytes bad[] = {opt('Y', 'C', 2), opt('Y', 'J', 7), Bytes{'Z', 2, 'A', 'x'}, Bytes{'Z', 2, 'L', '2'},
                       Bytes{'Z', 4, 'J', '2', '5', '6'}, Bytes{'Z', 2, 'R', '5'}, Bytes{'Z', 2, 'N', '3'},
                       Bytes{'Z', 2, 'D', '7'}};
  for (auto& f : bad) {
    con->push_key(0, 'z');  // dismisses the error report
    EXPECT_EQ(run(f), ZR_REPORTED) << hex(f);
  }
}

TEST_F(TipSessionTest, DefaultsAlsoResetReprintQuestion) {
  EXPECT_EQ(run(Bytes{'Z', 2, 'U', 1}), 0);
  EXPECT_TRUE(ReprintSwitchOn());
  SetDeviceDefaults();
  EXPECT_FALSE(ReprintSwitchOn());
}

// Arbitrary G frames, options, keys and scans: every field ends, and nothing
// is read or written outside the field, reply and frame buffers. A key
// asked for when none is queued sets a pending exit code, which ends a field
// that no key in the mix has ended.
TEST_F(TipSessionTest, RandomFieldsStayInsideTheirBuffers) {
  connect_past_first();
  std::thread drain = drain_host(host.fd());
  struct EndingConsole : LogConsole {
    HRESULT GetKey(uint8_t* key, int touch) override {
      if (keys.empty()) {
        Core().pending_exit = 0;
        key[0] = 0x80, key[1] = 13;
        return S_OK;
      }
      return LogConsole::GetKey(key, touch);
    }
  };
  zel::IZELCon* ending = nullptr;
  create_instance<EndingConsole>(zel::IID_IZELCon, reinterpret_cast<void**>(&ending));
  auto* econ = static_cast<EndingConsole*>(ending);
  zel::IZELCon* old = Dev().con;
  Dev().con = ending;
  plat::clock::set_scale(1000);  // error notes show for moments
  std::mt19937 rng(4321);
  const Bytes options[] = {opt('Y', 'C', 1), opt('Y', 'E', 1), opt('Y', 'F', 1), opt('Y', 'G', 1),
                           opt('Y', 'H', 1), opt('Y', 'I', 1), opt('Y', 'J', 1), Bytes{'Z', 2, 'A', '0'},
                           Bytes{'Z', 2, 'L', '1'}, Bytes{'Z', 2, 'R', '1'}, Bytes{'Z', 2, 'N', '2'},
                           Bytes{'X', 2, 'I', 1}};
  for (int i = 0; i < 300; ++i) {
    SetDeviceDefaults();
    Link().note_on = false;
    Core().pending_exit = -1;
    econ->keys.clear();
    scan->scans.clear();
    for (auto& o : options) {
      if (rng() % 4 == 0) {
        ASSERT_EQ(run(o), 0);
      }
    }
    Bytes f(6 + rng() % 130);
    for (auto& b : f) b = uint8_t(rng());
    f[0] = 'G';
    f[1] = uint8_t(f.size() - 2);
    if (rng() % 2) f[4] = uint8_t(1 + rng() % 12);  // short fields fill and wrap often
    f.push_back(0);
    for (int k = 0, n = int(rng() % 40); k < n; ++k) {
      const uint32_t pick = rng() % 10;
      if (pick < 3) econ->push_key(0, uint8_t(rng()));
      else if (pick < 6) econ->push_key(0, uint8_t('0' + rng() % 10));
      else if (pick < 8) econ->push_key(kEdit, uint8_t(rng() % 11));
      else if (pick < 9) econ->push_key(uint8_t(0x80 | (rng() % 4)), uint8_t(rng()));
      else econ->push_key(255, uint8_t(rng()));
    }
    if (rng() % 3 == 0) {
      std::string s(rng() % 120, ' ');
      for (auto& c : s) c = char(rng() % 2 ? '0' + rng() % 10 : rng());
      scan->scans.push_back(s);
    }
    int r = ProcessTipCommand(f.data());
    EXPECT_TRUE(r == 0 || r == ZR_REPORTED || r == ZR_EXIT_PENDING) << r << " " << hex(f);
  }
  Core().pending_exit = -1;
  Dev().con = old;
  ending->Release();
  drain.join();
}

// ---------------------------------------------------------------- receiving and dispatch

TEST_F(TipSessionTest, FramesAreCutHoweverTheBytesArrive) {
  connect_past_first();
  const Bytes p1 = cat({Bytes{'P', 7, 1, 1}, B("Hello")});
  const Bytes p2 = cat({Bytes{'P', 7, 2, 1}, B("World")});
  uint8_t* f = nullptr;
  int n = 0;
  {
    std::vector<Bytes> pieces;
    for (uint8_t b : p1) pieces.push_back(Bytes{b});
    Writer w(host.fd(), pieces, 5);
    ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
    EXPECT_EQ(Bytes(f, f + n), p1);
  }
  host.write(cat({p1, p2}));  // two frames in one write
  ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
  EXPECT_EQ(Bytes(f, f + n), p1);
  ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
  EXPECT_EQ(Bytes(f, f + n), p2);
  {
    Bytes both = cat({p1, p2});  // a pair cut in 3-byte pieces
    std::vector<Bytes> pieces;
    for (size_t i = 0; i < both.size(); i += 3) pieces.emplace_back(both.begin() + i, both.begin() + std::min(both.size(), i + 3));
    Writer w(host.fd(), pieces, 5);
    ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
    EXPECT_EQ(Bytes(f, f + n), p1);
    ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
    EXPECT_EQ(Bytes(f, f + n), p2);
  }
  // A frame of the largest length, then an empty one.
  Bytes big = cat({Bytes{'J', 255}, Bytes(255, 'x')});
  host.write(cat({big, Bytes{'N', 0}}));
  ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
  EXPECT_EQ(n, 257);
  ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
  EXPECT_EQ(Bytes(f, f + n), (Bytes{'N', 0}));
}

TEST_F(TipSessionTest, TheSessionLoopExecutesFramesAndEndsOnL) {
  connect_past_first();
  // Skip the handshake: the loop is driven after an attach by name.
  // The acceptance and the first frames in one write: the frames are kept.
  host.write(cat({B("\x1bPR00"), Bytes{'C', 0}, Bytes{'P', 5, 3, 1, 'a', 'b', 'c'}}));
  ASSERT_EQ(AttachToHostApp("INVENTORY"), 0);
  Bytes msg;
  ASSERT_TRUE(host.read_reply(msg));
  EXPECT_EQ(msg, cat({B("0AS"), B("INVENTORY       ")}));
  ASSERT_TRUE(host.read_reply(msg));
  EXPECT_EQ(msg, B("0L"));
  {
    uint8_t* f = nullptr;
    int n = 0;
    ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
    EXPECT_EQ(Bytes(f, f + n), (Bytes{'C', 0}));
    ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
    EXPECT_EQ(Bytes(f, f + n), (Bytes{'P', 5, 3, 1, 'a', 'b', 'c'}));
  }
  // A screen and the end, in one write; the loop needs no more receives.
  host.write(cat({Bytes{'C', 0}, Bytes{'P', 14, 1, 1, 'C', 'o', 'u', 'n', 't', ' ', 0xFF, 4, '*', 0xFF, 1, 0xFF},
                  Bytes{'P', 6, 0x42, 3, 'Q', 't', 'y', ':'}, Bytes{'L', 0}}));
  uint8_t* f = nullptr;
  int n = 0, last = 0;
  while (last == 0) {
    ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
    last = ProcessTipCommand(f);
  }
  EXPECT_EQ(last, ZR_USER_END);
  EXPECT_EQ(con->row(2).substr(2, 4), "Qty:");
}

TEST_F(TipSessionTest, ShortAndUnknownFramesAreError38AndTheSessionGoesOn) {
  connect_past_first();
  const Bytes frames[] = {Bytes{'K', 0},          Bytes{'G', 3, 1, 1, 5},         Bytes{'P', 1, 1},
                          Bytes{'Z', 0},          Bytes{'Z', 1, 'C'},             Bytes{'X', 2, 'Q', 0},
                          Bytes{'T', 4, '0', '1', '/', '0'}, Bytes{'G', 4, 1, 1, 5, 0x80},  Bytes{'a', 0},
                          Bytes{'S', 1, 'X'},     Bytes{'Y', 1, 'C'}};
  for (auto& f : frames) {
    con->push_key(0, 'z');
    EXPECT_EQ(run(f), ZR_REPORTED) << hex(f);
    EXPECT_TRUE(con->keys.empty()) << "error 38 was not shown for " << hex(f);
    con->keys.clear();
  }
  EXPECT_EQ(run(Bytes{'Z', 1, 'I'}), ZR_WARNING);
  EXPECT_EQ(run(Bytes{'F', 2, 'E', 'A'}), 0);
  EXPECT_EQ(run(Bytes{'L', 0}), ZR_USER_END);
}

TEST_F(TipSessionTest, ScreenHandlers) {
  connect_past_first();
  EXPECT_EQ(run(cat({Bytes{'P', 7, 0xC1, 2}, B("Hello")})), 0);
  EXPECT_EQ(con->row(1).substr(1, 5), "Hello");
  EXPECT_EQ(run(Bytes{'C', 4, 1, 2, 1, 3}), 0);
  EXPECT_EQ(con->row(1).substr(1, 5), "  llo");
  EXPECT_EQ(run(Bytes{'C', 0}), 0);
  EXPECT_EQ(con->row(1), std::string(20, ' '));
  EXPECT_EQ(run(Bytes{'S', 1, 'S'}), 0);
  EXPECT_EQ(run(cat({Bytes{'P', 5, 1, 1}, B("abc")})), 0);
  EXPECT_EQ(run(Bytes{'S', 1, 'R'}), 0);
  EXPECT_EQ(con->row(1), std::string(20, ' '));
  EXPECT_EQ(run(Bytes{'Z', 2, 'D', '1'}), 0);
  EXPECT_EQ(con->cursor_type, 1);
  EXPECT_EQ(run(cat({Bytes{'M', 3, 9}, B("Hi")})), 0);  // shown for 1 ms, screen restored
  EXPECT_EQ(con->row(2), std::string(20, ' '));
}

TEST_F(TipSessionTest, SettingsOfTheDispatcher) {
  connect_past_first();
  EXPECT_EQ(run(cat({Bytes{'Z', 3, 'B'}, B("18")})), 0);
  EXPECT_EQ(Link().recv_timeout, 18);
  EXPECT_EQ(run(cat({Bytes{'Z', 2, 'Q'}, B("0")})), 0);
  EXPECT_FALSE(Link().note_on);
  EXPECT_EQ(run(cat({Bytes{'Z', 2, 'Q'}, B("1")})), 0);
  EXPECT_TRUE(Link().note_on);
  EXPECT_EQ(Link().note_ticks, 150);
  EXPECT_EQ(run(cat({Bytes{'Z', 3, 'Q'}, B("40")})), 0);
  EXPECT_EQ(Link().note_ticks, 39);
  EXPECT_EQ(run(Bytes{'X', 2, 'F', 3}), 0);
  EXPECT_EQ(Link().ack_interval, 3);
  EXPECT_EQ(run(Bytes{'Z', 2, 'V', 2}), 0);
  EXPECT_EQ(Link().keepalive_ms, 120000u);
  SetDeviceDefaults();
  EXPECT_EQ(Link().recv_timeout, 2148);
  EXPECT_EQ(Link().ack_interval, 10);
  EXPECT_EQ(Link().keepalive_ms, 0u);
}

// The rule counts receives that brought data, so each frame is written only
// when the one before it has been taken: one frame, one receive, however slow
// either side runs. The heartbeat follows the third and the sixth receive and
// no other.
TEST_F(TipSessionTest, HeartbeatEveryThirdReceive) {
  connect_past_first();
  Link().ack_interval = 3;
  uint8_t* f = nullptr;
  int n = 0;
  Bytes header, msg;
  for (int i = 1; i <= 6; ++i) {
    host.write(Bytes{'J', 0});
    ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0) << "receive " << i;
    ASSERT_EQ(n, 2) << "receive " << i;
    if (i % 3 != 0) {
      EXPECT_TRUE(host.quiet(0)) << "a heartbeat after receive " << i;
      continue;
    }
    ASSERT_TRUE(host.read_message(header, msg, zeltest::patience_ms())) << "no heartbeat after receive " << i;
    EXPECT_EQ(header, (Bytes{0, 0}));
    EXPECT_TRUE(msg.empty());
  }
  EXPECT_TRUE(host.quiet(100));
}

TEST_F(TipSessionTest, ReceiveTimeOutAsksAndNoEndsTheSession) {
  connect_past_first();
  Link().recv_timeout = 2;  // 110 ms
  Link().note_on = false;
  con->push_key(0, 'N');
  uint8_t* f = nullptr;
  int n = 0;
  EXPECT_EQ(TO_ReceiveFrame(&f, &n, 1), ZR_USER_END);
  EXPECT_TRUE(con->saved.empty());  // every overlay gave its screen back
}

TEST_F(TipSessionTest, ClosedPeerEndsTheSession) {
  connect_past_first();
  Link().recv_timeout = 0;  // waits forever: only the close can end it
  host.close_conn();
  uint8_t* f = nullptr;
  int n = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(TO_ReceiveFrame(&f, &n, 1), ZR_USER_END);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// ---------------------------------------------------------------- uplink headers

TEST_F(TipSessionTest, UplinkHeaderForms) {
  connect();
  ASSERT_EQ(SendToHost(B("1QHB").data(), 4), 0);
  Bytes header, msg;
  ASSERT_TRUE(host.read_message(header, msg));
  ASSERT_EQ(header.size(), 21u);
  EXPECT_EQ(header[0], 6);
  EXPECT_EQ(header[1], 25);
  EXPECT_EQ(Bytes(header.begin() + 15, header.end()), (Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
  EXPECT_EQ(msg, B("1QHB"));
  ASSERT_EQ(SendToHost(B("0L").data(), 2), 0);
  ASSERT_TRUE(host.read_message(header, msg));
  EXPECT_EQ(header, (Bytes{0, 4}));
  // 300 bytes: the 9-bit length.
  Bytes big(300, 'x');
  ASSERT_EQ(SendToHost(big.data(), 300), 0);
  ASSERT_TRUE(host.read_message(header, msg));
  EXPECT_EQ(header, (Bytes{1, 46}));
  EXPECT_EQ(msg.size(), 300u);
  ASSERT_EQ(SendHeartbeat(), 0);
  ASSERT_TRUE(host.read_message(header, msg));
  EXPECT_EQ(header, (Bytes{0, 0}));
}

// The core's end of the connection to the test's host.
int core_socket(int host_fd) {
  sockaddr_in peer{};
  socklen_t n = sizeof peer;
  ::getpeername(host_fd, reinterpret_cast<sockaddr*>(&peer), &n);
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in own{};
    socklen_t m = sizeof own;
    if (fd != host_fd && ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &m) == 0 && own.sin_family == AF_INET &&
        own.sin_port == peer.sin_port)
      return fd;
  }
  return -1;
}

TEST_F(TipSessionTest, PartialSendsAreCompletedInOrder) {
  connect_past_first();
  const int core = core_socket(host.fd());
  ASSERT_GE(core, 0);
  int small = 2048;
  setsockopt(core, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(host.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  constexpr int kCount = 300, kLen = 480;
  std::vector<uint8_t> got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the path fill up first
    uint8_t buf[4096];
    while (got.size() < size_t(kCount) * (kLen + 2)) {
      pollfd q{host.fd(), POLLIN, 0};
      if (::poll(&q, 1, zeltest::patience_ms()) <= 0) break;
      ssize_t r = ::recv(host.fd(), buf, sizeof buf, 0);
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
  });
  for (int i = 0; i < kCount; ++i) {
    Bytes msg(kLen, uint8_t('a' + i % 26));
    ASSERT_EQ(SendToHost(msg.data(), kLen), 0);
  }
  reader.join();
  ASSERT_EQ(got.size(), size_t(kCount) * (kLen + 2));
  for (int i = 0; i < kCount; ++i) {
    const uint8_t* m = got.data() + size_t(i) * (kLen + 2);
    ASSERT_EQ(m[0], 1);
    ASSERT_EQ(m[1], uint8_t(kLen + 2 - 256));
    ASSERT_EQ(m[2], uint8_t('a' + i % 26));
    ASSERT_EQ(m[kLen + 1], uint8_t('a' + i % 26));
  }
}

TEST_F(TipSessionTest, BlockedSendShowsTheNoteThenAsksAndGivesTheScreenBack) {
  connect_past_first();
  const int core = core_socket(host.fd());
  ASSERT_GE(core, 0);
  int small = 2048;
  setsockopt(core, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(host.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ShowText(5, 1, "before", 7);
  const std::string before = con->text();
  Link().note_on = true;
  Link().note_ticks = 2;    // about 110 ms
  Link().recv_timeout = 10; // about 550 ms
  con->push_key(0, 'N');    // no to "Send timed out / Retry?"
  Bytes msg(480, 'q');
  // The host reads nothing: sends go through until the path is full, and the
  // first that cannot is given up after the time-out.
  int r = 0;
  zeltest::eventually([&] { return (r = SendToHost(msg.data(), int(msg.size()))) != 0; },
                      zeltest::patience(), std::chrono::milliseconds(0));
  EXPECT_EQ(r, ZR_USER_END);
  EXPECT_NE(con->log.find("Waiting..."), std::string::npos);
  EXPECT_NE(con->log.find("Send timed out"), std::string::npos);
  EXPECT_LT(con->log.find("Waiting..."), con->log.find("Send timed out"));
  EXPECT_TRUE(con->saved.empty());
  EXPECT_EQ(con->text(), before);
}

// ---------------------------------------------------------------- attach handshake

Bytes apps(const std::vector<std::string>& entries) {
  char head[8];
  std::snprintf(head, sizeof head, "\x1bHRL%02d", int(entries.size()));
  Bytes out = B(head);
  for (auto& e : entries) {
    std::string name = e, mask;
    auto comma = e.find(',');
    if (comma != std::string::npos) name = e.substr(0, comma), mask = e.substr(comma);
    name.resize(16, ' ');
    mask.resize(16, ' ');
    auto b = B(name + mask);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST_F(TipSessionTest, AttachWithAListCollectedByteByByte) {
  connect();
  Bytes list = apps({"INVENTORY", "RECEIVING", "SHIPPING"});
  std::vector<Bytes> pieces;
  for (uint8_t b : list) pieces.push_back(Bytes{b});
  con->push_key(kTerm | 1, 294 - 256);  // down
  con->push_key(kTerm, 13);
  int r = -1;
  {
    Writer w(host.fd(), pieces, 1);
    std::thread answer([&] {
      Bytes m;
      if (host.read_reply(m) && m == B("1QHB") && host.read_reply(m) && m == cat({B("0AS"), B("RECEIVING       ")}))
        for (uint8_t b : B("\x1bPR00")) {
          host.write(Bytes{b});
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    r = AttachToHostApp(nullptr);
    answer.join();
  }
  EXPECT_EQ(r, 0);
  Bytes m;
  ASSERT_TRUE(host.read_reply(m));
  EXPECT_EQ(m, B("0L"));
}

struct AttachCase {
  const char* name;
  Bytes first;   // reply to "1QHB"
  Bytes second;  // reply to "0AS..."; empty: not reached
  int fatal;     // catalogue entry of the fatal error, 0: attached
  bool short_wait = false;  // the reply stays short: the terminal gives up waiting for the rest
};

TEST_F(TipSessionTest, AttachFailuresAreFatal) {
  const AttachCase cases[] = {
      {"no ESC", B("HRL01"), {}, 40},
      {"refused 09", B("\x1bNR09"), {}, 51},
      {"refused other", B("\x1bNR01"), {}, 41},
      {"unknown reply", B("\x1bXYZ12"), {}, 42},
      {"count larger than the data", cat({B("\x1bHRL05"), Bytes(40, ' ')}), {}, 42, true},
      {"no application for this terminal", apps({"A,0", "B,0"}), {}, 41},
      {"bad acceptance", apps({"ONLY"}), B("\x1bQQ00"), 43},
      {"refused choice", apps({"ONLY"}), B("\x1bNR09"), 51},
      {"single application taken as it stands", apps({"ONLY"}), B("\x1bPR00"), 0},
      {"masks filter the offer", apps({"A,0", "B,ff"}), B("\x1bPR00"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host h;
    zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(h.port()) + ",tip;\r\n");
    MessageRecord expected;
    ReadMessage(c.fatal ? c.fatal : 39, &expected);
    const std::string wanted = expected.text;
    auto answer = [&] {
      if (!h.accept_one()) return;
      Bytes m;
      // A reply that stays short is there before the terminal asks, so the
      // terminal's short window covers only the wait for the rest.
      if (c.short_wait) h.write(c.first);
      if (!h.read_reply(m) || m != B("1QHB")) return;
      if (!c.short_wait) h.write(c.first);
      if (c.second.empty()) return;
      if (!h.read_reply(m) || m.size() != 19) return;
      h.write(c.second);
      if (!c.fatal && h.read_reply(m) && m == B("0L")) h.write(Bytes{'L', 0});
    };
    int status = in_child([&] {
      if (TO_Connect() != 0) return 10;
      // A reply that stays short is given up after about a second; every
      // other case ends by the reply itself and keeps the normal window, so
      // a host that answers late on a busy machine is still heard. The
      // short window starts once the first part of the reply is here: a
      // busy machine may take longer than that to deliver it.
      if (c.short_wait) {
        zeltest::eventually([] { return TO_Poll() == 0; });
        Link().recv_timeout = 20;
      }
      for (int i = 0; i < 6; ++i) con->push_key(0, 'N');  // no to the retry question, then dismiss
      try {
        if (AttachToHostApp(nullptr) != 0) return 11;
      } catch (const CoreExit&) {
        return con->log.find(wanted) != std::string::npos ? 3 : 12;
      }
      return 0;
    }, answer);
    EXPECT_EQ(status, c.fatal ? 3 : 0) << "expected \"" << wanted << "\"";
  }
}

TEST_F(TipSessionTest, RandomHandshakeRepliesEndCleanly) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    Bytes reply;
    switch (rng() % 4) {
      case 0: {
        char head[8];
        std::snprintf(head, sizeof head, "\x1bHRL%02d", int(rng() % 100));
        reply = B(head);
        break;
      }
      case 1: reply = B("\x1bNR"); break;
      case 2: reply = B("\x1bH"); break;
      default: break;
    }
    const size_t extra = rng() % 400;
    for (size_t i = 0; i < extra; ++i) reply.push_back(uint8_t(rng()));
    if (reply.empty()) reply.push_back(uint8_t(rng()));
    SCOPED_TRACE(hex(Bytes(reply.begin(), reply.begin() + long(std::min<size_t>(reply.size(), 8)))));
    Host h;
    zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(h.port()) + ",tip;\r\n");
    auto answer = [&] {
      if (!h.accept_one()) return;
      Bytes m;
      if (!h.read_reply(m) || m != B("1QHB")) return;
      h.write(reply);
      if (h.read_reply(m) && m.size() == 19) h.write(B("\x1bPR00"));
      h.read_reply(m);
    };
    int status = in_child([&] {
      if (TO_Connect() != 0) return 10;
      Link().recv_timeout = 10;
      for (int i = 0; i < 12; ++i) con->push_key(kTerm, 13);  // choose, or dismiss, or say yes
      for (int i = 0; i < 4; ++i) con->push_key(0, 'N');
      try {
        int r = AttachToHostApp(nullptr);
        return r == 0 || r == ZR_USER_END ? 0 : 11;
      } catch (const CoreExit&) {
        return 3;
      }
    }, answer);
    EXPECT_TRUE(status == 0 || status == 3) << status;
  }
}

// ---------------------------------------------------------------- key tables

TEST_F(TipSessionTest, KeyTableEntries) {
  struct Remap {
    int index, value;
  };
  static std::vector<Remap> remaps;
  remaps.clear();
  // Key values by entry type, through the key table frame.
  struct Case {
    uint8_t type, value;
    int written;
  } cases[] = {{0, 'a', 'a'}, {1, 0x0D, 0x800D}, {1, 0x85, 0x8104}, {2, 0, 0x4081}, {3, 0, 0x4082},
               {4, 0, 0x4083}, {5, 0, 0xFFFF}, {6, 0, 0x4002}, {7, 0, 0x4003}, {8, 0, 0x4001},
               {9, 0, 0x4005}, {10, 0, 0x4004}, {11, 0, 0xFFFF}, {13, 0x85, 0x8085}, {14, 0, 0x4084}};
  struct Spy : TestConsole {
    HRESULT RemapKey(int i, int v) override {
      remaps.push_back({i, v});
      return S_OK;
    }
  };
  zel::IZELCon* spy = nullptr;
  create_instance<Spy>(zel::IID_IZELCon, reinterpret_cast<void**>(&spy));
  zel::IZELCon* old = Dev().con;
  Dev().con = spy;
  for (auto& c : cases) {
    remaps.clear();
    Bytes f{'H', 3, 0x34, uint8_t((c.type << 4) | 0x1), c.value};
    EXPECT_EQ(run(f), 0);
    ASSERT_EQ(remaps.size(), 1u) << int(c.type);
    EXPECT_EQ(remaps[0].index, 0x134);
    EXPECT_EQ(remaps[0].value, c.written) << int(c.type);
  }
  remaps.clear();
  EXPECT_EQ(run(Bytes{'H', 7, 1, 0, 'x', 2, 0xF0, 'y', 3}), 0);  // two entries, a skipped type 15, a partial one
  ASSERT_EQ(remaps.size(), 1u);
  remaps.clear();
  EXPECT_EQ(run(Bytes{'H', 3, 0x41, 0xC0, 0x61}), 0);  // type 12: translation, then key index 0
  ASSERT_EQ(remaps.size(), 1u);
  EXPECT_EQ(remaps[0].index, 0);
  EXPECT_EQ(remaps[0].value, 0x61);
  Dev().con = old;
  spy->Release();
}

TEST_F(TipSessionTest, KeyboardSelection) {
  EXPECT_EQ(run(Bytes{'Z', 2, '5', '1'}), 0);
  EXPECT_EQ(con->kbd, 1);
  EXPECT_EQ(run(Bytes{'Z', 2, '3', '1'}), 0);
  EXPECT_EQ(con->kbd, 2);
  EXPECT_EQ(run(Bytes{'Z', 2, '1', '1'}), 0);
  EXPECT_EQ(con->kbd, 0);
  con->kbd = 9;
  EXPECT_EQ(run(Bytes{'Z', 2, '3', '0'}), 0);  // restores the saved table instead
  EXPECT_EQ(con->kbd, 9);
  EXPECT_EQ(run(Bytes{'Z', 2, 'M', '4'}), 0);
  EXPECT_EQ(Keys().type_ahead, 2);
  EXPECT_EQ(Keys().type_ahead_count, 3);
  EXPECT_EQ(run(Bytes{'Z', 1, 'S'}), 0);
}

// ---------------------------------------------------------------- host list

TEST_F(TipSessionTest, HostListKeepsEveryRecordItRead) {
  std::string text = "# comment\r\n";
  for (int i = 0; i < 12; ++i) text += "10.0.0." + std::to_string(i + 1) + ",23,host" + std::to_string(i) + (i == 3 ? ",IBM-3179-2" : "") + ";\r\n";
  zeltest::write_text(prog_dir() / "velmar.srv", text);
  HostRecord hosts[kMaxHosts];
  ASSERT_EQ(ReadHostList(hosts), 12);
  ASSERT_EQ(WriteHostList(hosts), 0);
  HostRecord again[kMaxHosts];
  ASSERT_EQ(ReadHostList(again), 12);
  EXPECT_STREQ(again[11].name, "host11");
  EXPECT_STREQ(again[3].term_type, "IBM-3179-2");
  std::ifstream in(prog_dir() / "velmar.srv", std::ios::binary);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "10.0.0.1,23,host0;\r");
}

TEST_F(TipSessionTest, ThinModeTriesEachHostInOrder) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  zeltest::write_text(prog_dir() / "velmar.srv", "0.0.0.0,23,host 0;\r\n127.0.0.1," + std::to_string(ntohs(a.sin_port)) +
                                                     ",dead;\r\n127.0.0.1," + std::to_string(host.port()) + ",tip;\r\n");
  ASSERT_EQ(TO_Connect(), 0);
  ASSERT_TRUE(host.accept_one());
  EXPECT_NE(con->log.find("Trying next host"), std::string::npos);
  char text[32];
  EXPECT_EQ(GetHostAddressText(text, sizeof text), 0);
  EXPECT_STREQ(text, "127.0.0.1");
}

TEST_F(TipSessionTest, RefusedConnectionIsFatal200) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  zeltest::write_text(prog_dir() / "velmar.srv",
                      "#first\r\n127.0.0.1," + std::to_string(ntohs(a.sin_port)) + ",gone;\r\n");
  int status = in_child([&] {
    for (int i = 0; i < 4; ++i) con->push_key(0, 'z');
    try {
      TO_Connect();
    } catch (const CoreExit&) {
      return con->log.find("Connection refused") != std::string::npos ? 3 : 12;
    }
    return 0;
  });
  ::close(s);
  EXPECT_EQ(status, 3);
}

// A terminal without any address of its own (no route to the first host,
// no radio interface with an address; the radio falls back to the
// loopback, which in a new namespace has no address until it is up): fatal
// error 0, which names the function that found it.
TEST_F(TipSessionTest, NoOwnAddressAtAllIsFatal0) {
  if (::geteuid() != 0 || std::system("/usr/sbin/ip -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "a network namespace needs root and ip(8)";
  const std::string ns = "zelnoip-" + std::to_string(::getpid());
  zeltest::guard_namespace(ns);
  if (std::system(("/usr/sbin/ip netns add " + ns).c_str()) != 0)
    GTEST_SKIP() << "cannot make the test namespace";
  zeltest::write_text(prog_dir() / "velmar.srv", "10.1.2.3,23,far;\r\n");
  const int status = in_child([&] {
    if (!zeltest::enter_namespace(ns)) return 20;
    for (int i = 0; i < 4; ++i) con->push_key(0, 'z');
    try {
      TO_Connect();
    } catch (const CoreExit&) {
      return con->log.find("GetLocalIPAddress") != std::string::npos ? 3 : 12;
    }
    return 0;
  });
  std::system(("/usr/sbin/ip netns del " + ns).c_str());
  EXPECT_EQ(status, 3);
}

// ---------------------------------------------------------------- keep-alive

TEST_F(TipSessionTest, KeepAliveEchoOrItsLogLine) {
  connect_past_first();
  int watcher = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
  Link().keepalive_ms = 1;
  PingKeepAlive();  // opens the socket
  plat::clock::sleep_ms(5);
  PingKeepAlive();  // sends
  if (watcher < 0) GTEST_SKIP() << "no raw sockets here: the keep-alive stays off";
  // Other ICMP traffic may pass the watcher too: look at each packet until
  // the echo comes.
  const bool seen = zeltest::eventually([&] {
    uint8_t buf[256];
    for (ssize_t n; (n = ::recv(watcher, buf, sizeof buf, 0)) > 0;) {
      int ihl = (buf[0] & 15) * 4;
      if (n >= ihl + 9 && std::memcmp(buf + ihl, "\x08\x00\x92\xFF\x02\x00\x02\x00\x61", 9) == 0) return true;
    }
    return false;
  });
  ::close(watcher);
  EXPECT_TRUE(seen);
}

// Replies on the keep-alive socket are read by the control-socket poll, one
// a poll; above debug level 0 each one read is logged.
TEST_F(TipSessionTest, KeepAliveRepliesAreDroppedByTheControlPollAndLoggedAboveLevel0) {
  connect_past_first();
  InstallEngineServices();
  Link().keepalive_ms = 1;
  PingKeepAlive();  // opens the socket
  const int icmp = KeepAliveSocket();
  if (icmp < 0) GTEST_SKIP() << "no raw sockets here: the keep-alive stays off";
  ASSERT_GE(db_init("\\keepalive.log", 0), 0);
  auto waiting = [icmp] {
    pollfd p{icmp, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  };
  auto lines = [&] {
    const std::string log = zeltest::read_text(root_ / "keepalive.log");
    size_t n = 0;
    for (size_t at = log.find("ICMP rcvd"); at != std::string::npos; at = log.find("ICMP rcvd", at + 1)) ++n;
    return n;
  };
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    Link().debug = level;
    while (waiting()) PollControlSockets();  // what came before this level
    const size_t before = lines();
    plat::clock::sleep_ms(5);
    PingKeepAlive();  // the echo request, to the host's loopback address
    ASSERT_TRUE(zeltest::eventually(waiting));
    PollControlSockets();
    EXPECT_EQ(lines(), level > 0 ? before + 1 : before);
  }
  db_close();
  Link().debug = 0;
}

// ---------------------------------------------------------------- fuzz

TEST_F(TipSessionTest, RandomStreamsAreCutIntoTheirFrames) {
  connect_past_first();
  Link().note_on = false;
  std::mt19937 rng(99);
  std::vector<Bytes> frames;
  Bytes stream;
  for (int i = 0; i < 300; ++i) {
    Bytes f(2 + rng() % 258);
    for (auto& b : f) b = uint8_t(rng());
    if (f.size() > 257) f.resize(257);
    f[1] = uint8_t(f.size() - 2);
    frames.push_back(f);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::vector<Bytes> pieces;
  for (size_t i = 0; i < stream.size();) {
    size_t n = 1 + rng() % 700;
    n = std::min(n, stream.size() - i);
    pieces.emplace_back(stream.begin() + long(i), stream.begin() + long(i + n));
    i += n;
  }
  Writer w(host.fd(), pieces, 1);
  for (auto& expected : frames) {
    uint8_t* f = nullptr;
    int n = 0;
    ASSERT_EQ(TO_ReceiveFrame(&f, &n, 1), 0);
    ASSERT_EQ(Bytes(f, f + n), expected);
    ASSERT_EQ(f[n], 0);
  }
}

TEST_F(TipSessionTest, RandomFramesNeverOverrun) {
  connect_past_first();
  std::mt19937 rng(1234);
  const char letters[] = "CPMSXYZHJNRFKOUVW";
  const char subs[] = "ABCDEFGHIJKLMNQRSTVW0135";
  std::thread drain = drain_host(host.fd());
  for (int i = 0; i < 300; ++i) {
    Bytes f(2 + rng() % 40);
    for (auto& b : f) b = uint8_t(rng());
    f[0] = uint8_t(letters[rng() % (sizeof letters - 1)]);
    if (rng() % 2) f[2 % f.size()] = uint8_t(subs[rng() % (sizeof subs - 1)]);
    f[1] = uint8_t(f.size() - 2);
    if (f[0] == 'X' && f.size() > 2 && (f[2] == 'D' || f[2] == 'H')) continue;  // serial port, language file
    if (f[0] == 'Y' && f.size() > 2 && f[2] == 'A') continue;                   // printer set-up
    if (f[0] == 'M') continue;                                                  // messages wait their time
    f.push_back(0);
    con->keys.clear();
    for (int k = 0; k < 8; ++k) con->push_key(0, 'z');
    con->push_key(kTerm, 13);
    int r = ProcessTipCommand(f.data());
    EXPECT_TRUE(r == 0 || r == ZR_WARNING || r == ZR_REPORTED || r == ZR_USER_END) << r << " " << hex(f);
    SetDeviceDefaults();
    Link().note_on = false;
  }
  drain.join();
}

}  // namespace
