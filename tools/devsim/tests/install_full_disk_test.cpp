// A delivery onto a flash that fills up: `devsim create` on a small tmpfs
// that holds the load set once (devsim's own copy into the flash folder) but
// not twice (the installer's copies into the program folder). The
// installer's copies fail with ENOSPC; the installer names the file and the
// cause and ends with exit code 1; devsim names that cause in its own
// refusal, shows the machine's process log before it removes the machine
// with it, and points at no file it removed.
//
// The tmpfs is mounted in a mount namespace of a child of fork
// (zeltest/small_tmpfs.h), which needs root. Its size comes from the staged
// load set, so that the normal and the sanitizer build (whose programs are
// larger) both run out in the installer.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zeltest/small_tmpfs.h>
#include <zeltest/tool_run.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace fs = std::filesystem;

namespace {

// The parts `devsim create --emulation 5250` copies into the flash folder.
constexpr const char* kLoadSet[] = {"kindler.exe", "DovaClient.exe", "ZELCE5250.exe", "regsvrce.exe",
                                    "regmerge.exe", "fennick.dll",   "ZELConsole.dll", "pexlib.dll",
                                    "brisken.dll",  "norrup.dll",    "u_msgs.txt"};

std::uintmax_t LoadSetBytes(const fs::path& device) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const char* part : kLoadSet) {
    const auto n = fs::file_size(device / part, ec);
    if (!ec) total += n;
  }
  return total;
}

TEST(DevsimCreate, OnAFlashThatFillsNamesTheCauseAndNothingItRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs in a mount namespace of its own needs root";
  const fs::path device = std::getenv("ZEL_DEVICE_DIR");
  const std::uintmax_t load_set = LoadSetBytes(device);
  ASSERT_GT(load_set, 0u) << "no staged load set in " << device;
  // Room for the load set once and a half, and for the machine's small
  // files (its registry, logs, the identity and configuration).
  const std::string size = std::to_string((load_set + load_set / 2) / 1024 + 512) + "k";
  const fs::path mnt = zeltest::make_temp_dir("install-full");
  const zeltest::TmpfsRun run = zeltest::on_small_tmpfs(mnt, size.c_str(), [&](const fs::path& at) {
    const fs::path machine = at / "hh1";
    zeltest::ToolRun devsim(std::getenv("DEVSIM"), {"create", machine.string(), "--emulation", "5250", "--thick"},
                            true);
    std::string said;
    while (auto l = devsim.line()) said += *l + "\n";
    const int code = devsim.wait().value_or(-1);
    std::string failed;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failed += what + "\n";
    };
    auto says = [&](const std::string& text) { return said.find(text) != std::string::npos; };
    const std::string no_space = std::make_error_code(std::errc::no_space_on_device).message();
    check(code == 1, "devsim create ended with exit code " + std::to_string(code) + ", not 1");
    check(says("kindler: cannot copy \\Program Files\\Brevann\\ZELCE\\Install\\"),
          "the installer named no copy that failed");
    check(says("devsim: the installer (kindler.exe /install) ended with exit code 1\n"),
          "the installer did not end as failed");
    check(says("devsim: the installer did not install the load set and register the servers: kindler: cannot copy "),
          "devsim's refusal does not name the installer's failure");
    check(says(": " + no_space + "\n"), "the cause \"" + no_space + "\" is not named");
    check(says("the machine's process log, removed with the machine, ended with:\n") &&
              says("\tstart\t") && says("kindler.exe"),
          "the process log's last lines are not shown");
    check(!says("see ") && !says((machine / ".machine").string() + "/"),
          "devsim points at a file it removed");
    check(!fs::exists(machine), "the machine was left");
    return failed.empty() ? failed : failed + "devsim said:\n" + said;
  });
  std::error_code ec;
  fs::remove_all(mnt, ec);
  if (!run.mounted) GTEST_SKIP() << run.message;
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.message, "") << "on a tmpfs of " << size;
}

}  // namespace
