// Serial ports: the machine's port map, the exclusive open of a tty, its
// termios line, reads and writes that wait with a device-time deadline and an
// interrupt, and the modem lines (or the modem file that stands in for them on
// a pseudo-terminal). See platform/serial.h.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>

#include "log_line.h"
#include "platform/clock.h"
#include "platform/machine.h"

namespace plat {

namespace {

// Carriage returns are stripped from the end only, which is where a CRLF file leaves them after
// getline.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

// Drops one trailing colon, so "COM3:" and "COM3" compare as the same port.
std::string without_colon(std::string_view n) {
  std::string s(n);
  if (!s.empty() && s.back() == ':') s.pop_back();
  return s;
}

void log_serial(const std::string& text) {
  if (machine_root().empty()) return;
  detail::append_log_line(machine_state_dir() / "serial.log", detail::local_time_text() + "\t" + text);
}

// Real milliseconds to wait for `device_ms` of device time.
int real_wait_ms(uint32_t device_ms) {
  // The scale is device time per real time: at scale 4, 100 device ms become 25 real ms. A zero or
  // negative scale counts as 1.
  const double s = clock::scale();
  const double real = device_ms / (s > 0 ? s : 1.0);
  // poll takes an int, and converting a larger double to int would be undefined.
  if (real >= 2147483647.0) return 2147483647;
  // Rounding up keeps a remainder such as 0.3 ms from becoming a zero timeout, which would make
  // the waiting loops spin.
  return int(std::ceil(real));
}

}  // namespace

// nullopt means there is no map to read (no machine root, or the file does not open); an empty
// vector means the file held no usable line. "COM1: = /dev/ttyS0 modem=/tmp/m" yields name COM1,
// tty /dev/ttyS0 and modem file /tmp/m.
std::optional<std::vector<SerialMapping>> serial_map() {
  if (machine_root().empty()) return std::nullopt;
  std::ifstream in(machine_state_dir() / "serial");
  if (!in) return std::nullopt;
  std::vector<SerialMapping> map;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    SerialMapping m;
    m.name = without_colon(trim(line.substr(0, eq)));
    std::string rest = trim(line.substr(eq + 1));
    const size_t sp = rest.find_first_of(" \t");
    m.tty = rest.substr(0, sp);
    if (sp != std::string::npos) {
      std::string opt = trim(rest.substr(sp + 1));
      // Everything after "modem=" is the path, inner spaces included; any other option text is
      // ignored.
      if (opt.rfind("modem=", 0) == 0) m.modem_file = opt.substr(6);
    }
    if (m.name.empty() || m.tty.empty()) continue;
    map.push_back(std::move(m));
  }
  return map;
}

// The file is read again on each call, so edits to the map take effect at the next lookup. When a
// name appears twice, the first entry wins.
std::optional<SerialMapping> serial_lookup(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string want = without_colon(name);
  auto map = serial_map();
  if (!map) return std::nullopt;
  for (SerialMapping& m : *map)
    if (name_equal(m.name, want)) return std::move(m);
  return std::nullopt;
}

// "COM12:" gives 12. Zero stands for "not a COM port", so COM0, a non-digit suffix and numbers
// above 65535 all give it.
int serial_com_number(std::string_view name) {
  const std::string bare = without_colon(name);
  if (bare.size() < 4 || !name_equal(bare.substr(0, 3), "COM")) return 0;
  int n = 0;
  for (size_t i = 3; i < bare.size(); ++i) {
    if (bare[i] < '0' || bare[i] > '9') return 0;
    // Accumulation stops once n has six digits, so a long digit string cannot overflow; the loop
    // still checks the remaining characters, and the range test below rejects the number.
    if (n < 100000) n = n * 10 + (bare[i] - '0');
  }
  return n <= 65535 ? n : 0;
}

std::optional<std::vector<int>> serial_present_ports() {
  auto map = serial_map();
  if (!map) return std::nullopt;
  std::vector<int> ports;
  for (const SerialMapping& m : *map) {
    const int n = serial_com_number(m.name);
    // F_OK tests only that the path exists, not that the port can be opened or is free.
    if (n < 1 || ::access(m.tty.c_str(), F_OK) != 0) continue;
    ports.push_back(n);
  }
  std::sort(ports.begin(), ports.end());
  // unique removes only neighbouring duplicates, hence the sort before it.
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

// Zero marks an unsupported rate. It must not reach the termios speed fields, where B0 means hang
// up; configure() tests for it first.
unsigned serial_speed_constant(int baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return 0;
  }
}

std::unique_ptr<SerialPort> SerialPort::open(std::string_view name, OpenResult* result) {
  auto m = serial_lookup(name);
  if (!m) {
    if (result) *result = OpenResult::NotMapped;
    errno = ENOENT;
    return nullptr;
  }
  return open_tty(m->tty, m->modem_file, result);
}

