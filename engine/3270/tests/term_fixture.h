// Test support for the 3270 terminal side: the session state at program
// start with a terminal of rows x columns behind the in-process link (binary
// TIP form), its screens sized and the terminal-side copy of the 24 x 80
// host screen allocated.
#pragma once
#include <gtest/gtest.h>

#include "port.h"
#include "s3270.h"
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
