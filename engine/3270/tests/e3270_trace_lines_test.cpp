// The 3270 session's trace lines, read from the debug log (rf.log) of real
// sessions: the session hooks driven the way the terminal core drives them,
// with the real terminal side, against host3270 on loopback.
//
//   - An unformatted screen on a 16 x 20 terminal whose input field lies at
//     column 46 of the host screen: the window placement and the slide over
//     blank columns, the copy into the terminal screen with the geometry
//     trace and its rows, the two screens before the screen-update
//     generator, typing with the attribute key option, a screen check
//     answered and then taken as an unrecognised TIP code, and the host's
//     close of the LU session.
//   - A formatted screen (a screen-format file of two 8 x 20 pages): the
//     copy from the formatted page, typed data with Tab, back tab and page
//     down, and the one record of both pages' fields.
//
// Each case is a table of expected lines; a line with values is matched
// whole, so its values are the ones this run must produce (worked out from
// the screen: the field at row 2, columns 45 to 54 of the host screen, the
// window centred on the field's end at column 36, then slid over the blank
// columns up to the attribute cell at column 44). host3270 checks every
// record the session sends.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "core_player.h"
#include "db_log_lines.h"
#include "dialog.h"
#include "e3270_test_support.h"
#include "hprint.h"
#include "order_format.h"
#include "port.h"
#include "sess_hooks.h"
#include "tip.h"
#include "tsf_run.h"

