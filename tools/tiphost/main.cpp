// tiphost command line: listen on a loopback TCP port, wait for the
// terminal to connect (thin mode: the terminal connects to its host), play
// a scenario with it or serve the demo screen, and exit with the result.
//
//   tiphost [--port P] [--timeout MS] [--accept-timeout MS] [--verbose] SCENARIO
//   tiphost --check SCENARIO
//   tiphost --demo [--port P] [--verbose]
//
// Port 0 (the default) picks a free port. The port in use is printed on
// standard output as "listening on PORT" before anything else, so that a
// test can start the host and read where to point the terminal. Exit
// status: 0 every expectation held, 1 an expectation failed, 2 bad command
// line or scenario, 3 no connection (socket error, nobody came in time).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tiphost.h"
#include "tool_cli.h"

using namespace tiphost;

namespace {

constexpr const char* kUsage =
    "usage: tiphost [--port P] [--timeout MS] [--accept-timeout MS] [--verbose] SCENARIO\n"
    "       tiphost --check SCENARIO\n"
    "       tiphost --demo [--port P] [--verbose]\n"
    "       tiphost --help\n";

int usage(const std::string& what) { return toolcli::usage_error("tiphost", what, kUsage); }


// A listening socket on 127.0.0.1; returns -1 with errno set on failure.
int listen_loopback(int port, int& bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 4) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  bound = ntohs(a.sin_port);
  return fd;
}

// Accepts one connection within timeout_ms (negative: no limit).
int accept_one(int lfd, long timeout_ms) {
  pollfd p{lfd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms < 0 ? -1 : int(timeout_ms));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
  }
}

}  // namespace

static int tiphost_main(int argc, char** argv) {
  long port = 0, timeout = 5000, accept_timeout = 60000;
  bool demo = false, check = false, verbose = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](long lo, long hi, long& out) {
      if (i + 1 >= argc) {
        usage(a + " needs a value");
        return false;
      }
      const char* v = argv[++i];
      if (!int_arg(v, lo, hi, out)) {
        usage(toolcli::bad_number(a, v, lo, hi));
        return false;
      }
      return true;
    };
    if (a == "--port") {
      if (!value(0, 65535, port)) return 2;
    } else if (a == "--timeout") {
      if (!value(1, 600000, timeout)) return 2;
    } else if (a == "--accept-timeout") {
      if (!value(1, 3600000, accept_timeout)) return 2;
    } else if (a == "--demo") {
      demo = true;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--verbose" || a == "-v") {
      verbose = true;
    } else if (toolcli::is_help(a)) {
      return toolcli::show_help(kUsage);
    } else if (a.empty() || a[0] == '-' || !path.empty()) {
      return usage(toolcli::bad_word(a));
    } else {
      path = a;
    }
  }
  if (demo && !path.empty()) return usage("--demo takes no SCENARIO");
  if (!demo && path.empty()) return usage("no SCENARIO named");
  if (check && demo) return usage("--check and --demo do not go together");

  std::optional<Scenario> sc;
  if (!demo) {
    std::string text, why;
    if (!toolcli::read_file(path, text, why)) {
      toolcli::file_error("tiphost", path, why);
      return 2;
    }
    std::string error;
    sc = parse_scenario(text, error);
    if (!sc) {
      std::fprintf(stderr, "tiphost: %s: %s\n", path.c_str(), error.c_str());
      return 2;
    }
    if (check) {
      std::printf("%s: %zu steps\n", path.c_str(), sc->steps.size());
      return 0;
    }
  }

  int bound = 0;
  int lfd = listen_loopback(int(port), bound);
  if (lfd < 0) {
    std::fprintf(stderr, "tiphost: cannot listen on 127.0.0.1:%ld: %s\n", port, std::strerror(errno));
    return 3;
  }
  std::printf("listening on %d\n", bound);
  std::fflush(stdout);

  FILE* log = verbose ? stderr : nullptr;
  if (demo) {
    for (;;) {
      int fd = accept_one(lfd, -1);
      if (fd < 0) continue;
      std::fprintf(stderr, "tiphost demo: terminal connected\n");
      run_demo(fd, stderr);
    }
  }

  int fd = accept_one(lfd, accept_timeout);
  ::close(lfd);
  if (fd < 0) {
    std::fprintf(stderr, "tiphost: no terminal connected within %ld ms\n", accept_timeout);
    return 3;
  }
  RunOptions opt;
  opt.timeout_ms = int(timeout);
  opt.log = log;
  bool ok = run_scenario(*sc, fd, opt, stderr);
  if (ok) std::fprintf(stderr, "tiphost: %s: every expectation held\n", path.c_str());
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return toolcli::run_guarded("tiphost", 2, [&] { return tiphost_main(argc, argv); });
}
