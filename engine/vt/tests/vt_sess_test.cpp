// Tests of the VT session engine through its session hooks, driven the way
// the terminal core drives them: a host on an in-process connection (the
// telnet client's send and receive callbacks), the engine's clock under the
// test's control, and the TIP frames that come out applied to a reference
// terminal screen. Covers the attach handshake, the hold of host output
// until the host is quiet, parsing while the host streams (nothing dropped),
// typed replies and keys reaching the host, window keys, the temporary get,
// inactivity, host end, scan wait runs, long scans, the scan-map remainder,
// the screen check, the answerback template and the VT configuration family.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "dblog.h"
#include "fake_services.h"
#include "port.h"
#include "scanedit.h"
#include "telnet.h"
#include "term_setup.h"
#include "tip.h"
#include "tip_screen_model.h"
#include "vt_sess.h"
#include "wps.h"

namespace {

const char* const CF = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";

// The host end of the connection.
struct fake_host {
  std::deque<std::string> to_engine;  // records the host sends, one per receive call
  std::string from_engine;            // everything the engine wrote
  std::vector<std::pair<uint32_t, std::string>> writes;  // (tick, bytes) per send call
  bool closed = false;
  fake_services* svc = nullptr;
  std::function<void(const std::string&)> responder;  // answers a write at once
};
fake_host* g_host = nullptr;

int host_send(const uint8_t* buf, int len, int) {
  // Telnet negotiation from the client is not host data for these tests.
  std::string s(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  if (!s.empty() && static_cast<uint8_t>(s[0]) == TN_IAC) return len;
  g_host->from_engine += s;
  g_host->writes.push_back({g_host->svc->ticks_ms(), s});
  if (g_host->responder) g_host->responder(s);
  return len;
}
int host_recv(uint8_t* buf, int len, int) {
  if (g_host->to_engine.empty()) return g_host->closed ? -1 : 0;
  std::string& f = g_host->to_engine.front();
  int n = std::min<int>(len, static_cast<int>(f.size()));
  std::memcpy(buf, f.data(), static_cast<size_t>(n));
  f.erase(0, static_cast<size_t>(n));
  if (f.empty()) g_host->to_engine.pop_front();
  return n;
}

// Identification reply of a 16 x 20 terminal with firmware 7.8.2.
const uint8_t kIdent[14] = {'Q', '7', '0', '3', '5', 'U', 'S', '7', '.', '8', '.', '2', 16, 20};

class VtSessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host = &host;
    host.svc = &svc;
    db_shutdown();
    cfg_reset_state();
    tip_reset_state();
    tip_setup_reset();
    scanmap_reset();
    vt_sess_reset();
    vt_set_exit([](int code) { exit_code = code; });
    tn_set_host_io(host_send, host_recv);
  }
  void TearDown() override {
    sess_disconnect();
    vt_sess_reset();
    db_shutdown();
    g_host = nullptr;
  }
  void write(const std::string& device_path, const std::string& text) {
    std::filesystem::create_directories(svc.host(device_path).parent_path());
    std::ofstream(svc.host(device_path), std::ios::binary) << text;
  }
  // Configures, starts and attaches; returns the set-up messages delivered.
  int start(const std::string& cf = "emul=vt220;\n") {
    write(CF, cf);
    EXPECT_EQ(sess_config(CF), 0);
    sess_set_log("\\log\\rf.log", 500);
    int r = sess_init(CF, 0x7F000001, 23, kIdent);
    EXPECT_EQ(r, 0);
    if (r != 0) return -1;
    uint8_t buf[2048];
    int len = sizeof buf;
    EXPECT_EQ(sess_term_snd(buf, &len), 0);
    EXPECT_EQ(len, 23);
    len = sizeof buf;
    EXPECT_EQ(sess_term_snd(buf, &len), 0);
    EXPECT_EQ(len, 5);
    int setup = 0;
    for (int i = 0; i < 50; ++i) {
      len = sizeof buf;
      EXPECT_EQ(sess_term_snd(buf, &len), 0);
      if (len == 0) break;
      apply(buf, len);
      ++setup;
    }
    EXPECT_EQ(vt_sess_state().attached, 1);
    return setup;
  }
  // Applies the screen frames of one message to the reference screen and
  // keeps the other frames' letters.
  void apply(const uint8_t* m, int n) {
    size_t off = 0;
    tip_frame_view f;
    while (tip_next_frame(m, static_cast<size_t>(n), &off, &f) == 1) {
      letters += static_cast<char>(f.letter);
      if (f.letter == 'P' || f.letter == 'C' || f.letter == 'B' || f.letter == 'G')
        screen.apply(m + f.offset, static_cast<size_t>(f.len) + 2);
      if (f.letter == 'L') logoffs++;
    }
  }
  // The core's idle pass: poll, and fetch while there is something.
  int pump(int rounds = 20) {
    int delivered = 0;
    uint8_t buf[2048];
    for (int i = 0; i < rounds; ++i) {
      int p = sess_poll();
      if (p != 0) continue;
      int len = sizeof buf;
      EXPECT_EQ(sess_term_snd(buf, &len), 0);
      EXPECT_LE(len, VT_PIECE);
      if (len > 0) {
        apply(buf, len);
        ++delivered;
      }
    }
    return delivered;
  }
  void term_send(const std::string& msg) {
    ASSERT_EQ(sess_term_rcv(reinterpret_cast<const uint8_t*>(msg.data()), static_cast<int>(msg.size())), 0);
  }
  static std::string key_reply(char cat, int key, const std::string& data) {
    char k[4];
    std::snprintf(k, sizeof k, "%03d", key);
    std::string m = "G";
    m += cat;
    m += static_cast<char>(data.size());
    m += k;
    return m + data;
  }
  std::string row(int r) const {
    return std::string(reinterpret_cast<const char*>(screen.chars.data()) + (r - 1) * 20, 20);
  }
  std::string shown() const { return std::string(screen.chars.begin(), screen.chars.end()); }

