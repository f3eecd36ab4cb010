// The 3270 data stream and field model: one table of edge cases (records in,
// then the field table, cursor, status word, reply or inbound bytes and a
// few cells out), and the behaviours that need a closer look (addresses,
// scrolling, sticky cursor, bounded replies, local keys, traces).
//
// Expected bytes are worked out by hand from the 3270 data-stream rules, not
// taken from the code's output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dblog.h"
#include "ds3270.h"
#include "ebcdic.h"
#include "telnet.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hx(const std::string& s) {
  Bytes b;
  int hi = -1;
  for (char c : s) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      b.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return b;
}

std::string hex(const uint8_t* p, int n) {
  std::string s;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    s += buf;
  }
  return s;
}

Bytes ebc(const char* s) {
  Bytes b;
  for (; *s; ++s) b.push_back(ebc_a2e(static_cast<uint8_t>(*s)));
  return b;
}

std::string fields(const host_ps& ps) {
  std::string s;
  char buf[40];
  for (int i = 0; i < ps.fmax; ++i) {
    std::snprintf(buf, sizeof buf, "%s%d/%d/%02X", i ? " " : "", ps.fld[i].pos, ps.fld[i].len, ps.fld[i].attr);
    s += buf;
  }
  return s;
}

struct Fixture : ::testing::Test {
  host_ps ps;
  uint8_t reply[DS_BUF_MAX];
  void SetUp() override {
    ds_reset_module();
    ebc_reset();
    ps_alloc(&ps);
  }
  int feed(const std::string& h) {
    Bytes r = hx(h);
    int n = p_ods3270(&ps, r.data(), static_cast<int>(r.size()), reply);
    p_setupf(&ps);
    return n;
  }
  std::string rb() {
    uint8_t cmd = 0xF2;
    int n = p_ods3270(&ps, &cmd, 1, reply);
    return hex(reply, n);
  }
};

// ----------------------------------------------------------------- the table

struct Key {
  int aid = -1;  // -1: no key
  const char* typed = "";
};

struct Case {
  const char* name;
  std::vector<const char*> records;
  Key key;
  const char* fields;  // field table "pos/len/attr ...", nullptr: not checked
  int cpos;            // -1: not checked
  int status;          // status word after the last record
  int result;          // result of the last p_ods3270 (-2: not checked)
  const char* out;     // reply of the last record or inbound bytes of the key ("" none, nullptr not checked)
  std::vector<std::pair<int, int>> cells;  // {cell, character} (a negative character: attribute of -c)
};

