// The image-serving link (see image_server_session.h): the port, the
// receive state machine, the frame sender with its acknowledgements, the
// requests and their answers, and the worker.
#include "image_server_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "platform/clock.h"
#include "platform/serial.h"

namespace {

constexpr uint32_t kIdleDeadlineMs = 3000;   // after the wake answer and after a request
constexpr uint32_t kFrameDeadlineMs = 1000;  // between the parts of a frame
constexpr uint32_t kStartDeadlineMs = 10000;
constexpr uint32_t kStallMs = 3000;          // a frame quiet this long is abandoned
constexpr uint32_t kAckWaitMs = 1000;
constexpr int kAckTries = 200;
constexpr uint32_t kWriteWaitMs = 1000;
constexpr uint32_t kPollMs = 50;
constexpr size_t kChunk = 64;
constexpr size_t kSectorSize = 512;
constexpr size_t kParamOffset = 11;  // the parameter block in the boot sector
constexpr uint8_t kAck = 0;

uint32_t now() { return plat::clock::ticks(); }

// Numbers on the link go low byte first: 0x1234 is sent as 34 12.
void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

}  // namespace

// Makes an 8.3 name from a host path. "/img/My Disk.v2.image" splits at the last dot into "My
// Disk.v2" and "image"; cleaning gives "MYDISKV2" and "IMAGE", the extension is cut to "IMA", and
// as something was lost the base becomes "MYDISK~1": the result is "MYDISK~1.IMA". A name with
// nothing left gives an empty string.
std::string ShortFileName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  while (!file.empty() && (file.front() == '.' || file.front() == ' ')) file.erase(file.begin());
  while (!file.empty() && (file.back() == '.' || file.back() == ' ')) file.pop_back();
  const size_t dot = file.rfind('.');
  std::string base = dot == std::string::npos ? file : file.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  bool lossy = false;
  // Spaces and dots vanish, other characters that a short name cannot hold become '_', one for
  // each byte; both mark the name as changed. Upper-casing does not: "boot.img" becomes "BOOT.IMG"
  // with no tail.
  auto clean = [&](const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
      if (c == ' ' || c == '.') {
        lossy = true;
        continue;
      }
      if (c < 0x21 || c > 0x7E || std::string_view("\"*+,/:;<=>?[\\]|").find(char(c)) != std::string_view::npos) {
        lossy = true;
        out += '_';
        continue;
      }
      out += char(std::toupper(c));
    }
    return out;
  };
  base = clean(base);
  ext = clean(ext);
  if (ext.size() > 3) {
    ext.resize(3);
    lossy = true;
  }
  if (base.empty() && ext.empty()) return {};
  if (lossy || base.size() > 8) {
    if (base.size() > 6) base.resize(6);
    base += "~1";
  }
  return ext.empty() ? base : base + "." + ext;
}

ImageServerSession::ImageServerSession(std::span<const uint8_t> boot_image, ImageServerCallbacks callbacks)
    : boot_(boot_image), cb_(std::move(callbacks)), buffer_(kBufferSize) {}

// The worker uses the port and the file without a lock, so it has to be joined before either is
// closed.
ImageServerSession::~ImageServerSession() {
  EndWorker();
  ClosePort();
  CloseFile();
}

