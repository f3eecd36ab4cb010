// The 3270 terminal side with a screen-format file: host3270 plays an order
// screen on loopback, the terminal's replies go in through the in-process
// link as the terminal sends them, and host3270 checks every record the
// engine sends against the record a 3270 terminal would send for the same
// typing (AID, cursor after the typed text, SBA and text per modified field
// in buffer order). The format shows the screen on two 8 x 20 pages: item
// and quantity on the first, a note on the second.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e3270_test_support.h"
#include "order_format.h"
#include "port.h"
#include "term3270.h"
#include "term_fixture.h"
#include "tip.h"
#include "tsf3270.h"
#include "tsf_run.h"

namespace {

constexpr int ROWS = 8, COLS = 20;

struct Formatter3270 : ::testing::Test {
  real_time_services svc;
  host3270_peer host;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(term_fixture(ROWS, COLS));
    tsf_rt_reset();
    s3270_state& s = s3270();
    s.step_h = COLS;
    s.step_v = ROWS;
    std::filesystem::create_directories(svc.host("fmt\\x").parent_path());
    std::ofstream(svc.host("fmt\\order.tsf"), std::ios::binary) << order_format();
    ASSERT_EQ(tsf_open(&s.tsf, "fmt\\order.tsf"), 0);
    s.formatter_on = true;
  }
  void TearDown() override {
    gcom_close();
    tn_set_host_io(nullptr, nullptr);
    tsf_rt_reset();
  }
  // The terminal's field reply: data and a key code, as the terminal sends it.
  void reply(char cat, int key, const std::string& data) { term_reply(cat, key, data); }
  // What the terminal was sent since the last call, as one byte string.
  std::string sent() {
    std::string all;
    uint8_t out[PORT_DATA_MAX];
    int n = 0;
    while (port_dequeue(out, sizeof out, &n) == 1) all.append(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    return all;
  }
  std::string shown_row(int r) {
    const tps_space& c = s3270().cur;
    return std::string(reinterpret_cast<const char*>(c.text.data()) + r * COLS, COLS);
  }
};

// Item typed past its end wraps into the quantity; Tab moves to the
// quantity, PF8 to the second page, and Enter there sends all three fields
// in one record with the cursor after the note's text. A scan into the
// quantity goes with the formatter's scan key; PF3 without typing sends its
// AID and the cursor.
TEST_F(Formatter3270, PagesFieldsAndOneRecordForFieldsOfTwoPages) {
  log_reader log(svc);
  const std::string scenario = std::string(kOrder) + "sba 3,11 ic\n" +
                               "expect 7D @5,15 sba @3,11 \"ABCDEFGHIJ\" sba @4,11 \"12\" sba @5,11 \"RUSH\"\n" +
                               kOrder + "sba 4,11 ic\n" +
                               "expect 7D @4,12 sba @4,11 \"7\"\n" +
                               kOrder + "sba 4,11 ic\n" +
                               "expect F3 @4,11\n";
  ASSERT_TRUE(host.start(write_scenario(svc, "order", scenario), false));
  ASSERT_EQ(gcom_open(0, 0), 1);
  step_host();
  ASSERT_EQ(rf_output(&s3270().ps), 0);
  sent();
  EXPECT_EQ(tsf_rt_state().screen, 0);
  EXPECT_EQ(tsf_rt_state().page, 0);
  EXPECT_EQ(tsf_rt_state().field, 1);
  EXPECT_EQ(shown_row(0).substr(0, 5), "Item:");
  EXPECT_EQ(shown_row(2).substr(0, 4), "Qty:");

  reply('K', 291, "ABCDEFGHIJ12");  // Tab
  EXPECT_EQ(tsf_rt_state().field, 3) << "Tab goes on to the quantity";
  EXPECT_EQ(shown_row(1).substr(0, 10), "ABCDEFGHIJ");
  EXPECT_EQ(shown_row(3).substr(0, 2), "12") << "the rest wrapped into the next input field";
  EXPECT_FALSE(sent().empty()) << "the page shown again";

  reply('K', 263, "");  // PF8
  EXPECT_EQ(tsf_rt_state().page, 1);
  EXPECT_EQ(shown_row(0).substr(0, 5), "Note:");
  reply('K', 256 + 7, "");  // PF8 on the last page keeps it
  EXPECT_EQ(tsf_rt_state().page, 1);

  reply('K', 13, "RUSH");  // Enter: the record host3270 checks
  step_host();
  ASSERT_EQ(rf_output(&s3270().ps), 0);
  EXPECT_EQ(tsf_rt_state().page, 0);
  EXPECT_EQ(tsf_rt_state().field, 3) << "the host cursor's field";
  sent();

  reply('S', 300, "7");  // a scan into the quantity: the scan key (enter)
  step_host();
  ASSERT_EQ(rf_output(&s3270().ps), 0);
  reply('K', 258, "");  // PF3 without typing
  EXPECT_EQ(host.finish(), 0) << "host3270 saw other records than a terminal sends";
}

// With `aeof` the field of the last input is erased ("eof" with no data)
// before its text goes in, so that no old host text is left behind a
// shorter text (blanks stripped by `dflt_d`).
TEST_F(Formatter3270, AutoEofErasesTheFieldOfTheLastInputBeforeItsText) {
  log_reader log(svc);
  const std::string scenario = std::string(kOrder) + "sba 3,11 \"OLDTEXTXYZ\" sba 3,11 ic\n" +
                               "expect 7D @3,13 sba @3,11 \"AB\"\n";
  ASSERT_TRUE(host.start(write_scenario(svc, "order", scenario), false));
  s3270().cfg.aeof = 1;
  s3270().cfg.dflt_d = 1;
  tsf_set_aeof(1);  // the formatter's auto-EOF follows `aeof`
  ASSERT_EQ(gcom_open(0, 0), 1);
  step_host();
  ASSERT_EQ(rf_output(&s3270().ps), 0);
  sent();
  reply('K', 13, "AB");  // Enter in the item that holds the host's text
  step_host();
  s3270().cfg.aeof = 0;
  s3270().cfg.dflt_d = 0;
  EXPECT_EQ(host.finish(), 0) << "host3270 saw other records than a terminal sends";
}

// A long scan on a formatted page: the scan of one zero byte is answered
// with "Y" 1 "K" and sends nothing; a piece shorter than 80 characters is
// the last one and ends it, and the whole scan goes
// into the page's fields as scanned (a comma or semicolon is data, not a
// separator of the host send arguments) and, wrapping from the item into
// the quantity, to the host in one record with the key of the scan's start
// (the cursor on the attribute after the filled quantity).
TEST_F(Formatter3270, LongScanFillsThePageFieldsAndGoesInOneRecord) {
  log_reader log(svc);
  const std::string scenario = std::string(kOrder) + "sba 3,11 ic\n" +
                               "expect 7D @4,16 sba @3,11 \"AB,CD;EFGH\" sba @4,11 \"12345\"\n";
  ASSERT_TRUE(host.start(write_scenario(svc, "order", scenario), false));
  ASSERT_EQ(gcom_open(0, 0), 1);
  step_host();
  ASSERT_EQ(rf_output(&s3270().ps), 0);
  sent();
  reply('S', 13, std::string(1, '\0'));
  EXPECT_EQ(sent(), std::string("Y\x01K"));
  reply('C', 0, "AB,CD;EFGH12345");
  EXPECT_EQ(shown_row(1).substr(0, 10), "AB,CD;EFGH") << "the scan as scanned";
  step_host();
  EXPECT_EQ(host.finish(), 0) << "host3270 saw other records than a terminal sends";
}

// The formatter's input on its own, against the same format: auto-EOF,
// tab and back tab across pages, paging at the ends, and the marks of
// typed host fields collected once.
struct FormattedInput : ::testing::Test {
  real_time_services svc;
  tsf_model m;
  ps_rec cps, page;
  static void size(ps_rec& p, int rows, int cols) {
    p.ysz = static_cast<int16_t>(rows);
    p.xsz = static_cast<int16_t>(cols);
    p.psz = static_cast<int16_t>(rows * cols);
    p.chars.assign(static_cast<size_t>(rows * cols) + 1, ' ');
    p.attrs.assign(static_cast<size_t>(rows * cols) + 1, 0);
  }
  void SetUp() override {
    tsf_rt_reset();
    tsf_set_aeof(0);
    std::filesystem::create_directories(svc.host("fmt\\x").parent_path());
    std::ofstream(svc.host("fmt\\order.tsf"), std::ios::binary) << order_format();
    ASSERT_EQ(tsf_open(&m, "fmt\\order.tsf"), 0);
    size(cps, 24, 80);
    size(page, ROWS, COLS);
    std::memcpy(cps.chars.data() + 1, "ORDER ENTRY", 11);
    std::memcpy(cps.chars.data() + 2 * 80 + 10, "XXXXXXXXXX", 10);
    cps.nif = 1;
    cps.flds[0] = {2, 10, 10, 1};
    ASSERT_EQ(tsf_host(&m, &cps, &page), 1);
  }
  void TearDown() override { tsf_set_aeof(0); }
  std::string host(int row, int col, int n) const {
    return std::string(reinterpret_cast<const char*>(cps.chars.data()) + row * 80 + col, static_cast<size_t>(n));
  }
};

TEST_F(FormattedInput, AutoEofBlanksTheRestOfTheHostField) {
  EXPECT_EQ(tsf_term(&m, &cps, &page, "ABC", TSF_KEY_NOOP, nullptr), 1);
  EXPECT_EQ(host(2, 10, 10), "ABCXXXXXXX") << "without auto-EOF the rest stays";
  tsf_set_aeof(1);
  EXPECT_EQ(tsf_term(&m, &cps, &page, "DE", TSF_KEY_NOOP, nullptr), 1);
  EXPECT_EQ(host(2, 10, 10), "DE        ");
}

TEST_F(FormattedInput, TabAndBackTabGoRoundThePages) {
  EXPECT_EQ(tsf_term(&m, &cps, &page, "", TSF_KEY_TAB, nullptr), 1);
  EXPECT_EQ(tsf_rt_state().page, 0);
  EXPECT_EQ(tsf_rt_state().field, 3);
  tsf_term(&m, &cps, &page, "", TSF_KEY_TAB, nullptr);
  EXPECT_EQ(tsf_rt_state().page, 1);
  EXPECT_EQ(tsf_rt_state().field, 1);
  tsf_term(&m, &cps, &page, "", TSF_KEY_TAB, nullptr);
  EXPECT_EQ(tsf_rt_state().page, 0) << "after the last page comes page 0";
  EXPECT_EQ(tsf_rt_state().field, 1);
  tsf_term(&m, &cps, &page, "", TSF_KEY_BACKTAB, nullptr);
  EXPECT_EQ(tsf_rt_state().page, 1) << "before page 0 comes the last page";
  EXPECT_EQ(tsf_rt_state().field, 1);
  tsf_term(&m, &cps, &page, "", TSF_KEY_HOME, nullptr);
  EXPECT_EQ(tsf_rt_state().field, 0);
}

TEST_F(FormattedInput, PagingStopsAtTheEnds) {
  EXPECT_EQ(tsf_term(&m, &cps, &page, "", 6, nullptr), 1);  // pf7: page up on page 0
  EXPECT_EQ(tsf_rt_state().page, 0);
  tsf_term(&m, &cps, &page, "", 7, nullptr);  // pf8
  EXPECT_EQ(tsf_rt_state().page, 1);
  tsf_term(&m, &cps, &page, "", 7, nullptr);
  EXPECT_EQ(tsf_rt_state().page, 1);
  EXPECT_EQ(tsf_term(&m, &cps, &page, "", 5, nullptr), 1) << "a key without an action stays";
}

TEST_F(FormattedInput, TransmitListsTheTypedFieldsOnce) {
  tsf_term(&m, &cps, &page, "AB", TSF_KEY_TAB, nullptr);
  tsf_term(&m, &cps, &page, "9", TSF_KEY_NOOP, nullptr);
  std::vector<tsf_mdt> list;
  EXPECT_EQ(tsf_term(&m, &cps, &page, "", TSF_KEY_ENTER, &list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].row, 2);
  EXPECT_EQ(list[0].col, 10);
  EXPECT_EQ(list[0].len, 10);
  EXPECT_EQ(list[1].row, 3);
  EXPECT_EQ(list[1].len, 5);
  EXPECT_EQ(tsf_term(&m, &cps, &page, "", TSF_KEY_ENTER, &list), 0);
  EXPECT_TRUE(list.empty()) << "the marks went with the first transmit";
  tsf_rt_reset();
  EXPECT_EQ(tsf_term(&m, &cps, &page, "X", TSF_KEY_ENTER, &list), -1) << "no current screen";
}

// The formatted key table: name and formatter key number of each code.
TEST(FormattedKeys3270, NamesAndNumbers) {
  struct {
    int code;
    const char* name;
    int number;
  } const cases[] = {{256, "pf1", 0},     {279, "pf24", 23},  {280, "pa1", 24},   {282, "pa3", 26},
                     {283, "clear", 27},  {284, "sysreq", 28}, {13, "enter", 29},  {291, "tab", 30},
                     {294, "down", 30},   {296, "right", 30}, {292, "baktab", 31}, {293, "up", 31},
                     {295, "left", 31},   {300, "eof", 33},   {0, "noop", 34},     {310, "tab", 30}};
  for (const auto& c : cases) {
    std::string name;
    EXPECT_EQ(tsf_fmt_key(c.code, &name), c.number) << c.code;
    EXPECT_EQ(name, c.name) << c.code;
  }
}

}  // namespace
