// bench_modem: throughput of the protocol engines against lrzsz through
// serline, beside lrzsz against lrzsz on the same line. For each line rate,
// protocol and direction it moves one file and prints both rates (bytes a
// second) and their ratio (ours / lrzsz's). A benchmark, not a test.
//
// A run's time is from the start of both ends until the receiving end has
// written the whole file (closed it, or renamed it into place), checked byte
// for byte. The closing handshake after that is not part of the rate, for
// either pair: lrzsz flushes its last answer from a pseudo-terminal as it
// exits (on a real line that answer is already on the wire), and its partner
// then waits out its time-outs for it. Our runs must still end in success.
//
//   bench_modem [--size BYTES] [--baud N]... [--protocol XMODEM|YMODEM|ZMODEM]
//   (defaults: 262144 bytes; 115200 and 921600; all three protocols)
//
// serline is looked up beside this program's build (ZEL_BUILD_DIR, else ".").
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "file_engine.h"
#include "line_peer.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/serial.h"
#include "serial_link.h"
#include "xymodem.h"
#include "zmodem.h"

namespace fs = std::filesystem;

namespace {

double now_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct Proto {
  const char* name;
  std::vector<std::string> send, receive;  // lrzsz commands (file appended to send)
};

// The longest a run may take.
constexpr int kRunLimitMs = 120000;

class QuietMonitor : public modem::Monitor {
 public:
  int CheckAbort() override { return 0; }
  int ReportProgress(int s) override { return s; }
  bool ReportStatus(const std::string&) override { return false; }
};

// One run's outcome: the seconds until the receiving end had the whole
// file, or a reason why the run failed.
struct Outcome {
  double seconds = 0;
  std::string failure;
};

bool same_file(const fs::path& p, const std::string& data) {
  std::ifstream in(p, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // XMODEM sends whole blocks: what follows the data may only be Ctrl-Z fill.
  if (got.size() < data.size() || got.compare(0, data.size(), data) != 0) return false;
  return got.find_first_not_of('\x1a', data.size()) == std::string::npos && got.size() - data.size() <= 1024;
}

// Waits for the receiving end to finish writing `name` in `dir` (closed after
// writing, or renamed there) with the whole of `data`: the moment a receiver
// has the file, whatever its last handshake with the sender does after.
class FileDone {
 public:
  explicit FileDone(const fs::path& dir) : dir_(dir) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~FileDone() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDone(const FileDone&) = delete;
  FileDone& operator=(const FileDone&) = delete;

  // The time it happened (now_s()), or 0 when it did not within `ms`.
  double wait(const std::string& name, const std::string& data, int ms) {
    const double end = now_s() + ms / 1000.0;
    alignas(inotify_event) char buf[4096];
    while (fd_ >= 0) {
      const double left = end - now_s();
      if (left <= 0) return 0;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
      const double at = now_s();
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      bool seen = false;
      for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if (ev->len > 0 && name == ev->name) seen = true;
        off += ssize_t(sizeof(inotify_event) + ev->len);
      }
      if (seen && same_file(dir_ / name, data)) return at;
    }
    return 0;
  }

 private:
  fs::path dir_;
  int fd_ = -1;
};

// Our engine at one end of the line and lrzsz at the other.
Outcome run_ours(const fs::path& root, const Proto& p, bool sending, int baud, const std::string& data) {
  modemtest::Line line({"--baud", std::to_string(baud)});
  if (!line.ok()) return {0, "no serline"};
  std::error_code ec;
  if (!plat::replace_file(root / (sending ? "ours" : "peer") / "f.bin", data, ec)) return {0, ec.message()};
  auto port = plat::SerialPort::open_tty(line.a(), "");
  if (!port) return {0, "cannot open the line"};
  port->configure({baud, 8, 'N', 1, false});
  modem::SerialLink serial(*port);
  modemtest::TracingPort link(serial);  // writes a trace when ZEL_MODEM_TRACE names a file
  CFileEngine files(root / "ours", p.name[0] != 'Z');
  QuietMonitor mon;
  std::vector<std::string> cmd = sending ? p.receive : p.send;
  if (!sending || p.name[0] == 'X') cmd.push_back("f.bin");
  FileDone done(root / (sending ? "peer" : "ours"));
  int r = -1;
  const double t0 = now_s();
  modemtest::Peer peer(line.b(), root / "peer", cmd);
  std::thread engine([&] {
    if (p.name[0] == 'X') r = sending ? modem::xmodem_send(link, files, mon, "f.bin", {true})
                                      : modem::xmodem_receive(link, files, mon, "f.bin");
    else if (p.name[0] == 'Y') r = sending ? modem::ymodem_send(link, files, mon, "f.bin")
                                           : modem::ymodem_receive(link, files, mon, "");
    else r = sending ? modem::zmodem_send(link, files, mon, "f.bin") : modem::zmodem_receive(link, files, mon);
  });
  const double at = done.wait("f.bin", data, kRunLimitMs);
  engine.join();
  if (at == 0) return {0, "the file did not arrive whole"};
  if (r != 0) return {0, std::string(sending ? "our send" : "our receive") + " returned " + std::to_string(r)};
  return {at - t0, {}};
}

// lrzsz at both ends of the same kind of line.
Outcome run_lrzsz(const fs::path& root, const Proto& p, int baud, const std::string& data) {
  modemtest::Line line({"--baud", std::to_string(baud)});
  if (!line.ok()) return {0, "no serline"};
  std::error_code ec;
  if (!plat::replace_file(root / "peer2" / "f.bin", data, ec)) return {0, ec.message()};
  std::vector<std::string> send = p.send, recv = p.receive;
  send.push_back("f.bin");
  if (p.name[0] == 'X') recv.push_back("f.bin");
  FileDone done(root / "peer");
  const double t0 = now_s();
  modemtest::Peer receiver(line.a(), root / "peer", recv);
  modemtest::Peer sender(line.b(), root / "peer2", send);
  const double at = done.wait("f.bin", data, kRunLimitMs);
  if (at == 0) return {0, "the file did not arrive whole"};
  return {at - t0, {}};
}

}  // namespace

