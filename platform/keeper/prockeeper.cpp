// prockeeper: the parent of programs that are to run on after the program
// that started them (plat::start_kept, process.h).
//
//   prockeeper FD PROGRAM CMDLINE
//
// The keeper's first stage forks the keeper and ends at once, so that the
// starter has nothing to wait for. The keeper adopts every descendant left
// without a parent (a child subreaper), starts PROGRAM with the command-line
// string CMDLINE through the platform's process starter (its start is a line
// of the machine's process log), writes "pid N" or "error E" (an errno
// value) to the descriptor FD and closes it, then reaps the program and every
// program it adopts, logging the end of each (plat::log_process_exit), as a
// booted machine's boot manager does. It ends with the last of them.
//
// A keeper that cannot adopt (the system refuses the child subreaper) would
// lose the exit lines it exists for: it starts nothing, says why on its
// standard error, reports "error E" with the system's errno (so start_kept
// fails with it) and ends with exit code 1.
#include <sys/prctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"

namespace {

void report(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  char* end = nullptr;
  long fd_value = std::strtol(argv[1], &end, 10);
  if (!end || *end || fd_value < 0 || fd_value > 1024) return 2;
  const int fd = int(fd_value);
  // The report descriptor is the keeper's alone: no program it starts gets it.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  pid_t keeper = ::fork();
  if (keeper < 0) {
    report(fd, "error " + std::to_string(errno) + "\n");
    return 1;
  }
  if (keeper > 0) {
    ::close(fd);
    return 0;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    const int e = errno;
    std::fprintf(stderr,
                 "prockeeper: %s not started: the programs it leaves behind could not be adopted and their ends "
                 "not logged (child subreaper: %s)\n",
                 argv[2], std::strerror(e));
    report(fd, "error " + std::to_string(e) + "\n");
    return 1;
  }
  std::error_code ec;
  auto program = plat::Process::start(argv[2], argv[3], ec);
  if (!program) {
    report(fd, "error " + std::to_string(ec.value() ? ec.value() : ENOEXEC) + "\n");
    return 1;
  }
  report(fd, "pid " + std::to_string(program->pid()) + "\n");
  // The program and every adopted descendant, each end logged once: the
  // program's Process object is not used to wait, so one loop logs them all,
  // until nothing is left to keep.
  plat::reap_children_logged(true);
  return 0;
}
