// A text in memory read through the engine's line reader as its file is
// read: the same pieces at the same places, for texts full of line ends,
// carriage returns at the end of a full piece, NUL bytes and long lines;
// and each piece's line and column.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "text_stream.h"

namespace {

struct Piece {
  std::string text;
  long next;
  bool operator==(const Piece&) const = default;
};
void PrintTo(const Piece& p, std::ostream* os) { *os << ::testing::PrintToString(p.text) << "@" << p.next; }

// Every piece of a stream with the place after it.
std::vector<Piece> Pieces(std::FILE* f, int max) {
  std::vector<Piece> out;
  std::vector<char> buf(size_t(max) + 1);
  while (cfg_read_piece(f, buf.data(), max)) out.push_back({buf.data(), std::ftell(f)});
  return out;
}

std::vector<Piece> FromFile(const std::string& text, int max) {
  std::FILE* f = std::tmpfile();
  EXPECT_TRUE(f);
  if (!f) return {};
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  auto out = Pieces(f, max);
  std::fclose(f);
  return out;
}

std::vector<Piece> FromText(const std::string& text, int max) {
  std::FILE* f = eng_text_stream(text);
  EXPECT_TRUE(f);
  if (!f) return {};
  auto out = Pieces(f, max);
  std::fclose(f);
  return out;
}

TEST(TextStream, ReadsAsTheFileIsRead) {
  const int max = 10;
  const std::string full(max, 'a');
  const std::string cases[] = {
      "",
      "k=v;\r\nx\n",
      full + "\r\rX\n",   // "\r" after a full piece, not a line end: two characters pushed back
      full + "\r\r\n",
      full + "\r",
      full + "\rb\r\n" + full + full + "\n",
      std::string("a\0b\r\nc", 6),
  };
  for (const std::string& t : cases) {
    SCOPED_TRACE(t);
    EXPECT_EQ(FromText(t, max), FromFile(t, max));
  }
  // The first of them read piece by piece.
  EXPECT_EQ(FromText(full + "\r\rX\n", max),
            (std::vector<Piece>{{full, 10}, {"\r\rX", 14}}));
  std::mt19937 rng(77);
  const char alphabet[] = {'a', '\r', '\n', '\0', '#', '='};
  for (int round = 0; round < 500; ++round) {
    std::string t;
    for (int n = int(rng() % 60); n > 0; --n) t += alphabet[rng() % sizeof alphabet];
    ASSERT_EQ(FromText(t, max), FromFile(t, max)) << round;
  }
}

TEST(TextStream, PiecesWithTheirLinesAndColumns) {
  struct Case {
    std::string text;
    int max;
    std::vector<eng_text_piece> pieces;  // begin, next, line, column, text
  };
  const Case cases[] = {
      {"", 10, {}},
      {"k=v;\r\nx\n", 10, {{0, 6, 0, 0, "k=v;"}, {6, 8, 1, 0, "x"}}},
      // A long line in several pieces; the line end goes with the last.
      {"abcdefghijkl\nz", 5,
       {{0, 5, 0, 0, "abcde"}, {5, 10, 0, 5, "fghij"}, {10, 13, 0, 10, "kl"}, {13, 14, 1, 0, "z"}}},
      // A line end right after a full piece belongs to it.
      {"abcde\r\nf", 5, {{0, 7, 0, 0, "abcde"}, {7, 8, 1, 0, "f"}}},
      // A "\r" after a full piece that ends no line begins the next piece.
      {"abcde\rX\n", 5, {{0, 5, 0, 0, "abcde"}, {5, 8, 0, 5, "\rX"}}},
      {"a\rb\r\n", 10, {{0, 5, 0, 0, "a\rb"}}},
      // Empty lines are pieces of their own.
      {"\n\r\nq", 10, {{0, 1, 0, 0, ""}, {1, 3, 1, 0, ""}, {3, 4, 2, 0, "q"}}},
      // The piece's text ends at a NUL byte; the rest of the line is read.
      {std::string("a\0b\r\nc", 6), 10, {{0, 5, 0, 0, "a"}, {5, 6, 1, 0, "c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<eng_text_piece> got = eng_text_pieces(c.text, c.max);
    ASSERT_EQ(got.size(), c.pieces.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].begin, c.pieces[i].begin);
      EXPECT_EQ(got[i].next, c.pieces[i].next);
      EXPECT_EQ(got[i].line, c.pieces[i].line);
      EXPECT_EQ(got[i].column, c.pieces[i].column);
      EXPECT_EQ(got[i].text, c.pieces[i].text);
    }
  }
}

}  // namespace
