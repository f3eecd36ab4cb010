// The 5250 session hooks driven the way the terminal core drives them in
// thick mode, against tools/host5250 on loopback.
//
// The test plays the core: it connects a non-blocking loopback socket to
// `host5250 --once signon`, hands the socket to the telnet glue
// (tn_set_host_io), calls sess_config, sess_set_log and sess_init, takes
// the two canned attach replies and the third call, then loops: sess_poll,
// and on 0 sess_term_snd, applying every TIP message to a reference
// terminal screen (16 x 20). When a get-field command arrives it answers
// with a TIP input reply built by tip.h's reply encoders, through
// sess_term_rcv. The test passes when host5250 exits 0, i.e. it received
// exactly the Read MDT answer its scenario expects.
//
// Also here: the attach replies, the empty-read and keep-alive rules, the
// view keys, the long scan, AEWRAP and the 1024-byte pieces.
#include <zeltest/patience.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ebcdic.h"
#include "verbs52.h"
#include "fake_services.h"
#include "p52.h"
#include "p52_kbd.h"
#include "p52_tile.h"
#include "port.h"
#include "scanedit.h"
#include "dialog.h"
#include "ext_cmd.h"
#include "sess52.h"
#include "telnet.h"
#include "tip.h"
#include "tip_screen_model.h"
#include "host_link.h"
#include "host_proc.h"
#include "sess52_fixture.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;

