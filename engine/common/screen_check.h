// The terminal's screen check: the terminal answers a check request with the
// CRC-16 of what its screen shows and the input field it is collecting; the
// session compares that with its model of the shown screen (the screen-update
// generator's shown space, stp.h) to find a terminal that went out of step,
// which then gets a full repaint. Shared by the VT and the 3270 builds.
#pragma once
#include <cstdint>

#include "stp.h"

// CRC-16 (polynomial 0x1021, start 0, no reflection) of the first
// length & 0xFFFF bytes.
uint16_t crc16(const uint8_t* buf, int length);

// Compares the terminal's check reply (size bytes: CRC low byte first, field
// row - 1, field column - 1, field length) with the shown space whose field
// at row, col (1-based), len cells is blanked, with one cell more, before its
// CRC is taken. True on a match; a short reply, or a field of the reply that
// differs from row, col, len, is a mismatch. The traces are written at level 9.
bool screen_check_ok(const tps_rec& shown, int row, int col, int len, const uint8_t* data, int size, int dbg);
