// serline: two pseudo-terminals joined like the two ends of a serial cable.
//
//   serline [--baud N] [--flip N] [--silent-after N] [--only ab|ba]
//           [--modem FILE] [--cts-drop-after N] [--seed S]
//
// Prints "A=/dev/pts/X" and "B=/dev/pts/Y" on stdout, one line each, then
// "ready", and carries bytes between the two until SIGTERM or SIGINT. Each
// direction is paced at the line rate (10 bit times a byte: start, 8 data,
// stop). Faults, for both directions unless --only names one:
//   --flip N          one bit of, on average, one byte in N is inverted
//   --silent-after N  after N bytes the direction carries nothing more
// The modem file (--modem) stands in for the modem lines that a
// pseudo-terminal lacks: it holds "CTS=1" from the start, "CTS=0" once
// --cts-drop-after bytes went from A to B; lines "CTS=0" or "CTS=1" read on
// stdin rewrite it at any time.
//
// A modem file that cannot be written ends serline before "ready" (exit
// code 1), named with its cause; a later write that fails is named too.
// Unknown words, and number options given anything but a number in their
// range (--baud 1 to 4000000), are usage errors (exit code 2) that name
// the word.
//
// serline keeps both slave ends open itself, so that a peer closing its end
// does not hang up the line, and puts them in raw mode, so that nothing is
// echoed or translated before a peer sets its own mode.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>

#include "platform/files.h"
#include "tool_cli.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int64_t now_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The fastest line rate taken: a byte then lasts 2.5 microseconds.
constexpr long kMaxBaud = 4000000;

struct Options {
  long baud = 115200;
  long flip = 0;
  long long silent_after = -1;
  bool ab = true, ba = true;
  std::string modem;
  long long cts_drop_after = -1;
  unsigned seed = 1;
};

// Writes the modem file through the platform's writer (a new file renamed
// over it, so that a reader finds the old state or the new one). A write
// that fails is named with its cause on standard error; false then.
bool write_modem(const std::string& path, bool cts) {
  if (path.empty()) return true;
  std::error_code ec;
  if (plat::replace_working_file(path, cts ? "CTS=1\n" : "CTS=0\n", ec)) return true;
  std::fprintf(stderr, "serline: cannot write the modem file %s: %s\n", path.c_str(), ec.message().c_str());
  return false;
}

constexpr const char* kUsage =
    "usage: serline [--baud N] [--flip N] [--silent-after N] [--only ab|ba] [--modem FILE]\n"
    "               [--cts-drop-after N] [--seed S]\n";

