// A file named on a desktop program's command line that cannot be opened,
// in every program that takes one: the box names the path and the reason,
// the program goes on with a new "Untitled" document (never one named after
// the file), and closing it asks nothing and ends with exit code 0. Run
// offscreen on a machine of the test's own, driven with devctl.
#include <gtest/gtest.h>

#include <functional>

#include "desk_driver.h"
#include "profile.h"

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
       p.WriteProfileInt("Settings", "Term Rows", 16);
       p.WriteProfileInt("Settings", "Term Columns", 20);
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

class CommandLineFile : public DesktopTest {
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
    if (e.prepare) e.prepare(site_);
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(e.name) + " " + f.file.string());
      write_text(root_ / ".machine" / "boxes.log", "");
      const std::string program = Program(e.name).string();
      ::setenv("ZEL_EDITOR_UNDER_TEST", program.c_str(), 1);
      ASSERT_TRUE(start("ZEL_EDITOR_UNDER_TEST", {"--machine", root_.string(), f.file.string()}, e.frame, site_))
          << boxes();
      const std::string log = boxes();
      EXPECT_NE(log.find("\tUnable to open " + f.file.string() + ":  " + f.reason + "\tOK\t"), std::string::npos)
          << log;
      // Closing asks nothing: the stand-in is unchanged and unnamed.
      EXPECT_TRUE(eventually([&] { return act({"menu", e.frame, "File>Exit"}).code == 0 || !app_->running(); },
                             std::chrono::seconds(60)));
      EXPECT_EQ(app_->wait_for(60000).value_or(-1), 0);
      EXPECT_EQ(boxes().find("Save changes"), std::string::npos) << boxes();
      EXPECT_FALSE(fs::exists(root_ / "missing")) << "a file was made under the name that failed";
    }
  }
}

}  // namespace
