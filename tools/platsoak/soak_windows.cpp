// The window-endpoint mode of platsoak (see soak.h).
//
// The main process owns one hidden window. A supervisor process, forked
// before this process starts any thread, keeps a few sender processes
// running: each posts numbered messages to the window (a post that returned
// true counts as accepted, in shared memory) and sends one now and then,
// whose answer it checks. The supervisor SIGKILLs a sender every 10-60 ms
// and starts a new one (a new incarnation, numbered afresh). Afterwards
// every accepted post must have arrived, each incarnation's in order.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/window.h"
#include "soak_common.h"

namespace platsoak {

using namespace plat::win;

namespace {

constexpr uint32_t kMaxIncarnations = 1u << 14;
constexpr uint32_t kPost = WM_USER + 1;
constexpr uint32_t kSend = WM_USER + 2;

struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> incarnations{0};
  std::atomic<uint64_t> kills{0}, sends_ok{0}, sends_wrong{0}, sends_failed{0};
  std::atomic<uint32_t> accepted[kMaxIncarnations];  // posts accepted per incarnation
};

[[noreturn]] void sender(Shared* sh, Hwnd h, uint32_t inc) {
  uint32_t seq = 0;
  while (!sh->stop.load()) {
    if (!post_message(h, kPost, inc, seq)) {
      sleep_us(1000);  // refused (the window's queue is full): not accepted, tried again
      continue;
    }
    sh->accepted[inc].store(++seq);
    if (seq % 16 == 0) {
      SendResult r = send_message(h, kSend, inc, seq, {}, 10000);
      if (!r) sh->sends_failed.fetch_add(1);
      else if (r.result != static_cast<int64_t>(seq) * 2 + 1) sh->sends_wrong.fetch_add(1);
      else sh->sends_ok.fetch_add(1);
    }
  }
  _exit(0);
}

[[noreturn]] void supervisor(Shared* sh, int hwnd_fd, int senders, unsigned seed, double seconds) {
  Hwnd h = 0;
  if (read(hwnd_fd, &h, sizeof h) != sizeof h || !h) _exit(3);
  auto spawn = [&]() -> pid_t {
    uint32_t inc = sh->incarnations.fetch_add(1);
    if (inc >= kMaxIncarnations) return -1;
    pid_t pid = fork();
    if (pid == 0) sender(sh, h, inc);
    return pid;
  };
  std::vector<pid_t> pids(static_cast<size_t>(senders));
  for (auto& p : pids) p = spawn();
  Rng rng(seed);
  const double end = now_us() + seconds * 1e6;
  while (now_us() < end) {
    sleep_us(std::min(10000.0 + static_cast<double>(rng() % 50000), std::max(0.0, end - now_us())));
    size_t s = rng() % pids.size();
    if (pids[s] <= 0) continue;
    kill(pids[s], SIGKILL);
    wait_child(pids[s], 10000);
    sh->kills.fetch_add(1);
    pids[s] = spawn();
  }
  sh->stop.store(true);
  int bad = 0;
  for (pid_t p : pids) {
    if (p <= 0) continue;
    bool hung = false;
    int st = wait_child(p, 30000, &hung);
    if (hung || !WIFEXITED(st) || WEXITSTATUS(st) != 0) ++bad;
  }
  _exit(bad ? 1 : 0);
}

// What the window saw, per incarnation.
struct Sink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint32_t> next = std::vector<uint32_t>(kMaxIncarnations, 0);
  uint64_t gaps = 0, dups = 0, strays = 0, sends = 0;
};

}  // namespace

Report soak_windows(const Options& o) {
  Report rep;
  plat::set_machine_root(o.machine);
  Shared* sh = shared_new<Shared>();
  int fds[2];
  if (pipe(fds) != 0) {
    rep.fail("pipe");
    return rep;
  }
  const int senders = std::clamp(o.senders, 1, 32);
  pid_t sup = fork();
  if (sup == 0) {
    ::close(fds[1]);
    supervisor(sh, fds[0], senders, o.seed, o.seconds);
  }
  ::close(fds[0]);

  auto sink = std::make_shared<Sink>();
  Hwnd h = create_window({"PlatSoakSink", "Soak sink", 0}, [sink](Message& m) -> int64_t {
    std::lock_guard lk(sink->m);
    if (m.wparam >= kMaxIncarnations) {
      ++sink->strays;
      return 0;
    }
    uint32_t& next = sink->next[m.wparam];
    if (m.msg == kSend) {
      ++sink->sends;
      return m.lparam * 2 + 1;
    }
    if (m.msg != kPost) return 0;
    auto seq = static_cast<uint32_t>(m.lparam);
    if (seq == next) ++next;
    else if (seq + 1 == next) ++sink->dups;
    else ++sink->gaps;
    sink->cv.notify_all();
    return 0;
  });
  if (!h) rep.fail("cannot create the window");
  (void)!write(fds[1], &h, sizeof h);
  ::close(fds[1]);
  bool hung = false;
  int st = wait_child(sup, static_cast<int>(o.seconds * 1000) + 60000, &hung);
  if (hung || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
    rep.fail("the sender supervisor or a sender did not end cleanly (status " + std::to_string(st) + ")");

  // Every accepted post arrives: wait (bounded) for the window to catch up.
  const uint32_t incs = std::min(sh->incarnations.load(), kMaxIncarnations);
  uint64_t missing = 0;
  {
    std::unique_lock lk(sink->m);
    auto caught_up = [&] {
      for (uint32_t i = 0; i < incs; ++i)
        if (sink->next[i] < sh->accepted[i].load()) return false;
      return true;
    };
    sink->cv.wait_for(lk, std::chrono::seconds(20), caught_up);
    for (uint32_t i = 0; i < incs; ++i) {
      uint32_t acc = sh->accepted[i].load();
      if (sink->next[i] < acc) missing += acc - sink->next[i];
    }
    if (missing) rep.fail(std::to_string(missing) + " accepted posts never arrived");
    if (sink->gaps) rep.fail(std::to_string(sink->gaps) + " posts arrived out of order");
    if (sink->strays) rep.fail(std::to_string(sink->strays) + " messages from no sender");
    rep.figure("duplicate_posts", static_cast<double>(sink->dups));
  }
  if (sh->sends_wrong.load()) rep.fail(std::to_string(sh->sends_wrong.load()) + " sends got another answer");
  if (sh->sends_failed.load()) rep.fail(std::to_string(sh->sends_failed.load()) + " sends failed");
  if (h) destroy_window(h);

  uint64_t posts = 0;
  for (uint32_t i = 0; i < incs; ++i) posts += sh->accepted[i].load();
  rep.figure("sender_incarnations", incs);
  rep.figure("sender_kills", static_cast<double>(sh->kills.load()));
  rep.figure("posts_delivered", static_cast<double>(posts - missing));
  rep.figure("sends_answered", static_cast<double>(sh->sends_ok.load()));
  return rep;
}

}  // namespace platsoak
