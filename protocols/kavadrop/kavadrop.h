// kavadrop: the over-the-air loading protocol between a terminal's load
// client and the management server, all three layers, both directions.
//
//   discovery  one UDP datagram (port 2137): the magic "BREVANN" and a NUL,
//              a kind, a body by kind. IpConfigRequest (1, 31 bytes),
//              IpConfigReply (2, 18 or 34 bytes), ServerCheck and
//              ServerCheckReply (3 and 4, 13 bytes).
//   session    frames on a TCP connection (port 1804): 0x03, L (1 + the data
//              length), the request code, the data. The server asks with
//              codes 3 to 20; the terminal answers with a frame that repeats
//              the code. The bodies of both directions are built and read
//              here.
//   transfer   TFTP-style packets (RRQ, WRQ, DATA, ACK, ERROR) on the same
//              connection after a FileUpdateRequest; no mode text, no ports.
//
// Byte orders: IPv4 addresses travel as their four bytes in network order
// and are kept here in network order too (as in sockaddr_in); counts, sizes
// and flags wider than a byte travel low byte first; TFTP opcodes and block
// numbers high byte first.
//
// Every decoder takes a span, reads only inside it, and returns a typed
// error instead of a value when the bytes are not what the layout says.
// TCP cuts bytes where it likes, so StreamReader collects what arrives and
// hands out whole frames (by their L), whole requests (found among bytes
// that are none by what each request code carries) and whole TFTP packets
// (ACK: 4 bytes; RRQ, WRQ and ERROR: up to their NUL; DATA: the count the
// caller expects, which the announced file size fixes). Nothing here keeps process-wide
// state: any number of sessions, of either side, run in one process.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavadrop {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Mac = std::array<uint8_t, 6>;

inline constexpr uint16_t kDiscoveryPort = 2137;
inline constexpr uint16_t kSessionPort = 1804;

// ---------------------------------------------------------------- results

enum class Error : uint8_t {
  none = 0,
  truncated,    // fewer bytes than the layout needs
  bad_magic,    // a datagram without "BREVANN" (and its NUL)
  bad_kind,     // a datagram kind outside 1-4, or not the one asked for
  bad_length,   // a length field or a total size that does not fit the layout
  bad_start,    // a frame that does not start with 0x03
  missing_nul,  // a text without its closing NUL
  too_long,     // a text or body longer than its field or frame allows
  bad_opcode,   // a TFTP opcode outside 1-5, or not the one asked for
  bad_value,    // a field whose value cannot be (a text with a NUL inside, a non-decimal size)
  bad_code,     // a session frame with a code that is no request
};
const char* ErrorName(Error e);

template <class T>
struct Decoded {
  Error error = Error::none;
  T value{};
  bool ok() const { return error == Error::none; }
};

// ---------------------------------------------------------------- discovery

inline constexpr size_t kMagicSize = 8;  // "BREVANN" and a NUL
inline constexpr size_t kIpConfigRequestSize = 31;
inline constexpr size_t kIpConfigReplyShortSize = 18;
inline constexpr size_t kIpConfigReplyLongSize = 34;
inline constexpr size_t kServerCheckSize = 13;
inline constexpr uint8_t kReplyMarker = 0x03;

enum DiscoveryKind : uint8_t {
  kIpConfigRequest = 1,
  kIpConfigReply = 2,
  kServerCheck = 3,
  kServerCheckReply = 4,
};

enum ReplyStatus : uint8_t {
  kSettingsValid = 0,
  kNewSettings = 1,
  kNoAddress = 2,
};

// Four addresses in network order.
struct IpSettings {
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;
  uint32_t dns = 0;
  bool operator==(const IpSettings&) const = default;
};

struct IpConfigRequest {
  Mac mac{};
  IpSettings settings;  // the terminal fills only the address
};

struct IpConfigReply {
  Mac mac{};
  // Byte 15: 0x03 when a status follows. A datagram that stops after the
  // MAC, or has another byte there, carries no status.
  bool has_status = true;
  uint8_t status = kSettingsValid;
  std::optional<IpSettings> settings;  // status 1: 34 bytes in all
};

Bytes EncodeIpConfigRequest(const IpConfigRequest& r);
// 34 bytes when settings are given, else 18.
Bytes EncodeIpConfigReply(const IpConfigReply& r);
// ServerCheck (kind 3) or ServerCheckReply (kind 4) with the sender's address.
Bytes EncodeServerCheck(uint8_t kind, uint32_t address);

// How strictly the magic is compared: the server wants the seven letters
// and the NUL, the terminal looks at the seven letters only.
enum class Magic { letters_and_nul, letters };
// The kind of a datagram (magic checked); bad_magic or truncated otherwise.
Decoded<uint8_t> DecodeDiscoveryKind(ByteView d, Magic magic = Magic::letters_and_nul);
Decoded<IpConfigRequest> DecodeIpConfigRequest(ByteView d);
// Needs the MAC (15 bytes); a status (byte 15 = 0x03) needs 18 bytes, its
// length byte 1 or 17, and settings (length 17) 34 bytes. A datagram is read
// at fixed offsets: bytes after its layout are not looked at.
Decoded<IpConfigReply> DecodeIpConfigReply(ByteView d, Magic magic = Magic::letters_and_nul);
// The address of a ServerCheck or ServerCheckReply of the given kind.
Decoded<uint32_t> DecodeServerCheck(ByteView d, uint8_t kind);

