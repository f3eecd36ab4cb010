// Starting and waiting for programs (see process.h). Programs are started with
// posix_spawn from an argument vector; no shell ever sees the command line.
// Every start and every reaped end is one line of the machine's process log.
#include "platform/process.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log_line.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "shared_state.h"

extern char** environ;

namespace plat {

namespace fs = std::filesystem;

namespace {

// A field of the log: tab, CR and LF become blanks, so that device paths
// keep their backslashes as they are.
std::string flatten(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

void log_line(const fs::path& log, std::string_view kind, pid_t pid, pid_t parent, std::string_view program,
              std::string_view what, std::string_view folder) {
  if (log.empty()) return;
  std::string line = detail::local_time_text() + "\t" + std::string(kind) + "\t" + std::to_string(pid) + "\t" +
                     std::to_string(parent) + "\t" + flatten(program) + "\t" + flatten(what) + "\t" +
                     flatten(folder) + "\n";
  detail::append_log_line(log, line);
}

// Splits a log line at its tabs.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> f;
  size_t pos = 0;
  for (;;) {
    size_t tab = line.find('\t', pos);
    f.push_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
    if (tab == std::string_view::npos) break;
    pos = tab + 1;
  }
  return f;
}

// The process log of the machine in `root`.
fs::path log_of(const fs::path& root) {
  detail::settle_state_folder(root / ".machine", root);
  return root / ".machine" / "processes.log";
}

// `host` as the machine in `root` names it.
std::string device_path_in(const fs::path& root, const fs::path& host) {
  if (root.empty() || host.empty()) return host.string();
  std::error_code ec;
  fs::path abs = fs::absolute(host, ec);
  if (ec) return host.string();
  // The folder resolved like the machine root, the last name as given.
  fs::path dir = fs::weakly_canonical(abs.parent_path(), ec);
  if (ec) return host.string();
  fs::path full = abs.has_filename() ? dir / abs.filename() : dir;
  fs::path r = fs::weakly_canonical(root, ec);
  if (ec) return host.string();
  fs::path rel = full.lexically_relative(r);
  if (rel.empty() || *rel.begin() == "..") return host.string();
  std::string out;
  for (const fs::path& part : rel) {
    if (part == ".") continue;
    out += '\\';
    out += part.string();
  }
  return out.empty() ? "\\" : out;
}

}  // namespace

fs::path processes_log_path() {
  if (machine_root().empty()) return {};
  fs::path d = machine_state_dir();
  return d.empty() ? fs::path() : d / "processes.log";
}

std::string device_path_of(const fs::path& host) { return device_path_in(machine_root(), host); }

Process::Process(Process&& o) noexcept
    : pid_(o.pid_),
      parent_(o.parent_),
      code_(o.code_),
      program_(std::move(o.program_)),
      folder_(std::move(o.folder_)),
      log_(std::move(o.log_)) {
  o.pid_ = -1;
}

Process& Process::operator=(Process&& o) noexcept {
  pid_ = o.pid_;
  parent_ = o.parent_;
  code_ = o.code_;
  program_ = std::move(o.program_);
  folder_ = std::move(o.folder_);
  log_ = std::move(o.log_);
  o.pid_ = -1;
  return *this;
}

Process::~Process() = default;

// The machine folder a program of `options` runs on, resolved as
// machine_root() resolves ZELCE_ROOT; empty: this process's machine.
static fs::path other_machine(const StartOptions& options) {
  if (options.machine.empty()) return {};
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(options.machine, ec), ec);
  return ec ? options.machine : p;
}

// Every start of a program goes through here: the argument vector, the start
// folder, the process group, the machine and the standard streams of
// `options`, no signal blocked.
// `pass` (when not -1) is handed to the program as its descriptor 3.
static std::optional<pid_t> spawn(const fs::path& program, const std::vector<std::string>& args,
                                  const StartOptions& options, std::error_code& ec, int pass = -1) {
  ec.clear();
  std::string prog = program.string();
  std::vector<std::string> store = args;
  std::vector<char*> argv;
  argv.push_back(prog.data());
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.start_folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.start_folder.c_str());
  if (options.no_input) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, options.output_fd, 2);
  } else if (!options.output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (pass >= 0) posix_spawn_file_actions_adddup2(&actions, pass, 3);
  // Another machine's program: this environment with that machine's ZELCE_ROOT.
  std::vector<std::string> env_store;
  std::vector<char*> env;
  const fs::path machine = other_machine(options);
  if (!machine.empty()) {
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "ZELCE_ROOT=", 11) != 0) env_store.emplace_back(*e);
    env_store.push_back("ZELCE_ROOT=" + machine.string());
    for (std::string& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);
  }
  // A program starts with no signal blocked and with the signals its
  // starter may have set aside for its own sake at their defaults (see
  // process.h): an ignored signal would otherwise pass to it through exec.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (options.group >= 0) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, options.group);
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &actions, &attr, argv.data(), machine.empty() ? environ : env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ec.assign(rc, std::generic_category());
    return std::nullopt;
  }
  return pid;
}

