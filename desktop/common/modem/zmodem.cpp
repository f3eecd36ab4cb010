// ZMODEM engine: see zmodem.h. The frame layer (headers, ZDLE escaping,
// subpackets) sits in ZLink; the sender and the receiver drive it.
#include "zmodem.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "wire.h"

namespace modem {

namespace {

constexpr uint8_t ZPAD = '*', ZDLE = 0x18, ZBIN = 'A', ZHEX = 'B', ZBIN32 = 'C';
constexpr uint8_t ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k', ZRUB0 = 'l', ZRUB1 = 'm';
enum Frame : int {
  ZRQINIT = 0, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF, ZFERR, ZCRC,
  ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND, ZSTDERR
};
constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANFC32 = 0x20, ESCCTL = 0x40;
constexpr size_t kSubpacket = 1024;
constexpr size_t kMaxSubpacket = 8192;  // longer data from a peer is an error
constexpr int kGarbageLimit = 2400;     // bytes before a header is given up on
// Headers repeated by a receiver that answered late: passed over while the
// real answer is awaited this long each, at most this many.
constexpr uint32_t kStrayWaitMs = 1000;
constexpr uint32_t kStrayQuietMs = 200;
constexpr int kMaxStrays = 4;

// Results of the frame reader beyond the Result codes.
constexpr int kBad = -2;  // damaged: CRC, escape, length or header
constexpr int kNone = -1; // time-out

class ZLink {
 public:
  ZLink(Wire& w, const ZOptions& o) : w_(w), o_(o) {}

  // ---- output
  void escape(uint8_t c, std::vector<uint8_t>& out) {
    const uint8_t lo = c & 0x7F;
    bool esc = c == ZDLE || c == (ZDLE | 0x80) || lo == 0x10 || lo == 0x11 || lo == 0x13 ||
               (lo == 0x0D && (last_ & 0x7F) == '@') || (escctl_ && lo < 0x20);
    if (esc) {
      out.push_back(ZDLE);
      c ^= 0x40;
    }
    out.push_back(c);
    last_ = c;
  }

  int send_hex_header(int type, const uint8_t h[4]) {
    static const char* hex = "0123456789abcdef";
    std::vector<uint8_t> out = {ZPAD, ZPAD, ZDLE, ZHEX};
    uint8_t raw[5] = {uint8_t(type), h[0], h[1], h[2], h[3]};
    const uint16_t crc = crc16_update(0, raw, 5);
    auto put = [&](uint8_t b) {
      out.push_back(uint8_t(hex[b >> 4]));
      out.push_back(uint8_t(hex[b & 15]));
    };
    for (uint8_t b : raw) put(b);
    put(uint8_t(crc >> 8));
    put(uint8_t(crc));
    out.push_back('\r');
    out.push_back(0x8A);
    if (type != ZFIN && type != ZACK) out.push_back(0x11);  // XON
    return w_.put(out.data(), out.size());
  }

  int send_bin_header(int type, const uint8_t h[4]) {
    std::vector<uint8_t> out = {ZPAD, ZDLE, crc32_ ? ZBIN32 : ZBIN};
    uint8_t raw[5] = {uint8_t(type), h[0], h[1], h[2], h[3]};
    for (uint8_t b : raw) escape(b, out);
    if (crc32_) {
      uint32_t crc = 0xFFFFFFFFu;
      for (uint8_t b : raw) crc = crc32_byte(crc, b);
      crc = ~crc;
      for (int i = 0; i < 4; ++i) escape(uint8_t(crc >> (8 * i)), out);
    } else {
      const uint16_t crc = crc16_update(0, raw, 5);
      escape(uint8_t(crc >> 8), out);
      escape(uint8_t(crc), out);
    }
    return w_.put(out.data(), out.size());
  }

