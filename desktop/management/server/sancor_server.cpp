// The management server's engine (see sancor_server.h): switches, own IP
// settings, the supervisor's rounds, the session listener with its session
// threads, the discovery listener and its answer.
#include "sancor_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <algorithm>

#include "config_home.h"
#include "dblog.h"

namespace sancor {

namespace {

using Clock = std::chrono::steady_clock;

// Text that does not parse becomes 0. The result is stored straight into s_addr, so it is in
// network order and needs no htonl.
uint32_t Addr(const std::string& dotted) { return ParseDotted(dotted).value_or(0); }

bool MacIsZero(const kavadrop::Mac& m) {
  for (uint8_t b : m)
    if (b) return false;
  return true;
}

void Dump(const uint8_t* p, size_t n) { db_hex(p, int(n)); }

// Waits up to `ms` in small steps while `go` holds.
template <typename F>
void SleepWhile(int ms, F go) {
  // The condition is tested before each 50 ms step, so a stop request cuts a long wait short.
  for (int waited = 0; waited < ms && go(); waited += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

// ---------------------------------------------------------------- own address

std::string AdapterHint(const std::string& interface) {
  // Within the 160 characters a log line keeps (the interface list is cut).
  if (!interface.empty())
    return "sancor adapter: " + interface +
           ", which has no IPv4 address; give it one, or name another with ctlhost Adapter AdapterDialog";
  // No adapter with an address to choose: the Select Adapter dialog would
  // offer none that works, so the line says what the host lacks.
  std::string names;
  if (struct if_nameindex* list = ::if_nameindex()) {
    // The array from if_nameindex ends with an entry whose index is 0 and whose name is null.
    for (struct if_nameindex* i = list; i->if_index != 0 && i->if_name; ++i) {
      const std::string name = i->if_name;
      // Keeps the list to about 24 characters, counting 2 for the separator. With "lo, enp0s3"
      // (10) a further "wlp2s0" gives 10 + 2 + 6 = 18 and fits; "docker0" then gives 18 + 2 + 7 =
      // 27, so ", ..." ends the list.
      if (names.size() + 2 + name.size() > 24) {
        names += ", ...";
        break;
      }
      names += (names.empty() ? "" : ", ") + name;
    }
    ::if_freenameindex(list);
  }
  return "sancor adapter: none; sancor needs a LAN interface (not loopback or point-to-point) with an IPv4 "
         "address; interfaces here: " +
         (names.empty() ? std::string("none") : names);
}

// ---------------------------------------------------------------- discovery answer

IpConfigAnswer AnswerIpConfig(const kavadrop::IpConfigRequest& req, const kavadrop::IpSettings& srv,
                              bool configureIp,
                              const std::function<int64_t(uint32_t, const kavadrop::Mac&)>& pool) {
  // Nothing is sent or logged here: the decision goes into a.reply and its log text into a.lines,
  // and DiscoveryListener passes both on.
  IpConfigAnswer a;
  a.reply.mac = req.mac;
  Mac mac;
  std::copy(req.mac.begin(), req.mac.end(), mac.begin());
  const std::string macText = MacText(mac);
  char line[256];
  const auto& r = req.settings;
  std::snprintf(line, sizeof line, "Original IP settings for %s: %s, %s, %s, %s", macText.c_str(),
                DottedText(r.address).c_str(), DottedText(r.mask).c_str(), DottedText(r.gateway).c_str(),
                DottedText(r.dns).c_str());
  a.lines.push_back(line);
  const bool inSegment = (srv.address & srv.mask) == (srv.mask & r.address);
  // DiscoveryListener passes 0 as the server's DNS and new settings carry 0 as well, so a terminal
  // that has taken them over matches at its next request and is not configured again.
  const bool match = r.gateway == srv.gateway && r.dns == srv.dns && r.mask == srv.mask;
  auto refuse = [&] {
    a.lines.push_back("Unable to change IP settings for " + macText);
    a.reply.status = kavadrop::kNoAddress;
    return a;
  };
  // With configureIp off, whatever the terminal reports is answered as valid.
  if (!configureIp || (inSegment && match)) {
    a.lines.push_back("Valid IP settings from " + macText);
    a.reply.status = kavadrop::kSettingsValid;
    return a;
  }
  // Tested only after the valid case: a terminal without a MAC may keep good settings, but new
  // ones are not given to it, as the reply and the pool request both identify it by MAC.
  if (MacIsZero(req.mac)) {
    a.lines.push_back("MAC address unknown.  Unable to configure IP settings");
    return refuse();
  }
  // A terminal already in the segment keeps its address and only gets the server's mask and
  // gateway; the pool is asked only for one outside it.
  uint32_t address = r.address;
  if (!inSegment) {
    // The pool's result is 64 bits wide so that -1 can mean "none" while every 32-bit address
    // stays usable. A missing pool function counts as none.
    int64_t got = pool ? pool(srv.address, req.mac) : -1;
    if (got < 0) {
      a.lines.push_back("Error: no addresses available for the segment");
      return refuse();
    }
    address = uint32_t(got);
    a.lines.push_back("New IP = " + DottedText(address));
  }
  a.reply.status = kavadrop::kNewSettings;
  a.reply.settings = kavadrop::IpSettings{address, srv.mask, srv.gateway, 0};
  std::snprintf(line, sizeof line, "New IP settings for %s: %s, %s, %s, %s", macText.c_str(),
                DottedText(address).c_str(), DottedText(srv.mask).c_str(), DottedText(srv.gateway).c_str(),
                "0.0.0.0");
  a.lines.push_back(line);
  return a;
}

// ---------------------------------------------------------------- state

CSancorServer::CSancorServer(CGroupList& groups) : groups_(groups) {}

CSancorServer::~CSancorServer() {
  // The threads work on this object's members, so they must have ended before the members are
  // destroyed.
  Stop();
  Join();
}

ServerSettings CSancorServer::Settings() const {
  std::lock_guard l(mutex_);
  return settings_;
}

void CSancorServer::SetSettingsQuiet(const ServerSettings& s) {
  std::lock_guard l(mutex_);
  settings_ = s;
}

bool CSancorServer::SetSettings(const ServerSettings& s, bool save, StoreError* error) {
  // The store first: settings it refused change nothing, here or on the
  // network. Then the server acts on what is stored: turned active, it
  // looks for another server on its segment.
  if (save && !s.Save(error)) return false;
  // Must be read before SetSettingsQuiet overwrites the old value.
  const bool turned_active = !Settings().Active && s.Active;
  SetSettingsQuiet(s);
  // If another server answers, the check sets Active back to false in memory. The result is still
  // true, since it speaks for the store.
  if (turned_active) RunOtherServerCheck(false);
  return true;
}

OwnIp CSancorServer::Ip() const {
  std::lock_guard l(mutex_);
  return ip_;
}

void CSancorServer::SetIp(const OwnIp& ip, const std::string& interface) {
  std::lock_guard l(mutex_);
  ip_ = ip;
  interface_ = interface;
}

// The inputs are copied under the lock, the check runs without it, and the results are stored
// under it again. Holding mutex_ throughout would block Settings() and Ip() in the other threads
// while the check waits for answers.
bool CSancorServer::RunOtherServerCheck(bool warning) {
  CheckOptions o;
  {
    std::lock_guard l(mutex_);
    o.own_address = Addr(ip_.address);
    o.interface = interface_;
  }
  o.show_warning = warning && !showMsg.empty();
  o.show_msg = showMsg;
  o.port = checkPort;
  o.broadcast = broadcastTo;
  o.wait_ms = checkWaitMs;
  OtherServerState state;
  std::atomic<bool> active{true};
  bool found = CheckForOtherServer(state, o, active);
  std::lock_guard l(mutex_);
  other_.found = found;
  if (found) {
    other_.address = state.address;
    // This server stands down in memory only; the stored settings are not written.
    settings_.Active = false;
  }
  // A check that showed no warning leaves an earlier one in place, so the supervisor can still end
  // it.
  if (state.warning) other_.warning = std::move(state.warning);
  return found;
}

std::pair<bool, uint32_t> CSancorServer::OtherServer() const {
  std::lock_guard l(mutex_);
  return {other_.found, other_.address};
}

int CSancorServer::LiveSessions() const {
  std::lock_guard l(sessionsMutex_);
  return int(sessions_.size());
}

// ---------------------------------------------------------------- supervisor

bool CSancorServer::Start() {
  // A supervisor that has ended by itself stays joinable, so Join must come before another Start.
  if (supervisor_.joinable()) return false;
  quit_ = false;
  supervisor_ = std::thread([this] { Supervisor(); });
  return true;
}

void CSancorServer::Stop() {
  // quit_ ends the program's rounds, stop_ only the current one. quit_ goes first: a supervisor
  // woken by stop_ alone could begin another round or call onFinished as if it had ended by
  // itself.
  quit_ = true;
  stop_.set();
}

void CSancorServer::Join() {
  // The thread test matters when Join is reached from the supervisor itself, where joining would
  // throw. Session threads are detached and can only be counted.
  if (supervisor_.joinable() && supervisor_.get_id() != std::this_thread::get_id()) supervisor_.join();
  // Session threads end once their connections are closed.
  while (liveThreads_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void CSancorServer::Supervisor() {
  plat::NamedEvent settingsEvent = plat::NamedEvent::create(kSettingsChangeEvent, true, false);
  if (!settingsEvent) {
    // The message, and below it what the system said (or the error number).
    const std::error_code cause = plat::named_last_cause();
    ServerLogLines("Error creating restart event.  Terminating...\n" +
                   (cause ? cause.message() : "error " + std::to_string(plat::GetLastError())));
    // Set before the callback, because sancor_main.cpp reads Failed() there to choose the exit
    // code.
    failed_ = true;
    if (onFinished) onFinished();
    return;
  }
  bool firstCheck = true;
  // The adapter line last written: it follows "sancor IP address not
  // configured" when it is new, not every round.
  std::string hintShown;
  for (;;) {
    // Cleared before the wait, not after it: a change signalled during the wait then still ends
    // the serving loop below and brings a new round.
    settingsEvent.reset_event();
    SleepWhile(roundWaitMs, [&] { return !quit_; });
    if (quit_) break;
    OwnIp fresh;
    std::string interface;
    // When the refresh fails, the address and interface set last stay in use.
    if (refreshIp && refreshIp(fresh, interface)) SetIp(fresh, interface);
    OwnIp ip = Ip();
    if (ip.address.empty() || ip.address == "0.0.0.0") {
      ServerLog("sancor IP address not configured");
      std::string hint = AdapterHint(interface);
      if (hint != hintShown) ServerLog("%s", hint.c_str());
      hintShown = std::move(hint);
      SleepWhile(roundWaitMs, [&] { return !quit_; });
      settingsEvent.set();
      if (quit_) break;
      continue;
    }
    hintShown.clear();
    if (Settings().Active) {
      // Only the first check made may show the warning; those of later rounds are silent.
      RunOtherServerCheck(firstCheck);
      firstCheck = false;
    }
    // Either listener returning, for instance because its port could not be bound, ends the round
    // for both.
    std::atomic<int> ended{0};
    std::thread listener([&] {
      SessionListener();
      ++ended;
    });
    std::thread discovery([&] {
      DiscoveryListener();
      ++ended;
    });
    CSchedulerThread scheduler(groups_, [this] { return Settings().Active; });
    scheduler.Start(stop_);
    serving_ = true;
    while (ended == 0 && !settingsEvent.is_set() && !stop_.is_set() && !quit_)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Has to come before the joins: a listener of an inactive server sits in stop_.wait() and
    // would otherwise never return.
    stop_.set();
    listener.join();
    discovery.join();
    scheduler.Join();
    serving_ = false;
    {
      std::lock_guard l(mutex_);
      if (other_.warning && other_.warning->running()) other_.warning->kill(15);
    }
    // Reset only after all three are joined, so that none misses the signal, and before the next
    // round, whose threads would otherwise stop at once.
    stop_.reset();
    // Only a changed setting leads to another round. A listener that failed falls through to
    // onFinished, which ends the program.
    if (settingsEvent.is_set() && !quit_) continue;
    break;
  }
  if (!quit_ && onFinished) onFinished();
}

// ---------------------------------------------------------------- sessions

void CSancorServer::SessionListener() {
  // An inactive server waits here instead of returning, since a return would count as ended and
  // finish the round.
  if (!Settings().Active) {
    stop_.wait();
    return;
  }
  ServerLog("Starting tcp/ip listener");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A linger time of 0 makes close() reset the connection instead of leaving it in TIME_WAIT.
  // Linux hands the option on to accepted sockets.
  linger lg{1, 0};
  int on = 1;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    ServerLog("Error setting socket options. Error=%d", errno);
    if (fd >= 0) ::close(fd);
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(sessionPort);
  // Bound to the own address alone, so a changed address takes effect only when a new round opens
  // a new socket.
  a.sin_addr.s_addr = Addr(Ip().address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ServerLog("Error binding socket. Error=%d", errno);
    ::close(fd);
    return;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    ServerLog("Error listening on socket. Error=%d", errno);
    ::close(fd);
    return;
  }
  sessionsOpen_ = true;
  while (!Stopping()) {
    pollfd p{fd, POLLIN, 0};
    // The timeout lets the loop look at Stopping() at least about once a second without any
    // client.
    int n = ::poll(&p, 1, 1000);
    if (n < 0) {
      if (errno == EINTR) continue;
      ServerLog("select error=%d", errno);
      break;
    }
    if (n == 0) continue;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // A client that gave up before it was accepted is no fault of the listener, which goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      ServerLog("Error accepting socket. Error=%d", errno);
      break;
    }
    // Every frame and packet goes out in one send and the peer answers
    // before anything more is sent: Nagle's wait for an acknowledgement
    // only holds a session's next frame back.
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Counted before the thread exists; counted inside it, Join could see 0 and return while a
    // thread is just starting.
    ++liveThreads_;
    std::thread([this, c] { SessionThread(c); }).detach();
  }
  {
    std::lock_guard l(sessionsMutex_);
    // The sessions' own stop test looks at quit_ alone, so when a round ends for a settings
    // change, this is what reaches them. Each thread still closes its own descriptor.
    for (auto& s : sessions_) s->Shutdown();
  }
  ::close(fd);
  sessionsOpen_ = false;
  ServerLog("Stopping tcp/ip listener");
}

void CSancorServer::SessionThread(int fd) {
  ServerLog("Session thread started");
  SessionContext ctx;
  ctx.groups = &groups_;
  ctx.settings = [this] { return Settings(); };
  ctx.stopping = [this] { return quit_.load(); };
  ctx.dump = Dump;
  ctx.wait_ms = sessionWaitMs;
  auto session = std::make_shared<CLoaderSession>(fd, ctx);
  {
    std::lock_guard l(sessionsMutex_);
    // Listed before it runs, so that the listener can shut it down while it is busy.
    sessions_.push_back(session);
    peakSessions_ = std::max<int>(peakSessions_, int(sessions_.size()));
  }
  session->RunLoaderSession();
  {
    // Leaves the list before the descriptor is closed. The other way round, the listener could
    // shut down a number the system had already given to another connection.
    std::lock_guard l(sessionsMutex_);
    auto it = std::find(sessions_.begin(), sessions_.end(), session);
    if (it == sessions_.end()) ServerLog("Error finding session to delete.");
    else sessions_.erase(it);
  }
  ::close(fd);
  // Counted once its last line is logged: whoever waits for the count then
  // finds the session's whole log.
  ServerLog("Session thread terminating");
  ++sessionsRun_;
  // Must stay the last use of this object: once the count is 0, Join returns and the server may be
  // destroyed.
  --liveThreads_;
}

// ---------------------------------------------------------------- discovery listener

void CSancorServer::DiscoveryListener() {
  if (!Settings().Active || HomeFileExists("nobroadcast.txt")) {
    stop_.wait();
    return;
  }
  ServerLog("Starting broadcast listener");
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ServerLog("Error creating ip thread socket: %d", errno);
    return;
  }
  std::string interface;
  uint32_t own = 0;
  {
    // One lock for both, so that interface and address come from the same SetIp call.
    std::lock_guard l(mutex_);
    interface = interface_;
    own = Addr(ip_.address);
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(discoveryPort);
  a.sin_addr.s_addr = discoveryBind;
  // The socket is tied to the adapter only when no bind address is set, so that broadcasts from
  // other networks of the host are not answered.
  if ((!interface.empty() && !discoveryBind &&
       ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(), socklen_t(interface.size())) != 0) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ServerLog("Error binding ip thread socket: %d", errno);
    ::close(fd);
    return;
  }
  // Without this option the system refuses to send to a broadcast address.
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    ServerLog("Error setting broadcast option: %d", errno);
    ::close(fd);
    return;
  }
  discoveryOpen_ = true;
  struct Pending {
    Clock::time_point due;
    kavadrop::Bytes bytes;
    uint16_t port;
    int copy;
  };
  std::deque<Pending> pending;  // in order of due time: each is now + 1 s
  // Takes the port in host order and sends to the broadcast address, not to the asker, whose own
  // settings may not let a directed answer through. A false result ends the listener.
  auto sendReply = [&](const kavadrop::Bytes& b, uint16_t port, int copy) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = broadcastTo;
    if (::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      ServerLog("Error sending %d on ip thread socket: %d", copy, errno);
      return false;
    }
    db_hex(b.data(), int(b.size()));
    return true;
  };
  bool failed = false;
  while (!Stopping() && !failed) {
    int wait = 1000;
    if (!pending.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due - Clock::now()).count();
      // Sleeps until the next repeat is due, but at most 1 s so that a stop is noticed. With 340
      // ms left it waits 340; overdue by 20 ms it waits 0.
      wait = int(std::clamp<long long>(left, 0, 1000));
    }
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, wait);
    if (n < 0 && errno != EINTR) {
      ServerLog("Error on ip thread select: %d", errno);
      break;
    }
    // Repeats go out before the new datagram is read, and also after a timeout. Looking at the
    // front is enough because the queue is in order of due time.
    while (!pending.empty() && pending.front().due <= Clock::now()) {
      if (!sendReply(pending.front().bytes, pending.front().port, 2)) failed = true;
      pending.pop_front();
    }
    if (n <= 0 || failed) continue;
    uint8_t buf[200];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t got = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (got < 0) {
      ServerLog("Error receiving on ip thread socket: %d", errno);
      break;
    }
    ServerLog("Received %d bytes on ip thread socket from %s", int(got), DottedText(from.sin_addr.s_addr).c_str());
    db_hex(buf, int(got));
    kavadrop::ByteView d(buf, size_t(got));
    // The magic decides the format; a well-formed datagram of a kind this
    // server does not know is a kind of its own.
    auto kind = kavadrop::DecodeDiscoveryKind(d);
    if (kind.error == kavadrop::Error::bad_kind) {
      ServerLog("Unrecognized broadcast id received");
      continue;
    }
    if (!kind.ok()) {
      ServerLog("Invalid broadcast packet format received");
      continue;
    }
    // The check is answered once, on checkPort and not on the port it came from, and carries this
    // server's own address.
    if (kind.value == kavadrop::kServerCheck) {
      auto b = kavadrop::EncodeServerCheck(kavadrop::kServerCheckReply, own);
      if (!sendReply(b, checkPort, 1)) failed = true;
      continue;
    }
    if (kind.value != kavadrop::kIpConfigRequest) continue;
    auto req = kavadrop::DecodeIpConfigRequest(d);
    if (!req.ok()) {
      ServerLog("Invalid broadcast packet format received");
      continue;
    }
    OwnIp ip = Ip();
    kavadrop::IpSettings srv{Addr(ip.address), Addr(ip.mask), Addr(ip.gateway), 0};
    // As wired in sancor_main.cpp, poolAddress waits for the main thread, so this listener stands
    // still until that thread replies.
    auto answer = AnswerIpConfig(req.value, srv, Settings().ConfigureIP, poolAddress);
    for (const auto& l : answer.lines) ServerLog("%s", l.c_str());
    auto bytes = kavadrop::EncodeIpConfigReply(answer.reply);
    if (!sendReply(bytes, ntohs(from.sin_port), 1)) {
      failed = true;
      continue;
    }
    // Each settings reply is sent a second time 1 s later, from the queue, so that the loop can go
    // on serving other terminals meanwhile.
    pending.push_back({Clock::now() + std::chrono::milliseconds(1000), bytes, ntohs(from.sin_port), 2});
  }
  ::close(fd);
  discoveryOpen_ = false;
  ServerLog("Stopping broadcast listener");
}

}  // namespace sancor
