// The network half of the load client (see kavadrop_client.h): discovery,
// the session loop with one answer per request, and the transfer of one
// file. What the requests do with files is in kavadrop_files.cpp.
//
// Waits are in the device's time (the machine clock may run faster in
// tests): a one-second wait is one second of device time. Frames and
// packets go out whole: a short send goes on within the session's limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kavadrop_client.h"
#include "loader_common.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/neterr.h"
#include "platform/netaddr.h"
#include "platform/received_file.h"

namespace loader {

using namespace kavadrop;

namespace {

constexpr uint32_t kSecond = 1000;
constexpr uint32_t kSendRetryMs = 2000;
constexpr size_t kSessionRead = 256;   // one read of the session loop
constexpr size_t kTransferRead = 640;  // one read during a transfer

// Device milliseconds as real ones for poll(); a wait of some time is at
// least a millisecond.
int real_ms(uint32_t device_ms) {
  if (device_ms == 0) return 0;
  double ms = double(device_ms) / plat::clock::scale();
  return ms < 1 ? 1 : ms > 86400000.0 ? 86400000 : int(ms);
}

// 1 readable, 0 nothing within the wait, -1 failed (errno set).
int wait_readable(int fd, uint32_t device_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, real_ms(device_ms));
  } while (r < 0 && errno == EINTR);
  if (r > 0 && (p.revents & POLLNVAL)) {
    errno = EBADF;
    return -1;
  }
  return r;
}

std::string dotted(uint32_t a) {
  const auto* b = reinterpret_cast<const uint8_t*>(&a);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// The texts of a request's data, split at their NULs; a last text without
// its NUL ends with the frame.
std::vector<std::string> texts_of(const Bytes& data) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t i = 0; i <= data.size(); ++i) {
    if (i == data.size() || data[i] == 0) {
      if (i < data.size() || i > from) out.emplace_back(reinterpret_cast<const char*>(data.data()) + from, i - from);
      from = i + 1;
    }
  }
  return out;
}

std::string text_at(const std::vector<std::string>& t, size_t i) { return i < t.size() ? t[i] : std::string(); }

}  // namespace

std::string SocketErrorText(int code) {
  switch (code) {
    case 10048: return "Address already in use";
    case 10049: return "Can't assign requested address";
    case 10050: return "Network is down";
    case 10051: return "Network is unreachable";
    case 10052: return "Network dropped connection on reset";
    case 10053: return "Software caused connection abort";
    case 10054: return "Connection reset by peer";
    case 10055: return "No buffer space available";
    case 10056: return "Socket is already connected";
    case 10057: return "Socket is not connected";
    case 10058: return "Can't send after socket shutdown";
    case 10060: return "Connection timed out";
    case 10061: return "Connection refused";
    case 10062: return "Too many levels of symbolic links";
    case 10063: return "File name too long";
    case 10064: return "Host is down";
    case 10065: return "No route to host";
    default: return "Unknown Error (" + std::to_string(code) + ")";
  }
}

std::optional<uint32_t> ConvertAddress(const std::string& text) {
  in_addr a{};
  if (::inet_aton(text.c_str(), &a) == 0 || a.s_addr == INADDR_NONE) return std::nullopt;
  return a.s_addr;
}

// ---------------------------------------------------------------- connection

struct KavadropClient::Connection {
  int fd = -1;
  StreamReader reader;
  ~Connection() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Sends all of `b` within `limit_ms` of device time; false with errno.
  bool send_all(ByteView b, uint32_t limit_ms) {
    if (fd < 0) {
      errno = ENOTSOCK;
      return false;
    }
    const uint32_t start = plat::clock::ticks();
    size_t done = 0;
    while (done < b.size()) {
      ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      const uint32_t spent = plat::clock::tick_elapsed(start, plat::clock::ticks());
      if (spent >= limit_ms) {
        errno = ETIMEDOUT;
        return false;
      }
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, real_ms(limit_ms - spent));
    }
    return true;
  }
  // One read of at most `max` bytes into the reader: 1 bytes came, 0 the
  // peer closed, -1 failed (errno set; EAGAIN when `flags` hold
  // MSG_DONTWAIT and nothing is there).
  int read_some(size_t max, int flags = 0) {
    uint8_t buf[kTransferRead];
    ssize_t n;
    do {
      n = ::recv(fd, buf, std::min(max, sizeof buf), flags);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n == 0 ? 0 : -1;
    if (!reader.Feed(ByteView(buf, size_t(n)))) {
      errno = ENOBUFS;
      return -1;
    }
    return 1;
  }
};

