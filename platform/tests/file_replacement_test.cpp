// Replacing a file, by every writer that replaces one (replace_file,
// replace_working_file, a stream opened with "w", copy_file): a symbolic
// link is written through (the link stays a link, the file it leads to gets
// the new contents, and no new file is left in either folder), and a file
// that the writer may not write is refused with the permission's error and
// left as it was, though its folder would allow the rename; a new file has
// 0666 less the writer's umask, a replaced one keeps its own bits.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "file_writers.h"
#include "machine_fixture.h"
#include "platform/files.h"
#include "platform/received_file.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

class FileReplacement : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    home_ = root_ / "home";
    fs::create_directories(home_);
    source_ = root_ / "source";
    fs::create_directories(source_);
  }

  using Writer = FileWriter;
  std::vector<Writer> Writers() { return single_file_writers(source_); }

  fs::path home_, source_;
};

struct LinkCase {
  const char* what;
  // Links to make, in order: (link, what it holds), the first being the
  // one written; `file` is where the chain ends.
  std::vector<std::pair<std::string, std::string>> links;
  std::string file;
  bool file_exists;
};

TEST_F(FileReplacement, ALinkIsWrittenThroughAndStaysALink) {
  const std::string abs_other = (root_ / "other").string();
  const LinkCase cases[] = {
      {"relative link to the parent folder", {{"home/t.cf", "../real.cf"}}, "real.cf", true},
      {"absolute link to another folder", {{"home/t.cf", abs_other + "/real.cf"}}, "other/real.cf", true},
      {"chain: relative, absolute, relative",
       {{"home/t.cf", "mid/l2"}, {"home/mid/l2", abs_other + "/l3"}, {"other/l3", "real.cf"}},
       "other/real.cf",
       true},
      {"link to a file not there yet", {{"home/t.cf", "../fresh.cf"}}, "fresh.cf", false},
  };
  for (const Writer& w : Writers())
    for (const LinkCase& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.what);
      fs::remove_all(home_);
      fs::remove_all(root_ / "other");
      fs::remove(root_ / "real.cf");
      fs::remove(root_ / "fresh.cf");
      fs::create_directories(home_ / "mid");
      fs::create_directories(root_ / "other");
      for (const auto& [link, to] : c.links) fs::create_symlink(to, root_ / link);
      if (c.file_exists) write_text(root_ / c.file, "old contents");
      const std::string text = std::string("new contents by ") + w.name;
      const std::error_code ec = w.write(root_ / c.links[0].first, text);
      EXPECT_FALSE(ec) << ec.message();
      for (const auto& [link, to] : c.links) {
        EXPECT_TRUE(fs::is_symlink(root_ / link)) << link << " is no longer a link";
        std::error_code rc;
        EXPECT_EQ(fs::read_symlink(root_ / link, rc).string(), to);
      }
      EXPECT_EQ(read_text(root_ / c.file), text);
      for (const fs::path& dir : {root_, home_, home_ / "mid", root_ / "other"})
        EXPECT_EQ(new_files(dir), "") << "left in " << dir;
    }
}

TEST_F(FileReplacement, ALinkThatLeadsNowhereIsRefused) {
  fs::create_symlink("b", home_ / "a");
  fs::create_symlink("a", home_ / "b");
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(w.write(home_ / "a", "x"), std::errc::too_many_symbolic_link_levels);
    EXPECT_TRUE(fs::is_symlink(home_ / "a"));
    EXPECT_TRUE(fs::is_symlink(home_ / "b"));
    EXPECT_EQ(new_files(home_), "");
  }
}

