// The keyboard table and its data: the 140 rows as the product lists them,
// every keyboard's keys (counts, labels, scan codes, places, values), the
// layouts their names promise, and the Windows keyboards' scan codes checked
// against the terminal server's own key translation.
#include <gtest/gtest.h>

#include <QRect>
#include <map>
#include <optional>
#include <set>

#include "cfk_keymap.h"
#include "keyboard_table.h"
#include "keypath.h"

namespace {

using namespace tamblin;

// The keyboard table as listed: maker folder, then its rows as
// "name" (model[, sub-folder F]; K keys, C columns).
const std::pair<const char*, const char*> kListing[] = {
    {"Symbol", R"x("10x0 - 27 Key " (100027; 65 keys, 9 columns); "31x0 - 35 Key " (310035; 35 keys, 9 columns); "31x0 - 46 Key " (310046; 46 keys, 9 columns); "35x0 - 47 Key " (350047; 47 keys, 9 columns); "38x0 - 46 Key " (380046; 46 keys, 9 columns); "39x0 - 54 Key " (390054; 54 keys, 9 columns); "61x0 - 31 Key " (610031; 30 keys, 7 columns); "61x0 - 35 Key " (610035; 35 keys, 9 columns); "61x0 - 46 Key " (610046; 45 keys, 8 columns); "68x0 - 35 Key " (680035; 35 keys, 9 columns); "68x0 - 46 Key " (680046; 46 keys, 9 columns); "69x0 - 54 Key " (690054; 54 keys, 9 columns); "50x0 - 83 Key " (P65586; 85 keys, 4 columns); "75x0 - 35 Key " (750035; 34 keys, 9 columns); "75x0 - 49 Key " (750049; 47 keys, 7 columns); "1740" (S1740, sub-folder 1740; 129 keys, 5 columns); "2840" (S2840, sub-folder 2840; 123 keys, 5 columns); "3000_CE - 38 Key" (S300038, sub-folder 3000_CE; 38 keys, 8 columns); "8040" (S804023, sub-folder 8040; 23 keys, 3 columns); "8140 - 28 Key" (S814028, sub-folder 8140; 28 keys, 5 columns); "8140 - 37 Key" (S814037, sub-folder 8140; 37 keys, 7 columns); "8140 - 47 Key" (S814047, sub-folder 8140; 47 keys, 5 columns); "8840 - 9 Key" (S88409, sub-folder 8840; 119 keys, 5 columns); "8840 - 16 Key" (S884016, sub-folder 8840; 16 keys, 8 columns); "7940" (S7940, sub-folder 7940; 65 keys, 3 columns); "8940" (S8940, sub-folder 8940; 62 keys, 4 columns); "9000" (S9000, sub-folder 9000; 53 keys, 4 columns).)x"},
    {"AML", R"x("AML M7100" (A7100; 55 keys, 5 columns).)x"},
    {"CASIO", R"x("Casio DT-800 (L,R)" (C80026; 26 keys, 6 columns); "Casio DT-800 (F3,F4)" (C80026; 26 keys, 6 columns); "Casio IT700" (IT700; 134 keys, 6 columns).)x"},
    {"CITADEL", R"x("Citadel 9000" (CIT60; 85 keys, 4 columns).)x"},
    {"CompSee", R"x("Compsee - ApexIII" (ApexIII; 56 keys, 7 columns).)x"},
    {"denso", R"x("Denso 7500" (D750032; 32 keys, 7 columns); "Denso 103" (D10318; 124 keys, 4 columns); "Denso 200" (D20030; 30 keys, 4 columns).)x"},
    {"HHP", R"x("Dolphin Alpha " (HDLP36; 36 keys, 6 columns); "Dolphin Numeric " (HDLP20; 44 keys, 7 columns); "Dolphin 7500 " (P65586; 85 keys, 4 columns); "Dolphin 74xx-35key " (H740035, sub-folder Dolphin_74xx; 60 keys, 7 columns); "Dolphin 74xx-43key " (H740043, sub-folder Dolphin_74xx; 42 keys, 8 columns); "Dolphin 74xx-56key " (H740056, sub-folder Dolphin_74xx; 55 keys, 7 columns); "Dolphin 79xx-25key " (H790025, sub-folder Dolphin_79xx; 25 keys, 9 columns); "Dolphin 79xx-36key " (H790036, sub-folder Dolphin_79xx; 36 keys, 8 columns); "Dolphin 95xx-35key " (H950035, sub-folder Dolphin_95xx; 61 keys, 7 columns); "Dolphin 95xx-43key " (H950043, sub-folder Dolphin_95xx; 42 keys, 8 columns); "Dolphin 95xx-56key " (H950056, sub-folder Dolphin_95xx; 55 keys, 7 columns).)x"},
    {"Fujitsu", R"x("Fujitsu " (Fuj; 17 keys, 3 columns).)x"},
    {"Ecom", R"x("Ecom i.roc " (Ecom_i_roc; 11 keys, 1 columns).)x"},
    {"Datalogic", R"x("Datalogic 7400-24" (I20024; 50 keys, 6 columns); "Datalogic 7400-37" (I20041; 36 keys, 9 columns); "Datalogic 8500" (I20041; 36 keys, 9 columns); "Datalogic 9600-48" (I20048; 48 keys, 7 columns); "Datalogic 9600-32" (I20032; 32 keys, 9 columns).)x"},
    {"IntelInst", R"x("Time Point" (BBTP23; 23 keys, 3 columns); "LanPoint Pro" (BLPP65; 65 keys, 4 columns); "LanPointCE" (BLPP65; 69 keys, 4 columns); "LanPoint" (BLPP65; 51 keys, 5 columns); "LanPointPlus" (BLPP65; 51 keys, 5 columns); "LanPointMobile" (MAT20449; 49 keys, 4 columns); "FactoryPoint" (BLPP65; 50 keys, 5 columns); "FactoryPoint Pro" (BLPP65; 50 keys, 5 columns).)x"},
    {"Norand", R"x("Intermec Janus 2020" (J20246; 55 keys, 5 columns); "Norand 6400-51" (N64051; 51 keys, 4 columns).)x"},
    {"Intermec", R"x("Antares 2425" (A2425; 59 keys, 4 columns); "Antares 2415-37 key" (A2415; 37 keys, 6 columns); "Antares 2415-55 key" (A2415; 55 keys, 5 columns); "Antares 2435-57 key" (A2435; 57 keys, 5 columns); "Antares 2435-48 key" (A2435; 45 keys, 5 columns); "Antares 2435-37 key" (A2435; 39 keys, 6 columns); "Antares 2455" (A2455; 54 keys, 5 columns); "Antares 2475" (A2475; 64 keys, 4 columns); "Intermec 700" (I700; 22 keys, 7 columns); "Intermec CK30 42-key" (ICK3042; 42 keys, 6 columns); "Intermec CK30 52-key" (ICK3052; 52 keys, 4 columns); "Intermec CV60" (ICV60; 83 keys, 4 columns).)x"},
    {"LXE", R"x("LXE MX2 25 key" (P33525; 25 keys, 8 columns); "LXE MX2 38 key" (P335vt; 51 keys, 6 columns); "LXE MX3_MX3X_VX6 QWERTY" (CE; 123 keys, 5 columns); "LXE MX6 35key" (H950035; 61 keys, 7 columns); "LXE MX6 43key" (H950043; 42 keys, 8 columns); "LXE MX6 56key" (H950056; 55 keys, 7 columns); "LXE VX1_VX2 60 ABCD A" (LXE560; 60 keys, 5 columns); "LXE VX1_VX2 60 QWERTY A" (LXE560; 60 keys, 5 columns); "LXE VX1_VX2 60 ABCD B" (LXE760; 60 keys, 5 columns); "LXE VX1_VX2 60 QWERTY B" (LXE760; 60 keys, 5 columns); "LXE VX1_VX2 85 QWERTY A" (LXE560; 85 keys, 4 columns); "LXE VX1_VX2 85 QWERTY B" (LXE760; 85 keys, 4 columns).)x"},
    {"Stellum", R"x("Stellum 4 line " (T00117; 33 keys, 6 columns); "Stellum 8 line " (T00229; 48 keys, 7 columns); "Stellum Kestro Gold " (T00418; 39 keys, 8 columns); "Stellum Kestro Platinum" (StlKestroP; 37 keys, 4 columns).)x"},
    {"PSC", R"x("PSC Falcon 315" (P70241; 39 keys, 8 columns); "PSC Falcon 325 (VT)" (P32552; 55 keys, 6 columns); "PSC Falcon 325 (3270/5250)" (P32552; 55 keys, 6 columns); "PSC Falcon 335/345" (P335vt; 51 keys, 6 columns); "PSC Falcon 335/345 25 key" (P33525; 25 keys, 8 columns); "PSC Falcon 345 48-key" (P34548; 48 keys, 6 columns); "PSC Falcon 51x" (P51069; 69 keys, 6 columns); "PSC Falcon 615" (LXE560; 60 keys, 5 columns); "PSC Falcon 615Q" (LXE560; 60 keys, 5 columns); "PSC Falcon 625" (LXE760; 60 keys, 5 columns); "PSC Falcon 625Q" (LXE760; 60 keys, 5 columns); "PSC Falcon 655" (LXE560; 85 keys, 4 columns); "PSC Falcon 665" (LXE760; 85 keys, 4 columns); "PSC Falcon 4210" (UT900; 134 keys, 6 columns); "PSC Falcon 4220" (P4420; 22 keys, 6 columns); "PSC Falcon 4410 26-key" (P441026; 29 keys, 6 columns); "PSC Falcon 4410 52-key" (P441052; 55 keys, 4 columns); "PSC Falcon 4410 52-key (5250)" (P4410525250; 55 keys, 4 columns); "PSC Falcon 4620" (P4620; 83 keys, 4 columns); "PSC Falcon 4620 (NEMA)" (P4620NEMA; 87 keys, 4 columns); "PSC Falcon 4620 (5250)" (P4625250; 87 keys, 4 columns).)x"},
    {"Percon", R"x("PSC Falcon 315" (P70241; 39 keys, 8 columns); "PSC Falcon 325 (VT)" (P32552; 55 keys, 6 columns); "PSC Falcon 325 (3270/5250)" (P32552; 55 keys, 6 columns); "PSC Falcon 335/345" (P335vt; 51 keys, 6 columns); "PSC Falcon 335/345 25 key" (P33525; 25 keys, 8 columns); "PSC Falcon 345 48-key" (P34548; 48 keys, 6 columns); "PSC Falcon 51x" (P51069; 69 keys, 6 columns); "PSC Falcon 615" (LXE560; 60 keys, 5 columns); "PSC Falcon 615Q" (LXE560; 60 keys, 5 columns); "PSC Falcon 625" (LXE760; 60 keys, 5 columns); "PSC Falcon 625Q" (LXE760; 60 keys, 5 columns); "PSC Falcon 655" (LXE560; 85 keys, 4 columns); "PSC Falcon 665" (LXE760; 85 keys, 4 columns).)x"},
    {"Teklogix", R"x("Teklogix 7035 56-key" (TKX7035; 56 keys, 9 columns); "Teklogix 7035 44-key" (TKX7035; 44 keys, 8 columns); "Teklogix 7035 36-key" (TKX7035; 54 keys, 9 columns); "Teklogix 82XXQWERTY" (TKX82XXQWERTY; 55 keys, 6 columns); "Teklogix 82XXAZERTY" (TKX82XXAZERTY; 55 keys, 6 columns); "Teklogix 82XXABC" (TKX82XXABC; 55 keys, 6 columns).)x"},
    {"Telxon", R"x("Telxon 860 (VT)" (T86054; 54 keys, 7 columns); "Telxon 860 (3270/5250)" (T86054; 54 keys, 5 columns); "Telxon 960-45 (VT)" (T96045; 45 keys, 7 columns); "Telxon 960-45 (3270/5250)" (T96045; 45 keys, 5 columns).)x"},
    {"Unitech", R"x("Unitech PT900-PT930" (UT900; 134 keys, 6 columns); "Unitech PA960" (UT900; 141 keys, 6 columns).)x"},
    {"Windows", R"x("Windows Standard" (W101; 87 keys, 4 columns).)x"},
    {"WindowsCE", R"x("Windows CE Standard" (CE; 123 keys, 5 columns).)x"},
};

// One parsed row of kListing. The counts start at 0, so a row whose numbers could not be read
// fails the count checks instead of comparing against garbage.
struct Row {
  std::string folder, name, model, sub;
  int keys = 0, cols = 0;
};

// Reads the listing: each row is  "name" (model[, sub-folder F]; K keys,
// C columns)  and rows are separated by "; " or end with ".".
std::vector<Row> ListedRows() {
  std::vector<Row> rows;
  for (const auto& [folder, text] : kListing) {
    std::string_view s = text;
    size_t at = 0;
    // The loop runs from one opening quote to the next within a folder's text. Models and
    // sub-folders hold no quotes, so the next quote after a row's end begins the next row's name.
    while ((at = s.find('"', at)) != std::string_view::npos) {
      // The name ends at a quote followed by a blank and a parenthesis, not at the first
      // parenthesis, because names such as "Casio DT-800 (L,R)" hold parentheses of their own.
      size_t close = s.find("\" (", at + 1);
      size_t end = s.find(" columns)", close);
      // A row without its closing parts ends the reading of that folder. The rows lost this way
      // show up later as a total other than 140.
      if (close == std::string_view::npos || end == std::string_view::npos) break;
      Row r;
      r.folder = folder;
      r.name = std::string(s.substr(at + 1, close - at - 1));
      // Adding 3 steps over the quote, blank and parenthesis, and the text stops before "
      // columns)". For the Symbol row "1740" this leaves "S1740, sub-folder 1740; 129 keys, 5".
      std::string inner(s.substr(close + 3, end - close - 3));  // model[, sub-folder F]; K keys, C
      size_t semi = inner.find("; ");
      std::string head = inner.substr(0, semi);
      // When a row names no sub-folder, sub is npos: the substr below then takes the whole head as
      // the model, and r.sub stays empty. Otherwise the 13 is the length of ", sub-folder ", so
      // "S1740, sub-folder 1740" splits into "S1740" and "1740".
      size_t sub = head.find(", sub-folder ");
      r.model = head.substr(0, sub);
      if (sub != std::string::npos) r.sub = head.substr(sub + 13);
      // Reading starts 2 past the semicolon, behind its blank, so "129 keys, 5" gives 129 keys and
      // 5 columns.
      std::sscanf(inner.c_str() + semi + 2, "%d keys, %d", &r.keys, &r.cols);
      rows.push_back(r);
      // The 9 is the length of " columns)", so the search goes on just behind the row that was
      // read.
      at = end + 9;
    }
  }
  return rows;
}

// A key's button as the form places it (grid keyboards).
QRect Place(const KeyRecord& k, int min_col, int min_row) {
  // A grid column is 12 pixels wide and a grid row 14 high, with the keyboard's leftmost and
  // topmost keys at 20 and 30. A key two columns and one row further on, 3 wide and 1 high, gets
  // QRect(44, 44, 36, 14). A height of 0 means a half-height key of 7 pixels. The view test spells
  // out the same formula, so a change to the grid has to be made in both places.
  return QRect((k.col - min_col) * 12 + 20, (k.row - min_row) * 14 + 30, k.width * 12, k.height ? k.height * 14 : 7);
}

// Finds a key by its exact caption, case included, and gives the first one in record order if
// several share it. The result is null when the keyboard has no such key, and otherwise points
// into the keyboard's own records, not to a copy.
const KeyRecord* Caption(const KeyboardType& kb, const std::string& cap) {
  for (const KeyRecord& k : *kb.keys)
    if (k.caption == cap) return &k;
  return nullptr;
}

TEST(KeyboardTable, HoldsTheListedRowsInOrder) {
  const auto listed = ListedRows();
  const auto& table = KeyboardTypeTable();
  // The fixed total catches a listing that was read only in part, which a comparison with the
  // table alone would report less clearly. Both size checks are assertions because the loop below
  // uses one index for both lists.
  ASSERT_EQ(listed.size(), 140u);
  ASSERT_EQ(table.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " \"" + listed[i].name + "\"");
    const KeyboardType& kb = table[i];
    EXPECT_EQ(kb.name, listed[i].name);  // trailing blanks included
    EXPECT_EQ(kb.folder, listed[i].folder);
    EXPECT_EQ(kb.model, listed[i].model);
    EXPECT_EQ(kb.subfolder, listed[i].sub);
    // This has to stop the test, since the next line reads through the pointer.
    ASSERT_TRUE(kb.keys);
    EXPECT_EQ(int(kb.keys->size()), listed[i].keys);
    EXPECT_EQ(int(kb.labels.size()), listed[i].cols);
  }
}

