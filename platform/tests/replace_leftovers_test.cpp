// New files left behind by writers that ended before renaming them: the
// next replacement of the same file removes them, and a folder's sweep
// removes those of every file in it, but never a new file whose writer is
// still at work (another program saving the same file right now).
#include <sys/stat.h>

#include <string>

#include "machine_fixture.h"
#include "platform/files.h"
#include "stalled_writer.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

class Leftovers : public MachineTest {
 protected:
  fs::path dir() const { return root_ / "home"; }
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(dir());
  }
  bool exists(const fs::path& p) const {
    std::error_code ec;
    return fs::exists(p, ec);
  }
};

TEST_F(Leftovers, TheNextReplacementRemovesWhatAKilledWriterLeft) {
  fs::path target = dir() / "doc.cf";
  write_text(target, "saved before\r\n");
  StalledWriter other(target);
  ASSERT_FALSE(other.new_file.empty()) << "the writer names its new file";
  ASSERT_TRUE(exists(other.new_file));

  // While the other writer runs, its new file stays through our saves, by
  // each way of replacing a file.
  std::error_code ec;
  ASSERT_TRUE(plat::replace_file(target, std::string_view("one\n"), ec)) << ec.message();
  FILE* f = plat::open_file(target, "w");
  ASSERT_NE(f, nullptr);
  std::fputs("two\n", f);
  ASSERT_EQ(std::fclose(f), 0);
  write_text(dir() / "source", "three\n");
  ASSERT_TRUE(plat::copy_file(dir() / "source", target, ec)) << ec.message();
  EXPECT_TRUE(exists(other.new_file)) << "a running writer's new file was removed";
  EXPECT_EQ(read_text(target), "three\n");

  // Killed part way, it leaves the new file; the next save removes it.
  other.kill();
  ASSERT_TRUE(exists(other.new_file));
  f = plat::open_file(target, "w");
  ASSERT_NE(f, nullptr);
  std::fputs("four\n", f);
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_FALSE(exists(other.new_file));
  EXPECT_EQ(read_text(target), "four\r\n");
  for (const std::string& n : plat::list_dir(dir())) EXPECT_EQ(n.find(".new-"), std::string::npos) << n;
}

TEST_F(Leftovers, EveryWayOfReplacingCleansItsOwnFileOnly) {
  struct Way {
    const char* name;
    bool (*replace)(const fs::path& target, const fs::path& dir);
  } ways[] = {
      {"replace_file",
       [](const fs::path& t, const fs::path&) {
         std::error_code ec;
         return plat::replace_file(t, std::string_view("x"), ec);
       }},
      {"replace_working_file",
       [](const fs::path& t, const fs::path&) {
         std::error_code ec;
         return plat::replace_working_file(t, "x", ec);
       }},
      {"copy_file",
       [](const fs::path& t, const fs::path& d) {
         std::error_code ec;
         write_text(d / "from", "x");
         return plat::copy_file(d / "from", t, ec);
       }},
      {"open_file",
       [](const fs::path& t, const fs::path&) {
         FILE* f = plat::open_file(t, "wb");
         return f && std::fclose(f) == 0;
       }},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    fs::path mine = dir() / "mine.srv", other = dir() / "other.srv";
    StalledWriter a(mine), b(other);
    ASSERT_FALSE(a.new_file.empty());
    ASSERT_FALSE(b.new_file.empty());
    a.kill();
    b.kill();
    ASSERT_TRUE(w.replace(mine, dir()));
    EXPECT_FALSE(exists(a.new_file));
    EXPECT_TRUE(exists(b.new_file)) << "another file's leftover is the next save of that file's, or a sweep's";
    fs::remove(b.new_file);
  }
}

TEST_F(Leftovers, AFolderSweepRemovesOnlyWhatEndedWritersLeft) {
  StalledWriter dead1(dir() / "a.cf"), dead2(dir() / "velmar.srv"), alive(dir() / "b.cf");
  ASSERT_FALSE(dead1.new_file.empty());
  ASSERT_FALSE(dead2.new_file.empty());
  ASSERT_FALSE(alive.new_file.empty());
  dead1.kill();
  dead2.kill();
  std::string dead_pid = dead1.new_file.filename().string();
  dead_pid = dead_pid.substr(dead_pid.rfind(".new-") + 5);
  dead_pid = dead_pid.substr(0, dead_pid.find('-'));
  // Names that only look alike, and this process's own new file: kept.
  const std::string kept[] = {
      "a.cf.new-" + dead_pid + "-0",          // no leading dot
      ".a.cf.new-" + dead_pid + "-x",         // not a count
      ".a.cf.new-" + dead_pid,                // no count
      ".new-" + dead_pid + "-0",              // no file name
      ".a.cf.old-" + dead_pid + "-0",         // another mark
      ".a.cf.new-" + std::to_string(::getpid()) + "-7",  // this process is at work
  };
  for (const std::string& n : kept) write_text(dir() / n, "keep");
  fs::create_directories(dir() / (".c.cf.new-" + dead_pid + "-1"));  // a folder
  write_text(dir() / "a.cf", "a");

  EXPECT_EQ(plat::remove_leftover_new_files(dir()), 2);
  EXPECT_FALSE(exists(dead1.new_file));
  EXPECT_FALSE(exists(dead2.new_file));
  EXPECT_TRUE(exists(alive.new_file));
  for (const std::string& n : kept) EXPECT_TRUE(exists(dir() / n)) << n;
  EXPECT_TRUE(fs::is_directory(dir() / (".c.cf.new-" + dead_pid + "-1")));
  EXPECT_EQ(read_text(dir() / "a.cf"), "a");
  EXPECT_EQ(plat::remove_leftover_new_files(root_ / "no such folder"), 0);
}

}  // namespace