// A replaced file keeps its permission bits, however narrow or wide (a file
// made new: NewFilesFollowTheUmask). (copy_file gives the copy the bits of
// its source, as a copy does.)
TEST_F(FileReplacement, AReplacedFileKeepsItsPermissions) {
  const mode_t modes[] = {0600, 0640, 0755, 0444 | 0200};
  for (const Writer& w : Writers()) {
    if (std::string(w.name) == "copy_file") continue;
    for (const mode_t mode : modes) {
      SCOPED_TRACE(std::string(w.name) + ", mode " + std::to_string(mode));
      fs::remove(home_ / "t.cf");
      write_text(home_ / "t.cf", "old contents");
      ASSERT_EQ(::chmod((home_ / "t.cf").c_str(), mode), 0);
      ASSERT_FALSE(w.write(home_ / "t.cf", "new contents"));
      struct stat st;
      ASSERT_EQ(::stat((home_ / "t.cf").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(read_text(home_ / "t.cf"), "new contents");
    }
  }
}

// A file made new by any writer has 0666 less the writer's umask, as the
// kernel gives any new file (a user with umask 077 gets private files); a
// replaced file keeps its own bits whatever the umask, and a copy has its
// source's. Each writer runs in a child process with the umask set, as a
// program started from a shell with that umask.
TEST_F(FileReplacement, NewFilesFollowTheUmask) {
  using Make = std::function<bool(const fs::path&)>;
  const std::vector<std::pair<const char*, Make>> makers = {
      {"replace_file",
       [](const fs::path& t) {
         std::error_code ec;
         return plat::replace_file(t, "x", ec);
       }},
      {"replace_working_file",
       [](const fs::path& t) {
         std::error_code ec;
         return plat::replace_working_file(t, "x", ec);
       }},
      {"open_file w", [](const fs::path& t) { std::FILE* f = plat::open_file(t, "w"); return f && std::fclose(f) == 0; }},
      {"open_file a", [](const fs::path& t) { std::FILE* f = plat::open_file(t, "ab"); return f && std::fclose(f) == 0; }},
      {"open_scratch_file",
       [](const fs::path& t) { std::FILE* f = plat::open_scratch_file(t); return f && std::fclose(f) == 0; }},
      {"received file",
       [](const fs::path& t) {
         plat::ReceivedFile f;
         std::error_code ec;
         return f.open(t, ec) && f.write("x", ec) && f.commit(ec);
       }},
      {"received file after the old file went",
       [](const fs::path& t) {
         // Made while a file was there (private, to take that file's bits),
         // put in place after it went: a file made new all the same.
         plat::ReceivedFile f;
         std::error_code ec;
         const bool opened = f.open(t, ec) && f.write("x", ec);
         ::unlink(t.c_str());
         return opened && f.commit(ec);
       }},
      {"replace_file_set",
       [](const fs::path& t) {
         const fs::path other = t.parent_path() / (t.filename().string() + ".2");
         const plat::FileContents set[] = {{t, "x"}, {other, "y"}};
         std::error_code ec;
         return plat::replace_file_set(set, ec);
       }},
  };
  auto mode_of = [](const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
  };
  // Runs `body` in a child with umask `mask`; true when it returned true.
  auto with_umask = [](mode_t mask, const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::umask(mask);
      ::_exit(body() ? 0 : 1);
    }
    int st = 0;
    return ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  };
  for (const mode_t mask : {mode_t(077), mode_t(027), mode_t(022), mode_t(002), mode_t(0)})
    for (const auto& [name, make] : makers) {
      SCOPED_TRACE(std::string(name) + ", umask 0" + std::to_string(mask / 64) + std::to_string(mask / 8 % 8) +
                   std::to_string(mask % 8));
      fs::remove_all(home_);
      fs::create_directories(home_);
      const fs::path made = home_ / "made.cf";
      ASSERT_TRUE(with_umask(mask, [&, make = make] { return make(made); }));
      EXPECT_EQ(mode_of(made), 0666 & ~mask);
      if (std::string(name) == "replace_file_set") {
        EXPECT_EQ(mode_of(home_ / "made.cf.2"), 0666 & ~mask);
      }
      // Written again: the file keeps the bits it has, narrower or wider
      // than the umask would give.
      for (const mode_t kept : {mode_t(0640), mode_t(0666), mode_t(0600)}) {
        if (std::string(name) == "open_scratch_file" || std::string(name) == "open_file a") continue;
        ASSERT_EQ(::chmod(made.c_str(), kept), 0);
        ASSERT_TRUE(with_umask(mask, [&, make = make] { return make(made); }));
        const bool went = std::string(name) == "received file after the old file went";
        EXPECT_EQ(mode_of(made), went ? 0666 & ~mask : kept);
      }
      EXPECT_EQ(new_files(home_), "");
    }
  // A copy has its source's bits, the run bit of a program among them,
  // whatever the umask.
  write_text(source_ / "prog", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((source_ / "prog").c_str(), 0755), 0);
  ASSERT_TRUE(with_umask(077, [&] {
    std::error_code ec;
    return plat::copy_file(source_ / "prog", home_ / "prog", ec);
  }));
  EXPECT_EQ(mode_of(home_ / "prog"), 0755u);
}

// The writer runs as a user without root (nobody, in a child process when
// the test runs as root): a file of mode 0444 in a folder everybody may
// write is refused, directly and through a link; a file of its own that it
// may write is replaced, so the refusal is the file's permission alone.
TEST_F(FileReplacement, AFileTheUserMayNotWriteIsRefused) {
  const bool root = ::geteuid() == 0;
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(home_, fs::perms::all);
  fs::permissions(source_, fs::perms::all);
  struct Case {
    const char* what;
    const char* target;  // the name written, in home_
    mode_t mode;         // of home_/file.cf
    bool refused;
  };
  const Case cases[] = {
      {"a read-only file", "file.cf", 0444, true},
      {"a link to a read-only file", "link.cf", 0444, true},
      {"a file it may write", "file.cf", 0644, false},
      {"a link to a file it may write", "link.cf", 0644, false},
  };
  for (const Writer& w : Writers())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.what);
      fs::remove(home_ / "file.cf");
      fs::remove(home_ / "link.cf");
      write_text(home_ / "file.cf", "old contents");
      fs::create_symlink("file.cf", home_ / "link.cf");
      if (root) {
        ASSERT_EQ(::lchown((home_ / "file.cf").c_str(), kNobody, kNobody), 0);
      }
      ::chmod((home_ / "file.cf").c_str(), c.mode);
      int code = -1;
      auto attempt = [&]() -> int {
        const std::error_code ec = w.write(home_ / c.target, "new contents");
        if (!ec) return 0;
        return ec == std::errc::permission_denied ? 1 : 2;
      };
      if (!root) {
        code = attempt();
      } else {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
          ::_exit(attempt());
        }
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        code = WEXITSTATUS(st);
        if (code == 3) GTEST_SKIP() << "cannot drop root's rights";
      }
      EXPECT_EQ(code, c.refused ? 1 : 0) << "0 written, 1 refused for permission, 2 another error";
      EXPECT_EQ(read_text(home_ / "file.cf"), c.refused ? "old contents" : "new contents");
      EXPECT_TRUE(fs::is_symlink(home_ / "link.cf"));
      EXPECT_EQ(new_files(home_), "");
    }
}

}  // namespace

