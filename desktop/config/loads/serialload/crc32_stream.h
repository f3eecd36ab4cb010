// The CRC of the serial load stream: 32 bits with the polynomial value
// 0xEDB88320 (at start). Mode 0 computes most significant bit first
// (left-shifting, no reflection, initial 0, no final inversion), as the
// terminal's serial loader checks it: "abc" gives 0x6B1DDC00, "123456789"
// 0xFDA41140. A non-zero mode computes the reflected form.
#pragma once
#include <cstddef>
#include <cstdint>

// Sets the mode, takes `polynomial` when it is not 0, and rebuilds the table.
void crc32_init(int mode, uint32_t polynomial);
// Rebuilds the table for the current mode and polynomial.
void crc32_build_table();
// The CRC after `count` more bytes (count 0 returns crc).
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t count);