// Must run on a thread other than the worker, which cannot join itself. A second call does no
// harm: joinable() is false once the thread was joined.
void ImageServerSession::EndWorker() {
  stop_ = true;
  {
    // OpenPort and ClosePort swap port_ under this same lock, so the port cannot be freed between
    // the test and the interrupt.
    std::lock_guard<std::mutex> g(wait_lock_);
    if (port_) port_->interrupt();  // ends a wait on the line at once
  }
  wait_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ImageServerSession::SetFirstDriveImage(const std::string& image) {
  std::lock_guard<std::mutex> g(choices_lock_);
  first_image_ = image;
}

void ImageServerSession::ClearSecondDriveImages() {
  std::lock_guard<std::mutex> g(choices_lock_);
  second_images_.clear();
}

void ImageServerSession::AddSecondDriveImage(const std::string& image) {
  std::lock_guard<std::mutex> g(choices_lock_);
  second_images_.push_back(image);
}

// Gives a copy, so the worker can go on using the choice without the lock while the setters change
// it.
std::string ImageServerSession::FirstDriveImage() const {
  std::lock_guard<std::mutex> g(choices_lock_);
  return first_image_;
}

std::vector<std::string> ImageServerSession::SecondDriveImages() const {
  std::lock_guard<std::mutex> g(choices_lock_);
  return second_images_;
}

bool ImageServerSession::HasPort() const { return has_port_; }

// Puts the new port into port_ only when it is fully configured, so another thread that interrupts
// it never meets a half-made one. After a failure there is no port at all, as the old one is
// closed first.
bool ImageServerSession::OpenPort(int port, int baud, bool purge) {
  ClosePort();
  if (port < 1) return false;
  auto p = plat::SerialPort::open("COM" + std::to_string(port));
  if (!p) return false;
  if (!p->configure({baud, 8, 'N', 1, false, false})) return false;
  p->raise_dtr_rts();  // a pseudo-terminal has no lines to raise
  if (purge) p->flush_input();  // what came while the port was closed is stale
  std::lock_guard<std::mutex> g(wait_lock_);
  port_ = std::move(p);
  baud_ = baud;
  return true;
}

void ImageServerSession::ClosePort() {
  // The port is taken out under the lock but destroyed after the lock is released, so a slow close
  // does not hold up SetPort or EndWorker.
  std::unique_ptr<plat::SerialPort> old;
  {
    std::lock_guard<std::mutex> g(wait_lock_);
    old = std::move(port_);
  }
}

// The old worker is gone before the fields are reset, so the resets need no lock; stop_ is cleared
// just before the new thread starts, or its loop would end at once.
ImageServerSession::StartResult ImageServerSession::Start() {
  EndWorker();
  if (!OpenPort(port_number_, kBaud)) {
    has_port_ = false;
    return kPortNotOpened;
  }
  has_port_ = true;
  // port_number_ already holds the latest choice, so a change still pending would merely open the
  // same port again.
  pending_port_ = 0;
  if (boot_.size() >= kParamOffset + sizeof param_block_)
    std::copy_n(boot_.begin() + kParamOffset, sizeof param_block_, param_block_);
  deadline_ = now() + kStartDeadlineMs;
  // Request 'C' reports the low byte of this: 0xFF from here on, 0 once the deadline has passed
  // with the link still asleep, 1 after request 'B'.
  status_ = 0xFFFF;
  state_ = 0;
  length_ = remaining_ = 0;
  wake_seen_ = false;
  stop_ = false;
  worker_ = std::thread([this] { Worker(); });
  return kStarted;
}

void ImageServerSession::SetPort(int port) {
  port_number_ = port;
  // 0 means that no change is pending, so "no port" travels as -1. The worker makes the change
  // itself in Step, which leaves it the sole user of the port while it runs.
  pending_port_ = port > 0 ? port : -1;
  std::lock_guard<std::mutex> g(wait_lock_);
  if (port_) port_->interrupt();  // ends the worker's wait so it moves at once
  wait_cv_.notify_all();
}

void ImageServerSession::Stop() {
  Position(0, 0);
  Position(1, 0);
  EndWorker();
  ClosePort();
  CloseFile();
  ClearSecondDriveImages();
}

// Alternates one Step with a wait of at most 50 ms: on the line when there is a port, else on the
// condition variable. A pending port change also takes the second way, where the predicate already
// holds and the wait ends at once.
void ImageServerSession::Worker() {
  while (!stop_) {
    Step();
    if (stop_) break;
    plat::SerialPort* p = port_.get();
    if (p && pending_port_ == 0) {
      p->wait_readable(kPollMs);
    } else {
      std::unique_lock<std::mutex> g(wait_lock_);
      wait_cv_.wait_for(g, std::chrono::milliseconds(kPollMs), [this] { return stop_ || pending_port_ != 0; });
    }
  }
}

void ImageServerSession::Step() {
  // The exchange takes and clears the request in one go, so a SetPort that comes during the
  // reopening stays pending for the next Step.
  if (const int want = pending_port_.exchange(0); want != 0) {
    ClosePort();
    has_port_ = want > 0 && OpenPort(want, kBaud);
    state_ = 0;
    length_ = remaining_ = 0;
    wake_seen_ = false;
  }
  if (!has_port_) return;
  if (!port_) {
    if (!OpenPort(port_number_, kBaud)) return;
  }
  // Clearing the interrupt loses no request: what was asked stays in stop_ and pending_port_,
  // which Worker looks at before it waits again.
  port_->clear_interrupt();
  const uint32_t t = now();
  if (state_ == 0 && plat::clock::tick_reached(t, deadline_)) status_ = 0;
  // A frame that stopped arriving part-way is abandoned.
  const bool in_frame = state_ == 2 || state_ == 3 || (state_ == 1 && length_ > 0);
  // Bytes queued but not yet read mean that the frame is still moving. State 1 with nothing
  // collected is not a frame under way, so an awake link may wait there for its next request
  // without limit.
  if (in_frame && plat::clock::tick_elapsed(last_byte_, t) >= kStallMs && port_->queued() == 0) {
    state_ = 0;
    length_ = remaining_ = 0;
  }
  Run();
}

// An error counts as nothing received: the caller leaves its state as it is and a later Step tries
// again.
long ImageServerSession::ReadQueued(uint8_t* buf, size_t n) {
  if (!port_) return 0;
  const long got = port_->read_queued(buf, n);
  return got < 0 ? 0 : got;
}

bool ImageServerSession::WritePurged(const uint8_t* data, size_t n) {
  // keep_output_ covers a single write; the exchange sets it back, so the write after that drops
  // old output again.
  const bool drop_output = !std::exchange(keep_output_, false);
  return port_ && port_->write_purged(data, n, kWriteWaitMs, drop_output) == long(n);
}

// Waits for one acknowledgement, a second in all and not per byte, passing over at most 200 bytes.
// A wake byte among them is remembered in wake_seen_, because it has been consumed and state 0
// could not read it again.
bool ImageServerSession::WaitAck() {
  const uint32_t deadline = now() + kAckWaitMs;
  for (int tries = 0; tries < kAckTries && port_ && !stop_;) {
    // The signed difference survives the wrap of the tick counter: with a deadline of 0x10 and a
    // time of 0xFFFFFFF0 it gives 32 ms left, and a time past the deadline gives a negative
    // number.
    const int32_t left = int32_t(deadline - now());
    if (left <= 0) return false;
    if (port_->wait_readable(uint32_t(left)) != 1) return false;
    uint8_t b;
    if (ReadQueued(&b, 1) != 1) continue;
    ++tries;
    if (b == kAck) return true;
    if (b == kWake) wake_seen_ = true;
  }
  return false;
}

// Appends the byte that brings the payload's sum to 0 modulo 256 ('a' is 0x61, so 0x9F follows)
// and sends the result whole or in chunks. A sector answer has 1 + 512 + 1 = 514 bytes, which
// makes eight chunks of 64 and one of 2. False means that a write or an acknowledgement failed and
// the rest was not sent.
bool ImageServerSession::SendFrame(std::vector<uint8_t> payload) {
  uint8_t sum = 0;
  for (uint8_t b : payload) sum = uint8_t(sum + b);
  payload.push_back(uint8_t(-sum));
  if (!chunked_) {
    std::vector<uint8_t> out;
    put16(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return WritePurged(out.data(), out.size());
  }
  // A payload that is a multiple of 64 ends with a zero-length chunk.
  for (size_t at = 0;;) {
    const size_t n = std::min(kChunk, payload.size() - at);
    const uint8_t len = uint8_t(n);
    if (!WritePurged(&len, 1) || !WaitAck()) return false;
    if (n > 0 && !WritePurged(payload.data() + at, n)) return false;
    at += n;
    // A chunk below 64 bytes is itself the end mark, and no acknowledgement is awaited after it.
    if (n < kChunk) return true;
    if (!WaitAck()) return false;
  }
}

bool ImageServerSession::SendError(uint16_t code) {
  std::vector<uint8_t> p{'e'};
  put16(p, code);
  return SendFrame(std::move(p));
}

// States: 0 asleep, 1 waiting for a length byte, 2 for the high length byte of an unchunked frame,
// 3 for data, 4 checking and answering, 5 finishing. When the bytes run out it returns with all
// progress kept in the fields, and the next Step goes on from there. State 5 returns too, so that
// stop_ and a port change are looked at between requests.
void ImageServerSession::Run() {
  bool back_to_idle = false;
  for (;;) {
    if (!port_) return;
    switch (state_) {
      case 0: {
        if (!wake_seen_) {
          uint8_t b = 0;
          bool woke = false;
          while (!woke && ReadQueued(&b, 1) == 1) woke = b == kWake;
          if (!woke) return;
        }
        wake_seen_ = false;
        // When this fails the state stays 0, and a wake byte met while waiting for the
        // acknowledgement gets a fresh answer in the next Step. On success the flag is cleared
        // below, so that a repeated wake does not count for a later sleep.
        if (!SendFrame({'%'})) return;
        state_ = 1;
        deadline_ = now() + kIdleDeadlineMs;
        wake_seen_ = false;
        length_ = remaining_ = 0;
        break;
      }
      case 1: {
        uint8_t b;
        if (ReadQueued(&b, 1) != 1) return;
        last_byte_ = now();
        deadline_ = last_byte_ + kFrameDeadlineMs;
        if (chunked_) {
          // length_ holds what earlier chunks brought, so this limits the whole payload. State 3
          // relies on it when it reads into the buffer without a check of its own.
          if (length_ + b > kBufferSize) {
            // Longer than the buffer: not acknowledged, dropped.
            state_ = 0;
            length_ = remaining_ = 0;
            break;
          }
          chunk_ = remaining_ = b;
          const uint8_t ack = kAck;
          WritePurged(&ack, 1);
          // Without this the answer's first write would drop the output still waiting, and the
          // acknowledgement just written could be in it.
          keep_output_ = b == 0;  // a closing chunk: the answer follows at once
          state_ = 3;
        } else {
          remaining_ = b;
          state_ = 2;
        }
        break;
      }
      case 2: {
        uint8_t b;
        if (ReadQueued(&b, 1) != 1) return;
        last_byte_ = now();
        remaining_ = uint16_t(remaining_ | (b << 8));
        deadline_ = last_byte_ + kFrameDeadlineMs;
        if (remaining_ > kBufferSize) {
          state_ = 0;
          length_ = remaining_ = 0;
          break;
        }
        chunk_ = remaining_;
        state_ = 3;
        break;
      }
      case 3: {
        while (remaining_ > 0) {
          const long got = ReadQueued(buffer_.data() + length_, remaining_);
          if (got <= 0) return;
          length_ += size_t(got);
          remaining_ = uint16_t(remaining_ - got);
          last_byte_ = now();
        }
        // A full chunk promises another one. For 130 bytes the chunks are 64, 64 and 2: after 64
        // and 128 the link acknowledges and returns to state 1, and at 130 the remainder 2 ends
        // the payload. For 128 bytes a zero-length chunk follows and chunk_ is 0, which ends it as
        // well.
        if (chunked_ && chunk_ > 0 && length_ % kChunk == 0) {
          const uint8_t ack = kAck;
          WritePurged(&ack, 1);
          deadline_ = now() + kFrameDeadlineMs;
          state_ = 1;
        } else {
          state_ = 4;
        }
        break;
      }
      case 4: {
        // The sum takes in the checksum byte, so an intact payload gives 0. An empty payload
        // passes too, but has no letter to act on and is skipped.
        uint8_t sum = 0;
        for (size_t i = 0; i < length_; ++i) sum = uint8_t(sum + buffer_[i]);
        if (sum != 0) {
          back_to_idle = true;  // no answer; the terminal must wake the link again
        } else if (length_ > 0) {
          HandleRequest(back_to_idle);
        }
        state_ = 5;
        break;
      }
      case 5:
        state_ = back_to_idle ? 0 : 1;
        length_ = remaining_ = 0;
        deadline_ = now() + kIdleDeadlineMs;
        return;
      default:
        state_ = 5;
        break;
    }
  }
}

// Anything past the data reads as 0, so a request cut short has zero fields instead of bytes left
// over from an earlier one. The test for length_ > 0 keeps length_ - 1 from wrapping round.
uint8_t ImageServerSession::Byte(size_t offset) const {
  // The checksum is the last byte of the payload, not data.
  return length_ > 0 && offset < length_ - 1 ? buffer_[offset] : 0;
}

uint16_t ImageServerSession::U16(size_t offset) const { return uint16_t(Byte(offset) | (Byte(offset + 1) << 8)); }

uint32_t ImageServerSession::U32(size_t offset) const { return U16(offset) | (uint32_t(U16(offset + 2)) << 16); }

// The first byte is the request; its answer starts with the same letter in lower case, or with 'e'
// for an error. Setting `done` sends the link back to sleep, so the terminal has to wake it before
// its next request.
void ImageServerSession::HandleRequest(bool& done) {
  switch (buffer_[0]) {
    case 'A': {
      const uint32_t rate = U32(2);
      // The answer has to leave at the old rate, before the port is closed and opened again at the
      // new one.
      SendFrame({'a'});
      ClosePort();
      // The rate is a 32-bit number from the terminal; beyond 4000000 it is passed on as 0, since
      // a cast of something above 2147483647 would turn negative.
      const int baud = rate > 4000000 ? 0 : int(rate);
      // The terminal's next request may already be on its way: kept.
      has_port_ = OpenPort(port_number_, baud, false);
      break;
    }
    case 'B': {
      status_ = 1;
      std::vector<uint8_t> p{'b'};
      p.insert(p.end(), param_block_, param_block_ + sizeof param_block_);
      SendFrame(std::move(p));
      break;
    }
    case 'C':
      SendFrame({'c', uint8_t(status_.load() & 0xFF)});
      break;
    case 'D':
      CloseFile();
      SendFrame({'d'});
      done = true;
      break;
    case 'F':
      OnOpenFile();
      break;
    case 'P':
      OnReadBlock();
      break;
    case 'R':
      OnReadSector();
      break;
    case 'U':
      // The worker stays in the callback until it returns, so the link is quiet meanwhile. The
      // answer is the same whatever came of it; the effect shows when the drive is opened with
      // sub-letter 'P'.
      if (!FirstDriveImage().empty() && cb_.ask_password && cb_.ask_password(stop_)) unlocked_ = true;
      SendFrame({'u'});
      break;
    case 'W':
      SendError(kNotAvailable);
      break;
    case 'X':
      // The answer goes first, as the port is closed next. Run then returns because port_ is
      // empty, and stop_ ends the loop in Worker; the thread is still joined later by EndWorker.
      SendFrame({'x'});
      unlocked_ = false;
      ClosePort();
      has_port_ = false;
      stop_ = true;
      break;
    default:
      break;  // not a request: no answer
  }
}

void ImageServerSession::CloseFile() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  file_open_ = false;
  file_size_ = 0;
}

// Opens the image that later 'P' requests read. The sub-letter is at byte 1, the block size at 2,
// and a name or list index at 4. The file open before is closed first, so after a refused request
// none is open.
void ImageServerSession::OnOpenFile() {
  CloseFile();
  const uint8_t sub = Byte(1);
  const uint16_t block_size = U16(2);
  std::string image;  // a configured image value
  std::string path;   // the host path to open
  bool chosen = true;
  switch (sub) {
    case ' ': {
      std::string name;
      for (size_t i = 4; length_ > 0 && i < length_ - 1 && buffer_[i] != 0; ++i) name += char(buffer_[i]);
      path = cb_.resolve_name && !name.empty() ? cb_.resolve_name(name) : std::string();
      break;
    }
    case '0':
      image = FirstDriveImage();
      bar_ = 0;
      Position(1, 0);
      break;
    case '1': {
      const auto list = SecondDriveImages();
      if (!list.empty()) image = list.front();
      bar_ = 1;
      break;
    }
    case 'M': {
      const auto list = SecondDriveImages();
      const size_t index = Byte(4);
      if (index < list.size()) image = list[index];
      bar_ = 1;
      break;
    }
    case 'P':
      // While locked, image stays empty, and the terminal gets the same answer as for a drive with
      // no image.
      if (unlocked_) image = FirstDriveImage();
      bar_ = 0;
      Position(1, 0);
      break;
    default:
      SendError(kUnknownSubLetter);
      return;
  }
  if (sub != ' ') {
    chosen = !image.empty();
    if (chosen) path = cb_.resolve_image ? cb_.resolve_image(image) : image;
  }
  // No image chosen is not an error: the answer carries size 0 and an empty name.
  if (!chosen) {
    std::vector<uint8_t> p{'f', sub};
    put32(p, 0);
    p.push_back(0);
    SendFrame(std::move(p));
    return;
  }
  block_size_ = block_size;
  // Only a regular file is served; opening without waiting keeps a FIFO or
  // a device from holding the link.
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  // The check is made on the opened descriptor, not on the path, so the file examined is the one
  // that gets served.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    current_path_.clear();
    SendError(kCannotOpen);
    return;
  }
  ::fcntl(fd, F_SETFL, 0);
  // From here the stream owns the descriptor, and CloseFile closes both; when fdopen fails it has
  // to be closed by hand.
  file_ = ::fdopen(fd, "rb");
  if (!file_) {
    ::close(fd);
    current_path_.clear();
    SendError(kCannotOpen);
    return;
  }
  // The answer has four bytes for the size, so a larger file could not be described.
  if (st.st_size < 0 || uint64_t(st.st_size) > 0xFFFFFFFFull) {
    CloseFile();
    SendError(kNoFileSize);
    return;
  }
  if (block_size > kMaxBlockData && uint64_t(st.st_size) > kMaxBlockData) {
    // A block answer carries at most kMaxBlockData bytes: a block larger
    // than that would reach the terminal cut short, with the next block
    // starting past the bytes it never got. The file is refused as one that
    // cannot be opened. (A file that fits one answer is served whole in its
    // first block whatever the block size.)
    CloseFile();
    current_path_.clear();
    if (cb_.block_too_large) cb_.block_too_large(block_size, kMaxBlockData);
    SendError(kCannotOpen);
    return;
  }
  file_size_ = uint64_t(st.st_size);
  current_path_ = path;
  std::vector<uint8_t> p{'f', sub};
  put32(p, uint32_t(file_size_));
  const std::string short_name = ShortFileName(path);
  p.insert(p.end(), short_name.begin(), short_name.end());
  p.push_back(0);
  SendFrame(std::move(p));
  // A file of 1000 bytes in blocks of 512 gives 1000 / 512 + 1 = 2 blocks. A block size of 0
  // counts as one block, which avoids the division.
  const uint64_t blocks = block_size_ ? file_size_ / block_size_ + 1 : 1;
  Range(bar_, 1, int(std::min<uint64_t>(blocks, 0x7FFFFFFF)), 1);
  file_open_ = true;
}

