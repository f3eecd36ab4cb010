// corvala's File > Save where the file cannot simply be replaced, run as a
// user's shell runs it and driven from outside with devctl: under a
// file-size limit (bash's `ulimit -f`, SIGXFSZ at its default) the save of a
// large file fails with the box that names the cause, the old file stays
// byte for byte, no new file is left and the program goes on with the
// document still modified; a file that is a symbolic link is saved into the
// file the link leads to and stays a link; under umask 077 a new file is
// private and a saved one keeps its bits.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/files.h"
#include "staged_corvala.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFrame = "t.cf - Dova Client Manager";
constexpr const char* kBox = "Dova Client Manager";

class SaveRefusals : public StagedCorvala {
 protected:
  void TearDown() override {
    ::unsetenv("ZELCE_BOXES");
    StagedCorvala::TearDown();
  }
};

TEST_F(SaveRefusals, AFileSizeLimitGivesTheBoxAndKeepsTheOldFileAndTheDocument) {
  // About 300 KB: a VT file with many keys the desktop does not know, which
  // a save writes back whole.
  std::string text = "emul=vt100;\r\nendkey=pf10;\r\n";
  for (int i = 0; text.size() < 300000; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "site_key_%05d=a value the desktop keeps as it was read %05d;\r\n", i, i);
    text += line;
  }
  write_text(site_ / "t.cf", text);
  ::setenv("ZELCE_BOXES", "show", 1);
  ASSERT_TRUE(open_through_shell("ulimit -f 250"));  // 250 KB
  ok({"set", kFrame, "endkey", "pf4"});
  ok({"menu", kFrame, "File>Save"});
  ASSERT_TRUE(eventually([&] { return shown(kBox) || !app_->running(); }));
  ASSERT_TRUE(app_->running()) << "the program ended in the save";
  shot(kBox, "corvala-save-file-too-large.png");
  ok({"press", kBox, "OK"});
  const std::string want = "t.cf:  " + std::string(std::strerror(EFBIG));
  ASSERT_TRUE(eventually([&] {
    const std::string log = boxes();
    const size_t at = log.find("Unable to save ");
    return at != std::string::npos && log.find(want, at) != std::string::npos;
  })) << boxes();
  EXPECT_TRUE(read_text(site_ / "t.cf") == text) << "the old file changed";
  EXPECT_EQ(new_files(site_), "");
  ASSERT_TRUE(app_->running()) << "the program ended";
  EXPECT_EQ(value(kFrame, "endkey"), "pf4\n");
  // The document is still modified: leaving asks to save it.
  answers(std::string(kBox) + "\tSave changes to t.cf?\tCANCEL\n");
  ok({"menu", kFrame, "File>Exit"});
  EXPECT_TRUE(eventually([&] { return boxes().find("Save changes to t.cf?") != std::string::npos; })) << boxes();
  EXPECT_TRUE(app_->running());
  EXPECT_TRUE(shown(kFrame));
}

TEST_F(SaveRefusals, AFileThatIsALinkIsSavedIntoTheFileItLeadsTo) {
  write_text(root_ / "real.cf", "emul=vt100;\r\nendkey=pf10;\r\nsite_key=kept;\r\n");
  fs::create_symlink("../real.cf", site_ / "t.cf");
  ASSERT_TRUE(open_through_shell("true"));
  ok({"set", kFrame, "endkey", "pf4"});
  ok({"menu", kFrame, "File>Save"});
  ASSERT_TRUE(eventually([&] { return read_text(root_ / "real.cf").find("endkey=pf4;\r\n") != std::string::npos; }))
      << read_text(root_ / "real.cf");
  EXPECT_NE(read_text(root_ / "real.cf").find("site_key=kept;\r\n"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(site_ / "t.cf"));
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(site_ / "t.cf", ec), "../real.cf");
  EXPECT_EQ(new_files(site_), "");
  EXPECT_EQ(new_files(root_), "");
  EXPECT_EQ(boxes().find("Unable to save"), std::string::npos) << boxes();
}

// Run from a shell with umask 077: a file that is there keeps its own bits
// when it is saved (0640 stays 0640), and a file saved new (File > Save As)
// is private to the user, as the umask says.
TEST_F(SaveRefusals, UnderUmask077ANewFileIsPrivateAndASavedOneKeepsItsMode) {
  write_text(site_ / "t.cf", "emul=vt100;\r\nendkey=pf10;\r\n");
  ASSERT_EQ(::chmod((site_ / "t.cf").c_str(), 0640), 0);
  auto mode_of = [](const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
  };
  ASSERT_TRUE(open_through_shell("umask 077"));
  ok({"set", kFrame, "endkey", "pf4"});
  ok({"menu", kFrame, "File>Save"});
  ASSERT_TRUE(eventually([&] { return read_text(site_ / "t.cf").find("endkey=pf4;\r\n") != std::string::npos; }))
      << read_text(site_ / "t.cf");
  EXPECT_EQ(mode_of(site_ / "t.cf"), 0640u);
  answers("FILE\tSave As\t" + (site_ / "new.cf").string() + "\n");
  ok({"menu", kFrame, "File>Save As..."});
  ASSERT_TRUE(eventually([&] { return shown("new.cf - Dova Client Manager"); }));
  EXPECT_NE(read_text(site_ / "new.cf").find("endkey=pf4;\r\n"), std::string::npos);
  EXPECT_EQ(mode_of(site_ / "new.cf"), 0600u);
  EXPECT_EQ(new_files(site_), "");
}

}  // namespace
