// devsim boot and devsim reboot: the device's start-up and restart.
//
//   boot [--for S]  boots the machine: the boot count goes up and "boot N"
//                   is printed; files held in use are freed; the shell's
//                   task bar (class HHTaskBar) and desktop (class
//                   DesktopExplorerWindow) windows are registered, the task
//                   bar along the bottom 26 pixels of the screen and the
//                   work area above it; then every program of
//                   "\Windows\Startup" (files ending in ".exe", in name order)
//                   is started with no command line in the machine's root
//                   folder, all in one new process group. devsim adopts the
//                   programs' orphaned children (a child subreaper) and logs
//                   every end in the process log. A reboot request (devsim
//                   reboot, or a program's plat::shell::request_reboot) ends
//                   that group (SIGTERM, then SIGKILL after 3 s) and boots
//                   again. devsim ends when the boot's programs and all their
//                   children have ended, after S seconds, or on SIGTERM or
//                   SIGINT, ending what it started.
//   reboot          asks the machine's running boot to reboot; exit code 1
//                   when no boot runs.
//
// While a boot runs, every program of the device belongs to it: `devsim run`
// asks the boot to start its program (a WM_COPYDATA "PATH<TAB>COMMAND LINE"
// to the desktop window, answered with the program's pid), so the program
// and the programs it starts are ended by a reboot, logged, and keep the
// boot going while they run.
//
// The shell windows obey show, enable and foreground requests (they keep the
// state the platform's messages tell them) and log each as one line
// "CLASS<TAB>event" of "<machine>/.machine/shell.log" and of standard
// output: "shown", "hidden", "enabled", "disabled", "foreground", and for
// the desktop "work area L T R B" when the work area changes.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "platform/files.h"
#include "platform/gui.h"
#include "platform/machine.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/window.h"

namespace devsim {

namespace {

namespace fs = std::filesystem;
using namespace plat::win;
using plat::RECT;

constexpr int kTaskBarHeight = 26;
constexpr int kEndGraceMs = 3000;

void shell_log(const char* cls, const std::string& event) {
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  std::string line = std::string(cls) + "\t" + event + "\n";
  std::error_code ec;
  plat::append_file(plat::machine_state_dir() / "shell.log", line, ec);
  std::cout << line << std::flush;
}

// One shell window: an endpoint without widget that keeps its own state.
struct ShellWindow {
  const char* cls;
  const char* title;
  Hwnd hwnd = 0;

  // `copydata` answers WM_COPYDATA (null: the window takes none).
  void create(const RECT& rect, std::function<int64_t(const std::string&)> copydata = nullptr) {
    destroy();
    const char* c = cls;
    hwnd = create_window({cls, title, 0}, [c, copydata](Message& m) -> int64_t {
      switch (m.msg) {
        case WM_COPYDATA: return copydata ? copydata(m.data) : 0;
        case WM_SHOWWINDOW: shell_log(c, m.wparam ? "shown" : "hidden"); return 0;
        case WM_ENABLE: shell_log(c, m.wparam ? "enabled" : "disabled"); return 0;
        case WM_ACTIVATE: shell_log(c, "foreground"); return 0;
        case WM_SETTINGCHANGE:
          if (m.wparam == plat::shell::SPI_SETWORKAREA && std::string(c) == "DesktopExplorerWindow") {
            RECT r = plat::shell::work_area();
            shell_log(c, "work area " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                             std::to_string(r.right) + " " + std::to_string(r.bottom));
          }
          return 0;
        default: return 0;
      }
    });
    if (hwnd) set_window_rect(hwnd, rect);
  }
  void destroy() {
    if (hwnd) destroy_window(hwnd);
    hwnd = 0;
  }
};

int64_t real_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, s);
  return set;
}

// Waits for signals until `deadline` (monotonic ms; -1 none). The signal,
// or 0 when the time ran out.
int wait_signal(int64_t deadline) {
  sigset_t set = watched_signals();
  for (;;) {
    int sig;
    if (deadline < 0) {
      sig = sigwaitinfo(&set, nullptr);
    } else {
      int64_t left = deadline - real_now_ms();
      if (left <= 0) return 0;
      timespec ts{time_t(left / 1000), long(left % 1000) * 1000000};
      sig = sigtimedwait(&set, nullptr, &ts);
      if (sig < 0 && errno == EAGAIN) return 0;
    }
    if (sig > 0) return sig;
  }
}

// Ends the boot's process groups and waits until every child is gone.
void end_groups(const std::vector<pid_t>& groups) {
  for (pid_t g : groups) ::kill(-g, SIGTERM);
  int64_t deadline = real_now_ms() + kEndGraceMs;
  bool killed = false;
  while (plat::reap_children_logged(false)) {
    if (wait_signal(deadline) == 0) {
      if (killed) break;  // a child outside the groups that will not end
      for (pid_t g : groups) ::kill(-g, SIGKILL);
      killed = true;
      deadline = real_now_ms() + kEndGraceMs;
    }
  }
}

