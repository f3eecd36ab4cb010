// A desktop program refuses to start when it cannot do anything useful, and
// says why, before it opens anything:
//   - with no display to show its windows on (no QT_QPA_PLATFORM, DISPLAY or
//     WAYLAND_DISPLAY, as in a console or an ssh login; or a display named
//     that nobody answers on, where Qt would end the program with an abort)
//     it says what is missing, names the display it could not reach, gives
//     the two ways out, and ends with exit code 2; --help and
//     --version still answer; a run that shows no window (the management
//     server started for its bus clients) needs no display, and a Qt
//     platform named in QT_QPA_PLATFORM still runs the program;
//   - the ping tool without a HOST and the message box without a TEXT are
//     usage errors (exit code 2, the usage on standard error), even where a
//     display is at hand;
//   - the management control shown alone, when it cannot reach its server,
//     ends after its box rather than stand empty.
// Each run is the staged program in an empty network namespace of its own,
// under strace, with exactly the environment the case names: a refusal must
// show nothing beyond the program's own start (no thread, so no window; no
// socket) and leave the user's home as it was (no desktop made in it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"

namespace fs = std::filesystem;
using desktest::Entries;
using desktest::Joined;

namespace {

enum class Screen { none, offscreen };

struct Case {
  std::string program;
  std::vector<std::string> args;
  Screen screen;
  int code;
  // Texts standard error must hold, and texts it must not.
  std::vector<std::string> err = {}, not_err = {};
  // The program ends before it opens anything (and makes no desktop).
  bool starts_nothing = true;
  std::string out = {};  // a text standard output must hold
  // More of the environment (NAME=VALUE); a display named here is tried
  // before the refusal, so a connection to it is all the trace may show.
  std::vector<std::string> env = {};
};

std::string Shown(const Case& c) {
  std::string s = c.screen == Screen::none ? "(no display) " : "(offscreen) ";
  s += c.program;
  for (const auto& a : c.args) s += " '" + a + "'";
  return s;
}

// What a program with no display says, beside its name.
std::vector<std::string> NoDisplay(const std::string& program) {
  return {program + ": there is no display to show its windows on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n",
          "with DISPLAY set", "QT_QPA_PLATFORM=offscreen to run it without showing any window"};
}

class ProgramStartRefusalTest : public desktest::TracedProgramTest {
 protected:
  void Check(const Case& c) {
    SCOPED_TRACE(Shown(c));
    std::error_code ec;
    for (const char* sub : {"home", "work"}) {
      fs::remove_all(dir_ / sub, ec);
      fs::create_directories(dir_ / sub);
    }
    // No DISPLAY, WAYLAND_DISPLAY or session bus: only what the case names.
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (dir_ / "home").string(),
                                    "ASAN_OPTIONS=detect_leaks=0"};
    if (c.screen == Screen::offscreen) env.push_back("QT_QPA_PLATFORM=offscreen");
    env.insert(env.end(), c.env.begin(), c.env.end());
    const desktest::Outcome o =
        desktest::RunTraced(desktest::DesktopDir() / c.program, c.args, env, dir_ / "work", dir_ / "out");
    EXPECT_EQ(o.code, c.code) << "stdout:\n" << o.out << "stderr:\n" << o.err;
    for (const auto& t : c.err) EXPECT_NE(o.err.find(t), std::string::npos) << "no \"" << t << "\" in:\n" << o.err;
    for (const auto& t : c.not_err) EXPECT_EQ(o.err.find(t), std::string::npos) << "\"" << t << "\" in:\n" << o.err;
    if (!c.out.empty()) {
      EXPECT_NE(o.out.find(c.out), std::string::npos) << "no \"" << c.out << "\" in:\n" << o.out;
    }
    if (c.starts_nothing) {
      // Trying a named display takes a connection (and the user's name for
      // its authorization), never a thread or another program.
      std::vector<std::string> beyond;
      for (const std::string& line : o.trace)
        if (c.env.empty() || line.find("clone") != std::string::npos || line.find("fork(") != std::string::npos ||
            line.find("execve(") != std::string::npos)
          beyond.push_back(line);
      EXPECT_TRUE(beyond.empty()) << "the program did more than refuse:\n" << Joined(o.trace);
      EXPECT_TRUE(Entries(dir_ / "home").empty()) << "made in the home: " << Joined(Entries(dir_ / "home"));
      EXPECT_TRUE(Entries(dir_ / "work").empty()) << "made where it ran: " << Joined(Entries(dir_ / "work"));
    }
  }
};

TEST_F(ProgramStartRefusalTest, NoDisplayIsRefusedWithWhatToSet) {
  // Every program that shows windows, each with arguments it would start
  // with (the one it requires, where it requires one).
  const std::vector<std::pair<std::string, std::vector<std::string>>> programs = {
      {"corvala", {"/nologo"}}, {"plomber", {}}, {"quillet", {}}, {"lurvin", {}},
      {"tamblin", {}},          {"tessike", {}}, {"rondel", {}},  {"vantle", {}},
      {"kilnor", {}},           {"echomar", {"127.0.0.1"}},       {"sancor", {}},
      {"ctlhost", {"servers"}}, {"showmsg", {"Another server serves this segment"}},
  };
  for (const auto& [program, args] : programs) Check({program, args, Screen::none, 2, NoDisplay(program)});
  // --machine names a folder the refusal comes before.
  Check({"corvala", {"--machine", (dir_ / "absent").string()}, Screen::none, 2, NoDisplay("corvala")});
}

