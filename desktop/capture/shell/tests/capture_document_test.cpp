// The capture document and its files: saved and opened again it holds the
// same entries (an empty document too); the companion .sfm beside the .scn
// with the number of the program's emulation (a.b.scn gives a.b.sfm, a name
// without extension gets one); the reading rules on a file written by hand
// (text before the first header, CR LF or LF); the two failure boxes, with
// the file and the cause, a failed save keeping the old file and the
// document modified; and files of another kind refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "emul_doc.h"
#include "machine_fixture.h"
#include "platform/msgbox.h"
#include "profile.h"

using namespace zeltest;

namespace {

namespace fs = std::filesystem;

class CaptureDocument : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetProgramProfile("Brevann", "tessike");
  }
  std::string boxes() { return read_text(plat::boxes_log_path()); }
};

TEST_F(CaptureDocument, SavedAndOpenedAgainHoldsTheSameEntries) {
  CEmulDoc doc;
  doc.m_emulation = 3270;
  doc.AddScreen("@S 1;\n@F 0,170,9,40;\n ORDER ENTRY \n@S 2; not a header \n");
  doc.AddScreen("@S 2;\nSECOND      \n");
  EXPECT_TRUE(doc.IsModified());
  const fs::path scn = root_ / "orders.scn";
  ASSERT_TRUE(doc.OnSaveDocument(scn.string()));
  EXPECT_FALSE(doc.IsModified());
  EXPECT_EQ(read_text(scn), "@S 1;\r\n@F 0,170,9,40;\r\n ORDER ENTRY \r\n@S 2; not a header \r\n@S 2;\r\nSECOND      \r\n");
  EXPECT_EQ(read_text(root_ / "orders.sfm"), "Brevann RF3");

  CEmulDoc again;
  ASSERT_TRUE(again.OnOpenDocument(scn.string()));
  EXPECT_EQ(again.m_screens, doc.m_screens);
  EXPECT_FALSE(again.IsModified());

  CEmulDoc empty;
  ASSERT_TRUE(empty.OnSaveDocument((root_ / "none.scn").string()));
  EXPECT_EQ(read_text(root_ / "none.scn"), "");
  EXPECT_EQ(read_text(root_ / "none.sfm"), "Brevann RF1") << "an empty document still writes its companion";
  EXPECT_TRUE(boxes().empty()) << boxes();
}

TEST_F(CaptureDocument, CompanionNameAndNumber) {
  struct {
    const char* scn;
    const char* sfm;
  } const names[] = {
      {"/x/capture.scn", "/x/capture.sfm"}, {"/x/a.b.scn", "/x/a.b.sfm"},   {"/x/capture", "/x/capture.sfm"},
      {"/x.d/capture", "/x.d/capture.sfm"}, {"capture.SCN", "capture.sfm"}, {".scn", ".sfm"},
  };
  for (const auto& n : names) EXPECT_EQ(CEmulDoc::SfmPath(n.scn), n.sfm) << n.scn;
  struct {
    int emulation, number;
  } const numbers[] = {{100, 1}, {220, 2}, {3270, 3}, {5250, 5}, {92, 7}, {0, 1}, {700, 1}};
  for (const auto& n : numbers) EXPECT_EQ(CEmulDoc::SfmNumber(n.emulation), n.number) << n.emulation;
}

TEST_F(CaptureDocument, ReadsAFileWrittenByHand) {
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> entries;
  } const cases[] = {
      {"CR LF, numbered from 1", "@S 1;\r\nAB\r\n@S 2;\r\nCD\r\n", {"@S 1;\nAB\n", "@S 2;\nCD\n"}},
      {"LF, numbered from 0", "@S 0;\nAB\n@S 1;\nCD", {"@S 0;\nAB\n", "@S 1;\nCD\n"}},
      {"text before the first header", "notes\r\n@S 1;\r\nAB\r\n", {"notes\n", "@S 1;\nAB\n"}},
      {"rows beginning with @", "@S 1;\n@Sales;\n@S 2;x\n", {"@S 1;\n@Sales;\n@S 2;x\n"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    const fs::path p = root_ / "hand.scn";
    write_text(p, c.text);
    CEmulDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(p.string())) << c.name;
    EXPECT_EQ(doc.m_screens, c.entries) << c.name;
  }
}

TEST_F(CaptureDocument, FailuresAreShownAndLeaveTheFilesAlone) {
  CEmulDoc doc;
  doc.AddScreen("@S 1;\nAB\n");
  const fs::path scn = root_ / "keep.scn";
  write_text(scn, "@S 1;\r\nOLD\r\n");
  fs::create_directories(root_ / "folder.scn");
  // A path whose folder is missing, and a folder in the file's place.
  EXPECT_FALSE(doc.OnSaveDocument((root_ / "missing" / "x.scn").string()));
  EXPECT_FALSE(doc.OnSaveDocument((root_ / "folder.scn").string()));
  EXPECT_TRUE(doc.IsModified()) << "a save that failed keeps the changes marked";
  EXPECT_FALSE(fs::exists(root_ / "missing" / "x.sfm"));
  EXPECT_EQ(read_text(scn), "@S 1;\r\nOLD\r\n");
  std::string log = boxes();
  size_t n = 0;
  for (size_t at = 0; (at = log.find("Error writing file.", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 2u) << log;
  // The line below the program's own names the file and the cause.
  EXPECT_NE(log.find("Error writing file.\\n(" + (root_ / "missing" / "x.scn").string() + ": No such file or directory)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error writing file.\\n(" + (root_ / "folder.scn").string() + ": Is a directory)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\ttessike\t"), std::string::npos) << "boxes carry the program's name";

  CEmulDoc other;
  const fs::path nowhere = root_ / "nowhere.scn";
  EXPECT_FALSE(other.OnOpenDocument(nowhere.string()));
  EXPECT_NE(boxes().find("Error loading file.\\n(" + nowhere.string() + ": No such file or directory)"),
            std::string::npos)
      << boxes();
  EXPECT_TRUE(other.m_screens.empty());
}

// Files of another kind named .scn (a picture, a text without a screen
// header): refused with the file and the reader's cause, as `engtool scn`
// gives it; the open document stays as it was, with its name, its screens
// and its changes, and the file is untouched.
TEST_F(CaptureDocument, AFileThatIsNoCaptureIsRefusedAndTheOpenDocumentStays) {
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"picture.scn", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06", 26)},
      {"notes.scn", "ORDER ENTRY\r\nno screen here\r\n"},
  };
  const fs::path kept = root_ / "kept.scn";
  write_text(kept, "@S 1;\r\nAB\r\n");
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    CEmulDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(kept.string()));
    doc.AddScreen("@S 2;\nCD\n");
    const fs::path p = root_ / f.name;
    write_text(p, f.bytes);
    write_text(root_ / ".machine" / "boxes.log", "");
    EXPECT_FALSE(doc.OnOpenDocument(p.string()));
    EXPECT_NE(boxes().find("\tError loading file.\\n(" + p.string() + ": entry 1: not a screen (no screen header))\t"),
              std::string::npos)
        << boxes();
    EXPECT_EQ(doc.m_screens, (std::vector<std::string>{"@S 1;\nAB\n", "@S 2;\nCD\n"}));
    EXPECT_EQ(doc.GetPathName(), kept.string());
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(read_text(p), f.bytes);
  }
}

}  // namespace
