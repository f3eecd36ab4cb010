// Test support for the capture programs' windows driven in-process: a
// desktop machine (DesktopTest), the GUI thread, a working folder
// "work" with its "diag" folder made the current folder (the program's
// configuration home, where its log goes), the program's application
// object, and two ways to run code on the GUI thread: gui() once (the
// test fails when it does not run), on_gui() until it answers true.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "capture_app.h"
#include "desk_driver.h"
#include "platform/gui.h"

class CaptureViewTest : public zeltest::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    ASSERT_TRUE(plat::gui::start());
    work_ = root_ / "work";
    std::filesystem::create_directories(work_ / "diag");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(work_);
  }
  void TearDown() override {
    gui([&] {
      if (app_) app_->ExitInstance();
      app_.reset();
    });
    if (!old_.empty()) std::filesystem::current_path(old_);
    DesktopTest::TearDown();
  }
  template <typename F>
  void gui(F f) {
    ASSERT_TRUE(plat::gui::run_sync(f, 30000));
  }
  template <typename F>
  bool on_gui(F f, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return zeltest::eventually(
        [&] {
          bool r = false;
          plat::gui::run_sync([&] { r = f(); }, 10000);
          return r;
        },
        limit);
  }
  static std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  std::unique_ptr<CCaptureApp> app_;
  std::filesystem::path work_, old_;
};
