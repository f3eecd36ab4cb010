// The registry mode of platsoak (see soak.h).
//
// Processes: writers (each commits a group of ten values, all set to its
// next generation number, as one Batch; a commit that returned success is
// "acknowledged" in shared memory), readers (a value that exists from the
// start, and whole groups), and a prober that forks a fresh process every
// 20 ms to time its first registry call (for a moment before the writers
// start too, for the idle figure). The main process only supervises:
// it SIGKILLs a writer now and then and starts it again, and opens the store
// itself only after every child has ended.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/registry.h"
#include "soak_common.h"

namespace platsoak {

using namespace plat;

namespace {

constexpr int kMaxWriters = 32;
constexpr int kMaxReaders = 32;
constexpr int kGroupValues = 10;
constexpr uint32_t kFixedValue = 0x5EED;
const char* const kFixedKey = "Software\\PlatSoak\\Fixed";

struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<bool> loaded{false};  // writers and readers have started
  std::atomic<uint32_t> attempted[kMaxWriters];  // last generation a writer tried
  std::atomic<uint32_t> acked[kMaxWriters];      // last generation whose commit returned success
  std::atomic<uint64_t> commits_by[kMaxWriters];
  std::atomic<uint64_t> commits{0}, write_errors{0};
  std::atomic<int32_t> last_write_error{0};
  std::atomic<uint64_t> reads{0}, missing{0}, read_errors{0}, wrong{0}, torn{0};
  std::atomic<int32_t> last_read_error{0};
  std::atomic<uint64_t> probes{0}, probe_missing{0}, probe_errors{0};
  Histogram commit_latency, first_call, first_call_idle, read_latency;
  Histogram overtaken;  // commits of other writers that completed while one commit waited
};

std::string group_key(int w) { return "Software\\PlatSoak\\Group" + std::to_string(w); }

[[noreturn]] void writer(Shared* sh, int w) {
  const std::string key = group_key(w);
  uint32_t gen = sh->attempted[w].load();
  while (!sh->stop.load()) {
    ++gen;
    sh->attempted[w].store(gen);
    reg::Batch b;
    for (int i = 0; i < kGroupValues; ++i) b.set_dword(HKEY_LOCAL_MACHINE, key, "v" + std::to_string(i), gen);
    uint64_t before = sh->commits.load();
    double t0 = now_us();
    LONG e = b.commit();
    double t1 = now_us();
    if (e == ERROR_SUCCESS) {
      sh->overtaken.add(static_cast<double>(sh->commits.load() - before));
      sh->acked[w].store(gen);
      sh->commits.fetch_add(1);
      sh->commits_by[w].fetch_add(1);
      sh->commit_latency.add(t1 - t0);
    } else {
      sh->write_errors.fetch_add(1);
      sh->last_write_error.store(e);
    }
  }
  _exit(0);
}

// True when a group holds ten values v0..v9 of one generation.
bool whole_group(const std::vector<reg::Value>& vals, uint32_t* gen) {
  if (vals.size() != kGroupValues) return false;
  auto first = vals[0].as_dword();
  if (!first) return false;
  for (int i = 0; i < kGroupValues; ++i)
    if (vals[i].name != "v" + std::to_string(i) || vals[i].as_dword() != first) return false;
  *gen = *first;
  return true;
}

[[noreturn]] void reader(Shared* sh, unsigned seed, int writers) {
  Rng rng(seed);
  while (!sh->stop.load()) {
    double t0 = now_us();
    auto v = reg::get_dword(HKEY_LOCAL_MACHINE, kFixedKey, "Value");
    sh->read_latency.add(now_us() - t0);
    sh->reads.fetch_add(1);
    if (!v) {
      if (v.failed()) {
        sh->read_errors.fetch_add(1);
        sh->last_read_error.store(v.status());
      } else {
        sh->missing.fetch_add(1);
      }
    } else if (*v != kFixedValue) {
      sh->wrong.fetch_add(1);
    }
    auto vals = reg::values(HKEY_LOCAL_MACHINE, group_key(static_cast<int>(rng() % static_cast<unsigned>(writers))));
    sh->reads.fetch_add(1);
    uint32_t gen;
    if (vals.failed()) {
      sh->read_errors.fetch_add(1);
      sh->last_read_error.store(vals.status());
    } else if (!vals.empty() && !whole_group(vals, &gen)) {
      sh->torn.fetch_add(1);
    }
  }
  _exit(0);
}

// Forks a fresh process every 20 ms; each times its first registry call.
[[noreturn]] void prober(Shared* sh) {
  while (!sh->stop.load()) {
    pid_t pid = fork();
    if (pid == 0) {
      bool loaded = sh->loaded.load();
      double t0 = now_us();
      auto v = reg::get_dword(HKEY_LOCAL_MACHINE, kFixedKey, "Value");
      (loaded ? sh->first_call : sh->first_call_idle).add(now_us() - t0);
      if (loaded) sh->probes.fetch_add(1);
      if (!v) {
        (v.failed() ? sh->probe_errors : sh->probe_missing).fetch_add(1);
        if (v.failed()) sh->last_read_error.store(v.status());
      }
      _exit(0);
    }
    if (pid > 0) wait_child(pid, 60000);
    sleep_us(20000);
  }
  _exit(0);
}

template <typename Fn>
pid_t spawn(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) fn();
  return pid;
}

