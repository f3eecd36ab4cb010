// The ping tool's worker and PingHost (see ping_worker.h).
#include "ping_worker.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "echo_request.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/neterr.h"

namespace {

// Counters of the identifier and the sequence: each starts at 1 and grows
// by one per request, over the life of the program.
std::mutex g_counterLock;
// Incremented before use and cut to 16 bits in PingHost, so the first request carries 1 and the
// 65536th carries 0. They are shared by all workers of the process, hence the lock.
uint32_t g_identifier = 0, g_sequence = 0;

std::string format(const char* fmt, auto... args) {
  // Longer text is cut to 511 characters, which a very long host name can reach.
  char line[512];
  std::snprintf(line, sizeof line, fmt, args...);
  return line;
}

// Real milliseconds for `device_ms` of the platform clock.
int real_ms(uint32_t device_ms) {
  // At a scale of 10, a wait of 1000 device milliseconds lasts 100 real ones. A scale of zero or
  // less would break the division, so the time is then taken as it stands.
  const double s = plat::clock::scale();
  return int(s > 0 ? device_ms / s : device_ms);
}

struct IcmpSocket {
  int fd = -1;
  bool raw = false;
  int error = 0;
};

IcmpSocket open_icmp() {
  IcmpSocket s;
  s.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s.fd >= 0) {
    s.raw = true;
    return s;
  }
  // Kept now because the second socket call overwrites errno; when both fail, the reason given is
  // that of the raw socket.
  const int rawError = errno;
  // Without the right to raw sockets: the kernel's ICMP datagram socket,
  // where the ping group range admits this user.
  s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s.fd >= 0) {
    int on = 1;
    ::setsockopt(s.fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    return s;
  }
  s.error = rawError;
  return s;
}

}  // namespace

CPingWorker::CPingWorker(PingCallbacks callbacks) : cb_(std::move(callbacks)) {}

CPingWorker::~CPingWorker() { Stop(); }

void CPingWorker::Start() {
  // A second call while the thread exists does nothing; assigning over a joinable std::thread
  // would terminate the program.
  if (!thread_.joinable()) thread_ = std::thread([this] { PingWorkerThread(); });
}

void CPingWorker::QueueHosts() {
  for (const std::string& h : hosts) {
    // The host and the work_ flag change under one lock, so the worker cannot see the flag without
    // the entry. `hosts` itself is read outside the lock and must not be changed during this call.
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(h);
    work_ = true;
    wake_.notify_all();
  }
}

void CPingWorker::Stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
    wake_.notify_all();
  }
  // The join waits out whatever the thread is doing, including its clock sleeps and the echo in
  // progress, since stop_ is looked at only between those steps.
  if (thread_.joinable()) thread_.join();
}

bool CPingWorker::WaitStopOrWork(int device_ms) {
  std::unique_lock<std::mutex> g(lock_);
  // Testing the flags rather than relying on the wake-up means work queued while the worker was
  // busy is not missed. True is returned for stop only; new work and an expired wait both give
  // false, and a negative time waits without limit.
  auto ready = [this] { return stop_ || work_; };
  if (device_ms < 0)
    wake_.wait(g, ready);
  else
    wake_.wait_for(g, std::chrono::milliseconds(real_ms(uint32_t(device_ms))), ready);
  if (stop_) return true;
  work_ = false;  // an auto-reset event
  return false;
}

void CPingWorker::PingWorkerThread() {
  for (;;) {
    plat::clock::sleep_ms(1000);
    if (WaitStopOrWork(-1)) return;
    plat::clock::sleep_ms(500);
    for (;;) {
      std::string host;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (stop_) return;
        if (queue_.empty()) break;
        // The host is copied and stays at the front while it is pinged without the lock.
        // QueueHosts adds only at the back, so the pop below removes this same entry.
        host = queue_.front();
      }
      PingHost(echoCount, host);
      {
        std::lock_guard<std::mutex> g(lock_);
        if (!queue_.empty()) queue_.pop_front();
      }
      // This can use up the work_ flag of hosts queued meanwhile, which loses nothing because the
      // loop looks at the queue itself again.
      if (WaitStopOrWork(500)) return;
    }
  }
}