void ImageServerSession::OnReadBlock() {
  const uint32_t block = U32(1);
  if (!file_open_ || !file_) {
    SendError(kNotAvailable);
    return;
  }
  // The product is taken in 64 bits, as a block number and size from the terminal can pass 32.
  // With 1000 bytes in blocks of 512, block 1 starts at 512 and has 488 bytes; block 2 starts at
  // 1024, has none left and is refused below, as is any block when the size is 0.
  const uint64_t offset = uint64_t(block) * block_size_;
  const uint64_t left = offset < file_size_ ? file_size_ - offset : 0;
  const size_t count = size_t(std::min<uint64_t>({block_size_, kMaxBlockData, left}));
  if (count < 1) {
    SendError(kBadBlock);
    return;
  }
  if (::fseeko(file_, off_t(offset), SEEK_SET) != 0) {
    SendError(kBadBlock);
    return;
  }
  std::vector<uint8_t> p{'p'};
  put32(p, block);
  put16(p, uint32_t(count));
  const size_t head = p.size();
  p.resize(head + count);
  if (std::fread(p.data() + head, 1, count, file_) < count) {
    SendError(kShortRead);
    return;
  }
  // Block answers go out in one piece behind a two-byte length. The flag must be set again right
  // after, because Run reads it too and would expect the next request in that form.
  chunked_ = false;
  SendFrame(std::move(p));
  chunked_ = true;
  Position(bar_, int(std::min<uint32_t>(block, 0x7FFFFFFF)));
}

void ImageServerSession::OnReadSector() {
  const uint32_t sector = U32(1);
  // Bytes 19 and 20 of the boot sector hold the disk's sector count; in the copied block they are
  // at 8 and 9. With 316 sectors, 0 to 315 are served, provided the image really reaches that far.
  const uint32_t total = uint32_t(param_block_[19 - kParamOffset] | (param_block_[20 - kParamOffset] << 8));
  if (sector >= total || (uint64_t(sector) + 1) * kSectorSize > boot_.size()) {
    SendError(kNotAvailable);
    return;
  }
  std::vector<uint8_t> p{'r'};
  const auto from = boot_.begin() + ptrdiff_t(uint64_t(sector) * kSectorSize);
  p.insert(p.end(), from, from + kSectorSize);
  SendFrame(std::move(p));
}

void ImageServerSession::Range(int bar, int lo, int hi, int pos) {
  if (cb_.range) cb_.range(bar, lo, hi, pos);
}

void ImageServerSession::Position(int bar, int pos) {
  if (cb_.position) cb_.position(bar, pos);
}
