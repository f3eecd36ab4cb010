// The registry holds secrets (password hashes), so its files are private:
// the database, SQLite's WAL and index and the writers' queue are made 0600
// whatever the umask of the program that makes them (strace, watching
// devreg, reads the bits each file is made with, before anything could
// narrow them), a store found with
// wider bits is narrowed by the next program that opens it, and a root-run tool on a user's machine
// leaves the machine's state folder and every file of the store to that
// user, who goes on using it. devreg, the real tool, makes every change, as
// a user's shell starts it (its umask, its user); stat reads the result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "other_user.h"
#include "under_strace.h"
#include "zeltest/tool_run.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

const char* const kStoreFiles[] = {"registry.db", "registry.db-wal", "registry.db-shm", "registry-writers"};

class RegistryFiles : public MachineTest {
 protected:
  // devreg --machine `machine` ARGS, started by a shell with `mask` as the
  // given user (the test's own when none); its exit code and output.
  // With `trace`, strace records the calls that make files into it.
  static std::pair<int, std::string> Devreg(const fs::path& machine, const char* mask,
                                            const std::vector<std::string>& args, const OtherUser* user = nullptr,
                                            const fs::path& trace = {}) {
    std::vector<std::string> words;
    if (user) words = user->setpriv();
    words.insert(words.end(), {"/bin/sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$@\""});
    if (!trace.empty())
      for (const std::string& w : under_strace({"-f", "-o", trace.string(), "-e", "trace=open,openat,creat"}))
        words.push_back(w);
    words.insert(words.end(), {std::getenv("DEVREG"), "--machine", machine.string()});
    words.insert(words.end(), args.begin(), args.end());
    const std::string prog = user ? "/usr/bin/setpriv" : "/bin/sh";
    ToolRun run(prog, std::vector<std::string>(words.begin() + 1, words.end()), true);
    std::string out;
    while (auto l = run.line()) out += *l + "\n";
    return {run.wait().value_or(-1), out};
  }
  // "uid mode" of each file of the store, or "missing".
  static std::string Files(const fs::path& machine) {
    std::string out;
    for (const char* name : kStoreFiles) {
      struct stat st;
      const fs::path p = machine / ".machine" / name;
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u);
      out += std::string(name) + (::stat(p.c_str(), &st) == 0 ? " " + std::to_string(st.st_uid) + " " + mode
                                                                : std::string(" missing")) + "\n";
    }
    return out;
  }
  // The bits each file of the store was made with, as strace saw the
  // calls that made them ("NAME MODE" a line, in the order made).
  static std::string MadeWith(const fs::path& trace) {
    std::string out;
    std::istringstream in(read_text(trace));
    for (std::string line; std::getline(in, line);) {
      const size_t name = line.find("/.machine/registry");
      if (name == std::string::npos || line.find("O_CREAT") == std::string::npos) continue;
      const size_t end = line.find('"', name);
      const size_t mode = line.rfind(", 0");
      if (end == std::string::npos || mode == std::string::npos) continue;
      out += line.substr(name + 10, end - name - 10) + " " + line.substr(mode + 2, line.find(')', mode) - mode - 2) + "\n";
    }
    return out;
  }
  static std::string Expected(uid_t owner) {
    std::string out;
    for (const char* name : kStoreFiles) out += std::string(name) + " " + std::to_string(owner) + " 0600\n";
    return out;
  }
};

// A store made under any umask has no group or other bits on any file; one
// whose files were made wider (as before they were private) is narrowed by
// the next program that opens it, even one that only reads.
TEST_F(RegistryFiles, AreTheOwnersAloneWhateverTheUmask) {
  for (const char* mask : {"022", "002", "000"}) {
    SCOPED_TRACE(std::string("umask ") + mask);
    const fs::path machine = root_ / (std::string("umask-") + mask);
    fs::create_directories(machine);
    const bool traced = ::access(kStrace, X_OK) == 0;
    const fs::path trace = root_ / (std::string("calls-") + mask);
    const auto set = Devreg(machine, mask, {"set", "HKLM\\Software\\Brevann\\kilnor", "Drive1", "sz", "hash"},
                            nullptr, traced ? trace : fs::path());
    ASSERT_EQ(set.first, 0) << set.second;
    EXPECT_EQ(Files(machine), Expected(::geteuid()));
    if (traced) {
      // Every file of the store made 0600 from the start (its name while
      // it is built, then SQLite's files beside it, then the queue).
      const std::string made = MadeWith(trace);
      EXPECT_NE(made, "");
      std::istringstream lines(made);
      for (std::string l; std::getline(lines, l);) EXPECT_EQ(l.substr(l.rfind(' ') + 1), "0600") << l;
      for (const char* name : {"registry.db-wal ", "registry.db-shm ", "registry-writers "})
        EXPECT_NE(made.find(name), std::string::npos) << name << " not made, or not seen: " << made;
    }
    for (const char* name : kStoreFiles) ::chmod((machine / ".machine" / name).c_str(), 0644);
    const auto get = Devreg(machine, mask, {"get", "HKLM\\Software\\Brevann\\kilnor", "Drive1"});
    ASSERT_EQ(get.first, 0) << get.second;
    EXPECT_EQ(get.second, "hash\n");
    EXPECT_EQ(Files(machine), Expected(::geteuid()));
  }
}

// Root runs devreg on user 1000's machine first (the state folder and the
// store are made by root), then the user, then root again: every file
// stays the user's and private, and each of them reads what the other
// wrote.
TEST_F(RegistryFiles, ARootToolLeavesAUsersMachineToTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the machine belongs to user 1000, and root's tool writes to it";
  ::chmod(root_.c_str(), 0711);
  const fs::path machine = root_ / "users";
  fs::create_directories(machine);
  ASSERT_EQ(::chown(machine.c_str(), 1000, 1000), 0);
  const std::string key = "HKLM\\Software\\Brevann\\kilnor";
  auto by_root = Devreg(machine, "022", {"set", key, "Drive1", "sz", "root's"});
  ASSERT_EQ(by_root.first, 0) << by_root.second;
  struct stat st;
  ASSERT_EQ(::stat((machine / ".machine").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1000u) << "the state folder";
  for (const std::string& n : plat::list_dir(machine / ".machine")) {
    ASSERT_EQ(::stat((machine / ".machine" / n).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u) << n;
  }
  EXPECT_EQ(Files(machine), Expected(1000));
  const auto by_user = Devreg(machine, "022", {"set", key, "Drive2", "sz", "user's"}, &kUser1000);
  ASSERT_EQ(by_user.first, 0) << by_user.second;
  EXPECT_EQ(Devreg(machine, "022", {"get", key, "Drive1"}, &kUser1000).second, "root's\n");
  by_root = Devreg(machine, "022", {"set", key, "Drive1", "sz", "root's again"});
  ASSERT_EQ(by_root.first, 0) << by_root.second;
  EXPECT_EQ(Devreg(machine, "022", {"get", key, "Drive2"}).second, "user's\n");
  EXPECT_EQ(Devreg(machine, "022", {"get", key, "Drive1"}, &kUser1000).second, "root's again\n");
  EXPECT_EQ(Files(machine), Expected(1000));
}

}  // namespace
