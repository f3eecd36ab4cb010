// A file named on a desktop program's command line that cannot be opened,
// in every program that takes one: the box names the path and the reason,
// the program goes on with a new "Untitled" document (never one named after
// the file), and closing it never asks to save under the file's name and
// ends with exit code 0. Run
// offscreen on a machine of the test's own, driven with devctl.
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <functional>

#include "profile.h"
#include "program_fixture.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

struct Editor {
  const char* name;
  const char* frame;  // the frame's title with the new document
  // What the program needs to come up without questions (its profile, its
  // home); may be empty.
  std::function<void(const fs::path& site)> prepare;
};

void ShippedHome(const fs::path& site) {
  fs::copy(build_path("desktop/home"), site, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

const Editor kEditors[] = {
    {"corvala", "Untitled - Dova Client Manager", ShippedHome},
    {"plomber", "Untitled - DovaClient Screen Formatter",
     [](const fs::path&) {
       // A terminal size stored: no Setup question at start.
       CProfile p("Brevann", "plomber");
       ASSERT_TRUE(p.WriteProfileInt("Settings", "Term Rows", 16));
       ASSERT_TRUE(p.WriteProfileInt("Settings", "Term Columns", 20));
     }},
    {"quillet", "Untitled - quillet", {}},
    {"lurvin", "Untitled - DovaClient Decoder Control", ShippedHome},
    // Only Windows CE offered: tamblin takes its keyboard without asking.
    {"tamblin", "Untitled - DovaClient Keyboard Mapper",
     [](const fs::path& site) { fs::create_directories(site / "terminal" / "WindowsCE"); }},
    {"tessike", "Untitled - DovaClient 3270 Emulator", {}},
    {"rondel", "Untitled - DovaClient 5250 Emulator", {}},
    {"vantle", "Untitled - DovaClient VT Emulator", {}},
};

class CommandLineFile : public ProgramTest {
 protected:
  fs::path Program(const std::string& name) {
    const char* desk = std::getenv("ZEL_DESKTOP_DIR");
    return (desk ? fs::path(desk) : build_path("desktop")) / name;
  }
};

TEST_F(CommandLineFile, AFileThatCannotBeOpenedIsNamedAndAnUntitledDocumentStandsInForIt) {
  fs::create_directories(root_ / "a-folder.dat");
  const struct {
    fs::path file;
    std::string reason;
  } files[] = {
      {root_ / "missing" / "nothing.dat", "No such file or directory"},
      {root_ / "a-folder.dat", "Is a directory"},
  };
  for (const Editor& e : kEditors) {
    std::error_code ec;
    fs::remove_all(site_, ec);
    fs::create_directories(site_);
    if (e.prepare) e.prepare(site_);
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(e.name) + " " + f.file.string());
      write_text(root_ / ".machine" / "boxes.log", "");
      // The decode-settings editor asks to save a new document whose view
      // took the catalogue's defaults, as it does without a file: "No" ends
      // it. No box may ask to save under the name that failed.
      answers("*\tSave changes to Untitled?\tNO\n");
      app_ = plat::Process::start_args(Program(e.name).string(), {"--machine", root_.string(), f.file.string()}, ec,
                                       plat::StartOptions{site_.string()});
      ASSERT_TRUE(app_);
      ASSERT_TRUE(eventually([&] { return shown(e.frame) || !app_->running(); }, std::chrono::minutes(2)) &&
                  app_->running())
          << boxes() << devctl({"dialogs"}).text;
      const std::string log = boxes();
      EXPECT_NE(log.find("\tUnable to open " + f.file.string() + ":  " + f.reason + "\tOK\t"), std::string::npos)
          << log;
      // Closing: the stand-in is unnamed, nothing asks to save over the file.
      EXPECT_TRUE(eventually([&] { return act({"menu", e.frame, "File>Exit"}).code == 0 || !app_->running(); }));
      EXPECT_EQ(app_->wait_for(zeltest::patience_ms()).value_or(-1), 0);
      EXPECT_EQ(boxes().find("Save changes to " + f.file.string()), std::string::npos) << boxes();
      EXPECT_EQ(boxes().find("Save changes to " + f.file.filename().string()), std::string::npos) << boxes();
      EXPECT_FALSE(fs::exists(root_ / "missing")) << "a file was made under the name that failed";
    }
  }
}

}  // namespace
