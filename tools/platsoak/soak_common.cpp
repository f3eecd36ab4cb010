// Histograms, shared memory, the clock and bounded child waits (soak_common.h).
#include "soak_common.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace platsoak {

namespace {
const double kStep = std::log(1.04);
}

double Report::get(const std::string& name) const {
  for (const auto& [n, v] : figures)
    if (n == name) return v;
  return -1;
}

double now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void Histogram::add(double us) {
  int i = us <= 1.0 ? 0 : 1 + static_cast<int>(std::log(us) / kStep);
  if (i >= kBuckets) i = kBuckets - 1;
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  auto ns = static_cast<uint64_t>(us * 1000.0);
  uint64_t seen = max_ns_.load(std::memory_order_relaxed);
  while (ns > seen && !max_ns_.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
  }
}

uint64_t Histogram::count() const {
  uint64_t n = 0;
  for (const auto& c : counts_) n += c.load(std::memory_order_relaxed);
  return n;
}

double Histogram::percentile(double p) const {
  uint64_t n = count();
  if (n == 0) return 0;
  auto rank = static_cast<uint64_t>(std::ceil(p * static_cast<double>(n)));
  if (rank == 0) rank = 1;
  uint64_t seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += counts_[i].load(std::memory_order_relaxed);
    if (seen >= rank) return std::min(i == 0 ? 1.0 : std::exp(kStep * i), max());
  }
  return max();
}

void Histogram::report_ms(Report& r, const std::string& name) const {
  r.figure(name + "_ms_p50", percentile(0.50) / 1000.0);
  r.figure(name + "_ms_p99", percentile(0.99) / 1000.0);
  r.figure(name + "_ms_max", max() / 1000.0);
}

void Histogram::report_us(Report& r, const std::string& name) const {
  r.figure(name + "_us_p50", percentile(0.50));
  r.figure(name + "_us_p99", percentile(0.99));
  r.figure(name + "_us_max", max());
}

void* shared_block(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  return p;
}

int wait_child(pid_t pid, int ms, bool* hung) {
  if (hung) *hung = false;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
      rc = poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    ::close(fd);
    if (rc == 0) {
      kill(pid, SIGKILL);
      if (hung) *hung = true;
    }
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

void sleep_us(double us) {
  if (us <= 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(us / 1e6);
  ts.tv_nsec = static_cast<long>((us - static_cast<double>(ts.tv_sec) * 1e6) * 1000.0);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace platsoak