// ---------------------------------------------------------------- client

KavadropClient::KavadropClient(KavadropContext ctx) : ctx_(std::move(ctx)) {}
KavadropClient::~KavadropClient() = default;

void KavadropClient::print(int level, const char* format, ...) {
  if (!ctx_.status) return;
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  ctx_.status(level, buf);
}

bool KavadropClient::SaveServerAddress(uint32_t address) {
  server_ = address;
  found_ = true;
  return !ctx_.set_velmar || ctx_.set_velmar("", dotted(address));
}

void KavadropClient::SaveNetSettings(const IpSettings& s) {
  const std::pair<const char*, uint32_t> values[] = {
      {"IPADDR", s.address}, {"IPMASK", s.mask}, {"ROUTE", s.gateway}, {"DNS", s.dns}};
  for (const auto& [name, value] : values) {
    if (!ctx_.set_velmar || !ctx_.set_velmar(name, dotted(value))) {
      if (ctx_.box) ctx_.box("Error reading registry", "");
      return;
    }
  }
}

// ---------------------------------------------------------------- discovery

bool KavadropClient::KavadropDiscover() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    print(1, "Unable to open\nConnection\n%s\n", SocketErrorText(plat::net::wsa_error(errno)).c_str());
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Tied to the radio's interface when the machine names one: Linux sends
  // 255.255.255.255 from an unbound socket only where a route leads. A tie
  // that fails leaves the socket as it is.
  if (!ctx_.radio_interface.empty())
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ctx_.radio_interface.c_str(),
                 socklen_t(ctx_.radio_interface.size()));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(ctx_.discovery_port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    print(1, "Unable to open\nConnection\n%s\n", SocketErrorText(plat::net::wsa_error(errno)).c_str());
    return false;
  }

  IpConfigRequest req;
  uint8_t mac[6] = {};
  if (ctx_.read_mac) ctx_.read_mac(mac);
  std::copy(mac, mac + 6, req.mac.begin());
  req.settings.address = ctx_.own_address ? ctx_.own_address(0) : 0;
  const Bytes out = EncodeIpConfigRequest(req);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(ctx_.discovery_port);
  to.sin_addr.s_addr = ctx_.discovery_to;
  // A failed send is tried again for 2000 ms; a request that never left is
  // reported with its error, and there is no reply to wait for. The radio's
  // link must pass traffic first: a link without carrier (a radio not yet
  // associated, a veth whose other end is not up yet) takes the datagram,
  // reports it sent and drops it.
  const uint32_t start = plat::clock::ticks();
  int send_error = 0;
  auto link_up = [&] {
    if (ctx_.radio_interface.empty()) return true;
    return ctx_.link_up ? ctx_.link_up(ctx_.radio_interface) : plat::net::interface_operational(ctx_.radio_interface);
  };
  for (;;) {
    if (!link_up()) {
      send_error = ENETDOWN;
      if (plat::clock::tick_elapsed(start, plat::clock::ticks()) >= kSendRetryMs) break;
      plat::clock::sleep_ms(20);
      continue;
    }
    const ssize_t n = ::sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n == ssize_t(out.size())) {
      send_error = 0;
      break;
    }
    send_error = n < 0 ? errno : EMSGSIZE;
    if (plat::clock::tick_elapsed(start, plat::clock::ticks()) >= kSendRetryMs) break;
    plat::clock::sleep_ms(100);
  }
  if (send_error) {
    print(1, "Unable to send\nrequest\n%s\n", SocketErrorText(plat::net::wsa_error(send_error)).c_str());
    return false;
  }

  print(1, "Searching...\n");
  // Five one-second waits. A datagram that is not this terminal's reply is
  // dropped and the wait it came in goes on to its end, so stray traffic
  // cannot keep the search alive; one arriving in the fifth wait is not
  // used.
  for (int wait = 1; wait <= kDiscoveryWaits; ++wait) {
    const uint32_t slot = plat::clock::ticks();
    for (;;) {
      const uint32_t spent = plat::clock::tick_elapsed(slot, plat::clock::ticks());
      if (spent >= kSecond) break;
      if (wait_readable(fd, kSecond - spent) <= 0) break;
      uint8_t buf[256];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 0 || wait == kDiscoveryWaits) continue;
      const ByteView d(buf, size_t(n));
      auto kind = DecodeDiscoveryKind(d, Magic::letters);
      if (!kind.ok() || kind.value != kIpConfigReply || d.size() < 15 || !std::equal(mac, mac + 6, d.begin() + 9))
        continue;

      print(1, "Kavadrop Packet Received\n");
      // The server that answered serves this load either way; a store
      // that does not keep it only makes the next load ask again.
      SaveServerAddress(from.sin_addr.s_addr);
      auto reply = DecodeIpConfigReply(d, Magic::letters);
      if (reply.ok() && !reply.value.has_status) return true;
      if (!reply.ok()) {
        print(1, "Unspecified Error From\nServer.\n");
      } else if (reply.value.status == kSettingsValid) {
      } else if (reply.value.status == kNewSettings && reply.value.settings) {
        SaveNetSettings(*reply.value.settings);
      } else if (reply.value.status == kNoAddress) {
        print(1, "Invalid IP Address\nNone Available From\nServer.\n");
      } else {
        print(1, "Unspecified Error From\nServer.\n");
      }
      return true;
    }
  }
  print(1, "No Kavadrop Manager\nresponse received\n");
  return false;
}

