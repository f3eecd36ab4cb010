// The host connection: the host list velmar.srv, connecting to a host, and
// carrying TIP messages both ways.
//
// Thin mode: the terminal is a TIP client of a remote host-application
// server. Every message that goes up carries the uplink header (21 bytes on
// the first message, with the access point, six zero bytes and the own MAC
// address; then 9 bytes when the access point changed, else 2), and the
// frames that come down are cut by the TIP loop (runzel.cpp). Thick mode:
// the emulation inside the program is the host side; the core still opens
// the TCP connection and gives the engine's telnet layer two callbacks
// (TO_RFSend and TO_TCP_Recv), and TIP messages go through the session hooks.
//
//   ReadHostList/WriteHostList  velmar.srv: "address,port,name[,type];"
//   TO_Connect                  host list, radio wait, connect (each host in
//                               turn in thin mode, the user's choice in thick)
//   SendToHost                  header, waiting note 36, send window, retry 33
//   TO_RFSend / TO_RFReceive    the socket; partial sends are completed
//   TO_Poll                     one idle poll of session, control socket,
//                               keep-alive and host socket
//   PingKeepAlive               the ICMP echo of TIP Z V (raw socket: needs
//                               root; without it the keep-alive stays off)
//
// Socket errors are mapped to the numbers the catalogue entries are chosen
// by (10060 time-out, 10061 refused, 10064 host down, 10065 unreachable).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cfg_load.h"
#include "core.h"
#include "zelutil.h"
#include "dblog.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/netaddr.h"
#include "serverlist.h"
#include "sess_hooks.h"
#include "telnet.h"

namespace {

struct Connection {
  int sock = -1;
  bool connected = false;
  bool peer_closed = false;
  uint32_t host_addr = 0;  // network order
  int host_port = 0;
  uint32_t own_addr = 0;   // network order
  uint8_t last_ap[6] = {};
  bool first_message = true;
  int icmp = -1;
  bool icmp_unavailable = false;
  uint32_t last_echo = 0;
};
Connection g_conn;
LinkState g_link;

int wsa_error(int e) {
  switch (e) {
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH:
    case ENETUNREACH: return 10065;
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    default: return e;
  }
}

// A field of a host line into its record's buffer, cut to fit.
void copy_field(std::string_view field, char* out, size_t cap) {
  size_t n = field.size() < cap - 1 ? field.size() : cap - 1;
  if (n) std::memcpy(out, field.data(), n);  // an empty field may have no data at all
  out[n] = 0;
}

bool writable(int s, int ms) {
  pollfd p{s, POLLOUT, 0};
  return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP));
}

void close_socket(int& s) {
  if (s >= 0) ::close(s);
  s = -1;
}

// The own address toward `dest` (network order): the local address of a
// datagram socket connected to it, which is the interface carrying the
// traffic. No packet is sent.
uint32_t own_address_toward(uint32_t dest) {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(9);
  a.sin_addr.s_addr = dest ? dest : htonl(INADDR_LOOPBACK);
  uint32_t own = 0;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t n = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) own = a.sin_addr.s_addr;
  }
  ::close(s);
  return own;
}

// The terminal's own address (network order): the one its traffic to the
// first host offered leaves from, else the address of the radio's
// interface. A terminal with neither has no address at all, which is fatal
// (error 0); 0 then.
uint32_t GetLocalIPAddress(uint32_t first_host) {
  if (const uint32_t own = own_address_toward(first_host)) return own;
  const int error = errno;
  if (const uint32_t own = plat::net::own_address(0)) return own;
  FatalError(0, "GetLocalIPAddress", wsa_error(error), __FILE__, __LINE__);
  return 0;
}

// Connects `s` to addr:port, waiting at most 20 s. 0, or the mapped error.
int connect_socket(int s, uint32_t addr, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = addr;
  int fl = ::fcntl(s, F_GETFL);
  ::fcntl(s, F_SETFL, fl | O_NONBLOCK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
  if (errno != EINPROGRESS) return wsa_error(errno);
  pollfd p{s, POLLOUT, 0};
  int r = ::poll(&p, 1, 20000);
  if (r == 0) return 10060;
  int err = 0;
  socklen_t n = sizeof err;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &n);
  return err ? wsa_error(err) : 0;
}

