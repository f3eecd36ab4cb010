// The shared wait (zeltest::eventually) with its condition read on the GUI
// thread, for tests that look at widgets, which only that thread may touch.
// Apart from patience.h, which stays free of the GUI layer.
#pragma once
#include "platform/gui.h"
#include "zeltest/patience.h"

namespace zeltest {

template <class F>
bool eventually_on_gui(F f) {
  return eventually([&] {
    bool ok = false;
    plat::gui::run_sync([&] { ok = f(); });
    return ok;
  });
}

}  // namespace zeltest
