// Screen-update generator: the exact frames of the documented cases (empty
// update, clear, join across 10 but not 11 cells, reverse stretches never
// joined, 90-character chunks, run-length coding, bell and get-field order,
// input mode 2 for one command, default text), the mended cases (no field,
// field outside the space, reverse blanks, small output), the escape form,
// and a property test: random pairs of screens, the frames applied to a
// reference terminal screen give exactly the new screen, without full redraws.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "stp.h"
#include "tip.h"
#include "tip_screen_model.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes B(std::initializer_list<int> v) {
  bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}
bytes S(const std::string& s) { return bytes(s.begin(), s.end()); }
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A presentation space that owns its buffers.
struct space {
  std::vector<uint8_t> t, a;
  tps_rec r;
  space(int rows, int cols) {
    t.assign(static_cast<size_t>(rows * cols + 2), ' ');
    a.assign(static_cast<size_t>(rows * cols + 2), 0);
    r.text = t.data();
    r.attrs = a.data();
    r.size = static_cast<int16_t>(rows * cols);
    r.rows = static_cast<int16_t>(rows);
    r.cols = static_cast<int16_t>(cols);
  }
  space(const space&) = delete;
  space& operator=(const space&) = delete;
  void put(int row, int col, const std::string& s, uint8_t attr = 0) {
    size_t p = static_cast<size_t>((row - 1) * r.cols + col - 1);
    for (size_t i = 0; i < s.size(); ++i) {
      t[p + i] = static_cast<uint8_t>(s[i]);
      a[p + i] = attr;
    }
  }
  void copy_from(const space& o) {
    t = o.t;
    a = o.a;
    r.text = t.data();
    r.attrs = a.data();
  }
  void field(int idx, int row, int col, int size, int flags) {
    r.fields[idx] = {static_cast<int16_t>(row), static_cast<int16_t>(col), static_cast<int16_t>(size),
                     static_cast<int16_t>(flags)};
    if (r.field_count <= idx) r.field_count = static_cast<int16_t>(idx + 1);
  }
};

struct StpTest : ::testing::Test {
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    tip_reset_state();
    tip_set_mode(5);
    tip_set_rev(200);
    stp_set_debug(0);
    stp_set_atrmode(0);
    stp_set_atrmask(0);
    stp_set_dfltd(0);
  }
  static bytes gen(space& n, space& shown, int with_field = 0) {
    bytes out(STP_OUT_MAX);
    int k = stp_gen(&n.r, &shown.r, out.data(), out.size(), with_field);
    EXPECT_GE(k, 0);
    out.resize(static_cast<size_t>(k < 0 ? 0 : k));
    return out;
  }
};

TEST_F(StpTest, EqualSpacesGiveNothing) {
  space n(8, 20), o(8, 20);
  n.put(2, 3, "HELLO");
  o.put(2, 3, "HELLO");
  EXPECT_TRUE(gen(n, o).empty());
}

TEST_F(StpTest, BlankScreenAfterTextIsOneClear) {
  space n(8, 20), o(8, 20);
  o.put(1, 1, "MENU");
  o.put(5, 4, "OPTION");
  EXPECT_EQ(gen(n, o), B({'C', 0}));
  EXPECT_EQ(o.t, n.t);
  // Blank again: nothing changed, no clear.
  EXPECT_TRUE(gen(n, o).empty());
}

TEST_F(StpTest, JoinAcrossTenButNotElevenCells) {
  struct row {
    int gap;
    bytes expect;
  };
  const std::vector<row> cases = {
      {10, B({'P', 18, 1, 1}) + S("ABC          DEF")},
      {11, B({'P', 5, 1, 1}) + S("ABC") + B({'P', 5, 1, 15}) + S("DEF")},
      {0, B({'P', 8, 1, 1}) + S("ABCDEF")},
  };
  for (const auto& c : cases) {
    space n(8, 40), o(8, 40);
    n.put(1, 1, "ABC");
    n.put(1, 4 + c.gap, "DEF");
    EXPECT_EQ(gen(n, o), c.expect) << "gap " << c.gap;
  }
}

