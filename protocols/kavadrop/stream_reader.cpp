// The stream reader (see kavadrop.h): TCP bytes in, whole frames and whole
// TFTP packets out. It finds where a frame or packet ends, and for the
// terminal's requests which 0x03 starts one; the decoders in
// session_frames.cpp and tftp.cpp read them.
#include <algorithm>
#include <cstring>

#include "kavadrop.h"
#include "wire.h"

namespace kavadrop {

using namespace wire;

bool StreamReader::Feed(ByteView bytes) {
  if (Buffered() + bytes.size() > kMaxBuffered) return false;
  if (!bytes.empty()) paused_ = false;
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
  paused_ = false;
}

void StreamReader::take(size_t n) {
  head_ += std::min(n, Buffered());
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  }
}

void StreamReader::take_to_start(size_t from) {
  ByteView v = view();
  const void* next = from < v.size() ? std::memchr(v.data() + from, kFrameStart, v.size() - from) : nullptr;
  take(next ? size_t(static_cast<const uint8_t*>(next) - v.data()) : v.size());
}

// ---------------------------------------------------------------- requests

namespace {

// The data a request carries, by its code.
enum class Body { unknown, none, text, two_texts, update, any };

Body request_body(uint8_t code) {
  switch (code) {
    case kMacRequest:
    case kSettingsRequest:
    case kEndSessionRequest:
    case kSpaceRequest:
    case kUploadRequest:
    case kVersionRequest:
    case kModeRequest:
    case kIpRequest:
      return Body::none;
    case kTimeSetRequest:
    case kFileCheckRequest:
    case kDeleteRequest:
    case kDosCommandRequest:
      return Body::text;
    case kCopyRequest:
    case kRenameRequest:
      return Body::two_texts;
    case kFileUpdateRequest:
      return Body::update;
    case kDisplayMsgRequest:
      // The server's one message is a number in two bytes without a NUL.
      return Body::any;
    default:
      return Body::unknown;
  }
}

// The fewest data bytes of a body (and for none, the only count).
size_t least_data(Body b) {
  switch (b) {
    case Body::text: return 1;       // the NUL
    case Body::two_texts: return 2;  // two NULs
    case Body::update: return 9;     // kind, size, the NUL
    default: return 0;
  }
}

struct Candidate {
  enum Kind { incomplete, whole, not_one } kind = incomplete;
  Error error = Error::none;
  size_t total = 0;  // whole: its bytes in all
  uint8_t code = 0;
};

// What the bytes at `at` (a 0x03) make: a whole request, one that may
// still arrive (only while not paused), or no request.
Candidate request_at(ByteView v, size_t at, bool paused) {
  Candidate c;
  auto more = [&] {
    if (paused) c = {Candidate::not_one, Error::truncated};
    return c;
  };
  const size_t held = v.size() - at;
  if (held < 2) return more();
  const size_t l = v[at + 1];
  if (l == 0) return {Candidate::not_one, Error::bad_length};
  if (held < 3) return more();
  c.code = v[at + 2];
  const Body body = request_body(c.code);
  if (body == Body::unknown) return {Candidate::not_one, Error::bad_code, 0, c.code};
  const size_t data = l - 1;
  if (body == Body::none ? data != 0 : data < least_data(body))
    return {Candidate::not_one, Error::bad_length, 0, c.code};
  if (held < l + 2) return more();
  // Texts end with their NUL; two texts have two.
  const ByteView d = v.subspan(at + kFrameHeader, data);
  if (body == Body::text || body == Body::update || body == Body::two_texts) {
    const size_t nuls = size_t(std::count(d.begin(), d.end(), uint8_t(0)));
    if (d.back() != 0 || (body == Body::two_texts && nuls < 2))
      return {Candidate::not_one, Error::missing_nul, 0, c.code};
  }
  return {Candidate::whole, Error::none, l + 2, c.code};
}

// Whether what is held from `at` on could begin a request: nothing yet, or
// a 0x03 that starts one (whole or still arriving).
bool could_follow(ByteView v, size_t at, bool paused) {
  if (at >= v.size()) return true;
  return v[at] == kFrameStart && request_at(v, at, paused).kind != Candidate::not_one;
}

}  // namespace

std::optional<Decoded<Frame>> StreamReader::NextRequest() {
  ByteView v = view();
  if (v.empty()) return std::nullopt;
  if (v[0] != kFrameStart) {
    take_to_start(0);
    return fail<Frame>(Error::bad_start);
  }
  const Candidate c = request_at(v, 0, paused_);
  if (c.kind == Candidate::incomplete) return std::nullopt;
  if (c.kind == Candidate::not_one) {
    take_to_start(1);
    Decoded<Frame> r = fail<Frame>(c.error);
    r.value.code = c.code;
    return r;
  }
  if (!could_follow(v, c.total, paused_)) {
    // Followed by bytes that start nothing: the 0x03 may be a stray byte
    // and a request may start inside these bytes instead.
    for (size_t at = 1; at < c.total; ++at) {
      if (v[at] != kFrameStart) continue;
      const Candidate inner = request_at(v, at, paused_);
      if (inner.kind == Candidate::incomplete) return std::nullopt;
      if (inner.kind == Candidate::whole && could_follow(v, at + inner.total, paused_)) {
        take(at);
        return fail<Frame>(Error::bad_start);
      }
    }
  }
  Decoded<Frame> f = DecodeFrame(v.first(c.total));
  take(c.total);
  return f;
}

std::optional<Decoded<Frame>> StreamReader::NextFrame(size_t max_size) {
  ByteView v = view();
  if (v.empty()) return std::nullopt;
  if (v[0] != kFrameStart) {
    take_to_start(0);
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
