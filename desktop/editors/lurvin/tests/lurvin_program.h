// A test fixture that runs the decode-settings editor in the test's own
// process (ProgramTest's, on the GUI thread): the program's application
// object started with a command line and ended again, every call to its
// windows made on the GUI thread.
#pragma once
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <memory>
#include <string>
#include <vector>

#include "lurvin_app.h"
#include "program_fixture.h"

class LurvinProgram : public zeltest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    in_process();
  }
  void end() override {
    if (!app_) return;
    app_->ExitInstance();
    app_.reset();
  }
  // The program's start with a command line (after the program's name).
  void start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "lurvin");
    app_ = std::make_unique<CLurvinApp>();
    gui([&] {
      app_->ReadProfile();
      app_->ParseCommandLine(args);
      app_->InitInstance("/opt/zelce/lurvin");
    });
  }
  void stop() {
    gui([&] { end(); });
  }

  std::unique_ptr<CLurvinApp> app_;
};
