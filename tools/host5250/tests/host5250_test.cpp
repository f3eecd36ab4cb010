// Tests of host5250: the telnet stream decoder and record framing, the
// scenario parser and patterns (with random-input runs), and the committed
// scenarios played by the host program against the test terminal of
// mirror_terminal.cpp, including runs that must fail with a diff.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "host5250.h"
#include "mirror_terminal.h"

using namespace host5250;

// POSIX leaves it to the program to declare this; play() passes it on so that the host inherits
// the test's environment.
extern char** environ;

namespace {

// Feeds the bytes to a fresh decoder in chunks of `piece`, or all at once when it is 0, and
// returns the events in order. The step must not be 0, or the loop would not advance.
std::vector<WireEvent> decode(const Bytes& in, size_t piece = 0) {
  WireDecoder d;
  std::vector<WireEvent> ev;
  if (piece == 0) piece = in.size() ? in.size() : 1;
  for (size_t i = 0; i < in.size(); i += piece) d.feed(in.data() + i, std::min(piece, in.size() - i), ev);
  return ev;
}

// Reads a whole file; one that cannot be opened comes back as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

// ------------------------------------------------------------ wire

TEST(Wire, RecordsOptionsAndSubnegotiationsInAnyPieces) {
  // WILL TTYPE, SB TTYPE IS "IBM" SE, a record with FF FF inside, NOP,
  // a second record, half of a third.
  Bytes in{0xFF, 0xFB, 24, 0xFF, 0xFA, 24, 0, 'I', 'B', 'M', 0xFF, 0xF0, 0x00, 0xFF, 0xFF, 0x01,
           0xFF, 0xEF, 0xFF, 0xF1, 0x02, 0xFF, 0xEF, 0x03};
  // A piece of 1 cuts through each two-byte telnet sequence, so the decoder has to carry its state
  // from one feed to the next; 0 gives the stream in one go as the reference case.
  for (size_t piece : {0, 1, 2, 3, 5}) {
    auto ev = decode(in, piece);
    // The lone 03 at the end has no end-of-record mark, so it must not produce a sixth event.
    ASSERT_EQ(ev.size(), 5u) << "piece " << piece;
    EXPECT_EQ(ev[0].kind, WireEvent::Option);
    EXPECT_EQ(ev[0].verb, tn::WILL);
    EXPECT_EQ(ev[0].option, 24);
    EXPECT_EQ(ev[1].kind, WireEvent::Subneg);
    EXPECT_EQ(ev[1].data, (Bytes{24, 0, 'I', 'B', 'M'}));
    EXPECT_EQ(ev[2].kind, WireEvent::Record);
    // FF FF on the wire is one data byte FF.
    EXPECT_EQ(ev[2].data, (Bytes{0x00, 0xFF, 0x01}));
    EXPECT_EQ(ev[3].kind, WireEvent::Command);
    EXPECT_EQ(ev[3].verb, tn::NOP);
    EXPECT_EQ(ev[4].data, (Bytes{0x02}));
  }
}

TEST(Wire, FramingDoublesEveryFFAndRoundTrips) {
  Bytes r = make_record(3, 0, Bytes{0xFF, 0x11, 0xFF, 0xFF});
  Bytes f = frame_record(r);
  // The three FF data bytes each add one byte and the closing FF EF adds two; the header holds no
  // FF of its own.
  EXPECT_EQ(f.size(), r.size() + 3 + 2);
  EXPECT_EQ((Bytes(f.end() - 2, f.end())), (Bytes{0xFF, 0xEF}));
  auto ev = decode(f, 1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].data, r);
  // An empty string from header_problem means that the header is well formed.
  EXPECT_EQ(header_problem(r), "");
}

