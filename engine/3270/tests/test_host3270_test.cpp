// The 3270 test host: screens captured from real 3270 records are replayed
// through the host switch; Enter shows the next, Clear the first; a capture
// of the replayed screens gives the file back; the index holds 512 screens;
// `term test` with its files; the terminal shows the replayed screen.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dialog.h"
#include "e3270_test_support.h"
#include "port.h"
#include "scn_codec.h"
#include "term3270.h"
#include "term_fixture.h"
#include "test_host3270.h"
#include "verbs3270.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kFolder = "\\Program Files\\Brevann\\ZELCE\\";

Bytes e(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) b.push_back(ebc_a2e(static_cast<uint8_t>(c)));
  return b;
}

// Three host screens as a host writes them: protected labels, a plain, a
// numeric and a non-display input field, a field that runs to the end.
std::vector<Bytes> host_records() {
  auto ba = [](int row, int col) {
    uint8_t b[2];
    encode_ba("12", (row - 1) * 80 + col - 1, b);
    return Bytes{0x11, b[0], b[1]};
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  return {
      join({{0xF5, 0xC3}, ba(1, 1), {0x1D, 0x60}, e("SCREEN ONE"), ba(3, 1), {0x1D, 0x60}, e("USER"), ba(3, 10),
            {0x1D, 0x40}, e("ADMIN"), ba(3, 20), {0x1D, 0x60}, ba(4, 1), {0x1D, 0x60}, e("PASSWORD"), ba(4, 10),
            {0x1D, 0x4C}, e("SECRET"), ba(4, 20), {0x1D, 0x60}, ba(3, 11), {0x13}}),
      join({{0xF5, 0xC3}, ba(1, 1), {0x1D, 0x60}, e("SCREEN TWO   QTY"), ba(1, 18), {0x1D, 0x50}, e("12"),
            ba(1, 24), {0x1D, 0x60}, e("<\\>"), ba(24, 70), {0x1D, 0xC1}, e("TAIL")}),
      join({{0xF5, 0xC3}, ba(12, 30), e("SCREEN THREE - NO FIELDS")}),
  };
}

struct TestHost3270 : ::testing::Test {
  fake_services svc;
  std::string capture_text;  // the screens captured from the host records
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(term_fixture(16, 20));
    s3270_install_rf_hooks();
    s3270_state& s = s3270();
    s.ps.state = LU_PLU;
    ps_capture_set((kFolder + "captured.scn").c_str());
    for (const Bytes& r : host_records()) {
      host_rcv(r.data(), static_cast<int>(r.size()));
      p_setupf(&s.ps);
      host2ps(&s.ps, &s.ps_host);
      ps_capture(&s.ps, &s.ps_host);
    }
    ps_capture_set(nullptr);
    capture_text = file(kFolder + "captured.scn");
    ASSERT_EQ(scn_split(capture_text).size(), 3u);
    std::ofstream(svc.host(kFolder + "test.cf"), std::ios::binary) << "emul=3270;\r\n";
    s3270_reset();
    ASSERT_NO_FATAL_FAILURE(term_fixture(16, 20));
    s3270_install_rf_hooks();
  }
  std::string file(const std::string& device_path) const {
    std::ifstream f(svc.host(device_path), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The rows of screen i of the capture.
  std::vector<std::string> rows(int i) const {
    scn_screen s;
    EXPECT_TRUE(scn_parse(scn_split(capture_text)[static_cast<size_t>(i)], &s));
    return s.rows;
  }
  std::string copy_row(int r) const {
    const tps_space& h = s3270().ps_host;
    std::string row(reinterpret_cast<const char*>(h.text.data()) + r * 80, 80);
    for (char& c : row)
      if (static_cast<uint8_t>(c) < 0x20) c = ' ';  // attribute cells, as a capture writes them
    return row;
  }
  std::string shown_row(int r) const {
    const tps_space& c = s3270().cur;
    return std::string(reinterpret_cast<const char*>(c.text.data()) + r * 20, 20);
  }
  void key(int code, const std::string& data = "") { term_reply('K', code, data); }
  // What the engine does on its next host poll: the event, the copy, the refresh.
  int poll() {
    const int changed = host_service(&s3270().ps);
    if (changed) rf_output(&s3270().ps);
    return changed;
  }
  void expect_screen(int i) {
    const std::vector<std::string> want = rows(i);
    for (int r = 0; r < 24; ++r) EXPECT_EQ(copy_row(r), want[static_cast<size_t>(r)]) << "screen " << i << " row " << r;
  }
};

TEST_F(TestHost3270, EnterShowsTheNextScreenAndClearTheFirst) {
  log_reader log(svc);
  std::ofstream(svc.host(kFolder + "screens.scn"), std::ios::binary) << capture_text;
  ASSERT_EQ(v3270_term_test("test.cf,screens.scn;"), 0);
  EXPECT_TRUE(s3270().test_host);
  EXPECT_TRUE(log.has("term_test: config=\\Program Files\\Brevann\\ZELCE\\test.cf screen=\\Program Files\\Brevann\\ZELCE\\screens.scn"));
  EXPECT_EQ(v3270_host_on(""), 0) << "an open screen file is a successful open";
  EXPECT_EQ(hio_state(), LU_PLU);
  EXPECT_EQ(test_count(), 3);
  EXPECT_EQ(poll(), 1);
  EXPECT_EQ(poll(), 0) << "one change per screen";
  expect_screen(0);
  std::string shown;
  for (int r = 0; r < 16; ++r) shown += shown_row(r) + "\n";
  EXPECT_NE(shown.find("ADMIN"), std::string::npos) << "the terminal's window over the first field:\n" << shown;
  // Typing and Enter: the next screen.
  key(13, "BOB");
  EXPECT_EQ(test_current(), 1);
  EXPECT_TRUE(log.has("test_snd: enter key (screen=1)"));
  EXPECT_EQ(poll(), 1);
  expect_screen(1);
  key(13);
  EXPECT_EQ(poll(), 1);
  expect_screen(2);
  // Clear goes back to the first; three Enters after it leave 3 (the last
  // screen stays shown).
  key(283);
  EXPECT_TRUE(log.has("test_snd: clear key"));
  EXPECT_EQ(test_current(), 0);
  EXPECT_EQ(poll(), 1);
  expect_screen(0);
  for (int i = 0; i < 3; ++i) key(13);
  EXPECT_EQ(test_current(), 3);
  EXPECT_EQ(poll(), 1);
  expect_screen(2);
  // `host update` returns with a screen the test host has loaded.
  key(283);
  EXPECT_EQ(v3270_host_update("4"), 0);
  EXPECT_FALSE(s3270().update_timeout);
  expect_screen(0);
  EXPECT_EQ(test_state(), LU_PLU);
  v3270_host_off("");
  EXPECT_TRUE(log.has("test_close"));
}

TEST_F(TestHost3270, CaptureOfReplayedScreensGivesTheFileBack) {
  std::ofstream(svc.host(kFolder + "screens.scn"), std::ios::binary) << capture_text;
  ASSERT_EQ(v3270_term_test("test.cf,screens.scn;"), 0);
  ps_capture_set((kFolder + "again.scn").c_str());
  ASSERT_EQ(v3270_host_on(""), 0);
  poll();
  key(13);
  poll();
  key(13);
  poll();
  ps_capture_set(nullptr);
  EXPECT_EQ(file(kFolder + "again.scn"), capture_text);
}

TEST_F(TestHost3270, IndexHolds512Screens) {
  log_reader log(svc);
  std::string text;
  for (int i = 1; i <= 600; ++i) text += "@S " + std::to_string(i) + ";\r\nSCREEN " + std::to_string(i) + "\r\n";
  std::ofstream(svc.host(kFolder + "many.scn"), std::ios::binary) << text;
  ASSERT_EQ(v3270_term_test("test.cf,many.scn;"), 0);
  ASSERT_EQ(v3270_host_on(""), 0);
  EXPECT_EQ(test_count(), 512);
  EXPECT_TRUE(log.has("scan_host: 512 screens found, 512 allowed"));
  poll();
  EXPECT_EQ(copy_row(0).substr(0, 8), "SCREEN 1");
  for (int i = 0; i < 511; ++i) key(13);
  poll();
  EXPECT_EQ(copy_row(0).substr(0, 10), "SCREEN 512");
}

TEST_F(TestHost3270, TermTestChecksItsFiles) {
  log_reader log(svc);
  std::ofstream(svc.host(kFolder + "screens.scn"), std::ios::binary) << capture_text;
  struct {
    const char* arg;
    int result;
    const char* logged;
  } const cases[] = {
      {"test.cf;", -1, "term_test >test.cf;< bad args"},
      {"missing.cf,screens.scn;", -1, "ERROR: can't read test config file"},
      {"test.cf,missing.scn;", -1, "ERROR: can't read test screen file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(v3270_term_test(c.arg), c.result);
    EXPECT_TRUE(log.has(c.logged));
    EXPECT_FALSE(s3270().test_host);
  }
  // A screen file gone by the time the host is opened: the open fails.
  ASSERT_EQ(v3270_term_test("test.cf,screens.scn;"), 0);
  std::filesystem::remove(svc.host(kFolder + "screens.scn"));
  EXPECT_EQ(v3270_host_on(""), -1);
  EXPECT_EQ(test_count(), 0);
}

// Screen files of arbitrary text: indexing and replay stay inside their
// buffers (run under the sanitizers in the asan build).
TEST_F(TestHost3270, ArbitraryScreenFiles) {
  std::mt19937 rng(7);
  const std::string pieces[] = {"@S 1;\r\n", "@F 0,85,10,C1;\r\n", "@F 9,1919,5000,FF;\n", "@F -1,0,0,00;\n",
                                std::string(300, 'X') + "\n", "ROW TEXT\r\n", "@S", "\n", "@F 1,2,3\n"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int k = rng() % 30; k > 0; --k) {
      if (rng() % 4 == 0) {
        std::string junk(rng() % 40, ' ');
        for (char& c : junk) c = static_cast<char>(rng());
        text += junk;
      } else {
        text += pieces[rng() % std::size(pieces)];
      }
    }
    std::ofstream(svc.host(kFolder + "fuzz.scn"), std::ios::binary) << text;
    ASSERT_EQ(v3270_term_test("test.cf,fuzz.scn;"), 0);
    v3270_host_on("");
    poll();
    for (int k = 0; k < 3; ++k) key(rng() % 2 ? 13 : 283);
    poll();
    v3270_host_off("");
  }
}

}  // namespace