TEST(KeyboardTable, EveryKeyboardIsWellFormed) {
  const auto& vocab = TransmitVocabulary();
  // The vocabulary goes into a set because it is searched for each filled column of each key of
  // all the keyboards.
  const std::set<std::string> words(vocab.begin(), vocab.end());
  for (const KeyboardType& kb : KeyboardTypeTable()) {
    SCOPED_TRACE("\"" + kb.name + "\" in " + kb.folder);
    ASSERT_TRUE(kb.keys);
    const KeyRecords& keys = *kb.keys;
    ASSERT_LE(keys.size(), size_t(kMaxKeys));
    ASSERT_GE(kb.labels.size(), 1u);
    // The upper bound matters beyond this line: the per-column arrays of a key hold kColumns
    // entries, and other code indexes them by label number.
    ASSERT_LE(kb.labels.size(), size_t(kColumns));
    // Fails for an empty label as well as for one made of blanks, as the search finds nothing in
    // either case.
    for (const std::string& l : kb.labels) EXPECT_FALSE(l.find_first_not_of(' ') == std::string::npos);
    // Collected across all keys and columns of one keyboard and started afresh for the next, so
    // two keyboards may use the same code but two places on one keyboard may not.
    std::set<int> scans;
    // The start value only has to lie above any real grid position, so that the first key replaces
    // it. The minimum must be known before a key is placed, hence the separate loop ahead of the
    // checks.
    int min_col = 1 << 20, min_row = 1 << 20;
    for (const KeyRecord& k : keys) {
      min_col = std::min(min_col, k.col);
      min_row = std::min(min_row, k.row);
    }
    std::vector<QRect> places;
    for (size_t i = 0; i < keys.size(); ++i) {
      const KeyRecord& k = keys[i];
      SCOPED_TRACE("key " + std::to_string(i) + " \"" + k.caption + "\"");
      EXPECT_FALSE(k.caption.empty());
      EXPECT_TRUE(k.name.empty());
      EXPECT_EQ(k.x, 0);
      for (size_t c = 0; c < size_t(kColumns); ++c) {
        // The table's records carry no mode. In the editor a mode appears in the working copy once
        // a column is remapped, and choosing "<default>" empties it again, so a mode stored here
        // would make a built-in value look like a remap.
        EXPECT_TRUE(k.mode[c].empty());
        // Columns past the last label have no row on the form, so a value or scan code there could
        // not be seen or edited.
        if (c >= kb.labels.size()) {
          EXPECT_TRUE(k.xmit[c].empty() && k.scan[c] == 0) << "column beyond the labels";
          continue;
        }
        // An empty value is allowed, even beside a scan code: such a column simply has no value of
        // its own.
        if (!k.xmit[c].empty()) {
          EXPECT_TRUE(words.count(k.xmit[c])) << k.xmit[c];
        }
        EXPECT_NE(k.xmit[c], kDefaultValue);
        // Zero stands for "no scan code" and may occur many times, so it must be skipped before
        // the uniqueness check below.
        if (k.scan[c] == 0) continue;
        EXPECT_GE(k.scan[c], 1);
        EXPECT_LE(k.scan[c], 511);
        // The insertion reports false when the code is already in the set, which is how a repeat
        // within the keyboard is found.
        EXPECT_TRUE(scans.insert(k.scan[c]).second) << "scan code " << k.scan[c] << " twice";
      }
      // Each key is compared with the keys placed before it, so each pair is tested once. Keys may
      // touch: one at the left edge with width 2 covers x 20 to 43, and its neighbour two columns
      // on starts at 44.
      QRect r = Place(k, min_col, min_row);
      for (size_t j = 0; j < places.size(); ++j)
        EXPECT_FALSE(places[j].intersects(r)) << "overlaps key " << j << " \"" << keys[j].caption << "\"";
      places.push_back(r);
    }
    // Guards against a keyboard whose columns are all zero, which would pass the range and
    // uniqueness checks without testing anything.
    EXPECT_FALSE(scans.empty());
  }
}

