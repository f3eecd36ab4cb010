// The 3270 terminal side's printing from the host screen: the text after
// the print character goes to the printer as "D" frames after a screen
// update without the get-field command, its source is blanked so that a
// repaint prints nothing again, `pfkey` is pressed; marked print text (with
// hexadecimal sections) and extended commands are taken once per host
// screen; the Norand transmit scan replaces the print character's scan in
// Norand mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e3270_test_support.h"
#include "ext_cmd.h"
#include "hprint.h"
#include "port.h"
#include "print3270.h"
#include "screen_print.h"
#include "term3270.h"
#include "term_fixture.h"
#include "tip.h"
#include "verbs3270.h"

namespace {

// A host screen: an input field at row 1, column 11 and texts at rows
// (0-based) and columns.
struct text_at {
  int row, col;
  std::string text;
};
void host_screen(const std::vector<text_at>& texts) {
  s3270_state& s = s3270();
  std::vector<uint8_t> ew{0xF5, 0xC3};
  for (const text_at& t : texts) {
    uint8_t a[2];
    encode_ba("12", t.row * 80 + t.col, a);
    ew.insert(ew.end(), {0x11, a[0], a[1]});
    for (char c : t.text) ew.push_back(ebc_a2e(static_cast<uint8_t>(c)));
  }
  const uint8_t field[] = {0x11, 0x40, 0x49, 0x1D, 0x40, 0x13, 0x40, 0x40, 0x40, 0x40, 0x1D, 0x60};
  ew.insert(ew.end(), field, field + sizeof field);
  p_ods3270(&s.ps, ew.data(), static_cast<int>(ew.size()), s.reply);
  p_setupf(&s.ps);
  ++s.host_gen;
}

// The messages the terminal got, one by one.
std::vector<std::string> messages() {
  std::vector<std::string> all;
  uint8_t out[PORT_DATA_MAX];
  int n = 0;
  while (port_dequeue(out, sizeof out, &n) == 1) all.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  return all;
}

// The binary get-field command closes a screen update.
bool ends_with_get_field(const std::string& m) {
  return m.size() >= 6 && m[m.size() - 6] == 'G' && m[m.size() - 5] == 4;
}

std::string frames_of(const std::vector<std::string>& ms) {
  std::string d;
  for (const std::string& m : ms)
    if (!m.empty() && m[0] == 'D') d += m;
  return d;
}

struct PrintFixture : ::testing::Test {
  fake_services svc;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(term_fixture(8, 20));
    prt_reset();
    s3270_install_rf_hooks();
    print3270_set_norand(nullptr, nullptr);
    cfg_globals().norand = 0;
  }
  void TearDown() override {
    print3270_set_norand(nullptr, nullptr);
    cfg_globals().norand = 0;
  }
};

