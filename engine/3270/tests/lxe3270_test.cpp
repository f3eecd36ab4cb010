// The LXE data stream: the layout of LDS records on the presentation space
// (20-column lines, word wrap, a word kept with its field, field sizes and
// attributes, the N/EF byte), the local keys' field moves, the inbound
// reply, the terminal-side copy and the scan test; arbitrary records and
// keys under the sanitizers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ds3270.h"
#include "ebcdic.h"
#include "lxe3270.h"
#include "s3270.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes e(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) b.push_back(ebc_a2e(static_cast<uint8_t>(c)));
  return b;
}
Bytes run(int n, uint8_t c) { return Bytes(static_cast<size_t>(n), c); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
const Bytes kHead{0x4C, 0xE2, 0x00};  // SOL, TYPE, CTRL without an N/EF byte

struct Lxe : ::testing::Test {
  host_ps ps;
  void SetUp() override {
    s3270_reset();
    ps_alloc(&ps);
    ps.state = LU_PLU;
  }
  int lay(const Bytes& r) { return lxe_from_host(&ps, r.data(), static_cast<int>(r.size())); }
  // The 20 layout columns of row y (text cells y x 80 + 1 ...), nulls blank.
  std::string row(int y) const {
    std::string s;
    for (int x = 0; x < LXE_COLS; ++x) {
      const uint8_t c = ps.chr[static_cast<size_t>(y * PS_COLS + x + 1)];
      s += c ? static_cast<char>(ebc_e2a(c)) : ' ';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

// The layout cases: text rows, and each field's data position and size.
TEST_F(Lxe, LayoutWrapsWordsAndPlacesFields) {
  const std::string text30 = "PLEASE ENTER THE ITEMS NUMBER ";  // 30 characters
  ASSERT_EQ(text30.size(), 30u);
  struct Case {
    const char* name;
    Bytes rec;
    std::vector<std::string> rows;
    std::vector<std::pair<int, int>> fields;  // data position, size
  } const cases[] = {
      {"30 characters and a four-cell field", cat({kHead, e(text30), run(4, 0x6D)}),
       {"PLEASE ENTER THE", "ITEMS NUMBER"}, {{94, 4}}},
      {"the same text with a 19-cell field: the field on a new row", cat({kHead, e(text30), run(19, 0x6D)}),
       {"PLEASE ENTER THE", "ITEMS NUMBER"}, {{161, 19}}},
      {"a run of 25 field characters is a field of 20 cells", cat({kHead, run(25, 0x6D)}), {""}, {{1, 20}}},
      {"the last word goes with its field to the next row", cat({kHead, e("PLEASE ENTER THE QTY "), run(6, 0x6D)}),
       {"PLEASE ENTER THE", "QTY"}, {{85, 6}}},
      {"a word that does not fit starts the next row", cat({kHead, e("ABCDEFGHIJKLMNOP QRSTUV"), run(1, 0x6D)}),
       {"ABCDEFGHIJKLMNOP", "QRSTUV"}, {{87, 1}}},
      {"a full line skips the blanks after it; a leading blank is skipped",
       cat({kHead, e(" ABCDEFGHIJKLMNOPQRST   XY"), run(2, 0x6D)}), {"ABCDEFGHIJKLMNOPQRST", "XY"}, {{83, 2}}},
      {"4F is written as 5A", cat({kHead, Bytes{0xC1, 0x4F, 0xC2}, run(1, 0x4A)}), {"A!B"}, {{4, 1}}},
      {"text after a field goes on from the field's end", cat({kHead, e("QTY "), run(3, 0x5A), e(" PCS "), run(2, 0x6D)}),
       {"QTY     PCS"}, {{5, 3}, {13, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(lay(c.rec), 0);
    for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(row(static_cast<int>(y)), c.rows[y]) << "row " << y;
    const lxe_state& s = lxe();
    ASSERT_EQ(s.nfld, static_cast<int>(c.fields.size()));
    for (int i = 0; i < s.nfld; ++i) {
      EXPECT_EQ(s.fld[i].pos, c.fields[static_cast<size_t>(i)].first) << "field " << i;
      EXPECT_EQ(s.fld[i].size, c.fields[static_cast<size_t>(i)].second) << "field " << i;
      // The attribute in front of the field, the protected one after it.
      EXPECT_NE(ps.atr[static_cast<size_t>(s.fld[i].pos - 1)], 0);
      EXPECT_EQ(ps.atr[static_cast<size_t>(s.fld[i].pos + s.fld[i].size)], 0x20);
    }
    EXPECT_TRUE(s.bound);
    EXPECT_EQ(ps.cpos, s.fld[0].pos) << "the cursor in the first field";
  }
}

TEST_F(Lxe, FieldCharactersGiveTheirAttributes) {
  struct {
    uint8_t ch;
    uint8_t attr;
  } const cases[] = {{0x6A, 0x4C}, {0x5A, 0x50}, {0x4A, 0x40}, {0x6D, 0x40}, {0x5F, 0x40}, {0xE0, 0x40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    SetUp();
    ASSERT_EQ(lay(cat({kHead, e("X "), run(3, c.ch)})), 0);
    EXPECT_EQ(ps.atr[static_cast<size_t>(lxe().fld[0].pos - 1)], c.attr);
    EXPECT_EQ(lxe().fld[0].ch, c.ch);
  }
  // A run of mixed field characters takes the kind of its last one.
  SetUp();
  ASSERT_EQ(lay(cat({kHead, Bytes{0x6D, 0x6D, 0x6A}})), 0);
  EXPECT_EQ(lxe().fld[0].size, 3);
  EXPECT_EQ(ps.atr[0], 0x4C);
}

TEST_F(Lxe, RecordsThatAreNoLdsRecordsAreRefused) {
  const Bytes cases[] = {
      {0xF5, 0xC3, 0x11, 0x40, 0x40, 0xC1},  // no 4C
      {0xF5, 0xC3, 0x4C, 0xE2},              // too short
      {0x4C, 0xE3, 0x00, 0xC1, 0x6D},        // TYPE other than E2
      {},
  };
  for (const Bytes& r : cases) {
    SetUp();
    ps.chr[5] = 0xC1;
    EXPECT_EQ(lxe_from_host(&ps, r.data(), static_cast<int>(r.size())), -1);
    EXPECT_EQ(ps.chr[5], 0xC1) << "a refused record leaves the screen";
  }
  // The first 4C anywhere starts the record, also after 3270 orders.
  SetUp();
  EXPECT_EQ(lay(cat({Bytes{0xF5, 0xC3, 0x11, 0x40, 0x40}, kHead, e("A "), run(2, 0x6D)})), 0);
  EXPECT_EQ(row(0), "A");
}

TEST_F(Lxe, NefByteGivesBellsAndAttributeLength) {
  // CTRL in EBCDIC: F0 ('0', bits 18 = 10) and 4D ('(' 28, bits 18 = 08).
  struct {
    uint8_t ctl, nef;
    int bells, atblen, hdr;
  } const cases[] = {
      {0x00, 0x00, 0, 0, 6},  {0xF0, 0xC3, 3, 0, 7},  {0xF0, 0x40, 0, 0, 7},  {0x4D, 0xC1, 1, 8, 7},
      {0x4D, 0xC9, 0, 72, 7}, {0x4D, 0xD1, 0, 80, 7}, {0x4D, 0xD9, 0, 144, 7}, {0x4D, 0x7C, 0, 0, 7},
      {0xF0, 0xC8, 8, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ctl) + " " + std::to_string(c.nef));
    SetUp();
    Bytes r{0x4C, 0xE2, c.ctl};
    if (c.ctl) r.push_back(c.nef);
    r.insert(r.end(), {0xC1, 0xC2, 0xC3, 0x6D, 0x6D});
    ASSERT_EQ(lay(r), 0);
    EXPECT_EQ(lxe().atblen, c.atblen);
    EXPECT_EQ(lxe().hdr_len, c.hdr);
    EXPECT_EQ(Bytes(lxe().hdr, lxe().hdr + lxe().hdr_len), Bytes(r.begin(), r.begin() + c.hdr));
    tps_space t;
    ASSERT_TRUE(t.alloc(24, 80));
    ASSERT_EQ(lxe_host2ps(&ps, &t.rec, t.capacity()), 0);
    EXPECT_EQ(t.rec.bell_count, c.bells);
  }
}

// A record without input fields gets one one-cell field at the start and
// is shown by the plain copy.
TEST_F(Lxe, RecordWithoutFieldsGetsOneCell) {
  ASSERT_EQ(lay(cat({kHead, e("NOTHING TO ENTER")})), 0);
  EXPECT_EQ(row(0), "NOTHING TO ENTER");
  ASSERT_EQ(lxe().nfld, 1);
  EXPECT_EQ(lxe().fld[0].pos, 1);
  EXPECT_EQ(lxe().fld[0].size, 1);
  EXPECT_FALSE(lxe().bound);
  tps_space t;
  ASSERT_TRUE(t.alloc(24, 80));
  EXPECT_EQ(lxe_host2ps(&ps, &t.rec, t.capacity()), -1);
}

TEST_F(Lxe, LayoutStopsAtTheLastCell) {
  // Pairs of a text row and a 20-cell field row: twelve pairs fill the 24
  // rows; nothing is laid out past them.
  Bytes r = kHead;
  for (int k = 0; k < 30; ++k) {
    const Bytes w = e(std::string(19, static_cast<char>('A' + k % 26)) + " ");
    r.insert(r.end(), w.begin(), w.end());
    r.insert(r.end(), 20, 0x6D);
  }
  ASSERT_EQ(lay(r), 0);
  EXPECT_EQ(lxe().nfld, 12);
  EXPECT_EQ(row(22), std::string(19, 'L'));
  EXPECT_EQ(lxe().fld[11].pos, 23 * 80 + 1);
  // Every cut of the record stays inside the space.
  for (size_t cut = 1; cut < r.size(); cut += 7) {
    SetUp();
    EXPECT_EQ(lxe_from_host(&ps, r.data(), static_cast<int>(cut)), cut < 3 ? -1 : 0);
  }
  // One stretch of text is cut at 256 bytes.
  SetUp();
  ASSERT_EQ(lay(cat({kHead, e(std::string(300, 'Q')), run(4, 0x6D)})), 0);
  EXPECT_EQ(row(11), std::string(20, 'Q'));
  EXPECT_EQ(row(12), std::string(16, 'Q'));
  ASSERT_EQ(lxe().nfld, 1);
  EXPECT_EQ(lxe().fld[0].pos, 12 * 80 + 16 + 1);
}

// A screen of three fields: AB / 3 numeric cells / 2 non-display cells.
struct LxeKeys : Lxe {
  uint8_t out[DS_BUF_MAX];
  int send = 0;
  void SetUp() override {
    Lxe::SetUp();
    ASSERT_EQ(lay(cat({kHead, e("NAME "), run(4, 0x6D), e(" QTY "), run(3, 0x5A), e(" PIN "), run(2, 0x6A)})), 0);
    ASSERT_EQ(lxe().nfld, 3);
  }
  int key(int aid, const std::string& data = "", bool scan = false) {
    Bytes d = e(data);
    return lxe_from_term(&ps, aid, d.data(), static_cast<int>(d.size()), scan, out, sizeof out, &send);
  }
};

TEST_F(LxeKeys, LocalKeysMoveBetweenFields) {
  struct {
    int from, aid, to;
  } const cases[] = {
      {0, KEY_TAB, 1},     {2, KEY_TAB, 0},      // after the last the first
      {2, KEY_BACKTAB, 0}, {1, KEY_BACKTAB, 0},  // down by one, then one more
      {0, KEY_BACKTAB, 1}, {1, KEY_HOME, 1},     {1, KEY_NOOP, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " aid " + std::to_string(c.aid));
    lxe().cur = c.from;
    EXPECT_EQ(key(c.aid), 0);
    EXPECT_EQ(send, 0);
    EXPECT_EQ(lxe().cur, c.to);
    EXPECT_EQ(ps.cpos, lxe().fld[c.to].pos);
  }
}

TEST_F(LxeKeys, EnterSendsTheHeaderAndEveryFieldsCells) {
  EXPECT_EQ(key(KEY_TAB, "AB"), 0);
  EXPECT_EQ(key(KEY_EOF), 0);  // clears the numeric field: nothing was typed there
  int n = key(AID_ENTER, "12");
  ASSERT_GT(n, 0);
  EXPECT_EQ(send, 1);
  const Bytes want = cat({Bytes{0x7D, 0x40, 0xD2, 0x11, 0x40, 0xC1}, kHead, e("NAM"), e("AB  "), e("12 "), e("  ")});
  EXPECT_EQ(Bytes(out, out + n), want);
  EXPECT_EQ(ps.atr[static_cast<size_t>(lxe().fld[1].pos - 1)] & FA_MDT, FA_MDT);
  // A scan is framed by C0 and D0 inside the field.
  lxe().cur = 0;
  n = key(AID_ENTER, "X", true);
  EXPECT_EQ(Bytes(out + 12, out + 16), (Bytes{0xC0, ebc_a2e('X'), 0xD0, 0x40}));
  // The caller's buffer bounds the reply.
  const Bytes d = e("Z");
  EXPECT_EQ(lxe_from_term(&ps, AID_ENTER, d.data(), 1, false, out, 8, &send), 8);
}

TEST_F(LxeKeys, RefusalsFallBackToThe3270Writer) {
  ps.state = LU_SSCP;
  EXPECT_EQ(key(AID_ENTER), -1);
  ps.state = LU_PLU;
  lxe().nfld = 0;
  EXPECT_EQ(key(AID_ENTER), -1);
}

TEST_F(LxeKeys, TerminalCopyShowsFieldsAndTheCurrentFieldsFlags) {
  tps_space t;
  ASSERT_TRUE(t.alloc(24, 80));
  struct {
    int cur;
    int row, col, size, flags;
  } const cases[] = {{0, 1, 7, 4, 1}, {1, 1, 16, 3, 1 | 64}, {2, 2, 6, 2, 0}};
  for (const auto& c : cases) {
    lxe().cur = c.cur;
    ASSERT_EQ(lxe_host2ps(&ps, &t.rec, t.capacity()), 0);
    const tps_field& f = t.rec.fields[0];
    EXPECT_EQ(f.row, c.row);
    EXPECT_EQ(f.col, c.col);
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.flags, c.flags);
  }
  const std::string r0(reinterpret_cast<const char*>(t.text.data()), 20);
  EXPECT_EQ(r0, " NAME ____ QTY ___  ") << "unprotected empty cells as underscores";
  const std::string r1(reinterpret_cast<const char*>(t.text.data()) + 80, 8);
  EXPECT_EQ(r1, " PIN __ ");
  key(AID_ENTER, "9");  // into the non-display field
  ASSERT_EQ(lxe_host2ps(&ps, &t.rec, t.capacity()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.text.data()) + 85, 2), "__") << "non-display stays hidden";
  ps.state = LU_SSCP;
  EXPECT_EQ(lxe_host2ps(&ps, &t.rec, t.capacity()), -1);
}

TEST(LxeTest, BackslashInTheFourCellsAfterTheField) {
  struct {
    int at;  // offset of the backslash after the field's end (-1 none)
    int want;
  } const cases[] = {{0, 1}, {3, 1}, {4, 0}, {-1, 0}, {-2, 0}};
  for (const auto& c : cases) {
    tps_space t;
    ASSERT_TRUE(t.alloc(24, 80));
    std::fill(t.text.begin(), t.text.end(), ' ');
    t.rec.field_count = 1;
    t.rec.fields[0] = {3, 11, 5, 1};  // cells 170..174
    if (c.at != -1) t.text[static_cast<size_t>(175 + c.at)] = '\\';
    EXPECT_EQ(lxe_test(&t.rec, t.capacity(), nullptr), c.want) << c.at;
  }
  // A field at the end of the space: nothing past it is read.
  tps_space t;
  ASSERT_TRUE(t.alloc(24, 80));
  t.rec.field_count = 1;
  t.rec.fields[0] = {24, 78, 3, 1};
  EXPECT_EQ(lxe_test(&t.rec, t.capacity(), nullptr), 0);
}

// Arbitrary records, keys and copies: nothing is read or written outside
// the space (run under the sanitizers in the asan build).
TEST(LxeFuzz, ArbitraryRecordsAndKeys) {
  std::mt19937 rng(2025);
  const uint8_t interesting[] = {0x4C, 0xE2, 0x6A, 0x4A, 0x5A, 0x6D, 0x5F, 0xE0, 0x40, 0x4F, 0xC1, 0xF0, 0x4D, 0x00};
  host_ps ps;
  tps_space t;
  ASSERT_TRUE(t.alloc(24, 80));
  uint8_t out[DS_BUF_MAX];
  for (int round = 0; round < 3000; ++round) {
    s3270_reset();
    ps_alloc(&ps);
    ps.state = LU_PLU;
    Bytes r(rng() % 1200);
    for (uint8_t& b : r) b = rng() % 3 ? interesting[rng() % sizeof interesting] : static_cast<uint8_t>(rng());
    if (!r.empty() && rng() % 2) r[0] = 0x4C;
    if (r.size() > 1 && rng() % 2) r[1] = 0xE2;
    lxe_from_host(&ps, r.data(), static_cast<int>(r.size()));
    for (int k = 0; k < 4; ++k) {
      Bytes d(rng() % 40);
      for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
      int send = 0;
      const int n = lxe_from_term(&ps, static_cast<int>(rng() % 8 ? rng() % 8 : 0x7D), d.data(),
                                  static_cast<int>(d.size()), rng() % 2, out, static_cast<int>(rng() % sizeof out), &send);
      ASSERT_LE(n, static_cast<int>(sizeof out));
      lxe_host2ps(&ps, &t.rec, t.capacity());
      lxe_test(&t.rec, t.capacity(), &ps);
    }
  }
}

}  // namespace
