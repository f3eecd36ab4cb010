// Who may read or write a replaced file does not change. Every writer
// (replace_file, replace_working_file, a stream opened with "w", copy_file
// over a file, replace_file_set) gives its new file the old one's owner,
// group, permission bits, ACL and extended attributes before the rename;
// a file that a new file cannot stand for (another user's file the writer
// may write, a group the writer is not in) is written in place by the
// single-file writers, keeping all of it, and refused by a set; a write in
// place that cannot be made whole (a full disk) changes nothing. What the
// files carry is read with stat and the acl and attr tools (getfacl,
// getfattr), readers independent of the code under test. The files belong
// to real users (1000, nobody) and the writers run as them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zeltest/small_tmpfs.h>

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "carried_attributes.h"
#include "file_writers.h"
#include "machine_fixture.h"
#include "other_user.h"
#include "platform/files.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

const OtherUser kRoot{0, 0, {}};

// What a file carries, to compare before and after a save.
struct Carried {
  std::string text;  // carried_attributes
  bool operator==(const Carried&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Carried& c) { return o << c.text; }
Carried carried(const fs::path& p) { return {carried_attributes(p)}; }

ino_t inode(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The leftovers of a save in a folder: new files, kept copies, records.
std::string leftovers(const fs::path& dir) {
  std::string out;
  for (const std::string& n : plat::list_dir(dir))
    if (n.find(".new-") != std::string::npos || n.find(".keep") != std::string::npos ||
        n.find(".commit") != std::string::npos)
      out += n + " ";
  return out;
}

struct Writer {
  const char* name;
  std::function<std::error_code(const fs::path& target, const std::string& text)> write;
  bool set;  // replace_file_set: refuses what the others write in place
};

// Every single-file writer, and a set of the one file.
std::vector<Writer> Writers(const fs::path& source) {
  std::vector<Writer> all;
  for (const FileWriter& w : single_file_writers(source)) all.push_back({w.name, w.write, false});
  all.push_back({"replace_file_set",
                 [](const fs::path& t, const std::string& text) {
                   const plat::FileContents set[] = {{t, text}};
                   std::error_code ec;
                   plat::replace_file_set(set, ec);
                   return ec;
                 },
                 true});
  return all;
}

struct Case {
  const char* what;
  const OtherUser* writer;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  const char* acl;   // setfacl -m argument, or null
  mode_t folder;     // the folder's bits (owned by user 1000)
  std::error_code refused;  // replace_file_set's answer where a new file cannot stand for the old one
};

class ReplacedFileAccess : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files belong to other users, and the writers run as them";
    if (const std::string t = missing_acl_tools(); !t.empty())
      GTEST_SKIP() << t << " is missing (the acl and attr packages; scripts/deps.sh)";
    ::chmod(root_.c_str(), 0711);
    home_ = root_ / "home";
    source_ = root_ / "source";
    fs::create_directories(source_);
    ::chmod(source_.c_str(), 0777);
  }

  // A fresh folder holding `name` as the case has it, with the attribute
  // user.note; its path.
  fs::path Arrange(const Case& c, const std::string& name) {
    fs::remove_all(home_);
    fs::create_directories(home_);
    EXPECT_EQ(::chown(home_.c_str(), 1000, 1000), 0);
    EXPECT_EQ(::chmod(home_.c_str(), c.folder), 0);
    const fs::path file = home_ / name;
    write_text(file, "old contents\r\n");
    EXPECT_EQ(::chown(file.c_str(), c.uid, c.gid), 0);
    EXPECT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.acl) {
      EXPECT_EQ(tool_output("/usr/bin/setfacl", {"-m", c.acl, file.string()}), "");
    }
    EXPECT_EQ(tool_output("/usr/bin/setfattr", {"-n", "user.note", "-v", "kept by every save", file.string()}), "");
    return file;
  }

  // Runs `w` as the case's writer; true when it answered `want`.
  bool WriteAs(const Case& c, const Writer& w, const fs::path& file, const std::string& text, std::error_code want) {
    const int code = c.writer->run([&] {
      const std::error_code ec = w.write(file, text);
      if (ec != want) std::fprintf(stderr, "%s answered: %s\n", w.name, ec ? ec.message().c_str() : "done");
      return ec == want ? 0 : 1;
    });
    return code == 0;
  }

  // Saves the case's file with `w` as the case's writer and checks what
  // the case says: a case a new file can stand for (no `refused` cause) is
  // replaced by a rename, a new inode; one it cannot stand for is refused
  // by a set, with the cause, and written in place by the others (the same
  // inode), longer and then shorter. Either way the file carries all it
  // had, and nothing is left beside it.
  void SaveAndCheck(const Writer& w, const Case& c) {
    SCOPED_TRACE(std::string(w.name) + ": " + c.what);
    // A copy's run bits come from its source, which has none.
    if ((c.mode & 0111) != 0 && std::string(w.name) == "copy_file") return;
    const fs::path file = Arrange(c, "logon.cmd");
    const Carried before = carried(file);
    const ino_t was = inode(file);
    if (!c.refused) {
      ASSERT_TRUE(WriteAs(c, w, file, "new contents\r\n", {}));
      EXPECT_EQ(read_text(file), "new contents\r\n");
      EXPECT_NE(inode(file), was) << "replaced by a rename";
    } else if (w.set) {
      ASSERT_TRUE(WriteAs(c, w, file, "new contents\r\n", c.refused));
      EXPECT_EQ(read_text(file), "old contents\r\n");
    } else {
      for (const std::string text : {"new contents, longer than the old ones\r\n", "short\r\n"}) {
        ASSERT_TRUE(WriteAs(c, w, file, text, {}));
        EXPECT_EQ(read_text(file), text);
      }
      EXPECT_EQ(inode(file), was) << "written in place";
    }
    EXPECT_EQ(carried(file), before);
    EXPECT_EQ(leftovers(home_), "");
  }
  // SaveAndCheck for every writer and every case of `cases`.
  void EveryWriterOn(std::span<const Case> cases) {
    for (const Writer& w : Writers(source_))
      for (const Case& c : cases) SaveAndCheck(w, c);
  }

  fs::path home_, source_;
};

