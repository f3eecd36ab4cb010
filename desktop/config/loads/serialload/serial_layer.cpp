// The serial load's port layer over the platform's serial ports: see
// serial_layer.h.
#include "serial_layer.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "config_home.h"
#include "dblog.h"
#include "platform/serial.h"

namespace {

// "%[^:]:%[^:]:%[^;];" of one ports.cf line: the first and third fields.
bool ports_line(const std::string& line, std::string& first, std::string& third) {
  // Each of the three fields needs at least one character, and text after the semicolon is
  // ignored: "P1:x:com3;rest" gives "P1" and "com3". The outputs are untouched when the line is
  // refused.
  const size_t a = line.find(':');
  if (a == std::string::npos || a == 0) return false;
  const size_t b = line.find(':', a + 1);
  if (b == std::string::npos || b == a + 1) return false;
  const size_t c = line.find(';', b + 1);
  if (c == std::string::npos || c == b + 1) return false;
  first = line.substr(0, a);
  third = line.substr(b + 1, c - b - 1);
  return true;
}

}  // namespace

std::string s_device_name(const std::string& name) {
  // Names without the alias prefix pass through unchanged, so "com3" never needs ports.cf.
  if (name.compare(0, 8, "/dev/bvx") != 0) return name;
  // Returned both when ports.cf can't be opened and when no line has the alias; callers get this
  // text, not an empty name.
  std::string device = "NOT FOUND";
  const auto path = HomePath("ports.cf");
  std::ifstream in;
  if (path) in.open(*path);
  if (!in) {
    db_log("fopen ports.cf failed. [%d]", errno);
    return device;
  }
  const std::string alias = name.substr(8);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 99) line.resize(99);
    std::string first, third;
    // The match is case-sensitive, and the first matching line wins.
    if (ports_line(line, first, third) && first == alias) return third;
  }
  return device;
}

SerialHandle s_open(const std::string& name, const std::string& mode, int flag) {
  (void)mode;
  (void)flag;
  const std::string device = s_device_name(name);
  plat::SerialPort::OpenResult result{};
  auto port = plat::SerialPort::open(device, &result);
  if (!port) {
    db_log("CreateFile failed. [%d]", errno);
    return INVALID_SERIAL_HANDLE;
  }
  // Ownership passes to the caller as a raw pointer, which s_close must delete.
  return port.release();
}

int s_setparams(SerialHandle h, const std::string& baud, const std::string& format, const std::string& flow) {
  if (!h) return -1;
  // Starts from the port's current settings, so a baud, format or parity part that is absent or
  // not recognised keeps its value.
  plat::SerialSettings s = h->settings();
  if (!baud.empty()) s.baud = int(std::strtol(baud.c_str(), nullptr, 10));
  if (format.size() >= 1 && (format[0] == '7' || format[0] == '8')) s.data_bits = format[0] - '0';
  if (format.size() >= 2) {
    switch (format[1]) {
      case 'E': case 'e': s.parity = 'E'; break;
      case 'N': case 'n': s.parity = 'N'; break;
      case 'O': case 'o': s.parity = 'O'; break;
      default: break;
    }
  }
  if (format.size() >= 3 && (format[2] == '1' || format[2] == '2')) s.stop_bits = format[2] - '0';
  // Flow control is set on every call: only text starting with a lower-case y turns it on, and "n"
  // or an empty text turns it off.
  s.rtscts = !flow.empty() && flow[0] == 'y';
  return h->configure(s) ? 0 : -1;
}

long s_write(SerialHandle h, const uint8_t* bytes, size_t count, uint32_t timeout_ms) {
  if (!h) return -1;
  const long n = h->write(bytes, count, timeout_ms);
  if (n < 0) {
    db_log("s_write: WriteFile failed.  err=[%d]", errno);
    return -1;
  }
  return n;
}

void s_close(SerialHandle h) { delete h; }
