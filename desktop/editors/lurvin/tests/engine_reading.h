// The hand-held engine's reading of a decode settings file, as its own
// reader gives it (engtool sdc, named by the environment variable ENGTOOL):
// the decoders it switched on with their words, the option list, the names
// it refused.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zeltest/tool_run.h"

namespace lurvin_test {

struct EngineRead {
  std::string out;                                      // what engtool printed
  std::map<int, std::map<std::string, int>> decoders;   // number -> state/minlen/maxlen/depend
  std::map<std::string, std::pair<int, int>> options;   // name -> {id, value}, as parsed
  std::vector<std::pair<int, int>> option_list;         // the option list, {id, value} in order
  std::vector<std::string> refused;                     // names the engine could not place
  int settings = -1;

  // Every value the terminal is sent, by name: "decoder 3" -> "state=1
  // min=0 max=20 depend=0", "option 2" -> the option's last value in the
  // list (the one the terminal keeps).
  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> v;
    for (const auto& [d, w] : decoders)
      v["decoder " + std::to_string(d)] = "state=" + std::to_string(w.at("state")) + " min=" +
                                          std::to_string(w.at("minlen")) + " max=" + std::to_string(w.at("maxlen")) +
                                          " depend=" + std::to_string(w.at("depend"));
    for (const auto& [id, value] : option_list) v["option " + std::to_string(id)] = std::to_string(value);
    return v;
  }
};

inline EngineRead engine_read(const std::filesystem::path& file) {
  EngineRead r;
  zeltest::ToolRun run(std::getenv("ENGTOOL"), {"sdc", file.string()}, true);
  while (auto l = run.line()) {
    r.out += *l + "\n";
    const std::string& t = *l;
    int d = 0, st = 0, lo = 0, hi = 0, dep = 0, n = 0;
    char name[128] = {};
    size_t at = 0;
    if (std::sscanf(t.c_str(), "decoder %d state=%d min=%d max=%d depend=%d", &d, &st, &lo, &hi, &dep) == 5) {
      r.decoders[d] = {{"state", st}, {"minlen", lo}, {"maxlen", hi}, {"depend", dep}};
    } else if (std::sscanf(t.c_str(), "option %d = %d", &n, &st) == 2) {
      r.option_list.push_back({n, st});
    } else if ((at = t.find("DC ")) != std::string::npos &&
               std::sscanf(t.c_str() + at, "DC %127s PARSED: %d %d", name, &n, &st) == 3) {
      r.options[name] = {n, st};
    } else if ((at = t.find("Decoder: unable to find code ")) != std::string::npos &&
               std::sscanf(t.c_str() + at, "Decoder: unable to find code %127s", name) == 1) {
      r.refused.push_back(name);
    } else if (std::sscanf(t.c_str(), "%d settings rea%c", &n, name) == 2) {
      r.settings = n;
    }
  }
  EXPECT_EQ(run.wait(), 0) << r.out;
  return r;
}

// Expects the values read `after` a change to be those read `before` but for
// the ones the change names, which read as given there ("": no longer sent).
inline void expect_only_changed(std::map<std::string, std::string> before, std::map<std::string, std::string> after,
                                const std::map<std::string, std::string>& changed) {
  for (const auto& [key, value] : changed) {
    if (value.empty()) {
      EXPECT_EQ(after.count(key), 0u) << key;
    } else {
      EXPECT_EQ(after[key], value) << key;
    }
    before.erase(key);
    after.erase(key);
  }
  EXPECT_EQ(after, before) << "values nobody changed";
}

}  // namespace lurvin_test