  int send_data(const uint8_t* p, size_t n, uint8_t end) {
    std::vector<uint8_t> out;
    out.reserve(n * 2 + 16);
    for (size_t i = 0; i < n; ++i) escape(p[i], out);
    out.push_back(ZDLE);
    out.push_back(end);
    if (crc32_) {
      uint32_t crc = 0xFFFFFFFFu;
      for (size_t i = 0; i < n; ++i) crc = crc32_byte(crc, p[i]);
      crc = ~crc32_byte(crc, end);
      for (int i = 0; i < 4; ++i) escape(uint8_t(crc >> (8 * i)), out);
    } else {
      uint16_t crc = crc16_update(0, p, n);
      crc = crc16_byte(crc, end);
      escape(uint8_t(crc >> 8), out);
      escape(uint8_t(crc), out);
    }
    if (end == ZCRCW) out.push_back(0x11);
    return w_.put(out.data(), out.size());
  }

  // ---- input
  // A raw byte without XON/XOFF; counts CANs: five in a row are a cancel.
  int raw(uint32_t timeout) {
    for (;;) {
      const int c = w_.get(timeout);
      if (c < 0) return c == Wire::kNoByte ? kNone : c;
      if (c == CAN) {
        if (++cans_ >= 5) return kRemoteCancel;
      } else {
        cans_ = 0;
      }
      const int lo = c & 0x7F;
      if (lo == 0x11 || lo == 0x13) continue;
      return c;
    }
  }

  // A byte of escaped data: 0..255, or 0x100 | end for a subpacket end, or
  // kNone, kBad, a Result.
  int zdl(uint32_t timeout) {
    int c = raw(timeout);
    if (c < 0 || c != ZDLE) return c;
    for (;;) {
      c = raw(timeout);
      if (c < 0) return c;
      if (c == ZDLE) continue;  // a run of CANs: raw() counts them
      if (c >= ZCRCE && c <= ZCRCW) return 0x100 | c;
      if (c == ZRUB0) return 0x7F;
      if (c == ZRUB1) return 0xFF;
      if ((c & 0x60) == 0x40) return c ^ 0x40;
      return kBad;
    }
  }

  int hex_digit(uint32_t timeout) {
    const int c = raw(timeout);
    if (c < 0) return c;
    const int d = c & 0x7F;
    if (d >= '0' && d <= '9') return d - '0';
    if (d >= 'a' && d <= 'f') return d - 'a' + 10;
    return kBad;
  }

  // Waits for a header: its type (0..19 or another byte value), with its
  // four bytes in `h`; kNone, kBad, or a Result.
  int get_header(uint8_t h[4], uint32_t timeout) {
    int garbage = 0;
    for (;;) {
      int c = raw(timeout);
      if (c < 0) return c;
      if (c != ZPAD) {
        if (++garbage > kGarbageLimit) return kBad;
        continue;
      }
      c = raw(timeout);
      if (c == ZPAD) c = raw(timeout);
      if (c < 0) return c;
      if (c != ZDLE) {
        if (++garbage > kGarbageLimit) return kBad;
        continue;
      }
      c = raw(timeout);
      if (c < 0) return c;
      uint8_t raw5[5];
      if (c == ZHEX) {
        uint8_t all[7];
        for (int i = 0; i < 7; ++i) {
          const int a = hex_digit(timeout);
          if (a < 0) return a;
          const int b = hex_digit(timeout);
          if (b < 0) return b;
          all[i] = uint8_t(a << 4 | b);
        }
        if (crc16_update(0, all, 5) != uint16_t(all[5] << 8 | all[6])) return kBad;
        // The line end (and XON) after a hex header: taken if it is there.
        std::memcpy(raw5, all, 5);
        rx_crc32_ = false;
      } else if (c == ZBIN || c == ZBIN32) {
        const int n = c == ZBIN32 ? 9 : 7;
        uint8_t all[9];
        for (int i = 0; i < n; ++i) {
          const int b = zdl(timeout);
          if (b < 0) return b;
          if (b > 0xFF) return kBad;
          all[i] = uint8_t(b);
        }
        if (c == ZBIN32) {
          uint32_t crc = 0xFFFFFFFFu;
          for (int i = 0; i < 5; ++i) crc = crc32_byte(crc, all[i]);
          crc = ~crc;
          const uint32_t got = uint32_t(all[5]) | uint32_t(all[6]) << 8 | uint32_t(all[7]) << 16 |
                               uint32_t(all[8]) << 24;
          if (crc != got) return kBad;
        } else if (crc16_update(0, all, 5) != uint16_t(all[5] << 8 | all[6])) {
          return kBad;
        }
        std::memcpy(raw5, all, 5);
        rx_crc32_ = c == ZBIN32;
      } else {
        if (++garbage > kGarbageLimit) return kBad;
        continue;
      }
      std::memcpy(h, raw5 + 1, 4);
      return raw5[0];
    }
  }