// The reboot requests: a thread waits on the machine's reboot event and
// passes each request on as SIGUSR1 to the main thread, which waits for
// signals. It is stopped and joined before the event's handle closes.
struct RebootWatch {
  plat::NamedEvent event;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      while (plat::WaitForSingleObject(event.get(), plat::INFINITE) == plat::WAIT_OBJECT_0 && !stopping)
        ::kill(::getpid(), SIGUSR1);
    });
  }
  ~RebootWatch() {
    stopping = true;
    if (thread.joinable()) {
      event.set();
      thread.join();
    }
  }
};

struct Boot {
  ShellWindow taskbar{"HHTaskBar", ""};
  ShellWindow desktop{"DesktopExplorerWindow", "Desktop"};
  // The windows go and the GUI thread ends before devsim does, so that the
  // exit never meets a GUI thread that is still starting.
  ~Boot() {
    taskbar.destroy();
    desktop.destroy();
    plat::gui::shutdown();
  }
  // The boot's process group, and groups of programs started on request
  // when that group had no member left; the GUI thread adds to them.
  std::mutex m;
  pid_t group = 0;
  std::set<pid_t> more_groups;

  std::vector<pid_t> groups() {
    std::lock_guard<std::mutex> g(m);
    std::vector<pid_t> all(more_groups.begin(), more_groups.end());
    if (group > 0) all.push_back(group);
    return all;
  }

  // A program started on request (devsim run): its pid, or 0.
  int64_t run_request(const std::string& data) {
    size_t tab = data.find('\t');
    std::string path = data.substr(0, tab), cmdline = tab == std::string::npos ? "" : data.substr(tab + 1);
    std::error_code ec;
    auto host = plat::map_path(path, ec);
    if (!host) return 0;
    plat::StartOptions opts;
    opts.start_folder = plat::machine_root();
    std::lock_guard<std::mutex> g(m);
    opts.group = group;
    auto p = plat::Process::start(*host, cmdline, ec, opts);
    if (!p && group > 0) {
      opts.group = 0;  // the boot's group has ended: a group of its own
      p = plat::Process::start(*host, cmdline, ec, opts);
      if (p) more_groups.insert(p->pid());
    }
    return p ? p->pid() : 0;
  }

  // One boot: count, shell, the start-up folder's programs. False when the
  // start-up folder starts nothing.
  bool start() {
    int n = plat::shell::next_boot();
    plat::clear_holds();
    std::cout << "boot " << n << std::endl;
    int w, h;
    plat::shell::screen_size(w, h);
    desktop.create(RECT{0, 0, w, h}, [this](const std::string& data) { return run_request(data); });
    taskbar.create(RECT{0, h - kTaskBarHeight, w, h});
    plat::shell::set_work_area(RECT{0, 0, w, h - kTaskBarHeight});

    std::lock_guard<std::mutex> g(m);
    group = 0;
    more_groups.clear();
    std::error_code ec;
    auto dir = plat::map_path("\\Windows\\Startup", ec);
    if (!dir) return false;
    for (const std::string& name : plat::list_dir(*dir)) {
      if (name.size() < 4 || !plat::name_equal(std::string_view(name).substr(name.size() - 4), ".exe")) continue;
      if (!fs::is_regular_file(*dir / name, ec)) continue;
      plat::StartOptions opts;
      opts.start_folder = plat::machine_root();
      opts.group = group;  // the first program leads the group
      auto p = plat::Process::start(*dir / name, "", ec, opts);
      if (!p) {
        std::cerr << "devsim: cannot start \\Windows\\Startup\\" << name << ": " << ec.message() << "\n";
        continue;
      }
      if (group == 0) group = p->pid();
    }
    return group != 0;
  }
};

}  // namespace

int cmd_boot(const Args& a) {
  unsigned seconds = 0;
  bool limited = false;
  if (a.size() == 2 && a[0] == "--for") {
    if (!parse_seconds(a[1], seconds)) return seconds_refused(a[0], a[1]);
    limited = true;
  } else if (!a.empty()) {
    return usage();
  }

  // Signals are taken by sigwaitinfo, so they are blocked before any thread
  // starts; started programs get an empty mask (plat::Process).
  sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  RebootWatch reboot;
  reboot.event = plat::NamedEvent::create(plat::shell::kRebootEventName, false, false);
  if (!reboot.event) {
    std::cerr << "devsim: cannot create the reboot event\n";
    return 1;
  }
  if (reboot.event.existed()) {
    std::cerr << "devsim: this machine is booted already\n";
    return 1;
  }
  reboot.start();

  const int64_t deadline = limited ? real_now_ms() + int64_t(seconds) * 1000 : -1;
  Boot boot;
  boot.start();
  for (;;) {
    if (!plat::reap_children_logged(false)) {
      std::cout << "all programs ended" << std::endl;
      return 0;
    }
    int sig = wait_signal(deadline);
    if (sig == SIGCHLD) continue;
    end_groups(boot.groups());
    if (sig == SIGUSR1) {
      boot.start();
      continue;
    }
    std::cout << (sig == 0 ? "time is up" : "stopped") << std::endl;
    return 0;
  }
}

int cmd_reboot(const Args& a) {
  if (!a.empty()) return usage();
  if (!plat::shell::request_reboot()) {
    std::cerr << "devsim: no boot runs on this machine\n";
    return 1;
  }
  std::cout << "reboot requested" << std::endl;
  return 0;
}

}  // namespace devsim
