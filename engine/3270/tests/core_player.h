// Test support for the 3270 session hooks: the terminal core of thick mode,
// played. One pass is what the core's loop does: sess_poll, and on 0
// sess_term_snd, with every message for the terminal applied to a
// reference screen of the terminal's size; input goes in through
// sess_term_rcv as the terminal sends it.
#pragma once
#include <zeltest/patience.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sess_hooks.h"
#include "tip.h"
#include "tip_screen_model.h"

struct core_player {
  tip_screen_model screen;
  std::vector<std::vector<uint8_t>> msgs;
  explicit core_player(int rows = 16, int cols = 20) : screen(rows, cols, 780) {}
  // One pass of the core's loop: 1 a message arrived, 0 nothing, -1 failed.
  int pass() {
    int r = sess_poll();
    if (r == -2) return -1;
    if (r != 0) return 0;
    uint8_t buf[2048];
    int len = sizeof buf;
    if (sess_term_snd(buf, &len) != 0) return -1;
    if (len <= 0) return 0;
    msgs.emplace_back(buf, buf + len);
    screen.apply(buf, static_cast<size_t>(len));
    return 1;
  }
  bool run_until(const std::function<bool()>& done, int ms = zeltest::patience_ms()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      if (pass() < 0) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  void send(const std::vector<uint8_t>& m) { sess_term_rcv(m.data(), static_cast<int>(m.size())); }
  // A finished input field: its data and the key that ended it.
  void input(int key, const std::string& data) {
    uint8_t b[256];
    int n = tip_enc_reply_input(b, sizeof b, 'K', key, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    sess_term_rcv(b, n);
  }
  // The terminal's screen as text, row after row.
  std::string shown() const { return std::string(screen.chars.begin(), screen.chars.end()); }
};
