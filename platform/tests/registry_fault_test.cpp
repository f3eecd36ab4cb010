// The registry store when it cannot answer: the read helpers tell a value
// that is not there from a store that failed, and their callers pass the
// failure on; a busy store is ERROR_BUSY, never a write error; a new
// process reads while another holds the write lock; processes that make
// the store at once all find it whole; a write past the file-size limit
// names its cause. The other program holding locks on the file is SQLite
// itself (store_locker).
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "platform/com.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/sip.h"

using namespace plat;
using zeltest::ToolRun;

namespace {

class RegistryFaultTest : public zeltest::MachineTest {
 protected:
  void TearDown() override {
    unsetenv("ZEL_REG_BUSY_MS");
    MachineTest::TearDown();
  }
  std::string db() const { return (root_ / ".machine" / "registry.db").string(); }
  // devreg on this machine: exit code, output and errors in `out`.
  int devreg(std::vector<std::string> a, std::string* out = nullptr) {
    a.insert(a.begin(), {"--machine", root_.string()});
    ToolRun t(std::getenv("DEVREG"), a, true);
    std::string all;
    while (auto l = t.line()) all += *l + "\n";
    if (out) *out = all;
    return t.wait().value_or(-1);
  }
  std::unique_ptr<ToolRun> lock_store(const char* how) {
    auto t = std::make_unique<ToolRun>(std::getenv("ZEL_STORE_LOCKER"), std::vector<std::string>{db(), how});
    EXPECT_EQ(t->line(), "locked");
    return t;
  }
};

TEST_F(RegistryFaultTest, ReadsTellMissingFromAStoreThatCannotAnswer) {
  ASSERT_TRUE(reg::set_dword(HKEY_LOCAL_MACHINE, "Software\\X", "n", 5));
  auto missing = reg::get_string(HKEY_LOCAL_MACHINE, "Software\\X", "nope");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.status(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.failed());
  auto typed = reg::get_string(HKEY_LOCAL_MACHINE, "Software\\X", "n");
  EXPECT_EQ(typed.status(), ERROR_DATATYPE_MISMATCH);
  EXPECT_FALSE(typed.failed());
  auto none = reg::subkeys(HKEY_LOCAL_MACHINE, "Software\\Nope");
  EXPECT_EQ(none.status(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(none.failed());
  EXPECT_FALSE(reg::key_exists(HKEY_LOCAL_MACHINE, "Software\\Nope"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A machine whose store file is no database.
  auto bad = zeltest::make_temp_dir("baddb");
  zeltest::write_text(bad / ".machine" / "registry.db", std::string(8192, 'x'));
  set_machine_root(bad);
  auto v = reg::get_dword(HKEY_LOCAL_MACHINE, "Software\\X", "n");
  EXPECT_FALSE(v);
  EXPECT_TRUE(v.failed());
  EXPECT_EQ(v.status(), ERROR_BADDB);
  EXPECT_TRUE(reg::values(HKEY_LOCAL_MACHINE, "Software").failed());
  EXPECT_FALSE(reg::key_exists(HKEY_LOCAL_MACHINE, "Software"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BADDB));
  EXPECT_FALSE(reg::set_dword(HKEY_LOCAL_MACHINE, "Software\\X", "n", 6));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BADDB));
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &k), ERROR_BADDB);

  // Their callers pass the failure on instead of "not registered".
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"fennick.Term.1", &clsid), REGDB_E_READREGDB);
  void* obj = nullptr;
  EXPECT_EQ(CoGetClassObject(IID_IUnknown, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, &obj), REGDB_E_READREGDB);
  EXPECT_TRUE(sip::input_methods().empty());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BADDB));
  EXPECT_EQ(registrar::run("HKCR\n{\n  NoRemove CLSID\n  {\n    ForceRemove {1} = s 'x'\n  }\n}\n", {}, false, nullptr),
            REGDB_E_READREGDB);
  std::string out;
  root_.swap(bad);
  EXPECT_EQ(devreg({"get", "HKLM\\Software\\X", "n"}, &out), 2);
  EXPECT_NE(out.find("store damaged"), std::string::npos) << out;
  root_.swap(bad);
  set_machine_root(root_);
  std::filesystem::remove_all(bad);
}