TEST(KeyboardTable, FirstKeyOfTheSymbol27KeyIsTheListedOne) {
  // The blank at the end belongs to the name, as in the listing.
  int row = FindKeyboard("10x0 - 27 Key ");
  ASSERT_GE(row, 0);
  const KeyRecord& k = KeyboardTypeTable()[size_t(row)].keys->front();
  EXPECT_EQ(k.xmit[0], "rite");
  // Spells out one full record as a fixed sample. From the third column on, the code is 55 times
  // the column index (2 gives 110, 8 gives 440), while the first column holds 511 and the second
  // has no code.
  EXPECT_EQ(k.scan, (std::array<int, 9>{511, 0, 110, 165, 220, 275, 330, 385, 440}));
}

TEST(KeyboardTable, LayoutsFollowTheirNames) {
  // Letter order of the top letter row, by what the name says.
  const struct {
    const char* name;
    const char* top_row;
  } orders[] = {{"LXE VX1_VX2 60 QWERTY A", "QWERTYUIOP"}, {"Teklogix 82XXAZERTY", "AZERTYUIOP"},
                {"Teklogix 82XXABC", "ABCDEFG"},         {"LXE VX1_VX2 60 ABCD B", "ABCDEFG"},
                {"Windows Standard", "QWERTYUIOP"},      {"Windows CE Standard", "QWERTYUIOP"}};
  for (const auto& o : orders) {
    SCOPED_TRACE(o.name);
    int row = FindKeyboard(o.name);
    ASSERT_GE(row, 0);
    const KeyboardType& kb = KeyboardTypeTable()[size_t(row)];
    // Keyed by row and then column, so walking the map reads the letters from top to bottom and,
    // within a row, from left to right, whatever the order of the records.
    std::map<std::pair<int, int>, std::string> letters;
    for (const KeyRecord& k : *kb.keys)
      if (k.caption.size() == 1 && k.caption[0] >= 'A' && k.caption[0] <= 'Z') letters[{k.row, k.col}] = k.caption;
    // Exactly 26 places must hold a single capital letter. An assertion is needed because the code
    // below reads the map's first entry.
    ASSERT_EQ(letters.size(), 26u);
    std::string top;
    // The first key of the sorted map is the topmost letter, and its row number marks the row that
    // is compared.
    int first_row = letters.begin()->first.first;
    for (const auto& [at, cap] : letters)
      if (at.first == first_row) top += cap;
    EXPECT_EQ(top, o.top_row);
  }
  // Every keyboard of 16 keys or more has the ten digits, and the digit
  // block reads 1 2 3 on top (hand-helds) or sits in the top row (PC).
  for (const KeyboardType& kb : KeyboardTypeTable()) {
    SCOPED_TRACE(kb.name);
    // In the listing this leaves out just the Ecom i.roc with its 11 keys.
    if (kb.keys->size() < 16) continue;
    for (char d = '0'; d <= '9'; ++d) EXPECT_TRUE(Caption(kb, std::string(1, d))) << d;
    const KeyRecord *one = Caption(kb, "1"), *seven = Caption(kb, "7");
    // A missing digit has already been reported by the loop above, so the keyboard is left here
    // rather than reading a null pointer.
    if (!one || !seven) continue;
    // Tests for a prefix, so it takes in both the "Windows" and the "WindowsCE" folder. Row
    // numbers grow downwards, so on the hand-helds 1 has a smaller row than 7.
    if (kb.folder.rfind("Windows", 0) == 0)
      EXPECT_EQ(one->row, seven->row);
    else
      EXPECT_LT(one->row, seven->row);
    // Function keys sit above the digits; Enter and Space are wider.
    if (const KeyRecord* f1 = Caption(kb, "F1")) {
      EXPECT_LT(f1->row, one->row);
    }
    if (const KeyRecord* enter = Caption(kb, "Enter")) {
      EXPECT_GT(enter->width, one->width);
    }
    if (const KeyRecord* space = Caption(kb, "Space")) {
      EXPECT_GT(space->width, one->width);
    }
    // Arrow cluster: Up above Down, Left and Right beside Down.
    const KeyRecord *up = Caption(kb, "Up"), *down = Caption(kb, "Down"), *left = Caption(kb, "Left"),
                    *right = Caption(kb, "Right");
    // The cluster is checked only where all four arrows exist; a keyboard with some of them, or
    // none, passes.
    if (up && down && left && right) {
      EXPECT_LT(up->row, down->row);
      EXPECT_EQ(left->row, down->row);
      EXPECT_EQ(right->row, down->row);
      EXPECT_LT(left->col, down->col);
      EXPECT_GT(right->col, down->col);
    }
  }
}

