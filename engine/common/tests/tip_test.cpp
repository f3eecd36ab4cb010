// TIP codec: byte vectors of the frames and replies, firmware gates, escape
// forms, key tables, the frame reader, a round trip from the reply encoders
// through tip_decode, and arbitrary input given to tip_decode.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tip.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes B(std::initializer_list<int> v) {
  bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}
bytes S(const std::string& s) { return bytes(s.begin(), s.end()); }
// Literals may hold NUL bytes: take all of them.
template <size_t N>
bytes S(const char (&s)[N]) {
  return bytes(s, s + N - 1);
}
bytes cat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

template <typename F>
bytes enc(F f) {
  uint8_t buf[1024];
  int n = f(buf, sizeof buf);
  EXPECT_GE(n, 0);
  return n < 0 ? bytes{} : bytes(buf, buf + n);
}

struct TipTest : ::testing::Test {
  void SetUp() override { tip_reset_state(); }
  void TearDown() override { tip_reset_state(); }
};

TEST_F(TipTest, PutTextForms) {
  tip_set_mode(5);
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_put(o, c, 5, 3, "AB", 2); }), B({'P', 4, 5, 3, 'A', 'B'}));
  // An empty text is "P" 2.
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_put(o, c, 1, 1, "", 0); }), B({'P', 2, 1, 1}));
  // Row 5 in the reverse attribute: 0x45; both attributes: 0xC5.
  tip_set_attr(1, 0);
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_put(o, c, 5, 1, "x", 1); })[2], 0x45);
  tip_set_attr(1, 1);
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_put(o, c, 5, 1, "x", 1); })[2], 0xC5);
  tip_set_attr(0, 0);
  // Escape form.
  tip_set_mode(0);
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_put(o, c, 5, 3, "AB", 2); }), S("\x1b" "D0503002AB"));
  // Text too long for the length byte, a row beyond six bits: refused.
  tip_set_mode(5);
  std::string big(254, 'x');
  uint8_t buf[600];
  EXPECT_EQ(tip_enc_put(buf, sizeof buf, 1, 1, big.data(), big.size()), -1);
  EXPECT_EQ(tip_enc_put(buf, sizeof buf, 64, 1, "x", 1), -1);
  // A buffer that is one byte short: nothing fits.
  EXPECT_EQ(tip_enc_put(buf, 5, 1, 1, "AB", 2), -1);
}

TEST_F(TipTest, RunLengthCodingFromLevel273) {
  tip_set_mode(5);
  const std::string text = std::string("AB") + std::string(6, ' ') + "\xff" + "CCC";
  tip_set_rev(272);
  bytes plain = enc([&](uint8_t* o, size_t c) { return tip_enc_put_rle(o, c, 1, 1, text.data(), text.size()); });
  EXPECT_EQ(plain, cat(B({'P', static_cast<int>(text.size() + 2), 1, 1}), S(text)));
  tip_set_rev(273);
  bytes coded = enc([&](uint8_t* o, size_t c) { return tip_enc_put_rle(o, c, 1, 1, text.data(), text.size()); });
  bytes body = cat(cat(S("AB"), B({0xFF, 6, ' ', 0xFF, 1, 0xFF})), S("CCC"));
  EXPECT_EQ(coded, cat(B({'P', static_cast<int>(body.size() + 2), 1, 1}), body));
  uint8_t back[64];
  int n = tip_rle_decode(body.data(), body.size(), back, sizeof back);
  ASSERT_EQ(n, static_cast<int>(text.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), text);
  // Truncated runs are refused.
  const bytes cut = B({'A', 0xFF, 3});
  EXPECT_EQ(tip_rle_decode(cut.data(), cut.size(), back, sizeof back), -1);
  // A run is at most 254 long; longer runs are split.
  std::string longrun(300, 'z');
  uint8_t out[16];
  ASSERT_EQ(tip_rle_encode(reinterpret_cast<const uint8_t*>(longrun.data()), longrun.size(), out, sizeof out), 6);
  EXPECT_EQ(bytes(out, out + 6), B({0xFF, 254, 'z', 0xFF, 46, 'z'}));
  // Fewer than four 0xFF characters go one by one as 0xFF 1 0xFF; four or
  // more are a run like any other character.
  struct rle_case {
    bytes in, coded;
  };
  const std::vector<rle_case> ff = {
      {B({0xFF}), B({0xFF, 1, 0xFF})},
      {B({0xFF, 0xFF}), B({0xFF, 1, 0xFF, 0xFF, 1, 0xFF})},
      {B({'a', 0xFF, 0xFF, 0xFF, 'b'}), B({'a', 0xFF, 1, 0xFF, 0xFF, 1, 0xFF, 0xFF, 1, 0xFF, 'b'})},
      {B({0xFF, 0xFF, 0xFF, 0xFF}), B({0xFF, 4, 0xFF})},
  };
  for (const rle_case& c : ff) {
    uint8_t o[32];
    int k = tip_rle_encode(c.in.data(), c.in.size(), o, sizeof o);
    ASSERT_GE(k, 0);
    EXPECT_EQ(bytes(o, o + k), c.coded) << c.in.size();
  }
}

