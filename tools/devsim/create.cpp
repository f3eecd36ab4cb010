// devsim create: makes a new simulated hand-held in a folder, the way a
// device is delivered, so that nobody has to copy the demo's steps by hand.
//
//   create DIR [--emulation 5250|3270|vt] [--thick] [--host ADDRESS,PORT[,NAME]]...
//              [--from DEVICE-DIR]
//
// DIR must be new or an empty folder. The steps:
//   1. the device's folders: the flash folder
//      "\Program Files\Brevann\ZELCE\Install", the start-up folder
//      "\Windows\Startup" and the machine's own ".machine";
//   2. the load set into the flash folder, from the staged device programs
//      (DEVICE-DIR, by default the build's "device" folder beside this
//      program): the installer, the loader, the emulator of the emulation,
//      regsvrce.exe and regmerge.exe, the device servers and the message
//      catalogue; the terminal's identity (corvala.txt, its fourth line
//      naming the emulation), with --thick the emulator's configuration
//      tnvt.cf (a thick client: the emulator runs the host session itself;
//      without it the terminal is a thin client of a TIP host), and with
//      --host the host list velmar.srv;
//   3. the terminal's own address: a loopback address of its own in
//      ".machine/ipaddr", so that its control socket stays on this computer;
//   4. the desktop's delivery: the installer runs once with /install, which
//      copies the load set into the program folder, registers the servers
//      and puts itself into the start-up folder.
// Then `devsim --machine DIR boot` starts the device. A failed step removes
// what this command made and names what went wrong (for the installer: what
// it said first of its failure, such as a copy that found no space, and the
// last lines of the machine's process log, which go with the machine); the
// exit code is 1 (2 for a usage error or a folder that is not empty).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tool_cli.h"

namespace devsim {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kInstallLimitMs = 60000;
constexpr const char* kProgramFolder = "Program Files/Brevann/ZELCE";
constexpr const char* kServersKey = "Software\\Brevann\\ZELCE\\ZELServers";

struct Emulation {
  const char* option;    // --emulation
  const char* program;   // the emulator's device name
  const char* line4;     // corvala.txt's fourth line, which the loader reads
  const char* config;    // tnvt.cf of a thick client
};
constexpr Emulation kEmulations[] = {
    {"5250", "ZELCE5250.exe", "5250", "emul=5250;\r\n"},
    {"3270", "ZELCE3270.exe", "3270", "emul=3270;\r\n"},
    {"vt", "ZELCEVT.exe", "SELVO", "emul=vt220;\r\n"},
};

struct Request {
  fs::path dir;
  const Emulation* emulation = &kEmulations[0];
  bool thick = false;
  std::vector<std::string> hosts;  // velmar.srv lines without their line end
  fs::path from;
};

// "ADDRESS,PORT[,NAME]" as a velmar.srv line ("ADDRESS,PORT,NAME;"); empty,
// with what is wrong in `why`, when it is not one. The address is a dotted
// IPv4 address or a host name, the port 1 to 65535, the name printable
// without ',' and ';'.
std::string host_line(const std::string& spec, std::string& why) {
  const auto refuse = [&why](std::string what) {
    why = std::move(what);
    return std::string();
  };
  size_t c1 = spec.find(',');
  if (c1 == std::string::npos) return refuse("it names no port");
  if (c1 == 0 || c1 > 63) return refuse("the address must have 1 to 63 characters");
  size_t c2 = spec.find(',', c1 + 1);
  std::string address = spec.substr(0, c1);
  std::string port = spec.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
  std::string name = c2 == std::string::npos ? "host" : spec.substr(c2 + 1);
  if (address.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
      std::string::npos)
    return refuse("the address " + address + " is no IPv4 address or host name");
  unsigned p = 0;
  if (!toolcli::parse_number(port, 1, 65535, p)) return refuse(toolcli::bad_number("the port", port, 1, 65535));
  bool printable = !name.empty() && name.size() <= 32;
  for (unsigned char ch : name) printable = printable && ch >= 0x20 && ch <= 0x7E && ch != ',' && ch != ';';
  if (!printable) return refuse("the name must be 1 to 32 printable characters without ',' and ';'");
  return address + "," + std::to_string(p) + "," + name + ";";
}

bool parse(const Args& a, Request& r) {
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string& w = a[i];
    bool has_value = i + 1 < a.size();
    if (w == "--emulation" && has_value) {
      const std::string& v = a[++i];
      r.emulation = nullptr;
      for (const Emulation& e : kEmulations)
        if (v == e.option) r.emulation = &e;
      if (!r.emulation) {
        std::cerr << "devsim: create: no emulation " << v << " (5250, 3270 or vt)\n";
        return false;
      }
    } else if (w == "--thick") {
      r.thick = true;
    } else if (w == "--host" && has_value) {
      std::string why;
      std::string line = host_line(a[++i], why);
      if (line.empty()) {
        std::cerr << "devsim: create: --host " << a[i] << ": " << why << " (ADDRESS,PORT[,NAME])\n";
        return false;
      }
      r.hosts.push_back(line);
    } else if (w == "--from" && has_value) {
      r.from = a[++i];
    } else if (!w.empty() && w[0] != '-' && r.dir.empty()) {
      r.dir = w;
    } else {
      std::cerr << "devsim: create: " << (w[0] == '-' ? "unknown option or missing value " : "unexpected argument ")
                << w << "\n";
      return false;
    }
  }
  if (r.dir.empty()) std::cerr << "devsim: create: no folder named\n";
  return !r.dir.empty();
}

