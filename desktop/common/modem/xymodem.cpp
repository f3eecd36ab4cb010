// XMODEM and YMODEM engines: see xymodem.h.
#include "xymodem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "wire.h"

namespace modem {

namespace {

constexpr uint32_t kCharTimeoutMs = 1000;  // between the bytes of one block
constexpr uint32_t kStartTryMs = 3000;     // a receiver's 'C' before the next try
constexpr int kCrcTries = 3;               // then checksums
// Receivers clear their input just after sending a request or an answer; on a
// fast line a reply sent at once can land before that clear and be lost. A
// sender therefore lets the line rest this long after a request.
constexpr uint32_t kTurnaroundMs = 50;
constexpr int kTurnaroundBytes = 16;  // repeated requests dropped at most
// Before an EOT: once a file, so the rest can be long enough for a receiver
// that is slow to reach its input clear on a busy machine.
constexpr uint32_t kEotRestMs = 500;
// The answer to an EOT or to the batch's closing block: receivers may wait a
// second before it, and a receiver that leaves at once can lose it on its way.
constexpr uint32_t kEndAnswerMs = 3000;
constexpr int kEndTries = 4;
// How long a block's answer may follow a receiver's request that crossed
// the block on the line: a 1 KB block's time at the line's rate and the
// receiver's turn after it (its check of the block and its answer's way
// back on a busy machine), 2 s in all at 9600 bit/s, the slowest rate in use
// and the one taken when the port does not know its rate. From 9600 bit/s
// up it stays apart from the receivers' own waits before they ask again
// (3 s, 10 s), so that a block sent again does not meet their drain.
constexpr uint64_t kBigBlockBits = (3 + 1024 + 2) * 10;  // ten bit times a byte: start, 8 data, stop
constexpr int kSlowestBaud = 9600;
constexpr uint32_t kAnswerTurnMs = 928;
constexpr uint32_t crossing_ms(int baud) {
  const uint64_t rate = uint64_t(baud > 0 ? baud : kSlowestBaud);
  return uint32_t((kBigBlockBits * 1000 + rate - 1) / rate) + kAnswerTurnMs;
}
static_assert(crossing_ms(kSlowestBaud) == 2000);

class Sender {
 public:
  Sender(Wire& w, FileIO& f, const XYOptions& o) : w_(w), f_(f), o_(o), crossing_ms_(crossing_ms(w.baud())) {}

  // Waits for the receiver's request: 'C' (CRC) or NAK (checksum).
  int wait_start() {
    const uint32_t start = plat::clock::ticks();
    for (;;) {
      const uint32_t spent = plat::clock::tick_elapsed(start, plat::clock::ticks());
      if (spent >= o_.start_timeout_ms) return kTimeout;
      const int c = w_.get(o_.start_timeout_ms - spent);
      if (c == 'C' || c == NAK) {
        crc_ = c == 'C';
        return settle();
      }
      if (c == Wire::kNoByte) return kTimeout;
      if (c < 0) return c;
      if (c == CAN && w_.get(kCharTimeoutMs) == CAN) return kRemoteCancel;
    }
  }

  // Lets the line rest (`quiet_ms` without a byte) after a request or an
  // answer, dropping the receiver's repeats of it, so that the reply does
  // not fall into the receiver's input clear.
  int settle(uint32_t quiet_ms = kTurnaroundMs) {
    for (int i = 0; i < kTurnaroundBytes; ++i) {
      const int c = w_.get(quiet_ms);
      if (c == Wire::kNoByte) return kOk;
      if (c < 0) return c;
      if (c == CAN && w_.get(kCharTimeoutMs) == CAN) return kRemoteCancel;
    }
    return kOk;
  }

