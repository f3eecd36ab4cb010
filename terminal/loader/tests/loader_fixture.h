// Test support for the loader, the installer and the load-configuration
// dialog: a machine folder per test with the device's folders, fakeemu
// installed under device program names, its script and run log, the
// process log read back as records, and answers for message boxes.
#pragma once
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "machine_logs.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace loadertest {

namespace fs = std::filesystem;

using machinelogs::env;
using machinelogs::log_lines;
using machinelogs::split;

// One line of the process log.
struct ProcRecord {
  std::string kind, pid, parent, program, detail, folder;
};

class LoaderTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(prog_dir());
    fs::create_directories(flash_dir());
    fs::create_directories(root_ / "Windows" / "Startup");
    plat::clock::set_scale(50);
    ::setenv("ZELCE_TIME_SCALE", "50", 1);
    ::setenv("ZELCE_ANSWERS", (root_ / "answers.txt").c_str(), 1);
    zeltest::write_text(root_ / "answers.txt", "");
  }
  void TearDown() override {
    plat::clock::set_scale(1);
    ::unsetenv("ZELCE_TIME_SCALE");
    ::unsetenv("ZELCE_ANSWERS");
    MachineTest::TearDown();
  }

  fs::path flash_dir() const { return prog_dir() / "Install"; }
  fs::path state(const char* name) const { return root_ / ".machine" / name; }

  // corvala.txt: the four identity lines and key lines.
  static std::string corvala(const std::string& emulation, const std::string& keys = "Startup=1;",
                             const std::string& maker = "Brevann", const std::string& model = "Demo") {
    return maker + "\r\n" + model + "\r\nLoopback\r\n" + emulation + "\r\n" + keys + "\r\n";
  }
  // fakeemu (or another built program) under a device name.
  void install_program(const fs::path& to, const std::string& built = env("FAKEEMU")) {
    fs::create_directories(to.parent_path());
    std::error_code ec;
    ASSERT_TRUE(plat::copy_file(built, to, ec)) << to << ": " << ec.message();
  }
  // The stand-in radio (and scanner) server, installed and registered as
  // the installer does, so that the loader reads a MAC address.
  void install_radio() {
    install_program(prog_dir() / "stubdev.dll", env("ZEL_STUBDEV"));
    zeltest::ToolRun reg((fs::path(env("ZEL_DEVICE_DIR")) / "regsvrce.exe").string(),
                         {" /s \\Program Files\\Brevann\\ZELCE\\stubdev.dll"});
    ASSERT_EQ(reg.wait().value_or(-1), 0);
  }
  void script(const std::string& words) { zeltest::write_text(state("fakeemu"), words + "\n"); }
  void answer(const std::string& caption, const std::string& text, const std::string& button) {
    std::string old = zeltest::read_text(root_ / "answers.txt");
    zeltest::write_text(root_ / "answers.txt", old + caption + "\t" + text + "\t" + button + "\n");
  }

  // fakeemu's runs: one "name<TAB>command line<TAB>held|free<TAB>code" each.
  std::vector<std::vector<std::string>> emulator_runs() { return log_lines(state("fakeemu.log")); }
  std::vector<ProcRecord> processes() {
    std::vector<ProcRecord> out;
    for (auto& f : log_lines(state("processes.log")))
      if (f.size() == 7) out.push_back({f[1], f[2], f[3], f[4], f[5], f[6]});
    return out;
  }
  // The starts of a program (its device path ends with `name`).
  std::vector<ProcRecord> starts_of(const std::string& name) {
    std::vector<ProcRecord> out;
    for (auto& r : processes())
      if (r.kind == "start" && r.program.size() >= name.size() &&
          plat::name_equal(std::string_view(r.program).substr(r.program.size() - name.size()), name))
        out.push_back(r);
    return out;
  }
  // Box log lines "caption<TAB>text<TAB>answer".
  std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (auto& f : log_lines(state("boxes.log")))
      if (f.size() >= 8) out.push_back(f[3] + "\t" + f[4] + "\t" + f[6]);
    return out;
  }

  // Runs a device program of the machine, waiting at most `ms`; its exit
  // code (-1 when it did not end). Its output goes to `out`.
  int run_device(const std::string& device_path, const std::string& cmdline, std::string* out = nullptr,
                 int ms = zeltest::patience_ms()) {
    std::error_code ec;
    auto host = plat::map_path(device_path, ec);
    if (!host) return -1;
    std::vector<std::string> args;
    if (!cmdline.empty()) args.push_back(cmdline);
    zeltest::ToolRun run(host->string(), args, true);
    std::string text;
    while (auto l = run.line(ms)) text += *l + "\n";
    if (out) *out = text;
    return run.wait(ms).value_or(-1);
  }
};

}  // namespace loadertest