const Case kCases[] = {
    {"ew_protected_and_input_field", {"F5 C3 11 40 40 1D 60 C1 C2 C3 1D 40 13"}, {},
     "5/1914/40", 5, 0, 0, "", {{0, -0x60}, {1, 0xC1}, {3, 0xC3}, {4, -0x40}}},
    {"sba_14bit_1920_refused", {"F5 C3 C1 11 07 80 C2"}, {}, nullptr, -1, 0x1005, -1, "", {{0, 0xC1}, {1, 0}}},
    {"sba_12bit_5D7F_is_1919", {"F5 C3 11 5D 7F C1"}, {}, nullptr, 0, 0, 0, "", {{1919, 0xC1}}},
    {"sba_14bit_077F_is_1919", {"F5 C3 11 07 7F C1 C2"}, {}, nullptr, 0, 0, 0, "", {{1919, 0xC1}, {0, 0xC2}}},
    {"sba_form_10_invalid", {"F5 C3 11 80 40 C1"}, {}, nullptr, -1, 0x1005, -1, "", {{0, 0}}},
    {"ra_stop_equal_bpos_fills_all", {"F5 C3 1D 60 11 40 C5 3C 40 C5 C1"}, {}, "0/20/C0", 0, 0, 0, "",
     {{0, 0xC1}, {5, 0xC1}, {1919, 0xC1}}},
    {"ra_with_ge_character", {"F5 C3 3C 40 C3 08 C4"}, {}, nullptr, 0, 0, 0, "", {{0, 0xC4}, {2, 0xC4}, {3, 0}}},
    {"ra_stop_1920_refused", {"F5 C3 3C 07 80 C1"}, {}, nullptr, 0, 0x1005, -1, "", {{0, 0}}},
    {"eua_stop_1920_refused", {"F5 C3 12 07 80"}, {}, nullptr, 0, 0x1005, -1, "", {}},
    {"enter_without_fields_sends_text", {"F5 C3 C1"}, {0x7D, "XY"}, nullptr, 0, 0, -2, "7D 40 40 E7 E8", {}},
    {"pa1_single_byte", {"F5 C3 1D 40 13"}, {0x6C, ""}, nullptr, 1, 0, -2, "6C", {}},
    {"pa1_then_rm_is_short", {"F5 C3 1D 40 13", "F1 C3 C1", "*6C", "F6"}, {}, nullptr, 1, 0, 3, "6C 40 C1", {}},
    {"pa1_then_rma_has_fields", {"F5 C3 1D 41 C1 13", "*6C", "6E"}, {}, nullptr, 2, 0, 7, "6C 40 C2 11 40 C1 C1",
     {}},
    // The data fills the field: the cursor rests on the next attribute.
    {"enter_types_into_field", {"F5 C3 1D 60 C1 1D 40 13 40 40 1D 60"}, {0x7D, "AB"}, nullptr, 5, 0, -2,
     "7D 40 C5 11 40 C3 C1 C2", {{3, 0xC1}, {4, 0xC2}, {2, -0x41}}},
    // Tab after data that filled the field goes to the next field, which
    // is not marked modified.
    {"fill_then_tab_goes_to_the_next_field", {"F5 C3 1D 40 13 40 40 1D 60 1D 40 40 40 1D 60"}, {KEY_TAB, "AB"},
     nullptr, 5, 0, -2, "", {{1, 0xC1}, {2, 0xC2}, {0, -0x41}, {4, -0x40}}},
    // An auto-skip field after the filled one: the cursor skips it.
    {"fill_before_autoskip_moves_on", {"F5 C3 1D 40 13 40 40 1D 70 1D 40 40 40 1D 60"}, {0x7D, "AB"}, nullptr, 5, 0,
     -2, "7D 40 C5 11 40 C1 C1 C2", {{4, -0x40}}},
    {"sf_00_stored_as_40", {"F5 C3 1D 00 13"}, {}, "1/1918/40", 1, 0, 0, "", {{0, -0x40}}},
    {"sfe_without_c0_pair", {"F5 C3 29 01 42 F2 13"}, {}, "1/1918/40", 1, 0, 0, "", {{0, -0x40}}},
    {"sfe_last_c0_pair_counts", {"F5 C3 29 03 C0 60 41 F1 C0 C4 13"}, {}, "1/1918/C4", 1, 0, 0, "", {{0, -0xC4}}},
    {"sfe_zero_pairs_skips", {"F5 C3 29 00 C1"}, {}, nullptr, 0, 0, 0, "", {{0, 0xC1}}},
    {"sfe_invalid_type_reads_rest_as_data", {"F5 C3 29 01 99 C1"}, {}, nullptr, 0, 0x1005, 0, "",
     {{0, 0x01}, {1, 0x99}, {2, 0xC1}}},
    {"sfe_pairs_past_end", {"F5 C3 C1 29 02 C0 60"}, {}, nullptr, 0, 0x1005, -1, "", {{0, 0xC1}, {1, 0}}},
    {"sf_past_end", {"F5 C3 C1 1D"}, {}, nullptr, 0, 0x1005, -1, "", {}},
    {"sba_past_end", {"F5 C3 11 40"}, {}, nullptr, 0, 0x1005, -1, "", {}},
    {"ra_past_end", {"F5 C3 3C 40 C5"}, {}, nullptr, 0, 0x1005, -1, "", {{0, 0}}},
    {"ra_ge_past_end", {"F5 C3 3C 40 C5 08"}, {}, nullptr, 0, 0x1005, -1, "", {{0, 0}}},
    {"eua_past_end", {"F5 C3 12 40"}, {}, nullptr, 0, 0x1005, -1, "", {}},
    {"sa_past_end", {"F5 C3 28 41"}, {}, nullptr, 0, 0x1005, -1, "", {}},
    {"mf_past_end", {"F5 C3 2C 02 41 F1"}, {}, nullptr, 0, 0x1005, -1, "", {}},
    {"ge_past_end", {"F5 C3 08"}, {}, nullptr, 0, 0x1005, -1, "", {}},
    {"ge_sa_mf_ignored", {"F5 C3 08 C1 28 42 F2 2C 01 41 F1 C2"}, {}, nullptr, 0, 0, 0, "", {{0, 0xC2}, {1, 0}}},
    {"data_wraps_at_last_cell", {"F5 C3 11 5D 7F C1 C2 13"}, {}, nullptr, 1, 0, 0, "", {{1919, 0xC1}, {0, 0xC2}}},
    {"sf_wraps_at_last_cell", {"F5 C3 11 5D 7F 1D 60 C1"}, {}, nullptr, 0, 0, 0, "", {{1919, -0x60}, {0, 0xC1}}},
    {"wsf_not_supported", {"F3 00 06 40 00 F1 C2"}, {}, nullptr, 0, 0x1003, 0, "", {}},
    {"ewa_as_ew", {"F5 C3 C1 C2", "7E C3 C3"}, {}, nullptr, 0, 0, 0, "", {{0, 0xC3}, {1, 0}}},
    {"write_keeps_screen", {"F5 C3 C1 C2", "F1 C3 11 40 C2 C4"}, {}, nullptr, 0, 0, 0, "",
     {{0, 0xC1}, {1, 0xC2}, {2, 0xC4}}},
    {"previous_command_without_command_byte", {"F1 C3 11 40 C1 C1", "C2 C3"}, {}, nullptr, 0, 0, 0, "",
     {{1, 0xC1}, {2, 0xC2}, {3, 0xC3}}},
    {"wcc_01_resets_mdt", {"F5 C3 1D 41 C1 1D 61", "F1 01"}, {}, nullptr, 0, 0, 0, "", {{0, -0x40}, {2, -0x60}}},
    {"mdt_only_attribute_survives_mdt_reset", {"F5 C3 1D 01 C1 1D 21", "F1 01", "6F"}, {}, nullptr, 1, 0, 0, "",
     {{0, -0x40}, {1, 0}, {2, -0x60}}},
    {"write_starts_at_cursor", {"F5 C3 11 40 C5 13 11 40 4A C1", "F1 C3 C2"}, {}, nullptr, 5, 0, 0, "",
     {{5, 0xC2}, {10, 0xC1}, {11, 0}}},
    {"eau_on_unformatted_screen_erases_all", {"F5 C3 C1 C2 11 5D 7F C3", "6F"}, {}, nullptr, 0, 0, 0, "",
     {{0, 0}, {1, 0}, {1919, 0}}},
    {"eau_clears_unprotected", {"F5 C3 1D 60 C1 1D 41 C2 C3 1D 60 C4 1D 40 C5", "6F"}, {}, nullptr, 3, 0, 0, "",
     {{1, 0xC1}, {3, 0}, {4, 0}, {6, 0xC4}, {8, 0}, {2, -0x40}}},
    {"eua_erases_fields_after_bpos", {"F5 C3 1D 40 C1 C2 1D 60 C3 1D 40 C4 C5 1D 60", "F1 C3 11 40 C3 12 40 CE"},
     {}, nullptr, 0, 0, 0, "", {{1, 0xC1}, {2, 0xC2}, {4, 0xC3}, {6, 0}, {7, 0}}},
    {"eua_stop_equal_bpos_whole_buffer", {"F5 C3 1D 40 C1 C2 1D 60 C3", "F1 C3 11 40 C3 12 40 C3"}, {}, nullptr, 0,
     0, 0, "", {{1, 0}, {2, 0}, {4, 0xC3}}},
    {"pt_to_next_unprotected_field", {"F5 C3 1D 60 C1 1D 40 C2 1D 60 1D 40 11 40 40 05 C8"}, {}, nullptr, 0, 0, 0,
     "", {{3, 0xC8}}},
    {"pt_after_data_erases_rest", {"F5 C3 1D 40 C1 C2 C3 1D 40 C4", "F1 C3 11 40 C1 C9 05 E2"}, {}, nullptr, 0, 0, 0,
     "", {{1, 0xC9}, {2, 0}, {3, 0}, {5, 0xE2}}},
    {"pt_no_field_ends_at_0", {"F5 C3 1D 60 11 40 C5 05 C1"}, {}, nullptr, 0, 0, 0, "", {{1, 0xC1}}},
    {"rb_reply", {"F5 C3 1D 60 C1 13 1D 41 00 C2", "F2"}, {}, nullptr, 2, 0, 1925, nullptr, {}},
};

