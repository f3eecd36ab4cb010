// The terminal's screen check (screen_check.h): the CRC and the comparison.
#include "screen_check.h"

#include <algorithm>
#include <vector>

#include "dblog.h"

uint16_t crc16(const uint8_t* buf, int length) {
  unsigned n = static_cast<unsigned>(length) & 0xffffu;
  uint16_t crc = 0;
  for (unsigned i = 0; i < n; i++) {
    crc ^= static_cast<uint16_t>(buf[i] << 8);
    for (int b = 0; b < 8; b++)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

bool screen_check_ok(const tps_rec& shown, int row, int col, int len, const uint8_t* data, int size, int dbg) {
  // Before the first set-up the space has a size but no cells yet.
  std::vector<uint8_t> copy;
  if (shown.text) copy.assign(shown.text, shown.text + std::max<int>(0, shown.size));
  const int at = (row - 1) * shown.cols + (col - 1);
  for (int i = 0; i < std::max(1, len) + 1; ++i)
    if (at + i >= 0 && at + i < static_cast<int>(copy.size())) copy[static_cast<size_t>(at + i)] = ' ';
  const uint16_t mu = crc16(copy.data(), static_cast<int>(copy.size()));
  if (!data || size < 5) return false;
  const uint16_t term = static_cast<uint16_t>(data[0] | (data[1] << 8));
  if (term != mu) {
    if (dbg > 8) db_log("CRC mismatch: mu %X  vt %X", mu, term);
    return false;
  }
  if (data[2] + 1 != row || data[3] + 1 != col || data[4] != len) {
    if (dbg > 8) db_log("CMIP fld mismatch %d/%d %d/%d %d/%d", data[2] + 1, row, data[3] + 1, col, data[4], len);
    return false;
  }
  return true;
}
