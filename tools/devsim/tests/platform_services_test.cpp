// The platform services under devsim, in-process: the process log (its
// fields, device paths, start folders, process groups, ends logged for
// adopted programs), files held in use, and the shell's screen, work area
// and reboot request.
#include <gtest/gtest.h>
#include <unistd.h>

#include "devsim_fixture.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/wintypes.h"

namespace {

using namespace devsimtest;

// A device path is the host path with the machine's root taken off and its slashes turned round.
// The root itself becomes a single backslash, and "." and ".." are resolved first, so
// Windows/../y.exe gives \y.exe. A path outside the root, even a sibling folder of it, stays in
// host form.
TEST_F(DevsimTest, DevicePathsOfHostPaths) {
  struct Case {
    fs::path host;
    std::string device;
  };
  const Case cases[] = {
      {root_, "\\"},
      {root_ / "Windows" / "Startup" / "kindler.exe", "\\Windows\\Startup\\kindler.exe"},
      {root_ / "Windows" / "." / "x.exe", "\\Windows\\x.exe"},
      {root_ / "Windows" / ".." / "y.exe", "\\y.exe"},
      {"/usr/bin/true", "/usr/bin/true"},
      {root_.parent_path() / "other", (root_.parent_path() / "other").string()},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::device_path_of(c.host), c.device) << c.host;
}

TEST_F(DevsimTest, ProcessLogLines) {
  install(root_ / "Program Files/x/emu.exe");
  script("5 6");
  std::error_code ec;
  plat::StartOptions opts;
  opts.start_folder = root_ / "Windows";
  // Group 0 asks for a new process group led by the program, so its group id must equal its own
  // pid.
  opts.group = 0;
  // The tab inside the arguments must come back as a blank, "a b c", with the line still splitting
  // into the time and six fields.
  auto p = plat::Process::start(root_ / "Program Files/x/emu.exe", "a\tb c", ec, opts);
  ASSERT_TRUE(p);
  EXPECT_EQ(::getpgid(p->pid()), p->pid()) << "leads a new group";
  // The log is read only after this wait, because the end line is one of the two lines counted
  // next.
  EXPECT_EQ(p->wait(), 5);
  auto lines = log_lines("processes.log");
  ASSERT_EQ(lines.size(), 2u);
  const std::string pid = std::to_string(p->pid()), me = std::to_string(::getpid());
  // The first field is the time, which differs on each run, so the comparison starts at the
  // second; only the time's length is checked, 10 for the date, 1 blank and 12 for the clock.
  EXPECT_EQ(std::vector<std::string>(lines[0].begin() + 1, lines[0].end()),
            (std::vector<std::string>{"start", pid, me, "\\Program Files\\x\\emu.exe", "a b c", "\\Windows"}));
  // An end line has the exit code where the start line has the arguments.
  EXPECT_EQ(std::vector<std::string>(lines[1].begin() + 1, lines[1].end()),
            (std::vector<std::string>{"exit", pid, me, "\\Program Files\\x\\emu.exe", "5", "\\Windows"}));
  EXPECT_EQ(lines[0][0].size(), 23u) << "YYYY-MM-DD HH:MM:SS.mmm";

  // An end reaped by someone else is logged from the program's start line.
  plat::log_process_exit(p->pid(), 9);
  // No start line exists for this pid, so its end is logged with starter 0 and an empty program.
  plat::log_process_exit(999999, 1);
  lines = log_lines("processes.log");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines[2].begin() + 1, lines[2].end()),
            (std::vector<std::string>{"exit", pid, me, "\\Program Files\\x\\emu.exe", "9", "\\Windows"}));
  // The last field is left out of this comparison, so the test does not fix its value.
  EXPECT_EQ(std::vector<std::string>(lines[3].begin() + 1, lines[3].end() - 1),
            (std::vector<std::string>{"exit", "999999", "0", "", "1"}));
}

