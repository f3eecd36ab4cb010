// platsoak: soaks the platform layer of one machine folder under load and
// faults, then checks that nothing was damaged (see soak.h for the modes).
//
//   platsoak registry|named|windows|create-cost [--seconds N] [--machine DIR]
//            [--writers N] [--readers N] [--no-kill] [--churners N]
//            [--keep N] [--senders N] [--holders N] [--seed N]
//
// Without --machine a fresh temporary machine folder is used and removed
// afterwards; a --machine folder must exist (it is never made). `platsoak
// --help` prints the usage on standard output. Prints the figures measured ("name value") and one "FAIL:"
// line per check that did not hold. Exit codes: 0 every check held, 1 a
// check failed, 2 usage.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/machine.h"
#include "soak.h"
#include "tool_cli.h"

namespace {

constexpr const char* kUsage =
    "usage: platsoak registry|named|windows|create-cost [--seconds N] [--machine DIR]\n"
    "                [--writers N] [--readers N] [--no-kill] [--churners N] [--keep N]\n"
    "                [--senders N] [--holders N] [--seed N]\n"
    "       platsoak --help\n"
    "Without --machine a temporary machine folder is used; a --machine folder must exist.\n";

int usage(const std::string& what) { return toolcli::usage_error("platsoak", what, kUsage); }

const char* const kModes[] = {"registry", "named", "windows", "create-cost"};

}  // namespace

// The most worker processes of one kind, and objects held, that a run takes.
constexpr long long kMaxWorkers = 1000;
constexpr long long kMaxObjects = 1000000;

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  for (const std::string& w : a)
    if (toolcli::is_help(w)) return toolcli::show_help(kUsage);
  if (a.empty()) return usage("no mode");
  std::string mode = a[0];
  if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes))
    return usage(mode[0] == '-' ? toolcli::bad_word(mode) : "unknown mode " + mode);
  platsoak::Options o;
  int holders = 4000;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& k = a[i];
    if (k == "--no-kill") {
      o.kill = false;
      continue;
    }
    static const char* const kOptions[] = {"--seconds", "--machine", "--writers", "--readers", "--churners",
                                           "--keep", "--senders", "--holders", "--seed"};
    if (std::find(std::begin(kOptions), std::end(kOptions), k) == std::end(kOptions))
      return usage(toolcli::bad_word(k));
    if (i + 1 >= a.size()) return usage(k + " needs a value");
    const std::string& v = a[++i];
    if (k == "--machine") {
      o.machine = v;
      continue;
    }
    if (k == "--seconds") {
      if (!toolcli::parse_decimal(v, 0.001, 3600, o.seconds)) return usage(toolcli::bad_decimal(k, v, 0.001, 3600));
      continue;
    }
    // The counts of processes and objects, and the seed: whole numbers.
    const struct {
      const char* option;
      long long lo, hi;
      int* count;
    } counts[] = {{"--writers", 0, kMaxWorkers, &o.writers}, {"--readers", 0, kMaxWorkers, &o.readers},
                  {"--churners", 0, kMaxWorkers, &o.churners}, {"--keep", 0, kMaxObjects, &o.keep},
                  {"--senders", 0, kMaxWorkers, &o.senders}, {"--holders", 0, kMaxObjects, &holders}};
    bool taken = false;
    for (const auto& c : counts) {
      if (k != c.option) continue;
      if (!toolcli::parse_number(v, c.lo, c.hi, *c.count)) return usage(toolcli::bad_number(k, v, c.lo, c.hi));
      taken = true;
    }
    if (!taken && !toolcli::parse_number(v, 0, UINT_MAX, o.seed)) return usage(toolcli::bad_number(k, v, 0, UINT_MAX));
  }
  if (!o.machine.empty() && !plat::require_machine_folder(o.machine, "platsoak")) return 2;

  bool temporary = o.machine.empty();
  if (temporary) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "platsoak-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("platsoak: mkdtemp");
      return 2;
    }
    o.machine = tmpl;
  }
  platsoak::Report r;
  if (mode == "registry") r = platsoak::soak_registry(o);
  else if (mode == "named") r = platsoak::soak_named(o);
  else if (mode == "windows") r = platsoak::soak_windows(o);
  else if (mode == "create-cost") {
    if (!std::any_of(a.begin(), a.end(), [](const std::string& s) { return s == "--churners"; })) o.churners = 0;
    r = platsoak::measure_create_cost(o, holders, 20000);
  }

  std::printf("platsoak %s, %.1f s, machine %s\n", mode.c_str(), o.seconds, o.machine.c_str());
  for (const auto& [name, value] : r.figures) std::printf("  %-32s %.3f\n", name.c_str(), value);
  for (const auto& f : r.failures) std::printf("FAIL: %s\n", f.c_str());
  std::printf("%s\n", r.ok() ? "every check held" : "checks failed");
  std::fflush(stdout);
  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(o.machine, ec);
  }
  // Threads of the platform layer (the GUI thread of the windows mode) may
  // still run: leave without running static destructors under them.
  std::_Exit(r.ok() ? 0 : 1);
}
