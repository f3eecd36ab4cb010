// Helper program for the process tests: prints its command-line string and
// the machine it runs in, then exits with the code the command line asks for
// ("exit=N"), or sleeps ("sleep"). With "sigign" it also prints the signals
// it was started with ignored, as the system lists them ("SigIgn:" of
// /proc/self/status, a mask in hexadecimal).
//
// For the keeper's tests it also plays a starter and what it leaves behind:
//   "spawn WORDS..."  starts itself with WORDS and "starter=PID" (its own
//                     pid; the start logged), does not wait, and returns 0;
//   "orphan"          waits until its starter has ended, then ends as the
//                     other words say: "exit=N" returned, "quit=N" through
//                     std::exit, "signal=N" by that signal.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace {

int number_after(const std::string& cl, const char* key) {
  size_t k = cl.find(key);
  return k == std::string::npos ? -1 : std::atoi(cl.c_str() + k + std::strlen(key));
}

}  // namespace

int main(int argc, char** argv) {
  std::string cl = plat::command_line(argc, argv);
  const char* root = std::getenv("ZELCE_ROOT");
  std::printf("argc=%d\ncmdline=[%s]\nroot=[%s]\n", argc, cl.c_str(), root ? root : "");
  if (cl.find("sigign") != std::string::npos) {
    std::string status;
    plat::read_file("/proc/self/status", status);
    const size_t at = status.find("SigIgn:");
    std::printf("%s\n", at == std::string::npos ? "SigIgn: none" : status.substr(at, status.find('\n', at) - at).c_str());
  }
  std::fflush(stdout);
  if (cl.rfind("spawn ", 0) == 0) {
    std::error_code ec;
    auto child = plat::Process::start(std::filesystem::read_symlink("/proc/self/exe", ec),
                                      cl.substr(6) + " starter=" + std::to_string(::getpid()), ec);
    return child ? 0 : 99;
  }
  if (cl.find("orphan") != std::string::npos) {
    // Bounded: a starter that never ends leaves this one after about 30 s.
    const pid_t starter = number_after(cl, "starter=");
    for (int i = 0; i < 3000 && ::getppid() == starter; ++i) {
      timespec ts{0, 10 * 1000000};
      nanosleep(&ts, nullptr);
    }
    if (int sig = number_after(cl, "signal="); sig > 0) ::kill(::getpid(), sig);
    if (int code = number_after(cl, "quit="); code >= 0) std::exit(code);
  }
  if (cl.find("sleep") != std::string::npos) ::sleep(30);
  int code = number_after(cl, "exit=");
  return code < 0 ? 0 : code;
}
