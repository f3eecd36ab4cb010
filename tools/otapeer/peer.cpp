// otapeer's steps against the terminal (see otapeer.h).
//
// What travels, as the load protocol lays it out:
//   datagrams   "BREVANN" NUL, a kind byte, a body: kind 1 (31 bytes) the
//               terminal's MAC (6), its address and three zero addresses;
//               kind 2 the MAC, 0x03, a length (1 or 17), a status (0 valid,
//               1 new settings follow, 2 none to give) and with length 17
//               address, mask, gateway, DNS; kinds 3 and 4 (13 bytes) a
//               server's own address. Addresses are their four bytes in
//               network order.
//   frames      0x03, L (1 + data length), a code, the data; the terminal
//               answers a request with a frame of the same code.
//   transfers   after a FileUpdateRequest (code 9: kind and size, 4 bytes
//               each, low byte first, then the name and a NUL) the terminal
//               sends a read request (opcode 1, the name, a NUL); the server
//               answers DATA (opcode 3, block number from 1, 512 bytes, the
//               last block shorter, empty when the size is a multiple of
//               512) and waits for an ACK (opcode 4, the block number)
//               after each, or sends ERROR (opcode 5, a code, a text, a
//               NUL). Opcodes and block numbers go high byte first.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "otapeer.h"

namespace otapeer {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kMagic[8] = {'B', 'R', 'E', 'V', 'A', 'N', 'N', 0};
constexpr int kPieceGapMs = 20;  // between the pieces of one cut write
constexpr int kRefusalMs = 300;  // how long nothing may follow a refused block
constexpr size_t kBlock = 512;

struct Failure {
  std::string what;
};

int ms_left(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : int(left);
}

uint32_t address(const std::string& dotted) {
  in_addr a{};
  if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1) throw Failure{"'" + dotted + "' is no address"};
  return a.s_addr;
}

std::string dotted(uint32_t a) {
  char buf[INET_ADDRSTRLEN];
  in_addr x{};
  x.s_addr = a;
  ::inet_ntop(AF_INET, &x, buf, sizeof buf);
  return buf;
}

void put_addr(Bytes& b, uint32_t a) {
  const auto* p = reinterpret_cast<const uint8_t*>(&a);
  b.insert(b.end(), p, p + 4);
}