TEST_F(StpTest, ReverseStretchIsNeverJoined) {
  stp_set_atrmode(2);
  stp_set_atrmask(8);
  space n(8, 40), o(8, 40);
  n.put(1, 1, "ABC", 2);
  n.put(1, 5, "DEF", 2);
  EXPECT_EQ(gen(n, o), B({'P', 5, 0x41, 1}) + S("ABC") + B({'P', 5, 0x41, 5}) + S("DEF"));

  // A plain stretch is not joined across unchanged cells shown in reverse.
  space n2(8, 40), o2(8, 40);
  n2.put(2, 4, "    ", 2);
  o2.copy_from(n2);
  n2.put(2, 1, "AB");
  n2.put(2, 8, "CD");
  EXPECT_EQ(gen(n2, o2), B({'P', 4, 2, 1}) + S("AB") + B({'P', 4, 2, 8}) + S("CD"));

  // The second mask gives bit 0x80, both give 0xC0.
  space n3(8, 40), o3(8, 40);
  n3.put(3, 1, "X", 8);
  n3.put(3, 3, "Y", 10);
  EXPECT_EQ(gen(n3, o3), B({'P', 3, 0x83, 1, 'X', 'P', 3, 0xC3, 3, 'Y'}));
  // Put-text flags of the TIP state are back to none.
  EXPECT_EQ(tip_get_state().attr1, 0);
  EXPECT_EQ(tip_get_state().attr2, 0);
}

TEST_F(StpTest, AttributeOnlyChangeIsSentUnlessMasksAreZero) {
  space n(8, 20), o(8, 20);
  n.put(1, 1, "AB", 2);
  o.put(1, 1, "AB", 0);
  EXPECT_TRUE(gen(n, o).empty());  // masks 0: attributes take no part
  EXPECT_EQ(o.a[0], 0);
  stp_set_atrmode(2);
  EXPECT_EQ(gen(n, o), B({'P', 4, 0x41, 1, 'A', 'B'}));
  EXPECT_EQ(o.a[0], 2);
}

TEST_F(StpTest, LongStretchGoesInChunksOfNinety) {
  space n(8, 40), o(8, 40);
  std::string s;
  for (int i = 0; i < 200; ++i) s += static_cast<char>('A' + i % 26);
  n.put(1, 11, s);
  bytes out = gen(n, o);
  bytes expect = B({'P', 92, 1, 11}) + S(s.substr(0, 90)) + B({'P', 92, 3, 21}) + S(s.substr(90, 90)) +
                 B({'P', 22, 5, 31}) + S(s.substr(180));
  EXPECT_EQ(out, expect);
}

TEST_F(StpTest, RunLengthCodingFromLevel273) {
  space n(8, 20), o(8, 20);
  n.put(2, 1, std::string(20, '-'));
  tip_set_rev(272);
  space o2(8, 20);
  EXPECT_EQ(gen(n, o2), B({'P', 22, 2, 1}) + S(std::string(20, '-')));
  tip_set_rev(273);
  EXPECT_EQ(gen(n, o), B({'P', 5, 2, 1, 0xFF, 20, '-'}));
  // Short runs travel plain; a 0xFF character is escaped.
  space n3(8, 20), o3(8, 20);
  n3.put(3, 1, "AAAxB");
  n3.t[2 * 20 + 3] = 0xFF;
  EXPECT_EQ(gen(n3, o3), B({'P', 9, 3, 1, 'A', 'A', 'A', 0xFF, 1, 0xFF, 'B'}));
}

TEST_F(StpTest, FieldCommandsByFlags) {
  tip_set_form(0);
  tip_set_inmode(1);
  tip_set_aekey(0, nullptr);  // auto-enter off: +2
  struct row {
    int flags;
    int dfltd;
    bytes expect;
  };
  // inmode 1: 16; auto-enter off: +2 (with or without echo); no echo: +1;
  // mode 2 for flag 4: 32.
  const std::vector<row> cases = {
      {0, 0, B({'G', 4, 3, 2, 5, 1 + 2 + 16})},
      {4, 0, B({'G', 4, 3, 2, 5, 1 + 2 + 32})},
      {2, 0, B({'G', 4, 3, 2, 5, 16 + 2})},
      {2 | 4, 0, B({'G', 4, 3, 2, 5, 32 + 2})},
      {2 | 16, 0, B({'G', 5, 3, 2, 5, 0x80 | 18, 4})},
      {2, 1, B({'G', 9, 3, 2, 5, 18}) + S("AB CD")},
      {2 | 16, 1, B({'G', 10, 3, 2, 5, 0x80 | 18, 4}) + S("AB CD")},
  };
  for (const auto& c : cases) {
    stp_set_dfltd(c.dfltd);
    space n(8, 20), o(8, 20);
    n.put(3, 2, "AB\x01" "CD");
    o.copy_from(n);
    n.field(0, 3, 2, 5, c.flags);
    EXPECT_EQ(gen(n, o, 1), c.expect) << "flags " << c.flags << " dfltd " << c.dfltd;
    EXPECT_EQ(tip_get_state().inmode, 1) << "input mode restored";
    EXPECT_EQ(o.r.cur_field, 0);
    EXPECT_EQ(o.r.field_count, 1);
    EXPECT_EQ(o.r.fields[0].size, 5);
  }
}

