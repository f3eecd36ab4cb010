// A screen-format project saved by sfmtool as the users of one computer
// save it. Nobody saving user 1000's project in user 1000's sticky folder
// is refused with the cause and leaves nothing, however often it tries,
// and user 1000's next open (sfmtool dump) changes nothing; root saving
// user 1000's project keeps each file user 1000's, with its group, its ACL
// and its attributes; a project two of whose files are one file is refused
// with that cause. Real users (through setpriv, as an administrator
// starts a program as another user), a real sticky folder, real ACLs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "carried_attributes.h"
#include "machine_fixture.h"
#include "other_user.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kExts[] = {".sfm", ".scn", ".tsf"};

fs::path Fixture(const std::string& name) {
  return fs::path(std::getenv("ZEL_SOURCE_DIR")) / "desktop/editors/demo/sfm-fixtures" / name;
}

struct Said {
  int code = -1;
  std::string text;
};

// sfmtool ARGS, as `user` when given.
Said Sfmtool(const std::vector<std::string>& args, const OtherUser* user = nullptr) {
  std::vector<std::string> words;
  if (user) words = user->setpriv();
  words.push_back(std::getenv("SFMTOOL"));
  words.insert(words.end(), args.begin(), args.end());
  const std::string prog = user ? "/usr/bin/setpriv" : words[0];
  ToolRun run(prog, std::vector<std::string>(words.begin() + 1, words.end()), true);
  Said s;
  while (auto l = run.line()) s.text += *l + "\n";
  s.code = run.wait().value_or(-1);
  return s;
}

// What each file of the project at `base` (without extension) carries
// besides its contents.
std::string Carried(const fs::path& base) {
  std::string out;
  for (const char* ext : kExts) out += carried_attributes(base.string() + ext);
  return out;
}

// The bytes of the project's files.
std::string Contents(const fs::path& base) {
  std::string out;
  for (const char* ext : kExts) out += read_text(base.string() + ext) + "\n--\n";
  return out;
}

// Names in `dir` other than the project's.
std::string Others(const fs::path& dir, const std::string& stem) {
  std::string out;
  for (const std::string& n : plat::list_dir(dir)) {
    bool own = false;
    for (const char* ext : kExts) own = own || n == stem + ext;
    if (!own) out += n + " ";
  }
  return out;
}

class SharedProject : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the projects belong to other users, and sfmtool runs as them";
    if (const std::string t = missing_acl_tools(); !t.empty())
      GTEST_SKIP() << t << " is missing (the acl and attr packages; scripts/deps.sh)";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing (util-linux; scripts/deps.sh)";
    ::chmod(root_.c_str(), 0711);
  }
  // User 1000's project t in a folder of user 1000's with `bits`, its
  // files 0666 as that user left them.
  fs::path UsersProject(mode_t bits) {
    const fs::path dir = root_ / "shared";
    fs::create_directories(dir);
    EXPECT_EQ(::chown(dir.c_str(), 1000, 1000), 0);
    EXPECT_EQ(::chmod(dir.c_str(), bits), 0);
    const Said made = Sfmtool({"resave", Fixture("archive.sfm").string(), (dir / "t.sfm").string()}, &kUser1000);
    EXPECT_EQ(made.code, 0) << made.text;
    for (const char* ext : kExts) ::chmod((dir / (std::string("t") + ext)).c_str(), 0666);
    return dir;
  }
};

TEST_F(SharedProject, AnotherUsersSaveInAStickyFolderIsRefusedAndNeverAppliedLater) {
  const fs::path dir = UsersProject(01777);
  const std::string carried = Carried(dir / "t"), contents = Contents(dir / "t");
  const Said before = Sfmtool({"dump", (dir / "t.sfm").string()}, &kUser1000);
  ASSERT_EQ(before.code, 0) << before.text;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const Said refused = Sfmtool({"resave", Fixture("v400.sfm").string(), (dir / "t.sfm").string()}, &kNobody);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.text.find("sfmtool: Can not create project file " + (dir / "t.sfm").string() +
                                "\n(the folder lets only the file's owner replace it)\n"),
              std::string::npos)
        << refused.text;
    EXPECT_EQ(Others(dir, "t"), "") << "left by a save reported as failed";
  }
  const Said after = Sfmtool({"dump", (dir / "t.sfm").string()}, &kUser1000);
  EXPECT_EQ(after.code, 0);
  EXPECT_EQ(after.text, before.text);
  EXPECT_EQ(Contents(dir / "t"), contents);
  EXPECT_EQ(Carried(dir / "t"), carried);
}

TEST_F(SharedProject, RootsSaveOfAUsersProjectKeepsWhoMayReadIt) {
  const fs::path dir = UsersProject(0755);
  for (const char* ext : kExts) {
    const fs::path p = dir / (std::string("t") + ext);
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    ASSERT_EQ(tool_output("/usr/bin/setfacl", {"-m", "u:65534:r", p.string()}), "");
    ASSERT_EQ(tool_output("/usr/bin/setfattr", {"-n", "user.origin", "-v", "user 1000", p.string()}), "");
  }
  const std::string carried = Carried(dir / "t"), contents = Contents(dir / "t");
  const Said saved = Sfmtool({"resave", Fixture("v400.sfm").string(), (dir / "t.sfm").string()});
  ASSERT_EQ(saved.code, 0) << saved.text;
  EXPECT_NE(Contents(dir / "t"), contents) << "the project was not saved";
  EXPECT_EQ(Carried(dir / "t"), carried);
  EXPECT_EQ(Others(dir, "t"), "");
}

// Needs no other user: a project whose parameter file is a link to its
// project file.
TEST(ProjectOfOneFile, TwoFilesOfTheProjectThatAreOneFileAreNamedSo) {
  TempFolder dir("one-file");
  ASSERT_EQ(Sfmtool({"resave", Fixture("archive.sfm").string(), dir / "t.sfm"}).code, 0);
  fs::remove(dir / "t.tsf");
  fs::create_symlink("t.sfm", dir / "t.tsf");
  const std::string sfm = read_text(dir / "t.sfm");
  const Said refused = Sfmtool({"resave", Fixture("v400.sfm").string(), dir / "t.sfm"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.text.find("sfmtool: Error writing parameter file.\n(" + (dir / "t.tsf") +
                              ": two of the files are the same file)\n"),
            std::string::npos)
      << refused.text;
  EXPECT_EQ(refused.text.find("Invalid argument"), std::string::npos) << refused.text;
  EXPECT_EQ(read_text(dir / "t.sfm"), sfm);
  EXPECT_EQ(Others(dir.path(), "t"), "");
}

}  // namespace
