// Norand transmit commands: the scan of a shown screen (the command in the
// first line, "=HH" bytes, the end mark, the screen's end), the key table,
// and the whole step against host3270: the print data reaches the printer
// after the screen, then the host receives the command's key with "0".
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "e3270_test_support.h"
#include "hprint.h"
#include "norand3270.h"
#include "port.h"
#include "print3270.h"
#include "term3270.h"
#include "term_fixture.h"
#include "verbs3270.h"

namespace {

// A 24 x 80 terminal copy whose rows are the given texts.
struct copy_of {
  tps_space t;
  explicit copy_of(const std::vector<std::string>& rows) {
    EXPECT_TRUE(t.alloc(24, 80));
    std::fill(t.text.begin(), t.text.end(), ' ');
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size() && r * 80 + c < 1920; ++c) t.text[r * 80 + c] = static_cast<uint8_t>(rows[r][c]);
  }
};

TEST(NorandXmit, ScanTable) {
  const std::string cmd = "x#F           A";  // A in column 15
  struct {
    const char* name;
    std::vector<std::string> rows;
    std::string want;
    int end;  // the cell after the data
  } const cases[] = {
      {"hex bytes up to the end mark", {cmd, "=0D=0A#"}, "\r\n", 87},
      {"plain characters are copied", {"x#P           B", "AB=41C#rest"}, "ABAC", 87},
      {"not hexadecimal: the = is copied", {cmd, "=ZZ#"}, "=ZZ", 84},
      {"no transmit command on the screen", {"xx#F", "=0D#"}, "", 0},
      {"second character # without F or P and nothing pending", {"x#Q", "DATA#"}, "", 0},
      {"an = at the screen's end is no byte", {cmd, "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                                "", "", "", "", "", "", std::string(78, '.') + "=4"},
       std::string(22 * 80, ' ') + std::string(78, '.') + "=4", 1920},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    norand_reset();
    copy_of s(c.rows);
    uint8_t out[NORAND_DATA_MAX];
    int end = -1;
    const int n = norand_xmit(0, &s.t.rec, s.t.capacity(), out, sizeof out, &end);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.want);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(norand_pending(), !c.want.empty());
  }
  // Without an end mark: the screen below the first line, 1840 bytes.
  norand_reset();
  copy_of s({cmd});
  std::fill(s.t.text.begin() + 80, s.t.text.begin() + 1920, 'Z');
  uint8_t out[NORAND_DATA_MAX];
  EXPECT_EQ(norand_xmit(0, &s.t.rec, s.t.capacity(), out, sizeof out), NORAND_DATA_MAX);
  EXPECT_EQ(norand_xmit(0, &s.t.rec, s.t.capacity(), out, 100), 100) << "the caller's buffer bounds the data";
}

TEST(NorandXmit, KeyTable) {
  struct {
    uint8_t c;
    const char* key;
  } const cases[] = {{' ', "enter"}, {'7', "clear"}, {'A', "pf1"}, {'L', "pf12"}, {'X', "pf24"},
                     {'Y', "enter"}, {'Z', "enter"}, {'!', "enter"}, {'a', "enter"}};
  for (const auto& c : cases) EXPECT_EQ(norand_key(c.c), c.key) << c.c;
}

TEST(NorandXmit, ArbitraryScreens) {
  std::mt19937 rng(11);
  const char alphabet[] = "#=FP0123456789ABCDEFxyz ";
  for (int round = 0; round < 2000; ++round) {
    norand_reset();
    tps_space t;
    const int rows = 1 + static_cast<int>(rng() % 24), cols = 1 + static_cast<int>(rng() % 80);
    ASSERT_TRUE(t.alloc(rows, cols));
    for (uint8_t& b : t.text) b = rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<uint8_t>(rng());
    if (rng() % 2 && t.rec.size > 1) t.text[1] = '#';
    uint8_t out[NORAND_DATA_MAX];
    int end = 0;
    const int cap = static_cast<int>(rng() % (NORAND_DATA_MAX + 1));
    const int n = norand_xmit(1, &t.rec, t.rec.size, out, cap, &end);
    ASSERT_LE(n, cap);
    ASSERT_LE(end, t.rec.size);
  }
}

// The step in the session: host3270 writes the command screen, the refresh
// prints 0D 0A after the screen update, and PF1 goes to the host with the
// data "0" typed into the screen's input field.
TEST(NorandSession, PrintThenTheCommandsKey) {
  real_time_services svc;
  host3270_peer host;
  ASSERT_NO_FATAL_FAILURE(term_fixture(16, 20));
  prt_reset();
  s3270_install_rf_hooks();
  norand_install();
  cfg_globals().norand = 1;
  log_reader log(svc);
  const std::string scenario =
      "ew C3 sba 1,1 \"x#F           A\" sba 2,1 \"=0D=0A#\" sba 3,10 sf 40 sba 3,20 sf 60 sba 3,11 ic\n"
      "expect F1 @3,12 sba @3,11 \"0\"\n";
  ASSERT_TRUE(host.start(write_scenario(svc, "norand", scenario), false));
  ASSERT_EQ(gcom_open(0, 0), 1);
  step_host();
  ASSERT_EQ(rf_output(&s3270().ps), 0);
  const std::vector<std::string> msgs = term_messages();
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_NE(msgs[0][0], 'D') << "the screen goes first";
  std::string frames;
  for (const std::string& m : msgs)
    if (!m.empty() && m[0] == 'D') frames += m;
  EXPECT_EQ(frames.substr(0, 4), std::string("D\x02\r\n"));
  EXPECT_FALSE(norand_pending());
  EXPECT_EQ(screen_row(1), std::string(80, ' ')) << "the printed lines are blanked";
  EXPECT_EQ(host.finish(), 0) << "host3270 did not get PF1 with the data 0";
  cfg_globals().norand = 0;
  print3270_set_norand(nullptr, nullptr);
  gcom_close();
  tn_set_host_io(nullptr, nullptr);
}

}  // namespace
