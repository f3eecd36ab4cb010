// The desktop machine and the desktop program's run (see desktop_machine.h).
#include "desktop_machine.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config_home.h"
#include "platform/files.h"
#include "platform/gui.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace {

struct RunState {
  std::mutex m;
  std::condition_variable cv;
  bool quit = false;
  int code = 1;
};

RunState& run_state() {
  static RunState* s = new RunState;  // outlives threads still running at exit
  return *s;
}

// Copies the shipped home into a new desktop's empty Velmar, each file
// through the platform's writer (a new file that takes its name whole, a
// copy of the shipped file's bits); a name that is there already is left
// as it is, and a file that cannot be copied is left out (the tool that
// needs it says so).
void LayInShippedHome(const fs::path& velmar) {
  const fs::path shipped = ShippedConfigHome();
  if (shipped.empty()) return;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(shipped, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path to = velmar / fs::relative(it->path(), shipped, ec);
    std::error_code one;
    if (ec || fs::exists(fs::symlink_status(to, one))) continue;
    if (it->is_directory(one)) fs::create_directory(to, one);
    else if (it->is_regular_file(one)) plat::copy_file(it->path(), to, one);
  }
}

}  // namespace

fs::path DefaultDesktopMachine() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return fs::path(xdg) / "zelce" / "desktop";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / "zelce" / "desktop";
  return {};
}

bool OpenDesktopMachine(const char* program, const std::optional<fs::path>& given) {
  fs::path dir;
  if (given) {
    dir = *given;
  } else if (const char* env = std::getenv("ZELCE_ROOT"); env && *env) {
    dir = env;
  } else {
    // The user's own desktop is made on first start; a folder that cannot
    // be made is refused below like a missing one.
    dir = DefaultDesktopMachine();
    std::error_code ec;
    if (!dir.empty()) {
      fs::create_directories(dir / "Velmar", ec);
      if (!ec && fs::is_empty(dir / "Velmar", ec) && !ec) LayInShippedHome(dir / "Velmar");
    }
  }
  if (!plat::require_machine_folder(dir, program)) return false;
  plat::set_machine_root(dir);
  return true;
}

bool OpenDesktopMachine(const char* program, const ProgramOptions& options) {
  // A display that is named but does not answer is refused as no display
  // is: Qt would end the program with an abort.
  if (const std::string problem = options.shows_windows ? plat::gui::display_problem() : ""; !problem.empty()) {
    std::fprintf(stderr,
                 "%s: there is no display to show its windows on (%s).\n"
                 "Start it in a desktop session or with DISPLAY set (for example DISPLAY=:0, or log in with\n"
                 "ssh -X), or set QT_QPA_PLATFORM=offscreen to run it without showing any window.\n",
                 program, problem.c_str());
    return false;
  }
  if (!OpenDesktopMachine(program, options.machine)) return false;
  if (!options.in_home) return true;
  auto home = ConfigHomeFolder();
  std::error_code ec;
  if (home) fs::current_path(*home, ec);
  if (home && !ec) return true;
  std::fprintf(stderr, "%s: no configuration home folder at %s\n", program,
               home ? home->string().c_str() : GetConfigHome().c_str());
  return false;
}

fs::path ShippedConfigHome() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && fs::is_directory(self.parent_path() / "home" / "terminal", ec)) return self.parent_path() / "home";
#ifdef ZEL_SHIPPED_HOME
  if (fs::is_directory(fs::path(ZEL_SHIPPED_HOME) / "terminal", ec)) return ZEL_SHIPPED_HOME;
#endif
  return {};
}

std::optional<fs::path> TakeMachineOption(int& argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--machine") == 0) {
    fs::path dir = argv[2];
    for (int i = 3; i <= argc; ++i) argv[i - 2] = argv[i];  // argv[argc] is null
    argc -= 2;
    return dir;
  }
  return std::nullopt;
}

int RunDesktopProgram(const std::function<bool()>& start, const std::function<void()>& finish) {
  RunState& s = run_state();
  if (!plat::gui::start()) return 1;
  bool ok = false;
  plat::gui::run_sync([&] { ok = start(); });
  std::unique_lock<std::mutex> l(s.m);
  if (ok || s.quit) s.cv.wait(l, [&] { return s.quit; });
  int code = ok || s.quit ? s.code : 1;
  l.unlock();
  if (finish) plat::gui::run_sync(finish);
  plat::gui::shutdown();
  return code;
}

void QuitProgram(int code) {
  RunState& s = run_state();
  std::lock_guard<std::mutex> g(s.m);
  if (s.quit) return;
  s.quit = true;
  s.code = code;
  s.cv.notify_all();
}