// Feeds the case's records (and key) into a fresh space and checks what it names.
void run_case(host_ps& ps, uint8_t* reply, const Case& c) {
  SCOPED_TRACE(c.name);
  ds_reset_module();
  ps_alloc(&ps);
  int last = 0;
  std::string last_out;
  for (const char* r : c.records) {
    if (r[0] == '*') {  // a key in the middle: its inbound bytes
      uint8_t out[DS_BUF_MAX];
      int send = 0;
      int aid = hx(r + 1)[0];
      int n = p_ids3270(&ps, aid, nullptr, 0, out, &send);
      p_setupf(&ps);
      last_out = hex(out, n);
      continue;
    }
    Bytes rec = hx(r);
    last = p_ods3270(&ps, rec.data(), static_cast<int>(rec.size()), reply);
    p_setupf(&ps);
    last_out = hex(reply, last > 0 ? last : 0);
  }
  if (c.result != -2) {
    EXPECT_EQ(last, c.result);
  }
  EXPECT_EQ(ds_status(), c.status);
  if (c.key.aid >= 0) {
    uint8_t out[DS_BUF_MAX];
    int send = 0;
    Bytes typed = ebc(c.key.typed);
    int n = p_ids3270(&ps, c.key.aid, typed.data(), static_cast<int>(typed.size()), out, &send);
    p_setupf(&ps);
    last_out = hex(out, n);
    EXPECT_EQ(send, n > 0 ? 1 : 0);
  }
  if (c.out) {
    EXPECT_EQ(last_out, c.out);
  }
  if (c.fields) {
    EXPECT_EQ(fields(ps), c.fields);
  }
  if (c.cpos >= 0) {
    EXPECT_EQ(ps.cpos, c.cpos);
  }
  for (auto [cell, v] : c.cells) {
    if (v < 0) {
      EXPECT_EQ(ps.atr[cell], -v) << "cell " << cell;
      EXPECT_EQ(ps.chr[cell], 0) << "cell " << cell;
    } else {
      EXPECT_EQ(ps.atr[cell], 0) << "cell " << cell;
      EXPECT_EQ(ps.chr[cell], v) << "cell " << cell;
    }
  }
}

TEST_F(Fixture, EdgeCaseTable) {
  for (const Case& c : kCases) run_case(ps, reply, c);
}