// ---------------------------------------------------------------- session

int KavadropClient::KavadropSessionRun(uint32_t server) {
  Connection c;
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.fd < 0) {
    print(1, "Unable to open\nConnection\n%s\n", SocketErrorText(plat::net::wsa_error(errno)).c_str());
    return 10;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(&server);
  print(1, "Connecting to \n%d.%d.%d.%d\n", b[0], b[1], b[2], b[3]);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(ctx_.session_port);
  to.sin_addr.s_addr = server;
  // Each answer goes out in one send and the server answers before the
  // terminal sends again: Nagle's wait would only hold an answer back.
  int one = 1;
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The connection is given the session's limit to come up.
  int err = 0;
  const int flags = ::fcntl(c.fd, F_GETFL);
  ::fcntl(c.fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) err = errno;
  if (err == EINPROGRESS) {
    pollfd p{c.fd, POLLOUT, 0};
    socklen_t len = sizeof err;
    if (::poll(&p, 1, real_ms(kSessionWaits * kSecond)) <= 0) err = ETIMEDOUT;
    else if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  }
  ::fcntl(c.fd, F_SETFL, flags);
  if (err) {
    print(1, "Unable to connect\n%s\n", SocketErrorText(plat::net::wsa_error(err)).c_str());
    return 10;
  }

  // Requests are read whole by the reader's rules: bytes that are no
  // request are dropped without shifting the next one, and what is held
  // after a one-second wait without bytes is not a request still arriving.
  int idle = 0;
  for (;;) {
    std::optional<Decoded<Frame>> frame;
    while (!(frame = c.reader.NextRequest())) {
      const int r = wait_readable(c.fd, kSecond);
      if (r < 0) {
        print(1, "Network data\nreceive failed\n%s\n", SocketErrorText(plat::net::wsa_error(errno)).c_str());
        return 10;
      }
      if (r == 0) {
        print(4, "looping %d\n", idle);
        if (++idle >= kSessionWaits) {
          print(1, "Timeout waiting\nfor data. Aborting\n");
          return 10;
        }
        c.reader.Paused();
        continue;
      }
      idle = 0;
      if (c.read_some(kSessionRead) <= 0) return 0;  // the server closed the connection (or it broke)
    }
    if (!frame->ok()) {
      // Bytes that are no request are dropped; a code the terminal does
      // not know gets no answer.
      if (frame->error == Error::bad_code) print(4, "Request=%02X\n", frame->value.code);
      continue;
    }
    idle = 0;  // each request has its own waits
    const Frame& f = frame->value;
    print(2, "Recv Type %d Len %d Cmd %d\n", kFrameStart, int(f.data.size() + 1), f.code);
    bool end = false;
    answer(c, f, end);
    if (end) return 0;
    if (c.fd < 0) return 10;  // a transfer lost the connection
  }
}

