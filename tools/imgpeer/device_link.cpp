// The terminal's side of the image-serving link (see device_link.h).
#include "device_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace imgpeer {

namespace {

constexpr uint8_t kWakeByte = 0xDA;
constexpr int kAckMs = 1000;
constexpr int kByteMs = 1000;  // between the bytes of one frame
// A plain answer's second byte follows its first at once; a chunked
// answer's sender waits for the acknowledgement after its length byte.
constexpr int kFormMs = 300;

int64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x & 0xFF));
  v.push_back(uint8_t((x >> 8) & 0xFF));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t((x >> (8 * i)) & 0xFF));
}
uint32_t get16(const std::vector<uint8_t>& v, size_t at) {
  return at + 2 <= v.size() ? uint32_t(v[at] | (v[at + 1] << 8)) : 0;
}
uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
  return at + 4 <= v.size() ? get16(v, at) | (get16(v, at + 2) << 16) : 0;
}

DeviceLink::DeviceLink(const std::string& tty) {
  fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = tty + ": " + std::strerror(errno);
    return;
  }
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) {
    error_ = tty + ": not a tty";
    ::close(fd_);
    fd_ = -1;
    return;
  }
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd_, TCSANOW, &t);
}

DeviceLink::~DeviceLink() {
  if (fd_ >= 0) ::close(fd_);
}

bool DeviceLink::fail(const std::string& why) {
  error_ = why;
  return false;
}

bool DeviceLink::write_raw(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("write: ") + std::strerror(errno));
    done += size_t(n);
  }
  return true;
}

std::optional<uint8_t> DeviceLink::read_byte(int ms) {
  const int64_t end = now_ms() + ms;
  for (;;) {
    const int64_t left = end - now_ms();
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, left > 0 ? int(left) : 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    if (!(p.revents & POLLIN)) {
      // The other end is gone: nothing will come.
      if (left <= 0) return std::nullopt;
      ::usleep(10000);
      continue;
    }
    uint8_t b;
    const ssize_t n = ::read(fd_, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

bool DeviceLink::quiet(int ms) { return !read_byte(ms).has_value(); }

bool DeviceLink::wake() {
  if (!write_raw({kWakeByte})) return false;
  auto a = read_answer(3000);
  if (!a) return false;
  if (a->plain || a->chunks != 1 || a->payload != std::vector<uint8_t>{'%'})
    return fail("the wake byte was not answered by the chunked frame \"%\"");
  return true;
}

bool DeviceLink::send_request(std::vector<uint8_t> payload, bool bad_checksum, int* acks) {
  uint8_t sum = 0;
  for (uint8_t b : payload) sum = uint8_t(sum + b);
  payload.push_back(uint8_t(0x100 - sum));
  if (bad_checksum) payload.back() = uint8_t(payload.back() + 1);
  int seen = 0;
  auto ack = [&]() {
    auto b = read_byte(kAckMs);
    if (!b) return fail("no acknowledgement");
    if (*b != 0) return fail("acknowledgement byte " + std::to_string(*b));
    ++seen;
    return true;
  };
  size_t at = 0;
  bool ok = true;
  for (;;) {
    const size_t n = payload.size() - at < 64 ? payload.size() - at : 64;
    if (!write_raw({uint8_t(n)}) || !ack()) {
      ok = false;
      break;
    }
    if (n > 0 && !write_raw(std::vector<uint8_t>(payload.begin() + long(at), payload.begin() + long(at + n)))) {
      ok = false;
      break;
    }
    at += n;
    if (n < 64) break;
    if (!ack()) {
      ok = false;
      break;
    }
  }
  if (acks) *acks = seen;
  return ok;
}

std::optional<Answer> DeviceLink::read_answer(int first_ms, bool block_answer) {
  Answer a;
  std::vector<uint8_t> bytes;
  auto first = read_byte(first_ms);
  if (!first) {
    fail("no answer");
    return std::nullopt;
  }
  std::optional<uint8_t> second;
  if (block_answer) second = *first == 4 ? read_byte(kFormMs) : read_byte(kByteMs);
  if (second) {
    // Plain: the length, then the payload.
    a.plain = true;
    const size_t length = size_t(*first | (*second << 8));
    if (length < 1) {
      fail("a plain frame of length 0");
      return std::nullopt;
    }
    while (bytes.size() < length) {
      auto b = read_byte(kByteMs);
      if (!b) {
        fail("plain frame cut short after " + std::to_string(bytes.size()) + " of " + std::to_string(length));
        return std::nullopt;
      }
      bytes.push_back(*b);
    }
  } else {
    uint8_t length = *first;
    for (;;) {
      if (length > 64) {
        fail("a chunk of " + std::to_string(length) + " bytes");
        return std::nullopt;
      }
      if (!write_raw({0})) return std::nullopt;
      ++a.chunks;
      for (int i = 0; i < length; ++i) {
        auto b = read_byte(kByteMs);
        if (!b) {
          fail("chunk cut short");
          return std::nullopt;
        }
        bytes.push_back(*b);
      }
      if (length < 64) break;
      if (!write_raw({0})) return std::nullopt;
      auto next = read_byte(kByteMs);
      if (!next) {
        fail("no chunk after a full one");
        return std::nullopt;
      }
      length = *next;
    }
  }
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  if (bytes.empty() || sum != 0) {
    fail("bad checksum");
    return std::nullopt;
  }
  bytes.pop_back();
  a.payload = std::move(bytes);
  return a;
}

}  // namespace imgpeer