TEST(KeyboardTable, EmulationVariantsSendTheirEmulationsValues) {
  const struct {
    const char* name;
    // The value Enter must send in the first shifted column, which tells the VT rows from the
    // 3270/5250 ones.
    const char* enter_shifted;
    const char* escape_caption;
  } variants[] = {{"PSC Falcon 325 (VT)", "enter", "Esc"},
                  {"PSC Falcon 325 (3270/5250)", "fexit", "Reset"},
                  {"Telxon 860 (VT)", "enter", "Esc"},
                  {"Telxon 860 (3270/5250)", "fexit", "Reset"}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    const KeyboardType& kb = KeyboardTypeTable()[size_t(FindKeyboard(v.name))];
    // The shifted column is searched by label because its position and wording differ between
    // keyboards. The first label holding "SHIFT" or "shifted" wins, and -1 left over means there
    // was none, which stops the test before it is used as an index.
    int shifted = -1;
    for (size_t c = 0; c < kb.labels.size(); ++c)
      if (kb.labels[c].find("SHIFT") != std::string::npos || kb.labels[c].find("shifted") != std::string::npos) {
        shifted = int(c);
        break;
      }
    ASSERT_GE(shifted, 0);
    const KeyRecord* enter = Caption(kb, "Enter");
    ASSERT_TRUE(enter);
    EXPECT_EQ(enter->xmit[size_t(shifted)], v.enter_shifted);
    // Here the key only has to be present; what it sends is not compared.
    EXPECT_TRUE(Caption(kb, v.escape_caption));
  }
}

