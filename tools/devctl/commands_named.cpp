// devctl's commands for the machine's named objects:
//
//   event set|reset|pulse NAME   changes an existing event (exit 1 when no
//                                process holds one of that name)
//   event state NAME             prints "set" or "reset" ("absent", exit 1)
//   event wait NAME [ms]         opens the event, or creates it (manual reset,
//                                not set); prints "created" or "already
//                                existed", then "signaled" (exit 0) or
//                                "timeout" (exit 1). No ms: waits for ever.
//   mutex hold NAME SECONDS      creates or opens the mutex, prints "created"
//                                or "already existed", takes it ("held", or
//                                "held abandoned" when its owner had died),
//                                keeps it SECONDS of real time, releases it.
// While a command runs it holds a handle, so the object lives at least that long.
#include <chrono>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "platform/named.h"

namespace {

using devctl::Args;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

int cmd_event(const Args& a) {
  const std::string form = a.empty() ? "" : a[0];
  if (a.size() < 2) return devctl::usage_error("event", form);
  const std::string& op = a[0];
  const std::string& name = a[1];
  if (op == "wait") {
    if (a.size() > 3) return devctl::usage_error("event", form);
    unsigned ms = plat::INFINITE;
    if (a.size() == 3 && !devctl::parse_ms(a[2], ms)) return devctl::number_refused("event", form, "ms", a[2]);
    plat::NamedEvent e = plat::NamedEvent::create(name, true, false);
    if (!e) {
      std::fprintf(stderr, "devctl: cannot create event %s (error %u)\n", name.c_str(), plat::GetLastError());
      return 2;
    }
    say(e.existed() ? "already existed" : "created");
    plat::DWORD r = e.wait(ms);
    say(r == plat::WAIT_OBJECT_0 ? "signaled" : "timeout");
    return r == plat::WAIT_OBJECT_0 ? 0 : 1;
  }
  if (a.size() != 2) return devctl::usage_error("event", form);
  plat::NamedEvent e = plat::NamedEvent::open(name);
  if (!e) {
    if (op == "state") {
      say("absent");
      return 1;
    }
    if (op != "set" && op != "reset" && op != "pulse") return devctl::usage_error("event");
    std::fprintf(stderr, "devctl: no event %s on this machine\n", name.c_str());
    return 1;
  }
  if (op == "set") return e.set() ? 0 : 2;
  if (op == "reset") return e.reset_event() ? 0 : 2;
  if (op == "pulse") return e.pulse() ? 0 : 2;
  if (op == "state") {
    say(e.is_set() ? "set" : "reset");
    return 0;
  }
  return devctl::usage_error("event");
}

int cmd_mutex(const Args& a) {
  unsigned seconds = 0;
  if (a.size() != 3 || a[0] != "hold") return devctl::usage_error("mutex");
  if (!devctl::parse_ms(a[2], seconds)) return devctl::number_refused("mutex", "", "SECONDS", a[2]);
  plat::NamedMutex m = plat::NamedMutex::create(a[1]);
  if (!m) {
    std::fprintf(stderr, "devctl: cannot create mutex %s (error %u)\n", a[1].c_str(), plat::GetLastError());
    return 2;
  }
  say(m.existed() ? "already existed" : "created");
  plat::DWORD r = m.wait(plat::INFINITE);
  if (r != plat::WAIT_OBJECT_0 && r != plat::WAIT_ABANDONED) return 2;
  say(r == plat::WAIT_ABANDONED ? "held abandoned" : "held");
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  m.release_mutex();
  return 0;
}

devctl::Register reg_event("event", cmd_event, "event set|reset|pulse|state NAME\n  event wait NAME [ms]");
devctl::Register reg_mutex("mutex", cmd_mutex, "mutex hold NAME SECONDS");

}  // namespace