// A started program, with its start logged.
Process Process::started(pid_t pid, const fs::path& program, std::string_view cmdline,
                         const StartOptions& options) {
  Process p;
  p.pid_ = pid;
  p.parent_ = ::getpid();
  const fs::path other = other_machine(options);
  const fs::path root = other.empty() ? machine_root() : other;
  p.log_ = other.empty() ? processes_log_path() : log_of(other);
  p.program_ = device_path_in(root, program);
  std::error_code cwd_ec;
  p.folder_ = device_path_in(root, options.start_folder.empty() ? fs::current_path(cwd_ec) : options.start_folder);
  log_line(p.log_, "start", pid, p.parent_, p.program_, cmdline, p.folder_);
  return p;
}

std::optional<Process> Process::start(const fs::path& program, std::string_view cmdline, std::error_code& ec,
                                      const StartOptions& options) {
  std::vector<std::string> args;
  if (!cmdline.empty()) args.emplace_back(cmdline);
  auto pid = spawn(program, args, options, ec);
  if (!pid) return std::nullopt;
  return started(*pid, program, cmdline, options);
}

std::optional<Process> Process::start_args(const fs::path& program, const std::vector<std::string>& args,
                                           std::error_code& ec, const StartOptions& options) {
  auto pid = spawn(program, args, options, ec);
  if (!pid) return std::nullopt;
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  return started(*pid, program, joined, options);
}

int exit_code_of_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void Process::ended(int code) {
  code_ = code;
  log_line(log_, "exit", pid_, parent_, program_, std::to_string(code), folder_);
}

int Process::wait() {
  if (code_) return *code_;
  if (pid_ < 0) return -1;
  int status;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0); while (r < 0 && errno == EINTR);
  if (r != pid_) return -1;
  ended(exit_code_of_status(status));
  return *code_;
}

std::optional<int> Process::try_wait() {
  if (code_) return code_;
  if (pid_ < 0) return -1;
  int status;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) ended(exit_code_of_status(status));
  else if (r < 0) code_ = -1;
  return code_;
}

std::optional<int> Process::wait_for(uint32_t ms) {
  // Polls in short real-time steps; the children of a machine are few.
  for (uint32_t waited = 0;; waited += 5) {
    if (auto c = try_wait()) return c;
    if (waited >= ms) return std::nullopt;
    timespec req{0, 5 * 1000000};
    nanosleep(&req, nullptr);
  }
}

bool Process::running() { return !try_wait().has_value(); }

void Process::kill(int sig) {
  if (pid_ > 0 && !code_) ::kill(pid_, sig);
}

std::string command_line(int argc, char** argv) {
  std::string s;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) s.push_back(' ');
    s += argv[i];
  }
  return s;
}

// The keeper program: "prockeeper" in the folder of the platform library.
static fs::path keeper_program() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<const void*>(&keeper_program), &info) || !info.dli_fname) return {};
  std::error_code ec;
  fs::path lib = fs::weakly_canonical(fs::absolute(info.dli_fname, ec), ec);
  return ec ? fs::path() : lib.parent_path() / "prockeeper";
}

std::optional<pid_t> start_kept(const fs::path& program, std::string_view cmdline, std::error_code& ec,
                                const StartOptions& options) {
  ec.clear();
  const fs::path keeper = keeper_program();
  std::error_code exists_ec;
  if (keeper.empty() || !fs::is_regular_file(keeper, exists_ec)) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  // The keeper reports on a pipe: "pid N" once the program runs, or
  // "error E". The write end reaches the keeper alone, as its descriptor 3
  // (kept above 3 here, so that the hand-over never meets itself).
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ec.assign(errno, std::generic_category());
    return std::nullopt;
  }
  int writer = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  ::close(fds[1]);
  if (writer < 0) {
    ec.assign(errno, std::generic_category());
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string prog = program.string();
  auto first = spawn(keeper, {"3", prog, std::string(cmdline)}, options, ec, writer);
  ::close(writer);
  if (!first) {
    ::close(fds[0]);
    return std::nullopt;
  }
  // The first stage ends as soon as it has forked the keeper.
  int status;
  while (::waitpid(*first, &status, 0) < 0 && errno == EINTR) {
  }
  std::string text;
  char buf[64];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 64) break;
    text.append(buf, size_t(n));
  }
  ::close(fds[0]);
  if (text.rfind("pid ", 0) == 0) {
    pid_t pid = pid_t(std::atol(text.c_str() + 4));
    if (pid > 0) return pid;
  }
  int err = text.rfind("error ", 0) == 0 ? std::atoi(text.c_str() + 6) : 0;
  ec.assign(err > 0 ? err : ECHILD, std::generic_category());
  return std::nullopt;
}

void log_process_exit(pid_t pid, int code) {
  fs::path log = processes_log_path();
  std::string text;
  if (log.empty() || !read_file(log, text)) return;
  const std::string id = std::to_string(pid);
  // The last start line of this pid names the program.
  std::string program, folder, parent = "0";
  size_t end = text.size();
  while (end > 0) {
    size_t begin = text.rfind('\n', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    auto f = fields_of(std::string_view(text).substr(begin, end - begin));
    end = begin == 0 ? 0 : begin - 1;
    if (f.size() >= 7 && f[1] == "start" && f[2] == id) {
      parent = std::string(f[3]);
      program = std::string(f[4]);
      folder = std::string(f[6]);
      break;
    }
  }
  log_line(log, "exit", pid, pid_t(std::atoi(parent.c_str())), program, std::to_string(code), folder);
}

bool reap_children_logged(bool block) {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, block ? 0 : WNOHANG);
    if (pid > 0) {
      log_process_exit(pid, exit_code_of_status(status));
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    return pid == 0;
  }
}

}  // namespace plat
