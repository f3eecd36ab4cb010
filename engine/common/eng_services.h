// The host session engine's view of its surroundings.
//
// The engine (and the emulations built on it) never calls the platform layer
// or the terminal core directly: everything it needs from outside -- the tick
// counter, the wall clock and local calendar, sleeps, the program folder and
// the files under it, the terminal's identification record, its own address,
// the remote-log peer and the console font size -- comes through one object
// of class eng_services. The hand-held emulator programs install an
// implementation backed by the terminal core; the desktop programs install
// their own; tests install a fake (engine/common/tests/fake_services.h).
//
// One implementation is installed per process with eng_set_services(); every
// engine module reaches it with eng_svc(). Before anything is installed
// eng_svc() returns a built-in fallback that uses the host's own clock and
// files relative to the working directory, sends no log lines anywhere and
// reports an empty identity, so that no engine call can crash on a missing
// set-up.
//
// Paths given to open_file(), stat_file() and remove_file() are device paths
// ("\Program Files\Brevann\ZELCE\rf.log", "diag/dbg.log"): the implementation
// decides where they live on this computer. Modes are stdio modes as the
// device's C library took them: "r", "w", "a", "r+", "w+", "a+", with "b" for
// binary and "t" (or nothing) for text; a file written in text mode gets
// "\r\n" line ends on the hand-held side.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Seconds since 1970-01-01 UTC and the milliseconds within that second.
struct eng_time {
  int64_t seconds = 0;
  int millis = 0;
};

// Local calendar time of one moment, in natural units (month 1-12, full year).
struct eng_local_tm {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The terminal identification record of the core: 4-character type,
// 2-character keyboard field, 5-character release, screen rows and columns.
// The text fields are not NUL-terminated.
struct eng_terminal_id {
  char type[4] = {' ', ' ', ' ', ' '};
  char keyboard[2] = {' ', ' '};
  char version[5] = {' ', ' ', ' ', ' ', ' '};
  int rows = 0;
  int cols = 0;
};

// The longest single sleep of eng_services::wait_ms's polling.
constexpr uint32_t ENG_WAIT_SLICE_MS = 50;

class eng_services {
 public:
  virtual ~eng_services() = default;

  // Clock. ticks_ms(): the 32-bit millisecond tick counter; it wraps, so
  // every comparison of ticks uses unsigned (modular) arithmetic.
  virtual uint32_t ticks_ms() = 0;
  // Wall clock: seconds since 1970 UTC and milliseconds within the second.
  virtual eng_time wall_time() = 0;
  // Local calendar fields of the moment `seconds` (seconds since 1970 UTC).
  virtual eng_local_tm local_time(int64_t seconds) = 0;
  // Sleeps about `ms` milliseconds of device time.
  virtual void sleep_ms(uint32_t ms) = 0;
  // Waits `ms` milliseconds of device time as a script's `sleep` does: the
  // tick counter decides when the wait is over, polled between sleeps of at
  // most ENG_WAIT_SLICE_MS (the default). A simulated clock that moves only
  // when it is slept on may jump to the end at once instead.
  virtual void wait_ms(uint64_t ms);

  // Files. The program folder as a device path with a trailing backslash
  // ("\Program Files\Brevann\ZELCE\").
  virtual std::string program_folder() = 0;
  // Opens a file by device path with a stdio mode (see above). Null with
  // errno set on failure.
  virtual std::FILE* open_file(const char* device_path, const char* mode) = 0;
  // Size of an existing file: 0 and *size filled, -1 when it does not exist.
  virtual int stat_file(const char* device_path, int64_t* size) = 0;
  // Deletes a file: 0 on success, -1 on failure.
  virtual int remove_file(const char* device_path) = 0;

  // Terminal. The identification record given by the core; false when the
  // core could not fill it (the record then keeps what it had).
  virtual bool terminal_id(eng_terminal_id* out) = 0;
  // Own IPv4 address (network byte order in out[0..3]) and radio MAC
  // address; false when not known.
  virtual bool own_ipv4(uint8_t out[4]) = 0;
  virtual bool own_mac(uint8_t out[6]) = 0;
  // Console font size setting of the terminal (0 when not known).
  virtual int console_font_size() = 0;

  // Remote log: sends one log record of `type` (0 = a debug-log line) to the
  // remote-log peer of the core's control socket. Result: bytes sent, or
  // negative when there is no peer or the send failed.
  virtual int send_log_to_peer(int type, const char* data, size_t len) = 0;
};

// Installs the process-wide services object (null puts back the fallback).
// The object must outlive every engine call that may use it. Returns the
// object that was installed before (null for the fallback).
eng_services* eng_set_services(eng_services* svc);
// The installed services object, or the built-in fallback.
eng_services& eng_svc();
// The built-in fallback itself (a program's own services may hand it the
// parts it does not change).
eng_services& eng_fallback_services();
// The host path the fallback gives a device path: relative to the working
// directory, backslashes as slashes, a leading root dropped.
std::string eng_fallback_host_path(const char* device_path);

// Convenience: centiseconds of the tick counter (ticks / 10), the time base
// of the engine and the emulations.
inline uint32_t eng_tick_cs() { return eng_svc().ticks_ms() / 10; }
