// VT100/VT220 parser: a table of host byte streams with the screen rows,
// cursor, replies and TIP records each must give, then the stateful parts
// (printer controller, vendor command mode, J records, octal filter,
// character sets, answerback, over-long sequences).
#include "vt_test_support.h"

namespace {

// Feeds byte strings to a term built over a recording environment and compares what comes out:
// screen rows and attributes, cursor, bytes for the host in xmt, terminal records in cmd, printer
// bytes in prn and environment calls in env.calls. The vt_case table covers behaviour that one
// feed on a fresh terminal can show. The later tests cut input across feeds, set options or change
// the environment between steps, so the order of their statements matters. Where a test clears
// xmt, cmd or env.calls midway, the next comparison covers only the output of the steps after it.
struct vt_case {
  const char* name;
  // Handed to term as the emulation, 100 or 220 in this table. It changes results for equal input:
  // ESC [ 2 @ shifts text right under 220 and does nothing under 100, and the ESC [ c reply
  // differs.
  int mode;
  std::string in;
  // Row numbers start at 0 while the host's positions start at 1, so text sent after ESC [ 5;10 H
  // is expected in row 4. Rows not listed are not checked.
  std::vector<std::pair<int, std::string>> rows;  // row -> trimmed text
  int crow, ccol;                                 // -1: not checked
  std::string reply;
  // Left out by most cases, and the empty default is still compared, so those cases also require
  // that no terminal record is sent.
  std::string cmd = "";
};

std::string esc(const std::string& s) { return "\033" + s; }

// Built once, on the first call. Expected records holding zero bytes need std::string with an
// explicit length, since a plain literal would end at the first zero. The second byte of a record
// counts the bytes after it: "Z\x05W\x01\x05\x01\x02" has length 5 and is 7 bytes in all, with the
// parameter 258 split into 1 and 2 (1 * 256 + 2). In the CHT CBT case two tabs reach column 16,
// "a" leaves the cursor at 17, two back tabs stop at 16 and then 8, and "b" leaves it at 9.
const std::vector<vt_case>& cases() {
  static const std::vector<vt_case> k = {
      {"plain text", 100, "hello", {{0, "hello"}}, 0, 5, ""},
      {"CR LF", 100, "ab\r\ncd", {{0, "ab"}, {1, "cd"}}, 1, 2, ""},
      {"ED 2 and CUP home", 100, "xyz" + esc("[2J") + esc("[H"), {{0, ""}}, 0, 0, ""},
      {"CUP 1-based, clamps", 100, esc("[5;10H") + "x" + esc("[99;999H") + "y", {{4, "         x"}, {23, std::string(79, ' ') + "y"}}, 23, 79, ""},
      {"CUP zero and negative-like", 100, esc("[0;0Hq"), {{0, "q"}}, 0, 1, ""},
      {"autowrap pending", 100, std::string(80, 'a'), {{0, std::string(80, 'a')}}, 0, 79, ""},
      {"autowrap 81st char", 100, std::string(80, 'a') + "b", {{1, "b"}}, 1, 1, ""},
      {"wrap scrolls at bottom", 100, esc("[24;1H") + std::string(80, 'z') + "q", {{22, std::string(80, 'z')}, {23, "q"}}, 23, 1, ""},
      {"autowrap off", 100, esc("[?7l") + std::string(82, 'a') + "b", {{0, std::string(79, 'a') + "b"}, {1, ""}}, 0, 79, ""},
      {"LF at region bottom scrolls region", 100, "top" + esc("[2;4r") + esc("[2;1HA\r\nB\r\nC\r\nD"), {{0, "top"}, {1, "B"}, {2, "C"}, {3, "D"}}, 3, 1, ""},
      {"CUD does not scroll", 100, esc("[1;3r") + esc("[3;1Hx") + esc("[5B"), {{2, "x"}}, 7, 1, ""},
      {"DECSTBM homes to region top", 100, esc("[5;10Hx") + esc("[3;9r"), {}, 2, 0, ""},
      {"CUU from region top goes to row 0", 100, esc("[5;20r") + esc("[5;3H") + esc("[A"), {}, 0, 2, ""},
      {"CUU stops at row 0", 100, esc("[3;3H") + esc("[9A"), {}, 0, 2, ""},
      {"RI at region top scrolls down", 100, esc("[2;3r") + esc("[2;1Ha") + esc("[3;1Hb") + esc("[2;1H") + esc("M"), {{1, ""}, {2, "a"}, {3, ""}}, 1, 0, ""},
      {"RI at row 0 outside region", 100, "x" + esc("[5;9r") + esc("[1;1H") + esc("M"), {{0, "x"}}, 0, 0, ""},
      {"IND outside region stops at last row", 100, esc("[1;5r") + esc("[24;1Hq") + esc("D"), {{23, "q"}}, 23, 1, ""},
      {"NEL", 100, "ab" + esc("E") + "c", {{1, "c"}}, 1, 1, ""},
      {"CHA absent", 100, "abcdef" + esc("[G") + "X", {{0, "Xbcdef"}}, 0, 1, ""},
      {"HPR absent", 100, "ab" + esc("[a") + "X", {{0, "ab X"}}, 0, 4, ""},
      {"CUF CUB clamp", 100, esc("[200C") + "x" + esc("[300D") + "y", {{0, "y" + std::string(78, ' ') + "x"}}, 0, 1, ""},
      {"CNL CPL", 100, esc("[3;5H") + esc("[2E") + "a" + esc("[F") + "b", {{3, "b"}, {4, "a"}}, 3, 1, ""},
      {"VPA VPR", 100, esc("[1;7H") + esc("[5d") + "a" + esc("[2e") + "b", {{4, "      a"}, {6, "       b"}}, 6, 8, ""},
      {"HT and tab stops", 100, "\tx" + esc("[3g") + "\ty", {{0, "        x" + std::string(70, ' ') + "y"}}, 0, 79, ""},
      {"HTS and TBC 0", 100, esc("[1;4H") + esc("H") + esc("[1;1H") + "\ta" + esc("[1;4H") + esc("[g") + esc("[1;1H\tb"), {{0, "   a    b"}}, 0, 9, ""},
      {"CHT CBT", 100, esc("[2I") + "a" + esc("[2Z") + "b", {{0, "        b       a"}}, 0, 9, ""},
      {"EL 0 1 2", 100, "abcdefgh" + esc("[1;4H") + esc("[K") + "\r\nabcdefgh" + esc("[2;4H") + esc("[1K") + "\r\nabc" + esc("[2K"), {{0, "abc"}, {1, "    efgh"}, {2, ""}}, 2, 3, ""},
      {"ED 0 1", 100, "aaaa\r\nbbbb\r\ncccc" + esc("[2;2H") + esc("[1J"), {{0, ""}, {1, "  bb"}, {2, "cccc"}}, 1, 1, ""},
      {"ED other values ignored", 100, "abc" + esc("[7J"), {{0, "abc"}}, 0, 3, ""},
      {"IL", 100, "a\r\nb\r\nc" + esc("[2;3H") + esc("[L"), {{0, "a"}, {1, ""}, {2, "b"}, {3, "c"}}, 1, 0, ""},
      // IL and DL inside a scroll region (rows 1 to 3 of "a" to "f"): the
      // rows below the region stay; outside the region nothing happens.
      {"IL in region", 100, "a\r\nb\r\nc\r\nd\r\ne\r\nf" + esc("[2;4r") + esc("[3;2H") + esc("[L"),
       {{0, "a"}, {1, "b"}, {2, ""}, {3, "c"}, {4, "e"}, {5, "f"}}, 2, 0, ""},
      {"IL past region bottom erases to it", 100, "a\r\nb\r\nc\r\nd\r\ne" + esc("[2;4r") + esc("[3;2H") + esc("[5L"),
       {{1, "b"}, {2, ""}, {3, ""}, {4, "e"}}, 2, 0, ""},
      {"IL below region does nothing", 100, "a\r\nb\r\nc\r\nd\r\ne\r\nf" + esc("[2;4r") + esc("[6;4H") + esc("[L"),
       {{3, "d"}, {4, "e"}, {5, "f"}, {6, ""}}, 5, 3, ""},
      {"DL in region", 100, "a\r\nb\r\nc\r\nd\r\ne" + esc("[2;4r") + esc("[2;3H") + esc("[M"),
       {{0, "a"}, {1, "c"}, {2, "d"}, {3, ""}, {4, "e"}}, 1, 0, ""},
      {"DL above region does nothing", 100, "a\r\nb\r\nc" + esc("[2;4r") + esc("[1;2H") + esc("[2M"),
       {{0, "a"}, {1, "b"}, {2, "c"}}, 0, 1, ""},
      {"IL past end erases", 100, esc("[23;1Hxx\r\nyy") + esc("[23;2H") + esc("[5L"), {{22, ""}, {23, ""}}, 22, 0, ""},
      {"DL", 100, "a\r\nb\r\nc" + esc("[1;1H") + esc("[2M"), {{0, "c"}, {1, ""}}, 0, 0, ""},
      {"DCH", 100, "abcdef" + esc("[1;2H") + esc("[2P"), {{0, "adef"}}, 0, 1, ""},
      {"DCH past end", 100, "abcdef" + esc("[1;3H") + esc("[99P"), {{0, "ab"}}, 0, 2, ""},
      {"ECH", 100, "abcdef" + esc("[1;2H") + esc("[3X"), {{0, "a   ef"}}, 0, 1, ""},
      {"ICH VT220", 220, "abcdef" + esc("[1;2H") + esc("[2@"), {{0, "a  bcdef"}}, 0, 1, ""},
      {"ICH ignored in VT100", 100, "abcdef" + esc("[1;2H") + esc("[2@"), {{0, "abcdef"}}, 0, 1, ""},
      {"insert mode", 100, "abc" + esc("[1;1H") + esc("[4h") + "XY" + esc("[4l") + "Z", {{0, "XYZbc"}}, 0, 3, ""},
      {"SGR bits and hidden", 100, esc("[1;4;5;7m") + "a" + esc("[22;24m") + "b" + esc("[0;8m") + "c", {{0, "ab"}}, 0, 3, ""},
      {"DECALN", 100, esc("[5;5H") + esc("#8"), {{0, std::string(80, 'E')}, {23, std::string(80, 'E')}}, 0, 0, ""},
      {"RIS", 100, "abc" + esc("[?3h") + "x" + esc("c"), {{0, ""}}, 0, 0, ""},
      {"DECCOLM", 100, esc("[?3h") + esc("[1;200H") + "z", {}, 0, 131, ""},
      {"42 rows", 100, esc("[41h") + esc("[99;1H") + "z", {{41, "z"}}, 41, 1, ""},
      {"save restore", 100, esc("[3;4H") + esc("7") + esc("[10;10H") + esc("8") + "x" + esc("[s") + esc("[1;1H") + esc("[u") + "y", {{2, "   xy"}}, 2, 5, ""},
      {"BS stops at column 0", 100, "a\b\b\bb", {{0, "b"}}, 0, 1, ""},
      {"DA VT100", 100, esc("[c"), {}, -1, -1, "\033[?1;2c"},
      {"DA VT220", 220, esc("[0c"), {}, -1, -1, "\033[?62;1;2;6;7;8;9c"},
      {"DECID", 220, esc("Z"), {}, -1, -1, "\033[?62;1;2;6;7;8;9c"},
      {"secondary DA after a parameter", 220, esc("[1>c"), {}, -1, -1, "\033[>1;21;0c"},
      {"CSI > is a delimited string", 220, esc("[>c") + "/skipped/" + "ok", {{0, "ok"}}, 0, 2, ""},
      {"DSR 5 and 6 both answered in order", 100, esc("[3;7H") + esc("[5n") + esc("[6n"), {}, 2, 6, "\033[0n\033[3;7R"},
      {"DSR private", 220, esc("[?15n") + esc("[?25n"), {}, -1, -1, "\033[?10n\033[?20n"},
      {"cursor show hide", 220, esc("[?25l") + esc("[?25h"), {}, -1, -1, "", std::string("Z\x02" "D2Z\x02" "D0", 8)},
      {"invalid final ignored", 100, esc("[5y") + "a", {{0, "a"}}, 0, 1, ""},
      {"unknown ESC string dropped", 100, esc("Q") + "a", {{0, "a"}}, 0, 1, ""},
      {"control aborts sequence", 100, esc("[2") + "\r" + "J", {{0, "J"}}, 0, 1, ""},
      {"CAN aborts", 100, esc("[") + "\x18" + "m", {{0, "m"}}, 0, 1, ""},
      {"ESC [ 4 J input mode 1", 100, esc("[4J"), {}, -1, -1, ""},
      {"barcode clear", 100, esc("[?z"), {}, -1, -1, "", std::string("E\0", 2)},
      {"barcode set", 100, esc("[?3;1;2;3;4z"), {}, -1, -1, "", std::string("E\x05\x03\x01\x02\x03\x04", 7)},
      {"barcode bad type", 100, esc("[?40;1;2;3;4z"), {}, -1, -1, "", ""},
      {"query rows cols", 100, esc("[!8;2z"), {}, -1, -1, "24080\r"},
      {"query type", 100, esc("[!8;1z"), {}, -1, -1, "7035\r"},
      {"sound", 100, esc("[!6;1;2;3;4;5z"), {}, -1, -1, "", std::string("Z\x0aH1,2,3,4,5", 12)},
      {"H record", 100, esc("[!12;258;3;9z"), {}, -1, -1, "", std::string("H\x03\x02\x31\x09", 5)},
      {"W record", 100, esc("[!13;1;5;258z"), {}, -1, -1, "", std::string("Z\x05W\x01\x05\x01\x02", 7)},
      {"auto enter", 100, esc("[!11;1z"), {}, -1, -1, "", std::string("Z\x02" "A0", 4)},
      {"X D record", 100, esc("[!7;3z"), {}, -1, -1, "", std::string("X\x02" "D\x03", 4)},
      {"ESC % E first list", 100, esc("%2;0E"), {}, -1, -1, "", std::string("E\x02\x0d\x01" "E\x02\x00\x01", 8)},
      {"ESC % I", 100, esc("%I"), {}, -1, -1, "\033%?127.0.0.9"},
      {"ESC % L", 100, esc("%25;0;7L"), {}, -1, -1, "", std::string("B\x03\x07\x01\x02", 5)},
      {"vendor 08 and 16", 100, esc("R08") + esc("\\") + esc("R16") + esc("\\"), {}, -1, -1, "2\r\n15\r\n"},
      {"vendor 12", 100, esc("R12") + esc("\\"), {}, -1, -1, "\033R\033\\"},
      {"vendor 09", 100, esc("R0902") + esc("\\"), {}, -1, -1, "", std::string("Z\x02H1", 4)},
      {"vendor 07 labels", 100, esc("R070102030A0B1F") + esc("\\"), {}, -1, -1, "", std::string("E\x07)\x01\x02\x03\x0a\x0b\x1f", 9)},
      {"vendor mode text not shown", 100, esc("R99hello") + esc("\\") + "x", {{0, "x"}}, 0, 1, ""},
      {"8-bit C1 without control8", 220, "a\x9b" "2Jb", {{0, "a\x9b" "2Jb"}}, 0, 5, ""},
  };
  return k;
}

class VtTable : public em_dir_test {};

// Each case gets a new term, so screen, modes and tab stops start fresh, but the one env serves
// all cases. The checks are EXPECT with the case name in the message, so one failing case does not
// hide the others.
TEST_F(VtTable, Cases) {
  rec_env env;
  for (const vt_case& k : cases()) {
    term t(k.mode, &env);
    t.feed(k.in);
    for (auto& [r, text] : k.rows) EXPECT_EQ(t.row_trim(r), text) << k.name << " row " << r;
    // A crow of -1 skips the column check as well, so a case cannot check ccol alone.
    if (k.crow >= 0) {
      EXPECT_EQ(t.crow(), k.crow) << k.name;
      EXPECT_EQ(t.ccol(), k.ccol) << k.name;
    }
    // Compared for every case, so an empty reply means the host must get nothing.
    EXPECT_EQ(t.xmt, k.reply) << k.name;
    EXPECT_EQ(t.cmd, k.cmd) << k.name;
  }
}

// Five characters land in columns 0 to 4. SGR 22 and 24 take bold and underline off again, so "b"
// keeps blink and reverse; 0;8 leaves only hidden, and "c" is stored as a blank. ESC [ 1 " q
// protects "p", and ESC [ 2 " q ends protection before "u".
TEST_F(VtTable, AttributesAndProtection) {
  rec_env env;
  term t(220, &env);
  t.feed(esc("[1;4;5;7m") + "a" + esc("[22;24m") + "b" + esc("[0;8m") + "c" + esc("[0m") + esc("[1\"q") + "p" +
         esc("[2\"q") + "u");
  EXPECT_EQ(t.attr(0, 0), EM_ATTR_BOLD | EM_ATTR_UNDERLINE | EM_ATTR_BLINK | EM_ATTR_REVERSE);
  EXPECT_EQ(t.attr(0, 1), EM_ATTR_BLINK | EM_ATTR_REVERSE);
  EXPECT_EQ(t.attr(0, 2), EM_ATTR_HIDDEN);
  EXPECT_EQ(t.row(0)[2], ' ');
  EXPECT_EQ(t.attr(0, 3), EM_ATTR_PROTECTED);
  EXPECT_EQ(t.attr(0, 4), 0);
  // The erase with "?" spares protected cells: "a", "b" and "u" go and "p" stays in column 3. The
  // plain erase that follows removes "p" too.
  t.feed(esc("[1;1H") + esc("[?K"));
  EXPECT_EQ(t.row_trim(0), "   p");
  t.feed(esc("[1;1H") + esc("[K"));
  EXPECT_EQ(t.row_trim(0), "");
}

// Checks the calls the parser makes into the environment, in order: the six sequences of the first
// feed must give exactly six log entries.
TEST_F(VtTable, InputModesAndVendorCalls) {
  rec_env env;
  term t(100, &env);
  t.feed(esc("[4J") + esc("[5J") + esc("`") + esc("b") + esc("[!2;1z") + esc("[!10;1z"));
  std::vector<std::string> want = {"inmode 1", "inmode 3", "inmode 2", "inmode 3", "form 1", "dspp 1"};
  EXPECT_EQ(env.calls, want);
  env.calls.clear();
  // Gives the relative changes below a known start: ESC % 1 K leaves 3 alone, ESC % 0 K turns 3
  // into 2, and ESC % 1 S leaves 2 alone.
  env.inmode = 3;
  t.feed(esc("%1K"));  // stays 3
  EXPECT_EQ(env.inmode, 3);
  t.feed(esc("%0K") + esc("%1S"));  // 2, then stays 2
  EXPECT_EQ(env.inmode, 2);
  // The parameter is not the resulting mode: 03 gives mode 0 and 00 gives mode 3.
  t.feed(esc("R0503") + esc("\\"));
  EXPECT_EQ(env.inmode, 0);
  t.feed(esc("R0500") + esc("\\"));
  EXPECT_EQ(env.inmode, 3);
  env.calls.clear();
  // With a first parameter of 0 the second one is dropped, and both values reach the environment
  // as -1.
  t.feed(esc("%4;2F") + esc("%0;2F"));
  EXPECT_EQ(env.calls, (std::vector<std::string>{"quad 4 4,2", "quad 0 -1,-1"}));
}

TEST_F(VtTable, FontCommands) {
  rec_env env;
  term t(100, &env);
  t.feed("abc" + esc("[!5;1;0z"));
  // Three records in 9 bytes: X with length 3 (B, 1, 0), then C and Q with length 0. The
  // environment is queried before the font is set.
  EXPECT_EQ(t.cmd, std::string("X\x03" "B\x01\x00" "C\x00" "Q\x00", 9));
  EXPECT_EQ(env.calls, (std::vector<std::string>{"query 1,0", "size 0,0", "font 1,0", "tps_clear"}));
  t.cmd.clear();
  t.feed(esc("[!5;1;0z"));  // same font: nothing
  EXPECT_EQ(t.cmd, "");
  t.feed(esc("R0003") + esc("\\"));
  EXPECT_EQ(t.cmd, std::string("X\x03" "B\x01\x01" "C\x00" "Q\x00", 9));
  EXPECT_EQ(t.row_trim(0), "");
}

// ESC [ ! 3;4 z claims the next four bytes as data, whatever they are: "a", ESC, CR and "z". The
// ESC starts no sequence and the CR does not move the cursor. The count must survive the three
// feeds, so "q" is the first character shown.
TEST_F(VtTable, JRecordSpansCallsAndTakesEsc) {
  rec_env env;
  term t(100, &env);
  t.feed(esc("[!3;4z") + "a\033");
  t.feed("\r");
  t.feed("zq");
  EXPECT_EQ(t.cmd, std::string("J\x04" "a\033\rz", 6));
  EXPECT_EQ(t.row_trim(0), "q");
  // too long: consumed, not sent
  t.cmd.clear();
  // The full count of 200 still decides where the data ends, so only "y" reaches the screen, right
  // after the "q".
  t.feed(esc("[!3;200z") + std::string(200, 'x') + "y");
  EXPECT_EQ(t.cmd, "");
  EXPECT_EQ(t.row_trim(0), "qy");
}

// Between ESC [ 5 i and ESC [ 4 i everything goes to the printer, other sequences included. ESC [
// 5 begins like the end sequence, so it must be passed on once it fails to match. The real end is
// cut before its "i", which tests that a partial match is kept between feeds.
TEST_F(VtTable, PrinterController) {
  rec_env env;
  term t(100, &env);
  t.feed("a" + esc("[5i") + "print\033x\033[5" + esc("[4") );
  t.feed("i" + std::string("b"));
  EXPECT_EQ(t.prn, "print\033x\033[5");
  EXPECT_EQ(t.row_trim(0), "ab");
  vt_options o;
  o.control8 = 1;
  term u(220, &env, o);
  // With control8 on, the single byte 0x9b stands for ESC [ in both the start and the end
  // sequence; 0x9b 4 x is no end sequence and is printed.
  u.feed("\x9b" "5iP\x9b" "4x\x9b" "4i" "Q");
  EXPECT_EQ(u.prn, "P\x9b" "4x");
  EXPECT_EQ(u.row_trim(0), "Q");
}

TEST_F(VtTable, EightBitControls) {
  rec_env env;
  vt_options o;
  o.control8 = 1;
  term t(220, &env, o);
  // The literals are split because a \x escape takes in every hex digit that follows, so "\x84d"
  // would be one escape. "c" goes to row 1, column 4; 0x84 moves down a row, so "d" is in row 2,
  // column 5; 0x85 starts row 3 for "e"; 0x8d moves back up, so "f" is in row 2, column 1. 0x90
  // shows nothing and "g" follows.
  t.feed("ab\x9b" "2;5Hc\x84" "d\x85" "e\x8d" "f\x90g");
  EXPECT_EQ(t.row_trim(1), "    c");
  EXPECT_EQ(t.row_trim(2), " fg  d");
  EXPECT_EQ(t.row_trim(3), "e");
  o.lang = "japanese";  // a double-byte language switches 8-bit controls off
  term j(220, &env, o);
  j.feed("\x9b" "2J");
  EXPECT_EQ(j.row_trim(0), "\x9b" "2J");
}

// After 79 characters one column is left, too little for a two-byte character. Both bytes must
// move to row 1, leaving column 79 blank.
TEST_F(VtTable, JapaneseLeadByteNeverSplit) {
  rec_env env;
  vt_options o;
  o.lang = "japanese";
  term t(100, &env, o);
  t.feed(std::string(79, 'a') + "\x82\xa0");
  EXPECT_EQ(t.row_trim(0), std::string(79, 'a'));
  EXPECT_EQ(t.row_trim(1), "\x82\xa0");
}

// ESC ( loads the set in use at the start and ESC ) the one that 0x0e switches to, with 0x0f
// switching back; hence the first "#" is translated and the second is not. The bytes stored for
// the same host text depend on env.level.
TEST_F(VtTable, CharacterSets) {
  rec_env env;
  env.level = 200;
  term t(100, &env);
  t.feed(esc("(0") + "qx" + esc("(B") + "q" + esc(")A") + "\x0e#\x0f#");
  EXPECT_EQ(t.row(0).substr(0, 5), "\xC4\xB3q\x9C#");
  env.level = 300;
  term u(100, &env);
  u.feed(esc("(0") + "qx`~" + esc("(A") + "#");
  EXPECT_EQ(u.row(0).substr(0, 5), std::string("\x11\x10\x1f\x1f\xA3"));
  EXPECT_EQ(linedraw_xlat(0xC5), 22);
  // 31 is 0x1f, the value stored for "`" and "~" above.
  EXPECT_EQ(linedraw_xlat('A'), 31);
}

// Replaces the $ codes of the template: $c gives "080" and $r gives "24", while the unknown $x and
// the lone $ at the end are sent as they stand. With no mid set $l gives the same text as $m; once
// mid is "M1" it gives that. Each 0x05 byte triggers one full reply.
TEST_F(VtTable, Answerback) {
  rec_env env;
  env.ansbak = "I$c$r$t$k$v$m$l$x$";
  term t(100, &env);
  t.feed("\x05");
  EXPECT_EQ(t.xmt, "I08024" "7035" " US" "3.10a" "000ABC0102FE" "000ABC0102FE" "$x$");
  env.mid = "M1";
  env.ansbak = "$l";
  t.xmt.clear();
  t.feed("\x05\x05");
  EXPECT_EQ(t.xmt, "M1M1");
}

// The first two feeds join into \033, an ESC, and the sequence puts the cursor at row 1, column 2.
// In the third, \x is no octal escape and yields a plain "x", and \012 is a line feed that keeps
// the column, so "C" lands in row 2, column 5.
TEST_F(VtTable, OctalFilter) {
  rec_env env;
  vt_options o;
  o.octalmode = 1;
  term t(100, &env, o);
  t.feed("\\0");
  t.feed("33[2;3H");  // the octal escape spans calls
  t.feed("A\\xB\\012C");
  EXPECT_EQ(t.row_trim(1), "  AxB");
  EXPECT_EQ(t.row_trim(2), "     C");
  t.feed("\\\033[5mZ");  // an escape inside an octal escape is consumed
  EXPECT_EQ(t.row_trim(2), "     CZ");
  // Blink would be set here if the ESC [ 5 m after the backslash had been carried out.
  EXPECT_EQ(t.attr(2, 6), 0);
}

// The cut at 70 puts the 203-byte sequence across two feeds. None of its digits may show and no
// attribute may change; the reported column 3 proves that only "ok" moved the cursor.
TEST_F(VtTable, OverLongSequenceIsAbandonedNotFatal) {
  rec_env env;
  term t(100, &env);
  std::string longseq = "\033[" + std::string(200, '1') + "m";
  t.feed(longseq.substr(0, 70));
  t.feed(longseq.substr(70));
  t.feed("ok" + esc("[6n"));
  EXPECT_EQ(t.row_trim(0), "ok");
  EXPECT_EQ(t.attr(0, 0), 0);
  EXPECT_EQ(t.xmt, "\033[1;3R");
}

// 400 requests ask for 2400 bytes of replies in one feed. A buffer of 256 bytes, for example,
// would keep 42 replies, 252 bytes. The last check needs the requests to fill the buffer, so raise
// the count if EM_XMT_SIZE grows past 2405.
TEST_F(VtTable, RepliesBoundedPerCall) {
  rec_env env;
  term t(100, &env);
  std::string many;
  for (int i = 0; i < 400; i++) many += esc("[6n");
  t.feed(many);
  // each reply is 6 bytes: only whole replies, no more than the buffer
  EXPECT_LE(t.xmt.size(), static_cast<size_t>(EM_XMT_SIZE));
  EXPECT_EQ(t.xmt.size() % 6, 0u);
  EXPECT_EQ(t.xmt.size(), static_cast<size_t>(EM_XMT_SIZE / 6 * 6));
}

// The file sets autowrap for the 220 terminal only. vt_autowrap() takes no terminal and follows
// the one built last, so each check must come directly after its constructor; the second shows
// that the 0 does not carry over.
TEST_F(VtTable, OptionFiles) {
  rec_env env;
  write_file("vt220.cf", "# comment\n8bit=1;\nautowrap=0;\n");
  term t(220, &env);
  EXPECT_EQ(vt_autowrap(), 0);
  term u(100, &env);
  EXPECT_EQ(vt_autowrap(), 1);
}

// A field is a run of cells with the attribute in fld_msk, here underline. Positions count through
// the screen as row * 80 + column: "p" in the last column is 79 and "q" at the start of row 1 is
// 80, so they form one field of length 2.
TEST_F(VtTable, FieldScan) {
  rec_env env;
  vt_options o;
  o.fld_msk = EM_ATTR_UNDERLINE;
  term t(100, &env, o);
  t.feed("ab" + esc("[4m") + "xyz" + esc("[0m") + "c" + esc("[1;80H") + esc("[4m") + "p" + "\r\nq" + esc("[0m"));
  em_field f[8];
  ASSERT_EQ(em_scan_fields(&t.scr, f, 8), 2);
  EXPECT_EQ(f[0].start, 2);
  EXPECT_EQ(f[0].length, 3);
  EXPECT_EQ(f[1].start, 79);
  EXPECT_EQ(f[1].length, 2);  // runs across the line end
  // With room for one field the result is the number stored, not the number on the screen.
  EXPECT_EQ(em_scan_fields(&t.scr, f, 1), 1);
  // Now only the field under the cursor counts, starting at the cursor: from column 3 of "xyz" in
  // columns 2 to 4, that leaves start 3 and length 2. On "a", outside any field, the result is 0.
  em_options().single_fld = 1;
  em_set_cursor(&t.scr, 0, 3);
  ASSERT_EQ(em_scan_fields(&t.scr, f, 8), 1);
  EXPECT_EQ(f[0].start, 3);
  EXPECT_EQ(f[0].length, 2);
  em_set_cursor(&t.scr, 0, 0);
  EXPECT_EQ(em_scan_fields(&t.scr, f, 8), 0);
}

// The third bell arrives inside an unfinished sequence and must still be counted.
TEST_F(VtTable, BellCount) {
  rec_env env;
  term t(100, &env);
  t.feed("\a\a" + esc("[") + "\a");
  EXPECT_EQ(t.scr.bells, 3);
}

}  // namespace
