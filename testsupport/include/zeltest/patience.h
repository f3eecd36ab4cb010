// How long a test may wait for an event it expects.
//
// A test waits for the event it checks (a line, a file, a window, a state),
// never for a fixed time: on a busy machine anything can take longer than a
// guess. The only bound on such a wait is the test's own time limit, which
// CTest passes in ZEL_TEST_TIMEOUT (seconds); patience() is most of it, so a
// wait that never ends in its event still fails with a message naming what it
// waited for, before CTest ends the program. Checks that something does NOT
// happen keep their own short windows: those are not waits for an event.
#pragma once
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace zeltest {

inline std::chrono::milliseconds patience() {
  long seconds = 120;
  if (const char* t = std::getenv("ZEL_TEST_TIMEOUT")) {
    char* end = nullptr;
    long v = std::strtol(t, &end, 10);
    if (end != t && v > 0) seconds = v;
  }
  // Leave a quarter (at least 5 s) for the failure report and the tear-down.
  long margin = seconds / 4 < 5 ? 5 : seconds / 4;
  long wait = seconds - margin < 1 ? 1 : seconds - margin;
  return std::chrono::milliseconds(wait * 1000);
}

inline int patience_ms() { return static_cast<int>(patience().count()); }

// The same, as a program argument: milliseconds for a peer's --timeout (the
// test peers take at most ten minutes), whole seconds for a sample program's
// lifetime (its safety net).
inline std::string patience_text() { return std::to_string(patience_ms() < 600000 ? patience_ms() : 600000); }
inline std::string patience_seconds_text() { return std::to_string(patience_ms() / 1000); }

// Waits until f() holds, looking every `step`; false when the limit passes
// first. The condition is checked once more at the end, so a wait that
// found its event late still counts.
template <typename F>
bool eventually(F f, std::chrono::milliseconds limit = patience(),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(step);
  }
  return f();
}

}  // namespace zeltest