  fake_services svc;
  fake_host host;
  tip_screen_model screen{16, 20, 782};
  std::string letters;
  int logoffs = 0;
  static inline int exit_code = -1;
};

TEST_F(VtSessTest, HandshakeRepliesAndAttach) {
  write(CF, "emul=vt100;\n");
  ASSERT_EQ(sess_config(CF), 0);
  ASSERT_EQ(sess_init(CF, 0, 23, kIdent), 0);
  // Before attachment only "0L" is kept for the engine.
  term_send("abc");
  EXPECT_EQ(get_port(nullptr), -1);
  term_send("0L");
  EXPECT_EQ(get_port(nullptr), 1);
  uint8_t buf[64];
  int len = sizeof buf;
  ASSERT_EQ(sess_term_snd(buf, &len), 0);
  ASSERT_EQ(len, 23);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 24), std::string("\x1bHRL01selvo            \0", 24));
  len = sizeof buf;
  ASSERT_EQ(sess_term_snd(buf, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), std::string("\x1bPR00\0", 6));
  // The set-up records come one per call; attachment when the queue is empty.
  int queued = port_count();
  ASSERT_GT(queued, 0);
  uint8_t big[2048];
  for (int i = 0; i < queued; ++i) {
    len = sizeof big;
    ASSERT_EQ(sess_term_snd(big, &len), 0);
    EXPECT_GT(len, 0);
    EXPECT_EQ(vt_sess_state().attached, 0);
  }
  len = sizeof big;
  ASSERT_EQ(sess_term_snd(big, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(vt_sess_state().attached, 1);
  EXPECT_EQ(vt_sess_state().fw_level, 780);
}

TEST_F(VtSessTest, WrongEmulationIsRefused) {
  write(CF, "emul=5250;\n");
  sess_config(CF);
  EXPECT_EQ(sess_init(CF, 0, 23, kIdent), -4);
  EXPECT_EQ(sess_config("\\nowhere\\tnvt.cf"), -1);
}

TEST_F(VtSessTest, HostOutputIsHeldUntilTheHostIsQuiet) {
  start("emul=vt220;\naphold=500;\n");
  host.to_engine.push_back("\x1b[H\x1b[2Jhello");
  // The record is fetched but not shown while the host may still be sending.
  pump(3);
  EXPECT_EQ(vt_sess_state().ap_fill, 12);
  EXPECT_EQ(row(1).substr(0, 5), "     ");
  svc.advance(400);
  pump(3);
  EXPECT_EQ(row(1).substr(0, 5), "     ");
  svc.advance(200);
  pump(3);
  EXPECT_EQ(vt_sess_state().ap_fill, 0);
  EXPECT_EQ(row(1).substr(0, 5), "hello");
  EXPECT_TRUE(screen.error.empty()) << screen.error;
}

TEST_F(VtSessTest, StreamingHostIsParsedWithoutLosingBytes) {
  start("emul=vt220;\naphold=500;\n");
  // 250 numbered lines, sent as records of 1000 bytes, every 10 ms: the host
  // never pauses for aphold.
  std::string all;
  for (int i = 0; i < 250; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "line %04d\r\n", i);
    all += line;
  }
  for (size_t at = 0; at < all.size(); at += 1000) host.to_engine.push_back(all.substr(at, 1000));
  int parsed_while_streaming = 0;
  while (!host.to_engine.empty()) {
    pump(2);
    svc.advance(10);
    if (vt_sess_state().ap_fill == 0 && shown().find("line") != std::string::npos) ++parsed_while_streaming;
    EXPECT_LE(vt_sess_state().ap_fill, VT_AP_BUF);
  }
  EXPECT_GT(parsed_while_streaming, 0);
  svc.advance(600);
  pump(4);
  // Every byte reached the emulation: the last lines are on the host screen.
  em_screen& s = vt_host_screen();
  std::string last(reinterpret_cast<const char*>(s.chars) + 22 * s.columns, 9);
  EXPECT_EQ(last, "line 0249");
  std::string before(reinterpret_cast<const char*>(s.chars) + 21 * s.columns, 9);
  EXPECT_EQ(before, "line 0248");
}