  // Sends block `num` of `size` bytes until the receiver takes it.
  // A receiver's 'C' (its request for a start) in place of the block's
  // answer is one of two things. It may be its request sent again while the
  // block was on its way: the block's answer follows as it arrives, and a
  // block sent twice would leave every later answer one block behind. Or
  // the receiver lost the block (in the input clear after its request, or in
  // the drain some receivers run when their wait ends) and asks again, with
  // nothing to follow. So the block waits a crossing answer's time after the
  // 'C' and, with no answer (or with another request), goes again after the
  // line's rest. Waiting out the whole answer time instead would send it
  // again just as a receiver with that same time-out ends its wait and
  // drains its input, losing it there each time.
  int send_block(uint8_t num, const uint8_t* data, size_t size) {
    const size_t n = frame_block(num, data, size);
    return until_ack(frame_, n, o_.max_errors, [&] {
      const int c = w_.get(o_.block_timeout_ms);
      if (c != 'C') return c;
      const int after = w_.get(crossing_ms_);
      return after == Wire::kNoByte || after == 'C' ? int(NAK) : after;  // asked again: as a refusal
    });
  }

  // Sends YMODEM's closing block 0 (no name). A repeated request means it
  // was lost and it goes again; silence means the receiver, which has
  // acknowledged every file, left before its last answer reached us.
  int send_batch_end() {
    uint8_t empty[128] = {};
    const size_t n = frame_block(0, empty, sizeof empty);
    for (int tries = 0; tries < kEndTries; ++tries) {
      if (int r = w_.put(frame_, n); r != kOk) return r;
      const int c = w_.get(kEndAnswerMs);
      if (c == ACK || c == Wire::kNoByte) return kOk;
      if (c < 0) return c;
      if (c == CAN && w_.get(kCharTimeoutMs) == CAN) return kRemoteCancel;
      if (int r = settle(); r != kOk) return r;
    }
    return kTooManyErrors;
  }

  // Frames block `num` in frame_; returns its length.
  size_t frame_block(uint8_t num, const uint8_t* data, size_t size) {
    uint8_t* frame = frame_;
    size_t n = 0;
    frame[n++] = size == 1024 ? STX : SOH;
    frame[n++] = num;
    frame[n++] = uint8_t(255 - num);
    std::memcpy(frame + n, data, size);
    n += size;
    if (crc_) {
      const uint16_t c = crc16_update(0, data, size);
      frame[n++] = uint8_t(c >> 8);
      frame[n++] = uint8_t(c);
    } else {
      uint8_t sum = 0;
      for (size_t i = 0; i < size; ++i) sum = uint8_t(sum + data[i]);
      frame[n++] = sum;
    }
    return n;
  }

  // Sends EOT until the receiver acknowledges it, again after each
  // refusal (some receivers refuse the first) or silence, a bounded number
  // of times. `last`: the transfer ends here, and a receiver that took every
  // block and then stays silent has the file: receivers that leave right
  // after their answer can clear it from their output before it is sent.
  // Such a silence ends the transfer at once: an EOT sent again would wait
  // in the line for the terminal's next receiver, which would take it as
  // the end of its own, still empty, file (a person may start that receiver
  // a few seconds after this one left).
  // The EOT goes only after the line has rested: receivers clear their
  // input right after acknowledging a block, and an EOT that lands before
  // that clear is lost. The receiver would ask for it again only after its
  // own block time-out, long after the silence above ended this transfer,
  // and its late request would start the next file's blocks into this file.
  // A 'C' in place of the EOT's answer is passed over (a bounded number of
  // times): the receiver sends it for the next file once it took the EOT.
  int send_eot(bool last) {
    if (int r = settle(kEotRestMs); r != kOk) return r;
    const uint8_t eot = EOT;
    const int tries = kEndTries + 1;
    int requests = 0;
    bool silent = false;
    const int r = until_ack(
        &eot, 1, tries,
        [&] {
          int c = w_.get(kEndAnswerMs);
          while (c == 'C' && ++requests <= tries) c = w_.get(kEndAnswerMs);
          return c;
        },
        &silent, last ? 1 : tries);
    return r != kOk && last && silent ? kOk : r;
  }