TEST_F(TipTest, GetFieldForms) {
  tip_set_mode(5);
  tip_set_form(1);
  tip_set_inmode(2);
  tip_set_dspp(1);
  tip_set_aekey(0, "noop");
  // Row 3, column 1, length 10, form 1, mode 2, prompt shown, auto-enter off.
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get(o, c, 3, 1, 10); }), B({'G', 4, 3, 1, 10, 102}));
  // No echo: 1 + 4 x form + 16 x mode, and 2 while auto-enter is off (a
  // full hidden field does not end itself); no prompt characters.
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get_noecho(o, c, 3, 1, 10); }),
            B({'G', 4, 3, 1, 10, 1 + 2 + 4 + 32}));
  tip_set_aekey(1, "num_ov");
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get_noecho(o, c, 3, 1, 10); }),
            B({'G', 4, 3, 1, 10, 1 + 4 + 32}));
  tip_set_aekey(0, "noop");
  // Length below 1 is sent as 1.
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get(o, c, 3, 1, 0); })[4], 1);
  // Default text: exactly len bytes.
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get_text(o, c, 2, 4, 4, "ABCDEF"); }),
            cat(B({'G', 8, 2, 4, 4, 102}), S("ABCD")));
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get_text(o, c, 2, 4, 3, "A"); }),
            cat(B({'G', 7, 2, 4, 3, 102}), S("A  ")));
  // Extension form (reverse video) with and without text.
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get_ext(o, c, 2, 4, 5, "HI", 2); }),
            cat(B({'G', 7, 2, 4, 5, 102 | 0x80, 4}), S("HI")));
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get_ext(o, c, 2, 4, 5, "", 0); }),
            B({'G', 5, 2, 4, 5, 102 | 0x80, 4}));
  // Auto-enter on drops the 2; form and mode setters return the old value
  // and keep it for a value out of range.
  tip_set_aekey(1, "ENTER");
  tip_set_dspp(0);
  EXPECT_EQ(tip_set_form(3), 1);
  EXPECT_EQ(tip_set_form(7), 3);
  EXPECT_EQ(tip_set_inmode(-1), 2);
  EXPECT_EQ(tip_get_flags(false), 12 + 32);
  // Escape forms: I and N, length capped at 40.
  tip_set_mode(0);
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get(o, c, 3, 1, 10); }), S("\x1b" "I0301010"));
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get(o, c, 3, 1, 80); }), S("\x1b" "I0301040"));
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_get_noecho(o, c, 12, 7, 5); }), S("\x1b" "N1207005"));
}

