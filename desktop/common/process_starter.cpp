// Starting programs (see process_starter.h).
#include "process_starter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdlib>

#include "platform/machine.h"
#include "platform/process.h"
#include "platform/window_control.h"
#include "shell_types.h"

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A path as the original wrote it, found from `base` without regard to case.
std::optional<fs::path> resolve_from(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::error_code ec;
  fs::path base = (name[0] == '/') ? fs::path("/") : fs::current_path(ec);
  if (ec) return std::nullopt;
  return plat::map_path_in(base, name, ec);
}

std::optional<fs::path> on_path(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    size_t end = colon == std::string::npos ? path.size() : colon;
    fs::path dir = end > start ? fs::path(path.substr(start, end - start)) : fs::path(".");
    if (executable(dir / name)) return dir / name;
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

fs::path running_program_folder() {
  const std::string self = CurrentProgramPath();
  return self.empty() ? fs::path() : fs::path(self).parent_path();
}

// Eats the input a person would give a window while it waits.
class InputBlocker : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
        return mine(o);
      case QEvent::ShortcutOverride:
        // Taken by the widget, so that no shortcut of the window fires either.
        if (!mine(o)) return false;
        e->accept();
        return true;
      default: return false;
    }
  }
  QPointer<QWidget> window_;

 private:
  bool mine(QObject* o) const {
    return o->isWidgetType() && window_ && static_cast<QWidget*>(o)->window() == window_;
  }
};

// Waits for the child in a local event loop: a pidfd tells when it ends
// (a short poll where the kernel has none).
int wait_in_loop(plat::Process& child) {
  QEventLoop loop;
  int pidfd = int(::syscall(SYS_pidfd_open, child.pid(), 0));
  std::unique_ptr<QSocketNotifier> notifier;
  QTimer poll;
  if (pidfd >= 0) {
    notifier = std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
  } else {
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (!child.running()) loop.quit();
    });
    poll.start(50);
  }
  if (child.running()) loop.exec();
  notifier.reset();
  if (pidfd >= 0) ::close(pidfd);
  return child.wait();
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, n = s.size();
  while (i < n && is_blank(s[i])) ++i;
  if (i >= n) return out;
  // The program name.
  std::string prog;
  if (s[i] == '"') {
    ++i;
    while (i < n && s[i] != '"') prog += s[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !is_blank(s[i])) prog += s[i++];
  }
  out.push_back(prog);
  // The arguments.
  for (;;) {
    while (i < n && is_blank(s[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(s[i]))) {
      if (s[i] == '\\') {
        size_t slashes = 0;
        while (i < n && s[i] == '\\') ++slashes, ++i;
        if (i < n && s[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
          // an even count leaves the quote to the quote rule below
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (s[i] == '"') {
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += s[i++];
    }
    out.push_back(arg);
  }
  return out;
}

std::optional<fs::path> FindProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string given(name);
  if (given.find_first_of("\\/") != std::string::npos) {
    if (auto p = resolve_from(given); p && executable(*p)) return p;
  } else if (auto p = on_path(given)) {
    return p;
  }
  // The system's own program: lower case, without ".exe".
  std::string base = given.substr(given.find_last_of("\\/") == std::string::npos ? 0 : given.find_last_of("\\/") + 1);
  for (char& c : base) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".exe") == 0) base.resize(base.size() - 4);
  if (base.empty()) return std::nullopt;
  const fs::path folder = running_program_folder();
  if (!folder.empty() && executable(folder / base)) return folder / base;
  return on_path(base);
}

std::optional<fs::path> FindFolder(std::string_view name) {
  auto p = resolve_from(name);
  std::error_code ec;
  if (!p || !fs::is_directory(*p, ec)) return std::nullopt;
  return p;
}

StartResult StartCommandLine(std::string_view cmdline, const StartOptions& options) {
  StartResult r;
  std::vector<std::string> words = SplitCommandLine(cmdline);
  if (words.empty()) {
    r.error = std::make_error_code(std::errc::invalid_argument);
    return r;
  }
  auto program = FindProgram(words[0]);
  if (!program) {
    r.error = std::make_error_code(std::errc::no_such_file_or_directory);
    return r;
  }
  fs::path folder;
  if (!options.folder.empty()) {
    auto f = FindFolder(options.folder);
    if (!f) {
      r.error = std::make_error_code(std::errc::no_such_file_or_directory);
      return r;
    }
    folder = *f;
  }
  std::vector<std::string> args(words.begin() + 1, words.end());
  plat::StartOptions start{folder};
  if (options.new_group) start.group = 0;
  auto child = plat::Process::start_args(*program, args, r.error, start);
  if (!child) return r;
  r.started = true;
  r.pid = child->pid();
  if (!options.wait) return r;

  QPointer<QWidget> main = options.main_window;
  Qt::WindowStates before;
  InputBlocker blocker;
  blocker.window_ = main;
  if (main) {
    before = main->windowState();
    main->showMinimized();
  }
  qApp->installEventFilter(&blocker);
  if (main) main->setProperty(plat::winctl::kBusyProperty, true);
  r.exit_code = wait_in_loop(*child);
  if (main) main->setProperty(plat::winctl::kBusyProperty, false);
  qApp->removeEventFilter(&blocker);
  if (main) {
    main->setWindowState(before & ~Qt::WindowMinimized);
    main->show();
  }
  return r;
}