std::unique_ptr<SerialPort> SerialPort::open_tty(const std::string& tty, const std::string& modem_file,
                                                 OpenResult* result) {
  // errno is set last because close may overwrite it; callers pass the original value in err.
  auto fail = [&](OpenResult r, int fd, int err) -> std::unique_ptr<SerialPort> {
    if (fd >= 0) ::close(fd);
    if (result) *result = r;
    errno = err;
    return nullptr;
  };
  // O_NONBLOCK keeps the open from waiting for carrier and later lets read() and write() do their
  // waiting in wait(). O_NOCTTY stops the tty from becoming the process's controlling terminal.
  int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // EBUSY here is how another holder's TIOCEXCL shows itself.
  if (fd < 0) return fail(errno == EBUSY ? OpenResult::Busy : OpenResult::Failed, -1, errno);
  if (!::isatty(fd)) return fail(OpenResult::Failed, fd, ENOTTY);
  // The lock holds against every opener that asks for it (root included,
  // which TIOCEXCL lets through); TIOCEXCL holds against those that do not.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(OpenResult::Busy, fd, EBUSY);
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(OpenResult::Failed, fd, errno);
  // This eventfd is polled beside the tty, so interrupt() can end a wait from another thread.
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) return fail(OpenResult::Failed, fd, errno);
  if (result) *result = OpenResult::Ok;
  auto port = std::unique_ptr<SerialPort>(new SerialPort(fd, wake, tty, modem_file));
  port->configure(SerialSettings{});
  return port;
}

SerialPort::SerialPort(int fd, int wake, std::string tty, std::string modem_file)
    : fd_(fd), wake_(wake), tty_(std::move(tty)), modem_file_(std::move(modem_file)) {}

