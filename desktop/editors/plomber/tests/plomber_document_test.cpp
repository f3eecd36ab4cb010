// The screen-format document over its files: the project file's maker and
// model come from the profile on saving and go into it on opening (the
// archive form only), and a capture file opened directly becomes the
// project of the same base name; a set left mixed by a save cut short, or
// whose files do not match its commit record, is named in a box on opening;
// files of another kind are refused and the open project stays.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "machine_fixture.h"
#include "plomber_doc.h"
#include "profile.h"

namespace fs = std::filesystem;
using zeltest::read_text;
using zeltest::write_text;

namespace {

class PlomberDocument : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetProgramProfile("Brevann", "plomber");
    site_ = root_ / "site";
    fs::create_directories(site_);
  }
  CProfile& profile() { return *ProgramProfile(); }
  fs::path site_;
};

TEST_F(PlomberDocument, MakerAndModelTravelThroughTheProfile) {
  profile().WriteProfileString("Settings", "Mfg", "Intermec");
  profile().WriteProfileString("Settings", "Terminal", "T2425");
  profile().WriteProfileInt("Settings", "Emulation", 5);
  profile().WriteProfileInt("Settings", "Host Columns", 132);
  {
    CPlomberDoc doc;
    EXPECT_EQ(doc.emulation, 5);
    EXPECT_EQ(doc.host_columns, 132);
    doc.AddScreen();
    ASSERT_TRUE(doc.OnSaveDocument((site_ / "p.sfm").string()));
  }
  EXPECT_EQ(read_text(site_ / "p.sfm"), std::string("\x0A" "Brevann RF\x08" "Intermec\x05" "T2425"));
  EXPECT_TRUE(fs::exists(site_ / "p.scn"));
  EXPECT_TRUE(fs::exists(site_ / "p.tsf"));

  profile().WriteProfileString("Settings", "Mfg", "Other");
  {
    CPlomberDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument((site_ / "p.sfm").string()));
    EXPECT_EQ(doc.ScreenCount(), 1);
  }
  EXPECT_EQ(profile().GetProfileString("Settings", "Mfg"), "Intermec") << "the archive form stores its maker";

  // The one-line form leaves the profile as it is (without a .tsf whose AD
  // line would set the emulation).
  write_text(site_ / "p.sfm", "Brevann RF3");
  fs::remove(site_ / "p.tsf");
  profile().WriteProfileString("Settings", "Mfg", "Kept");
  CPlomberDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument((site_ / "p.sfm").string()));
  EXPECT_EQ(doc.emulation, 3);
  EXPECT_EQ(profile().GetProfileString("Settings", "Mfg"), "Kept");
}

TEST_F(PlomberDocument, CaptureOpenedDirectlyBecomesTheProject) {
  write_text(site_ / "cap.scn", "@S 1;\r\nMENU\r\n");
  CPlomberDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument((site_ / "cap.scn").string()));
  EXPECT_EQ(doc.GetPathName(), (site_ / "cap.sfm").string());
  EXPECT_EQ(profile().GetProfileString("Settings", "Mfg"), "") << "a capture holds no maker";
  ASSERT_TRUE(doc.DoFileSave());
  EXPECT_TRUE(fs::exists(site_ / "cap.sfm"));
  EXPECT_TRUE(fs::exists(site_ / "cap.tsf"));

  // ".scn" in a folder's name is not the capture's extension.
  fs::create_directories(site_ / "old.scn.d");
  write_text(site_ / "old.scn.d" / "q.sfm", "Brevann RF1");
  write_text(site_ / "old.scn.d" / "q.scn", "@S 1;\r\nX\r\n");
  ASSERT_TRUE(doc.OnOpenDocument((site_ / "old.scn.d" / "q.sfm").string()));
  doc.SetPathName((site_ / "old.scn.d" / "q.sfm").string());
  EXPECT_EQ(doc.GetPathName(), (site_ / "old.scn.d" / "q.sfm").string());
  EXPECT_EQ(doc.ScreenCount(), 1);
}

// A file of another kind under a project's name (a picture named .sfm, or
// as its captured screens) is refused in a box that names it and its cause
// before anything of the open project goes: the project keeps its name,
// its pages and its changes, and the file is left as it was.
TEST_F(PlomberDocument, AFileOfAnotherKindIsRefusedAndTheOpenProjectStays) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29);
  write_text(site_ / "kept.sfm", "Brevann RF1");
  write_text(site_ / "kept.scn", "@S 1;\r\nMENU\r\n");
  write_text(site_ / "picture.sfm", png);
  write_text(site_ / "shots.sfm", "Brevann RF1");
  write_text(site_ / "shots.scn", png);
  const struct {
    const char* open;
    std::string box;
  } cases[] = {
      {"picture.sfm", "Can not open project file " + (site_ / "picture.sfm").string() +
                          "\\n(not a screen-format project file: neither three archive strings nor one line of text "
                          "such as \"Brevann RF5\")"},
      {"shots.sfm", "Can not open screen input object file " + (site_ / "shots.scn").string() +
                        "\\n(entry 1: not a screen (no screen header))"},
      {"shots.scn", "Can not open screen input object file " + (site_ / "shots.scn").string() +
                        "\\n(entry 1: not a screen (no screen header))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    CPlomberDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument((site_ / "kept.sfm").string()));
    doc.SetPathName((site_ / "kept.sfm").string());
    doc.AddScreen();
    doc.SetModifiedFlag(true);
    fs::remove(root_ / ".machine" / "boxes.log");
    EXPECT_FALSE(doc.OnOpenDocument((site_ / c.open).string()));
    const std::string boxes = read_text(root_ / ".machine" / "boxes.log");
    EXPECT_NE(boxes.find("\t" + c.box + "\t"), std::string::npos) << boxes;
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), '\n'), 1) << "one box:\n" << boxes;
    EXPECT_EQ(doc.GetPathName(), (site_ / "kept.sfm").string());
    EXPECT_EQ(doc.ScreenCount(), 2);
    EXPECT_TRUE(doc.IsModified());
  }
  EXPECT_EQ(read_text(site_ / "picture.sfm"), png);
  EXPECT_EQ(read_text(site_ / "shots.scn"), png);
  EXPECT_FALSE(fs::exists(site_ / "picture.scn") || fs::exists(site_ / "shots.tsf"));
}

