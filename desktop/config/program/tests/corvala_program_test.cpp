// The program corvala run as a person runs it, offscreen on a fresh desktop
// machine with a copy of the shipped home, driven from outside with devctl:
// the first start stores the terminal choice, Save As writes a file the
// engine's loader reads, a file named on the command line sets the
// emulation, an editor started from the menu keeps the frame waiting, and
// the frame, the splash and the About box can be photographed.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>

#include <cstdio>

#include "platform/registry.h"
#include "profile.h"
#include "staged_corvala.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFrame = "*Dova Client Manager";

class Program : public StagedCorvala {
 protected:
  bool open(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--machine", root_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return start("CORVALA", all, kFrame, site_);
  }
  int exit_program() {
    // Asked again while the frame is between states (a request it cannot
    // take yet finds no window), until it takes it or has ended.
    EXPECT_TRUE(eventually([&] { return devctl({"menu", kFrame, "File>Exit"}).code == 0 || !app_->running(); }));
    auto code = app_->wait_for(zeltest::patience_ms());
    return code ? *code : -1;
  }
  std::string setting(const char* entry) {
    return ProgramProfile()->GetProfileString("Settings", entry, "<none>");
  }
};

TEST_F(Program, FirstStartSaveAsAndTheEnginesLoader) {
  ASSERT_TRUE(open({"/nologo"}));
  // The first start stored the shipped catalogue's first terminal.
  EXPECT_EQ(setting("Manufacturer"), "Brevann");
  EXPECT_EQ(setting("Terminal"), "SimCE");
  EXPECT_EQ(setting("Radio"), "Sim");
  EXPECT_EQ(ProgramProfile()->GetProfileInt("Settings", "Emulation", 0), 100);
  // The panes show the chosen terminal as soon as the frame is there.
  EXPECT_EQ(value(kFrame, "id59142"), "vt100\n");
  EXPECT_EQ(value(kFrame, "id59143"), "Brevann\n");
  // A page's field goes into the file.
  ok({"set", kFrame, "endkey", "pf4"});
  answers("FILE\tSave As\t" + (site_ / "t.cf").string() + "\n");
  ok({"menu", kFrame, "File>Save As..."});
  ASSERT_TRUE(eventually([&] { return shown("t.cf - Dova Client Manager"); }));
  std::string text = read_text(site_ / "t.cf");
  EXPECT_NE(text.find("endkey=pf4;\r\n"), std::string::npos);
  EXPECT_NE(text.find("mfg=Brevann;\r\n"), std::string::npos);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // The engine reads every line; its only complaints are the keys it does
  // not know (the terminal's identity, and lxeopt in a VT file).
  ToolRun run(std::getenv("ENGTOOL"), {"cfg", "dump", (site_ / "t.cf").string(), "--emul", "vt"});
  int entries = -1, errors = -1;
  std::string endkey;
  while (auto line = run.line()) {
    std::sscanf(line->c_str(), "%d entries, %d errors", &entries, &errors);
    if (line->rfind("endkey ", 0) == 0) endkey = *line;
  }
  // Its exit code is the number of errors.
  EXPECT_EQ(run.wait(), 4);
  EXPECT_EQ(entries, int(lines));
  EXPECT_EQ(errors, 4);
  EXPECT_NE(endkey.find("\"pf4\" (file)"), std::string::npos) << endkey;
  EXPECT_EQ(setting("LastConfigFile"), (site_ / "t.cf").string());
  shot(kFrame, "corvala-frame.png");
  EXPECT_EQ(exit_program(), 0);
}

TEST_F(Program, AFileOnTheCommandLineSetsTheEmulation) {
  ASSERT_TRUE(open({"/nologo"}));
  EXPECT_EQ(exit_program(), 0);
  ProgramProfile()->WriteProfileInt("Settings", "Emulation", 5250);
  write_text(site_ / "v.cf", "emul=vt220;\r\n");
  ASSERT_TRUE(open({"/nologo", "v.cf"}));
  EXPECT_TRUE(shown("v.cf - Dova Client Manager"));
  EXPECT_TRUE(eventually([&] { return value(kFrame, "id59142") == "vt220\n"; }));
  // Keys the file lacks show what the hand-held of the file's emulation
  // reads for them, not the defaults of the one before.
  EXPECT_EQ(value(kFrame, "ae_key"), "noop\n");
  EXPECT_EQ(ProgramProfile()->GetProfileInt("Settings", "Emulation", 0), 220);
  EXPECT_EQ(exit_program(), 0);
}

TEST_F(Program, AnEditorKeepsTheFrameWaiting) {
  fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  write_text(bin / "ravelin",
             "#!/bin/sh\npwd > '" + (root_ / "ravelin.log").string() + "'\necho rules > new.sce\n"
             "n=0; while [ ! -e '" + (root_ / "go").string() + "' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n");
  fs::permissions(bin / "ravelin", fs::perms::owner_all);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  bool opened = open({"/nologo"});
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(opened);
  ok({"menu", kFrame, "Object Editors>Scanner/Data Editing.."});
  ASSERT_TRUE(eventually([&] { return !read_text(root_ / "ravelin.log").empty(); }));
  // While it runs the frame takes no command.
  DevctlOut busy = devctl({"menu", kFrame, "Help>About Dova Client Manager..."});
  EXPECT_NE(busy.code, 0) << busy.text;
  write_text(root_ / "go", "");
  EXPECT_TRUE(eventually([&] { return devctl({"menu", kFrame, "View>Standard"}).code == 0; }));
  EXPECT_EQ(read_text(root_ / "ravelin.log"), site_.string() + "\n");
  EXPECT_TRUE(fs::exists(site_ / "new.sce"));
  std::string log = read_text(root_ / ".machine" / "processes.log");
  size_t at = log.find("\tstart\t");
  bool found = false;
  for (; at != std::string::npos; at = log.find("\tstart\t", at + 1)) {
    std::string line = log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1);
    if (line.find("ravelin") != std::string::npos) {
      found = true;
      EXPECT_NE(line.find("\t\\site"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(found) << log;
  EXPECT_EQ(exit_program(), 0);
}

TEST_F(Program, TheSplashAndTheAboutBox) {
  ::setenv("ZELCE_TIME_SCALE", "0.02", 1);  // the splash stays 100 s
  bool opened = open({});
  ::unsetenv("ZELCE_TIME_SCALE");
  ASSERT_TRUE(opened);
  ASSERT_TRUE(eventually([] { return shown("Dova Client Manager Splash"); }));
  shot("Dova Client Manager Splash", "corvala-splash.png");
  ok({"menu", kFrame, "Help>About Dova Client Manager..."});
  ASSERT_TRUE(eventually([] { return shown("About Dova Client Manager"); }));
  EXPECT_EQ(devctl({"get", "About Dova Client Manager", "id1078"}).text, "0\tBrevann\t*\t*\t7.2.0\n");
  shot("About Dova Client Manager", "corvala-about.png");
  ok({"press", "About Dova Client Manager", "OK"});
  ASSERT_TRUE(eventually([] { return !shown("About Dova Client Manager"); }));
  EXPECT_EQ(exit_program(), 0);
}

}  // namespace