// A writer that may give the new file everything the old one had: root on
// any file, a user on its own files and groups. The file is replaced by a
// rename (a new inode) and carries all of it.
TEST_F(ReplacedFileAccess, TheNewFileGetsTheOwnerGroupBitsAclAndAttributesOfTheOldOne) {
  const Case cases[] = {
      {"root saves user 1000's file", &kRoot, 1000, 1000, 0644, nullptr, 0755, {}},
      {"nobody, a member of group 1000, saves its file of that group", &kNobodyIn1000, 65534, 1000, 0640, nullptr,
       0777, {}},
      {"root saves its private file that an ACL opens to user 1000", &kRoot, 0, 0, 0600, "u:1000:rw", 0755, {}},
      {"user 1000 saves its file that an ACL opens to nobody", &kUser1000, 1000, 1000, 0640, "u:65534:r", 0755, {}},
      {"root saves a program of user 1000", &kRoot, 1000, 1000, 04755, nullptr, 0755, {}},
  };
  EveryWriterOn(cases);
  // The ACL as user 1000 sees it: that user keeps rw, the owning
  // group gains nothing.
  const Case& acl = cases[2];
  const fs::path file = Arrange(acl, "t.cf");
  ASSERT_TRUE(WriteAs(acl, Writers(source_)[0], file, "x", {}));
  const std::string entries = carried(file).text;
  EXPECT_NE(entries.find("user:1000:rw-"), std::string::npos) << entries;
  EXPECT_NE(entries.find("group::---"), std::string::npos) << entries;
}

// A writer that may write the file but not give a new file its owner or
// group (nobody saving user 1000's file, in a plain folder or in user
// 1000's sticky folder; nobody saving its file of a group it is not in;
// user 1000 saving root's file that an ACL lets it write): a single file
// is written in place (the same inode) and keeps everything; a set is
// refused with the cause before anything is written.
TEST_F(ReplacedFileAccess, AFileANewFileCannotStandForIsWrittenInPlaceOrRefused) {
  using plat::FileErrc;
  const Case cases[] = {
      {"nobody saves user 1000's file it may write", &kNobody, 1000, 1000, 0666, nullptr, 0777,
       make_error_code(FileErrc::owner_not_kept)},
      {"nobody saves user 1000's file in user 1000's sticky folder", &kNobody, 1000, 1000, 0666, nullptr, 01777,
       make_error_code(FileErrc::owner_only_folder)},
      {"nobody saves its file of group 1000, which it is not in", &kNobody, 65534, 1000, 0664, nullptr, 0777,
       make_error_code(FileErrc::group_not_kept)},
      {"user 1000 saves root's file that an ACL lets it write", &kUser1000, 0, 0, 0600, "u:1000:rw", 0777,
       make_error_code(FileErrc::owner_not_kept)},
  };
  EveryWriterOn(cases);
}

