// The stream reader (see kavadrop.h): TCP bytes in, whole frames and whole
// TFTP packets out. It only finds where a frame or packet ends; the
// decoders in session_frames.cpp and tftp.cpp read it.
#include <algorithm>
#include <cstring>

#include "kavadrop.h"
#include "wire.h"

namespace kavadrop {

using namespace wire;

bool StreamReader::Feed(ByteView bytes) {
  if (Buffered() + bytes.size() > kMaxBuffered) return false;
  if (head_ > 0 && head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  } else if (head_ > kMaxBuffered) {
    buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(head_));
    head_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return true;
}

void StreamReader::Discard() {
  buf_.clear();
  head_ = 0;
}

void StreamReader::take(size_t n) {
  head_ += std::min(n, Buffered());
  if (head_ == buf_.size()) Discard();
}

std::optional<Decoded<Frame>> StreamReader::NextFrame(size_t max_size) {
  ByteView v = view();
  if (v.empty()) return std::nullopt;
  if (v[0] != kFrameStart) {
    const auto* next = static_cast<const uint8_t*>(std::memchr(v.data(), kFrameStart, v.size()));
    take(next ? size_t(next - v.data()) : v.size());
    return fail<Frame>(Error::bad_start);
  }
  if (v.size() < 2) return std::nullopt;
  const size_t total = size_t(v[1]) + 2;
  if (v[1] == 0) {
    take(2);
    return fail<Frame>(Error::bad_length);
  }
  if (total > max_size) {
    // Taken as it comes: the bytes of an oversized frame are not the start
    // of the next one.
    if (v.size() < total) return std::nullopt;
    take(total);
    return fail<Frame>(Error::too_long);
  }
  if (v.size() < total) return std::nullopt;
  Decoded<Frame> f = DecodeFrame(v.first(total));
  take(total);
  return f;
}

std::optional<Decoded<TftpPacket>> StreamReader::NextTftp(size_t data_count) {
  ByteView v = view();
  if (v.size() < 2) return std::nullopt;
  const uint16_t opcode = get_be16(v, 0);
  size_t total = 0;
  switch (opcode) {
    case kData:
      total = kTftpHeader + std::min(data_count, kBlockSize);
      break;
    case kAck:
      total = kTftpHeader;
      break;
    case kRrq:
    case kWrq:
    case kErrorPacket: {
      const size_t text_at = opcode == kErrorPacket ? kTftpHeader : 2;
      const size_t limit = text_at + kMaxTftpText + 1;  // the text and its NUL
      const size_t look = std::min(v.size(), limit);
      const void* nul = look > text_at ? std::memchr(v.data() + text_at, 0, look - text_at) : nullptr;
      if (!nul) {
        if (v.size() < limit) return std::nullopt;
        Discard();
        return fail<TftpPacket>(Error::too_long);
      }
      total = size_t(static_cast<const uint8_t*>(nul) - v.data()) + 1;
      break;
    }
    default: {
      take(2);
      Decoded<TftpPacket> r = fail<TftpPacket>(Error::bad_opcode);
      r.value.opcode = opcode;
      return r;
    }
  }
  if (v.size() < total) return std::nullopt;
  Decoded<TftpPacket> p = DecodeTftp(v.first(total));
  take(total);
  return p;
}

}  // namespace kavadrop