void put_le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void put_be16(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "0A:1b:..." or "0A1B..." into six bytes.
Bytes mac_bytes(const std::string& text) {
  std::string hexdigits;
  for (char c : text)
    if (c != ':' && c != '-') hexdigits += c;
  if (hexdigits.size() != 12) throw Failure{"'" + text + "' is no MAC address"};
  Bytes m;
  for (size_t i = 0; i < 12; i += 2) m.push_back(uint8_t(std::stoul(hexdigits.substr(i, 2), nullptr, 16)));
  return m;
}

std::vector<size_t> sizes_of(const std::string& list) {
  std::vector<size_t> out;
  std::string n;
  for (char c : list + ",") {
    if (c == ',') {
      if (!n.empty()) out.push_back(std::stoul(n));
      n.clear();
    } else {
      n += c;
    }
  }
  return out;
}

class Peer {
 public:
  Peer(const Options& o) : o_(o), limit_ms_(o.timeout_ms) {
    if (!o.mac.empty()) mac_ = mac_bytes(o.mac);
  }
  ~Peer() {
    for (int fd : {udp_, listen_, conn_})
      if (fd >= 0) ::close(fd);
  }

  bool open(bool udp, bool tcp, std::string& error) {
    if (udp) {
      udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int one = 1;
      ::setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ::setsockopt(udp_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
      if (!o_.device.empty() &&
          ::setsockopt(udp_, SOL_SOCKET, SO_BINDTODEVICE, o_.device.c_str(), socklen_t(o_.device.size())) != 0) {
        error = "cannot tie the datagram socket to " + o_.device + ": " + std::strerror(errno);
        return false;
      }
      if (!bind_to(udp_, o_.udp_bind, o_.udp_port, error)) return false;
    }
    if (tcp) {
      listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (!bind_to(listen_, o_.tcp_bind, o_.tcp_port, error)) return false;
      if (::listen(listen_, 4) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  void play(const Step& s) {
    switch (s.kind) {
      case Step::Discover: discover(s); break;
      case Step::Reply: reply(s); break;
      case Step::Datagram: to_terminal_port(pattern_bytes(s.pieces)); break;
      case Step::CheckAnswer: check_answer(s); break;
      case Step::Accept: accept(); break;
      case Step::Send: write(pattern_bytes(s.pieces), cuts(s), gap(s)); break;
      case Step::Request:
        write(frame(uint8_t(s.number), s.pieces.empty() ? Bytes{} : pattern_bytes(s.pieces)), cuts(s), gap(s));
        break;
      case Step::Expect: expect(resolve(s.pieces, true)); break;
      case Step::Aborted: aborted(); break;
      case Step::Quiet: quiet(int(s.number)); break;
      case Step::Closed: closed(); break;
      case Step::Close: close_conn(); break;
      case Step::Serve: serve(s); break;
      case Step::End:
        write(frame(10, {}), {});
        expect({3, 2, 10, 0});
        closed();
        break;
      case Step::Pause: std::this_thread::sleep_for(std::chrono::milliseconds(s.number)); break;
      case Step::Timeout: limit_ms_ = int(s.number); break;
    }
  }

 private:
  bool bind_to(int fd, const std::string& addr, int port, std::string& error) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (::inet_pton(AF_INET, addr.c_str(), &a.sin_addr) != 1) {
      error = "'" + addr + "' is no address";
      return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      error = "bind " + addr + ":" + std::to_string(port) + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // ------------------------------------------------------------ datagrams

  // The next datagram; its source in `from`.
  Bytes receive_datagram(sockaddr_in& from, const char* what) {
    if (udp_ < 0) throw Failure{"no datagram socket"};
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(limit_ms_);
    pollfd p{udp_, POLLIN, 0};
    if (::poll(&p, 1, ms_left(end)) <= 0) throw Failure{std::string("no ") + what + " came"};
    uint8_t buf[512];
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) throw Failure{std::string("receive: ") + std::strerror(errno)};
    return Bytes(buf, buf + n);
  }

  // Waits for a datagram of `kind`, passing over replies (kinds 2 and 4,
  // which a server hears from itself and other servers).
  Bytes datagram_of_kind(uint8_t kind, size_t size, sockaddr_in& from, const char* what) {
    for (;;) {
      Bytes d = receive_datagram(from, what);
      if (d.size() < 9 || std::memcmp(d.data(), kMagic, 8) != 0)
        throw Failure{std::string("a datagram without the magic: ") + tiphost::hex(d)};
      if (d[8] == 2 || d[8] == 4) {
        if (d[8] != kind) continue;
      }
      if (d[8] != kind) throw Failure{"a datagram of kind " + std::to_string(d[8]) + ": " + tiphost::hex(d)};
      if (d.size() != size)
        throw Failure{std::string(what) + " of " + std::to_string(d.size()) + " bytes, not " + std::to_string(size)};
      return d;
    }
  }

  void discover(const Step& s) {
    sockaddr_in from{};
    Bytes d = datagram_of_kind(1, 31, from, "IpConfigRequest");
    Bytes mac(d.begin() + 9, d.begin() + 15);
    if (!mac_.empty() && mac != mac_)
      throw Failure{"the request carries the MAC " + tiphost::hex(mac) + ", not " + tiphost::hex(mac_)};
    mac_ = mac;
    for (size_t i = 19; i < 31; ++i)
      if (d[i] != 0) throw Failure{"mask, gateway and DNS are not zero: " + tiphost::hex(d)};
    uint32_t asked;
    std::memcpy(&asked, d.data() + 15, 4);
    if (auto it = s.opts.find("address"); it != s.opts.end() && asked != address(it->second))
      throw Failure{"the request carries the address " + dotted(asked) + ", not " + it->second};
    terminal_port_ = ntohs(from.sin_port);
    terminal_addr_ = asked ? asked : from.sin_addr.s_addr;
    say("IpConfigRequest from " + dotted(from.sin_addr.s_addr) + ":" + std::to_string(terminal_port_) + " MAC " +
        tiphost::hex(mac) + " address " + dotted(asked));
  }

  void to_terminal_port(const Bytes& d) { send_datagram(d, address(o_.broadcast), terminal_port_); }

  void send_datagram(const Bytes& d, uint32_t to, int port) {
    if (udp_ < 0) throw Failure{"no datagram socket"};
    if (port == 0) throw Failure{"no request came to answer"};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = to;
    if (::sendto(udp_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) != ssize_t(d.size()))
      throw Failure{std::string("send datagram: ") + std::strerror(errno)};
  }

  void reply(const Step& s) {
    auto opt = [&](const char* k, const std::string& dflt) {
      auto it = s.opts.find(k);
      return it == s.opts.end() ? dflt : it->second;
    };
    long status = std::stol(opt("status", "0"));
    const bool settings = s.opts.count("ip") || status == 1;
    Bytes d;
    std::string magic = opt("magic", "");
    if (magic.empty()) {
      d.assign(kMagic, kMagic + 8);
    } else {
      if (magic.size() >= 2 && magic.front() == '"') magic = magic.substr(1, magic.size() - 2);
      d = text_bytes(magic);
      d.resize(8, 0);
    }
    d.push_back(uint8_t(std::stol(opt("kind", "2"))));
    const std::string mac = opt("mac", "own");
    Bytes m = mac == "own" ? mac_ : mac_bytes(mac);
    if (m.size() != 6) throw Failure{"no MAC to answer with"};
    d.insert(d.end(), m.begin(), m.end());
    d.push_back(uint8_t(std::stoul(opt("marker", "3"), nullptr, 16)));
    d.push_back(settings ? 17 : 1);
    d.push_back(uint8_t(status));
    if (settings) {
      put_addr(d, address(opt("ip", "0.0.0.0")));
      put_addr(d, address(opt("mask", "0.0.0.0")));
      put_addr(d, address(opt("gateway", "0.0.0.0")));
      put_addr(d, address(opt("dns", "0.0.0.0")));
    }
    to_terminal_port(d);
    say("IpConfigReply " + tiphost::hex(d));
    if (!s.opts.count("once")) {
      // The server's habit: the same reply again a second later.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      to_terminal_port(d);
    }
  }

  void check_answer(const Step& s) {
    sockaddr_in from{};
    Bytes d = datagram_of_kind(3, 13, from, "ServerCheck");
    uint32_t sender;
    std::memcpy(&sender, d.data() + 9, 4);
    say("ServerCheck from " + dotted(sender));
    Bytes r(kMagic, kMagic + 8);
    r.push_back(4);
    auto it = s.opts.find("address");
    const std::string own = it != s.opts.end() ? it->second : !o_.own.empty() ? o_.own : o_.udp_bind;
    put_addr(r, address(own));
    send_datagram(r, address(o_.broadcast), o_.udp_port);
  }

  // ------------------------------------------------------------ connection

  void accept() {
    if (listen_ < 0) throw Failure{"no listening socket"};
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, limit_ms_) <= 0) throw Failure{"the terminal did not connect"};
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    conn_ = ::accept4(listen_, reinterpret_cast<sockaddr*>(&from), &fl, SOCK_CLOEXEC);
    if (conn_ < 0) throw Failure{std::string("accept: ") + std::strerror(errno)};
    int one = 1;
    ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    peer_addr_ = from.sin_addr.s_addr;
    say("connection from " + dotted(peer_addr_));
  }

  int conn() {
    if (conn_ < 0) throw Failure{"no connection"};
    return conn_;
  }

  // Writes `b`, cut after each of `pieces` bytes (the rest goes last),
  // `gap_ms` apart.
  void write(const Bytes& b, const std::vector<size_t>& pieces, int gap_ms = kPieceGapMs) {
    size_t at = 0;
    auto put = [&](size_t n) {
      size_t done = 0;
      while (done < n) {
        ssize_t w = ::send(conn(), b.data() + at + done, n - done, MSG_NOSIGNAL);
        if (w <= 0) throw Failure{std::string("send: ") + std::strerror(errno)};
        done += size_t(w);
      }
      at += n;
    };
    for (size_t n : pieces) {
      if (at >= b.size()) break;
      put(std::min(n, b.size() - at));
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    if (at < b.size()) put(b.size() - at);
    if (o_.verbose) say("-> " + tiphost::hex(b));
  }

  // Exactly n bytes from the terminal within the limit.
  Bytes read_exact(size_t n, const std::string& what) {
    Bytes got;
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(limit_ms_);
    while (got.size() < n) {
      pollfd p{conn(), POLLIN, 0};
      if (::poll(&p, 1, ms_left(end)) <= 0)
        throw Failure{"waiting for " + what + ": no more came after " + tiphost::hex(got)};
      uint8_t buf[1024];
      ssize_t r = ::recv(conn_, buf, std::min(sizeof buf, n - got.size()), 0);
      if (r == 0) throw Failure{"waiting for " + what + ": the terminal closed the connection after " + tiphost::hex(got)};
      if (r < 0) throw Failure{"waiting for " + what + ": " + std::strerror(errno)};
      got.insert(got.end(), buf, buf + r);
    }
    if (o_.verbose) say("<- " + tiphost::hex(got));
    return got;
  }

  void expect(const Pattern& want) {
    Bytes got = read_exact(want.size(), "an answer of " + std::to_string(want.size()) + " bytes");
    for (size_t i = 0; i < want.size(); ++i) {
      if (want[i] >= 0 && got[i] != want[i]) {
        std::string why = "expected " + tiphost::pattern_hex(want) + "\n  received " + tiphost::hex(got) + "  |" +
                          tiphost::printable(got) + "|";
        if (got.size() >= 3 && got[0] == 3 && got[2] == 10 && want.size() >= 3 && want[2] != 10)
          why += "\n  (the terminal ended the session in place of an answer)";
        throw Failure{why};
      }
    }
  }

  // A frame of code 10 where an answer was due: the server takes it as the
  // terminal ending the session.
  void aborted() {
    Bytes head = read_exact(2, "a frame");
    Bytes rest = read_exact(head[1], "the frame's " + std::to_string(head[1]) + " bytes");
    if (head[0] != 3 || head[1] == 0 || rest[0] != 10)
      throw Failure{"expected a frame of code 10, received " + tiphost::hex(head) + " " + tiphost::hex(rest)};
    say("Received client abort request");
  }

  void quiet(int ms) {
    pollfd p{conn(), POLLIN, 0};
    if (::poll(&p, 1, ms) > 0) {
      uint8_t buf[512];
      ssize_t r = ::recv(conn_, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) throw Failure{"expected nothing, received " + tiphost::hex(Bytes(buf, buf + r))};
      if (r == 0) throw Failure{"expected nothing, the terminal closed the connection"};
    }
  }

  void closed() {
    pollfd p{conn(), POLLIN, 0};
    if (::poll(&p, 1, limit_ms_) <= 0) throw Failure{"the terminal did not close the connection"};
    uint8_t buf[512];
    ssize_t r = ::recv(conn_, buf, sizeof buf, 0);
    if (r > 0) throw Failure{"expected the end of the connection, received " + tiphost::hex(Bytes(buf, buf + r))};
    close_conn();
  }

  void close_conn() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }

  static Bytes frame(uint8_t code, const Bytes& data) {
    if (data.size() > 254) throw Failure{"a frame of more than 254 data bytes"};
    Bytes f{3, uint8_t(1 + data.size()), code};
    // Appended byte by byte: GCC 12 takes a bulk copy into the three-byte
    // start for an overflow (a false -Warray-bounds).
    f.reserve(3 + data.size());
    for (uint8_t b : data) f.push_back(b);
    return f;
  }

  // ------------------------------------------------------------ transfer

  // FileUpdateRequest, the read request, then the file in blocks.
  //   kind=1|2  size=N (announced; default the file's)  pieces=a,b,..
  //   (each DATA packet cut so)  error=1|0 (ERROR in place of the data)
  //   wrong-block=K  bad-opcode=K (block K goes out so)  refuse=K (block
  //   K as it is, more than announced)  oversize=K (block K 88 bytes
  //   longer than a block): the terminal must answer block K with an ERROR
  //   packet (code=N: with that code) in place of the ACK, then nothing,
  //   and the step ends there; with resend the server goes on as the
  //   protocol's does: block K again (right, unless it carries more than
  //   announced), ten sends in all, then the connection closed; no-ack=K
  //   (block K as it is, less than announced): no ACK may come for a moment; refused=N: an ERROR packet
  //   with code N in place of the read request; close-after=K (the server
  //   closes after sending block K); unkept=K (every block sent right): the
  //   terminal cannot keep the file and refuses block K with an ERROR packet
  //   in place of the ACK, and every copy of it sent again (`unkept` alone:
  //   whichever block it is, the last one at the latest)
  void serve(const Step& s) {
    // A quoted name or path is a text piece (with its escapes).
    auto word = [&](const std::string& w) {
      if (w.empty() || w.front() != '"') return w;
      Bytes b = pattern_bytes({w});
      return std::string(b.begin(), b.end());
    };
    const std::string quoted_name = word(s.args[0]);
    std::string path = word(s.args[1]);
    if (!path.empty() && path[0] != '/') path = o_.folder + "/" + path;
    std::ifstream in(path, std::ios::binary);
    Bytes file;
    const bool exists = bool(in);
    if (exists) file.assign(std::istreambuf_iterator<char>(in), {});
    auto num = [&](const char* k, long dflt) {
      auto it = s.opts.find(k);
      return it == s.opts.end() ? dflt : std::stol(it->second);
    };
    const long err = num("error", -1);
    if (!exists && err < 0) throw Failure{"cannot read " + path};

    Bytes req;
    put_le32(req, uint32_t(num("kind", 1)));
    put_le32(req, uint32_t(num("size", long(file.size()))));
    req.insert(req.end(), quoted_name.begin(), quoted_name.end());
    req.push_back(0);
    write(frame(9, req), {});

    // The read request: opcode 1, the name, a NUL; with `refused` the
    // terminal's ERROR packet in its place.
    Bytes op = read_exact(2, "the read request");
    if (s.opts.count("refused")) {
      if (op[0] != 0 || op[1] != 5) throw Failure{"a transfer packet with opcode " + tiphost::hex(op) + ", not ERROR"};
      read_error_rest(num("refused", -1));
      say("refused " + quoted_name);
      return;
    }
    if (op[0] != 0 || op[1] != 1) throw Failure{"a transfer packet with opcode " + tiphost::hex(op) + ", not RRQ"};
    Bytes asked;
    for (;;) {
      Bytes c = read_exact(1, "the read request's name");
      if (c[0] == 0) break;
      asked.push_back(c[0]);
      if (asked.size() > 600) throw Failure{"a read request without its NUL"};
    }
    if (asked != text_bytes(quoted_name))
      throw Failure{"the read request names '" + tiphost::printable(asked) + "', not '" + quoted_name + "'"};
    say("RRQ " + quoted_name);

    if (err >= 0) {
      Bytes e;
      put_be16(e, unsigned(err));
      const std::string text = err == 1 ? path + " not found" : "unable to access " + path;
      e.insert(e.begin(), {0, 5});
      e.insert(e.end(), text.begin(), text.end());
      e.push_back(0);
      write(e, {});
      return;
    }

    const std::vector<size_t> cut = s.opts.count("pieces") ? sizes_of(s.opts.at("pieces")) : std::vector<size_t>{};
    const long wrong = num("wrong-block", -1), bad_op = num("bad-opcode", -1), close_after = num("close-after", -1),
               no_ack = num("no-ack", -1), refuse = num("refuse", -1), oversize = num("oversize", -1);
    const bool resend = s.opts.count("resend") > 0;
    // unkept: the block refused (0 whichever it is); -1 none.
    const long unkept = num("unkept", -1);
    for (unsigned blk = 1;; ++blk) {
      const std::string block_name = "block " + std::to_string(blk);
      const size_t from = size_t(blk - 1) * kBlock;
      const bool refused_block =
          long(blk) == wrong || long(blk) == bad_op || long(blk) == refuse || long(blk) == oversize;
      size_t n = 0;
      bool acked = false;  // the ACK has been read already
      for (int sends = 1;; ++sends) {
        // The faults of a send (block number, opcode, length) are in its
        // first copy only; a block that carries more than was announced
        // does so in every copy.
        const bool first = sends == 1;
        // An oversized block carries 88 bytes more than a block holds.
        n = std::min(first && long(blk) == oversize ? kBlock + 88 : kBlock, file.size() - std::min(from, file.size()));
        Bytes d;
        put_be16(d, first && long(blk) == bad_op ? 6 : 3);
        put_be16(d, first && long(blk) == wrong ? blk + 1 : blk);
        d.insert(d.end(), file.begin() + long(from), file.begin() + long(from + n));
        write(d, cut, int(num("gap", kPieceGapMs)));
        if (long(blk) == close_after) {
          close_conn();
          say("closed after block " + std::to_string(blk));
          return;
        }
        if (long(blk) == no_ack) {
          // The terminal waits for the rest of a block: no ACK comes.
          quiet(kRefusalMs);
          say("block " + std::to_string(blk) + " not acknowledged");
          return;
        }
        if (unkept >= 0) {
          // A terminal that cannot keep the file: an ACK up to the block it
          // refuses, then an ERROR for that block and every copy of it.
          Bytes op = read_exact(2, "the answer to " + block_name);
          if (op[0] == 0 && op[1] == 4) {
            Bytes got = read_exact(2, "the ACK's block number");
            if (got[0] != uint8_t(blk >> 8) || got[1] != uint8_t(blk))
              throw Failure{"expected the ACK of " + block_name + ", received 00 04 " + tiphost::hex(got)};
            if (!first) throw Failure{block_name + " acknowledged after the terminal refused it"};
            if (long(blk) == unkept) throw Failure{block_name + " acknowledged, not refused"};
            if (n < kBlock) throw Failure{"every block of " + quoted_name + " acknowledged: the terminal kept it"};
            acked = true;
            break;
          }
          if (op[0] != 0 || op[1] != 5)
            throw Failure{"expected an ACK or an ERROR packet for " + block_name + ", received " + tiphost::hex(op)};
          if (unkept > 0 && long(blk) != unkept)
            throw Failure{block_name + " refused, not block " + std::to_string(unkept)};
          read_error_rest(num("code", -1));
          if (!resend) {
            quiet(kRefusalMs);
            say(block_name + " refused");
            return;
          }
          say(block_name + " refused, send " + std::to_string(sends));
          if (sends == 10) {
            say("TFTP file transfer: Maximum (10) errors... terminating.");
            close_conn();
            return;
          }
          continue;
        }
        if (!refused_block || (!first && long(blk) != refuse)) break;
        // The terminal must not take this copy: an ERROR packet comes in
        // place of the ACK (with code=N that error code).
        Bytes e = read_exact(2, "the ERROR in place of the ACK of block " + std::to_string(blk));
        if (e[0] != 0 || e[1] != 5)
          throw Failure{"expected an ERROR packet for block " + std::to_string(blk) + ", received " + tiphost::hex(e)};
        read_error_rest(num("code", -1));
        if (!resend) {
          // Then nothing: the transfer ends here, as at a server that
          // takes the ERROR as the end of the file.
          quiet(kRefusalMs);
          say("block " + std::to_string(blk) + " refused");
          return;
        }
        // As the protocol's server: anything but the awaited ACK, and the
        // block goes again, ten sends of one block in all; after the
        // tenth failure the session ends.
        say("block " + std::to_string(blk) + " refused, send " + std::to_string(sends));
        if (sends == 10) {
          say("TFTP file transfer: Maximum (10) errors... terminating.");
          close_conn();
          return;
        }
      }
      if (!acked) {
        Bytes ack = read_exact(4, "the ACK of " + block_name);
        Bytes want{0, 4, uint8_t(blk >> 8), uint8_t(blk)};
        if (ack != want) throw Failure{"expected the ACK " + tiphost::hex(want) + ", received " + tiphost::hex(ack)};
      }
      if (n < kBlock) break;
    }
    say("served " + quoted_name + " (" + std::to_string(file.size()) + " bytes)");
  }

  // The rest of the terminal's ERROR packet (after its opcode): a code,
  // which must be `code` unless that is -1, a text and its NUL.
  void read_error_rest(long code) {
    Bytes c = read_exact(2, "the ERROR packet's code");
    const long got = long(c[0]) << 8 | c[1];
    if (code >= 0 && got != code)
      throw Failure{"an ERROR packet with code " + std::to_string(got) + ", not " + std::to_string(code)};
    Bytes text;
    for (;;) {
      Bytes b = read_exact(1, "the ERROR packet's text");
      if (b[0] == 0) break;
      text.push_back(b[0]);
      if (text.size() > 512) throw Failure{"an ERROR packet without its NUL"};
    }
    say("ERROR " + std::to_string(got) + " " + tiphost::printable(text));
  }

  // ------------------------------------------------------------ pieces

  static int gap(const Step& s) {
    auto it = s.opts.find("gap");
    return it == s.opts.end() ? kPieceGapMs : std::stoi(it->second);
  }

  std::vector<size_t> cuts(const Step& s) {
    auto it = s.opts.find("pieces");
    return it == s.opts.end() ? std::vector<size_t>{} : sizes_of(it->second);
  }

  // Byte pieces with {mac} and {ip} put in.
  Pattern resolve(const std::vector<std::string>& pieces, bool wildcards) {
    std::vector<std::string> words;
    for (const std::string& p : pieces) {
      if (p == "{mac}") {
        if (mac_.size() != 6) throw Failure{"{mac}: no MAC known (give --mac or discover first)"};
        words.push_back(tiphost::hex(mac_));
        words.back().erase(std::remove(words.back().begin(), words.back().end(), ' '), words.back().end());
      } else if (p == "{ip}") {
        uint32_t a = peer_addr_ ? peer_addr_ : terminal_addr_;
        Bytes b;
        put_addr(b, a);
        std::string h = tiphost::hex(b);
        h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
        words.push_back(h);
      } else {
        words.push_back(p);
      }
    }
    Pattern out;
    std::string e;
    if (!tiphost::parse_pieces(words, 0, wildcards, out, e)) throw Failure{e};
    return out;
  }

  Bytes pattern_bytes(const std::vector<std::string>& pieces) {
    Pattern p = resolve(pieces, false);
    return Bytes(p.begin(), p.end());
  }

  void say(const std::string& text) {
    if (o_.verbose) std::fprintf(stderr, "otapeer: %s\n", text.c_str());
  }

  const Options& o_;
  int limit_ms_;
  int udp_ = -1, listen_ = -1, conn_ = -1;
  Bytes mac_;
  int terminal_port_ = 0;
  uint32_t terminal_addr_ = 0, peer_addr_ = 0;
};

}  // namespace

int run(const std::vector<Step>& steps, const Options& o) {
  bool udp = false, tcp = false;
  for (const Step& s : steps) {
    if (s.kind == Step::Discover || s.kind == Step::Reply || s.kind == Step::Datagram || s.kind == Step::CheckAnswer)
      udp = true;
    else if (s.kind != Step::Pause && s.kind != Step::Timeout)
      tcp = true;
  }
  Peer peer(o);
  std::string error;
  if (!peer.open(udp, tcp, error)) {
    std::fprintf(stderr, "otapeer: %s\n", error.c_str());
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (const Step& s : steps) {
    try {
      peer.play(s);
    } catch (const Failure& f) {
      std::fprintf(stderr, "otapeer: line %d: %s\n  %s\n", s.line, s.text.c_str(), f.what.c_str());
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "otapeer: line %d: %s\n  %s\n", s.line, s.text.c_str(), e.what());
      return 1;
    }
  }
  std::printf("all held\n");
  return 0;
}

}  // namespace otapeer