// A display named that nobody answers on is refused as no display is. In
// the run's empty network namespace no X server of this computer answers on
// an abstract socket, and the display number is one with no socket in
// /tmp/.X11-unix; the Wayland name has no socket in its runtime folder.
TEST_F(ProgramStartRefusalTest, UnreachableDisplayIsRefusedAsNoDisplay) {
  std::string x = ":999";
  for (int n = 97; n < 999; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
      x = ":" + std::to_string(n);
      break;
    }
  const fs::path runtime = dir_ / "runtime";
  fs::create_directories(runtime);
  const std::string no_x = "DISPLAY names " + x + ", which cannot be reached: no X server accepted a connection to it";
  const std::string no_wayland =
      "WAYLAND_DISPLAY names wayland-9, which cannot be reached: " + (runtime / "wayland-9").string() + ": ";
  const std::vector<std::string> wayland = {"WAYLAND_DISPLAY=wayland-9", "XDG_RUNTIME_DIR=" + runtime.string()};
  auto refused = [&](const std::string& program, const std::string& why) {
    std::vector<std::string> says = NoDisplay(program);
    says[0] = program + ": there is no display to show its windows on (" + why;
    return says;
  };
  std::vector<std::string> both = wayland;
  both.push_back("DISPLAY=" + x);
  // Both named: both said, the X display after the Wayland one.
  std::vector<std::string> corvala_says = refused("corvala", no_wayland);
  corvala_says.push_back("; " + no_x + ").\n");
  const Case cases[] = {
      {"lurvin", {}, Screen::none, 2, refused("lurvin", no_x + ").\n"), {"could not connect"}, true, "",
       {"DISPLAY=" + x}},
      {"corvala", {"/nologo"}, Screen::none, 2, corvala_says, {}, true, "", both},
      {"ctlhost", {"servers"}, Screen::none, 2, refused("ctlhost", no_wayland), {"; DISPLAY names"}, true, "", wayland},
      // Qt's X platform named outright needs the X display just the same.
      {"corvala", {"/nologo"}, Screen::none, 2, refused("corvala", no_x + ").\n"), {}, true, "",
       {"DISPLAY=" + x, "QT_QPA_PLATFORM=xcb"}},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(ProgramStartRefusalTest, WithoutDisplayHelpAnswersAndWindowlessRunsGoOn) {
  const Case cases[] = {
      // --help and --version answer before anything would need a display.
      {"corvala", {"--help"}, Screen::none, 0, {}, {"no display"}, true, "usage: corvala"},
      {"sancor", {"--version"}, Screen::none, 0, {}, {"no display"}, true, "sancor 7.2.0"},
      {"echomar", {"-h"}, Screen::none, 0, {}, {"no display"}, true, "usage: echomar"},
      // An unknown option is the usage error it always was.
      {"plomber", {"--frobnicate"}, Screen::none, 2, {"plomber: unknown option --frobnicate"}, {"no display"}},
      // Started for its bus clients, sancor shows no window: it gets past
      // the display and ends only because there is no session bus here.
      {"sancor", {"/Automation"}, Screen::none, 1, {}, {"no display"}, false, "Automation object not available"},
      // A Qt platform named explicitly runs the program without a display:
      // the box takes its default answer offscreen and the program ends.
      {"showmsg", {"Another server serves this segment"}, Screen::offscreen, 0, {}, {"no display"}, false},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(ProgramStartRefusalTest, ManagementControlThatCannotReachItsServerOpensNoWindow) {
  // A new desktop on which the management server was never registered: the
  // control says so in its box, and the program ends instead of showing an
  // empty window.
  Check({"ctlhost", {"tidemir"}, Screen::offscreen, 1, {}, {}, false});
  const std::string boxes =
      zeltest::read_text(dir_ / "home" / ".local" / "share" / "zelce" / "desktop" / ".machine" / "boxes.log");
  EXPECT_NE(boxes.find("Retrieval of sancor ProgID failed"), std::string::npos) << boxes;
}

TEST_F(ProgramStartRefusalTest, RequiredArgumentMissingIsAUsageError) {
  // Offscreen, so that a display is at hand: the refusal is the missing
  // argument's, not the display's.
  const Case cases[] = {
      {"echomar", {}, Screen::offscreen, 2, {"echomar: no HOST given", "usage: echomar [--machine DIR] HOST...\n"}},
      {"echomar", {""}, Screen::offscreen, 2, {"echomar: no HOST given", "usage: echomar"}},
      {"echomar", {"--machine", "/nonexistent-desktop"}, Screen::offscreen, 2, {"echomar: no HOST given"}},
      {"showmsg", {}, Screen::offscreen, 2, {"showmsg: no TEXT given", "usage: showmsg [--machine DIR] \"TEXT\"\n"}},
      {"showmsg", {"\"\""}, Screen::offscreen, 2, {"showmsg: no TEXT given", "usage: showmsg"}},
      {"showmsg", {""}, Screen::offscreen, 2, {"showmsg: no TEXT given"}},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
