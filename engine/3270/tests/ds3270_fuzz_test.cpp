// Arbitrary host records into p_ods3270 and arbitrary keys and typed data
// into p_ids3270, with the field table rebuilt after each, run under the
// sanitizers: every reply and every inbound stays inside its 4 KB buffer and
// the cursor, the buffer address and the field table inside the space. And
// random fields around the end and the start of the buffer, checked against
// a plain walk of the planes (field table, Read Modified, Erase All
// Unprotected).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ds3270.h"

namespace {

void check_space(const host_ps& ps) {
  ASSERT_GE(ps.cpos, 0);
  ASSERT_LT(ps.cpos, ps.pmax);
  ASSERT_GE(ps.bpos, 0);
  ASSERT_LE(ps.bpos, ps.pmax);  // unformatted text may rest just past the last cell
  ASSERT_GE(ps.fmax, 0);
  ASSERT_LE(ps.fmax, PS_FIELDS + 1);
  for (int i = 0; i < ps.fmax; ++i) {
    ASSERT_GE(ps.fld[i].pos, 0);
    ASSERT_LT(ps.fld[i].pos, ps.pmax);
  }
  for (int i = ps.pmax; i < ps.pmax + PS_SPARE; ++i) {
    ASSERT_EQ(ps.chr[i], 0) << "spare byte " << i << " written";
    ASSERT_EQ(ps.atr[i], 0) << "spare byte " << i << " written";
  }
}

// Bytes that are mostly orders and commands, so that the walk reaches deep.
std::vector<uint8_t> record(std::mt19937& rng) {
  static const uint8_t kPieces[] = {0xF1, 0xF5, 0x7E, 0x6F, 0xF2, 0xF6, 0x6E, 0xF3, 0x01, 0x05, 0x0D, 0x1D,
                                    0x29, 0x11, 0x28, 0x2C, 0x13, 0x05, 0x3C, 0x12, 0x08, 0x15, 0xC0, 0x40,
                                    0x5D, 0x7F, 0x07, 0x80, 0xFF, 0x00, 0x41, 0x60};
  std::vector<uint8_t> b(rng() % 400);
  for (auto& x : b) x = rng() % 3 ? kPieces[rng() % sizeof kPieces] : static_cast<uint8_t>(rng());
  return b;
}

TEST(DataStreamFuzz, RecordsAndKeys) {
  std::mt19937 rng(3270);
  static host_ps ps;
  static uint8_t reply[DS_BUF_MAX];
  static uint8_t out[DS_BUF_MAX];
  for (int round = 0; round < 4; ++round) {
    ds_reset_module();
    ds_set_allmdt(round & 1);
    ds_set_nullok(round >> 1);
    ps_alloc(&ps);
    for (int iter = 0; iter < 6000; ++iter) {
      std::vector<uint8_t> r = record(rng);
      if (rng() % 8 == 0) r.assign(rng() % 3000, static_cast<uint8_t>(rng()));  // long text
      int n = p_ods3270(&ps, r.empty() ? nullptr : r.data(), static_cast<int>(r.size()), reply);
      ASSERT_LE(n, DS_BUF_MAX);
      ASSERT_GE(n, -1);
      int st = ds_status();
      ASSERT_TRUE(st == 0 || st == DS_SENSE_FUNC || st == DS_SENSE_PARAM);
      p_setupf(&ps);
      check_space(ps);
      if (rng() % 3 == 0) {
        static const int kKeys[] = {0x7D, 0x6D, 0x6C, 0x6E, 0x6B, 0xF0, 0xF1, 0x7A, 0xC9, 0x4C,
                                    1,    2,    3,    4,    5,    6,    0x99, 0};
        int key = kKeys[rng() % (sizeof kKeys / sizeof kKeys[0])];
        std::vector<uint8_t> typed(rng() % 5 == 0 ? rng() % 5000 : rng() % 30);
        for (auto& x : typed) x = static_cast<uint8_t>(rng());
        int send = -1;
        int k = p_ids3270(&ps, key, typed.data(), static_cast<int>(typed.size()), out, &send);
        ASSERT_GE(k, 0);
        ASSERT_LE(k, DS_BUF_MAX);
        ASSERT_TRUE(send == 0 || send == 1);
        p_setupf(&ps);
        check_space(ps);
        int f = fld_next(&ps), b = fld_prev(&ps);
        ASSERT_TRUE(f >= 0 && f < ps.pmax && b >= 0 && b < ps.pmax);
      }
    }
  }
}

// Fields placed at random around the end and the start of the buffer by
// Erase/Write records, each checked against a plain walk of the planes: the
// field table removes only an input field's attribute that has no cell
// after it, every entry starts on its field's first cell and stays inside
// the field, Read Modified sends every modified field's characters (on from
// cell 0 for a field that runs past the last cell), and Erase All
// Unprotected clears exactly the input fields' cells.
TEST(DataStreamFuzz, FieldsAroundTheBufferEnd) {
  std::mt19937 rng(1918);
  static host_ps ps;
  static uint8_t reply[DS_BUF_MAX];
  static const uint8_t kAttrs[] = {0x40, 0x41, 0xC1, 0x4C, 0x4D, 0x50, 0xD1, 0x60, 0x61, 0xE1, 0x6C, 0xF0};
  auto put_ba = [](std::vector<uint8_t>& r, int pos) {
    uint8_t a[2];
    encode_ba("12", pos, a);
    r.insert(r.end(), {0x11, a[0], a[1]});
  };
  for (int iter = 0; iter < 5000; ++iter) {
    ds_reset_module();
    ps_alloc(&ps);
    const int pm = ps.pmax;
    // Cells near the end or the start, now and then anywhere.
    auto cell = [&]() -> int {
      switch (rng() % 5) {
        case 0: case 1: return pm - 1 - static_cast<int>(rng() % 6);
        case 2: case 3: return static_cast<int>(rng() % 6);
        default: return static_cast<int>(rng() % static_cast<unsigned>(pm));
      }
    };
    std::vector<uint8_t> r{0xF5, 0xC3};
    for (int k = 1 + static_cast<int>(rng() % 5); k > 0; --k) {
      put_ba(r, cell());
      r.insert(r.end(), {0x1D, kAttrs[rng() % sizeof kAttrs]});
      for (int t = static_cast<int>(rng() % 4); t > 0; --t) r.push_back(static_cast<uint8_t>(0xC1 + rng() % 9));
    }
    put_ba(r, cell());
    r.push_back(0x13);
    ASSERT_EQ(p_ods3270(&ps, r.data(), static_cast<int>(r.size()), reply), 0);
    const std::vector<uint8_t> before(ps.atr.begin(), ps.atr.begin() + pm);
    p_setupf(&ps);
    std::string rec;
    for (uint8_t b : r) {
      char h[4];
      std::snprintf(h, sizeof h, "%02X ", b);
      rec += h;
    }
    SCOPED_TRACE("record " + rec);
    for (int p = 0; p < pm; ++p) {
      if (before[p] == ps.atr[p]) continue;
      ASSERT_EQ(ps.atr[p], 0) << "attribute at " << p << " changed";
      ASSERT_FALSE(before[p] & FA_PROTECTED) << "protected attribute at " << p << " removed";
      ASSERT_NE(before[(p + 1) % pm], 0) << "attribute at " << p << " removed, its field has a cell";
    }
    int in_last = 0;
    const int fields = ds_input_fields(&ps, &in_last);
    for (int i = 0; i < fields; ++i) {
      const ds_field& f = ps.fld[i];
      const int a = (f.pos + pm - 1) % pm;
      ASSERT_NE(ps.atr[a], 0) << "entry " << i << " does not start after an attribute";
      ASSERT_EQ(ps.atr[a], f.attr);
      ASSERT_GE(f.len, 1);
      ASSERT_LE(f.pos + f.len, pm);
      for (int p = f.pos; p < f.pos + f.len; ++p) ASSERT_EQ(ps.atr[p], 0) << "entry " << i << " covers an attribute";
    }
    // Read Modified: every modified field from its first cell to the next
    // attribute, wrapping, nulls left out.
    std::vector<uint8_t> want{AID_NONE};
    uint8_t ba[2];
    encode_ba("12", ps.cpos, ba);
    want.insert(want.end(), ba, ba + 2);
    for (int a = 0; a < pm; ++a) {
      if (!(ps.atr[a] & FA_MDT)) continue;
      encode_ba("12", (a + 1) % pm, ba);
      want.insert(want.end(), {0x11, ba[0], ba[1]});
      for (int p = (a + 1) % pm; p != a && !ps.atr[p]; p = (p + 1) % pm)
        if (ps.chr[p]) want.push_back(ps.chr[p]);
    }
    uint8_t rm = 0xF6;
    const int n = p_ods3270(&ps, &rm, 1, reply);
    ASSERT_EQ(std::vector<uint8_t>(reply, reply + n), want);
    // Erase All Unprotected.
    std::vector<uint8_t> chr(ps.chr.begin(), ps.chr.begin() + pm);
    const std::vector<uint8_t> atr(ps.atr.begin(), ps.atr.begin() + pm);
    int first = -1;
    // A screen without attributes is one input field.
    if (std::all_of(atr.begin(), atr.end(), [](uint8_t b) { return b == 0; })) chr.assign(chr.size(), 0);
    for (int a = 0; a < pm; ++a) {
      if (!atr[a] || (atr[a] & FA_PROTECTED)) continue;
      if (first < 0) first = (a + 1) % pm;
      for (int p = (a + 1) % pm; p != a && !atr[p]; p = (p + 1) % pm) chr[p] = 0;
    }
    uint8_t eau = 0x6F;
    p_ods3270(&ps, &eau, 1, reply);
    ASSERT_EQ(std::vector<uint8_t>(ps.chr.begin(), ps.chr.begin() + pm), chr);
    ASSERT_EQ(ps.cpos, first < 0 ? 0 : first);
    for (int a = 0; a < pm; ++a)
      ASSERT_EQ(ps.atr[a], atr[a] && !(atr[a] & FA_PROTECTED) ? atr[a] & ~FA_MDT : atr[a]) << "attribute at " << a;
  }
}

TEST(DataStreamFuzz, AddressesRoundTrip) {
  for (int b1 = 0; b1 < 256; ++b1)
    for (int b2 = 0; b2 < 256; ++b2) {
      int p = DECODE_BA(static_cast<uint8_t>(b1), static_cast<uint8_t>(b2));
      ASSERT_EQ(p < 0, (b1 & 0xC0) == 0x80);
      ASSERT_LE(p, 16383);
    }
}

}  // namespace
