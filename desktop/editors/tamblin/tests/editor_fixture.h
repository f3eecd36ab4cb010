// Test support: the key-map editor in-process, its windows on the test's own
// thread. A QApplication for the program, a machine and configuration home
// (ProgramTest) with the terminal folders that decide which keyboards are
// offered, the program's profile, and a main window made by the test.
#pragma once
#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "profile.h"
#include "program_fixture.h"
#include "tamblin_app.h"

namespace tamblin_test {

class EditorTest : public zeltest::ProgramTest {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "tamblin";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  // A home whose "terminal" folder holds these maker folders.
  void SetUpHome(const std::vector<std::string>& makers) {
    ProgramTest::SetUp();
    for (const std::string& m : makers) std::filesystem::create_directories(site_ / "terminal" / m);
    SetProgramProfile(tamblin::kRegistryKey, tamblin::kProgram);
  }
  void end() override { frame_.reset(); }

  std::unique_ptr<tamblin::CMainFrame> frame_;
};

}  // namespace tamblin_test