// Exclusive mode belongs to the tty rather than to this descriptor, so it is cleared before the
// close.
SerialPort::~SerialPort() {
  if (fd_ >= 0) {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  if (wake_ >= 0) ::close(wake_);
}

// Changes are built in a local termios and applied in one call; an unsupported value returns false
// before that, leaving the line and settings_ as they were.
bool SerialPort::configure(const SerialSettings& s) {
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return false;
  ::cfmakeraw(&t);
  const speed_t speed = serial_speed_constant(s.baud);
  if (speed == 0) return false;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  // The size bits are a field, not independent flags: cfmakeraw has set CS8, and OR-ing CS7 or CS5
  // onto it would still mean eight bits.
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  switch (s.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return false;
  }
  switch (s.parity) {
    case 'N': break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    // CMSPAR makes the parity bit constant: one with PARODD (mark), zero without it (space).
    case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: return false;
  }
  if (s.parity != 'N') t.c_iflag |= INPCK;
  if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
  else if (s.stop_bits != 1) return false;
  // A pseudo-terminal has no CTS line, and CRTSCTS there can hold output
  // back for good: its flow control stays with the callers (the modem file).
  if (s.rtscts && modem_lines()) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  if (s.xonxoff) t.c_iflag |= IXON | IXOFF;
  // With both at zero a tty read returns at once with whatever is queued, possibly 0 bytes; read()
  // takes that as "nothing yet".
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  // Stored only on success, since drain() computes its waits from this baud rate.
  settings_ = s;
  return true;
}

// Returns 1 when ready, 0 at the deadline, kInterrupted, or -1 on failure. The interrupt is not
// consumed here, so later waits keep returning it until clear_interrupt().
int SerialPort::wait(short events, uint32_t deadline) {
  for (;;) {
    const uint32_t now = clock::ticks();
    // The signed difference survives tick wrap-around: deadline 5 with now 0xFFFFFFFB leaves 10.
    // It holds for deadlines less than 2^31 ms ahead.
    const int32_t left = int32_t(deadline - now);
    pollfd p[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    // Even an expired deadline polls once with a zero timeout, so a caller passing 0 still sees
    // readiness or an interrupt.
    const int r = ::poll(p, 2, left <= 0 ? 0 : real_wait_ms(uint32_t(left)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (p[1].revents & POLLIN) return int(kInterrupted);
    if (p[0].revents & events) return 1;
    if (p[0].revents & (POLLERR | POLLNVAL)) return -1;
    // A pty whose other side is closed reports POLLHUP: nothing arrives, but
    // it is not a failure of this port either; wait out the deadline.
    if (r == 0 || left <= 0) {
      // poll counts real time, so the device clock decides whether the deadline has really come;
      // if not, the loop waits again.
      if (clock::tick_reached(clock::ticks(), deadline)) return 0;
      if (left <= 0) return 0;
      continue;
    }
    // poll reports POLLHUP whether asked for or not, so polling the tty again would return at once
    // and spin.
    if (p[0].revents & POLLHUP) {
      // Wait the remaining time on the interrupt alone.
      const int32_t rest = int32_t(deadline - clock::ticks());
      pollfd w{wake_, POLLIN, 0};
      const int rr = ::poll(&w, 1, rest <= 0 ? 0 : real_wait_ms(uint32_t(rest)));
      if (rr > 0) return int(kInterrupted);
      if (rr < 0 && errno != EINTR) return -1;
      if (clock::tick_reached(clock::ticks(), deadline)) return 0;
    }
  }
}

// Returns as soon as some bytes arrive, not when n are there. It tries the tty before waiting, so
// queued data is delivered even while an interrupt is pending.
long SerialPort::read(void* buf, size_t n, uint32_t timeout_ms) {
  if (n == 0) return 0;
  const uint32_t deadline = clock::ticks() + timeout_ms;
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got > 0) return long(got);
    // EIO is what a pseudo-terminal master gives when its other side is closed; it counts as
    // silence, as POLLHUP does in wait().
    if (got < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return -1;
    const int w = wait(POLLIN, deadline);
    if (w != 1) return w;
  }
}

// The timeout limits each stretch without progress, not the whole call. On a timeout the count so
// far is returned; an interrupt or error returns its own code instead of that count.
long SerialPort::write(const void* buf, size_t n, uint32_t timeout_ms) {
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  uint32_t deadline = clock::ticks() + timeout_ms;
  while (done < n) {
    const ssize_t put = ::write(fd_, p + done, n - done);
    if (put > 0) {
      done += size_t(put);
      deadline = clock::ticks() + timeout_ms;  // progress: a new stretch
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return -1;
    const int w = wait(POLLOUT, deadline);
    if (w == 0) return long(done);
    if (w != 1) return w;
  }
  return long(done);
}

// Sleeps for the estimated sending time at ten bits a byte, then asks again: 96 bytes at 9600 baud
// give 101 ms. Returns false on the deadline or an interrupt, and true also when the tty cannot
// report its queue.
bool SerialPort::drain(uint32_t timeout_ms) {
  const uint32_t deadline = clock::ticks() + timeout_ms;
  for (;;) {
    int out = 0;
    if (::ioctl(fd_, TIOCOUTQ, &out) != 0 || out <= 0) return true;
    // The kernel offers no wake-up for an emptied output queue short of
    // tcdrain, which cannot be bounded; wait one character time at a time.
    const int bytes_ms = int(out * 10000LL / (settings_.baud > 0 ? settings_.baud : 9600)) + 1;
    const int32_t left = int32_t(deadline - clock::ticks());
    if (left <= 0) return false;
    pollfd w{wake_, POLLIN, 0};
    // The sending estimate is already real time; only the deadline's remainder needs scaling.
    if (::poll(&w, 1, std::min(real_wait_ms(uint32_t(left)), bytes_ms)) > 0) return false;
  }
}

void SerialPort::flush_input() { ::tcflush(fd_, TCIFLUSH); }

size_t SerialPort::queued() const {
  int n = 0;
  return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? size_t(n) : 0;
}

// Never waits: the request is capped at what is queued, and an empty queue gives 0.
long SerialPort::read_queued(void* buf, size_t n) {
  const size_t waiting = queued();
  if (waiting == 0 || n == 0) return 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buf, std::min(n, waiting));
    if (got >= 0) return long(got);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EIO ? 0 : -1;
  }
}

// The flush comes before the write, so stale input is gone but an answer to these bytes is kept.
long SerialPort::write_purged(const void* buf, size_t n, uint32_t timeout_ms, bool drop_output) {
  ::tcflush(fd_, drop_output ? TCIOFLUSH : TCIFLUSH);
  return write(buf, n, timeout_ms);
}

// Checking the queue first lets waiting data win over a pending interrupt, which wait() alone
// would report first.
int SerialPort::wait_readable(uint32_t timeout_ms) {
  if (queued() > 0) return 1;
  return wait(POLLIN, clock::ticks() + timeout_ms);
}

bool SerialPort::raise_dtr_rts() {
  // Both calls run before the results are combined; a direct && would skip RTS when DTR fails.
  const bool dtr = set_dtr(true);
  const bool rts = set_rts(true);
  return dtr && rts;
}

// nullopt also tells configure() and cts() that the tty has no modem lines.
std::optional<int> SerialPort::modem_lines() const {
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) return std::nullopt;
  return bits;
}

bool SerialPort::cts() {
  if (auto bits = modem_lines()) return (*bits & TIOCM_CTS) != 0;
  if (!modem_file_.empty()) {
    std::ifstream in(modem_file_);
    std::string line;
    // The file is opened afresh on each call, so changes are seen; its first CTS=0 or CTS=1 line
    // decides.
    while (std::getline(in, line)) {
      line = trim(line);
      if (line == "CTS=1") return true;
      if (line == "CTS=0") return false;
    }
    return false;  // an unreadable or empty modem file: no line
  }
  if (!logged_no_lines_) {
    logged_no_lines_ = true;
    log_serial(tty_ + ": no modem lines and no modem file; CTS counts as on");
  }
  return true;
}

bool SerialPort::set_dtr(bool on) {
  int bit = TIOCM_DTR;
  return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool SerialPort::set_rts(bool on) {
  int bit = TIOCM_RTS;
  return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

// Each call adds one to the eventfd counter, which stays readable until cleared.
void SerialPort::interrupt() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
}

// One read resets the counter to zero, so several interrupts clear together; with none pending the
// nonblocking read simply returns.
void SerialPort::clear_interrupt() {
  uint64_t v = 0;
  [[maybe_unused]] ssize_t r = ::read(wake_, &v, sizeof v);
}

}  // namespace plat
