// Test support: s3270 (the x3270 family's scripting terminal, always
// -model 3278-2) driven through its stdin/stdout action interface against a
// host3270 child on a loopback port chosen at run time, with every wait
// bounded.
//
//   host3270_run  starts host3270 (port 0) and reads its standard output:
//                 "listening on", model snapshots, "terminal N ..." lines,
//                 "inbound HEX" lines and the final "NAME: passed".
//   s3270_proc    one s3270: actions in, "data:" lines and the status line
//                 out; ReadBuffer(Ascii), Ascii() and the cursor parsed.
//   play_terminal the words of a scenario's `terminal` line turned into
//                 s3270 actions (String, Tab, Enter, PF(n), PA(n), Clear, ...).
#pragma once
#include <zeltest/patience.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace s3270drv {

using Clock = std::chrono::steady_clock;

// Reads one line from fd within the deadline; false on time-out or EOF.
inline bool read_line(int fd, std::string& buf, std::string& line, Clock::time_point deadline) {
  for (;;) {
    size_t nl = buf.find('\n');
    if (nl != std::string::npos) {
      line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char tmp[4096];
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

struct child {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string buf;
  child() = default;
  child(const child&) = delete;
  child& operator=(const child&) = delete;
  ~child() { stop(); }
  void stop() {
    if (in >= 0) ::close(in);
    in = -1;
    if (pid > 0) {
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
          pid = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    pid = -1;
    if (out >= 0) ::close(out);
    out = -1;
  }
  bool start(const std::string& exe, const std::vector<std::string>& args, bool with_stdin) {
    int o[2], i[2] = {-1, -1};
    if (::pipe2(o, O_CLOEXEC) != 0) return false;
    if (with_stdin && ::pipe2(i, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    if (with_stdin) posix_spawn_file_actions_adddup2(&fa, i[0], 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int r = posix_spawnp(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(o[1]);
    out = o[0];
    if (with_stdin) {
      ::close(i[0]);
      in = i[1];
    }
    if (r != 0) pid = -1;
    return r == 0;
  }
  bool line(std::string& l, int wait_ms = zeltest::patience_ms()) {
    return read_line(out, buf, l, Clock::now() + std::chrono::milliseconds(wait_ms));
  }
  int wait_exit(int wait_ms = zeltest::patience_ms()) {
    auto end = Clock::now() + std::chrono::milliseconds(wait_ms);
    int st = 0;
    while (pid > 0 && Clock::now() < end) {
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
};

// One cell of s3270's ReadBuffer(Ascii): a field attribute (c0 value) or a
// character (its ASCII code; -2 for one outside ASCII).
struct cell {
  int fa = -1;
  int ch = 0;
};

struct s3270_proc {
  child c;
  std::string status;  // the last status line
  std::string error;

  bool start() { return c.start("s3270", {"-model", "3278-2"}, true); }
  // Runs one action; its "data:" lines go to *data. False on "error" or
  // when s3270 does not answer within wait_ms.
  bool run(const std::string& action, std::vector<std::string>* data = nullptr, int wait_ms = zeltest::patience_ms()) {
    std::string a = action + "\n";
    if (::write(c.in, a.data(), a.size()) != static_cast<ssize_t>(a.size())) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    std::string l, last;
    error.clear();
    while (read_line(c.out, c.buf, l, deadline)) {
      if (l == "ok") {
        status = last;
        return true;
      }
      if (l == "error") {
        status = last;
        error = action + " failed";
        return false;
      }
      if (l.rfind("data: ", 0) == 0) {
        if (data) data->push_back(l.substr(6));
        if (error.empty()) error = l.substr(6);
      } else {
        last = l;
      }
    }
    error = action + ": no answer from s3270";
    return false;
  }
  // Cursor row and column (0-based) from the status line.
  bool cursor(int& row, int& col) {
    if (!run("Query(Cursor)")) return false;
    std::istringstream s(status);
    std::string f[10];
    for (auto& x : f) s >> x;
    row = std::atoi(f[8].c_str());
    col = std::atoi(f[9].c_str());
    return !f[9].empty();
  }
  bool read_buffer(std::vector<cell>& cells) {
    std::vector<std::string> data;
    if (!run("ReadBuffer(Ascii)", &data)) return false;
    cells.clear();
    for (const std::string& row : data) {
      std::istringstream s(row);
      std::string t;
      while (s >> t) {
        cell x;
        if (t.rfind("SF(", 0) == 0) {
          size_t at = t.find("c0=");
          x.fa = at == std::string::npos ? 0 : static_cast<int>(std::strtol(t.c_str() + at + 3, nullptr, 16));
        } else if (t.rfind("SA(", 0) == 0) {
          continue;
        } else {
          x.ch = t.size() == 2 ? static_cast<int>(std::strtol(t.c_str(), nullptr, 16)) : -2;
        }
        cells.push_back(x);
      }
    }
    return cells.size() == 1920;
  }
  bool ascii(std::vector<std::string>& rows) {
    rows.clear();
    return run("Ascii()", &rows);
  }
  void quit() {
    if (c.in >= 0) {
      const char q[] = "Quit\n";
      (void)!::write(c.in, q, sizeof q - 1);
    }
    c.stop();
  }
  ~s3270_proc() { quit(); }
};

// The words of a `terminal` line as s3270 actions: "text" -> String, and
// the key words tab, backtab, enter, clear, reset, home, eof, pfN, paN.
inline std::vector<std::string> terminal_actions(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (text[i] == '"') {
      size_t e = text.find('"', i + 1);
      if (e == std::string::npos) e = text.size();
      out.push_back("String(\"" + text.substr(i + 1, e - i - 1) + "\")");
      i = e + 1;
      continue;
    }
    size_t e = text.find(' ', i);
    if (e == std::string::npos) e = text.size();
    std::string w = text.substr(i, e - i);
    i = e;
    if (w == "tab") out.push_back("Tab");
    else if (w == "backtab") out.push_back("BackTab");
    else if (w == "enter") out.push_back("Enter");
    else if (w == "clear") out.push_back("Clear");
    else if (w == "reset") out.push_back("Reset");
    else if (w == "home") out.push_back("Home");
    else if (w == "eof") out.push_back("EraseEOF");
    else if (w.rfind("pf", 0) == 0) out.push_back("PF(" + w.substr(2) + ")");
    else if (w.rfind("pa", 0) == 0) out.push_back("PA(" + w.substr(2) + ")");
    else out.push_back(w);  // an s3270 action written as such
  }
  return out;
}

}  // namespace s3270drv
