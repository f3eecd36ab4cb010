// The terminal's window against an independent reference: recorded program
// output (the vtref fixtures: less, vi, top, dialog, ls, htop) goes through the VT
// session engine on an in-process host in the records the program wrote,
// the TIP frames that come out are applied to a reference terminal screen of
// 16 x 20, and at checkpoints the terminal screen must equal the slice of
// libvterm's grid (fed the same bytes) at the window's origin. Cells where
// libvterm holds a character outside printable ASCII (line drawing) are not
// compared, nor cells where the two emulations themselves disagree (the
// parser comparison of tools/vtref measures those); there the terminal must
// still show our host screen exactly. At the end the host screen built
// through the session equals the emulation fed the whole stream at once.
#include <gtest/gtest.h>
#include <vterm.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "dblog.h"
#include "fake_services.h"
#include "port.h"
#include "telnet.h"
#include "term_setup.h"
#include "tip.h"
#include "tip_screen_model.h"
#include "vt_sess.h"
#include "wps.h"

#ifndef ZEL_VTREF_FIXTURES
#error "ZEL_VTREF_FIXTURES must name the fixtures folder"
#endif

namespace {

std::deque<std::string> g_records;
int host_send(const uint8_t*, int len, int) { return len; }
int host_recv(uint8_t* buf, int len, int) {
  if (g_records.empty()) return 0;
  std::string& f = g_records.front();
  int n = std::min<int>(len, static_cast<int>(f.size()));
  std::memcpy(buf, f.data(), static_cast<size_t>(n));
  f.erase(0, static_cast<size_t>(n));
  if (f.empty()) g_records.pop_front();
  return n;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const uint8_t kIdent[14] = {'Q', '7', '0', '3', '5', 'U', 'S', '7', '.', '8', '.', '2', 16, 20};

class WindowRef : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowRef, TerminalEqualsTheReferenceSlice) {
  std::string name = GetParam();
  std::string dir = ZEL_VTREF_FIXTURES;
  std::string stream = slurp(dir + "/" + name + ".stream");
  std::string timing = slurp(dir + "/" + name + ".timing");
  ASSERT_FALSE(stream.empty());
  std::vector<size_t> sizes;
  {
    std::istringstream t(timing);
    size_t n;
    while (t >> n) sizes.push_back(n);
  }
  fake_services svc;
  db_shutdown();
  cfg_reset_state();
  tip_reset_state();
  tip_setup_reset();
  vt_sess_reset();
  g_records.clear();
  tn_set_host_io(host_send, host_recv);
  const char* CF = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";
  std::filesystem::create_directories(svc.host(CF).parent_path());
  std::ofstream(svc.host(CF)) << "emul=vt220;\naphold=100;\n";
  ASSERT_EQ(sess_config(CF), 0);
  ASSERT_EQ(sess_init(CF, 0, 23, kIdent), 0);