  // Reads a data subpacket into `out` (at most `cap` bytes): its end
  // character (ZCRCE..ZCRCW), or kNone, kBad, a Result.
  int get_data(uint8_t* out, size_t cap, size_t& n) {
    n = 0;
    for (;;) {
      const int c = zdl(o_.timeout_ms);
      if (c < 0) return c;
      if (c > 0xFF) {
        const uint8_t end = uint8_t(c & 0xFF);
        if (rx_crc32_) {
          uint32_t crc = 0xFFFFFFFFu;
          for (size_t i = 0; i < n; ++i) crc = crc32_byte(crc, out[i]);
          crc = crc32_byte(crc, end);
          uint32_t got = 0;
          for (int i = 0; i < 4; ++i) {
            const int b = zdl(o_.timeout_ms);
            if (b < 0) return b;
            if (b > 0xFF) return kBad;
            got |= uint32_t(b) << (8 * i);
          }
          if (~crc != got) return kBad;
        } else {
          uint16_t crc = crc16_update(0, out, n);
          crc = crc16_byte(crc, end);
          int hi = zdl(o_.timeout_ms);
          if (hi < 0) return hi;
          int lo = zdl(o_.timeout_ms);
          if (lo < 0) return lo;
          if (hi > 0xFF || lo > 0xFF || crc != uint16_t(hi << 8 | lo)) return kBad;
        }
        return end;
      }
      if (n >= cap) return kBad;
      out[n++] = uint8_t(c);
    }
  }

  void set_crc32(bool on) { crc32_ = on; }
  void set_escctl(bool on) { escctl_ = on; }
  Wire& wire() { return w_; }

 private:
  Wire& w_;
  const ZOptions& o_;
  bool crc32_ = false;
  bool rx_crc32_ = false;
  bool escctl_ = false;
  uint8_t last_ = 0;
  int cans_ = 0;
};

void pos_bytes(int64_t pos, uint8_t h[4]) {
  for (int i = 0; i < 4; ++i) h[i] = uint8_t(uint64_t(pos) >> (8 * i));
}
int64_t bytes_pos(const uint8_t h[4]) {
  return int64_t(uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24);
}

// ------------------------------------------------------------------ sender

class ZSender {
 public:
  ZSender(Wire& w, FileIO& f, const ZOptions& o) : w_(w), f_(f), o_(o), z_(w, o) {}

  int start() {
    static const uint8_t rz[] = {'r', 'z', '\r'};
    if (int r = w_.put(rz, sizeof rz); r != kOk) return r;
    const uint8_t zero[4] = {};
    int errors = 0, timeouts = 0;
    while (errors < o_.max_errors) {
      if (int r = z_.send_hex_header(ZRQINIT, zero); r != kOk) return r;
      uint8_t h[4];
      const int t = z_.get_header(h, o_.timeout_ms);
      if (t == ZRINIT) {
        z_.set_crc32((h[3] & CANFC32) != 0);
        z_.set_escctl((h[3] & ESCCTL) != 0);
        // A receiver started after our first requests answers each of them:
        // its further ZRINITs are dropped, or they would stand for the
        // answers to what follows.
        if (w_.purge(kStrayQuietMs, o_.timeout_ms)) return kRemoteCancel;
        return kOk;
      }
      if (t == ZCHALLENGE) {
        if (int r = z_.send_hex_header(ZACK, h); r != kOk) return r;
        continue;
      }
      if (t <= -800) return t;
      if (t == kNone) ++timeouts;
      ++errors;
    }
    return give_up(errors, timeouts);
  }