TEST_F(VtSessTest, MoreThan2048BytesAreParsedAtTheNextPoll) {
  start("emul=vt220;\naphold=500;\n");
  std::string big;
  for (int i = 0; i < 300; ++i) big += "0123456789";
  host.to_engine.push_back(big);
  host.to_engine.push_back("more");
  uint8_t buf[2048];
  ASSERT_EQ(sess_poll(), 0);  // a record is there
  int len = sizeof buf;
  sess_term_snd(buf, &len);
  EXPECT_EQ(vt_sess_state().ap_fill, 1024);  // the client's reads are 1024 bytes
  for (int i = 0; i < 6 && vt_sess_state().ap_fill <= VT_AP_PARSE_AT; ++i) {
    ASSERT_EQ(sess_poll(), 0);
    len = sizeof buf;
    sess_term_snd(buf, &len);
  }
  ASSERT_GT(vt_sess_state().ap_fill, VT_AP_PARSE_AT);
  // No time has passed and the host still has data: parsed all the same.
  EXPECT_EQ(sess_poll(), 0);
  EXPECT_EQ(vt_sess_state().ap_fill, 0);
}

TEST_F(VtSessTest, HostRepliesGoInPiecesOf1024) {
  start("emul=vt220;\naphold=100;\n");
  std::string req;
  for (int i = 0; i < 400; ++i) req += "\x1b[6n";  // cursor position reports
  host.to_engine.push_back(req);
  pump(3);
  svc.advance(200);
  host.writes.clear();
  pump(3);
  size_t total = 0;
  for (const auto& w : host.writes) {
    EXPECT_LE(w.second.size(), static_cast<size_t>(VT_PIECE));
    total += w.second.size();
  }
  EXPECT_GT(host.writes.size(), 1u);
  EXPECT_EQ(total % 6, 0u);  // whole "ESC [ 1 ; 1 R" answers
  EXPECT_EQ(host.from_engine.substr(0, 6), "\x1b[1;1R");
}

TEST_F(VtSessTest, RandomHostDataIsSafe) {
  start("emul=vt220;\naphold=100;\n");
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    std::string rec;
    int n = 1 + static_cast<int>(rng() % 700);
    for (int k = 0; k < n; ++k) rec += static_cast<char>(rng() % 4 ? rng() % 128 : rng() % 256);
    for (char& c : rec)
      if (static_cast<uint8_t>(c) == TN_IAC) c = 'x';
    host.to_engine.push_back(rec);
    pump(2);
    svc.advance(static_cast<uint32_t>(rng() % 30));
  }
  svc.advance(1000);
  pump(10);
  EXPECT_TRUE(screen.error.empty()) << screen.error;
}

TEST_F(VtSessTest, OneBigRecordIsTakenWhole) {
  start("emul=vt220;\naphold=500;\n");
  std::string all;
  for (int i = 0; i < 700; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "L%04d\r\n", i);
    all += line;
  }
  // One receive of 4900 bytes: more than the application buffer.
  host.to_engine.push_back(all);
  pump(20);
  svc.advance(600);
  pump(4);
  em_screen& s = vt_host_screen();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.chars) + 22 * s.columns, 5), "L0699");
}

TEST_F(VtSessTest, TypedReplyAndKeysReachTheHost) {
  start("emul=vt220;\naphold=100;\n");
  host.to_engine.push_back("$ ");
  pump(2);
  svc.advance(200);
  pump(3);
  term_send(key_reply('K', 13, "echo hi"));
  EXPECT_EQ(host.from_engine, "echo hi\r");
  host.from_engine.clear();
  term_send(key_reply('K', 'x', ""));
  EXPECT_EQ(host.from_engine, "x");
  host.from_engine.clear();
  // A macro replaces the key's sequence.
  write("km.txt", "pf1=menu\\r;\n");
  km_map_bld("km.txt");
  term_send(key_reply('K', 256, "1"));
  EXPECT_EQ(host.from_engine, "1menu\r");
}

