// The byte level shared by the three protocol engines: buffered reads with a
// time-out that also end on the monitor's abort, writes, purging a noisy
// line, the cancel sequence, the CRCs, and the check of names from the peer.
#pragma once
#include <cstdint>
#include <string>

#include "modem_io.h"

namespace modem {

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, SUB = 0x1A;

// CRC-16/XMODEM (polynomial 0x1021, initial 0) and CRC-32 as ZMODEM uses it
// (reflected 0xEDB88320, initial and final inversion by the caller).
uint16_t crc16_update(uint16_t crc, const uint8_t* p, size_t n);
uint16_t crc16_byte(uint16_t crc, uint8_t b);
uint32_t crc32_byte(uint32_t crc, uint8_t b);

// The result of a run that used up its tries: a time-out when every try
// heard nothing, else too many errors.
inline int give_up(int errors, int timeouts) { return timeouts >= errors ? kTimeout : kTooManyErrors; }

// A file opened to be sent: its size (negative when unknown), its time (0
// when unknown) and its name as it goes on the line, with forward slashes.
struct OutgoingFile {
  int64_t size = 0;
  int64_t mtime = 0;
  std::string wire_name;
};
// Opens `name` for reading and starts the monitor's count for it; false
// when it cannot be opened.
bool open_outgoing(FileIO& files, Monitor& monitor, const std::string& name, OutgoingFile& out);

class Wire {
 public:
  static constexpr int kNoByte = -1;  // time-out

  Wire(Port& port, Monitor& monitor) : port_(port), monitor_(monitor) {}
  // The next byte (0..255), kNoByte after `timeout_ms` of silence, or a
  // Result: kCancelled (the abort check answered) or kTimeout (the line failed).
  int get(uint32_t timeout_ms);
  // kOk or kTimeout (the line took nothing for too long or failed).
  int put(const uint8_t* p, size_t n);
  int put(uint8_t b) { return put(&b, 1); }
  // Drops input until the line has been quiet for `quiet_ms` (at most
  // `max_ms`); true when what it dropped held a cancel (two CANs in a row).
  // `cans`: the CANs that ended the bytes read just before.
  bool purge(uint32_t quiet_ms, uint32_t max_ms, int cans = 0);
  // The CANs at the end of `p` (after any backspaces).
  static int trailing_cans(const uint8_t* p, size_t n);
  // Eight CANs and eight backspaces: every common receiver and sender stops.
  void send_cancel();
  // kCancelled when the user asked to stop, else 0.
  int aborted() { return monitor_.CheckAbort() ? kCancelled : 0; }

  Monitor& monitor() { return monitor_; }
  // The line's rate in bit/s, 0 when unknown.
  int baud() const { return port_.baud(); }

  // Ends a run: the peer is told to stop unless the run succeeded or the
  // peer stopped first. Returns `r`.
  int finish(int r) {
    if (r != kOk && r != kRemoteCancel) send_cancel();
    return r;
  }

 private:
  Port& port_;
  Monitor& monitor_;
  uint8_t buf_[4096];
  size_t have_ = 0, at_ = 0;
};

}  // namespace modem
