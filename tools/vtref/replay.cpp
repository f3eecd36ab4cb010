// vtref_replay: replays recorded program output into our VT parser and into
// libvterm and compares the character grids and cursors after every write
// the program made (the timing file of each recording lists the sizes).
//
//   vtref_replay --whitelist FILE --fixtures DIR [--seed N] [--verbose] [NAME...]
//
// DIR holds NAME.stream (the bytes) and NAME.timing (one write size a line),
// made by record.sh. Checkpoints are named "w<k>" after the k-th write.
// Differences not covered by the whitelist are printed and make the exit
// status 1.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tool_cli.h"
#include "vtref_core.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: vtref_replay --whitelist FILE --fixtures DIR [--seed N] [--verbose] [NAME...]\n"
    "       vtref_replay --help\n";

int replay_main(int argc, char** argv) {
  std::string wl_path, dir;
  unsigned seed = 1;
  bool verbose = false;
  std::vector<std::string> names;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (toolcli::is_help(a)) return toolcli::show_help(kUsage);
    if (a == "--whitelist" && i + 1 < argc) wl_path = argv[++i];
    else if (a == "--fixtures" && i + 1 < argc) dir = argv[++i];
    else if (a == "--seed" && i + 1 < argc) {
      const char* v = argv[++i];
      if (!toolcli::parse_number(v, 0, UINT_MAX, seed))
        return toolcli::usage_error("vtref_replay", toolcli::bad_number(a, v, 0, UINT_MAX), kUsage);
    }
    else if (a == "--verbose") verbose = true;
    else if (!a.empty() && a[0] != '-') names.push_back(a);
    else return toolcli::usage_error("vtref_replay", toolcli::bad_word(a) + " (or its value is missing)", kUsage);
  }
  if (dir.empty()) return toolcli::usage_error("vtref_replay", "no --fixtures DIR named", kUsage);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    toolcli::file_error("vtref_replay", dir, fs::exists(dir, ec) ? "Not a directory" : "No such file or directory");
    return 2;
  }
  whitelist wl;
  std::string err;
  if (!wl_path.empty() && !wl.load(wl_path, &err)) {
    std::fprintf(stderr, "vtref_replay: %s\n", err.c_str());
    return 2;
  }
  if (names.empty()) {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".stream" && it->path().stem() != "vttest") names.push_back(it->path().stem().string());
    std::sort(names.begin(), names.end());
  }
  int failures = 0, checkpoints = 0;
  for (const std::string& name : names) {
    std::string stream, timing, why;
    if (!toolcli::read_file(dir + "/" + name + ".stream", stream, why) ||
        !toolcli::read_file(dir + "/" + name + ".timing", timing, why)) {
      std::printf("FAIL: %s: fixture files missing or unreadable (%s)\n", name.c_str(), why.c_str());
      failures++;
      continue;
    }
    std::vector<size_t> sizes;
    std::istringstream tf(timing);
    size_t n;
    while (tf >> n) sizes.push_back(n);
    dual_term dt(EM_MODE_VT220, 24, 80, seed);
    size_t at = 0;
    int k = 0;
    for (size_t sz : sizes) {
      if (at >= stream.size()) break;
      sz = std::min(sz, stream.size() - at);
      dt.feed(stream.substr(at, sz));
      at += sz;
      std::string cp = "w" + std::to_string(++k);
      checkpoints++;
      for (const vtref_diff& d : dt.compare()) {
        bool ok = wl.covers(name, cp, d.item);
        if (verbose || !ok)
          std::printf("%s %s %s %s\n  ours:    %s\n  libvterm:%s\n", ok ? "allowed" : "DIFF", name.c_str(), cp.c_str(),
                      d.item.c_str(), vtref_show(d.ours).c_str(), vtref_show(d.theirs).c_str());
        if (!ok) failures++;
      }
    }
  }
  std::printf("vtref_replay: %zu recordings, %d checkpoints, %d unexplained differences\n", names.size(), checkpoints,
              failures);
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return toolcli::run_guarded("vtref_replay", 2, [&] { return replay_main(argc, argv); });
}
