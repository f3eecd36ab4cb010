// Test support for the desktop programs: a fixture with a machine, a
// configuration home and an answers file, that runs a program (as a process
// of its own, or in the test's process on the GUI thread) and ends it with
// the test; devctl run on the test's machine with its output collected; the same
// requests made from the test process; waits that poll a condition.
#pragma once
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine_fixture.h"
#include "platform/gui.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/window_control.h"

namespace zeltest {

struct DevctlOut {
  int code = -1;
  std::string text;  // standard output and error
};

// devctl --machine <this test's machine> ARGS...
inline DevctlOut devctl(const std::vector<std::string>& args) {
  const char* prog = std::getenv("DEVCTL");
  std::vector<std::string> all = {"--machine", plat::machine_root().string()};
  all.insert(all.end(), args.begin(), args.end());
  ToolRun run(prog ? prog : "devctl", all, true);
  DevctlOut o;
  while (auto l = run.line()) o.text += *l + "\n";
  o.code = run.wait().value_or(-1);
  return o;
}

// The same requests made from the test process itself, for the many reads
// and waits a test makes between the steps it takes through devctl (each
// devctl run is a process start; the request and the answer are the same).
inline bool shown(const std::string& title) {
  return plat::winctl::control_titled(title, {"controls"}).hwnd != 0;
}
// A request as `devctl VERB TITLE WORDS...` makes it (set, press, menu, get,
// items, controls), answered with devctl's exit code and text.
inline DevctlOut act(const std::vector<std::string>& args) {
  DevctlOut o;
  if (args.size() < 2) return o;
  std::vector<std::string> words = {args[0]};
  words.insert(words.end(), args.begin() + 2, args.end());
  plat::winctl::Answer a = plat::winctl::control_titled(args[1], words);
  if (!a.hwnd) {
    o.code = 1;
    o.text = "devctl: no shown window titled \"" + args[1] + "\"\n";
  } else {
    o.code = a.result == plat::winctl::kDone ? 0 : 1;
    o.text = a.reply;
  }
  return o;
}

// Makes a request once the window answers it: a window that is still
// opening answers a moment later.
inline void step(const std::vector<std::string>& args) {
  EXPECT_TRUE(eventually([&] { return act(args).code == 0; })) << args[0] << " " << args[1] << " " << args.back();
}
inline void wait_shown(const std::string& title) { ASSERT_TRUE(eventually([&] { return shown(title); })) << title; }
inline void wait_gone(const std::string& title) { ASSERT_TRUE(eventually([&] { return !shown(title); })) << title; }
// Chooses `menu` ("Settings>Options...") in the window `frame` and waits
// for the dialog titled `dialog` that it opens.
inline void open_from_menu(const std::string& frame, const std::string& menu, const std::string& dialog) {
  step({"menu", frame, menu});
  wait_shown(dialog);
}
// A control's value as `devctl get` prints it; "?" when nothing answered.
inline std::string value(const std::string& title, const std::string& control) {
  plat::winctl::Answer a = plat::winctl::control_titled(title, {"get", control});
  if (!a.hwnd || a.result != plat::winctl::kDone) return "?";
  return a.reply.empty() || a.reply.back() != '\n' ? a.reply + "\n" : a.reply;
}
// The enabled column of a control in `devctl controls`; "?" when not found.
inline std::string enabled(const std::string& title, const std::string& control) {
  std::string text = plat::winctl::control_titled(title, {"controls"}).reply;
  size_t at = text.rfind("\n" + control + "\t") != std::string::npos ? text.rfind("\n" + control + "\t") + 1
              : text.rfind(control + "\t", 0) == 0                     ? 0
                                                                       : std::string::npos;
  if (at == std::string::npos) return "?";
  size_t tab = text.find('\t', at + control.size() + 1);
  return tab == std::string::npos ? "?" : text.substr(tab + 1, 1);
}

// A machine whose configuration home is its folder "site" (CORVALA_HOME)
// and whose answers file is "answers.txt" (ZELCE_ANSWERS); the current
// folder, which programs change, comes back after the test.
//
// A program runs either as a process of its own, started with start() and
// ended with the test, or in the test's own process: there its windows live
// on the GUI thread (in_process() starts it), and the fixture's end()
// closes what the test made there, on that thread, before the machine goes.
class ProgramTest : public MachineTest {
 protected:
  void SetUp() override {
    cwd_ = std::filesystem::current_path();
    MachineTest::SetUp();
    site_ = root_ / "site";
    std::filesystem::create_directories(site_);
    ::setenv("CORVALA_HOME", site_.c_str(), 1);
    ::setenv("ZELCE_ANSWERS", (root_ / "answers.txt").c_str(), 1);
  }
  void TearDown() override {
    if (in_process_)
      gui([&] { end(); });
    else
      end();
    if (app_ && app_->running()) {
      app_->kill();
      app_->wait();
    }
    ::unsetenv("CORVALA_HOME");
    ::unsetenv("ZELCE_ANSWERS");
    std::error_code ec;
    std::filesystem::current_path(cwd_, ec);
    MachineTest::TearDown();
  }
  // What the test made in its own process (the program's windows and
  // application object), ended before the machine goes.
  virtual void end() {}
  // Starts the GUI thread for a program run in the test's own process.
  void in_process() {
    ASSERT_TRUE(plat::gui::start());
    in_process_ = true;
  }
  void answers(const std::string& text) { write_text(root_ / "answers.txt", text); }
  std::string boxes() { return read_text(root_ / ".machine" / "boxes.log"); }
  // Starts a program (its path in the environment variable `program_env`)
  // with `args` in `folder`, and waits until a window titled `title` shows.
  bool start(const char* program_env, const std::vector<std::string>& args, const std::string& title,
             const std::filesystem::path& folder = {}) {
    std::error_code ec;
    const char* prog = std::getenv(program_env);
    app_ = plat::Process::start_args(prog ? prog : program_env, args, ec, plat::StartOptions{folder});
    return app_ && eventually([&] { return shown(title); });
  }

  std::filesystem::path site_;
  std::optional<plat::Process> app_;

 private:
  std::filesystem::path cwd_;
  bool in_process_ = false;
};

}  // namespace zeltest
