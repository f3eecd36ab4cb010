// A test program that is killed outright (as CTest ends one at its time
// limit) leaves none of the network namespaces it noted behind, nor the
// processes it ran inside them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "zeltest/netns_guard.h"
#include "zeltest/patience.h"

namespace {

namespace fs = std::filesystem;

using zeltest::eventually;

// Running: it exists and has not ended (an ended process whose parent has
// not collected it yet is no longer running).
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::string stat;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
    char buf[512] = {};
    if (std::fgets(buf, sizeof buf, f)) stat = buf;
    std::fclose(f);
  }
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

TEST(NamespaceGuard, AKilledProgramLeavesNoNamespaceNorProcessInIt) {
  if (::geteuid() != 0 || std::system("ip -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "network namespaces need root and ip(8)";
  const std::string ns = "zelguard-" + std::to_string(::getpid());
  const fs::path pidfile = fs::temp_directory_path() / (ns + ".pid");
  fs::remove(pidfile);
  // The "test program": notes the name, makes the namespace, starts a
  // process in it that would run for ten minutes, then waits to be killed.
  // The process notes its pid itself once it is inside the namespace (a pid
  // taken as it starts could still be outside, where no guard looks).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    zeltest::guard_namespace(ns);
    const std::string make = "ip netns add " + ns + " && (ip netns exec " + ns + " sh -c 'echo $$ > " +
                             pidfile.string() + ".tmp; mv " + pidfile.string() + ".tmp " + pidfile.string() +
                             "; exec sleep 600' &)";
    if (std::system(make.c_str()) != 0) ::_exit(3);
    for (;;) ::pause();
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(pidfile); })) << "the namespace was never made";
  ASSERT_TRUE(fs::exists("/run/netns/" + ns));
  const pid_t inside = std::stoi([&] {
    std::string s;
    FILE* f = std::fopen(pidfile.c_str(), "r");
    char buf[32] = {};
    if (f && std::fgets(buf, sizeof buf, f)) s = buf;
    if (f) std::fclose(f);
    return s.empty() ? std::string("0") : s;
  }());
  fs::remove(pidfile);
  ASSERT_GT(inside, 0);
  ASSERT_TRUE(alive(inside));

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(eventually([&] { return !fs::exists("/run/netns/" + ns); })) << ns << " is still there";
  EXPECT_TRUE(eventually([&] { return !alive(inside); }))
      << "the process in the namespace still runs";
  if (fs::exists("/run/netns/" + ns)) std::system(("ip netns del " + ns).c_str());
}

// A program that deleted its namespace itself ends with nothing more done.
TEST(NamespaceGuard, ANamespaceTheTestDeletedIsPassedOver) {
  if (::geteuid() != 0 || std::system("ip -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "network namespaces need root and ip(8)";
  const std::string ns = "zelguardd-" + std::to_string(::getpid());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    zeltest::guard_namespace(ns);
    const std::string cmd = "ip netns add " + ns + " && ip netns del " + ns;
    ::_exit(std::system(cmd.c_str()) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists("/run/netns/" + ns));
}

}  // namespace