TEST_F(TipTest, ClearQueryEnd) {
  tip_set_mode(3);
  EXPECT_EQ(enc(clearall), B({'C', 0}));
  EXPECT_EQ(enc(tip_enc_query), B({'Q', 0}));
  EXPECT_EQ(enc(tip_enc_end), B({'L', 0}));
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_clear_area_attr(o, c, 1, 2, 3, 4, 7); }),
            B({'C', 5, 1, 2, 3, 4, 7}));
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_clear_attr(o, c, 7); }), B({'C', 1, 7}));
  tip_set_mode(0);
  EXPECT_EQ(enc(clearall), S("\x1b" "C00"));
  EXPECT_EQ(enc(tip_enc_query), S("\x1bQ"));
  EXPECT_EQ(enc(tip_enc_end), S("\x1bL"));
  // No escape form: nothing is written.
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_clear_area(o, c, 1, 2, 3, 4); }), bytes{});
}

TEST_F(TipTest, BellFirmwareGates) {
  struct row {
    int rev, bellmode, volume;
    bytes expect;
  };
  const bytes zh1 = B({'Z', 2, 'H', '1'});
  const std::vector<row> rows = {
      {201, 0, 1, B({'B', 1, 3})},
      {201, 2, 1, B({'B', 2, 3, 2})},
      {202, 0, 1, cat(cat(zh1, B({'B', 1, 3})), zh1)},
      {202, 4, 0, cat(cat(zh1, B({'B', 2, 3, 4})), B({'Z', 2, 'H', '0'}))},
      {609, 1, 0, cat(cat(zh1, B({'B', 2, 3, 1})), B({'Z', 2, 'H', '0'}))},
      {610, 0, 1, cat(cat(zh1, B({'B', 3, 3, 0, 0})), zh1)},
      {782, 3, 0, cat(cat(zh1, B({'B', 3, 3, 3, 0})), B({'Z', 2, 'H', '0'}))},
  };
  tip_set_mode(5);
  for (const row& r : rows) {
    tip_set_rev(r.rev);
    tip_set_bellmode(r.bellmode);
    tip_set_volume(r.volume);
    EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_bell(o, c, 3); }), r.expect) << "rev " << r.rev;
  }
  tip_set_mode(0);
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_bell(o, c, 3); }), S("\x1b" "B03"));
}

TEST_F(TipTest, KeyTablesAndKeyCommand) {
  size_t n = 0;
  tip_key_entries(tip_key_table::host, &n);
  EXPECT_EQ(n, 73u);
  tip_key_entries(tip_key_table::pc, &n);
  EXPECT_EQ(n, 124u);
  struct row {
    tip_key_table t;
    const char* name;
    int code;
  };
  const std::vector<row> rows = {
      {tip_key_table::host, "ENTER", 13},      {tip_key_table::host, "PF1", 256},
      {tip_key_table::host, "PF24", 279},      {tip_key_table::host, "SYSREQ", 284},
      {tip_key_table::host, "FIELD_EXIT", 319}, {tip_key_table::host, "ROLLDN", 324},
      {tip_key_table::host, "NOOP", 0},        {tip_key_table::host, "stat", 314},
      {tip_key_table::pc, "PF1", -1},          {tip_key_table::pc, "BKSP", 8},
      {tip_key_table::pc, "ALT_A", 285},       {tip_key_table::pc, "ALT_Z", 299},
      {tip_key_table::pc, "ALT_eq", 386},      {tip_key_table::pc, "ALT_F10", 368},
      {tip_key_table::pc, "CT_DWAR", 400},     {tip_key_table::host, "NOSUCH", -1},
  };
  for (const row& r : rows) EXPECT_EQ(tip_key_code_in(r.t, r.name), r.code) << r.name;
  // The first name of a code is the one returned.
  EXPECT_STREQ(tip_key_name_in(tip_key_table::host, 284), "SYS_REQ");
  EXPECT_STREQ(tip_key_name_in(tip_key_table::host, 319), "FEXIT");
  EXPECT_STREQ(tip_key_name_in(tip_key_table::pc, 8), "BKSP");
  EXPECT_STREQ(tip_key_name_in(tip_key_table::pc, 13), "ENTER");
  EXPECT_STREQ(tip_key_name_in(tip_key_table::host, 290), "");
  // Mode 1 uses the PC table.
  tip_set_mode(1);
  EXPECT_EQ(tip_key_code("PF1"), -1);
  EXPECT_EQ(tip_key_code("F1"), 314);
  tip_set_mode(5);
  EXPECT_EQ(tip_key_code("PF1"), 256);

  uint8_t buf[32] = {'Z', 4, 'C'};
  EXPECT_EQ(tip_enc_key(buf, sizeof buf, 3, "ENTER"), 3);
  EXPECT_EQ(bytes(buf, buf + 6), S("Z\x04" "C013"));
  EXPECT_EQ(tip_enc_key(buf, sizeof buf, 0, "PF1"), 3);
  EXPECT_EQ(bytes(buf, buf + 3), S("256"));
  EXPECT_EQ(tip_enc_key(buf, sizeof buf, 0, "nosuch"), 0);
  EXPECT_EQ(tip_enc_key(buf, 2, 0, "ENTER"), -1);
  tip_set_mode(1);
  EXPECT_EQ(tip_enc_key(buf, sizeof buf, 0, "ALT_eq"), 6);
  EXPECT_EQ(bytes(buf, buf + 6), S("\x1bKE386"));
  tip_set_mode(0);
  EXPECT_EQ(tip_enc_key(buf, sizeof buf, 0, "ENTER"), 4);
  EXPECT_EQ(bytes(buf, buf + 4), S("\x1bKEE"));
}

