// udi-sim: the printer terminal's printer, scanner and keypad drivers as a
// program, one per simulated machine.
//
//   udi-sim [--machine DIR] run [script options]   serve the drivers until ended
//   udi-sim [--machine DIR] script [script options] change the running driver's script
//   udi-sim [--machine DIR] scan --sym N DATA       announce a bar code
//   udi-sim [--machine DIR] scan --noscan           announce a failed read
//
// Script options (lists are comma-separated; each request takes the next
// value and the last one repeats):
//   --status LIST      answers to GetStatus (0 ready, 1 busy, other: error code)
//   --battery LIST     answers to BatteryLevel (0: too low to print)
//   --last-print LIST  answers to LastPrintStatus (0 accepted, other: error code)
//   --stock N          stock type          --shift N   keypad shift byte (0..4)
// ClearError clears an error: a status or last-print script that stands at
// an error code goes back to 0.
//
// `run` owns the driver window (class "UDI", title "udi"), the keypad
// driver "KPD1:" and the reading end of the print queue. A print command
// (0x100A with the length) takes that many bytes of queued pieces and files
// them as "print/job-NNNN.bin" with a readable "print/job-NNNN.txt"; every
// command and job is logged in "print/udi.log", and the driver's state is
// kept in ".machine/udi/state" (key=value lines). `scan` sends the scanner
// announcements (0x3001 with symbology and length, then 0x3000 per
// character) to every top-level window of the machine but the drivers'.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/gui.h"
#include "platform/machine.h"
#include "platform/msgqueue.h"
#include "platform/process.h"
#include "platform/window.h"
#include "tool_cli.h"
#include "udi_protocol.h"

