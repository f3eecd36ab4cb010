// Test helper: what the hand-held's own loader reads from a configuration
// file, through `engtool cfg dump` (the tool named by $ENGTOOL). Each dumped
// line "key = value (origin)" becomes one entry; the closing
// "N entries, M errors" line gives the counts.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "zeltest/tool_run.h"

namespace corvtest {

struct EngineDump {
  std::map<std::string, std::pair<std::string, std::string>> keys;  // key -> (value, origin)
  int entries = -1, errors = -1;
};

// family is the loader's build: "vt", "3270" or "5250". A quoted value is
// kept without its quotes.
inline EngineDump engine_read(const std::filesystem::path& file, const char* family) {
  zeltest::ToolRun run(std::getenv("ENGTOOL"), {"cfg", "dump", file.string(), "--emul", family});
  EngineDump d;
  while (auto line = run.line()) {
    if (std::sscanf(line->c_str(), "%d entries, %d errors", &d.entries, &d.errors) == 2) continue;
    size_t eq = line->find(" = ");
    size_t open = line->rfind(" (");
    if (eq == std::string::npos || open == std::string::npos || open < eq) continue;
    std::string key = line->substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line->substr(eq + 3, open - eq - 3);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    d.keys[key] = {value, line->substr(open + 2, line->size() - open - 3)};
  }
  run.wait();
  return d;
}

// Checks that `after` reads every key of `before` as `before` does, but for
// the keys of `changed`, which it reads as given there.
inline void expect_read_as_before(const EngineDump& before, const EngineDump& after,
                                  const std::map<std::string, std::string>& changed) {
  for (const auto& [k, v] : before.keys) {
    auto it = after.keys.find(k);
    ASSERT_NE(it, after.keys.end()) << k;
    auto want = changed.find(k);
    EXPECT_EQ(it->second.first, want != changed.end() ? want->second : v.first) << k;
  }
  for (const auto& [k, v] : changed) EXPECT_TRUE(after.keys.count(k)) << k << " is not read";
}

}  // namespace corvtest