// Says, on standard error and in the session log, which interface the
// radio was looked for on and how another is named: the screen only says
// that the radio is not ready.
void log_radio_not_ready() {
  const plat::net::RadioChoice choice = plat::net::radio_choice();
  const std::string radio = plat::net::describe(choice) + ", " + plat::net::why_no_link(choice);
  const std::string setting = (plat::machine_state_dir() / "radio-interface").string();
  std::fprintf(stderr, "Radio not ready: the radio is %s; the first line of %s names another\n", radio.c_str(),
               setting.c_str());
  std::fflush(stderr);
  if (g_link.debug > 0) db_log("Radio not ready: the radio is %s", radio.c_str());
}

// Waits for the radio; every 3000 ms the retry question 210. False when the
// user declines.
bool wait_radio() {
  uint8_t ap[6], extra;
  uint32_t since = GetTicks();
  bool logged = false;
  while (GetRadioAddress(ap, &extra) == ZR_RADIO) {
    if (plat::clock::tick_elapsed(since, GetTicks()) >= 3000) {
      if (!logged) log_radio_not_ready();
      logged = true;
      if (!AskRetry(210)) return false;
      since = GetTicks();
    }
    plat::clock::sleep_ms(50);
  }
  return true;
}

// Thin-mode send of `len` bytes, continuing at *sent. Partial sends and
// "would block" are completed within the send window. 0 all sent, 11 not
// writable (nothing sent yet), 9 send window passed, 10 after fatal error 27.
int thin_send(const uint8_t* bytes, int len, int* sent) {
  if (g_conn.sock < 0) return ZR_NOT_READY;
  if (*sent == 0 && !writable(g_conn.sock, 0)) return ZR_NOT_READY;
  if (!wait_radio()) {
    FatalError(27, "TO_RFSend", 0, __FILE__, __LINE__);
    return ZR_FATAL;
  }
  const uint32_t start = GetTicks();
  const uint32_t window = TipTicksToMs(g_link.recv_timeout);
  while (*sent < len) {
    ssize_t n = ::send(g_conn.sock, bytes + *sent, size_t(len - *sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      *sent += int(n);
      continue;
    }
    int e = n < 0 ? errno : EWOULDBLOCK;
    if (e == EINTR) continue;
    if (e == EWOULDBLOCK || e == EAGAIN || e == EINPROGRESS) {
      if (window && plat::clock::tick_elapsed(start, GetTicks()) >= window) return ZR_TIMEOUT;
      writable(g_conn.sock, 20);
      continue;
    }
    if (e == ETIMEDOUT) return ZR_TIMEOUT;
    FatalError(27, "TO_RFSend", wsa_error(e), __FILE__, __LINE__);
    return ZR_FATAL;
  }
  return 0;
}

// The telnet layer's callbacks in thick mode.
int thick_send_cb(const uint8_t* buf, int len, int flags) { return TO_RFSend(buf, len, flags); }
int thick_recv_cb(uint8_t* buf, int len, int) { return TO_TCP_Recv(buf, len); }

std::string log_path() {
  std::string path = ProgramFile("rf.log");
  FILE* f = plat::open_device_file(ProgramFile("flashpath.txt"), "r");
  if (f) {
    std::string line;
    if (plat::read_line(f, line)) {
      if (line.size() > 260) line.resize(260);
      path = line + "\\rf.log";
    }
    std::fclose(f);
  }
  return path;
}

}  // namespace

LinkState& Link() { return g_link; }

// ---------------------------------------------------------------- host list

// The address record is what the server list's address reader reads.
static_assert(sizeof(HostRecord::address) == serverlist::kAddressMax + 1);

int ReadHostList(HostRecord* hosts) {
  for (int i = 0; i < kMaxHosts; ++i) hosts[i] = HostRecord{};
  FILE* f = plat::open_device_file(ProgramFile("velmar.srv"), "r");
  if (!f) return 0;
  int count = 0;
  std::string line;
  while (count < kMaxHosts && plat::read_line(f, line)) {
    // The line's fields as the desktop's Servers dialog finds them too; each
    // is cut to what its record holds.
    auto fields = serverlist::parse_line(line);
    if (!fields) continue;
    HostRecord& h = hosts[count++];
    copy_field(fields->address, h.address, sizeof h.address);
    copy_field(fields->port, h.port, sizeof h.port);
    copy_field(fields->name, h.name, sizeof h.name);
    copy_field(fields->type, h.term_type, sizeof h.term_type);
  }
  std::fclose(f);
  return count;
}

