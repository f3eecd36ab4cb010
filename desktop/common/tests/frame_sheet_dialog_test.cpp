// The desktop bases in a real program (desksample), driven from outside with
// devctl as a person would: the File commands with their questions and
// choosers, enabling worked out when a menu opens, an embedded sheet whose
// page refuses to be left, a modal sheet, a dialog that keeps bad input, and
// a program started and waited for.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>

#include "platform/registry.h"
#include "program_fixture.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

class Sample : public ProgramTest {
 protected:
  void TearDown() override {
    ::unsetenv("SAMPLE_RUN");
    ::unsetenv("SAMPLE_RUN_DIR");
    ProgramTest::TearDown();
  }
  // Starts the sample in the site folder and waits for its frame.
  void start() { ASSERT_TRUE(ProgramTest::start("DESKSAMPLE", {"--machine", root_.string()}, "Untitled - Desk Sample", site_)); }
  std::string get(const std::string& title, const std::string& control) { return value(title, control); }
  // A step through devctl, or (fast) the same request from this process.
  void ok(const std::vector<std::string>& args) {
    DevctlOut o = cli_ ? devctl(args) : act(args);
    EXPECT_EQ(o.code, 0) << args[0] << " " << args[args.size() - 1] << ": " << o.text;
  }
  bool cli_ = false;
};

