// The control socket: what the desktop tools say to a running emulator
// program, and the screen and log lines it sends back.
//
// A UDP socket on port 1802 of the terminal's own address takes TermControl
// datagrams, [type][length][data]:
//   0  remote-log options (mirror on/off, engine trace levels, UDP or TCP log
//      mode); the sender becomes the log peer
//   1  a text shown to the user, who answers with a key
//   2  screen watcher: 0 stop, 1 start (answered with the screen size),
//      2 keep-alive; the sender becomes the viewer
//   3  a pending exit code (the management server's wake-up sends '7', 55)
//   5  a request for the login id: the first line of login.txt goes to the
//      sender's UDP port 1805
// In TCP log mode a listener on TCP port 1802 of the own address accepts one
// log connection, whose first packet is handled like a datagram.
//
// Nothing here waits: PollControlSockets looks at the sockets with a zero
// time-out from the idle passes of the main menu, the field editor, the
// message display and the TIP loop, and handles what is there.
//
// The console wrappers mirror every screen change through the View* calls:
// characters that continue a row are gathered into one text run (view 5),
// which goes out when anything else happens or the console write ends;
// clears are fills (view 6); saves, restores and the cursor have views of
// their own. A datagram is read into an 80-byte buffer; a longer one is cut
// there, and no length byte is trusted beyond what arrived.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "core.h"
#include "dblog.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "sess_hooks.h"

namespace {

constexpr uint16_t kControlPort = 1802;
constexpr uint16_t kLoginPort = 1805;
constexpr int kDatagramBuffer = 80;
constexpr uint32_t kSendRetryMs = 2000;
constexpr int kLogTcp = 3, kLogUdp = 4;
constexpr int kMaxRun = 255 - 5;  // characters of one text run in one packet

struct Peer {
  uint32_t addr = 0;  // network order; 0 = none
  uint16_t port = 0;  // network order
};

struct ControlState {
  int udp = -1;
  int listener = -1;
  int log_conn = -1;
  int login = -1;
  Peer log_peer;
  int log_mode = kLogUdp;
  Peer viewer;
  int view_count = 0;
  // The open text run: [5][row][col][attribute][count][characters].
  uint8_t run[5 + kMaxRun] = {};
  int run_len = 0;
  int display_depth = 0;
};
ControlState g_ctl;
ViewSink* g_sink = nullptr;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP));
}

// Trace area 0 is the general level: the emulation's and the core's own
// session lines (connection, frames) alike.
void set_trace(int area, int level) {
  sess_set_debug(area, level);
  if (area == 0) Link().debug = level;
}

void reset_log_state() {
  g_ctl.log_peer = Peer{};
  for (int area = 0; area < 8; ++area) set_trace(area, 0);
  db_set_mirror(0);
}

void box(const char* caption, const char* fmt, int value) {
  char text[128];
  std::snprintf(text, sizeof text, fmt, value);
  plat::message_box(text, caption, plat::MB_OK);
}

// The address the terminal's sockets bind: the own address (any address
// when there is none).
uint32_t own_address() {
  uint32_t a = OwnAddress();
  return a ? a : htonl(INADDR_ANY);
}