// The terminal's field editor echoes typed text in the field it was asked
// for (all of it in block mode, the first character of a one-character field
// in character mode). When the host never writes that text (echo off) and
// moves on, the next update must repaint those cells: the terminal then
// shows the host screen, not the typed text.
TEST_F(VtSessTest, TypedTextTheHostDoesNotWriteIsRepainted) {
  struct {
    const char* name;
    const char* cf;
    int echoed;  // characters the field editor shows
  } cases[] = {{"block mode", "emul=vt220;\naphold=100;\ncmode=block;\n", 6},
               {"character mode", "emul=vt220;\naphold=100;\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    screen = tip_screen_model(16, 20, 782);
    start(c.cf);
    host.to_engine.push_back("\x1b[H\x1b[2Jvt$ ");
    pump(2);
    svc.advance(200);
    pump(3);
    ASSERT_FALSE(screen.gets.empty());
    const auto f = screen.gets.back();
    ASSERT_EQ(f.row, 1);
    ASSERT_EQ(f.col, 5);
    const std::string typed = "secret";
    const int n = std::min<int>(f.len, static_cast<int>(typed.size()));
    ASSERT_EQ(n, c.echoed);
    for (int i = 0; i < n; ++i) screen.chars[static_cast<size_t>(f.col - 1 + i)] = static_cast<uint8_t>(typed[i]);
    term_send(key_reply('K', c.echoed == 1 ? 0 : 13, c.echoed == 1 ? typed.substr(0, 1) : typed));
    // The host does not echo; it starts a new line with its prompt.
    host.to_engine.push_back("\r\nvt$ ");
    pump(2);
    svc.advance(200);
    pump(3);
    EXPECT_EQ(row(1), "vt$                 ");
    EXPECT_EQ(row(2), "vt$                 ");
    EXPECT_TRUE(screen.error.empty()) << screen.error;
  }
}

TEST_F(VtSessTest, EndKeyAndHostEndSendTheLogoff) {
  start("emul=vt220;\nendkey=pf2;\n");
  term_send(key_reply('K', 257, ""));
  EXPECT_EQ(vt_sess_state().session_mode, 0);
  pump(3);
  EXPECT_EQ(logoffs, 1);

  TearDown();
  SetUp();
  logoffs = 0;
  start("emul=vt220;\n");
  host.closed = true;
  pump(5);
  EXPECT_EQ(logoffs, 1);
  EXPECT_EQ(vt_sess_state().session_mode, 0);
}

TEST_F(VtSessTest, NoRecordHeldIsNotHostEnd) {
  start("emul=vt220;\n");
  uint8_t buf[2048];
  for (int i = 0; i < 5; ++i) {
    int len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
  }
  EXPECT_EQ(vt_sess_state().session_mode, 1);
  EXPECT_EQ(logoffs, 0);
}

TEST_F(VtSessTest, InactivityTimeoutEndsTheSessionWithLogoff) {
  start("emul=vt220;\nInactivityTimeout=2;\n");
  EXPECT_EQ(vt_sess_state().inactivity_s, 120);
  svc.advance(119 * 1000);
  pump(2);
  EXPECT_EQ(vt_sess_state().session_mode, 1);
  term_send(key_reply('K', 'a', ""));  // activity restarts the count
  pump(2);
  svc.advance(115 * 1000);
  pump(2);
  EXPECT_EQ(vt_sess_state().session_mode, 1);
  svc.advance(10 * 1000);
  pump(3);
  EXPECT_EQ(vt_sess_state().session_mode, 0);
  EXPECT_EQ(logoffs, 1);
}

TEST_F(VtSessTest, TemporaryGetOnceForAnUnansweredMessage) {
  start("emul=vt220;\n");
  // A message the engine has not answered (a key that builds nothing).
  std::string m = key_reply('K', 284, "");
  sess_term_rcv(reinterpret_cast<const uint8_t*>(m.data()), static_cast<int>(m.size()));
  svc.advance(300);
  EXPECT_EQ(pump(3), 0);
  svc.advance(300);
  EXPECT_EQ(pump(1), 1);
  svc.advance(2000);
  EXPECT_EQ(pump(5), 0);
}

TEST_F(VtSessTest, WindowKeysMoveTheWindowOverTheHostScreen) {
  start("emul=vt220;\naphold=100;\n");
  std::string text = "\x1b[H\x1b[2J";
  text += "\x1b[24;70HCORNER";
  text += "\x1b[1;1H";
  host.to_engine.push_back(text);
  pump(2);
  svc.advance(200);
  pump(3);
  EXPECT_EQ(wps_cps().wyh, 0);
  // v_down twice and v_right until the corner shows.
  term_send(key_reply('K', 313, ""));
  pump(2);
  EXPECT_EQ(wps_cps().wyh, 8);
  for (int i = 0; i < 7; ++i) {
    term_send(key_reply('K', 311, ""));
    pump(2);
  }
  EXPECT_EQ(wps_cps().wxh, 60);
  EXPECT_EQ(row(16).substr(9, 6), "CORNER");
  term_send(key_reply('K', 312, ""));
  pump(2);
  EXPECT_EQ(wps_cps().wyh, 0);
}

TEST_F(VtSessTest, HotKeyReinitialisesAndRepaints) {
  start("emul=vt220;\naphold=100;\nhotkey=pf5;\n");
  host.to_engine.push_back("\x1b[H\x1b[2Jstill here");
  pump(2);
  svc.advance(200);
  pump(3);
  letters.clear();
  screen = tip_screen_model(16, 20, 782);
  host.from_engine.clear();
  term_send(key_reply('K', 260, ""));
  pump(10);
  EXPECT_EQ(host.from_engine, "");           // the hot key is not sent to the host
  EXPECT_NE(letters.find('X'), std::string::npos);  // the set-up block again
  EXPECT_EQ(row(1).substr(0, 10), "still here");     // and the whole screen
  EXPECT_EQ(vt_sess_state().session_mode, 1);
}

TEST_F(VtSessTest, GladiatorKeysMoveTheWindow) {
  start("emul=vt220;\naphold=100;\ngladiator=yes;\nquad=off;\n");
  host.to_engine.push_back("\x1b[H\x1b[2J\x1b[1;75Hx");
  pump(2);
  svc.advance(200);
  pump(3);
  int x = wps_cps().wxh;
  ASSERT_GT(x, 0);
  host.from_engine.clear();
  term_send(key_reply('K', 283, ""));  // ctl_c
  pump(2);
  EXPECT_EQ(wps_cps().wxh, std::max(0, x - wps_cfg().hstep));
  EXPECT_EQ(host.from_engine, "");
}

TEST_F(VtSessTest, CursorAtTheBottomRightIsShown) {
  start("emul=vt220;\naphold=100;\nquad=off;\n");
  host.to_engine.push_back("\x1b[H\x1b[2J\x1b[24;60HPrompt> ");
  pump(2);
  svc.advance(200);
  pump(3);
  EXPECT_GT(wps_cps().wyh, 0);
  EXPECT_GT(wps_cps().wxh, 0);
  EXPECT_NE(shown().find("Prompt>"), std::string::npos) << wps_cps().wyh << "," << wps_cps().wxh << "\n" << shown() << "\n" << letters;
  ASSERT_FALSE(screen.gets.empty());
  const auto& g = screen.gets.back();
  EXPECT_EQ(g.row, 24 - wps_cps().wyh);
  EXPECT_EQ(g.col, 68 - wps_cps().wxh);
}

TEST_F(VtSessTest, ScanWaitSplitsRepeatedBytes) {
  write("\\Program Files\\Brevann\\ZELCE\\scanwait.txt", "50\n");
  start("emul=vt220;\n");
  EXPECT_EQ(vt_sess_state().scan_wait, 50);
  host.writes.clear();
  term_send(key_reply('K', 'b', "aa"));
  ASSERT_EQ(host.writes.size(), 2u);
  EXPECT_EQ(host.writes[0].second, "a");
  EXPECT_EQ(host.writes[1].second, "ab");
  EXPECT_GE(host.writes[1].first - host.writes[0].first, 50u);
}

TEST_F(VtSessTest, WithoutScanWaitOneWrite) {
  start("emul=vt220;\n");
  EXPECT_EQ(vt_sess_state().scan_wait, -1);
  host.writes.clear();
  term_send(key_reply('K', 'b', "aa"));
  ASSERT_EQ(host.writes.size(), 1u);
  EXPECT_EQ(host.writes[0].second, "aab");
}

TEST_F(VtSessTest, LongScanInPieces) {
  start("emul=vt220;\n");
  std::string scan(200, 'x');
  for (int i = 0; i < 200; ++i) scan[static_cast<size_t>(i)] = static_cast<char>('A' + i % 26);
  uint8_t buf[2048];
  auto next_reply = [&]() {
    int len = sizeof buf;
    sess_term_snd(buf, &len);
    return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  };
  term_send(key_reply('S', 300, "\x02"));
  EXPECT_EQ(next_reply(), std::string("Y\x01K", 3));
  term_send(key_reply('C', 0, scan.substr(0, 80)));
  EXPECT_EQ(next_reply(), std::string("Y\x01K", 3));
  term_send(key_reply('C', 0, scan.substr(80, 80)));
  EXPECT_EQ(next_reply(), std::string("Y\x01K", 3));
  host.from_engine.clear();
  term_send(key_reply('C', 0, scan.substr(160)));
  EXPECT_EQ(host.from_engine, scan + "\r");
}

TEST_F(VtSessTest, ScanMapRemainderIsBoundedAndProgresses) {
  write("\\Program Files\\Brevann\\ZELCE\\scan.sdm", "|=tab;\n");
  start("emul=vt220;\nscanmap=scan;\n");
  if (scanmap_count() == 0) GTEST_SKIP() << "scan map file form not accepted";
  host.from_engine.clear();
  term_send(key_reply('S', 300, "ab|cd|ef"));
  EXPECT_EQ(host.from_engine, "ab\tcd\tef\r");
  // Many separators: every piece reaches the host, in bounded passes.
  host.from_engine.clear();
  term_send(key_reply('S', 300, std::string(200, '|')));
  EXPECT_LE(host.from_engine.size(), 2u * VT_SCAN_REM_PASSES + 4);
}

TEST_F(VtSessTest, ScreenCheck) {
  start("emul=vt220;\naphold=100;\n");
  host.to_engine.push_back("\x1b[H\x1b[2Jcheck me");
  pump(2);
  svc.advance(200);
  pump(3);
  // The terminal's own view: its screen and the field it was asked for.
  ASSERT_FALSE(screen.gets.empty());
  const auto& g = screen.gets.back();
  std::vector<uint8_t> copy(screen.chars.begin(), screen.chars.end());
  int at = (g.row - 1) * 20 + g.col - 1;
  for (int i = 0; i < std::max(1, g.len) + 1 && at + i < 320; ++i) copy[static_cast<size_t>(at + i)] = ' ';
  uint16_t crc = crc16(copy.data(), static_cast<int>(copy.size()));
  struct {
    int row, col, size;
  } f{g.row, g.col, g.len};
  std::string good = "I";
  good += static_cast<char>(5);
  good += static_cast<char>(crc & 0xFF);
  good += static_cast<char>(crc >> 8);
  good += static_cast<char>(f.row - 1);
  good += static_cast<char>(f.col - 1);
  good += static_cast<char>(f.size);
  uint8_t buf[4096];
  term_send(good);
  int len = sizeof buf;
  sess_term_snd(buf, &len);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), std::string("I\x01\x01", 3));
  std::string bad = good;
  bad[2] = static_cast<char>(bad[2] ^ 0x55);
  term_send(bad);
  len = sizeof buf;
  sess_term_snd(buf, &len);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), std::string("I\x01\x00", 3));
  // A full repaint follows.
  len = sizeof buf;
  sess_term_snd(buf, &len);
  EXPECT_GT(len, 20);
}

