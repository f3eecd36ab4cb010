// Speed of the 3270 session (run by hand, not a test).
//
// BM_ReplyToNextScreen: the time from a terminal reply entering
// sess_term_rcv to the TIP frames of the host's next screen leaving
// sess_term_snd, with the real terminal side (window placement and the
// screen-update generator), against `host3270 --demo` on loopback over
// TN3270E (HOST3270 names the program). Each iteration answers the screen
// shown: on the sign-on screen a user name with Tab (no host traffic), then
// a password with Enter; on the menu "2" with Enter, which brings the
// sign-on screen back. Only the Enter replies are timed.
// The host connection sends each write at once (send_at_once), so that the
// first Enter is not held back by Nagle's algorithm behind the terminal's
// last negotiation answer.
//
// BM_OutboundParse: host records per second through the 3270 outbound
// parser, the field table and the copy into the terminal-side screen (a
// sign-on screen with a user and a non-display password field).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dialog.h"
#include "ebcdic.h"
#include "fake_services.h"
#include "host_link.h"
#include "host_proc.h"
#include "hprint.h"
#include "hs3270.h"
#include "port.h"
#include "s3270.h"
#include "sess_hooks.h"
#include "telnet.h"
#include "tip.h"
#include "tip_screen_model.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct real_services : fake_services {
  uint32_t ticks_ms() override {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now().time_since_epoch()).count());
  }
  void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// The terminal's screen, as the TIP frames leave.
tip_screen_model& screen() {
  static tip_screen_model m{16, 20, 780};
  return m;
}

// Pumps the hooks until the terminal's screen shows `text` and a get-field
// command has left (or the time runs out), waiting on the socket instead of
// spinning.
bool next_screen(const char* text, int wait_ms) {
  auto end = clock_type::now() + std::chrono::milliseconds(wait_ms);
  uint8_t buf[4096];
  bool got_field = false;
  while (clock_type::now() < end) {
    if (sess_poll() != 0) {
      pollfd p{g_host_fd, POLLIN, 0};
      ::poll(&p, 1, 5);
      continue;
    }
    int len = sizeof buf;
    if (sess_term_snd(buf, &len) != 0) return false;
    if (len <= 0) continue;
    screen().apply(buf, static_cast<size_t>(len));
    size_t off = 0;
    tip_frame_view f;
    while (tip_next_frame(buf, static_cast<size_t>(len), &off, &f) == 1)
      if (f.letter == 'G') got_field = true;
    const std::string shown(screen().chars.begin(), screen().chars.end());
    if (got_field && shown.find(text) != std::string::npos) return true;
  }
  return false;
}

void reply(int key, const char* text) {
  uint8_t r[128];
  int n = tip_enc_reply_input(r, sizeof r, 'K', key, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  sess_term_rcv(r, n);
}

// The session and its host3270, set up by the first run and kept for the
// runs after it: the benchmark library runs the function again with more
// iterations until the time is long enough to measure, and a 3270 session
// is set up once per process. Torn down when the program ends.
struct LiveSession {
  real_services svc;
  host_proc host;
  std::string error;  // empty while the session works
  bool on_menu = false;

  explicit LiveSession(const char* exe) {
    const int port = host.start(exe, {"--demo", "--port", "0", "--bind", "127.0.0.1"}) ? host.port(10000) : -1;
    g_host_fd = port < 0 ? -1 : connect_loopback(port);
    if (g_host_fd < 0) {
      error = "host3270 --demo did not start";
      return;
    }
    send_at_once(g_host_fd);
    s3270_reset();
    port_reset();
    tip_reset_state();
    prt_reset();
    dialog_session_end() = 0;
    tn_set_host_io(sock_send, sock_recv);
    std::string cfg = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";
    auto p = svc.host(cfg);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "emul=3270;\ntn3270e=on;\n";
    sess_config(cfg.c_str());
    uint8_t id[14];
    std::memcpy(id, "Q7525US7.8.2", 12);
    id[12] = 16;
    id[13] = 20;
    sess_init(cfg.c_str(), 0x7F000001, port, id);
    uint8_t buf[64];
    for (int i = 0; i < 3; ++i) {
      int len = sizeof buf;
      sess_term_snd(buf, &len);
    }
    screen() = tip_screen_model{16, 20, 780};
    if (!next_screen("SIGN ON", 8000)) error = "no screen from the host";
  }
  ~LiveSession() {
    if (g_host_fd < 0) return;
    sess_disconnect();
    tn_set_host_io(nullptr, nullptr);
    ::close(g_host_fd);
    g_host_fd = -1;
  }
};

void BM_ReplyToNextScreen(benchmark::State& state) {
  const char* exe = std::getenv("HOST3270");
  if (!exe) {
    state.SkipWithError("HOST3270 not set");
    return;
  }
  static LiveSession live(exe);
  for (auto _ : state) {
    if (!live.error.empty()) {
      state.SkipWithError(live.error.c_str());
      break;
    }
    bool ok = true;
    if (!live.on_menu) {
      state.PauseTiming();
      reply(291, "DEMO");                  // user, Tab (the terminal's own copy)
      ok = next_screen("Password", 2000);  // the get-field of the password
      state.ResumeTiming();
      reply(13, "PW");                     // password, Enter
    } else {
      reply(13, "2");                      // sign off: the sign-on screen again
    }
    ok = ok && next_screen(live.on_menu ? "SIGN ON" : "MAIN MENU", 5000);
    live.on_menu = !live.on_menu;
    if (!ok) live.error = "no screen from the host";
  }
}
BENCHMARK(BM_ReplyToNextScreen)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OutboundParse(benchmark::State& state) {
  fake_services svc;
  s3270_reset();
  s3270_state& s = s3270();
  ps_alloc(&s.ps);
  s.ps_host.alloc(24, 80);
  // Erase/Write: title, user field, non-display password field, cursor.
  std::vector<uint8_t> rec = {0xF5, 0xC3};
  auto sba = [&](int pos) {
    uint8_t a[2];
    encode_ba("12", pos, a);
    rec.insert(rec.end(), {0x11, a[0], a[1]});
  };
  auto text = [&](const char* t) {
    for (const char* q = t; *q; ++q) rec.push_back(ebc_a2e(static_cast<uint8_t>(*q)));
  };
  sba(81);
  rec.insert(rec.end(), {0x1D, 0x60});
  text("HOST3270 SIGN ON");
  sba(241);
  rec.insert(rec.end(), {0x1D, 0x60});
  text("User");
  sba(250);
  rec.insert(rec.end(), {0x1D, 0x40});
  sba(259);
  rec.insert(rec.end(), {0x1D, 0x60});
  sba(321);
  rec.insert(rec.end(), {0x1D, 0x60});
  text("Password");
  sba(330);
  rec.insert(rec.end(), {0x1D, 0x4C});
  sba(339);
  rec.insert(rec.end(), {0x1D, 0x60});
  sba(251);
  rec.push_back(0x13);
  for (auto _ : state) {
    p_ods3270(&s.ps, rec.data(), static_cast<int>(rec.size()), s.reply);
    p_setupf(&s.ps);
    // A whole copy each time, as for a screen the copy has not seen: the
    // copy of a screen that has not changed is skipped.
    s.ps_host.last = tps_conversion{};
    host2ps(&s.ps, &s.ps_host);
    benchmark::DoNotOptimize(s.ps_host.rec.fields[0].size);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rec.size()));
}
BENCHMARK(BM_OutboundParse);

}  // namespace

BENCHMARK_MAIN();
