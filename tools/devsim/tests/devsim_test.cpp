// devsim's boot, reboot, run and hold against programs of a machine (the
// stand-in fakeemu, and the installer for a program that leaves a child
// behind): start order and process group, ends adopted and logged, reboot
// and its boot count, the time limit and SIGTERM, the shell windows, and
// files held in use until a reboot.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "devsim_fixture.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "platform/wintypes.h"

namespace {

using namespace devsimtest;

// The process group of a running process (field 5 of its stat line).
pid_t group_of(const std::string& pid) {
  std::string stat = zeltest::read_text("/proc/" + pid + "/stat");
  // The name in field 2 stands in parentheses and may itself hold blanks or ")", so the split
  // starts after the last ")" and not at the first blank.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // What follows ") " begins with the state, so "12 (a b) S 1 12 ..." splits into S, 1, 12 and the
  // group is f[2].
  auto f = split(stat.substr(close + 2), ' ');
  return f.size() > 2 ? pid_t(std::stoi(f[2])) : -1;
}

TEST_F(DevsimTest, BootStartsTheStartupProgramsInOneGroupAndRebootStartsThemAgain) {
  install(root_ / "Windows/Startup/B.exe");
  install(root_ / "Windows/Startup/a.exe");
  install(root_ / "Windows/Startup/D.EXE");
  zeltest::write_text(root_ / "Windows/Startup/notes.txt", "not a program\n");
  // One word for each of the three programs of the first boot. After the reboot the script is used
  // up, which fakeemu takes as "wait", so the second round keeps running too.
  script("wait wait wait");
  auto boot = devsim({"boot", "--for", "90"});
  ASSERT_TRUE(expect_line(*boot, "boot 1"));
  // The suffix has to match D.EXE as well, so the count of 3 relies on name_equal ignoring case.
  ASSERT_TRUE(wait_records("start", ".exe", 3));
  auto starts = log_lines("processes.log");
  ASSERT_EQ(starts.size(), 3u);
  std::vector<std::string> order;
  for (auto& f : starts) order.push_back(f[4]);
  // The order ignores case: a plain byte comparison would put B.exe and D.EXE before a.exe.
  EXPECT_EQ(order, (std::vector<std::string>{"\\Windows\\Startup\\a.exe", "\\Windows\\Startup\\B.exe",
                                             "\\Windows\\Startup\\D.EXE"}));
  for (auto& f : starts) {
    EXPECT_EQ(f[5], "") << "no command line";
    EXPECT_EQ(f[6], "\\") << "started in the machine's root";
    // Field 2 of a start record is the program's pid, and a group carries the pid of its leader.
    // The programs must still be running here, since the group is read from /proc; their "wait"
    // sees to that.
    EXPECT_EQ(group_of(f[2]), pid_t(std::stoi(starts[0][2]))) << "one group, led by the first";
  }

  EXPECT_EQ(devsim_done({"reboot"}), "reboot requested\n");
  ASSERT_TRUE(expect_line(*boot, "boot 2"));
  EXPECT_EQ(plat::shell::boot_count(), 2);
  std::vector<std::string> ends;
  for (auto& f : log_lines("processes.log"))
    if (f[1] == "exit") ends.push_back(f[5]);
  // 143 is 128 + 15, the usual code for a process ended by SIGTERM.
  EXPECT_EQ(ends, (std::vector<std::string>{"143", "143", "143"})) << "ended by the reboot";
  // The second a.exe must be on record before the SIGTERM below; otherwise the boot could stop
  // before starting it and the count of two ends would fail.
  ASSERT_TRUE(wait_records("start", "a.exe", 2));

  ::kill(boot->pid(), SIGTERM);
  EXPECT_TRUE(expect_line(*boot, "stopped"));
  EXPECT_EQ(boot->wait(), 0);
  EXPECT_EQ(records("exit", "a.exe").size(), 2u) << "SIGTERM ends what the boot started";
}

TEST_F(DevsimTest, BootAdoptsChildrenAndEndsWithTheLast) {
  // The installer in the start-up folder starts the loader (here fakeemu)
  // and ends before it: devsim adopts the loader and logs its end.
  install(root_ / "Windows/Startup/kindler.exe", env("KINDLER"));
  install(root_ / "Program Files/Brevann/ZELCE/DovaClient.exe");
  zeltest::write_text(root_ / "Program Files/Brevann/ZELCE/u_msgs.txt", "LANG english\r\n");
  // The loader takes this word and ends at once with code 7. A "wait" would keep the boot below
  // running, as it is given no time limit.
  script("7");
  int rc = -1;
  std::string out = devsim_done({"boot"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("all programs ended"), std::string::npos) << out;
  auto kindler = records("start", "kindler.exe");
  auto loader_start = records("start", "DovaClient.exe");
  auto loader_exit = records("exit", "DovaClient.exe");
  ASSERT_EQ(kindler.size(), 1u);
  ASSERT_EQ(loader_start.size(), 1u);
  ASSERT_EQ(loader_exit.size(), 1u);
  EXPECT_EQ(loader_start[0][5], "/kindler");
  EXPECT_EQ(loader_start[0][3], kindler[0][2]) << "started by the installer";
  // Field 3 is the parent's pid. The installer is gone by the time the loader ends, yet the exit
  // record must still name it and not the process that adopted the loader.
  EXPECT_EQ(loader_exit[0][3], kindler[0][2]) << "its end keeps its parent";
  EXPECT_EQ(loader_exit[0][5], "7");
  EXPECT_EQ(loader_exit[0][6], loader_start[0][6]);
}

TEST_F(DevsimTest, TimeLimitAndEmptyStartupFolder) {
  int rc = -1;
  std::string out = devsim_done({"boot"}, &rc);
  // rfind with position 0 matches only at the very start, so "boot 1" has to be the first line.
  EXPECT_EQ(out.rfind("boot 1\n", 0), 0u) << out;
  EXPECT_NE(out.find("\nall programs ended\n"), std::string::npos) << out;
  EXPECT_EQ(rc, 0);
  install(root_ / "Windows/Startup/a.exe");
  script("wait");
  out = devsim_done({"boot", "--for", "1"}, &rc);
  // This is a new devsim process, so the count must have been kept with the machine between the
  // two boots.
  EXPECT_EQ(out.rfind("boot 2\n", 0), 0u) << out;
  EXPECT_NE(out.find("\ntime is up\n"), std::string::npos) << out;
  auto ends = records("exit", "a.exe");
  ASSERT_EQ(ends.size(), 1u);
  // The time limit ends a waiting program with the same code as a reboot does, 128 + 15.
  EXPECT_EQ(ends[0][5], "143");
}

TEST_F(DevsimTest, ShellWindowsObeyAndLog) {
  install(root_ / "Windows/Startup/a.exe");
  script("wait");
  // Written before the boot so that the shell windows take their sizes from it. On a screen 200
  // high the task bar fills rows 174 to 200, 26 in all, which leaves a work area of 0 0 100 174.
  zeltest::write_text(state("screen"), "100x200\n");
  auto boot = devsim({"boot", "--for", "90"});
  ASSERT_TRUE(expect_line(*boot, "boot 1"));
  // Reading this line here also takes it out of the stream, so that `seen` below starts with the
  // task bar's first change.
  ASSERT_TRUE(expect_line(*boot, "DesktopExplorerWindow\twork area 0 0 100 174"));
  plat::win::Hwnd bar = plat::win::find_window(std::string_view("HHTaskBar"), std::nullopt);
  plat::win::Hwnd desk = plat::win::find_window(std::string_view("DesktopExplorerWindow"), std::nullopt);
  ASSERT_NE(bar, 0u);
  ASSERT_NE(desk, 0u);
  plat::RECT r = plat::win::window_info(bar)->rect;
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 174, 100, 200}));
  plat::RECT a = plat::shell::work_area();
  EXPECT_EQ((std::vector<int>{a.left, a.top, a.right, a.bottom}), (std::vector<int>{0, 0, 100, 174}));

  EXPECT_TRUE(plat::win::enable_window(bar, false));
  EXPECT_TRUE(plat::win::show_window(bar, false));
  EXPECT_TRUE(plat::win::show_window(bar, true));
  EXPECT_TRUE(plat::win::enable_window(bar, true));
  EXPECT_TRUE(plat::win::set_foreground_window(desk));
  EXPECT_TRUE(plat::shell::set_work_area(plat::RECT{0, 0, 100, 200}));
  std::string seen;
  // expect_line collects each line it passes, including the one it looks for, so `seen` ends up
  // with the complete output of the six calls above in their order.
  EXPECT_TRUE(expect_line(*boot, "DesktopExplorerWindow\twork area 0 0 100 200", &seen));
  EXPECT_EQ(seen,
            "HHTaskBar\tdisabled\nHHTaskBar\thidden\nHHTaskBar\tshown\nHHTaskBar\tenabled\n"
            "DesktopExplorerWindow\tforeground\nDesktopExplorerWindow\twork area 0 0 100 200\n");
  // The log holds the window lines only, without "boot 1", and starts with the work area line that
  // was read before `seen` began.
  EXPECT_EQ(zeltest::read_text(state("shell.log")),
            "DesktopExplorerWindow\twork area 0 0 100 174\n" + seen);

  int rc = 0;
  // The first boot is still running at this point, which is why it is stopped only after this
  // check.
  devsim_done({"boot"}, &rc);
  EXPECT_EQ(rc, 1) << "one boot per machine";
  ::kill(boot->pid(), SIGTERM);
  EXPECT_EQ(boot->wait(), 0);
}

