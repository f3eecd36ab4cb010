// The capture document and its files: saved and opened again it holds the
// same entries (an empty document too); the companion .sfm beside the .scn
// with the number of the program's emulation (a.b.scn gives a.b.sfm, a name
// without extension gets one); the reading rules on a file written by hand
// (text before the first header, CR LF or LF); and the two failure boxes,
// with a failed save keeping the old file and the document modified.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "emul_doc.h"
#include "machine_fixture.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "scn_codec.h"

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
  EXPECT_NE(log.find("Error writing file.\\n(No such file or directory)"), std::string::npos) << log;
  EXPECT_NE(log.find("Error writing file.\\n(Is a directory)"), std::string::npos) << log;
  EXPECT_NE(log.find("\ttessike\t"), std::string::npos) << "boxes carry the program's name";

  CEmulDoc other;
  EXPECT_FALSE(other.OnOpenDocument((root_ / "nowhere.scn").string()));
  EXPECT_NE(boxes().find("Error loading file."), std::string::npos);
  EXPECT_TRUE(other.m_screens.empty());
}

// A file opened (written by hand, by another capture, or by the screen-
// format editor) is edited, not regenerated: saved, its bytes come back as
// they were (LF ends, a line longer than a reader's piece, a CR of its own,
// a last line without its end), the screens captured since after them; the
// codec reads every entry it read before, and the new ones. A companion of
// the screen-format editor's form stays as it is; the one-line form is the
// program's own.
TEST_F(CaptureDocument, AnOpenedFileComesBackAsItWasWithTheNewScreensAfterIt) {
  const std::string project = std::string("\x0a") + "Brevann RF" + "\x04" + "Acme" + "\x02" + "M1";
  const struct {
    const char* what;
    std::string file, sfm;
    std::string saved, saved_sfm;
  } cases[] = {
      {"LF ends, a long row, a last line without its end",
       "@S 1;\nAB\n" + std::string(600, 'x') + "\nlast", "Brevann RF1",
       "@S 1;\nAB\n" + std::string(600, 'x') + "\nlast\n@S 2;\r\nNEW\r\n", "Brevann RF3"},
      {"a CR of its own at the end of the last line", "@S 1;\r\nAB\r", "",
       "@S 1;\r\nAB\r\n@S 2;\r\nNEW\r\n", "Brevann RF3"},
      {"beside a screen-format project", "notes\r\n@S 1;\r\nAB\r\n", project,
       "notes\r\n@S 1;\r\nAB\r\n@S 2;\r\nNEW\r\n", project},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path scn = root_ / "kept.scn", sfm = root_ / "kept.sfm";
    write_text(scn, c.file);
    fs::remove(sfm);
    if (!c.sfm.empty()) write_text(sfm, c.sfm);
    CEmulDoc doc;
    doc.m_emulation = 3270;
    ASSERT_TRUE(doc.OnOpenDocument(scn.string()));
    const std::vector<std::string> read = doc.m_screens;
    doc.AddScreen("@S 2;\nNEW\n");
    ASSERT_TRUE(doc.OnSaveDocument(scn.string()));
    EXPECT_EQ(read_text(scn), c.saved);
    EXPECT_EQ(read_text(sfm), c.saved_sfm);
    std::vector<std::string> want = read;
    want.push_back("@S 2;\nNEW\n");
    EXPECT_EQ(scn_split(read_text(scn)), want);
    // Saved again with nothing new: the same bytes.
    ASSERT_TRUE(doc.OnSaveDocument(scn.string()));
    EXPECT_EQ(read_text(scn), c.saved);
  }
}

// Random files (headers, field lines, rows, CR and LF in any place, long
// lines, a last line with or without its end) with screens captured after
// them: the codec reads every entry the file held as it did, then the new
// ones; the file's bytes lead the saved text unchanged.
TEST_F(CaptureDocument, ArbitraryFilesWithScreensAddedReadAsBeforeAndTheNewOnes) {
  std::mt19937 rng(3911);
  const std::vector<std::string> bits = {"@S 1;", "@F 0,1,2,C0;", "row", "\r", "\n", "\r\n", " ", "@", ";",
                                         std::string(520, 'x'), std::string(1, '\0'), "\xff"};
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    std::string file;
    for (size_t n = rng() % 30; n > 0; --n) file += bits[rng() % bits.size()];
    const fs::path scn = root_ / "random.scn";
    write_text(scn, file);
    CEmulDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(scn.string()));
    std::vector<std::string> want = doc.m_screens;
    for (size_t n = rng() % 3; n > 0; --n) {
      const std::string entry = "@S " + std::to_string(rng() % 9) + ";\nNEW " + std::to_string(n) + "\n";
      doc.AddScreen(entry);
      want.push_back(entry);
    }
    const std::string saved = doc.ScreensText();
    EXPECT_EQ(saved.substr(0, file.size()), file);
    EXPECT_EQ(scn_split(saved), want);
  }
}

}  // namespace
