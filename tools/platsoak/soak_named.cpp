// The named-object mode of platsoak, and the create-cost measurement (see soak.h).
//
// Processes: churn drivers, forked first (before this process touches the
// table or starts a thread), each of which forks a child, lets it churn over
// a pool of shared names for 0-2 ms and SIGKILLs it; one child in eight
// kills itself at a numbered point inside the table lock
// (ZEL_NAMED_DIE_AT). The main process is the keeper: it holds its objects
// through the churn, measures event wake latency before and during it, and
// checks the table afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/named.h"
#include "soak_common.h"

namespace platsoak {

using namespace plat;

namespace {

constexpr int kPool = 48;
constexpr int kDiePoints = 6;  // the table's numbered points inside its lock

struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> children{0}, kills{0}, die_children{0}, unexpected{0};
  std::atomic<int32_t> last_status{0};
};

std::string pool_name(int k) { return "PlatSoak.Pool." + std::to_string(k); }
std::string keep_name(int i) { return "PlatSoak.Keep." + std::to_string(i); }

// What a churn child does until it is killed: creates, opens, takes, sets
// and closes objects of the pool, and opens (never changes) the keeper's.
// Once its first object exists it tells its driver on `started`.
[[noreturn]] void churn_child(unsigned seed, int keep, int started) {
  enum { kEv, kMx, kSem, kKept };
  struct Held {
    HANDLE h;
    int kind;
  };
  Rng rng(seed);
  std::vector<Held> held;
  held.reserve(16);
  for (;;) {
    int op = static_cast<int>(rng() % 10);
    int k = static_cast<int>(rng() % kPool);
    int kind = k % 3;
    std::string name = pool_name(k);
    switch (op) {
      case 0:
      case 1:
      case 2:
      case 3: {
        if (held.size() >= 8) {
          CloseHandle(held.front().h);
          held.erase(held.begin());
        }
        HANDLE h = kind == kEv   ? CreateEventA(nullptr, k & 1, 0, name.c_str())
                   : kind == kMx ? CreateMutexA(nullptr, 0, name.c_str())
                                 : CreateSemaphoreA(nullptr, 0, 100, name.c_str());
        if (h) held.push_back({h, kind});
        if (h && started >= 0) {
          (void)!write(started, "s", 1);
          ::close(started);
          started = -1;
        }
        break;
      }
      case 4:
      case 5:
        if (!held.empty()) {
          size_t i = rng() % held.size();
          CloseHandle(held[i].h);
          held.erase(held.begin() + static_cast<long>(i));
        }
        break;
      case 6:
        for (auto& x : held) {
          if (x.kind != kMx) continue;
          DWORD r = WaitForSingleObject(x.h, 0);
          if ((r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) && (rng() & 1)) ReleaseMutex(x.h);
          break;
        }
        break;
      case 7:
        for (auto& x : held) {
          if (x.kind == kEv) SetEvent(x.h);
          if (x.kind == kSem) ReleaseSemaphore(x.h, 1, nullptr);
        }
        break;
      case 8: {
        HANDLE h = OpenSemaphoreA(SYNCHRONIZE, 0, keep_name(static_cast<int>(rng() % static_cast<unsigned>(keep))).c_str());
        if (h) held.push_back({h, kKept});
        break;
      }
      default:
        for (auto& x : held) {
          if (x.kind != kEv && x.kind != kSem) continue;
          WaitForSingleObject(x.h, 0);
          break;
        }
        break;
    }
  }
}

// Forks churn children, until stop. Each is SIGKILLed 0-2 ms after it has
// made its first object; one in eight instead kills itself at a numbered
// point inside the table lock (and is killed after 200 ms if it never gets
// there).
[[noreturn]] void churn_driver(Shared* sh, unsigned seed, int keep) {
  Rng rng(seed);
  while (!sh->stop.load()) {
    unsigned child_seed = static_cast<unsigned>(rng());
    int die = rng() % 8 == 0 ? 1 + static_cast<int>(rng() % kDiePoints) : 0;
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) _exit(3);
    pid_t pid = fork();
    if (pid == 0) {
      ::close(started[0]);
      if (die) setenv("ZEL_NAMED_DIE_AT", std::to_string(die).c_str(), 1);
      churn_child(child_seed, keep, started[1]);
    }
    ::close(started[1]);
    if (pid < 0) {
      ::close(started[0]);
      sleep_us(1000);
      continue;
    }
    sh->children.fetch_add(1);
    int st;
    if (die) {
      bool hung = false;
      st = wait_child(pid, 200, &hung);
      if (!hung) sh->die_children.fetch_add(1);
    } else {
      pollfd p{started[0], POLLIN, 0};
      poll(&p, 1, 5000);
      sleep_us(static_cast<double>(rng() % 2001));
      kill(pid, SIGKILL);
      st = wait_child(pid, 10000);
    }
    ::close(started[0]);
    if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) {
      sh->kills.fetch_add(1);
    } else {
      sh->unexpected.fetch_add(1);
      sh->last_status.store(st);
    }
  }
  _exit(0);
}

