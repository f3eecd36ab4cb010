// The key-map file between the editor and the hand-held: the transmit and
// mode vocabularies, the file's edge cases, every keyboard's remaps read
// back by the engine's own key-map reader, and both readers (the .cfk file
// and the keyboard files) under arbitrary input.
#include <gtest/gtest.h>

#include <QFile>
#include <array>
#include <fstream>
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

// Reads a text; the reader's messages are collected.
struct Read {
  CfkResult result;
  int keyboard = -1;
  KeyRecords work;
  std::string message;
  std::vector<std::string> reports;
};
Read ParseText(const std::string& text, const std::vector<KeyboardType>& table = KeyboardTypeTable()) {
  Read r;
  r.result = ParseCfk(text, table, r.keyboard, r.work, r.message,
                      [&](const std::string& m) { r.reports.push_back(m); });
  return r;
}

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
  Read r = ParseText(text, {kb});
  ASSERT_EQ(r.result, CfkResult::ok);
  EXPECT_EQ(r.work, work);
}

TEST(CfkFile, NoneIsWrittenAsNullNoopAndReadBack) {
  const KeyboardType& kb = Board("Windows CE Standard");
  KeyRecords work = *kb.keys;
  size_t a = 0;
  while (work[a].caption != "A") ++a;
  work[a].xmit[0] = "<none>";
  work[a].mode[0] = "noop";
  const std::string text = FormatCfk(kb.name, work);
  EXPECT_EQ(text, "#Windows CE Standard\r\n0x0061=null,noop;\r\n");
  Read r = ParseText(text);
  ASSERT_EQ(r.result, CfkResult::ok);
  EXPECT_EQ(r.work[a].xmit[0], "<none>");
  EXPECT_EQ(r.work[a].mode[0], "noop");
  EXPECT_EQ(r.work, work);
}

TEST(CfkFile, ReadingEdgeCases) {
  const KeyboardType& kb = Board("10x0 - 27 Key ");
  const KeyRecord& first = kb.keys->front();
  // A scan code no key of the keyboard has.
  std::set<int> used;
  for (const KeyRecord& k : *kb.keys) used.insert(k.scan.begin(), k.scan.end());
  int free_code = 1;
  while (used.count(free_code)) ++free_code;
  char unused[16];
  std::snprintf(unused, sizeof unused, "0x%04X", free_code);
  const struct {
    const char* what;
    std::string text;
    bool opens;
    std::string xmit2, mode2;  // the first key's shifted column afterwards
    std::vector<std::string> reports;
  } cases[] = {
      {"a scan-code entry", "#10x0 - 27 Key \r\n0x006E=pf3,xmit;\r\n", true, "pf3", "xmit", {}},
      {"lower-case hex, LF only", "#10x0 - 27 Key \n0x6e=pf3,xmit;\n", true, "pf3", "xmit", {}},
      {"the name without its trailing blank", "#10x0 - 27 Key\r\n0x006E=pf3,xmit;\r\n", false, "", "", {}},
      {"no keyboard line", "0x006E=pf3,xmit;\r\n", false, "", "", {}},
      {"a misspelt value keeps the built-in one", "#10x0 - 27 Key \r\n0x006E=pf33,xmit;\r\n", true, first.xmit[2],
       "xmit", {}},
      {"an unknown mode keeps none", "#10x0 - 27 Key \r\n0x006E=pf3,send;\r\n", true, "pf3", "", {}},
      {"an unmatched scan code", "#10x0 - 27 Key \r\n" + std::string(unused) + "=pf3,xmit;\r\n0x006E=pf4,xmit;\r\n",
       true, "pf4", "xmit", {"unmatched key - _" + std::string(unused)}},
      {"an unmatched named key", "#10x0 - 27 Key \r\ns_trig=pf3,xmit;\r\n", true, first.xmit[2], "",
       {"unmatched key - s_trig"}},
      {"lines that do not scan", "#10x0 - 27 Key \r\n0x006E\r\n0x=pf3,xmit;\r\n0x6Eg=pf3,xmit;\r\nzz\r\n=,;\r\n",
       true, first.xmit[2], "", {}},
      {"a line cut at 79 characters",
       "#10x0 - 27 Key \r\n0x006E=pf3," + std::string(80, 'x') + ";\r\n", true, "pf3", "", {}},
      {"the last line without its end", "#10x0 - 27 Key \r\n0x006E=pf3,xmit", true, "pf3", "xmit", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = ParseText(c.text);
    if (!c.opens) {
      EXPECT_EQ(r.result, CfkResult::unknown_keyboard);
      EXPECT_EQ(r.message.rfind("Unknown keyboard - ", 0), 0u) << r.message;
      continue;
    }
    ASSERT_EQ(r.result, CfkResult::ok);
    EXPECT_EQ(r.keyboard, FindKeyboard("10x0 - 27 Key "));
    EXPECT_EQ(r.work[0].xmit[2], c.xmit2);
    EXPECT_EQ(r.work[0].mode[2], c.mode2);
    EXPECT_EQ(r.reports, c.reports);
    // Nothing else moved.
    KeyRecords rest = r.work;
    rest[0].xmit[2] = first.xmit[2];
    rest[0].mode[2] = first.mode[2];
    EXPECT_EQ(rest, *kb.keys);
  }
  EXPECT_EQ(ParseText("#10x0 - 27 Key\r\n").message, "Unknown keyboard - 10x0 - 27 Key");
}

// The engine's key-map reader on the editor's files: a device folder with
// the file, the "H" frames it builds.
class EngineReads : public ::testing::Test {
 protected:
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
    std::vector<uint8_t> buf(64 * 1024);
    int len = tip_setkey(model, keyboard, buf.data(), buf.size(), dev.c_str());
    std::vector<std::array<int, 3>> out;
    for (int off = 0; off >= 0 && off + 2 <= len; off += buf[size_t(off) + 1] + 2) {
      EXPECT_EQ(buf[size_t(off)], 'H');
      const uint8_t* p = &buf[size_t(off) + 2];
      for (int i = 0; i + 2 < buf[size_t(off) + 1]; i += 3)
        out.push_back({p[i] | ((p[i + 1] & 0x0F) << 8), p[i + 1] >> 4, p[i + 2]});
    }
    return out;
  }
  fake_services svc;
  static inline std::vector<std::string> refused;
};

