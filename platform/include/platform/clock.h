// The one clock of a machine.
//
// ticks(): the device's 32-bit millisecond tick counter; it wraps after about
// 49.7 days exactly like the original, so every time-out is computed with
// wrapping arithmetic (tick_elapsed, tick_reached).
// wall_ms(): the device's wall clock, milliseconds since 1970 UTC. The device
// clock is the computer's clock plus an offset kept in the machine folder
// (set_device_time); the computer's clock is never changed.
// sleep_ms(): sleeps in device time.
//
// Tests can run time faster (ZELCE_TIME_SCALE=10 makes a 60 s rule pass in
// 6 s) and can place the tick counter anywhere, near the wrap point
// included (ZELCE_TICK_START: the value ticks() has when the process first
// reads the clock). Both are read from the environment at first use, so
// programs started by a test inherit them, and can be set in-process.
#pragma once
#include <cstdint>

#include "platform/export.h"

namespace plat::clock {

PLAT_API uint32_t ticks();
PLAT_API int64_t wall_ms();
PLAT_API void sleep_ms(uint32_t ms);

// Milliseconds from `since` to now on the wrapping counter.
inline uint32_t tick_elapsed(uint32_t since, uint32_t now) { return now - since; }
// True when the wrapping counter `now` has reached `deadline` (deadlines at
// most 2^31 - 1 ms ahead).
inline bool tick_reached(uint32_t now, uint32_t deadline) {
  return static_cast<int32_t>(now - deadline) >= 0;
}

// Sets the device clock to `epoch_ms` by storing the offset from the
// computer's clock in the machine folder. Returns false when it cannot be stored.
PLAT_API bool set_device_time(int64_t epoch_ms);

// Test controls. set_scale() changes how fast device time runs against real
// time (1.0 normal); set_ticks() makes ticks() return `now` at this moment.
PLAT_API void set_scale(double scale);
PLAT_API double scale();
PLAT_API void set_ticks(uint32_t now);
// Stepped time: with set_stepped(true) the tick counter stands still and moves
// only when sleep_ms() is called (which then returns at once, the time it
// asked for having passed) or set_ticks() sets it. A test of a rule such as
// "once a second for 15 s" then counts exactly, however busy the computer.
// Meant for a process where one thread at a time sleeps on the clock.
// set_stepped(false) lets time run again from where it stands.
PLAT_API void set_stepped(bool on);

}  // namespace plat::clock