TEST_F(DevsimTest, ProgramOfAnotherMachineIsLoggedInThatMachine) {
  // The desktop starting the installer of the device in its cradle: the
  // device's ZELCE_ROOT, the device's process log with the device's paths,
  // its output in the device's console log, no input.
  const fs::path device = root_ / "cradle";
  const fs::path program = device / "Windows" / "Startup" / "kindler.exe";
  fs::create_directories(program.parent_path());
  fs::create_directories(device / ".machine");
  // The script writes to both output streams, so the console log must collect both in order. Its
  // read fails at once when there is no input, which prints the last line, and exit code 3 has to
  // reach wait.
  zeltest::write_text(program, "#!/bin/sh\necho \"$ZELCE_ROOT $1\"\necho diagnostic >&2\nread x || echo no input\nexit 3\n");
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
  // Counted before the start, so that the last check can show that the starter's own log did not
  // grow.
  const size_t own_lines = log_lines("processes.log").size();
  std::error_code ec;
  plat::StartOptions opts;
  opts.start_folder = program.parent_path();
  opts.machine = device;
  opts.output = device / ".machine" / "console.log";
  opts.no_input = true;
  auto p = plat::Process::start(program, "/install", ec, opts);
  ASSERT_TRUE(p) << ec.message();
  EXPECT_EQ(p->wait(), 3);
  // The program sees its machine's root in canonical form, so the expected text resolves any
  // symbolic link in the test folder's path.
  EXPECT_EQ(zeltest::read_text(device / ".machine" / "console.log"),
            fs::canonical(device).string() + " /install\ndiagnostic\nno input\n");
  auto lines = machinelogs::log_lines(device / ".machine" / "processes.log");
  ASSERT_EQ(lines.size(), 2u);
  const std::string pid = std::to_string(p->pid()), me = std::to_string(::getpid());
  EXPECT_EQ(std::vector<std::string>(lines[0].begin() + 1, lines[0].end()),
            (std::vector<std::string>{"start", pid, me, "\\Windows\\Startup\\kindler.exe", "/install",
                                      "\\Windows\\Startup"}));
  EXPECT_EQ(std::vector<std::string>(lines[1].begin() + 1, lines[1].end()),
            (std::vector<std::string>{"exit", pid, me, "\\Windows\\Startup\\kindler.exe", "3",
                                      "\\Windows\\Startup"}));
  EXPECT_EQ(log_lines("processes.log").size(), own_lines) << "nothing in the starter's own machine's log";
}

TEST_F(DevsimTest, HoldsLapseAndClear) {
  const fs::path f = root_ / "a.txt";
  zeltest::write_text(f, "x");
  EXPECT_FALSE(plat::file_in_use(f));
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Holds end at an absolute time in milliseconds since 1970: 5 s and 250000000 ns make 5250.
  const int64_t now = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;

  fs::path past = plat::place_hold(f, now - 1);
  EXPECT_FALSE(plat::file_in_use(f)) << "a hold whose time has run out";
  EXPECT_FALSE(plat::hold_stands(past));

  // The other spelling must reduce to a.txt; the refused removal below shows that this hold covers
  // the same file.
  fs::path h = plat::place_hold(root_ / "A.TXT/../a.txt", now + 60000);
  ASSERT_FALSE(h.empty());
  EXPECT_TRUE(plat::hold_stands(h));
  EXPECT_FALSE(plat::file_in_use(root_ / "b.txt"));
  std::error_code ec;
  EXPECT_FALSE(plat::remove_file(f, ec));
  plat::release_hold(h);
  EXPECT_FALSE(plat::file_in_use(f));

  // The returned path is dropped on purpose: clear_holds must end a hold that nobody releases by
  // name.
  plat::place_hold(f, now + 60000);
  plat::clear_holds();
  EXPECT_FALSE(plat::file_in_use(f)) << "a boot frees every file";
  EXPECT_TRUE(plat::remove_file(f, ec));
  EXPECT_FALSE(plat::remove_file(f, ec)) << "gone";
  EXPECT_FALSE(plat::remove_file(root_ / "Windows", ec)) << "never a folder";
}

TEST_F(DevsimTest, ScreenAndWorkArea) {
  int w = 0, h = 0;
  plat::shell::screen_size(w, h);
  EXPECT_EQ(w, 240);
  EXPECT_EQ(h, 320);
  plat::RECT a = plat::shell::work_area();
  EXPECT_EQ((std::vector<int>{a.left, a.top, a.right, a.bottom}), (std::vector<int>{0, 0, 240, 320}));
  struct Case {
    plat::RECT r;
    bool ok;
  };
  // Right and bottom are exclusive, so 240 and 320 still fit the screen. The refused ones are one
  // pixel too wide, one pixel above the top, and empty because left equals right.
  const Case cases[] = {
      {{0, 0, 240, 294}, true}, {{0, 26, 240, 320}, true}, {{0, 0, 241, 320}, false},
      {{0, -1, 240, 320}, false}, {{10, 10, 10, 20}, false},
  };
  for (const Case& c : cases) {
    // Starting from the full screen each time shows that a refused area leaves the stored one
    // unchanged, rather than keeping the previous case's.
    plat::shell::set_work_area({0, 0, 240, 320});
    EXPECT_EQ(plat::shell::set_work_area(c.r), c.ok);
    plat::RECT got = plat::shell::work_area();
    plat::RECT want = c.ok ? c.r : plat::RECT{0, 0, 240, 320};
    EXPECT_EQ((std::vector<int>{got.left, got.top, got.right, got.bottom}),
              (std::vector<int>{want.left, want.top, want.right, want.bottom}));
  }
  // The new size must be seen by the next call in the same process.
  zeltest::write_text(state("screen"), "480x640\n");
  plat::shell::screen_size(w, h);
  EXPECT_EQ(w, 480);
  EXPECT_EQ(h, 640);
  // A stored area off the new screen's... still inside it: kept; garbage: the whole screen.
  zeltest::write_text(state("workarea"), "garbage\n");
  // The fallback uses the present screen size, 480 by 640, not the 240 by 320 the test began with.
  a = plat::shell::work_area();
  EXPECT_EQ((std::vector<int>{a.left, a.top, a.right, a.bottom}), (std::vector<int>{0, 0, 480, 640}));
}

}  // namespace