int main(int argc, char** argv) {
  size_t size = 256 * 1024;
  std::vector<int> bauds;
  std::string only;  // one protocol's name, else all three
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) size = size_t(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--baud" && i + 1 < argc) bauds.push_back(std::atoi(argv[++i]));
    else if (a == "--protocol" && i + 1 < argc) only = argv[++i];
  }
  if (bauds.empty()) bauds = {115200, 921600};
  char tmpl[] = "/tmp/bench_modem-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  plat::set_machine_root(root);
  std::string data(size, '\0');
  std::mt19937 rng(1);
  for (auto& c : data) c = char(rng());
  const Proto protos[] = {{"XMODEM", {"sx", "-b", "-k"}, {"rx", "-b", "-c"}},
                          {"YMODEM", {"sb", "-b"}, {"rb", "-b"}},
                          {"ZMODEM", {"sz", "-b"}, {"rz", "-b"}}};
  auto clean = [&] {
    for (const char* d : {"ours", "peer", "peer2"}) {
      fs::remove_all(root / d);
      fs::create_directories(root / d);
    }
  };
  auto rate = [&](const Outcome& o) { return o.failure.empty() && o.seconds > 0 ? double(size) / o.seconds : 0.0; };
  std::printf("%-8s %-7s %-8s %12s %12s %7s\n", "protocol", "baud", "dir", "ours B/s", "lrzsz B/s", "ratio");
  int failures = 0;
  for (int baud : bauds) {
    for (const auto& p : protos) {
      if (!only.empty() && only != p.name) continue;
      for (bool sending : {true, false}) {
        clean();
        const Outcome ours = run_ours(root, p, sending, baud, data);
        clean();
        const Outcome theirs = run_lrzsz(root, p, baud, data);
        const double a = rate(ours), b = rate(theirs);
        std::printf("%-8s %-7d %-8s %12.0f %12.0f %7.3f", p.name, baud, sending ? "send" : "receive", a, b,
                    b > 0 ? a / b : 0.0);
        for (const Outcome* o : {&ours, &theirs}) {
          if (o->failure.empty()) continue;
          ++failures;
          std::printf("  [%s: %s]", o == &ours ? "ours" : "lrzsz", o->failure.c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}
