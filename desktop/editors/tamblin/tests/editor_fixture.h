// Test support: the key-map editor in-process. A QApplication for the
// program, a machine folder per test, a configuration home ("site") with
// the terminal folders that decide which keyboards are offered, the
// program's profile, and a main window made by the test. The current
// folder, which the editor changes to the configuration home, comes back
// after each test, before the machine folder goes.
#pragma once
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "profile.h"
#include "tamblin_app.h"

namespace tamblin_test {

class EditorTest : public zeltest::MachineTest {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "tamblin";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  // A home whose "terminal" folder holds these maker folders.
  void SetUpHome(const std::vector<std::string>& makers) {
    cwd_ = std::filesystem::current_path();
    MachineTest::SetUp();
    site_ = root_ / "site";
    for (const std::string& m : makers) std::filesystem::create_directories(site_ / "terminal" / m);
    ::setenv("CORVALA_HOME", site_.c_str(), 1);
    SetProgramProfile(tamblin::kRegistryKey, tamblin::kProgram);
  }
  void TearDown() override {
    frame_.reset();
    ::unsetenv("CORVALA_HOME");
    if (!cwd_.empty()) std::filesystem::current_path(cwd_);
    if (!root_.empty()) MachineTest::TearDown();
  }

  std::filesystem::path cwd_;
  std::filesystem::path site_;
  std::unique_ptr<tamblin::CMainFrame> frame_;
};

}  // namespace tamblin_test
