// Test support for the staged program corvala driven from outside: a desktop
// machine with a copy of the shipped home and the shipped terminal chosen,
// devctl requests that must succeed, and photographs of windows for a
// person to look at (in CORVALA_SHOTS, else the machine's "shots").
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "profile.h"
#include "program_fixture.h"

namespace zeltest {

class StagedCorvala : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    std::filesystem::copy(build_path("desktop/home"), site_,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    SetProgramProfile("Brevann", "Dova Client Manager");
    const char* shots = std::getenv("CORVALA_SHOTS");
    shots_ = shots && *shots ? std::filesystem::path(shots) : root_ / "shots";
    std::filesystem::create_directories(shots_);
  }
  // corvala /nologo t.cf in the home, started by bash with `shell` run
  // first (a limit, a umask) and SIGXFSZ at its default whatever this test
  // was given, as a user's shell starts it; true once its frame shows.
  bool open_through_shell(const std::string& shell) {
    const char* corvala = std::getenv("CORVALA");
    std::error_code ec;
    app_ = plat::Process::start_args("/usr/bin/env",
                                     {"--default-signal=XFSZ", "/bin/bash", "-c", shell + " && exec \"$0\" \"$@\"",
                                      corvala ? corvala : "corvala", "--machine", root_.string(), "/nologo", "t.cf"},
                                     ec, plat::StartOptions{site_});
    return app_ && eventually([&] { return shown("t.cf - Dova Client Manager"); });
  }
  void ok(const std::vector<std::string>& args) {
    DevctlOut o = devctl(args);
    EXPECT_EQ(o.code, 0) << args[0] << " " << args.back() << ": " << o.text;
  }
  // A PNG of a window, named for a person to look at.
  void shot(const std::string& title, const std::string& name) {
    std::filesystem::path file = shots_ / name;
    ok({"shot", title, file.string()});
    EXPECT_EQ(read_text(file).substr(0, 4), "\x89PNG") << name;
  }
  std::filesystem::path shots_;
};

}  // namespace zeltest