// Fields at the end of the buffer. An input field whose only cell is the
// last one (its attribute on the cell before, an attribute at cell 0) is a
// field like any other: its attribute stays, the cursor on its cell is in
// it, the host's data there is read with it, typing goes into it and Erase
// All Unprotected clears it. A field without any cell is removed wherever
// it lies. Expected replies are worked out from the 3270 data stream.
TEST_F(Fixture, FieldsAtTheBufferEnd) {
  // Protected at cell 0, the input field's attribute at 1918 (MDT set, A
  // on the last cell), the cursor on the last cell.
  const char* one_cell = "F5 C3 11 40 40 1D 60 11 5D 7E 1D C1 C1 11 5D 7F 13";
  const Case cases[] = {
      {"one_cell_field_kept", {one_cell}, {}, "1919/1/C1", 1919, 0, 0, "", {{1918, -0xC1}, {1919, 0xC1}, {0, -0x60}}},
      {"one_cell_field_read_modified", {one_cell, "F6"}, {}, nullptr, 1919, 0, 7, "60 5D 7F 11 5D 7F C1", {}},
      {"one_cell_field_read_buffer_keeps_the_attribute", {one_cell, "F2"}, {}, nullptr, 1919, 0, 1925, nullptr,
       {{1918, -0xC1}}},
      // Typed data fills the field: the cursor rests on the attribute at 0.
      {"one_cell_field_typed_with_enter", {"F5 C3 11 40 40 1D 60 11 5D 7E 1D C0 13"}, {0x7D, "A"}, nullptr, 0, 0, -2,
       "7D 40 40 11 5D 7F C1", {{1918, -0xC1}, {1919, 0xC1}}},
      {"one_cell_field_erase_all_unprotected", {one_cell, "6F"}, {}, "1919/1/C0", 1919, 0, 0, "",
       {{1918, -0xC0}, {1919, 0}, {0, -0x60}}},
      // The attribute on the last cell with one at cell 0: no cell, removed
      // as anywhere; the field before it then reaches the last cell.
      {"zero_length_field_on_the_last_cell_removed", {"F5 C3 11 40 40 1D 60 11 5D 7A 1D 40 11 5D 7F 1D 40 11 5D 7B 13"},
       {}, "1915/4/40", 1915, 0, 0, "", {{1914, -0x40}, {1919, 0}, {0, -0x60}}},
      // The next attribute at cell 1: the field goes on at cell 0.
      {"two_cells_across_the_end", {"F5 C3 11 40 C1 1D 60 11 5D 7E 1D C1 C1 C2 11 5D 7F 13", "F6"}, {}, "1919/1/C1",
       1919, 0, 8, "60 5D 7F 11 5D 7F C1 C2", {{1918, -0xC1}, {0, 0xC2}, {1, -0x60}}},
      {"one_cell_field_before_the_last_cell", {"F5 C3 11 40 40 1D 60 11 5D 7D 1D C1 C1 1D 60 11 5D 7E 13", "F6"}, {},
       "1918/1/C1", 1918, 0, 7, "60 5D 7E 11 5D 7E C1", {{1917, -0xC1}, {1919, -0x60}}},
      // The only attribute: the cursor at cell 1 is in the part of its
      // field that goes on from cell 0.
      {"only_attribute_before_the_last_cell", {"F5 C3 11 5D 7E 1D C1 C1 C2 13", "F6"}, {}, "1919/1/C1 0/1918/C1", 1,
       0, 8, "60 40 C1 11 5D 7F C1 C2", {{1918, -0xC1}, {1919, 0xC1}, {0, 0xC2}}},
  };
  for (const Case& c : cases) run_case(ps, reply, c);
}

// ------------------------------------------------------------ closer looks

TEST_F(Fixture, BufferAddresses) {
  EXPECT_EQ(DECODE_BA(0x5D, 0x7F), 1919);
  EXPECT_EQ(DECODE_BA(0x07, 0x80), 1920);
  EXPECT_EQ(DECODE_BA(0xC1, 0x50), 80);  // 12-bit with the 11 form
  EXPECT_EQ(DECODE_BA(0x40, 0x40), 0);
  EXPECT_EQ(DECODE_BA(0x80, 0x00), -1);
  EXPECT_EQ(DECODE_BA(0xBF, 0xFF), -1);
  EXPECT_EQ(DECODE_BA(0x3F, 0xFF), 16383);
  // Every position round-trips through the 12-bit code.
  for (int p = 0; p < 4096; ++p) {
    uint8_t b[2];
    encode_ba("12", p, b);
    ASSERT_EQ(DECODE_BA(b[0], b[1]), p);
    ASSERT_TRUE((b[0] & 0xC0) == 0x40 || (b[0] & 0xC0) == 0xC0);
  }
  uint8_t b[2];
  encode_ba("12", 1919, b);
  EXPECT_EQ(b[0], 0x5D);
  EXPECT_EQ(b[1], 0x7F);
}

TEST_F(Fixture, ReadBufferReplyCellByCell) {
  feed("F5 C3 1D 60 C1 13 1D 41 00 C2");
  std::string r = rb();
  // AID none, cursor 2 (40 C2), SF 60, A, SF 41 (the MDT kept), null, B, then nulls.
  ASSERT_GT(r.size(), 30u);
  EXPECT_EQ(r.substr(0, 32), "60 40 C2 1D 60 C1 1D 41 00 C2 00");
  EXPECT_EQ(r.size(), static_cast<size_t>(3 + 1920 + 2) * 3 - 1);
}