TEST(KeyboardTable, PscAndPerconRowsOfOneNameShareTheirRecords) {
  const auto& t = KeyboardTypeTable();
  int shared = 0;
  for (const KeyboardType& p : t) {
    if (p.folder != "Percon") continue;
    // The folder is part of the match because the same names stand in both folders, and a search
    // by name alone could find the Percon row itself.
    auto psc = std::find_if(t.begin(), t.end(), [&](const KeyboardType& k) { return k.folder == "PSC" && k.name == p.name; });
    ASSERT_NE(psc, t.end()) << p.name;
    // Compares the pointers, not the records: two equal copies would fail, since both rows have to
    // use one set of records. The labels below are compared by value.
    EXPECT_EQ(psc->keys.get(), p.keys.get()) << p.name;
    EXPECT_EQ(psc->labels, p.labels);
    ++shared;
  }
  // All 13 Percon rows must have been visited; without this count the test would pass if the
  // folder's rows were gone or renamed.
  EXPECT_EQ(shared, 13);
}

// The simulated console's event for a key of a PC keyboard in a column
// (UNMOD, SHIFT, CTL, ALT, ALTGR): the virtual key or character and its
// flags, as the console window queues them.
struct Event {
  // With KF_CHAR or KF_HIGH_CHAR in flags, key is a character code; without them it is a key
  // number.
  uint16_t key, flags;
};

