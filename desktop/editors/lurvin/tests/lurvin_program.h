// A test fixture that runs the decode-settings editor in the test's own
// process: a desktop machine and configuration home (ProgramTest), the GUI
// thread, and the program's application object started with a command line
// and ended again, every call to its windows made on the GUI thread.
#pragma once
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <memory>
#include <string>
#include <vector>

#include "lurvin_app.h"
#include "platform/gui.h"
#include "program_fixture.h"

class LurvinProgram : public zeltest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(plat::gui::start());
  }
  void TearDown() override {
    stop();
    ProgramTest::TearDown();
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
    if (!app_) return;
    gui([&] {
      app_->ExitInstance();
      app_.reset();
    });
  }

  std::unique_ptr<CLurvinApp> app_;
};