TEST_F(Fixture, ReadModifiedWithFieldsAndNulls) {
  // Field 1 (MDT) holds A null B; field 2 protected and modified; field 3 unmodified.
  feed("F5 C3 1D 41 C1 00 C2 1D 61 C3 1D 40 C4");
  uint8_t cmd = 0xF6;
  int n = p_ods3270(&ps, &cmd, 1, reply);
  EXPECT_EQ(hex(reply, n), "60 40 40 11 40 C1 C1 C2 11 40 C5 C3");
  ds_set_allmdt(0);
  n = p_ods3270(&ps, &cmd, 1, reply);
  EXPECT_EQ(hex(reply, n), "60 40 40 11 40 C1 C1 C2");
  // Read Modified leaves nulls out even with nullok; an Enter keeps them.
  ds_set_nullok(1);
  n = p_ods3270(&ps, &cmd, 1, reply);
  EXPECT_EQ(hex(reply, n), "60 40 40 11 40 C1 C1 C2");
  uint8_t out[DS_BUF_MAX];
  int send = 0;
  n = p_ids3270(&ps, 0x7D, nullptr, 0, out, &send);
  EXPECT_EQ(hex(out, n), "7D 40 40 11 40 C1 C1 00 C2");
}

TEST_F(Fixture, UnformattedTextScrollsAndNewLines) {
  // A fresh space is not PLU: a record without a command is SSCP text.
  Bytes text(2000);
  for (int i = 0; i < 2000; ++i) text[i] = static_cast<uint8_t>(0xC1 + i % 9);
  p_ods3270(&ps, text.data(), 2000, reply);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(ps.chr[1840 + i], text[1920 + i]) << i;
  // The 80 before them are the 80 before those in the record.
  for (int i = 0; i < 80; ++i) ASSERT_EQ(ps.chr[1760 + i], text[1840 + i]) << i;
  EXPECT_EQ(ps.cpos, 1919);
  // The next byte scrolls first.
  uint8_t one = 0xE7;
  p_ods3270(&ps, &one, 1, reply);
  EXPECT_EQ(ps.chr[1840], 0xE7);
  EXPECT_EQ(ps.chr[1841], 0);
  EXPECT_EQ(ps.cpos, 1841);

  ps_reset(&ps);
  Bytes nl = hx("C1 15 C2 15 15 C3");
  p_ods3270(&ps, nl.data(), static_cast<int>(nl.size()), reply);
  EXPECT_EQ(ps.chr[0], 0xC1);
  EXPECT_EQ(ps.chr[80], 0xC2);
  EXPECT_EQ(ps.chr[240], 0xC3);  // a new line from a row start moves a whole row
  EXPECT_EQ(ps.cpos, 241);
  // A new line on the last row scrolls.
  ps.bpos = 1900;
  Bytes nl2 = hx("15 C4");
  p_ods3270(&ps, nl2.data(), 2, reply);
  EXPECT_EQ(ps.chr[1840], 0xC4);
  EXPECT_EQ(ps.chr[160], 0xC3);  // row 3 moved up to row 2
}

TEST_F(Fixture, FieldTableCreatedAndStickyFields) {
  // SSCP state (no command yet): a 20-cell field at the cursor.
  p_setupf(&ps);
  EXPECT_EQ(fields(ps), "0/20/C0");
  // PLU without any attribute: the same created field.
  feed("F5 C3 11 40 C5 13");
  EXPECT_EQ(fields(ps), "5/20/C0");
  // PLU with only protected fields: no field at all.
  feed("F5 C3 1D 60 C1 13");
  EXPECT_EQ(ps.fmax, 0);
  // Input fields with the cursor outside them: the sticky-cursor entry.
  feed("F5 C3 1D 60 C1 13 1D 40 C2 1D 60");
  EXPECT_EQ(fields(ps), "3/1/40 2/1/C0");
  EXPECT_EQ(ps.fcur, 1);
  int last = -1;
  EXPECT_EQ(ds_input_fields(&ps, &last), 1);
  EXPECT_EQ(last, 0);
  // A zero-length unprotected field is removed; the field after it then
  // runs past the last cell into the cell that held the attribute.
  feed("F5 C3 1D 40 1D 40 C1 13");
  EXPECT_EQ(ps.atr[0], 0);
  EXPECT_EQ(fields(ps), "2/1918/40");
  // 300 unprotected fields: 256 entries, and the sticky entry after them.
  std::string r = "F5 C3";
  for (int i = 0; i < 300; ++i) r += " 1D 40 C1 1D 60";
  feed(r + " 13");
  EXPECT_EQ(ps.fmax, PS_FIELDS + 1);
  EXPECT_EQ(ps.fld[PS_FIELDS].attr, 0xC0);
  EXPECT_EQ(ps.fld[PS_FIELDS].len, 1);
  EXPECT_EQ(ps.fld[255].pos, 255 * 3 + 1);
}

