// Inputs for the receivers' fuzz-style tests: noise, and streams built from
// protocol pieces with random damage (see receiver_fuzz_test.cpp).
#pragma once
#include <cstdint>
#include <random>
#include <string>

#include "wire.h"

namespace modemtest {

// Joins one to twelve randomly chosen pieces into one input, from noise to whole framed blocks.
// fuzz_input seeds a single generator and hands it by reference to xy_block, so one added or
// removed draw changes everything built after it. A block carries its number, the complement, 128
// or 1024 data bytes and a CRC.
inline std::string xy_block(std::mt19937& rng, uint8_t num, bool big, bool good) {
  const size_t size = big ? 1024 : 128;
  std::string b;
  b += char(big ? modem::STX : modem::SOH);
  b += char(num);
  b += char(255 - num);
  std::string data(size, '\0');
  if (num == 0 && rng() % 2) {
    const char* names[] = {"a.txt", "../x", "/etc/x", "c:x", "d/e.txt", "", "a\\..\\b", "n\x01m"};
    std::string head = names[rng() % 8];
    head += '\0';
    // The size runs from -10 to 99989, so a few headers announce a negative length.
    head += std::to_string(int(rng() % 100000) - 10) + " " + std::to_string(rng() % 077777777) + " 0";
    data.replace(0, std::min(head.size(), size), head.substr(0, size));
    if (rng() % 5 == 0) data.assign(size, 'A');  // no terminator at all
  } else {
    for (auto& c : data) c = char(rng());
  }
  b += data;
  uint16_t crc = modem::crc16_update(0, reinterpret_cast<const uint8_t*>(data.data()), size);
  // The mask runs from 1 to 65535, never zero, so the CRC always ends up wrong.
  if (!good) crc ^= uint16_t(1 + rng() % 0xFFFF);
  b += char(crc >> 8);
  b += char(crc);
  return b;
}

inline std::string fuzz_input(unsigned seed) {
  std::mt19937 rng(seed);
  std::string in;
  const int pieces = 1 + int(rng() % 12);
  for (int i = 0; i < pieces; ++i) {
    switch (rng() % 8) {
      case 0: {
        std::string noise(rng() % 200, '\0');
        for (auto& c : noise) c = char(rng());
        in += noise;
        break;
      }
      case 1: in += xy_block(rng, uint8_t(rng() % 3), rng() % 2, rng() % 4 != 0); break;
      case 2: in += xy_block(rng, uint8_t(i), rng() % 2, true); break;
      case 3: in += char(modem::EOT); break;
      case 4: in += std::string(1 + rng() % 3, char(modem::CAN)); break;
      // Blocks are 133 or 1029 bytes and the cut keeps at most 999, so a big one always loses its
      // end.
      case 5: in += xy_block(rng, uint8_t(i), rng() % 2, true).substr(0, rng() % 1000); break;
      // The literal is split because a hex escape would otherwise swallow the B0.
      case 6: in += "**\x18" "B0" + std::to_string(rng() % 100000000) + "\r\n"; break;
      default: {
        std::string z = "*\x18" "A";
        for (int k = 0; k < 20; ++k) z += char(rng() % 3 == 0 ? 0x18 : rng());
        in += z;
        break;
      }
    }
  }
  return in;
}

}  // namespace modemtest