// One direction of the line: bytes read from `from` wait in `buf` until the
// pacing lets them go out to `to`.
struct Direction {
  int from = -1, to = -1;
  bool faulty = false;
  uint8_t buf[4096];
  size_t have = 0, sent_from_buf = 0;
  long long carried = 0;
  int64_t next_us = 0;  // when the next byte has fully arrived at the far end
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (toolcli::is_help(a)) return toolcli::show_help(kUsage);
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) std::exit(toolcli::usage_error("serline", a + " needs a value", kUsage));
      return argv[++i];
    };
    // A number option takes a number in its range, or is refused by name.
    auto number = [&](long long lo, long long hi, auto& out) {
      const char* v = next();
      long long n = 0;
      if (!toolcli::parse_number(v, lo, hi, n))
        std::exit(toolcli::usage_error("serline", toolcli::bad_number(a, v, lo, hi), kUsage));
      out = static_cast<std::remove_reference_t<decltype(out)>>(n);
    };
    if (a == "--baud") number(1, kMaxBaud, o.baud);
    else if (a == "--flip") number(0, LONG_MAX, o.flip);
    else if (a == "--silent-after") number(0, LLONG_MAX, o.silent_after);
    else if (a == "--only") {
      std::string d = next();
      if (d != "ab" && d != "ba") return toolcli::usage_error("serline", "--only takes ab or ba, not " + d, kUsage);
      o.ab = d == "ab";
      o.ba = d == "ba";
    } else if (a == "--modem") o.modem = next();
    else if (a == "--cts-drop-after") number(0, LLONG_MAX, o.cts_drop_after);
    else if (a == "--seed") number(0, UINT_MAX, o.seed);
    else return toolcli::usage_error("serline", toolcli::bad_word(a), kUsage);
  }

  int master[2], slave[2];
  char names[2][128] = {};
  for (int k = 0; k < 2; ++k) {
    if (::openpty(&master[k], &slave[k], names[k], nullptr, nullptr) != 0) {
      std::perror("serline: openpty");
      return 1;
    }
    termios t{};
    ::tcgetattr(slave[k], &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave[k], TCSANOW, &t);
    ::fcntl(master[k], F_SETFL, ::fcntl(master[k], F_GETFL) | O_NONBLOCK);
    ::fcntl(master[k], F_SETFD, FD_CLOEXEC);
    ::fcntl(slave[k], F_SETFD, FD_CLOEXEC);
  }
  // A line whose modem file cannot be written is no line to offer: its
  // peers would read a state that never changes.
  if (!write_modem(o.modem, true)) return 1;
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  std::printf("A=%s\nB=%s\nready\n", names[0], names[1]);
  std::fflush(stdout);

  Direction dir[2];
  dir[0].from = master[0];
  dir[0].to = master[1];
  dir[0].faulty = o.ab;
  dir[1].from = master[1];
  dir[1].to = master[0];
  dir[1].faulty = o.ba;
  std::mt19937 rng(o.seed);
  const int64_t byte_us_x1000 = 10LL * 1000000 * 1000 / o.baud;  // microseconds x1000 per byte
  bool stdin_open = true;
  std::string command;

  while (!g_stop) {
    pollfd p[5];
    int n = 0;
    int64_t wait_us = -1;
    const int64_t t = now_us();
    for (auto& d : dir) {
      if (d.have == 0) p[n++] = {d.from, POLLIN, 0};
      else if (d.next_us > t) wait_us = wait_us < 0 ? d.next_us - t : std::min(wait_us, d.next_us - t);
      else p[n++] = {d.to, POLLOUT, 0};
    }
    if (stdin_open) p[n++] = {0, POLLIN, 0};
    // The pacing wait is kept to the microsecond: a millisecond poll would
    // hand bytes over in bursts and add up to a millisecond to each answer.
    if (wait_us < 0) wait_us = 1000000;
    const timespec timeout{time_t(wait_us / 1000000), long(wait_us % 1000000) * 1000};
    if (::ppoll(p, nfds_t(n), &timeout, nullptr) < 0 && errno != EINTR) break;
    if (stdin_open) {
      char c[256];
      pollfd s{0, POLLIN, 0};
      if (::poll(&s, 1, 0) > 0) {
        ssize_t r = ::read(0, c, sizeof c);
        if (r <= 0) stdin_open = false;
        for (ssize_t i = 0; i < r; ++i) {
          if (c[i] != '\n') {
            command += c[i];
            continue;
          }
          if (command == "CTS=0" || command == "CTS=1") write_modem(o.modem, command == "CTS=1");
          command.clear();
        }
      }
    }
    for (int k = 0; k < 2; ++k) {
      Direction& d = dir[k];
      const int64_t now = now_us();
      if (d.have == 0) {
        ssize_t r = ::read(d.from, d.buf, sizeof d.buf);
        if (r > 0) {
          d.have = size_t(r);
          d.sent_from_buf = 0;
          // A byte reaches the far end when its stop bit has: one frame
          // after it started, which is now on an idle line.
          d.next_us = std::max(d.next_us, now + byte_us_x1000 / 1000);
        }
        continue;
      }
      if (d.next_us > now) continue;
      // Every byte whose frame has ended by now.
      size_t allowed = size_t((now - d.next_us) * 1000 / byte_us_x1000) + 1;
      size_t count = std::min(allowed, d.have - d.sent_from_buf);
      uint8_t* at = d.buf + d.sent_from_buf;
      uint8_t out[4096];
      size_t out_n = 0;
      for (size_t i = 0; i < count; ++i) {
        uint8_t b = at[i];
        if (d.faulty && o.flip > 0 && std::uniform_int_distribution<long>(0, o.flip - 1)(rng) == 0)
          b ^= uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(rng));
        const bool silent = d.faulty && o.silent_after >= 0 && d.carried >= o.silent_after;
        ++d.carried;
        if (!silent) out[out_n++] = b;
      }
      size_t off = 0;
      while (off < out_n) {
        ssize_t w = ::write(d.to, out + off, out_n - off);
        if (w > 0) {
          off += size_t(w);
          continue;
        }
        if (w < 0 && errno == EAGAIN) {
          pollfd pw{d.to, POLLOUT, 0};
          ::poll(&pw, 1, 100);
          if (g_stop) break;
          continue;
        }
        break;
      }
      d.sent_from_buf += count;
      if (d.sent_from_buf >= d.have) d.have = 0;
      d.next_us += int64_t(count) * byte_us_x1000 / 1000;
      if (k == 0 && o.cts_drop_after >= 0 && d.carried >= o.cts_drop_after) {
        write_modem(o.modem, false);
        o.cts_drop_after = -1;
      }
    }
  }
  for (int k = 0; k < 2; ++k) {
    ::close(master[k]);
    ::close(slave[k]);
  }
  return 0;
}
