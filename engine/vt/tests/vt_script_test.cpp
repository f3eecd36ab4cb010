// The VT script verbs and the screen formatter inside the VT session
// engine, driven through the session hooks with a host on an in-process
// connection and the engine's clock under the test's control: the verbs'
// argument rules and results (settle, host send with "-" and secret texts,
// host scan on a copy of the screen, host state, setparm without "*",
// strict term display, term wait), a filter file with two sections, a
// formatted screen shown, paged and typed into, and the terminal's line wrap
// switched on for a formatted page and off again for the window.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "dblog.h"
#include "dialog.h"
#include "fake_services.h"
#include "port.h"
#include "scanedit.h"
#include "telnet.h"
#include "term_setup.h"
#include "tip.h"
#include "tip_screen_model.h"
#include "tsf_run.h"
#include "vt_script.h"
#include "vt_sess.h"
#include "wps.h"

namespace {

const char* const CF = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";
const std::string DIR = "\\Program Files\\Brevann\\ZELCE\\";
const uint8_t kIdent[14] = {'Q', '7', '0', '3', '5', 'U', 'S', '7', '.', '8', '.', '2', 16, 20};

struct fake_host {
  std::deque<std::string> to_engine;
  std::string from_engine;
  // Answers what the engine writes (a host that moves its cursor).
  void (*answer)(fake_host& h, const std::string& sent) = nullptr;
};
fake_host* g_host = nullptr;

int host_send(const uint8_t* buf, int len, int) {
  std::string s(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  if (!s.empty() && static_cast<uint8_t>(s[0]) == TN_IAC) return len;
  g_host->from_engine += s;
  if (g_host->answer) g_host->answer(*g_host, s);
  return len;
}
int host_recv(uint8_t* buf, int len, int) {
  if (g_host->to_engine.empty()) return 0;
  std::string& f = g_host->to_engine.front();
  int n = std::min<int>(len, static_cast<int>(f.size()));
  std::memcpy(buf, f.data(), static_cast<size_t>(n));
  f.erase(0, static_cast<size_t>(n));
  if (f.empty()) g_host->to_engine.pop_front();
  return n;
}

std::string keys() {
  std::string s = "pky=";
  for (int i = 0; i < 32; ++i) s += "0,";
  return s;
}

class VtScript : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host = &host;
    db_shutdown();
    cfg_reset_state();
    tip_reset_state();
    tip_setup_reset();
    scanmap_reset();
    vt_sess_reset();
    vt_script_reset();
    vt_set_exit([](int) {});
    vt_script_install();
    tn_set_host_io(host_send, host_recv);
  }
  void TearDown() override {
    sess_disconnect();
    vt_script_reset();
    vt_sess_reset();
    vt_set_script_hooks(vt_script_hooks{});
    vt_set_formatter_hooks(vt_formatter_hooks{});
    db_shutdown();
    g_host = nullptr;
  }
  void write(const std::string& device_path, const std::string& text) {
    std::filesystem::create_directories(svc.host(device_path).parent_path());
    std::ofstream(svc.host(device_path), std::ios::binary) << text;
  }
  // Configures, starts and attaches (the set-up records are applied).
  void start(const std::string& cf) {
    write(CF, cf);
    ASSERT_EQ(sess_config(CF), 0);
    sess_set_log("\\log\\rf.log", 500);
    ASSERT_EQ(sess_init(CF, 0x7F000001, 23, kIdent), 0);
    uint8_t buf[4096];
    for (int i = 0; i < 60 && !vt_sess_state().attached; ++i) {
      int len = sizeof buf;
      ASSERT_EQ(sess_term_snd(buf, &len), 0);
      if (i >= 2 && len > 0) apply(buf, len);
    }
    ASSERT_TRUE(vt_sess_state().attached);
  }
  void apply(const uint8_t* m, int n) {
    size_t off = 0;
    tip_frame_view f;
    while (tip_next_frame(m, static_cast<size_t>(n), &off, &f) == 1) {
      if (f.letter == 'P' || f.letter == 'C' || f.letter == 'B' || f.letter == 'G')
        screen.apply(m + f.offset, static_cast<size_t>(f.len) + 2);
      if (f.letter == 'G') ++gets;
      if (f.letter == 'Y') ++wraps;
    }
  }
  void drain() {
    uint8_t buf[4096];
    for (int i = 0; i < 50; ++i) {
      int len = sizeof buf;
      ASSERT_EQ(sess_term_snd(buf, &len), 0);
      if (len <= 0) break;
      apply(buf, len);
    }
  }
  // The core's idle passes.
  void pump(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      sess_poll();
      drain();
      svc.advance(60);
    }
  }
  void type(const std::string& msg) {
    ASSERT_EQ(sess_term_rcv(reinterpret_cast<const uint8_t*>(msg.data()), static_cast<int>(msg.size())), 0);
    drain();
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
  std::string log_text() {
    db_shutdown();
    std::ifstream f(svc.host("\\log\\rf.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  fake_services svc;
  fake_host host;
  tip_screen_model screen{16, 20, 782};
  int gets = 0, wraps = 0;
};

TEST_F(VtScript, SettleWaitsTenthsOfSecondsWithinItsRange) {
  start("emul=vt220;\n");
  struct Case {
    const char* arg;
    uint32_t ms;
  } cases[] = {{"0", 100}, {"500", 100}, {"20", 2000}, {"x", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    uint32_t t0 = svc.ticks_ms();
    EXPECT_EQ(vt_verb_settle(c.arg), 0);
    uint32_t took = svc.ticks_ms() - t0;
    EXPECT_GE(took, c.ms);
    EXPECT_LT(took, c.ms + 60);
  }
}

// host update n waits up to 5 x n seconds for host data; 0 only looks.
TEST_F(VtScript, HostUpdateWaitsFiveSecondsPerCount) {
  start("emul=vt220;\n");
  struct Case {
    const char* arg;
    uint32_t ms;
  } cases[] = {{"0", 0}, {"1", 5000}, {"2", 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    uint32_t t0 = svc.ticks_ms();
    EXPECT_EQ(vt_host_update(c.arg), 0);
    uint32_t took = svc.ticks_ms() - t0;
    EXPECT_GE(took, c.ms);
    EXPECT_LT(took, c.ms + 100);
  }
  EXPECT_EQ(vt_sess_state().session_end, 0);
}

TEST_F(VtScript, HostSendArgumentsAndSecrets) {
  start("emul=vt220;\ndbg=9;\n");
  host.from_engine.clear();
  EXPECT_EQ(vt_host_send("1,-,enter;"), 0);
  EXPECT_EQ(host.from_engine, "\r");  // only the enter sequence
  host.from_engine.clear();
  EXPECT_EQ(vt_host_send("1,abc,-;"), 0);
  EXPECT_EQ(host.from_engine, "abc");
  host.from_engine.clear();
  EXPECT_EQ(vt_host_send("1,abc;"), -1);
  EXPECT_EQ(host.from_engine, "");
  dialog_setparm("p", "fromparm");
  EXPECT_EQ(vt_host_send("1,$p,-;"), 0);
  EXPECT_EQ(host.from_engine, "fromparm");
  host.from_engine.clear();
  // Byte dumps on in the session and the telnet layer: plain texts show.
  db_hex_on(1);
  ctn_set_debug(9);
  EXPECT_EQ(vt_host_send("1,VISIBLE,-;"), 0);
  host.from_engine.clear();
  std::string secret = dialog_scramble("S3cr3tPw");
  ASSERT_EQ(secret.rfind("~^", 0), 0u);
  EXPECT_EQ(vt_host_send(("1," + secret + ",enter;").c_str()), 0);
  EXPECT_EQ(host.from_engine, "S3cr3tPw\r");
  std::string log = log_text();
  EXPECT_NE(log.find("VISIBLE"), std::string::npos);
  EXPECT_NE(log.find("h_send: str=(hidden)"), std::string::npos);
  EXPECT_EQ(log.find("S3cr3tPw"), std::string::npos);
  EXPECT_EQ(log.find("53 33 63 72"), std::string::npos);  // nor its bytes
  ctn_set_debug(0);
}

// The search runs on a copy with the screen's own row length: line-drawing
// characters on the live screen stay, text beyond column 80 of a wide
// screen is found on its own row.
TEST_F(VtScript, HostScanSearchesACopyOfTheScreen) {
  start("emul=vt220;\n");
  em_screen& s = vt_host_screen();
  em_set_geometry(&s, 24, 132);
  s.chars[0] = 0x0E;
  s.chars[1] = 0xC4;
  std::memcpy(s.chars + 2 * 132 + 100, "FINDME", 6);
  write("\\s.cmd", "label yes\n");
  ASSERT_EQ(sess_config(CF), 0);
  dialog_begin("\\s.cmd");
  ASSERT_EQ(dialog_step(), 0);  // opens and reads the label line
  EXPECT_EQ(vt_host_scan("2,2,FINDME,yes;"), 0);
  EXPECT_EQ(dialog_current()->line, 1);  // found: jumped to the label
  EXPECT_EQ(vt_host_scan("0,1,FINDME,nolabel;"), 0);  // not on rows 0-1
  EXPECT_EQ(s.chars[0], 0x0E);
  EXPECT_EQ(s.chars[1], 0xC4);
  EXPECT_EQ(vt_host_scan("3,3,-,nolabel;"), -1);  // a blank row: jumps, label missing
  EXPECT_EQ(vt_host_scan("0,30,x,L;"), 1);
  EXPECT_EQ(vt_host_scan("5,2,x,L;"), 1);
  EXPECT_EQ(vt_host_scan("0,2,x;"), 1);
}

// A configured script's verbs in order: invalid scan arguments are no
// failure, host state always jumps for "plu", setparm to a name outside
// 0-9 and a-z fails, term display beyond the terminal fails to onfail.
TEST_F(VtScript, ScriptVerbResultsAndJumps) {
  write(DIR + "logon.cmd",
        "onfail BAD\n"
        "term enable\n"
        "host scan 0,30,x,L1;\n"
        "host send 1,A,-;\n"
        "host state plu,L2;\n"
        "host send 1,NOTJUMPED,-;\n"
        "label L2\n"
        "host send 1,B,-;\n"
        "setparm Q,abc;\n"
        "host send 1,NOTFAILED,-;\n"
        "label BAD\n"
        "host send 1,C,-;\n"
        "onfail BAD2\n"
        "term display 99,hello;\n"
        "host send 1,NOTFAILED2,-;\n"
        "label BAD2\n"
        "term display 3,hello;\n"
        "onfail BAD3\n"
        "term test nocfg,noscr;\n"
        "label BAD3\n"
        "host send 1,D,-;\n"
        "session\n");
  start("emul=vt220;\ndialog=logon;\n");
  EXPECT_EQ(vt_sess_state().session_mode, 0);
  pump(40);
  EXPECT_EQ(host.from_engine, "ABCD");
  EXPECT_EQ(vt_sess_state().session_mode, 1);
  EXPECT_EQ(vt_script_test_mode(), 0);
}

TEST_F(VtScript, TermWaitHoldsTheScriptUntilAKey) {
  write(DIR + "w.cmd", "term enable\nterm wait\nhost send 1,AFTER,-;\nsession\n");
  start("emul=vt220;\ndialog=w;\n");
  pump(6);
  EXPECT_EQ(vt_script_wait_flag(), 1);
  EXPECT_EQ(host.from_engine, "");
  pump(3);
  EXPECT_EQ(host.from_engine, "");
  type(key_reply('K', 13, ""));
  pump(6);
  EXPECT_EQ(vt_script_wait_flag(), 0);
  EXPECT_EQ(host.from_engine, "AFTER");
}

TEST_F(VtScript, TermTestChecksItsFiles) {
  start("emul=vt220;\n");
  write("\\t.cf", "x");
  write("\\t.scr", "x");
  EXPECT_EQ(vt_term_test("\\t.cf;"), -1);
  EXPECT_EQ(vt_term_test("\\none.cf,\\t.scr;"), -1);
  EXPECT_EQ(vt_script_test_mode(), 0);
  EXPECT_EQ(vt_term_test("\\t.cf,\\none.scr;"), -1);
  EXPECT_EQ(vt_term_test("\\t.cf,\\t.scr;"), 0);
  EXPECT_EQ(vt_script_test_mode(), 1);
}

// A form of two pages (host fields at 2,6 and 3,6), both with entry filters.
std::string form_tsf() {
  return "VE=300;\nAD=0,1,0,0,16,20;\n"
         "SD=1,2,0;\n"
         "id=2,0,0,0,0,0,5,ORDER;\n"
         "pg=1,2,1,0;\n" + keys() + "\n"
         "hfd=1,2,6,0,0,10,~;\n"
         "tfd=2,0,0,255,0,5,Item:;\n"
         "tfd=17,1,0,0,0,10,~;\n"
         "pg=1,2,1,0;\n" + keys() + "\n"
         "hfd=1,3,6,0,0,5,~;\n"
         "tfd=2,0,0,255,0,4,Qty:;\n"
         "tfd=17,1,0,0,0,5,~;\n";
}

// Entering page 2 runs only the second section; entering page 1 later
// only the first.
TEST_F(VtScript, FilterFileWithTwoSections) {
  write(DIR + "form.tsf", form_tsf());
  write(DIR + "form.fsc",
        "filter 1,1,0;\n"
        "host send 1,P1,-;\n"
        "filter 1,2,0;\n"
        "host send 1,P2,-;\n"
        "goto two\n"
        "host send 1,SKIPPED,-;\n"
        "label two\n"
        "host send 1,P2B,-;\n");
  start("emul=vt220;\naphold=100;\ntsf=form;\n");
  host.to_engine.push_back("\x1b[H\x1b[2JORDER\x1b[4;7H");
  pump(30);
  EXPECT_EQ(host.from_engine, "P2P2B");
  EXPECT_EQ(vt_sess_state().script_in_session, 0);
  host.from_engine.clear();
  host.to_engine.push_back("\x1b[3;7H");
  pump(30);
  EXPECT_EQ(host.from_engine, "P1");
  EXPECT_EQ(vt_sess_state().script_in_session, 0);
  EXPECT_EQ(vt_sess_state().session_mode, 1);
}

// A page change while a section runs queues the next section, which runs
// after the current one.
TEST_F(VtScript, PageChangeDuringAFilterQueuesTheNextSection) {
  write(DIR + "form.tsf", form_tsf());
  write(DIR + "form.fsc",
        "filter 1,1,0;\n"
        "host update 1\n"
        "host send 1,P1,-;\n"
        "filter 1,2,0;\n"
        "host send 1,P2,-;\n");
  start("emul=vt220;\naphold=100;\ntsf=form;\n");
  host.to_engine.push_back("\x1b[H\x1b[2JORDER\x1b[3;7H");
  pump(3);
  EXPECT_EQ(vt_sess_state().script_in_session, 1);
  EXPECT_STREQ(vt_script_start_label(), "filter 1,1,0;");
  host.to_engine.push_back("\x1b[4;7H");
  pump(30);
  EXPECT_EQ(host.from_engine, "P1P2");
  EXPECT_EQ(vt_sess_state().script_in_session, 0);
}

// The formatted form on the terminal: identified, shown as pages, paged
// with the window keys, and typed fields reaching the host in order.
TEST_F(VtScript, FormattedFormShownPagedAndTyped) {
  write(DIR + "form.tsf", form_tsf());
  start("emul=vt220;\naphold=100;\ntsf=form;\ncmode=block;\n");
  host.to_engine.push_back("\x1b[H\x1b[2JORDER ENTRY\x1b[3;1HItem:\x1b[4;1HQty:\x1b[3;7H");
  pump(10);
  EXPECT_EQ(row(1), "Item:               ");
  EXPECT_EQ(tsf_rt_state().page, 0);
  type(key_reply('K', 313, ""));  // v_down
  EXPECT_EQ(row(1), "Qty:                ");
  type(key_reply('K', 312, ""));  // v_up
  EXPECT_EQ(row(1), "Item:               ");
  type(key_reply('K', 13, "BOLT"));
  EXPECT_EQ(host.from_engine, "BOLT\r");
  host.to_engine.push_back("BOLT\x1b[4;7H");
  pump(10);
  EXPECT_EQ(tsf_rt_state().page, 1);
  EXPECT_EQ(row(1), "Qty:                ");
  type(key_reply('K', 13, "12"));
  EXPECT_EQ(host.from_engine, "BOLT\r12\r");
  // A screen the format does not know goes through the window.
  host.to_engine.push_back("\x1b[H\x1b[2Jplain");
  pump(10);
  EXPECT_EQ(row(1).substr(0, 5), "plain");
}

// A formatted page switches the terminal's line wrap on (terminal level
// 224 and up: this terminal's 7.8 is level 780); the first window update
// after it, for a screen the format does not know, switches it off first.
TEST_F(VtScript, WindowAfterAFormattedPageSwitchesLineWrapOff) {
  write(DIR + "form.tsf", form_tsf());
  start("emul=vt220;\naphold=100;\ntsf=form;\ncmode=block;\n");
  auto sent_after = [&](const std::string& host_data) {
    host.to_engine.push_back(host_data);
    std::string all;
    uint8_t buf[4096];
    for (int i = 0; i < 10; ++i) {
      sess_poll();
      for (int k = 0; k < 50; ++k) {
        int len = sizeof buf;
        EXPECT_EQ(sess_term_snd(buf, &len), 0);
        if (len <= 0) break;
        apply(buf, len);
        all.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
      }
      svc.advance(60);
    }
    return all;
  };
  const std::string page = sent_after("\x1b[H\x1b[2JORDER ENTRY\x1b[3;1HItem:\x1b[4;1HQty:\x1b[3;7H");
  ASSERT_EQ(row(1), "Item:               ");
  EXPECT_EQ(page.substr(0, 4), std::string("Y\x02G\x01", 4));
  const std::string window = sent_after("\x1b[H\x1b[2Jplain");
  EXPECT_EQ(row(1).substr(0, 5), "plain");
  EXPECT_EQ(window.substr(0, 4), std::string("Y\x02G\x00", 4));
  // Once: the next window update starts without it.
  const std::string next = sent_after("\x1b[2;1Hmore");
  EXPECT_EQ(row(2).substr(0, 4), "more");
  EXPECT_EQ(next.find(std::string("Y\x02G", 3)), std::string::npos);
}

// Character mode: the host cursor two columns inside the first host field
// still maps to page 1; the terminal gets a one-character field at the
// terminal field's column plus two, and each typed character goes to the
// host at once.
TEST_F(VtScript, CharacterModeMapsTheCursorInsideAField) {
  write(DIR + "form.tsf", form_tsf());
  start("emul=vt220;\naphold=100;\ntsf=form;\ncmode=1;\n");
  host.to_engine.push_back("\x1b[H\x1b[2JORDER ENTRY\x1b[3;7HBO");
  pump(10);
  EXPECT_EQ(tsf_rt_state().page, 0);
  EXPECT_EQ(tsf_rt_state().offset, 2);
  EXPECT_EQ(row(2).substr(0, 2), "BO");
  ASSERT_FALSE(screen.gets.empty());
  EXPECT_EQ(screen.gets.back().row, 2);
  EXPECT_EQ(screen.gets.back().col, 3);
  EXPECT_EQ(screen.gets.back().len, 1);
  type(key_reply('K', 'L', ""));
  EXPECT_EQ(host.from_engine, "L");
  // Block mode does not map the same cursor.
  TearDown();
  SetUp();
  start("emul=vt220;\naphold=100;\ntsf=form;\ncmode=block;\n");
  host.to_engine.push_back("\x1b[H\x1b[2JORDER ENTRY\x1b[3;7HBO");
  pump(10);
  EXPECT_EQ(tsf_rt_state().screen, -1);
}

// The host cursor lies in no mapped field and every move sequence takes it
// to the next of three other fields, round and round. Each answer is parsed
// inside the move and refreshes the terminal; that refresh must not start a
// move of its own (one inside the other, as deep as the host keeps
// answering): the one move gives up when the cursor is back where it began.
int g_tabs = 0;
TEST_F(VtScript, HostAnswersDuringACursorMoveStartNoFurtherMove) {
  write(DIR + "form.tsf", form_tsf());
  start("emul=vt220;\naphold=100;\ntsf=form;\ncmode=block;\ntsfmseq=\\t;\n");
  g_tabs = 0;
  host.answer = [](fake_host& h, const std::string& sent) {
    if (sent != "\t" || ++g_tabs > 200) return;
    static const char* const next[] = {"\x1b[12;1H", "\x1b[13;1H", "\x1b[11;1H"};
    h.to_engine.push_back(next[(g_tabs - 1) % 3]);
  };
  host.to_engine.push_back("\x1b[H\x1b[2JORDER\x1b[11;1H");
  pump(10);
  EXPECT_GE(g_tabs, 3);
  EXPECT_LE(g_tabs, 25);
  EXPECT_EQ(tsf_rt_state().screen, -1);  // not located: the window view
  host.answer = nullptr;
}

// Arbitrary script lines (verbs with random arguments) and arbitrary
// filter files behind a formatted screen: nothing is read or written
// outside its buffer, and every run ends.
TEST_F(VtScript, ArbitraryScriptsAndFilterFiles) {
  std::mt19937 rng(108);
  auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* verbs[] = {"host send", "host scan", "host state", "host update", "host on", "host copy", "term test",
                         "term display", "settle", "setparm", "label", "goto", "filter", "session", "term wait",
                         "term enable", "exit"};
  auto junk = [&] {
    std::string a;
    int n = rnd(40);
    const char pool[] = ",;-$~^0123456789 abcQ";
    for (int i = 0; i < n; ++i) a += rnd(8) == 0 ? static_cast<char>(1 + rnd(255)) : pool[rnd(sizeof pool - 1)];
    return a;
  };
  write(DIR + "form.tsf", form_tsf());
  for (int it = 0; it < 25; ++it) {
    std::string cmd, fsc;
    for (int l = 0; l < 20; ++l) cmd += std::string(verbs[rnd(17)]) + " " + junk() + "\n";
    for (int l = 0; l < 20; ++l)
      fsc += (rnd(4) == 0 ? "filter 1," + std::to_string(1 + rnd(2)) + ",0;" : std::string(verbs[rnd(17)]) + " " + junk()) + "\n";
    write(DIR + "fz.cmd", cmd);
    write(DIR + "form.fsc", fsc);
    TearDown();
    SetUp();
    host.from_engine.clear();
    start("emul=vt220;\naphold=100;\ntsf=form;\ndialog=fz;\n");
    host.to_engine.push_back("\x1b[H\x1b[2JORDER\x1b[" + std::to_string(3 + rnd(3)) + ";7H");
    for (int i = 0; i < 60; ++i) {
      sess_poll();
      drain();
      svc.advance(60);
      if (vt_script_wait_flag() && rnd(3) == 0) type(key_reply('K', 13, ""));
    }
  }
  SUCCEED();
}

}  // namespace
