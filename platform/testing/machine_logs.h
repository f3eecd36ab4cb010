// Test support shared by the tests of devsim and of the loader: environment
// values the test lists pass, and the machine's tab-separated logs
// (processes.log, shell.log, fakeemu.log) read back as fields.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace machinelogs {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

// The lines of a log, each cut at its tabs (a last empty field kept).
inline std::vector<std::vector<std::string>> log_lines(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> out;
  for (auto& l : split(zeltest::read_text(file), '\n')) {
    if (l.empty()) continue;
    auto f = split(l, '\t');
    if (l.back() == '\t') f.push_back("");
    out.push_back(f);
  }
  return out;
}

}  // namespace machinelogs