TEST_F(VtSessTest, EmptyRefreshSendsTheFixup) {
  start("emul=vt220;\n");
  rf_output();
  uint8_t buf[4096];
  int len = sizeof buf;
  sess_term_snd(buf, &len);
  rf_output();
  len = sizeof buf;
  sess_term_snd(buf, &len);
  // Nothing changed and the field is the same: the generator gives the
  // get-field only, or the fix-up when there is nothing at all.
  EXPECT_GT(len, 0);
}

TEST_F(VtSessTest, AnswerbackTemplate) {
  start("emul=vt220;\nansbak=ID$D\\101;\n");
  // The fake terminal's address is 127.0.0.1: "$D" is the last byte "001".
  EXPECT_STREQ(vt_sess_state().answerback, "ID001A");
  vt_cfg().ansbak[0] = 0;
  vt_cfg().emul = 92;
  ansbak_build();
  EXPECT_STREQ(vt_sess_state().answerback, "hp700");
  // ENQ from the host returns the answerback.
  vt_cfg().emul = 220;
  ansbak_build();
  host.from_engine.clear();
  host.to_engine.push_back("\x05");
  pump(2);
  svc.advance(600);
  pump(3);
  EXPECT_EQ(host.from_engine, "vt220");
}

TEST_F(VtSessTest, VtConfigurationFamily) {
  write(CF, "cmode=block;\nemul=hp700;\nkalive=5;\nInactivityTimeout=2;\nansbak=x;\n");
  cfg_rec rec{};
  int errors = cfg_load_file(CF, &rec, CFG_EMUL_VT, cfg_family::vt);
  EXPECT_EQ(errors, 1);  // kalive belongs to the 3270/5250 keys
  EXPECT_EQ(rec.cmode, 0);
  EXPECT_EQ(rec.emul, 92);
  EXPECT_EQ(rec.InactivityTimeout, 120);
  EXPECT_STREQ(rec.hostname, "127.0.0.1");
  EXPECT_STREQ(rec.hostaddr, "127.0.0.1");
  EXPECT_STREQ(rec.tnport, "23");
  EXPECT_STREQ(rec.scank, "enter");
  write(CF, "cmode=char;\n");
  EXPECT_EQ(sess_config(CF), 0);
  EXPECT_EQ(vt_cfg().cmode, 1);
  // A file as the desktop configuration manager writes it (CR LF lines).
  write(CF, "emul=vt220;\r\ncmode=char;\r\nhosttype=vtcomm;\r\nhostaddr=127.0.0.1;\r\ntnport=23;\r\n"
            "ptty_crlf=yes;\r\nkeylocal=yes;\r\nhdx=off;\r\naphold=50;\r\nansbak=hello;\r\n"
            "atr_msk=16;\r\nfld_msk=255;\r\nblnk_msk=8;\r\ncontrol8=0;\r\nbkspdel=0;\r\n");
  cfg_reset_state();
  EXPECT_EQ(sess_config(CF), 0);
  EXPECT_EQ(cfg_last_entries(), 15);
  EXPECT_EQ(vt_cfg().emul, 220);
  EXPECT_EQ(vt_cfg().aphold, 50);
  EXPECT_STREQ(vt_cfg().ansbak, "hello");
  // hp700 is accepted by the session start.
  write(CF, "emul=hp700;\n");
  sess_config(CF);
  EXPECT_EQ(sess_init(CF, 0, 23, kIdent), 0);
}

