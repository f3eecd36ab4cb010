// Files that arrive piece by piece (plat::ReceivedFile): the target stays as
// it was until the whole file is committed, and afterwards too when the
// receive is dropped or a write failed; the new file is the replacing
// writer's own (private, made exclusively, never through a link: a link at
// any name of the scheme is passed over); a target that is no regular file
// is refused; a writer killed half way leaves its new file, which the next
// receive into the folder sweeps once the writer has ended, and never a
// file of the user's. What every replacement shares (links written
// through, owner, group, bits and ACL kept, the umask) is checked for the
// received file with the other writers (file_writers.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "file_writers.h"
#include "machine_fixture.h"
#include "platform/files.h"
#include "platform/received_file.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

class ReceivedFiles : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    home_ = root_ / "home";
    fs::create_directories(home_);
  }
  fs::path home_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
}

// Runs `body` in a child process; its exit code (body's answer), or -1.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int st = 0;
  return ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(ReceivedFiles, TheTargetStaysAsItWasUntilTheWholeFileIsCommitted) {
  const fs::path target = home_ / "rf.log";
  write_text(target, "the earlier file");
  ::chmod(target.c_str(), 0644);
  plat::ReceivedFile f;
  std::error_code ec;
  ASSERT_TRUE(f.open(target, ec)) << ec.message();
  // The writer's own new file beside it, private while it is written.
  const std::string name = f.path().filename().string();
  EXPECT_EQ(name.rfind(".rf.log.new-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
  EXPECT_EQ(f.path().parent_path(), home_);
  EXPECT_EQ(mode_of(f.path()) & 077, 0u);
  ASSERT_TRUE(f.write("first half, ", ec));
  std::fputs("second half", f.stream());
  EXPECT_EQ(read_text(target), "the earlier file");
  ASSERT_TRUE(f.commit(ec)) << ec.message();
  EXPECT_EQ(read_text(target), "first half, second half");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(new_files(home_), "");

  // Dropped, or never committed: the earlier file stays and nothing is left.
  for (const bool by_discard : {true, false}) {
    {
      plat::ReceivedFile g;
      ASSERT_TRUE(g.open(target, ec));
      ASSERT_TRUE(g.write("half a file", ec));
      if (by_discard) g.discard();
    }
    EXPECT_EQ(read_text(target), "first half, second half");
    EXPECT_EQ(new_files(home_), "");
  }
}

TEST_F(ReceivedFiles, NothingIsWrittenThroughALinkAtANameOfTheScheme) {
  const fs::path target = home_ / "notes.txt";
  write_text(home_ / "victim.txt", "the victim's own text");
  // Links at the names the next new files of this process would take.
  const unsigned n = next_new_file_count(root_ / "probe");
  const std::string pid = std::to_string(::getpid());
  for (unsigned i = n; i < n + 20; ++i)
    fs::create_symlink("victim.txt", home_ / (".notes.txt.new-" + pid + "-" + std::to_string(i)));
  plat::ReceivedFile f;
  std::error_code ec;
  ASSERT_TRUE(f.open(target, ec)) << ec.message();
  EXPECT_FALSE(fs::is_symlink(f.path()));
  ASSERT_TRUE(f.write("received", ec));
  ASSERT_TRUE(f.commit(ec)) << ec.message();
  EXPECT_EQ(read_text(target), "received");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_text(home_ / "victim.txt"), "the victim's own text");
  for (unsigned i = n; i < n + 20; ++i)
    EXPECT_TRUE(fs::is_symlink(home_ / (".notes.txt.new-" + pid + "-" + std::to_string(i))));
}

TEST_F(ReceivedFiles, ATargetThatIsNoFileIsRefused) {
  const fs::path target = home_ / "t.dat";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::error_code why;
  };
  const Case at_open[] = {
      {"a folder", [&] { fs::create_directory(target); }, std::make_error_code(std::errc::is_a_directory)},
      {"a pipe", [&] { ::mkfifo(target.c_str(), 0644); }, plat::make_error_code(plat::FileErrc::not_regular_file)},
      {"a link to a pipe",
       [&] {
         ::mkfifo((home_ / "pipe").c_str(), 0644);
         fs::create_symlink("pipe", target);
       },
       plat::make_error_code(plat::FileErrc::not_regular_file)},
      {"a file held in use",
       [&] {
         write_text(target, "held");
         plat::place_hold(target, INT64_MAX);
       },
       std::make_error_code(std::errc::text_file_busy)},
  };
  for (const Case& c : at_open) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_);
    fs::create_directories(home_);
    c.make();
    plat::ReceivedFile f;
    std::error_code ec;
    EXPECT_FALSE(f.open(target, ec));
    EXPECT_EQ(ec, c.why) << ec.message();
    EXPECT_EQ(new_files(home_), "");
    plat::clear_holds();
  }
  // What became one while the file was received is refused at the commit.
  for (const Case& c : at_open) {
    SCOPED_TRACE(std::string(c.what) + ", made while receiving");
    fs::remove_all(home_);
    fs::create_directories(home_);
    plat::ReceivedFile f;
    std::error_code ec;
    ASSERT_TRUE(f.open(target, ec));
    ASSERT_TRUE(f.write("data", ec));
    c.make();
    EXPECT_FALSE(f.commit(ec));
    EXPECT_EQ(ec, c.why) << ec.message();
    EXPECT_EQ(new_files(home_), "");
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(target)) && read_text(target) == "data");
    plat::clear_holds();
  }
}