TEST_F(Fixture, TabBackTabHomeAndEof) {
  // Fields at 10 (unprotected, "ABC"), 20 (protected), 30 (unprotected), 40 (protected).
  feed("F5 C3 11 40 4A 1D 40 C1 C2 C3 11 40 D4 1D 60 11 40 5E 1D 40 11 40 E8 1D 60 11 40 40 13");
  uint8_t out[DS_BUF_MAX];
  int send = 0;
  struct Step {
    int key;
    int cpos;
  } steps[] = {{KEY_TAB, 11}, {KEY_TAB, 31}, {KEY_TAB, 11}, {KEY_BACKTAB, 31}, {KEY_BACKTAB, 11}, {KEY_HOME, 11}};
  for (auto s : steps) {
    EXPECT_EQ(p_ids3270(&ps, s.key, nullptr, 0, out, &send), 0);
    EXPECT_EQ(send, 0);
    EXPECT_EQ(ps.cpos, s.cpos) << "key " << s.key;
    EXPECT_EQ(ps.bpos, s.cpos);
  }
  // EOF right after the attribute with no data erases the field and sets its MDT.
  EXPECT_EQ(p_ids3270(&ps, KEY_EOF, nullptr, 0, out, &send), 0);
  EXPECT_EQ(ps.chr[11], 0);
  EXPECT_EQ(ps.chr[13], 0);
  EXPECT_EQ(ps.atr[10], 0x41);
  // EOF with data: the data is written; the cursor is no longer after the attribute.
  Bytes xy = ebc("XY");
  p_ids3270(&ps, KEY_EOF, xy.data(), 2, out, &send);
  EXPECT_EQ(ps.chr[11], 0xE7);
  EXPECT_EQ(ps.chr[12], 0xE8);
  EXPECT_EQ(ps.cpos, 13);
  // Typing past the end of a field goes on in the next input field.
  ps.cpos = 18;
  Bytes t = ebc("12345");
  p_ids3270(&ps, 0x7D, t.data(), 5, out, &send);
  EXPECT_EQ(ps.chr[18], 0xF1);
  EXPECT_EQ(ps.chr[19], 0xF2);
  EXPECT_EQ(ps.chr[31], 0xF3);
  EXPECT_EQ(ps.chr[33], 0xF5);
  EXPECT_EQ(ps.cpos, 34);
  EXPECT_EQ(ps.atr[30], 0x41);
}

// A field whose next attribute lies before it goes on past the last cell at
// cell 0: typed data that reaches the last cell continues there, the
// read-modified collection and Erase All Unprotected take the cells from 0
// on, and a cursor in that part is in the field. Expected replies are
// worked out from the 3270 data stream (s3270 answers the same).
TEST_F(Fixture, FieldRunningPastTheLastCellGoesOnAtCellZero) {
  struct WrapCase {
    const char* name;
    std::vector<const char*> records;
    int aid;             // -1: none
    const char* typed;
    const char* fields;  // after the records (before the key)
    int fcur;
    int cursor_in_last;
    const char* out;      // inbound bytes of the key, or the reply of the last record
    const char* rm_after; // Read Modified after the key (nullptr: not read)
    std::vector<std::pair<int, int>> cells;
  };
  const WrapCase cases[] = {
      // The only field starts at cell 10; the cursor at cell 0 is in its
      // continuation. AB typed there reaches the host.
      {"typed_into_the_continuation", {"F5 C3 11 40 4A 1D 40 11 40 40 13"}, 0x7D, "AB", "11/1909/40 0/10/40", 1, 1,
       "7D 40 C2 11 40 4B C1 C2", "7D 40 C2 11 40 4B C1 C2", {{0, 0xC1}, {1, 0xC2}, {10, -0x41}}},
      // Typing from the cell before the last one goes on at cell 0.
      {"typed_across_the_last_cell", {"F5 C3 11 40 45 1D 60 11 5D 7B 1D 40 11 5D 7E 13"}, 0x7D, "1234",
       "1916/4/40", 0, 1, "7D 40 C2 11 5D 7C F1 F2 F3 F4", nullptr,
       {{1918, 0xF1}, {1919, 0xF2}, {0, 0xF3}, {1, 0xF4}, {5, -0x60}}},
      // The continuation ends at the protected attribute at cell 5: the
      // rest goes on in the next input field, after it.
      {"typed_past_the_continuation", {"F5 C3 11 40 45 1D 60 11 40 D4 1D 40 11 40 E8 1D 60 11 5D 7B 1D 40 11 40 42 13"},
       0x7D, "1234", "21/19/40 1916/4/40 0/5/40", 2, 1, "7D 40 D6 11 40 D5 F4 11 5D 7C F1 F2 F3", nullptr,
       {{2, 0xF1}, {4, 0xF3}, {5, -0x60}, {21, 0xF4}}},
      // An attribute on the last cell starts a field at cell 0.
      {"attribute_on_the_last_cell", {"F5 C3 11 40 4A 1D 60 11 5D 7F 1D 40 13"}, 0x7D, "AB", "0/10/40", 0, 1,
       "7D 40 C2 11 40 40 C1 C2", nullptr, {{1919, -0x41}, {0, 0xC1}}},
      // The host's data in the continuation is part of the field it reads.
      {"read_modified_all_takes_the_continuation", {"F5 C3 11 40 4A 1D 41 C1 11 40 40 C2 C3 13", "6E"}, -1, "",
       "11/1909/41 0/10/41", 1, 1, "60 40 C2 11 40 4B C1 C2 C3", nullptr, {}},
      // Erase All Unprotected clears the continuation too, and leaves the
      // protected field after it.
      {"erase_all_unprotected_clears_the_continuation",
       {"F5 C3 11 40 4A 1D 60 C4 11 5D 7B 1D 40 C5 11 40 40 C1 C2 11 5D 7F C3", "6F"}, -1, "", "1916/4/40", 0, 1, "",
       nullptr, {{0, 0}, {1, 0}, {1916, 0}, {1919, 0}, {11, 0xC4}}},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ds_reset_module();
    ps_alloc(&ps);
    int last = 0;
    for (const char* r : c.records) last = feed(r);
    EXPECT_EQ(fields(ps), c.fields);
    EXPECT_EQ(ps.fcur, c.fcur);
    int in_last = -1;
    ds_input_fields(&ps, &in_last);
    EXPECT_EQ(in_last, c.cursor_in_last);
    std::string out = hex(reply, last > 0 ? last : 0);
    if (c.aid >= 0) {
      uint8_t o[DS_BUF_MAX];
      int send = 0;
      Bytes t = ebc(c.typed);
      int n = p_ids3270(&ps, c.aid, t.data(), static_cast<int>(t.size()), o, &send);
      p_setupf(&ps);
      out = hex(o, n);
      EXPECT_EQ(send, 1);
    }
    EXPECT_EQ(out, c.out);
    if (c.rm_after) {
      uint8_t cmd = 0xF6;
      int n = p_ods3270(&ps, &cmd, 1, reply);
      EXPECT_EQ(hex(reply, n), c.rm_after);
    }
    for (auto [cell, v] : c.cells) {
      if (v < 0) {
        EXPECT_EQ(ps.atr[cell], -v) << "cell " << cell;
      } else {
        EXPECT_EQ(ps.atr[cell], 0) << "cell " << cell;
        EXPECT_EQ(ps.chr[cell], v) << "cell " << cell;
      }
    }
  }
}