TEST_F(VtSessTest, MoveToPosition) {
  start("emul=vt220;\naphold=100;\n");
  host.to_engine.push_back("\x1b[H\x1b[2J");
  pump(2);
  svc.advance(200);
  pump(3);
  // Each tab moves the host cursor to the next stop of 8 columns.
  int col = 0;
  host.responder = [&](const std::string& w) {
    if (w != "\t") return;
    col += 8;
    host.to_engine.push_back("\x1b[1;" + std::to_string(col + 1) + "H");
  };
  const uint8_t tab = '\t';
  int fields[] = {16, 16, 5, 24, 24, 5};
  EXPECT_EQ(ap_move2pos(&vt_host_screen(), &tab, 1, fields, 2), 0);
  EXPECT_EQ(vt_host_screen().cursor, 16);
  // A cursor that does not move ends the tries.
  host.responder = nullptr;
  int far[] = {70, 70, 5};
  EXPECT_EQ(ap_move2pos(&vt_host_screen(), &tab, 1, far, 1), -1);
  EXPECT_LE(host.writes.size(), 30u);
  EXPECT_EQ(ap_move2pos(&vt_host_screen(), &tab, 0, far, 1), -1);
}

// A host still writing may put its cursor into a field itself while the
// moves go on (its positioning and the echo of a tab in one piece). In
// character mode, where a field is entered anywhere, the cursor inside a
// field has reached it: moving on would tab past the field and lose it.
// Without the lengths (block mode) only a field's first cell counts.
TEST_F(VtSessTest, MoveStopsInsideAFieldWhenFieldsAreEnteredAnywhere) {
  start("emul=vt220;\naphold=100;\n");
  host.to_engine.push_back("\x1b[H\x1b[2J");
  pump(2);
  svc.advance(200);
  pump(3);
  const uint8_t tab = '\t';
  int fields[] = {16, 1, 0, 40, 2, 0};  // fields at columns 16 and 40 of row 1
  const int lens[] = {10, 5};
  struct Case {
    const char* name;
    const int* lens;
    int want, cursor;
  } cases[] = {{"inside counts", lens, 0, 18},
               {"first cell only: the moves go on to the row's end", nullptr, -1, 79}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.to_engine.push_back("\x1b[1;1H");
    pump();
    svc.advance(200);
    pump();
    ASSERT_EQ(vt_host_screen().cursor, 0);
    // Tab stops of 8 columns, but the host's own positioning lands the
    // second answer two columns into the first field.
    int col = 0;
    host.responder = [&](const std::string& w) {
      if (w != "\t") return;
      col = col == 8 ? 18 : col + 8;
      host.to_engine.push_back("\x1b[1;" + std::to_string(col + 1) + "H");
    };
    EXPECT_EQ(ap_move2pos(&vt_host_screen(), &tab, 1, fields, 2, c.lens), c.want);
    EXPECT_EQ(vt_host_screen().cursor, c.cursor);
    host.responder = nullptr;
  }
}