TEST_F(StpTest, BellComesAfterTextAndBeforeField) {
  space n(8, 20), o(8, 20);
  n.put(1, 1, "HI");
  n.r.bell_count = 2;
  n.field(0, 2, 1, 4, 2);
  tip_set_aekey(1, "ENTER");
  EXPECT_EQ(gen(n, o, 1), B({'P', 4, 1, 1, 'H', 'I', 'B', 1, 2, 'G', 4, 2, 1, 4, 0}));
  EXPECT_EQ(n.r.bell_count, 2);  // left for the owner
  // From level 202 the bell sits between two sound commands.
  tip_set_rev(202);
  space o2(8, 20);
  o2.copy_from(n);
  EXPECT_EQ(gen(n, o2), B({'Z', 2, 'H', '1', 'B', 1, 2, 'Z', 2, 'H', '0'}));
}

TEST_F(StpTest, BellCountBeyondTheBellCommandIsCapped) {
  // A host that rings more often than one bell command can carry still gets
  // its screen and field: the rings are capped at the command's largest count.
  struct row {
    int mode, bells;
    bytes bell;
  };
  const std::vector<row> cases = {
      {5, 255, B({'B', 1, 255})},
      {5, 300, B({'B', 1, 255})},
      {3, 32000, B({'B', 1, 255})},
      {0, 150, S("\x1b" "B99")},
  };
  for (const auto& c : cases) {
    reset();
    tip_set_mode(c.mode);
    tip_set_aekey(1, "ENTER");
    space n(8, 20), o(8, 20);
    n.put(1, 1, "HI");
    n.r.bell_count = static_cast<int16_t>(c.bells);
    n.field(0, 2, 1, 4, 2);
    bytes put = c.mode == 0 ? S("\x1b" "D0101002HI") : B({'P', 4, 1, 1, 'H', 'I'});
    bytes get = c.mode == 0 ? S("\x1b" "I0201004") : B({'G', 4, 2, 1, 4, 0});
    EXPECT_EQ(gen(n, o, 1), put + c.bell + get) << c.bells;
  }
}

TEST_F(StpTest, MissingCurrentFieldAsksForNothing) {
  space n(8, 20), o(8, 20);
  for (int cur : {-1, 0, 1, 30}) {
    n.r.field_count = 0;
    if (cur == 1) n.field(0, 1, 1, 3, 2);  // one field, current is the second
    n.r.cur_field = static_cast<int16_t>(cur);
    EXPECT_TRUE(gen(n, o, 1).empty()) << cur;
    EXPECT_EQ(o.r.cur_field, cur);
  }
}

TEST_F(StpTest, DefaultTextReadOnlyInsideTheSpace) {
  stp_set_dfltd(1);
  space n(2, 10), o(2, 10);
  n.put(2, 7, "WXYZ");
  o.copy_from(n);
  n.field(0, 2, 7, 30, 2);  // runs 26 cells past the end
  EXPECT_EQ(gen(n, o, 1), B({'G', 34, 2, 7, 30, 2}) + S("WXYZ") + S(std::string(26, ' ')));
  n.field(0, 2, 7, 30, 2 | 16);
  EXPECT_EQ(gen(n, o, 1), B({'G', 9, 2, 7, 30, 0x82, 4}) + S("WXYZ"));
  n.field(0, 2, 10, 5, 2);  // the last cell
  EXPECT_EQ(gen(n, o, 1), B({'G', 9, 2, 10, 5, 2}) + S("Z    "));
}

TEST_F(StpTest, UnknownShownTextForcesFullRepaint) {
  space n(4, 10), o(4, 10);
  n.put(1, 1, "ONE");
  n.put(4, 1, "FOUR");
  o.copy_from(n);
  stp_invalidate(&o.r);
  tip_screen_model term(4, 10, 200);
  bytes out = gen(n, o);
  term.apply(out.data(), out.size());
  ASSERT_EQ(term.error, "");
  EXPECT_EQ(term.written.size(), 40u);  // every cell, blanks included
  EXPECT_EQ(o.t, n.t);
}

