// Test support for the installer: a machine whose flash folder holds a load
// set, kindler.exe run on it, and what the run did read back from the
// process log, the box log and fakeemu's log. The loader is fakeemu under
// the name DovaClient.exe, so its runs show in fakeemu's log.
#pragma once
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <thread>

#include "loader_fixture.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/registry.h"

namespace loadertest {

using plat::HKEY_LOCAL_MACHINE;

inline constexpr const char* kVelmar = "Software\\Brevann\\ZELCE\\Velmar";
inline constexpr const char* kServers = "Software\\Brevann\\ZELCE\\ZELServers";
inline constexpr const char* kProg = "\\Program Files\\Brevann\\ZELCE\\";

class Installer : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    script("0 0 0 0");
    // The load set in the flash folder.
    // kindler.exe of the load set is only copied (the test runs the built
    // one), so a small stand-in keeps the copies quick.
    flash("kindler.exe", "kindler\n");
    install_program(flash_dir() / "DovaClient.exe");
    install_program(flash_dir() / "regsvrce.exe", (fs::path(env("ZEL_DEVICE_DIR")) / "regsvrce.exe").string());
    flash("corvala.txt", corvala("5250", "Startup=1;"));
    flash("u_msgs.txt", "LANG english\r\n");
    flash("tnvt.cf", "new\r\n");
    // The device's own programs.
    install_program(root_ / "Windows" / "regmerge.exe", env("REGMERGE"));
    answer("Dova Client", "*", "NO");
  }
  void flash(const std::string& name, const std::string& text) { zeltest::write_text(flash_dir() / name, text); }
  // A device that has been installed once: the program folder has the
  // catalogue and an old tnvt.cf, the installer sits in the start-up folder.
  void installed_before() {
    zeltest::write_text(prog_dir() / "u_msgs.txt", "LANG english\r\n");
    zeltest::write_text(prog_dir() / "tnvt.cf", "old\r\n");
    zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250", "Startup=1;"));
    zeltest::write_text(root_ / "Windows" / "Startup" / "kindler.exe", "kindler\n");
    install_program(prog_dir() / "DovaClient.exe");
  }
  // Runs the installer (where it runs from does not matter to it), expecting
  // the exit code `code`; waits for the loader it started to end. What it
  // said (standard output and error) is in said_.
  void kindler(const std::string& cmdline, int code = 0) {
    std::vector<std::string> args;
    if (!cmdline.empty()) args.push_back(cmdline);
    zeltest::ToolRun run(env("KINDLER"), args, true);
    std::string out;
    while (auto l = run.line()) out += *l + "\n";
    said_ = out;
    ASSERT_EQ(run.wait().value_or(-1), code) << out;
    if (!starts_of("DovaClient.exe").empty())
      zeltest::eventually([&] { return emulator_runs().size() >= starts_of("DovaClient.exe").size(); });
  }
  // The command lines the loader was started with.
  std::vector<std::string> loader_starts() {
    std::vector<std::string> out;
    for (auto& r : starts_of("DovaClient.exe")) out.push_back(r.detail);
    return out;
  }
  std::vector<std::string> registrations() {
    std::vector<std::string> out;
    for (auto& r : starts_of("regsvrce.exe")) out.push_back(r.detail);
    return out;
  }
  std::string said_;
  bool asked_reboot() {
    for (auto& b : boxes())
      if (b.rfind("Dova Client\tDevice must be reset", 0) == 0) return true;
    return false;
  }
};

}  // namespace loadertest
