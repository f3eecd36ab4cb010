// Captured-screen files: a screen written from its cells reads back
// unchanged through a file with CR LF line ends; the reader's cutting rules
// (text before the first header, lines longer than 511 characters); header
// and field lines only in their exact forms, so that rows beginning with
// "@" stay rows; files numbered from 0 or 1, with CR LF or LF; field lines
// and headers that are malformed or out of range; which files are captured-
// screen files at all (a header, or nothing); and arbitrary bytes through
// the reader (under the sanitizers in the asan build).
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
  EXPECT_EQ(v.rows[0], "A \x1b") << "VT/HP rows keep every byte but NUL, CR and LF";
}

TEST(ScnCodec, SplittingRules) {
  const std::vector<std::string> e = scn_split("junk\r\n@S 1;\r\nrow\r\n@S 2;\r\n");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], "junk\n") << "text before the first header is an entry of its own";
  EXPECT_EQ(e[1], "@S 1;\nrow\n");
  EXPECT_EQ(e[2], "@S 2;\n");
  // A line of 600 characters arrives as a piece of 511 and one of 89; a
  // piece that begins "@S" opens an entry.
  const std::string longline = std::string(511, 'x') + "@S 9;";
  const std::vector<std::string> l = scn_split("@S 1;\n" + longline + "\n");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "@S 1;\n" + std::string(511, 'x') + "\n");
  EXPECT_EQ(l[1], "@S 9;\n");
  EXPECT_TRUE(scn_split("").empty());
}

