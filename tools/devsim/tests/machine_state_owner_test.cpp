// A machine's state (".machine" and everything below it) is changed by the
// machine's owner alone, whatever the umask of the programs at work, and
// what root makes there for a user's machine is that user's.
//
// The real programs make it, started as a user's shell starts them:
// `devsim create` (its installer registers the load set: the registry, the
// named objects, the process log), `devreg set`, `devsim hold` (a hold
// record), winsample (a window's record and endpoint) -- as user 1000 under
// `umask 000`, then as root on user 1000's machine. stat reads the result;
// nobody (65534) tries to remove and replace the registry's files; devreg
// and devctl, run as the user, read the registry and list the windows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "other_user.h"
#include "zeltest/tool_run.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

const OtherUser kRoot{0, 0, {}};

class MachineStateOwner : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the machine is user 1000's, and root's programs use it too";
    ::chmod(root_.c_str(), 0711);
    machine_ = root_ / "hh";
  }

  // `command` run by /bin/sh as `user` (ZELCE_ROOT the machine, windows
  // offscreen): its exit code, and what it said in `said`.
  int Sh(const OtherUser& user, const std::string& command, std::string* said = nullptr) {
    ToolRun run("/usr/bin/setpriv", Words(user, command), true);
    std::string all;
    while (auto l = run.line()) all += *l + "\n";
    if (said) *said = all;
    return run.wait().value_or(-1);
  }
  std::vector<std::string> Words(const OtherUser& user, const std::string& command) const {
    std::vector<std::string> w = user.setpriv();
    w.insert(w.end(), {"/usr/bin/env", "ZELCE_ROOT=" + machine_.string(), "QT_QPA_PLATFORM=offscreen", "/bin/sh",
                       "-c", command});
    return std::vector<std::string>(w.begin() + 1, w.end());
  }

  // A window of winsample's, run as `user` under `mask`, as listed by
  // devctl run as the machine's owner.
  struct Sample {
    std::unique_ptr<ToolRun> run;
    bool listed = false;
  };
  Sample StartSample(const OtherUser& user, const char* mask, const char* title) {
    Sample s;
    s.run = std::make_unique<ToolRun>(
        "/usr/bin/setpriv",
        Words(user, std::string("umask ") + mask + " && exec '" + Env("ZEL_WINSAMPLE") + "' /seconds " +
                        patience_seconds_text() + " /title " + title),
        true);
    s.listed = eventually([&] {
      std::string said;
      Sh(kUser1000, "exec '" + Env("ZEL_DEVCTL") + "' windows", &said);
      return said.find(std::string("\"") + title + "\"") != std::string::npos;
    });
    return s;
  }

  // Every entry below ".machine" that another user could change (a group
  // or others' write bit; the named-object table is its group's by design)
  // or that is not `owner`'s, with its mode and owner.
  std::string Offenders(uid_t owner) const {
    std::string out;
    const fs::path state = machine_ / ".machine";
    std::vector<fs::path> all{state};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(state, ec), end; !ec && it != end; it.increment(ec)) all.push_back(it->path());
    for (const fs::path& p : all) {
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0) continue;
      const mode_t others = p.filename() == "named-objects" ? S_IWOTH : (S_IWGRP | S_IWOTH);
      if ((st.st_mode & others) || st.st_uid != owner) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        out += p.lexically_relative(machine_).string() + " " + mode + " " + std::to_string(st.st_uid) + "\n";
      }
    }
    return out;
  }

  fs::path machine_;
};

// User 1000 makes and uses its machine from a shell whose umask is 000: no
// folder or file of the machine's state may be changed by another user;
// nobody can neither remove the registry's WAL nor put an index of its own
// beside it, and the user's value stays.
TEST_F(MachineStateOwner, UnderUmask000TheStateIsTheOwnersAlone) {
  fs::create_directories(machine_);
  ASSERT_EQ(::chown(machine_.c_str(), 1000, 1000), 0);
  std::string said;
  ASSERT_EQ(Sh(kUser1000, "umask 000 && exec '" + Env("DEVSIM") + "' create '" + machine_.string() + "'", &said), 0)
      << said;
  const std::string key = "HKLM\\Software\\Brevann\\Check";
  ASSERT_EQ(Sh(kUser1000, "umask 000 && exec '" + Env("DEVREG") + "' set '" + key + "' Value sz kept", &said), 0)
      << said;
  ASSERT_EQ(Sh(kUser1000, "umask 000 && : > '" + (machine_ / "held.txt").string() + "' && exec '" + Env("DEVSIM") +
                              "' hold '\\held.txt' 1",
               &said),
            0)
      << said;
  Sample sample = StartSample(kUser1000, "000", "Umask Sample");
  ASSERT_TRUE(sample.listed) << "winsample's window was not listed";
  EXPECT_EQ(Offenders(1000), "");
  sample.run.reset();

  const fs::path wal = machine_ / ".machine" / "registry.db-wal";
  ASSERT_TRUE(fs::exists(wal));
  EXPECT_NE(kNobody.run([&] { return ::unlink(wal.c_str()) == 0 ? 0 : 1; }), 0) << "nobody removed the WAL";
  EXPECT_NE(kNobody.run([&] {
    write_text(machine_ / ".machine" / "registry.db-shm.nobody", "x");
    return fs::exists(machine_ / ".machine" / "registry.db-shm.nobody") ? 0 : 1;
  }), 0) << "nobody made a file in the machine's state";
  ASSERT_EQ(Sh(kUser1000, "exec '" + Env("DEVREG") + "' get '" + key + "' Value", &said), 0) << said;
  EXPECT_EQ(said, "kept\n");
}

// Root runs programs on user 1000's machine (its registry, a hold, a
// window); every folder and file they made below ".machine" is the user's,
// and the user's own window, started afterwards, is listed by devctl.
TEST_F(MachineStateOwner, WhatRootMakesOnAUsersMachineIsTheUsers) {
  fs::create_directories(machine_);
  ASSERT_EQ(::chown(machine_.c_str(), 1000, 1000), 0);
  std::string said;
  ASSERT_EQ(Sh(kRoot, "exec '" + Env("DEVREG") + "' set 'HKLM\\Software\\Brevann\\Check' Value sz root", &said), 0)
      << said;
  write_text(machine_ / "held.txt", "");
  ASSERT_EQ(Sh(kRoot, "exec '" + Env("DEVSIM") + "' hold '\\held.txt' 1", &said), 0) << said;
  {
    Sample roots = StartSample(kRoot, "022", "Root Sample");
    ASSERT_TRUE(roots.listed) << "root's window was not listed";
    EXPECT_EQ(Offenders(1000), "");
  }
  EXPECT_EQ(Offenders(1000), "");
  Sample users = StartSample(kUser1000, "022", "User Sample");
  EXPECT_TRUE(users.listed) << "the user's window is not listed on its own machine";
  EXPECT_EQ(Offenders(1000), "");
}

}  // namespace