void CPingWorker::PingHost(int count, const std::string& host) {
  auto status = [this](int icon, const std::string& text) {
    if (cb_.status) cb_.status(icon, text);
  };
  auto report = [&](const char* call, int error) {
    status(kIconError, format("%s - WSAError: %ld", call, long(plat::net::wsa_error(error))));
  };
  IcmpSocket s = open_icmp();
  if (s.fd < 0) {
    report("socket()", s.error);
    return;
  }
  // The host: a dotted address as it stands, else a name.
  addrinfo hints{};
  // Only IPv4 results are asked for, which the cast to sockaddr_in below relies on.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;
  addrinfo* found = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
    status(kIconError, format("Host not found: %s", host.c_str()));
    if (cb_.hostDone) cb_.hostDone(false);
    ::close(s.fd);
    return;
  }
  // Copied because the list it comes from is freed next.
  sockaddr_in target = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  char dotted[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &target.sin_addr, dotted, sizeof dotted);
  status(kIconStart, format("Pinging %s [%s] with %d bytes of data:", host.c_str(), dotted, kEchoDataBytes));

  int answered = 0;
  for (int i = 1; i <= count; ++i) {
    {
      std::lock_guard<std::mutex> g(lock_);
      // Leaving here means fewer than `count` echoes were answered, so an interrupted host is
      // never reported as successful.
      if (stop_) break;
    }
    uint16_t identifier, sequence;
    {
      std::lock_guard<std::mutex> g(g_counterLock);
      identifier = uint16_t(++g_identifier);
      sequence = uint16_t(++g_sequence);
    }
    const EchoRequest request = BuildEchoRequest(identifier, sequence, plat::clock::ticks());
    if (::sendto(s.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0) {
      report("sendto()", errno);
      // The failed echo counts as unanswered and the next one follows at once, without the
      // one-second wait.
      continue;
    }
    uint8_t expected[2] = {uint8_t(identifier), uint8_t(identifier >> 8)};
    if (!s.raw) {
      // The kernel puts the socket's own identifier into the request.
      sockaddr_in me{};
      // Asked after sendto, because an unbound socket gets its identifier with the first send. It
      // is held in the port field in network order, so the two bytes are copied as they lie and
      // match offset 4 of the reply.
      socklen_t l = sizeof me;
      ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&me), &l);
      std::memcpy(expected, &me.sin_port, 2);
    }
    // Wait a second for the reply; other packets are read and skipped.
    const uint32_t start = plat::clock::ticks();
    bool replied = false, failed = false;
    for (;;) {
      // The time left is worked out anew on each pass, so a stream of foreign packets cannot
      // stretch the wait: after 400 ms spent, poll gets the remaining 600.
      const uint32_t spent = plat::clock::tick_elapsed(start, plat::clock::ticks());
      if (spent >= 1000) break;
      pollfd p{s.fd, POLLIN, 0};
      // At least 1 ms, since a remainder scaled down to 0 would make poll return at once and the
      // loop spin.
      const int n = ::poll(&p, 1, std::max(1, real_ms(1000 - spent)));
      if (n < 0) {
        if (errno == EINTR) continue;
        report("select()", errno);
        failed = true;
        break;
      }
      if (n == 0) continue;
      // The longest IP header, 60 bytes, and the 45-byte reply make 105 and fit. A longer packet
      // is cut by recvmsg, and `got` counts only what was stored.
      uint8_t packet[321];
      sockaddr_in from{};
      iovec iov{packet, sizeof packet};
      // Aligned because the CMSG macros read cmsghdr structures directly from this buffer.
      alignas(cmsghdr) char control[64];
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t got = ::recvmsg(s.fd, &msg, 0);
      if (got < 0) {
        report("recvfrom()", errno);
        failed = true;
        break;
      }
      auto reply = MatchEchoReply(packet, size_t(got), s.raw, from.sin_addr.s_addr, target.sin_addr.s_addr,
                                  expected, sequence);
      if (!reply) continue;
      // Without an IP header the TTL comes as a control message, which open_icmp asked for with
      // IP_RECVTTL. If none arrives, ttl stays -1 and the status line shows 0.
      if (!s.raw) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
          if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&reply->ttl, CMSG_DATA(c), sizeof(int));
      }
      ++answered;
      replied = true;
      // Measured from the tick echoed in the reply, so it covers the time from building the
      // request.
      const long rtt = long(plat::clock::ticks() - reply->tick);
      status(kIconReply, format("Reply[%d] from: %s: bytes=%d time=%ldms TTL=%d", i, dotted, kEchoDataBytes, rtt,
                                reply->ttl < 0 ? 0 : reply->ttl));
      // Spaces the requests out; an echo that timed out has already used up its second.
      plat::clock::sleep_ms(1000);
      break;
    }
    // A failed wait or read gives up the host's remaining echoes too, whereas a timeout goes on to
    // the next.
    if (failed) break;
    if (!replied) status(kIconTimeout, "Request Timed Out");
  }
  if (cb_.hostDone) cb_.hostDone(true);

  // reported_ holds the host text as given, so one machine listed by name and by address counts as
  // two hosts, though the log gets the same dotted address for both.
  if (answered == count && count > 0 && !reported_.count(host)) {
    auto failed = [this](const char* text, const char* file, const std::error_code& ec) {
      std::error_code ignored;
      const std::string path = std::filesystem::absolute(file, ignored).string();
      if (cb_.failure) cb_.failure(std::string(text) + "\n\n" + path + ": " + ec.message());
    };
    std::error_code ec;
    if (!plat::append_file("echomar.log", std::string(dotted) + "\n", ec)) {
      failed("Error writing echomar.log", "echomar.log", ec);
    } else {
      // Reported once the log holds it; a host whose line could not be
      // written is tried again when it answers again.
      reported_.insert(host);
      if (cb_.notice) cb_.notice(host);
      if (!plat::append_file("succ.txt", {}, ec)) failed("Error creating succ.txt", "succ.txt", ec);
    }
  }
  if (::close(s.fd) != 0) report("closesocket()", errno);
}
