// A text in memory read through the engine's line reader as its file is
// read: the same pieces at the same places, for texts full of line ends,
// carriage returns at the end of a full piece, NUL bytes and long lines.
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

}  // namespace
