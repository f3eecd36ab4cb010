// Test support: the words that start a program under strace, which the
// tests use to watch a program's system calls or to make one fail (a real
// SIGKILL or error at a chosen call). LeakSanitizer cannot work under
// ptrace, so a program of the sanitizer build is told not to look for
// leaks there (the same programs are checked for leaks where they run
// alone); every other option of the build stays.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

namespace zeltest {

inline const char* const kStrace = "/usr/bin/strace";

// "/usr/bin/env ASAN_OPTIONS=... /usr/bin/strace ARGS...": the program and
// its own arguments follow.
inline std::vector<std::string> under_strace(const std::vector<std::string>& args) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> words = {"/usr/bin/env",
                                    std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                                        "detect_leaks=0",
                                    kStrace};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

}  // namespace zeltest
