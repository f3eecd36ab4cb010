// Arbitrary input into the 3270 session engine (run under the sanitizers in
// the asan build): host byte streams cut into records of any length through
// the LU layer in TN3270 and TN3270E, with keys sent between them; script
// arguments through the 3270 splitter; SNALUMAP.cf contents; attribute
// planes and settings through host2ps. Nothing may read or write outside
// its buffers, and the LU layer's state stays within its values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dialog.h"
#include "ds3270.h"
#include "ebcdic.h"
#include "hs3270.h"
#include "s3270.h"
#include "sna3270.h"
#include "telnet.h"
#include "telnet_support.h"
#include "verbs3270.h"

namespace {

using rng_t = std::mt19937;

// The kind sets the length: 0 gives an empty record, 1 gives 0 to 4 bytes, 2 to 6 give 0 to 299,
// and 7 gives 4000 to 4999, a range that straddles the read buffer's 4022 bytes.
bytes random_record(rng_t& rng) {
  bytes r;
  int kind = static_cast<int>(rng() % 8);
  int len = kind == 0 ? 0 : kind == 1 ? static_cast<int>(rng() % 5) : static_cast<int>(rng() % 300);
  if (kind == 7) len = 4000 + static_cast<int>(rng() % 1000);
  static const uint8_t starts[] = {0xF5, 0xF1, 0x7E, 0x6F, 0xF2, 0xF6, 0x6E, 0xF3, 0x00, 0x03, 0x04, 0x07};
  for (int i = 0; i < len; ++i) {
    uint8_t b = static_cast<uint8_t>(rng());
    // About half of the non-empty records start with a byte from the table. A uniform draw would
    // hit one of its 12 values only 12 times in 256, and few records would get past the first
    // byte's dispatch.
    if (i == 0 && rng() % 2) b = starts[rng() % sizeof starts];
    r.push_back(b);
  }
  return r;
}

// Telnet framing of a record: IAC doubled, IAC EOR at the end.
bytes framed(const bytes& r) {
  // The bytes 01 FF 02 become 01 FF FF 02 FF EF, and an empty record becomes FF EF alone.
  bytes o;
  for (uint8_t b : r) {
    o.push_back(b);
    if (b == 0xFF) o.push_back(0xFF);
  }
  o.push_back(0xFF);
  o.push_back(0xEF);
  return o;
}

// Odd seeds run plain TN3270 and even seeds TN3270E, each as a new session of 60 records. The
// generator is seeded with the traced number, so a failing session can be replayed alone.
TEST(LuFuzz, ArbitraryRecordsThroughTheLuLayer) {
  telnet_services svc;
  fake_link link;
  g_link = &link;
  static const char* const keys[] = {"enter", "pf3", "pa1", "clear", "tab", "eof", "noop", "sysreq", "home"};
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    rng_t rng(seed);
    const bool tne = seed % 2 == 0;
    s3270_reset();
    // Assigning a new link drops segments the previous seed left unread; g_link stays valid
    // because the object is the same.
    link = fake_link{};
    tn_set_host_io(fake_send, fake_recv);
    ds_set_tn3270e(tne ? 1 : 0);
    ctn_opt_enable(TNO_TN3270E, 1);
    ctn_opt_enable(TNO_TN3270E, 1);
    host_ps& ps = s3270().ps;
    ps_alloc(&ps);
    s3270().ps_host.alloc(24, 80);
    ASSERT_EQ(gcom_open(0, 0), 1);
    // The host's option negotiation is queued ahead of the records: DO TN3270E, or else WILL and
    // DO end-of-record with WILL binary.
    link.segments.push_back(tne ? bytes{0xFF, 0xFD, 40} : bytes{0xFF, 0xFB, 25, 0xFF, 0xFD, 25, 0xFF, 0xFB, 0});
    for (int i = 0; i < 60; ++i) {
      bytes seg = framed(random_record(rng));
      // Cut into pieces of any size.
      for (size_t at = 0; at < seg.size();) {
        // Pieces of 1 to 700 bytes ignore the framing, so a doubled IAC or the closing IAC EOR can
        // be split across two segments.
        size_t n = 1 + rng() % 700;
        n = std::min(n, seg.size() - at);
        link.segments.emplace_back(seg.begin() + static_cast<long>(at), seg.begin() + static_cast<long>(at + n));
        at += n;
      }
      for (int k = 0; k < 8; ++k) {
        int r = tn_poll();
        // Only 0 and -2, a record or the close, are serviced, as in wait_record; after other
        // results the loop just polls again, at most 8 times a round.
        if (r != 0 && r != -2) continue;
        int p = gcom_service(1);
        host_service(&ps);
        ASSERT_GE(p, -1);
        gcom_info g = gcom_get_info();
        ASSERT_GE(g.lu_state, 1);
        ASSERT_LE(g.lu_state, 5);
        ASSERT_GE(g.send_state, 0);
        ASSERT_LE(g.send_state, 3);
        // The cursor is a cell index into the planes, so it must stay below pmax whatever the
        // orders in the record say.
        ASSERT_GE(ps.cpos, 0);
        ASSERT_LT(ps.cpos, ps.pmax);
      }
      if (rng() % 3 == 0) {
        std::string text;
        for (int t = static_cast<int>(rng() % 12); t > 0; --t) text += static_cast<char>(0x20 + rng() % 0x5F);
        // The result is ignored because a refused send is a normal outcome in a random session
        // state.
        host_snd(&ps, text.c_str(), keys[rng() % std::size(keys)]);
      }
    }
    gcom_close();
  }
  tn_set_host_io(nullptr, nullptr);
  // The link is a local of this test, so the global pointer must not outlive it.
  g_link = nullptr;
}

