// DovaClient.exe against the stand-in emulator fakeemu: which runs follow
// which exit codes under Startup, the back-ups into the flash folder, a
// second loader that finds DovaClientRunning held, the configuration insert
// before every pass, the shell's task bar, and the loader's refusals.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include "loader_fixture.h"
#include "platform/named.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "platform/gui.h"
#include <thread>
#include <mutex>

namespace {

using namespace loadertest;

class LoaderRun : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    install_program(prog_dir() / "DovaClient.exe", env("DOVACLIENT"));
    install_program(prog_dir() / "ZELCE5250.exe");
    zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250"));
    zeltest::write_text(state("ipaddr"), "127.0.0.2\n");
    install_radio();
  }
  int loader(const std::string& cmdline = "/kindler /NoKavadropper") {
    return run_device("\\Program Files\\Brevann\\ZELCE\\DovaClient.exe", cmdline, &output_);
  }
  // The exit codes of the emulator's runs, in order.
  std::vector<int> codes() {
    std::vector<int> out;
    for (auto& r : emulator_runs()) out.push_back(std::stoi(r.at(3)));
    return out;
  }
  std::string output_;
};

TEST_F(LoaderRun, ExitCodesUnderStartupDecideTheRuns) {
  struct Case {
    const char* script;
    int startup;
    std::vector<int> runs;
    bool flash_refreshed;  // the last run backed tnvt.cf up
  };
  const Case cases[] = {
      {"10 0 99", 1, {10, 0, 99}, true},   // ordinary ends restart; 99 stops
      {"10 0 99", 0, {10}, true},          // without Startup one run
      {"101", 1, {101}, false},            // the installer's signal: no back-up
      {"0 101", 1, {0, 101}, true},        // backed up after the first run only
      {"55 10 99", 1, {55, 10, 99}, true}, // 55 loads and starts again
      {"55 0", 0, {55, 0}, true},          // 55 starts again even without Startup
      {"99", 1, {99}, true},               // a start failure stops
      {"wait", 0, {101}, false},           // set below: DovaClientRestart ends it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " Startup=" + std::to_string(c.startup));
    std::error_code ec;
    fs::remove(state("fakeemu.log"), ec);
    script(c.script);
    zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250", "Startup=" + std::to_string(c.startup) + ";"));
    zeltest::write_text(prog_dir() / "tnvt.cf", "fresh=1;\r\n");
    zeltest::write_text(flash_dir() / "tnvt.cf", "stale=1;\r\n");
    std::thread setter;
    if (std::string(c.script) == "wait") {
      // The emulator waits in its menu until the installer's signal.
      // The emulator waits in its menu until the installer's signal; the
      // signal is repeated until the run has ended, since the emulator
      // clears a signal that came before it looked.
      setter = std::thread([this] {
        zeltest::eventually([this] {
          if (!emulator_runs().empty()) return true;
          plat::NamedEvent e = plat::NamedEvent::open("DovaClientRestart");
          if (e) e.set();
          return false;
        }, zeltest::patience(), std::chrono::milliseconds(25));
      });
    }
    EXPECT_EQ(loader(), 0) << output_;
    if (setter.joinable()) setter.join();
    EXPECT_EQ(codes(), c.runs);
    EXPECT_EQ(zeltest::read_text(flash_dir() / "tnvt.cf"), c.flash_refreshed ? "fresh=1;\r\n" : "stale=1;\r\n");
    for (auto& r : emulator_runs()) EXPECT_EQ(r.at(2), "held") << "DovaClientRunning while the emulator ran";
  }
}

TEST_F(LoaderRun, SecondLoaderRunsTheEmulatorOnceWhateverItsCode) {
  plat::NamedMutex first = plat::NamedMutex::create("DovaClientRunning");
  for (const char* code : {"55", "10", "0"}) {
    SCOPED_TRACE(code);
    std::error_code ec;
    fs::remove(state("fakeemu.log"), ec);
    script(std::string(code) + " 99");
    zeltest::write_text(prog_dir() / "tnvt.cf", "fresh=1;\r\n");
    zeltest::write_text(flash_dir() / "tnvt.cf", "stale=1;\r\n");
    EXPECT_EQ(loader(), 0) << output_;
    EXPECT_EQ(codes(), std::vector<int>{std::stoi(code)});
    EXPECT_EQ(zeltest::read_text(flash_dir() / "tnvt.cf"), "stale=1;\r\n") << "no back-up";
  }
}

