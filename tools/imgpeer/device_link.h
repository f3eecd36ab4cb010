// The terminal's side of the image-serving link, written from the link's
// description alone (it shares no code with the desktop tool): a tty opened
// raw at 115200 8N1, the wake byte, requests sent as chunked frames, and the
// answers read in whichever form they come, with their framing and checksum
// checked.
//
// Frames: payload = letter, data, checksum (byte sum 0 modulo 256).
// Chunked: per chunk a length byte (at most 64), an acknowledgement 0 from
// the receiver, the bytes; after a 64-byte chunk another acknowledgement and
// the next chunk; a shorter chunk (a zero-length one too) ends the frame.
// Plain: a 16-bit little-endian length, then the payload.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imgpeer {

struct Answer {
  bool plain = false;             // came in the plain form
  std::vector<uint8_t> payload;   // letter and data, checksum removed
  int chunks = 0;                 // chunks received (chunked form)
};

class DeviceLink {
 public:
  // Opens the tty raw; error() says why when it fails.
  explicit DeviceLink(const std::string& tty);
  // Takes over an open descriptor (a pseudo-terminal's master, whose other
  // end the server has set raw).
  explicit DeviceLink(int fd) : fd_(fd) {}
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

  // Writes bytes as they are.
  bool write_raw(const std::vector<uint8_t>& bytes);
  // One byte, waiting at most `ms`; nothing on time-out.
  std::optional<uint8_t> read_byte(int ms);
  // Sends 0xDA and reads the answer frame; true when it is "%" with its
  // checksum, sent as one chunk of length 2.
  bool wake();
  // Sends a request as a chunked frame (the checksum added, or spoiled when
  // `bad_checksum`); a payload that is a multiple of 64 ends with a
  // zero-length chunk. `acks` counts the acknowledgements received. False
  // when an acknowledgement did not come.
  bool send_request(std::vector<uint8_t> payload, bool bad_checksum = false, int* acks = nullptr);
  // Reads one answer, waiting at most `first_ms` for its first byte; checks
  // the framing and the checksum (error() says what was wrong). Answers are
  // chunked, except that a block request's answer comes plain unless it is
  // an error (a chunked frame of 4 bytes): with `block_answer` a first byte
  // of 4 is told apart by whether more bytes follow it at once (a chunked
  // sender waits for the acknowledgement).
  std::optional<Answer> read_answer(int first_ms, bool block_answer = false);
  // True when no byte arrives for `ms`.
  bool quiet(int ms);

 private:
  bool fail(const std::string& why);
  int fd_ = -1;
  std::string error_;
};

// Little-endian helpers for requests and answers.
void put16(std::vector<uint8_t>& v, uint32_t x);
void put32(std::vector<uint8_t>& v, uint32_t x);
uint32_t get16(const std::vector<uint8_t>& v, size_t at);
uint32_t get32(const std::vector<uint8_t>& v, size_t at);

}  // namespace imgpeer
