// Sets of files in folders that several users share: a save that cannot be
// carried out (another user's files, in a sticky folder or not) is refused
// before its commit record and leaves nothing; a save whose first rename
// fails after the record removes the record, so that no later open carries
// it out, while one whose later rename fails keeps it until the set is
// whole (a real bind mount over a file of the set refuses its rename:
// EBUSY); and a commit record is carried out only when its writer could have
// done it itself: another user's record (a killed save of that user's own
// files, moved into the shared folder) is removed with nothing moved, while
// root's killed save of a user's files is finished by that user's next
// open. Real users (1000, nobody), a real sticky folder, a real
// append-only folder (chattr +a, where a file can be made but not renamed).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "other_user.h"
#include "platform/files.h"
#include "zeltest/tool_run.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

const char* const kNames[] = {"t.sfm", "t.scn", "t.tsf"};
const std::string kOld[] = {"old project", "old screens", "old params"};
const std::string kNew[] = {"new project", "new screens", "new params"};
const OtherUser kRoot{0, 0, {}};

class SharedFolderFileSet : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files belong to other users, and the writers run as them";
    ::chmod(root_.c_str(), 0711);
  }
  void TearDown() override {
    for (const fs::path& d : append_only_) Chattr("-a", d);
    MachineTest::TearDown();
  }

  // A folder owned by user 1000 with `bits`, holding that user's set (0666).
  fs::path UsersSet(const std::string& name, mode_t bits, uid_t owner = 1000) {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    EXPECT_EQ(::chown(dir.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(dir.c_str(), bits), 0);
    for (int i = 0; i < 3; ++i) {
      const fs::path f = dir / kNames[i];
      write_text(f, kOld[i]);
      EXPECT_EQ(::chown(f.c_str(), owner, owner), 0);
      EXPECT_EQ(::chmod(f.c_str(), 0666), 0);
    }
    return dir;
  }
  static std::vector<fs::path> Targets(const fs::path& dir) {
    return {dir / kNames[0], dir / kNames[1], dir / kNames[2]};
  }
  static std::vector<plat::FileContents> NewSet(const fs::path& dir) {
    std::vector<plat::FileContents> set;
    for (int i = 0; i < 3; ++i) set.push_back({dir / kNames[i], kNew[i]});
    return set;
  }
  // "old", "new" or what the files hold, and whose they are.
  static std::string State(const fs::path& dir) {
    std::string got[3], owners;
    for (int i = 0; i < 3; ++i) {
      got[i] = read_text(dir / kNames[i]);
      struct stat st;
      owners += ::lstat((dir / kNames[i]).c_str(), &st) == 0 ? " " + std::to_string(st.st_uid) : " none";
    }
    std::string what = got[0] == kOld[0] && got[1] == kOld[1] && got[2] == kOld[2]   ? "old"
                       : got[0] == kNew[0] && got[1] == kNew[1] && got[2] == kNew[2] ? "new"
                                                                                     : got[0] + "|" + got[1] + "|" + got[2];
    return what + owners;
  }
  // Everything in the folder besides the set.
  static std::string Others(const fs::path& dir) {
    std::string out;
    for (const std::string& n : plat::list_dir(dir))
      if (n != kNames[0] && n != kNames[1] && n != kNames[2]) out += n + " ";
    return out;
  }
  bool Chattr(const char* flag, const fs::path& dir) {
    ToolRun run("/usr/bin/chattr", {flag, dir.string()}, true);
    while (run.line()) {
    }
    return run.wait().value_or(-1) == 0;
  }
  std::vector<fs::path> append_only_;
};

