// The image-serving link: one ImageServerSession answers the printer
// terminal's image client on one COM port.
//
// The line is 115200 baud (or the rate an A request asks for), 8 data bits,
// no parity, 1 stop bit. Frames:
//   payload   letter, data, checksum (the byte sum of the whole payload is 0
//             modulo 256);
//   plain     16-bit little-endian payload length, then the payload;
//   chunked   chunks of at most 64 bytes, each its length byte, an
//             acknowledgement 0 from the receiver, the bytes, and after every
//             chunk but the last another acknowledgement; a 64-byte chunk
//             says more follows, a shorter one (a zero-length one too) ends
//             the frame.
// In the idle state the terminal wakes the link with 0xDA and is answered
// with the chunked frame "%"; requests (A B C D F P R U W X) then follow one
// after the other, each answered (P always in the plain form) or, for an
// unknown letter, not.
//
// The receive state machine (Step, one call of the worker loop) reads only
// what is queued and never blocks on an empty line; the worker waits for
// bytes with a 50 ms poll between steps. A frame longer than the 32768-byte
// buffer is dropped (no acknowledgement) and the link waits for a new wake
// byte; so does a frame whose checksum is wrong (no answer) and a frame that
// stops arriving for 3 s.
//
// The UI thread makes, starts, moves (SetPort) and stops the session and
// sets the drive choices; those choices are kept under a lock, and the port
// change is carried out by the worker, so the UI thread never waits for a
// link step. The worker reports progress and asks for the drive password
// through the callbacks it is given (the dialog carries them to its own
// thread).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace plat {
class SerialPort;
}

// What the worker reports and asks for; every member may be empty.
struct ImageServerCallbacks {
  // Progress bar `bar` (0 first drive, 1 second drive) takes the range
  // lo..hi and the position pos.
  std::function<void(int bar, int lo, int hi, int pos)> range;
  std::function<void(int bar, int pos)> position;
  // Shows the drive-password dialog and answers whether the password was
  // right; `abandon` turns true when the session stops meanwhile.
  std::function<bool(const std::atomic<bool>& abandon)> ask_password;
  // May the terminal open this name by F " "? (the names the tool's
  // configuration offers as images, and files of the tool's folder). Answers
  // the host path to open, or empty when the name is refused.
  std::function<std::string(const std::string& name)> resolve_name;
  // The host path of a configured image value (empty: cannot be mapped).
  std::function<std::string(const std::string& image)> resolve_image;
  // An open request asked for blocks larger than one answer carries
  // (`largest` bytes): the file was refused, so that no block is served in
  // part.
  std::function<void(unsigned asked, size_t largest)> block_too_large;
};

class ImageServerSession {
 public:
  static constexpr size_t kBufferSize = 32768;
  static constexpr uint8_t kWake = 0xDA;
  static constexpr int kBaud = 115200;
  // Largest data a block answer carries: the answer (letter, block number,
  // count, data, checksum) fits the buffer.
  static constexpr size_t kMaxBlockData = kBufferSize - 8;

  // Error answers.
  enum Error : uint16_t {
    kUnknownSubLetter = 3,
    kNoFileSize = 5,
    kBadBlock = 6,
    kCannotOpen = 8,
    kShortRead = 11,
    kNotAvailable = 12,
  };
  // Start results.
  enum StartResult { kStarted = 0, kNoSerialObject = 1, kPortNotOpened = 2 };

  ImageServerSession(std::span<const uint8_t> boot_image, ImageServerCallbacks callbacks);
  ~ImageServerSession();
  ImageServerSession(const ImageServerSession&) = delete;
  ImageServerSession& operator=(const ImageServerSession&) = delete;

  // Drive choices (any thread).
  void SetFirstDriveImage(const std::string& image);
  void ClearSecondDriveImages();
  void AddSecondDriveImage(const std::string& image);
  std::string FirstDriveImage() const;
  std::vector<std::string> SecondDriveImages() const;
  void SetPortNumber(int port) { port_number_ = port; }
  int PortNumber() const { return port_number_; }

  // Opens "COM<port>" at 115200 8N1, takes the boot disk's parameter block,
  // sets the status byte to 0xFFFF and starts the worker.
  StartResult Start();
  // Moves a running link to another port (the worker closes the port and
  // opens the new one; on failure the link idles without a port).
  void SetPort(int port);
  // Resets both bars, ends the worker, closes the port and the open file and
  // empties the second-drive list.
  void Stop();
  bool Running() const { return worker_.joinable() && !stop_; }

  // One step of the link (the worker's loop calls it; a test may too when
  // the worker is not running). Returns when a read finds no byte.
  void Step();

  // Observers for tests and the dialog.
  int State() const { return state_; }
  uint16_t StatusByte() const { return status_; }
  bool Unlocked() const { return unlocked_; }
  bool HasPort() const;

 private:
  // Opens and sets up the port; `purge` drops what waits in it.
  bool OpenPort(int port, int baud, bool purge = true);
  void ClosePort();
  void Worker();
  // Sets the stop flag, ends any wait and joins the worker.
  void EndWorker();
  // The state machine; returns when a read finds no byte.
  void Run();
  long ReadQueued(uint8_t* buf, size_t n);
  bool WritePurged(const uint8_t* data, size_t n);
  bool WaitAck();
  bool SendFrame(std::vector<uint8_t> payload);
  bool SendError(uint16_t code);
  // Handles the request in the buffer; sets `done` for D.
  void HandleRequest(bool& done);
  void OnOpenFile();
  void OnReadBlock();
  void OnReadSector();
  void CloseFile();
  // Data bytes of the request (letter and checksum excluded) at `offset`;
  // bytes past the frame read as 0.
  uint8_t Byte(size_t offset) const;
  uint16_t U16(size_t offset) const;
  uint32_t U32(size_t offset) const;
  void Range(int bar, int lo, int hi, int pos);
  void Position(int bar, int pos);

  std::span<const uint8_t> boot_;
  ImageServerCallbacks cb_;

  mutable std::mutex choices_lock_;
  std::string first_image_;
  std::vector<std::string> second_images_;

  std::atomic<int> port_number_{0};
  std::atomic<int> pending_port_{0};  // a port change the worker still has to make
  std::unique_ptr<plat::SerialPort> port_;
  std::atomic<bool> has_port_{false};  // false: dropped (X, a failed reopen)
  int baud_ = kBaud;

  std::atomic<int> state_{0};
  bool chunked_ = true;
  uint16_t remaining_ = 0;
  uint16_t chunk_ = 0;  // length of the chunk being received
  size_t length_ = 0;
  std::vector<uint8_t> buffer_;
  std::atomic<bool> stop_{false};
  bool wake_seen_ = false;
  // The next write keeps what was written before it: the acknowledgement of
  // a closing zero-length chunk is followed at once by the answer, and
  // purging the output then would take that acknowledgement back.
  bool keep_output_ = false;

  std::thread worker_;
  std::mutex wait_lock_;
  std::condition_variable wait_cv_;

  bool file_open_ = false;
  uint16_t block_size_ = 0;
  std::string current_path_;
  FILE* file_ = nullptr;
  uint64_t file_size_ = 0;
  int bar_ = 0;

  std::atomic<uint16_t> status_{0xFFFF};
  uint32_t deadline_ = 0;
  uint32_t last_byte_ = 0;  // tick of the last byte of a frame in progress
  uint8_t param_block_[25] = {};
  std::atomic<bool> unlocked_{false};
};

// The 8.3 short form of a file name ("Drive Image.bin" -> "DRIVEI~1.BIN"),
// as the terminal's client expects it.
std::string ShortFileName(const std::string& name);
