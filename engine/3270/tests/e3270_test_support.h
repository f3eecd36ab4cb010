// Test support for the 3270 session engine: host3270 on a loopback port as
// the host, the engine's log read back, and the LU session stepped record
// by record the way the engine's host polls step it.
#pragma once
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dblog.h"
#include "ds3270.h"
#include "ebcdic.h"
#include "host_link.h"
#include "host_proc.h"
#include "hs3270.h"
#include "s3270.h"
#include "sna3270.h"
#include "telnet.h"

// A scenario file written for one test.
inline std::string write_scenario(const fake_services& svc, const std::string& name, const std::string& text) {
  std::filesystem::path p = svc.root / (name + ".h3s");
  std::ofstream(p) << text;
  return p.string();
}

inline std::string committed_scenario(const std::string& name) {
  return env_or("HOST3270_SCENARIOS", "tools/host3270/scenarios") + "/" + name + ".h3s";
}

// host3270 playing one scenario to the engine over loopback.
struct host3270_peer {
  host_proc proc;
  int port = -1;
  bool start(const std::string& scenario, bool tn3270e) {
    std::vector<std::string> args{"--port", "0", "--once", "--timeout", zeltest::patience_text(), "--accept-timeout", zeltest::patience_text()};
    if (tn3270e) args.push_back("--tn3270e");
    args.push_back(scenario);
    if (!proc.start(env_or("HOST3270", "host3270"), args)) return false;
    port = proc.port();
    if (port <= 0) return false;
    g_host_fd = connect_loopback(port);
    if (g_host_fd < 0) return false;
    tn_set_host_io(sock_send, sock_recv);
    return true;
  }
  // Closes our end and waits for the host's verdict: 0 when every
  // expectation of the scenario held.
  int finish(int wait_ms = zeltest::patience_ms()) {
    if (g_host_fd >= 0) ::close(g_host_fd);
    g_host_fd = -1;
    return proc.wait_exit(wait_ms);
  }
  ~host3270_peer() {
    if (g_host_fd >= 0) ::close(g_host_fd);
    g_host_fd = -1;
  }
};

// The engine's log in a file of the fake device, read back whole.
struct log_reader {
  fake_services& svc;
  std::string path = "e3270.log";
  explicit log_reader(fake_services& s) : svc(s) { db_init(path.c_str(), 0); }
  ~log_reader() {
    if (std::getenv("E3270_TEST_LOG")) std::fprintf(stderr, "%s", text().c_str());
    db_shutdown();
  }
  std::string text() const {
    std::ifstream f(svc.host(path));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool has(const std::string& s) const { return text().find(s) != std::string::npos; }
};

// One step of the engine's host side: waits (bounded, real time) until the
// telnet glue holds a record or the close, then services the LU session
// and runs the host event.
struct lu_step {
  int poll = 0;      // gcom_service's result
  int event = 0;     // the event host_service took
  int changed = 0;   // host_service's result
  gcom_info info{};  // the LU layer after the step
};

inline bool wait_record(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    int r = tn_poll();
    if (r == 0 || r == -2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

inline lu_step step_host(int timeout_ms = zeltest::patience_ms()) {
  lu_step st;
  EXPECT_TRUE(wait_record(timeout_ms)) << "no host record within " << timeout_ms << " ms";
  st.poll = gcom_service(1);
  st.event = gcom_event();
  st.changed = host_service(&s3270().ps);
  st.info = gcom_get_info();
  return st;
}

// The rows of the host presentation space in ASCII (attributes and nulls blank).
inline std::string screen_row(int row) {
  const host_ps& ps = s3270().ps;
  std::string r;
  for (int x = 0; x < ps.xmax; ++x) {
    int p = row * ps.xmax + x;
    uint8_t c = ps.atr[static_cast<size_t>(p)] ? 0 : ebc_e2a(ps.chr[static_cast<size_t>(p)]);
    r += c < 0x20 || c > 0x7E ? ' ' : static_cast<char>(c);
  }
  return r;
}