  // Sends one file; kOk also when the receiver skipped it.
  int send_file(const std::string& name, int64_t files_left, int64_t bytes_left) {
    Monitor& m = w_.monitor();
    OutgoingFile out;
    if (!open_outgoing(f_, m, name, out)) return kFileError;
    const int64_t size = out.size;
    const std::string& wire_name = out.wire_name;
    char info[96];
    const int k = std::snprintf(info, sizeof info, "%lld %llo 100644 0 %lld %lld",
                                static_cast<long long>(size < 0 ? 0 : size),
                                static_cast<unsigned long long>(out.mtime),
                                static_cast<long long>(files_left), static_cast<long long>(bytes_left));
    std::vector<uint8_t> sub(wire_name.begin(), wire_name.end());
    sub.push_back(0);
    sub.insert(sub.end(), info, info + k);
    sub.push_back(0);
    int errors = 0, timeouts = 0;
    int r = kOk;
    for (;;) {
      if (errors >= o_.max_errors) {
        r = give_up(errors, timeouts);
        break;
      }
      const uint8_t fh[4] = {0, 0, 0, 1};  // ZF0 = binary
      if ((r = z_.send_bin_header(ZFILE, fh)) != kOk) break;
      if ((r = z_.send_data(sub.data(), sub.size(), ZCRCW)) != kOk) break;
      uint8_t h[4];
      int t = z_.get_header(h, o_.timeout_ms);
      // A late ZRINIT is no answer to the file: wait briefly for the real one.
      for (int strays = 0; t == ZRINIT && strays < kMaxStrays; ++strays) t = z_.get_header(h, kStrayWaitMs);
      if (t == ZRPOS) {
        r = send_data(bytes_pos(h), size);
        break;
      }
      if (t == ZSKIP) break;
      if (t <= -800) {
        r = t;
        break;
      }
      if (t == kNone) ++timeouts;
      ++errors;
    }
    f_.close();
    return r;
  }

  int finish_session() {
    const uint8_t zero[4] = {};
    for (int tries = 0; tries < 3; ++tries) {
      if (int r = z_.send_hex_header(ZFIN, zero); r != kOk) return r;
      uint8_t h[4];
      int t = z_.get_header(h, o_.timeout_ms);
      for (int strays = 0; t >= 0 && t != ZFIN && strays < kMaxStrays; ++strays) t = z_.get_header(h, kStrayWaitMs);
      if (t == ZFIN) break;
      if (t <= -800) return t == kRemoteCancel ? kOk : t;
    }
    static const uint8_t oo[] = {'O', 'O'};
    w_.put(oo, sizeof oo);
    return kOk;
  }

 private:
  // Streams the file from `pos`; answers ZRPOS by going back; ends with ZEOF.
  int send_data(int64_t pos, int64_t size) {
    Monitor& m = w_.monitor();
    int errors = 0, timeouts = 0;
    uint8_t buf[kSubpacket];
    for (;;) {
      if (f_.seek(pos, 0) != 0) return kFileError;
      uint8_t h[4];
      pos_bytes(pos, h);
      if (int r = z_.send_bin_header(ZDATA, h); r != kOk) return r;
      bool restart = false;
      for (;;) {
        long n = 0;
        while (size_t(n) < sizeof buf) {
          const long k = f_.read(buf + n, sizeof buf - size_t(n));
          if (k < 0) return kFileError;
          if (k == 0) break;
          n += k;
        }
        const bool last = size_t(n) < sizeof buf;
        if (int r = z_.send_data(buf, size_t(n), last ? ZCRCE : ZCRCG); r != kOk) return r;
        pos += n;
        m.m_bytesDone = pos;
        m.ReportProgress(0);
        if (last) break;
        // Between subpackets: has the receiver asked for something?
        const int c = w_.get(0);
        if (c == Wire::kNoByte) continue;
        if (c < 0) return c;
        if (c == ZPAD || c == CAN) {
          uint8_t rh[4];
          const int t = z_.get_header(rh, o_.timeout_ms);
          if (t <= -800) return t;
          if (t == ZRPOS) {
            pos = bytes_pos(rh);
            if (++errors >= o_.max_errors) return give_up(errors, timeouts);
            restart = true;
            break;
          }
        }
      }
      if (restart) continue;
      // End of file: ZEOF until the receiver takes it.
      for (;;) {
        pos_bytes(pos, h);
        if (int r = z_.send_bin_header(ZEOF, h); r != kOk) return r;
        const int t = z_.get_header(h, o_.timeout_ms);
        if (t == ZRINIT || t == ZSKIP) return kOk;
        if (t == ZRPOS) {
          pos = bytes_pos(h);
          if (++errors >= o_.max_errors) return give_up(errors, timeouts);
          restart = true;
          break;
        }
        if (t <= -800) return t;
        if (t == kNone) ++timeouts;
        if (++errors >= o_.max_errors) return give_up(errors, timeouts);
      }
      (void)size;
    }
  }

