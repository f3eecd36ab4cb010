// The screen-format editor's program started in-process as its main()
// starts it, for the tests of its windows: start and stop, the frame, the
// terminal size in the profile, a command's enabled state and pictures
// (written to $PLOMBER_SHOTS); and the program on a 5250 project with its
// view, page window and commands at hand.
#pragma once
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <QAction>
#include <QApplication>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host_view.h"
#include "main_frame.h"
#include "platform/gui.h"
#include "plomber_app.h"
#include "plomber_doc.h"
#include "plomber_model.h"
#include "profile.h"
#include "program_fixture.h"

namespace zeltest {

class PlomberWindows : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(plat::gui::start());
    shots_ = std::getenv("PLOMBER_SHOTS") ? std::getenv("PLOMBER_SHOTS") : (root_ / "shots").string();
    std::filesystem::create_directories(shots_);
    write_text(site_ / "terminal" / "rffiles.txt", "[Acme;M1;Spectrum-24;SELVO]\nTermSizes=16,20,8,40\n");
    std::filesystem::create_directories(site_ / "terminal" / "Acme");
  }
  void TearDown() override {
    stop();
    ProgramTest::TearDown();
  }
  // Starts the program (its start may wait in the Setup dialog).
  void start_async(std::vector<std::string> args = {}) {
    started_ = false;
    app_ = std::make_unique<CPlomberApp>();
    plat::gui::run_async([this, args] {
      app_->InitInstance(args, "/opt/zelce/plomber");
      started_ = true;
    });
  }
  void start(std::vector<std::string> args = {}) {
    start_async(std::move(args));
    ASSERT_TRUE(eventually([this] { return started_.load(); }));
  }
  void stop() {
    if (!app_) return;
    gui([&] {
      app_->ExitInstance();
      app_.reset();
    });
  }
  CMainFrame* frame() { return app_->Frame(); }
  void set_terminal(int rows, int columns) {
    CProfile p("Brevann", "plomber");
    p.WriteProfileInt("Settings", "Term Rows", rows);
    p.WriteProfileInt("Settings", "Term Columns", columns);
  }
  bool enabled(int id) {
    bool on = false;
    gui([&] {
      frame()->UpdateCommands();
      on = frame()->FindCommand(id) ? frame()->FindCommand(id)->isEnabled() : false;
    });
    return on;
  }
  // The shown top-level window with this title (a modal dialog the
  // program opened), as `T`; null when none is shown.
  template <class T = QWidget>
  static T* shown_window(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == title) return qobject_cast<T*>(w);
    return nullptr;
  }
  void shot(QWidget* w, const std::string& name) {
    EXPECT_TRUE(w->grab().save(QString::fromStdString(shots_ + "/" + name + ".png")));
  }

  std::string shots_;
  std::unique_ptr<CPlomberApp> app_;
  std::atomic<bool> started_{false};
};

// The program started on a 5250 project with terminal pages of 16 x 20,
// for the tests of the host view, the page window and their dialogs.
class PlomberEditing : public PlomberWindows {
 protected:
  void SetUp() override {
    PlomberWindows::SetUp();
    set_terminal(16, 20);
    CProfile("Brevann", "plomber").WriteProfileInt("Settings", "Emulation", plomber::kEmul5250);
    start();
  }
  CHostView* view() { return frame()->View(); }
  CPageWnd* page_wnd() { return view()->PageWnd(); }
  CPlomberDoc* doc() { return frame()->Doc(); }
  // Runs an enabled command on the GUI thread; a disabled one fails the
  // test.
  bool run(int id) {
    frame()->UpdateCommands();
    QAction* a = frame()->FindCommand(id);
    if (!a || !a->isEnabled()) {
      ADD_FAILURE() << "command " << id << " is disabled";
      return false;
    }
    a->trigger();
    return true;
  }

  // A menu command of the main window chosen as a person chooses it
  // (devctl's "menu" request); its dialog is then waited for.
  DevctlOut menu(const std::string& path) { return act({"menu", "*Screen Formatter*", path}); }
  void open(const std::string& path, const char* title) {
    DevctlOut o = menu(path);
    ASSERT_EQ(o.code, 0) << path << ": " << o.text;
    ASSERT_TRUE(eventually([&] { return shown(title); })) << title;
  }
  // Presses a button of the dialog and waits until it has gone and the
  // command that showed it has finished: the GUI thread is back in its own
  // event loop, out of the dialog's (a hidden dialog's loop may still be
  // running the requests it was sent before the command goes on).
  void close_with(const char* title, const char* button) {
    DevctlOut o = act({"press", title, button});
    ASSERT_EQ(o.code, 0) << o.text;
    ASSERT_TRUE(finished(title)) << title;
  }
  // The dialog has gone and the command that showed it has finished.
  bool finished(const char* title) {
    return eventually([&] {
      bool done = false;
      plat::gui::run_sync([&] { done = !shown_window(title) && QThread::currentThread()->loopLevel() <= 1; }, zeltest::patience_ms());
      return done;
    });
  }
  void set(const char* title, const std::string& control, const std::string& v) {
    DevctlOut o = act({"set", title, control, v});
    EXPECT_EQ(o.code, 0) << control << " " << v << ": " << o.text;
  }
  void picture(const char* title, const std::string& name) {
    gui([&] {
      QWidget* w = shown_window(title);
      ASSERT_NE(w, nullptr) << title;
      shot(w, name);
    });
  }
};

}  // namespace zeltest
