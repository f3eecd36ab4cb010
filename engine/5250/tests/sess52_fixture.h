// Test support: the 5250 session hooks on a fresh engine, as the terminal
// core finds them at program start, with the engine's services on the real
// clock (host_link.h) and its configuration file under the services'
// folder; the host connection (g_host_fd) is closed after each test.
// connect_host starts host5250 on one of its scenarios and joins the
// session's telnet layer to it; ident16x20 gives the terminal identity of a
// 16 x 20 hand-held.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <zeltest/patience.h>

#include "ebcdic.h"
#include "host_link.h"
#include "host_proc.h"
#include "port.h"
#include "sess52.h"
#include "telnet.h"
#include "tip.h"

// Terminal identity: "Q", type, keyboard, release, rows, columns.
inline void ident16x20(uint8_t id[14]) {
  std::memcpy(id, "Q7525US7.8.2", 12);
  id[12] = 16;
  id[13] = 20;
}

struct Sess : ::testing::Test {
  real_time_services svc;
  std::string cfg_path = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";
  void SetUp() override {
    ebc_reset();
    port_reset();
    tip_reset_state();
    s52_reset();
  }
  void TearDown() override {
    sess_disconnect();
    if (g_host_fd >= 0) ::close(g_host_fd);
    g_host_fd = -1;
  }
  void write_cfg(const std::string& text) {
    auto p = svc.host(cfg_path);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Starts `host` (host5250, once, on a free port) on `scenario`, a file of
  // its scenario folder, connects to it and gives the session's telnet
  // layer that socket. The host's port; 0 (after a failure naming the step)
  // when it did not start or could not be reached.
  int connect_host(host_proc& host, const std::string& scenario) {
    const std::string scn = env_or("HOST5250_SCENARIOS", "tools/host5250/scenarios") + "/" + scenario;
    const std::string exe = env_or("HOST5250", "host5250");
    if (!host.start(exe, {"--port", "0", "--once", "--timeout", zeltest::patience_text(), "--accept-timeout",
                          zeltest::patience_text(), scn})) {
      ADD_FAILURE() << "host5250 did not start: " << exe << " " << scn;
      return 0;
    }
    const int port = host.port();
    if (port <= 0) {
      ADD_FAILURE() << "host5250 gave no port";
      return 0;
    }
    g_host_fd = connect_loopback(port);
    if (g_host_fd < 0) {
      ADD_FAILURE() << "no connection to host5250 on port " << port;
      return 0;
    }
    tn_set_host_io(sock_send, sock_recv);
    return port;
  }
};