  Wire& w_;
  FileIO& f_;
  const ZOptions& o_;
  ZLink z_;
};

// ---------------------------------------------------------------- receiver

class ZReceiver {
 public:
  ZReceiver(Wire& w, FileIO& f, const ZOptions& o) : w_(w), f_(f), o_(o), z_(w, o) {}

  int run() {
    int errors = 0, timeouts = 0;
    bool send_init = true;
    std::vector<uint8_t> sub(kMaxSubpacket + 1);
    for (;;) {
      if (errors >= o_.max_errors) return give_up(errors, timeouts);
      if (send_init) {
        const uint8_t init[4] = {0, 0, 0, CANFDX | CANOVIO | CANFC32};
        if (int r = z_.send_hex_header(ZRINIT, init); r != kOk) return r;
      }
      send_init = true;
      uint8_t h[4];
      const int t = z_.get_header(h, o_.timeout_ms);
      if (t <= -800) return t;
      if (t == kNone || t == kBad) {
        if (t == kNone) ++timeouts;
        ++errors;
        continue;
      }
      switch (t) {
        case ZRQINIT: continue;
        case ZSINIT:
        case ZFILE: {
          size_t n = 0;
          const int e = z_.get_data(sub.data(), kMaxSubpacket, n);
          if (e <= -800) return e;
          if (e < 0) {
            ++errors;
            continue;
          }
          if (t == ZFILE) {
            errors = timeouts = 0;
            sub[n] = 0;
            const int r = receive_file(sub.data(), n);
            if (r != kOk) return r;
            continue;
          }
          const uint8_t one[4] = {1, 0, 0, 0};
          if (int r = z_.send_hex_header(ZACK, one); r != kOk) return r;
          send_init = false;
          continue;
        }
        case ZFIN: {
          const uint8_t zero[4] = {};
          if (int r = z_.send_hex_header(ZFIN, zero); r != kOk) return r;
          // "OO" may follow; nothing depends on it.
          for (int i = 0; i < 2; ++i)
            if (w_.get(1000) < 0) break;
          return kOk;
        }
        case ZCOMMAND: {
          // Remote commands are never run here: refused.
          const uint8_t refuse[4] = {1, 0, 0, 0};
          if (int r = z_.send_hex_header(ZCOMPL, refuse); r != kOk) return r;
          send_init = false;
          continue;
        }
        default:
          ++errors;
          continue;
      }
    }
  }

 private:
  int receive_file(const uint8_t* info, size_t n) {
    Monitor& m = w_.monitor();
    const std::string sent(reinterpret_cast<const char*>(info), ::strnlen(reinterpret_cast<const char*>(info), n));
    long long size = -1;
    unsigned long long mtime = 0;
    if (sent.size() + 1 < n &&
        std::sscanf(reinterpret_cast<const char*>(info) + sent.size() + 1, "%lld %llo", &size, &mtime) < 1)
      size = -1;
    const std::string name = safe_received_name(sent);
    if (name.empty()) {
      m.ReportStatus("Refused file name from terminal: " + sent);
      const uint8_t zero[4] = {};
      return z_.send_hex_header(ZSKIP, zero);
    }
    // The file takes the name only when it arrived whole and was written whole.
    if (f_.receive(name) != 0) return kFileError;
    m.m_bytesDone = 0;
    m.m_fileSize = size > 0 ? size : 0;
    const int r = receive_data();
    const int kept = f_.end_receive(r == kOk, int64_t(mtime));
    return r != kOk ? r : kept;
  }