// The cases are tried in order and the first match wins, so named keys are settled by caption
// before the column's value is looked at. An empty result is no failure: it tells the caller to
// find the character from the value's name.
std::optional<Event> ConsoleEvent(const KeyRecord& k, size_t column, const std::string& label) {
  using namespace fennick;
  const std::string cap = k.caption;
  // Labels are compared whole, with their leading blanks and colon. Any other label, such as that
  // of the unmodified column, gives no modifier.
  const uint16_t mod = label == "SHIFT:" ? KF_SHIFT : label == "  CTL:" ? KF_CONTROL : label == "  ALT:" ? KF_ALT : 0;
  static const std::map<std::string, uint16_t> vks = {{"PgUp", 0x21}, {"PgDn", 0x22}, {"End", 0x23},
                                                      {"Home", 0x24}, {"Left", 0x25}, {"Up", 0x26},
                                                      {"Right", 0x27}, {"Down", 0x28}, {"Ins", 0x2D},
                                                      {"Del", 0x2E}};
  // The length and digit tests keep the letter F and captions such as "FldExit" out. F1 becomes
  // 0x70 and F10 becomes 0x70 + 10 - 1 = 0x79.
  if (cap.size() >= 2 && cap[0] == 'F' && std::isdigit(static_cast<unsigned char>(cap[1])))
    return Event{uint16_t(0x70 + std::stoi(cap.substr(1)) - 1), mod};
  if (auto it = vks.find(cap); it != vks.end()) return Event{it->second, mod};
  static const std::map<std::string, uint16_t> hot = {{"Help", 193},  {"Attn", 194},    {"SysRq", 195}, {"Clear", 196},
                                                      {"Reset", 197}, {"FldExit", 198}, {"Print", 199}};
  // These keys have their own number in the first column only; in the others they fall through to
  // the value-based cases below.
  if (auto it = hot.find(cap); it != hot.end() && column == 0) return Event{it->second, 0};
  // A digit with ALT is sent as a key number without KF_CHAR, so this must come before the value
  // is examined. ALT with 5 gives 0x35 and KF_ALT.
  if (label == "  ALT:" && cap.size() == 1 && std::isdigit(static_cast<unsigned char>(cap[0])))
    return Event{uint16_t(cap[0]), KF_ALT};
  // Character keys: the character the key types in that column.
  const std::string& v = k.xmit[column];
  static const std::map<std::string, uint16_t> special = {{"Bksp", 8}, {"Tab", 9}, {"Enter", 13}, {"Esc", 27}};
  // These count as characters yet keep their modifier, so Tab in the SHIFT column is character 9
  // with KF_CHAR and KF_SHIFT together.
  if (auto it = special.find(cap); it != special.end()) return Event{it->second, uint16_t(KF_CHAR | mod)};
  // Takes values of the form "0x" and two hex digits. "0x41" gives 65 with KF_CHAR, and "0xE9"
  // gives 233, which is above 160 and so gets KF_HIGH_CHAR; 160 itself still counts as KF_CHAR.
  if (v.size() == 4 && v[0] == '0' && v[1] == 'x') {
    uint16_t code = uint16_t(std::stoi(v.substr(2), nullptr, 16));
    return Event{code, uint16_t(code > 160 ? KF_HIGH_CHAR : KF_CHAR)};
  }
  return std::nullopt;
}