  // Sends `p` until `answer()` (the receiver's answer, or Wire::kNoByte
  // after silence) is an ACK, again after each refusal or silence, at most
  // `tries` times.
  // `silent`: set when the tries ran out with silence after the last one;
  // `silences`: how many silent tries end it early.
  template <typename Answer>
  int until_ack(const uint8_t* p, size_t n, int tries, Answer answer, bool* silent = nullptr, int silences = -1) {
    int errors = 0, timeouts = 0, c = 0;
    while (errors < tries) {
      if (int r = w_.put(p, n); r != kOk) return r;
      c = answer();
      if (c == ACK) return kOk;
      if (c == Wire::kNoByte) ++timeouts;
      else if (c < 0) return c;
      else if (c == CAN && w_.get(kCharTimeoutMs) == CAN) return kRemoteCancel;
      else if (int r = settle(); r != kOk) return r;  // a refusal: rest before the next try
      ++errors;
      if (c == Wire::kNoByte && timeouts == silences) break;
    }
    if (silent) *silent = c == Wire::kNoByte;
    return give_up(errors, timeouts);
  }

  // Sends the open file's data from block 1 on, then EOT (`last`: see send_eot).
  int send_data(bool big_blocks, bool last) {
    Monitor& m = w_.monitor();
    uint8_t buf[1024];
    uint8_t num = 1;
    for (;;) {
      const size_t want = big_blocks ? 1024 : 128;
      size_t have = 0;
      while (have < want) {
        const long r = f_.read(buf + have, want - have);
        if (r < 0) return kFileError;
        if (r == 0) break;
        have += size_t(r);
      }
      if (have == 0) break;
      const size_t size = (big_blocks && have <= 128) ? 128 : want;
      std::memset(buf + have, SUB, size - have);
      if (int r = send_block(num++, buf, size); r != kOk) return r;
      m.m_bytesDone += int64_t(have);
      if (m.m_fileSize > 0 && m.m_bytesDone > m.m_fileSize) m.m_bytesDone = m.m_fileSize;
      m.ReportProgress(0);
      if (have < want) break;
    }
    return send_eot(last);
  }

  bool crc() const { return crc_; }

 private:
  Wire& w_;
  FileIO& f_;
  const XYOptions& o_;
  const uint32_t crossing_ms_;  // see send_block
  bool crc_ = true;
  uint8_t frame_[3 + 1024 + 2];
};

class Receiver {
 public:
  Receiver(Wire& w, FileIO& f, const XYOptions& o) : w_(w), f_(f), o_(o) {}

  // Reads the rest of a block after its first byte: 1 good, 0 damaged or
  // cut short, or a negative Result.
  int read_block(int head, uint8_t& num, uint8_t* data, size_t& size) {
    size = head == STX ? 1024 : 128;
    const size_t n = 2 + size + (crc_ ? 2 : 1);
    uint8_t raw[2 + 1024 + 2];
    for (size_t i = 0; i < n; ++i) {
      const int c = w_.get(kCharTimeoutMs);
      if (c == Wire::kNoByte) {
        // A block cut short by the sender's cancel ends in its CANs.
        return Wire::trailing_cans(raw, i) >= 2 ? kRemoteCancel : 0;
      }
      if (c < 0) return c;
      raw[i] = uint8_t(c);
    }
    bool good = raw[0] == uint8_t(255 - raw[1]);
    if (good && crc_) {
      good = crc16_update(0, raw + 2, size) == uint16_t(raw[2 + size] << 8 | raw[3 + size]);
    } else if (good) {
      uint8_t sum = 0;
      for (size_t i = 0; i < size; ++i) sum = uint8_t(sum + raw[2 + i]);
      good = sum == raw[2 + size];
    }
    if (!good) {
      tail_cans_ = Wire::trailing_cans(raw, n);  // a cancel may have cut the block short
      return 0;
    }
    num = raw[0];
    std::memcpy(data, raw + 2, size);
    return 1;
  }

