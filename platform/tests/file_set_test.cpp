// Sets of files replaced as one: every file of the set is replaced, or on a
// failure before the commit none is and no new file stays; a writer killed
// after each of its steps leaves, once the set is repaired (or saved again),
// the old set or the new one whole and nothing else; a commit record that
// cannot be carried out is reported as a mixed set; new files of a writer
// that still runs are left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "machine_fixture.h"
#include "platform/files.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

const char* const kNames[] = {"plan.sfm", "plan.scn", "plan.tsf"};
const std::string kOld[] = {"old project", "old screens", "old params"};
const std::string kNew[] = {"new project", std::string(3000, 's'), "new params"};

class FileSet : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    dir_ = root_ / "home";
    fs::create_directories(dir_);
    for (int i = 0; i < 3; ++i) {
      targets_.push_back(dir_ / kNames[i]);
      write_text(targets_.back(), kOld[i]);
    }
  }
  void TearDown() override {
    ::unsetenv("ZEL_FILE_SET_DIE_AT");
    MachineTest::TearDown();
  }
  std::vector<plat::FileContents> NewSet() const {
    std::vector<plat::FileContents> set;
    for (int i = 0; i < 3; ++i) set.push_back({targets_[size_t(i)], kNew[i]});
    return set;
  }
  // "old", "new", or what the files hold when they are neither set whole.
  std::string Contents() const {
    std::string got[3];
    for (int i = 0; i < 3; ++i) got[i] = fs::exists(targets_[size_t(i)]) ? read_text(targets_[size_t(i)]) : "(none)";
    if (got[0] == kOld[0] && got[1] == kOld[1] && got[2] == kOld[2]) return "old";
    if (got[0] == kNew[0] && got[1] == kNew[1] && got[2] == kNew[2]) return "new";
    return "mixed: " + got[0] + " | " + got[1].substr(0, 20) + " | " + got[2];
  }
  // Names in the folder besides the set's three.
  std::vector<std::string> Others() const {
    std::vector<std::string> out;
    for (const std::string& n : plat::list_dir(dir_))
      if (n != kNames[0] && n != kNames[1] && n != kNames[2]) out.push_back(n);
    return out;
  }
  // Runs `body` in a child of fork; its exit status.
  static int InChild(const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
  }

  fs::path dir_;
  std::vector<fs::path> targets_;
};

TEST_F(FileSet, EveryFileIsReplacedAndNothingElseStays) {
  std::error_code ec;
  size_t failed = 99;
  ASSERT_TRUE(plat::replace_file_set(NewSet(), ec, &failed)) << ec.message();
  EXPECT_EQ(Contents(), "new");
  EXPECT_TRUE(Others().empty()) << Others().front();
  // A set whose files do not exist yet is made.
  fs::remove(targets_[2]);
  ASSERT_TRUE(plat::replace_file_set(NewSet(), ec)) << ec.message();
  EXPECT_EQ(Contents(), "new");
}