TEST(KeyboardTable, WindowsScanCodesAreTheConsolesTableIndices) {
  // Each entry of a table of our own holds 0x4000 + its index, so the key
  // the server delivers names the index it translated to.
  fennick::KeyTable table;
  // All indices are filled, so whichever one the translation picks can be told from the two bytes
  // it delivers.
  for (int i = 0; i < fennick::kKeyTableSize; ++i) table.remap(i, uint32_t(0x4000 + i));
  size_t n = 0;
  for (const char* name : {"Windows CE Standard", "Windows Standard"}) {
    const KeyboardType& kb = KeyboardTypeTable()[size_t(FindKeyboard(name))];
    for (const KeyRecord& k : *kb.keys) {
      for (size_t c = 0; c < kb.labels.size(); ++c) {
        // A column without a scan code has no table index to compare.
        if (k.scan[c] == 0) continue;
        SCOPED_TRACE(std::string(name) + " \"" + k.caption + "\" " + kb.labels[c]);
        std::optional<Event> e = ConsoleEvent(k, c, kb.labels[c]);
        if (!e) {
          // A character key: its value is the character it types.
          const std::string& v = k.xmit[c];
          ASSERT_FALSE(v.empty());
          // The value's name is looked up in the server's own list of names; -1 remains if it is
          // not there, and the assertion below then shows the name.
          int code = -1;
          size_t count = 0;
          const tip_remap_name* all = tip_remap_names(&count);
          for (size_t i = 0; i < count; ++i)
            if (v == all[i].name) {
              code = all[i].code;
              break;
            }
          ASSERT_GE(code, 0) << v;
          // The event built next carries KF_CHAR, the flag for plain characters, so a name with a
          // code of 128 or more must not get that far.
          ASSERT_LT(code, 128) << v;
          e = Event{uint16_t(code), fennick::KF_CHAR};
        }
        uint8_t out[2] = {};
        ASSERT_TRUE(fennick::translate_key(fennick::make_entry(e->key, e->flags), 1, table, out));
        // The delivered bytes are joined high byte first and the offset is taken off again. For
        // index 280 the table holds 0x4118, the bytes are 0x41 and 0x18, and 0x4118 - 0x4000 gives
        // back 280, which must be the key's scan code.
        EXPECT_EQ(((out[0] << 8) | out[1]) - 0x4000, k.scan[c]);
        ++n;
      }
    }
  }
  // Counts the comparisons over both keyboards, so the test cannot pass because nearly all columns
  // were skipped.
  EXPECT_GT(n, 300u);
}

}  // namespace
