// The GUI thread (see gui.h).
//
// One thread per process runs the one QApplication and its event loop. Work
// reaches it in two ways:
//   - queued work (run_async) is posted to a dispatcher object that lives on
//     the GUI thread, so it runs in the order it was queued;
//   - waiting work (run_sync) goes into the "sent" queue, and an event is
//     posted that drains the queue. While the GUI thread itself waits for a
//     reply from another process (wait_fd), it drains the sent queue too,
//     woken through an eventfd, so that sent work never waits behind a GUI
//     thread that waits for the sender. Sent work thereby runs ahead of
//     queued work, as sent window messages do.
//
// The state is created once and never destroyed, so that threads still
// running at process exit never meet a destroyed object. At exit the loop is
// asked to quit (which also ends nested loops such as a modal box) and the
// thread is joined for a bounded time.
#include "platform/gui.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui_internal.h"

namespace plat::gui {

namespace {

struct Job {
  std::function<void()> fn;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

enum class Phase { idle, starting, running, stopped };

struct GuiState {
  std::mutex m;
  std::condition_variable cv;
  Phase phase = Phase::idle;
  bool ended = false;  // the thread has left its function
  std::thread thread;
  QObject* dispatcher = nullptr;
  QObject* keep_thread_data = nullptr;  // never deleted: see gui_main
  std::deque<std::shared_ptr<Job>> sent;
  int wake_fd = -1;
  std::string platform;
  bool atexit_set = false;
  bool at_exit = false;  // the loop ended for the process's exit (end_loop_before_exit)
};

GuiState& st() {
  static GuiState* s = new GuiState;  // never destroyed: see the file comment
  return *s;
}

thread_local bool t_on_gui = false;

void run_job(const std::shared_ptr<Job>& job) {
  try {
    if (job->fn) job->fn();
  } catch (...) {
    // A handler's exception must not take the GUI thread down.
  }
  std::lock_guard<std::mutex> g(job->m);
  job->done = true;
  job->cv.notify_all();
}

// Arguments of the QApplication; they must outlive it.
struct AppArgs {
  std::vector<std::string> store;
  std::vector<char*> argv;
  int argc = 0;
};

AppArgs& app_args() {
  static AppArgs* a = new AppArgs;
  return *a;
}

void gui_main() {
  t_on_gui = true;
  GuiState& s = st();
  AppArgs& a = app_args();
  a.store.clear();
  a.store.push_back(program_invocation_short_name ? program_invocation_short_name : "zelce");
  if (const std::string problem = display_problem(); !problem.empty()) {
    // No display and no platform named: run offscreen rather than abort. A
    // display that was named and cannot be reached is said once, since its
    // windows will not show.
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if ((x && *x) || (w && *w))
      std::fprintf(stderr, "%s: no window is shown (%s)\n", a.store[0].c_str(), problem.c_str());
    a.store.push_back("-platform");
    a.store.push_back("offscreen");
  }
  a.argv.clear();
  for (auto& x : a.store) a.argv.push_back(x.data());
  a.argv.push_back(nullptr);
  a.argc = int(a.store.size());
  // The application is destroyed only when the thread is ended before the
  // process exits (shutdown() called by the program). At exit, Qt's own
  // global objects may already be gone by the time our exit handler runs,
  // so the thread then leaves the application as it is and parks.
  auto* app = new QApplication(a.argc, a.argv.data());
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's plugin objects (the platform plugin, image formats) belong to this
  // thread and are destroyed by Qt's own exit code, after a program that
  // called shutdown() has ended this thread. Qt frees a thread's data when
  // the last object of the thread goes, so the second plugin's destructor
  // read (and could free again) what the first one's had freed. One object
  // of this thread that is never deleted keeps that data alive to the end.
  {
    std::lock_guard<std::mutex> g(s.m);
    if (!s.keep_thread_data) s.keep_thread_data = new QObject;
  }
  auto* dispatcher = new QObject;
  winctl::detail::install_window_service();
  {
    std::lock_guard<std::mutex> g(s.m);
    s.dispatcher = dispatcher;
    s.platform = QGuiApplication::platformName().toStdString();
    s.phase = Phase::running;
    s.cv.notify_all();
  }
  QApplication::exec();
  {
    std::lock_guard<std::mutex> g(s.m);
    s.phase = Phase::stopped;
    s.dispatcher = nullptr;
  }
  // Work sent before the loop stopped still runs, so that no sender waits
  // for ever; nothing new is accepted from here on.
  detail::drain_sent();
  std::unique_lock<std::mutex> l(s.m);
  if (s.at_exit) {
    s.ended = true;
    s.cv.notify_all();
    s.cv.wait(l, [] { return false; });  // parked until the process ends
  }
  l.unlock();
  delete dispatcher;
  delete app;
  l.lock();
  s.ended = true;
  s.cv.notify_all();
}

// Qt keeps per-session files below XDG_RUNTIME_DIR and, when a login did
// not set it (a console, su, a cron job), says so on every start and makes
// /tmp/runtime-USER itself. A private folder of the program's own is given
// instead: "zelce-runtime-UID" in TMPDIR (else /tmp), made 0700 and taken
// only when it is a folder of this user that nobody else may enter, so that
// another user cannot hand the program a folder of theirs.
void give_runtime_folder() {
  const char* set = std::getenv("XDG_RUNTIME_DIR");
  if (set && *set) return;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/zelce-runtime-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return;
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 0);
}

}  // namespace

bool headless() { return detail::draws_in_memory(detail::named_platform()) || no_display(); }

bool no_display() { return !display_problem().empty(); }

bool start() {
  GuiState& s = st();
  std::unique_lock<std::mutex> l(s.m);
  if (s.phase == Phase::running) return true;
  if (s.phase == Phase::stopped) return false;
  if (s.phase == Phase::idle) {
    s.phase = Phase::starting;
    give_runtime_folder();
    if (s.wake_fd < 0) s.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s.thread = std::thread(gui_main);
    if (!s.atexit_set) {
      s.atexit_set = true;
      std::atexit([] { end_loop_before_exit(3000); });
    }
  }
  s.cv.wait(l, [&] { return s.phase != Phase::starting; });
  return s.phase == Phase::running;
}

bool on_gui_thread() { return t_on_gui; }

bool run_async(std::function<void()> fn) {
  if (!start()) return false;
  GuiState& s = st();
  std::lock_guard<std::mutex> g(s.m);
  if (s.phase != Phase::running || !s.dispatcher) return false;
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  return QMetaObject::invokeMethod(
      s.dispatcher,
      [shared] {
        try {
          (*shared)();
        } catch (...) {
        }
      },
      Qt::QueuedConnection);
}

bool run_sync(std::function<void()> fn, uint32_t timeout_ms) {
  if (on_gui_thread()) {
    fn();
    return true;
  }
  if (!start()) return false;
  GuiState& s = st();
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  {
    std::lock_guard<std::mutex> g(s.m);
    if (s.phase != Phase::running || !s.dispatcher) return false;
    s.sent.push_back(job);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(s.wake_fd, &one, sizeof one);
    QMetaObject::invokeMethod(s.dispatcher, [] { detail::drain_sent(); }, Qt::QueuedConnection);
  }
  {
    std::unique_lock<std::mutex> jl(job->m);
    if (timeout_ms == 0) {
      job->cv.wait(jl, [&] { return job->done; });
      return true;
    }
    if (job->cv.wait_for(jl, std::chrono::milliseconds(timeout_ms), [&] { return job->done; })) return true;
  }
  // Timed out. Work that has not started yet is withdrawn, so that it never
  // runs after the caller has gone on (callers often hand over work that
  // refers to their own locals).
  std::lock_guard<std::mutex> g(s.m);
  for (auto it = s.sent.begin(); it != s.sent.end(); ++it) {
    if (*it == job) {
      s.sent.erase(it);
      return false;
    }
  }
  // Already taken by the GUI thread: it may have finished just now.
  std::lock_guard<std::mutex> jl(job->m);
  return job->done;
}

void shutdown(uint32_t timeout_ms) {
  GuiState& s = st();
  std::unique_lock<std::mutex> l(s.m);
  if (s.phase == Phase::starting) s.cv.wait(l, [&] { return s.phase != Phase::starting; });
  if (s.phase == Phase::idle) {
    s.phase = Phase::stopped;
    return;
  }
  if (s.phase == Phase::running && s.dispatcher) {
    // quit() ends every loop of the thread, nested modal loops included.
    QMetaObject::invokeMethod(s.dispatcher, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }
  if (t_on_gui) {
    // Exit from a handler on the GUI thread itself: nothing to join.
    if (s.thread.joinable()) s.thread.detach();
    return;
  }
  bool ended = s.cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return s.ended; });
  if (!s.thread.joinable()) return;
  if (ended && !s.at_exit) {
    std::thread t = std::move(s.thread);
    l.unlock();
    t.join();
  } else {
    // A handler that does not return must not hang the exit.
    s.thread.detach();
  }
}

void end_loop_before_exit(uint32_t timeout_ms) {
  {
    std::lock_guard<std::mutex> g(st().m);
    st().at_exit = true;
  }
  shutdown(timeout_ms);
}

namespace detail {

void drain_sent() {
  GuiState& s = st();
  uint64_t v;
  [[maybe_unused]] ssize_t n = ::read(s.wake_fd, &v, sizeof v);
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard<std::mutex> g(s.m);
      if (s.sent.empty()) return;
      job = std::move(s.sent.front());
      s.sent.pop_front();
    }
    run_job(job);
  }
}

int wait_fd(int fd, short events, int timeout_ms) {
  bool gui = on_gui_thread();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
      left = ms < 0 ? 0 : int(ms);
    }
    pollfd p[2] = {{fd, events, 0}, {st().wake_fd, POLLIN, 0}};
    int r = ::poll(p, gui ? 2 : 1, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return 0;
    if (gui && (p[1].revents & POLLIN)) drain_sent();
    if (p[0].revents) return 1;
  }
}

std::string platform_name() {
  GuiState& s = st();
  std::lock_guard<std::mutex> g(s.m);
  return s.platform;
}

}  // namespace detail

}  // namespace plat::gui