TEST_F(LoaderRun, BackUpFollowsThinModeAndMissingFiles) {
  // tnvt.cf moved to tnvt.hld (thin mode), velmar.srv gone.
  zeltest::write_text(prog_dir() / "tnvt.hld", "thin=1;\r\n");
  zeltest::write_text(flash_dir() / "tnvt.cf", "old\r\n");
  zeltest::write_text(flash_dir() / "tnvt.hld", "old\r\n");
  zeltest::write_text(flash_dir() / "velmar.srv", "old\r\n");
  script("0");
  zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250", "Startup=0;"));
  EXPECT_EQ(loader(), 0);
  EXPECT_FALSE(fs::exists(flash_dir() / "tnvt.cf"));
  EXPECT_EQ(zeltest::read_text(flash_dir() / "tnvt.hld"), "thin=1;\r\n");
  EXPECT_FALSE(fs::exists(flash_dir() / "velmar.srv"));
}

TEST_F(LoaderRun, FlashPathFileNamesTheBackUpFolder) {
  struct Case {
    const char* flashpath;  // first line of flashpath.txt; null: no file
    fs::path expect;        // host folder that gets the back-up
  };
  const Case cases[] = {
      {"\\Storage Card\\Data", "Storage Card/Data"},
      {"\\Storage Card\\Data\\", "Storage Card/Data"},
      {"C:\\Elsewhere", "Program Files/Brevann/ZELCE/Install"},       // no device path: refused
      {"\\..\\..\\outside", "Program Files/Brevann/ZELCE/Install"},  // leaves the machine: refused
      {nullptr, "Program Files/Brevann/ZELCE/Install"},
  };
  zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250", "Startup=0;"));
  zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1,23,h;\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flashpath ? c.flashpath : "(none)");
    std::error_code ec;
    fs::remove_all(root_ / "Storage Card", ec);
    fs::remove_all(flash_dir(), ec);
    fs::create_directories(root_ / c.expect);
    if (c.flashpath) zeltest::write_text(prog_dir() / "flashpath.txt", std::string(c.flashpath) + "\r\n");
    else fs::remove(prog_dir() / "flashpath.txt", ec);
    script("0");
    EXPECT_EQ(loader(), 0);
    EXPECT_TRUE(fs::exists(root_ / c.expect / "velmar.srv"));
  }
}

TEST_F(LoaderRun, ConfigurationInsertBeforeEveryPass) {
  zeltest::write_text(flash_dir() / "CE_tnvt.txt", "ce_key=on;\r\nsecond line ignored\r\n");
  const std::string before = "host=a;\r\nbkspdel=on;\r\nce_key=off;\r\ntail=1;\r\n";
  zeltest::write_text(prog_dir() / "tnvt.cf", before);
  script("10 10 99");
  EXPECT_EQ(loader(), 0);
  EXPECT_EQ(codes(), (std::vector<int>{10, 10, 99}));
  EXPECT_EQ(zeltest::read_text(prog_dir() / "tnvt.cf"), "host=a;\r\nbkspdel=on;\r\nce_key=on;\r\ntail=1;\r\n");
}

TEST_F(LoaderRun, RefusesWhatItCannotStart) {
  struct Case {
    std::string corvala;  // empty: no corvala.txt
    bool program;         // ZELCE5250.exe installed
    std::string box;      // caption<TAB>text of the box shown
  };
  const Case cases[] = {
      {"", true, "\tFailed to determine emulation app"},
      {corvala("4250"), true, "\tFailed to determine emulation app"},
      {"Brevann\r\nDemo\r\n", true, "\tFailed to determine emulation app"},
      {corvala("5250"), false, "DovaClient Loader\t5250 executable not found! Please reload program files."},
      {corvala("SELVO"), true, "DovaClient Loader\tSELVO executable not found! Please reload program files."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    std::error_code ec;
    fs::remove(state("boxes.log"), ec);
    fs::remove(state("fakeemu.log"), ec);
    if (c.corvala.empty()) fs::remove(prog_dir() / "corvala.txt", ec);
    else zeltest::write_text(prog_dir() / "corvala.txt", c.corvala);
    if (c.program) install_program(prog_dir() / "ZELCE5250.exe");
    else fs::remove(prog_dir() / "ZELCE5250.exe", ec);
    script("0");
    EXPECT_EQ(loader(), 0);
    EXPECT_TRUE(emulator_runs().empty());
    auto b = boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].substr(0, b[0].rfind('\t')), c.box);
  }
}

