// The serial load and the daemon hand-over: see serial_daemon_transfer.h.
//
// Two things differ from the daemon hand-over as first designed: only the
// daemon that this transfer stopped is started again (a LAN number kept for
// the program's lifetime would start a second daemon on a LAN after every
// later transfer), and the lock file's process is terminated only when it is
// a running `kelp` of this user (a stale lock naming a process id that now
// belongs to another program kills nothing; the lock is removed).
#include "serial_daemon_transfer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "config_home.h"
#include "crc32_stream.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/serial.h"
#include "process_starter.h"
#include "serial_layer.h"

namespace {

// Sends files over a COM port while the daemon that uses that port is stopped. Transfer drives the
// whole sequence: stop the daemon, open the port, show the instructions, send through
// SendFileSerial, close the port, restart the daemon. SendFileSerial frames a file and pushes its
// bytes through WriteAll, which advances the CRC and m_sent and sets m_errorCode on a time-out.
// m_handle is set only between the open and the close in Transfer, so both senders depend on that
// order.
constexpr size_t kBlock = 256;
constexpr uint32_t kWriteTimeoutMs = 30000;

// Gives an empty string when the file can't be read or has no line, so callers test the text
// instead of an error. Line ends are stripped before the cap is applied, so CRLF and LF files
// compare alike.
std::string first_line(const std::filesystem::path& p, size_t cap) {
  std::ifstream in(p, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.size() > cap) line.resize(cap);
  return line;
}

bool iequal(const std::string& a, const std::string& b) { return plat::name_equal(a, b); }

// True when `pid` is a running kelp of this user.
bool is_our_kelp(long pid) {
  // kill() treats 0 and negative ids as process groups, so they must not reach it. A missing or
  // non-numeric lock file arrives here as 0.
  if (pid <= 0) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st{};
  // A failing stat means that no such process exists; otherwise the owner of the /proc folder
  // tells whose process it is.
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
  std::string comm = first_line(dir + "/comm", 64);
  return comm == "kelp" || comm == "kelp.exe";
}

// Shifts the bytes out low first, whatever the host's byte order: 0x00000100 becomes 00 01 00 00.
void write_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

CSerialDaemonTransfer::CSerialDaemonTransfer(SerialTransferHost& host, int port, int baudRate,
                                             const CTransferList* files, int programLoad, bool hardwareFlow)
    : m_port(port),
      m_baudRate(baudRate),
      m_fileList(files),
      m_programLoad(programLoad),
      m_hardwareFlow(hardwareFlow),
      m_host(host) {}

std::string CSerialDaemonTransfer::ProgramLoadInstructions(int baud) {
  static const struct {
    const char* model;
    int keys;
    const char* text;
  } kKeys[] = {{"31x0", 20, "<PWR><-><9><PWR>"},      {"31x0", 35, "<PWR><BKSP><SHFT><PWR>"},
               {"31x0", 46, "<PWR><F><I><PWR>"},      {"33x0", 35, "<PWR><BKSP><SHFT><PWR>"},
               {"33x0", 56, "<PWR><A><D><PWR>"},      {"35x0", 47, "<PWR><F><I><PWR>"},
               {"38x0", 35, "<PWR><BKSP><SHFT><PWR>"}, {"38x0", 46, "<PWR><F><I><PWR>"},
               {"39x0", 54, "<PWR><A><D><PWR>"},      {"61x0", 31, "<PWR><CTRL><BKSP><PWR>"},
               {"61x0", 35, "<PWR><BKSP><SHFT><PWR>"}, {"68x0", 47, "<PWR><F><I><PWR>"},
               {"69x0", 54, "<PWR><A><D><PWR>"},      {"10x0", 27, "<PWR><FUNC><ENTER><PWR>"}};
  std::string t = "Setup terminal for a program load:\n\n 1. Place terminal in Command Mode:\n";
  // Adds one line per model and key count, so a model with several keyboards appears several times
  // between steps 1 and 2.
  for (const auto& k : kKeys)
    t += std::string("    ") + k.model + " " + std::to_string(k.keys) + " key\t: " + k.text + "\n";
  t += " 2. Use down arrow to select Program Load, then ENTER\n";
  t += " 3. Connect terminal to cradle, press ENTER to erase EEPROM\n";
  t += " 4. Use down arrow to select baud rate of " + std::to_string(baud) + ", then ENTER\n";
  t += " 5. Use down arrow to select 8 bits, then ENTER\n";
  t += " 6. Press ENTER for flow control of NONE\n";
  t += " 7. Press ENTER on terminal to start program load\n\nClick OK when ready";
  return t;
}

// Finds the LAN that uses this COM port by joining two files: the cradle file's first line, less
// three characters, is a name to look up in ports.cf. For m_port 2, a file cradle.5 holding
// "xx:tty1" and a ports.cf line "tty1:a:com3;" match, so LAN 5 is the one to stop. The search ends
// at the first LAN that matches.
void CSerialDaemonTransfer::StopSerialDaemon() {
  const auto home = ConfigHomeFolder();
  if (!home) return;
  const std::string want = "com" + std::to_string(m_port + 1);
  std::error_code ec;
  // With the error code passed, a home folder that can't be opened gives an empty loop instead of
  // an exception.
  for (const auto& e : std::filesystem::directory_iterator(*home, ec)) {
    const std::string file = e.path().filename().string();
    if (file.size() <= 7 || !iequal(file.substr(0, 7), "cradle.")) continue;
    const std::string line = first_line(e.path(), 99);
    if (line.size() < 4) continue;
    const std::string port_name = line.substr(3);
    std::ifstream ports(*home / "ports.cf");
    std::string pl;
    bool match = false;
    while (std::getline(ports, pl)) {
      if (pl.size() > 99) pl.resize(99);
      // Each search runs only if the one before it succeeded, because npos + 1 wraps to 0 and
      // would search from the start of the line again.
      const size_t a = pl.find(':'), b = a == std::string::npos ? a : pl.find(':', a + 1);
      const size_t c = b == std::string::npos ? b : pl.find(';', b + 1);
      if (c == std::string::npos || pl.substr(0, a) != port_name) continue;
      match = iequal(pl.substr(b + 1, c - b - 1), want);
      // The first line with this name decides, even when its device differs; later duplicates are
      // not read.
      break;
    }
    if (!match) continue;
    const std::string lan = file.substr(7);
    const auto lock = HomePath("lock\\lan" + lan + ".lck");
    if (lock) {
      const long pid = std::strtol(first_line(*lock, 19).c_str(), nullptr, 10);
      if (is_our_kelp(pid) && ::kill(pid_t(pid), SIGTERM) == 0) {
        // Recorded only once the signal was delivered, since RestartSerialDaemon takes any number
        // from 0 up as a daemon to start.
        m_stoppedLan = int(std::strtol(lan.c_str(), nullptr, 10));
        // Gives the daemon a second to exit before Transfer opens the port.
        plat::clock::sleep_ms(1000);
      }
      std::filesystem::remove(*lock, ec);
    }
    return;
  }
}

void CSerialDaemonTransfer::RestartSerialDaemon() {
  if (m_stoppedLan < 0) return;
  const auto lanfile = HomePath("LAN" + std::to_string(m_stoppedLan) + "_S1");
  std::ifstream in;
  if (lanfile) in.open(*lanfile);
  if (!in) {
    m_host.SetStatus("Error opening lan file");
    return;
  }
  // The LAN file's first line supplies the rest of the command: LAN 5 with "abc" starts "kelp.exe
  // 5 r abc".
  const std::string args = first_line(*lanfile, 99);
  StartOptions o;
  o.new_group = true;
  if (const auto home = ConfigHomeFolder()) o.folder = home->string();
  const auto r = StartCommandLine("kelp.exe " + std::to_string(m_stoppedLan) + " r " + args, o);
  if (!r.started) m_host.SetStatus("Error re-starting kelp");
  // Cleared after the start attempt, so another call does not start a second daemon.
  m_stoppedLan = -1;
}

bool CSerialDaemonTransfer::WriteAll(const uint8_t* p, size_t n, uint32_t& crc, bool count) {
  auto* port = static_cast<SerialHandle>(m_handle);
  size_t done = 0;
  uint32_t failing_since = 0;
  bool failing = false;
  while (done < n) {
    const long w = s_write(port, p + done, n - done, kWriteTimeoutMs);
    if (w > 0) {
      if (count) {
        // Only the bytes the port accepted enter the CRC and m_sent, so bytes offered again after
        // a failed write are not counted twice.
        crc = crc32_update(crc, p + done, size_t(w));
        m_sent += w;
      }
      done += size_t(w);
      failing = false;
      if (done < n) {  // the port took nothing for the whole time-out
        m_host.SetStatus("Timeout writing to serial port");
        m_errorCode = -909;
        return false;
      }
      break;
    }
    if (w == 0) {
      m_host.SetStatus("Timeout writing to serial port");
      m_errorCode = -909;
      return false;
    }
    // A failed write: wait a second and send the rest again, unless cancelled.
    const uint32_t now = plat::clock::ticks();
    // Marks the start of a run of failures; the limit below is measured from here, not from the
    // latest try.
    if (!failing) failing_since = now, failing = true;
    if (plat::clock::tick_elapsed(failing_since, now) >= kWriteTimeoutMs) {
      m_host.SetStatus("Timeout writing to serial port");
      m_errorCode = -909;
      return false;
    }
    m_host.SetStatus("Waiting");
    plat::clock::sleep_ms(1000);
    // A cancel ends the retries without touching m_errorCode, unlike the time-outs.
    if (m_host.CancelRequested()) return false;
  }
  return true;
}

// Sends one file. Outside a program load, a 10-byte file goes out as 0A 00 00 00, its ten bytes,
// then the CRC low byte first; a program load sends the data alone. Each return after the open
// must close f.
bool CSerialDaemonTransfer::SendFileSerial() {
  const auto path = HomePath(m_fileText);
  std::FILE* f = path ? std::fopen(path->c_str(), "rb") : nullptr;
  if (!f) {
    m_host.SetStatus("ERROR: can't read " + m_fileText);
    // errno can be 0 when no path was found, so ENOENT keeps the error code non-zero.
    m_errorCode = errno ? errno : ENOENT;
    return false;
  }
  struct stat st{};
  ::fstat(::fileno(f), &st);
  m_size = int64_t(st.st_size);
  m_sent = 0;
  uint32_t crc = 0;
  uint8_t word[4];
  if (m_programLoad) {
    plat::clock::sleep_ms(500);
  } else {
    write_le32(word, uint32_t(m_size));
    // The size and CRC words are not part of the checksum or the progress, hence the throwaway CRC
    // and the false count flag.
    uint32_t unused = 0;
    if (!WriteAll(word, 4, unused, false)) {
      std::fclose(f);
      return false;
    }
  }
  uint8_t buf[kBlock];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    // An empty file ends here at once, so its CRC word is 0.
    if (n == 0) break;
    if (!WriteAll(buf, n, crc, true)) {
      std::fclose(f);
      return false;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%lld of %lld bytes", static_cast<long long>(m_sent),
                  static_cast<long long>(m_size));
    m_host.SetStatus(text);
    // The size check prevents a division by zero. The percentage rounds down: 512 of 2000 bytes
    // shows 25.
    if (!m_host.CancelRequested() && m_size > 0) m_host.SetProgress(int(m_sent * 100 / m_size));
    plat::clock::sleep_ms(10);
    if (m_host.CancelRequested()) {
      plat::clock::sleep_ms(2000);
      std::fclose(f);
      return false;
    }
  }
  std::fclose(f);
  if (!m_programLoad) {
    write_le32(word, crc);
    uint32_t unused = 0;
    if (!WriteAll(word, 4, unused, false)) return false;
    // The pause grows by 5 seconds for each full 50000 bytes: an empty file waits 10 seconds, and
    // one of 120000 bytes waits (2 + 2) * 5000 ms, or 20 seconds.
    plat::clock::sleep_ms(uint32_t((m_size / 50000 + 2) * 5000));
  }
  return true;
}

