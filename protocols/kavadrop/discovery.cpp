// The discovery datagrams (see kavadrop.h): the magic and kind that every
// datagram opens with, IpConfigRequest, IpConfigReply, and ServerCheck with
// its reply. A datagram is read at fixed offsets, so bytes after the layout
// are not looked at; fewer bytes than it needs are an error.
#include <cstring>

#include "kavadrop.h"
#include "wire.h"

namespace kavadrop {

using namespace wire;

namespace {

// The eighth element is the closing NUL, so the kind always sits at offset 8 and the body starts
// at 9.
constexpr uint8_t kMagic[kMagicSize] = {'B', 'R', 'E', 'V', 'A', 'N', 'N', 0};
// Eight magic bytes and the kind come first; the MAC then fills bytes 9 to 14, and what follows it
// starts at 15.
constexpr size_t kMacAt = 9;

Bytes header(uint8_t kind) {
  Bytes out(kMagic, kMagic + kMagicSize);
  out.push_back(kind);
  return out;
}

void put_settings(Bytes& out, const IpSettings& s) {
  put_addr(out, s.address);
  put_addr(out, s.mask);
  put_addr(out, s.gateway);
  put_addr(out, s.dns);
}

// Reads 16 bytes from `at` with no size check of its own, so callers compare d.size() with the
// layout's size first.
IpSettings get_settings(ByteView d, size_t at) {
  return {get_addr(d, at), get_addr(d, at + 4), get_addr(d, at + 8), get_addr(d, at + 12)};
}

// Needs at least 15 bytes in `d`; the callers check that.
Mac get_mac(ByteView d) {
  Mac m;
  std::memcpy(m.data(), d.data() + kMacAt, m.size());
  return m;
}

// The kind after the magic, or why there is none; a kind other than
// `want` (when given) is bad_kind.
Error check_header(ByteView d, Magic magic, int want) {
  // Nine bytes are needed even when only the letters are compared, because the kind is read at
  // offset 8.
  if (d.size() < kMagicSize + 1) return Error::truncated;
  // With seven, byte 7 may hold anything, but it still counts as part of the magic.
  const size_t n = magic == Magic::letters ? 7 : kMagicSize;
  if (std::memcmp(d.data(), kMagic, n) != 0) return Error::bad_magic;
  // A negative `want` accepts every kind, which leaves the range check to the caller.
  if (want >= 0 && d[kMagicSize] != want) return Error::bad_kind;
  return Error::none;
}

}  // namespace

Bytes EncodeIpConfigRequest(const IpConfigRequest& r) {
  Bytes out = header(kIpConfigRequest);
  out.insert(out.end(), r.mac.begin(), r.mac.end());
  put_settings(out, r.settings);
  return out;
}

Bytes EncodeIpConfigReply(const IpConfigReply& r) {
  Bytes out = header(kIpConfigReply);
  out.insert(out.end(), r.mac.begin(), r.mac.end());
  out.push_back(kReplyMarker);
  // The length counts the status byte and what follows: 1 alone, or 1 + 16 = 17 with four
  // addresses, for 18 or 34 bytes in all.
  out.push_back(r.settings ? 17 : 1);
  out.push_back(r.status);
  if (r.settings) put_settings(out, *r.settings);
  return out;
}

Bytes EncodeServerCheck(uint8_t kind, uint32_t address) {
  Bytes out = header(kind);
  put_addr(out, address);
  return out;
}

Decoded<uint8_t> DecodeDiscoveryKind(ByteView d, Magic magic) {
  if (Error e = check_header(d, magic, -1); e != Error::none) return fail<uint8_t>(e);
  const uint8_t kind = d[kMagicSize];
  if (kind < kIpConfigRequest || kind > kServerCheckReply) {
    Decoded<uint8_t> r = fail<uint8_t>(Error::bad_kind);
    // The unknown kind goes back with the error, so a caller can still tell which one arrived.
    r.value = kind;
    return r;
  }
  return okay(kind);
}

Decoded<IpConfigRequest> DecodeIpConfigRequest(ByteView d) {
  if (Error e = check_header(d, Magic::letters_and_nul, kIpConfigRequest); e != Error::none)
    return fail<IpConfigRequest>(e);
  if (d.size() < kIpConfigRequestSize) return fail<IpConfigRequest>(Error::truncated);
  return okay(IpConfigRequest{get_mac(d), get_settings(d, 15)});
}

Decoded<IpConfigReply> DecodeIpConfigReply(ByteView d, Magic magic) {
  if (Error e = check_header(d, magic, kIpConfigReply); e != Error::none) return fail<IpConfigReply>(e);
  if (d.size() < kMacAt + 6) return fail<IpConfigReply>(Error::truncated);
  IpConfigReply r;
  r.mac = get_mac(d);
  // The size is tested first because a datagram of exactly 15 bytes has no byte 15; it decodes
  // without error, with has_status false.
  r.has_status = d.size() > 15 && d[15] == kReplyMarker;
  if (!r.has_status) return okay(r);
  if (d.size() < kIpConfigReplyShortSize) return fail<IpConfigReply>(Error::truncated);
  const uint8_t length = d[16];
  r.status = d[17];
  // The length byte decides, not the datagram's size: 34 bytes with length 1 still give no
  // settings.
  if (length == 1) return okay(r);
  if (length != 17) return fail<IpConfigReply>(Error::bad_length);
  if (d.size() < kIpConfigReplyLongSize) return fail<IpConfigReply>(Error::truncated);
  r.settings = get_settings(d, 18);
  return okay(r);
}

Decoded<uint32_t> DecodeServerCheck(ByteView d, uint8_t kind) {
  if (Error e = check_header(d, Magic::letters_and_nul, kind); e != Error::none) return fail<uint32_t>(e);
  if (d.size() < kServerCheckSize) return fail<uint32_t>(Error::truncated);
  return okay(get_addr(d, kMagicSize + 1));
}

}  // namespace kavadrop