TEST(Wire, OverlongUnitsGiveOneErrorAndStayBounded) {
  // The oversized record arrives over many feeds, yet it must raise a single error. Its own FF EF
  // then ends the skipping, so that 01 is read as a new record.
  Bytes big(70000, 0x40);
  big.insert(big.end(), {0xFF, 0xEF, 0x01, 0xFF, 0xEF});
  auto ev = decode(big, 4096);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind, WireEvent::Error);
  EXPECT_EQ(ev[1].kind, WireEvent::Record);  // the stream goes on after the bad record
  EXPECT_EQ(ev[1].data, (Bytes{0x01}));

  // The same rule for a subnegotiation: 5000 bytes of content give one error and no Subneg event.
  Bytes sb{0xFF, 0xFA, 39};
  sb.insert(sb.end(), 5000, 'x');
  sb.insert(sb.end(), {0xFF, 0xF0});
  ev = decode(sb);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, WireEvent::Error);
}

TEST(Wire, HeaderProblems) {
  struct Case {
    Bytes rec;
    // Part of the expected message; an empty string marks the well-formed header that the other
    // cases each change in one respect.
    const char* contains;
  } cases[] = {
      {{0x00, 0x0A, 0x12, 0xA0, 0, 0, 4, 0, 0, 3}, ""},
      {{0x00, 0x0A, 0x12, 0xA0, 0, 0, 4, 0, 0}, "shorter than"},
      {{0x00, 0x0B, 0x12, 0xA0, 0, 0, 4, 0, 0, 3}, "length field says 11"},
      {{0x00, 0x0A, 0x12, 0xA1, 0, 0, 4, 0, 0, 3}, "12A1"},
      {{0x00, 0x0A, 0x12, 0xA0, 0, 0, 9, 0, 0, 3}, "variable header length 9"},
      {{0x00, 0x0A, 0x12, 0xA0, 0, 0, 3, 0, 0, 3}, "variable header length 3"},
  };
  for (auto& c : cases) {
    std::string p = header_problem(c.rec);
    // The empty case needs a branch of its own, because searching for an empty string succeeds in
    // any message.
    if (!*c.contains)
      EXPECT_EQ(p, "");
    else
      EXPECT_NE(p.find(c.contains), std::string::npos) << p;
  }
}

TEST(Wire, RandomStreamsNeverBreakTheBounds) {
  // With a fixed seed mt19937 gives the same sequence in each run, so a failing stream can be
  // reproduced.
  std::mt19937 rng(5250);
  for (int iter = 0; iter < 3000; ++iter) {
    Bytes in(rng() % 600);
    // Mostly telnet-ish bytes so that every state is visited.
    for (auto& b : in) {
      // Of eight draws, three on average give FF, one a code from EF to FE, where the telnet
      // commands lie, and four an arbitrary byte.
      unsigned k = rng() % 8;
      b = k < 3 ? 0xFF : k == 3 ? static_cast<uint8_t>(0xEF + rng() % 16) : static_cast<uint8_t>(rng());
    }
    WireDecoder d;
    std::vector<WireEvent> ev;
    size_t i = 0;
    while (i < in.size()) {
      size_t n = 1 + rng() % 40;
      n = std::min(n, in.size() - i);
      d.feed(in.data() + i, n, ev);
      i += n;
    }
    for (auto& e : ev) {
      EXPECT_LE(e.data.size(), rec::MAX_RECORD);
      // The result is dropped on purpose: the call only has to cope with records of any content
      // and length.
      if (e.kind == WireEvent::Record) (void)header_problem(e.data);
    }
    EXPECT_LE(d.pending(), rec::MAX_RECORD);
  }
}

// ------------------------------------------------------------ scenarios

