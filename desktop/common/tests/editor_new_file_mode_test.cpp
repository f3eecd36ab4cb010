// The terminal-file editors started from a shell with umask 077 (a user who
// keeps files private), driven with devctl: a file saved new with
// File > Save As is 0600, as the umask says, in every editor. Run offscreen
// on a machine of the test's own.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <sys/stat.h>

#include <stdlib.h>

#include <functional>

#include "program_fixture.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

struct Editor {
  const char* name;
  const char* frame;  // the frame's title at start
  const char* file;   // the new file's name
  const char* saved;  // the frame's title once it is saved
  // What the program needs to come up without questions; may be empty.
  std::function<void(const fs::path& site)> prepare;
};

const Editor kEditors[] = {
    {"quillet", "Untitled - quillet", "new.cmd", "new.cmd - quillet", {}},
    {"lurvin", "lurvin - DovaClient Decoder Control", "new.sdc", "new.sdc - DovaClient Decoder Control",
     [](const fs::path& site) {
       fs::copy(build_path("desktop/home"), site, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
     }},
    // Only Windows CE offered: tamblin takes its keyboard without asking.
    {"tamblin", "tamblin - DovaClient Keyboard Mapper", "new.cfk", "new.cfk - DovaClient Keyboard Mapper",
     [](const fs::path& site) { fs::create_directories(site / "terminal" / "WindowsCE"); }},
};

class EditorNewFileMode : public ProgramTest {};

TEST_F(EditorNewFileMode, AFileSavedNewUnderUmask077IsPrivate) {
  const char* desk = std::getenv("ZEL_DESKTOP_DIR");
  for (const Editor& e : kEditors) {
    SCOPED_TRACE(e.name);
    // A home of its own for each.
    const fs::path home = site_ / e.name;
    fs::create_directories(home);
    ::setenv("CORVALA_HOME", home.c_str(), 1);
    if (e.prepare) e.prepare(home);
    const fs::path file = home / e.file;
    answers("FILE\tSave As\t" + file.string() + "\n");
    const std::string program = ((desk ? fs::path(desk) : build_path("desktop")) / e.name).string();
    ASSERT_TRUE(start("/bin/bash", {"-c", "umask 077 && exec \"$0\" \"$@\"", program, "--machine", root_.string()},
                      e.frame, home));
    const DevctlOut o = devctl({"menu", e.frame, "File>Save As..."});
    EXPECT_EQ(o.code, 0) << o.text;
    ASSERT_TRUE(eventually([&] { return shown(e.saved); })) << boxes();
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(new_files(home), "");
    app_->kill();
    app_->wait();
  }
}

}  // namespace
