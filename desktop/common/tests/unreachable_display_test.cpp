// A desktop program started with a display named that nobody answers on
// (DISPLAY=:N with no X server, a WAYLAND_DISPLAY without its compositor)
// and QT_QPA_PLATFORM unset is refused as a program with no display at all
// is: it names the display it could not reach and the ways out, ends with
// exit code 2, and starts nothing (no thread, no window, no desktop made in
// the user's home). Qt left to itself ends such a program with an abort.
//
// Each run is the staged program in an empty network namespace of its own,
// under strace (program_run.h): there no X server of this computer can be
// reached over an abstract socket, and the test picks a display number that
// has no socket in /tmp/.X11-unix, so that nothing answers on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"

namespace fs = std::filesystem;
using desktest::Entries;
using desktest::Joined;

namespace {

// A display number with no X socket on this computer.
std::string FreeDisplay() {
  for (int n = 97; n < 1000; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
  return ":999";
}

class UnreachableDisplayTest : public desktest::TracedProgramTest {};

TEST_F(UnreachableDisplayTest, IsRefusedAsNoDisplayAndNamed) {
  const std::string x = FreeDisplay();
  const fs::path runtime = dir_ / "runtime";  // a compositor's folder, without its socket
  fs::create_directories(runtime);
  const std::string x_unreachable = "DISPLAY names " + x + ", which cannot be reached";
  const std::string wayland_unreachable =
      "WAYLAND_DISPLAY names wayland-9, which cannot be reached: " + (runtime / "wayland-9").string() + ": ";
  struct Case {
    std::string program;
    std::vector<std::string> args, env;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"lurvin", {}, {"DISPLAY=" + x}, {"lurvin: there is no display to show its windows on (" + x_unreachable}},
      {"corvala",
       {"/nologo"},
       {"DISPLAY=" + x, "WAYLAND_DISPLAY=wayland-9", "XDG_RUNTIME_DIR=" + runtime.string()},
       {"corvala: there is no display to show its windows on (" + wayland_unreachable, "; " + x_unreachable}},
      {"ctlhost",
       {"servers"},
       {"WAYLAND_DISPLAY=wayland-9", "XDG_RUNTIME_DIR=" + runtime.string()},
       {"ctlhost: there is no display to show its windows on (" + wayland_unreachable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " with " + Joined(c.env));
    std::error_code ec;
    for (const char* sub : {"home", "work"}) {
      fs::remove_all(dir_ / sub, ec);
      fs::create_directories(dir_ / sub);
    }
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (dir_ / "home").string(),
                                    "ASAN_OPTIONS=detect_leaks=0"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    const desktest::Outcome o =
        desktest::RunTraced(desktest::DesktopDir() / c.program, c.args, env, dir_ / "work", dir_ / "out");
    EXPECT_EQ(o.code, 2) << "stdout:\n" << o.out << "stderr:\n" << o.err;
    for (const std::string& t : c.says) EXPECT_NE(o.err.find(t), std::string::npos) << "no \"" << t << "\" in:\n" << o.err;
    EXPECT_NE(o.err.find("or set QT_QPA_PLATFORM=offscreen to run it without showing any window"), std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("could not connect to display"), std::string::npos) << o.err;
    // Asking the display is all it did: a connection tried, nothing started.
    for (const std::string& line : o.trace)
      EXPECT_TRUE(line.find("clone") == std::string::npos && line.find("fork") == std::string::npos &&
                  line.find("execve") == std::string::npos)
          << "started more than its check of the display:\n" << Joined(o.trace);
    EXPECT_TRUE(Entries(dir_ / "home").empty()) << "made in the home: " << Joined(Entries(dir_ / "home"));
    EXPECT_TRUE(Entries(dir_ / "work").empty()) << "made where it ran: " << Joined(Entries(dir_ / "work"));
  }
}

}  // namespace