// ---------------------------------------------------------------- session frames

inline constexpr uint8_t kFrameStart = 0x03;
inline constexpr size_t kFrameHeader = 3;      // start, L, code
inline constexpr size_t kMaxFrameData = 254;   // L is one byte and counts the code
inline constexpr size_t kMaxFrameSize = kFrameHeader + kMaxFrameData;

enum Code : uint8_t {
  kMacRequest = 3,
  kSettingsRequest = 4,
  kTimeSetRequest = 7,
  kFileCheckRequest = 8,
  kFileUpdateRequest = 9,
  kEndSessionRequest = 10,
  kDeleteRequest = 11,
  kCopyRequest = 12,
  kRenameRequest = 13,
  kDosCommandRequest = 14,
  kSpaceRequest = 15,
  kDisplayMsgRequest = 16,
  kUploadRequest = 17,
  kVersionRequest = 18,
  kModeRequest = 19,
  kIpRequest = 20,
};

struct Frame {
  uint8_t code = 0;
  Bytes data;
};

// 0x03, L, code, data; too_long when the data passes 254 bytes.
Decoded<Bytes> EncodeFrame(uint8_t code, ByteView data = {});
// Exactly one whole frame: 0x03, L of at least 1, and L + 2 bytes in all.
Decoded<Frame> DecodeFrame(ByteView whole);

// Bodies. Texts travel with a closing NUL; a decoded text is what comes
// before it, and bytes after the last text's NUL are not read (the frame's
// L, not the body, says where the frame ends). Fixed-size answers must have
// their size.
//
// One text: TimeSetRequest, FileCheckRequest, DeleteRequest,
// DosCommandRequest, DisplayMsgRequest.
Decoded<Bytes> EncodeText(std::string_view text);
Decoded<std::string> DecodeText(ByteView data);
// Two texts: CopyRequest (source, destination), RenameRequest (old, new).
struct TextPair {
  std::string first, second;
};
Decoded<Bytes> EncodeTextPair(std::string_view first, std::string_view second);
Decoded<TextPair> DecodeTextPair(ByteView data);

// FileUpdateRequest: file kind and size (4 bytes each, low byte first), the
// terminal's file name and a NUL.
enum FileKind : uint32_t { kConfigFile = 1, kProgramFile = 2 };
struct FileUpdate {
  uint32_t kind = kConfigFile;
  uint32_t size = 0;
  std::string name;
};
Decoded<Bytes> EncodeFileUpdate(const FileUpdate& u);
Decoded<FileUpdate> DecodeFileUpdate(ByteView data);

// Answers.
// MacRequest: the six bytes.
Bytes EncodeMacAnswer(const Mac& mac);
Decoded<Mac> DecodeMacAnswer(ByteView data);
// SettingsRequest: four texts (manufacturer, terminal type, radio,
// emulation) of at most 31 characters, each with its NUL.
inline constexpr size_t kSettingsTextMax = 31;
using Identity = std::array<std::string, 4>;
Decoded<Bytes> EncodeSettingsAnswer(const Identity& lines);
Decoded<Identity> DecodeSettingsAnswer(ByteView data);
// FileCheckRequest: the time stamp text and the size as decimal text, each
// with its NUL.
struct FileCheck {
  std::string stamp;
  uint32_t size = 0;
};
Decoded<Bytes> EncodeFileCheckAnswer(const FileCheck& c);
Decoded<FileCheck> DecodeFileCheckAnswer(ByteView data);
// One byte: the answers to 7, 10, 11, 12, 13, 14, 16, 18 and 19.
Bytes EncodeByteAnswer(uint8_t value);
Decoded<uint8_t> DecodeByteAnswer(ByteView data);
// SpaceRequest: free bytes (4 bytes, low byte first).
Bytes EncodeSpaceAnswer(uint32_t free_bytes);
Decoded<uint32_t> DecodeSpaceAnswer(ByteView data);
// IpRequest: address, mask, gateway, DNS server (4 x 4 bytes).
Bytes EncodeIpAnswer(const IpSettings& s);
Decoded<IpSettings> DecodeIpAnswer(ByteView data);

// The time stamp text HHMMSSMMDDYY of TimeSetRequest and FileCheckRequest:
// hours 00-23, minutes, seconds, month, day, two-digit year.
struct Stamp {
  int hour = 0, minute = 0, second = 0, month = 0, day = 0, year = 0;  // year: 0-99
  bool operator==(const Stamp&) const = default;
};
inline constexpr const char* kMissingStamp = "000000000000";
std::string FormatStamp(const Stamp& s);
// Twelve decimal digits (more text after them is not read); nullopt
// otherwise. The numbers are not range-checked: "000000000000" is the
// missing file's stamp.
std::optional<Stamp> ParseStamp(std::string_view text);