// Every record up to the first empty address is written back (all twelve
// that ReadHostList can hold), so that editing one host never drops others.
int WriteHostList(const HostRecord* hosts) {
  std::string text;
  char line[200];
  for (int i = 0; i < kMaxHosts && hosts[i].address[0]; ++i) {
    const HostRecord& h = hosts[i];
    if (h.term_type[0])
      std::snprintf(line, sizeof line, "%.23s,%.11s,%.63s,%.31s;\r\n", h.address, h.port, h.name, h.term_type);
    else
      std::snprintf(line, sizeof line, "%.23s,%.11s,%.63s;\r\n", h.address, h.port, h.name);
    text += line;
  }
  std::error_code ec;
  // An existing file of any case is the one replaced; a new one is VELMAR.SRV.
  auto target = plat::map_path(ProgramFile("VELMAR.SRV"), ec);
  if (!target) return 1;
  return plat::replace_file(*target, text, ec) ? 0 : 1;
}

// ---------------------------------------------------------------- addresses

int GetLocalMACAddr(uint8_t mac[6]) {
  std::memset(mac, 0, 6);
  RFGetMACAddress(mac, 6);
  return 0;
}

bool HostConnected() { return g_conn.connected; }
bool HostPeerClosed() { return g_conn.peer_closed; }

int GetHostAddressText(char* out, int size) {
  if (size > 0) out[0] = 0;
  if (!g_conn.connected) return 1;
  in_addr a{g_conn.host_addr};
  std::snprintf(out, size_t(size), "%s", inet_ntoa(a));
  return 0;
}

uint32_t OwnAddress() { return plat::net::own_address(g_conn.own_addr); }

int GetOwnAddressText(char* out, int size) {
  in_addr a{OwnAddress()};
  std::snprintf(out, size_t(size), "%s", inet_ntoa(a));
  return 0;
}

int TO_GetLocalIPAddr(char* out, int size) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (g_conn.sock < 0 || ::getsockname(g_conn.sock, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    FatalError(46, "TO_GetLocalIPAddr", wsa_error(errno), __FILE__, __LINE__);
    return ZR_FATAL;
  }
  std::snprintf(out, size_t(size), "%s", inet_ntoa(a.sin_addr));
  return 0;
}

// ---------------------------------------------------------------- connect

