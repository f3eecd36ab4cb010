// Tests of tiphost: the uplink decoder and header rules, the TIP frame
// encoders and run-length coding, the scenario parser (with random-input
// runs), and every committed scenario played by the host program against
// the mirror terminal of mirror_terminal.cpp, including runs that must fail
// with a diff.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "mirror_terminal.h"
#include "tiphost.h"

using namespace tiphost;
namespace fs = std::filesystem;

extern char** environ;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}

Bytes T(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Feeds `in` in pieces of `piece` bytes and collects messages or the error.
std::vector<UplinkMessage> decode(const Bytes& in, size_t piece, std::string& error) {
  UplinkDecoder d;
  std::vector<UplinkMessage> out;
  error.clear();
  for (size_t i = 0; i < in.size(); i += piece) {
    d.feed(in.data() + i, std::min(piece, in.size() - i));
    UplinkMessage m;
    for (;;) {
      auto r = d.next(m, error);
      if (r == UplinkDecoder::Result::Message) out.push_back(m);
      if (r != UplinkDecoder::Result::Message) break;
    }
    if (!error.empty()) break;
  }
  return out;
}

Bytes header21(size_t body, const Bytes& ap, const Bytes& mac) {
  size_t total = 21 + body;
  Bytes h{uint8_t(0x06 | (total >= 256 ? 1 : 0)), uint8_t(total & 0xFF)};
  h.insert(h.end(), ap.begin(), ap.end());
  h.push_back(0);
  h.insert(h.end(), 6, 0);
  h.insert(h.end(), mac.begin(), mac.end());
  return h;
}

}  // namespace

// ------------------------------------------------------------ uplink

TEST(Uplink, CutsAllThreeHeaderFormsInAnyPieces) {
  Bytes ap = B({0, 0x0A, 0x0B, 0x0C, 0x0D, 1}), mac = B({2, 0, 0x5E, 0x10, 0x20, 0x30});
  Bytes in = cat(header21(4, ap, mac), T("1QHB"));
  in = cat(in, B({0x00, 0x04, '0', 'L'}));                   // 2-byte header
  in = cat(in, B({0x00, 0x00}));                             // heartbeat
  Bytes ap2 = B({0, 0x0A, 0x0B, 0x0C, 0x0D, 2});
  in = cat(in, cat(cat(B({0x02, 0x0B}), ap2), B({0, 'R', 'X'})));  // 9-byte header
  Bytes big(256, 'a');                                       // 258 with the header
  in = cat(in, cat(B({0x01, 0x02}), big));
  for (size_t piece : {1, 2, 3, 7, 1000}) {
    std::string err;
    auto ms = decode(in, piece, err);
    ASSERT_EQ(err, "") << "piece " << piece;
    ASSERT_EQ(ms.size(), 5u) << "piece " << piece;
    EXPECT_EQ(ms[0].header_len, 21u);
    EXPECT_EQ(ms[0].body, T("1QHB"));
    EXPECT_EQ(Bytes(ms[0].mac.begin(), ms[0].mac.end()), mac);
    EXPECT_EQ(Bytes(ms[0].ap.begin(), ms[0].ap.end()), ap);
    EXPECT_EQ(ms[1].body, T("0L"));
    EXPECT_TRUE(ms[2].heartbeat());
    EXPECT_EQ(ms[3].header_len, 9u);
    EXPECT_EQ(ms[3].body, T("RX"));
    EXPECT_EQ(ms[4].total, 258u);
    EXPECT_EQ(ms[4].body, big);
    UplinkRules rules;
    for (auto& m : ms) EXPECT_EQ(rules.check(m), "");
  }
}