void KavadropClient::answer(Connection& c, const Frame& f, bool& end) {
  auto send = [&](const Bytes& data) {
    auto frame = EncodeFrame(f.code, data);
    if (frame.ok() && !c.send_all(frame.value, kSessionWaits * kSecond))
      print(1, "Network data\ntransmit failed\n%s\n", SocketErrorText(plat::net::wsa_error(errno)).c_str());
  };
  const std::vector<std::string> t = texts_of(f.data);
  switch (f.code) {
    case kMacRequest: {
      print(3, "MAC Rqst\n");
      uint8_t mac[6] = {};
      const plat::HRESULT hr = ctx_.read_mac ? ctx_.read_mac(mac) : plat::E_FAIL;
      if (plat::FAILED(hr))
        print(1, "Func %s Errno %d\nFile %s Line %d\n", "TO_GetLocalMACAddr", int(hr), __FILE__, __LINE__);
      Mac m;
      std::copy(mac, mac + 6, m.begin());
      send(EncodeMacAnswer(m));
      break;
    }
    case kSettingsRequest: {
      print(3, "Settings Rqst\n");
      Identity id;
      if (FILE* file = plat::open_device_file(ctx_.identity_file, "r")) {
        std::string line;
        for (std::string& l : id) {
          if (!plat::read_line(file, line)) break;
          for (char ch : line)
            if (ch != '\r' && ch != '\n' && l.size() < kSettingsTextMax) l += ch;
          if (l.find('\0') != std::string::npos) l = l.substr(0, l.find('\0'));
        }
        std::fclose(file);
      }
      send(EncodeSettingsAnswer(id).value);
      break;
    }
    case kTimeSetRequest: {
      const std::string text = text_at(t, 0);
      print(3, "Time Set (%s)\n", text.c_str());
      if (auto s = ParseStamp(text)) {
        std::tm tm{};
        tm.tm_hour = s->hour;
        tm.tm_min = s->minute;
        tm.tm_sec = 0;
        tm.tm_mon = s->month - 1;
        tm.tm_mday = s->day;
        tm.tm_year = (s->year < 100 ? s->year + 2000 : s->year) - 1900;
        tm.tm_isdst = -1;
        const std::time_t secs = std::mktime(&tm);
        if (secs != std::time_t(-1) && ctx_.set_clock) ctx_.set_clock(int64_t(secs) * 1000);
        // The stamp goes into the file lists: only a stamp, never more.
        stamp_ = text.substr(0, 12);
      }
      send(EncodeByteAnswer(0));
      break;
    }
    case kFileCheckRequest: {
      const std::string name = text_at(t, 0);
      print(1, "Checking %s...\n", name.c_str());
      auto body = EncodeFileCheckAnswer(FileCheckAnswer(name));
      send(body.ok() ? body.value : EncodeFileCheckAnswer({kMissingStamp, 0}).value);
      break;
    }
    case kFileUpdateRequest: {
      auto u = DecodeFileUpdate(f.data);
      if (!u.ok()) {
        print(4, "Request=%02X\n", f.code);
        break;
      }
      print(1, "Updating %s\n", u.value.name.c_str());
      KavadropDownload(c, u.value.name, u.value.size);
      break;
    }
    case kEndSessionRequest:
      print(3, "End Session\n");
      send(EncodeByteAnswer(0));
      c.close();
      end = true;
      break;
    case kDeleteRequest: {
      const std::string name = text_at(t, 0);
      print(3, "Delete Rqst (%s)\n", name.c_str());
      // A file that is not there is deleted already; one that stays (held
      // in use, a folder the device may not change) is answered 1, so that
      // the server is not told it went.
      auto gone_from = [](const std::string& path) { return !FileExists(path) || DeleteDeviceFile(path); };
      bool gone = true;
      if (auto flash = NetworkName(name, ctx_.flash_folder)) {
        gone = gone_from(*flash);
        // A bare name also names the installed copy, which is what runs.
        if (name.find_first_of("\\/") == std::string::npos)
          if (auto prog = NetworkName(name, ctx_.program_folder)) gone = gone_from(*prog) && gone;
      }
      send(EncodeByteAnswer(gone ? 0 : 1));
      break;
    }
    case kCopyRequest:
    case kRenameRequest: {
      const std::string a = text_at(t, 0), b2 = text_at(t, 1);
      const bool copy = f.code == kCopyRequest;
      print(3, copy ? "Copy Rqst (%s->%s)\n" : "Rename Rqst (%s->%s)\n", a.c_str(), b2.c_str());
      auto from = NetworkName(a, ctx_.flash_folder), to = NetworkName(b2, ctx_.flash_folder);
      // A copy or rename that was not made is answered 1, as a failed
      // command is: the server is not told that the file is there. A rename
      // whose old name is not there has nothing to do.
      bool made = true;
      if (from && to) {
        if (copy) made = CopyRequested(*from, *to);
        else made = !FileExists(*from) || RenameDeviceFile(*from, *to);
      }
      send(EncodeByteAnswer(made ? 0 : 1));
      break;
    }
    case kDosCommandRequest: {
      const std::string cmd = text_at(t, 0);
      print(3, "DOS Command (%s)\n", cmd.c_str());
      send(EncodeByteAnswer(uint8_t(RunDosCommand(cmd))));
      break;
    }
    case kSpaceRequest: {
      print(3, "Space Rqst\n");
      std::error_code ec;
      uint64_t space = 0;
      if (auto host = plat::map_path(ctx_.program_folder, ec)) space = plat::free_space(*host, ec);
      send(EncodeSpaceAnswer(uint32_t(space)));
      break;
    }
    case kDisplayMsgRequest: {
      print(3, "Display Msg\n");
      // The server's one message is a number in two bytes, not a text:
      // data with control characters of at most four bytes is shown as
      // the number it holds (low byte first).
      const std::string text = text_at(t, 0);
      bool is_text = true;
      for (unsigned char ch : text) is_text = is_text && (ch >= 0x20 || ch == '\t' || ch == '\r' || ch == '\n');
      if (!is_text && f.data.size() <= 4) {
        uint32_t n = 0;
        for (size_t i = 0; i < f.data.size(); ++i) n |= uint32_t(f.data[i]) << (8 * i);
        print(0, "Server message %u\n", unsigned(n));
      } else {
        std::string shown = text;
        for (char& ch : shown)
          if ((unsigned char)ch < 0x20 && ch != '\t' && ch != '\r' && ch != '\n') ch = '.';
        print(0, "%s", shown.c_str());
      }
      send(EncodeByteAnswer(0));
      break;
    }
    case kUploadRequest:
      print(3, "Upload Rqst\n");
      break;
    case kVersionRequest:
    case kModeRequest:
      print(3, f.code == kVersionRequest ? "Version Rqst\n" : "Mode Rqst\n");
      send(EncodeByteAnswer(1));
      break;
    case kIpRequest: {
      print(3, "IP Rqst\n");
      IpSettings s;
      s.address = ctx_.own_address ? ctx_.own_address(plat::net::socket_address(c.fd)) : 0;
      send(EncodeIpAnswer(s));
      break;
    }
    default:
      print(4, "Request=%02X\n", f.code);
      break;
  }
}

