// bench_ota: many terminals loading over the air at once from one real
// sancor (run by hand, never as a timed test; a small run in ctest keeps it
// from rotting, with its byte checks deciding).
//
//   bench_ota [--terminals N] [--discovery] [--terminals-on-disk] [benchmark options]
//
// Two network namespaces joined by a veth pair: "srv" runs the sancor
// program (its own session bus, a desktop machine whose home holds group
// "Bench": a 5250 document, its screen format, a server list, and a
// catalogue naming a program file); "cli" holds this process's N terminals,
// each the real load client (KavadropClient) on its own thread with its own
// folders and MAC. Every file a terminal receives is compared with the
// desktop's byte for byte.
//
// Figures: time to load all, p50 and p99 of one session, sancor's most
// threads and its peak memory, the CPU both sides used; and two references
// on the same veth: the baseline (the same bytes sent to N receivers over
// plain TCP) and the stop-and-wait floor (the same blocks and round trips
// between bare threads, the cost of the protocol itself). --discovery makes
// each terminal find the server by broadcast first. Needs root and ip(8).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavadrop_client.h"
#include "server_fixture.h"
#include "platform/machine.h"
#include <arpa/inet.h>
#include "zeltest/netns_guard.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int g_terminals = 1000;
bool g_discovery = false;
bool g_terminals_on_disk = false;

// Where the terminals' folders go: each device has flash of its own, so by
// default they lie in memory (/dev/shm) like the baseline's received bytes;
// a thousand of them on this machine's one disk measures that disk (inode
// allocation, flushes of every installed file) more than the loading.
// --terminals-on-disk puts them beside the desktop in the temporary folder.
fs::path TerminalsFolder(const fs::path& work) {
  std::error_code ec;
  if (g_terminals_on_disk || !fs::is_directory("/dev/shm", ec)) return work / "terminals";
  std::string tmpl = "/dev/shm/zel-bench-ota-terminals-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return work / "terminals";
  return tmpl;
}
std::string g_sancor, g_devreg;

struct Figures {
  double all_s = 0, p50_ms = 0, p99_ms = 0, baseline_s = 0;
  int threads = 0;
  long peak_kb = 0;
  int bad = 0;
  long long bytes = 0;
  double cpu_terminals_s = 0, cpu_sancor_s = 0, cpu_floor_s = 0;
  double first_p50_ms = 0, first_p99_ms = 0, exchange_p50_ms = 0, exchange_p99_ms = 0;
  int round_trips = 0;
  double floor_s = 0;
  int floor_trips = 0;
};
Figures g_fig;