TEST(Scenario, RecordTextPatternsAndCaptures) {
  std::string err;
  auto sc = parse_scenario(
      "# comment\n"
      "terminal-type IBM-5251-11\n"
      "record put-get flags=0400 04 11 \"Ab 1\" # trailing comment\n"
      "send 000A12A0 00000400 000A\n"
      "expect-record ?? flags=?? 0x01 ?? *img\n"
      "record restore 04 12 $img\n"
      "expect-aid 0xF1\n"
      "expect-opcode cancel-invite\n"
      "terminal press \"Enter\"\n",
      err);
  ASSERT_TRUE(sc) << err;
  EXPECT_EQ(sc->terminal_type, "IBM-5251-11");
  // Nine lines give seven steps, since the comment adds none and terminal-type is a setting.
  ASSERT_EQ(sc->steps.size(), 7u);
  const Step& r = sc->steps[0];
  EXPECT_EQ(r.kind, Step::Record);
  EXPECT_EQ(r.opcode, 3);
  EXPECT_EQ(r.flags, 0x0400);
  ASSERT_EQ(r.pieces.size(), 1u);
  // The hex and the quoted text end up in one piece: 04 11, then "Ab 1" in EBCDIC.
  EXPECT_EQ(r.pieces[0].bytes, (Bytes{0x04, 0x11, 0xC1, 0x82, 0x40, 0xF1}));
  EXPECT_EQ(sc->steps[1].pieces[0].bytes, (Bytes{0, 0x0A, 0x12, 0xA0, 0, 0, 4, 0, 0, 0x0A}));
  const Step& e = sc->steps[2];
  // Both wildcards are stored as -1.
  EXPECT_EQ(e.opcode, -1);
  EXPECT_EQ(e.flags, -1);
  EXPECT_EQ(e.pattern.bytes, (std::vector<int>{1, -1}));
  EXPECT_TRUE(e.pattern.tail);
  EXPECT_EQ(e.pattern.capture, "img");
  // The literal 04 12 is piece 0, so the reference to the kept tail is piece 1.
  EXPECT_EQ(sc->steps[3].pieces[1].ref, "img");
  EXPECT_EQ(sc->steps[4].n, 0xF1);
  EXPECT_EQ(sc->steps[5].n, 10);
  EXPECT_EQ(sc->steps[6].kind, Step::Note);
}

TEST(Scenario, EnvironmentVariablesKeepTheirKind) {
  // RFC 1572's well-known names are VARs, everything else (RFC 4777's
  // DEVNAME) a USERVAR, unless the line names the kind.
  std::string err;
  auto sc = parse_scenario("expect-env DEVNAME=HHT1\nexpect-env USER=QUSER\nexpect-env VAR DEVNAME=X\n", err);
  ASSERT_TRUE(sc) << err;
  ASSERT_EQ(sc->expect_env.size(), 3u);
  EXPECT_EQ(sc->expect_env[0], (std::pair<std::string, std::string>{"USERVAR DEVNAME", "HHT1"}));
  EXPECT_EQ(sc->expect_env[1], (std::pair<std::string, std::string>{"VAR USER", "QUSER"}));
  EXPECT_EQ(sc->expect_env[2], (std::pair<std::string, std::string>{"VAR DEVNAME", "X"}));
  // No new-environ line was given: expect-env switches the option on by itself.
  EXPECT_TRUE(sc->new_environ);
}

TEST(Scenario, MistakesAreReportedWithTheirLine) {
  struct Case {
    const char* text;
    // The start of the message including the line number, so each case checks the position as well
    // as the wording.
    const char* error;
  } cases[] = {
      {"send 0\n", "1: '0' is not hex"},
      {"\n\nbogus 1\n", "3: unknown keyword"},
      {"send \"open\n", "1: text without a closing quote"},
      {"expect 01 * 02\n", "1: '*' must end"},
      {"record restore $nothing\n", "1: no earlier expectation keeps"},
      {"split 0\nsend 01\n", "1: split takes one number from 1"},
      {"pair\nsend 01\nexpect 01\n", "1: pair must be followed by two records"},
      {"split 4\n", "1: split must be followed by a record"},
      {"ibmrseed 0102\n", "1: ibmrseed takes 8 bytes"},
      {"expect-env =x\n", "1: expect-env takes [VAR|USERVAR] NAME=VALUE"},
      {"record 300 00\n", "1: record takes an opcode"},
      {"record 3 flags=12 00\n", "1: flags= takes 4 hex digits"},
      {"expect-aid 256\n", "1: expect-aid takes one number"},
      {"timeout 0\n", "1: timeout takes one number from 1"},
  };
  for (auto& c : cases) {
    std::string err;
    auto sc = parse_scenario(c.text, err);
    EXPECT_FALSE(sc) << c.text;
    // rfind from position 0 finds the text only at the very start, which makes this a prefix test.
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.text << " -> " << err;
  }
}