TEST(Uplink, MalformedHeadersAreErrors) {
  struct Case {
    Bytes in;
    const char* why;
  } cases[] = {
      {B({0x08, 0x05, 1, 2, 3}), "unknown flag bits"},
      {B({0x04, 0x05, 1, 2, 3}), "without the access-point"},
      {B({0x02, 0x05, 1, 2, 3}), "shorter than the 9-byte header"},
      {B({0x00, 0x01}), "shorter than the 2-byte header"},
      {B({0x00, 0x02}), "heartbeat 00 00"},
      {B({0x02, 0x0A, 1, 2, 3, 4, 5, 6, 9, 'X'}), "byte 8"},
      {cat(cat(B({0x06, 0x16}), Bytes(6, 1)), cat(B({0, 0, 0, 0, 0, 0, 7}), Bytes(7, 1))),
       "previous access-point"},
  };
  for (auto& c : cases) {
    std::string err;
    auto ms = decode(c.in, 1, err);
    EXPECT_TRUE(ms.empty());
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
  }
}

TEST(Uplink, ArbitraryBytesStayBounded) {
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; ++i) {
    Bytes in(rng() % 600);
    for (auto& b : in) b = uint8_t(rng() % 4 ? rng() % 8 : rng());  // mostly plausible flag bytes
    std::string err;
    size_t consumed = 0;
    for (auto& m : decode(in, 1 + rng() % 40, err)) {
      EXPECT_EQ(m.header.size(), m.header_len);
      EXPECT_TRUE(m.heartbeat() || m.header_len + m.body.size() == m.total);
      consumed += m.heartbeat() ? 2 : m.total;
    }
    EXPECT_LE(consumed, in.size());
  }
}

TEST(Uplink, OrderRules) {
  auto msg = [](size_t hlen, uint8_t apb, bool hb = false) {
    UplinkMessage m;
    m.header_len = hlen;
    m.flags = hlen == 21 ? 6 : hlen == 9 ? 2 : 0;
    m.total = hb ? 0 : unsigned(hlen + 1);
    m.ap[5] = apb;
    if (!hb) m.body = {'x'};
    return m;
  };
  {
    UplinkRules r;
    EXPECT_NE(r.check(msg(2, 0)).find("must carry 21"), std::string::npos);
  }
  {
    UplinkRules r;
    EXPECT_NE(r.check(msg(2, 0, true)).find("heartbeat"), std::string::npos);
  }
  UplinkRules r;
  EXPECT_EQ(r.check(msg(21, 1)), "");
  EXPECT_EQ(r.check(msg(2, 0)), "");
  EXPECT_EQ(r.check(msg(2, 0, true)), "");
  EXPECT_NE(r.check(msg(9, 1)).find("repeats the access point"), std::string::npos);
  EXPECT_EQ(r.check(msg(9, 2)), "");
  EXPECT_NE(r.check(msg(21, 3)).find("after the first"), std::string::npos);
}

// ------------------------------------------------------------ frames