// Forks `n` churn drivers that wait for a byte on the returned descriptor
// before they start.
std::vector<pid_t> start_drivers(Shared* sh, int n, unsigned seed, int keep, int* gate_out) {
  int gate[2];
  if (pipe(gate) != 0) return {};
  std::vector<pid_t> pids;
  for (int d = 0; d < n; ++d) {
    unsigned s = seed * 104729u + static_cast<unsigned>(d);
    pid_t pid = fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      if (read(gate[0], &c, 1) != 1) _exit(0);
      churn_driver(sh, s, keep);
    }
    if (pid > 0) pids.push_back(pid);
  }
  ::close(gate[0]);
  *gate_out = gate[1];
  return pids;
}

void open_gate(int gate, int n) {
  std::string go(static_cast<size_t>(n), 'g');
  (void)!write(gate, go.data(), go.size());
  ::close(gate);
}

// Set-to-wake latency of a named auto-reset event between two threads of
// this process, until `until_us`. The setter sets only once the waiter is
// asleep (as far as a short pause can tell). False when a wake was lost.
bool measure_wake(HANDLE ev, double until_us, Histogram& h) {
  std::mutex m;
  std::condition_variable cv;
  int round = 0, woken = 0;
  bool done = false, lost = false;
  std::atomic<double> set_at{0};
  std::thread waiter([&] {
    for (;;) {
      {
        std::unique_lock lk(m);
        if (done) return;
      }
      DWORD r = WaitForSingleObject(ev, 2000);
      double t = now_us();
      std::lock_guard lk(m);
      if (done) return;
      if (r == WAIT_OBJECT_0) {
        h.add(t - set_at.load());
        ++woken;
      } else {
        lost = true;
        done = true;
      }
      cv.notify_all();
    }
  });
  while (now_us() < until_us) {
    sleep_us(300);  // let the waiter reach its wait
    {
      std::lock_guard lk(m);
      if (done) break;
      ++round;
    }
    set_at.store(now_us());
    SetEvent(ev);
    std::unique_lock lk(m);
    if (!cv.wait_for(lk, std::chrono::seconds(5), [&] { return woken >= round || done; })) {
      lost = true;
      break;
    }
  }
  {
    std::lock_guard lk(m);
    done = true;
  }
  SetEvent(ev);  // releases a waiter still asleep
  waiter.join();
  ResetEvent(ev);
  return !lost;
}

void stop_drivers(Shared* sh, const std::vector<pid_t>& pids, Report& rep) {
  sh->stop.store(true);
  for (pid_t pid : pids) {
    bool hung = false;
    int st = wait_child(pid, 30000, &hung);
    if (hung) rep.fail("a churn driver did not stop within 30 s");
    else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) rep.fail("a churn driver ended with status " + std::to_string(st));
  }
}

}  // namespace