namespace {

const std::string kDir = "\\Program Files\\Brevann\\ZELCE\\";
const std::string kCfg = kDir + "tnvt.cf";
const std::string kLog = kDir + "rf.log";

// The lines of the session's debug log.
std::vector<std::string> log_lines(const fake_services& svc) {
  std::ifstream f(svc.host(kLog));
  return db_log_lines(f);
}

// Index of the first line that equals `text` at or after `from`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = std::max(0, from); i < static_cast<int>(lines.size()); ++i)
    if (lines[static_cast<size_t>(i)] == text) return i;
  return -1;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

void write_file(const fake_services& svc, const std::string& device_path, const std::string& text) {
  auto p = svc.host(device_path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct TraceLines : ::testing::Test {
  real_time_services svc;
  host3270_peer host;
  void SetUp() override {
    s3270_reset();
    port_reset();
    tip_reset_state();
    prt_reset();
    cfg_reset_state();
    tsf_rt_reset();
    dialog_session_end() = 0;
  }
  void TearDown() override {
    sess_disconnect();
    tn_set_host_io(nullptr, nullptr);
    tsf_rt_reset();
    db_shutdown();
  }
  // The session against host3270 playing `scenario`, on a terminal of rows
  // x 20, with the configuration `cfg`; attached and started without a
  // script (term enable, host on, session).
  void start(const std::string& scenario, const std::string& cfg, int rows) {
    ASSERT_TRUE(host.start(write_scenario(svc, "trace", scenario), false));
    write_file(svc, kCfg, "emul=3270;\n" + cfg);
    ASSERT_EQ(sess_config(kCfg.c_str()), 0);
    sess_set_log(kLog.c_str(), 100000);
    uint8_t id[14];
    std::memcpy(id, "Q7525US7.8.2", 12);
    id[12] = static_cast<uint8_t>(rows);
    id[13] = 20;
    ASSERT_EQ(sess_init(kCfg.c_str(), 0x7F000001, host.port, id), 0);
    uint8_t buf[2048];
    for (int i = 0; i < 3; ++i) {
      int len = sizeof buf;
      ASSERT_EQ(sess_term_snd(buf, &len), 0);
    }
  }
  bool logged(const std::string& text) const { return find_line(log_lines(svc), text) >= 0; }
};

// The rows logged after the line at `at`: `count` lines, each `width` long.
std::vector<std::string> rows_after(const std::vector<std::string>& lines, int at, int count) {
  std::vector<std::string> rows;
  for (int i = at + 1; i <= at + count && i < static_cast<int>(lines.size()); ++i)
    rows.push_back(lines[static_cast<size_t>(i)]);
  return rows;
}

// Sign-on row 1, "USER" at columns 30 to 33 of row 2, the input field at
// columns 45 to 54 (its attribute at 44), "<-" at columns 56 and 57 (after
// the field's end attribute at 55); the cursor in the field.
constexpr const char* kSignOn =
    "ew C3 sba 1,1 sf 60 \"SIGN ON\" sba 3,30 sf 60 \"USER\" sba 3,45 sf 40 sba 3,56 sf 60 \"<-\" sba 3,46 ic\n";

TEST_F(TraceLines, WindowCopyScreensTypingScreenCheckAndTheHostsClose) {
  start(std::string(kSignOn) +
            "expect 7D @3,50 sba @3,46 \"OPER\"\n"
            "ew C3 sba 1,1 sf 60 \"MENU\" sba 2,1 sf 40 sba 2,10 sf 60 sba 2,2 ic\n"
            "sleep 300\n"
            "close\n",
        "dbg=3;\ndbg_ps=7;\ndbg_gc=1;\natr_key=pen;\n", 16);
  core_player core(16, 20);
  ASSERT_TRUE(core.run_until([&] { return core.shown().find("<-") != std::string::npos; }))
      << joined(log_lines(svc));
  // A screen check the terminal's screen does not match: answered, the
  // screen sent again, and the reply taken as no input.
  const uint8_t check[7] = {'I', 5, 0x12, 0x34, 0, 0, 1};
  core.send(std::vector<uint8_t>(check, check + sizeof check));
  ASSERT_TRUE(core.run_until([&] { return logged("Unrecognized TIP code >I<"); }));
  core.input(13, "OPER");
  ASSERT_TRUE(core.run_until([&] { return core.shown().find("MENU") != std::string::npos; }))
      << joined(log_lines(svc));
  ASSERT_TRUE(core.run_until([&] { return s3270().host_down; })) << joined(log_lines(svc));
  EXPECT_EQ(host.finish(), 0) << "host3270 did not get the record a terminal sends";

  const std::vector<std::string> lines = log_lines(svc);
  const std::string all = joined(lines);
  static const char* const expected[] = {
      "wps_set_window: yh=0 xh=36 y=2 x=45 fsz=10",
      "wps_slide_window: yh=0 xh=44 y=2 x=45 fsz=10",
      "cps_2tps(host)",
      "CPS: cif=0 fy=2 fx=45 fsz=10 wyh=0 wxh=44 ysz=24 xsz=80",
      "STEP PS CURRENT on TERMINAL (before optimizer)",
      "STEP PS NEW for TERMINAL (before optimizer)",
      "After tps_update LEN=4 DTA=OPER<",
      "keyopt=1 fld=0 attr=40 kcode=13",
      "Unrecognized TIP code >I<",
      "usr_disconnected: fid:1 diag:0  fc:^X",
  };
  for (const char* e : expected) EXPECT_GE(find_line(lines, e), 0) << "no line \"" << e << "\" in\n" << all;

  // The geometry trace follows the copy's own line, and at window trace
  // level 7 the host copy's 24 rows of 80 follow it: row 2 holds USER and
  // "<-" where the host put them, every null and attribute cell an "@".
  const int cps = find_line(lines, "CPS: cif=0 fy=2 fx=45 fsz=10 wyh=0 wxh=44 ysz=24 xsz=80");
  ASSERT_GE(cps, 1);
  EXPECT_EQ(lines[static_cast<size_t>(cps - 1)], "cps_2tps(host)");
  const std::vector<std::string> host_rows = rows_after(lines, cps, 24);
  ASSERT_EQ(host_rows.size(), 24u);
  std::string row2(80, '@');
  row2.replace(30, 4, "USER");
  row2.replace(56, 2, "<-");
  EXPECT_EQ(host_rows[2], row2);
  EXPECT_EQ(host_rows[0].substr(0, 9), "@SIGN ON@");
  for (const std::string& r : host_rows) EXPECT_EQ(r.size(), 80u) << r;

  // Before the generator: the screen the terminal shows and the new one,
  // 16 rows of 20 each; the new one is the window at column 44, whose row 2
  // shows "<-" in columns 12 and 13.
  const int now = find_line(lines, "STEP PS NEW for TERMINAL (before optimizer)", cps);
  ASSERT_GT(now, cps);
  const std::vector<std::string> new_rows = rows_after(lines, now, 16);
  ASSERT_EQ(new_rows.size(), 16u);
  EXPECT_EQ(new_rows[2], std::string(12, ' ') + "<-" + std::string(6, ' '));
  const int shown = find_line(lines, "STEP PS CURRENT on TERMINAL (before optimizer)", cps);
  ASSERT_GT(shown, cps);
  EXPECT_EQ(lines[static_cast<size_t>(shown + 17)], "STEP PS NEW for TERMINAL (before optimizer)");
  for (const std::string& r : rows_after(lines, shown, 16)) EXPECT_EQ(r.size(), 20u) << r;
}

// The order screen of order_format.h, shown as two 8 x 20 pages (PF8 pages
// down, Enter transmits), the cursor in the item field.
TEST_F(TraceLines, FormattedPageTabBackTabPageDownAndTransmit) {
  write_file(svc, kDir + "order.tsf", order_format());
  start(std::string(kOrder) + "sba 3,11 ic\n" + "expect 7D @5,15 sba @3,11 \"ABC\" sba @5,11 \"RUSH\"\n",
        "dbg=1;\ndbg_ps=1;\ndbg_tsf=1;\ntsf=order;\n", 8);
  core_player core(8, 20);
  ASSERT_TRUE(core.run_until([&] { return core.shown().find("Item:") != std::string::npos; }))
      << joined(log_lines(svc));
  core.input(291, "ABC");  // Tab
  ASSERT_TRUE(core.run_until([&] { return logged("tsf_term: end: dta=ABC< key=30"); })) << joined(log_lines(svc));
  core.input(292, "");  // back tab
  ASSERT_TRUE(core.run_until([&] { return logged("tsf_term: end: dta=< key=31"); })) << joined(log_lines(svc));
  core.input(263, "");  // PF8: page down
  ASSERT_TRUE(core.run_until([&] { return core.shown().find("Note:") != std::string::npos; }))
      << joined(log_lines(svc));
  core.input(13, "RUSH");  // Enter: the one record of both pages' fields
  EXPECT_EQ(host.finish(), 0) << "host3270 did not get the record a terminal sends\n" << joined(log_lines(svc));

  const std::vector<std::string> lines = log_lines(svc);
  const std::string all = joined(lines);
  static const char* const expected[] = {
      "cps_2tps(term)",
      "tsf_term: begin: dta=ABC< key=30",
      "tsf_term TAB: np=0 nf=1 p=0 f=1",
      "tsf_term TAB: np=0 nf=3 p=0 f=1",
      "tsf_term: end: dta=ABC< key=30",
      "tsf_term BTB p=0 f=1",
      "PGDN page=1 of 2 (2/1)",
      "tsf_term: begin: dta=RUSH< key=29",
  };
  for (const char* e : expected) EXPECT_GE(find_line(lines, e), 0) << "no line \"" << e << "\" in\n" << all;
  // Tab traces the position before and after the move, in that order.
  EXPECT_EQ(find_line(lines, "tsf_term TAB: np=0 nf=3 p=0 f=1"),
            find_line(lines, "tsf_term TAB: np=0 nf=1 p=0 f=1") + 1);
  // The formatted page is copied as it is: the geometry trace names the
  // terminal-sized page with its window at the origin.
  const int copy = find_line(lines, "cps_2tps(term)");
  ASSERT_GE(copy, 0);
  ASSERT_LT(copy + 1, static_cast<int>(lines.size()));
  const std::string& geometry = lines[static_cast<size_t>(copy + 1)];
  EXPECT_EQ(geometry.rfind("CPS: cif=0 fy=", 0), 0u) << geometry;
  const std::string origin = " wyh=0 wxh=0 ysz=8 xsz=20";
  EXPECT_TRUE(geometry.size() > origin.size() && geometry.compare(geometry.size() - origin.size(), origin.size(), origin) == 0)
      << geometry;
}

}  // namespace
