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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "otapeer.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: otapeer [--bind ADDR] [--udp-bind ADDR] [--broadcast ADDR] [--own ADDR] [--device IFACE]\n"
               "               [--udp-port N] [--tcp-port N] [--mac MAC] [--timeout MS] [--verbose] SCENARIO\n"
               "       otapeer --check SCENARIO\n");
}

bool int_arg(const char* s, long lo, long hi, int& out) {
  long v = 0;
  if (!tiphost::int_arg(s, lo, hi, v)) return false;
  out = int(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  otapeer::Options o;
  bool check = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--check") check = true;
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--bind" && has_value) o.tcp_bind = argv[++i];
    else if (a == "--udp-bind" && has_value) o.udp_bind = argv[++i];
    else if (a == "--broadcast" && has_value) o.broadcast = argv[++i];
    else if (a == "--own" && has_value) o.own = argv[++i];
    else if (a == "--device" && has_value) o.device = argv[++i];
    else if (a == "--mac" && has_value) o.mac = argv[++i];
    else if (a == "--udp-port" && has_value) {
      if (!int_arg(argv[++i], 1, 65535, o.udp_port)) return usage(), 2;
    } else if (a == "--tcp-port" && has_value) {
      if (!int_arg(argv[++i], 1, 65535, o.tcp_port)) return usage(), 2;
    } else if (a == "--timeout" && has_value) {
      if (!int_arg(argv[++i], 1, 600000, o.timeout_ms)) return usage(), 2;
    } else if (!a.empty() && a[0] != '-' && file.empty()) {
      file = a;
    } else {
      usage();
      return 2;
    }
  }
  if (file.empty()) {
    usage();
    return 2;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "otapeer: cannot read %s\n", file.c_str());
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<otapeer::Step> steps;
  std::string error;
  if (!otapeer::parse_scenario(text.str(), steps, error)) {
    std::fprintf(stderr, "otapeer: %s: %s\n", file.c_str(), error.c_str());
    return 2;
  }
  if (check) return 0;
  size_t slash = file.rfind('/');
  o.folder = slash == std::string::npos ? "." : file.substr(0, slash);
  if (o.own.empty()) o.own = o.tcp_bind;
  return otapeer::run(steps, o);
}
