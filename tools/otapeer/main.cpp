// otapeer command line: the sockets' addresses and ports, the terminal's
// MAC, the time limit, then the scenario to play (see otapeer.h and
// README.md).
//
//   otapeer [--bind ADDR] [--udp-bind ADDR] [--broadcast ADDR] [--own ADDR]
//           [--device IFACE] [--udp-port N] [--tcp-port N] [--mac MAC]
//           [--timeout MS] [--verbose] SCENARIO
//   otapeer --check SCENARIO
//
// "ready" is printed on standard output once the sockets are bound, "all
// held" at a successful end. Exit status: 0 every step held, 1 a step did
// not (reported on standard error), 2 bad command line, scenario or socket.
// A refused word or file is named with the reason.
#include <cstdio>
#include <string>

#include "otapeer.h"
#include "tool_cli.h"

namespace {

constexpr const char* kUsage =
    "usage: otapeer [--bind ADDR] [--udp-bind ADDR] [--broadcast ADDR] [--own ADDR] [--device IFACE]\n"
    "               [--udp-port N] [--tcp-port N] [--mac MAC] [--timeout MS] [--verbose] SCENARIO\n"
    "       otapeer --check SCENARIO\n";

int usage(const std::string& what) { return toolcli::usage_error("otapeer", what, kUsage); }

bool takes_value(const std::string& option) {
  for (const char* o : {"--bind", "--udp-bind", "--broadcast", "--own", "--device", "--udp-port", "--tcp-port", "--mac",
                        "--timeout"})
    if (option == o) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  otapeer::Options o;
  bool check = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    // A number option's value: false (a usage error) when it is no number
    // from lo to hi.
    auto number = [&](long lo, long hi, int& out) { return toolcli::parse_number(argv[++i], lo, hi, out); };
    auto bad_number = [&](long lo, long hi) { return usage(toolcli::bad_number(a, argv[i], lo, hi)); };
    if (toolcli::is_help(a)) return toolcli::show_help(kUsage);
    if (a == "--check") check = true;
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--bind" && has_value) o.tcp_bind = argv[++i];
    else if (a == "--udp-bind" && has_value) o.udp_bind = argv[++i];
    else if (a == "--broadcast" && has_value) o.broadcast = argv[++i];
    else if (a == "--own" && has_value) o.own = argv[++i];
    else if (a == "--device" && has_value) o.device = argv[++i];
    else if (a == "--mac" && has_value) o.mac = argv[++i];
    else if (a == "--udp-port" && has_value) {
      if (!number(1, 65535, o.udp_port)) return bad_number(1, 65535);
    } else if (a == "--tcp-port" && has_value) {
      if (!number(1, 65535, o.tcp_port)) return bad_number(1, 65535);
    } else if (a == "--timeout" && has_value) {
      if (!number(1, 600000, o.timeout_ms)) return bad_number(1, 600000);
    } else if (!a.empty() && a[0] != '-' && file.empty()) {
      file = a;
    } else if (takes_value(a)) {
      return usage(a + " needs a value");
    } else {
      return usage(toolcli::bad_word(a));
    }
  }
  if (file.empty()) return usage("no SCENARIO named");
  std::string text, why;
  if (!toolcli::read_file(file, text, why)) {
    toolcli::file_error("otapeer", file, why);
    return 2;
  }
  std::vector<otapeer::Step> steps;
  std::string error;
  if (!otapeer::parse_scenario(text, steps, error)) {
    std::fprintf(stderr, "otapeer: %s: %s\n", file.c_str(), error.c_str());
    return 2;
  }
  if (check) return 0;
  size_t slash = file.rfind('/');
  o.folder = slash == std::string::npos ? "." : file.substr(0, slash);
  if (o.own.empty()) o.own = o.tcp_bind;
  return otapeer::run(steps, o);
}