int bound_socket(int type, uint32_t addr, uint16_t port) {
  int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Sends all of `data` on a connected socket, retrying for at most 2000 ms.
// The sends never wait: a peer that stops reading fills the send buffer, and
// a waiting send would hold the terminal for as long as the peer likes. A
// packet cut off by the time limit leaves the stream out of step, so the
// connection is shut down then (the peer sees its end).
int send_all(int fd, const uint8_t* data, int length) {
  const uint32_t start = plat::clock::ticks();
  int sent = 0;
  while (sent < length) {
    ssize_t n = ::send(fd, data + sent, size_t(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += int(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (plat::clock::tick_elapsed(start, plat::clock::ticks()) >= kSendRetryMs) {
      if (sent > 0) ::shutdown(fd, SHUT_RDWR);
      return -1;
    }
    plat::clock::sleep_ms(5);
  }
  return 0;
}

// Remote-log options: [code][length][length bytes]... Codes 0, 1, 3 and 4
// carry no data (only their length byte is passed); the walk stops at the end
// of what arrived. `tcp`: the options that a log connection may carry.
void log_options(const uint8_t* d, int n, bool tcp) {
  const bool swapped = Core().profile && Core().profile->log_codes_3270;
  int pos = 0;
  while (pos + 1 < n) {
    const int code = d[pos];
    const int len = d[pos + 1];
    pos += 2;
    switch (code) {
      case 0:
        db_set_mirror(1);
        break;
      case 1:
        db_set_mirror(0);
        g_ctl.log_peer = Peer{};
        break;
      case 2:
        if (len >= 2 && pos + 2 <= n && d[pos] < 8) set_trace(d[pos], d[pos + 1]);
        pos += len;
        break;
      case 3:
      case 4:
        if (tcp) break;
        if ((code == 3) != swapped) {
          g_ctl.log_mode = kLogTcp;
          if (g_ctl.listener < 0) OpenLogListener();
        } else {
          g_ctl.log_mode = kLogUdp;
          close_fd(g_ctl.log_conn);
          close_fd(g_ctl.listener);
        }
        break;
      default:
        pos += len;
        break;
    }
  }
}

// A text on the screen until a key: `bells` rings, screen saved around it.
// A display that is already up takes no second one (the message display
// polls the control socket itself); the exit code and the watcher still work.
void show_and_wait(const uint8_t* text, int n, int bells) {
  if (g_ctl.display_depth > 0) return;
  ++g_ctl.display_depth;
  MessageRecord rec;
  if (n > int(sizeof rec.text) - 1) n = int(sizeof rec.text) - 1;
  int k = 0;
  while (k < n && text[k]) {  // the text ends at a zero byte, as a C string does
    rec.text[k] = char(text[k]);
    ++k;
  }
  rec.text[k] = 0;
  rec.row = 1, rec.col = 1, rec.bells = bells, rec.time = -1;
  DisplayMessage(0, &rec, 7, 1, 0);
  --g_ctl.display_depth;
}

// One control packet of `type` with `n` data bytes from `from`.
int handle_packet(const uint8_t* d, int n, int type, const Peer& from, bool tcp) {
  switch (type) {
    case 0:
      if (!tcp) g_ctl.log_peer = from;
      log_options(d, n, tcp);
      return 0;
    case 1:
      show_and_wait(d, n, 1);
      return 0;
    case 2:
      if (n < 1) return 0;
      if (d[0] == 0) {
        ViewFlushRun();
        g_ctl.viewer = Peer{};
      } else if (d[0] == 1 || d[0] == 2) {
        const bool start = d[0] == 1 || g_ctl.viewer.addr != from.addr || g_ctl.viewer.port != from.port;
        g_ctl.viewer = from;
        g_ctl.view_count = 0;
        if (start && d[0] == 1) {
          g_ctl.run_len = 0;
          ViewSendScreenSize();
        }
      }
      return 0;
    case 3:
      if (n >= 1) Core().pending_exit = int(int8_t(d[0]));
      return 0;
    case 5: {
      if (tcp) return 0;
      SendLoginInfo(from.addr, kLoginPort);
      static const char kNote[] = "Sending Login Info..";
      show_and_wait(reinterpret_cast<const uint8_t*>(kNote), int(sizeof kNote) - 1, 100);
      ConFlushKeys();
      return 0;
    }
    default:
      return 0;
  }
}

// Length byte as the terminal reads it: signed, so 128 and more count as 0;
// never more than the bytes that arrived after the two header bytes.
int data_length(const uint8_t* buf, int received) {
  int n = int(int8_t(buf[1]));
  if (n < 0) n = 0;
  if (n > received - 2) n = received - 2;
  return n;
}

void send_view(const uint8_t* msg, int length) { SendViewPacket(msg, length); }

}  // namespace

// ---------------------------------------------------------------- sockets

int OpenControlSocket() {
  if (g_ctl.udp >= 0) return g_ctl.udp;
  g_ctl.udp = bound_socket(SOCK_DGRAM, own_address(), kControlPort);
  g_ctl.log_mode = kLogUdp;
  return g_ctl.udp;
}

void CloseControlSockets() {
  if (g_ctl.udp >= 0) {
    close_fd(g_ctl.udp);
    reset_log_state();
  }
  if (g_ctl.listener >= 0 || g_ctl.log_conn >= 0) {
    close_fd(g_ctl.listener);
    close_fd(g_ctl.log_conn);
    reset_log_state();
  }
  close_fd(g_ctl.login);
  g_ctl.viewer = Peer{};
  g_ctl.run_len = 0;
  g_ctl.log_mode = kLogUdp;
}

int ControlSocketHandle() { return g_ctl.udp; }

int PollControlSockets() {
  int result = 0;
  if (readable(g_ctl.udp)) result = HandleControlMessage();
  if (readable(g_ctl.listener)) result = AcceptLogSession();
  // Echo replies to the keep-alive (and any other ICMP the raw socket
  // sees) are of no interest: one is read and dropped per poll.
  if (const int icmp = KeepAliveSocket(); readable(icmp)) {
    uint8_t drop[kDatagramBuffer];
    (void)!::recv(icmp, drop, sizeof drop, MSG_DONTWAIT);
    if (Link().debug > 0) db_log("ICMP rcvd");
  }
  return result;
}

int HandleControlMessage() {
  uint8_t buf[kDatagramBuffer];
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  // MSG_TRUNC reports the datagram's real size; only what fits is kept.
  ssize_t got = ::recvfrom(g_ctl.udp, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fl);
  if (got < 2) return 0;  // empty, a lone byte, or nothing after all
  const int received = got > kDatagramBuffer ? kDatagramBuffer : int(got);
  Peer peer{from.sin_addr.s_addr, from.sin_port};
  return handle_packet(buf + 2, data_length(buf, received), buf[0], peer, false);
}

int OpenLogListener() {
  close_fd(g_ctl.listener);
  int fd = bound_socket(SOCK_STREAM, own_address(), kControlPort);
  if (fd < 0) return -1;
  if (::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  g_ctl.listener = fd;
  return fd;
}

int AcceptLogSession() {
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  int fd = ::accept4(g_ctl.listener, reinterpret_cast<sockaddr*>(&from), &fl, SOCK_CLOEXEC);
  if (fd < 0) return 0;
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
    box("term TCP Server", "TCP tcp->SO_KEEPALIVE fail errno %d ", errno);
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    box("term Server", "Error setting TCP_NODELAY Error: %d", errno);
  linger lg{1, 100};
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
    db_log("TCP->setsockopt(SO_LINGER) fail errno");
    box("term Server", "Error setting (SO_LINGER) Error: %d", errno);
  }
  close_fd(g_ctl.log_conn);
  g_ctl.log_conn = fd;
  // The first packet follows the connection; wait for it a bounded time so
  // that a peer that connects and says nothing cannot hold the terminal.
  uint8_t buf[kDatagramBuffer];
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 2000) <= 0) return 0;
  ssize_t got = ::recv(fd, buf, sizeof buf, 0);
  if (got == 0) {
    box("tcp recv ", "TCP recv = 0. Error: %d", errno);
    close_fd(g_ctl.log_conn);
    return 0;
  }
  if (got < 0) {
    box("tcp recv ", "TCP SOCKET_ERROR. Error: %d", errno);
    close_fd(g_ctl.log_conn);
    return 0;
  }
  if (got < 2 || buf[0] > 3) return 0;
  return handle_packet(buf + 2, data_length(buf, int(got)), buf[0], Peer{from.sin_addr.s_addr, from.sin_port}, true);
}

// ---------------------------------------------------------------- sending

int SendControlPacket(int type, const uint8_t* data, int length, uint32_t address, uint16_t port, int sock) {
  if (address == 0 || sock < 0) return 0;
  if (length > 255) length = 255;
  if (length < 0) length = 0;
  uint8_t packet[2 + 255];
  packet[0] = uint8_t(type);
  packet[1] = uint8_t(length);
  if (length) std::memcpy(packet + 2, data, size_t(length));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = port;
  const uint32_t start = plat::clock::ticks();
  for (;;) {
    if (::sendto(sock, packet, size_t(2 + length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0)
      return 0;
    if (plat::clock::tick_elapsed(start, plat::clock::ticks()) >= kSendRetryMs) return 1;
    plat::clock::sleep_ms(5);
  }
}

int SendViewPacket(const uint8_t* message, int length) {
  ++g_ctl.view_count;
  return SendControlPacket(2, message, length, g_ctl.viewer.addr, g_ctl.viewer.port, g_ctl.udp);
}

int SendLogTcp(int type, const uint8_t* data, int length, int sock) {
  if (sock < 0) return 1;
  if (length > 255) length = 255;
  uint8_t packet[2 + 255];
  packet[0] = uint8_t(type);
  packet[1] = uint8_t(length);
  if (length > 0) std::memcpy(packet + 2, data, size_t(length));
  return send_all(sock, packet, 2 + (length > 0 ? length : 0)) == 0 ? 0 : 1;
}

int SendLogToPeer(int type, const uint8_t* data, int length) {
  if (g_ctl.log_mode == kLogTcp) return SendLogTcp(type, data, length, g_ctl.log_conn);
  return SendControlPacket(type, data, length, g_ctl.log_peer.addr, g_ctl.log_peer.port, g_ctl.udp);
}

int SendLoginInfo(uint32_t address, uint16_t port) {
  close_fd(g_ctl.login);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    plat::message_box("Unable to create socket", "", plat::MB_OK);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = own_address();
  sa.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    box("", "615. [%d]", errno);
    plat::message_box("617-Failure!", "", plat::MB_OK);
    ::close(fd);
    return -1;
  }
  g_ctl.login = fd;
  uint8_t reply[1 + 255] = {1};
  int n = 1;
  if (FILE* f = plat::open_device_file(ProgramFile("login.txt"), "r")) {  // text mode: CR LF ends the line
    int c;
    while (n < int(sizeof reply) && (c = std::fgetc(f)) != EOF && c != '\n') reply[n++] = uint8_t(c);
    std::fclose(f);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  ::sendto(fd, reply, size_t(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return fd;
}

// ---------------------------------------------------------------- remote view

void SetViewSink(ViewSink* sink) { g_sink = sink; }

bool ViewActive() { return g_sink != nullptr || g_ctl.viewer.addr != 0; }

void ViewPutChar(int row, int col, int ch, int attribute) {
  if (g_sink) g_sink->put_char(row, col, ch, attribute);
  if (g_ctl.viewer.addr == 0) return;
  uint8_t* r = g_ctl.run;
  if (g_ctl.run_len > 0 && r[1] == uint8_t(row) && int(r[2]) + r[4] == col && r[3] == uint8_t(attribute) &&
      r[4] < kMaxRun) {
    r[5 + r[4]] = uint8_t(ch);
    ++r[4];
    ++g_ctl.run_len;
    return;
  }
  ViewFlushRun();
  r[0] = 5, r[1] = uint8_t(row), r[2] = uint8_t(col), r[3] = uint8_t(attribute), r[4] = 1, r[5] = uint8_t(ch);
  g_ctl.run_len = 6;
}

void ViewFlushRun() {
  if (g_sink) g_sink->flush_run();
  if (g_ctl.run_len == 0) return;
  const int n = g_ctl.run_len;
  g_ctl.run_len = 0;
  send_view(g_ctl.run, n);
}

void ViewFillArea(int row1, int col1, int row2, int col2, int attribute) {
  if (g_sink) g_sink->fill_area(row1, col1, row2, col2, attribute);
  if (g_ctl.viewer.addr == 0) return;
  ViewFlushRun();
  const uint8_t m[6] = {6, uint8_t(row1), uint8_t(col1), uint8_t(row2), uint8_t(col2), uint8_t(attribute)};
  send_view(m, 6);
}

void ViewSetCursor(int row, int col, int type) {
  if (g_sink) g_sink->set_cursor(row, col, type);
  if (g_ctl.viewer.addr == 0) return;
  ViewFlushRun();
  const uint8_t m[4] = {9, uint8_t(row), uint8_t(col), uint8_t(type)};
  send_view(m, 4);
}

void ViewSaveScreen() {
  if (g_sink) g_sink->save_screen();
  if (g_ctl.viewer.addr == 0) return;
  ViewFlushRun();
  const uint8_t m[1] = {7};
  send_view(m, 1);
}

void ViewRestoreScreen() {
  if (g_sink) g_sink->restore_screen();
  if (g_ctl.viewer.addr == 0) return;
  ViewFlushRun();
  const uint8_t m[1] = {8};
  send_view(m, 1);
}

void ViewSendScreenSize() {
  if (g_sink) g_sink->screen_size();
  if (g_ctl.viewer.addr == 0) return;
  ViewFlushRun();
  const uint8_t m[3] = {4, uint8_t(Dev().rows), uint8_t(Dev().cols)};
  send_view(m, 3);
}

int ViewPacketCount() { return g_ctl.view_count; }