  // Receives blocks from `expect` on. For block 0 (YMODEM's header) returns
  // after it with the data in `data`; for data blocks writes them to the open
  // file (up to `limit` bytes in all when limit >= 0) until EOT.
  // `allow_fallback`: without an answer to 'C', switch to checksums.
  int receive(uint8_t expect, uint8_t* data, size_t& size, int64_t limit, bool allow_fallback) {
    Monitor& m = w_.monitor();
    // Block numbers count modulo 256: after block 255 the data goes on with
    // 0, which only the first block of a YMODEM file is a header.
    const bool header = expect == 0;
    int errors = 0, timeouts = 0, start_tries = 0;
    bool started = false;
    int64_t written = 0;
    uint8_t request = crc_ ? 'C' : NAK;
    if (int r = w_.put(request); r != kOk) return r;
    while (errors < o_.max_errors) {
      const int c = w_.get(started ? o_.block_timeout_ms : (allow_fallback ? kStartTryMs : o_.block_timeout_ms));
      if (c == Wire::kNoByte) {
        ++errors;
        ++timeouts;
        if (!started && allow_fallback && crc_ && ++start_tries >= kCrcTries) {
          crc_ = false;
          request = NAK;
          errors = timeouts = 0;
          allow_fallback = false;
        }
        if (int r = w_.put(started ? NAK : request); r != kOk) return r;
        continue;
      }
      if (c < 0) return c;
      if (c == CAN) {
        if (w_.get(kCharTimeoutMs) == CAN) return kRemoteCancel;
        continue;
      }
      if (c == EOT && !header) {
        if (int r = w_.put(ACK); r != kOk) return r;
        return kOk;
      }
      if (c != SOH && c != STX) {
        // Noise or a damaged header: let the block end, then ask again.
        ++errors;
        if (w_.purge(kCharTimeoutMs, o_.block_timeout_ms)) return kRemoteCancel;
        if (int r = w_.put(started ? NAK : request); r != kOk) return r;
        continue;
      }
      uint8_t num = 0;
      const int b = read_block(c, num, data, size);
      if (b < 0) return b;
      if (b == 0) {
        ++errors;
        if (w_.purge(kCharTimeoutMs, o_.block_timeout_ms, tail_cans_)) return kRemoteCancel;
        tail_cans_ = 0;
        if (int r = w_.put(started ? NAK : request); r != kOk) return r;
        continue;
      }
      if (num == uint8_t(expect - 1)) {  // our ACK was lost: take nothing twice
        if (int r = w_.put(ACK); r != kOk) return r;
        continue;
      }
      if (num != expect) return kTooManyErrors;  // out of step: nothing can mend it
      started = true;
      errors = timeouts = 0;
      if (header) return kOk;  // the caller answers block 0
      size_t take = size;
      if (limit >= 0) take = size_t(std::min<int64_t>(int64_t(size), std::max<int64_t>(0, limit - written)));
      if (take > 0 && f_.write(data, take) != long(take)) return kFileError;
      written += int64_t(take);
      m.m_bytesDone = written;
      m.ReportProgress(0);
      ++expect;
      if (int r = w_.put(ACK); r != kOk) return r;
    }
    return give_up(errors, timeouts);
  }

  void set_crc(bool on) { crc_ = on; }