Report soak_named(const Options& o) {
  Report rep;
  set_machine_root(o.machine);
  const int keep = std::clamp(o.keep, 1, 256);
  const int drivers = std::clamp(o.churners, 1, 32);
  Shared* sh = shared_new<Shared>();
  int gate = -1;
  std::vector<pid_t> pids = start_drivers(sh, drivers, o.seed, keep, &gate);

  // The keeper's objects: semaphores whose counts only the keeper changes.
  std::vector<HANDLE> kept(static_cast<size_t>(keep));
  for (int i = 0; i < keep; ++i) {
    kept[i] = CreateSemaphoreA(nullptr, i % 5, 1000 + i, keep_name(i).c_str());
    if (!kept[i] || GetLastError() != 0) rep.fail("keeper could not create " + keep_name(i));
  }
  HANDLE wake = CreateEventA(nullptr, 0, 0, "PlatSoak.Wake");
  if (!wake) rep.fail("cannot create the wake event");

  Histogram* idle = shared_new<Histogram>();
  Histogram* churn = shared_new<Histogram>();
  const double idle_us = std::min(1e6, o.seconds * 1e6 / 4);
  if (wake && !measure_wake(wake, now_us() + idle_us, *idle)) rep.fail("a wake was lost (idle)");
  open_gate(gate, drivers);
  const double end = now_us() + o.seconds * 1e6;
  if (wake && !measure_wake(wake, end, *churn)) rep.fail("a wake was lost under churn");
  sleep_us(end - now_us());
  stop_drivers(sh, pids, rep);

  // Every object the keeper holds is still its own: a fresh open finds it,
  // a change through one handle shows through the other.
  int lost = 0;
  for (int i = 0; i < keep; ++i) {
    if (!kept[i]) continue;
    HANDLE again = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, 0, keep_name(i).c_str());
    LONG prev = -1;
    bool own = again && ReleaseSemaphore(again, 1, &prev) && prev == i % 5 &&
               WaitForSingleObject(kept[i], 0) == WAIT_OBJECT_0;
    if (again) CloseHandle(again);
    HANDLE dup = CreateSemaphoreA(nullptr, 0, 1000 + i, keep_name(i).c_str());
    own = own && dup && GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS);
    if (dup) CloseHandle(dup);
    if (!own) ++lost;
  }
  if (lost) rep.fail(std::to_string(lost) + " of the keeper's " + std::to_string(keep) + " objects are not its own");

  // Every child is gone: only the keeper's objects are left, each with a holder.
  auto st = named_table_stats(true);
  if (!st) {
    rep.fail("no table statistics");
  } else {
    if (st->orphans) rep.fail(std::to_string(st->orphans) + " slots without a holder");
    if (st->dead_holders) rep.fail(std::to_string(st->dead_holders) + " holders of dead processes left after a sweep");
    if (st->objects != keep + 1) rep.fail(std::to_string(st->objects) + " objects left, want " + std::to_string(keep + 1));
    if (st->processes != 1) rep.fail(std::to_string(st->processes) + " processes hold handles, want 1");
    if (st->repairs == 0 && sh->die_children.load() > 0) rep.fail("deaths inside the table lock were not repaired");
    rep.figure("repairs_after_death_in_lock", static_cast<double>(st->repairs));
  }
  if (sh->unexpected.load())
    rep.fail(std::to_string(sh->unexpected.load()) + " churn children ended otherwise than killed, last status " +
             std::to_string(sh->last_status.load()));

  // Once every holder has ended the table fills to its last slot.
  for (HANDLE h : kept)
    if (h) CloseHandle(h);
  if (wake) CloseHandle(wake);
  st = named_table_stats(true);
  if (st && (st->objects || st->holders)) rep.fail("objects left after the keeper closed its handles");
  if (st) {
    std::vector<HANDLE> fill;
    int created = 0;
    for (int i = 0; i < st->max_objects; ++i) {
      HANDLE h = CreateEventA(nullptr, 1, 0, ("PlatSoak.Fill." + std::to_string(i)).c_str());
      if (h && GetLastError() == 0) ++created;
      if (h) fill.push_back(h);
    }
    HANDLE over = CreateEventA(nullptr, 1, 0, "PlatSoak.Fill.over");
    if (created != st->max_objects)
      rep.fail("the table took " + std::to_string(created) + " of " + std::to_string(st->max_objects) + " objects");
    if (over || GetLastError() != static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES))
      rep.fail("an object past the table's size was not refused");
    if (over) CloseHandle(over);
    for (HANDLE h : fill) CloseHandle(h);
  }

  rep.figure("churn_children", static_cast<double>(sh->children.load()));
  rep.figure("kills", static_cast<double>(sh->kills.load()));
  rep.figure("died_inside_lock", static_cast<double>(sh->die_children.load()));
  idle->report_us(rep, "wake_idle");
  churn->report_us(rep, "wake_churn");
  return rep;
}

