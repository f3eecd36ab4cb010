// Listings, wildcard search, replacement by rename, copies and text mode.
#include <sys/stat.h>

#include <thread>

#include "machine_fixture.h"
#include "platform/files.h"

using namespace zeltest;
namespace fs = std::filesystem;

// Runs plat's file functions on real files and checks the bytes that end up on disk. Most tests
// here lay a file out with write_text, act on it through plat, then compare with read_text or with
// what a stream returns. The expected strings spell out CR and LF, so both sides of text mode are
// pinned: CR LF becomes LF on reading, LF becomes CR LF on writing. Wildcard and Crlf are plain
// TESTs without the fixture because they work on strings alone.
class Files : public MachineTest {};

TEST_F(Files, ListingIsSortedWithoutRegardToCase) {
  for (auto n : {"b.dll", "A.DLL", "c.txt", "B2.dll", "a1.dll"}) write_text(root_ / "d" / n, "");
  // A plain byte sort would put B2.dll ahead of a1.dll. With case ignored, '.' still sorts before
  // '1' and '2', so A.DLL precedes a1.dll and b.dll precedes B2.dll.
  EXPECT_EQ(plat::list_dir(root_ / "d"), (std::vector<std::string>{"A.DLL", "a1.dll", "b.dll", "B2.dll", "c.txt"}));
  EXPECT_EQ(plat::find_files(root_ / "d", "*.dll"), (std::vector<std::string>{"A.DLL", "a1.dll", "b.dll", "B2.dll"}));
  // '?' stands for exactly one character, so a1.dll and B2.dll drop out, and the upper-case
  // pattern still finds b.dll.
  EXPECT_EQ(plat::find_files(root_ / "d", "?.DLL"), (std::vector<std::string>{"A.DLL", "b.dll"}));
  EXPECT_TRUE(plat::list_dir(root_ / "missing").empty());
}