TEST_F(Sample, FileCommandsSaveOpenAndAskBeforeDroppingChanges) {
  answers("FILE\tSave As\tnotes\n"
          "FILE\tOpen\tnotes.stx\n"
          "Desk Sample\tSave changes to Untitled?\tCANCEL\n"
          "Desk Sample\tSave changes to *notes.stx?\tNO\n");
  cli_ = true;  // every step of this one through devctl itself
  start();
  ok({"set", "*Desk Sample", "id1000", "hello\nworld"});
  // New asks first; Cancel keeps the document.
  ok({"menu", "*Desk Sample", "File>New"});
  EXPECT_TRUE(eventually([&] { return boxes().find("Save changes to Untitled?") != std::string::npos; }));
  EXPECT_EQ(get("Untitled - Desk Sample", "id1000"), "hello\nworld\n");

  // Save As: the chooser's answer, the default extension, CR LF lines.
  ok({"menu", "*Desk Sample", "File>Save As..."});
  ASSERT_TRUE(eventually([] { return shown("notes.stx - Desk Sample"); }));
  EXPECT_EQ(read_text(site_ / "notes.stx"), "hello\r\nworld");
  EXPECT_EQ(plat::reg::get_string(plat::HKEY_CURRENT_USER, "Software\\Brevann\\Desk Sample\\Recent File List",
                                  "File1"),
            (site_ / "notes.stx").string());

  // Enabling is worked out when the menu opens: Clear only with text.
  ok({"menu", "*Desk Sample", "Edit>Clear"});
  ASSERT_TRUE(eventually([&] { return value("*Desk Sample", "id1000") == "\n"; }));
  DevctlOut o = devctl({"menu", "*Desk Sample", "Edit>Clear"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.text.find("\"Clear\" is disabled"), std::string::npos) << o.text;

  // The cleared document is modified: New asks, No drops the change.
  ok({"menu", "*Desk Sample", "File>New"});
  ASSERT_TRUE(eventually([] { return shown("Untitled - Desk Sample"); }));
  EXPECT_NE(boxes().find("Save changes to " + (site_ / "notes.stx").string() + "?\tYES|NO|CANCEL\tNO\trule"),
            std::string::npos)
      << boxes();

  // Open through the chooser, and again through the recent-file item.
  ok({"menu", "*Desk Sample", "File>Open..."});
  ASSERT_TRUE(eventually([&] { return value("notes.stx - Desk Sample", "id1000") == "hello\nworld\n"; }));
  ok({"menu", "*Desk Sample", "File>New"});
  ASSERT_TRUE(eventually([] { return shown("Untitled - Desk Sample"); }));
  ok({"menu", "*Desk Sample", "File>1 " + (site_ / "notes.stx").string()});
  ASSERT_TRUE(eventually([] { return shown("notes.stx - Desk Sample"); }));

  // Exit saves when asked to, and ends the program.
  answers("Desk Sample\tSave changes to*\tYES\n");
  ok({"set", "*Desk Sample", "Text", "changed"});
  ok({"menu", "*Desk Sample", "File>Exit"});
  auto code = app_->wait_for(zeltest::patience_ms());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(read_text(site_ / "notes.stx"), "changed");
}

TEST_F(Sample, PagesAreMadeOnFirstShowAndMayRefuseToBeLeft) {
  start();
  const std::string frame = "*Desk Sample";
  // The Flags page has no controls until it is first shown.
  EXPECT_EQ(act({"controls", frame}).text.find("id1003"), std::string::npos);
  ok({"set", frame, "id12320", "Flags"});
  EXPECT_NE(act({"controls", frame}).text.find("id1003\tQLineEdit\t1\t1\tWidth\t40\n"), std::string::npos);

  // A bad width keeps the page; the page's box says why.
  ok({"set", frame, "Width", "99"});
  DevctlOut o = act({"set", frame, "id12320", "Text"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.text.find("did not let go"), std::string::npos) << o.text;
  EXPECT_EQ(get(frame, "id12320"), "Flags\n");
  EXPECT_NE(boxes().find("Width must be between 1 and 80.\tOK\tOK\tdefault (offscreen)"), std::string::npos);
  ok({"set", frame, "Width", "20"});
  ok({"set", frame, "id12320", "Text"});

  // A modal sheet blocks the frame until it is closed; its OK stores.
  ok({"menu", frame, "Edit>Options..."});
  ASSERT_TRUE(eventually([] { return shown("Options"); }));
  o = devctl({"dialogs"});
  EXPECT_NE(o.text.find("#32770               yes     yes   \"Options\""), std::string::npos) << o.text;
  o = act({"set", frame, "id1000", "typed"});
  EXPECT_NE(o.text.find("blocked by \"Options\""), std::string::npos) << o.text;
  ok({"set", "Options", "id1002", "1"});
  EXPECT_EQ(get("Options", "id1003"), "20\n");
  ok({"press", "Options", "OK"});
  ASSERT_TRUE(eventually([] { return !shown("Options"); }));
  EXPECT_EQ(get(frame, "id1002"), "1\n");

  // A dialog that refuses empty input stays open.
  ok({"menu", frame, "Tools>Ask..."});
  ASSERT_TRUE(eventually([] { return shown("Ask"); }));
  ok({"press", "Ask", "OK"});
  ASSERT_TRUE(eventually([&] { return boxes().find("Invalid name specified") != std::string::npos; }));
  EXPECT_TRUE(shown("Ask"));
  ok({"set", "Ask", "Name", "bob"});
  ok({"press", "Ask", "OK"});
  ASSERT_TRUE(eventually([&] { return value(frame, "id1000") == "bob\n"; }));

  // A screen of the frame.
  EXPECT_EQ(devctl({"shot", frame, (root_ / "frame.png").string()}).code, 0);
  EXPECT_EQ(read_text(root_ / "frame.png").substr(0, 4), "\x89PNG");
}

TEST_F(Sample, AProgramStartedFromTheFrameRunsInItsFolderAndIsWaitedFor) {
  fs::create_directories(root_ / "bin");
  // The program waits for a gate, so the test sees the frame meanwhile.
  fs::path gate = root_ / "gate";
  write_text(root_ / "bin" / "recorder", "#!/bin/sh\npwd > " + (root_ / "ran.txt").string() +
                                             "\nwhile [ ! -e " + gate.string() + " ]; do sleep 0.02; done\nexit 3\n");
  fs::permissions(root_ / "bin" / "recorder", fs::perms::owner_all);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((root_ / "bin").string() + ":" + path).c_str(), 1);
  ::setenv("SAMPLE_RUN", "RECORDER.EXE", 1);                // the system's own name
  ::setenv("SAMPLE_RUN_DIR", (root_ / "Bin").c_str(), 1);  // found without case
  start();
  ::setenv("PATH", path.c_str(), 1);
  ok({"menu", "*Desk Sample", "Tools>Run..."});
  ASSERT_TRUE(eventually([&] { return !read_text(root_ / "ran.txt").empty(); }));
  // While it waits the frame still answers and paints, but takes no input.
  EXPECT_EQ(devctl({"shot", "*Desk Sample", (root_ / "busy.png").string()}).code, 0);
  DevctlOut o = devctl({"set", "*Desk Sample", "id1000", "typed"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.text.find("waits for a program"), std::string::npos) << o.text;
  write_text(gate, "");
  ASSERT_TRUE(eventually([&] { return value("*Desk Sample", "id1000") == "exit 3\n"; }));
  EXPECT_EQ(read_text(root_ / "ran.txt"), (root_ / "bin").string() + "\n");
}

}  // namespace
