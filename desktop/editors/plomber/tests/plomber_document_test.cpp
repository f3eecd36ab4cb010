// The screen-format document over its files: the project file's maker and
// model come from the profile on saving and go into it on opening (the
// archive form only), and a capture file opened directly becomes the
// project of the same base name; a set left mixed by a save cut short is
// named in a box on opening.
#include <gtest/gtest.h>

#include <filesystem>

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

// A project whose last save was cut short among its renames and cannot be
// finished: opening it names its three files in a box.
TEST_F(PlomberDocument, ASetLeftMixedIsNamedInABoxOnOpen) {
  {
    CPlomberDoc doc;
    doc.AddScreen();
    ASSERT_TRUE(doc.OnSaveDocument((site_ / "p.sfm").string()));
  }
  // A record that names a new captured-screen file where a folder that is
  // not empty now stands: the rename cannot be done.
  write_text(site_ / ".p.scn.new-1-0", "@S 0;\n");
  write_text(site_ / ".p.sfm.commit", "file set\n.p.scn.new-1-0/p.scn\nend\n");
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
  EXPECT_EQ(doc.ScreenCount(), 1);
  EXPECT_FALSE(fs::exists(site_ / ".p.sfm.commit"));
  EXPECT_FALSE(fs::exists(site_ / ".p.scn.new-1-0"));
}

}  // namespace