// Nobody saves user 1000's set that it may write (0666): in user 1000's
// sticky folder the rename would be refused, in a folder everybody may
// write the new files could not be given to user 1000. Either way the save
// is refused, with the cause, before a record is written; a retry leaves
// nothing either; and user 1000's next open finds the set as it was.
TEST_F(SharedFolderFileSet, ASaveThatCannotBeCarriedOutLeavesNothing) {
  const struct {
    const char* what;
    mode_t bits;
    std::error_code cause;
  } cases[] = {
      {"sticky folder", 01777, make_error_code(plat::FileErrc::owner_only_folder)},
      {"folder everybody may write", 0777, make_error_code(plat::FileErrc::owner_not_kept)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = UsersSet(std::string("shared-") + std::to_string(c.bits), c.bits);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int code = kNobody.run([&] {
        std::error_code ec;
        size_t failed = 99;
        const bool saved = plat::replace_file_set(NewSet(dir), ec, &failed);
        if (saved || ec != c.cause || failed != 0)
          std::fprintf(stderr, "saved %d, failed %zu: %s\n", saved, failed, ec.message().c_str());
        return !saved && ec == c.cause && failed == 0 ? 0 : 1;
      });
      EXPECT_EQ(code, 0);
      EXPECT_EQ(Others(dir), "");
      EXPECT_EQ(State(dir), "old 1000 1000 1000");
    }
    const int opened = kUser1000.run([&] {
      const plat::FileSetRepair r = plat::repair_file_set(Targets(dir));
      return !r.mixed && !r.finished && r.removed == 0 ? 0 : 1;
    });
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(State(dir), "old 1000 1000 1000");
  }
}