TEST(LuFuzz, ArbitraryScriptArguments) {
  fake_services svc;
  s3270_reset();
  dialog_init("", "");
  rng_t rng(7);
  static const char alphabet[] = ",;\\^01234567Eabfnrt-$ ~\x7f\x80\xff";
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    int len = static_cast<int>(rng() % (i % 50 == 0 ? 9000 : 60));
    // The terminator is left out of the draw, so c_str() hands over the whole text.
    for (int k = 0; k < len; ++k) text += alphabet[rng() % (sizeof alphabet - 1)];
    std::vector<std::string> f(1 + rng() % 4);
    int n = dlg_split_args(text.c_str(), static_cast<int>(f.size()), f);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, static_cast<int>(f.size()));
    for (const std::string& s : f) ASSERT_LT(s.size(), static_cast<size_t>(DLG_ARG_MAX));
    char out[64];
    size_t e = dlg_escape(text.c_str(), out, sizeof out);
    // The text is often longer than the 64 bytes of out, so this checks that the cut result is
    // still terminated and that the returned length counts what was written.
    ASSERT_LT(e, sizeof out);
    ASSERT_EQ(std::strlen(out), e);
  }
}

TEST(LuFuzz, ArbitraryMapFiles) {
  fake_services svc;
  s3270_reset();
  rng_t rng(11);
  for (int i = 0; i < 200; ++i) {
    std::string text;
    int lines = static_cast<int>(rng() % 20);
    for (int l = 0; l < lines; ++l) {
      int len = static_cast<int>(rng() % (l % 7 == 0 ? 400 : 40));
      for (int k = 0; k < len; ++k) {
        static const char parts[] = "3270::;#09 x\r";
        // Two bytes in three come from the map file's own characters, to get past the first syntax
        // check; the rest take any value, including NUL and extra newlines.
        text += rng() % 3 ? parts[rng() % (sizeof parts - 1)] : static_cast<char>(rng() % 256);
      }
      text += '\n';
    }
    auto p = svc.host("\\Program Files\\Brevann\\ZELCE\\SNALUMAP.cf");
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    int pu = -1, lu = -1;
    // The result and both numbers go unchecked, since arbitrary text has no expected mapping; the
    // sanitizers are the judge here.
    lumap_read(static_cast<int>(rng() % 4), static_cast<int>(rng() % 3), &pu, &lu);
  }
}

TEST(LuFuzz, ArbitraryScreensThroughHost2ps) {
  fake_services svc;
  rng_t rng(13);
  for (int i = 0; i < 400; ++i) {
    s3270_reset();
    cfg_rec& c = s3270().cfg;
    c.rvid = static_cast<int>(rng() % 2);
    c.altbel = static_cast<int>(rng() % 6);
    c.altbel_pr = static_cast<int>(rng() % 2);
    c.altbel_up = static_cast<int>(rng() % 2);
    c.multibel = static_cast<int>(rng() % 2);
    // The row settings run from -3 to 26, so they fall below zero and past the 24 rows, and
    // row_from may exceed row_to.
    c.row_count = static_cast<int>(rng() % 30) - 3;
    c.row_from = static_cast<int>(rng() % 30) - 3;
    c.row_to = static_cast<int>(rng() % 30) - 3;
    c.move_blank = static_cast<int>(rng() % 2);
    s3270().formatter_on = rng() % 2;
    host_ps& ps = s3270().ps;
    ps_alloc(&ps);
    for (int p = 0; p < ps.pmax; ++p) {
      ps.chr[static_cast<size_t>(p)] = static_cast<uint8_t>(rng());
      // Zero means no attribute in this cell, so the 0x40 bit keeps a drawn attribute from
      // vanishing.
      ps.atr[static_cast<size_t>(p)] = rng() % 6 == 0 ? static_cast<uint8_t>(rng() | 0x40) : 0;
    }
    ps.cpos = static_cast<int16_t>(rng() % ps.pmax);
    ps.wcc = static_cast<uint8_t>(rng());
    ps.state = static_cast<uint8_t>(1 + rng() % 5);
    p_setupf(&ps);
    tps_space t;
    ASSERT_TRUE(t.alloc(24, 80));
    host2ps(&ps, &t);
    ASSERT_LE(t.rec.field_count, TPS_MAX_FIELDS);
    ASSERT_GE(t.rec.bell_count, 0);
  }
}

}  // namespace