TEST(Frames, RunLengthCoding) {
  struct Case {
    Bytes text, coded;
  } cases[] = {
      {T("abc"), T("abc")},
      {T("aaa"), T("aaa")},
      {T("aaaa"), B({0xFF, 4, 'a'})},
      {T("xaaaaay"), B({'x', 0xFF, 5, 'a', 'y'})},
      {B({0xFF}), B({0xFF, 1, 0xFF})},
      {B({0xFF, 0xFF}), B({0xFF, 1, 0xFF, 0xFF, 1, 0xFF})},
      {B({0xFF, 0xFF, 0xFF, 0xFF}), B({0xFF, 4, 0xFF})},
      {Bytes(300, ' '), B({0xFF, 255, ' ', 0xFF, 45, ' '})},
      {Bytes(257, 'z'), cat(B({0xFF, 255, 'z'}), T("zz"))},
      {{}, {}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(rle_encode(c.text), c.coded) << hex(c.text);
    Bytes back;
    ASSERT_TRUE(rle_decode(c.coded, back));
    EXPECT_EQ(back, c.text);
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    Bytes t(rng() % 400);
    for (auto& b : t) b = uint8_t("ab\xFF "[rng() % 4]);
    Bytes back;
    ASSERT_TRUE(rle_decode(rle_encode(t), back));
    EXPECT_EQ(back, t);
  }
  Bytes out;
  EXPECT_FALSE(rle_decode(B({'a', 0xFF, 3}), out));
}

TEST(Frames, EncodersFollowTheFrameLayouts) {
  // A get field on row 3, column 1, length 10, form 1, mode 2, prompt shown,
  // auto-enter off, echo on: "G" 4 3 1 10 102.
  EXPECT_EQ(frame_get_field(3, 1, 10, 4 + 32 + 64 + 2, {}), B({'G', 4, 3, 1, 10, 102}));
  EXPECT_EQ(frame_get_field(2, 1, 3, 0, T("abc")), B({'G', 7, 2, 1, 3, 0, 'a', 'b', 'c'}));
  EXPECT_EQ(frame_get_field_ext(2, 1, 5, 0, 4, T("xy")), B({'G', 7, 2, 1, 5, 0x80, 4, 'x', 'y'}));
  EXPECT_EQ(frame_get_field_ext(2, 1, 5, 0, 4, {}), B({'G', 5, 2, 1, 5, 0x80, 4}));
  // Put text on row 5 in the reverse attribute: row byte 0x45; an empty text has L = 2.
  EXPECT_EQ(frame_put_text(5, 7, 1, T("Hi")), B({'P', 4, 0x45, 7, 'H', 'i'}));
  EXPECT_EQ(frame_put_text(5, 7, 3, {}), B({'P', 2, 0xC5, 7}));
  EXPECT_EQ(frame_put_text(63, 1, 2, {}), B({'P', 2, 0xBF, 1}));
  EXPECT_EQ(frame_generic('L', {}), B({'L', 0}));
  EXPECT_EQ(app_select("RECEIVING"), T("0ASRECEIVING       "));
  EXPECT_EQ(attach_ok(), B({0x1B, 'P', 'R', '0', '0'}));
  EXPECT_EQ(attach_refused("09"), B({0x1B, 'N', 'R', '0', '9'}));
  Bytes list = app_list({{"ONE", {}}, {"TWO", 0x20000000u}});
  ASSERT_EQ(list.size(), 6u + 64u);
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 6), T("\x1bHRL02"));
  EXPECT_EQ(Bytes(list.begin() + 6, list.begin() + 38), T("ONE" + std::string(29, ' ')));
  EXPECT_EQ(Bytes(list.begin() + 38, list.end()), T("TWO" + std::string(13, ' ') + ",20000000" + std::string(7, ' ')));
}

// ------------------------------------------------------------ scenario parser

