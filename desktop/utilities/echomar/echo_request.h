// The ping tool's ICMP echo: the 45-byte request it sends and the test that
// tells a reply to it from every other packet a socket sees.
//
// Request (multi-byte fields in memory order, little-endian): type 8, code
// 0, checksum, identifier, sequence, a 0 byte, the sending tick count, then
// the 32 bytes 0x20..0x3F. The checksum is the Internet checksum over the 45
// bytes.
//
// A reply counts only when it is ICMP type 0, code 0, carries the request's
// identifier and sequence and comes from the pinged address. A raw socket
// hands over the IP header too (its length read from the header); an ICMP
// datagram socket hands over the ICMP message alone, its identifier the one
// the kernel set. Anything else (the request itself as a raw socket sees it
// on loopback, other pingers' replies, unreachables, short packets) is no
// reply.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

constexpr size_t kEchoRequestSize = 45;
constexpr int kEchoDataBytes = 32;  // what the status lines report

using EchoRequest = std::array<uint8_t, kEchoRequestSize>;

// The Internet checksum of `n` bytes (16-bit words in memory order, an odd
// last byte with a zero high byte, carries folded twice, complemented).
uint16_t EchoChecksum(const uint8_t* data, size_t n);

EchoRequest BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t tick);

struct EchoReply {
  int ttl = 0;          // from the IP header; -1 when the socket gives none
  uint32_t tick = 0;    // the tick count the request carried
};

// `with_ip_header`: the packet begins with the IP header (raw socket).
// `identifier` is compared as the two bytes at offset 4 in memory order.
// `from` and `target` are network-order addresses.
std::optional<EchoReply> MatchEchoReply(const uint8_t* packet, size_t n, bool with_ip_header, uint32_t from,
                                        uint32_t target, const uint8_t identifier[2], uint16_t sequence);
