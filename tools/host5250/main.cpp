// host5250 command line: listen on a TCP port, play a scenario with the
// terminal that connects (or serve the demo menu), and exit with the result.
//
//   host5250 [--port P] [--bind ADDR] [--once|--serve] [--timeout MS]
//            [--accept-timeout MS] [--trace FILE] [--verbose] SCENARIO
//   host5250 --check SCENARIO
//   host5250 --demo [--port P] [--bind ADDR]
//
// Port 0 picks a free port; the port in use is printed on standard output
// as "listening on PORT" before the first connection is accepted, so a test
// can start the host and read where to connect. Exit status: 0 every
// expectation held, 1 an expectation failed, 2 bad command line or
// scenario, 3 no connection (socket error, nobody connected in time).
#include <signal.h>

#include "host5250.h"
#include "tool_cli.h"

using namespace host5250;

namespace {

constexpr const char* kUsage =
    "usage: host5250 [--port P] [--bind ADDR] [--once|--serve] [--timeout MS]\n"
    "                [--accept-timeout MS] [--trace FILE] [--verbose] SCENARIO\n"
    "       host5250 --check SCENARIO\n"
    "       host5250 --demo [--port P] [--bind ADDR]\n"
    "       host5250 --help\n";

}  // namespace

static int host_main(int argc, char** argv) {
  HostArgs a;
  a.prog = "host5250";
  int rc = parse_host_args(argc, argv, a, nullptr, kUsage);
  if (rc >= 0) return rc;

  Scenario sc;
  if (!a.demo) {
    std::string text, err;
    if ((rc = read_scenario_file(a, text, sc.name)) >= 0) return rc;
    auto parsed = parse_scenario(text, err);
    if (!parsed) {
      std::fprintf(stderr, "host5250: %s:%s\n", a.scenario_path.c_str(), err.c_str());
      return 2;
    }
    std::string name = sc.name;
    sc = std::move(*parsed);
    sc.name = name;
    if (a.check) {
      std::printf("%s: %zu steps\n", sc.name.c_str(), sc.steps.size());
      return 0;
    }
  }
  return serve_host(
      a, SessionOptions{}, sc.name,
      [&](int fd, const SessionOptions& opt) { return run_scenario(sc, fd, opt, stderr); },
      [](int fd, const SessionOptions& opt) { run_demo(fd, opt); });
}

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return toolcli::run_guarded("host5250", 2, [&] { return host_main(argc, argv); });
}