// Runs a program (searched on PATH) and waits for it; its exit code.
int Run(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
void Ip(const std::string& line) {
  std::vector<std::string> a = {"ip"};
  size_t i = 0;
  while (i < line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    a.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  Run(a);
}
bool EnterNamespace(const std::string& ns) {
  int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}
std::string Slurp(const fs::path& p) { return zeltest::read_text(p); }
// CPU seconds a process has used (user and system, its ended threads included).
double CpuSeconds(int pid) {
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> f;
  size_t i = close + 2;
  while (i < stat.size() && f.size() < 15) {
    size_t j = stat.find(' ', i);
    if (j == std::string::npos) j = stat.size();
    f.push_back(stat.substr(i, j - i));
    i = j + 1;
  }
  if (f.size() < 13) return 0;
  return double(std::atoll(f[11].c_str()) + std::atoll(f[12].c_str())) / double(::sysconf(_SC_CLK_TCK));
}
long StatusValue(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// The whole set-up, torn down in reverse.
struct Site {
  std::string tag = std::to_string(::getpid());
  std::string srv = "zelbench-s-" + tag, cli = "zelbench-c-" + tag;
  fs::path work = zeltest::make_temp_dir("bench-ota");
  fs::path desk = work / "desk", home = desk / "home", terms = TerminalsFolder(work);
  std::vector<std::pair<std::string, std::string>> files;  // target, home name
  pid_t sancor = -1;
  int sancorPid = -1;

  bool Up() {
    zeltest::guard_namespace(srv);
    zeltest::guard_namespace(cli);
    Ip("netns add " + srv);
    Ip("netns add " + cli);
    Ip("-n " + srv + " link add bo0 type veth peer name bo1 netns " + cli);
    Ip("-n " + srv + " addr add 10.215.1.1/24 dev bo0");
    Ip("-n " + cli + " addr add 10.215.1.2/24 dev bo1");
    for (const auto& ns : {srv, cli}) Ip("-n " + ns + " link set lo up");
    Ip("-n " + srv + " link set bo0 up");
    Ip("-n " + cli + " link set bo1 up");
    // The desktop.
    fs::create_directories(desk / ".machine");
    zeltest::write_text(home / "bench.cf", "emul=5250;\r\ntsf=bench;\r\nhost=10.215.1.1;\r\n");
    std::string tsf(6000, 'S'), prog(64 * 1024 + 100, 'P');
    for (size_t i = 0; i < prog.size(); ++i) prog[i] = char(i * 31 + i / 511);
    zeltest::write_text(home / "bench.tsf", tsf);
    zeltest::write_text(home / "velmar.srv", "10.215.1.1,1,bench;\r\n");
    zeltest::write_text(home / "terminal/rffiles.txt", "[Bench;T;R;5250]\r\nprog.bin\r\n");
    zeltest::write_text(home / "terminal/Bench/T/R/5250/prog.bin", prog);
    for (const char* f : {"bench.cf", "bench.tsf", "velmar.srv", "terminal/Bench/T/R/5250/prog.bin"})
      fs::last_write_time(home / f, fs::file_time_type::clock::now() - std::chrono::hours(1));
    files = {{"tnvt.cf", "bench.cf"}, {"bench.tsf", "bench.tsf"}, {"prog.bin", "terminal/Bench/T/R/5250/prog.bin"},
             {"velmar.srv", "velmar.srv"}};
    const std::string m = desk.string(), S = "HKLM\\SOFTWARE\\Brevann\\sancor";
    Run({g_devreg, "--machine", m, "set", S, "HomeDir", "sz", home.string()});
    Run({g_devreg, "--machine", m, "set", S + "\\Groups\\Bench", "IsActive", "dword", "1"});
    Run({g_devreg, "--machine", m, "set", S + "\\Groups\\Bench", "Config File", "sz", "bench.cf"});
    Run({g_devreg, "--machine", m, "set", "HKCU\\Software\\Brevann\\Dova Client Manager\\Settings\\Operations",
         "LastUpdate", "dword", std::to_string(::time(nullptr) - 3600)});
    // sancor in srv with a bus of its own; its pid is the shell's that execs it.
    sancor = ::fork();
    if (sancor == 0) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::string script = "echo $$ > '" + (work / "sancor.pid").string() + "'; exec '" + g_sancor +
                           "' --machine '" + m + "' /Automation > '" + (work / "sancor.out").string() + "' 2>&1";
      ::execlp("ip", "ip", "netns", "exec", srv.c_str(), "dbus-run-session", "--", "sh", "-c", script.c_str(),
               (char*)nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 300; ++i) {
      if (Slurp(home / "sancor.log").find("Starting tcp/ip listener") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sancorPid = std::atoi(Slurp(work / "sancor.pid").c_str());
    return Slurp(home / "sancor.log").find("Starting tcp/ip listener") != std::string::npos && sancorPid > 0;
  }
  ~Site() {
    if (sancorPid > 0) ::kill(sancorPid, SIGTERM);
    if (sancor > 0) ::waitpid(sancor, nullptr, 0);
    Ip("netns del " + srv);
    Ip("netns del " + cli);
    if (!std::getenv("BENCH_OTA_KEEP")) {
      std::error_code ec;
      fs::remove_all(terms, ec);
      fs::remove_all(work, ec);
    }
  }
};
Site* g_site = nullptr;

// One terminal's load on the real client code: its session time, where the
// time went, and the step at which it failed (empty when every file
// arrived whole).
struct LoadResult {
  double ms = 0;          // the whole load
  double first_ms = 0;    // until the first request arrived (connection, server's session start)
  double exchange_ms = 0;  // the mean round trip after it (a request or a block and its answer)
  int exchanges = 0;
  std::string failed;     // "discovery", "session", "file NAME differs", "file NAME missing"
  std::string last_text;  // the client's last text
};
std::map<std::string, int> g_fail_steps;
std::vector<std::string> g_fail_examples;

// One terminal's load on the real client code, from its connection to
// its last file installed: the session time and where the time went.
// The terminal's folders are made before the clock starts and its files
// are compared after it stops (CheckOne), as the baseline's receivers
// exist before they receive.
LoadResult LoadOne(const servertest::Terminal& t) {
  LoadResult r;
  loader::KavadropContext c = t.context(kavadrop::kSessionPort);
  c.radio_interface = "bo1";
  auto t0 = Clock::now();
  Clock::time_point first{}, last{};
  c.status = [&](int level, const std::string& text) {
    // "Recv Type" (a request) and "Data Recv" (a block): one round trip each.
    if (level == 2 || (level == 4 && text.rfind("Data Recv", 0) == 0)) {
      last = Clock::now();
      if (first == Clock::time_point{}) first = last;
      ++r.exchanges;
    }
    if (level <= 1) r.last_text = text;
  };
  loader::KavadropClient client(c);
  client.ReadFileLists();
  uint32_t server = 0;
  ::inet_pton(AF_INET, "10.215.1.1", &server);
  if (g_discovery) {
    if (client.KavadropDiscover()) server = client.server();
    else r.failed = "discovery";
  }
  if (r.failed.empty() && client.KavadropSessionRun(server) != 0) r.failed = "session";
  client.RewriteFileLists();
  const auto end = Clock::now();
  r.ms = std::chrono::duration<double, std::milli>(end - t0).count();
  if (first != Clock::time_point{}) {
    r.first_ms = std::chrono::duration<double, std::milli>(first - t0).count();
    if (r.exchanges > 1) r.exchange_ms = std::chrono::duration<double, std::milli>(last - first).count() / (r.exchanges - 1);
  }
  return r;
}

// Every file the terminal should hold, byte for byte; the failure counted
// by its step with the terminal's last text.
void CheckOne(const servertest::Terminal& t, LoadResult& r) {
  for (const auto& [target, source] : g_site->files) {
    if (!r.failed.empty()) break;
    std::error_code ec;
    if (!fs::exists(t.flash / target, ec)) r.failed = "file " + target + " missing";
    else if (Slurp(t.flash / target) != Slurp(g_site->home / source)) r.failed = "file " + target + " differs";
  }
  if (r.failed.empty()) return;
  ++g_fail_steps[r.failed];
  if (g_fail_examples.size() < 10) {
    std::string text = r.last_text;
    for (char& ch : text)
      if (ch == '\n' || ch == '\r') ch = ' ';
    g_fail_examples.push_back("terminal " + std::to_string(t.n) + ": " + r.failed + " after " +
                              std::to_string(int(r.ms)) + " ms (last text: " + text + ")");
  }
}

double Percentile(std::vector<double> v, int pct) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * size_t(pct) / 100)];
}

void BM_OtaLoad(benchmark::State& state) {
  for (auto _ : state) {
    const int n = g_terminals;
    std::vector<LoadResult> results(static_cast<size_t>(n));
    std::vector<std::unique_ptr<servertest::Terminal>> terminals;
    for (int i = 0; i < n; ++i)
      terminals.push_back(std::make_unique<servertest::Terminal>(g_site->terms, i, "Bench\r\nT\r\nR\r\n5250\r\n"));
    std::atomic<int> done{0};
    std::atomic<int> peakThreads{0};
    std::thread watch([&] {
      while (done < n) {
        peakThreads = std::max<int>(peakThreads, int(StatusValue(g_site->sancorPid, "Threads:")));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const double cpu0 = CpuSeconds(::getpid()), srv0 = CpuSeconds(g_site->sancorPid);
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i)
      ts.emplace_back([&, i] {
        results[size_t(i)] = LoadOne(*terminals[size_t(i)]);
        ++done;
      });
    for (auto& t : ts) t.join();
    double all = std::chrono::duration<double>(Clock::now() - t0).count();
    watch.join();
    g_fig.cpu_terminals_s = CpuSeconds(::getpid()) - cpu0;
    g_fig.cpu_sancor_s = CpuSeconds(g_site->sancorPid) - srv0;
    state.SetIterationTime(all);
    for (int i = 0; i < n; ++i) CheckOne(*terminals[size_t(i)], results[size_t(i)]);
    std::vector<double> times, firsts, exchanges;
    int bad = 0;
    for (const LoadResult& r : results) {
      times.push_back(r.ms);
      firsts.push_back(r.first_ms);
      exchanges.push_back(r.exchange_ms);
      g_fig.round_trips = std::max(g_fig.round_trips, r.exchanges);
      if (!r.failed.empty()) ++bad;
    }
    g_fig.all_s = all;
    g_fig.p50_ms = Percentile(times, 50);
    g_fig.p99_ms = Percentile(times, 99);
    g_fig.first_p50_ms = Percentile(firsts, 50);
    g_fig.first_p99_ms = Percentile(firsts, 99);
    g_fig.exchange_p50_ms = Percentile(exchanges, 50);
    g_fig.exchange_p99_ms = Percentile(exchanges, 99);
    g_fig.threads = peakThreads;
    g_fig.peak_kb = StatusValue(g_site->sancorPid, "VmHWM:");
    g_fig.bad = bad;
    state.counters["p50_ms"] = g_fig.p50_ms;
    state.counters["p99_ms"] = g_fig.p99_ms;
    state.counters["server_threads"] = g_fig.threads;
    state.counters["peak_kB"] = double(g_fig.peak_kb);
    state.counters["bad"] = g_fig.bad;
    if (bad) state.SkipWithError("a terminal's load failed or a file differed");
  }
}

// A reference run on the same veth: a listener in srv that gives each
// connection a thread of its own running `serve`, and N threads in cli that
// connect and run `receive` (false when what came was wrong). The time
// from the first connection to the last receiver's end, how many were
// wrong, and the CPU this process used meanwhile.
struct ReferenceRun {
  double seconds = 0, cpu = 0;
  int bad = 0;
};
template <typename Serve, typename Receive>
ReferenceRun RunReference(Serve serve, Receive receive) {
  const int n = g_terminals;
  std::atomic<int> ready{0}, bad{0};
  int port = 0;
  std::thread server([&] {
    EnterNamespace(g_site->srv);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "10.215.1.1", &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, SOMAXCONN);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    ready = 1;
    std::vector<std::thread> sessions;
    for (int i = 0; i < n; ++i) {
      int c = ::accept(fd, nullptr, nullptr);
      sessions.emplace_back([&serve, c] {
        serve(c);
        ::close(c);
      });
    }
    for (auto& t : sessions) t.join();
    ::close(fd);
  });
  while (!ready) std::this_thread::yield();
  ReferenceRun run;
  const double cpu0 = CpuSeconds(::getpid());
  auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i)
    ts.emplace_back([&] {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      ::inet_pton(AF_INET, "10.215.1.1", &a.sin_addr);
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && receive(fd);
      ::close(fd);
      if (!ok) ++bad;
    });
  for (auto& t : ts) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  server.join();
  run.cpu = CpuSeconds(::getpid()) - cpu0;
  run.bad = bad;
  return run;
}

// The same bytes to N receivers over plain TCP, one stream each.
void BM_TcpBaseline(benchmark::State& state) {
  std::string payload;
  for (const auto& f : g_site->files) payload += Slurp(g_site->home / f.second);
  g_fig.bytes = (long long)payload.size();
  for (auto _ : state) {
    ReferenceRun run = RunReference(
        [&](int c) { ::send(c, payload.data(), payload.size(), MSG_NOSIGNAL); },
        [&](int fd) {
          std::string got;
          char buf[65536];
          ssize_t r;
          while ((r = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(r));
          return got == payload;
        });
    state.SetIterationTime(run.seconds);
    g_fig.baseline_s = run.seconds;
    if (run.bad) state.SkipWithError("a receiver's bytes differed");
  }
}

// The protocol's own cost with no work behind it: the same files in 512-byte
// DATA blocks, each answered by a 4-byte ACK before the next, and the
// session's other round trips as small request and answer pairs, between N
// receiver threads in cli and a thread per connection in srv (as sancor
// serves). No files, no parsing, no logging: what stop-and-wait over TCP
// costs on this machine at this load, the floor under any server and
// terminal that speak this protocol.
void BM_StopAndWaitFloor(benchmark::State& state) {
  std::vector<size_t> sizes;
  size_t blocks = 0;
  for (const auto& f : g_site->files) {
    sizes.push_back(Slurp(g_site->home / f.second).size());
    blocks += sizes.back() / 512 + 1;
  }
  const int trips = g_fig.round_trips > int(blocks) ? g_fig.round_trips : int(blocks) + 24;
  const int small = trips - int(blocks);
  auto send_all = [](int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  };
  auto recv_all = [](int fd, char* p, size_t n) {
    while (n > 0) {
      ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  };
  // One end of a session: `first` sends first in every exchange (the
  // server), the other answers.
  auto exchanges = [&](int fd, bool first) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buf[516] = {0, 3};
    auto trip = [&](size_t ask, size_t answer) {
      return first ? send_all(fd, buf, ask) && recv_all(fd, buf, answer)
                   : recv_all(fd, buf, ask) && send_all(fd, buf, answer);
    };
    bool ok = true;
    for (int k = 0; ok && k < small; ++k) ok = trip(8, 8);
    for (size_t size : sizes)
      for (size_t off = 0; ok; off += 512) {
        const size_t count = std::min<size_t>(512, size - off);
        ok = trip(4 + count, 4);
        if (count < 512) break;
      }
    return ok;
  };
  for (auto _ : state) {
    ReferenceRun run = RunReference([&](int c) { exchanges(c, true); }, [&](int fd) { return exchanges(fd, false); });
    g_fig.cpu_floor_s = run.cpu;
    state.SetIterationTime(run.seconds);
    g_fig.floor_s = run.seconds;
    g_fig.floor_trips = trips;
    if (run.bad) state.SkipWithError("a stop-and-wait exchange failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--terminals" && i + 1 < argc) g_terminals = std::max(1, std::atoi(argv[++i]));
    else if (a == "--discovery") g_discovery = true;
    else if (a == "--terminals-on-disk") g_terminals_on_disk = true;
    else rest.push_back(argv[i]);
  }
  int rc = int(rest.size());
  benchmark::Initialize(&rc, rest.data());
  if (::getuid() != 0) {
    std::printf("bench_ota: needs root to make network namespaces; nothing measured\n");
    return 0;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  g_sancor = std::getenv("ZEL_SANCOR") ? std::getenv("ZEL_SANCOR") : (self.parent_path() / "../../../desktop/sancor").string();
  g_devreg = std::getenv("ZEL_DEVREG") ? std::getenv("ZEL_DEVREG")
                                       : (self.parent_path() / "../../../tools/devreg/devreg").string();
  Site site;
  g_site = &site;
  if (!site.Up()) {
    std::fprintf(stderr, "bench_ota: sancor did not start listening\n%s\n", Slurp(site.home / "sancor.log").c_str());
    return 1;
  }
  // This process's terminals: one machine, a folder each, in cli.
  fs::create_directories(site.terms / ".machine");
  plat::set_machine_root(site.terms);
  if (!EnterNamespace(site.cli)) {
    std::fprintf(stderr, "bench_ota: cannot enter %s\n", site.cli.c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("ota_load", BM_OtaLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tcp_baseline", BM_TcpBaseline)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("stop_and_wait_floor", BM_StopAndWaitFloor)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%d terminals%s, %lld bytes each (4 files), their folders in %s:\n", g_terminals,
              g_discovery ? " with discovery" : "", g_fig.bytes, site.terms.parent_path().c_str());
  std::printf("  load all           %9.3f s\n", g_fig.all_s);
  std::printf("  session p50        %9.1f ms\n", g_fig.p50_ms);
  std::printf("  session p99        %9.1f ms\n", g_fig.p99_ms);
  std::printf("  sancor threads     %9d (most seen)\n", g_fig.threads);
  std::printf("  sancor peak memory %9ld kB\n", g_fig.peak_kb);
  std::printf("  plain TCP baseline %9.3f s (the same bytes to %d receivers)\n", g_fig.baseline_s, g_terminals);
  std::printf("  ratio to baseline  %9.2f x\n", g_fig.baseline_s > 0 ? g_fig.all_s / g_fig.baseline_s : 0.0);
  std::printf("  stop-and-wait floor %9.3f s (%d round trips each, no work behind them)\n", g_fig.floor_s, g_fig.floor_trips);
  std::printf("  CPU used           %9.2f s by the terminals, %.2f s by sancor; %.2f s by the floor's both ends\n",
              g_fig.cpu_terminals_s, g_fig.cpu_sancor_s, g_fig.cpu_floor_s);
  std::printf("  ratio to the floor %9.2f x\n", g_fig.floor_s > 0 ? g_fig.all_s / g_fig.floor_s : 0.0);
  std::printf("  until 1st request %6.1f ms p50 %9.1f ms p99 (connection and the server's session start)\n",
              g_fig.first_p50_ms, g_fig.first_p99_ms);
  std::printf("  one round trip    %6.2f ms p50 %9.2f ms p99 (%d round trips a session)\n", g_fig.exchange_p50_ms,
              g_fig.exchange_p99_ms, g_fig.round_trips);
  std::printf("  failed terminals   %9d of %d\n", g_fig.bad, g_terminals);
  for (const auto& [step, count] : g_fail_steps) std::printf("    at %-30s %d\n", step.c_str(), count);
  for (const std::string& e : g_fail_examples) std::printf("    %s\n", e.c_str());
  std::printf("  files checked      %9s\n", g_fig.bad ? "NOT ALL ARRIVED WHOLE" : "byte for byte");
  return g_fig.bad ? 1 : 0;
}
