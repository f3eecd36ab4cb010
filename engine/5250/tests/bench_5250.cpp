// Speed of the 5250 session (run by hand, not a test).
//
// BM_ReplyToNextScreen: the time from a terminal reply entering
// sess_term_rcv to the TIP frames of the host's next screen leaving
// sess_term_snd, against `host5250 --demo` on loopback (HOST5250 names the
// program). Each iteration answers the screen shown: on the sign-on screen
// a user name with Tab, then a password with Enter; on the menu "2" with
// Enter, which brings the sign-on screen back. Only the Enter replies are
// timed (the host round trip and the tiling of the new screen).
// The host connection sends each write at once (send_at_once), so that the
// first Enter is not held back by Nagle's algorithm behind the terminal's
// last negotiation answer.
//
// BM_RecordParse: host records per second through the record parser and
// the host screen copy (a sign-on screen with two fields).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ebcdic.h"
#include "fake_services.h"
#include "host_link.h"
#include "p52.h"
#include "p52_tile.h"
#include "port.h"
#include "sess52.h"
#include "telnet.h"
#include "tip.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

struct real_services : fake_services {
  uint32_t ticks_ms() override {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now().time_since_epoch()).count());
  }
  void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Pumps the hooks until a message with a get-field command leaves (or the
// time runs out). Waits on the socket instead of spinning.
bool next_screen(int wait_ms) {
  auto end = clock_type::now() + std::chrono::milliseconds(wait_ms);
  uint8_t buf[4096];
  while (clock_type::now() < end) {
    if (sess_poll() != 0) {
      pollfd p{g_host_fd, POLLIN, 0};
      ::poll(&p, 1, 5);
      continue;
    }
    int len = sizeof buf;
    if (sess_term_snd(buf, &len) != 0) return false;
    size_t off = 0;
    tip_frame_view f;
    while (tip_next_frame(buf, static_cast<size_t>(len), &off, &f) == 1)
      if (f.letter == 'G') return true;
  }
  return false;
}

void reply(int key, const char* text) {
  uint8_t r[128];
  int n = tip_enc_reply_input(r, sizeof r, 'K', key, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  sess_term_rcv(r, n);
}

void BM_ReplyToNextScreen(benchmark::State& state) {
  real_services svc;
  const char* exe = std::getenv("HOST5250");
  if (!exe) {
    state.SkipWithError("HOST5250 not set");
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  const char* argv[] = {exe, "--demo", "--port", "0", nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, exe, &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  int port = -1;
  std::string line;
  char c;
  while (port < 0 && ::read(fds[0], &c, 1) == 1) {
    if (c == '\n') {
      std::sscanf(line.c_str(), "listening on %d", &port);
      line.clear();
    } else {
      line += c;
    }
  }
  g_host_fd = port < 0 ? -1 : connect_loopback(port);
  if (g_host_fd >= 0) send_at_once(g_host_fd);
  if (g_host_fd < 0) {
    state.SkipWithError("host5250 --demo did not start");
  } else {
    port_reset();
    s52_reset();
    tn_set_host_io(sock_send, sock_recv);
    std::string cfg = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";
    auto p = svc.host(cfg);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "emul=5250;\nquad=on;\n";
    sess_config(cfg.c_str());
    uint8_t id[14];
    std::memcpy(id, "Q7525US7.8.2", 12);
    id[12] = 16;
    id[13] = 20;
    sess_init(cfg.c_str(), 0, port, id);
    uint8_t buf[64];
    for (int i = 0; i < 3; ++i) {
      int len = sizeof buf;
      sess_term_snd(buf, &len);
    }
    bool ok = next_screen(5000);  // the sign-on screen
    bool on_menu = false;
    for (auto _ : state) {
      if (!ok) {
        state.SkipWithError("no screen from the host");
        break;
      }
      if (!on_menu) {
        state.PauseTiming();
        reply(291, "QSECOFR");     // user, Tab
        ok = next_screen(2000);    // the password field
        state.ResumeTiming();
        reply(13, "PW");           // password, Enter
      } else {
        reply(13, "2");            // back to sign-on
      }
      ok = ok && next_screen(5000);
      on_menu = !on_menu;
    }
    sess_disconnect();
  }
  ::close(g_host_fd);
  ::close(fds[0]);
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_ReplyToNextScreen)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RecordParse(benchmark::State& state) {
  fake_services svc;
  p52_term_init("IBM-5291-1", 0);
  p52_set_tnhdr(1);
  std::vector<uint8_t> body = {0x04, 0x40, 0x04, 0x11, 0x00, 0x08, 0x01, 0x07, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00,
                               0x11, 0x01, 0x24, 0x22};
  for (const char* t : {"Sign On", "User . . .", "Password ."}) {
    for (const char* q = t; *q; ++q) body.push_back(ebc_a2e(static_cast<uint8_t>(*q)));
    body.push_back(0x20);
    body.insert(body.end(), {0x11, 0x06, 0x23, 0x1D, 0x40, 0x00, 0x24, 0x00, 0x08});
  }
  body.insert(body.end(), {0x13, 0x06, 0x24, 0x04, 0x52, 0x00, 0x00});
  int n = static_cast<int>(body.size()) + 10;
  std::vector<uint8_t> rec = {uint8_t(n >> 8), uint8_t(n), 0x12, 0xA0, 0, 0, 4, 0, 0, 3};
  rec.insert(rec.end(), body.begin(), body.end());
  for (auto _ : state) {
    p52_rcv_record(rec.data(), static_cast<int>(rec.size()));
    p52_get_psds(&ps().cps, nullptr);
    p52_state().apistatus = 0;
    benchmark::DoNotOptimize(ps().cps.nif);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rec.size()));
}
BENCHMARK(BM_RecordParse);

}  // namespace

BENCHMARK_MAIN();