TEST_F(Sess, AttachRepliesThenSessionAgainstHost5250Signon) {
  host_proc host;
  const int port = connect_host(host, "signon.scn");
  ASSERT_GT(port, 0);

  write_cfg("emul=5250;\nquad=on;\nscank=enter;\n");
  ASSERT_EQ(sess_config(cfg_path.c_str()), 0);
  sess_set_log("", 500);
  uint8_t id[14];
  ident16x20(id);
  ASSERT_EQ(sess_init(cfg_path.c_str(), 0x7F000001, port, id), 0);

  // The attach exchange: two canned replies, then the session starts.
  uint8_t buf[2048];
  int len = sizeof buf;
  ASSERT_EQ(sess_term_snd(buf, &len), 0);
  EXPECT_EQ(len, 23);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 24), std::string("\x1bHRL01tessik           \0", 24));
  const uint8_t before[] = {'X', 'Y', 'Z'};
  sess_term_rcv(before, 3);  // dropped before attachment
  len = sizeof buf;
  ASSERT_EQ(sess_term_snd(buf, &len), 0);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(std::memcmp(buf, "\x1bPR00", 6), 0);
  len = sizeof buf;
  ASSERT_EQ(sess_term_snd(buf, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(s52_attached());
  EXPECT_TRUE(s52_session_mode());

  // The core's loop.
  tip_screen_model term(16, 20, 782);
  int gets_seen = 0, answered = 0;
  bool saw_signon_text = false;
  auto end = clock_type::now() + zeltest::patience();
  while (clock_type::now() < end && s52_session_end() == 0) {
    int r = sess_poll();
    ASSERT_NE(r, -2);
    if (r != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
    if (len == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // The set-up block of the session start carries frames the screen
    // model does not keep; the screen frames go to it one by one.
    size_t off = 0;
    tip_frame_view f;
    while (tip_next_frame(buf, static_cast<size_t>(len), &off, &f) == 1)
      if (std::strchr("PCBGZ", f.letter)) term.apply(buf + f.offset, static_cast<size_t>(f.len) + 2);
    ASSERT_EQ(term.error, "");
    std::string screen(term.chars.begin(), term.chars.end());
    if (screen.find("OPERATOR") == std::string::npos && screen.find("Sign On") != std::string::npos)
      saw_signon_text = true;
    if (static_cast<int>(term.gets.size()) <= gets_seen) continue;
    gets_seen = static_cast<int>(term.gets.size());
    uint8_t reply[256];
    int n = 0;
    if (answered == 0) {
      // User: the field's length typed in full, then Tab (auto-advance
      // has moved on already: the Tab is dropped).
      EXPECT_EQ(term.gets.back().len, 8);
      n = tip_enc_reply_input(reply, sizeof reply, 'K', TIPK_TAB, reinterpret_cast<const uint8_t*>("OPERATOR"), 8);
    } else if (answered == 1) {
      // Password: a field shown without echo.
      EXPECT_EQ(term.gets.back().len, 8);
      n = tip_enc_reply_input(reply, sizeof reply, 'K', TIPK_ENTER, reinterpret_cast<const uint8_t*>("SECRET42"),
                              8);
    } else {
      continue;
    }
    ASSERT_GT(n, 0);
    ++answered;
    EXPECT_EQ(sess_term_rcv(reply, n), 0);
    if (answered == 2) break;
  }
  EXPECT_EQ(answered, 2);
  EXPECT_TRUE(saw_signon_text || ps().cps.text[0] != 0);
  int status = host.wait_exit();
  EXPECT_EQ(status, 0) << "host5250 did not receive the expected Read MDT answer";
}

TEST_F(Sess, WrongEmulationRefusesToStart) {
  write_cfg("emul=vt100;\n");
  sess_config(cfg_path.c_str());
  uint8_t id[14];
  ident16x20(id);
  EXPECT_EQ(sess_init(cfg_path.c_str(), 0, 0, id), -4);
}

// The configured language picks the national variant of the EBCDIC tables;
// english goes back to the built-in ones.
TEST_F(Sess, LanguageSelectsTheNationalVariant) {
  write_cfg("emul=5250;\nlang=german;\n");
  ASSERT_EQ(sess_config(cfg_path.c_str()), 0);
  EXPECT_EQ(ebc_e2a(0x4A), 0xC4);
  EXPECT_EQ(ebc_a2e(0xC4), 0x4A);
  write_cfg("emul=5250;\nlang=english;\n");
  ASSERT_EQ(sess_config(cfg_path.c_str()), 0);
  EXPECT_EQ(ebc_e2a(0x4A), '[');
}

TEST_F(Sess, SecondFileOverridesFirst) {
  write_cfg("emul=5250;\nquad=on;\n");
  {
    auto p = svc.host(cfg_path + "m");
    std::ofstream(p, std::ios::binary) << "quad=hard;\n";
  }
  sess_config(cfg_path.c_str());
  EXPECT_EQ(s52_cfg().quad, 3);
  EXPECT_EQ(s52_cfg().emul, 5250);
}

TEST_F(Sess, SetDebugUnknownOptionChangesNothing) {
  write_cfg("emul=5250;\n");
  sess_config(cfg_path.c_str());
  cfg_rec before = s52_cfg();
  sess_set_debug(9, 1);
  EXPECT_EQ(std::memcmp(&before, &s52_cfg(), sizeof before), 0);
  sess_set_debug(1, 5);
  EXPECT_EQ(s52_cfg().dbg_ps, 5);
  sess_set_debug(1, 0);
}

TEST_F(Sess, PiecesOf1024) {
  port_set_term(11);
  std::vector<uint8_t> big(3000, 'x');
  EXPECT_EQ(rf_snd(big.data(), 3000), 3000);
  std::vector<int> lens;
  uint8_t b[2048];
  int n = 0;
  while (port_dequeue(b, sizeof b, &n) == 1) lens.push_back(n);
  EXPECT_EQ(lens, (std::vector<int>{1024, 1024, 952}));
}

TEST_F(Sess, TrimTrailing) {
  const uint8_t d[] = {'1', '2', '3', '4', '_', '_', ' ', ' '};
  EXPECT_EQ(trim_trailing(3, 8, d), 4);
  EXPECT_EQ(trim_trailing(1, 8, d), 6);
  EXPECT_EQ(trim_trailing(2, 8, d), 8);
  EXPECT_EQ(trim_trailing(0, 8, d), 8);
}

// Attached without a host connection: the keep-alive key and the poll's
// answer while a terminal message is queued.
struct Attached : Sess {
  void attach(const char* cfg) {
    write_cfg(cfg);
    sess_config(cfg_path.c_str());
    p52_term_init("IBM-5291-1", 0);
    p52_set_tnhdr(0);
    port_set_term(11);
    uint8_t id[14];
    ident16x20(id);
    port_set_ident(id + 1);
    uint8_t b[64];
    for (int i = 0; i < 3; ++i) {
      int len = sizeof b;
      ASSERT_EQ(sess_term_snd(b, &len), 0);
    }
    ASSERT_TRUE(s52_session_mode());
    drain();
    const uint8_t scr[] = {0x04, 0x40, 0x04, 0x11, 0x00, 0x08, 0x11, 2, 9, 0x1D, 0x40, 0x00,
                           0x20, 0,    4,    0x13, 2,    10,   0x04, 0x52, 0x00, 0x00};
    p52_rcv_record(scr, sizeof scr);
    p52_state().apistatus = 0;
  }
  void drain() {
    uint8_t b[2048];
    int n;
    while (port_dequeue(b, sizeof b, &n) == 1) {
    }
  }
};

TEST_F(Attached, KeepAliveKeyAfterTheInterval) {
  attach("emul=5250;\nkalive=2;\nkalive_key=enter;\n");
  sess_poll();  // starts the interval
  svc.advance(119 * 1000);
  sess_poll();
  EXPECT_EQ(p52_state().aid, 0);
  svc.advance(2 * 1000);
  sess_poll();
  EXPECT_EQ(p52_state().aid, 0xF1);
}

TEST_F(Attached, NoKeepAliveWithNoop) {
  attach("emul=5250;\nkalive=2;\nkalive_key=noop;\n");
  sess_poll();
  svc.advance(600 * 1000);
  sess_poll();
  EXPECT_EQ(p52_state().aid, 0);
}

TEST_F(Attached, PollSaysFetchWhileATerminalMessageIsQueued) {
  attach("emul=5250;\n");
  const uint8_t m[] = {'Z', 2, 'R', '1'};
  rf_snd(m, sizeof m);
  EXPECT_EQ(sess_poll(), 0);
  drain();
  EXPECT_NE(sess_poll(), 0);  // no host connection: nothing there
}

// A screen with two 4-digit fields; replies go through term_proc directly.
struct Input : Sess {
  void SetUp() override {
    Sess::SetUp();
    write_cfg("emul=5250;\nquad=on;\nscank=enter;\n");
    sess_config(cfg_path.c_str());
    p52_term_init("IBM-5291-1", 0);
    p52_set_tnhdr(0);
    ps_init(8, 20, false);
    port_set_term(11);
  }
  void load(const bytes& b) {
    p52_rcv_record(b.data(), static_cast<int>(b.size()));
    p52_get_psds(&ps().cps, nullptr);
    p52_state().apistatus = 0;
    bld_tps("std", &ps().cps, &ps().tps, 0, 0, 4);
  }
};

// Prompt "(P)" before the first field, a second field elsewhere.
bytes prompt_screen(uint16_t ffw1) {
  bytes b = {0x04, 0x40, 0x04, 0x11, 0x00, 0x08, 0x11, 3, 2, 0x4D, 0xD7, 0x5D, 0x40};  // "(P) " at row 3 col 2
  b.insert(b.end(), {0x11, 2, 9, 0x1D, uint8_t(ffw1 >> 8), uint8_t(ffw1), 0x20, 0, 4});
  b.insert(b.end(), {0x11, 3, 6, 0x1D, 0x40, 0x00, 0x20, 0, 4});
  b.insert(b.end(), {0x13, 2, 10, 0x04, 0x52, 0x00, 0x00});
  return b;
}

TEST_F(Input, DataIdentifierRoutesScanToItsField) {
  s52_cfg().strunc = 0;
  s52_cfg().no_dataids = 0;
  s52_cfg().strip = 0;
  load(prompt_screen(0x4000));
  const uint8_t scan[] = {'P', '1', '2', '3', '4'};
  // Identified scan: ident byte first.
  uint8_t data[8] = {'A'};
  std::memcpy(data + 1, scan, 5);
  term_proc('I', 0, data, 6);
  const p52_wcs& w = p52_state();
  // Row 3 col 7 (0-based 2*80+6) holds the digits.
  EXPECT_EQ(ebc_e2a(w.dps[2 * 80 + 6]), '1');
  EXPECT_EQ(ebc_e2a(w.dps[2 * 80 + 9]), '4');
}

TEST_F(Input, LongScanAsksForPiecesAndTypesWhole) {
  load(prompt_screen(0x4000));
  while (port_count()) {
    uint8_t b[2048];
    int n;
    port_dequeue(b, sizeof b, &n);
  }
  const uint8_t z[] = {0};
  term_proc('S', 0, z, 1);
  uint8_t b[2048];
  int n = 0;
  ASSERT_EQ(port_dequeue(b, sizeof b, &n), 1);
  EXPECT_EQ(bytes(b, b + n), (bytes{'Y', 1, 'K'}));
  std::vector<uint8_t> piece(80, '7');
  term_proc('C', 0, piece.data(), 80);
  ASSERT_EQ(port_dequeue(b, sizeof b, &n), 1);
  EXPECT_EQ(bytes(b, b + n), (bytes{'Y', 1, 'K'}));
  std::vector<uint8_t> last(79, '8');
  term_proc('C', 0, last.data(), 79);
  EXPECT_EQ(port_dequeue(b, sizeof b, &n), 0);
  // Long scans beyond the buffer are cut, never overrun.
  term_proc('S', 0, z, 1);
  port_dequeue(b, sizeof b, &n);
  std::vector<uint8_t> huge(1000, '9');
  for (int i = 0; i < 3; ++i) term_proc('C', 0, huge.data(), 1000);
  term_proc('C', 0, huge.data(), 10);
}

TEST_F(Input, ViewKeysMoveTheWindowWithinTheHostScreen) {
  load(prompt_screen(0x4000));
  p52_cps& c = ps().cps;
  c.wxh = 60;
  c.wyh = 0;
  term_proc('K', TIPK_VW_RIGHT, nullptr, 0);
  EXPECT_EQ(c.wxh, 60);  // already at the right edge
  term_proc('K', TIPK_VW_LEFT, nullptr, 0);
  EXPECT_EQ(c.wxh, 40);
  term_proc('K', TIPK_VW_DOWN, nullptr, 0);
  EXPECT_EQ(c.wyh, 8);
}

// A terminal key that is neither a 5250 key nor a view key: the operator
// error 0002 on the error row, sent to the terminal; the keyboard holds
// until Reset. A view key under quad=hard stays quiet.
TEST_F(Input, KeyWithoutFunctionShowsOperatorError) {
  load(prompt_screen(0x4000));
  while (port_count()) {
    uint8_t b[2048];
    int m;
    port_dequeue(b, sizeof b, &m);
  }
  sess_set_on();  // so that the screen update goes out
  uint8_t reply[32];
  int n = tip_enc_reply_input(reply, sizeof reply, 'K', 0x11E, nullptr, 0);  // DEV_CNCL
  port_store(reply, n);
  ASSERT_EQ(term_read(), 0);
  const p52_wcs& w = p52_state();
  const uint8_t* row = w.dps + (w.b4 - 1) * w.cols;
  std::string code;
  for (int i = 0; i < 4; ++i) code += static_cast<char>(ebc_e2a(row[i]));
  EXPECT_EQ(code, "0002");
  EXPECT_EQ(w.dstate, 1);
  EXPECT_TRUE(p52_kbd_locked());
  std::string sent;
  while (port_count()) {
    uint8_t b[2048];
    int m = 0;
    port_dequeue(b, sizeof b, &m);
    sent.append(reinterpret_cast<const char*>(b), static_cast<size_t>(m));
  }
  EXPECT_NE(sent.find("0002"), std::string::npos) << "the terminal was not shown the error";
  // Typing is refused while the error shows; Reset clears the row.
  const uint8_t d[] = {'1'};
  term_proc('K', 0, d, 1);
  EXPECT_EQ(w.dps[1 * 80 + 9], 0);
  term_proc('K', 0x12A, nullptr, 0);  // RESET
  EXPECT_EQ(w.dstate, 0);
  EXPECT_FALSE(p52_kbd_locked());
  EXPECT_EQ(row[0], 0);
  term_proc('K', 0, d, 1);
  EXPECT_EQ(ebc_e2a(w.dps[1 * 80 + 9]), '1');
  // A view key the window mode does not allow is not an error.
  s52_cfg().quad = QUAD_HARD;
  term_proc('K', TIPK_VW_RIGHT, nullptr, 0);
  EXPECT_EQ(w.dstate, 0);
}

TEST_F(Input, SwapKeysMakesEnterAFieldExit) {
  s52_cfg().swap_keys = 1;
  load(prompt_screen(0x4000));
  const uint8_t d[] = {'1', '2'};
  term_proc('K', TIPK_ENTER, d, 2);
  // Field Exit moved to the next field instead of answering the read.
  EXPECT_FALSE(p52_get_status() & P52_API_LULU);
  EXPECT_EQ(p52_get_cpos(), 2 * 80 + 6);
  s52_cfg().swap_keys = 0;
}

TEST_F(Input, AutoEnterOverflowIsHeldAndTypedAfterTheAnswer) {
  // Auto-enter first field of 4; 6 characters typed.
  load(prompt_screen(0x4080));
  p52_set_host_writer(nullptr);
  const uint8_t d[] = {'1', '2', '3', '4', '5', '6'};
  term_proc('K', 0, d, 6);
  EXPECT_EQ(s52_aewrap_pending(), 2);
  // A message that arrives while the rest is held is kept, not lost.
  uint8_t reply[32];
  int n = tip_enc_reply_input(reply, sizeof reply, 'K', TIPK_TAB, reinterpret_cast<const uint8_t*>("9"), 1);
  port_store(reply, n);
  term_read();
  EXPECT_EQ(s52_aewrap_pending(), 2);  // keyboard still locked: waiting
  // The host answers: unlock; the held rest and then the held message go in.
  p52_state().dstatus &= static_cast<uint16_t>(~0x0101);
  p52_state().cpos = 2 * 80 + 6;
  p52_find_cfld();
  term_read();
  EXPECT_EQ(s52_aewrap_pending(), 0);
  const p52_wcs& w = p52_state();
  EXPECT_EQ(ebc_e2a(w.dps[2 * 80 + 6]), '5');
  EXPECT_EQ(ebc_e2a(w.dps[2 * 80 + 7]), '6');
  EXPECT_EQ(ebc_e2a(w.dps[2 * 80 + 8]), '9');
}

// Replies that carry no key (TIP code 0) are typed: a hot key or end key
// configured as "noop" is no key at all, not the code 0 of such replies.
TEST_F(Input, NoopHotAndEndKeysLeaveKeylessRepliesAlone) {
  const char* cfgs[] = {"emul=5250;\nquad=on;\nscank=enter;\n",
                        "emul=5250;\nquad=on;\nscank=enter;\nhotkey=noop;\nendkey=noop;\n",
                        "emul=5250;\nquad=on;\nscank=enter;\nhotkey=NOOP;\nendkey=Noop;\n"};
  for (const char* cfg : cfgs) {
    s52_reset();
    write_cfg(cfg);
    sess_config(cfg_path.c_str());
    load(prompt_screen(0x4000));
    uint8_t reply[32];
    int n = tip_enc_reply_input(reply, sizeof reply, 'K', 0, reinterpret_cast<const uint8_t*>("12"), 2);
    port_store(reply, n);
    ASSERT_EQ(term_read(), 0);
    const p52_wcs& w = p52_state();
    EXPECT_EQ(ebc_e2a(w.dps[1 * 80 + 9]), '1') << cfg;
    EXPECT_EQ(ebc_e2a(w.dps[1 * 80 + 10]), '2') << cfg;
    EXPECT_EQ(dialog_end_requests(), 0) << cfg;
  }
}

// The scripts' built-in S tells whether the last terminal input was a scan.
TEST_F(Input, BuiltinSFollowsTheLastInput) {
  write_cfg("emul=5250;\nquad=on;\nscank=enter;\n");
  sess_config(cfg_path.c_str());
  const dialog_dialect d = verbs52_dialect();
  ASSERT_TRUE(d.builtin);
  const struct {
    char cat;
    const char* want;
  } steps[] = {{'S', "1"}, {'K', "0"}, {'S', "1"}};
  for (const auto& st : steps) {
    SCOPED_TRACE(st.cat);
    load(prompt_screen(0x4000));
    uint8_t reply[32];
    int n = tip_enc_reply_input(reply, sizeof reply, st.cat, TIPK_ENTER, reinterpret_cast<const uint8_t*>("12"), 2);
    port_store(reply, n);
    ASSERT_EQ(term_read(), 0);
    char v[8] = {};
    ASSERT_EQ(d.builtin('S', v, sizeof v), 1);
    EXPECT_STREQ(v, st.want);
  }
}

// A scan-map string splits a scan: the part before it goes into the field,
// the map's key (Tab) is pressed, and the rest is typed as a further input
// of the same reply, which then ends with the scan key (Enter).
TEST_F(Input, ScanMapSplitsTheScanAndPressesItsKey) {
  write_cfg("emul=5250;\nquad=on;\nscank=enter;\nscanmap=split;\nstrip=0;\n");
  sess_config(cfg_path.c_str());
  ASSERT_TRUE(s52_cfg().scanmap[0]);
  {
    auto p = svc.host(s52_cfg().scanmap);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << "-=TAB;\n";
  }
  scanmap_load(s52_cfg().scanmap);
  ASSERT_EQ(scanmap_count(), 1);
  load(prompt_screen(0x4000));
  uint8_t reply[32];
  int n = tip_enc_reply_input(reply, sizeof reply, 'S', TIPK_ENTER, reinterpret_cast<const uint8_t*>("12-34"), 5);
  port_store(reply, n);
  ASSERT_EQ(term_read(), 0);
  const p52_wcs& w = p52_state();
  EXPECT_EQ(ebc_e2a(w.dps[1 * 80 + 9]), '1');
  EXPECT_EQ(ebc_e2a(w.dps[1 * 80 + 10]), '2');
  EXPECT_EQ(w.dps[1 * 80 + 11], 0);
  EXPECT_EQ(ebc_e2a(w.dps[2 * 80 + 6]), '3');
  EXPECT_EQ(ebc_e2a(w.dps[2 * 80 + 7]), '4');
  EXPECT_EQ(w.aid, 0xF1);
  scanmap_reset();
}

// The scan-edit rules named by `ravelin` rewrite a scan before it is typed.
TEST_F(Input, ScanEditRewritesTheScan) {
  write_cfg("emul=5250;\nquad=on;\nscank=noop;\nravelin=edit;\nstrip=0;\n");
  sess_config(cfg_path.c_str());
  ASSERT_TRUE(s52_cfg().ravelin[0]);
  {
    auto p = svc.host(s52_cfg().ravelin);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << "5|AAAAA|**~--|\n";
  }
  ravelin_reset();
  load(prompt_screen(0x4000));
  term_proc('S', 0, reinterpret_cast<const uint8_t*>("ABCDE"), 5);
  const p52_wcs& w = p52_state();
  EXPECT_EQ(ebc_e2a(w.dps[1 * 80 + 9]), 'A');
  EXPECT_EQ(ebc_e2a(w.dps[1 * 80 + 11]), 'C');
  EXPECT_EQ(w.dps[1 * 80 + 12], 0);
  EXPECT_EQ(w.dps[2 * 80 + 6], 0);  // nothing ran over into the next field
  ravelin_reset();
}

// Print from screen and extended commands: the text after the print
// character at pfrow/pfcol goes to the printer as a "D" frame and pfkey is
// pressed; the text between extstart and extend goes to the terminal as
// converted commands. Both are taken once per host screen, not again when
// the same screen is repainted.
TEST_F(Input, PrintFromScreenAndExtendedCommandsOncePerHostScreen) {
  write_cfg("emul=5250;\nquad=on;\npfch=42;\npfrow=5;\npfcol=0;\npfkey=enter;\nextstart=EX(;\nextend=)EX;\n");
  sess_config(cfg_path.c_str());
  bytes b = {0x04, 0x40, 0x04, 0x11, 0x00, 0x08, 0x11, 6, 1};
  bytes t = {'*', 'A', 'B', '*'}, x = {'E', 'X', '(', '?', 'z', ')', 'E', 'X'};
  a2e_buf(t.data(), 4);
  a2e_buf(x.data(), 8);
  b.insert(b.end(), t.begin(), t.end());
  b.insert(b.end(), {0x11, 7, 1});
  b.insert(b.end(), x.begin(), x.end());
  b.insert(b.end(), {0x11, 2, 9, 0x1D, 0x40, 0x00, 0x20, 0, 4, 0x13, 2, 10, 0x04, 0x52, 0x00, 0x00});
  load(b);
  sess_set_on();
  auto sent = [] {
    std::string all;
    uint8_t m[2048];
    int n = 0;
    while (port_dequeue(m, sizeof m, &n) == 1) all.append(reinterpret_cast<const char*>(m), static_cast<size_t>(n));
    return all;
  };
  sent();
  bytes cmd = {'?', 'z'};
  size_t cn = ext_scan(cmd.data(), cmd.size(), cmd.size() + 64);
  ASSERT_GT(cn, 0u);
  const std::string conv(reinterpret_cast<const char*>(cmd.data()), cn);
  const std::string frame = std::string("D\x02") + "AB";
  rf_gen();
  std::string first = sent();
  EXPECT_NE(first.find(frame), std::string::npos) << "the print text was not sent";
  EXPECT_NE(first.find(conv), std::string::npos) << "the extended command was not sent";
  EXPECT_EQ(p52_state().aid, 0xF1) << "pfkey was not pressed";
  // The same screen again (the host has not answered): nothing new.
  p52_state().dstatus &= static_cast<uint16_t>(~0x0101);
  rf_gen();
  std::string again = sent();
  EXPECT_EQ(again.find(frame), std::string::npos);
  EXPECT_EQ(again.find(conv), std::string::npos);
  // chk52print itself: the marker must stand at the position.
  uint8_t out[CHK52PRINT_MAX];
  EXPECT_EQ(chk52print(&ps().cps, out, '*', 5, 0), 2);
  EXPECT_EQ(chk52print(&ps().cps, out, '*', 5, 1), 0);
  EXPECT_EQ(chk52print(&ps().cps, out, '*', 40, 0), 0);  // beyond the screen
  sess_close();
}

TEST_F(Input, RandomRepliesAreSafe) {
  load(prompt_screen(0x4000));
  uint32_t seed = 7;
  auto rnd = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
  uint8_t msg[300];
  for (int i = 0; i < 2000; ++i) {
    int n = static_cast<int>(rnd() % 300);
    for (int k = 0; k < n; ++k) msg[k] = static_cast<uint8_t>(rnd());
    if (rnd() % 2 && n > 2) msg[0] = 'G';
    port_store(msg, n > PORT_DATA_MAX ? PORT_DATA_MAX : n);
    term_read();
    while (port_count()) {
      uint8_t b[2048];
      int m;
      port_dequeue(b, sizeof b, &m);
    }
    s52_session_end() = 0;
    if (p52_get_status() & P52_API_LULU) {
      const uint8_t* p = nullptr;
      p52_get_lulu(&p);
    }
  }
}

}  // namespace