 private:
  Wire& w_;
  FileIO& f_;
  const XYOptions& o_;
  bool crc_ = true;
  int tail_cans_ = 0;
};

// Receives the data of one file into `name`: the file takes the name only
// when it arrived whole and was written whole.
int receive_file(Wire& w, FileIO& f, Receiver& rx, const std::string& name, int64_t size, int64_t mtime,
                 bool allow_fallback) {
  if (f.receive(name) != 0) return kFileError;
  Monitor& m = w.monitor();
  m.m_bytesDone = 0;
  m.m_fileSize = size > 0 ? size : 0;
  uint8_t data[1024];
  size_t got = 0;
  const int r = rx.receive(1, data, got, size, allow_fallback);
  const int kept = f.end_receive(r == kOk, mtime);
  return r != kOk ? r : kept;
}

}  // namespace

int xmodem_send(Port& port, FileIO& files, Monitor& monitor, const std::string& name, const XYOptions& o) {
  Wire w(port, monitor);
  if (files.open(name, "rb") != 0) return w.finish(kFileError);
  monitor.m_bytesDone = 0;
  monitor.m_fileSize = files.file_size(name);
  Sender tx(w, files, o);
  int r = tx.wait_start();
  if (r == kOk) r = tx.send_data(o.use_1k && tx.crc(), true);
  files.close();
  return w.finish(r);
}

int xmodem_receive(Port& port, FileIO& files, Monitor& monitor, const std::string& name, const XYOptions& o) {
  Wire w(port, monitor);
  Receiver rx(w, files, o);
  return w.finish(receive_file(w, files, rx, name, -1, 0, true));
}

int ymodem_send(Port& port, FileIO& files, Monitor& monitor, const std::string& names, const XYOptions& o) {
  Wire w(port, monitor);
  Sender tx(w, files, o);
  files.set_name_list(names);
  std::string name;
  uint8_t block[1024];
  while (files.next_name(name)) {
    OutgoingFile out;
    if (!open_outgoing(files, monitor, name, out)) return w.finish(kFileError);
    const std::string& wire_name = out.wire_name;
    char info[64];
    std::snprintf(info, sizeof info, "%lld %llo 0", static_cast<long long>(out.size < 0 ? 0 : out.size),
                  static_cast<unsigned long long>(out.mtime));
    const size_t need = wire_name.size() + 1 + std::strlen(info) + 1;
    if (need > sizeof block) {
      files.close();
      return w.finish(kFileError);
    }
    const size_t bsize = need <= 128 ? 128 : 1024;
    std::memset(block, 0, bsize);
    std::memcpy(block, wire_name.data(), wire_name.size());
    std::memcpy(block + wire_name.size() + 1, info, std::strlen(info));
    int r = tx.wait_start();
    if (r == kOk) r = tx.send_block(0, block, bsize);
    // An empty file has no data blocks: receivers expect its EOT at once.
    if (r == kOk) r = tx.wait_start();
    if (r == kOk) r = out.size == 0 ? tx.send_eot(false) : tx.send_data(true, false);
    files.close();
    if (r != kOk) return w.finish(r);
  }
  int r = tx.wait_start();
  if (r == kOk) r = tx.send_batch_end();
  return w.finish(r);
}

int ymodem_receive(Port& port, FileIO& files, Monitor& monitor, const std::string& name, const XYOptions& o) {
  Wire w(port, monitor);
  Receiver rx(w, files, o);
  bool first = true;
  for (;;) {
    uint8_t block[1024 + 1];
    size_t size = 0;
    rx.set_crc(true);
    int r = rx.receive(0, block, size, -1, false);
    if (r != kOk) return w.finish(r);
    block[size] = 0;  // the name and its values end inside the block
    const std::string sent(reinterpret_cast<const char*>(block), ::strnlen(reinterpret_cast<const char*>(block), size));
    if (sent.empty()) return w.finish(w.put(ACK));  // the end of the batch
    const char* info = reinterpret_cast<const char*>(block) + sent.size() + 1;
    long long fsize = -1;
    unsigned long long mtime = 0;
    if (std::sscanf(info, "%lld %llo", &fsize, &mtime) < 1 || fsize < 0) fsize = -1;
    std::string dest = (first && !name.empty()) ? name : safe_received_name(sent);
    if (dest.empty()) {
      monitor.ReportStatus("Refused file name from terminal: " + sent);
      return w.finish(kProgramError);
    }
    first = false;
    if (int a = w.put(ACK); a != kOk) return w.finish(a);
    r = receive_file(w, files, rx, dest, fsize, int64_t(mtime), false);
    if (r != kOk) return w.finish(r);
  }
}

}  // namespace modem