TEST_F(TipTest, SetupFramesAndReader) {
  tip_set_rev(201);
  bytes msg = enc([](uint8_t* o, size_t c) { return tip_enc_typeahead(o, c, 3); });
  EXPECT_EQ(msg, S("Z\x02M1"));
  tip_set_rev(202);
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_typeahead(o, c, 3); }), S("Z\x02M3"));
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_typeahead(o, c, 12); }), S("Z\x03M12"));
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_clock(o, c, 3, 7, 2024, 9, 5); }),
            cat(B({'T', 14}), S("03/07/24 09:05")));
  EXPECT_EQ(enc([](uint8_t* o, size_t c) { return tip_enc_message(o, c, 9, "Hi"); }), S("M\x03\x09Hi"));
  EXPECT_EQ(enc(tip_enc_reset), S("A\x01" "A"));

  // A set-up message: the reader finds "F" 2 "E" "A" last.
  bytes setup;
  setup = cat(setup, enc([](uint8_t* o, size_t c) { return tip_enc_sub_text(o, c, 'Z', '5', "1"); }));
  setup = cat(setup, enc([](uint8_t* o, size_t c) { return tip_enc_sub_text(o, c, 'Z', 'B', "300"); }));
  setup = cat(setup, enc([](uint8_t* o, size_t c) { return tip_enc_sub_byte(o, c, 'X', 'F', 10); }));
  setup = cat(setup, enc([](uint8_t* o, size_t c) { return tip_enc_sub_byte(o, c, 'Y', 'K', 0); }));
  setup = cat(setup, enc(tip_enc_setup_end));
  size_t off = 0;
  tip_frame_view f;
  std::string letters;
  while (tip_next_frame(setup.data(), setup.size(), &off, &f) == 1) {
    letters += static_cast<char>(f.letter);
    if (f.len > 0) letters += static_cast<char>(f.params[0]);
    letters += ' ';
  }
  EXPECT_EQ(letters, "Z5 ZB XF YK FE ");
  EXPECT_EQ(off, setup.size());
  // A frame that runs past the end is reported, not read.
  const bytes cut = B({'P', 9, 1, 1, 'A'});
  off = 0;
  EXPECT_EQ(tip_next_frame(cut.data(), cut.size(), &off, &f), -1);
  const bytes one = B({'P'});
  off = 0;
  EXPECT_EQ(tip_next_frame(one.data(), one.size(), &off, &f), -1);
}

