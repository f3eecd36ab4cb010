// The wrapping tick counter, scaled time and the stored device clock.
#include <gtest/gtest.h>
#include <time.h>

#include "machine_fixture.h"
#include "platform/clock.h"

using namespace zeltest;
namespace clk = plat::clock;

TEST(Ticks, WrapAndDeadlinesAcrossTheWrap) {
  clk::set_ticks(0xFFFFFFFFu - 20);
  uint32_t start = clk::ticks();
  uint32_t deadline = start + 50;  // lies beyond the wrap
  EXPECT_LT(deadline, start);
  EXPECT_FALSE(clk::tick_reached(start, deadline));
  uint32_t now;
  do {
    clk::sleep_ms(5);
    now = clk::ticks();
  } while (!clk::tick_reached(now, deadline) && clk::tick_elapsed(start, now) < 10000);
  EXPECT_LT(now, start);  // the counter wrapped
  EXPECT_GE(clk::tick_elapsed(start, now), 50u);
  EXPECT_LT(clk::tick_elapsed(start, now), 5000u);
}

TEST(Ticks, ScaledTimeRunsFasterAndStaysContinuous) {
  clk::set_scale(1.0);
  clk::set_ticks(1000);
  clk::set_scale(50.0);
  uint32_t a = clk::ticks();
  clk::sleep_ms(2000);  // 40 ms of real time
  uint32_t b = clk::ticks();
  clk::set_scale(1.0);
  uint32_t c = clk::ticks();
  EXPECT_GE(b - a, 2000u);
  EXPECT_LT(b - a, 20000u);
  EXPECT_GE(c, b);  // changing the scale never moves time backwards
}

// Stepped time moves only by the sleeps asked for, however long they take
// in real time, and runs on from where it stood when released.
TEST(Ticks, SteppedTimeMovesOnlyBySleeps) {
  clk::set_scale(1.0);
  clk::set_stepped(true);
  uint32_t a = clk::ticks();
  struct timespec real{0, 30 * 1000000};
  nanosleep(&real, nullptr);
  EXPECT_EQ(clk::ticks(), a);
  for (int i = 0; i < 15; ++i) clk::sleep_ms(1000);
  EXPECT_EQ(clk::ticks() - a, 15000u);
  clk::set_ticks(a + 100000);
  EXPECT_EQ(clk::ticks(), a + 100000);
  clk::set_stepped(false);
  uint32_t b = clk::ticks();
  EXPECT_GE(b, a + 100000);
  EXPECT_LT(b - (a + 100000), 5000u);  // no jump when time runs again
  nanosleep(&real, nullptr);
  EXPECT_GT(clk::ticks(), b);
}

class DeviceClock : public MachineTest {};

TEST_F(DeviceClock, OffsetIsStoredInTheMachineFolder) {
  int64_t target = int64_t(1700000000) * 1000;  // 2023-11-14
  ASSERT_TRUE(clk::set_device_time(target));
  int64_t now = clk::wall_ms();
  EXPECT_GE(now, target);
  EXPECT_LT(now, target + 5000);
  EXPECT_TRUE(std::filesystem::exists(root_ / ".machine" / "clock_offset"));
}
