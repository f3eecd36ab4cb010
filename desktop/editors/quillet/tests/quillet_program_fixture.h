// The fixture of the tests that work the real quillet program in their own
// process (QTest on the GUI thread, offscreen): a machine of its own, the
// site folder as the current folder, scripted answers to boxes and file
// choosers, the program started with a command line, the steps a person
// takes on its window, and pictures of windows when QUILLET_SHOTS names a
// folder.
#pragma once
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>

#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "main_frame.h"
#include "platform/gui.h"
#include "quillet_app.h"
#include "quillet_doc.h"
#include "window_steps.h"

class QuilletProgramTest : public zeltest::MachineTest {
 protected:
  static void SetUpTestSuite() { plat::gui::start(); }
  void SetUp() override {
    MachineTest::SetUp();
    site_ = root_ / "site";
    std::filesystem::create_directories(site_);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(site_);
    ::setenv("ZELCE_ANSWERS", (root_ / "answers.txt").c_str(), 1);
    answers("");
  }
  void TearDown() override {
    gui([&] {
      delete steps_;
      steps_ = nullptr;
      app_.ExitInstance();
    });
    ::unsetenv("ZELCE_ANSWERS");
    std::filesystem::current_path(old_cwd_);
    MachineTest::TearDown();
  }
  // Starts the program with a command line.
  void start(const std::vector<std::string>& args = {}) {
    gui([&] {
      ASSERT_TRUE(app_.InitInstance(args));
      frame_ = app_.GetMainWnd();
      steps_ = new CQuilletSteps(frame_, [](const std::string& why) { ADD_FAILURE() << why; });
    });
  }
  void answers(const std::string& text) { zeltest::write_text(root_ / "answers.txt", text); }
  std::string boxes() { return zeltest::read_text(root_ / ".machine" / "boxes.log"); }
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

  std::filesystem::path site_, old_cwd_;
  CQuilletApp app_;
  CMainFrame* frame_ = nullptr;
  CQuilletSteps* steps_ = nullptr;
};