// The build's staged device programs: "<build>/device" for devsim at
// "<build>/tools/devsim/devsim".
fs::path default_device_dir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path().parent_path().parent_path() / "device";
}

// A loopback address of this machine's own: 127.A.B.26.
std::string loopback_address() {
  std::random_device rd;
  std::uniform_int_distribution<int> a(1, 250), b(0, 249);
  return "127." + std::to_string(a(rd)) + "." + std::to_string(b(rd)) + ".26";
}

struct InstallerRun {
  bool started = false;
  std::optional<int> code;         // nullopt: it did not end in time (and was ended)
  std::vector<std::string> lines;  // what it wrote on its standard output and error
};

// Runs the installer with /install in the machine's root folder, as `devsim
// run` starts a program, for at most kInstallLimitMs. What it writes (its
// own words and those of the programs it starts, such as a copy that failed
// and why) is passed on to this program's standard error as it comes and
// kept, so that a failure can be named after the machine has gone.
InstallerRun run_installer(const fs::path& program, std::error_code& ec) {
  InstallerRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ec.assign(errno, std::generic_category());
    return run;
  }
  plat::StartOptions opts;
  opts.start_folder = plat::machine_root();
  opts.output_fd = out[1];
  auto installer = plat::Process::start(program, "/install", ec, opts);
  ::close(out[1]);
  if (!installer) {
    ::close(out[0]);
    return run;
  }
  run.started = true;
  std::string pending;
  auto take = [&](const char* data, size_t n) {
    std::cerr.write(data, std::streamsize(n)).flush();
    pending.append(data, n);
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
      run.lines.push_back(pending.substr(0, nl));
  };
  // The pipe is read until the installer has ended; a program it started
  // and left running may hold the pipe open, so its end is not waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInstallLimitMs);
  char buf[4096];
  bool open = true;
  for (;;) {
    if (open) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) take(buf, size_t(n));
        else if (n == 0 || errno != EINTR) open = false;
      }
    } else {
      installer->wait_for(20);
    }
    if ((run.code = installer->try_wait())) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      installer->kill();
      installer->wait();
      break;
    }
  }
  // What is left in the pipe once it has ended.
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  for (ssize_t n; open && (n = ::read(out[0], buf, sizeof buf)) > 0;) take(buf, size_t(n));
  ::close(out[0]);
  if (!pending.empty()) run.lines.push_back(pending);
  return run;
}