int TO_Connect() {
  HostRecord hosts[kMaxHosts];
  if (ReadHostList(hosts) == 0) {
    DisplayMessage(59, nullptr, 7, 0, 0);
    WaitForKeyPress(nullptr);
    EditHostList();
    if (ReadHostList(hosts) == 0) {
      FatalError(25, "TO_Connect", 0, __FILE__, __LINE__);
      return ZR_FATAL;
    }
  }
  const bool thick = Core().thick;
  struct Usable {
    int index;
    uint32_t addr;
    int port;
  } usable[kMaxHosts];
  int count = 0;
  for (int i = 0; i < kMaxHosts && hosts[i].address[0]; ++i) {
    uint32_t addr = 0;
    if (std::strcmp(hosts[i].address, "0.0.0.0") == 0) {
      char deflt[24];
      std::snprintf(deflt, sizeof deflt, "host %d", i);
      if (std::strcmp(hosts[i].name, deflt) == 0) continue;
      addrinfo hints{}, *res = nullptr;
      hints.ai_family = AF_INET;
      if (::getaddrinfo(hosts[i].name, nullptr, &hints, &res) != 0 || !res) {
        ConClearScreen(7);
        DisplayMessage(20, nullptr, 112, 0, 0);
        char name[17];
        std::snprintf(name, sizeof name, "%.16s", hosts[i].name);
        ShowText(2, 1, name, 7);
        DisplayMessage(234, nullptr, 7, 0, 0);
        continue;
      }
      addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
      ::freeaddrinfo(res);
    } else {
      auto a = serverlist::read_address(hosts[i].address);
      if (!a) continue;
      addr = *a;
    }
    const int port = eng_read_int(hosts[i].port);
    if (port <= 0 || port > 65535) continue;
    if (thick && port >= 1800 && port <= 1810) continue;
    usable[count++] = {i, addr, port};
  }
  if (count == 0) {
    FatalError(25, "TO_Connect", 0, __FILE__, __LINE__);
    return ZR_FATAL;
  }

  DisplayMessage(45, nullptr, 7, 0, 0);
  g_conn.own_addr = GetLocalIPAddress(usable[0].addr);
  if (!g_conn.own_addr) return ZR_FATAL;
  if (g_link.debug > 0) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&g_conn.own_addr);
    db_log("rftcpip: curr_ipaddr=%03d.%03d", b[2], b[3]);
  }

  uint8_t ident[14] = {'Q'};
  if (thick) {
    TerminalId id{};
    GetTerminalId(&id);
    std::memcpy(ident + 1, id.type, 4);
    std::memcpy(ident + 5, id.keyboard, 2);
    std::memcpy(ident + 7, id.version, 5);
    ident[12] = uint8_t(id.rows);
    ident[13] = uint8_t(id.cols);
    sess_set_log(log_path().c_str(), 500);
  }

  int last_error = 0;
  while (count > 0) {
    int pick = 0;
    if (thick && count >= 2) {
      char names[kMaxHosts][17];
      const char* items[kMaxHosts];
      for (int k = 0; k < count; ++k) {
        std::snprintf(names[k], sizeof names[k], "%-16.16s", hosts[usable[k].index].name);
        items[k] = names[k];
      }
      pick = PickFromList(items, count, 44, 0, 1);
      if (pick < 0 || pick >= count) pick = 0;
      ConClearScreen(7);
    }
    const Usable u = usable[pick];
    const HostRecord& h = hosts[u.index];
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
      FatalError(25, "TO_Connect", wsa_error(errno), __FILE__, __LINE__);
      return ZR_FATAL;
    }
    int err = wait_radio() ? connect_socket(s, u.addr, u.port) : 10065;
    if (err == 0) {
      g_conn.sock = s;
      g_conn.connected = true;
      g_conn.peer_closed = false;
      g_conn.host_addr = u.addr;
      g_conn.host_port = u.port;
      g_conn.own_addr = own_address_toward(u.addr);
      sockaddr_in a{};
      socklen_t n = sizeof a;
      if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) g_conn.own_addr = a.sin_addr.s_addr;
      g_conn.first_message = true;
      std::memset(g_conn.last_ap, 0, 6);
      if (thick) {
        // A telnet session's keystrokes and replies leave at once, as the
        // VT session's own connection does: with Nagle's algorithm a small
        // reply right after an unanswered negotiation message waits for the
        // host's delayed acknowledgement (tens of milliseconds).
        int one = 1;
        if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 && g_link.debug > 0)
          db_log("Error setting TCP_NODELAY: %d", errno);
        if (h.term_type[0]) {
          if (g_link.debug > 0) db_log("Setting TType: %s", h.term_type);
          tn_set_ttype_override(h.term_type);
        } else {
          tn_set_ttype_override(nullptr);
        }
        tn_set_host_io(thick_send_cb, thick_recv_cb);
        int r = sess_init(Core().cfg_path, ntohl(u.addr), u.port, ident);
        if (r < 0) {
          static const int kEntries[] = {240, 241, 242, 243, 244};
          int entry = r >= -5 ? kEntries[-r - 1] : 245;
          FatalError(entry, "TO_Connect", r, __FILE__, __LINE__);
          return ZR_FATAL;
        }
      }
      DisplayMessage(71, nullptr, 7, 0, 0);
      if (thick && g_link.debug >= 3) db_log("Connected To: %s", inet_ntoa(in_addr{u.addr}));
      return 0;
    }
    ::close(s);
    last_error = err;
    for (int k = pick; k + 1 < count; ++k) usable[k] = usable[k + 1];
    --count;
    if (count > 0) DisplayMessage(52, nullptr, 7, 0, 0);
  }
  int entry = 25;
  switch (last_error) {
    case 10060: entry = 201; break;
    case 10061: entry = 200; break;
    case 10064: entry = 202; break;
    case 10065: entry = 203; break;
  }
  FatalError(entry, "TO_Connect", last_error, __FILE__, __LINE__);
  return ZR_FATAL;
}

