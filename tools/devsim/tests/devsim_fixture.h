// Test support for devsim: a machine folder per test, fakeemu installed
// under device names, devsim started on the machine with its output read
// line by line, and the machine's logs read back.
#pragma once
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "machine_logs.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace devsimtest {

namespace fs = std::filesystem;

using machinelogs::env;
using machinelogs::split;

class DevsimTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(root_ / "Windows" / "Startup");
    fs::create_directories(root_ / ".machine");
  }
  fs::path state(const char* name) const { return root_ / ".machine" / name; }
  void install(const fs::path& to, const std::string& built = env("FAKEEMU")) {
    fs::create_directories(to.parent_path());
    std::error_code ec;
    ASSERT_TRUE(plat::copy_file(built, to, ec)) << ec.message();
  }
  void script(const std::string& words) { zeltest::write_text(state("fakeemu"), words + "\n"); }
  // The words of the script not taken yet, blank-separated.
  std::string script_left() {
    std::istringstream in(zeltest::read_text(state("fakeemu")));
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
  }
  // devsim's standard output (its errors, and Qt's notes, stay apart).
  std::unique_ptr<zeltest::ToolRun> devsim(std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", root_.string()});
    return std::make_unique<zeltest::ToolRun>(env("DEVSIM"), args);
  }
  // Runs devsim to its end: its output; its exit code in *rc.
  std::string devsim_done(std::vector<std::string> args, int* rc = nullptr) {
    auto run = devsim(std::move(args));
    std::string out;
    while (auto l = run->line()) out += *l + "\n";
    int code = run->wait().value_or(-1);
    if (rc) *rc = code;
    return out;
  }
  // Reads devsim's lines until one equals `want`; false when it never comes.
  static bool expect_line(zeltest::ToolRun& run, const std::string& want, std::string* seen = nullptr) {
    while (auto l = run.line()) {
      if (seen) *seen += *l + "\n";
      if (*l == want) return true;
    }
    return false;
  }
  std::vector<std::vector<std::string>> log_lines(const char* name) { return machinelogs::log_lines(state(name)); }
  // Process-log records of one kind whose program ends with `name`.
  std::vector<std::vector<std::string>> records(const std::string& kind, const std::string& name) {
    std::vector<std::vector<std::string>> out;
    for (auto& f : log_lines("processes.log"))
      if (f.size() == 7 && f[1] == kind && f[4].size() >= name.size() &&
          plat::name_equal(std::string_view(f[4]).substr(f[4].size() - name.size()), name))
        out.push_back(f);
    return out;
  }
  // Waits until `n` records of a kind exist.
  bool wait_records(const std::string& kind, const std::string& name, size_t n, int ms = zeltest::patience_ms()) {
    return zeltest::eventually([&] { return records(kind, name).size() >= n; }, std::chrono::milliseconds(ms),
                               std::chrono::milliseconds(20));
  }
};

}  // namespace devsimtest
