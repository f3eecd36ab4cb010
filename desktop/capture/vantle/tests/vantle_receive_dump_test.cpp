// What the VT capture program's checks rest on: the receive dump of the
// engine debug log read back into the bytes that were dumped (any length,
// any byte, other lines between the dumps), arbitrary log text read without
// harm, and the field list of a snapshot (the emulation's field scan as
// em_flds takes it: more fields than the list holds are cut to 255 with the
// log line "em_flds: too many fields").
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "capture_services.h"
#include "dblog.h"
#include "em.h"
#include "vt_win.h"
#include "vtref_core.h"

namespace {

namespace fs = std::filesystem;

class ReceiveDump : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantle-dump-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    CCaptureServices::Install();
    db_init((dir_ / "dump.log").c_str(), 0);
    db_hex_on(1);
  }
  void TearDown() override {
    db_shutdown();
    fs::remove_all(dir_);
  }
  std::string Log() {
    std::ifstream f(dir_ / "dump.log", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(ReceiveDump, ReadsBackEveryDumpedByte) {
  std::mt19937 rng(99);
  std::string all;
  for (int len : {1, 15, 16, 17, 32, 100, 1024, 3}) {
    std::string bytes;
    for (int i = 0; i < len; ++i) bytes += static_cast<char>(rng() & 0xFF);
    db_log("RCV APP %d bytes", len);
    db_hex(bytes.data(), len);
    db_log("HST RSP SND (1) %d bytes", 2);  // another dump between them
    db_hex("\033c", 2);
    all += bytes;
  }
  bool whole = false;
  EXPECT_EQ(vtref_log_bytes(Log(), "RCV APP", &whole), all);
  EXPECT_TRUE(whole);
  std::string replies;
  for (int i = 0; i < 8; ++i) replies += "\033c";
  EXPECT_EQ(vtref_log_bytes(Log(), "HST RSP SND (1)", &whole), replies);
}

TEST_F(ReceiveDump, CutDumpIsToldAndArbitraryTextIsHarmless) {
  bool whole = true;
  EXPECT_EQ(vtref_log_bytes("x RCV APP 20 bytes\n41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP\n",
                            "RCV APP", &whole),
            "ABCDEFGHIJKLMNOP");
  EXPECT_FALSE(whole) << "4 of the 20 bytes are missing";
  EXPECT_EQ(vtref_log_bytes("RCV APP 2 bytes\nZZ 41\n", "RCV APP", &whole), "");
  EXPECT_FALSE(whole);
  EXPECT_EQ(vtref_log_bytes("RCV APP 99999999999 bytes\n", "RCV APP", &whole), "") << "a count past 6 digits is no count";
  std::mt19937 rng(7);
  const char alphabet[] = "RCV APP 0123456789ABCDEF bytes\n\r x";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t len = rng() % 200;
    for (size_t i = 0; i < len; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
    const std::string got = vtref_log_bytes(text, "RCV APP", &whole);
    ASSERT_LE(got.size(), text.size());
  }
}

TEST_F(ReceiveDump, FieldListIsCutAsEmFldsCutsIt) {
  em_reset_all();
  vt_options o;
  o.fld_msk = EM_ATTR_REVERSE;
  o.single_fld = 0;
  em_set_options(o);
  em_screen s;
  ASSERT_EQ(em_init(&s, EM_MODE_VT220), 1);
  // Reverse-video cells every second cell: 960 one-cell fields.
  std::string stream = "\033[H";
  for (int i = 0; i < 24 * 80 / 2 - 1; ++i) stream += "\033[7mX\033[mY";
  uint8_t x[EM_XMT_SIZE], p[EM_PRN_SIZE], k[EM_CMD_SIZE];
  int pl = 0, kl = 0;
  em_ods(&s, reinterpret_cast<const uint8_t*>(stream.data()), static_cast<int>(stream.size()), x, p, &pl, k, &kl);
  em_field list[WPS_MAX_FIELDS + 1];
  EXPECT_EQ(em_fld_list(&s, list), WPS_MAX_FIELDS - 1);
  EXPECT_EQ(list[0].start, 0);
  EXPECT_EQ(list[254].start, 508);
  EXPECT_NE(Log().find("em_flds: too many fields"), std::string::npos);
  // A screen of few fields keeps them all, with no log line.
  const std::string clear = "\033[H\033[2J\033[3;11H\033[7m          \033[m\033[4;11H\033[7m        \033[m";
  em_ods(&s, reinterpret_cast<const uint8_t*>(clear.data()), static_cast<int>(clear.size()), x, p, &pl, k, &kl);
  ASSERT_EQ(em_fld_list(&s, list), 2);
  EXPECT_EQ(list[0].start, 170);
  EXPECT_EQ(list[0].length, 10);
  EXPECT_EQ(list[1].start, 250);
  EXPECT_EQ(list[1].length, 8);
  em_reset_all();
}

}  // namespace
