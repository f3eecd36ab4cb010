// A full disk for a test: a small tmpfs mounted in a mount namespace of a
// child of fork, so that the mount goes with the child whatever happens
// (it needs root), and a filler that takes every byte of it.
#pragma once
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zeltest {

// Writes `file` until its file system is full; true when it is.
inline bool fill_up(const std::filesystem::path& file) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::vector<char> block(65536, 'f');
  for (size_t size = block.size(); size >= 1; size /= 2)
    while (std::fwrite(block.data(), 1, size, f) == size) {
    }
  bool full = errno == ENOSPC;
  std::fclose(f);
  return full;
}

struct TmpfsRun {
  bool mounted = false;  // false: no tmpfs could be mounted (message says why)
  bool exited = false;   // the child ended by itself (not by a signal)
  std::string message;   // what `checks` returned: the checks that failed, one per line
};

// Mounts a tmpfs of `size` ("2m") on the folder `mnt` in a mount namespace
// of a child of fork and runs `checks(mnt)` there. The child must not use
// the test framework's assertions: it reports through the returned text.
inline TmpfsRun on_small_tmpfs(const std::filesystem::path& mnt, const char* size,
                               const std::function<std::string(const std::filesystem::path&)>& checks) {
  constexpr int kNoMount = 77;
  TmpfsRun run;
  int report[2];
  if (::pipe(report) != 0) return {false, false, "no pipe"};
  pid_t pid = ::fork();
  if (pid < 0) return {false, false, "no fork"};
  if (pid == 0) {
    ::close(report[0]);
    std::string msg;
    int code = 0;
    const std::string opts = std::string("size=") + size;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
      msg = std::string("cannot mount a tmpfs in a new mount namespace: ") + std::strerror(errno);
      code = kNoMount;
    } else {
      msg = checks(mnt);
      ::umount2(mnt.c_str(), MNT_DETACH);
    }
    (void)!::write(report[1], msg.data(), msg.size());
    ::close(report[1]);
    ::_exit(code);
  }
  ::close(report[1]);
  char buf[512];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) run.message.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  run.exited = WIFEXITED(st);
  run.mounted = !(run.exited && WEXITSTATUS(st) == kNoMount);
  if (!run.exited) run.message += "the child died of signal " + std::to_string(WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  return run;
}

}  // namespace zeltest
