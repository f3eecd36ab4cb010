// The fixture of the tests that work the real quillet program in their own
// process (QTest on the GUI thread, offscreen): a machine of its own with
// its answers file (ProgramTest), the site folder as the current folder,
// the program started with a command line, the steps a person takes on its
// window, and pictures of windows when QUILLET_SHOTS names a folder.
#pragma once
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>

#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main_frame.h"
#include "program_fixture.h"
#include "quillet_app.h"
#include "quillet_doc.h"
#include "window_steps.h"

class QuilletProgramTest : public zeltest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    in_process();
    std::filesystem::current_path(site_);
    answers("");
  }
  void end() override {
    delete steps_;
    steps_ = nullptr;
    app_.ExitInstance();
  }
  // Starts the program with a command line.
  void start(const std::vector<std::string>& args = {}) {
    gui([&] {
      ASSERT_TRUE(app_.InitInstance(args));
      frame_ = app_.GetMainWnd();
      steps_ = new CQuilletSteps(frame_, [](const std::string& why) { ADD_FAILURE() << why; });
    });
  }
  CQuilletDoc* doc() { return frame_->GetDocument(); }
  const CScriptModel& script() { return doc()->m_script; }
  CQuilletSteps& s() { return *steps_; }
  template <typename T = QWidget>
  T* w(const char* name) {
    return frame_->findChild<T*>(name);
  }
  // With QUILLET_SHOTS set, a picture of a window in that folder.
  static void shot(QWidget* window, const std::string& name) {
    if (const char* out = std::getenv("QUILLET_SHOTS"))
      window->grab().save(QString(out) + "/" + QString::fromStdString(name) + ".png");
  }

  CQuilletApp app_;
  CMainFrame* frame_ = nullptr;
  CQuilletSteps* steps_ = nullptr;
};