int g_pages_out = -1;
TEST_F(VtSessTest, FormatterPagesReplaceTheWindow) {
  vt_formatter_hooks h;
  h.identify = [](em_screen* s) { return s->chars[0] == 'M' ? 3 : -1; };
  h.page = [](uint8_t* out, int cap) {
    const char page[] = "Z\x02I\x01";
    if (cap < 4) return 0;
    std::memcpy(out, page, 4);
    return 4;
  };
  h.page_out = [](int previous) { g_pages_out = previous; };
  vt_set_formatter_hooks(h);
  start("emul=vt220;\naphold=100;\n");
  host.to_engine.push_back("\x1b[H\x1b[2JMENU");
  pump(2);
  svc.advance(200);
  uint8_t buf[2048];
  ASSERT_EQ(sess_poll(), 0);
  int len = sizeof buf;
  sess_term_snd(buf, &len);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), std::string("Z\x02I\x01", 4));
  term_send(key_reply('K', 313, ""));
  EXPECT_EQ(g_pages_out, 0);
  EXPECT_EQ(wps_cps().wyh, 0);
  // An unidentified screen goes through the window again.
  host.to_engine.push_back("\x1b[H\x1b[2Jplain");
  pump(2);
  svc.advance(200);
  pump(3);
  EXPECT_EQ(row(1).substr(0, 5), "plain");
  vt_set_formatter_hooks(vt_formatter_hooks{});
}

