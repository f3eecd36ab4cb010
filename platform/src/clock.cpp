// The machine clock (see clock.h). Device time runs from the computer's
// monotonic clock, optionally faster by a scale factor; the tick counter is
// that time in milliseconds truncated to 32 bits plus an offset; the wall
// clock is the computer's wall clock plus the device's stored offset.
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/machine.h"

namespace plat::clock {

namespace {

struct ClockState {
  std::mutex lock;
  bool init = false;
  double scale = 1.0;
  bool stepped = false;         // device time moves only by sleep_ms/set_ticks
  int64_t mono_anchor_ns = 0;   // real monotonic time when scaling was last set
  int64_t device_anchor_ns = 0; // device time at that moment
  uint32_t tick_offset = 0;
  int64_t wall_anchor_ms = 0;   // computer wall time at the anchor
  // Device clock offset from the machine folder, re-read at most once a second.
  int64_t device_offset_ms = 0;
  int64_t offset_read_at_ns = -1;
};

ClockState& st() {
  static ClockState s;
  return s;
}

int64_t real_mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t real_wall_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Device monotonic time in ns; caller holds the lock.
int64_t device_ns(ClockState& s) {
  if (s.stepped) return s.device_anchor_ns;
  return s.device_anchor_ns + int64_t(double(real_mono_ns() - s.mono_anchor_ns) * s.scale);
}

void init_locked(ClockState& s) {
  if (s.init) return;
  s.init = true;
  if (const char* sc = std::getenv("ZELCE_TIME_SCALE")) {
    double v = std::strtod(sc, nullptr);
    if (v > 0) s.scale = v;
  }
  s.mono_anchor_ns = real_mono_ns();
  // Device time starts at the real monotonic time so that processes that
  // run at normal speed agree on the tick counter, as on a device.
  s.device_anchor_ns = s.mono_anchor_ns;
  s.wall_anchor_ms = real_wall_ms();
  if (const char* ts = std::getenv("ZELCE_TICK_START")) {
    uint32_t want = uint32_t(std::strtoul(ts, nullptr, 0));
    s.tick_offset = want - uint32_t(device_ns(s) / 1000000);
  }
}

fs::path offset_file() {
  fs::path d = machine_state_dir();
  return d.empty() ? fs::path() : d / "clock_offset";
}

}  // namespace

uint32_t ticks() {
  auto& s = st();
  std::lock_guard g(s.lock);
  init_locked(s);
  return uint32_t(device_ns(s) / 1000000) + s.tick_offset;
}

int64_t wall_ms() {
  auto& s = st();
  std::lock_guard g(s.lock);
  init_locked(s);
  const int64_t read_ns = real_mono_ns();
  if (s.offset_read_at_ns < 0 || read_ns - s.offset_read_at_ns > 1000000000) {
    s.offset_read_at_ns = read_ns;
    s.device_offset_ms = 0;
    fs::path f = offset_file();
    std::string text;
    if (!f.empty() && read_file(f, text)) s.device_offset_ms = std::strtoll(text.c_str(), nullptr, 10);
  }
  // The computer's wall clock, with the extra time that scaling adds. Both
  // elapsed times come from one monotonic reading taken after the offset
  // file: the time spent reading the file must not count as device time
  // gained, or the next call (without a read) would run backwards.
  const int64_t now_ns = real_mono_ns();
  const int64_t real_elapsed_ns = now_ns - s.mono_anchor_ns;
  const int64_t elapsed_ns = int64_t(double(real_elapsed_ns) * s.scale);
  return real_wall_ms() + (elapsed_ns / 1000000 - real_elapsed_ns / 1000000) + s.device_offset_ms;
}

void sleep_ms(uint32_t ms) {
  double sc;
  {
    auto& s = st();
    std::lock_guard g(s.lock);
    init_locked(s);
    if (s.stepped) {
      s.device_anchor_ns += int64_t(ms) * 1000000;
      sc = 0;
    } else {
      sc = s.scale;
    }
  }
  if (sc == 0) {
    // Stepped time: the sleep is over; let other threads run meanwhile.
    sched_yield();
    return;
  }
  // A very small scale would overflow the nanosecond count: cap one sleep
  // at a day of real time.
  double real_ns = double(ms) * 1000000.0 / sc;
  int64_t ns = real_ns > 86400e9 ? int64_t(86400e9) : int64_t(real_ns);
  timespec req{time_t(ns / 1000000000), long(ns % 1000000000)};
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

bool set_device_time(int64_t epoch_ms) {
  int64_t base = wall_ms();
  int64_t offset;
  {
    auto& s = st();
    std::lock_guard g(s.lock);
    offset = epoch_ms - (base - s.device_offset_ms);
    s.device_offset_ms = offset;
    s.offset_read_at_ns = real_mono_ns();
  }
  fs::path f = offset_file();
  if (f.empty()) return false;
  std::error_code ec;
  return replace_state_file(f, std::to_string(offset), ec);
}

void set_scale(double scale) {
  if (scale <= 0) return;
  auto& s = st();
  std::lock_guard g(s.lock);
  init_locked(s);
  // Re-anchor so that device time stays continuous.
  int64_t now_dev = device_ns(s);
  s.mono_anchor_ns = real_mono_ns();
  s.device_anchor_ns = now_dev;
  s.scale = scale;
}

void set_stepped(bool on) {
  auto& s = st();
  std::lock_guard g(s.lock);
  init_locked(s);
  if (s.stepped == on) return;
  // Re-anchor at the device time of this moment, so that it neither jumps
  // when it stops nor when it runs again.
  s.device_anchor_ns = device_ns(s);
  s.mono_anchor_ns = real_mono_ns();
  s.stepped = on;
}

double scale() {
  auto& s = st();
  std::lock_guard g(s.lock);
  init_locked(s);
  return s.scale;
}

void set_ticks(uint32_t now) {
  auto& s = st();
  std::lock_guard g(s.lock);
  init_locked(s);
  s.tick_offset = now - uint32_t(device_ns(s) / 1000000);
}

}  // namespace plat::clock
