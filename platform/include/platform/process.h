// Starting programs of a machine.
//
// A program is started from an argument vector, never through a shell. The
// device passed a program one command-line string; start() hands that string
// over as the program's single argument, and command_line() gives it back to
// the started program unchanged (a person who types the arguments in a shell
// gets them joined by blanks, which is the same string). Started programs
// inherit the environment, ZELCE_ROOT and the clock settings among it, and
// start with no signal blocked.
//
// Signals: a signal that a program catches is reset by exec anyway, but one
// that it ignores would pass on to every program it starts. So a started
// program gets the default disposition of the signals a program of this
// system, or a runtime it runs under, sets aside for its own sake: SIGXFSZ
// (every program that saves a user's files ignores it, so that a write past
// the file-size limit fails and is reported), SIGPIPE, SIGCHLD, and the
// ending and user signals SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2. Each
// program then decides for itself, as it would when started from a shell;
// a program that saves files sets SIGXFSZ aside again first thing. Other
// ignored signals pass on unchanged.
//
// Process log: every start through start() and every end that a Process
// object (or a boot manager or keeper that adopted the program,
// log_process_exit) reaps is one line of "<machine>/.machine/processes.log" (the machine the
// program runs on: StartOptions::machine, else this process's):
//   time<TAB>start<TAB>pid<TAB>parent pid<TAB>program<TAB>command line<TAB>start folder
//   time<TAB>exit<TAB>pid<TAB>parent pid<TAB>program<TAB>exit code<TAB>start folder
// time is the device's local time "YYYY-MM-DD HH:MM:SS.mmm"; program and
// start folder are device paths ("\Windows\Startup\kindler.exe", "\" for
// the machine folder itself) when they lie inside the machine folder, host
// paths otherwise; a tab, CR or LF in a field is written as a blank.
// Nothing is logged when no machine folder is set.
//
// Programs of the desktop take their arguments one by one, as the desktop
// split its command lines: start_args() hands over an argument vector (logged
// joined by blanks).
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/export.h"

namespace plat {

struct StartOptions {
  // The folder the program starts in; empty: this process's current folder.
  std::filesystem::path start_folder;
  // The process group: -1 keeps this process's group, 0 makes the program
  // the leader of a new group, any other value joins that group.
  pid_t group = -1;
  // Another machine the program runs on (the desktop starting a program of
  // the device in its cradle): its ZELCE_ROOT is that folder, and its start
  // and end are lines of that machine's process log, with paths as that
  // machine names them. Empty: this process's machine.
  std::filesystem::path machine{};
  // Standard output and error appended to this file (made when missing);
  // empty: this process's.
  std::filesystem::path output{};
  // Standard output and error to this open descriptor instead (the write
  // end of a pipe that the starter reads); -1: see `output`.
  int output_fd = -1;
  // Standard input from /dev/null instead of this process's.
  bool no_input = false;
};

class PLAT_API Process {
 public:
  Process() = default;
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // does not kill or wait; a child left running is reaped by init

  // Starts `program` (a host path) with the command-line string `cmdline`.
  static std::optional<Process> start(const std::filesystem::path& program, std::string_view cmdline,
                                      std::error_code& ec, const StartOptions& options = {});
  // Starts `program` with the arguments `args` (argv[1] on).
  static std::optional<Process> start_args(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           std::error_code& ec, const StartOptions& options = {});

  pid_t pid() const { return pid_; }
  // Waits for the end; returns the exit code. A program ended by a signal
  // reports 128 + the signal number. Returns -1 when there is no child.
  int wait();
  // The exit code when the program has ended, nullopt while it runs.
  std::optional<int> try_wait();
  // Waits at most `ms` milliseconds of real time.
  std::optional<int> wait_for(uint32_t ms);
  bool running();
  void kill(int sig = 9);

 private:
  static Process started(pid_t pid, const std::filesystem::path& program, std::string_view cmdline,
                         const StartOptions& options);
  void ended(int code);
  pid_t pid_ = -1;
  pid_t parent_ = -1;
  std::optional<int> code_;
  std::string program_;  // as logged
  std::string folder_;   // as logged
  std::filesystem::path log_;  // the process log of the program's machine
};

// The command-line string of this program (argv[1..] joined by single blanks).
PLAT_API std::string command_line(int argc, char** argv);

// The exit code of a wait status: the code, or 128 + the signal number.
PLAT_API int exit_code_of_status(int status);

// A host path as the process log names it: the device path when it lies in
// the machine folder, else the host path itself.
PLAT_API std::string device_path_of(const std::filesystem::path& host);

// Logs the end of a program that this process reaped without a Process
// object (a boot manager's adopted orphans): the program, its parent and
// start folder come from the program's last start line in the log.
PLAT_API void log_process_exit(pid_t pid, int code);

// Reaps the children of this process that have ended (its own and those it
// adopted as a subreaper), logging the end of each (log_process_exit). With
// `block`, waits for each until none is left; without, takes those ended so
// far. True while a child is still running.
PLAT_API bool reap_children_logged(bool block);

// Starts `program` with the command-line string `cmdline` as start() does,
// for a program that runs on after this process and is never waited for
// here: the platform's keeper (the program "prockeeper" beside the platform
// library) starts it and stays its parent, adopts every program under it
// that is left without a parent, and logs the end of each (its exit line),
// as a booted machine's boot manager does; it ends with the last of them.
// `options` apply to the keeper and so to the program (its machine, start
// folder, group and standard streams). Returns the program's pid. A keeper
// that cannot adopt programs (the system refuses it the child subreaper)
// starts nothing: start_kept fails with the system's error, and the keeper
// says why on its standard error (StartOptions::output when given).
PLAT_API std::optional<pid_t> start_kept(const std::filesystem::path& program, std::string_view cmdline,
                                         std::error_code& ec, const StartOptions& options = {});

// The process log of the current machine; empty when no machine is set.
PLAT_API std::filesystem::path processes_log_path();

}  // namespace plat