  // From ZRPOS(0) to the file's ZEOF.
  int receive_data() {
    Monitor& m = w_.monitor();
    int64_t pos = 0;
    int errors = 0, timeouts = 0;
    std::vector<uint8_t> buf(kMaxSubpacket);
    bool ask = true;
    for (;;) {
      if (errors >= o_.max_errors) return give_up(errors, timeouts);
      uint8_t h[4];
      if (ask) {
        pos_bytes(pos, h);
        if (int r = z_.send_hex_header(ZRPOS, h); r != kOk) return r;
      }
      ask = true;
      const int t = z_.get_header(h, o_.timeout_ms);
      if (t <= -800) return t;
      if (t == kNone || t == kBad) {
        if (t == kNone) ++timeouts;
        ++errors;
        w_.purge(200, o_.timeout_ms);
        continue;
      }
      if (t == ZEOF) {
        if (bytes_pos(h) != pos) {
          ask = false;  // an old ZEOF: the data asked for comes next
          continue;
        }
        const uint8_t init[4] = {0, 0, 0, CANFDX | CANOVIO | CANFC32};
        return z_.send_hex_header(ZRINIT, init);
      }
      if (t == ZFILE) {  // our ZRPOS was lost: its data subpacket follows
        size_t n = 0;
        const int e = z_.get_data(buf.data(), kMaxSubpacket, n);
        if (e <= -800) return e;
        ++errors;
        continue;
      }
      if (t != ZDATA) {
        ++errors;
        continue;
      }
      if (bytes_pos(h) != pos) {
        ++errors;
        w_.purge(200, o_.timeout_ms);
        continue;
      }
      // Subpackets until ZCRCE or ZCRCW ends the frame.
      for (;;) {
        size_t n = 0;
        const int e = z_.get_data(buf.data(), kMaxSubpacket, n);
        if (e <= -800) return e;
        if (e < 0) {
          if (e == kNone) ++timeouts;
          ++errors;
          w_.purge(200, o_.timeout_ms);
          break;  // ask again from pos
        }
        if (n > 0 && f_.write(buf.data(), n) != long(n)) return kFileError;
        pos += int64_t(n);
        m.m_bytesDone = pos;
        m.ReportProgress(0);
        errors = timeouts = 0;
        if (e == ZCRCW || e == ZCRCQ) {
          pos_bytes(pos, h);
          if (int r = z_.send_hex_header(ZACK, h); r != kOk) return r;
        }
        if (e == ZCRCE || e == ZCRCW) {
          ask = false;
          break;
        }
      }
    }
  }

  Wire& w_;
  FileIO& f_;
  const ZOptions& o_;
  ZLink z_;
};

}  // namespace

int zmodem_send(Port& port, FileIO& files, Monitor& monitor, const std::string& names, const ZOptions& o) {
  Wire w(port, monitor);
  ZSender tx(w, files, o);
  std::vector<std::string> list;
  files.set_name_list(names);
  std::string name;
  int64_t total = 0;
  while (files.next_name(name)) {
    list.push_back(name);
    const int64_t s = files.file_size(name);
    if (s < 0) return w.finish(kFileError);
    total += s;
  }
  int r = tx.start();
  for (size_t i = 0; r == kOk && i < list.size(); ++i) {
    r = tx.send_file(list[i], int64_t(list.size() - i), total);
    total -= files.file_size(list[i]);
  }
  if (r == kOk) r = tx.finish_session();
  return w.finish(r);
}

int zmodem_receive(Port& port, FileIO& files, Monitor& monitor, const ZOptions& o) {
  Wire w(port, monitor);
  ZReceiver rx(w, files, o);
  return w.finish(rx.run());
}

}  // namespace modem