TEST(Wildcard, Patterns) {
  struct C { const char* pat; const char* name; bool want; };
  // '*' may match nothing but '?' needs a character, and a pattern must cover the whole name:
  // "*.dll" refuses x.dllx.
  const C cases[] = {
      {"*", "", true},         {"*", "abc", true},        {"*.dll", "x.DLL", true},
      {"*.dll", "x.dllx", false}, {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
      {"?", "", false},        {"??", "ab", true},        {"*a", "bbba", true},
      {"u_msgs.txt", "U_MSGS.TXT", true}, {"**x", "yx", true}, {"", "a", false},
  };
  for (auto& c : cases) EXPECT_EQ(plat::wildcard_match(c.pat, c.name), c.want) << c.pat << " vs " << c.name;
}

TEST_F(Files, ReplaceLeavesAReaderOnTheOldContents) {
  fs::path f = root_ / "tnvt.cf";
  write_text(f, "old contents\n");
  FILE* reader = std::fopen(f.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  std::error_code ec;
  ASSERT_TRUE(plat::replace_file(f, std::string_view("new\n"), ec)) << ec.message();
  char buf[64] = {};
  // The first read comes after the replacement, so the bytes cannot have been buffered earlier. A
  // write into the same file would show "new\n" here.
  size_t n = std::fread(buf, 1, sizeof buf - 1, reader);
  std::fclose(reader);
  EXPECT_EQ(std::string(buf, n), "old contents\n");
  EXPECT_EQ(read_text(f), "new\n");
  // No temporary file is left behind.
  for (auto& n : plat::list_dir(root_)) EXPECT_EQ(n.find(".new-"), std::string::npos) << n;
}

TEST_F(Files, WriteModeStreamReplacesOnCloseOnly) {
  fs::path f = root_ / "login.txt";
  write_text(f, "before");
  FILE* w = plat::open_file(f, "w");
  ASSERT_NE(w, nullptr);
  std::fputs("after\n", w);
  // Pushes the text out of stdio's buffer, so the unchanged file below is not merely the effect of
  // unflushed output.
  std::fflush(w);
  EXPECT_EQ(read_text(f), "before");  // the old file stays until close
  std::fclose(w);
  EXPECT_EQ(read_text(f), "after\r\n");  // text mode writes CR LF
}

TEST_F(Files, CopyKeepsRunBitAndNeverWritesInPlace) {
  fs::path src = root_ / "prog";
  write_text(src, "ELF...");
  ::chmod(src.c_str(), 0755);
  fs::path dst = root_ / "copy";
  write_text(dst, "old");
  FILE* holder = std::fopen(dst.c_str(), "rb");  // a running program holds the old file
  std::error_code ec;
  ASSERT_TRUE(plat::copy_file(src, dst, ec)) << ec.message();
  char buf[8] = {};
  // The old file has 3 bytes and the new one 6, so a copy written in place would return 6. Reading
  // at most 7 into the zeroed buffer keeps it terminated for the string made below.
  EXPECT_EQ(std::fread(buf, 1, 7, holder), 3u);
  std::fclose(holder);
  EXPECT_EQ(std::string(buf), "old");
  EXPECT_EQ(read_text(dst), "ELF...");
  struct stat st;
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A copy whose source is missing must fail without touching the existing target.
  EXPECT_FALSE(plat::copy_file(root_ / "nope", dst, ec));
  EXPECT_EQ(read_text(dst), "ELF...");
}

TEST_F(Files, FreeSpaceIsReported) {
  std::error_code ec;
  EXPECT_GT(plat::free_space(root_, ec), 0u);
  EXPECT_FALSE(ec);
  // The result is ignored: for a path that does not exist, the error code is what tells.
  plat::free_space(root_ / "no" / "such", ec);
  EXPECT_TRUE(ec);
}

TEST_F(Files, LineReaderDropsEitherLineEnd) {
  fs::path f = root_ / "corvala.txt";
  write_text(f, "Maker\r\nModel\nRadio\r\n\r\nlast-without-end");
  // In "rb" the CR reaches read_line, which has to drop it; in "r" the stream has already done so.
  // Both must give the same five lines, including the empty one and the unended last.
  for (const char* mode : {"rb", "r"}) {
    FILE* in = plat::open_file(f, mode);
    ASSERT_NE(in, nullptr);
    std::vector<std::string> lines;
    std::string l;
    while (plat::read_line(in, l)) lines.push_back(l);
    std::fclose(in);
    EXPECT_EQ(lines, (std::vector<std::string>{"Maker", "Model", "Radio", "", "last-without-end"})) << mode;
  }
}

TEST_F(Files, TextModeTranslatesLineEndsAndLeavesOtherBytes) {
  fs::path f = root_ / "t.txt";
  // Only a CR directly before an LF is dropped: "\r\r\n" keeps its first CR, and the CRs before
  // 'c' and at the end of the file stay.
  std::string raw = "a\r\nb\rc\n\r\r\nd\r";
  write_text(f, raw);
  FILE* in = plat::open_file(f, "r");
  ASSERT_NE(in, nullptr);
  std::string got;
  int c;
  while ((c = std::fgetc(in)) != EOF) got.push_back(char(c));
  std::fclose(in);
  EXPECT_EQ(got, "a\nb\rc\n\r\nd\r");
  // Binary mode stays byte-exact.
  FILE* b = plat::open_file(f, "rb");
  got.clear();
  while ((c = std::fgetc(b)) != EOF) got.push_back(char(c));
  std::fclose(b);
  EXPECT_EQ(got, raw);
}

TEST_F(Files, TextModeLineEndAcrossTheReadAheadBoundary) {
  // A CR LF that straddles the stream's internal buffer still becomes one LF.
  std::string raw(4095, 'x');
  // After 4095 characters the CR is byte 4096 and the LF is the first byte of the next 4096-byte
  // block.
  raw += "\r\nend\r\n";
  fs::path f = root_ / "big.txt";
  write_text(f, raw);
  FILE* in = plat::open_file(f, "r");
  std::string line;
  ASSERT_TRUE(plat::read_line(in, line));
  EXPECT_EQ(line.size(), 4095u);
  ASSERT_TRUE(plat::read_line(in, line));
  EXPECT_EQ(line, "end");
  // The final line end does not produce an extra empty line.
  EXPECT_FALSE(plat::read_line(in, line));
  std::fclose(in);
}

// A place ftell() gives on a text stream is one fseek() returns to, however
// far stdio has read ahead (a script reader keeps a section's place and
// jumps back to it); the places are those of the text with "\n" line ends.
TEST_F(Files, TextModePlacesAreThoseOfTheTextRead) {
  fs::path f = root_ / "lines.txt";
  std::string raw;
  for (int i = 0; i < 50; ++i) raw += "line " + std::to_string(i) + "\r\n";
  write_text(f, raw);
  FILE* in = plat::open_file(f, "r");
  ASSERT_NE(in, nullptr);
  char buf[64];
  ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
  ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
  const long place = std::ftell(in);
  // Two lines of 7 characters give 14, while the bytes on disk up to there number 16.
  EXPECT_EQ(place, long(std::string("line 0\nline 1\n").size()));
  ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
  EXPECT_STREQ(buf, "line 2\n");
  ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
  ASSERT_EQ(std::fseek(in, place, SEEK_SET), 0);
  ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
  EXPECT_STREQ(buf, "line 2\n");
  ASSERT_EQ(std::fseek(in, -8, SEEK_END), 0);
  ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
  EXPECT_STREQ(buf, "line 49\n");
  // Each of the 50 lines loses its CR, so 440 bytes on disk end at place 390.
  EXPECT_EQ(std::ftell(in), long(raw.size() - 50));
  EXPECT_EQ(std::fgets(buf, sizeof buf, in), nullptr);
  EXPECT_NE(std::fseek(in, -1, SEEK_SET), 0);
  std::fclose(in);
}

// stdio hands a text stream's bytes to the file in chunks; a "\r\n" that a
// chunk boundary splits is still one line end, not "\r\r\n".
TEST_F(Files, TextModeWriteKeepsALineEndSplitBetweenChunks) {
  fs::path f = root_ / "split.txt";
  FILE* w = plat::open_file(f, "w");
  ASSERT_NE(w, nullptr);
  std::fputs("one\r", w);
  std::fflush(w);  // the chunk ends after the '\r'
  // The writer has to remember the '\r' from the previous chunk, or this '\n' would gain a second
  // one.
  std::fputs("\ntwo\n", w);
  std::fflush(w);
  std::fputs("\nthree\r", w);  // a '\n' that follows a '\n' is a line end of its own
  std::fclose(w);
  EXPECT_EQ(read_text(f), "one\r\ntwo\r\n\r\nthree\r");
}

TEST_F(Files, AppendPlusReadsBackAndRewinds) {
  fs::path f = root_ / "rf.log";
  FILE* a = plat::open_file(f, "a+");
  ASSERT_NE(a, nullptr);
  std::fputs("one\n", a);
  std::fputs("two\n", a);
  // C requires a reposition between writing and reading on one stream; this also sends the pending
  // lines to the file.
  std::rewind(a);
  std::string l;
  ASSERT_TRUE(plat::read_line(a, l));
  EXPECT_EQ(l, "one");
  std::fclose(a);
  EXPECT_EQ(read_text(f), "one\r\ntwo\r\n");
}

TEST_F(Files, FixedBufferLineReaderBoundsAndTerminates) {
  fs::path f = root_ / "l.txt";
  write_text(f, "abcdef\r\ngh\n");
  FILE* in = plat::open_file(f, "rb");
  // Room for 4 characters and the terminator: "abcdef" comes back as "abcd", and the next call
  // continues with "ef". Unlike read_line, the LF is kept, though the CR before it is dropped.
  char buf[5];
  ASSERT_NE(plat::read_line_into(in, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "abcd");
  ASSERT_NE(plat::read_line_into(in, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "ef\n");
  ASSERT_NE(plat::read_line_into(in, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "gh\n");
  EXPECT_EQ(plat::read_line_into(in, buf, sizeof buf), nullptr);
  std::fclose(in);
}

TEST(Crlf, Conversion) {
  // An LF that already follows a CR is left alone, so text with mixed line ends does not get
  // doubled CRs.
  EXPECT_EQ(plat::to_crlf("a\nb\r\nc"), "a\r\nb\r\nc");
  EXPECT_EQ(plat::to_crlf("\n\n"), "\r\n\r\n");
  EXPECT_EQ(plat::to_crlf(""), "");
}
