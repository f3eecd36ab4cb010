// The wake-up reaching real emulators: two simulated hand-helds, each its own
// machine folder with ZELCE5250.exe on its own loopback address, end with
// exit code 55 (the loader's "run the load") after one WakeGroupTerminals,
// and again after the scheduler, its group due a minute ahead on the
// desktop's fast clock, wakes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "device_fixture.h"
#include "loopback_port.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "scheduler.h"

using namespace sancor;
using zeltest::loop_addr;
namespace fs = std::filesystem;

namespace {


class WakeEmulators : public zeltest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    desktop_ = root_;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    for (int i = 0; i < 2; ++i) {
      devices_[i] = root_ / ("device" + std::to_string(i));
      plat::set_machine_root(devices_[i]);
      root_ = plat::machine_root();
      devices_[i] = root_;
      install_device();
      if (IsSkipped() || HasFatalFailure()) break;
      zeltest::write_text(prog_dir() / "corvala.txt", "Brevann\r\nTestModel\r\nTestRadio\r\n5250\r\nStartup=1;\r\n");
      zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1,1800,local;\r\n");
      zeltest::write_text(plat::machine_state_dir() / "ipaddr", loop_addr(11 + i) + "\n");
    }
    plat::set_machine_root(desktop_);
    root_ = desktop_;
  }
  void TearDown() override {
    plat::clock::set_scale(1.0);
    plat::set_machine_root(desktop_);
    root_ = desktop_;
    DeviceTest::TearDown();
  }
  // Starts both emulators and waits until each shows its main menu.
  void StartBoth() {
    for (int i = 0; i < 2; ++i) {
      ::setenv("ZELCE_ROOT", devices_[i].c_str(), 1);
      apps_[i] = std::make_unique<zeltest::ToolRun>(
          (fs::path(zeltest::env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(), std::vector<std::string>{});
    }
    ::setenv("ZELCE_ROOT", desktop_.c_str(), 1);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(WaitScreen(devices_[i], "M = Menu")) << "device " << i;
  }
  bool WaitScreen(const fs::path& machine, const std::string& text) {
    return zeltest::eventually(
        [&] {
          zeltest::ToolRun run(zeltest::env("ZEL_DEVCTL"), {"--machine", machine.string(), "screen"});
          std::string screen;
          while (auto l = run.line()) screen += *l + "\n";
          run.wait();
          return screen.find(text) != std::string::npos;
        },
        zeltest::patience(), std::chrono::milliseconds(200));
  }
  std::unique_ptr<CGroup> Group() {
    auto g = std::make_unique<CGroup>("Dock");
    g->IsActive = true;
    for (int i = 0; i < 2; ++i) {
      auto t = std::make_unique<CTerminal>();
      t->address = *ParseDotted(loop_addr(11 + i));
      g->Adopt(std::move(t));
    }
    return g;
  }

  fs::path desktop_, devices_[2];
  std::unique_ptr<zeltest::ToolRun> apps_[2];
};

TEST_F(WakeEmulators, OneWakeUpRoundEndsBothWithTheLoadExitCode) {
  StartBoth();
  if (HasFatalFailure()) return;
  auto g = Group();
  EXPECT_EQ(WakeGroupTerminals(*g), 2);
  for (auto& app : apps_) EXPECT_EQ(app->wait().value_or(-1), 55);
}

TEST_F(WakeEmulators, TheSchedulerWakesThemWhenTheirGroupIsDue) {
  StartBoth();
  if (HasFatalFailure()) return;
  CGroupList list;
  list.Change([&](auto& groups) {
    auto g = Group();
    g->scheduleOn = true;
    g->scheduleHour = 6;
    g->scheduleMinute = 0;
    g->scheduleAmPm = 1;
    groups.push_back(std::move(g));
    return 0;
  });
  // The desktop clock at 05:59:10 PM, ten times as fast: due in 5 s.
  ASSERT_TRUE(plat::clock::set_device_time(int64_t(1772474350) * 1000));
  ASSERT_EQ(LocalMinuteOfDay(plat::clock::wall_ms()), 1079);
  plat::clock::set_scale(10);
  plat::Event stop(true, false);
  CSchedulerThread sched(list, [] { return true; });
  ASSERT_TRUE(sched.Start(stop));
  for (auto& app : apps_) EXPECT_EQ(app->wait().value_or(-1), 55);
  stop.set();
  sched.Join();
  EXPECT_EQ(sched.WakeRounds(), 1);
}

}  // namespace