// ": " and the installer's first word of a failure (the first line it
// wrote itself), or nothing when it wrote none. What the programs beneath
// it said (Qt's notes among them) was passed on as it came.
std::string said_by(const InstallerRun& run) {
  for (const std::string& line : run.lines)
    if (line.rfind("kindler: ", 0) == 0) return ": " + line;
  return {};
}

// The last lines of the machine's process log (which programs started and
// how they ended), shown before the machine is removed with it.
std::string log_tail(const fs::path& root) {
  constexpr size_t kLines = 8;
  std::string text;
  if (!plat::read_file(root / ".machine" / "processes.log", text)) return {};
  std::string_view log(text);
  while (!log.empty() && log.back() == '\n') log.remove_suffix(1);
  if (log.empty()) return {};
  // Back to the line end before the first of the last kLines lines.
  size_t from = log.size();
  for (size_t n = 0; n < kLines && from != 0; ++n) {
    const size_t nl = log.rfind('\n', from - 1);
    from = nl == std::string_view::npos ? 0 : nl;
  }
  std::string out = "\nthe machine's process log, removed with the machine, ended with:\n  ";
  for (char c : log.substr(from == 0 ? 0 : from + 1)) out += c == '\n' ? std::string("\n  ") : std::string(1, c);
  return out;
}

bool write(const fs::path& p, const std::string& text, std::string& why) {
  std::error_code ec;
  if (plat::replace_file(p, text, ec)) return true;
  why = "cannot write " + p.string() + ": " + ec.message();
  return false;
}

// Steps 1 to 4 on an empty folder; false with the reason in `why`.
bool make_machine(const Request& r, std::string& why) {
  const fs::path& root = r.dir;
  const fs::path flash = root / kProgramFolder / "Install";
  std::error_code ec;
  for (const fs::path& d : {flash, root / "Windows" / "Startup"}) {
    if (!fs::create_directories(d, ec) && ec) {
      why = "cannot make " + d.string() + ": " + ec.message();
      return false;
    }
  }
  // The machine's own state, its owner's alone whatever the umask.
  plat::set_machine_root(root);
  if (!fs::is_directory(plat::machine_state_dir(), ec)) {
    why = "cannot make " + (root / ".machine").string() + (ec ? ": " + ec.message() : "");
    return false;
  }
  struct Part {
    const char* name;
    bool required;
  };
  const Part parts[] = {{"kindler.exe", true},   {"DovaClient.exe", true}, {r.emulation->program, true},
                        {"regsvrce.exe", true},  {"regmerge.exe", false},  {"fennick.dll", true},
                        {"ZELConsole.dll", true}, {"pexlib.dll", false},   {"brisken.dll", false},
                        {"norrup.dll", false},   {"u_msgs.txt", true}};
  for (const Part& p : parts) {
    const fs::path from = r.from / p.name;
    if (!fs::is_regular_file(from, ec)) {
      if (!p.required) continue;
      why = from.string() + " is missing: build first (scripts/build.sh), or name the staged device programs with --from";
      return false;
    }
    if (!plat::copy_file(from, flash / p.name, ec)) {
      why = "cannot copy " + from.string() + ": " + ec.message();
      return false;
    }
  }
  const std::string identity =
      std::string("Brevann\r\nSimulated Terminal\r\nLoopback\r\n") + r.emulation->line4 + "\r\nStartup=1;\r\n";
  if (!write(flash / "corvala.txt", identity, why)) return false;
  if (r.thick && !write(flash / "tnvt.cf", r.emulation->config, why)) return false;
  if (!r.hosts.empty()) {
    std::string list;
    for (const std::string& h : r.hosts) list += h + "\r\n";
    if (!write(flash / "velmar.srv", list, why)) return false;
  }
  if (!plat::replace_state_file(root / ".machine" / "ipaddr", loopback_address() + "\n", ec)) {
    why = "cannot write " + (root / ".machine" / "ipaddr").string() + ": " + ec.message();
    return false;
  }

  // The desktop's delivery: the installer with /install, in the machine's
  // root folder, as `devsim run` starts a program.
  InstallerRun run = run_installer(flash / "kindler.exe", ec);
  if (!run.started) {
    why = "cannot start the installer: " + ec.message();
    return false;
  }
  if (!run.code) {
    why = "the installer did not end within " + std::to_string(kInstallLimitMs / 1000) + " s" + said_by(run) +
          log_tail(root);
    return false;
  }
  const int code = *run.code;
  std::cout << "devsim: the installer (kindler.exe /install) ended with exit code " << code << "\n";
  if (code != 0 || !plat::reg::key_exists(plat::HKEY_LOCAL_MACHINE, kServersKey) ||
      !fs::exists(root / kProgramFolder / r.emulation->program, ec)) {
    // A program ended by a signal (a file-size limit: SIGXFSZ) reports
    // 128 + its number.
    const std::string ended =
        code > 128 && code < 128 + NSIG ? std::string(" (ended by the signal: ") + ::strsignal(code - 128) + ")" : "";
    why = "the installer did not install the load set and register the servers" + ended + said_by(run) +
          log_tail(root);
    return false;
  }
  return true;
}