TEST_F(RegistryFaultTest, BusyStoreIsBusyNotAWriteError) {
  // The store is made by another process: an exclusive lock can only be
  // had while nobody has the file open, and this process keeps its
  // connections once they are open.
  setenv("ZEL_REG_BUSY_MS", "300", 1);
  ASSERT_EQ(devreg({"set", "HKLM\\Software\\X", "n", "dword", "5"}), 0);
  {
    auto locker = lock_store("exclusive");
    auto v = reg::get_dword(HKEY_LOCAL_MACHINE, "Software\\X", "n");
    EXPECT_EQ(v.status(), ERROR_BUSY);
    EXPECT_TRUE(v.failed()) << "a busy store is not a missing value";
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, KEY_READ, &k), ERROR_BUSY);
    EXPECT_FALSE(reg::set_dword(HKEY_LOCAL_MACHINE, "Software\\X", "n", 6));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    std::string out;
    EXPECT_EQ(devreg({"get", "HKLM\\Software\\X", "n"}, &out), 2);
    EXPECT_NE(out.find("store busy"), std::string::npos) << out;
  }
  EXPECT_EQ(reg::get_dword(HKEY_LOCAL_MACHINE, "Software\\X", "n"), 5u) << "the store answers once it is free";
}

// devreg run from a shell under a file-size limit (SIGXFSZ at its default;
// devreg sets it aside): a write that must grow the store's files fails,
// and the message names the system's cause beside the store's error number;
// what was there stays readable, and the value is not written.
TEST_F(RegistryFaultTest, AWritePastTheFileSizeLimitNamesItsCause) {
  ASSERT_EQ(devreg({"set", "HKCU\\Software\\X", "small", "sz", "kept"}), 0);
  ToolRun t("/bin/bash",
            {"-c", "ulimit -f 16 && exec \"$0\" \"$@\"", std::getenv("DEVREG"), "--machine", root_.string(), "set",
             "HKCU\\Software\\X", "big", "sz", std::string(40000, 'b')},
            true);
  std::string said;
  while (auto l = t.line()) said += *l + "\n";
  EXPECT_EQ(t.wait().value_or(-1), 2) << said;
  const std::string cause = ": " + std::make_error_code(std::errc::file_too_large).message() + ")\n";
  EXPECT_EQ(said.rfind("devreg: cannot write HKCU\\Software\\X: store error (error ", 0), 0u) << said;
  EXPECT_TRUE(said.size() > cause.size() && said.compare(said.size() - cause.size(), cause.size(), cause) == 0) << said;
  std::string out;
  EXPECT_EQ(devreg({"get", "HKCU\\Software\\X", "small"}, &out), 0);
  EXPECT_EQ(out, "kept\n");
  EXPECT_EQ(devreg({"get", "HKCU\\Software\\X", "big"}, &out), 1) << out;
}

