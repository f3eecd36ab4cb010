// Scheduler, wake-up and the check for another server (see scheduler.h).
//
// The scheduler's waits are on the named auto-reset event
// "sancorGroupChange" with a time limit computed from the machine's clock.
// The supervisor's stop event is an in-process event, so a small watcher
// thread waits on it and sets "sancorGroupChange" when it comes: the
// scheduler wakes, sees the stop event set and ends.
#include "scheduler.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>

#include "kavadrop.h"
#include "platform/clock.h"

namespace sancor {

// Plans in minutes of the local day: it takes the switched-on groups' times, waits for the nearest
// one and sends a UDP datagram to each terminal of the active groups due then, over and over until
// stopped. A change to the groups only cuts the wait short so that a new plan is made.
// CheckForOtherServer stands apart from that loop and clears the caller's active flag when another
// server answers. Times come as a 12-hour clock, where 12 counts as 0 before PM adds 12: 12:30 AM
// is minute 30 and 12:30 PM is 750.
int MinuteOfDay(int hour, int minute, int ampm) {
  if (hour == 12) hour = 0;
  if (ampm == 1) hour += 12;
  return hour * 60 + minute;
}

int MinuteOfDay(const CGroup& g) { return MinuteOfDay(g.scheduleHour, g.scheduleMinute, g.scheduleAmPm); }

int LocalMinuteOfDay(int64_t epoch_ms) {
  time_t secs = time_t(epoch_ms / 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  return tm.tm_hour * 60 + tm.tm_min;
}

// Picks the nearest minute after now, or the day's smallest when none is left. With 600 and 900
// scheduled, at 700 the next is 900 in 200 minutes; at 950 it is 600 in 600 - 950 + 1440 = 1090
// minutes.
std::optional<Plan> PlanNextUpdate(const std::vector<int>& scheduled, int now) {
  if (scheduled.empty()) return std::nullopt;
  std::optional<int> later;
  int smallest = INT_MAX;
  for (int m : scheduled) {
    smallest = std::min(smallest, m);
    // Strictly later: a group due in the current minute was already woken when that minute began.
    // If it is the only one, the wait is a full 1440 minutes, not 0.
    if (m > now && (!later || m < *later)) later = m;
  }
  Plan p;
  p.next = later ? *later : smallest;
  p.wait_minutes = p.next - now + (p.next > now ? 0 : 1440);
  return p;
}

std::array<uint8_t, 3> WakeDatagram() { return {3, 1, kWakeExitCode}; }

namespace {
// A UDP socket closed on scope exit.
struct Socket {
  int fd = -1;
  Socket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

// Returns how many datagrams were handed to the network, which does not show that terminals
// received them. The first failed send ends the loop, leaving the remaining terminals of the group
// without one.
int WakeGroupTerminals(const CGroup& group) {
  if (!group.IsActive) return 0;
  Socket s;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ServerLog("Error %d binding scheduler socket", errno);
    return 0;
  }
  const auto dg = WakeDatagram();
  int sent = 0;
  for (const auto& t : group.terminals) {
    ServerLog("Requesting scheduler update for %s", DottedText(t->address).c_str());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kControlPort);
    // Copied without htonl, so terminal addresses must be held in network byte order, unlike the
    // port above.
    to.sin_addr.s_addr = t->address;
    if (::sendto(s.fd, dg.data(), dg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != ssize_t(dg.size())) {
      ServerLog("Error %d sending scheduler data", errno);
      break;
    }
    ++sent;
  }
  return sent;
}

// ---------------------------------------------------------------- scheduler

bool NotifyGroupChange() {
  // Name and arguments must stay the same as in Start, since both have to mean the same event.
  plat::NamedEvent e = plat::NamedEvent::create(kGroupChangeEvent, false, false);
  return e && e.set();
}

CSchedulerThread::CSchedulerThread(CGroupList& groups, std::function<bool()> active)
    : groups_(groups), active_(std::move(active)) {}

CSchedulerThread::~CSchedulerThread() {
  // If Start failed or was never called there are no threads, and stop_ is not touched. Otherwise
  // the stop event belongs to the caller and must still exist here.
  if (thread_.joinable() || watcher_.joinable()) {
    stop_->set();
    Join();
  }
}

bool CSchedulerThread::Start(plat::Event& stop) {
  stop_ = &stop;
  ServerLog("Starting scheduler");
  change_ = plat::NamedEvent::create(kGroupChangeEvent, false, false);
  if (!change_) {
    ServerLog("Error creating group change event [%u]", unsigned(plat::GetLastError()));
    return false;
  }
  watcher_ = std::thread([this] {
    stop_->wait();
    change_.set();
  });
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Blocks until the stop event is set, because both threads end only then or, for the scheduler, on
// a failed wait.
void CSchedulerThread::Join() {
  if (thread_.joinable()) thread_.join();
  if (watcher_.joinable()) watcher_.join();
}

namespace {
enum class Woken { time, change, stop };
}

void CSchedulerThread::Run() {
  for (;;) {
    if (stop_->is_set()) break;
    ++rounds_;
    std::optional<int64_t> target;
    std::optional<Plan> plan;
    if (active_()) {
      ServerLog("Calculating next scheduled update");
      // One clock reading serves both the plan and the target, so they cannot fall into different
      // minutes. At 08:59:40 with a wait of 1 minute, the target is 08:59:00 plus 60 seconds,
      // 09:00:00.
      const int64_t now_ms = plat::clock::wall_ms();
      const int now = LocalMinuteOfDay(now_ms);
      std::vector<int> minutes = groups_.Read([](auto& groups) {
        std::vector<int> m;
        for (auto& g : groups)
          if (g->scheduleOn) m.push_back(MinuteOfDay(*g));
        return m;
      });
      plan = PlanNextUpdate(minutes, now);
      if (!plan) {
        ServerLog("No scheduled updates");
      } else {
        ServerLog("Next scheduled update in %d hours, %d mins. [%d]", plan->wait_minutes / 60, plan->wait_minutes % 60,
                  plan->wait_minutes);
        // The wake-up comes at the start of its minute, so that the next
        // round finds that minute already reached.
        target = now_ms - now_ms % 60000 + int64_t(plan->wait_minutes) * 60000;
      }
    }
    // Wait for the time, the group-change event or the stop event.
    Woken woken = Woken::stop;
    // A timeout alone does not count as the time being reached: the loop returns to the top and
    // measures against the wall clock again. Without a target it waits for an event only.
    for (;;) {
      plat::DWORD ms = plat::INFINITE;
      if (target) {
        int64_t left = *target - plat::clock::wall_ms();
        if (left <= 0) {
          woken = Woken::time;
          break;
        }
        // Turns clock time into real waiting time: at a scale of 60, 60000 ms left are 1000 ms of
        // waiting. The lower bound avoids a division by zero, and rounding up avoids waking a
        // fraction too early.
        double real = std::ceil(double(left) / std::max(plat::clock::scale(), 1e-6));
        ms = plat::DWORD(std::min(real, double(INT_MAX)));
      }
      plat::DWORD r = change_.wait(ms);
      // Stop is tested first because the watcher announces it through the same event as a group
      // change. A wait that fails also ends the scheduler rather than spinning.
      if (stop_->is_set() || (r != plat::WAIT_OBJECT_0 && r != plat::WAIT_TIMEOUT)) {
        woken = Woken::stop;
        break;
      }
      if (r == plat::WAIT_OBJECT_0) {
        woken = Woken::change;
        break;
      }
    }
    if (woken == Woken::stop) break;
    if (woken == Woken::time && plan) {
      // The groups are read afresh, as they may have changed during the wait. All that share the
      // planned minute are woken in this one pass.
      groups_.Read([&](auto& groups) {
        for (auto& g : groups)
          if (g->scheduleOn && MinuteOfDay(*g) == plan->next) WakeGroupTerminals(*g);
        return 0;
      });
      ++wakes_;
    }
  }
  ServerLog("Stopping scheduler");
}

// ---------------------------------------------------------------- other server

std::string OtherServerWarning(uint32_t address) {
  return "Unable to automatically configure terminals.\nThere is already another computer on this network\n"
         "segment running the Kavadropper server. [" +
         DottedText(address) + "]";
}

bool CheckForOtherServer(OtherServerState& state, const CheckOptions& o, std::atomic<bool>& active) {
  // Cleared first, so that an early return never leaves the result of a previous check behind.
  state.found = false;
  state.warning.reset();
  Socket s;
  if (s.fd < 0) {
    ServerLog("Error creating check socket: %d", errno);
    return false;
  }
  // Bound to the port on every address of the adapter's interface: a
  // socket bound to the own address would never see a reply sent to the
  // broadcast address.
  int on = 1;
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(o.port);
  if ((!o.interface.empty() &&
       ::setsockopt(s.fd, SOL_SOCKET, SO_BINDTODEVICE, o.interface.c_str(), socklen_t(o.interface.size())) != 0) ||
      ::bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ServerLog("Error binding check socket: %d", errno);
    return false;
  }
  if (::setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    ServerLog("Error setting check broadcast option: %d", errno);
    return false;
  }
  kavadrop::Bytes check = kavadrop::EncodeServerCheck(kavadrop::kServerCheck, o.own_address);
  sockaddr_in all{};
  all.sin_family = AF_INET;
  all.sin_port = htons(o.port);
  all.sin_addr.s_addr = INADDR_BROADCAST;
  if (::sendto(s.fd, check.data(), check.size(), 0, reinterpret_cast<sockaddr*>(&all), sizeof all) < 0) {
    ServerLog("Error sending check broadcast: %d", errno);
    return false;
  }
  // The check ends a fixed time after the broadcast, whatever else arrives.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCheckWaitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{s.fd, POLLIN, 0};
    // Once the deadline has passed, n is 0 without polling, which ends the check even if datagrams
    // keep arriving.
    int n = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
    if (n == 0) {
      ServerLog("Check found no other servers");
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      ServerLog("Error on check select: %d", errno);
      return false;
    }
    uint8_t buf[200];
    ssize_t got = ::recv(s.fd, buf, sizeof buf, 0);
    if (got < 0) {
      ServerLog("Error receiving check broadcast: %d", errno);
      return false;
    }
    auto reply = kavadrop::DecodeServerCheck(kavadrop::ByteView(buf, size_t(got)), kavadrop::kServerCheckReply);
    // Anything that is not a reply, or that carries this server's own address, is skipped without
    // extending the deadline.
    if (!reply.ok() || reply.value == o.own_address) continue;
    state.address = reply.value;
    state.found = true;
    active = false;
    ServerLog("Another server answered the check: %s", DottedText(reply.value).c_str());
    if (o.show_warning) {
      std::error_code ec;
      plat::StartOptions so;
      so.group = 0;
      state.warning = plat::Process::start(o.show_msg, "\"" + OtherServerWarning(reply.value) + "\"", ec, so);
      // The finding stands even if the message cannot be shown: active is already cleared and the
      // result is still true.
      if (!state.warning) ServerLog("Error starting message process");
    }
    return true;
  }
}

}  // namespace sancor
