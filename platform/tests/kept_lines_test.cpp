// A file held as its own lines: read and written back byte for byte, and
// edited line by line with every other byte kept.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/kept_lines.h"

namespace {

using plat::KeptLines;

TEST(KeptLines, AnyFileComesBackByteForByte) {
  const std::string files[] = {
      "",
      "\n",
      "\r\n",
      "a=1;\r\nb=2;\r\n",
      "a=1;\nb=2;",                       // no end on the last line
      "a=1;\r\n\r\n# note\n\nb=2;\r",     // mixed ends, a lone CR at the end
      "x\ry\r\nz",                        // a CR inside a line is text
      std::string("k=\0v;\r\n", 7),       // a NUL byte
      "\xff\xfe=\x80;\n\n\n",
  };
  for (const std::string& f : files) {
    KeptLines k(f);
    EXPECT_EQ(k.bytes(), f);
    EXPECT_FALSE(k.changed());
  }
}

TEST(KeptLines, LinesAndTheirEnds) {
  KeptLines k("a\r\nb\nc\rd");
  ASSERT_EQ(k.size(), 3u);
  EXPECT_EQ(k.text(0), "a");
  EXPECT_EQ(k.end(0), "\r\n");
  EXPECT_EQ(k.text(1), "b");
  EXPECT_EQ(k.end(1), "\n");
  EXPECT_EQ(k.text(2), "c\rd");
  EXPECT_EQ(k.end(2), "");
  // The first end the file has is the one added lines get.
  EXPECT_EQ(k.new_end(), "\r\n");
  EXPECT_EQ(KeptLines("a\nb\r\n").new_end(), "\n");
  EXPECT_EQ(KeptLines("a", "\n").new_end(), "\n");
  EXPECT_EQ(KeptLines("").new_end(), "\r\n");
}

TEST(KeptLines, EditsByTheIndexesAsRead) {
  KeptLines k("one\r\ntwo\nthree\r\nfour\r\n");
  k.replace(1, "TWO");
  k.insert_after(0, "one-a");
  k.insert_after(0, "one-b");
  k.erase(2);
  k.insert_after(2, "after three");
  k.insert_after(KeptLines::npos, "first");
  k.append("last");
  EXPECT_TRUE(k.changed());
  EXPECT_EQ(k.bytes(), "first\r\none\r\none-a\r\none-b\r\nTWO\nafter three\r\nfour\r\nlast\r\n");
  EXPECT_EQ(*k.now(1), "TWO");
  EXPECT_FALSE(k.now(2));
  EXPECT_EQ(*k.now(3), "four");
}

TEST(KeptLines, ALastLineWithoutAnEndGetsOneOnlyWhenALineFollowsIt) {
  KeptLines a("x=1;\ny=2;");
  a.replace(1, "y=3;");
  EXPECT_EQ(a.bytes(), "x=1;\ny=3;");
  a.append("z=4;");
  EXPECT_EQ(a.bytes(), "x=1;\ny=3;\nz=4;\n");

  KeptLines b("x=1;\ny=2;");
  b.erase(1);
  b.append("z=4;");  // after the erased line: the file's end stands after x
  EXPECT_EQ(b.bytes(), "x=1;\nz=4;\n");

  KeptLines e("", "\n");
  e.append("a");
  e.append("b");
  EXPECT_EQ(e.bytes(), "a\nb\n");
}

// A CR that ends a line's text stays its text when a line end follows it:
// a last line "x\r" without an end, or a text that an edit moved before an
// LF end.
TEST(KeptLines, ACarriageReturnAtTheEndOfATextStaysText) {
  KeptLines a("a\nx\r");
  ASSERT_EQ(a.text(1), "x\r");
  a.append("y");
  EXPECT_EQ(a.bytes(), "a\nx\r\r\ny\n");
  EXPECT_EQ(KeptLines(a.bytes()).text(1), "x\r");

  KeptLines b("a\nb\n");
  b.replace(0, "moved\r");
  EXPECT_EQ(b.bytes(), "moved\r\r\nb\n");
  EXPECT_EQ(KeptLines(b.bytes()).text(0), "moved\r");
}

// A file whose reader keeps a CR before the "\n" it drops (a binary-mode
// reader) ends a last line without its end with "\n" alone when a line
// follows it: its text, CR or not, reads as it did; added lines still take
// the file's own end.
TEST(KeptLines, ALastLineWithoutAnEndCanBeEndedWithALineFeedAlone) {
  const struct {
    const char* file;
    const char* saved;
  } cases[] = {
      {"a=1;\r\nb=2", "a=1;\r\nb=2\nc=3;\r\n"},
      {"a=1;\r\nb=2\r", "a=1;\r\nb=2\r\nc=3;\r\n"},
      {"b=2", "b=2\nc=3;\r\n"},
      {"a=1;\nb=2", "a=1;\nb=2\nc=3;\n"},
  };
  for (const auto& c : cases) {
    KeptLines k(c.file);
    k.set_open_line_end("\n");
    EXPECT_EQ(k.bytes(), c.file);
    k.append("c=3;");
    EXPECT_EQ(k.bytes(), c.saved) << c.file;
  }
}

// Files whose readers end a line at a lone CR too (old Macintosh and some
// DOS tools' files): each CR, LF or CR LF ends a line and stays its end, and
// an edit of one line keeps the lines after it.
TEST(KeptLines, ALoneCarriageReturnEndsALineWhereItsReaderSaysSo) {
  const auto kCr = KeptLines::LoneCr::line_end;
  struct Case {
    std::string file;
    std::vector<std::string> lines;  // text, then end, for each line
  } cases[] = {
      {"10.1.0.5\r# note\r", {"10.1.0.5", "\r", "# note", "\r"}},
      {"a\r\r\nb\nc", {"a", "\r", "", "\r\n", "b", "\n", "c", ""}},
      {"\r\r", {"", "\r", "", "\r"}},
      {"x\r\n", {"x", "\r\n"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    KeptLines k(c.file, "\r\n", kCr);
    std::vector<std::string> got;
    for (size_t i = 0; i < k.size(); ++i) {
      got.push_back(k.text(i));
      got.push_back(k.end(i));
    }
    EXPECT_EQ(got, c.lines) << c.file;
    EXPECT_EQ(k.bytes(), c.file);
  }
  // One value changed; a line added takes the file's own end.
  KeptLines k("10.1.0.5\r# note\r", "\r\n", kCr);
  EXPECT_EQ(k.new_end(), "\r");
  k.replace(0, "10.1.0.6");
  EXPECT_EQ(k.bytes(), "10.1.0.6\r# note\r");
  k.insert_after(0, "# added");
  EXPECT_EQ(k.bytes(), "10.1.0.6\r# added\r# note\r");
  // An LF-ended empty line that an edit puts after a lone CR end stays a
  // line of its own: that end is written CR LF.
  KeptLines erased("a\rb\n\nc", "\r\n", kCr);
  erased.erase(1);
  EXPECT_EQ(erased.bytes(), "a\r\n\nc");
  KeptLines cr_first("x\ra=\n\nb", "\r\n", kCr);
  cr_first.insert_after(1, "k=");
  EXPECT_EQ(cr_first.bytes(), "x\ra=\nk=\r\n\nb");
  EXPECT_EQ(KeptLines(cr_first.bytes(), "\r\n", kCr).size(), 5u);
  // Without the mode a lone CR is text, as the hand-held's readers take it.
  EXPECT_EQ(KeptLines("10.1.0.5\r# note\r").size(), 1u);

  // Arbitrary bytes: every line's text holds no CR or LF, and text and end
  // put together are the file.
  std::mt19937 rng(61);
  for (int round = 0; round < 2000; ++round) {
    std::string f(rng() % 40, '\0');
    for (char& ch : f) ch = "a\r\n\r;"[rng() % 5];
    KeptLines lines(f, "\r\n", kCr);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines.text(i).find_first_of("\r\n"), std::string::npos) << f;
      joined += lines.text(i) + lines.end(i);
    }
    ASSERT_EQ(joined, f);
    ASSERT_EQ(lines.bytes(), f);
    // Lines erased, replaced and added: read again, the lines are the
    // survivors and the new ones, in order.
    std::vector<std::string> expect;
    for (size_t i = 0; i < lines.size(); ++i) {
      switch (rng() % 3) {
        case 0: lines.erase(i); break;
        case 1: lines.replace(i, "r"); expect.push_back("r"); break;
        default: expect.push_back(lines.text(i));
      }
      if (rng() % 4 == 0) {
        lines.insert_after(i, "n");
        expect.push_back("n");
      }
    }
    KeptLines again(lines.bytes(), "\r\n", kCr);
    std::vector<std::string> got;
    for (size_t i = 0; i < again.size(); ++i) got.push_back(again.text(i));
    ASSERT_EQ(got, expect) << f;
  }
}

// Arbitrary bytes and arbitrary edits: the result holds exactly the
// surviving lines' bytes in order, each unedited line with its own end.
TEST(KeptLines, ArbitraryFilesAndEdits) {
  std::mt19937 rng(1234);
  const char alphabet[] = {'a', '=', ';', '\r', '\n', '\0', '#', ' ', '\xff'};
  for (int round = 0; round < 2000; ++round) {
    std::string f;
    int n = rng() % 40;
    for (int i = 0; i < n; ++i) f += alphabet[rng() % sizeof alphabet];
    KeptLines k(f);
    ASSERT_EQ(k.bytes(), f);
    // The model: each line as it will be written.
    std::vector<std::string> expect;
    for (size_t i = 0; i < k.size(); ++i) {
      int what = rng() % 4;
      std::string end = k.end(i).empty() ? "" : k.end(i);
      if (what == 0) {
        k.erase(i);
      } else if (what == 1) {
        k.replace(i, "r" + std::to_string(i));
        expect.push_back("r" + std::to_string(i) + end);
      } else {
        expect.push_back(k.text(i) + end);
      }
      if (what == 3) {
        k.insert_after(i, "n" + std::to_string(i));
        expect.push_back("\x01n" + std::to_string(i));  // marked: ends with the new end
      }
    }
    // Lines without an end are followed by the new end when a line follows.
    std::string want;
    for (size_t j = 0; j < expect.size(); ++j) {
      std::string l = expect[j];
      bool added = !l.empty() && l[0] == '\x01';
      if (added) l = l.substr(1) + k.new_end();
      bool has_end = added || (l.size() && l.back() == '\n');
      want += l;
      // (a text that ends in CR is ended with CR LF, so the CR stays text)
      if (!has_end && j + 1 < expect.size()) want += l.size() && l.back() == '\r' ? "\r\n" : k.new_end();
    }
    ASSERT_EQ(k.bytes(), want) << "round " << round;
  }
}

}  // namespace