TEST_F(TipTest, KeyTableBarcodePrintFraming) {
  std::vector<tip_key_map_entry> keys;
  for (int i = 0; i < 43; ++i) keys.push_back({0x123, 13, i});
  uint8_t buf[512];
  int n = tip_enc_keytable(buf, sizeof buf, keys.data(), keys.size());
  ASSERT_EQ(n, 128 + 5);
  EXPECT_EQ(buf[0], 'H');
  EXPECT_EQ(buf[1], 126);
  EXPECT_EQ(bytes(buf + 2, buf + 5), B({0x23, 0xD1, 0}));
  EXPECT_EQ(bytes(buf + 128, buf + 133), B({'H', 3, 0x23, 0xD1, 42}));
  keys[0].type = 16;
  EXPECT_EQ(tip_enc_keytable(buf, sizeof buf, keys.data(), 1), -1);

  const uint8_t rec[5] = {3, 1, 4, 20, 0};
  const uint8_t pairs[4] = {10, 1, 11, 0};
  n = tip_enc_barcode(buf, sizeof buf, rec, pairs, 2);
  EXPECT_EQ(bytes(buf, buf + n), B({'E', 9, 3, 1, 4, 20, 0, 10, 1, 11, 0}));
  std::vector<uint8_t> many(2 * 65, 1);
  EXPECT_EQ(tip_enc_barcode(buf, sizeof buf, rec, many.data(), 65), -1);

  std::vector<uint8_t> data(300, 'd');
  n = tip_enc_print(buf, sizeof buf, data.data(), data.size());
  ASSERT_EQ(n, 304);
  EXPECT_EQ(buf[1], 254);
  EXPECT_EQ(buf[256], 'D');
  EXPECT_EQ(buf[257], 46);
  EXPECT_EQ(enc(tip_enc_print_end), B({'D', 0}));
}

// ---- replies -----------------------------------------------------------------------------

struct decode_case {
  const char* what;
  int mode;
  bool extret;
  bytes msg;
  int rc;
  char cmd, cat;
  int key, size;
  std::string data;
};

TEST_F(TipTest, DecodeTable) {
  const std::vector<decode_case> cases = {
      {"Enter with ABC", 5, false, S("GK\x03" "013ABC"), 0, 'G', 'K', 13, 3, "ABC"},
      {"PF1 as 256", 3, false, S("GK\x00" "256"), 0, 'G', 'K', 256, 0, ""},
      {"scan", 5, false, S("GS\x02" "013ab"), 0, 'G', 'S', 13, 2, "ab"},
      {"long scan piece", 5, false, S("GC\x02" "000xy"), 0, 'G', 'C', 0, 2, "xy"},
      {"trailing bytes ignored", 5, false, S("Gk\x01" "013ABC"), 0, 'G', 'k', 13, 1, "A"},
      {"extended", 5, true, S("GK\x05" "013\x03\x01\x0a" "AB"), 0, 'G', 'K', 13, 2, "AB"},
      {"echo", 5, false, S("A\x03xyz"), 0, 'A', ' ', 0, 3, "xyz"},
      {"I frame", 3, false, S("I\x00"), 0, 'I', ' ', 0, 0, ""},
      {"end of handshake", 5, false, S("0L"), 0, 0, 0, 0, 0, ""},
      {"reset ack", 5, false, S("R"), 0, 0, 0, 0, 0, ""},
      // Refused: fixed fields missing, sizes beyond the message.
      {"key digits missing", 5, false, S("GK\x00" "01"), -1, 0, 0, 0, 0, ""},
      {"size beyond data", 5, false, S("GK\x09" "013ABC"), -1, 0, 0, 0, 0, ""},
      {"ext header missing", 5, true, S("GK\x03" "013AB"), -1, 0, 0, 0, 0, ""},
      {"ext size negative", 5, true, S("GK\x02" "013\x01\x01\x01"), -1, 0, 0, 0, 0, ""},
      {"ext size beyond", 5, true, S("GK\x09" "013\x01\x01\x01" "AB"), -1, 0, 0, 0, 0, ""},
      {"echo size beyond", 5, false, S("A\x05xy"), -1, 0, 0, 0, 0, ""},
      {"echo alone", 5, false, S("A"), -1, 0, 0, 0, 0, ""},
      // Escape mode.
      {"esc input K", 0, false, S("IK003ABC"), 0, 'G', 'K', 13, 3, "ABC"},
      {"esc input S", 0, false, S("IS002XYZ"), 0, 'G', 'S', 13, 2, "XY"},
      {"esc function 1", 0, false, S("IF0001"), 0, 'G', 'K', 256, 0, ""},
      {"esc function 9", 0, false, S("IF0009"), 0, 'G', 'K', 264, 0, ""},
      {"esc function other", 0, false, S("IF000x"), 0, 'G', 'K', 265, 0, ""},
      {"esc function short", 0, false, S("IF"), 0, 'G', 'K', 265, 0, ""},
      {"esc category", 0, false, S("E"), 0, 'E', 'E', 0, 0, ""},
      {"esc outside A-V", 0, false, S("W123"), 0, 0, 0, 0, 0, ""},
      {"esc size beyond", 0, false, S("IK010AB"), -1, 0, 0, 0, 0, ""},
      {"esc short", 0, false, S("IK01"), -1, 0, 0, 0, 0, ""},
  };
  for (const decode_case& c : cases) {
    // Decode from an exact-size heap copy so the sanitizers see any over-read.
    std::vector<uint8_t> heap(c.msg);
    tip_reply r;
    int rc = tip_decode_mode(heap.empty() ? nullptr : heap.data(), heap.size(), c.mode, c.extret, &r);
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(r.cmd, c.cmd) << c.what;
    if (c.cmd == 0) continue;
    EXPECT_EQ(r.cat, c.cat) << c.what;
    EXPECT_EQ(r.key, c.key) << c.what;
    EXPECT_EQ(r.size, c.size) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), r.size), c.data) << c.what;
  }
}