TEST_F(StpTest, ReverseBlanksArePaintedNotCleared) {
  stp_set_atrmode(2);
  space n(4, 10), o(4, 10);
  o.put(1, 1, "TEXT");
  n.put(2, 3, "     ", 2);  // an empty reverse-image field on a blank screen
  bytes out = gen(n, o);
  // The plain stretch is joined up to the reverse one (8 unchanged cells
  // between), which goes out on its own with bit 0x40.
  EXPECT_EQ(out, B({'P', 14, 1, 1}) + S(std::string(12, ' ')) + B({'P', 7, 0x42, 3}) + S("     "));
  tip_screen_model term(4, 10, 200);
  term.apply(out.data(), out.size());
  EXPECT_EQ(term.cls[12], 1);
}

TEST_F(StpTest, OutputTooSmallFailsAndForcesRepaint) {
  space n(4, 10), o(4, 10);
  n.put(1, 1, "ABCDEFGHIJ");
  uint8_t out[8];
  EXPECT_EQ(stp_gen(&n.r, &o.r, out, sizeof out, 0), -1);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(o.t[static_cast<size_t>(i)], TPS_UNKNOWN);
  bytes full = gen(n, o);
  EXPECT_EQ(full.size(), 44u);  // the whole screen again: 4 + 40
}

TEST_F(StpTest, UnusableSpacesAreRefused) {
  space n(4, 10), o(4, 10), small(2, 10);
  uint8_t out[64];
  EXPECT_EQ(stp_gen(&n.r, &small.r, out, sizeof out, 0), -1);
  n.r.size = TPS_MAX_CELLS + 1;
  EXPECT_EQ(stp_gen(&n.r, &o.r, out, sizeof out, 0), -1);
  n.r.size = 41;  // above rows x cols
  EXPECT_EQ(stp_gen(&n.r, &o.r, out, sizeof out, 0), -1);
}

TEST_F(StpTest, EscapeFormInModeZero) {
  tip_set_mode(0);
  space n(4, 10), o(4, 10);
  n.put(2, 3, "ABC");
  n.field(0, 3, 1, 4, 2);
  EXPECT_EQ(gen(n, o, 1), S("\x1b" "D0203003ABC") + S("\x1b" "I0301004"));
  space z(4, 10);
  EXPECT_EQ(gen(z, o), S("\x1b" "C00"));
}

// ---- property test -------------------------------------------------------------

struct geometry {
  int rows, cols;
};

uint8_t random_char(std::mt19937& rng) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef0123456789 .,:-=*/_";
  int r = static_cast<int>(rng() % 100);
  if (r < 30) return ' ';
  if (r < 35) return static_cast<uint8_t>(0x80 + rng() % 0x7F);  // 0x80..0xFE
  return static_cast<uint8_t>(alphabet[rng() % std::strlen(alphabet)]);
}

void fill_random(space& s, std::mt19937& rng, const std::vector<uint8_t>& attrs) {
  int size = s.r.size;
  int p = 0;
  while (p < size) {
    int run = 1 + static_cast<int>(rng() % 30);
    uint8_t a = attrs[rng() % attrs.size()];
    bool repeat = rng() % 5 == 0;
    uint8_t rc = random_char(rng);
    for (int k = 0; k < run && p < size; ++k, ++p) {
      s.t[static_cast<size_t>(p)] = repeat ? rc : random_char(rng);
      s.a[static_cast<size_t>(p)] = a;
    }
  }
}

void mutate(space& s, std::mt19937& rng, const std::vector<uint8_t>& attrs) {
  switch (rng() % 6) {
    case 0:  // unchanged
      return;
    case 1:  // all blank
      std::fill(s.t.begin(), s.t.begin() + s.r.size, ' ');
      std::fill(s.a.begin(), s.a.begin() + s.r.size, 0);
      return;
    case 2:
      fill_random(s, rng, attrs);
      return;
    default: {  // a few local edits
      int edits = 1 + static_cast<int>(rng() % 12);
      for (int e = 0; e < edits; ++e) {
        int at = static_cast<int>(rng() % static_cast<unsigned>(s.r.size));
        int len = 1 + static_cast<int>(rng() % 40);
        uint8_t a = attrs[rng() % attrs.size()];
        bool attr_only = rng() % 4 == 0;
        for (int k = at; k < at + len && k < s.r.size; ++k) {
          if (!attr_only) s.t[static_cast<size_t>(k)] = random_char(rng);
          s.a[static_cast<size_t>(k)] = a;
        }
      }
    }
  }
}

int display_class(uint8_t a, int m1, int m2) { return ((a & m1) ? 1 : 0) | ((a & m2) ? 2 : 0); }

