// The VT capture program's tables: the virtual keys as the emulation's key
// codes, the terminal names of the emulation codes, and the answerback
// builder (octal escapes, "$" sequences, values that end inside an escape,
// the buffer's bound), also over arbitrary values.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "answerback.h"
#include "capture_services.h"
#include "dblog.h"
#include "vantle_view.h"

namespace {

namespace fs = std::filesystem;

TEST(VantleKeys, VirtualKeysToKeyCodes) {
  struct Case {
    const char* name;
    int vk;
    bool shift, ctrl;
    int code;
  } const cases[] = {
      {"F1", 0x70, false, false, 28},         {"F10", 0x79, false, false, 37},
      {"F12", 0x7B, false, false, 39},        {"Shift+F1", 0x70, true, false, 40},
      {"Shift+F12", 0x7B, true, false, 51},   {"Ctrl+F1", 0x70, false, true, 83},
      {"Ctrl+F2", 0x71, false, true, 84},     {"Ctrl+F3", 0x72, false, true, 85},
      {"Ctrl+F4", 0x73, false, true, 0},      {"Ctrl+F12", 0x7B, false, true, 0},
      {"Shift+Ctrl+F2", 0x71, true, true, 41}, {"Left", 0x25, false, false, 6},
      {"Up", 0x26, false, false, 4},          {"Right", 0x27, false, false, 7},
      {"Down", 0x28, false, false, 5},        {"Shift+Left", 0x25, true, false, 6},
      {"virtual key 0x7F", 0x7F, false, false, 13}, {"Home", 0x24, false, false, 0},
      {"Insert", 0x2D, false, false, 0},      {"Delete", 0x2E, false, false, 0},
      {"Page Up", 0x21, false, false, 0},     {"keypad 5", 0x65, false, false, 0},
      {"Num Lock", 0x90, false, false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CVantleView::VantleKeyOf(c.vk, c.shift, c.ctrl), c.code) << c.name;
}

TEST(VantleKeys, TerminalNames) {
  EXPECT_STREQ(CVantleView::TerminalName(100), "VT100");
  EXPECT_STREQ(CVantleView::TerminalName(220), "VT220");
  EXPECT_STREQ(CVantleView::TerminalName(92), "HP-700/92");
  EXPECT_STREQ(CVantleView::TerminalName(700), "");
  EXPECT_STREQ(CVantleView::TerminalName(3270), "");
}

class VantleAnswerback : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantle-ab-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    CCaptureServices::Install();  // the log at this computer's own path
    db_init((dir_ / "ab.log").c_str(), 0);
  }
  void TearDown() override {
    db_shutdown();
    fs::remove_all(dir_);
  }
  std::string Log() {
    std::ifstream f(dir_ / "ab.log");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(VantleAnswerback, BuildsEscapesAndDropsUnknownSequences) {
  struct Case {
    const char* value;
    std::string built;
    const char* logged;  // a log line the value writes, or null
  } const cases[] = {
      {"A\\101B", "AAB", nullptr},
      {"A$xB", "AB", "UNKNOWN ANSWERBACK SEQ: $x"},
      {"$Q", "", "UNKNOWN ANSWERBACK SEQ: $Q"},
      {"id$1-", "id-", nullptr},  // "$1" gives nothing, and no log line
      {"\\101\\102\\103", "ABC", nullptr},
      {"\\777", "\xFF", nullptr},         // low 8 bits of 511
      {"\\1a2", "J", nullptr},            // any three characters: 1*64 + 1*8 + 2
      {"ok\\000rest", "ok", nullptr},     // a 0 byte ends the text
      // Values that end inside an escape are copied as they stand.
      {"A\\10", "A\\10", nullptr},
      {"A\\1", "A\\1", nullptr},
      {"A\\", "A\\", nullptr},
      {"AB$", "AB$", nullptr},
      {"$", "$", nullptr},
      {"", "", nullptr},
      {"plain text", "plain text", nullptr},
  };
  for (const Case& c : cases) {
    char out[80];
    const int n = vantle_answerback(c.value, out, sizeof out);
    EXPECT_EQ(std::string(out), c.built) << c.value;
    EXPECT_EQ(n, static_cast<int>(c.built.size())) << c.value;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("UNKNOWN ANSWERBACK SEQ: $x"), std::string::npos) << log;
  EXPECT_NE(log.find("UNKNOWN ANSWERBACK SEQ: $Q"), std::string::npos) << log;
  EXPECT_EQ(log.find("SEQ: $1"), std::string::npos) << log;
  EXPECT_EQ(log.find("SEQ: $-"), std::string::npos) << log;
}

TEST_F(VantleAnswerback, NeverWritesPastItsBuffer) {
  struct Case {
    const char* value;
    size_t cap;
    std::string built;
  } const cases[] = {
      {"ABCDEFGHIJ", 5, "ABCD"}, {"\\101\\101\\101\\101", 3, "AA"}, {"XYZ", 1, ""}, {"XYZ", 4, "XYZ"},
  };
  for (const Case& c : cases) {
    std::string buf(c.cap + 8, '#');
    const int n = vantle_answerback(c.value, buf.data(), c.cap);
    EXPECT_EQ(std::string(buf.c_str()), c.built) << c.value << " in " << c.cap;
    EXPECT_EQ(n, static_cast<int>(c.built.size()));
    EXPECT_EQ(buf.substr(c.cap), std::string(8, '#')) << "nothing written past the buffer";
  }
  EXPECT_EQ(vantle_answerback("A", nullptr, 10), 0);
  char one[1] = {'#'};
  EXPECT_EQ(vantle_answerback(nullptr, one, sizeof one), 0);
  EXPECT_EQ(one[0], 0);
}

TEST_F(VantleAnswerback, ArbitraryValuesStayInBounds) {
  std::mt19937 rng(4711);
  const char alphabet[] = "\\$01789AZaz1x \x7F\xFF";
  for (int round = 0; round < 20000; ++round) {
    // A value of exactly its length on the heap: a read past its end shows
    // under the address sanitizer.
    const size_t len = rng() % 24;
    auto value = std::make_unique<char[]>(len + 1);
    for (size_t i = 0; i < len; ++i) value[i] = alphabet[rng() % (sizeof alphabet - 1)];
    value[len] = 0;
    const size_t cap = 1 + rng() % 16;
    auto out = std::make_unique<char[]>(cap);
    const int n = vantle_answerback(value.get(), out.get(), cap);
    ASSERT_GE(n, 0);
    ASSERT_LT(static_cast<size_t>(n), cap);
    ASSERT_EQ(out[static_cast<size_t>(n)], 0);
    ASSERT_LE(static_cast<size_t>(n), len);
  }
}

}  // namespace