// PRAGMA integrity_check on the store file, read through a connection of its own.
std::string integrity(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    out = "cannot open";
  } else {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += "; ";
        out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      sqlite3_finalize(st);
    } else {
      out = sqlite3_errmsg(db);
    }
  }
  sqlite3_close_v2(db);
  return out;
}

}  // namespace

Report soak_registry(const Options& o) {
  Report rep;
  set_machine_root(o.machine);
  const int writers = std::clamp(o.writers, 1, kMaxWriters);
  const int readers = std::clamp(o.readers, 0, kMaxReaders);
  Shared* sh = shared_new<Shared>();

  // The value every reader expects, written by a child: this process opens
  // no connection before its last fork.
  pid_t setup = spawn([] { _exit(reg::set_dword(HKEY_LOCAL_MACHINE, kFixedKey, "Value", kFixedValue) ? 0 : 1); });
  int st = wait_child(setup, 60000);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    rep.fail("set-up write failed");
    return rep;
  }

  // First calls of an idle store, for comparison.
  std::vector<pid_t> wpids(writers), others;
  others.push_back(spawn([sh] { prober(sh); }));
  sleep_us(std::min(1e6, o.seconds * 1e6 / 4));
  sh->loaded.store(true);
  for (int w = 0; w < writers; ++w) wpids[w] = spawn([sh, w] { writer(sh, w); });
  for (int r = 0; r < readers; ++r) {
    unsigned seed = o.seed * 7919u + static_cast<unsigned>(r);
    others.push_back(spawn([sh, seed, writers] { reader(sh, seed, writers); }));
  }

  Rng rng(o.seed);
  uint64_t kills = 0;
  const double start = now_us(), end = start + o.seconds * 1e6;
  while (now_us() < end) {
    if (!o.kill) {
      sleep_us(end - now_us());
      break;
    }
    sleep_us(std::min(30000.0 + static_cast<double>(rng() % 120000), end - now_us()));
    if (now_us() >= end) break;
    int w = static_cast<int>(rng() % static_cast<unsigned>(writers));
    kill(wpids[w], SIGKILL);
    wait_child(wpids[w], 10000);
    ++kills;
    wpids[w] = spawn([sh, w] { writer(sh, w); });
  }
  sh->stop.store(true);
  const double stopped = now_us();
  for (pid_t pid : wpids) others.push_back(pid);
  for (pid_t pid : others) {
    bool hung = false;
    int status = wait_child(pid, 30000, &hung);
    if (hung) rep.fail("a child did not stop within 30 s");
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rep.fail("a child ended with status " + std::to_string(status));
  }

  // Every child has ended: check the store.
  std::string check = integrity(machine_state_dir() / "registry.db");
  if (check != "ok") rep.fail("integrity_check: " + check);
  for (int w = 0; w < writers; ++w) {
    auto vals = reg::values(HKEY_LOCAL_MACHINE, group_key(w));
    uint32_t acked = sh->acked[w].load(), attempted = sh->attempted[w].load(), stored = 0;
    std::string who = "writer " + std::to_string(w) + ": ";
    if (vals.failed()) {
      rep.fail(who + "group unreadable, error " + std::to_string(vals.status()));
    } else if (vals.empty()) {
      if (acked) rep.fail(who + "group lost (acknowledged generation " + std::to_string(acked) + ")");
    } else if (!whole_group(vals, &stored)) {
      rep.fail(who + "torn group");
    } else if (stored < acked) {
      rep.fail(who + "acknowledged generation " + std::to_string(acked) + " lost (stored " + std::to_string(stored) + ")");
    } else if (stored > attempted) {
      rep.fail(who + "stored generation " + std::to_string(stored) + " never written");
    }
  }
  auto count = [&](const std::atomic<uint64_t>& c, const char* what) {
    if (c.load()) rep.fail(std::to_string(c.load()) + " " + what);
  };
  count(sh->missing, "reads said \"missing\" for a value that exists");
  count(sh->wrong, "reads returned a wrong value");
  count(sh->torn, "reads saw a torn group");
  count(sh->probe_missing, "first calls said \"missing\"");
  if (sh->read_errors.load() || sh->probe_errors.load())
    rep.fail(std::to_string(sh->read_errors.load() + sh->probe_errors.load()) + " reads failed, last error " +
             std::to_string(sh->last_read_error.load()));
  if (sh->write_errors.load())
    rep.fail(std::to_string(sh->write_errors.load()) + " commits failed, last error " +
             std::to_string(sh->last_write_error.load()));
  const uint64_t commits = sh->commits.load();
  if (commits == 0) rep.fail("no commit went through");
  if (sh->probes.load() == 0) rep.fail("no first call was timed");

  const double secs = (stopped - start) / 1e6;
  rep.figure("writers", writers);
  rep.figure("commits", static_cast<double>(commits));
  rep.figure("commits_per_s", static_cast<double>(commits) / secs);
  rep.figure("writer_kills", static_cast<double>(kills));
  rep.figure("reads", static_cast<double>(sh->reads.load()));
  rep.figure("first_calls", static_cast<double>(sh->probes.load()));
  sh->first_call_idle.report_ms(rep, "first_call_idle");
  sh->first_call.report_ms(rep, "first_call");
  sh->read_latency.report_ms(rep, "read");
  sh->commit_latency.report_ms(rep, "commit");
  // With every writer busy, one transaction holds the store for
  // elapsed / commits on average; a commit's wait in those units says how
  // fair the turns are (FIFO turns: about one per other writer).
  // Each writer's share of the commits: the fewest over the most.
  uint64_t least = UINT64_MAX, most = 0;
  for (int w = 0; w < writers; ++w) {
    least = std::min<uint64_t>(least, sh->commits_by[w].load());
    most = std::max<uint64_t>(most, sh->commits_by[w].load());
  }
  rep.figure("writer_share_fewest_over_most", most ? static_cast<double>(least) / static_cast<double>(most) : 0);
  double txn_ms = commits ? (stopped - start) / 1000.0 / static_cast<double>(commits) : 0;
  rep.figure("mean_txn_ms", txn_ms);
  // Turns in arrival order: while one commit waits, each other writer
  // commits about once (writers - 1), not again and again.
  rep.figure("other_commits_during_one_p99", sh->overtaken.percentile(0.99));
  rep.figure("other_commits_during_one_max", sh->overtaken.max());
  if (txn_ms > 0) rep.figure("max_commit_in_txns", sh->commit_latency.max() / 1000.0 / txn_ms);
  return rep;
}

}  // namespace platsoak