Report measure_create_cost(const Options& o, int holders, int iterations) {
  Report rep;
  set_machine_root(o.machine);
  // Processes that hold the same names make one holder entry each per name;
  // 400 names leave room for the churn's pool and the fresh names.
  const int per = 400;
  const int procs = std::max(1, (holders + per - 1) / per);
  Shared* sh = shared_new<Shared>();
  int gate = -1;
  std::vector<pid_t> drivers;
  if (o.churners > 0) drivers = start_drivers(sh, o.churners, o.seed, 1, &gate);
  int ready[2], end[2];
  if (pipe(ready) != 0 || pipe(end) != 0) {
    rep.fail("pipe");
    return rep;
  }
  std::vector<pid_t> held;
  for (int p = 0; p < procs; ++p) {
    int n = std::min(per, holders - p * per);
    pid_t pid = fork();
    if (pid == 0) {
      ::close(end[1]);
      std::vector<HANDLE> mine;
      for (int j = 0; j < n; ++j) mine.push_back(CreateEventA(nullptr, 1, 0, ("PlatSoak.Held." + std::to_string(j)).c_str()));
      bool ok = std::all_of(mine.begin(), mine.end(), [](HANDLE h) { return h != nullptr; });
      char c = ok ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(end[0], &c, 1);  // until the measurement is done
      _exit(0);
    }
    if (pid > 0) held.push_back(pid);
  }
  ::close(ready[1]);
  ::close(end[0]);
  for (size_t i = 0; i < held.size(); ++i) {
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c != 'y') rep.fail("a holder process could not create its objects");
  }
  ::close(ready[0]);
  // The keeper name of the churn children, so they find something to open.
  HANDLE kept = CreateSemaphoreA(nullptr, 0, 1000, keep_name(0).c_str());
  if (gate >= 0) open_gate(gate, o.churners);
  auto st = named_table_stats();
  rep.figure("holder_entries", st ? st->holders : 0);

  Histogram fresh, existing;
  for (int i = 0; i < iterations; ++i) {
    std::string name = "PlatSoak.New." + std::to_string(i % 8);
    double t0 = now_us();
    HANDLE h = CreateEventA(nullptr, 1, 0, name.c_str());
    fresh.add(now_us() - t0);
    if (h) CloseHandle(h);
    else rep.fail("create failed");
    name = "PlatSoak.Held." + std::to_string(i % per);
    t0 = now_us();
    h = CreateEventA(nullptr, 1, 0, name.c_str());
    existing.add(now_us() - t0);
    if (!h || GetLastError() != static_cast<DWORD>(ERROR_ALREADY_EXISTS)) rep.fail("a held object was not found");
    if (h) CloseHandle(h);
    if (!rep.ok()) break;
  }
  ::close(end[1]);
  for (pid_t pid : held) wait_child(pid, 30000);
  if (!drivers.empty()) stop_drivers(sh, drivers, rep);
  if (kept) CloseHandle(kept);
  fresh.report_us(rep, "create_new");
  existing.report_us(rep, "create_existing");
  return rep;
}

}  // namespace platsoak
