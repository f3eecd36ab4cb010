// Byte-order helpers of the kavadrop codec: reading and writing fields of a
// span with the protocol's orders (addresses as their four bytes, counts low
// byte first, TFTP fields high byte first), and NUL-ended texts. Callers
// check the span's size before they read.
#pragma once
#include <cstring>
#include <string>
#include <string_view>

#include "kavadrop.h"

namespace kavadrop::wire {

inline uint32_t get_le32(ByteView d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}
inline void put_le32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline uint16_t get_be16(ByteView d, size_t at) { return uint16_t(d[at] << 8 | d[at + 1]); }
inline void put_be16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
// An address in network order: its four bytes as they lie in memory.
inline uint32_t get_addr(ByteView d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
inline void put_addr(Bytes& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}
inline void put_bytes(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
inline void put_text(Bytes& out, std::string_view t) {
  out.insert(out.end(), t.begin(), t.end());
  out.push_back(0);
}
inline bool has_nul(std::string_view t) { return t.find('\0') != std::string_view::npos; }

// The NUL-ended text that starts at `pos`; advances `pos` past its NUL.
// missing_nul when the span ends first.
inline Error take_text(ByteView d, size_t& pos, std::string& out) {
  for (size_t i = pos; i < d.size(); ++i) {
    if (d[i] == 0) {
      out.assign(reinterpret_cast<const char*>(d.data() + pos), i - pos);
      pos = i + 1;
      return Error::none;
    }
  }
  return Error::missing_nul;
}

template <class T>
Decoded<T> fail(Error e) {
  Decoded<T> r;
  r.error = e;
  return r;
}
template <class T>
Decoded<T> okay(T v) {
  Decoded<T> r;
  r.value = std::move(v);
  return r;
}

}  // namespace kavadrop::wire
