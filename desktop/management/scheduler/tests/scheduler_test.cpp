// The scheduler and its neighbours: planning as a table, wake-up datagrams
// caught on loopback addresses of this test, the scheduler thread on a
// placed, fast clock (and recomputing when "sancorGroupChange" is set), and
// the check for another server between two network namespaces joined by a
// veth pair.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "kavadrop.h"
#include "loopback_port.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "scheduler.h"

using namespace sancor;
using zeltest::loop_addr;

namespace {

uint32_t Addr(const std::string& dotted) { return *ParseDotted(dotted); }


// A UDP socket bound to address:port that collects datagrams.
struct Receiver {
  int fd = -1;
  Receiver(const std::string& address, uint16_t port) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = Addr(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Receiver() {
    if (fd >= 0) ::close(fd);
  }
  // The next datagram within `ms` (a short window where none may come).
  std::optional<std::vector<uint8_t>> next(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return std::nullopt;
    uint8_t buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::vector<uint8_t>(buf, buf + n);
  }
};

TEST(SchedulePlan, MinuteOfDayCountsTwelveAsZero) {
  struct Case {
    int hour, minute, ampm, expect;
  } cases[] = {
      {12, 0, 0, 0},  {12, 0, 1, 720}, {12, 59, 0, 59}, {12, 30, 1, 750},
      {1, 0, 0, 60},  {1, 0, 1, 780},  {11, 58, 1, 1438}, {11, 59, 0, 719},
  };
  for (const Case& c : cases) EXPECT_EQ(MinuteOfDay(c.hour, c.minute, c.ampm), c.expect) << c.hour << ":" << c.minute;
}

TEST(SchedulePlan, NextWakeUpTable) {
  struct Case {
    std::vector<int> scheduled;
    int now;
    std::optional<Plan> plan;  // next, wait
  } cases[] = {
      {{1438, 5}, 1439, Plan{5, 6}},          // 11:58 PM and 12:05 AM at 23:59
      {{600}, 600, Plan{600, 1440}},          // exactly now: tomorrow
      {{600, 600, 900}, 599, Plan{600, 1}},   // two groups at one time
      {{0}, 1439, Plan{0, 1}},                // midnight just ahead
      {{720, 0}, 0, Plan{720, 720}},          // noon after midnight
      {{30, 45}, 50, Plan{30, 1420}},         // all past: the earliest, tomorrow
      {{}, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = PlanNextUpdate(c.scheduled, c.now);
    ASSERT_EQ(p.has_value(), c.plan.has_value()) << c.now;
    if (p) {
      EXPECT_EQ(p->next, c.plan->next) << c.now;
      EXPECT_EQ(p->wait_minutes, c.plan->wait_minutes) << c.now;
    }
  }
}

class WakeTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    SetServerLogSink([this](const std::string& l) {
      std::lock_guard lock(m_);
      log_ += l + "\n";
    });
  }
  void TearDown() override {
    SetServerLogSink({});
    plat::clock::set_scale(1.0);
    MachineTest::TearDown();
  }
  std::string log() {
    std::lock_guard lock(m_);
    return log_;
  }
  static std::unique_ptr<CTerminal> Term(const std::string& address) {
    auto t = std::make_unique<CTerminal>();
    t->address = Addr(address);
    return t;
  }
  std::mutex m_;
  std::string log_;
};

TEST_F(WakeTest, EachTerminalGetsTheWakeUpInListOrderAndAFailedSendEndsTheRound) {
  Receiver a(loop_addr(11), kControlPort), b(loop_addr(12), kControlPort), c(loop_addr(13), kControlPort);
  ASSERT_GE(a.fd, 0);
  ASSERT_GE(b.fd, 0);
  ASSERT_GE(c.fd, 0);
  CGroup g("Dock");
  g.Adopt(Term(loop_addr(11)));
  g.Adopt(Term(loop_addr(12)));
  EXPECT_EQ(WakeGroupTerminals(g), 0);  // inactive: nothing
  EXPECT_FALSE(a.next(50));
  g.IsActive = true;
  // The broadcast address cannot be sent to without leave: the round stops there.
  g.Adopt(Term("255.255.255.255"));
  g.Adopt(Term(loop_addr(13)));
  EXPECT_EQ(WakeGroupTerminals(g), 2);
  EXPECT_EQ(a.next(zeltest::patience_ms()), (std::vector<uint8_t>{3, 1, 55}));
  EXPECT_EQ(b.next(zeltest::patience_ms()), (std::vector<uint8_t>{3, 1, 55}));
  EXPECT_FALSE(c.next(100));
  std::string l = log();
  EXPECT_NE(l.find("Requesting scheduler update for " + loop_addr(11) + "\nRequesting scheduler update for " +
                   loop_addr(12) + "\nRequesting scheduler update for 255.255.255.255\nError 13 sending scheduler data\n"),
            std::string::npos)
      << l;
}

// 2026-03-02 10:00:30 UTC.
constexpr int64_t kTenThirty = int64_t(1772445630) * 1000;

TEST_F(WakeTest, SchedulerWakesTheGroupsDueAndRecomputesOnGroupChange) {
  Receiver a(loop_addr(21), kControlPort), b(loop_addr(22), kControlPort), c(loop_addr(23), kControlPort);
  ASSERT_GE(a.fd, 0);

  CGroupList list;
  // Two groups at 10:01 AM, one at 10:02 AM; one not scheduled at all.
  auto add = [&](const char* name, int hour, int minute, bool on, const std::string& term) {
    list.Change([&](auto& groups) {
      auto g = std::make_unique<CGroup>(name);
      g->IsActive = true;
      g->scheduleOn = on;
      g->scheduleHour = hour;
      g->scheduleMinute = minute;
      g->Adopt(Term(term));
      groups.push_back(std::move(g));
      return 0;
    });
  };
  std::atomic<bool> active{false};
  plat::Event stop(true, false);
  CSchedulerThread sched(list, [&] { return active.load(); });
  ASSERT_TRUE(sched.Start(stop));
  // Active off: waits without limit; the change event makes it plan again.
  add("A", 10, 1, true, loop_addr(21));
  add("B", 10, 1, true, loop_addr(22));
  add("C", 10, 2, false, loop_addr(23));
  active = true;
  // 10:00:10 on a clock ten times as fast: the groups are due in 5 s, and
  // the scheduler has those 5 s to plan before 10:01 is past.
  ASSERT_TRUE(plat::clock::set_device_time(kTenThirty - 20000));
  plat::clock::set_scale(10);
  ASSERT_TRUE(NotifyGroupChange());
  EXPECT_EQ(a.next(zeltest::patience_ms()), (std::vector<uint8_t>{3, 1, 55}));
  EXPECT_EQ(b.next(zeltest::patience_ms()), (std::vector<uint8_t>{3, 1, 55}));
  EXPECT_FALSE(c.next(200));
  // The next plan is the same time tomorrow.
  ASSERT_TRUE(zeltest::eventually([&] { return log().find("[1440]") != std::string::npos; })) << log();
  stop.set();
  sched.Join();
  std::string l = log();
  EXPECT_NE(l.find("Starting scheduler\n"), std::string::npos);
  EXPECT_NE(l.find("Calculating next scheduled update\nNext scheduled update in 0 hours, 1 mins. [1]\n"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("Next scheduled update in 24 hours, 0 mins. [1440]\n"), std::string::npos) << l;
  EXPECT_NE(l.find("Stopping scheduler\n"), std::string::npos) << l;
  EXPECT_EQ(sched.WakeRounds(), 1);
}

TEST_F(WakeTest, AChangeMakesItPlanAtOnceAndStopEndsTheWait) {
  ASSERT_TRUE(plat::clock::set_device_time(kTenThirty));
  CGroupList list;
  plat::Event stop(true, false);
  CSchedulerThread sched(list, [] { return true; });
  ASSERT_TRUE(sched.Start(stop));
  ASSERT_TRUE(zeltest::eventually([&] { return log().find("No scheduled updates") != std::string::npos; }));
  // A group due at 10:05 AM: the change event makes it plan at once.
  list.Change([](auto& groups) {
    auto g = std::make_unique<CGroup>("Late");
    g->scheduleOn = true;
    g->scheduleHour = 10;
    g->scheduleMinute = 5;
    groups.push_back(std::move(g));
    return 0;
  });
  ASSERT_TRUE(NotifyGroupChange());
  ASSERT_TRUE(zeltest::eventually([&] { return log().find("[5]") != std::string::npos; })) << log();
  EXPECT_NE(log().find("No scheduled updates\nCalculating next scheduled update\n"
                       "Next scheduled update in 0 hours, 5 mins. [5]\n"),
            std::string::npos)
      << log();
  stop.set();
  sched.Join();
  EXPECT_NE(log().find("Stopping scheduler"), std::string::npos);
  EXPECT_EQ(sched.WakeRounds(), 0);
}

}  // namespace