namespace {

// What stands at `p` (not followed if a link): "char device", "FIFO",
// "link", "file" or "missing".
std::string KindAt(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  return S_ISCHR(st.st_mode) ? "char device" : S_ISFIFO(st.st_mode) ? "FIFO" : S_ISLNK(st.st_mode) ? "link" : "file";
}

}  // namespace

// A writer makes and writes regular files only: a device node (a copy of
// /dev/null, made with mknod when the test runs as root) or a FIFO in the
// target's place, or a link to one, is refused with the cause by every
// writer -- nothing is written into it (a FIFO without a reader would
// hold the writer) and it is not replaced: it stays what it was.
TEST_F(FileReplacement, ADeviceOrAFifoIsRefusedAndStaysWhatItWas) {
  struct Target {
    const char* name;
    const char* kind;
    std::string link;  // a link of this name leads to it, when not empty
  };
  std::vector<Target> targets = {{"fifo", "FIFO", ""}, {"fifo", "FIFO", "to-fifo"}};
  if (::geteuid() == 0) targets.insert(targets.end(), {{"null", "char device", ""}, {"null", "char device", "to-null"}});
  std::vector<Writer> writers = Writers();
  writers.push_back({"replace_file_set", [](const fs::path& t, const std::string& text) {
                       const plat::FileContents set[] = {{t, text}};
                       std::error_code ec;
                       plat::replace_file_set(set, ec);
                       return ec;
                     }});
  writers.push_back({"append_file", [](const fs::path& t, const std::string& text) {
                       std::error_code ec;
                       plat::append_file(t, text, ec);
                       return ec;
                     }});
  writers.push_back({"open_scratch_file", [](const fs::path& t, const std::string& text) {
                       std::FILE* f = plat::open_scratch_file(t);
                       if (!f) return std::error_code(errno, std::generic_category());
                       std::fwrite(text.data(), 1, text.size(), f);
                       std::fclose(f);
                       return std::error_code();
                     }});
  const std::error_code not_a_file = make_error_code(plat::FileErrc::not_regular_file);
  const std::error_code invalid = std::make_error_code(std::errc::invalid_argument);  // a stream's errno
  for (const Writer& w : writers)
    for (const Target& t : targets) {
      SCOPED_TRACE(std::string(w.name) + " onto a " + t.kind + (t.link.empty() ? "" : " through a link"));
      fs::remove_all(home_);
      fs::create_directories(home_);
      const fs::path node = home_ / t.name;
      if (std::string(t.kind) == "FIFO") {
        ASSERT_EQ(::mkfifo(node.c_str(), 0666), 0);
      } else {
        ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
      }
      const fs::path target = t.link.empty() ? node : home_ / t.link;
      if (!t.link.empty()) fs::create_symlink(t.name, target);
      const std::error_code ec = w.write(target, "contents\n");
      EXPECT_TRUE(ec == not_a_file || ec == invalid) << (ec ? ec.message() : "written");
      EXPECT_EQ(KindAt(node), t.kind);
      if (!t.link.empty()) {
        EXPECT_EQ(KindAt(target), "link");
      }
      EXPECT_EQ(new_files(home_), "");
    }
}