TEST_F(StpTest, PropertyFramesGiveExactlyTheNewScreen) {
  std::mt19937 rng(20240611);
  const std::vector<geometry> geos = {{8, 20}, {16, 20}, {24, 80}, {25, 80}, {1, 1}, {3, 100}};
  struct masks {
    int m1, m2;
  };
  const std::vector<masks> mask_sets = {{0, 0}, {2, 8}, {16, 8}, {34, 16}};
  for (int iter = 0; iter < 600; ++iter) {
    const geometry g = geos[rng() % geos.size()];
    const masks mk = mask_sets[rng() % mask_sets.size()];
    const int rev = std::vector<int>{200, 272, 273, 782}[rng() % 4];
    reset();
    tip_set_mode(rng() % 2 ? 5 : 3);
    tip_set_rev(rev);
    stp_set_atrmode(mk.m1);
    stp_set_atrmask(mk.m2);
    stp_set_dfltd(static_cast<int>(rng() % 2));
    std::vector<uint8_t> attrs = {0, 0, 0, 1, 2, 8, 16, 32, 34, 10};

    space old_s(g.rows, g.cols), new_s(g.rows, g.cols), shown(g.rows, g.cols);
    fill_random(old_s, rng, attrs);
    if (rng() % 8 == 0) {
      std::fill(old_s.t.begin(), old_s.t.begin() + old_s.r.size, ' ');
    }
    new_s.copy_from(old_s);
    mutate(new_s, rng, attrs);
    const bool with_field = rng() % 2;
    if (with_field) {
      int p = static_cast<int>(rng() % static_cast<unsigned>(g.rows * g.cols));
      new_s.field(0, p / g.cols + 1, p % g.cols + 1, 1 + static_cast<int>(rng() % 20),
                  static_cast<int>(rng() % 32));
    }
    new_s.r.bell_count = static_cast<int16_t>(rng() % 4 == 0 ? 1 + rng() % 3 : 0);

    // The terminal starts with unknown contents; a repaint shows the old screen.
    tip_screen_model term(g.rows, g.cols, rev);
    for (auto& c : term.chars) c = static_cast<uint8_t>('a' + rng() % 26);
    stp_invalidate(&shown.r);
    bytes first = gen(old_s, shown);
    term.apply(first.data(), first.size());
    ASSERT_EQ(term.error, "") << iter;

    tip_screen_model after = term;
    after.written.clear();
    after.put_lengths.clear();
    after.order.clear();
    after.bells = 0;
    bytes out = gen(new_s, shown, with_field);
    after.apply(out.data(), out.size());
    ASSERT_EQ(after.error, "") << iter;

    const int size = g.rows * g.cols;
    std::vector<bool> changed(static_cast<size_t>(size));
    bool any_change = false;
    for (int p = 0; p < size; ++p) {
      size_t u = static_cast<size_t>(p);
      ASSERT_EQ(after.chars[u], new_s.t[u]) << "iter " << iter << " cell " << p;
      ASSERT_EQ(after.cls[u], display_class(new_s.a[u], mk.m1, mk.m2)) << "iter " << iter << " cell " << p;
      ASSERT_EQ(shown.t[u], new_s.t[u]);
      ASSERT_EQ(shown.a[u], (mk.m1 | mk.m2) ? new_s.a[u] : 0);
      changed[u] = old_s.t[u] != new_s.t[u] || ((mk.m1 | mk.m2) && old_s.a[u] != new_s.a[u]);
      any_change = any_change || changed[u];
    }
    // No redraw: an unchanged cell is sent again only inside a gap of at
    // most 10 cells between changed ones; chunks hold at most 90 characters.
    for (int p : after.written) {
      if (changed[static_cast<size_t>(p)]) continue;
      int l = p, r = p;
      while (l >= 0 && !changed[static_cast<size_t>(l)]) --l;
      while (r < size && !changed[static_cast<size_t>(r)]) ++r;
      ASSERT_TRUE(l >= 0 && r < size && r - l - 1 <= STP_JOIN_GAP) << "iter " << iter << " cell " << p;
    }
    for (int n : after.put_lengths) ASSERT_LE(n, STP_CHUNK);
    if (!any_change && !with_field && new_s.r.bell_count == 0) {
      ASSERT_TRUE(out.empty()) << iter;
    }
    ASSERT_EQ(after.bells, new_s.r.bell_count);
    if (with_field) {
      ASSERT_EQ(after.gets.size(), 1u) << iter;
      EXPECT_EQ(after.gets[0].row, new_s.r.fields[0].row);
      EXPECT_EQ(after.gets[0].col, new_s.r.fields[0].col);
      ASSERT_EQ(after.order.back(), 'G');
    } else {
      ASSERT_TRUE(after.gets.empty());
    }
  }
}

}  // namespace