int g_rows = -1, g_cols = -1;

TEST_F(TipTest, DecodeQueryBothForms) {
  tip_set_query_hook([](int rows, int cols) {
    g_rows = rows;
    g_cols = cols;
    return 1;
  });
  uint8_t q[14];
  ASSERT_EQ(tip_enc_reply_query(q, sizeof q, "WNCE", "99", "7.8.2", 16, 20), 14);
  tip_reply r;
  EXPECT_EQ(tip_decode_mode(q, sizeof q, 5, false, &r), 1);
  EXPECT_STREQ(r.model, "WNCE");
  EXPECT_STREQ(r.keyboard, "99");
  EXPECT_STREQ(r.version, "7.8.2");
  EXPECT_EQ(r.rows, 16);
  EXPECT_EQ(r.cols, 20);
  EXPECT_EQ(g_rows, 16);
  EXPECT_EQ(g_cols, 20);
  // The older form with blanks still decodes the names.
  const bytes old = S("QPSCU 99 7.0.0");
  EXPECT_EQ(tip_decode_mode(old.data(), old.size(), 3, false, &r), 1);
  EXPECT_STREQ(r.model, "PSCU");
  EXPECT_STREQ(r.keyboard, "99");
  EXPECT_STREQ(r.version, "7.0.0");
  // A cut query reply reads nothing beyond its end.
  const bytes cut = S("QWN");
  EXPECT_EQ(tip_decode_mode(cut.data(), cut.size(), 5, false, &r), 1);
  EXPECT_STREQ(r.model, "WN");
  EXPECT_EQ(r.rows, -1);
}

TEST_F(TipTest, DecodeUsesState) {
  const bytes ext = S("GK\x04" "013\x05\x03\x0a" "X");
  tip_reply r;
  tip_set_mode(5);
  tip_set_extret(1);
  EXPECT_EQ(tip_decode(ext.data(), ext.size(), &r), 0);
  EXPECT_TRUE(r.ext);
  EXPECT_EQ(r.row, 5);
  EXPECT_EQ(r.col, 3);
  EXPECT_EQ(r.flen, 10);
  EXPECT_EQ(r.size, 1);
  tip_set_extret(0);
  EXPECT_EQ(tip_decode(ext.data(), ext.size(), &r), 0);
  EXPECT_FALSE(r.ext);
  EXPECT_EQ(r.size, 4);
}

