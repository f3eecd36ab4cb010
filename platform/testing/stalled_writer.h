// Test support: a program saving a file that stopped half way (the stalled
// writer of the platform's tests, named by ZEL_STALLED_WRITER): its new
// file stands beside the target while it runs, and stays there once it is
// killed, as a save cut short leaves it.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zeltest/tool_run.h"

namespace zeltest {

struct StalledWriter {
  explicit StalledWriter(const std::filesystem::path& target)
      : run(program(), {target.string(), patience_seconds_text()}) {
    auto line = run.line();
    if (line && line->rfind("writing .", 0) == 0) new_file = target.parent_path() / line->substr(8);
  }
  // Killed where it stands; ended and reaped.
  void kill() {
    run.kill_and_await_end();
    run.wait();
  }
  static std::string program() {
    const char* p = std::getenv("ZEL_STALLED_WRITER");
    return p ? p : "zel_stalled_writer";
  }

  ToolRun run;
  // The new file it writes (empty when it could not start writing).
  std::filesystem::path new_file;
};

}  // namespace zeltest