// A write in place that cannot be whole changes nothing: on a disk with
// room for the new file but not for the copy of the old contents kept
// beside it, and past a file-size limit (set by the writer as a user's
// shell would, SIGXFSZ set aside as a saving program does), the file keeps
// its contents and inode, and nothing is left beside it.
TEST_F(ReplacedFileAccess, AWriteInPlaceThatCannotBeWholeChangesNothing) {
  const fs::path mnt = root_ / "small";
  fs::create_directories(mnt);
  const std::string old_text(300 * 1024, 'o'), new_text(200 * 1024, 'n');
  const auto checks = [&](const fs::path& dir) -> std::string {
    std::string failed;
    auto check = [&failed](bool ok, const std::string& what) {
      if (!ok) failed += what + "\n";
    };
    ::chmod(dir.c_str(), 0777);
    const fs::path file = dir / "big.cf";
    write_text(file, old_text);
    ::chown(file.c_str(), 1000, 1000);
    ::chmod(file.c_str(), 0666);
    const ino_t was = inode(file);
    // Room for the new file (200 KiB) and not for it and the old contents.
    const fs::path filler = dir / "filler";
    check(fill_up(filler), "the tmpfs did not fill");
    std::error_code ec;
    fs::resize_file(filler, fs::file_size(filler) - 320 * 1024, ec);
    check(!ec, "no room made: " + ec.message());
    // Each limit, set in the writer as a user's shell would set it.
    const struct {
      const char* what;
      std::errc refused;
      std::function<void()> limit;
    } limits[] = {
        {"the disk", std::errc::no_space_on_device, [] {}},
        {"the size limit", std::errc::file_too_large,
         [] {
           ::signal(SIGXFSZ, SIG_IGN);
           const struct rlimit limit{100 * 1024, 100 * 1024};
           ::setrlimit(RLIMIT_FSIZE, &limit);
         }},
    };
    for (const auto& l : limits) {
      if (l.refused == std::errc::file_too_large) ::unlink(filler.c_str());  // room on the disk again
      for (const Writer& w : Writers(source_)) {
        if (w.set) continue;
        const int code = kNobody.run([&] {
          l.limit();
          return w.write(file, new_text) == l.refused ? 0 : 1;
        });
        check(code == 0, std::string(w.name) + ": not refused for " + l.what);
        check(read_text(file) == old_text && inode(file) == was, std::string(w.name) + ": the file changed");
        check(leftovers(dir).empty(), std::string(w.name) + ": left " + leftovers(dir));
      }
    }
    return failed;
  };
  const TmpfsRun run = on_small_tmpfs(mnt, "1m", checks);
  if (!run.mounted) GTEST_SKIP() << run.message;
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.message, "");
}

// The copy of its old contents that an earlier form of the in-place
// writer left (the old contents alone, with no head that says they are
// whole) when it was killed: the next save of the file, or a sweep of its
// folder, removes it when the file holds those contents again (the write
// had not begun, or was put back); where the file holds something else,
// the copy is all that is left of the old contents, and stays. (A copy of
// today's writer is applied by the next open: write_in_place_journal_test.)
TEST_F(ReplacedFileAccess, TheCopyAKilledWriterKeptGoesOnlyWhenTheFileHoldsItAgain) {
  home_ = root_ / "home";
  fs::create_directories(home_);
  // Killed writers, each with the copy it kept.
  auto killed_copy = [this](const std::string& name, const std::string& text) {
    int ready[2];
    if (::pipe(ready) != 0) return fs::path();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string copy = "." + name + ".keep-" + std::to_string(::getpid()) + "-0";
      write_text(home_ / copy, text);
      (void)!::write(ready[1], "k", 1);
      for (;;) ::pause();
    }
    char k;
    (void)!::read(ready[0], &k, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return home_ / ("." + name + ".keep-" + std::to_string(pid) + "-0");
  };
  write_text(home_ / "same.cf", "old contents");
  write_text(home_ / "changed.cf", "half writt");
  const fs::path same = killed_copy("same.cf", "old contents");
  const fs::path changed = killed_copy("changed.cf", "old contents");
  ASSERT_TRUE(fs::exists(same));
  ASSERT_TRUE(fs::exists(changed));
  EXPECT_EQ(plat::remove_leftover_new_files(home_), 1);
  EXPECT_FALSE(fs::exists(same));
  EXPECT_EQ(read_text(changed), "old contents");
  // A file's next save does the same for the copies of that file.
  write_text(home_ / "later.cf", "old contents");
  const fs::path again = killed_copy("later.cf", "old contents");
  std::error_code ec;
  ASSERT_TRUE(plat::replace_file(home_ / "later.cf", std::string_view("new contents"), ec));
  EXPECT_FALSE(fs::exists(again));
  EXPECT_TRUE(fs::exists(changed)) << "a copy of contents its file no longer holds";
}

// A file with hard links is replaced by a rename like any other: the name
// saved gets the new file with everything the old one carried, the other
// name keeps the old file.
TEST_F(ReplacedFileAccess, AFileWithHardLinksIsReplacedUnderTheNameSaved) {
  const Case c{"root saves user 1000's linked file", &kRoot, 1000, 1000, 0640, "u:65534:r", 0755, {}};
  const fs::path file = Arrange(c, "t.cf");
  fs::create_hard_link(file, home_ / "other-name.cf");
  const Carried before = carried(file);
  ASSERT_TRUE(WriteAs(c, Writers(source_)[0], file, "new", {}));
  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(read_text(home_ / "other-name.cf"), "old contents\r\n");
  EXPECT_EQ(carried(file), before);
  EXPECT_EQ(fs::hard_link_count(file), 1u);
}

}  // namespace