  tip_screen_model screen(16, 20, 782);
  uint8_t buf[2048];
  auto apply = [&](const uint8_t* m, int n) {
    size_t off = 0;
    tip_frame_view f;
    while (tip_next_frame(m, static_cast<size_t>(n), &off, &f) == 1)
      if (f.letter == 'P' || f.letter == 'C' || f.letter == 'G')
        screen.apply(m + f.offset, static_cast<size_t>(f.len) + 2);
  };
  for (int i = 0; i < 60 && !vt_sess_state().attached; ++i) {
    int len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
    if (i >= 2 && len > 0) apply(buf, len);
  }
  auto pump = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      if (sess_poll() != 0) continue;
      int len = sizeof buf;
      ASSERT_EQ(sess_term_snd(buf, &len), 0);
      if (len > 0) apply(buf, len);
    }
  };

  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* vs = vterm_obtain_screen(vt);
  vterm_screen_reset(vs, 1);

  int checkpoints = 0, compared = 0;
  auto check = [&](const std::string& where) {
    for (int i = 0; i < 50 && (!g_records.empty() || vt_sess_state().ap_fill > 0); ++i) {
      svc.advance(300);
      pump(2);
    }
    svc.advance(300);
    pump(4);
    ASSERT_TRUE(screen.error.empty()) << screen.error;
    const ps_rec& cps = wps_cps();
    ++checkpoints;
    // The window follows the host cursor (it is not stuck in a corner).
    int crow = vt_host_screen().cursor / vt_host_screen().columns;
    int ccol = vt_host_screen().cursor % vt_host_screen().columns;
    EXPECT_TRUE(crow >= cps.wyh && crow < cps.wyh + 16 && ccol >= cps.wxh && ccol < cps.wxh + 20)
        << name << " " << where << " cursor " << crow << "," << ccol << " window " << cps.wyh << "," << cps.wxh;
    for (int r = 0; r < 16; ++r) {
      int hr = cps.wyh + r;
      if (hr >= 24) break;
      std::string ours(reinterpret_cast<const char*>(screen.chars.data()) + r * 20, 20), theirs, host_row;
      em_screen& es = vt_host_screen();
      bool differs = false;
      for (int c = 0; c < 20; ++c) {
        int hc = cps.wxh + c;
        VTermScreenCell cell;
        uint32_t ch = ' ';
        if (hc < 80 && vterm_screen_get_cell(vs, VTermPos{hr, hc}, &cell)) ch = cell.chars[0] ? cell.chars[0] : ' ';
        uint8_t e = hc < es.columns ? es.chars[hr * es.columns + hc] : ' ';
        if (e == 0) e = ' ';
        theirs += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : '?';
        host_row += (e >= 0x20 && e < 0x7F) ? static_cast<char>(e) : '?';
        uint8_t o = static_cast<uint8_t>(ours[static_cast<size_t>(c)]);
        // The window shows the host screen exactly ...
        if (e >= 0x20 && e < 0x7F && o != e) differs = true;
        // ... and, where the two emulations agree, the reference's cell.
        if (ch >= 0x20 && ch < 0x7F && e == ch) {
          ++compared;
          if (o != ch) differs = true;
        }
      }
      EXPECT_FALSE(differs) << name << " " << where << " window " << cps.wyh << "," << cps.wxh << " row " << r + 1
                            << "\n ours   |" << ours << "|\n host   |" << host_row << "|\n theirs |" << theirs << "|";
    }
  };

  size_t at = 0, since = 0;
  for (size_t n : sizes) {
    if (at >= stream.size()) break;
    n = std::min(n, stream.size() - at);
    std::string rec = stream.substr(at, n);
    for (char& ch : rec)
      if (static_cast<uint8_t>(ch) == TN_IAC) ch = ' ';  // not telnet commands
    g_records.push_back(rec);
    vterm_input_write(vt, rec.data(), rec.size());
    at += n;
    since += n;
    pump(2);
    svc.advance(10);
    if (since >= 1500) {
      check("at byte " + std::to_string(at));
      since = 0;
    }
  }
  check("at the end");
  EXPECT_GT(checkpoints, 0);
  EXPECT_GT(compared, 0);
  vterm_free(vt);
  sess_disconnect();
  // The session's host screen equals the emulation fed the whole stream at
  // once: nothing was lost or changed on the way.
  em_screen& es = vt_host_screen();
  std::string through_session(reinterpret_cast<const char*>(es.chars), static_cast<size_t>(es.size));
  vt_sess_reset();
  em_screen direct;
  em_init(&direct, EM_MODE_VT220);
  std::string all = stream.substr(0, at);
  for (char& ch : all)
    if (static_cast<uint8_t>(ch) == TN_IAC) ch = ' ';
  static uint8_t x[EM_XMT_SIZE], p[EM_PRN_SIZE], c[EM_CMD_SIZE];
  int pl = 0, cl = 0;
  em_ods(&direct, reinterpret_cast<const uint8_t*>(all.data()), static_cast<int>(all.size()), x, p, &pl, c, &cl);
  std::string whole(reinterpret_cast<const char*>(direct.chars), static_cast<size_t>(direct.size));
  // (Line-drawing bytes depend on the session's language setting: only
  // printable ASCII is compared.)
  ASSERT_EQ(through_session.size(), whole.size());
  for (int r = 0; r < direct.rows; ++r) {
    std::string a = through_session.substr(static_cast<size_t>(r * direct.columns), static_cast<size_t>(direct.columns));
    std::string b = whole.substr(static_cast<size_t>(r * direct.columns), static_cast<size_t>(direct.columns));
    for (size_t i = 0; i < b.size(); ++i)
      if (static_cast<uint8_t>(b[i]) < 0x20 || static_cast<uint8_t>(b[i]) > 0x7E) a[i] = b[i];
    EXPECT_EQ(a, b) << name << " host row " << r;
  }
  vt_sess_reset();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WindowRef, ::testing::Values("less", "vi", "top", "dialog", "ls-color", "htop"));

}  // namespace