// Removes what this command made: `made`, the first folder of DIR's path
// that was not there before (DIR itself, or a folder above it); when DIR
// was there already (empty), only what make_machine() put into it.
void undo(const fs::path& dir, const fs::path& made) {
  std::error_code ec;
  if (!made.empty()) {
    fs::remove_all(made, ec);
    return;
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) fs::remove_all(it->path(), ec);
}

// The first folder of `dir`'s path that does not exist (`dir` itself when
// only its last name is new).
fs::path first_missing(const fs::path& dir) {
  const fs::path abs = fs::absolute(dir).lexically_normal();
  fs::path at;
  std::error_code ec;
  for (const fs::path& part : abs) {
    at /= part;
    if (!fs::exists(at, ec)) return at;
  }
  return abs;
}

}  // namespace

int cmd_create(const Args& a) {
  Request r;
  if (!parse(a, r)) return usage();
  if (r.from.empty()) r.from = default_device_dir();
  std::error_code ec;
  fs::path made;  // the first folder this command makes, removed again on failure
  if (fs::exists(r.dir, ec)) {
    if (!fs::is_directory(r.dir, ec) || !fs::is_empty(r.dir, ec) || ec) {
      std::cerr << "devsim: " << r.dir.string() << " is not an empty folder: a machine is made in a new or empty one\n";
      return 2;
    }
  } else {
    made = first_missing(r.dir);
    if (!fs::create_directories(r.dir, ec) || ec) {
      std::cerr << "devsim: cannot make " << r.dir.string() << ": " << ec.message() << "\n";
      undo(r.dir, made);
      return 1;
    }
  }
  r.dir = fs::canonical(r.dir, ec);
  std::string why;
  if (!make_machine(r, why)) {
    std::cerr << "devsim: " << why << "\n";
    undo(r.dir, made);
    return 1;
  }
  const std::string dir = r.dir.string();
  std::cout << "devsim: machine " << dir << " made (" << r.emulation->option << " emulation, "
            << (r.thick ? "thick" : "thin") << " client, load set from " << r.from.string() << ")\n"
            << "  program folder: " << dir << "/" << kProgramFolder << "\n"
            << "  host list:      " << dir << "/" << kProgramFolder << "/velmar.srv"
            << (r.hosts.empty() ? " (none yet: lines \"ADDRESS,PORT,NAME;\")" : "") << "\n"
            << "  start it:       devsim --machine '" << dir << "' boot\n";
  return 0;
}

}  // namespace devsim