// ---------------------------------------------------------------- file transfer

inline constexpr size_t kBlockSize = 512;
inline constexpr size_t kTftpHeader = 4;          // opcode, block (or error code)
inline constexpr size_t kMaxTftpText = 512;       // a name or message, without its NUL

enum Opcode : uint16_t {
  kRrq = 1,
  kWrq = 2,
  kData = 3,
  kAck = 4,
  kErrorPacket = 5,
};

struct TftpPacket {
  uint16_t opcode = 0;
  uint16_t block = 0;       // DATA, ACK
  uint16_t error_code = 0;  // ERROR
  std::string text;         // RRQ/WRQ: the file name; ERROR: the message
  Bytes data;               // DATA
};

Decoded<Bytes> EncodeRrq(std::string_view name);
Decoded<Bytes> EncodeWrq(std::string_view name);
// too_long when the data passes 512 bytes.
Decoded<Bytes> EncodeData(uint16_t block, ByteView data);
Bytes EncodeAck(uint16_t block);
Decoded<Bytes> EncodeErrorPacket(uint16_t code, std::string_view message);
// Exactly one whole packet.
Decoded<TftpPacket> DecodeTftp(ByteView whole);

// ---------------------------------------------------------------- stream reader

class StreamReader {
 public:
  // The reader never holds more than this: more is a peer that does not
  // speak the protocol.
  static constexpr size_t kMaxBuffered = 4096;

  // Appends bytes as they came off the connection. False, and nothing
  // taken, when the buffer would pass kMaxBuffered.
  bool Feed(ByteView bytes);
  size_t Buffered() const { return buf_.size() - head_; }
  void Discard();

  // The next whole frame, or nullopt while more bytes are needed. Bytes
  // that do not start a frame come back as one bad_start (everything up to
  // the next 0x03, or all that is held); a frame with L = 0 as bad_length
  // (its two bytes taken); both leave the reader in step for the next one.
  // With `max_size` (the server reads answers of at most 100 bytes) a
  // longer frame comes back as too_long, its bytes taken.
  std::optional<Decoded<Frame>> NextFrame(size_t max_size = kMaxFrameSize);

  // The terminal's reading of the server's requests: the next whole
  // request, or nullopt while more bytes may complete one. A 0x03 starts a
  // request only when what follows is one of the protocol's: L of at least
  // 1, a request code, data of the size and shape the code has (none; a
  // text and its NUL; two texts; kind, size, a name and its NUL; for
  // DisplayMsgRequest any bytes), and behind it nothing yet or what could
  // start another request. Where a request is due the server sends it
  // whole and then waits for the answer, so stray bytes before a request
  // are dropped without shifting it:
  //  - bytes before a 0x03 come back as one bad_start;
  //  - a 0x03 that starts no request (L = 0: bad_length; a code that is no
  //    request: bad_code, the code in value.code; a length or data that
  //    does not fit the code: bad_length or missing_nul) is taken with the
  //    bytes up to the next 0x03, and the reading starts again there;
  //  - a request followed by bytes that could not start one yields to a
  //    request that starts inside it and is followed as it should be (a
  //    stray "03 01" before "03 01 13" is not MacRequest but the bytes of
  //    ModeRequest); while such a request is not whole yet, the reader
  //    waits;
  //  - after Paused(), bytes held that make no whole request are not a
  //    request still arriving: each 0x03 that starts nothing whole is
  //    dropped as above, and calls go on returning results until all that
  //    is held is read.
  std::optional<Decoded<Frame>> NextRequest();
  // A pause passed without bytes (the session's one-second wait): what is
  // held cannot be the start of a request still on its way. New bytes end
  // the pause.
  void Paused() { paused_ = true; }
  // Whether the next byte held starts a session frame (0x03), which no
  // transfer packet does: their opcodes go high byte first and are below
  // 256.
  bool AtFrameStart() const { return Buffered() > 0 && buf_[head_] == kFrameStart; }

  // The next whole TFTP packet, or nullopt while more bytes are needed. A
  // DATA packet carries `data_count` bytes (at most 512): on this
  // connection nothing else says where it ends. An unknown opcode comes
  // back as bad_opcode with its two bytes taken; a name or message without
  // a NUL within 512 bytes as too_long with all that is held dropped.
  std::optional<Decoded<TftpPacket>> NextTftp(size_t data_count = kBlockSize);

 private:
  ByteView view() const { return ByteView(buf_.data() + head_, buf_.size() - head_); }
  void take(size_t n);
  // Takes the bytes before the next 0x03 at or after `from` (all when
  // there is none).
  void take_to_start(size_t from);
  Bytes buf_;
  size_t head_ = 0;
  bool paused_ = false;
};

}  // namespace kavadrop