TEST(ScnCodec, MalformedEntriesAreRefused) {
  const char* bad[] = {
      "row\n",                         // no header
      "@S x;\n",                       // no number
      "@S 1\n",                        // no semicolon
      "@S 99999999;\n",                // out of range
      "@F 0,1,2,40;\n",                // field before a header
      "@S 1;\n@F 0,-1,2,40;\n",        // negative position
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

TEST(ScnCodec, OnlyExactHeaderAndFieldLinesCount) {
  struct Case {
    const char* line;
    bool header, field;
  } const cases[] = {
      {"@S 1;", true, false},           {"@S 0;", true, false},         {"@S 12345;", true, false},
      {"@S 1; ", false, false},         {"@S 1;x", false, false},       {"@S 1", false, false},
      {"@S ;", false, false},           {"@S  1;", false, false},       {"@SALES REPORT", false, false},
      {"@F 0,5,10,C0;", false, true},   {"@F 1,2,3,c8;", false, true},  {"@F 0,5,10,4;", false, true},
      {"@F 0,5,10,C0; ", false, false}, {"@F 0,5,10;", false, false},   {"@F 0,5,10,4G;", false, false},
      {"@F 0,5,,C0;", false, false},    {"@Field list", false, false},  {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scn_is_header(c.line), c.header) << c.line;
    EXPECT_EQ(scn_is_field(c.line), c.field) << c.line;
  }
}

TEST(ScnCodec, RowsBeginningWithAnAtSignStayRows) {
  // A host screen whose rows begin with "@S", "@F" and "@": each is a row
  // of its screen, in the file and after reading it again.
  std::string cells(4 * 20, ' ');
  cells.replace(0, 15, "@SALES 1;REPORT");
  cells.replace(20, 13, "@F 0,1,2,40;x");
  cells.replace(40, 5, "@S 2;");  // a short header-like text in a full-width row
  cells.replace(60, 4, "@@@@");
  const scn_screen s = scn_from_cells(1, {{0, 65, 10, 0xC0}}, reinterpret_cast<const uint8_t*>(cells.data()), 80, 20);
  const std::vector<std::string> entries = scn_split(scn_file_text({scn_text(s), scn_text(s)}));
  ASSERT_EQ(entries.size(), 2u);
  for (const std::string& e : entries) {
    scn_screen back;
    ASSERT_TRUE(scn_parse(e, &back));
    EXPECT_EQ(back.rows, s.rows);
    ASSERT_EQ(back.fields.size(), 1u);
  }
  // A field line after the first row is a row; a line that only looks like
  // a field line is a row and ends the field lines.
  scn_screen t;
  ASSERT_TRUE(scn_parse("@S 3;\n@F 0,1,2;\n@F 1,2,3,40;\n", &t));
  EXPECT_TRUE(t.fields.empty());
  EXPECT_EQ(t.rows, (std::vector<std::string>{"@F 0,1,2;", "@F 1,2,3,40;"}));
}

TEST(ScnCodec, FilesOfEitherNumberingAndLineEndReadAlike) {
  struct Case {
    const char* name;
    std::string text;
  } const cases[] = {
      {"from 1, CR LF", "@S 1;\r\n@F 0,3,2,C0;\r\nAB   \r\n@S 2;\r\nCD   \r\n"},
      {"from 0, LF", "@S 0;\n@F 0,3,2,C0;\nAB   \n@S 1;\nCD   \n"},
      {"from 1, LF, no final line end", "@S 1;\n@F 0,3,2,C0;\nAB   \n@S 2;\nCD   "},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> e = scn_split(c.text);
    ASSERT_EQ(e.size(), 2u) << c.name;
    scn_screen a, b;
    ASSERT_TRUE(scn_parse(e[0], &a)) << c.name;
    ASSERT_TRUE(scn_parse(e[1], &b)) << c.name;
    EXPECT_EQ(a.rows, std::vector<std::string>{"AB   "}) << c.name;
    ASSERT_EQ(a.fields.size(), 1u) << c.name;
    EXPECT_EQ(a.fields[0].pos, 3) << c.name;
    EXPECT_EQ(a.fields[0].attr, 0xC0) << c.name;
    EXPECT_EQ(b.rows, std::vector<std::string>{"CD   "}) << c.name;
  }
}

TEST(ScnCodec, RowsByWidthAndCellRule) {
  struct Case {
    const char* name;
    int size, width;
    scn_cells mode;
    size_t rows;
    size_t last_blank;  // blanks that complete the last row
  } const cases[] = {
      {"24 x 80", 1920, 80, scn_cells::blank_controls, 24, 0},
      {"27 x 132", 27 * 132, 132, scn_cells::blank_controls, 27, 0},
      {"1920 cells as rows of 132", 1920, 132, scn_cells::blank_controls, 15, 15 * 132 - 1920},
      {"VT 24 x 80", 1920, 80, scn_cells::blank_nul, 24, 0},
  };
  for (const Case& c : cases) {
    std::string cells(static_cast<size_t>(c.size), 'x');
    cells[1] = '\r';
    cells[2] = '\n';
    cells[3] = '\x1b';
    cells[4] = '\0';
    const scn_screen s = scn_from_cells(1, {}, reinterpret_cast<const uint8_t*>(cells.data()), c.size, c.width, c.mode);
    ASSERT_EQ(s.rows.size(), c.rows) << c.name;
    for (const std::string& r : s.rows) EXPECT_EQ(r.size(), static_cast<size_t>(c.width)) << c.name;
    const std::string& last = s.rows.back();
    EXPECT_EQ(last.size() - last.find_last_not_of(' ') - 1, c.last_blank) << c.name;
    EXPECT_EQ(s.rows[0].substr(0, 6), c.mode == scn_cells::blank_nul ? "x  \x1b x" : "x    x") << c.name;
    // Through a file and back: the same rows.
    const std::vector<std::string> e = scn_split(scn_file_text({scn_text(s)}));
    ASSERT_EQ(e.size(), 1u) << c.name;
    scn_screen back;
    ASSERT_TRUE(scn_parse(e[0], &back)) << c.name;
    EXPECT_EQ(back.rows, s.rows) << c.name;
  }
}

TEST(ScnCodec, AFileWithoutAScreenHeaderIsNoCapture) {
  static constexpr char kPngHead[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10";
  const std::string png(kPngHead, sizeof kPngHead - 1);
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  } const cases[] = {
      {"empty", "", true},
      {"one screen", "@S 1;\r\nAB\r\n", true},
      {"numbered from 0, no line end", "@S 0;", true},
      {"text before the first header", "notes\r\n@S 1;\r\nAB\r\n", true},
      {"a screen with a field line out of range", "@S 1;\n@F 0,1,99999999,40;\nAB\n", true},
      {"a PNG picture", png, false},
      {"text without a header", "ORDER ENTRY\r\n@Sales;\r\n", false},
      {"a header only in a row's middle", "row @S 1;\n", false},
      {"a blank line", "\r\n", false},
  };
  for (const Case& c : cases) {
    std::string why = "untouched";
    EXPECT_EQ(scn_file_readable(c.text, &why), c.readable) << c.name;
    EXPECT_EQ(why, c.readable ? "untouched" : "entry 1: not a screen (no screen header)") << c.name;
  }
  EXPECT_FALSE(scn_file_readable(png)) << "no place for the cause is needed";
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
    // A file with a header is a capture; one without, none.
    bool header = false;
    for (const std::string& e : scn_split(t)) header = header || scn_is_header(e.substr(0, e.find('\n')));
    EXPECT_EQ(scn_file_readable(t), header || t.empty());
    for (const std::string& e : scn_split(t)) {
      scn_screen s;
      if (scn_parse(e, &s)) {
        scn_screen again;
        ASSERT_TRUE(scn_parse(scn_text(s), &again));
        EXPECT_EQ(again.fields.size(), s.fields.size());
        EXPECT_EQ(again.rows, s.rows);
      }
    }
  }
}

}  // namespace