TEST_F(PrintFixture, PrintCharacterScanTable) {
  // Row 2 of a 4 x 10 screen holds the print text.
  struct {
    const char* screen;
    int row, col;
    const char* want;
    int stop;
  } const cases[] = {
      {"..........*AB*xyz....................", 1, 0, "AB", 14},      // closed by the next print character
      {"..........*ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 37},  // to the end
      {"..........*AB*xyz....................", 1, 1, "", 11},        // not at the place
      {"..........*AB*xyz....................", 9, 0, "", 0},         // beyond the screen
      {"..........**xyz......................", 1, 0, "", 12},        // empty print text
      {"*A*...................................", 0, 0, "A", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    const int cells = static_cast<int>(std::strlen(c.screen));
    uint8_t out[SCREEN_PRINT_MAX];
    int stop = -1;
    const int n = screen_print_scan(reinterpret_cast<const uint8_t*>(c.screen), cells, 10, '*', c.row, c.col, out,
                                    sizeof out, &stop);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.want);
    EXPECT_EQ(stop, c.stop);
  }
  // The output's capacity bounds the copy.
  const std::string big = "*" + std::string(3000, 'x');
  uint8_t out[8];
  int stop = 0;
  EXPECT_EQ(screen_print_scan(reinterpret_cast<const uint8_t*>(big.data()), static_cast<int>(big.size()), 80, '*', 0,
                              0, out, sizeof out, &stop),
            8);
  EXPECT_EQ(stop, 9);
}

TEST_F(PrintFixture, PrintFromScreenSendsFramesAfterTheUpdateAndBlanksTheSource) {
  s3270_state& s = s3270();
  s.cfg.dbg = 1;
  s.cfg.pfch = '*';
  s.cfg.pfrow = 5;
  s.cfg.pfcol = 0;
  std::snprintf(s.cfg.pfkey, sizeof s.cfg.pfkey, "%s", "enter");
  log_reader log(svc);
  host_screen({{5, 0, "*HELLO*tail"}, {6, 0, "KEEP"}});
  ASSERT_EQ(rf_output(&s.ps), 0);
  const std::vector<std::string> first = messages();
  ASSERT_GE(first.size(), 2u);
  EXPECT_FALSE(ends_with_get_field(first[0])) << "the update waits for the print data";
  EXPECT_EQ(first[1], std::string("D\x05HELLO"));
  EXPECT_TRUE(log.has("key=enter")) << log.text();
  // The source is blanked in the host buffer and in the copy; the text
  // after the closing print character and the other rows stay.
  const uint8_t blank = ebc_a2e(' ');
  for (int p = 400; p < 407; ++p) EXPECT_EQ(s.ps.chr[static_cast<size_t>(p)], blank) << p;
  EXPECT_EQ(s.ps.chr[407], ebc_a2e('t'));
  EXPECT_EQ(s.ps.chr[480], ebc_a2e('K'));
  // A repaint prints nothing again and asks for the field.
  ASSERT_EQ(rf_output(&s.ps), 0);
  const std::vector<std::string> again = messages();
  EXPECT_TRUE(frames_of(again).empty());
  s3270_state& st = s3270();
  st.cur.rec.text[0] = 0xFF;  // something to update
  ASSERT_EQ(rf_output(&s.ps), 0);
  const std::vector<std::string> third = messages();
  ASSERT_FALSE(third.empty());
  EXPECT_TRUE(ends_with_get_field(third.back()));
}

TEST_F(PrintFixture, NoPrintCharacterAtThePlaceLeavesTheScreen) {
  s3270_state& s = s3270();
  s.cfg.pfch = '*';
  s.cfg.pfrow = 5;
  s.cfg.pfcol = 1;
  host_screen({{5, 0, "*HELLO*"}});
  ASSERT_EQ(rf_output(&s.ps), 0);
  const std::vector<std::string> ms = messages();
  EXPECT_TRUE(frames_of(ms).empty());
  ASSERT_FALSE(ms.empty());
  EXPECT_TRUE(ends_with_get_field(ms.back()));
  EXPECT_EQ(s.ps.chr[400], ebc_a2e('*'));
}

TEST_F(PrintFixture, MarkedPrintTextAndExtendedCommandsOncePerHostScreen) {
  s3270_state& s = s3270();
  std::snprintf(s.cfg.prtstart, sizeof s.cfg.prtstart, "%s", "PRT(");
  std::snprintf(s.cfg.prtend, sizeof s.cfg.prtend, "%s", ")END");
  std::snprintf(s.cfg.hexstart, sizeof s.cfg.hexstart, "%s", "<<");
  std::snprintf(s.cfg.hexend, sizeof s.cfg.hexend, "%s", ">>");
  std::snprintf(s.cfg.extstart, sizeof s.cfg.extstart, "%s", "EX(");
  std::snprintf(s.cfg.extend, sizeof s.cfg.extend, "%s", ")EX");
  host_screen({{3, 0, "xxPRT(AB\\MCD<<414243>>)ENDyy"}, {7, 0, "EX(?z)EX"}});
  uint8_t cmd[64] = {'?', 'z'};
  const size_t cn = ext_scan(cmd, 2, sizeof cmd);
  ASSERT_GT(cn, 0u);
  const std::string conv(reinterpret_cast<char*>(cmd), cn);
  ASSERT_EQ(rf_output(&s.ps), 0);
  const std::vector<std::string> first = messages();
  ASSERT_GE(first.size(), 3u);
  EXPECT_FALSE(ends_with_get_field(first[0]));
  EXPECT_EQ(first[1], std::string("D\x08" "AB\rCDABC"));
  EXPECT_EQ(first[2], conv) << "the extended commands after the print data";
  ASSERT_GE(first.size(), 4u);
  EXPECT_TRUE(ends_with_get_field(first[3])) << "the get-field command closes the commands";
  // The same host screen repainted: nothing is printed or run again.
  s.cur.rec.text[0] = 0xFF;
  ASSERT_EQ(rf_output(&s.ps), 0);
  const std::vector<std::string> again = messages();
  EXPECT_TRUE(frames_of(again).empty());
  for (const std::string& m : again) EXPECT_EQ(m.find(conv), std::string::npos);
  // A new host screen with the same text is printed again.
  host_screen({{3, 0, "xxPRT(AB\\MCD<<414243>>)ENDyy"}});
  ASSERT_EQ(rf_output(&s.ps), 0);
  EXPECT_EQ(frames_of(messages()), std::string("D\x08" "AB\rCDABC"));
}

// The Norand code's transmit scan decides in Norand mode; its AID step runs
// after the print data went out.
int g_aid_runs = 0;
int fake_xmit(host_ps*, tps_space*, uint8_t* out, int cap, int* from, int* to) {
  const char text[] = "NRD";
  if (cap < 3) return 0;
  std::memcpy(out, text, 3);
  *from = 80;
  *to = 84;
  return 3;
}
void fake_aid(host_ps*) { ++g_aid_runs; }

TEST_F(PrintFixture, NorandTransmitScanDecidesInNorandMode) {
  s3270_state& s = s3270();
  s.cfg.pfch = '*';
  s.cfg.pfrow = 5;
  host_screen({{1, 0, "ABCDEF"}, {5, 0, "*HELLO*"}});
  print3270_set_norand(fake_xmit, fake_aid);
  cfg_globals().norand = 1;
  g_aid_runs = 0;
  ASSERT_EQ(rf_output(&s.ps), 0);
  EXPECT_EQ(frames_of(messages()), "D\x03NRD");
  EXPECT_EQ(g_aid_runs, 1);
  EXPECT_EQ(s.ps.chr[83], ebc_a2e(' '));
  EXPECT_EQ(s.ps.chr[84], ebc_a2e('E'));
  EXPECT_EQ(s.ps.chr[400], ebc_a2e('*')) << "the print character's scan did not run";
}

}  // namespace