// One number for each kind of failure, wherever in the store's use it
// strikes, and the system's cause every time: devreg, started by a shell,
// on a machine folder that a read-only mount covers (a real bind mount in
// a mount namespace of its own) with its store there or not yet, on a
// folder the user may not write, and under a file-size limit that bites
// while the store is opened (its index made anew) or while a value is
// written.
TEST_F(RegistryFaultTest, EachKindOfFailureHasOneNumberAndItsCause) {
  const std::string devreg = std::getenv("DEVREG");
  const bool root = ::geteuid() == 0;
  if (root) ::chmod(root_.c_str(), 0711);  // nobody reaches its machine folder below
  const std::string ro = "unshare -m --propagation private /bin/sh -c "
                         "'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"' ";
  const std::string key = "HKLM\\Software\\Causes";
  struct Row {
    const char* what;
    bool needs_root;
    bool store;           // the store made first
    bool fresh_index;     // its index removed, to be made anew
    std::string shell;    // the shell's words before devreg's (the machine folder is $M)
    std::vector<std::string> command;  // devreg's command
    std::string said;     // the end of what devreg says
  };
  const std::string denied = "access denied (error 5: ", too_large = "store error (error 1013: ";
  const Row rows[] = {
      {"a read-only mount, the store there", true, true, false, ro + "\"$M\" ", {"set", key, "v", "sz", "new"},
       denied + std::make_error_code(std::errc::read_only_file_system).message() + ")"},
      {"a read-only mount, no state folder yet", true, false, false, ro + "\"$M\" ", {"set", key, "v", "sz", "new"},
       denied + std::make_error_code(std::errc::read_only_file_system).message() + ")"},
      {"a folder the user may not write, no state folder yet", false, false, false,
       root ? "chown 65534 \"$M\" && chmod 0555 \"$M\" && setpriv --reuid=65534 --regid=65534 --clear-groups "
            : "chmod 0555 \"$M\" && ",
       {"set", key, "v", "sz", "new"}, denied + std::make_error_code(std::errc::permission_denied).message() + ")"},
      {"the size limit while the store is opened", false, true, true, "ulimit -S -f 8 && ", {"get", key, "v"},
       too_large + std::make_error_code(std::errc::file_too_large).message() + ")"},
      {"the size limit while a value is written", false, true, false, "ulimit -S -f 16 && ",
       {"set", key, "big", "sz", std::string(40000, 'b')},
       too_large + std::make_error_code(std::errc::file_too_large).message() + ")"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.needs_root && !root) continue;  // a mount needs root
    const fs::path machine = root_ / ("m" + std::to_string(n++));
    fs::create_directories(machine);
    if (r.store) {
      ToolRun made(devreg, {"--machine", machine.string(), "set", key, "v", "sz", "old"}, true);
      while (made.line()) {
      }
      ASSERT_EQ(made.wait(), 0);
    }
    if (r.fresh_index) fs::remove(machine / ".machine" / "registry.db-shm");
    std::vector<std::string> words = {"-c", "M=\"$1\" && shift && " + r.shell + "\"$@\"", "sh", machine.string(),
                                      devreg, "--machine", machine.string()};
    words.insert(words.end(), r.command.begin(), r.command.end());
    ToolRun t("/bin/sh", words, true);
    std::string said;
    while (auto l = t.line()) said += *l + "\n";
    EXPECT_EQ(t.wait().value_or(-1), 2) << said;
    const std::string want = r.said + "\n";
    EXPECT_TRUE(said.size() >= want.size() && said.compare(said.size() - want.size(), want.size(), want) == 0)
        << said;
  }
}

TEST_F(RegistryFaultTest, NewProcessReadsWhileAnotherHoldsTheWriteLock) {
  ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, "Software\\X", "s", "value"));
  auto locker = lock_store("write");
  // A process whose set-up took the write lock would wait, then fail busy.
  setenv("ZEL_REG_BUSY_MS", "2000", 1);
  std::string out;
  EXPECT_EQ(devreg({"get", "HKLM\\Software\\X", "s"}, &out), 0) << out;
  EXPECT_EQ(out, "value\n");
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, "Software\\X", "s"), "value");
}

TEST_F(RegistryFaultTest, ProcessesMakingTheStoreAtOnceFindItWhole) {
  std::vector<std::unique_ptr<ToolRun>> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(std::make_unique<ToolRun>(
        std::getenv("DEVREG"), std::vector<std::string>{"--machine", root_.string(), "set", "HKLM\\Software\\Race",
                                                        "p" + std::to_string(i), "dword", std::to_string(i)}));
  for (auto& r : runs) EXPECT_EQ(r->wait(), 0);
  auto vals = reg::values(HKEY_LOCAL_MACHINE, "Software\\Race");
  EXPECT_EQ(vals.status(), ERROR_SUCCESS);
  EXPECT_EQ(vals.size(), 8u);
  for (const auto& e : std::filesystem::directory_iterator(root_ / ".machine"))
    EXPECT_EQ(e.path().filename().string().find("registry.db.new"), std::string::npos) << e.path();
}

}  // namespace
