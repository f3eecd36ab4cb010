// What the soak modes share: latency histograms that live in shared memory
// (a child that is killed keeps what it recorded), shared-memory blocks,
// the clock, and bounded waits for children.
//
// Forking rule of every mode: a process forks only while it has a single
// thread and no open registry connection (SQLite connections must not cross
// fork, and a lock held by another thread would stay held in the child).
// Each mode therefore forks its helper processes first and only then starts
// threads or opens the store.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <random>
#include <string>

#include "soak.h"

namespace platsoak {

// Microseconds on the monotonic clock (the same in every process).
double now_us();

// A latency histogram in buckets 4% wide, from 1 us to about 10 minutes.
// Lock-free, so processes may add to one in shared memory at once.
class Histogram {
 public:
  void add(double us);
  uint64_t count() const;
  // The value below which a fraction p of the samples fall (upper bucket bound).
  double percentile(double p) const;
  double max() const { return static_cast<double>(max_ns_.load()) / 1000.0; }
  // Adds its figures (p50, p99, max in milliseconds) under `name`.
  void report_ms(Report& r, const std::string& name) const;
  void report_us(Report& r, const std::string& name) const;

 private:
  static constexpr int kBuckets = 560;
  std::atomic<uint64_t> counts_[kBuckets] = {};
  std::atomic<uint64_t> max_ns_{0};
};

// A zeroed object of type T in anonymous shared memory, inherited by the
// children forked afterwards. Never freed (the soak is short-lived).
void* shared_block(size_t size);
template <typename T>
T* shared_new() {
  return new (shared_block(sizeof(T))) T();
}

// Waits for a child at most `ms` milliseconds, then SIGKILLs it. Returns
// the wait status; *hung is set when the child had to be killed.
int wait_child(pid_t pid, int ms, bool* hung = nullptr);

// Sleeps for `us` microseconds (pacing of the load; no test waits on it).
void sleep_us(double us);

using Rng = std::mt19937;

}  // namespace platsoak