// ---------------------------------------------------------------- transfer

namespace {

// The ERROR packets the terminal sends in place of a read request or an
// ACK when it will not keep what is offered.
constexpr uint16_t kErrUndefined = 0;  // a file that cannot be kept for another cause
constexpr uint16_t kErrAccess = 2;     // a name the terminal refuses, or a file it may not write
constexpr uint16_t kErrSpace = 3;      // more data than announced, or no room
constexpr uint16_t kErrIllegal = 4;    // a packet that is not the awaited DATA

// A server sends one block at most this often: after the tenth failure it
// ends the session. The terminal refuses no block more often.
constexpr int kMaxSends = 10;

const char* error_text(uint16_t code) {
  switch (code) {
    case kErrAccess: return "Access violation.";
    case kErrSpace: return "Disk full or allocation exceeded.";
    default: return "Illegal TFTP operation.";
  }
}

// The ERROR code that refuses a file the terminal could not write for the
// cause `e`: no room (a full flash, the file-size limit, a quota), no right,
// or another cause, whose own text the packet then carries.
uint16_t refusal_of(const std::error_code& e) {
  if (e == std::errc::no_space_on_device || e == std::errc::file_too_large || e.value() == EDQUOT) return kErrSpace;
  if (e == std::errc::permission_denied || e == std::errc::operation_not_permitted ||
      e == std::errc::read_only_file_system || e == std::errc::text_file_busy)
    return kErrAccess;
  return kErrUndefined;
}

std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

}  // namespace

