// Named network namespaces that go away with the test program, however it
// ends.
//
// A test deletes the namespaces it made in its tear-down, but a program that
// CTest ends at its time limit (SIGKILL) runs no tear-down, and a namespace
// left in /run/netns outlives it. guard_namespace() notes a name with a
// watchdog before the namespace is made: a shell in a session of its own
// (outside the test's process group, which CTest kills) that reads names
// from a pipe until the test program is gone, then ends every process left
// in each noted namespace and deletes it. Names already deleted by the
// tear-down are passed over. The watchdog ends as soon as the program does.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace zeltest {

namespace detail {

inline int netns_watchdog_fd() {
  static int fd = [] {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls run (the test program has threads).
    static const char* const argv[] = {
        "/bin/sh", "-c",
        "names=$(cat)\n"
        "for n in $names; do\n"
        "  [ -e \"/run/netns/$n\" ] || continue\n"
        "  for p in $(ip netns pids \"$n\" 2>/dev/null); do kill -9 \"$p\" 2>/dev/null; done\n"
        "  ip netns del \"$n\" 2>/dev/null\n"
        "done\n",
        nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(p[0]);
      ::close(p[1]);
      return -1;
    }
    if (pid == 0) {
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(p[0], 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::syscall(SYS_close_range, 3u, ~0u, 0u);
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(p[0]);
    return p[1];  // close-on-exec: programs the test starts do not hold it open
  }();
  return fd;
}

}  // namespace detail

// The ip(8) program; empty when there is none (the test then skips).
inline std::string ip_program() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

// Moves the calling thread into the named network namespace (as
// `ip netns exec` does for a program); false when it cannot.
inline bool enter_namespace(const std::string& name) {
  const int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool in = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return in;
}

// Notes `name` for deletion when the program ends; call it before the
// namespace is made. Names are those `ip netns` takes (no white space).
inline void guard_namespace(const std::string& name) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const int fd = detail::netns_watchdog_fd();
  if (fd < 0) return;
  const std::string line = name + "\n";
  (void)!::write(fd, line.data(), line.size());
}

}  // namespace zeltest
