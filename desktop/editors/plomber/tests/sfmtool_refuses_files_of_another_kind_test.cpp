// sfmtool run on files that are not what their names say (a picture named
// .sfm or .scn, random bytes, text without a screen header): dump and
// resave end with exit code 1 and the file and its cause, write nothing, and
// leave the files opened as they were; the committed projects of both forms
// still open and save.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "zeltest/tool_run.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

struct Said {
  int code = -1;
  std::string text;
};

Said Sfmtool(const std::vector<std::string>& args) {
  ToolRun run(std::getenv("SFMTOOL"), args, true);
  Said s;
  while (auto l = run.line()) s.text += *l + "\n";
  s.code = run.wait().value_or(-1);
  return s;
}

fs::path Fixture(const std::string& name) {
  return fs::path(std::getenv("ZEL_SOURCE_DIR")) / "desktop/editors/demo/sfm-fixtures" / name;
}

std::string RandomBytes(size_t n) {
  std::mt19937 rng(64);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char(rng() & 0xFF);
  return s;
}

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29);
const std::string kNoProject =
    "not a screen-format project file: neither three archive strings nor one line of text such as \"Brevann RF5\"";
const std::string kNoCapture = "entry 1: not a screen (no screen header)";

TEST(Sfmtool, FilesOfAnotherKindAreRefusedWithTheirCauseAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::string sfm, scn;  // the files of "in"; an empty .sfm name: in.scn is opened
    bool open_scn;
    const char* refused;  // the file named: "in.sfm" or "in.scn"
    std::string cause;
  } const cases[] = {
      {"a picture named .sfm", kPng, "@S 1;\r\nAB\r\n", false, "in.sfm", kNoProject},
      {"random bytes named .sfm", RandomBytes(600), "@S 1;\r\nAB\r\n", false, "in.sfm", kNoProject},
      {"a picture as the captured screens", "Brevann RF5\r\n", kPng, false, "in.scn", kNoCapture},
      {"text without a screen header", "Brevann RF5\r\n", "ORDER ENTRY\r\n", false, "in.scn", kNoCapture},
      {"a picture opened as a capture", "", kPng, true, "in.scn", kNoCapture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("sfmtool-kind");
    const fs::path in = dir.path() / "in", out = dir.path() / "out";
    if (!c.open_scn) write_text(in.string() + ".sfm", c.sfm);
    write_text(in.string() + ".scn", c.scn);
    const std::string opened = in.string() + (c.open_scn ? ".scn" : ".sfm");
    const std::string head = std::string(c.refused).ends_with(".sfm") ? "Can not open project file "
                                                                      : "Can not open screen input object file ";
    const std::string said = "sfmtool: " + head + (dir.path() / c.refused).string() + "\n(" + c.cause + ")\n" +
                             "sfmtool: " + opened + ": cannot open the project\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"dump", opened}, {"resave", opened, out.string() + ".sfm"}}) {
      SCOPED_TRACE(args[0]);
      const Said s = Sfmtool(args);
      EXPECT_EQ(s.code, 1);
      EXPECT_EQ(s.text, said);
      EXPECT_FALSE(fs::exists(out.string() + ".sfm") || fs::exists(out.string() + ".scn") ||
                   fs::exists(out.string() + ".tsf"));
      if (!c.open_scn) {
        EXPECT_EQ(read_text(in.string() + ".sfm"), c.sfm);
      }
      EXPECT_EQ(read_text(in.string() + ".scn"), c.scn);
      EXPECT_FALSE(fs::exists(in.string() + ".tsf"));
    }
  }
}

TEST(Sfmtool, CommittedProjectsOfBothFormsStillOpenAndSave) {
  for (const char* project : {"archive.sfm", "oneline.sfm", "oldmarker.sfm"}) {
    SCOPED_TRACE(project);
    TempFolder dir("sfmtool-kind");
    EXPECT_EQ(Sfmtool({"dump", Fixture(project).string()}).code, 0);
    const Said s = Sfmtool({"resave", Fixture(project).string(), dir / "t.sfm"});
    EXPECT_EQ(s.code, 0) << s.text;
    EXPECT_TRUE(fs::exists(dir / "t.scn"));
  }
}

}  // namespace
