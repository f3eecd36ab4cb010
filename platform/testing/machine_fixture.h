// Test support: a fresh machine folder per test, removed afterwards, under
// the system's temporary folder (TMPDIR is honoured).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/gui.h"
#include "platform/machine.h"
#include "zeltest/patience.h"
#include "zeltest/temp_folder.h"

namespace zeltest {

// Once a program's tests are done, the GUI thread's loop (when a test
// started it) ends before the program's exit handlers run: those destroy
// Qt's global objects, which the loop's timers would otherwise still use.
class GuiLoopEndsWithTheTests : public ::testing::Environment {
 public:
  void TearDown() override { plat::gui::end_loop_before_exit(); }
};
inline ::testing::Environment* const kGuiLoopEndsWithTheTests =
    ::testing::AddGlobalTestEnvironment(new GuiLoopEndsWithTheTests);

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The new files (".NAME.new-PID-N", and ".NAME.set-PID-N" of a set written
// through links) a writer left in `dir`, space-separated; empty when there
// are none.
inline std::string new_files(const std::filesystem::path& dir) {
  std::string out;
  for (const std::string& n : plat::list_dir(dir))
    if (n.find(".new-") != std::string::npos || n.find(".set-") != std::string::npos) out += n + " ";
  return out;
}

// The programs still running on a machine folder or one below it: those
// whose environment (as they were started) names it in ZELCE_ROOT.
inline std::vector<pid_t> machine_programs(const std::filesystem::path& root) {
  std::vector<pid_t> out;
  const std::string want = "ZELCE_ROOT=" + root.string();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "environ", std::ios::binary);
    std::string var;
    while (std::getline(in, var, '\0')) {
      if (var.compare(0, want.size(), want) != 0) continue;
      if (var.size() == want.size() || var[want.size()] == '/') out.push_back(pid_t(std::stoi(pid)));
      break;
    }
  }
  return out;
}

// Gives each test its own machine folder and makes it this process's machine.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("machine");
    plat::set_machine_root(root_);
    root_ = plat::machine_root();
  }
  void TearDown() override {
    // Leave the machine first: a record written after its removal (a started
    // program's, a registry write) would make the folder again.
    plat::set_machine_root({});
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path prog_dir() const { return root_ / "Program Files" / "Brevann" / "ZELCE"; }
  // Runs `f` on the GUI thread (started by the test) and waits for it; a
  // call that does not come back within the test's time fails the test.
  template <typename F>
  void gui(F f) {
    ASSERT_TRUE(plat::gui::run_sync(f, patience_ms()));
  }
  std::filesystem::path root_;
};

// Path of a built helper program (staged beside the tests by CMake).
inline std::filesystem::path build_path(const std::string& rel) {
  const char* b = std::getenv("ZEL_BUILD_DIR");
  return std::filesystem::path(b ? b : ".") / rel;
}

}  // namespace zeltest
