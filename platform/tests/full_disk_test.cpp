// A full disk: the test mounts a small tmpfs in a mount namespace of its
// own (so it needs root), fills it, and checks that named objects and the
// registry report ERROR_DISK_FULL instead of dying of SIGBUS or leaving an
// empty store behind, that what was written before stays readable (also by
// a process started afterwards), and that writes work again once there is
// room.
//
// The work runs in a child of fork (the namespace is the child's); the
// child reports each check that failed on a pipe.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zeltest/small_tmpfs.h>
#include <zeltest/tool_run.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "platform/named.h"
#include "platform/registry.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

// devreg on `machine`: exit code and output (errors included).
int devreg(const fs::path& machine, std::vector<std::string> a, std::string* out = nullptr) {
  a.insert(a.begin(), {"--machine", machine.string()});
  zeltest::ToolRun t(std::getenv("DEVREG"), a, true);
  std::string all;
  while (auto l = t.line()) all += *l + "\n";
  if (out) *out = all;
  return t.wait().value_or(-1);
}

// The body of the child. Returns the checks that failed, one per line.
std::string full_disk_checks(const fs::path& mnt) {
  std::string failed;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) failed += what + "\n";
  };
  const fs::path a = mnt / "a", b = mnt / "b";
  const std::string key = "HKLM\\Software\\Before";

  // Written while there is room; the second value by a process of its own.
  set_machine_root(a);
  check(reg::set_string(HKEY_LOCAL_MACHINE, "Software\\Before", "name", "kept"), "write before the disk filled");
  check(devreg(a, {"set", key, "count", "dword", "7"}) == 0, "devreg set before the disk filled");
  HANDLE early = CreateEventA(nullptr, 1, 0, "Early");
  check(early != nullptr, "event made before the disk filled");

  check(zeltest::fill_up(mnt / "filler"), "the tmpfs did not fill");

  // Registry: a write is refused as a full disk; what was there stays.
  std::vector<uint8_t> big(256 * 1024, 0x5A);
  check(!reg::set_binary(HKEY_LOCAL_MACHINE, "Software\\Before", "big", big), "a write on a full disk succeeded");
  check(GetLastError() == static_cast<DWORD>(ERROR_DISK_FULL),
        "write on a full disk: error " + std::to_string(GetLastError()) + ", want ERROR_DISK_FULL");
  // The cause is the system's.
  const std::string no_space = std::strerror(ENOSPC);
  check(reg::cause_text(ERROR_DISK_FULL, reg::last_cause()) == no_space,
        "write on a full disk: cause \"" + reg::last_cause().message() + "\"");
  check(reg::get_string(HKEY_LOCAL_MACHINE, "Software\\Before", "name") == "kept", "earlier value lost");
  std::string out;
  check(devreg(a, {"get", key, "count"}, &out) == 0 && out == "7\n", "a new process cannot read: " + out);
  int rc = devreg(a, {"set", key, "other", "sz", std::string(100000, 'o')}, &out);
  check(rc == 2 && out.find("disk full") != std::string::npos, "devreg set on a full disk: " + out);

  // Named objects: the old one works, a new machine's table is refused.
  check(early && SetEvent(early) && WaitForSingleObject(early, 0) == WAIT_OBJECT_0, "earlier event broken");
  set_machine_root(b);
  HANDLE fresh = CreateEventA(nullptr, 1, 0, "Fresh");
  check(fresh == nullptr, "an event was made on a full disk");
  check(GetLastError() == static_cast<DWORD>(ERROR_DISK_FULL),
        "event on a full disk: error " + std::to_string(GetLastError()) + ", want ERROR_DISK_FULL");

  // A store that cannot be made leaves nothing behind.
  check(!reg::set_string(HKEY_LOCAL_MACHINE, "Software\\New", "x", "y"), "a store was made on a full disk");
  check(GetLastError() == static_cast<DWORD>(ERROR_DISK_FULL),
        "new store on a full disk: error " + std::to_string(GetLastError()) + ", want ERROR_DISK_FULL");
  check(reg::cause_text(ERROR_DISK_FULL, reg::last_cause()) == no_space,
        "new store on a full disk: cause \"" + reg::last_cause().message() + "\"");
  check(devreg(b, {"set", "HKLM\\Software\\New", "x", "sz", "y"}, &out) == 2, "devreg made a store: " + out);
  for (const auto& e : fs::directory_iterator(b / ".machine"))
    check(e.path().filename().string().rfind("registry.db", 0) != 0, "left behind: " + e.path().string());

  // Room again: writes work.
  fs::remove(mnt / "filler");
  set_machine_root(a);
  check(reg::set_binary(HKEY_LOCAL_MACHINE, "Software\\Before", "big", big), "write after room was made");
  check(reg::get_binary(HKEY_LOCAL_MACHINE, "Software\\Before", "big") == big, "value written after room was made");
  set_machine_root(b);
  fresh = CreateEventA(nullptr, 1, 0, "Fresh");
  check(fresh != nullptr && GetLastError() == 0, "event after room was made");
  return failed;
}

TEST(FullDisk, IsAnErrorAndEarlierDataStaysReadable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs in a mount namespace of its own";
  fs::path mnt = zeltest::make_temp_dir("fulldisk");
  const zeltest::TmpfsRun run = zeltest::on_small_tmpfs(mnt, "2m", full_disk_checks);
  std::error_code ec;
  fs::remove_all(mnt, ec);
  if (!run.mounted) GTEST_SKIP() << run.message;
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.message, "");
}

}  // namespace
