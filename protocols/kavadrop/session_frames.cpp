// Session frames and the bodies of requests and answers (see kavadrop.h),
// and the HHMMSSMMDDYY time stamp text both sides speak.
#include <cstdio>

#include "kavadrop.h"
#include "wire.h"

namespace kavadrop {

using namespace wire;

// Turns the bodies of requests and answers into bytes and back, and puts a body into a frame of
// start byte, length byte, code and data. A sender builds the body first and hands it to
// EncodeFrame with the code; a receiver runs DecodeFrame and picks the body decoder by that code.
// Failures come back as an Error inside Decoded, and the first one found ends the call. The
// functions share no state, so their order matters just within one message. Stamps are plain text
// that travels inside text bodies.
const char* ErrorName(Error e) {
  switch (e) {
    case Error::none: return "none";
    case Error::truncated: return "truncated";
    case Error::bad_magic: return "bad magic";
    case Error::bad_kind: return "bad kind";
    case Error::bad_length: return "bad length";
    case Error::bad_start: return "bad start";
    case Error::missing_nul: return "missing NUL";
    case Error::too_long: return "too long";
    case Error::bad_opcode: return "bad opcode";
    case Error::bad_value: return "bad value";
    case Error::bad_code: return "bad code";
  }
  return "?";
}

// ---------------------------------------------------------------- frames

Decoded<Bytes> EncodeFrame(uint8_t code, ByteView data) {
  // The length byte counts the code as well as the data, so 254 data bytes make it 255. One more
  // would wrap it to 0.
  if (data.size() > kMaxFrameData) return fail<Bytes>(Error::too_long);
  Bytes out{kFrameStart, uint8_t(1 + data.size()), code};
  put_bytes(out, data);
  return okay(std::move(out));
}

// Wants exactly one frame, L + 2 bytes in all: 03 01 04 00 has L 1, so its fourth byte makes it
// bad_length.
Decoded<Frame> DecodeFrame(ByteView whole) {
  if (whole.size() < 2) return fail<Frame>(Error::truncated);
  if (whole[0] != kFrameStart) return fail<Frame>(Error::bad_start);
  const size_t l = whole[1];
  // L includes the code, so 0 would mean a frame without one. Refusing it here also guarantees
  // that whole[2] exists once the size checks below have passed.
  if (l == 0) return fail<Frame>(Error::bad_length);
  if (whole.size() < l + 2) return fail<Frame>(Error::truncated);
  if (whole.size() > l + 2) return fail<Frame>(Error::bad_length);
  Frame f;
  f.code = whole[2];
  f.data.assign(whole.begin() + kFrameHeader, whole.end());
  return okay(std::move(f));
}

// ---------------------------------------------------------------- texts

Decoded<Bytes> EncodeText(std::string_view text) {
  // A NUL inside the text would end it early for the reader.
  if (has_nul(text)) return fail<Bytes>(Error::bad_value);
  if (text.size() + 1 > kMaxFrameData) return fail<Bytes>(Error::too_long);
  Bytes out;
  put_text(out, text);
  return okay(std::move(out));
}

Decoded<std::string> DecodeText(ByteView data) {
  size_t pos = 0;
  std::string s;
  if (Error e = take_text(data, pos, s); e != Error::none) return fail<std::string>(e);
  return okay(std::move(s));
}

Decoded<Bytes> EncodeTextPair(std::string_view first, std::string_view second) {
  if (has_nul(first) || has_nul(second)) return fail<Bytes>(Error::bad_value);
  // The 2 stands for the two NULs.
  if (first.size() + second.size() + 2 > kMaxFrameData) return fail<Bytes>(Error::too_long);
  Bytes out;
  put_text(out, first);
  put_text(out, second);
  return okay(std::move(out));
}

// Both calls share pos, so the second text starts where the first one's NUL ended.
Decoded<TextPair> DecodeTextPair(ByteView data) {
  size_t pos = 0;
  TextPair p;
  if (Error e = take_text(data, pos, p.first); e != Error::none) return fail<TextPair>(e);
  if (Error e = take_text(data, pos, p.second); e != Error::none) return fail<TextPair>(e);
  return okay(std::move(p));
}

// ---------------------------------------------------------------- file update

Decoded<Bytes> EncodeFileUpdate(const FileUpdate& u) {
  if (has_nul(u.name)) return fail<Bytes>(Error::bad_value);
  // Kind and size take 4 bytes each and the NUL one, so the longest name has 245 characters.
  if (u.name.size() + 9 > kMaxFrameData) return fail<Bytes>(Error::too_long);
  Bytes out;
  put_le32(out, u.kind);
  put_le32(out, u.size);
  put_text(out, u.name);
  return okay(std::move(out));
}

Decoded<FileUpdate> DecodeFileUpdate(ByteView data) {
  // The two numbers are read at fixed offsets, so their 8 bytes must be there first.
  if (data.size() < 8) return fail<FileUpdate>(Error::truncated);
  FileUpdate u;
  u.kind = get_le32(data, 0);
  u.size = get_le32(data, 4);
  size_t pos = 8;
  if (Error e = take_text(data, pos, u.name); e != Error::none) return fail<FileUpdate>(e);
  return okay(std::move(u));
}

// ---------------------------------------------------------------- answers

Bytes EncodeMacAnswer(const Mac& mac) { return Bytes(mac.begin(), mac.end()); }

Decoded<Mac> DecodeMacAnswer(ByteView data) {
  if (data.size() < 6) return fail<Mac>(Error::truncated);
  if (data.size() > 6) return fail<Mac>(Error::bad_length);
  Mac m;
  std::copy(data.begin(), data.end(), m.begin());
  return okay(m);
}

// Checks each line but not the sum; EncodeFrame refuses a body that is too long in all. An empty
// line still writes its NUL, which keeps the later lines in their places.
Decoded<Bytes> EncodeSettingsAnswer(const Identity& lines) {
  Bytes out;
  for (const std::string& l : lines) {
    if (has_nul(l)) return fail<Bytes>(Error::bad_value);
    if (l.size() > kSettingsTextMax) return fail<Bytes>(Error::too_long);
    put_text(out, l);
  }
  return okay(std::move(out));
}

Decoded<Identity> DecodeSettingsAnswer(ByteView data) {
  Identity id;
  size_t pos = 0;
  for (std::string& l : id) {
    if (Error e = take_text(data, pos, l); e != Error::none) return fail<Identity>(e);
    if (l.size() > kSettingsTextMax) return fail<Identity>(Error::too_long);
  }
  return okay(std::move(id));
}

Decoded<Bytes> EncodeFileCheckAnswer(const FileCheck& c) {
  if (has_nul(c.stamp)) return fail<Bytes>(Error::bad_value);
  // The size travels as decimal text, so 70000 becomes five digits and a NUL.
  const std::string size = std::to_string(c.size);
  if (c.stamp.size() + size.size() + 2 > kMaxFrameData) return fail<Bytes>(Error::too_long);
  Bytes out;
  put_text(out, c.stamp);
  put_text(out, size);
  return okay(std::move(out));
}

Decoded<FileCheck> DecodeFileCheckAnswer(ByteView data) {
  FileCheck c;
  std::string size;
  size_t pos = 0;
  if (Error e = take_text(data, pos, c.stamp); e != Error::none) return fail<FileCheck>(e);
  if (Error e = take_text(data, pos, size); e != Error::none) return fail<FileCheck>(e);
  // Ten digits are enough for 4294967295 and cannot overflow stoull, which would throw. The digit
  // test also keeps out signs and spaces that stoull would accept.
  if (size.empty() || size.size() > 10 || size.find_first_not_of("0123456789") != std::string::npos)
    return fail<FileCheck>(Error::bad_value);
  const unsigned long long v = std::stoull(size);
  // Ten digits can still pass 32 bits, as 4294967296 does.
  if (v > 0xFFFFFFFFull) return fail<FileCheck>(Error::bad_value);
  c.size = uint32_t(v);
  return okay(std::move(c));
}

Bytes EncodeByteAnswer(uint8_t value) { return Bytes{value}; }

Decoded<uint8_t> DecodeByteAnswer(ByteView data) {
  if (data.empty()) return fail<uint8_t>(Error::truncated);
  if (data.size() > 1) return fail<uint8_t>(Error::bad_length);
  return okay(data[0]);
}

Bytes EncodeSpaceAnswer(uint32_t free_bytes) {
  Bytes out;
  put_le32(out, free_bytes);
  return out;
}

Decoded<uint32_t> DecodeSpaceAnswer(ByteView data) {
  if (data.size() < 4) return fail<uint32_t>(Error::truncated);
  if (data.size() > 4) return fail<uint32_t>(Error::bad_length);
  return okay(get_le32(data, 0));
}

Bytes EncodeIpAnswer(const IpSettings& s) {
  Bytes out;
  put_addr(out, s.address);
  put_addr(out, s.mask);
  put_addr(out, s.gateway);
  put_addr(out, s.dns);
  return out;
}

Decoded<IpSettings> DecodeIpAnswer(ByteView data) {
  if (data.size() < 16) return fail<IpSettings>(Error::truncated);
  if (data.size() > 16) return fail<IpSettings>(Error::bad_length);
  // The offsets follow the order EncodeIpAnswer writes: address, mask, gateway, dns.
  return okay(IpSettings{get_addr(data, 0), get_addr(data, 4), get_addr(data, 8), get_addr(data, 12)});
}

// ---------------------------------------------------------------- stamps

std::string FormatStamp(const Stamp& s) {
  char buf[32];
  // Keeps each field at two digits: a negative value becomes 0, and the year 2000 becomes 00.
  auto two = [](int v) { return unsigned(v < 0 ? 0 : v % 100); };
  std::snprintf(buf, sizeof buf, "%02u%02u%02u%02u%02u%02u", two(s.hour), two(s.minute), two(s.second),
                two(s.month), two(s.day), two(s.year));
  return buf;
}

// Reads the first 12 characters and ignores the rest. Digits are checked but not ranges, so month
// 00 or hour 99 passes, and the year stays at two digits.
std::optional<Stamp> ParseStamp(std::string_view text) {
  if (text.size() < 12) return std::nullopt;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    const char a = text[2 * i], b = text[2 * i + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
    v[i] = (a - '0') * 10 + (b - '0');
  }
  return Stamp{v[0], v[1], v[2], v[3], v[4], v[5]};
}

}  // namespace kavadrop
