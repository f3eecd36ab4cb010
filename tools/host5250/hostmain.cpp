// The command line and the connection loop that the test hosts share
// (host5250, host3270): the common options, reading the scenario file,
// the trace file, listening and printing the port, the demo's thread per
// terminal, and playing the scenario once or for every connection.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host5250.h"
#include "platform/files.h"
#include "platform/received_file.h"
#include "tool_cli.h"

namespace host5250 {

int parse_host_args(int argc, char** argv, HostArgs& a, const std::function<bool(const std::string&)>& extra,
                    const char* usage) {
  for (int i = 1; i < argc; ++i) {
    std::string o = argv[i];
    std::string problem;
    auto value = [&](long lo, long hi, long& v) -> bool {
      if (i + 1 >= argc) {
        problem = o + " needs a value";
        return false;
      }
      if (!parse_number(argv[i + 1], lo, hi, v)) {
        problem = toolcli::bad_number(o, argv[i + 1], lo, hi);
        return false;
      }
      ++i;
      return true;
    };
    auto text = [&](std::string& v) -> bool {
      if (i + 1 >= argc) {
        problem = o + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    bool ok = true;
    if (o == "--port") ok = value(0, 65535, a.port);
    else if (o == "--timeout") ok = value(1, 600000, a.timeout_ms);
    else if (o == "--accept-timeout") ok = value(0, 86400000, a.accept_timeout_ms);
    else if (o == "--bind") ok = text(a.bind_addr);
    else if (o == "--trace") ok = text(a.trace_path);
    else if (o == "--demo") a.demo = true;
    else if (o == "--serve") a.serve = true;
    else if (o == "--once") a.serve = false;
    else if (o == "--verbose") a.verbose = true;
    else if (o == "--check") a.check = true;
    else if (toolcli::is_help(o)) return toolcli::show_help(usage);
    else if (extra && extra(o)) continue;
    else if (!o.empty() && o[0] != '-' && a.scenario_path.empty()) a.scenario_path = o;
    else ok = false, problem = toolcli::bad_word(o);
    if (!ok) return toolcli::usage_error(a.prog, problem, usage);
  }
  if (a.demo && !a.scenario_path.empty()) return toolcli::usage_error(a.prog, "--demo takes no SCENARIO", usage);
  if (!a.demo && a.scenario_path.empty()) return toolcli::usage_error(a.prog, "no SCENARIO named", usage);
  return -1;
}

int read_scenario_file(const HostArgs& a, std::string& text, std::string& name) {
  std::string why;
  if (!toolcli::read_file(a.scenario_path, text, why)) {
    toolcli::file_error(a.prog, a.scenario_path, why);
    return 2;
  }
  size_t slash = a.scenario_path.find_last_of('/');
  name = slash == std::string::npos ? a.scenario_path : a.scenario_path.substr(slash + 1);
  return -1;
}

int serve_host(const HostArgs& a, SessionOptions opt, const std::string& name,
               const std::function<bool(int, const SessionOptions&)>& play,
               const std::function<void(int, const SessionOptions&)>& demo) {
  opt.timeout_ms = static_cast<int>(a.timeout_ms);
  opt.log = a.verbose || a.demo ? stderr : nullptr;
  // The trace is written as the host runs to a new file of the platform's
  // writer beside its name, which takes the name whole when the host ends
  // (a host that is killed leaves no trace, and an earlier file of the name
  // stays as it was).
  plat::ReceivedFile trace;
  auto cannot_trace = [&](const std::error_code& why) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", a.prog, a.trace_path.c_str(), why.message().c_str());
    return 2;
  };
  if (!a.trace_path.empty()) {
    // A trace past the file-size limit fails as on a full disk.
    plat::ignore_file_size_signal();
    std::error_code ec;
    if (!trace.open(a.trace_path, ec) || !(opt.trace = trace.stream()))
      return cannot_trace(ec ? ec : std::make_error_code(std::errc::not_enough_memory));
  }
  int bound = 0;
  int lfd = listen_on(a.bind_addr, static_cast<int>(a.port), bound);
  if (lfd < 0) {
    std::fprintf(stderr, "%s: cannot listen on %s port %ld: %s\n", a.prog, a.bind_addr.c_str(), a.port,
                 std::strerror(errno));
    return 3;
  }
  std::printf("listening on %d\n", bound);
  std::fflush(stdout);

  if (a.demo) {
    // One thread per terminal, a few at a time; runs until killed.
    static std::atomic<int> active{0};
    for (;;) {
      int fd = accept_one(lfd, 0);
      if (fd < 0) continue;
      if (active >= 8) {
        ::close(fd);
        continue;
      }
      ++active;
      std::thread([fd, opt, demo] {
        demo(fd, opt);
        --active;
      }).detach();
    }
  }

  int result = 0;
  do {
    int fd = accept_one(lfd, a.serve ? 0 : static_cast<int>(a.accept_timeout_ms));
    if (fd < 0) {
      std::fprintf(stderr, "%s: no terminal connected within %ld ms\n", a.prog, a.accept_timeout_ms);
      result = 3;
      break;
    }
    bool ok = play(fd, opt);
    std::printf("%s: %s\n", name.c_str(), ok ? "passed" : "FAILED");
    std::fflush(stdout);
    result = ok ? 0 : 1;
  } while (a.serve);
  ::close(lfd);
  std::error_code ec;
  if (trace.is_open() && !trace.commit(ec)) return cannot_trace(ec);
  return result;
}

}  // namespace host5250