TEST_F(DevsimTest, RebootWithoutABoot) {
  int rc = 0;
  devsim_done({"reboot"}, &rc);
  EXPECT_EQ(rc, 1);
  // The call behind the command must refuse as well when made directly from another process, here
  // the test itself.
  EXPECT_FALSE(plat::shell::request_reboot());
}

TEST_F(DevsimTest, RunStartsOneProgramAsTheDesktopWould) {
  install(root_ / "Program Files/Brevann/ZELCE/ZELCE5250.exe");
  script("7");
  int rc = -1;
  // With no boot running there is no desktop window to ask, so cmd_run starts the program itself
  // and passes its exit code on. The path is typed in other case than on disk; the record below
  // must show the names as they are on disk.
  EXPECT_EQ(devsim_done({"run", "\\program files\\brevann\\zelce\\ZELCE5250.exe", "/one", "two"}, &rc), "exit 7\n");
  EXPECT_EQ(rc, 7);
  auto start = records("start", "ZELCE5250.exe");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0][4], "\\Program Files\\Brevann\\ZELCE\\ZELCE5250.exe");
  EXPECT_EQ(start[0][5], "/one two");
  EXPECT_EQ(start[0][6], "\\");
  ASSERT_EQ(records("exit", "ZELCE5250.exe").size(), 1u);
  EXPECT_EQ(records("exit", "ZELCE5250.exe")[0][5], "7");

  devsim_done({"run", "\\Program Files\\nothing.exe"}, &rc);
  EXPECT_EQ(rc, 127);
  // A path with a drive letter names no file of the device, and cmd_run answers it with the same
  // 127 as a missing program.
  devsim_done({"run", "C:\\outside.exe"}, &rc);
  EXPECT_EQ(rc, 127);
}

