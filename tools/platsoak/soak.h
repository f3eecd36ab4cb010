// platsoak: the platform layer's registry, named objects and window
// endpoints under load and faults, run the way an independent soak would
// (many processes, SIGKILLs at random moments), with the checks that tell
// whether anything was damaged. The modes:
//
//   registry  seven writer processes commit groups of values back to back
//             (SIGKILLed now and then and restarted), readers read a value
//             that always exists and whole groups, fresh processes time
//             their first call. Afterwards: PRAGMA integrity_check, no torn
//             group, nothing acknowledged lost, no read that said "missing"
//             or failed.
//   named     a keeper holds 64 objects while churn processes fork children
//             that create, open, take, set and close shared names and are
//             SIGKILLed 0-2 ms after they start (some kill themselves at
//             set points inside the table lock). Afterwards: every object
//             the keeper holds is still its own, no slot without a holder,
//             and the table fills to its 512 slots once all holders end.
//             Event wake latency is measured idle and under the churn.
//   windows   sender processes post numbered messages to one window and
//             send to it, and are SIGKILLed and replaced. Afterwards: every
//             post that was accepted arrived, in order, and every send got
//             its own answer.
//
// Each mode takes a machine folder of its own (made by the caller) and ends
// by itself: children are stopped at the deadline, waits are bounded.
// A Report lists the checks that failed and the figures measured.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platsoak {

struct Options {
  double seconds = 3;     // length of the load phase
  std::string machine;    // machine folder
  int writers = 7;        // registry
  int readers = 2;        // registry
  bool kill = true;       // registry: SIGKILL writers now and then (they are restarted)
  int churners = 4;       // named: processes that fork and kill children
  int keep = 64;          // named: objects the keeper holds
  int senders = 4;        // windows
  unsigned seed = 1;
};

struct Report {
  std::vector<std::string> failures;                      // checks that did not hold
  std::vector<std::pair<std::string, double>> figures;    // measured, in the units their names say
  bool ok() const { return failures.empty(); }
  void fail(std::string what) { failures.push_back(std::move(what)); }
  void figure(std::string name, double value) { figures.emplace_back(std::move(name), value); }
  // The figure of that name, or -1.
  double get(const std::string& name) const;
};

Report soak_registry(const Options& o);
Report soak_named(const Options& o);
Report soak_windows(const Options& o);

// The cost of creating (and closing) a named object while other processes
// hold `holders` holder entries, optionally with churn processes forking
// and killing children meanwhile. Figures: create_new_us_p50/p99 (a name
// nobody holds), create_existing_us_p50/p99 (a name others hold).
Report measure_create_cost(const Options& o, int holders, int iterations);

}  // namespace platsoak