TEST_F(TipTest, ReplyEncoderLimits) {
  uint8_t buf[300];
  EXPECT_EQ(tip_enc_reply_input(buf, sizeof buf, 'K', 1000, nullptr, 0), -1);
  EXPECT_EQ(tip_enc_reply_input(buf, sizeof buf, 'K', 256, nullptr, 0), 6);
  EXPECT_EQ(bytes(buf, buf + 6), S(std::string("GK\0", 3) + "256"));
  const uint8_t abc[] = {'A', 'B', 'C'};
  ASSERT_EQ(tip_enc_reply_input(buf, sizeof buf, 'K', 13, abc, 3), 9);
  EXPECT_EQ(bytes(buf, buf + 9), S("GK\x03" "013ABC"));
}

// Property: every reply the encoders can build decodes back to its fields.
TEST_F(TipTest, RoundTripProperty) {
  std::mt19937 rng(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char cats[] = {'K', 'S', 'k', 's', 'C'};
  for (int iter = 0; iter < 3000; ++iter) {
    int kind = pick(0, 3);
    int key = pick(0, 999);
    std::vector<uint8_t> data(static_cast<size_t>(pick(0, 240)));
    for (auto& b : data) b = static_cast<uint8_t>(pick(0, 255));
    char cat = cats[pick(0, 4)];
    uint8_t buf[300];
    tip_reply r;
    if (kind == 0) {
      int n = tip_enc_reply_input(buf, sizeof buf, cat, key, data.data(), data.size());
      ASSERT_GT(n, 0);
      std::vector<uint8_t> msg(buf, buf + n);
      ASSERT_EQ(tip_decode_mode(msg.data(), msg.size(), pick(1, 5), false, &r), 0);
      EXPECT_EQ(r.cmd, 'G');
      EXPECT_EQ(r.cat, cat);
      EXPECT_EQ(r.key, key);
      ASSERT_EQ(r.size, static_cast<int>(data.size()));
      EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), data);
    } else if (kind == 1) {
      int row = pick(1, 63), col = pick(1, 132), flen = pick(1, 255);
      int n = tip_enc_reply_input_ext(buf, sizeof buf, cat, key, row, col, flen, data.data(), data.size());
      ASSERT_GT(n, 0);
      std::vector<uint8_t> msg(buf, buf + n);
      ASSERT_EQ(tip_decode_mode(msg.data(), msg.size(), 5, true, &r), 0);
      EXPECT_EQ(r.key, key);
      EXPECT_EQ(r.row, row);
      EXPECT_EQ(r.col, col);
      EXPECT_EQ(r.flen, flen);
      ASSERT_EQ(r.size, static_cast<int>(data.size()));
      EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), data);
    } else if (kind == 2) {
      char ident = static_cast<char>('A' + pick(0, 20));
      int n = tip_enc_reply_ident(buf, sizeof buf, 'I', key, ident, data.data(), data.size());
      ASSERT_GT(n, 0);
      std::vector<uint8_t> msg(buf, buf + n);
      ASSERT_EQ(tip_decode_mode(msg.data(), msg.size(), 5, false, &r), 0);
      EXPECT_EQ(r.cat, 'I');
      ASSERT_EQ(r.size, static_cast<int>(data.size() + 1));
      EXPECT_EQ(r.data[0], static_cast<uint8_t>(ident));
      EXPECT_EQ(std::vector<uint8_t>(r.data + 1, r.data + r.size), data);
    } else {
      int n = tip_enc_reply_echo(buf, sizeof buf, data.data(), data.size());
      ASSERT_GT(n, 0);
      std::vector<uint8_t> msg(buf, buf + n);
      ASSERT_EQ(tip_decode_mode(msg.data(), msg.size(), 3, false, &r), 0);
      EXPECT_EQ(r.cmd, 'A');
      ASSERT_EQ(r.size, static_cast<int>(data.size()));
      EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), data);
    }
  }
}