TEST(Scenario, LinesBecomeSteps) {
  struct Case {
    const char* line;
    Step::Kind kind;
    Bytes bytes;  // Send: the bytes; Expect: the pattern (255 stands for ?? below)
  } cases[] = {
      {"send 1B \"HRL\" 3031", Step::Send, B({0x1B, 'H', 'R', 'L', '0', '1'})},
      {"send \"a\\\"b\\\\\\x41\\e\" #13 00*3", Step::Send, B({'a', '"', 'b', '\\', 'A', 0x1B, 13, 0, 0, 0})},
      {"frame C", Step::Send, B({'C', 0})},
      {"frame C 112", Step::Send, B({'C', 1, 112})},
      {"frame C 2 1 4 20 240", Step::Send, B({'C', 5, 2, 1, 4, 20, 240})},
      {"frame P 5 7 attr=1 \"Hi\"  # comment", Step::Send, B({'P', 4, 0x45, 7, 'H', 'i'})},
      {"frame P 1 1 rle \"x\" \"-\"*6", Step::Send, B({'P', 6, 1, 1, 'x', 0xFF, 6, '-'})},
      {"frame G 3 1 10 102", Step::Send, B({'G', 4, 3, 1, 10, 102})},
      {"frame G 3 1 2 0 ext=4 \"ab\"", Step::Send, B({'G', 7, 3, 1, 2, 0x80, 4, 'a', 'b'})},
      {"frame B 3 1 0", Step::Send, B({'B', 3, 3, 1, 0})},
      {"frame M 0 \"Hello\"", Step::Send, B({'M', 6, 0, 'H', 'e', 'l', 'l', 'o'})},
      {"frame Z \"B\" \"18\"", Step::Send, B({'Z', 3, 'B', '1', '8'})},
      {"frame X \"F\" 03", Step::Send, B({'X', 2, 'F', 3})},
      {"frame L", Step::Send, B({'L', 0})},
      {"send-refused", Step::Send, B({0x1B, 'N', 'R', '0', '9'})},
      {"send-refused 51", Step::Send, B({0x1B, 'N', 'R', '5', '1'})},
      {"send-refused \"0\\x41\"", Step::Send, B({0x1B, 'N', 'R', '0', 'A'})},
      {"expect-attach", Step::Expect, T("1QHB")},
      {"expect-attach-end", Step::Expect, T("0L")},
      {"expect-select \"APP\"", Step::Expect, T("0ASAPP             ")},
  };
  for (auto& c : cases) {
    std::string err;
    auto sc = parse_scenario(c.line, err);
    ASSERT_TRUE(sc) << c.line << ": " << err;
    ASSERT_EQ(sc->steps.size(), 1u) << c.line;
    EXPECT_EQ(sc->steps[0].kind, c.kind) << c.line;
    if (c.kind == Step::Send) {
      EXPECT_EQ(sc->steps[0].bytes, c.bytes) << c.line;
    } else {
      EXPECT_EQ(sc->steps[0].pattern, Pattern(c.bytes.begin(), c.bytes.end())) << c.line;
    }
  }
  std::string err;
  auto sc = parse_scenario("expect \"GK\" 03 ?? ??*2 \"ABC\"\nexpect-header 21 mac=02:00:5E:10:20:30\n"
                           "expect-header 2 bytes=0102\nattach 2 \"A\" \"B,ff\" \"C\"\n",
                           err);
  ASSERT_TRUE(sc) << err;
  EXPECT_EQ(sc->steps[0].pattern, (Pattern{'G', 'K', 3, -1, -1, -1, 'A', 'B', 'C'}));
  EXPECT_EQ(sc->steps[1].header_len, 21);
  EXPECT_EQ((*sc->steps[1].mac)[2], 0x5E);
  EXPECT_EQ(*sc->steps[2].header_bytes, B({1, 2}));
  ASSERT_EQ(sc->steps.size(), 3u + 6u);
  EXPECT_EQ(sc->steps[3].kind, Step::ExpectHeader);
  Bytes select_b = app_select("B");
  EXPECT_EQ(sc->steps[6].pattern, Pattern(select_b.begin(), select_b.end()));
  EXPECT_EQ(sc->steps[3].line, 4);
}

TEST(Scenario, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"bogus", "line 1: unknown command"},
      {"\n\nsend \"abc", "line 3: text without its closing quote"},
      {"send ??", "only belongs in what is expected"},
      {"send 1", "neither text"},
      {"send 0G", "neither text"},
      {"send #256", "bad decimal byte"},
      {"send 00*0", "bad repeat"},
      {"send 00*70000", "bad repeat"},
      {"send \"\\q\"", "unknown escape"},
      {"send \"\\x4\"", "two hex digits"},
      {"send", "needs bytes"},
      {"expect", "expect-heartbeat"},
      {"frame", "command letter"},
      {"frame k", "command letter"},
      {"frame P 0 1 \"x\"", "the row must be"},
      {"frame P 64 1 \"x\"", "the row must be"},
      {"frame P 1 1 attr=4 \"x\"", "attr="},
      {"frame P 1 1 \"x\"*254", "at most 253"},
      {"frame C 1 2", "frame C takes"},
      {"frame G 1 1 256 0", "the length must be"},
      {"frame X 00*256", "at most 255"},
      {"expect-header 3", "21, 9, 2 or any"},
      {"expect-header 2 mac=000000000000", "only the 21-byte header"},
      {"expect-header 21 mac=0000", "mac="},
      {"expect-header 2 bytes=010203", "exactly the 2 header"},
      {"sleep x", "the time in ms"},
      {"timeout 0", "the time in ms"},
      {"send-split 0", "the piece size"},
      {"heartbeats maybe", "skip or strict"},
      {"attach 4 \"A\" \"B\" \"C\"", "the application picked"},
      {"send-apps \"ABCDEFGHIJKLMNOPQ\"", "1 to 16 characters"},
      {"send-apps \"A,xyz\"", "bad device mask"},
      {"send-pair\nsend 00\nsleep 1\nsend 01", "line 3: 'send-pair' needs two"},
      {"send-pair\nsend 00", "lacks its two messages"},
  };
  for (auto& c : cases) {
    std::string err;
    EXPECT_FALSE(parse_scenario(c.text, err)) << c.text;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.text << " -> " << err;
  }
}

