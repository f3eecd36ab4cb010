// The 3270 terminal side's screen check: the terminal's "I" reply (CRC of its
// screen, its field's row, column and length) against what the session shows
// it, through the in-process link as the terminal sends it. A match is
// answered "I" 1 1 and nothing else; any mismatch (CRC, field, a short reply,
// a field outside the screen) is answered "I" 1 0 followed by a full repaint.
// The expected CRC is the CRC-16 whose standard check value the VT build's
// tests hold ("123456789" -> 0x31C3), taken over the screen with the field
// blanked as the terminal's firmware does.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "port.h"
#include "s3270.h"
#include "screen_check.h"
#include "term3270.h"
#include "term_fixture.h"
#include "tip.h"

namespace {

constexpr int ROWS = 4, COLS = 10;

struct check_case {
  const char* what;
  int crc_delta;         // added to the right CRC
  int row, col, len;     // the reply's field (1-based row and column)
  int size;              // reply bytes
  int answer;            // third byte of the "I" answer
};

TEST(ScreenCheck3270, MatchAndMismatch) {
  EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
  const check_case cases[] = {
      {"match", 0, 2, 3, 4, 5, 1},
      {"CRC differs", 1, 2, 3, 4, 5, 0},
      {"field row differs", 0, 3, 3, 4, 5, 0},
      {"field length differs", 0, 2, 3, 5, 5, 0},
      {"reply too short", 0, 2, 3, 4, 3, 0},
      {"field far outside the screen", 0, 200, 250, 255, 5, 0},
  };
  for (const check_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(term_fixture(ROWS, COLS));
    s3270_state& s = s3270();
    const char* screen = "HOST3270  User ____  Pass      Enter     ";
    std::memcpy(s.cur.text.data(), screen, ROWS * COLS);
    s.cur.rec.field_count = 1;
    s.cur.rec.fields[0] = {2, 3, 4, 2};
    // The terminal's CRC: its screen with the field and one cell more blank.
    std::vector<uint8_t> copy(screen, screen + ROWS * COLS);
    for (int i = 0; i < 5; ++i) copy[static_cast<size_t>(COLS + 2 + i)] = ' ';
    const uint16_t crc = static_cast<uint16_t>(crc16(copy.data(), ROWS * COLS) + c.crc_delta);
    const uint8_t reply[7] = {'I', static_cast<uint8_t>(c.size), static_cast<uint8_t>(crc & 0xFF),
                              static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(c.row - 1),
                              static_cast<uint8_t>(c.col - 1), static_cast<uint8_t>(c.len)};
    ASSERT_EQ(port_store(reply, 2 + c.size), 0);
    rf_step(&s.ps);
    uint8_t out[PORT_DATA_MAX];
    int n = 0;
    ASSERT_EQ(port_dequeue(out, sizeof out, &n), 1);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(out[0], 'I');
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], c.answer);
    // A mismatch repaints; a match sends nothing more.
    EXPECT_EQ(port_count() > 0, c.answer == 0);
  }
}

}  // namespace
