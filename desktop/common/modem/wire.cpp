// Byte level of the protocol engines: see wire.h.
#include "wire.h"

#include <algorithm>

#include "platform/clock.h"

namespace modem {

namespace {

// Turns a port's chunked reads into single bytes for the protocol engines, and holds their CRC,
// cancel and file-name helpers. One read fills the shared buffer, and get() hands it out byte by
// byte before it touches the port again. purge() and send_cancel() empty that buffer, so bytes
// from before them are not taken for later answers. The CRC functions share tables built once, on
// first use.
struct Tables {
  uint16_t crc16[256];
  uint32_t crc32[256];
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i << 8);
      for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
      crc16[i] = c;
      uint32_t d = i;
      for (int k = 0; k < 8; ++k) d = (d & 1) ? (d >> 1) ^ 0xEDB88320u : d >> 1;
      crc32[i] = d;
    }
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

// The longest stretch a read waits before asking the monitor again, so that
// a cancel ends a wait within half a second.
constexpr uint32_t kSliceMs = 500;

}  // namespace

uint16_t crc16_byte(uint16_t crc, uint8_t b) {
  return uint16_t((crc << 8) ^ tables().crc16[((crc >> 8) ^ b) & 0xFF]);
}

uint16_t crc16_update(uint16_t crc, const uint8_t* p, size_t n) {
  const auto& t = tables();
  for (size_t i = 0; i < n; ++i) crc = uint16_t((crc << 8) ^ t.crc16[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

uint32_t crc32_byte(uint32_t crc, uint8_t b) { return tables().crc32[(crc ^ b) & 0xFF] ^ (crc >> 8); }

int Wire::get(uint32_t timeout_ms) {
  if (at_ < have_) return buf_[at_++];
  uint32_t left = timeout_ms;
  for (;;) {
    if (aborted()) return kCancelled;
    const uint32_t slice = std::min(left, kSliceMs);
    const long r = port_.read(buf_, sizeof buf_, slice);
    if (r > 0) {
      have_ = size_t(r);
      at_ = 1;
      return buf_[0];
    }
    // A negative read is a failed line unless the user's stop caused it, so the monitor is asked
    // before a time-out is reported.
    if (r < 0) return aborted() ? kCancelled : kTimeout;
    // With 1200 ms the slices are 500, 500 and 200; a time-out of 0 still polls the port once.
    if (left <= slice) return kNoByte;
    left -= slice;
  }
}

int Wire::put(const uint8_t* p, size_t n) {
  if (aborted()) return kCancelled;
  return port_.write(p, n) ? kOk : (aborted() ? kCancelled : kTimeout);
}

int Wire::trailing_cans(const uint8_t* p, size_t n) {
  while (n > 0 && p[n - 1] == 8) --n;
  int cans = 0;
  while (n > 0 && p[n - 1] == CAN) --n, ++cans;
  return cans;
}

bool Wire::purge(uint32_t quiet_ms, uint32_t max_ms, int cans) {
  // A cancel is two or more CANs at the end of what arrived, perhaps
  // followed by backspaces; CANs inside data that went on are not one.
  auto see = [&](uint8_t b) {
    if (b == CAN) ++cans;
    else if (b != 8) cans = 0;
  };
  // Bytes already buffered came before anything the port still holds, so they are counted first.
  // With `cans` 1 from a damaged block, one more CAN here makes a cancel.
  for (size_t i = at_; i < have_; ++i) see(buf_[i]);
  at_ = have_ = 0;
  const uint32_t start = plat::clock::ticks();
  uint8_t scratch[1024];
  // The limit is checked between reads, so the last read can run past it by up to `quiet_ms`.
  while (plat::clock::tick_elapsed(start, plat::clock::ticks()) < max_ms && !aborted()) {
    const long r = port_.read(scratch, sizeof scratch, quiet_ms);
    if (r <= 0) break;
    for (long i = 0; i < r; ++i) see(scratch[i]);
  }
  port_.purge_input();
  return cans >= 2;
}

void Wire::send_cancel() {
  static const uint8_t seq[] = {CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, 8, 8, 8, 8, 8, 8, 8, 8};
  at_ = have_ = 0;
  port_.write(seq, sizeof seq);
}

bool open_outgoing(FileIO& files, Monitor& monitor, const std::string& name, OutgoingFile& out) {
  if (files.open(name, "rb") != 0) return false;
  out.size = files.file_size(name);
  const int64_t mtime = files.file_time(name);
  monitor.m_bytesDone = 0;
  monitor.m_fileSize = out.size;
  // ymodem_send prints the time as unsigned octal, where a negative value would become a huge one.
  out.mtime = mtime < 0 ? 0 : mtime;
  out.wire_name = name;
  std::replace(out.wire_name.begin(), out.wire_name.end(), '\\', '/');
  return true;
}

std::string safe_received_name(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.empty() || s[0] == '/') return {};
  if (s.size() >= 2 && s[1] == ':') return {};  // a drive
  std::string out, part;
  // The extra pass at i == s.size() closes the last part, so "a/b" keeps its "b" and "a/" is
  // refused for its empty end.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '/') {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == 0x7F) return {};
      part += s[i];
      continue;
    }
    if (part.empty() || part == "." || part == "..") return {};
    if (!out.empty()) out += '/';
    out += part;
    part.clear();
  }
  return out;
}

}  // namespace modem