TEST(Scenario, ArbitraryInputNeverBreaksTheParser) {
  std::mt19937 rng(12);
  const char* words[] = {"send", "expect", "frame", "P", "G", "C", "\"", "\"ab\"", "??", "*3", "*99999",
                         "#", "#300", "1B", "attr=2", "rle", "ext=", "expect-header", "21", "mac=",
                         "bytes=", "attach", "send-pair", "send-split", "0", "-1", "\\", "\n", " ",
                         "expect-close", "99999999999999", "send-apps", "\",\"", "heartbeats"};
  size_t ok = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    size_t n = rng() % 40;
    for (size_t k = 0; k < n; ++k) {
      if (rng() % 3 == 0) {
        text += char(rng() % 256);
      } else {
        text += words[rng() % std::size(words)];
        text += rng() % 4 ? " " : "";
      }
    }
    std::string err;
    auto sc = parse_scenario(text, err);
    if (sc) {
      ++ok;
    } else {
      EXPECT_TRUE(err.rfind("line ", 0) == 0 || err.rfind("the last", 0) == 0) << err;
    }
  }
  EXPECT_GT(ok, 0u);
}

TEST(Scenario, CommittedScenariosParse) {
  const char* dir = std::getenv("TIPHOST_SCENARIOS");
  ASSERT_NE(dir, nullptr);
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".tip") continue;
    std::string err;
    EXPECT_TRUE(parse_scenario(slurp(e.path()), err)) << e.path() << ": " << err;
    ++n;
  }
  EXPECT_GE(n, 8);
}

// ------------------------------------------------------------ host program against the mirror

