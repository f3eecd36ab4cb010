// bench_platform: the platform layer's figures under load, measured with the
// soak's own machinery over longer runs (run by hand, never as a test):
//   - a new process's first registry call while seven writers commit back
//     to back, commits per second, and how long a commit waits in units of
//     the mean transaction (the fairness of the writers' turns);
//   - the cost of creating a named object while other processes hold 4,000
//     holder entries, idle and with fork-and-kill churn;
//   - set-to-wake latency of a named event, idle and under churn.
// Each benchmark runs once; its figures are counters, and the closing note
// sets them against the goals. BENCH_PLATFORM_SECONDS (default 10) sets the
// length of each soak.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "soak.h"

namespace {

struct Goal {
  std::string what;
  double value;
  const char* unit;
  double goal;  // the figure must stay below; 0: no goal
};
std::vector<Goal> g_note;

double soak_seconds() {
  const char* s = std::getenv("BENCH_PLATFORM_SECONDS");
  double v = s ? std::atof(s) : 10;
  return v > 0 ? v : 10;
}

// Runs `fn` on a fresh machine folder, removed afterwards.
template <typename Fn>
platsoak::Report on_fresh_machine(Fn fn) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-platform-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  platsoak::Options o;
  o.machine = tmpl;
  o.seconds = soak_seconds();
  platsoak::Report r = fn(o);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  for (const auto& f : r.failures) std::fprintf(stderr, "bench_platform: check failed: %s\n", f.c_str());
  return r;
}

// Runs one soak as the benchmark's single iteration, its figures becoming
// counters, and notes the figures named in `wanted` (figure, what, unit,
// goal or 0) for the closing note.
struct Wanted {
  const char* figure;
  std::string what;
  const char* unit;
  double goal;
};
template <typename Fn>
void soak(benchmark::State& state, Fn fn, const std::vector<Wanted>& wanted) {
  platsoak::Report r;
  for (auto _ : state) r = on_fresh_machine(fn);
  for (const auto& [name, value] : r.figures) state.counters[name] = value;
  for (const Wanted& w : wanted) g_note.push_back({w.what, r.get(w.figure), w.unit, w.goal});
}

void BM_RegistryUnderSevenWriters(benchmark::State& state) {
  soak(
      state,
      [](platsoak::Options o) {
        o.writers = 7;
        o.readers = 2;
        o.kill = false;
        return platsoak::soak_registry(o);
      },
      {{"first_call_idle_ms_p50", "first registry call of a new process, idle store, p50", "ms", 0},
       {"first_call_idle_ms_p99", "first registry call of a new process, idle store, p99", "ms", 0},
       {"first_call_ms_p50", "first registry call under 7 writers, p50", "ms", 0},
       {"first_call_ms_p99", "first registry call under 7 writers, p99", "ms", 50},
       {"first_call_ms_max", "first registry call under 7 writers, max", "ms", 0},
       {"commits_per_s", "commits per second (7 writers, 10 values each)", "/s", 0},
       {"read_ms_p99", "read under 7 writers, p99", "ms", 0},
       {"commit_ms_p99", "commit latency, p99", "ms", 0},
       {"other_commits_during_one_p99", "other writers' commits while one waits, p99", "", 0},
       {"writer_share_fewest_over_most", "commits of the least served writer / the most served", "", 0}});
}
BENCHMARK(BM_RegistryUnderSevenWriters)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RegistryUnderWritersAndKills(benchmark::State& state) {
  soak(
      state, [](platsoak::Options o) { return platsoak::soak_registry(o); },
      {{"first_call_ms_p99", "first registry call, writers SIGKILLed now and then, p99", "ms", 50},
       {"writer_kills", "writers killed", "", 0}});
}
BENCHMARK(BM_RegistryUnderWritersAndKills)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NamedCreateAt4000Holders(benchmark::State& state) {
  const bool churn = state.range(0) != 0;
  const std::string tag = churn ? " under churn" : "";
  soak(
      state,
      [churn](platsoak::Options o) {
        o.churners = churn ? 4 : 0;
        return platsoak::measure_create_cost(o, 4000, 20000);
      },
      {{"create_new_us_p50", "create at 4,000 holder entries" + tag + ", p50", "us", churn ? 0.0 : 100.0},
       {"create_new_us_p99", "create at 4,000 holder entries" + tag + ", p99", "us", 0},
       {"create_existing_us_p50", "open of a held name at 4,000 holder entries" + tag + ", p50", "us", 0}});
}
BENCHMARK(BM_NamedCreateAt4000Holders)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NamedWakeLatency(benchmark::State& state) {
  soak(
      state, [](platsoak::Options o) { return platsoak::soak_named(o); },
      {{"wake_idle_us_p50", "event wake latency idle, p50", "us", 0},
       {"wake_idle_us_p99", "event wake latency idle, p99", "us", 5000},
       {"wake_churn_us_p50", "event wake latency under churn, p50", "us", 0},
       {"wake_churn_us_p99", "event wake latency under churn, p99", "us", 5000},
       {"kills", "churn children killed", "", 0}});
}
BENCHMARK(BM_NamedWakeLatency)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nClosing note (soaks of %.0f s each):\n", soak_seconds());
  for (const Goal& g : g_note) {
    if (g.goal > 0)
      std::printf("  %-62s %10.3f %-4s goal < %g %s: %s\n", g.what.c_str(), g.value, g.unit, g.goal, g.unit,
                  g.value >= 0 && g.value < g.goal ? "met" : "MISSED");
    else
      std::printf("  %-62s %10.3f %s\n", g.what.c_str(), g.value, g.unit);
  }
  std::fflush(stdout);
  std::_Exit(0);
}
