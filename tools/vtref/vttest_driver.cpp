// vtref_vttest: runs vttest on a pseudo-terminal and checks our VT parser
// against libvterm at every screen where vttest waits for RETURN.
//
//   vtref_vttest --whitelist FILE [--menus 1,2,3,6,8] [--mode 220] [--seed N]
//                [--sub MENU:N,N...] [--vttest PATH] [--limit-s 50] [--verbose]
//
// vttest's output goes, byte for byte, to both emulations (ours in pieces of
// random size); the replies of OUR parser are written back to vttest, so its
// device-attribute probe at start-up and the report tests of menu 6 are
// answered by the code under test. The driver chooses the menus given (and
// every entry of a menu's own sub-menu, then 0), presses RETURN at each
// "Push <RETURN>" (--sub limits a sub-menu to the entries listed), and compares the character grid and cursor at each such
// screen, named "m<menu>-<n>" (or "m<menu>.<sub>-<n>"). Differences not
// covered by the whitelist are printed and make the exit status 1; so does
// a run that does not reach the end of the menus within the time limit.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tool_cli.h"
#include "vtref_core.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct options {
  std::string whitelist_path;
  std::vector<int> menus = {1, 2, 3, 6, 8};
  int mode = 220;
  unsigned seed = 1;
  std::string vttest = "vttest";
  int limit_s = 50;
  bool verbose = false;
  std::string record_path;  // save vttest's output bytes (a fixture for bench_vt)
  std::map<int, std::vector<int>> subs;  // sub-menu entries to run per menu (default: all)
};

