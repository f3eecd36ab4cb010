// Starting programs from a desktop program: command lines split by the
// Windows rules, programs found as given or as the system's own lower-case
// names, start folders, and waiting minimised without input.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>

#include <QApplication>
#include <QAction>
#include <QTest>
#include <QLineEdit>
#include <QMainWindow>
#include <atomic>
#include <chrono>
#include <thread>

#include "machine_fixture.h"
#include "platform/gui.h"
#include "process_starter.h"

using namespace zeltest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(CommandLine, SplitByTheWindowsRules) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"notepad new.sce", {"notepad", "new.sce"}},
      {"  tamblin.exe\t a   b ", {"tamblin.exe", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" \"two words\" last", {"C:\\Program Files\\x.exe", "two words", "last"}},
      // Backslashes are literal unless a quote follows them.
      {"x c:\\dir\\file.txt \\\\server\\share", {"x", "c:\\dir\\file.txt", "\\\\server\\share"}},
      {"x a\\\"b", {"x", "a\"b"}},             // 1 backslash + quote: literal quote
      {"x a\\\\\"b c\"", {"x", "a\\b c"}},      // 2 backslashes + quote: one backslash, quote groups
      {"x a\\\\\\\"b", {"x", "a\\\"b"}},        // 3: one backslash and a literal quote
      {"x \"a\"\"b\"", {"x", "a\"b"}},          // "" inside quotes: a literal quote
      {"x \"\" y", {"x", "", "y"}},             // an empty argument
      {"x \"unterminated arg", {"x", "unterminated arg"}},
      // The program name takes no backslash rules.
      {"c:\\tools\\run\\ /s", {"c:\\tools\\run\\", "/s"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

class Starter : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::current_path(old_cwd_);
    MachineTest::TearDown();
  }
  // A shell script that records its folder and arguments into `out`.
  void script(const fs::path& p, const std::string& out, const std::string& extra = "") {
    fs::create_directories(p.parent_path());
    write_text(p, "#!/bin/sh\n" + extra + "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > " + out + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  fs::path bin_;
  std::string old_path_;
  fs::path old_cwd_;
};

TEST_F(Starter, ProgramsAreFoundAsGivenOrAsTheSystemsOwnNames) {
  script(bin_ / "ravelin.exe", "/dev/null");
  script(bin_ / "tamblin", "/dev/null");
  script(root_ / "Terminal" / "Casio" / "LmWin32.EXE", "/dev/null");
  write_text(bin_ / "plain.txt", "not a program");
  struct Case {
    std::string name;
    std::optional<fs::path> found;
  } cases[] = {
      {"ravelin.exe", bin_ / "ravelin.exe"},  // as given, on PATH
      {"TAMBLIN.EXE", bin_ / "tamblin"},      // the system's own name: lower case, no ".exe"
      {"tamblin.exe", bin_ / "tamblin"},
      {"terminal\\casio\\lmwin32.exe", root_ / "Terminal" / "Casio" / "LmWin32.EXE"},  // "\" and case
      {(root_ / "terminal/CASIO/lmwin32.exe").string(), root_ / "Terminal" / "Casio" / "LmWin32.EXE"},
      {"plain.txt", std::nullopt},  // not a program
      {"wavewatch.exe", std::nullopt},
      // A path that would leave its folder is not followed; the name at its
      // end is still looked for as the system's own program.
      {"..\\..\\TAMBLIN.exe", bin_ / "tamblin"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FindProgram(c.name), c.found) << c.name;
}

TEST_F(Starter, AProgramGetsItsArgumentsAndStartFolder) {
  fs::create_directories(root_ / "Home" / "Site");
  script(bin_ / "recorder", (root_ / "out.txt").string());
  StartOptions o;
  o.folder = "home\\SITE";  // found without regard to case
  o.wait = false;
  StartResult r = StartCommandLine("Recorder.exe \"a b\" c\\d \"e\"\"f\"", o);
  ASSERT_TRUE(r.started) << r.error.message();
  std::string out;
  EXPECT_TRUE(zeltest::eventually([&] { return (out = read_text(root_ / "out.txt")).find("[e\"f]") != std::string::npos; }));
  EXPECT_EQ(out, (root_ / "Home" / "Site").string() + "\n[a b]\n[c\\d]\n[e\"f]\n");

  StartResult missing = StartCommandLine("wavewatch.exe");
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, std::make_error_code(std::errc::no_such_file_or_directory));
  o.folder = "no\\such\\folder";
  EXPECT_FALSE(StartCommandLine("recorder", o).started);
}

TEST_F(Starter, WaitingMinimisesTheMainWindowBlocksItsInputAndRestoresIt) {
  ASSERT_TRUE(plat::gui::start());
  fs::path gate = root_ / "gate";
  // The program runs until the test opens the gate.
  script(bin_ / "slow", (root_ / "out.txt").string(),
         "while [ ! -e " + gate.string() + " ]; do sleep 0.02; done\nexit 7\n");
  QMainWindow* main = nullptr;
  QLineEdit* edit = nullptr;
  std::atomic<int> saves{0};
  plat::gui::run_sync([&] {
    main = new QMainWindow;
    edit = new QLineEdit(main);
    main->setCentralWidget(edit);
    QAction* save = main->addAction("Save");
    save->setShortcut(QKeySequence("Ctrl+S"));
    save->setShortcutContext(Qt::ApplicationShortcut);  // offscreen windows are never active
    QObject::connect(save, &QAction::triggered, [&] { ++saves; });
    main->show();
    main->activateWindow();
    edit->setFocus();
  });
  std::atomic<int> code{-100};
  plat::gui::run_async([&] {
    StartOptions o;
    o.wait = true;
    o.main_window = main;
    code = StartCommandLine("slow", o).exit_code;
  });
  // While it waits, the GUI thread still does work sent to it: the window
  // is minimised and a key press does not reach it.
  bool minimised = false;
  EXPECT_TRUE(zeltest::eventually([&] {
    plat::gui::run_sync([&] { minimised = main->isMinimized(); });
    return minimised;
  }));
  // A person brings the window back meanwhile and types, a shortcut among
  // the keys: none of it reaches the window.
  plat::gui::run_sync([&] {
    main->showNormal();
    main->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(main, zeltest::patience_ms()));
    QTest::keyClick(edit, Qt::Key_A);
    QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
  });
  EXPECT_EQ(code, -100);
  write_text(gate, "");
  EXPECT_TRUE(zeltest::eventually([&] { return code != -100; }));
  EXPECT_EQ(code, 7);
  std::string typed;
  plat::gui::run_sync([&] {
    minimised = main->isMinimized();
    typed = edit->text().toStdString();
    delete main;
  });
  EXPECT_FALSE(minimised);
  EXPECT_EQ(typed, "");
  EXPECT_EQ(saves, 0);
  // The same keys reach the window once it waits no more.
  plat::gui::run_sync([&] {
    QMainWindow m;
    QLineEdit* e = new QLineEdit(&m);
    m.setCentralWidget(e);
    QAction* save = m.addAction("Save");
    save->setShortcut(QKeySequence("Ctrl+S"));
    save->setShortcutContext(Qt::ApplicationShortcut);  // offscreen windows are never active
    QObject::connect(save, &QAction::triggered, [&] { ++saves; });
    m.show();
    m.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&m, zeltest::patience_ms()));
    e->setFocus();
    QTest::keyClick(e, Qt::Key_A);
    QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier);
    typed = e->text().toStdString();
  });
  EXPECT_EQ(typed, "a");
  EXPECT_EQ(saves, 1);
}

}  // namespace
