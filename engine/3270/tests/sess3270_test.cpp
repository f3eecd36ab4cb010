// The 3270 session hooks driven the way the terminal core drives them in
// thick mode, over the in-process link, against host3270 on loopback.
//
// The test plays the core: it connects a loopback socket to host3270, hands
// it to the telnet glue (tn_set_host_io), calls sess_config, sess_set_log
// and sess_init, takes the two canned attach replies and the third call,
// then loops: sess_poll, and on 0 sess_term_snd, applying every message to
// a reference terminal screen of 16 x 20; terminal input goes in through
// sess_term_rcv. The terminal side is the recording one of
// term_recorder.cpp. host3270 checks every inbound record; its exit status
// 0 is the verdict on what the session sent.
//
// Also here, on the engine's fake clock: the settle continued across polls,
// the keep-alive rules and the terminal link's hold-back, the PU/LU map, the
// host event table, the host-to-terminal copy, the splitter and escaping,
// the terminal's release number, the trace switches.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "cfg_load.h"
#include "core_player.h"
#include "decode.h"
#include "dialog.h"
#include "e3270_test_support.h"
#include "hprint.h"
#include "port.h"
#include "rf_link.h"
#include "scn_codec.h"
#include "sess_hooks.h"
#include "term_recorder.h"
#include "tip.h"
#include "tip_screen_model.h"
#include "verbs3270.h"

