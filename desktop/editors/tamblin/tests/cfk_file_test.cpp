// The key-map file between the editor and the hand-held: the transmit and
// mode vocabularies, the keyboard a file names, what each key shows of a
// file as the hand-held reads it, what a save changes, every keyboard's
// remaps read back by the engine's own key-map reader, and arbitrary input
// (key maps kept and changed as the engine reads them, keyboard files).
#include <gtest/gtest.h>

#include <QFile>
#include <array>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "cfk_file.h"
#include "cfk_keymap.h"
#include "dblog.h"
#include "fake_services.h"
#include "keyboard_table.h"
#include "tip.h"

namespace tamblin {
// Short failure output for key records.
void PrintTo(const KeyRecord& k, std::ostream* os) { *os << "key \"" << k.caption << "\""; }
}  // namespace tamblin

namespace {

using namespace tamblin;

// The 202 key names as the product lists them, in the order offered.
const char* const kListedNames =
    "null ctl_a ctl_b ctl_c ctl_d ctl_e ctl_f ctl_g eeof ctl_h bksp ctl_i ctl_j ctl_k ctl_l ctl_m enter ctl_n "
    "ctl_o ctl_p ctl_q ctl_r ctl_s ctl_t ctl_u ctl_v ctl_w ctl_x ctl_y ctl_z ctl_lbrack ctl_efield ctl_bslash "
    "ctl_rbrack ctl_carat ctl_under space bang quote pound dollar percent amper apost lparen rparen star plus "
    "comma dash period fslash 0 1 2 3 4 5 6 7 8 9 colon semi lthan equal gthan qmark atsign A B C D E F G H I J "
    "K L M N O P Q R S T U V W X Y Z lbrack bslash rbrack carat under gaccent a b c d e f g h i j k l m n o p q "
    "r s t u v w x y z lcurl vbar rcurl tilde pf1 pf2 pf3 pf4 pf5 pf6 pf7 pf8 pf9 pf10 pf11 pf12 pf13 pf14 "
    "pf15 pf16 pf17 pf18 pf19 pf20 pf21 pf22 pf23 pf24 pa1 pa2 pa3 sysclr sysreq attn devcncl home bot top tab "
    "baktab up down left rite del reset eof dup fm insert nullend newl numbovr redraw refresh vwleft vwrite "
    "vwup vwdown stat fexit fminus fplus rollup rolldn help print lfar rtar elamp edark elight ectrl efunc "
    "eshift";

TEST(Vocabulary, TransmitValuesAreTheEnginesNamesBetweenDefaultNoneAndHexBytes) {
  const auto& v = TransmitVocabulary();
  ASSERT_EQ(v.size(), 2u + 202u + 256u);
  EXPECT_EQ(v[0], "<default>");
  EXPECT_EQ(v[1], "<none>");
  size_t n = 0;
  const tip_remap_name* engine = tip_remap_names(&n);
  ASSERT_EQ(n, 202u);
  std::istringstream listed(kListedNames);
  std::string word;
  for (size_t i = 0; i < n; ++i) {
    listed >> word;
    EXPECT_EQ(v[2 + i], engine[i].name) << i;
    EXPECT_EQ(v[2 + i], word) << i;
  }
  // One more read must fail, or the list above holds names the vocabulary lacks. A list that is
  // too short shows up in the loop, where word keeps its last value and no longer matches.
  EXPECT_FALSE(listed >> word) << "listing longer than the vocabulary: " << word;
  EXPECT_EQ(v[204], "0x00");
  EXPECT_EQ(v[204 + 0xAB], "0xAB");
  EXPECT_EQ(v.back(), "0xFF");
  for (const std::string& s : v) EXPECT_LE(s.size(), 31u);
}

TEST(Vocabulary, ModesAndTheModesAllowedForEachValue) {
  std::vector<std::pair<std::string, int>> modes;
  for (const ModeWord& m : ModeVocabulary()) modes.emplace_back(m.name, m.bit);
  EXPECT_EQ(modes, (std::vector<std::pair<std::string, int>>{{"local", 1},
                                                             {"xmit", 2},
                                                             {"lamp", 4},
                                                             {"light", 8},
                                                             {"dark", 16},
                                                             {"noop", 32},
                                                             {"edleft", 64},
                                                             {"edrite", 128},
                                                             {"edbksp", 256},
                                                             {"edeeof", 512},
                                                             {"edefld", 1024},
                                                             {"lhelp", 2048},
                                                             {"scan", 4096}}));
  // The thirteen mode bits add up to 8191, and keyed is 8191 - 29 = 8162: everything but "local",
  // "lamp", "light" and "dark". The cases then read as sums: "space" adds "local" again, a byte
  // allows 3, "local" and "xmit", and a text outside the vocabulary such as "0x100" or "pf25"
  // allows 0.
  const int all = 8191, keyed = all & ~(1 | 4 | 8 | 16);
  const struct {
    const char* value;
    int mask;
  } cases[] = {{"<default>", 0}, {"<none>", 32},   {"null", keyed},  {"ctl_under", keyed}, {"enter", keyed},
               {"space", keyed | 1}, {"A", keyed | 1}, {"tilde", keyed | 1}, {"pf1", keyed},  {"refresh", keyed},
               {"vwleft", all},  {"vwdown", all},  {"stat", keyed},  {"print", keyed},     {"lfar", 64},
               {"rtar", 128},    {"elamp", 4},     {"edark", 16},    {"elight", 8},        {"ectrl", all & ~1},
               {"efunc", all & ~1}, {"eshift", all & ~1}, {"0x00", 3}, {"0xFF", 3},        {"0x100", 0},
               {"pf25", 0},      {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(AllowedModes(c.value), c.mask) << c.value;
  EXPECT_EQ(AllowedModeNames("<none>"), std::vector<std::string>{"noop"});
  EXPECT_EQ(AllowedModeNames("0x41"), (std::vector<std::string>{"local", "xmit"}));
  // Every vocabulary value but "<default>" allows at least one mode.
  for (const std::string& v : TransmitVocabulary()) {
    // Tests below pick a mode with a remainder by the number of allowed names, which would divide
    // by zero for a value that allows none.
    if (v != "<default>") {
      EXPECT_NE(AllowedModes(v), 0) << v;
    }
  }
}

const KeyboardType& Board(const char* name) {
  int row = FindKeyboard(name);
  EXPECT_GE(row, 0) << name;
  return KeyboardTypeTable()[size_t(row)];
}

// A file read for the keyboard it names; the reader's messages collected.
struct Opened {
  NamedKeyboard named;
  CfkFile file;
  std::vector<std::string> reports;
};
Opened Open(const std::string& text, const std::vector<KeyboardType>& table = KeyboardTypeTable()) {
  Opened o;
  o.named = FindNamedKeyboard(text, table);
  std::vector<std::string> reports;
  // A text that names no keyboard leaves file as constructed, so callers check named.row first.
  // The callback writes to a local of this function, so only messages sent while CfkFile is being
  // built are collected.
  if (o.named.row >= 0)
    o.file = CfkFile(text, table[size_t(o.named.row)], [&](const std::string& m) { reports.push_back(m); });
  o.reports = reports;
  return o;
}

// "Windows CE Standard": F1 (key 1) has the scan codes 0x100, 0x118, 0x130
// and 0x19C in its first four columns.
constexpr const char* kWinCE = "Windows CE Standard";
constexpr size_t kF1 = 1;

TEST(CfkFile, WritesOnlyChangedEntriesByScanCode) {
  const KeyboardType& kb = Board("10x0 - 27 Key ");
  KeyRecords work = *kb.keys;
  EXPECT_EQ(FormatCfk(kb.name, work), "#10x0 - 27 Key \r\n");
  // The first key's shifted column (the third: its prefix is "s_").
  work[0].xmit[2] = "pf3";
  work[0].mode[2] = "xmit";
  EXPECT_EQ(FormatCfk(kb.name, work), "#10x0 - 27 Key \r\n0x006E=pf3,xmit;\r\n");
  // "<default>" clears the mode: the line goes.
  work[0].mode[2].clear();
  work[0].xmit[2] = (*kb.keys)[0].xmit[2];
  EXPECT_EQ(FormatCfk(kb.name, work), "#10x0 - 27 Key \r\n");
}

TEST(CfkFile, NamedKeysAreWrittenWithTheirColumnsPrefix) {
  // A keyboard with named keys (none of the built-in ones has any).
  KeyboardType kb;
  kb.name = "Named";
  kb.labels = {"UNMOD:", "SHIFT:", "  CTL:", "  ALT:"};
  KeyRecords keys(2);
  keys[0].name = "trig";
  // This key has a name as well as a scan code; the expected text shows that the scan code is the
  // one written, as 0x01FE, while "trig", which has none, is written by name.
  keys[1].name = "side";
  keys[1].scan[0] = 0x1FE;
  kb.keys = std::make_shared<const KeyRecords>(keys);
  KeyRecords work = keys;
  work[0].xmit[1] = "pf3";  // the "SHIFT:" column writes "a_"
  work[0].mode[1] = "xmit";
  work[1].xmit[0] = "enter";
  work[1].mode[0] = "local";
  const std::string text = FormatCfk(kb.name, work);
  EXPECT_EQ(text, "#Named\r\na_trig=pf3,xmit;\r\n0x01FE=enter,local;\r\n");
  // The hand-held's key-top table has no names: read back, the named line
  // shows on no key and stays as written.
  CfkFile f(text, kb);
  EXPECT_EQ(f.Read()[0], keys[0]);
  EXPECT_EQ(f.Read()[1], work[1]);
  EXPECT_EQ(f.Bytes(f.Read()), text);
}

TEST(CfkFile, NoneIsWrittenAsNullNoopAndReadBack) {
  const KeyboardType& kb = Board(kWinCE);
  KeyRecords work = *kb.keys;
  size_t a = 0;
  while (work[a].caption != "A") ++a;
  work[a].xmit[0] = "<none>";
  work[a].mode[0] = "noop";
  const std::string text = FormatCfk(kb.name, work);
  EXPECT_EQ(text, "#Windows CE Standard\r\n0x0061=null,noop;\r\n");
  EXPECT_EQ(CfkFile(text, kb).Read(), work);
}

TEST(CfkFile, TheKeyboardIsTheOneAHashLineNames) {
  const int ten = FindKeyboard("10x0 - 27 Key "), wince = FindKeyboard(kWinCE), win = FindKeyboard("Windows Standard");
  // row is the keyboard that was found and name_read the text of the first "#" line, whether or
  // not that line is the one that matched. So "windows standard" is what was read in the case
  // where the exact "Windows CE Standard" on the second line wins over the looser match on the
  // first.
  const struct {
    const char* what;
    const char* text;
    int row;
    const char* name_read;
  } cases[] = {
      {"the first line", "#10x0 - 27 Key \r\n0x006E=pf3,xmit;\r\n", ten, "10x0 - 27 Key "},
      {"after a comment", "# site map, 2024\r\n#10x0 - 27 Key \r\n", ten, " site map, 2024"},
      {"after entries", "0x006E=pf3,xmit;\n#10x0 - 27 Key \n", ten, "10x0 - 27 Key "},
      {"its trailing blank lost", "#10x0 - 27 Key\r\n", ten, "10x0 - 27 Key"},
      {"a blank more", "#Windows CE Standard \r\n", wince, "Windows CE Standard "},
      {"another case, a tab", "#\twindows ce STANDARD\n", wince, "\twindows ce STANDARD"},
      {"exact before blanks or case", "#windows standard\n#Windows CE Standard\n", wince, "windows standard"},
      {"a blank name", "# \n#Windows Standard\n", win, " "},
      {"no line names one", "0x006E=pf3,xmit;\r\n", -1, ""},
      {"an unknown name", "#Symbol 9999\r\n0x006E=pf3,xmit;\r\n", -1, "Symbol 9999"},
      {"never a neighbour by prefix", "#Windows\r\n#Windows CE\r\n#Windows CE Standard Plus\r\n", -1, "Windows"},
      {"an empty file", "", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NamedKeyboard n = FindNamedKeyboard(c.text, KeyboardTypeTable());
    EXPECT_EQ(n.row, c.row);
    EXPECT_EQ(n.name_read, c.name_read);
  }
  // Blanks and case never make two keyboards one: names that compare equal
  // that way are the same name, and such rows share their keys.
  auto folded = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  // Loose matching would be ambiguous if two different names folded to the same text. Rows that do
  // share a name must hold equal records, because a search by name cannot tell them apart.
  const auto& table = KeyboardTypeTable();
  for (size_t i = 0; i < table.size(); ++i)
    for (size_t j = i + 1; j < table.size(); ++j)
      if (folded(table[i].name) == folded(table[j].name)) {
        EXPECT_EQ(table[i].name, table[j].name);
        EXPECT_EQ(*table[i].keys, *table[j].keys) << table[i].name;
      }
}

TEST(CfkFile, KeysShowTheEntryTheHandHeldTakesLast) {
  const KeyboardType& kb = Board(kWinCE);
  // "0x0118=pf3,xmit;" has 16 characters, and 16 + 84 = 100, so the entry after the padding starts
  // a new piece. In the case of the cut value the 11 characters up to the comma and 89 of the 90 x
  // fill the first piece; its mode is then unknown, and the rest is no entry either.
  const std::string pad(84, ' ');  // fills a line's first read to 100 characters
  const struct {
    const char* what;
    std::string lines;  // after the keyboard line
    // Entries 0 and 1 are the value and mode of column 0, scan code 0x0100; entries 2 and 3 those
    // of column 1, 0x0118.
    std::array<const char*, 4> shown;  // F1's unshifted and shifted value and mode; null: built-in
    std::vector<std::string> reports;
  } cases[] = {
      {"a byte in lower case", "0x0118=0xff,xmit;\r\n", {nullptr, nullptr, "0xFF", "xmit"}, {}},
      {"a byte with its leading zero", "0x0118=0x0a,local;\r\n", {nullptr, nullptr, "0x0A", "local"}, {}},
      {"0X on both", "0X0118=0X41,xmit;\r\n", {nullptr, nullptr, "0x41", "xmit"}, {}},
      {"a short key top", "0x118=pf3,xmit\r\n", {nullptr, nullptr, "pf3", "xmit"}, {}},
      {"exten", "0x0118=pf3,exten;\r\n", {nullptr, nullptr, "pf3", "exten"}, {}},
      {"xlat", "0x0100=pf4,xlat;\r\n", {"pf4", "xlat", nullptr, nullptr}, {}},
      {"<none>", "0x0118=<none>,noop;\r\n", {nullptr, nullptr, "<none>", "noop"}, {}},
      {"null with noop", "0x0118=null,noop;\r\n", {nullptr, nullptr, "<none>", "noop"}, {}},
      {"null with another mode", "0x0118=null,xmit;\r\n", {nullptr, nullptr, "null", "xmit"}, {}},
      {"a mode the value does not offer", "0x0118=pf5,local;\r\n", {nullptr, nullptr, "pf5", "local"}, {}},
      {"refused: a name's case", "0x0118=Pf9,xmit;\r\n", {nullptr, nullptr, nullptr, nullptr}, {}},
      {"refused: <default>", "0x0118=<default>,xmit;\r\n", {nullptr, nullptr, nullptr, nullptr}, {}},
      {"refused: a mode's case", "0x0118=pf3,XMIT;\r\n", {nullptr, nullptr, nullptr, nullptr}, {}},
      {"refused: a key top past 0xFFF", "0x1118=pf3,xmit;\r\n", {nullptr, nullptr, nullptr, nullptr}, {}},
      {"refused: a named key top", "s_F1=pf3,xmit;\r\n", {nullptr, nullptr, nullptr, nullptr}, {}},
      {"a comment", "# 0x0118=pf3,xmit;\r\n", {nullptr, nullptr, nullptr, nullptr}, {}},
      {"the last entry for a key",
       "0x0118=pf3,xmit;\r\n0x0118=pf5,edleft;\r\n", {nullptr, nullptr, "pf5", "edleft"}, {}},
      {"a refused line does not hide the one before",
       "0x0118=pf3,xmit;\r\n0x0118=Pf9,xmit;\r\n", {nullptr, nullptr, "pf3", "xmit"}, {}},
      {"a long line is read in pieces of 100", "0x0118=pf3,xmit;" + pad + "0x0100=pf4,xmit;\r\n",
       {"pf4", "xmit", "pf3", "xmit"}, {}},
      {"a value cut by the piece", "0x0118=pf3," + std::string(90, 'x') + "xmit;\r\n",
       {nullptr, nullptr, nullptr, nullptr}, {}},
      {"LF ends, no end on the last line", "0x0100=A,local;\n0x0118=eeof,edeeof",
       {"A", "local", "eeof", "edeeof"}, {}},
      {"a scan code no key has", "0x01FF=pf3,xmit;\r\n0x0118=pf4,xmit;\r\n0x0000=pf4,xmit;\r\n",
       {nullptr, nullptr, "pf4", "xmit"}, {"unmatched key - _0x01FF", "unmatched key - _0x0000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o = Open("#Windows CE Standard\r\n" + c.lines);
    ASSERT_EQ(o.named.row, FindKeyboard(kWinCE));
    KeyRecords want = *kb.keys;
    for (size_t col = 0; col < 2; ++col) {
      if (c.shown[2 * col]) want[kF1].xmit[col] = c.shown[2 * col];
      if (c.shown[2 * col + 1]) want[kF1].mode[col] = c.shown[2 * col + 1];
    }
    EXPECT_EQ(o.file.Read()[kF1].xmit, want[kF1].xmit);
    EXPECT_EQ(o.file.Read()[kF1].mode, want[kF1].mode);
    EXPECT_EQ(o.file.Read(), want) << "another key changed";
    // A refused line brings no message. In these cases one is sent just for an entry that reads
    // well but whose scan code no key has, in the order of the file.
    EXPECT_EQ(o.reports, c.reports);
  }
}

TEST(CfkFile, ASaveChangesOnlyTheEntriesTheUserChanged) {
  const KeyboardType& kb = Board(kWinCE);
  const std::string head = "#Windows CE Standard\r\n";
  // Both helpers return a function that edits the working set as the view does: set stores a value
  // with its mode, built_in restores the table's value and clears the mode, like picking
  // "<default>".
  auto set = [](size_t col, const char* value, const char* mode) {
    return [=](KeyRecords& w) {
      w[kF1].xmit[col] = value;
      w[kF1].mode[col] = mode;
    };
  };
  auto built_in = [&](size_t col) {
    return [&kb, col](KeyRecords& w) {
      w[kF1].xmit[col] = (*kb.keys)[kF1].xmit[col];
      w[kF1].mode[col].clear();
    };
  };
  // The same 16 + 84 = 100 as in the test before. One case uses 83 blanks and a carriage return
  // instead: the return is the hundredth character and belongs to the piece, so the saved text has
  // a full "\r\n" after it, which keeps it from being taken for half of the line end.
  const std::string pad(84, ' ');
  // Entries are compared by meaning, not by spelling: setting "0xFF" where the file has "0xff"
  // changes nothing, so the old spelling stays. Once "local" replaces the mode, the line is
  // written anew and the byte becomes "0xFF".
  const struct {
    const char* what;
    std::string text;
    std::function<void(KeyRecords&)> change;
    std::string keyboard_line;
    // What Bytes returns; a case that gives none expects the text itself back, byte for byte.
    // Where a key is added, the file's last line has no end: it gets LF like the others before the
    // line for 0x0130, F1's third column, follows.
    std::string saved;
  } cases[] = {
      {"nothing changed", head + "# note\r\n0x0118=0xff,xmit;\n0X011A=0X41,xmit;\r\n0x01FF=pf1,xmit;\r\n"
       "0x011B=pf3,exten;\r\n0x011D=<none>,noop;\r\n0x011E=Pf9,xmit;\r\n\r\n0x011F=<default>,xmit",
       [](KeyRecords&) {}, "", ""},
      {"the same value again", head + "0x0118=0xff,xmit;\r\n", set(1, "0xFF", "xmit"), "", ""},
      {"a value in its line", head + "0x0118=0xff,xmit;\r\n0x0119=Pf9,xmit;\r\n", set(1, "pf5", "xmit"), "",
       head + "0x0118=pf5,xmit;\r\n0x0119=Pf9,xmit;\r\n"},
      {"a mode in its line", head + "0x0118=0xff,xmit;\n", set(1, "0xFF", "local"), "",
       head + "0x0118=0xFF,local;\n"},
      {"the last of two lines", head + "0x0118=pf3,xmit;\r\n# c\r\n0x0118=pf4,xmit;\r\n", set(1, "pf5", "xmit"), "",
       head + "0x0118=pf3,xmit;\r\n# c\r\n0x0118=pf5,xmit;\r\n"},
      {"back to the built-in value: every line of the key goes",
       head + "0x0118=pf3,xmit;\r\n# c\r\n0X118=pf4,exten;\r\n0x0118=Pf9,xmit;\r\n", built_in(1), "",
       head + "# c\r\n0x0118=Pf9,xmit;\r\n"},
      {"a key the file did not set: added at the end, with the file's line end",
       "#Windows CE Standard\n0x0118=Pf9,xmit;\n0x0100=pf2,xmit;", set(2, "<none>", "noop"), "",
       "#Windows CE Standard\n0x0118=Pf9,xmit;\n0x0100=pf2,xmit;\n0x0130=null,noop;\n"},
      {"a long line's pieces become lines", head + "0x0118=pf3,xmit;" + pad + "0x0100=pf4,xmit;\r\n",
       set(1, "pf5", "xmit"), "", head + "0x0118=pf5,xmit;\r\n0x0100=pf4,xmit;\r\n"},
      {"a long line loses a piece", head + "0x0118=pf3,xmit;" + pad + "0x0100=pf4,xmit;\n", built_in(0), "",
       head + "0x0118=pf3,xmit;" + pad + "\n"},
      {"a piece that ends in a carriage return keeps it", head + "0x0100=pf4,xmit;" + std::string(83, ' ') +
       "\r0x0118=pf3,xmit\n", built_in(1), "", head + "0x0100=pf4,xmit;" + std::string(83, ' ') + "\r\r\n"},
      {"the keyboard the user chose, once something changed", "0x0118=pf3,xmit;\r\n", set(1, "pf4", "xmit"),
       "#Windows CE Standard", "#Windows CE Standard\r\n0x0118=pf4,xmit;\r\n"},
      {"the keyboard the user chose, nothing changed", "0x0118=pf3,xmit;\r\n", [](KeyRecords&) {},
       "#Windows CE Standard", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CfkFile f(c.text, kb);
    KeyRecords work = f.Read();
    c.change(work);
    EXPECT_EQ(f.Bytes(work, c.keyboard_line), c.saved.empty() ? c.text : c.saved);
  }
}

// The engine's key-map reader on the editor's files: a device folder with
// the file, the "H" frames it builds.
class EngineReads : public ::testing::Test {
 protected:
  // The engine keeps its state between tests, so it is shut down and reset before a log is opened
  // for this one.
  void SetUp() override {
    db_shutdown();
    tip_reset_state();
    ASSERT_GE(db_init("\\log\\keys.log", 0), 0);
  }
  void TearDown() override {
    tip_set_refused_listener(nullptr);
    db_shutdown();
  }
  // Entries (key, type, value) of the file's frames.
  std::vector<std::array<int, 3>> Entries(const std::string& text, const char* model = "WNCE",
                                          const char* keyboard = "99") {
    const std::string dev = "\\Program Files\\Brevann\\ZELCE\\keys.cfk";
    std::filesystem::create_directories(svc.host(dev).parent_path());
    std::ofstream(svc.host(dev), std::ios::binary) << text;
    std::vector<uint8_t> buf(16 * 1024);
    int len = tip_setkey(model, keyboard, buf.data(), buf.size(), dev.c_str());
    std::vector<std::array<int, 3>> out;
    // A frame is an 'H', a length byte and that many bytes of entries, so the next one starts
    // length + 2 further on: 6 bytes hold two entries and the next frame is at 8. A result below 2
    // gives no entries.
    for (int off = 0; off >= 0 && off + 2 <= len; off += buf[size_t(off) + 1] + 2) {
      EXPECT_EQ(buf[size_t(off)], 'H');
      // An entry is three bytes: the low eight bits of the key, then one byte with the type in its
      // upper half and the key's top four bits in its lower half, then the value. 0x18 0x21 0x05
      // is key 0x118, type 2, value 5.
      const uint8_t* p = &buf[size_t(off) + 2];
      for (int i = 0; i + 2 < buf[size_t(off) + 1]; i += 3)
        out.push_back({p[i] | ((p[i + 1] & 0x0F) << 8), p[i + 1] >> 4, p[i + 2]});
    }
    return out;
  }
  // What the terminal ends up with: the last entry for each key.
  std::map<int, std::array<int, 2>> Last(const std::string& text) {
    std::map<int, std::array<int, 2>> out;
    for (const auto& e : Entries(text)) out[e[0]] = {e[1], e[2]};
    return out;
  }
  fake_services svc;
  // Static because the listener is a lambda without captures and has no object to write to. It
  // lives on between tests, so a test that uses it clears it first.
  static inline std::vector<std::string> refused;
};

// The entry type and value byte the hand-held makes of a column's value
// and mode, from the engine's tables.
std::array<int, 2> EntryOf(const std::string& v, const std::string& m) {
  // Built once from the engine's own names. The at() below throws for a name the engine lacks,
  // which fails the test instead of comparing a made-up code.
  static const std::map<std::string, int> code = [] {
    std::map<std::string, int> c;
    size_t n = 0;
    const tip_remap_name* names = tip_remap_names(&n);
    for (size_t i = 0; i < n; ++i) c.emplace(names[i].name, names[i].code);
    return c;
  }();
  if (v == "<none>") return {5, 0};  // written as null with noop
  // A byte is its own value and a name gives the engine's code. Thus "0x41" with "xmit" becomes
  // type 13 and value 65, and with "local" the type of "local" and the same value.
  const bool hex = v.rfind("0x", 0) == 0;
  int t = tip_remap_type(m.c_str());
  if (t == 1 && hex) t = 13;  // xmit of a byte
  return {t, hex ? std::stoi(v.substr(2), nullptr, 16) : code.at(v)};
}

TEST_F(EngineReads, EveryKeyboardsRemapsReachTheHandHeld) {
  tip_set_refused_listener([](const char* line, const char*) { refused.emplace_back(line); });
  const auto& vocab = TransmitVocabulary();
  size_t step = 0;
  for (const KeyboardType& kb : KeyboardTypeTable()) {
    SCOPED_TRACE(kb.name);
    // Each key with a scan code gets a remap in its first such column,
    // values and modes going round the vocabularies.
    KeyRecords work = *kb.keys;
    std::vector<std::array<int, 3>> expected;
    for (KeyRecord& k : work) {
      for (size_t c = 0; c < kb.labels.size(); ++c) {
        if (k.scan[c] == 0) continue;
        const std::string& v = vocab[1 + (step * 7) % (vocab.size() - 1)];
        const std::vector<std::string> allowed = AllowedModeNames(v);
        std::string m = allowed[step % allowed.size()];
        if (v == "null" && m == "noop") m = allowed[0];  // reads back as "<none>"
        ++step;
        k.xmit[c] = v;
        k.mode[c] = m;
        auto [t, value] = EntryOf(v, m);
        expected.push_back({k.scan[c], t, value});
        break;
      }
    }
    refused.clear();
    const std::string text = FormatCfk(kb.name, work);
    auto got = Entries(text);
    EXPECT_TRUE(refused.empty()) << refused.front();
    EXPECT_EQ(got, expected);
    // And the editor shows its own file as it wrote it.
    Opened o = Open(text);
    // Compared with FindKeyboard and not with the loop's own row, as several rows can have one
    // name.
    EXPECT_EQ(o.named.row, FindKeyboard(kb.name));
    EXPECT_EQ(o.file.Read(), work);
    EXPECT_EQ(o.file.Bytes(work), text);
  }
}

TEST_F(EngineReads, NoneIsANoOpOnTheHandHeldInEitherSpelling) {
  auto got = Entries("#Windows CE Standard\r\n0x0061=null,noop;\r\n0x0062=<none>,noop;\r\n");
  EXPECT_EQ(got, (std::vector<std::array<int, 3>>{{0x61, 5, 0}, {0x62, 5, 0}}));
}

// Arbitrary key maps, mutations of a good file and random bytes: nothing
// may read or write outside what holds it (the asan build checks); what a
// key shows stays inside the vocabularies; a save without a change gives
// the file back; and after one change the hand-held's own reader finds
// that key as set and every other key as before.
TEST_F(EngineReads, ArbitraryKeyMapsAreKeptAndChangedAsTheHandHeldReadsThem) {
  // A fixed seed gives the same rounds on every run, so a failing round can be repeated. The
  // remainders are taken straight from the generator, whose sequence the C++ standard fixes.
  std::mt19937 rng(4812);
  const KeyboardType& kb = Board(kWinCE);
  KeyRecords work0 = *kb.keys;
  work0[3].xmit[1] = "pf3";
  work0[3].mode[1] = "xmit";
  work0[60].xmit[0] = "<none>";
  work0[60].mode[0] = "noop";
  // Beside the editor's own lines: other spellings, modes it does not
  // offer, a key set twice, a line of two pieces.
  const std::string good = FormatCfk(kb.name, work0) +
                           "0x0104=0xff,exten;\r\n0X0105=<none>,xmit\r\n0x0106=A,lamp;\r\n0x0104=pf2,xmit;\r\n"
                           "0x0107=pf3,xmit;" + std::string(84, ' ') + "0x0108=pf4,xmit;\r\n";
  // Characters that mean something to the reader, such as the separators, "#", line ends and
  // letters of names, and one byte past ASCII, so that edits can give near misses and not just
  // noise.
  const std::string alphabet = "0xX1Ff=,;_#\r\n <>nulpf3xmitocaA\xff";
  const std::set<std::string> vocab(TransmitVocabulary().begin(), TransmitVocabulary().end());
  // The columns that have a scan code.
  std::vector<std::pair<size_t, size_t>> columns;
  for (size_t k = 0; k < kb.keys->size(); ++k)
    for (size_t c = 0; c < kb.labels.size(); ++c)
      if ((*kb.keys)[k].scan[c] != 0) columns.emplace_back(k, c);
  for (int round = 0; round < 400; ++round) {
    std::string text = good;
    int edits = 1 + int(rng() % 12);
    for (int e = 0; e < edits; ++e) {
      size_t at = text.empty() ? 0 : rng() % text.size();
      // One of four edits: a character replaced, a run of up to 90 inserted, which can push an
      // entry across the 100-character border, up to 8 erased, or an arbitrary byte inserted. The
      // first and third skip an empty text.
      switch (rng() % 4) {
        case 0: if (!text.empty()) text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.insert(at, std::string(1 + rng() % 90, alphabet[rng() % alphabet.size()])); break;
        case 2: if (!text.empty()) text.erase(at, 1 + rng() % 8); break;
        default: text.insert(at, 1, char(rng() % 256)); break;
      }
    }
    // Every tenth round drops the edited text for 0 to 299 random bytes; the empty file is among
    // the possible ones.
    if (round % 10 == 0) {
      text.assign(rng() % 300, '\0');
      for (char& c : text) c = char(rng() % 256);
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    FindNamedKeyboard(text, KeyboardTypeTable());
    CfkFile f(text, kb);
    for (const KeyRecord& k : f.Read())
      for (size_t c = 0; c < size_t(kColumns); ++c) {
        if (!k.xmit[c].empty()) {
          ASSERT_TRUE(vocab.count(k.xmit[c])) << k.xmit[c];
        }
        if (!k.mode[c].empty()) {
          ASSERT_GE(tip_remap_type(k.mode[c].c_str()), 0) << k.mode[c];
        }
      }
    ASSERT_EQ(f.Bytes(f.Read()), text);
    // One column changed as a person changes it: half the time one that
    // the file sets.
    KeyRecords work = f.Read();
    // Columns that the file sets, told by their mode. Changing one of these edits or removes
    // lines, whereas a column from the full list can need a line added.
    std::vector<std::pair<size_t, size_t>> set;
    for (auto [k, c] : columns)
      if (!work[k].mode[c].empty()) set.emplace_back(k, c);
    auto [k, c] = !set.empty() && rng() % 2 ? set[rng() % set.size()] : columns[rng() % columns.size()];
    const int scan = work[k].scan[c];
    const std::string& v = TransmitVocabulary()[rng() % TransmitVocabulary().size()];
    if (v == "<default>") {
      work[k].xmit[c] = (*kb.keys)[k].xmit[c];
      work[k].mode[c].clear();
    } else {
      const std::vector<std::string> allowed = AllowedModeNames(v);
      work[k].xmit[c] = v;
      work[k].mode[c] = allowed[rng() % allowed.size()];
    }
    const std::string saved = f.Bytes(work);
    // Both texts go through the engine, so the judge of the save is the engine's reader and not
    // CfkFile itself.
    auto before = Last(text), after = Last(saved);
    if (v == "<default>") {
      EXPECT_EQ(after.count(scan), 0u) << saved;
    } else {
      ASSERT_EQ(after.count(scan), 1u) << saved;
      EXPECT_EQ(after[scan], EntryOf(work[k].xmit[c], work[k].mode[c])) << saved;
    }
    // With the changed key taken out of both, the rest must be equal: no other key was lost, added
    // or made to read differently.
    before.erase(scan);
    after.erase(scan);
    ASSERT_EQ(after, before) << text << "\n----\n" << saved;
  }
}

TEST(CfkFuzz, ArbitraryKeyboardFiles) {
  std::mt19937 rng(4812);
  // The keyboard-file reader on mutations of a real file.
  QFile f(":/keyboards/PSC.kbd");
  std::string psc;
  if (f.open(QIODevice::ReadOnly)) psc = f.readAll().toStdString();
  ASSERT_FALSE(psc.empty());
  const std::string part = psc.substr(0, 6000);
  for (int round = 0; round < 600; ++round) {
    std::string text = part;
    // The limit is drawn again on each pass, so there are one to six edits, and low numbers are
    // the likelier. Six erasures take at most 120 bytes.
    for (int e = 0; e < 1 + int(rng() % 6); ++e) {
      size_t at = rng() % text.size();
      // The string has 22 characters, so the index stays off its closing zero.
      if (rng() % 2)
        text[at] = "\"\\ -:0123456789keyend\n"[rng() % 22];
      else
        text.erase(at, 1 + rng() % 20);
    }
    std::vector<KeyboardType> table;
    std::string error;
    // The reader gives all or nothing. An accepted text has at most kMaxKeys keys and kColumns
    // labels for each keyboard, which the view's arrays are sized for, and scan codes from 0 to
    // kMaxScan; a refused one leaves the table empty and an error to show.
    if (ParseKeyboardFile(text, "PSC", table, &error)) {
      for (const KeyboardType& k : table) {
        ASSERT_TRUE(k.keys);
        ASSERT_LE(k.keys->size(), size_t(kMaxKeys));
        ASSERT_LE(k.labels.size(), size_t(kColumns));
        for (const KeyRecord& key : *k.keys)
          for (int s : key.scan) ASSERT_TRUE(s >= 0 && s <= kMaxScan);
      }
    } else {
      EXPECT_TRUE(table.empty());
      EXPECT_FALSE(error.empty());
    }
  }
}

// Each text breaks a rule, and the message must give the line, counted from 1: scan code 512 is
// past the limit, one label cannot take two values, and labels must come before keys. For the
// missing "end" the test expects just the cause, with no line number.
TEST(KeyboardFile, RefusesMalformedFilesWithTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"keyboard \"A\"\nlabels \"U:\"\nkey 0 0 2 2 \"x\" enter:1\n", "has no end"},
      {"keyboard \"A\"\nlabels \"U:\"\nkey 0 0 2 2 \"x\" enter:512\nend\n", "line 3: scan code"},
      {"keyboard \"A\"\nlabels \"U:\"\nkey 0 0 2 2 \"x\" sendit:5\nend\n", "line 3: value \"sendit\""},
      {"keyboard \"A\"\nlabels \"U:\"\nkey 0 0 2 2 \"x\" enter:1 pf1:2\nend\n", "line 3: a key needs"},
      {"keyboard \"A\"\nkey 0 0 2 2 \"x\" enter:1\nend\n", "line 2: labels must come"},
      {"keyboard \"A\nend\n", "line 1: unterminated quote"},
      {"keyboard \"A\"\nshares \"PSC\"\nend\n", "line 2: no keyboard \"A\" in PSC"},
      {"model X\n", "line 1: \"model\" outside a keyboard"},
  };
  for (const auto& c : cases) {
    std::vector<KeyboardType> table;
    std::string error;
    EXPECT_FALSE(ParseKeyboardFile(c.text, "T", table, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(table.empty());
  }
}

}  // namespace
