// The ping tool's echo request and reply matching (see echo_request.h).
#include "echo_request.h"

#include <cstring>

uint16_t EchoChecksum(const uint8_t* data, size_t n) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < n; i += 2) sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8;
  if (i < n) sum += data[i];
  // The first fold can itself carry, hence the second: a sum of 0x1FFFF becomes 0x10000, then
  // 0x10001, whose low 16 bits 0x0001 are complemented to 0xFFFE.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return uint16_t(~sum);
}

EchoRequest BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t tick) {
  EchoRequest r{};
  r[0] = 8;
  r[1] = 0;
  r[4] = uint8_t(identifier);
  r[5] = uint8_t(identifier >> 8);
  r[6] = uint8_t(sequence);
  r[7] = uint8_t(sequence >> 8);
  r[8] = 0;
  for (int k = 0; k < 4; ++k) r[size_t(9 + k)] = uint8_t(tick >> (8 * k));
  for (int k = 0; k < 32; ++k) r[size_t(13 + k)] = uint8_t(0x20 + k);
  // Has to come after all other bytes are set and while bytes 2 and 3 are still zero from the
  // initialiser, since they count in the sum.
  const uint16_t sum = EchoChecksum(r.data(), r.size());
  // Low byte first, to match the little-endian words EchoChecksum adds, whatever the machine's own
  // byte order.
  r[2] = uint8_t(sum);
  r[3] = uint8_t(sum >> 8);
  return r;
}

std::optional<EchoReply> MatchEchoReply(const uint8_t* packet, size_t n, bool with_ip_header, uint32_t from,
                                        uint32_t target, const uint8_t identifier[2], uint16_t sequence) {
  if (from != target) return std::nullopt;
  EchoReply reply;
  size_t icmp = 0;
  if (with_ip_header) {
    if (n < 20 || (packet[0] >> 4) != 4) return std::nullopt;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes. Options lengthen the
    // header, up to 60 bytes, and move the ICMP message back.
    icmp = size_t(packet[0] & 0x0F) * 4;
    if (icmp < 20 || packet[9] != 1) return std::nullopt;
    reply.ttl = packet[8];
  } else {
    reply.ttl = -1;
  }
  // The ICMP header and the echoed tick count must have arrived.
  if (n < icmp + 13) return std::nullopt;
  const uint8_t* m = packet + icmp;
  if (m[0] != 0 || m[1] != 0) return std::nullopt;
  if (m[4] != identifier[0] || m[5] != identifier[1]) return std::nullopt;
  if (m[6] != uint8_t(sequence) || m[7] != uint8_t(sequence >> 8)) return std::nullopt;
  reply.tick = uint32_t(m[9]) | uint32_t(m[10]) << 8 | uint32_t(m[11]) << 16 | uint32_t(m[12]) << 24;
  return reply;
}