TEST_F(Fixture, TabAndEofOverTheLastCell) {
  // Protected at 10, an input field from the last cell's attribute to cell
  // 9 (the field at cell 0), cursor at 20: Tab goes to cell 0.
  feed("F5 C3 11 40 4A 1D 60 11 5D 7F 1D 40 11 40 D4 13");
  uint8_t out[DS_BUF_MAX];
  int send = 0;
  p_ids3270(&ps, KEY_TAB, nullptr, 0, out, &send);
  EXPECT_EQ(ps.cpos, 0);
  p_ids3270(&ps, KEY_BACKTAB, nullptr, 0, out, &send);
  EXPECT_EQ(ps.cpos, 0);
  // A field from 1916 on that continues to cell 4: EOF right after its
  // attribute erases it to the protected attribute at 5, over the last cell.
  feed("F5 C3 11 40 45 1D 60 C6 11 5D 7B 1D 40 C1 C2 C3 C4 C5 C6 C7 C8 C9 11 5D 7C 13");
  EXPECT_EQ(ps.chr[2], 0xC7);
  p_ids3270(&ps, KEY_EOF, nullptr, 0, out, &send);
  for (int p : {1916, 1919, 0, 4}) EXPECT_EQ(ps.chr[p], 0) << "cell " << p;
  EXPECT_EQ(ps.chr[6], 0xC6);
  EXPECT_EQ(ps.atr[1915], 0x41);
}

TEST_F(Fixture, KeysAndFlags) {
  feed("F5 C3 1D 40 C1 13");
  uint8_t out[DS_BUF_MAX];
  int send = 0;
  EXPECT_EQ(p_ids3270(&ps, 0xF0, nullptr, 0, out, &send), 1);
  EXPECT_EQ(out[0], 0xF0);
  EXPECT_EQ(ps.flag, 7);
  EXPECT_EQ(p_ids3270(&ps, 0x99, nullptr, 0, out, &send), 0);  // not an AID
  EXPECT_EQ(send, 0);
  // A restore WCC clears the inhibit bits and the AID.
  feed("F1 02");
  EXPECT_EQ(ps.flag, 0);
  EXPECT_EQ(ps.aid, 0x60);
  // CLEAR resets the space and sends its AID alone; RM then answers short.
  EXPECT_EQ(p_ids3270(&ps, 0x6D, nullptr, 0, out, &send), 1);
  EXPECT_EQ(ps.atr[0], 0);
  uint8_t cmd = 0xF6;
  EXPECT_EQ(hex(reply, p_ods3270(&ps, &cmd, 1, reply)), "6D 40 40");
  // Local keys never reach the host in PLU state; in SSCP state ENTER sends the text alone.
  EXPECT_EQ(aid3270_code("backtab"), KEY_BACKTAB);
  EXPECT_EQ(aid3270_code("pf24"), 0x4C);
  EXPECT_EQ(aid3270_code("PF1"), -1);
  ps_alloc(&ps);
  Bytes t = ebc("LOGON");
  int n = p_ids3270(&ps, 0x7D, t.data(), 5, out, &send);
  EXPECT_EQ(hex(out, n), "D3 D6 C7 D6 D5");
  EXPECT_EQ(send, 1);
  EXPECT_EQ(ps.chr[0], 0xD3);
  n = p_ids3270(&ps, 0x7D, nullptr, 0, out, &send);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(send, 1);  // the send-requested flag
}

TEST_F(Fixture, RepliesAndInboundStayInTheirBuffers) {
  // 1920 modified attributes: a Read Modified All would need 5760 bytes.
  Bytes r = hx("F5 C3");
  for (int i = 0; i < 1920; ++i) r.insert(r.end(), {0x1D, 0x61});
  p_ods3270(&ps, r.data(), static_cast<int>(r.size()), reply);
  uint8_t cmd = 0x6E;
  int n = p_ods3270(&ps, &cmd, 1, reply);
  EXPECT_EQ(n, DS_BUF_MAX);
  uint8_t out[DS_BUF_MAX];
  int send = 0;
  Bytes big(5000, 0xC1);
  n = p_ids3270(&ps, 0x7D, big.data(), static_cast<int>(big.size()), out, &send);
  EXPECT_LE(n, DS_BUF_MAX);
}