namespace {

const std::string kCfg = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";
const std::string kLog = "\\Program Files\\Brevann\\ZELCE\\rf.log";

// Terminal identity: "Q", type, keyboard, release, rows, columns.
void ident16x20(uint8_t id[14], const char* release = "7.8.2") {
  std::memcpy(id, "Q7525US", 7);
  std::memcpy(id + 7, release, 5);
  id[12] = 16;
  id[13] = 20;
}

void reset_all() {
  s3270_reset();
  port_reset();
  tip_reset_state();
  prt_reset();
  cfg_reset_state();
  dialog_session_end() = 0;
  term_rec() = term_record{};
}

std::string file_text(const fake_services& svc, const std::string& device_path) {
  std::ifstream f(svc.host(device_path));
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const fake_services& svc, const std::string& device_path, const std::string& text) {
  auto p = svc.host(device_path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool screen_shows(const std::string& text) {
  for (const std::string& s : term_rec().screens)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

struct Hooks : ::testing::TestWithParam<bool> {
  real_time_services svc;
  host3270_peer host;
  core_player core;
  bool tne = false;
  void SetUp() override {
    tne = GetParam();
    reset_all();
  }
  void TearDown() override {
    sess_disconnect();
    tn_set_host_io(nullptr, nullptr);
    db_shutdown();
  }
  std::string log() const { return file_text(svc, kLog); }
  void start(const std::string& scenario, const std::string& cfg) {
    ASSERT_TRUE(host.start(scenario, tne));
    write_file(svc, kCfg, "emul=3270;\ndbg=1;\ndbg_gc=1;\ndbg_ddl=1;\n" + cfg + (tne ? "tn3270e=on;\n" : ""));
    ASSERT_EQ(sess_config(kCfg.c_str()), 0);
    sess_set_log(kLog.c_str(), 5000);
    uint8_t id[14];
    ident16x20(id);
    ASSERT_EQ(sess_init(kCfg.c_str(), 0x7F000001, host.port, id), 0);
  }
  void attach(bool script) {
    uint8_t buf[2048];
    int len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
    EXPECT_EQ(len, 23);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 24), std::string("\x1bHRL01tessik           \0", 24));
    const uint8_t other[] = {'X', 'Y', 'Z'};
    sess_term_rcv(other, 3);  // dropped before attachment
    const uint8_t logon[] = {'0', 'L'};
    sess_term_rcv(logon, 2);  // kept only for a script
    port_msg m;
    bool stored = get_port_wait(nullptr, 0) > 0;
    EXPECT_EQ(stored, script);
    len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(std::memcmp(buf, "\x1bPR00", 6), 0);
    len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
    EXPECT_EQ(len, 0);
    (void)m;
  }
};

std::string mode_name(const ::testing::TestParamInfo<bool>& i) { return i.param ? "TN3270E" : "TN3270"; }

// Without a script the third call sets the terminal up, opens the LU
// session and shows the first screen; terminal input goes to the host as a
// host send; while the host's answer is awaited in PLU state terminal
// messages refresh nothing; the host's close ends with the logoff.
TEST_P(Hooks, AutomaticStartTypingAndTheHostsClose) {
  start(write_scenario(svc, "auto",
                       "ew C3 sba 1,1 \"SIGN ON\" sba 2,1 sf 40 sba 2,10 sf 60 sba 2,2 ic\n"
                       "expect 7D @2,6 sba @2,2 \"OPER\"\nsleep 300\new C3 sba 1,1 \"DONE\"\nclose\n"),
        "sahed=0;\n");
  attach(false);
  EXPECT_EQ(term_rec().outputs, 1) << "session shows the first screen";
  EXPECT_TRUE(s3270().script_done);
  ASSERT_TRUE(core.run_until([] { return screen_shows("SIGN ON"); })) << log();
  EXPECT_EQ(gcom_state(), LU_PLU);
  core.input(13, "OPER");
  EXPECT_TRUE(s3270().awaiting_unfmt);
  // The session's own polls (the write's completion) before the host answers
  // keep the input awaiting the host.
  core.run_until([] { return false; }, 100);
  EXPECT_FALSE(gcom_write_done_pending());
  EXPECT_TRUE(s3270().awaiting_unfmt);
  const int before = term_rec().outputs;
  s3270().host_changed = 1;
  ASSERT_TRUE(s3270().refresh_after_input) << "pr1 is on: input would refresh";
  core.input(0, "");  // a local key while the host's answer is awaited
  EXPECT_EQ(term_rec().outputs, before) << "refreshed while awaiting the host";
  EXPECT_NE(log().find("Awaiting host F/F"), std::string::npos);
  ASSERT_TRUE(core.run_until([] { return screen_shows("DONE"); })) << log();
  uint8_t end[8];
  int n = tip_enc_end(end, sizeof end);
  ASSERT_TRUE(core.run_until([&] {
    return !core.msgs.empty() && core.msgs.back() == std::vector<uint8_t>(end, end + n);
  })) << "no logoff after the host's close\n" << log();
  EXPECT_TRUE(s3270().host_down);
  EXPECT_FALSE(s3270().script_done);
  EXPECT_NE(log().find("ERROR: SNA FID closed"), std::string::npos);
  EXPECT_EQ(log().find("LU2 DOWN"), std::string::npos);
  EXPECT_EQ(host.finish(), 0);
}

// A logon script against host3270's sign-on: term enable, host on, settle,
// host send with field numbers, an escaped comma and truncation, host
// update, host state, session.
TEST_P(Hooks, LogonScript) {
  write_file(svc, "\\Program Files\\Brevann\\ZELCE\\logon.cmd",
             "# log on, then hand the screen over\n"
             "onfail FAIL\n"
             "term enable\n"
             "host on\n"
             "settle 3\n"
             "host send 0,OPERATOR\\054XYZ,tab;\n"
             "host send 1,PW\\054D,enter;\n"
             "host update 4\n"
             "host state plu,OK;\n"
             "exit fail\n"
             "label OK\n"
             "session\n"
             "label FAIL\n");
  start(write_scenario(svc, "logon",
                       "ew C3 sba 1,2 sf 60 \"SIGN ON\" sba 3,2 sf 60 \"User\" sba 3,11 sf 40 sba 3,20 sf 60 "
                       "sba 4,2 sf 60 \"Password\" sba 4,11 sf 4C sba 4,20 sf 60 sba 3,12 ic\n"
                       "expect 7D @4,16 sba @3,12 \"OPERATOR\" sba @4,12 \"PW,D\"\n"
                       "ew C3 sba 1,2 sf 60 \"MAIN MENU\"\n"),
        "dialog=logon;\nstrunc=on;\n");
  attach(true);
  ASSERT_TRUE(core.run_until([] { return s3270().script_done; })) << log();
  EXPECT_FALSE(s3270().settling);
  EXPECT_FALSE(s3270().update_timeout);
  EXPECT_TRUE(screen_shows("MAIN MENU")) << log();
  EXPECT_EQ(dialog_current()->fail, 0) << log();
  EXPECT_EQ(host.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Hooks, ::testing::Values(false, true), mode_name);

// The keep-alive key goes out after more than `kalive` minutes without a
// host poll, counted only when a key went out; a key that sends nothing
// turns it off.
TEST(HooksKeepAlive, KeyAfterTheIntervalOnAFastClock) {
  real_time_services svc;
  reset_all();
  host3270_peer host;
  core_player core;
  ASSERT_TRUE(host.start(write_scenario(svc, "ka", "ew C3 sba 1,1 \"MENU\" sba 2,1 sf 40 sba 2,10 sf 60 sba 2,2 ic\n"
                                                   "expect F1 @2,2\n"),
                         false));
  write_file(svc, kCfg, "emul=3270;\nkalive=1;\nkalive_key=pf1;\ndbg=1;\n");
  ASSERT_EQ(sess_config(kCfg.c_str()), 0);
  sess_set_log(kLog.c_str(), 5000);
  uint8_t id[14];
  ident16x20(id);
  ASSERT_EQ(sess_init(kCfg.c_str(), 0x7F000001, host.port, id), 0);
  uint8_t buf[2048];
  for (int i = 0; i < 3; ++i) {
    int len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
  }
  ASSERT_TRUE(core.run_until([] { return screen_shows("MENU"); }));
  core.run_until([] { return false; }, 50);
  EXPECT_EQ(s3270().ka_count, 0);
  svc.advance(59000);
  core.pass();
  EXPECT_EQ(s3270().ka_count, 0) << "within the minute";
  svc.advance(2000);
  core.pass();
  EXPECT_EQ(s3270().ka_count, 1);
  EXPECT_NE(file_text(svc, kLog).find("Keepalive key required"), std::string::npos);
  // A local key sends nothing: no count. "noop" turns the keep-alive off.
  auto required = [&] {
    std::string l = file_text(svc, kLog);
    int n = 0;
    for (size_t at = l.find("Keepalive key required"); at != std::string::npos;
         at = l.find("Keepalive key required", at + 1))
      ++n;
    return n;
  };
  std::snprintf(s3270().cfg.kalive_key, sizeof s3270().cfg.kalive_key, "tab");
  svc.advance(61000);
  core.pass();
  EXPECT_EQ(required(), 2);
  EXPECT_EQ(s3270().ka_count, 1);
  std::snprintf(s3270().cfg.kalive_key, sizeof s3270().cfg.kalive_key, "noop");
  svc.advance(61000);
  core.pass();
  EXPECT_EQ(required(), 2) << "noop still sends";
  EXPECT_EQ(host.finish(), 0) << "host3270 did not get PF1 alone";
  sess_disconnect();
  tn_set_host_io(nullptr, nullptr);
  db_shutdown();
}

// After three keep-alive keys without terminal traffic the terminal gets no
// screen updates until it sends something.
TEST(HooksKeepAlive, UpdatesHeldBackAfterThreeKeys) {
  fake_services svc;
  reset_all();
  port_set_term(S3270_TERM_PORT);
  s3270_install_rf_hooks();
  const uint8_t m[] = {'C', 0};
  s3270().ka_count = 3;
  EXPECT_EQ(rf_snd(m, 2), 2);
  EXPECT_EQ(port_count(), 0);
  port_store("G", 1);
  uint8_t b[8];
  EXPECT_EQ(rf_rcv(b, sizeof b, 0), 1);
  EXPECT_EQ(s3270().ka_count, 0);
  EXPECT_EQ(rf_snd(m, 2), 2);
  EXPECT_EQ(port_count(), 1);
}

// A settle runs its passes across polls: tries + 1 passes of 100 ms that
// end without host data, each waiting on the clock (not spinning); a
// terminal message ends a pass at once.
TEST(HooksSettle, PassesAcrossPolls) {
  fake_services svc;
  reset_all();
  port_set_term(S3270_TERM_PORT);
  s3270().attached = true;
  struct {
    const char* arg;
    int passes;
  } const cases[] = {{"3", 4}, {"0", 2}, {"500", 2}, {"1", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const uint32_t t0 = svc.ticks_ms();
    const int sleeps0 = svc.sleeps;
    v3270_settle(c.arg);
    int passes = 1;
    while (s3270().settling && passes < 10) {
      EXPECT_EQ(sess_poll(), 1);
      ++passes;
    }
    EXPECT_EQ(passes, c.passes);
    EXPECT_FALSE(s3270().settling);
    EXPECT_GE(svc.ticks_ms() - t0, static_cast<uint32_t>(100 * c.passes));
    EXPECT_LE(svc.sleeps - sleeps0, 25 * c.passes) << "the wait spins";
  }
  // A terminal message ends each pass at once.
  port_store("G", 1);
  const uint32_t t0 = svc.ticks_ms();
  v3270_settle("3");
  while (s3270().settling) sess_poll();
  EXPECT_LT(svc.ticks_ms() - t0, 50u);
}

// host update waits n x 0.5 s for a host record: without one it times out
// ("H" 1) after that long, sleeping on the clock.
TEST(HooksSettle, HostUpdateTimesOut) {
  fake_services svc;
  reset_all();
  dialog_init("", "");
  const uint32_t t0 = svc.ticks_ms();
  v3270_host_update("4");
  EXPECT_GE(svc.ticks_ms() - t0, 2000u);
  EXPECT_LT(svc.ticks_ms() - t0, 2100u);
  EXPECT_TRUE(s3270().update_timeout);
  EXPECT_EQ(dialog_parm_str("H"), "1");
}

// SNALUMAP.cf: the index-th usable line for 3270 and the key number.
TEST(HooksLuMap, Table) {
  fake_services svc;
  reset_all();
  log_reader log(svc);
  EXPECT_EQ(lumap_read(0, 0, nullptr, nullptr), -1);
  EXPECT_TRUE(log.has(" can't read"));
  write_file(svc, "\\Program Files\\Brevann\\ZELCE\\SNALUMAP.cf",
             "# site map\r\n"
             "\r\n"
             "wh1:dock:5250:1:1:0;\r\n"
             "wh1:dock:3270:2:7:0;\r\n"
             "wh1:dock:3270:4:4:1;\r\n"
             "too:few:3270:5:5;\r\n"
             "wh2:yard:3270:3:9:0;\r\n"
             "wh2:yard:3270X:6:6:0;\r\n");
  struct {
    int key, index, result, pu, lu;
  } const cases[] = {{0, 0, 0, 2, 7}, {0, 1, 0, 3, 9}, {0, 2, -1, -1, -1}, {1, 0, 0, 4, 4}, {5, 0, -1, -1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.index));
    int pu = -1, lu = -1;
    EXPECT_EQ(lumap_read(c.key, c.index, &pu, &lu), c.result);
    EXPECT_EQ(pu, c.pu);
    EXPECT_EQ(lu, c.lu);
  }
  EXPECT_TRUE(log.has("ERROR: no PU/LU map for term=0"));
  EXPECT_TRUE(log.has("PU/LU map: 'SNALUMAP.cf' slot: 2"));
}

// The event table of host_service, and the BDATA overrun.
TEST(HooksHostService, EventTable) {
  fake_services svc;
  reset_all();
  log_reader log(svc);
  s3270().cfg.dbg = 1;
  s3270().cfg.dbg_ps = 0;
  dialog_set_debug(4);
  host_ps& ps = s3270().ps;
  ps_alloc(&ps);
  s3270().ps_host.alloc(24, 80);
  struct {
    int ev, result;
    const char* line;
    bool resets;
  } const cases[] = {
      {HEV_NONE, 0, nullptr, false},      {HEV_DATA, 1, nullptr, false},       {HEV_ERROR, 0, "LU2 ERROR", false},
      {HEV_DOWN, 1, "LU2 DOWN", true},    {HEV_NRSP, 0, "LU2 -RSP", false},    {HEV_BUSY, 0, "LU2 BUSY", false},
      {HEV_SDT, 0, "LU2 SDT", false},     {HEV_BIND, 0, "LU2 BIND", false},    {HEV_UNBIND, 1, "LU2 UNBIND", true},
      {HEV_NBIND, 0, "LU2 NBIND", true},  {HEV_ACTLU, 0, "LU2 ACTLU", false},  {HEV_CHASE, 0, "LU2 CHASE", false},
      {HEV_CLEAR, 0, "LU2 CLEAR", false}, {HEV_SHUTD, 0, "LU2 SHUTD", false},  {HEV_BID, 0, "LU2 BID", false},
      {HEV_WRITE_DONE, 0, "HOST SND (end)", false}, {HEV_BDATA, 0, "LU2 BDATA", false},
      {42, 0, "host_service: undefined event=42", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ev);
    s3270().host_down = false;
    ps.chr[5] = 0xC1;
    hio_setevent(c.ev);
    EXPECT_EQ(host_service(&ps), c.result);
    if (c.line) {
      EXPECT_TRUE(log.has(c.line));
    }
    EXPECT_EQ(ps.chr[5] == 0, c.resets);
    EXPECT_EQ(s3270().host_down, c.ev == HEV_DOWN);
    if (c.ev == HEV_WRITE_DONE) {
      EXPECT_EQ(hio_event(), HEV_BDATA);
    }
  }
  s3270().bdata = 0;
  int changes = 0;
  for (int i = 1; i <= 51; ++i) {
    hio_setevent(HEV_BDATA);
    changes += host_service(&ps);
    if (i == 50) {
      EXPECT_FALSE(log.has("BDATA overrun"));
    }
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(log.has("BDATA overrun"));
  EXPECT_EQ(s3270().bdata, 0);
}

// Captures: one per host change in the captured-screen form, numbered from
// 1, the field's first character as its position, 24 rows of 80 characters,
// CR LF line ends; read back by the shared reader.
TEST(HooksHostService, Captures) {
  fake_services svc;
  reset_all();
  host_ps& ps = s3270().ps;
  ps_alloc(&ps);
  s3270().ps_host.alloc(24, 80);
  const uint8_t ew[] = {0xF5, 0xC3, 0x11, 0x40, 0x4A, 0x1D, 0x40, 0x13, 0xC1, 0xC2, 0x1D, 0x60};
  p_ods3270(&ps, ew, sizeof ew, s3270().reply);
  ps_capture_set("cap.scn");
  for (int i = 0; i < 2; ++i) {
    hio_setevent(HEV_DATA);
    ASSERT_EQ(host_service(&ps), 1);
  }
  ps_capture_set("");
  std::string text = file_text(svc, "cap.scn");
  EXPECT_EQ(text.substr(0, 22), "@S 1;\r\n@F 0,11,2,40;\r\n");
  const std::vector<std::string> entries = scn_split(text);
  ASSERT_EQ(entries.size(), 2u);
  for (size_t i = 0; i < entries.size(); ++i) {
    scn_screen sc;
    ASSERT_TRUE(scn_parse(entries[i], &sc));
    EXPECT_EQ(sc.number, static_cast<int>(i) + 1);
    ASSERT_EQ(sc.fields.size(), 1u);
    EXPECT_EQ(sc.fields[0].pos, 11);
    EXPECT_EQ(sc.fields[0].len, 2);
    EXPECT_EQ(sc.fields[0].attr, 0x40);
    ASSERT_EQ(sc.rows.size(), 24u);
    EXPECT_EQ(sc.rows[0].size(), 80u);
    EXPECT_EQ(sc.rows[0].substr(0, 14), "           AB ");
  }
}

// host_snd: unknown key names are refused; a key that must go to the host
// fails without an LU session.
TEST(HooksHostSend, KeyNames) {
  fake_services svc;
  reset_all();
  log_reader log(svc);
  host_ps& ps = s3270().ps;
  ps_alloc(&ps);
  s3270().ps_host.alloc(24, 80);
  bool sent = true;
  EXPECT_EQ(host_snd(&ps, "", "pf99", &sent), -1);
  EXPECT_TRUE(log.has("ERROR: invalid key >pf99<"));
  EXPECT_EQ(host_snd(&ps, "", "enter", &sent), -1) << "no LU session to send on";
  EXPECT_FALSE(sent);
}

// The host screen into the terminal-side copy: text, the current field's
// place, size and flags, bells, blanked non-display areas, the formatter's
// fields and the row move.
TEST(HooksHost2ps, Cases) {
  fake_services svc;
  struct field {
    int pos;
    uint8_t attr;
  };
  struct tc {
    const char* name;
    std::vector<field> fields;  // attribute cells, each with "X" after it
    int cursor;
    uint8_t wcc;
    int rvid, altbel, altbel_pr, altbel_up, multibel, fmt, row_count;
    int flags, bells, field_count;
    std::vector<int> blank;  // cells shown blank
    int size = -1;           // the current field's size (-1: not checked)
  };
  const std::vector<tc> cases = {
      {"plain field", {{100, 0x40}, {110, 0x60}}, 101, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, {}},
      {"highlighted without rvid", {{100, 0x48}, {110, 0x60}}, 101, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, {}},
      {"highlighted with rvid", {{100, 0x48}, {110, 0x60}}, 101, 0, 1, 0, 0, 0, 0, 0, 0, 3, 0, 1, {}},
      {"non-display", {{100, 0x4C}, {110, 0x60}}, 101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, {101}},
      {"numeric", {{100, 0x50}, {110, 0x60}}, 101, 0, 0, 0, 0, 0, 0, 0, 0, 65, 0, 1, {}},
      {"protected non-display", {{100, 0x40}, {110, 0x6C}}, 101, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, {111}},
      {"WCC alarm", {{100, 0x40}, {110, 0x60}}, 101, 0x04, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, {}},
      {"altbel hi, one", {{100, 0x48}, {110, 0x68}, {120, 0x48}, {130, 0x60}}, 101, 0, 0, 2, 0, 1, 0, 0, 0, 1, 1, 1, {}},
      {"altbel hi, multibel", {{100, 0x48}, {110, 0x68}, {120, 0x48}, {130, 0x60}}, 101, 0, 0, 2, 0, 1, 1, 0, 0, 1, 2,
       1, {}},
      {"altbel hi, protected too", {{100, 0x48}, {110, 0x68}, {120, 0x48}, {130, 0x60}}, 101, 0, 0, 2, 1, 1, 1, 0, 0, 1,
       3, 1, {}},
      {"altbel pen", {{100, 0x44}, {110, 0x60}}, 101, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, {}},
      {"altbel num", {{100, 0x50}, {110, 0x60}}, 101, 0, 0, 3, 0, 1, 0, 0, 0, 65, 1, 1, {}},
      {"altbel hal skips numeric", {{100, 0x58}, {110, 0x60}}, 101, 0, 0, 4, 0, 1, 0, 0, 0, 65, 0, 1, {}},
      {"formatter fields", {{100, 0x40}, {110, 0x40}, {120, 0x40}, {130, 0x60}}, 111, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 3,
       {}},
      // An input field whose only cell is the last one (its attribute on
      // the cell before, a protected one at cell 0) is the current field.
      {"one-cell field on the last cell", {{0, 0x60}, {1918, 0x40}}, 1919, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, {}, 1},
      {"one-cell non-display field on the last cell", {{0, 0x60}, {1918, 0x4C}}, 1919, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
       {1919}, 1},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    reset_all();
    host_ps& ps = s3270().ps;
    cfg_rec& cf = s3270().cfg;
    cf.rvid = c.rvid;
    cf.altbel = c.altbel;
    cf.altbel_pr = c.altbel_pr;
    cf.altbel_up = c.altbel_up;
    cf.multibel = c.multibel;
    s3270().formatter_on = c.fmt != 0;
    ps_alloc(&ps);
    for (int p = 0; p < ps.pmax; ++p) ps.chr[static_cast<size_t>(p)] = 0x40;
    for (const field& f : c.fields) {
      ps.atr[static_cast<size_t>(f.pos)] = f.attr;
      ps.chr[static_cast<size_t>(f.pos)] = 0;
      ps.chr[static_cast<size_t>(f.pos + 1)] = 0xE7;  // X
    }
    ps.cpos = static_cast<int16_t>(c.cursor);
    ps.wcc = c.wcc;
    ps.state = LU_PLU;
    p_setupf(&ps);
    tps_space t;
    ASSERT_TRUE(t.alloc(24, 80));
    host2ps(&ps, &t);
    const tps_field& f0 = t.rec.fields[0];
    EXPECT_EQ(f0.row, c.cursor / 80 + 1);
    EXPECT_EQ(f0.col, c.cursor % 80 + 1);
    EXPECT_EQ(f0.flags, c.flags);
    if (c.size >= 0) {
      EXPECT_EQ(f0.size, c.size);
    }
    EXPECT_EQ(t.rec.bell_count, c.bells);
    EXPECT_EQ(t.rec.field_count, c.field_count);
    for (const field& f : c.fields) {
      bool blank = std::find(c.blank.begin(), c.blank.end(), f.pos + 1) != c.blank.end();
      EXPECT_EQ(t.text[static_cast<size_t>(f.pos + 1)], blank ? ' ' : 'X') << "cell " << f.pos + 1;
    }
  }
  // The row move: rows 0..1 to rows 10..11 (unless blank, without move_blank).
  reset_all();
  host_ps& ps = s3270().ps;
  ps_alloc(&ps);
  for (int p = 0; p < ps.pmax; ++p) ps.chr[static_cast<size_t>(p)] = 0x40;
  ps.chr[3] = 0xC1;
  p_setupf(&ps);
  cfg_rec& cf = s3270().cfg;
  cf.row_from = 0;
  cf.row_to = 10;
  cf.row_count = 2;
  tps_space t;
  ASSERT_TRUE(t.alloc(24, 80));
  host2ps(&ps, &t);
  EXPECT_EQ(t.text[10 * 80 + 3], 'A');
  cf.row_from = 5;  // blank rows: nothing moves
  ps.chr[10 * 80 + 3] = 0xC2;
  host2ps(&ps, &t);
  EXPECT_EQ(t.text[10 * 80 + 3], 'B');
  cf.move_blank = 1;
  host2ps(&ps, &t);
  EXPECT_EQ(t.text[10 * 80 + 3], ' ');
}

// A copy into a space that already holds a copy of the screen is the copy
// into a fresh space, whatever changed in between: the host screen (one
// character, an attribute, the cursor, the cursor's field, the WCC), a
// setting, the conversion table, or the space itself (written by the
// terminal side, its field cut by the window placement, its bells taken by
// a refresh, the space replaced by a copy whose record still points at the
// planes it was copied from).
TEST(HooksHost2ps, CopyIntoAUsedSpaceIsAFreshCopy) {
  fake_services svc;
  using step = std::function<void(host_ps&, tps_space&, cfg_rec&)>;
  struct tc {
    const char* name;
    step before;  // before the first copy (may be empty)
    step change;  // between the two copies
  };
  const step none;
  const std::vector<tc> cases = {
      {"nothing", none, [](host_ps&, tps_space&, cfg_rec&) {}},
      {"a character typed into the field", none, [](host_ps& ps, tps_space&, cfg_rec&) { ps.chr[251] = 0xC4; }},
      {"a character on the last row", none, [](host_ps& ps, tps_space&, cfg_rec&) { ps.chr[1915] = 0xC5; }},
      {"the field made non-display", none, [](host_ps& ps, tps_space&, cfg_rec&) { ps.atr[250] = 0x4C; }},
      {"the cursor in the other field", none,
       [](host_ps& ps, tps_space&, cfg_rec&) {
         ps.cpos = 331;
         p_setupf(&ps);
       }},
      {"the cursor on a screen without input fields",
       [](host_ps& ps, tps_space&, cfg_rec&) {
         ps.atr[250] = ps.atr[330] = 0x60;
         p_setupf(&ps);
       },
       [](host_ps& ps, tps_space&, cfg_rec&) { ps.cpos = 500; }},
      {"the WCC's alarm", none, [](host_ps& ps, tps_space&, cfg_rec&) { ps.wcc = 0x04; }},
      {"reverse video", none, [](host_ps&, tps_space&, cfg_rec& c) { c.rvid = 1; }},
      {"bells by attribute", none,
       [](host_ps&, tps_space&, cfg_rec& c) {
         c.altbel = 2;
         c.altbel_up = 1;
       }},
      {"the row move", none,
       [](host_ps&, tps_space&, cfg_rec& c) {
         c.row_from = 3;
         c.row_to = 12;
         c.row_count = 1;
       }},
      {"the row moved from another row",
       [](host_ps&, tps_space&, cfg_rec& c) {
         c.row_from = 3;
         c.row_to = 12;
         c.row_count = 1;
       },
       [](host_ps&, tps_space&, cfg_rec& c) { c.row_from = 1; }},
      {"the formatter's fields", none, [](host_ps&, tps_space&, cfg_rec&) { s3270().formatter_on = true; }},
      {"the conversion table", none, [](host_ps&, tps_space&, cfg_rec&) { set_e2a(0xC1, 'Z'); }},
      {"text written into the copy", none, [](host_ps&, tps_space& t, cfg_rec&) { t.text[81] = '?'; }},
      {"the copy's field cut", none, [](host_ps&, tps_space& t, cfg_rec&) { t.rec.fields[0].size = 2; }},
      {"the copy's bells taken", [](host_ps& ps, tps_space&, cfg_rec&) { ps.wcc = 0x04; },
       [](host_ps&, tps_space& t, cfg_rec&) { t.rec.bell_count = 0; }},
      {"the space replaced by a copy of it", none, [](host_ps&, tps_space& t, cfg_rec&) { t = tps_space(t); }},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    reset_all();
    ebc_reset();
    host_ps& ps = s3270().ps;
    cfg_rec& cf = s3270().cfg;
    ps_alloc(&ps);
    ps.state = LU_PLU;
    // A title, a highlighted input field with text, a non-display field,
    // protected text after each.
    const auto put = [&ps](int at, const char* text) {
      for (; *text; ++text) ps.chr[static_cast<size_t>(at++)] = ebc_a2e(static_cast<uint8_t>(*text));
    };
    ps.atr[80] = 0x60;
    put(81, "TITLE");
    ps.atr[250] = 0x48;
    put(251, "ABC");
    ps.atr[259] = 0x60;
    put(260, "NOTE");
    ps.atr[330] = 0x4C;
    put(331, "SECRET");
    ps.atr[339] = 0x60;
    ps.cpos = 251;
    p_setupf(&ps);
    tps_space used;
    ASSERT_TRUE(used.alloc(24, 80));
    if (c.before) c.before(ps, used, cf);
    host2ps(&ps, &used);
    c.change(ps, used, cf);
    host2ps(&ps, &used);
    tps_space fresh;
    ASSERT_TRUE(fresh.alloc(24, 80));
    host2ps(&ps, &fresh);
    const int cells = ps.pmax;
    EXPECT_EQ(std::string(used.text.begin(), used.text.begin() + cells),
              std::string(fresh.text.begin(), fresh.text.begin() + cells));
    EXPECT_TRUE(std::equal(used.attrs.begin(), used.attrs.begin() + cells, fresh.attrs.begin()));
    const tps_rec &u = used.rec, &f = fresh.rec;
    EXPECT_EQ(u.text, used.text.data());
    EXPECT_EQ(u.attrs, used.attrs.data());
    EXPECT_EQ(u.size, f.size);
    EXPECT_EQ(u.rows, f.rows);
    EXPECT_EQ(u.cols, f.cols);
    EXPECT_EQ(u.cur_field, f.cur_field);
    EXPECT_EQ(u.bell_count, f.bell_count);
    ASSERT_EQ(u.field_count, f.field_count);
    for (int i = 0; i < u.field_count; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(u.fields[i].row, f.fields[i].row);
      EXPECT_EQ(u.fields[i].col, f.fields[i].col);
      EXPECT_EQ(u.fields[i].size, f.fields[i].size);
      EXPECT_EQ(u.fields[i].flags, f.fields[i].flags);
    }
  }
  ebc_reset();
}

// The 3270 splitter decodes escapes; dlg_escape lets any terminal input
// through it unchanged, long scans included.
TEST(HooksArguments, SplitterAndEscaping) {
  fake_services svc;
  reset_all();
  dialog_init("", "");
  struct {
    const char* text;
    int n, count;
    std::vector<std::string> fields;
  } const cases[] = {
      {"-,ABC\\054D,enter;", 3, 3, {"-", "ABC,D", "enter"}},
      {"2,12345,pf3;", 3, 3, {"2", "12345", "pf3"}},
      {"a,b;", 3, 2, {"a", "b", "keep"}},
      {"a,b", 3, 1, {"a", "b", "keep"}},
      {"x\\073y,^M\\t,z;", 3, 3, {"x;y", "\r\t", "z"}},
      {"", 3, 0, {"keep", "keep", "keep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> f(3, "keep");
    EXPECT_EQ(dlg_split_args(c.text, c.n, f), c.count);
    EXPECT_EQ(f, c.fields);
  }
  std::string scan;
  for (int i = 0; i < 1500; ++i) scan += ",;\\^ab"[i % 6];
  std::vector<char> esc(DLG_ARG_MAX);
  size_t n = dlg_escape(scan.c_str(), esc.data(), esc.size());
  EXPECT_EQ(n, 1000u * 4 + 500u);
  std::vector<std::string> f(3);
  ASSERT_EQ(dlg_split_args((std::string("-,") + esc.data() + ",enter;").c_str(), 3, f), 3);
  EXPECT_EQ(f[1], scan);
  EXPECT_EQ(f[2], "enter");
  char small[7];
  EXPECT_EQ(dlg_escape("ab,cd", small, sizeof small), 6u);
  EXPECT_STREQ(small, "ab\\054");
  EXPECT_EQ(dlg_escape("ab,cd", small, 5), 2u) << "an escape is never cut in half";
}

// The terminal's release gives the printer protocol version; from 211 on
// the decoder settings follow the set-up.
TEST(HooksTermEnable, ReleaseNumber) {
  struct {
    const char* release;
    int version;
  } const cases[] = {{"6.1  ", 610}, {"1.9  ", 190}, {"7.8.2", 780}, {"06.10", 610}, {"x.y  ", 600}};
  size_t with_decoder = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    fake_services svc;
    reset_all();
    port_set_term(S3270_TERM_PORT);
    uint8_t id[14];
    ident16x20(id, c.release);
    port_set_ident(id + 1);
    dc_init();
    ASSERT_EQ(load_decoder("391", 1), 1);  // a setting to send
    ASSERT_EQ(v3270_term_enable(1), 0);
    EXPECT_EQ(prt_get_vers(), c.version);
    EXPECT_EQ(s3270().term_rows, 16);
    EXPECT_EQ(s3270().step_h, 10);
    size_t msgs = static_cast<size_t>(port_count());
    if (c.version == 610) with_decoder = msgs;
    if (c.version == 190) {
      EXPECT_EQ(msgs + 1, with_decoder) << "decoder settings sent below 211";
    }
  }
}

// Start failures and trace switches.
TEST(HooksStart, WrongEmulationAndTraceSwitches) {
  fake_services svc;
  reset_all();
  write_file(svc, kCfg, "emul=5250;\n");
  ASSERT_EQ(sess_config(kCfg.c_str()), 0);
  uint8_t id[14];
  ident16x20(id);
  errno = 5;
  EXPECT_EQ(sess_init(kCfg.c_str(), 0, 23, id), -4);
  EXPECT_EQ(errno, 0);
  cfg_rec& c = s3270().cfg;
  struct {
    int n;
    int32_t* field;
  } const cases[] = {{0, &c.dbg},    {1, &c.dbg_ps}, {2, &c.dbg_tsf}, {3, &c.dbg_ddl},
                     {4, &c.dbg_ds}, {5, &c.dbg_gc}, {6, &c.dbg_stp}, {7, &c.dbg_tip}};
  for (const auto& k : cases) {
    sess_set_debug(k.n, 7 + k.n);
    EXPECT_EQ(*k.field, 7 + k.n);
  }
  cfg_rec before = c;
  sess_set_debug(9, 1);
  EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
}

}  // namespace