// A write past the file-size limit (set in the writer's own process, which
// sets SIGXFSZ aside as a receiving program does) fails with its cause,
// every later write and the commit fail with it, and the earlier file
// stays: through write() and through the stream alike.
TEST_F(ReceivedFiles, AFailedWriteIsNeverCommitted) {
  const fs::path target = home_ / "big.dat";
  const std::string block(4096, 'b');
  using Write = std::function<bool(plat::ReceivedFile&, std::error_code&)>;
  const std::pair<const char*, Write> ways[] = {
      {"write", [&](plat::ReceivedFile& f, std::error_code& ec) { return f.write(block, ec); }},
      {"stream",
       [&](plat::ReceivedFile& f, std::error_code& ec) {
         const bool ok = std::fwrite(block.data(), 1, block.size(), f.stream()) == block.size() &&
                         std::fflush(f.stream()) == 0;
         ec = f.error();
         return ok;
       }},
  };
  for (const auto& [name, write] : ways) {
    SCOPED_TRACE(name);
    write_text(target, "the earlier file");
    const int code = in_child([&, write = write] {
      plat::ignore_file_size_signal();
      const struct rlimit limit{10000, 10000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      plat::ReceivedFile f;
      std::error_code ec;
      if (!f.open(target, ec)) return 10;
      for (int i = 0; i < 2; ++i)
        if (!write(f, ec)) return 11;  // 8192 bytes fit
      if (write(f, ec) || ec != std::errc::file_too_large) return 12;
      if (!f.write("more", ec) && ec != std::errc::file_too_large) return 13;  // the first cause stays
      if (f.commit(ec) || ec != std::errc::file_too_large) return 14;
      return 0;
    });
    EXPECT_EQ(code, 0) << "10 not opened, 11 refused early, 12 not refused, 13 another cause, 14 committed";
    EXPECT_EQ(read_text(target), "the earlier file");
    EXPECT_EQ(new_files(home_), "");
  }
}

// A receiving program killed half way leaves its new file. While it runs,
// no sweep and no other writer's receive into the folder touches that
// file; once it has ended, the next receive into the folder removes it.
// Files of the user's beside it, whatever their names, stay.
TEST_F(ReceivedFiles, AKilledWritersFileIsSweptOnlyOnceItHasEnded) {
  const std::map<std::string, std::string> users = {
      {"notes.txt.part", "the user's own notes"},
      {"big.dat.part~", "kept by the user"},
      {".velmar.srv.new999999", "a name of the user's"},
      {".rf.log.new-x-1", "not a name of the scheme"},
  };
  for (const auto& [name, text] : users) write_text(home_ / name, text);
  write_text(home_ / "rf.log", "the earlier file");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    plat::ReceivedFile f;
    std::error_code ec;
    const bool ok = f.open(home_ / "rf.log", ec) && f.write("half of the file", ec);
    (void)!::write(ready[1], ok ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  const std::string mark = ".rf.log.new-" + std::to_string(writer) + "-";
  const std::string left = new_files(home_);
  ASSERT_NE(left.find(mark), std::string::npos) << left;

  // While it runs: a sweep, and another receive of the same name.
  plat::remove_leftover_new_files(home_);
  {
    plat::ReceivedFile other;
    std::error_code ec;
    ASSERT_TRUE(other.open(home_ / "rf.log", ec));
  }
  EXPECT_EQ(new_files(home_), left);

  ::kill(writer, SIGKILL);
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  EXPECT_EQ(new_files(home_), left) << "a writer's end removes nothing itself";
  plat::ReceivedFile next;
  std::error_code ec;
  ASSERT_TRUE(next.open(home_ / "other.dat", ec)) << ec.message();
  next.discard();
  EXPECT_EQ(new_files(home_).find(mark), std::string::npos) << new_files(home_);
  EXPECT_EQ(read_text(home_ / "rf.log"), "the earlier file");
  for (const auto& [name, text] : users) EXPECT_EQ(read_text(home_ / name), text) << name;
}

TEST_F(ReceivedFiles, ATargetMadeNewGetsTheBitsAskedForAndAReplacedOneKeepsItsOwn) {
  const fs::path target = home_ / "prog";
  for (const mode_t mask : {mode_t(077), mode_t(022)}) {
    fs::remove(target);
    const int code = in_child([&] {
      ::umask(mask);
      plat::ReceivedFile f;
      std::error_code ec;
      if (!f.open(target, ec, 0755) || (mode_of(f.path()) & 077) != 0) return 1;
      return f.write("#!/bin/sh\n", ec) && f.commit(ec) ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(mode_of(target), 0755u) << "umask " << mask;
  }
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  plat::ReceivedFile f;
  std::error_code ec;
  ASSERT_TRUE(f.open(target, ec, 0755) && f.write("#!/bin/sh\n", ec) && f.commit(ec)) << ec.message();
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(ReceivedFiles, CommitIfAbsentNeverTakesANameThatIsTaken) {
  const fs::path target = home_ / "user.key";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool placed;
  };
  const Case cases[] = {
      {"nothing there", [] {}, true},
      {"a file", [&] { write_text(target, "another key"); }, false},
      {"a link that leads nowhere", [&] { fs::create_symlink(root_ / "elsewhere.key", target); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_);
    fs::create_directories(home_);
    fs::remove(root_ / "elsewhere.key");
    plat::ReceivedFile f;
    std::error_code ec;
    ASSERT_TRUE(f.open(target, ec, 0600)) << ec.message();
    ASSERT_TRUE(f.write("a new key", ec));
    c.make();
    EXPECT_EQ(f.commit_if_absent(ec), c.placed);
    if (c.placed) {
      EXPECT_EQ(read_text(target), "a new key");
      EXPECT_EQ(mode_of(target), 0600u);
    } else {
      EXPECT_EQ(ec, std::errc::file_exists) << ec.message();
      EXPECT_FALSE(fs::exists(root_ / "elsewhere.key"));
      if (fs::is_regular_file(fs::symlink_status(target))) {
        EXPECT_EQ(read_text(target), "another key");
      }
    }
    EXPECT_EQ(new_files(home_), "");
    EXPECT_FALSE(f.is_open());
  }
}

}  // namespace