TEST_F(DevsimTest, RunOnABootedMachineIsAProgramOfTheBoot) {
  install(root_ / "Windows/Startup/a.exe");
  install(root_ / "Program Files/x/emu.exe");
  // a.exe takes the first "wait", the first run takes the 4 and the second run the last "wait".
  // The order holds only because each program is started after the one before has taken its word.
  script("wait 4 wait");
  auto boot = devsim({"boot", "--for", "90"});
  ASSERT_TRUE(expect_line(*boot, "boot 1"));
  ASSERT_TRUE(wait_records("start", "a.exe", 1));
  // The start program takes its word of the script (a start record comes
  // before that); the next run then takes the 4.
  ASSERT_TRUE(zeltest::eventually([&] { return script_left() == "4 wait"; })) << script_left();
  // A program that ends by itself: its code comes back.
  EXPECT_EQ(devsim_done({"run", "\\Program Files\\x\\emu.exe", "one"}), "exit 4\n");
  // One that waits: the reboot ends it with the boot's programs.
  auto run = devsim({"run", "\\Program Files\\x\\emu.exe", "two"});
  // The count covers both runs of emu.exe, so the second is known to be started before the reboot
  // is asked for.
  ASSERT_TRUE(wait_records("start", "emu.exe", 2));
  EXPECT_EQ(devsim_done({"reboot"}), "reboot requested\n");
  // The waiting devsim is not part of the boot and outlives the reboot; it finds the code in the
  // exit record that carries its program's pid.
  EXPECT_EQ(run->line(), "exit 143");
  ASSERT_TRUE(expect_line(*boot, "boot 2"));
  for (auto& f : records("start", "emu.exe")) {
    // Had cmd_run started the program itself, the parent here would be the pid of that devsim and
    // not of the boot.
    EXPECT_EQ(f[3], std::to_string(boot->pid())) << "started by the boot";
    EXPECT_EQ(f[6], "\\");
  }
  ::kill(boot->pid(), SIGTERM);
  EXPECT_EQ(boot->wait(), 0);
}