// Property: frames built by the downward encoders are read back whole by the
// frame reader, and put text survives the run-length coding.
TEST_F(TipTest, FrameRoundTripProperty) {
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  tip_set_mode(5);
  tip_set_rev(782);
  for (int iter = 0; iter < 2000; ++iter) {
    std::string text(static_cast<size_t>(pick(0, 120)), ' ');
    for (auto& ch : text) ch = static_cast<char>(pick(0, 3) == 0 ? 0xFF : "AAAAB "[pick(0, 5)]);
    int row = pick(1, 63), col = pick(1, 80);
    uint8_t buf[600];
    int n = tip_enc_put_rle(buf, sizeof buf, row, col, text.data(), text.size());
    ASSERT_GT(n, 0);
    size_t off = 0;
    tip_frame_view f;
    ASSERT_EQ(tip_next_frame(buf, static_cast<size_t>(n), &off, &f), 1);
    EXPECT_EQ(off, static_cast<size_t>(n));
    EXPECT_EQ(f.letter, 'P');
    EXPECT_EQ(f.params[0] & 0x3F, row);
    EXPECT_EQ(f.params[1], col);
    uint8_t plain[300];
    int k = tip_rle_decode(f.params + 2, static_cast<size_t>(f.len - 2), plain, sizeof plain);
    ASSERT_EQ(k, static_cast<int>(text.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), static_cast<size_t>(k)), text);
  }
}

// Arbitrary input: tip_decode and the frame reader stay inside the message
// (exact-size heap copies; the sanitizer build reports any over-read) and
// report sizes that fit.
TEST_F(TipTest, ArbitraryInput) {
  std::mt19937 rng(12345);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const uint8_t firsts[] = {'G', 'Q', 'A', 'I', 'J', 'R', 'C', '0', 'E', 'F'};
  for (int iter = 0; iter < 20000; ++iter) {
    std::vector<uint8_t> msg(static_cast<size_t>(pick(1, 24)));
    for (auto& b : msg) b = static_cast<uint8_t>(pick(0, 3) == 0 ? pick('0', '9') : pick(0, 255));
    if (pick(0, 1)) msg[0] = firsts[pick(0, 9)];
    tip_reply r;
    int rc = tip_decode_mode(msg.data(), msg.size(), pick(0, 5), pick(0, 1) != 0, &r);
    ASSERT_GE(rc, -1);
    ASSERT_LE(rc, 1);
    if (r.cmd != 0 && rc == 0) {
      ASSERT_GE(r.size, 0);
      ASSERT_GE(r.data, msg.data());
      ASSERT_LE(r.data + r.size, msg.data() + msg.size());
    }
    size_t off = 0;
    tip_frame_view f;
    int fr;
    while ((fr = tip_next_frame(msg.data(), msg.size(), &off, &f)) == 1) {
      ASSERT_LE(f.params + f.len, msg.data() + msg.size());
    }
    uint8_t out[8];
    tip_rle_decode(msg.data(), msg.size(), out, sizeof out);
  }
}

}  // namespace

// A key named by a setting: none for empty or "noop" in any case (never the
// code 0 of a keyless reply), else the table's code.
TEST(TipKeys, ConfiguredKeyNamesNoKeyForNoop) {
  tip_reset_state();
  tip_set_mode(5);
  ASSERT_EQ(tip_key_code("NOOP"), 0);
  for (const char* none : {"", "noop", "NOOP", "Noop"}) EXPECT_EQ(tip_configured_key(none), -1) << none;
  EXPECT_EQ(tip_configured_key(nullptr), -1);
  EXPECT_EQ(tip_configured_key("PF3"), tip_key_code("PF3"));
  EXPECT_EQ(tip_configured_key("nosuchkey"), -1);
  tip_reset_state();
}
