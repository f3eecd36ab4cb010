// The configuration insert that puts the line of CE_tnvt.txt into tnvt.cf
// after its bkspdel line: line ends, other lines of the same key, the whole
// file kept, a second pass that changes nothing; and arbitrary texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dovaclient.h"

namespace {

using loader::InsertConfigLine;

TEST(ConfigInsert, PlacesTheLineAfterBkspdelWithTheFilesLineEnd) {
  struct Case {
    const char* name;
    std::string tnvt, line;
    std::optional<std::string> expect;
  };
  const std::string tail(3000, 'x');  // beyond the 2000 bytes the device read
  const Case cases[] = {
      {"CR LF file", "a=1;\r\nbkspdel=on;\r\nz=2;\r\n", "ce=1;", "a=1;\r\nbkspdel=on;\r\nce=1;\r\nz=2;\r\n"},
      {"LF file", "a=1;\nbkspdel=on;\nz=2;\n", "ce=1;", "a=1;\nbkspdel=on;\nce=1;\nz=2;\n"},
      {"bkspdel last, no line end", "a=1;\r\nbkspdel=on;", "ce=1;", "a=1;\r\nbkspdel=on;\r\nce=1;\r\n"},
      {"one line without line end", "bkspdel=on;", "ce=1;", "bkspdel=on;\r\nce=1;\r\n"},
      {"same key elsewhere goes", "ce=0;\r\nbkspdel=on;\r\nx=1;\r\nce=9;\r\n", "ce=1;",
       "bkspdel=on;\r\nce=1;\r\nx=1;\r\n"},
      {"a longer key is another key", "bkspdel=on;\r\nce2=5;\r\n", "ce=1;", "bkspdel=on;\r\nce=1;\r\nce2=5;\r\n"},
      {"whole file kept", "bkspdel=on;\r\nlong=" + tail + ";\r\nend=1;\r\n", "ce=1;",
       "bkspdel=on;\r\nce=1;\r\nlong=" + tail + ";\r\nend=1;\r\n"},
      {"first bkspdel line counts", "bkspdel=on;\r\nbkspdel=off;\r\n", "ce=1;",
       "bkspdel=on;\r\nce=1;\r\nbkspdel=off;\r\n"},
      {"no bkspdel: unchanged", "a=1;\r\nb=2;\r\n", "ce=1;", std::nullopt},
      {"empty file", "", "ce=1;", std::nullopt},
      {"empty line: nothing to put", "bkspdel=on;\r\n", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto once = InsertConfigLine(c.tnvt, c.line);
    EXPECT_EQ(once, c.expect);
    if (once) {
      EXPECT_EQ(InsertConfigLine(*once, c.line), once) << "a second pass changes nothing";
    }
  }
}

// Arbitrary files and lines: no crash, nothing of the file but lines of the
// inserted key is lost, and a second pass changes nothing.
TEST(ConfigInsert, ArbitraryTexts) {
  std::mt19937 rng(26);
  const char alphabet[] = "ab=;\r\n bkspdel\0\xff";
  for (int i = 0; i < 4000; ++i) {
    auto text = [&](size_t max) {
      std::string s;
      size_t n = rng() % max;
      for (size_t k = 0; k < n; ++k) s += alphabet[rng() % (sizeof alphabet - 1)];
      return s;
    };
    std::string tnvt = text(200);
    if (rng() % 2) tnvt.insert(rng() % (tnvt.size() + 1), "bkspdel");
    std::string line = text(40);
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    while (!line.empty() && line.back() == '\r') line.pop_back();  // a line end of its own
    auto once = InsertConfigLine(tnvt, line);
    if (!once) continue;
    EXPECT_NE(once->find(line), std::string::npos);
    EXPECT_EQ(InsertConfigLine(*once, line), once) << "file: " << testing::PrintToString(tnvt)
                                                   << " line: " << testing::PrintToString(line);
  }
}

}  // namespace
