// devsim's commands on single programs and files of the device:
//
//   run DEVICE-PATH [ARGS...]  starts one program as the desktop would (the
//                              ARGS joined by blanks are its command line, the
//                              machine's root "\" its start folder), waits for
//                              it and prints "exit N"; devsim's own exit code
//                              is the program's. Programs it starts in turn
//                              run on after it. While the machine is booted
//                              the boot starts the program (see boot.cpp), and
//                              its end is read from the process log.
//   hold DEVICE-PATH S         keeps the file (an existing file, not a folder)
//                              "in use" (platform/files.h) for
//                              S seconds or until the machine boots again:
//                              prints "held", then "released" at the end.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <iostream>

#include "commands.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/window.h"

namespace devsim {

namespace {

int64_t real_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

volatile sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

// True when `host` (the device path `dev`) is an existing file; otherwise
// says why not on standard error ("devsim: DEV: Is a directory").
bool names_file(const std::string& dev, const std::filesystem::path& host) {
  std::error_code ec;
  const auto st = std::filesystem::status(host, ec);
  if (std::filesystem::is_regular_file(st)) return true;
  std::cerr << "devsim: " << dev << ": "
            << (!std::filesystem::exists(st) ? "No such file or directory"
                : std::filesystem::is_directory(st) ? "Is a directory"
                                                    : "not a file")
            << "\n";
  return false;
}

}  // namespace

// Asks the machine's boot to start the program; its pid, or 0 when no boot
// runs or it could not start the program.
pid_t run_in_boot(const std::string& path, const std::string& cmdline) {
  using namespace plat::win;
  Hwnd desktop = find_window(std::string_view("DesktopExplorerWindow"), std::nullopt);
  if (!desktop) return 0;
  SendResult r = send_message(desktop, WM_COPYDATA, 0, 0, path + "\t" + cmdline);
  return r ? pid_t(r.result) : 0;
}

// Waits for the end of a program of the boot: pidfd tells when it has
// ended, the boot's line in the process log gives its exit code.
int wait_in_boot(pid_t pid) {
  int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
  }
  const std::string id = std::to_string(pid);
  for (int i = 0; i < 100; ++i) {  // the boot logs the end once it has reaped it
    std::string text;
    plat::read_file(plat::processes_log_path(), text);
    size_t pos = 0;
    int code = -1;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? text.size() : nl + 1;
      std::vector<std::string> f;
      for (size_t b = 0;;) {
        size_t t = line.find('\t', b);
        f.push_back(line.substr(b, t == std::string::npos ? std::string::npos : t - b));
        if (t == std::string::npos) break;
        b = t + 1;
      }
      if (f.size() == 7 && f[1] == "exit" && f[2] == id) code = std::atoi(f[5].c_str());
    }
    if (code != -1) return code;
    timespec step{0, 50 * 1000000};
    nanosleep(&step, nullptr);
  }
  return -1;
}

int cmd_run(const Args& a) {
  if (a.empty()) return usage();
  std::error_code ec;
  auto host = plat::map_path(a[0], ec);
  if (!host) {
    std::cerr << "devsim: " << a[0] << ": " << ec.message() << "\n";
    return 127;
  }
  if (!names_file(a[0], *host)) return 127;
  std::string cmdline;
  for (size_t i = 1; i < a.size(); ++i) cmdline += (i > 1 ? " " : "") + a[i];
  if (pid_t pid = run_in_boot(a[0], cmdline)) {
    int code = wait_in_boot(pid);
    std::cout << "exit " << code << std::endl;
    return code;
  }
  plat::StartOptions opts;
  opts.start_folder = plat::machine_root();
  auto p = plat::Process::start(*host, cmdline, ec, opts);
  if (!p) {
    std::cerr << "devsim: cannot start " << a[0] << ": " << ec.message() << "\n";
    return 127;
  }
  int code = p->wait();
  std::cout << "exit " << code << std::endl;
  return code;
}

int cmd_hold(const Args& a) {
  unsigned seconds = 0;
  if (a.size() != 2) return usage();
  if (!parse_seconds(a[1], seconds)) return seconds_refused("S", a[1]);
  std::error_code ec;
  auto host = plat::map_path(a[0], ec);
  if (!host) {
    std::cerr << "devsim: " << a[0] << ": " << ec.message() << "\n";
    return 2;
  }
  if (!names_file(a[0], *host)) return 2;  // only a file can be in use
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  const int64_t until = real_now_ms() + int64_t(seconds) * 1000;
  std::filesystem::path record = plat::place_hold(*host, until);
  if (record.empty()) {
    std::cerr << "devsim: cannot hold " << a[0] << "\n";
    return 1;
  }
  std::cout << "held" << std::endl;
  // The hold ends by itself at its time; a boot clears it earlier. Looking
  // ten times a second is quick enough for a person and a test.
  while (!g_stop && plat::hold_stands(record)) {
    timespec step{0, 100 * 1000000};
    nanosleep(&step, nullptr);
  }
  plat::release_hold(record);
  std::cout << "released" << std::endl;
  return 0;
}

}  // namespace devsim