TEST_F(EngineReads, EveryKeyboardsRemapsReachTheHandHeld) {
  tip_set_refused_listener([](const char* line, const char*) { refused.emplace_back(line); });
  // Value codes of the engine's table, to check what each entry carries.
  std::map<std::string, int> code;
  size_t n = 0;
  const tip_remap_name* names = tip_remap_names(&n);
  for (size_t i = 0; i < n; ++i) code.emplace(names[i].name, names[i].code);
  const std::vector<std::string> modes = {"local", "xmit", "lamp", "light", "dark", "noop", "edleft",
                                          "edrite", "edbksp", "edeeof", "edefld", "lhelp", "scan"};
  const std::map<std::string, int> type = {{"local", 0},  {"xmit", 1},   {"lamp", 2},    {"light", 3},   {"dark", 4},
                                           {"noop", 5},   {"edleft", 6}, {"edrite", 7},  {"edbksp", 8},  {"edeeof", 9},
                                           {"edefld", 10}, {"lhelp", 11}, {"scan", 14}};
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
        int value = v == "<none>" ? 0 : v.rfind("0x", 0) == 0 ? std::stoi(v.substr(2), nullptr, 16) : code.at(v);
        int t = v == "<none>" ? 5 : type.at(m);
        if (t == 1 && v.rfind("0x", 0) == 0) t = 13;  // xmit of a byte
        expected.push_back({k.scan[c], t, value});
        break;
      }
    }
    refused.clear();
    auto got = Entries(FormatCfk(kb.name, work));
    EXPECT_TRUE(refused.empty()) << refused.front();
    EXPECT_EQ(got, expected);
    // And the editor reads its own file back unchanged.
    Read r = ParseText(FormatCfk(kb.name, work));
    ASSERT_EQ(r.result, CfkResult::ok);
    EXPECT_EQ(r.work, work);
  }
}

TEST_F(EngineReads, NoneIsANoOpOnTheHandHeldInEitherSpelling) {
  auto got = Entries("#Windows CE Standard\r\n0x0061=null,noop;\r\n0x0062=<none>,noop;\r\n");
  EXPECT_EQ(got, (std::vector<std::array<int, 3>>{{0x61, 5, 0}, {0x62, 5, 0}}));
}

// Arbitrary input: mutations of good files and random bytes; nothing may
// read or write outside what holds it (the asan build checks), and what
// is read stays inside the vocabularies.
TEST(CfkFuzz, ArbitraryKeyMapsAndKeyboardFiles) {
  std::mt19937 rng(4812);
  const KeyboardType& kb = Board("Windows CE Standard");
  KeyRecords work = *kb.keys;
  work[3].xmit[1] = "pf3";
  work[3].mode[1] = "xmit";
  work[60].xmit[0] = "<none>";
  work[60].mode[0] = "noop";
  const std::string good = FormatCfk(kb.name, work);
  const std::string alphabet = "0x1Ff=,;_#\r\n <>nulpf3xmitocaA\xff";
  const std::set<std::string> vocab(TransmitVocabulary().begin(), TransmitVocabulary().end());
  for (int round = 0; round < 4000; ++round) {
    std::string text = good;
    int edits = 1 + int(rng() % 12);
    for (int e = 0; e < edits; ++e) {
      size_t at = text.empty() ? 0 : rng() % text.size();
      switch (rng() % 4) {
        case 0: if (!text.empty()) text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.insert(at, std::string(1 + rng() % 90, alphabet[rng() % alphabet.size()])); break;
        case 2: if (!text.empty()) text.erase(at, 1 + rng() % 8); break;
        default: text.insert(at, 1, char(rng() % 256)); break;
      }
    }
    if (round % 10 == 0) {
      text.assign(rng() % 300, '\0');
      for (char& c : text) c = char(rng() % 256);
    }
    Read r = ParseText(text);
    if (r.result != CfkResult::ok) continue;
    for (const KeyRecord& k : r.work)
      for (size_t c = 0; c < size_t(kColumns); ++c) {
        if (!k.xmit[c].empty()) {
          ASSERT_TRUE(vocab.count(k.xmit[c])) << k.xmit[c];
        }
        if (!k.mode[c].empty()) {
          ASSERT_NE(ModeBit(k.mode[c]), 0) << k.mode[c];
        }
      }
  }
  // The keyboard-file reader on mutations of a real file.
  QFile f(":/keyboards/PSC.kbd");
  std::string psc;
  if (f.open(QIODevice::ReadOnly)) psc = f.readAll().toStdString();
  ASSERT_FALSE(psc.empty());
  const std::string part = psc.substr(0, 6000);
  for (int round = 0; round < 600; ++round) {
    std::string text = part;
    for (int e = 0; e < 1 + int(rng() % 6); ++e) {
      size_t at = rng() % text.size();
      if (rng() % 2)
        text[at] = "\"\\ -:0123456789keyend\n"[rng() % 22];
      else
        text.erase(at, 1 + rng() % 20);
    }
    std::vector<KeyboardType> table;
    std::string error;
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
