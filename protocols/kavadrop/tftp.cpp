// The file-transfer packets (see kavadrop.h): RRQ and WRQ carry a file name
// and a NUL and no mode text, DATA a block number and up to 512 bytes, ACK
// a block number, ERROR a code and a message with its NUL.
#include "kavadrop.h"
#include "wire.h"

namespace kavadrop {

using namespace wire;

namespace {

// Builds both request kinds, which differ only in opcode. A NUL inside the name is refused because
// DecodeTftp would end the text there and reject the rest as bad_length. An empty name passes and
// gives three bytes: the opcode and the NUL.
Decoded<Bytes> request(uint16_t opcode, std::string_view name) {
  if (has_nul(name)) return fail<Bytes>(Error::bad_value);
  if (name.size() > kMaxTftpText) return fail<Bytes>(Error::too_long);
  Bytes out;
  put_be16(out, opcode);
  put_text(out, name);
  return okay(std::move(out));
}

}  // namespace

Decoded<Bytes> EncodeRrq(std::string_view name) { return request(kRrq, name); }
Decoded<Bytes> EncodeWrq(std::string_view name) { return request(kWrq, name); }

// Empty data is allowed and gives a packet of opcode and block number alone, which DecodeTftp
// accepts.
Decoded<Bytes> EncodeData(uint16_t block, ByteView data) {
  if (data.size() > kBlockSize) return fail<Bytes>(Error::too_long);
  Bytes out;
  put_be16(out, kData);
  put_be16(out, block);
  put_bytes(out, data);
  return okay(std::move(out));
}

Bytes EncodeAck(uint16_t block) {
  Bytes out;
  put_be16(out, kAck);
  put_be16(out, block);
  return out;
}

Decoded<Bytes> EncodeErrorPacket(uint16_t code, std::string_view message) {
  if (has_nul(message)) return fail<Bytes>(Error::bad_value);
  if (message.size() > kMaxTftpText) return fail<Bytes>(Error::too_long);
  Bytes out;
  put_be16(out, kErrorPacket);
  put_be16(out, code);
  put_text(out, message);
  return okay(std::move(out));
}

// Takes a span holding exactly one packet; `pos` marks how far the fields reach, for the length
// check at the end.
Decoded<TftpPacket> DecodeTftp(ByteView whole) {
  if (whole.size() < 2) return fail<TftpPacket>(Error::truncated);
  TftpPacket p;
  p.opcode = get_be16(whole, 0);
  size_t pos = 2;
  switch (p.opcode) {
    case kRrq:
    case kWrq:
      if (Error e = take_text(whole, pos, p.text); e != Error::none) return fail<TftpPacket>(e);
      // The limit leaves out the NUL, as in request(), so the longest name that encodes also
      // decodes.
      if (p.text.size() > kMaxTftpText) return fail<TftpPacket>(Error::too_long);
      break;
    case kData:
      if (whole.size() < kTftpHeader) return fail<TftpPacket>(Error::truncated);
      if (whole.size() > kTftpHeader + kBlockSize) return fail<TftpPacket>(Error::too_long);
      p.block = get_be16(whole, 2);
      p.data.assign(whole.begin() + kTftpHeader, whole.end());
      // Data runs to the end of the span, so the size limit above bounds it; `pos` is still 2 here
      // and would fail the final check.
      return okay(std::move(p));
    case kAck:
      if (whole.size() < kTftpHeader) return fail<TftpPacket>(Error::truncated);
      p.block = get_be16(whole, 2);
      pos = kTftpHeader;
      break;
    case kErrorPacket:
      if (whole.size() < kTftpHeader) return fail<TftpPacket>(Error::truncated);
      p.error_code = get_be16(whole, 2);
      pos = kTftpHeader;
      if (Error e = take_text(whole, pos, p.text); e != Error::none) return fail<TftpPacket>(e);
      if (p.text.size() > kMaxTftpText) return fail<TftpPacket>(Error::too_long);
      break;
    default: {
      Decoded<TftpPacket> r = fail<TftpPacket>(Error::bad_opcode);
      // Unlike the other failures, this one hands the opcode back with the error.
      r.value.opcode = p.opcode;
      return r;
    }
  }
  // Refuses trailing bytes: a kRrq opcode, "a", NUL and "b" leave `pos` at 4 of 5.
  if (pos != whole.size()) return fail<TftpPacket>(Error::bad_length);
  return okay(std::move(p));
}

}  // namespace kavadrop