// A failure before the commit: the old set whole, no new file, and the
// file that failed named by its index (the set's size for the record).
TEST_F(FileSet, AFailureBeforeTheCommitLeavesTheOldSet) {
  struct Case {
    const char* what;
    std::function<void(std::vector<plat::FileContents>&)> arrange;
    size_t failed;
    std::errc error;
  };
  const Case cases[] = {
      {"the second target is a folder",
       [this](auto&) {
         fs::remove(targets_[1]);
         fs::create_directories(targets_[1]);
       },
       1, std::errc::is_a_directory},
      {"the third target is held by a running program",
       [this](auto&) { plat::place_hold(targets_[2], INT64_MAX); }, 2, std::errc::text_file_busy},
      {"a target in another folder", [this](auto& set) { set[2].target = root_ / "plan.tsf"; }, 2,
       std::errc::invalid_argument},
      {"one target twice", [](auto& set) { set[2].target = set[0].target; }, 2, std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<plat::FileContents> set = NewSet();
    c.arrange(set);
    std::error_code ec;
    size_t failed = 99;
    EXPECT_FALSE(plat::replace_file_set(set, ec, &failed));
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(ec, std::make_error_code(c.error)) << ec.message();
    EXPECT_EQ(read_text(targets_[0]), kOld[0]);
    if (fs::is_regular_file(targets_[1])) {
      EXPECT_EQ(read_text(targets_[1]), kOld[1]);
    }
    EXPECT_EQ(read_text(targets_[2]), kOld[2]);
    EXPECT_TRUE(Others().empty()) << Others().front();
    plat::clear_holds();
    fs::remove_all(targets_[1]);
    write_text(targets_[1], kOld[1]);
  }
}

// The writer killed right after each of its steps: 1-3 a new file written,
// 4 the commit record, 5-7 a rename, 8 the record removed. What the next
// repair, or the next save, leaves.
TEST_F(FileSet, AWriterKilledAfterAnyStepLeavesTheOldOrTheNewSet) {
  for (int next_is_save = 0; next_is_save < 2; ++next_is_save)
    for (int step = 1; step <= 8; ++step) {
      SCOPED_TRACE("killed after step " + std::to_string(step) + (next_is_save ? ", then saved" : ", then repaired"));
      for (int i = 0; i < 3; ++i) write_text(targets_[size_t(i)], kOld[i]);
      ::setenv("ZEL_FILE_SET_DIE_AT", std::to_string(step).c_str(), 1);
      const int st = InChild([this] {
        std::error_code ec;
        plat::replace_file_set(NewSet(), ec);
      });
      ::unsetenv("ZEL_FILE_SET_DIE_AT");
      ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the writer was not killed";
      const bool committed = step >= 4;
      EXPECT_EQ(fs::exists(dir_ / ".plan.sfm.commit"), committed && step < 8);
      if (next_is_save) {
        std::vector<plat::FileContents> again = NewSet();
        again[0].data = "saved again";
        std::error_code ec;
        ASSERT_TRUE(plat::replace_file_set(again, ec)) << ec.message();
        EXPECT_EQ(read_text(targets_[0]), "saved again");
        EXPECT_EQ(read_text(targets_[1]), kNew[1]);
      } else {
        const plat::FileSetRepair r = plat::repair_file_set(targets_);
        EXPECT_FALSE(r.mixed) << r.ec.message();
        EXPECT_EQ(r.finished, committed && step < 8);
        EXPECT_EQ(r.removed, committed ? 0u : size_t(step));
        EXPECT_EQ(Contents(), committed ? "new" : "old");
      }
      EXPECT_TRUE(Others().empty()) << Others().front();
    }
}

// A commit record whose renames cannot all be done: the set is named mixed,
// the record and the new file it still needs stay; once the obstacle is
// gone the next repair finishes it. A record that is not whole is mixed too.
TEST_F(FileSet, ARecordThatCannotBeCarriedOutIsReported) {
  ::setenv("ZEL_FILE_SET_DIE_AT", "4", 1);
  InChild([this] {
    std::error_code ec;
    plat::replace_file_set(NewSet(), ec);
  });
  ::unsetenv("ZEL_FILE_SET_DIE_AT");
  ASSERT_TRUE(fs::exists(dir_ / ".plan.sfm.commit"));
  // A folder with a file in it where the captured screens belong.
  fs::remove(targets_[1]);
  write_text(targets_[1] / "in the way", "x");
  plat::FileSetRepair r = plat::repair_file_set(targets_);
  EXPECT_TRUE(r.mixed);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(read_text(targets_[0]), kNew[0]);
  EXPECT_EQ(read_text(targets_[2]), kNew[2]);
  ASSERT_EQ(Others().size(), 2u);  // the record and the new .scn
  fs::remove_all(targets_[1]);
  r = plat::repair_file_set(targets_);
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.mixed);
  EXPECT_EQ(Contents(), "new");
  EXPECT_TRUE(Others().empty()) << Others().front();

  // A record cut short (no end line): nothing is renamed on its word.
  write_text(dir_ / ".plan.sfm.commit", "file set\n.plan.scn.new-1-0/plan.scn\n");
  r = plat::repair_file_set(targets_);
  EXPECT_TRUE(r.mixed);
  EXPECT_EQ(r.failed, 3u);
  // A save makes the set whole again and removes the record.
  std::error_code ec;
  ASSERT_TRUE(plat::replace_file_set(NewSet(), ec)) << ec.message();
  EXPECT_EQ(Contents(), "new");
  EXPECT_TRUE(Others().empty()) << Others().front();
}

// New files of a writer that still runs are its own; those of one that has
// ended are removed; files of other names are never touched.
TEST_F(FileSet, OnlyNewFilesOfEndedWritersAreRemoved) {
  pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  const std::string mine = ".plan.scn.new-" + std::to_string(live) + "-0";
  write_text(dir_ / mine, "being written");
  write_text(dir_ / ".plan.tsf.new-x-0", "not a writer's name");
  write_text(dir_ / ".other.scn.new-1-0", "another file's");
  plat::FileSetRepair r = plat::repair_file_set(targets_);
  EXPECT_EQ(r.removed, 0u);
  EXPECT_TRUE(fs::exists(dir_ / mine));
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
  r = plat::repair_file_set(targets_);
  EXPECT_EQ(r.removed, 1u);
  EXPECT_FALSE(fs::exists(dir_ / mine));
  EXPECT_EQ(Others(), (std::vector<std::string>{".other.scn.new-1-0", ".plan.tsf.new-x-0"}));
  EXPECT_EQ(Contents(), "old");
}

}  // namespace
