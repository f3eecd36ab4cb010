// Serial ports of a machine.
//
// A program names a port as the original did ("COM1" or "COM1:"); the
// machine's setting ".machine/serial" maps those names to ttys of this
// computer, one line per port:
//
//     COM1:=/dev/ttyUSB0
//     COM2:=/dev/pts/5 modem=/tmp/line/modem
//
// A name is only ever looked up in that map, never opened as a path, so a
// program cannot be made to open an arbitrary file through a port name.
// A pseudo-terminal has no modem lines; the optional "modem=FILE" names a
// small text file ("CTS=0" or "CTS=1") that a test peer writes in their place.
// Without real lines and without a modem file, CTS counts as on (logged once
// per port in the machine's box log folder, "serial.log").
//
// SerialPort opens a mapped tty for one user at a time: O_NOCTTY, TIOCEXCL
// and an exclusive lock on the tty, so a second opener, of this process or
// another, finds the port busy. Reads and writes wait on the tty with a
// deadline in device time (plat::clock), and interrupt() ends any wait at
// once from another thread, so a transfer can be cancelled without polling.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace plat {

// One line of the machine's serial map.
struct SerialMapping {
  std::string name;        // the port's name without its colon ("COM1")
  std::string tty;         // path of the tty
  std::string modem_file;  // empty: none
};

// Every line of the machine's map in file order; nothing when the map
// cannot be read (no machine, no file).
PLAT_API std::optional<std::vector<SerialMapping>> serial_map();

// The mapping of `name` ("COMn" or "COMn:", case ignored), or nothing.
PLAT_API std::optional<SerialMapping> serial_lookup(std::string_view name);

// The number n of a port named "COMn" (case ignored, n from 1 to 65535);
// 0 for any other name.
PLAT_API int serial_com_number(std::string_view name);

// The numbers of the "COMn" ports (n from 1) that the map names and whose tty
// exists now, ascending, each once; nothing when the map cannot be read (the
// search could not run), an empty list when it names none that exists.
PLAT_API std::optional<std::vector<int>> serial_present_ports();

// Line settings. Data bits 5 to 8; parity 'N', 'E', 'O', 'M' (mark) or 'S'
// (space); stop bits 1 or 2; rtscts: CTS output flow control (and RTS input).
struct SerialSettings {
  int baud = 9600;
  int data_bits = 8;
  char parity = 'N';
  int stop_bits = 1;
  bool rtscts = false;
  bool xonxoff = false;
};

// The termios speed of a baud rate, or 0 when the system has none.
PLAT_API unsigned serial_speed_constant(int baud);

class PLAT_API SerialPort {
 public:
  enum class OpenResult { Ok, NotMapped, Busy, Failed };

  // Opens the port that the map names `name`. On failure returns null and
  // sets `result` (and errno to the system's reason).
  static std::unique_ptr<SerialPort> open(std::string_view name, OpenResult* result = nullptr);
  // Opens a tty by path (for tools that are given a tty themselves, such as
  // the line simulator's peers; programs use open()).
  static std::unique_ptr<SerialPort> open_tty(const std::string& tty, const std::string& modem_file,
                                              OpenResult* result = nullptr);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Raw binary line with these settings; false when the tty refuses them.
  // rtscts reaches the kernel only on a tty with modem lines.
  bool configure(const SerialSettings& s);
  const SerialSettings& settings() const { return settings_; }

  // Reads up to `n` bytes: waits at most `timeout_ms` (device time) for the
  // first, then takes what is there. Returns the count, 0 on time-out,
  // -1 on a failure, kInterrupted when interrupt() was called.
  static constexpr long kInterrupted = -2;
  long read(void* buf, size_t n, uint32_t timeout_ms);
  // Writes all `n` bytes unless the port takes nothing for `timeout_ms`
  // (device time) at a stretch; returns the count written (less than `n` on
  // that time-out), -1 on a failure, kInterrupted when interrupted (the bytes
  // already written are then lost to the count).
  long write(const void* buf, size_t n, uint32_t timeout_ms);
  // Waits until everything written has left (bounded by `timeout_ms`).
  bool drain(uint32_t timeout_ms);
  // Drops unread input.
  void flush_input();
  // Bytes waiting to be read (FIONREAD).
  size_t queued() const;

  // Reads at most what is queued now, never waiting: 0 at once when nothing
  // is, -1 on a failure.
  long read_queued(void* buf, size_t n);
  // Drops unread input and (with `drop_output`) unsent output, then writes
  // as write() does.
  long write_purged(const void* buf, size_t n, uint32_t timeout_ms, bool drop_output = true);
  // Waits at most `timeout_ms` (device time) until a byte can be read:
  // 1 ready, 0 time-out, -1 failure, kInterrupted.
  int wait_readable(uint32_t timeout_ms);
  // Raises DTR and RTS where the tty has the lines; a pseudo-terminal
  // refuses, which is no failure. True when both were raised.
  bool raise_dtr_rts();

  // CTS: the tty's line, else the modem file, else on.
  bool cts();
  // The TIOCM_* bits of the tty, or nothing when it has no modem lines.
  std::optional<int> modem_lines() const;
  bool set_dtr(bool on);
  bool set_rts(bool on);

  // Ends the current and every later wait with kInterrupted until
  // clear_interrupt(); safe from any thread.
  void interrupt();
  void clear_interrupt();

  int fd() const { return fd_; }
  const std::string& tty() const { return tty_; }

 private:
  SerialPort(int fd, int wake, std::string tty, std::string modem_file);
  // Waits for `events` on the tty until the device-time deadline; 1 ready,
  // 0 time-out, -1 failure, kInterrupted.
  int wait(short events, uint32_t deadline);

  int fd_ = -1;
  int wake_ = -1;
  std::string tty_;
  std::string modem_file_;
  SerialSettings settings_;
  bool logged_no_lines_ = false;
};

}  // namespace plat