// A rename that fails after the record was written (the first file of the
// set is a link into an append-only folder, where a new file can be made
// but not renamed over another): the save fails, the record goes, and the
// next open carries nothing out. The new file the append-only folder keeps
// is removed by the first repair once that folder allows it.
TEST_F(SharedFolderFileSet, ASaveWhoseRenameFailsIsNeverCarriedOutLater) {
  const fs::path dir = UsersSet("home", 0755, 0);
  const fs::path locked = root_ / "locked";
  fs::create_directories(locked);
  fs::rename(dir / kNames[0], locked / kNames[0]);
  fs::create_symlink(locked / kNames[0], dir / kNames[0]);
  if (!Chattr("+a", locked)) GTEST_SKIP() << "this file system has no append-only folders (chattr +a)";
  append_only_.push_back(locked);
  const int code = kRoot.run([&] {
    std::error_code ec;
    size_t failed = 99;
    const bool saved = plat::replace_file_set(NewSet(dir), ec, &failed);
    return !saved && ec == std::errc::operation_not_permitted && failed == 0 ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(State(dir), "old 0 0 0");
  EXPECT_EQ(Others(dir), "") << "the record or a new file stayed";
  const plat::FileSetRepair r = plat::repair_file_set(Targets(dir));
  EXPECT_FALSE(r.mixed) << r.ec.message();
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(State(dir), "old 0 0 0");
  ASSERT_TRUE(Chattr("-a", locked));
  append_only_.clear();
  plat::repair_file_set(Targets(dir));
  for (const std::string& n : plat::list_dir(locked)) EXPECT_EQ(n, kNames[0]);
}

// A save killed right after its record (step 4: three new files, then the
// record), by nobody on its own set in its own folder; nobody then moves
// the record and the new files into user 1000's sticky folder, where they
// name user 1000's set. User 1000's next open moves nothing and removes
// them. The same kill in root's save of user 1000's set is carried out by
// user 1000's next open: root could do it, and did give the new files to
// user 1000.
TEST_F(SharedFolderFileSet, ACommitRecordIsCarriedOutOnlyWhereItsWriterCouldHaveDoneIt) {
  const fs::path dir = UsersSet("shared", 01777);
  const fs::path own = root_ / "nobody";
  fs::create_directories(own);
  ::chown(own.c_str(), 65534, 65534);
  const int moved = kNobody.run([&] {
    for (int i = 0; i < 3; ++i) write_text(own / kNames[i], kOld[i]);
    const pid_t saver = ::fork();
    if (saver == 0) {
      ::setenv("ZEL_FILE_SET_DIE_AT", "4", 1);
      std::error_code ec;
      plat::replace_file_set(NewSet(own), ec);
      ::_exit(0);
    }
    int st = 0;
    ::waitpid(saver, &st, 0);
    if (!WIFSIGNALED(st)) return 1;
    int n = 0;
    for (const std::string& name : plat::list_dir(own))
      if (name[0] == '.' && ::rename((own / name).c_str(), (dir / name).c_str()) == 0) ++n;
    return n == 4 ? 0 : 2;
  });
  ASSERT_EQ(moved, 0) << "nobody's killed save did not leave a record and three new files";
  ASSERT_NE(Others(dir).find(".t.sfm.commit"), std::string::npos);
  // The repair counts all it removed: the record and the three new files.
  const int opened = kUser1000.run([&] {
    const plat::FileSetRepair r = plat::repair_file_set(Targets(dir));
    if (r.removed != 4) std::fprintf(stderr, "removed %zu\n", r.removed);
    return !r.mixed && !r.finished && r.removed == 4 ? 0 : 1;
  });
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(State(dir), "old 1000 1000 1000");
  EXPECT_EQ(Others(dir), "");

  // Root's own save of user 1000's set, killed at the same step.
  const int killed = kRoot.run([&] {
    ::setenv("ZEL_FILE_SET_DIE_AT", "4", 1);
    std::error_code ec;
    plat::replace_file_set(NewSet(dir), ec);
    return 0;
  });
  ASSERT_LT(killed, 0) << "root's save was not killed";
  const int finished = kUser1000.run([&] {
    const plat::FileSetRepair r = plat::repair_file_set(Targets(dir));
    return !r.mixed && r.finished ? 0 : 1;
  });
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(State(dir), "new 1000 1000 1000");
  EXPECT_EQ(Others(dir), "");
}

// What `steps` report, run in a child of this process in a mount namespace
// of its own (its mounts go with it); "no namespace: why" when it cannot
// have one.
std::string InMountNamespace(const std::function<std::string()>& steps) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string report;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      report = std::string("no namespace: ") + std::strerror(errno);
    else
      report = steps();
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return report;
}

// A save whose rename fails once the set's first file is in place (the
// set's last file is a mount point: a real bind mount of the file onto
// itself, whose rename the kernel refuses with EBUSY) is answered as failed
// at that file and keeps its commit record: the next open names the set as
// not whole with that cause while the rename still fails, and once the
// mount is gone the open after finishes the set, which is then new whole,
// with nothing left beside it.
TEST_F(SharedFolderFileSet, ASaveWhoseLaterRenameFailsIsFinishedOrNamedByTheNextOpen) {
  const fs::path dir = UsersSet("home", 0755, 0);
  const fs::path last = dir / kNames[2];
  // Everything beside the set, new files without their writer's number.
  const auto beside = [&] {
    std::string out;
    for (const std::string& n : plat::list_dir(dir)) {
      if (n == kNames[0] || n == kNames[1] || n == kNames[2]) continue;
      const size_t at = n.find(".new-");
      out += (at == std::string::npos ? n : n.substr(0, at) + ".new-*") + " ";
    }
    return out;
  };
  const std::string report = InMountNamespace([&] {
    std::string r;
    if (::mount(last.c_str(), last.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("no bind mount: ") + std::strerror(errno);
    std::error_code ec;
    size_t failed = 99;
    const bool saved = plat::replace_file_set(NewSet(dir), ec, &failed);
    r += "save: " + std::string(saved ? "done" : "failed at " + std::to_string(failed) + ": " + ec.message()) + "\n";
    r += "then: " + State(dir) + " | " + beside() + "\n";
    plat::FileSetRepair open = plat::repair_file_set(Targets(dir));
    r += "open: " + std::string(open.mixed ? "not whole at " + std::to_string(open.failed) + ": " + open.ec.message()
                                           : open.finished ? "finished" : "nothing") + "\n";
    r += "then: " + State(dir) + " | " + beside() + "\n";
    if (::umount2(last.c_str(), 0) != 0) return r + "no umount: " + std::strerror(errno);
    open = plat::repair_file_set(Targets(dir));
    r += "open: " + std::string(open.mixed ? "not whole: " + open.ec.message() : open.finished ? "finished" : "nothing") +
         "\n";
    r += "then: " + State(dir) + " | " + beside() + "\n";
    return r;
  });
  if (report.rfind("no ", 0) == 0) GTEST_SKIP() << report;
  const std::string busy = std::make_error_code(std::errc::device_or_resource_busy).message();
  const std::string mixed = kNew[0] + "|" + kNew[1] + "|" + kOld[2] + " 0 0 0 | ";  // what State() says
  EXPECT_EQ(report, "save: failed at 2: " + busy + "\n" +                                 //
                        "then: " + mixed + ".t.sfm.commit .t.tsf.new-* \n" +                      //
                        "open: not whole at 2: " + busy + "\n" +                         //
                        "then: " + mixed + ".t.sfm.commit .t.tsf.new-* \n" +                      //
                        "open: finished\n" +                                              //
                        "then: new 0 0 0 | \n");
}

}  // namespace