// A save of a project of `screens` screens killed once its commit record
// was written, before any of its files was put in place.
void SaveKilledAtCommit(const fs::path& project, int screens) {
  ::setenv("ZEL_FILE_SET_DIE_AT", "4", 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    CPlomberDoc doc;
    for (int i = 0; i < screens; ++i) doc.AddScreen();
    doc.OnSaveDocument(project.string());
    ::_exit(1);
  }
  ::unsetenv("ZEL_FILE_SET_DIE_AT");
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the save was not killed";
  ASSERT_TRUE(fs::exists(project.parent_path() / ("." + project.filename().string() + ".commit")));
}

// The name of the one file in `dir` whose name starts with `prefix`.
fs::path OneNamed(const fs::path& dir, const std::string& prefix) {
  fs::path found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) found = e.path();
  return found;
}

// A project whose last save was cut short among its renames and cannot be
// finished: opening it names its three files in a box.
TEST_F(PlomberDocument, ASetLeftMixedIsNamedInABoxOnOpen) {
  {
    CPlomberDoc doc;
    doc.AddScreen();
    ASSERT_TRUE(doc.OnSaveDocument((site_ / "p.sfm").string()));
  }
  // The next save of two screens killed at its commit, and a folder that is
  // not empty where its captured screens go: the rename cannot be done.
  ASSERT_NO_FATAL_FAILURE(SaveKilledAtCommit(site_ / "p.sfm", 2));
  const fs::path fresh = OneNamed(site_, ".p.scn.new-");
  ASSERT_FALSE(fresh.empty());
  fs::remove(site_ / "p.scn");
  write_text(site_ / "p.scn" / "in the way", "");
  CPlomberDoc doc;
  EXPECT_FALSE(doc.OnOpenDocument((site_ / "p.sfm").string()));
  const std::string boxes = read_text(root_ / ".machine" / "boxes.log");
  EXPECT_NE(boxes.find("The last save of this screen format did not finish and its files may not belong together:"),
            std::string::npos)
      << boxes;
  for (const char* name : {"p.sfm", "p.scn", "p.tsf"})
    EXPECT_NE(boxes.find((site_ / name).string()), std::string::npos) << name << " is not named: " << boxes;
  EXPECT_NE(boxes.find("Can not open screen input object file"), std::string::npos) << boxes;
  // With the obstacle gone the next open finishes the save.
  fs::remove_all(site_ / "p.scn");
  ASSERT_TRUE(doc.OnOpenDocument((site_ / "p.sfm").string()));
  EXPECT_EQ(doc.ScreenCount(), 2);
  EXPECT_FALSE(fs::exists(site_ / ".p.sfm.commit"));
  EXPECT_FALSE(fs::exists(fresh));
}

// A save killed at its commit, then its new captured-screen file lost: the
// files do not match the record, so every open names the set in a box and
// opens the files as they stand, moving and removing none of them.
TEST_F(PlomberDocument, ASetThatDoesNotMatchItsRecordIsNamedInABoxAndLeftAsItIs) {
  {
    CPlomberDoc doc;
    doc.AddScreen();
    ASSERT_TRUE(doc.OnSaveDocument((site_ / "p.sfm").string()));
  }
  ASSERT_NO_FATAL_FAILURE(SaveKilledAtCommit(site_ / "p.sfm", 2));
  fs::remove(OneNamed(site_, ".p.scn.new-"));
  auto folder = [this] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(site_)) out[e.path().filename().string()] = read_text(e.path());
    return out;
  };
  const auto before = folder();
  for (int open = 1; open <= 2; ++open) {
    SCOPED_TRACE("open " + std::to_string(open));
    fs::remove(root_ / ".machine" / "boxes.log");
    CPlomberDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument((site_ / "p.sfm").string()));
    EXPECT_EQ(doc.ScreenCount(), 1);
    const std::string boxes = read_text(root_ / ".machine" / "boxes.log");
    EXPECT_NE(boxes.find("The last save of this screen format did not finish and its files may not belong together:"),
              std::string::npos)
        << boxes;
    EXPECT_NE(boxes.find("(a new file is missing and the file it replaces is not the one its commit record names)"),
              std::string::npos)
        << boxes;
    EXPECT_TRUE(folder() == before) << "the open changed the folder";
  }
}

}  // namespace
