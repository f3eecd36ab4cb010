// Test support: the 5250 session hooks on a fresh engine, as the terminal
// core finds them at program start, with the engine's services on the real
// clock (host_link.h) and its configuration file under the services'
// folder; the host connection (g_host_fd) is closed after each test.
// ident16x20 gives the terminal identity of a 16 x 20 hand-held.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ebcdic.h"
#include "host_link.h"
#include "port.h"
#include "sess52.h"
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
};
