// Test support for the 3270 terminal side: the session state at program
// start with a terminal of rows x columns behind the in-process link (binary
// TIP form), its screens sized and the terminal-side copy of the 24 x 80
// host screen allocated; the terminal's replies and the messages it got.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "port.h"
#include "s3270.h"
#include "term3270.h"
#include "tip.h"

inline void term_fixture(int rows, int cols) {
  s3270_reset();
  port_reset();
  port_set_term(S3270_TERM_PORT);
  tip_set_mode(1);
  s3270_state& s = s3270();
  ps_alloc(&s.ps);
  ASSERT_TRUE(s.cur.alloc(rows, cols));
  ASSERT_TRUE(s.nps.alloc(rows, cols));
  ASSERT_TRUE(s.ps_term.alloc(rows, cols));
  ASSERT_TRUE(s.ps_host.alloc(24, 80));
  s.term_rows = rows;
  s.term_cols = cols;
}

// The terminal's field reply (category, key code, data) as the terminal
// sends it, taken by the terminal side's step.
inline void term_reply(char cat, int key, const std::string& data) {
  std::vector<uint8_t> m{'G', static_cast<uint8_t>(cat), static_cast<uint8_t>(data.size())};
  char k[4];
  std::snprintf(k, sizeof k, "%03d", key);
  m.insert(m.end(), k, k + 3);
  m.insert(m.end(), data.begin(), data.end());
  ASSERT_EQ(port_store(m.data(), static_cast<int>(m.size())), 0);
  rf_step(&s3270().ps);
}

// The messages the terminal was sent since the last call, one by one.
inline std::vector<std::string> term_messages() {
  std::vector<std::string> all;
  uint8_t out[PORT_DATA_MAX];
  int n = 0;
  while (port_dequeue(out, sizeof out, &n) == 1) all.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  return all;
}