TEST_F(Fixture, LuHooksAndPreviousCommand) {
  static int plu_calls = 0;
  static int sscp = 1;
  ds_lu_hooks h;
  h.sscp = [] { return sscp; };
  h.set_lu_state = [](int v) { plu_calls += v; };
  ds_set_lu_hooks(h);
  feed("F5 C3 C1");
  EXPECT_EQ(ps.state, 0);  // SSCP mode keeps the state
  EXPECT_EQ(plu_calls, 0);
  sscp = 0;
  feed("F5 C3 C2 C3 C3");
  EXPECT_EQ(ps.state, LU_PLU);
  EXPECT_EQ(plu_calls, 1);
  // A record without a command reuses Erase/Write: the screen is erased first.
  feed("C4 C5");
  EXPECT_EQ(ps.chr[0], 0xC4);
  EXPECT_EQ(ps.chr[1], 0xC5);
  EXPECT_EQ(ps.chr[2], 0);
  ds_set_lu_hooks({});
}

TEST_F(Fixture, AllocWithdrawsTn3270eUnlessConfigured) {
  ctn_option_state st;
  ctn_opt_enable(TNO_TN3270E, 1);
  ctn_opt_enable(TNO_TN3270E, 1);
  ds_set_tn3270e(1);
  ps_alloc(&ps);
  EXPECT_TRUE(ctn_option(TNO_TN3270E, 1, &st));
  EXPECT_TRUE(ctn_option(TNO_TN3270E, 0, &st));
  ds_set_tn3270e(0);
  ps_alloc(&ps);
  EXPECT_FALSE(ctn_option(TNO_TN3270E, 1, &st));
  EXPECT_FALSE(ctn_option(TNO_TN3270E, 0, &st));
  ctn_opt_enable(TNO_TN3270E, 1);
  ctn_opt_enable(TNO_TN3270E, 1);
}

TEST_F(Fixture, TraceLines) {
  std::string log = "e3270_trace_" + std::to_string(::getpid()) + ".log";
  ASSERT_GE(db_init(log.c_str(), 0), 0);
  ds_set_trace(9);
  feed("7E C3 1D 60 C1 13 1D 40 C2 1D 60");           // EWA, fields, a sticky cursor
  feed("C3");                                          // no command in PLU state
  feed("F1 C3 08 C1 28 42 F2 2C 01 41 F1 05 3C 40 C5 C1 12 40 C1");  // GE, SA, MF, PT, RA, EUA
  feed("F1 C3 29 01 99 00");                           // an invalid SFE type
  feed("F1 C3 11 07 80");                              // an address beyond the screen
  feed("F3 00");                                       // WSF
  uint8_t out[DS_BUF_MAX];
  int send;
  p_ids3270(&ps, 0x99, nullptr, 0, out, &send);
  p_ids3270(&ps, KEY_TAB, nullptr, 0, out, &send);
  ds_set_trace(0);
  db_close();
  std::ifstream f(log);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string t = ss.str();
  std::remove(log.c_str());
  for (const char* want :
       {"DS3270 OUTBOUND: RUSIZE=11 bytes", "CMD EWA (7E) 9 bytes - converting to CMD EW", "WCC=C3",
        "WCC=Zero MDT bits", "DSO=1D", "p_setupf: sticky cursor", "WARNING: EOR error, using prev cmd 7E",
        "DSO GE (08) C1 ignored", "DSO SA (28) TYPE=42 VALUE=F2", "DSO MF (2C) 1 pairs (ignored)", "DSO PT (05) bpos=",
        "DSO RA (3C) CH=C1 POS=", "DSO EUA (12) BPOS=", "ERROR: DSO SFE: invalid attr 99",
        "ERROR: DSO SBA: invalid pos 1920 (max=1920)", "ERROR: CMD WSF (F3) not implemented", "Address: 14 bit (07 80)",
        "p_ids3270: Invalid AID key", "LCL_UPDATE beg: KYC_FTAB CPOS=", "DS3270 INBOUND: KCODE=03 KBUF=0 bytes"})
    EXPECT_NE(t.find(want), std::string::npos) << want;
}

TEST_F(Fixture, PsInfoDumpForm) {
  feed("F5 C3 11 40 40 1D 60 C1 C2 C3 1D 40 13");
  std::vector<std::string> lines;
  ps_info(&ps, [](const char* l, void* c) { static_cast<std::vector<std::string>*>(c)->push_back(l); }, &lines);
  ASSERT_EQ(lines.size(), 3u + 1 + 24);
  EXPECT_EQ(lines[0], " pmax=1920 ymax=24 xmax=80 state=05 wcc=C3");
  EXPECT_EQ(lines[1], " aid=60 flag=00 cpos=5 bpos=5");
  EXPECT_EQ(lines[2], " fmax=1 fcur=0");
  EXPECT_EQ(lines[3], "  fld=0 pos=5 siz=1914 attr=40");
  EXPECT_EQ(lines[4], " ABC" + std::string(76, ' '));
}

}  // namespace