TEST(Scenario, PatternMatching) {
  Pattern p;
  p.bytes = {0x00, -1, 0x12};
  EXPECT_TRUE(match(p, {0x00, 0x77, 0x12}).ok);
  auto m = match(p, {0x00, 0x77, 0x13});
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.at, 2u);
  m = match(p, {0x00, 0x77, 0x12, 0x01});
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.at, 3u);
  // The record ends after one byte, so the difference is at index 1, where the second pattern byte
  // should be.
  m = match(p, {0x00});
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.at, 1u);
  p.tail = true;
  EXPECT_TRUE(match(p, {0x00, 0x77, 0x12, 0x01, 0x02}).ok);
  // A tail may be empty: `*` accepts zero further bytes.
  EXPECT_TRUE(match(p, {0x00, 0x77, 0x12}).ok);
  EXPECT_EQ(pattern_text(p), "00 ?? 12 *");
}

TEST(Scenario, EbcdicTextAndTerminalTypes) {
  EXPECT_EQ(ascii_to_ebcdic('A'), 0xC1);
  EXPECT_EQ(ascii_to_ebcdic('z'), 0xA9);
  EXPECT_EQ(ascii_to_ebcdic('0'), 0xF0);
  EXPECT_EQ(ascii_to_ebcdic(' '), 0x40);
  EXPECT_EQ(ascii_to_ebcdic('.'), 0x4B);
  // The round trip over all 95 printable characters also shows that no code occurs twice in the
  // table.
  for (int c = 0x20; c < 0x7F; ++c) EXPECT_EQ(ebcdic_to_ascii(ascii_to_ebcdic(static_cast<char>(c))), c);
  EXPECT_TRUE(is_5250_terminal_type("IBM-3179-2"));
  EXPECT_TRUE(is_5250_terminal_type("ibm-5555-c01"));
  // The IBM- prefix alone is not enough; the whole name has to be in the list.
  EXPECT_FALSE(is_5250_terminal_type("IBM-3278-2"));
  EXPECT_FALSE(is_5250_terminal_type("VT100"));
}

TEST(Scenario, CommittedScenariosParse) {
  const char* dir = std::getenv("HOST5250_SCENARIOS");
  // The assertion ends the test here, because a null `dir` could not be turned into a std::string
  // below.
  ASSERT_NE(dir, nullptr);
  // The last three names are only parsed here; they are not among those the Scenarios suite below
  // plays.
  for (const char* n : {"signon", "sysreq", "write-error-code", "help", "attention", "query",
                        "clear-unit-alternate", "segments", "iac", "new-environ", "typing-after-window-move",
                        "thick-e2e", "signon-formatted-menu", "signon-menu-qty"}) {
    std::string err;
    EXPECT_TRUE(parse_scenario(slurp(std::string(dir) + "/" + n + ".scn"), err)) << n << ": " << err;
  }
}

TEST(Scenario, RandomTextNeverCrashesTheParser) {
  // Valid words are mixed with broken ones, such as an unclosed quote, a bare 0x and a number too
  // large for any integer type, so that both good and bad lines occur.
  const char* words[] = {"send", "record", "expect", "expect-record", "pair", "split", "sleep", "timeout",
                         "close", "expect-aid", "expect-opcode", "??", "*", "*x", "$x", "\"ab", "\"c\"",
                         "0x", "FF", "123", "flags=", "flags=0400", "#", "ibmrseed", "expect-env", "a=b",
                         "put-get", "\n", "\n", "\n", "-1", "99999999999999999999"};
  std::mt19937 rng(16);
  for (int iter = 0; iter < 3000; ++iter) {
    std::string text;
    int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) {
      text += words[rng() % (sizeof words / sizeof *words)];
      // One time in three no blank follows, which runs words together into tokens like "sendFF".
      text += rng() % 3 ? " " : "";
    }
    std::string err;
    auto sc = parse_scenario(text, err);
    // Either outcome is fine for random text; the one rule is that a refusal comes with a message.
    if (!sc) {
      EXPECT_FALSE(err.empty());
    }
  }
}

