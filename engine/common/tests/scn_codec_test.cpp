// Captured-screen files: a screen written from its cells reads back
// unchanged through a file with CR LF line ends; the reader's cutting rules
// (text before the first header, lines longer than 511 characters); field
// lines and headers that are malformed or out of range; and arbitrary
// bytes through the reader (under the sanitizers in the asan build).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "scn_codec.h"

namespace {

TEST(ScnCodec, ScreenFromCellsRoundTripsThroughAFile) {
  std::string cells(24 * 80, ' ');
  cells.replace(0, 11, "ORDER ENTRY");
  cells[85] = '\x1b';  // a control character is written as a blank
  cells.replace(2 * 80 + 11, 4, "ITEM");
  const std::vector<scn_field> fields{{0, 170, 10, 0x40}, {1, 250, 5, 0xC8}};
  scn_screen s = scn_from_cells(1, fields, reinterpret_cast<const uint8_t*>(cells.data()), 24 * 80, 80);
  ASSERT_EQ(s.rows.size(), 24u);
  EXPECT_EQ(s.rows[1], std::string(80, ' '));
  const std::string text = scn_text(s);
  EXPECT_EQ(text.substr(0, 41), "@S 1;\n@F 0,170,10,40;\n@F 1,250,5,C8;\nORDE");

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(scn_put(f, text));
  scn_screen second = s;
  second.number = 2;
  ASSERT_TRUE(scn_put(f, scn_text(second)));
  std::rewind(f);
  std::string disk;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) disk.append(buf, n);
  std::fclose(f);
  EXPECT_EQ(disk.substr(0, 7), "@S 1;\r\n");
  EXPECT_EQ(disk.size(), 2 * (text.size() + 1 + 2 + 24)) << "every line ends in CR LF";

  const std::vector<std::string> entries = scn_split(disk);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], text) << "an entry reads back as it was written";
  scn_screen back;
  std::string why;
  ASSERT_TRUE(scn_parse(entries[1], &back, &why)) << why;
  EXPECT_EQ(back.number, 2);
  ASSERT_EQ(back.fields.size(), 2u);
  EXPECT_EQ(back.fields[1].pos, 250);
  EXPECT_EQ(back.fields[1].len, 5);
  EXPECT_EQ(back.fields[1].attr, 0xC8);
  EXPECT_EQ(back.rows, s.rows);
}

TEST(ScnCodec, SizeNotAMultipleOfTheWidthEndsWithABlankFilledRow) {
  const std::string cells = "ABCDEFG";
  scn_screen s = scn_from_cells(3, {}, reinterpret_cast<const uint8_t*>(cells.data()), 7, 5);
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[1], "FG   ");
  const std::string vt = std::string("A\0\x1b", 3);
  scn_screen v = scn_from_cells(1, {}, reinterpret_cast<const uint8_t*>(vt.data()), 3, 3, scn_cells::blank_nul);
  EXPECT_EQ(v.rows[0], "A \x1b") << "VT/HP rows keep every byte but NUL";
}

TEST(ScnCodec, SplittingRules) {
  const std::vector<std::string> e = scn_split("junk\r\n@S 1;\r\nrow\r\n@S 2;\r\n");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], "junk\n") << "text before the first header is an entry of its own";
  EXPECT_EQ(e[1], "@S 1;\nrow\n");
  EXPECT_EQ(e[2], "@S 2;\n");
  // A line of 600 characters arrives as a piece of 511 and one of 89; a
  // piece that begins "@S" opens an entry.
  const std::string longline = std::string(511, 'x') + "@S 9;" + std::string(84, 'y');
  const std::vector<std::string> l = scn_split("@S 1;\n" + longline + "\n");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "@S 1;\n" + std::string(511, 'x') + "\n");
  EXPECT_TRUE(scn_split("").empty());
}

TEST(ScnCodec, MalformedEntriesAreRefused) {
  const char* bad[] = {
      "row\n",                         // no header
      "@S x;\n",                       // no number
      "@S 1\n",                        // no semicolon
      "@S 99999999;\n",                // out of range
      "@S 1;\n@F 0,1,2;\n",            // attribute missing
      "@F 0,1,2,40;\n",                // field before a header
      "@S 1;\n@F 0,-1,2,40;\n",        // negative position
      "@S 1;\n@F 0,1,2,4G;\n",         // not hex
      "@S 1;\n@F 0,1,2,400;\n",        // attribute beyond a byte
      "@S 1;\n@F 0,1,99999999,40;\n",  // length out of range
  };
  for (const char* b : bad) {
    std::string why;
    EXPECT_FALSE(scn_parse(b, nullptr, &why)) << b;
    EXPECT_FALSE(why.empty()) << b;
  }
  scn_screen s;
  ASSERT_TRUE(scn_parse("@S 0;\n@F 3,0,1,c8;\nrow\n@F 1,2,3,40;\n", &s));
  EXPECT_EQ(s.fields.size(), 1u);
  EXPECT_EQ(s.fields[0].attr, 0xC8) << "lower-case hex is read too";
  ASSERT_EQ(s.rows.size(), 2u) << "after the field lines every line is a row";
}

TEST(ScnCodec, ArbitraryBytes) {
  std::mt19937 rng(4711);
  const std::string alphabet = "@SF ;,0123456789ABCDEFabcdef\r\nxyz-";
  for (int round = 0; round < 3000; ++round) {
    std::string t;
    const int n = static_cast<int>(rng() % 1200);
    for (int i = 0; i < n; ++i)
      t += (rng() % 4 == 0) ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
    if (rng() % 2) t = "@S " + std::to_string(rng() % 50) + ";\n" + t;
    for (const std::string& e : scn_split(t)) {
      scn_screen s;
      if (scn_parse(e, &s)) {
        scn_screen again;
        ASSERT_TRUE(scn_parse(scn_text(s), &again));
        EXPECT_EQ(again.fields.size(), s.fields.size());
      }
    }
  }
}

}  // namespace