namespace {

using namespace plat;
namespace win = plat::win;

using Words = std::vector<std::string>;

Words split(const std::string& s) {
  Words out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// A scripted value: a whole number (decimal or 0x hex) that a long holds.
bool parse_int(const std::string& s, long& v) {
  long long n = 0;
  if (!toolcli::parse_number(s, LONG_MIN, LONG_MAX, n, true)) return false;
  v = long(n);
  return true;
}

// A scripted answer sequence: each take() gives the next value, the last repeats.
struct Script {
  std::vector<long> values{0};
  size_t next = 0;
  long take() {
    long v = values[std::min(next, values.size() - 1)];
    if (next < values.size()) ++next;
    return v;
  }
  long peek() const { return values[std::min(next, values.size() - 1)]; }
  bool parse(const std::string& list) {
    std::vector<long> vs;
    std::string item;
    std::istringstream in(list);
    while (std::getline(in, item, ',')) {
      long v;
      if (!parse_int(item, v)) return false;
      vs.push_back(v);
    }
    if (vs.empty()) return false;
    values = vs;
    next = 0;
    return true;
  }
};

struct Driver {
  std::mutex m;
  Script status, battery, last_print;
  long stock = 0;
  long trigger_mode = 0, scanner_mode = 0;
  long shift = 0;
  long last_status = 0;
  std::map<std::string, long> counts;
  int next_job = 1;

  // Print queue: pieces read by the queue thread, taken by print commands.
  std::mutex qm;
  std::condition_variable qcv;
  std::deque<std::string> pieces;
  std::atomic<bool> stop{false};
  HANDLE queue = nullptr;
};

Driver& drv() {
  static Driver d;
  return d;
}

fs::path print_dir() {
  fs::path d = machine_root() / "print";
  std::error_code ec;
  fs::create_directories(d, ec);
  return d;
}

void log_line(const std::string& line) {
  std::error_code ec;
  plat::append_file(print_dir() / "udi.log", line + "\n", ec);
}

// Applies script options; returns an error text or "".
std::string apply_options(Driver& d, const Words& w, size_t from) {
  for (size_t i = from; i < w.size(); ++i) {
    const std::string& o = w[i];
    if (i + 1 >= w.size()) return "missing value after " + o;
    const std::string& v = w[++i];
    long n = 0;
    const std::string list = o + " takes numbers separated by commas, not " + v;
    if (o == "--status") {
      if (!d.status.parse(v)) return list;
    } else if (o == "--battery") {
      if (!d.battery.parse(v)) return list;
    } else if (o == "--last-print") {
      if (!d.last_print.parse(v)) return list;
    } else if (o == "--stock") {
      if (!parse_int(v, n) || n < 0 || n > INT_MAX) return toolcli::bad_number(o, v, 0, INT_MAX);
      d.stock = n;
    } else if (o == "--shift") {
      if (!parse_int(v, n) || n < 0 || n > 255) return toolcli::bad_number(o, v, 0, 255);
      d.shift = n;
    } else {
      return "unknown option " + o + " " + v;
    }
  }
  return "";
}

void save_state(Driver& d) {
  std::ostringstream s;
  s << "stock=" << d.stock << "\ntrigger_mode=" << d.trigger_mode << "\nscanner_mode=" << d.scanner_mode
    << "\nshift=" << d.shift << "\nlast_status=" << d.last_status << "\njobs=" << (d.next_job - 1) << "\n";
  for (auto& [k, v] : d.counts) s << "count." << k << "=" << v << "\n";
  std::error_code ec;
  const fs::path dir = machine_state_folder("udi");
  if (!dir.empty()) replace_state_file(dir / "state", s.str(), ec);
}

int first_free_job() {
  int highest = 0;
  for (const std::string& n : find_files(print_dir(), "job-*.bin")) highest = std::max(highest, std::atoi(n.c_str() + 4));
  return highest + 1;
}

std::string preview(const std::string& data) {
  std::string out;
  for (unsigned char c : data) {
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) out.push_back(static_cast<char>(c));
    else if (c != '\r') out.push_back('.');
  }
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  return out;
}

// A print command: the job is the next `length` bytes of queued pieces
// (waiting a little for pieces still on their way). Answers the bytes filed.
long take_job(Driver& d, long length) {
  std::string job;
  std::vector<size_t> sizes;
  {
    std::unique_lock<std::mutex> g(d.qm);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (static_cast<long>(job.size()) < length) {
      if (d.pieces.empty()) {
        if (d.qcv.wait_until(g, deadline) == std::cv_status::timeout && d.pieces.empty()) break;
        continue;
      }
      job += d.pieces.front();
      sizes.push_back(d.pieces.front().size());
      d.pieces.pop_front();
    }
  }
  char name[32];
  std::snprintf(name, sizeof name, "job-%04d", d.next_job++);
  std::error_code ec;
  replace_file(print_dir() / (std::string(name) + ".bin"), job, ec);
  replace_file(print_dir() / (std::string(name) + ".txt"), preview(job), ec);
  std::string list;
  for (size_t s : sizes) list += (list.empty() ? "" : ",") + std::to_string(s);
  log_line(std::string(name) + " length=" + std::to_string(length) + " received=" + std::to_string(job.size()) +
           " pieces=" + list);
  return static_cast<long>(job.size());
}

bool is_error(long status) { return status != 0 && status != 1; }

int64_t printer_command(Driver& d, uint32_t code, int64_t arg) {
  std::lock_guard<std::mutex> g(d.m);
  long r = 1;
  std::string name;
  switch (code) {
    case udi::PRN_SET_STOCK: name = "set_stock"; d.stock = static_cast<long>(arg); break;
    case udi::PRN_GET_STOCK: name = "get_stock"; r = d.stock; break;
    case udi::PRN_FEED: name = "feed"; break;
    case udi::PRN_CLEAR_ERROR:
      name = "clear_error";
      if (is_error(d.status.peek()) || is_error(d.last_status)) d.status.parse("0");
      if (d.last_print.peek() != 0) d.last_print.parse("0");
      d.last_status = 0;
      break;
    case udi::PRN_GET_STATUS: name = "get_status"; r = d.last_status = d.status.take(); break;
    case udi::PRN_BLACK_MARK: name = "black_mark"; break;
    case udi::PRN_ON_DEMAND: name = "on_demand"; break;
    case udi::PRN_BATTERY: name = "battery"; r = d.battery.take(); break;
    case udi::PRN_CALIBRATE: name = "calibrate"; break;
    case udi::PRN_PRINT: name = "print"; r = take_job(d, static_cast<long>(arg)); break;
    case udi::PRN_LAST_PRINT_STATUS: name = "last_print_status"; r = d.last_print.take(); break;
    case udi::PRN_LOCK_CFG_MENU: name = "lock_cfg_menu"; break;
    default: name = "unknown"; r = 0; break;
  }
  ++d.counts[name];
  log_line("printer " + name + " arg=" + std::to_string(arg) + " -> " + std::to_string(r));
  save_state(d);
  return r;
}

int64_t scanner_command(Driver& d, uint32_t code, int64_t arg) {
  std::lock_guard<std::mutex> g(d.m);
  std::string name;
  long r = 1;
  switch (code) {
    case udi::SCN_COMMIT: {
      name = "commit";
      // The driver re-reads the settings file: its size goes into the log.
      std::string cfg;
      std::error_code ec;
      auto p = map_path("\\Onboard Flash\\Kestro.cfg", ec);
      bool ok = p && read_file(*p, cfg);
      log_line("scanner settings " + (ok ? std::to_string(cfg.size()) + " bytes" : std::string("missing")));
      break;
    }
    case udi::SCN_TRIGGER_MODE: name = "trigger_mode"; d.trigger_mode = static_cast<long>(arg); break;
    case udi::SCN_SCANNER_MODE: name = "scanner_mode"; d.scanner_mode = static_cast<long>(arg); break;
    case udi::SCN_TRIGGER: name = "trigger"; break;
    case udi::SCN_ENABLE: name = "enable"; break;
    case udi::SCN_DISABLE: name = "disable"; break;
    default: return 0;  // announcements and others are not commands
  }
  ++d.counts[name];
  log_line("scanner " + name + " arg=" + std::to_string(arg) + " -> " + std::to_string(r));
  save_state(d);
  return r;
}

int64_t keypad_ioctl(Driver& d, win::Message& m) {
  std::lock_guard<std::mutex> g(d.m);
  if (m.wparam == udi::IOCTL_KPD_GET_SHIFT) {
    m.reply = std::string(1, static_cast<char>(d.shift));
    return 1;
  }
  if (m.wparam == udi::IOCTL_KPD_SET_SHIFT && !m.data.empty()) {
    d.shift = static_cast<uint8_t>(m.data[0]);
    log_line("keypad shift=" + std::to_string(d.shift));
    save_state(d);
    return 1;
  }
  return 0;
}

void queue_thread(Driver& d) {
  std::string buf(udi::kPrintQueueMaxMessage, '\0');
  while (!d.stop) {
    DWORD got = 0, flags = 0;
    if (!ReadMsgQueue(d.queue, buf.data(), static_cast<DWORD>(buf.size()), &got, 200, &flags)) continue;
    std::lock_guard<std::mutex> g(d.qm);
    d.pieces.emplace_back(buf.data(), got);
    d.qcv.notify_all();
  }
}

constexpr const char* kUsage =
    "usage: udi-sim [--machine DIR] run|script [--status L] [--battery L] [--last-print L] [--stock N] [--shift N]\n"
    "       udi-sim [--machine DIR] scan --sym N DATA | scan --noscan\n"
    "       udi-sim --help\n"
    "Without --machine the machine is ZELCE_ROOT; the machine folder must exist.\n";

int usage(const std::string& what) { return toolcli::usage_error("udi-sim", what, kUsage); }

int cmd_run(const Words& w, size_t from) {
  Driver& d = drv();
  {
    std::lock_guard<std::mutex> g(d.m);
    std::string err = apply_options(d, w, from);
    if (!err.empty()) return usage(err);
  }
  std::error_code ec;
  fs::create_directories(machine_root() / "Onboard Flash", ec);
  d.next_job = first_free_job();
  if (win::find_window(std::string_view(udi::kDriverClass), std::string_view(udi::kDriverTitle))) {
    std::cerr << "udi-sim: a driver already runs on this machine\n";
    return 1;
  }
  MSGQUEUEOPTIONS o{sizeof o, MSGQUEUE_ALLOW_BROKEN, 0, udi::kPrintQueueMaxMessage, 1};
  d.queue = CreateMsgQueue(udi::kPrintQueue, &o);
  if (!d.queue) {
    std::cerr << "udi-sim: cannot open the print queue (error " << GetLastError() << ")\n";
    return 1;
  }
  std::thread reader(queue_thread, std::ref(d));

  // Block the ending signals here so that every thread leaves them to sigwait.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  uint32_t prn = win::register_window_message(udi::kPrinterMessage);
  uint32_t scn = win::register_window_message(udi::kScannerMessage);
  // The keypad driver first: once the driver window can be found, all is up.
  win::Hwnd keypad = win::create_window({udi::kDeviceFileClass, udi::kKeypadDevice, 0}, [&d](win::Message& m) -> int64_t {
    return m.msg == udi::kDeviceIoControl ? keypad_ioctl(d, m) : 0;
  });
  win::Hwnd driver = win::create_window({udi::kDriverClass, udi::kDriverTitle, 0}, [&d, prn, scn](win::Message& m) -> int64_t {
    if (m.msg == prn && prn) return printer_command(d, static_cast<uint32_t>(m.wparam), m.lparam);
    if (m.msg == scn && scn) return scanner_command(d, static_cast<uint32_t>(m.wparam), m.lparam);
    if (m.msg == win::WM_COPYDATA) {  // `udi-sim script ...`
      std::lock_guard<std::mutex> g(d.m);
      std::string err = apply_options(d, split(m.data), 0);
      m.reply = err;
      save_state(d);
      return err.empty() ? 1 : 0;
    }
    return 0;
  });
  int rc = 0;
  if (!driver || !keypad || !prn || !scn) {
    std::cerr << "udi-sim: cannot register the driver windows\n";
    rc = 1;
  } else {
    {
      std::lock_guard<std::mutex> g(d.m);
      save_state(d);
    }
    std::cout << "udi-sim: ready" << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
  }
  if (driver) win::destroy_window(driver);
  if (keypad) win::destroy_window(keypad);
  d.stop = true;
  reader.join();
  CloseMsgQueue(d.queue);
  gui::shutdown();
  return rc;
}

int cmd_script(const Words& w, size_t from) {
  win::Hwnd driver = win::find_window(std::string_view(udi::kDriverClass), std::string_view(udi::kDriverTitle));
  if (!driver) {
    std::cerr << "udi-sim: no driver runs on this machine\n";
    return 1;
  }
  std::string text;
  for (size_t i = from; i < w.size(); ++i) text += w[i] + " ";
  win::SendResult r = win::send_message(driver, win::WM_COPYDATA, 0, 0, text, 5000);
  if (!r || r.result != 1) {
    std::cerr << "udi-sim: " << (r ? r.reply : std::string("driver did not answer")) << "\n";
    return 1;
  }
  return 0;
}

int cmd_scan(const Words& w, size_t from) {
  long sym = 0;
  bool noscan = false;
  std::string data;
  size_t i = from;
  for (; i < w.size(); ++i) {
    if (w[i] == "--sym" && i + 1 < w.size()) {
      if (!parse_int(w[i + 1], sym) || sym < 0 || sym > 0xFFFF)
        return usage("scan: " + toolcli::bad_number("--sym", w[i + 1], 0, 0xFFFF));
      ++i;
    } else if (w[i] == "--noscan") noscan = true;
    else break;
  }
  for (; i < w.size(); ++i) data += (data.empty() ? "" : " ") + w[i];
  if (!noscan && (data.empty() || data.size() >= udi::SCN_NO_SCAN_LENGTH || sym < 0 || sym > 0xFFFF)) {
    return usage("scan: wrong arguments");
  }
  uint32_t msg = win::register_window_message(udi::kScannerMessage);
  if (!msg) return 1;
  uint32_t length = noscan ? udi::SCN_NO_SCAN_LENGTH : static_cast<uint32_t>(data.size());
  int reached = 0;
  for (const win::WindowInfo& info : win::list_windows()) {
    if (info.parent != 0 || name_equal(info.class_name, udi::kDriverClass) ||
        name_equal(info.class_name, udi::kDeviceFileClass))
      continue;
    if (!win::send_message(info.hwnd, msg, udi::SCN_DATA_START, (static_cast<int64_t>(sym) << 16) | length, {}, 5000))
      continue;
    ++reached;
    if (noscan) continue;
    for (unsigned char c : data) win::send_message(info.hwnd, msg, udi::SCN_DATA_CHAR, c, {}, 5000);
  }
  if (reached == 0) {
    std::cerr << "udi-sim: no window listens for the scanner\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Words from the command-line string (a started program gets one string).
  Words w = split(plat::command_line(argc, argv));
  size_t i = 0;
  if (i < w.size() && toolcli::is_help(w[i])) return toolcli::show_help(kUsage);
  fs::path machine;
  if (i < w.size() && w[i] == "--machine") {
    if (i + 1 >= w.size()) return usage("--machine needs a folder");
    machine = w[i + 1];
    i += 2;
  }
  if (i >= w.size()) return usage("no command");
  if (toolcli::is_help(w[i])) return toolcli::show_help(kUsage);
  std::string cmd = w[i++];
  if (cmd != "run" && cmd != "script" && cmd != "scan")
    return usage(cmd[0] == '-' ? toolcli::bad_word(cmd) : "unknown command " + cmd);
  if (!plat::open_machine_folder(machine, "udi-sim")) return 2;
  return toolcli::run_guarded("udi-sim", 1, [&] {
    if (cmd == "run") return cmd_run(w, i);
    if (cmd == "script") return cmd_script(w, i);
    return cmd_scan(w, i);
  });
}