bool write_all(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t n = write(fd, s.data() + at, s.size() - at);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

constexpr const char* kUsage =
    "usage: vtref_vttest --whitelist FILE [--menus 1,2] [--sub MENU:ITEM,...] [--mode 220] [--seed N]\n"
    "                    [--vttest PROGRAM] [--limit-s S] [--record FILE] [--verbose]\n"
    "       vtref_vttest --help\n";

// vttest's menus and their entries are numbered from 1; none goes this far.
constexpr long long kMaxMenu = 99;

int main(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    auto refuse = [&](const std::string& v, long long lo, long long hi) {
      return toolcli::usage_error("vtref_vttest", toolcli::bad_number(a, v, lo, hi), kUsage);
    };
    // A list of numbers "a,b,c", each from lo to hi; false when a part is none.
    auto numbers = [](const std::string& list, long long lo, long long hi, std::vector<int>& out) {
      std::stringstream ss(list);
      std::string t;
      int n = 0;
      while (std::getline(ss, t, ',')) {
        if (!toolcli::parse_number(t, lo, hi, n)) return false;
        out.push_back(n);
      }
      return !out.empty();
    };
    if (a == "--whitelist") o.whitelist_path = next();
    else if (a == "--menus") {
      o.menus.clear();
      const std::string v = next();
      if (!numbers(v, 1, kMaxMenu, o.menus)) return refuse(v, 1, kMaxMenu);
    } else if (a == "--mode") {
      const std::string v = next();
      if (!toolcli::parse_number(v, 100, 220, o.mode) || (o.mode != 100 && o.mode != 220))
        return toolcli::usage_error("vtref_vttest", "--mode takes 100 or 220, not " + v, kUsage);
    } else if (a == "--seed") {
      const std::string v = next();
      if (!toolcli::parse_number(v, 0, UINT_MAX, o.seed)) return refuse(v, 0, UINT_MAX);
    } else if (a == "--vttest") o.vttest = next();
    else if (a == "--limit-s") {
      const std::string v = next();
      if (!toolcli::parse_number(v, 1, 86400, o.limit_s)) return refuse(v, 1, 86400);
    } else if (a == "--verbose") o.verbose = true;
    else if (a == "--record") o.record_path = next();
    else if (a == "--sub") {
      const std::string v = next();
      const size_t colon = v.find(':');
      int menu = 0;
      std::vector<int> items;
      if (colon == std::string::npos || !toolcli::parse_number(v.substr(0, colon), 1, kMaxMenu, menu) ||
          !numbers(v.substr(colon + 1), 1, kMaxMenu, items))
        return toolcli::usage_error("vtref_vttest", "--sub takes MENU:ITEM,..., numbers from 1 to " +
                                                        std::to_string(kMaxMenu) + ", not " + v, kUsage);
      o.subs[menu] = items;
    }
    else if (toolcli::is_help(a)) return toolcli::show_help(kUsage);
    else return toolcli::usage_error("vtref_vttest", toolcli::bad_word(a), kUsage);
  }
  whitelist wl;
  std::string err;
  if (!o.whitelist_path.empty() && !wl.load(o.whitelist_path, &err)) {
    std::fprintf(stderr, "vtref_vttest: %s\n", err.c_str());
    return 2;
  }

  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("forkpty");
    return 2;
  }
  if (pid == 0) {
    setenv("TERM", o.mode == 100 ? "vt100" : "vt220", 1);
    setenv("LANG", "C", 1);
    setenv("LC_ALL", "C", 1);
    execlp(o.vttest.c_str(), o.vttest.c_str(), "24x80", static_cast<char*>(nullptr));
    _exit(127);
  }

  dual_term dt(o.mode, 24, 80, o.seed);
  const auto start = clock_type::now();
  const auto deadline = start + std::chrono::seconds(o.limit_s);
  std::string recent;  // output since the last key we sent
  size_t menu_index = 0;
  int current = 0;          // running main menu (0: at the main menu)
  int sub_choice = 0;       // last sub-menu entry sent
  int sub_count = -1;       // entries of the current sub-menu (-1: none seen)
  int screen_no = 0;
  int checkpoints = 0, failures = 0;
  bool finished = false, child_gone = false;
  auto last_data = clock_type::now();
  std::string recorded;

  auto checkpoint_name = [&]() {
    std::string n = "m" + std::to_string(current);
    if (sub_choice > 0) n += "." + std::to_string(sub_choice);
    return n + "-" + std::to_string(++screen_no);
  };
  auto check = [&](const std::string& name) {
    checkpoints++;
    if (o.verbose)
      std::printf("checkpoint %s at %.1f s\n", name.c_str(),
                  std::chrono::duration<double>(clock_type::now() - start).count());
    for (const vtref_diff& d : dt.compare()) {
      bool ok = wl.covers("vttest", name, d.item);
      if (o.verbose || !ok)
        std::printf("%s vttest %s %s\n  ours:    %s\n  libvterm:%s\n", ok ? "allowed" : "DIFF", name.c_str(),
                    d.item.c_str(), vtref_show(d.ours).c_str(), vtref_show(d.theirs).c_str());
      if (!ok) failures++;
    }
  };
  auto send = [&](const std::string& keys) {
    recent.clear();
    write_all(master, keys);
  };

  while (!finished) {
    if (clock_type::now() > deadline) {
      std::printf("FAIL: time limit reached in menu %d (after %d checkpoints)\n", current, checkpoints);
      failures++;
      break;
    }
    struct pollfd pfd {master, POLLIN, 0};
    int pr = poll(&pfd, 1, 100);
    if (pr > 0 && (pfd.revents & (POLLIN | POLLHUP))) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) {
        child_gone = true;
        break;
      }
      std::string bytes(buf, static_cast<size_t>(n));
      recent += bytes;
      recorded += bytes;
      std::string replies = dt.feed(bytes);
      if (!replies.empty()) write_all(master, replies);
      last_data = clock_type::now();
      continue;
    }
    // Quiet: act on what the screen asks for.
    auto quiet = clock_type::now() - last_data;
    if (quiet < std::chrono::milliseconds(150)) continue;
    static const std::string kPrompt = "Enter choice number (0 - ";
    size_t prompt_at = recent.rfind(kPrompt);
    if (recent.find("Push <RETURN>") != std::string::npos) {
      check(checkpoint_name());
      send("\r");
    } else if (prompt_at != std::string::npos) {
      int range = std::atoi(recent.c_str() + prompt_at + kPrompt.size());
      bool main_menu = range == 12;
      if (main_menu) {
        current = 0;
        sub_choice = 0;
        sub_count = -1;
        if (menu_index >= o.menus.size()) {
          send("0\r");
          finished = true;
          break;
        }
        current = o.menus[menu_index++];
        screen_no = 0;
        send(std::to_string(current) + "\r");
      } else {
        sub_count = range;
        int next_choice = 0;
        auto it = o.subs.find(current);
        if (it == o.subs.end()) {
          next_choice = sub_choice < sub_count ? sub_choice + 1 : 0;
        } else {
          for (int c : it->second)
            if (c > sub_choice && c <= sub_count) {
              next_choice = c;
              break;
            }
        }
        if (next_choice > 0) {
          sub_choice = next_choice;
          screen_no = 0;
          send(std::to_string(sub_choice) + "\r");
        } else {
          sub_choice = 0;
          send("0\r");
        }
      }
    } else if (quiet > std::chrono::seconds(3) && !recent.empty()) {
      // vttest is waiting for something we did not recognise: compare, then go on.
      check(checkpoint_name() + "-idle");
      send("\r");
    }
  }

  if (!child_gone) {
    // give vttest a moment to leave, then end it
    for (int i = 0; i < 20; i++) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      struct pollfd pfd {master, POLLIN, 0};
      if (poll(&pfd, 1, 50) > 0) {
        char buf[4096];
        if (read(master, buf, sizeof buf) <= 0) break;
      }
    }
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  close(master);
  std::error_code ec;
  if (!o.record_path.empty() && !plat::replace_file(o.record_path, recorded, ec)) {
    std::printf("FAIL: cannot write %s: %s\n", o.record_path.c_str(), ec.message().c_str());
    failures++;
  }
  if (!finished) {
    std::printf("FAIL: vttest run did not finish the menus\n");
    failures++;
  }
  for (const whitelist_entry& e : wl.entries())
    if (o.verbose && !e.used) std::printf("note: whitelist line %d not used\n", e.line);
  std::printf("vtref_vttest: %d checkpoints, %d unexplained differences\n", checkpoints, failures);
  return failures ? 1 : 0;
}