// ------------------------------------------------------------ the host program

namespace {

struct HostRun {
  // Stays -1 when the host was never started, a value that no finished process yields in play().
  int exit_code = -1;
  std::string out, err;
  MirrorResult mirror;
};

// Starts host5250 on a free loopback port with `args` and the scenario,
// plays the mirror against it, and collects the host's exit status and
// output. Everything is bounded: a host that does not end is killed.
// With an empty scenario the mirror is the script itself and the host (a
// demo) is stopped once the script is done.
HostRun play(const std::string& scenario, const std::string& mirror, std::vector<std::string> args = {}) {
  HostRun run;
  const char* host = std::getenv("HOST5250");
  const char* sdir = std::getenv("HOST5250_SCENARIOS");
  const char* mdir = std::getenv("HOST5250_MIRRORS");
  if (!host || !sdir || !mdir) {
    run.err = "environment not set";
    return run;
  }
  // Port 0 lets the system pick a free port, which the host then prints as its first line.
  std::vector<std::string> argv{host, "--port", "0", "--accept-timeout", zeltest::patience_text()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!scenario.empty()) argv.push_back(std::string(sdir) + "/" + scenario + ".scn");
  // These pointers lead into the strings of `argv`, so that vector must not change until the spawn
  // is done. The list has to end with a null pointer.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int out[2], err[2];
  if (::pipe(out) || ::pipe(err)) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child gets the write ends as its stdout and stderr and closes the read ends, which belong
  // to the test.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, host, &fa, nullptr, cargv.data(), environ);
  // The parent's write ends are closed next: a reader sees end of file only when no write end is
  // open, and the joins at the end of play() wait for that.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    run.err = "spawn failed";
    return run;
  }
  // Collects the host's output in the background so its pipes never fill.
  auto reader = [](int fd, std::string* into) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      into->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  };
  std::string outbuf;
  // From here until its join the thread owns `run.err`, so nothing else may touch that string in
  // between.
  std::thread terr(reader, err[0], &run.err);
  // The port comes first on stdout.
  int port = 0;
  auto deadline = std::chrono::steady_clock::now() + zeltest::patience();
  while (std::chrono::steady_clock::now() < deadline && outbuf.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    // The short poll brings control back to the deadline test even if the host prints nothing.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    outbuf.append(buf, static_cast<size_t>(n));
  }
  // Without a match `port` keeps its 0, and the mirror is then not run.
  std::sscanf(outbuf.c_str(), "listening on %d", &port);
  // Started only now, so that it does not compete with the loop above for the first line.
  std::thread tout(reader, out[0], &run.out);
  if (port > 0)
    run.mirror = run_mirror(scenario.empty() ? mirror : slurp(std::string(mdir) + "/" + mirror + ".mirror"), port);
  else
    run.mirror = {false, "no port from the host", {}};
  // The child has not been waited for yet, so its pid still belongs to it even if it has already
  // ended.
  if (scenario.empty()) ::kill(pid, SIGTERM);

  int status = 0;
  auto end = std::chrono::steady_clock::now() + zeltest::patience();
  for (;;) {
    // WNOHANG returns at once, which lets the loop keep its own time limit; waitpid alone would
    // block for as long as the host runs.
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The readers end once the host is gone and its pipe ends are closed, so joining comes after the
  // wait. Only then may their strings be read.
  terr.join();
  tout.join();
  // Puts the part read while looking for the port back in front of the rest.
  run.out = outbuf + run.out;
  // Follows the shell's convention for death by signal: SIGKILL, number 9, gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

class Scenarios : public ::testing::TestWithParam<const char*> {};

TEST_P(Scenarios, HostAndTerminalAgree) {
  // A scenario and the mirror script that answers it share one name, so one parameter selects
  // both.
  HostRun r = play(GetParam(), GetParam());
  EXPECT_TRUE(r.mirror.ok) << r.mirror.error << "\nhost stderr:\n" << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(std::string(GetParam()) + ".scn: passed"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Committed, Scenarios,
                         ::testing::Values("signon", "sysreq", "write-error-code", "help", "attention", "query",
                                           "clear-unit-alternate", "segments", "iac", "new-environ",
                                           "typing-after-window-move"),
                         [](const auto& info) {
                           std::string n = info.param;
                           // GoogleTest does not accept '-' in a test name, so "write-error-code"
                           // becomes "write_error_code".
                           for (auto& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

TEST(HostFailures, WrongBytesFailWithADiff) {
  struct Case {
    const char* scenario;
    const char* mirror;
    std::vector<std::string> args;
    // Each of these must occur in the host's stderr. For the wrong byte that includes the marker
    // line: 12 columns before the first byte and three for each of the 34 bytes before the wrong
    // one make 114 blanks, then ^^.
    std::vector<std::string> in_stderr;
  } cases[] = {
      {"signon", "signon-wrong-byte", {},
       {"signon.scn line 11: inbound record 1 differs: byte 34 is F3, expected F2",
        "expected: ?? ?? 12 A0 ?? ?? 04 00 00 ?? ?? ?? F1 11 06 24 D6", "got:      00 23 12 A0 00 00 04 00 00 03 06 24 F1",
        "\n" + std::string(12 + 34 * 3, ' ') + "^^\n"}},
      {"signon", "signon-bad-length", {}, {"length field says 36 bytes, the record has 35"}},
      {"signon", "signon-vt100", {}, {"negotiation: terminal type 'VT100' is not accepted"}},
      {"signon", "signon-silent", {"--timeout", "300"}, {"line 11: no inbound record 1 within 300 ms"}},
      {"query", "query-wrong-length", {}, {"query.scn line 10: inbound record 1 differs: byte 14 is 3B, expected 3A"}},
      {"new-environ", "new-environ-wrong-device", {}, {"NEW-ENVIRON: USERVAR DEVNAME is 'HHT00002', expected 'HHT00001'"}},
      {"new-environ", "new-environ-wrong-kind", {},
       {"NEW-ENVIRON: the terminal sent DEVNAME as VAR; it must come as USERVAR"}},
  };
  for (auto& c : cases) {
    HostRun r = play(c.scenario, c.mirror, c.args);
    // Exit code 1 is the host's own verdict, as distinct from -1 for not started and 128 or more
    // for a signal.
    EXPECT_EQ(r.exit_code, 1) << c.mirror << "\n" << r.err;
    EXPECT_NE(r.out.find("FAILED"), std::string::npos) << c.mirror << "\n" << r.out;
    for (auto& s : c.in_stderr) EXPECT_NE(r.err.find(s), std::string::npos) << c.mirror << ": no '" << s << "' in\n" << r.err;
  }
}

// The script's data is EBCDIC: C4 C5 D4 D6 is DEMO and F9 F0 is 90, while the awaited bytes spell
// "Sign On" and "Main Menu". The first two bytes of each record are its length, so 00 14 announces
// 20 bytes and has to follow any change to the data.
TEST(HostDemo, SignOnMenuAndSignOff) {
  // Sign On screen; user DEMO and Enter; the main menu; option 90 signs off.
  const std::string script =
      "recv-contains E2 89 87 95 40 D6 95\n"
      "send 00 14 12 A0 00 00 04 00 00 03 06 35 F1 11 06 35 C4 C5 D4 D6\n"
      "recv-contains D4 81 89 95 40 D4 85 95 A4\n"
      "send 00 12 12 A0 00 00 04 00 00 03 15 08 F1 11 15 08 F9 F0\n"
      "wait-close\n";
  HostRun r = play("", script, {"--demo"});
  EXPECT_TRUE(r.mirror.ok) << r.mirror.error << "\n" << r.err;
  // The demo has to be still running when the script is done, so that it ends by the SIGTERM
  // play() sends: 128 + 15 = 143.
  EXPECT_EQ(r.exit_code, 128 + SIGTERM);
}
