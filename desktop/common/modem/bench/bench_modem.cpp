// bench_modem: throughput of the protocol engines against lrzsz through
// serline, beside lrzsz against lrzsz on the same line. For each line rate,
// protocol and direction it moves one file and prints both rates (bytes a
// second) and their ratio (ours / lrzsz's). A benchmark, not a test.
//
//   bench_modem [--size BYTES] [--baud N]...   (defaults: 262144; 115200 921600)
//
// serline is looked up beside this program's build (ZEL_BUILD_DIR, else ".").
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_engine.h"
#include "line_peer.h"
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

class QuietMonitor : public modem::Monitor {
 public:
  int CheckAbort() override { return 0; }
  int ReportProgress(int s) override { return s; }
  bool ReportStatus(const std::string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  size_t size = 256 * 1024;
  std::vector<int> bauds;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) size = size_t(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--baud" && i + 1 < argc) bauds.push_back(std::atoi(argv[++i]));
  }
  if (bauds.empty()) bauds = {115200, 921600};
  char tmpl[] = "/tmp/bench_modem-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  plat::set_machine_root(root);
  fs::create_directories(root / "ours");
  fs::create_directories(root / "peer");
  fs::create_directories(root / "peer2");
  std::string data(size, '\0');
  std::mt19937 rng(1);
  for (auto& c : data) c = char(rng());
  const Proto protos[] = {{"XMODEM", {"sx", "-b", "-k"}, {"rx", "-b"}},
                          {"YMODEM", {"sb", "-b"}, {"rb", "-b"}},
                          {"ZMODEM", {"sz", "-b"}, {"rz", "-b"}}};
  std::printf("%-8s %-7s %-8s %12s %12s %7s\n", "protocol", "baud", "dir", "ours B/s", "lrzsz B/s", "ratio");
  for (int baud : bauds) {
    for (const auto& p : protos) {
      for (bool sending : {true, false}) {
        auto clean = [&] {
          for (const char* d : {"ours", "peer", "peer2"}) {
            fs::remove_all(root / d);
            fs::create_directories(root / d);
          }
        };
        // Ours against lrzsz.
        clean();
        double ours = 0;
        {
          modemtest::Line line({"--baud", std::to_string(baud)});
          if (!line.ok()) return 1;
          std::ofstream(root / (sending ? "ours" : "peer") / "f.bin", std::ios::binary) << data;
          auto port = plat::SerialPort::open_tty(line.a(), "");
          if (!port) return 1;
          port->configure({baud, 8, 'N', 1, false});
          modem::SerialLink link(*port);
          CFileEngine files(root / "ours", std::string(p.name) != "ZMODEM");
          QuietMonitor mon;
          std::vector<std::string> cmd = sending ? p.receive : p.send;
          if (sending && std::string(p.name) == "XMODEM") cmd.push_back("f.bin");
          if (!sending) cmd.push_back("f.bin");
          const double t0 = now_s();
          modemtest::Peer peer(line.b(), root / "peer", cmd);
          int r = 0;
          if (p.name[0] == 'X') r = sending ? modem::xmodem_send(link, files, mon, "f.bin", {true})
                                            : modem::xmodem_receive(link, files, mon, "f.bin");
          else if (p.name[0] == 'Y') r = sending ? modem::ymodem_send(link, files, mon, "f.bin")
                                                 : modem::ymodem_receive(link, files, mon, "");
          else r = sending ? modem::zmodem_send(link, files, mon, "f.bin") : modem::zmodem_receive(link, files, mon);
          peer.wait(120000);
          ours = r == 0 ? size / (now_s() - t0) : 0;
        }
        // lrzsz against lrzsz on the same line.
        clean();
        double theirs = 0;
        {
          modemtest::Line line({"--baud", std::to_string(baud)});
          std::ofstream(root / "peer2" / "f.bin", std::ios::binary) << data;
          std::vector<std::string> send = p.send, recv = p.receive;
          send.push_back("f.bin");
          if (p.name[0] == 'X') recv.push_back("f.bin");
          const double t0 = now_s();
          modemtest::Peer receiver(line.a(), root / "peer", recv);
          modemtest::Peer sender(line.b(), root / "peer2", send);
          const int a = sender.wait(120000), b = receiver.wait(120000);
          theirs = (a == 0 && b == 0) ? size / (now_s() - t0) : 0;
        }
        std::printf("%-8s %-7d %-8s %12.0f %12.0f %7.3f\n", p.name, baud, sending ? "send" : "receive", ours,
                    theirs, theirs > 0 ? ours / theirs : 0.0);
        std::fflush(stdout);
      }
    }
  }
  fs::remove_all(root);
  return 0;
}