namespace {

struct HostRun {
  int exit_code = -1;
  std::string err;
  MirrorResult mirror;
};

// Starts tiphost on a free port with the scenario, plays the mirror script
// against it and waits (bounded) for the host to exit.
HostRun play_files(const std::string& scenario_path, const std::string& script, std::vector<std::string> extra = {});

HostRun play(const std::string& scenario, const std::string& mirror, std::vector<std::string> extra = {}) {
  const char* sdir = std::getenv("TIPHOST_SCENARIOS");
  const char* mdir = std::getenv("TIPHOST_MIRRORS");
  if (!sdir || !mdir) return HostRun{-1, "environment not set", {}};
  return play_files((fs::path(sdir) / (scenario + ".tip")).string(),
                    slurp(fs::path(mdir) / (mirror + ".mirror")), std::move(extra));
}

HostRun play_files(const std::string& scenario_path, const std::string& script, std::vector<std::string> extra) {
  HostRun out;
  const char* exe = std::getenv("TIPHOST");
  if (!exe) {
    out.err = "environment not set";
    return out;
  }
  std::string errpath = (fs::temp_directory_path() / ("tiphost-err-XXXXXX")).string();
  int errfd = ::mkstemp(errpath.data());
  int pipefd[2];
  if (errfd < 0 || ::pipe(pipefd) != 0) {
    out.err = "setup failed";
    return out;
  }
  std::vector<std::string> args{exe, "--port", "0", "--accept-timeout", zeltest::patience_text()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(scenario_path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errfd, 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, exe, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  if (rc != 0) {
    out.err = "spawn failed";
    return out;
  }
  // "listening on PORT" comes first.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + zeltest::patience();
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipefd[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(pipefd[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(pipefd[0]);
  int port = 0;
  if (std::sscanf(line.c_str(), "listening on %d", &port) == 1) out.mirror = run_mirror(script, port);
  else out.mirror = {false, "no port line: " + line};
  int status = 0;
  deadline = std::chrono::steady_clock::now() + zeltest::patience();
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  out.err = slurp(errpath);
  ::close(errfd);
  fs::remove(errpath);
  return out;
}

}  // namespace

class CommittedScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(CommittedScenario, HoldsAgainstItsMirror) {
  HostRun r = play(GetParam(), GetParam());
  EXPECT_TRUE(r.mirror.ok) << r.mirror.error;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("every expectation held"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Tip, CommittedScenario,
                         ::testing::Values("handshake", "screen", "split", "pair", "end", "receive-timeout",
                                           "heartbeat", "long-echo", "refused"),
                         [](const auto& info) {
                           std::string s = info.param;
                           for (auto& c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

TEST(HostProgram, HeartbeatAndRoamBeforeAReplyAreAccepted) {
  HostRun r = play("pair", "pair-roam");
  EXPECT_TRUE(r.mirror.ok) << r.mirror.error;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(HostProgram, RemainingCommandsAgainstAnInlineMirror) {
  // send, expect with raw bytes, a one-entry list, mac= and ap=, an
  // explicit refusal code, timeout, and the host closing the connection.
  fs::path path = fs::temp_directory_path() / ("tiphost-inline-" + std::to_string(::getpid()) + ".tip");
  {
    std::ofstream(path) << "timeout 2000\n"
                           "expect-header 21 mac=02:00:5E:10:20:30 ap=000A0B0C0D01\n"
                           "expect \"1QHB\"\n"
                           "send 1B \"HRL01\" \"ONLY\" 20*28\n"
                           "expect \"0AS\" \"ONLY\" 20*12\n"
                           "send-refused \"41\"\n"
                           "send 1B \"PR00\"  # a second answer\n"
                           "expect-attach-end\n"
                           "send \"C\" 00\n"
                           "sleep 50\n"
                           "close\n";
  }
  HostRun r = play_files(path.string(),
                         "send \"1QHB\"\nrecv 1B \"HRL01ONLY\" 20*28\nsend \"0ASONLY\" 20*12\n"
                         "recv 1B \"NR41\"\nrecv 1B \"PR00\"\nsend \"0L\"\nrecv 43 00\nexpect-close\n");
  fs::remove(path);
  EXPECT_TRUE(r.mirror.ok) << r.mirror.error;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(HostProgram, FailuresExitNonZeroWithADiff) {
  struct Case {
    const char* scenario;
    const char* mirror;
    std::vector<const char*> in_report;
  } cases[] = {
      {"handshake", "handshake-wrong-byte",
       {"step 4 failed (line 12: expect-select \"RECEIVING\")", "differs at byte 11: expected 47, got 48",
        "expected (19 bytes): 30 41 53 52 45 43 45 49 56 49 4E 47", "got      (19 bytes): 30 41 53 52 45 43 45 49 56 49 4E 48",
        "|0ASRECEIVINH       |", "uplink header (2 bytes): 00 15"}},
      {"handshake", "handshake-short-header", {"step 2 failed", "first one must carry 21 bytes"}},
      {"screen", "screen-roam", {"step 12 failed", "the uplink header has 9 bytes, expected 2 (expect-header on line 12)",
                                 "uplink header (9 bytes): 02 12 00 0A 0B 0C 0D 02 00"}},
      {"screen", "screen-silent", {"step 12 failed (line 13: expect \"GK\" 03 \"013\" \"ABC\")", "nothing arrived within 700 ms"}},
      {"long-echo", "long-echo-no-flag", {"heartbeat 00 00, not length 2"}},
      {"heartbeat", "heartbeat-missing", {"expect-heartbeat", "nothing arrived within 700 ms"}},
  };
  for (auto& c : cases) {
    HostRun r = play(c.scenario, c.mirror, {"--timeout", "700"});
    EXPECT_EQ(r.exit_code, 1) << c.mirror << "\n" << r.err;
    for (const char* s : c.in_report) EXPECT_NE(r.err.find(s), std::string::npos) << c.mirror << ": " << s << "\n" << r.err;
  }
}

TEST(HostProgram, CommandLineAndScenarioErrorsExitTwo) {
  const char* exe = std::getenv("TIPHOST");
  ASSERT_NE(exe, nullptr);
  fs::path bad = fs::temp_directory_path() / ("tiphost-bad-" + std::to_string(::getpid()) + ".tip");
  { std::ofstream(bad) << "send 00\nfrobnicate\n"; }
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int st = -1;
    if (posix_spawn(&pid, exe, &fa, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  EXPECT_EQ(run({"--check", bad.string()}), 2);
  EXPECT_EQ(run({"--port", "70000", bad.string()}), 2);
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(run({"--check", (fs::path(std::getenv("TIPHOST_SCENARIOS")) / "screen.tip").string()}), 0);
  // Nobody connects: exit 3 after the accept time-out.
  { std::ofstream(bad) << "expect-attach\n"; }
  EXPECT_EQ(run({"--accept-timeout", "200", bad.string()}), 3);
  fs::remove(bad);
}

// ------------------------------------------------------------ demo

namespace {

bool read_exact(int fd, size_t n, Bytes& out) {
  out.clear();
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    uint8_t buf[512];
    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) return false;
    out.insert(out.end(), buf, buf + r);
  }
  return true;
}

// Frames up to and including the next get field (or an end frame).
std::vector<Bytes> read_screen(int fd) {
  std::vector<Bytes> frames;
  Bytes head, params;
  while (read_exact(fd, 2, head) && read_exact(fd, head[1], params)) {
    frames.push_back(cat(head, params));
    if (head[0] == 'G' || head[0] == 'L') break;
  }
  return frames;
}

std::string screen_text(const std::vector<Bytes>& frames) {
  std::string s;
  for (const Bytes& f : frames) {
    Bytes text;
    if (f[0] == 'P' && f.size() >= 4 && rle_decode(Bytes(f.begin() + 4, f.end()), text))
      s += std::string(text.begin(), text.end()) + "\n";
  }
  return s;
}

}  // namespace

TEST(Demo, AttachesThenEchoesTheFieldAndEndsOnQuit) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread host([fd = sv[0]] { run_demo(fd, nullptr); });
  int t = sv[1];
  auto send_up = [&](const Bytes& b) { return ::send(t, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); };
  Bytes ap = B({0, 1, 2, 3, 4, 5}), mac = B({2, 0, 0, 0, 0, 9}), got;
  ASSERT_TRUE(send_up(cat(header21(4, ap, mac), T("1QHB"))));
  ASSERT_TRUE(read_exact(t, 6 + 3 * 32, got));
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), T("\x1bHRL03"));
  ASSERT_TRUE(send_up(cat(B({0, 21}), T("0ASRECEIVING       "))));
  ASSERT_TRUE(read_exact(t, 5, got));
  EXPECT_EQ(got, attach_ok());
  ASSERT_TRUE(send_up(cat(B({0, 4}), T("0L"))));
  auto frames = read_screen(t);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), B({'C', 0}));
  EXPECT_EQ(frames.back(), B({'G', 4, 5, 1, 20, 0}));
  EXPECT_NE(screen_text(frames).find("TIP host demo: RECEIVING"), std::string::npos) << screen_text(frames);
  ASSERT_TRUE(send_up(B({0, 0})));  // a heartbeat is passed over
  ASSERT_TRUE(send_up(cat(B({0, 13}), T("GK\x05" "013hello"))));
  frames = read_screen(t);
  EXPECT_NE(screen_text(frames).find("You typed \"hello\" (K, key 013)"), std::string::npos) << screen_text(frames);
  ASSERT_TRUE(send_up(cat(B({0, 12}), T("GK\x04" "013QUIT"))));
  frames = read_screen(t);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], B({'L', 0}));
  ::close(t);
  host.join();
}
