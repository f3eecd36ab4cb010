// The number every tool takes from its command line: the whole word, in
// its range, or nothing. A table of the words that must be refused and
// taken, and arbitrary words checked against an independent reading
// (strtoll with its end and errno checked), under the sanitizers too.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>

#include "tool_cli.h"

namespace {

TEST(ToolNumbers, TheWholeWordInItsRangeOrNothing) {
  struct Case {
    const char* text;
    long long lo, hi;
    bool hex;
    bool taken;
    long long value;
  } cases[] = {
      {"115200", 1, 4000000, false, true, 115200},
      {"abc", 1, 4000000, false, false, 0},
      {"", 0, 10, false, false, 0},
      {"0", 1, 10, false, false, 0},
      {"10", 1, 10, false, true, 10},
      {"11", 1, 10, false, false, 0},
      {"5x", 0, 10, false, false, 0},
      {" 5", 0, 10, false, false, 0},
      {"5 ", 0, 10, false, false, 0},
      {"+5", 0, 10, false, false, 0},
      {"-5", 0, 10, false, false, 0},
      {"-5", -10, 10, false, true, -5},
      {"-", -10, 10, false, false, 0},
      {"--5", -10, 10, false, false, 0},
      {"007", 0, 10, false, true, 7},
      {"0x1F", 0, 255, true, true, 31},
      {"0X1f", 0, 255, true, true, 31},
      {"0x1F", 0, 255, false, false, 0},
      {"0x", 0, 255, true, false, 0},
      {"0xG", 0, 255, true, false, 0},
      {"-0x10", -255, 255, true, true, -16},
      {"9223372036854775807", 0, LLONG_MAX, false, true, LLONG_MAX},
      {"9223372036854775808", 0, LLONG_MAX, false, false, 0},
      {"-9223372036854775808", LLONG_MIN, 0, false, true, LLONG_MIN},
      {"-9223372036854775809", LLONG_MIN, 0, false, false, 0},
      {"99999999999999999999999", 0, LLONG_MAX, false, false, 0},
      {"1.5", 0, 10, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    long long v = -12345;
    EXPECT_EQ(toolcli::parse_number(c.text, c.lo, c.hi, v, c.hex), c.taken);
    EXPECT_EQ(v, c.taken ? c.value : -12345) << "a refused word changed the value";
  }
  // The narrower forms refuse a range their type cannot hold.
  int i = 0;
  unsigned u = 0;
  EXPECT_TRUE(toolcli::parse_number("4294967295", 0, UINT_MAX, u));
  EXPECT_EQ(u, 4294967295u);
  EXPECT_FALSE(toolcli::parse_number("1", 0, LLONG_MAX, i));
  EXPECT_FALSE(toolcli::parse_number("1", -1, 10, u));
  EXPECT_EQ(toolcli::bad_number("--baud", "abc", 1, 4000000), "--baud takes a number from 1 to 4000000, not abc");
  EXPECT_EQ(toolcli::bad_number("--files", "", 0, 9), "--files takes a number from 0 to 9, not an empty value");
}

TEST(ToolNumbers, DecimalsAreDigitsWithOnePoint) {
  struct Case {
    const char* text;
    bool taken;
    double value;
  } cases[] = {{"5", true, 5},        {"0.5", true, 0.5},  {".5", true, 0.5},  {"5.", true, 5},
               {"0", false, 0},       {"3601", false, 0},  {"1e3", false, 0},  {"-1", false, 0},
               {"1.2.3", false, 0},   {".", false, 0},     {"inf", false, 0},  {"nan", false, 0},
               {" 1", false, 0},      {"", false, 0},      {"3600", true, 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    double v = -1;
    EXPECT_EQ(toolcli::parse_decimal(c.text, 0.001, 3600, v), c.taken);
    if (c.taken) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
  EXPECT_EQ(toolcli::bad_decimal("--seconds", "0", 0.001, 3600), "--seconds takes a number from 0.001 to 3600, not 0");
}

// Arbitrary words over the characters a number and its neighbours are made
// of: taken exactly when strtoll reads the whole word as a number in range,
// with no blank or sign of its own (a '-' only where negatives are allowed).
TEST(ToolNumbers, ArbitraryWordsAgreeWithAnIndependentReading) {
  std::mt19937 rng(61);
  const std::string alphabet = "0123456789-+ x.aZ\t";
  for (int round = 0; round < 200000; ++round) {
    std::string w(rng() % 22, ' ');
    for (char& c : w) c = alphabet[rng() % alphabet.size()];
    const long long lo = (rng() % 2) ? -1000000 : 0, hi = (rng() % 2) ? 1000000 : LLONG_MAX;
    long long got = 0;
    const bool taken = toolcli::parse_number(w, lo, hi, got);
    // The independent reading.
    bool want = !w.empty() && (std::isdigit(static_cast<unsigned char>(w[0])) || (w[0] == '-' && lo < 0));
    long long ref = 0;
    if (want) {
      errno = 0;
      char* end = nullptr;
      ref = std::strtoll(w.c_str(), &end, 10);
      want = errno == 0 && *end == '\0' && ref >= lo && ref <= hi && w.find_first_of(" \t+") == std::string::npos &&
             w != "-" && !(w.size() > 1 && w[0] == '-' && !std::isdigit(static_cast<unsigned char>(w[1])));
    }
    ASSERT_EQ(taken, want) << "\"" << w << "\" in " << lo << ".." << hi;
    if (taken) {
      ASSERT_EQ(got, ref) << "\"" << w << "\"";
    }
  }
}

}  // namespace