void CSerialDaemonTransfer::Transfer() {
  StopSerialDaemon();
  SerialHandle port = s_open("com" + std::to_string(m_port + 1), "rw", 0);
  if (port == INVALID_SERIAL_HANDLE) {
    m_errorCode = errno ? errno : ENOENT;
    m_host.SetStatus("Error opening serial port");
    m_host.SetCause("Error opening serial port\nCOM" + std::to_string(m_port + 1) + ": " +
                    std::error_code(m_errorCode, std::generic_category()).message() + ".");
    // The daemon is already stopped at this point, so this early exit must restart it too.
    RestartSerialDaemon();
    return;
  }
  m_handle = port;
  s_setparams(port, std::to_string(m_baudRate), "8n1", m_hardwareFlow ? "y" : "n");
  // A program load sends only the first entry of the list; the rest are ignored.
  if (m_programLoad && m_fileList && !m_fileList->empty()) {
    m_fileText = m_fileList->front().m_source;
    m_host.SetFileText(m_fileText);
    m_host.ShowInstructions(ProgramLoadInstructions(m_baudRate));
  } else {
    m_host.ShowInstructions("Run the LD.BAT utility on the terminal.");
  }
  bool ok = true;
  if (m_hardwareFlow) {
    int i = 0;
    // Polls for up to 10 seconds (100 times 100 ms) for the other end to raise CTS; i reaches 100
    // only if it never did.
    for (; i < 100 && !port->cts(); ++i) plat::clock::sleep_ms(100);
    if (i == 100) {
      m_host.SetStatus("Timeout waiting for connection (CTS)");
      m_errorCode = ETIMEDOUT;
      ok = false;
    }
  }
  if (ok) {
    m_host.SetStatus("Starting file transfer...");
    plat::clock::sleep_ms(5000);
    // Rebuilds the table for mode 0 before the first byte is sent; the zero polynomial leaves the
    // current one in place.
    crc32_init(0, 0);
    if (m_programLoad) {
      ok = SendFileSerial();
    } else if (m_fileList) {
      for (const auto& e : *m_fileList) {
        if (e.IsCommand()) continue;
        m_fileText = e.m_source;
        m_host.SetFileText(m_fileText);
        // A cancel noticed after a complete file still ends the run as not succeeded.
        if (!SendFileSerial() || m_host.CancelRequested()) {
          ok = false;
          break;
        }
      }
    }
    if (ok) {
      if (m_hardwareFlow) {
        // Waits up to 15 seconds for CTS to drop. A line that stays up does not fail the transfer.
        for (int i = 0; i < 150 && port->cts(); ++i) plat::clock::sleep_ms(100);
      } else {
        plat::clock::sleep_ms(5000);
      }
      m_host.SetStatus("Transfer successful");
      m_succeeded = 1;
    }
  }
  // The port must be closed before the restart, because the daemon needs it.
  s_close(port);
  m_handle = nullptr;
  RestartSerialDaemon();
}