TEST_F(DevsimTest, HeldFileRefusesReplaceUntilTheReboot) {
  const fs::path target = root_ / "Program Files/Brevann/ZELCE/ZELCE5250.exe";
  const fs::path other = root_ / "Program Files/Brevann/ZELCE/other.txt";
  zeltest::write_text(target, "running\n");
  zeltest::write_text(other, "free\n");
  zeltest::write_text(root_ / "new.txt", "new\n");
  install(root_ / "Windows/Startup/a.exe");
  script("wait wait");
  auto boot = devsim({"boot", "--for", "90"});
  ASSERT_TRUE(expect_line(*boot, "boot 1"));
  // The case differs from the name on disk on purpose: the hold must still apply to `target`.
  auto hold = devsim({"hold", "\\Program Files\\Brevann\\ZELCE\\zelce5250.EXE", "60"});
  ASSERT_EQ(hold->line(), "held");
  EXPECT_TRUE(plat::file_in_use(target));

  std::error_code ec;
  // Cleared first, so that the sharing violation checked below can only come from this copy.
  plat::SetLastError(0);
  EXPECT_FALSE(plat::copy_file(root_ / "new.txt", target, ec));
  EXPECT_EQ(ec, std::errc::text_file_busy);
  EXPECT_EQ(plat::GetLastError(), plat::DWORD(plat::ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(plat::replace_file(target, "x", ec));
  EXPECT_FALSE(plat::remove_file(target, ec));
  EXPECT_EQ(ec, std::errc::text_file_busy);
  // open_file has no error_code argument; it reports the refusal by a null result and errno, which
  // is read straight after.
  EXPECT_EQ(plat::open_file(target, "w"), nullptr);
  EXPECT_EQ(errno, ETXTBSY);
  EXPECT_EQ(zeltest::read_text(target), "running\n");
  EXPECT_TRUE(plat::copy_file(root_ / "new.txt", other, ec)) << "another file is free";

  EXPECT_EQ(devsim_done({"reboot"}), "reboot requested\n");
  ASSERT_TRUE(expect_line(*boot, "boot 2"));
  // The hold was asked for 60 seconds, so an end right after "boot 2" comes from the boot clearing
  // its record, which cmd_hold looks for ten times a second.
  EXPECT_EQ(hold->line(), "released");
  EXPECT_EQ(hold->wait(), 0);
  EXPECT_TRUE(plat::copy_file(root_ / "new.txt", target, ec)) << ec.message();
  ::kill(boot->pid(), SIGTERM);
  EXPECT_EQ(boot->wait(), 0);
}

TEST_F(DevsimTest, HoldLapsesByItself) {
  const fs::path target = root_ / "held.txt";
  zeltest::write_text(target, "x\n");
  // One second is all a busy machine may give between "held" and a look
  // at the file, so this test only checks the end; that a standing hold
  // keeps the file in use is checked above with a long one.
  auto hold = devsim({"hold", "\\held.txt", "1"});
  ASSERT_EQ(hold->line(), "held");
  EXPECT_EQ(hold->line(), "released");
  EXPECT_EQ(hold->wait(), 0);
  // No wait is needed here: cmd_hold releases the hold before it prints "released".
  EXPECT_FALSE(plat::file_in_use(target));
}

}  // namespace