TEST_F(LoaderRun, EachEmulationStartsItsProgram) {
  for (const char* line4 : {"SELVO", "3270", "5250"}) {
    SCOPED_TRACE(line4);
    const std::string program =
        std::string(line4) == "SELVO" ? "ZELCEVT.exe" : std::string("ZELCE") + line4 + ".exe";
    install_program(prog_dir() / program);
    std::error_code ec;
    fs::remove(state("fakeemu.log"), ec);
    zeltest::write_text(prog_dir() / "corvala.txt", corvala(line4, "Startup=0;"));
    script("0");
    EXPECT_EQ(loader(), 0);
    auto runs = emulator_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], program);
    EXPECT_EQ(runs[0][1], "") << "the emulator gets no command line";
  }
}

TEST_F(LoaderRun, SingleInstanceWindowEndsTheLoader) {
  plat::win::Hwnd h = plat::win::create_window({"LOADDOVACLIENT", "LoadDovaClient", 0},
                                               [](plat::win::Message&) -> int64_t { return 0; });
  ASSERT_NE(h, 0u);
  script("0");
  EXPECT_EQ(loader(), 0);
  EXPECT_TRUE(emulator_runs().empty());
  plat::win::destroy_window(h);
}

// The shell's windows as this test process registers them: what the loader
// asks of the task bar and the desktop, in order.
TEST_F(LoaderRun, HiddenTaskBarComesBackWithTheWorkArea) {
  std::mutex m;
  std::vector<std::string> events;
  auto logger = [&](const char* who) {
    return [&, who](plat::win::Message& msg) -> int64_t {
      std::lock_guard<std::mutex> g(m);
      if (msg.msg == plat::win::WM_ENABLE) events.push_back(std::string(who) + (msg.wparam ? " enabled" : " disabled"));
      if (msg.msg == plat::win::WM_SHOWWINDOW) events.push_back(std::string(who) + (msg.wparam ? " shown" : " hidden"));
      if (msg.msg == plat::win::WM_ACTIVATE) events.push_back(std::string(who) + " foreground");
      return 0;
    };
  };
  zeltest::write_text(state("screen"), "240x320\n");
  struct Case {
    plat::RECT bar;
    plat::RECT restored;
  };
  const Case cases[] = {
      {{0, 294, 240, 320}, {0, 0, 240, 294}},  // a task bar at the bottom
      {{0, 0, 240, 26}, {0, 26, 240, 320}},    // a task bar at the top
  };
  for (const Case& c : cases) {
    events.clear();
    auto bar = plat::win::create_window({"HHTaskBar", "", 0}, logger("bar"));
    auto desk = plat::win::create_window({"DesktopExplorerWindow", "Desktop", 0}, logger("desktop"));
    plat::win::set_window_rect(bar, c.bar);
    plat::shell::set_work_area(plat::RECT{1, 1, 100, 100});
    zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250", "Startup=0;\r\nHideTaskBar=1;"));
    script("0");
    EXPECT_EQ(loader(), 0);
    plat::gui::run_sync([] {});  // the messages have been handled
    {
      std::lock_guard<std::mutex> g(m);
      EXPECT_EQ(events, (std::vector<std::string>{"bar disabled", "bar hidden", "bar enabled", "bar shown",
                                                  "desktop foreground"}));
    }
    plat::RECT a = plat::shell::work_area();
    EXPECT_EQ((std::vector<int>{a.left, a.top, a.right, a.bottom}),
              (std::vector<int>{c.restored.left, c.restored.top, c.restored.right, c.restored.bottom}));
    plat::win::destroy_window(bar);
    plat::win::destroy_window(desk);
  }
}

TEST_F(LoaderRun, IpWaitOnlyWhenTheInstallerStartedIt) {
  zeltest::write_text(state("ipaddr"), "127.0.0.1\n");  // no valid own address
  zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250", "Startup=0;"));
  answer("Configuration Error", "Dova Client was unable to detect a valid IP address. Continue...", "NO");
  struct Case {
    const char* cmdline;
    size_t runs;
    bool asked;
  };
  const Case cases[] = {
      {"/NoKavadropper", 1, false},          // no over-the-air run, no IP wait
      {"/kindler /NoKavadropper", 0, true},  // 20 s without an address, declined
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmdline);
    std::error_code ec;
    fs::remove(state("fakeemu.log"), ec);
    fs::remove(state("boxes.log"), ec);
    script("0");
    EXPECT_EQ(loader(c.cmdline), 0);
    EXPECT_EQ(emulator_runs().size(), c.runs);
    bool asked = false;
    for (auto& b : boxes()) asked = asked || b.find("Configuration Error") == 0;
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
