// The LXE data stream in the session, against host3270 on loopback: the
// host writes an LDS record inside plain TN3270 data, the 16 x 20 terminal
// shows its 20-column layout, typing with Tab and Enter sends exactly the
// reply the host expects; with `lxeopt` a scan in front of a backslash goes
// with ENTER, without it with the scan key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e3270_test_support.h"
#include "lxe3270.h"
#include "port.h"
#include "term3270.h"
#include "term_fixture.h"
#include "verbs3270.h"

namespace {

struct LxeSession : ::testing::Test {
  real_time_services svc;
  host3270_peer host;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(term_fixture(16, 20));
    s3270_install_rf_hooks();
  }
  void TearDown() override {
    cfg_globals().opt_lxe = 0;
    gcom_close();
    tn_set_host_io(nullptr, nullptr);
  }
  void reply(char cat, int key, const std::string& data) { term_reply(cat, key, data); }
  std::string shown() {
    term_messages();
    const tps_space& c = s3270().cur;
    std::string all;
    for (int r = 0; r < 16; ++r) {
      std::string row(reinterpret_cast<const char*>(c.text.data()) + r * 20, 20);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      all += row + "\n";
    }
    return all;
  }
};

TEST_F(LxeSession, LayoutTypingTabAndEnterSendTheReply) {
  cfg_globals().opt_lxe = 1;
  s3270().cfg.quad = 4;  // the window over the layout's 20 columns
  s3270().quad_mode = 4;
  s3270().cfg.lockx = 1;
  const std::string scenario =
      "send F5 C3 4C E2 00 \"PLEASE ENTER THE ITEMS NUMBER \" 6D 6D 6D 6D \" QTY \" 5A 5A 5A \" PIN \" 6A 6A\n"
      "expect 7D 40 D2 11 40 C1 4C E2 00 \"PLE\" \"AB  \" \"12 \" 40 40\n";
  ASSERT_TRUE(host.start(write_scenario(svc, "lxe", scenario), false));
  ASSERT_EQ(gcom_open(0, 0), 1);
  step_host();
  EXPECT_TRUE(lxe().bound);
  ASSERT_EQ(rf_output(&s3270().ps), 0);
  const std::string want = "PLEASE ENTER THE\nITEMS NUMBER ____\nQTY ___ PIN __\n";
  EXPECT_EQ(shown().substr(0, want.size()), want);
  const tps_field& f = s3270().cur.rec.fields[0];
  EXPECT_EQ(f.row, 2);
  EXPECT_EQ(f.col, 14) << "the terminal's field over the first input field";
  reply('K', 291, "AB");  // Tab: local, nothing sent
  EXPECT_EQ(lxe().cur, 1);
  reply('K', 13, "12");
  EXPECT_EQ(host.finish(), 0) << "host3270 did not get the LDS reply";
}

// A plain 3270 screen with a four-cell input field and a backslash after
// it: a scan that fills the field goes with ENTER under `lxeopt`; without
// it, as the field is the screen's only one, with the `scana` key (PF1).
TEST_F(LxeSession, ScanBeforeABackslashGoesWithEnter) {
  struct {
    int lxeopt;
    const char* aid;
  } const cases[] = {{1, "7D"}, {0, "F1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lxeopt);
    SetUp();
    s3270_state& s = s3270();
    s.cfg.lxeopt = c.lxeopt;
    s.scana = 256;  // pf1
    const std::string scenario =
        "ew C3 sba 2,1 sf 60 \"ITEM\" sba 2,6 sf 40 sba 2,11 sf 60 E0 sba 2,7 ic\n"
        "expect " + std::string(c.aid) + " @?? sba @2,7 \"1234\"\n";
    host3270_peer peer;
    ASSERT_TRUE(peer.start(write_scenario(svc, "lxeopt", scenario), false));
    ASSERT_EQ(gcom_open(0, 0), 1);
    step_host();
    ASSERT_EQ(rf_output(&s.ps), 0);
    shown();
    reply('S', 300, "1234");
    EXPECT_EQ(peer.finish(), 0) << "the scan's key";
    gcom_close();
    tn_set_host_io(nullptr, nullptr);
  }
}

}  // namespace