// Receives the file the server announced, in the flash folder's tmpfile,
// and installs it. A DATA packet is cut by what the announced size leaves;
// the server sends nothing after a packet before its answer, so bytes
// behind a packet are a packet longer than 516 bytes or more data than
// announced.
//
// A packet the terminal will not take (another block number or opcode, too
// long, more than announced, or any packet once the file cannot be
// written) is refused: the rest of it is dropped, and an ERROR packet goes
// in place of the ACK. A server that follows the protocol sends the block
// again, and a good copy is taken as if the bad one had not come; a
// server that ends the transfer on the ERROR goes on with the session,
// and its next request (a 0x03 where a packet is due, which no transfer
// packet starts with) ends the transfer here, left for the session loop.
// The file is given up then, after the server's own ERROR packet, and
// after the tenth refusal of one block; the session goes on. A name the
// terminal refuses, or a tmpfile it cannot make, is refused in place of
// the read request, so that nothing is sent at all. A time-out or a broken
// connection ends the session.
//
// Each block is written through to the tmpfile before it is acknowledged,
// and the last one is acknowledged only once the file is installed: a
// block that cannot be written (a full flash, the file-size limit) and a
// file that cannot be installed are refused, with every copy of that block
// after them, so that the server never counts as received a file that the
// terminal does not hold. Such a file is shown and logged with its cause
// and fails the load.
//
// Download holds one transfer: the tmpfile, what became of the file, and
// the steps of each block. Every step that ends the transfer returns its
// result (10, or 1 for the installed file); a step that lets it go on
// returns nothing.
class KavadropClient::Download {
 public:
  Download(KavadropClient& client, Connection& c, const std::string& name, uint32_t size)
      : k_(client), c_(c), name_(name), size_(size), tmp_(JoinPath(client.ctx_.flash_folder, "tmpfile")) {}

  int Run() {
    if (!Admitted() || !OpenTmpfile()) return 10;
    auto rrq = EncodeRrq(name_);
    if (!rrq.ok() || !c_.send_all(rrq.value, kSessionWaits * kSecond)) return Lost(SocketError());
    for (;;)
      if (std::optional<int> end = TakeBlock()) return *end;
  }

 private:
  using Step = std::optional<int>;
  static constexpr uint32_t kLimit = kBlockWaits * kSecond;

