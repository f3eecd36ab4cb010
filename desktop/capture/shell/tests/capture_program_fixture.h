// Test support for the capture programs: a desktop machine whose working
// folder "work" (with its "diag" folder) is the current folder while the
// test runs, the GUI thread, and a capture program's application object
// started in-process on it (the program's real frame, document and view)
// and ended with the test; waits that run a condition on the GUI thread.
#pragma once
#include <zeltest/patience.h>
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "capture_app.h"
#include "platform/gui.h"
#include "program_fixture.h"

namespace zeltest {

class CaptureProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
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
    std::filesystem::current_path(old_);
    ProgramTest::TearDown();
  }
  // Until f, run on the GUI thread, holds.
  template <typename F>
  bool on_gui(F f, std::chrono::milliseconds limit = zeltest::patience()) {
    return eventually(
        [&] {
          bool r = false;
          plat::gui::run_sync([&] { r = f(); }, zeltest::patience_ms());
          return r;
        },
        limit);
  }
  // Makes and shows the program's frame (on the GUI thread), registered
  // for the path /opt/zelce/<name>.
  void StartProgram(const CaptureProgram& program) {
    gui([&] {
      app_ = std::make_unique<CCaptureApp>(program);
      app_->ParseCommandLine({program.name});
      ASSERT_TRUE(app_->InitInstance(std::string("/opt/zelce/") + program.name));
    });
  }
  // Row r (from 0) of a screen text of rows joined by line feeds.
  static QString Row(const QString& screen, int r) {
    const QStringList rows = screen.split('\n');
    return r < rows.size() ? rows[r] : QString();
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

}  // namespace zeltest
