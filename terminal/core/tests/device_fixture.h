// Test support for the emulator's end-to-end tests: a machine folder made
// into a simulated device — the terminal and console servers and the
// stand-in scanner and radio copied into the program folder and registered
// with regsvrce.exe, as the installer does, and the message catalogue in
// place — and devctl on that machine to type and to read the screen.
#pragma once
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace zeltest {

// An environment variable, empty when unset.
inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A program on PATH, or empty.
inline std::string on_path(const std::string& name) {
  std::istringstream dirs(env("PATH"));
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0)
      return (std::filesystem::path(dir) / name).string();
  return "";
}

class DeviceTest : public MachineTest {
 protected:
  // Installs the device; skips the test when the servers are not built.
  // Callers return from SetUp when IsSkipped() or HasFatalFailure().
  void install_device() {
    namespace fs = std::filesystem;
    const fs::path dev = env("ZEL_DEVICE_DIR");
    if (!fs::exists(dev / "ZELConsole.dll") || !fs::exists(dev / "fennick.dll"))
      GTEST_SKIP() << "the console and terminal servers (ZELConsole.dll, fennick.dll) are not built";
    std::error_code ec;
    fs::create_directories(prog_dir(), ec);
    for (const char* lib : {"fennick.dll", "ZELConsole.dll", "stubdev.dll"}) {
      fs::path from = std::string(lib) == "stubdev.dll" ? fs::path(env("ZEL_STUBDEV")) : dev / lib;
      ASSERT_TRUE(plat::copy_file(from, prog_dir() / lib, ec)) << lib << ": " << ec.message();
      auto p = plat::Process::start(dev / "regsvrce.exe", std::string(" /s \\Program Files\\Brevann\\ZELCE\\") + lib, ec);
      ASSERT_TRUE(p);
      ASSERT_EQ(p->wait_for(zeltest::patience_ms()).value_or(-1), 0) << lib;
    }
    ASSERT_TRUE(plat::copy_file(fs::path(env("ZEL_SOURCE_DIR")) / "terminal/core/data/u_msgs.txt",
                                prog_dir() / "u_msgs.txt", ec));
  }

  // A 5250 hand-held with the 16 x 20 screen: the device, its identity
  // (corvala.txt) and, when given, tnvt.cf. Callers return from SetUp when
  // IsSkipped() or HasFatalFailure().
  void install_5250_device(const std::string& tnvt = {}) {
    install_device();
    if (IsSkipped() || HasFatalFailure()) return;
    write_text(prog_dir() / "corvala.txt", "Brevann\r\nTestModel\r\nTestRadio\r\n5250\r\nStartup=1;\r\n");
    if (!tnvt.empty()) write_text(prog_dir() / "tnvt.cf", tnvt);
    small_screen();
  }

  // Runs devctl on this machine: its output, and its exit code in `rc`.
  std::string devctl(const std::vector<std::string>& args, int* rc = nullptr) {
    std::vector<std::string> all = {"--machine", root_.string()};
    all.insert(all.end(), args.begin(), args.end());
    ToolRun run(env("ZEL_DEVCTL"), all);
    std::string out;
    while (auto l = run.line()) out += *l + "\n";
    int code = run.wait().value_or(-1);
    if (rc) *rc = code;
    return out;
  }
  // Polls the screen until `pred` holds; the last screen either way.
  template <class Pred>
  std::string poll_screen(Pred pred, int ms = zeltest::patience_ms()) {
    std::string screen;
    zeltest::eventually([&] {
      int rc = 0;
      screen = devctl({"screen"}, &rc);
      return rc == 0 && pred(screen);
    }, std::chrono::milliseconds(ms), std::chrono::milliseconds(150));
    return screen;
  }
  // Polls the screen until it shows `text`; a test failure, with the screen
  // and failure_context(), when it never does.
  std::string wait_screen(const std::string& text, int ms = zeltest::patience_ms()) {
    std::string s = poll_screen([&](const std::string& sc) { return sc.find(text) != std::string::npos; }, ms);
    if (s.find(text) == std::string::npos)
      ADD_FAILURE() << "screen never showed \"" << text << "\":\n" << s << failure_context();
    return s;
  }
  // More to show when a screen never comes (a test's program output).
  virtual std::string failure_context() { return {}; }

  // The simulated device's screen: 140 x 256 pixels in 7 x 16 cells, that
  // is 16 rows of 20 columns.
  void small_screen() {
    std::error_code ec;
    std::filesystem::create_directories(root_ / ".machine", ec);
    write_text(root_ / ".machine" / "screen", "140x256\n");
  }
  // Starts host5250 on one of its scenarios (with its trace when `trace` is
  // given) and names its port in velmar.srv.
  void start_host5250(const std::string& scenario, const std::filesystem::path& trace = {}) {
    std::vector<std::string> args = {"--port", "0", "--once", "--timeout", zeltest::patience_text(), "--accept-timeout", zeltest::patience_text()};
    if (!trace.empty()) args.insert(args.end(), {"--trace", trace.string()});
    args.push_back((std::filesystem::path(env("HOST5250_SCENARIOS")) / scenario).string());
    host_ = std::make_unique<ToolRun>(env("HOST5250"), args, true);
    auto first = host_->line();
    ASSERT_TRUE(first);
    int port = 0;
    ASSERT_EQ(std::sscanf(first->c_str(), "listening on %d", &port), 1) << *first;
    write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(port) + ",host5250;\r\n");
  }
  // What host5250 printed since (its verdict and diff).
  std::string host_output() {
    std::string out;
    while (auto l = host_->line(2000)) out += *l + "\n";
    return out;
  }
  // Row `n` (from 1) of a `devctl screen` text.
  static std::string row(const std::string& screen, int n) {
    std::istringstream in(screen);
    std::string line;
    for (int i = 1; std::getline(in, line); ++i)
      if (i == n) return line;
    return "";
  }

  std::unique_ptr<ToolRun> host_;
};

}  // namespace zeltest