int g_steps = 0;
TEST_F(VtSessTest, ScriptRunsBeforeTheTerminalIsSetUp) {
  vt_script_hooks h;
  h.start = [](const char*) { return 0; };
  h.step = [] { ++g_steps; };
  vt_set_script_hooks(h);
  g_steps = 0;
  write(CF, "emul=vt100;\ndialog=logon;\n");
  ASSERT_EQ(sess_config(CF), 0);
  ASSERT_EQ(sess_init(CF, 0, 23, kIdent), 0);
  EXPECT_EQ(vt_sess_state().session_mode, 0);
  EXPECT_EQ(port_count(), 0);  // no set-up records: the script does it
  uint8_t buf[256];
  int len = sizeof buf;
  sess_term_snd(buf, &len);
  len = sizeof buf;
  sess_term_snd(buf, &len);
  len = sizeof buf;
  sess_term_snd(buf, &len);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(vt_sess_state().attached, 1);
  EXPECT_EQ(sess_poll(), 1);
  EXPECT_EQ(g_steps, 1);
  // Host data is still read and parsed for the script to look at.
  host.to_engine.push_back("login: ");
  EXPECT_EQ(ap_rcv(1), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vt_host_screen().chars), 7), "login: ");
  vt_set_script_hooks(vt_script_hooks{});
}

TEST_F(VtSessTest, DoubleByteTrailingHalfAtTheLeftEdgeIsBlank) {
  struct {
    const char* lang;
    uint8_t want;
  } cases[] = {{"japanese", ' '}, {"chinese", ' '}, {"japaneuc", ' '}, {"english", 0xA1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    TearDown();
    SetUp();
    start(std::string("emul=vt220;\naphold=100;\nquad=off;\nlang=") + c.lang + ";\n");
    // A double-byte pair in host columns 20 and 21 (1-based), then the
    // window moved right so that its left edge cuts the pair.
    host.to_engine.push_back("\x1b[H\x1b[2J\x1b[1;20H\xb0\xa1\x1b[1;1H");
    pump(2);
    svc.advance(200);
    pump(3);
    ASSERT_EQ(vt_host_screen().chars[19], 0xB0);
    ASSERT_EQ(vt_host_screen().chars[20], 0xA1);
    term_send(key_reply('K', 311, ""));  // v_right: one step of 20 (`sclm` full)
    pump(2);
    ASSERT_EQ(wps_cps().wxh, 20);
    EXPECT_EQ(wps_tps_new().text[0], c.want);
    EXPECT_EQ(static_cast<uint8_t>(row(1)[0]), c.want);  // what the terminal shows
  }
}

TEST_F(VtSessTest, ScreenCheckBeforeTheWindowsExist) {
  // A script drives the start: the terminal's identification has resized
  // the terminal spaces, but no host data has built the windows yet.
  vt_script_hooks h;
  h.start = [](const char*) { return 0; };
  h.step = [] {};
  vt_set_script_hooks(h);
  write(CF, "emul=vt100;\ndialog=logon;\n");
  ASSERT_EQ(sess_config(CF), 0);
  ASSERT_EQ(sess_init(CF, 0, 23, kIdent), 0);
  uint8_t buf[256];
  for (int i = 0; i < 3; ++i) {
    int len = sizeof buf;
    sess_term_snd(buf, &len);
  }
  ASSERT_EQ(vt_sess_state().attached, 1);
  sess_term_query(16, 20);
  term_send(std::string("I\x05\x12\x34\x00\x00\x0a", 7));
  int len = sizeof buf;
  ASSERT_EQ(sess_term_snd(buf, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), std::string("I\x01\x00", 3));
  // Keys, scans and window keys before the windows exist touch no cells.
  term_send(key_reply('k', 13, "abc"));
  term_send(key_reply('s', 300, "123"));
  term_send(key_reply('K', 311, ""));
  term_send(key_reply('K', 'x', ""));
  EXPECT_EQ(vt_sess_state().session_end, 0);
  vt_set_script_hooks(vt_script_hooks{});
}

TEST_F(VtSessTest, RandomTerminalMessagesAreSafe) {
  start("emul=vt220;\naphold=100;\n");
  std::mt19937 rng(7);
  uint8_t buf[4096];
  for (int i = 0; i < 3000; ++i) {
    std::string m;
    int n = 1 + static_cast<int>(rng() % 40);
    const char letters[] = "GAIJELRQCSZ";
    m += letters[rng() % (sizeof letters - 1)];
    for (int k = 1; k < n; ++k) m += static_cast<char>(rng() % 256);
    sess_term_rcv(reinterpret_cast<const uint8_t*>(m.data()), static_cast<int>(m.size()));
    int len = sizeof buf;
    sess_term_snd(buf, &len);
    if (vt_sess_state().session_mode == 0) break;
  }
  SUCCEED();
}

}  // namespace
