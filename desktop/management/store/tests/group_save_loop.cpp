// Saves one group over and over, each save also a rename, for the test that
// kills it at random points: version A is "Dock" with three terminals,
// version B "Quay" with five and other values; every save replaces the other
// version under its name in one transaction. Prints "saved N" after each.
//
//   group_save_loop      (the machine is ZELCE_ROOT)
#include <cstdio>

#include "group_store.h"

int main() {
  using namespace sancor;
  for (long n = 0;; ++n) {
    bool a = n % 2 == 0;
    CGroup g(a ? "Dock" : "Quay");
    g.configFile = a ? "a.cf" : "b.cf";
    g.autoMfg = a ? "A" : "B";
    g.IsActive = a;
    g.scheduleHour = a ? 3 : 9;
    int first = a ? 1 : 4, count = a ? 3 : 5;
    for (int i = first; i < first + count; ++i) {
      auto t = std::make_shared<CTerminal>();
      t->mac = {0x02, 0x00, 0x5e, 0x00, 0x00, uint8_t(i)};
      t->name = (a ? "a" : "b") + std::to_string(i);
      t->address = 0x0a000000u + uint32_t(i);
      g.Adopt(t);
    }
    if (!g.Save(a ? "Quay" : "Dock")) {
      std::fprintf(stderr, "save %ld failed\n", n);
      return 1;
    }
    std::printf("saved %ld\n", n);
    std::fflush(stdout);
  }
}
