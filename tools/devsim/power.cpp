// devsim power resume: what the device does when it wakes, a power
// transition to the "on" state (PBT_TRANSITION) and then the resume
// notification (PBT_RESUME), written into every message queue of the
// machine that asked for power notifications. Prints how many queues took
// the transition.
#include <iostream>

#include "commands.h"
#include "platform/msgqueue.h"

namespace devsim {

int cmd_power(const Args& a) {
  if (a.size() != 1 || a[0] != "resume") return usage();
  int n = plat::broadcast_power(plat::PBT_TRANSITION, plat::POWER_STATE_ON, u"on");
  plat::broadcast_power(plat::PBT_RESUME, 0, u"");
  std::cout << "power resume: " << n << " listener(s)\n";
  return 0;
}

}  // namespace devsim
