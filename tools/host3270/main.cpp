// host3270 command line: listen on a TCP port, play a scenario with the
// terminal that connects (or serve the demo menu), and exit with the result.
//
//   host3270 [--port P] [--bind ADDR] [--once|--serve] [--timeout MS]
//            [--accept-timeout MS] [--trace FILE] [--verbose] [--tn3270e]
//            [--models] [--inbound] SCENARIO.h3s
//   host3270 --check SCENARIO.h3s
//   host3270 --demo [--plain] [--port P] [--bind ADDR]
//
// Port 0 picks a free port; the port in use is printed on standard output
// as "listening on PORT" before the first connection is accepted. --tn3270e
// plays a scenario under TN3270E even when it does not ask for it; --models
// prints the host's screen model on standard output at each `terminal` line
// and at the end, --inbound each inbound record's data ("inbound DT HEX",
// DT the TN3270E data type or "-").
// Exit status: 0 every expectation held, 1 an expectation
// failed, 2 bad command line or scenario, 3 no connection.
#include <signal.h>

#include "host3270.h"
#include "tool_cli.h"

using namespace host3270;

namespace {

constexpr const char* kUsage =
    "usage: host3270 [--port P] [--bind ADDR] [--once|--serve] [--timeout MS]\n"
    "                [--accept-timeout MS] [--trace FILE] [--verbose] [--tn3270e]\n"
    "                [--models] [--inbound] SCENARIO.h3s\n"
    "       host3270 --check SCENARIO.h3s\n"
    "       host3270 --demo [--plain] [--port P] [--bind ADDR]\n"
    "       host3270 --help\n";

}  // namespace

static int host_main(int argc, char** argv) {
  host5250::HostArgs a;
  a.prog = "host3270";
  bool plain = false, tn3270e = false, models = false, inbound = false;
  int rc = host5250::parse_host_args(
      argc, argv, a,
      [&](const std::string& o) {
        bool* flag = o == "--plain" ? &plain : o == "--tn3270e" ? &tn3270e : o == "--models" ? &models
                                             : o == "--inbound" ? &inbound : nullptr;
        if (flag) *flag = true;
        return flag != nullptr;
      },
      kUsage);
  if (rc >= 0) return rc;

  Scenario sc;
  if (!a.demo) {
    std::string text, err, name;
    if ((rc = host5250::read_scenario_file(a, text, name)) >= 0) return rc;
    auto parsed = parse_scenario(text, err);
    if (!parsed) {
      std::fprintf(stderr, "host3270: %s:%s\n", a.scenario_path.c_str(), err.c_str());
      return 2;
    }
    sc = std::move(*parsed);
    sc.name = name;
    if (tn3270e) sc.tn3270e = true;
    if (a.check) {
      std::printf("%s: %zu steps%s\n", sc.name.c_str(), sc.steps.size(), sc.tn3270e ? ", TN3270E" : "");
      return 0;
    }
  }
  RunOptions ro;
  ro.models = models ? stdout : nullptr;
  ro.inbound = inbound ? stdout : nullptr;
  return host5250::serve_host(
      a, SessionOptions{}, sc.name,
      [&](int fd, const SessionOptions& opt) { return run_scenario(sc, fd, opt, ro); },
      [plain](int fd, const SessionOptions& opt) { run_demo(fd, opt, plain); });
}

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return toolcli::run_guarded("host3270", 2, [&] { return host_main(argc, argv); });
}