int TO_Disconnect() {
  if (Core().thick && g_conn.connected) {
    if (sess_disconnect() != 0) {
      close_socket(g_conn.sock);
      close_socket(g_conn.icmp);
      g_conn.connected = false;
      FatalError(26, "TO_Disconnect", 0, __FILE__, __LINE__);
      return ZR_FATAL;
    }
  }
  close_socket(g_conn.sock);
  close_socket(g_conn.icmp);
  g_conn.connected = false;
  return 0;
}

// ---------------------------------------------------------------- sending

int TO_Send(const uint8_t* bytes, int length) {
  if (Core().thick) return sess_term_rcv(bytes, length);
  int sent = 0;
  return thin_send(bytes, length, &sent);
}

int TO_RFSend(const uint8_t* bytes, int length, int flags) {
  if (!Core().thick) {
    int sent = 0;
    return thin_send(bytes, length, &sent);
  }
  // The telnet layer's send callback: the count taken, 0 when the socket
  // cannot take anything now.
  if (g_conn.sock < 0) return -1;
  if (!writable(g_conn.sock, 0)) return 0;
  ssize_t n = ::send(g_conn.sock, bytes, size_t(length), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR)) return 0;
  if (g_link.debug >= 8) {
    db_log("%s", "TCP SND");
    if (n > 0) db_hex(bytes, int(n));
  }
  if (n < 0) {
    FatalError(27, "TO_RFSend", wsa_error(errno), __FILE__, __LINE__);
    return -1;
  }
  return int(n);
}

int SendToHost(const uint8_t* message, int length) {
  if (length < 0) length = 0;
  const bool thick = Core().thick;
  if (thick && length == 0) return 0;
  uint8_t buffer[21 + 512];
  int total = length;
  const uint8_t* out = message;
  if (!thick) {
    int header = 2;
    uint8_t ap[6] = {}, extra = 0;
    uint8_t flags = 0;
    if (length > 0) {
      GetRadioAddress(ap, &extra);
      if (g_conn.first_message) {
        header = 21;
        flags = 6;
      } else if (std::memcmp(ap, g_conn.last_ap, 6) != 0) {
        header = 9;
        flags = 2;
      }
    }
    total = header + length;
    if (total > 511) {
      ReportError(27, "SendToHost", total, __FILE__, __LINE__);
      return ZR_REPORTED;
    }
    std::memset(buffer, 0, size_t(header));
    if (length > 0) {
      if (total >= 256) flags |= 1;
      buffer[0] = flags;
      buffer[1] = uint8_t(total & 0xFF);
    }
    if (header >= 9) {
      std::memcpy(buffer + 2, ap, 6);
      std::memcpy(g_conn.last_ap, ap, 6);
    }
    if (header == 21) {
      uint8_t mac[6];
      GetLocalMACAddr(mac);
      std::memcpy(buffer + 15, mac, 6);
      g_conn.first_message = false;
    }
    if (length > 0) std::memcpy(buffer + header, message, size_t(length));
    out = buffer;
  }

  bool note = false;
  uint32_t start = GetTicks();
  int sent = 0;
  int result = 0;
  for (;;) {
    if (g_link.note_on && !note &&
        plat::clock::tick_elapsed(start, GetTicks()) > TipTicksToMs(g_link.note_ticks)) {
      ConSaveScreen();
      DisplayMessage(36, nullptr, 112, 0, 0);
      note = true;
    }
    int r = thick ? TO_Send(out, total) : thin_send(out, total, &sent);
    if (r == 0) break;
    if (r == ZR_NOT_READY) {
      if (g_link.recv_timeout > 0 &&
          plat::clock::tick_elapsed(start, GetTicks()) >= TipTicksToMs(g_link.recv_timeout)) {
        r = ZR_TIMEOUT;
      } else {
        plat::clock::sleep_ms(5);
        continue;
      }
    }
    if (r == ZR_TIMEOUT) {
      // The note goes before the question comes, so that each overlay gives
      // back exactly the screen it covered.
      if (note) {
        ConRestoreScreen();
        note = false;
      }
      if (!AskRetry(33)) {
        result = ZR_USER_END;
        break;
      }
      start = GetTicks();
      continue;
    }
    result = r;
    break;
  }
  if (note) ConRestoreScreen();
  SendHook();
  return result;
}