  static std::string SocketError() { return SocketErrorText(plat::net::wsa_error(errno)); }

  // The ERROR packet: its code's own text, or for code 0 the cause.
  void Refuse(uint16_t code, const std::string& cause = {}) {
    auto e = EncodeErrorPacket(code, code == kErrUndefined ? cause : std::string(error_text(code)));
    if (e.ok() && !c_.send_all(e.value, kSessionWaits * kSecond))
      k_.print(1, "Network data\ntransmit failed\n%s\n", SocketError().c_str());
  }

  // A name that must not be written, the transfer's own file, or a name
  // the file table cannot list (it would be installed and then checked by
  // its file time): refused before anything is sent.
  bool Admitted() {
    if (k_.NetworkName(name_, k_.ctx_.flash_folder) && !plat::name_equal(name_, "tmpfile") && k_.listable(name_))
      return true;
    k_.print(1, "Not saved: %s\n", name_.c_str());
    Refuse(kErrAccess);
    return false;
  }

  // The download is a received file of the platform for the flash
  // folder's tmpfile: a new file of its own name beside that name, never a
  // file a user or a link put there, which the copies are made from and
  // which never takes the name; a loader killed half way leaves it for the
  // next download to sweep.
  bool OpenTmpfile() {
    std::error_code why;
    const auto tmp_host = plat::map_path(tmp_, why);
    if (tmp_host && download_.open(*tmp_host, why)) return true;
    k_.not_kept("Unable to open\nfile for download (" + std::to_string(why.value()) + ")\n",
                "cannot receive " + name_ + " into " + tmp_ + ": " + why.message());
    Refuse(refusal_of(why), why.message());
    return false;
  }

  void Drop() { download_.discard(); }
  // The connection failed: the session ends.
  int Lost(const std::string& why) {
    k_.print(1, "Download aborted.\n%s\n", why.c_str());
    Drop();
    c_.close();
    return 10;
  }
  // A read that found the connection closed (0) or failed.
  int ReadLost(int got) { return Lost(got == 0 ? "Connection closed" : SocketError()); }
  int TimedOut() {
    k_.print(1, "Timeout waiting\nfor data\n");
    Drop();
    c_.close();
    return 10;
  }
  // The file is given up; the session goes on. (A file that could not be
  // kept has been reported already.)
  int GivenUp() {
    if (download_.is_open()) k_.print(1, "Invalid download\npacket, aborting.\n");
    Drop();
    return 10;
  }
  // The received data could not be written (`error`): the file goes, and
  // every packet after this one is refused.
  void Unwritten(int error) {
    unkept_ = errno_code(error);
    Drop();
    k_.not_kept("Unable to write\n" + name_ + "\n" + unkept_.message() + "\n",
                "cannot receive " + name_ + " into " + tmp_ + ": " + unkept_.message());
  }

  // One refusal more of the block awaited: after the tenth the file is given up.
  Step Refused() {
    if (++refusals_ >= kMaxSends) return GivenUp();
    return std::nullopt;
  }
  Step RefuseUnkept() {
    Refuse(refusal_of(unkept_), unkept_.message());
    return Refused();
  }

  // The next packet of `expect` data bytes at most, into `packet`; none
  // when the server has left the transfer (its next request is the
  // session's).
  Step Await(size_t expect, std::optional<Decoded<TftpPacket>>& packet) {
    const uint32_t start = plat::clock::ticks();
    while (!c_.reader.AtFrameStart() && !(packet = c_.reader.NextTftp(expect))) {
      const uint32_t spent = plat::clock::tick_elapsed(start, plat::clock::ticks());
      if (spent >= kLimit) return TimedOut();
      const int r = wait_readable(c_.fd, std::min(kSecond, kLimit - spent));
      if (r == 0) continue;
      k_.print(4, "Data ready - block %d\n", block_);
      const int got = r < 0 ? -1 : c_.read_some(kTransferRead);
      if (got <= 0) return ReadLost(got);
    }
    return std::nullopt;
  }

