// The serial load stream's CRC module: see crc32_stream.h. One table for the
// program, as the transfer uses one port at a time.
#include "crc32_stream.h"

#include <mutex>

namespace {

// Computes a table-driven CRC-32 over a byte stream. One shared state holds the mode, polynomial
// and table; the public functions take its lock, and build_locked relies on its caller holding it.
// The caller keeps the running CRC, so a stream may arrive in pieces.
struct CrcState {
  std::mutex lock;
  int mode = 0;
  uint32_t polynomial = 0xEDB88320u;
  uint32_t table[256] = {};
  bool built = false;
};

CrcState& state() {
  static CrcState s;
  return s;
}

void build_locked(CrcState& s) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t e;
    if (s.mode == 0) {
      e = i << 24;
      for (int k = 0; k < 8; ++k) e = (e & 0x80000000u) ? (e << 1) ^ s.polynomial : e << 1;
    } else {
      e = i;
      for (int k = 0; k < 8; ++k) e = (e & 1u) ? (e >> 1) ^ s.polynomial : e >> 1;
    }
    s.table[i] = e;
  }
  s.built = true;
}

}  // namespace

void crc32_init(int mode, uint32_t polynomial) {
  auto& s = state();
  std::lock_guard g(s.lock);
  s.mode = mode;
  // Zero keeps the polynomial already set, so crc32_init(0, 0) selects mode 0 without changing it.
  if (polynomial != 0) s.polynomial = polynomial;
  build_locked(s);
}

void crc32_build_table() {
  auto& s = state();
  std::lock_guard g(s.lock);
  build_locked(s);
}

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t count) {
  auto& s = state();
  std::lock_guard g(s.lock);
  if (!s.built) build_locked(s);
  for (size_t i = 0; i < count; ++i) {
    // In mode 0, crc 0 and byte 0x01 pick entry 1, which is the polynomial itself.
    if (s.mode == 0) crc = (crc << 8) ^ s.table[((crc >> 24) ^ bytes[i]) & 0xFF];
    else crc = (crc >> 8) ^ s.table[(crc ^ bytes[i]) & 0xFF];
  }
  return crc;
}