// ---------------------------------------------------------------- receiving

int TO_RFReceive(uint8_t* buffer, int* length) {
  if (Core().thick) return sess_term_snd(buffer, length) == 0 ? 0 : ZR_FATAL;
  const int size = *length;
  *length = 0;
  if (g_conn.sock < 0 || size <= 0) return 0;
  ssize_t n = ::recv(g_conn.sock, buffer, size_t(size), MSG_DONTWAIT);
  if (n > 0) {
    *length = int(n);
    return 0;
  }
  if (n == 0) {
    g_conn.peer_closed = true;
    return 0;
  }
  int e = errno;
  if (e == EWOULDBLOCK || e == EAGAIN || e == EINTR) return 0;
  if (e == ECONNRESET || e == EPIPE) {
    g_conn.peer_closed = true;
    return 0;
  }
  if (e == ETIMEDOUT) return ZR_TIMEOUT;
  FatalError(28, "TO_RFReceive", wsa_error(e), __FILE__, __LINE__);
  return ZR_FATAL;
}

int TO_TCP_Recv(uint8_t* buffer, int size) {
  if (g_conn.sock < 0 || size <= 0) return -1;
  ssize_t n = ::recv(g_conn.sock, buffer, size_t(size), MSG_DONTWAIT);
  if (n > 0) {
    if (g_link.debug >= 8) {
      db_log("%s", "TCP RCV");
      db_hex(buffer, int(n));
    }
    return int(n);
  }
  if (n == 0) return -1;
  if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) return 0;
  FatalError(28, "TO_TCP_Recv", wsa_error(errno), __FILE__, __LINE__);
  return -1;
}

int TO_Poll() {
  SessionPollHook();
  PollControlSockets();
  if (Core().pending_exit != -1) return ZR_EXIT_PENDING;
  PingKeepAlive();
  if (Core().thick) {
    int r = sess_poll();
    if (r == 0) return 0;
    if (r == -2) return ZR_FATAL;
    return ZR_NONE;
  }
  if (g_conn.sock < 0) return ZR_NONE;
  pollfd p{g_conn.sock, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return ZR_NONE;
  return 0;
}

// ---------------------------------------------------------------- keep-alive

int KeepAliveSocket() { return g_conn.icmp; }

void PingKeepAlive() {
  if (g_link.keepalive_ms == 0 || !g_conn.connected) return;
  if (g_conn.icmp < 0) {
    if (g_conn.icmp_unavailable) return;
    int s = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (s < 0) {
      g_conn.icmp_unavailable = true;
      char line[120];
      std::snprintf(line, sizeof line, "rftcpip: ICMP keep-alive off: no raw socket (%s)", std::strerror(errno));
      DiagnosticOutput(line);
      db_log("%s", line);
      return;
    }
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = g_conn.own_addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own);
    g_conn.icmp = s;
    g_conn.last_echo = GetTicks();
    return;
  }
  const uint32_t now = GetTicks();
  const int32_t since = int32_t(now - g_conn.last_echo);
  if (since < 0) {
    g_conn.last_echo = now;
    return;
  }
  if (uint32_t(since) <= g_link.keepalive_ms) return;
  static const uint8_t kEcho[9] = {0x08, 0x00, 0x92, 0xFF, 0x02, 0x00, 0x02, 0x00, 0x61};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = g_conn.host_addr;
  const uint32_t start = GetTicks();
  while (::sendto(g_conn.icmp, kEcho, sizeof kEcho, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    if (plat::clock::tick_elapsed(start, GetTicks()) >= 2000) break;
    plat::clock::sleep_ms(10);
  }
  g_conn.last_echo = now;
}