  // Bytes behind a packet: held already, or there at once.
  bool Excess(bool valid) {
    if (c_.reader.Buffered() > 0) return true;
    return valid && c_.read_some(kTransferRead, MSG_DONTWAIT) > 0;
  }

  // A packet not taken: the rest of it is what comes until a second passes
  // without bytes (the server waits for the answer), dropped so that a copy
  // sent again starts clean; then its ERROR in place of the ACK.
  Step Reject(bool valid, size_t expect) {
    c_.reader.Discard();
    const uint32_t quiet_from = plat::clock::ticks();
    for (;;) {
      if (plat::clock::tick_elapsed(quiet_from, plat::clock::ticks()) >= kLimit) return TimedOut();
      const int r = wait_readable(c_.fd, kSecond);
      if (r == 0) break;
      const int got = r < 0 ? -1 : c_.read_some(kTransferRead);
      if (got <= 0) return ReadLost(got);
      c_.reader.Discard();
    }
    if (!download_.is_open()) Refuse(refusal_of(unkept_), unkept_.message());
    else Refuse(valid && expect < kBlockSize ? kErrSpace : kErrIllegal);
    return Refused();
  }

  // Written through before the ACK, so that a write that fails (no room,
  // the file-size limit) refuses this block and not a later one.
  bool WriteThrough(const Bytes& data) {
    std::error_code error;
    if (download_.write(data.data(), data.size(), error)) return true;
    Unwritten(error.value());
    return false;
  }

  // The whole file: installed before its last ACK, and then gone (the
  // installer would copy it with the rest); false when it could not be.
  bool Install() {
    k_.print(4, "Got it, renaming %s to %s\n", tmp_.c_str(), name_.c_str());
    std::error_code why;
    const bool installed = k_.InstallDownloadedFile(download_.path(), tmp_, name_, &why);
    download_.discard();
    if (!installed) unkept_ = why;
    return installed;
  }

  // The block awaited: taken and acknowledged, or refused.
  Step TakeBlock() {
    const size_t expect = std::min<size_t>(kBlockSize, size_ - received_);
    std::optional<Decoded<TftpPacket>> packet;
    if (Step end = Await(expect, packet)) return end;
    if (!packet) return GivenUp();
    const TftpPacket& p = packet->value;
    k_.print(4, "Data Recv - %d bytes, opcode %d blknum %d\n", int(kTftpHeader + p.data.size()), p.opcode, p.block);
    // The server's own ERROR packet (a file it cannot open) ends the
    // transfer on its side: it gets no answer, and what follows it is the
    // session's next request.
    if (packet->ok() && p.opcode == kErrorPacket) return GivenUp();
    const bool valid = packet->ok() && p.opcode == kData && p.block == uint16_t(block_);
    if (!download_.is_open() || !valid || Excess(valid)) return Reject(valid, expect);
    if (!WriteThrough(p.data)) return RefuseUnkept();
    received_ += uint32_t(p.data.size());
    const bool last = p.data.size() < kBlockSize;
    if (last && !Install()) return RefuseUnkept();
    if (!c_.send_all(EncodeAck(uint16_t(block_)), kSessionWaits * kSecond)) return Lost(SocketError());
    if (block_ % 2 == 1 || last) k_.print(1, " %ld/%ld\r", long(received_), long(size_));
    if (last) return 1;
    ++block_;
    refusals_ = 0;
    return std::nullopt;
  }

  KavadropClient& k_;
  Connection& c_;
  const std::string name_;
  const uint32_t size_;
  const std::string tmp_;
  plat::ReceivedFile download_;
  // Why the file cannot be kept (set once it cannot): every packet after
  // that is refused with its ERROR.
  std::error_code unkept_;
  uint32_t block_ = 1;
  uint32_t received_ = 0;
  int refusals_ = 0;  // of the block awaited
};

int KavadropClient::KavadropDownload(Connection& c, const std::string& name, uint32_t size) {
  return Download(*this, c, name, size).Run();
}

}  // namespace loader
