// A file written in place is written whole or not at all, as a rollback
// journal writes: its old contents are copied whole and flushed beside it
// before the first byte goes over it, and the next open or save of the file
// by anyone who may write it puts them back when the writer was killed
// before the file was whole. Whoever may read or write the file may read
// or write that copy, no one else.
//
// The scene of every test: user 1000's file (0666) in a folder of root's
// that everyone may write (1777, as /tmp), which nobody (65534) saves: the
// new file could not be given to user 1000 and the sticky folder refuses
// the rename, so the save writes the file in place. The writer is a real
// program (in_place_writer) run as nobody, killed with SIGKILL at set
// points (strace's injection, which kills the program as it makes the
// system call) and at random times; user 1000's and nobody's next opens are
// that program too. What the file holds is compared byte for byte with the
// old and the new contents; who may open the copy is asked of the kernel,
// by opening it as each user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "carried_attributes.h"
#include "machine_fixture.h"
#include "other_user.h"
#include "platform/files.h"
#include "under_strace.h"
#include "zeltest/tool_run.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

const OtherUser kRoot{0, 0, {}};
const OtherUser kUser1001{1001, 1001, {}};

// Numbered lines up to `bytes`, so that a torn file shows where it tore.
std::string Lines(const std::string& word, size_t bytes) {
  std::string out;
  for (size_t n = 0; out.size() < bytes; ++n) out += word + " line " + std::to_string(n) + "\n";
  out.resize(bytes);
  return out;
}

const std::string kOld = Lines("old", 300 * 1024);
const std::string kNew = Lines("new", 4 * 1024 * 1024);

std::string Writer() {
  const char* p = std::getenv("ZEL_IN_PLACE_WRITER");
  return p ? p : "zel_in_place_writer";
}

bool HaveStrace() { return ::access(kStrace, X_OK) == 0; }

class WriteInPlaceJournal : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the file is user 1000's, and nobody writes it";
    ::chmod(root_.c_str(), 0711);
    dir_ = root_ / "shared";
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 01777);
    source_ = root_ / "new-contents";
    write_text(source_, kNew);
    ::chmod(source_.c_str(), 0644);
    file_ = dir_ / "out.scn";
  }

  // User 1000's file with the old contents, `mode` and (when given) an ACL.
  void Arrange(uid_t uid = 1000, gid_t gid = 1000, mode_t mode = 0666, const char* acl = nullptr) {
    fs::remove(file_);
    write_text(file_, kOld);
    ASSERT_EQ(::chown(file_.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
    if (acl) {
      ASSERT_EQ(tool_output("/usr/bin/setfacl", {"-m", acl, file_.string()}), "");
    }
  }

  // "old", "new" or "torn".
  std::string State() const {
    const std::string got = read_text(file_);
    return got == kOld ? "old" : got == kNew ? "new" : "torn";
  }

  // The copies of old contents beside the file, with their sizes.
  struct Journal {
    fs::path path;
    bool complete;
    uintmax_t size;
  };
  std::vector<Journal> Journals() const {
    std::vector<Journal> out;
    for (const std::string& n : plat::list_dir(dir_)) {
      const bool keeping = n.find(".keeping-") != std::string::npos;
      if (keeping || n.find(".keep-") != std::string::npos)
        out.push_back({dir_ / n, !keeping, fs::file_size(dir_ / n)});
    }
    return out;
  }
  // Everything in the folder besides the file.
  std::string Others() const {
    std::string out;
    for (const std::string& n : plat::list_dir(dir_))
      if (n != file_.filename()) out += n + " ";
    return out;
  }

  // The writer run as `user` with `args`, before them the words of a
  // program that starts it (strace); its exit code (128 + signal).
  static int Run(const OtherUser& user, const std::vector<std::string>& args,
                 const std::vector<std::string>& before = {}) {
    std::vector<std::string> words = user.setpriv();
    words.insert(words.end(), before.begin(), before.end());
    words.push_back(Writer());
    words.insert(words.end(), args.begin(), args.end());
    ToolRun run("/usr/bin/setpriv", std::vector<std::string>(words.begin() + 1, words.end()), true);
    while (run.line()) {
    }
    return run.wait().value_or(-1);
  }
  // The save of `writer` (nobody when not given), killed as it makes the
  // `when`-th call of `syscall` (counting only the calls on the file
  // itself when `on_file`).
  void KilledSave(const std::string& syscall, int when, bool on_file, const OtherUser& writer = kNobody) {
    std::vector<std::string> strace = {"-o", "/dev/null"};
    if (on_file) strace.insert(strace.end(), {"-P", file_.string()});
    strace.push_back("-e");
    strace.push_back("inject=" + syscall + ":signal=SIGKILL:when=" + std::to_string(when));
    EXPECT_EQ(Run(writer, {"save", source_.string(), file_.string()}, under_strace(strace)), 128 + SIGKILL)
        << "the save was not killed at " << syscall;
  }
  int Open(const OtherUser& user) const { return Run(user, {"open", dir_.string()}); }

  // Whether `user` may open `p` with `flags`, as the kernel answers.
  static bool MayOpen(const OtherUser& user, const fs::path& p, int flags) {
    return user.run([&] {
      const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
      if (fd < 0) return 1;
      ::close(fd);
      return 0;
    }) == 0;
  }

  fs::path dir_, source_, file_;
};

// Killed at each step of the write: before its copy is named complete (the
// file untouched), while the new contents go over the file (torn), and
// once they are whole but before the copy is voided. The file is old, new
// or torn with a whole copy beside it that user 1000 may read; user 1000's
// next open leaves it old (the copy is applied, then voided: user 1000 may
// not remove nobody's file in the sticky folder), and nobody's next open
// removes what is left.
TEST_F(WriteInPlaceJournal, AKilledWriteIsPutBackByTheOwnersNextOpenAndItsCopyGoes) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is missing (scripts/deps.sh)";
  const struct {
    const char* what;
    const char* syscall;
    int when;
    bool on_file;
    const char* killed;    // the file's state as the kill left it
    bool complete;         // the copy the kill left is named complete
  } rows[] = {
      {"the copy whole, not yet named complete", "renameat2", 1, false, "old", false},
      {"the first write over the file", "pwrite64", 1, true, "old", true},
      {"the second write over the file", "pwrite64", 2, true, "torn", true},
      {"the new contents whole, the copy not yet voided", "ftruncate", 1, false, "new", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Arrange();
    KilledSave(row.syscall, row.when, row.on_file);
    EXPECT_EQ(State(), row.killed);
    std::vector<Journal> left = Journals();
    ASSERT_EQ(left.size(), 1u) << Others();
    EXPECT_EQ(left[0].complete, row.complete);
    if (row.complete) {
      EXPECT_TRUE(MayOpen(kUser1000, left[0].path, O_RDWR)) << "the owner may not use the copy";
    }

    ASSERT_EQ(Open(kUser1000), 0);
    EXPECT_EQ(State(), "old") << "user 1000's open did not put the old contents back";
    for (const Journal& j : Journals()) EXPECT_EQ(j.size, 0u) << j.path << " is still applicable";
    // A second open changes nothing: a copy is applied once.
    ASSERT_EQ(Open(kUser1000), 0);
    EXPECT_EQ(State(), "old");

    ASSERT_EQ(Open(kNobody), 0);
    EXPECT_EQ(Others(), "") << "what the killed save left stayed";
    struct stat st;
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
  }
}

// The copy an incomplete journal leaves is never applied, and the file's
// owner, who may not remove it from the sticky folder, empties it: a copy
// of old contents never stays at its full size.
TEST_F(WriteInPlaceJournal, AnIncompleteCopyIsEmptiedByTheOwnerAndRemovedByItsWriter) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is missing (scripts/deps.sh)";
  Arrange();
  KilledSave("renameat2", 1, false);
  ASSERT_EQ(Journals().size(), 1u);
  ASSERT_EQ(Open(kUser1000), 0);
  EXPECT_EQ(State(), "old");
  ASSERT_EQ(Journals().size(), 1u);
  EXPECT_EQ(Journals()[0].size, 0u);
  ASSERT_EQ(Open(kNobody), 0);
  EXPECT_EQ(Others(), "");
}

// Kills at random times, many runs: right after the first write over the
// file once its copy is complete (inotify), and at any time of the save. Every kill leaves the file old, new, or torn
// with a whole copy; after user 1000's open it is old or new whole; after
// nobody's, nothing is left beside it.
TEST_F(WriteInPlaceJournal, RandomKillsLeaveTheFileOldOrNewWhole) {
  Arrange();
  // How long a whole save takes here.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(kNobody, {"save", source_.string(), file_.string()}), 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(State(), "new");
  std::mt19937 random(std::random_device{}());
  int torn = 0;
  constexpr int kRuns = 30;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Arrange();
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    const int folder = ::inotify_add_watch(watch, dir_.c_str(), IN_MOVED_TO);
    ASSERT_GE(::inotify_add_watch(watch, file_.c_str(), IN_MODIFY), 0);
    std::vector<std::string> words = kNobody.setpriv();
    words.insert(words.end(), {Writer(), "save", source_.string(), file_.string()});
    ToolRun save("/usr/bin/setpriv", std::vector<std::string>(words.begin() + 1, words.end()), true);
    if (run % 2 == 0) {
      // The copy named complete, then the first write over the file; a
      // moment later, the kill.
      bool complete = false, writing = false;
      for (int polls = 0; !writing && polls < 2000 && !save.wait(0); ++polls) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) continue;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = ::read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (e->wd == folder && e->len && std::string(e->name).find(".keep-") != std::string::npos) complete = true;
          if (e->wd != folder && complete) writing = true;
          at += ssize_t(sizeof(inotify_event) + e->len);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
    } else {
      std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(whole) *
                                  std::uniform_real_distribution<double>(0, 1.2)(random));
    }
    ::kill(save.pid(), SIGKILL);
    save.wait();
    ::close(watch);
    const std::string killed = State();
    bool whole_copy = false;
    for (const Journal& j : Journals()) whole_copy = whole_copy || (j.complete && j.size > kOld.size());
    if (killed == "torn") {
      ++torn;
      EXPECT_TRUE(whole_copy) << "torn without a whole copy: " << Others();
    }
    ASSERT_EQ(Open(kUser1000), 0);
    const std::string opened = State();
    EXPECT_TRUE(opened == "old" || opened == "new") << "after user 1000's open: " << opened;
    // A whole file changes only where a whole copy stood (a kill after the
    // new contents, before the copy was voided: the save never ended).
    if (!whole_copy) {
      EXPECT_EQ(opened, killed) << "a whole file was changed";
    }
    ASSERT_EQ(Open(kNobody), 0);
    EXPECT_EQ(Others(), "");
  }
  std::printf("%d of %d kills tore the file; each was put back\n", torn, kRuns);
}

// Who may read or write the file may read or write its copy, and no one
// else: for each file and writer, each user opens the file and the copy
// (the save killed as its first byte goes over the file) and the kernel
// gives the same answer for both.
TEST_F(WriteInPlaceJournal, WhoMayReadOrWriteTheFileMayReadOrWriteItsCopy) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is missing (scripts/deps.sh)";
  const struct {
    const char* what;
    const OtherUser* writer;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char* acl;
  } cases[] = {
      {"nobody saves user 1000's file everyone may write", &kNobody, 1000, 1000, 0666, nullptr},
      {"nobody, in group 1000, saves user 1000's file of that group", &kNobodyIn1000, 1000, 1000, 0660, nullptr},
      {"nobody saves user 1000's private file an ACL lets it write", &kNobody, 1000, 1000, 0600, "u:65534:rw"},
      {"nobody saves user 1000's file that user 1001 may only read", &kNobody, 1000, 1000, 0600,
       "u:65534:rw,u:1001:r"},
      {"user 1000 saves root's file an ACL lets it write", &kUser1000, 0, 0, 0640, "u:1000:rw"},
  };
  const OtherUser* users[] = {&kRoot, &kUser1000, &kNobody, &kNobodyIn1000, &kUser1001};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Arrange(c.uid, c.gid, c.mode, c.acl);
    KilledSave("pwrite64", 1, true, *c.writer);
    const std::vector<Journal> left = Journals();
    ASSERT_EQ(left.size(), 1u) << Others();
    for (const OtherUser* u : users)
      for (const int flags : {O_RDONLY, O_WRONLY}) {
        // The writer's own user, with other groups than it wrote with, is
        // the copy's owner all the same.
        if (u->uid == c.writer->uid && u != c.writer) continue;
        SCOPED_TRACE("user " + std::to_string(u->uid) + " groups " + std::to_string(u->groups.size()) +
                     (flags == O_RDONLY ? " reading" : " writing"));
        EXPECT_EQ(MayOpen(*u, left[0].path, flags), MayOpen(*u, file_, flags));
      }
    // The file's owner puts it back (it holds the old contents still) and
    // the writer removes what is left.
    ASSERT_EQ(Open(c.uid == 0 ? kRoot : kUser1000), 0);
    ASSERT_EQ(Open(*c.writer), 0);
    EXPECT_EQ(State(), "old");
    EXPECT_EQ(Others(), "");
  }
}

// A copy is applied only to the file it was made for and only when its
// writer could have written the file: one that nobody makes up for user
// 1000's file that nobody may not write is never applied, and the copy of
// a file that was replaced since (a new inode) is voided, not applied.
TEST_F(WriteInPlaceJournal, ACopyIsAppliedOnlyToItsFileAndOnlyWhereItsWriterCouldWriteIt) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is missing (scripts/deps.sh)";
  // Made up: a whole copy, by every check but who made it.
  Arrange(1000, 1000, 0644);
  struct stat st;
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  const std::string evil = "contents user 1000 never wrote\n";
  write_text(root_ / "evil", evil);
  const std::string digest = tool_output("/usr/bin/b2sum", {"-l", "256", (root_ / "evil").string()});
  std::string head = "in-place copy 1\n" + std::to_string(evil.size()) + " " + digest.substr(0, 64) + " " +
                     std::to_string(st.st_ino) + "\n";
  head.resize(256, '\0');
  const fs::path forged = dir_ / ".out.scn.keep-1-0";
  ASSERT_EQ(kNobody.run([&] {
    write_text(forged, head + evil);
    return fs::file_size(forged) == head.size() + evil.size() ? 0 : 1;
  }), 0);
  ASSERT_EQ(Open(kUser1000), 0);
  EXPECT_EQ(State(), "old") << "a copy nobody made up was applied";
  EXPECT_EQ(fs::file_size(forged), head.size() + evil.size());
  fs::remove(forged);

  // Torn, then replaced by a new file before anyone opened it.
  Arrange();
  KilledSave("pwrite64", 2, true);
  ASSERT_EQ(State(), "torn");
  const fs::path replacement = dir_ / "replacement";
  write_text(replacement, "a file saved since\n");
  fs::rename(replacement, file_);
  ASSERT_EQ(Open(kUser1000), 0);
  EXPECT_EQ(read_text(file_), "a file saved since\n");
  for (const Journal& j : Journals()) EXPECT_EQ(j.size, 0u);
  ASSERT_EQ(Open(kNobody), 0);
  EXPECT_EQ(Others(), "");
}

// A journal of any bytes: only one that is whole, by every check, is
// applied. A whole journal of user 1000's file (its head made here, its
// digest by b2sum) is cut short, grown, changed at one byte anywhere, or
// given a head of random words, many times over; the owner's open (this
// process's sweep, under the sanitizers in their build) applies none of
// them and leaves the file as it was, and applies the whole one.
TEST_F(WriteInPlaceJournal, AJournalOfAnyBytesIsAppliedOnlyWhenWhole) {
  Arrange(1000, 1000, 0644);
  struct stat st;
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  const std::string kept = "the contents the journal keeps\n";
  write_text(root_ / "kept", kept);
  const std::string digest = tool_output("/usr/bin/b2sum", {"-l", "256", (root_ / "kept").string()}).substr(0, 64);
  std::string head = "in-place copy 1\n" + std::to_string(kept.size()) + " " + digest + " " +
                     std::to_string(st.st_ino) + "\n";
  head.resize(256, '\0');
  const std::string whole = head + kept;
  std::mt19937 random(20240607);
  auto byte = [&random] { return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)); };
  auto at = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  const fs::path journal = dir_ / ".out.scn.keep-1-0";
  for (int round = 0; round < 200; ++round) {
    std::string j = whole;
    switch (round % 4) {
      case 0: j.resize(at(j.size())); break;                             // cut short
      case 1: for (size_t n = 1 + at(8); n > 0; --n) j += byte(); break;  // grown
      case 2: {                                                          // one byte changed
        const size_t i = at(j.size());
        char b;
        do b = byte(); while (b == j[i]);
        j[i] = b;
        break;
      }
      default: {  // a head of random words
        std::string words = "in-place copy 1\n";
        for (size_t n = at(40); n > 0; --n) words += "0123456789abcdef -\n"[at(19)];
        words.resize(256, '\0');
        j = words + kept;
      }
    }
    if (j == whole) continue;
    write_text(journal, j);
    ASSERT_EQ(::chown(journal.c_str(), 1000, 1000), 0);
    plat::remove_leftover_new_files(dir_);
    ASSERT_EQ(State(), "old") << "round " << round << ": a journal that is not whole was applied";
    fs::remove(journal);
  }
  write_text(journal, whole);
  ASSERT_EQ(::chown(journal.c_str(), 1000, 1000), 0);
  plat::remove_leftover_new_files(dir_);
  EXPECT_EQ(read_text(file_), kept);
  EXPECT_FALSE(fs::exists(journal));
}

// A write over the file that fails, and whose putting back fails too (a
// disk that refuses every write over the file from the second on: strace
// injects ENOSPC): the stream's close ends with the write's own cause, not
// a stand-in; the journal stays whole, and the owner's next open puts the
// old contents back.
TEST_F(WriteInPlaceJournal, AFailedWriteThatCannotBePutBackEndsWithItsCauseAndTheNextOpenPutsItBack) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is missing (scripts/deps.sh)";
  Arrange();
  std::vector<std::string> words = kNobody.setpriv();
  for (const std::string& w : under_strace({"-o", "/dev/null", "-P", file_.string(), "-e",
                                            "inject=pwrite64:error=ENOSPC:when=2+", Writer(), "stream",
                                            source_.string(), file_.string()}))
    words.push_back(w);
  ToolRun run("/usr/bin/setpriv", std::vector<std::string>(words.begin() + 1, words.end()), true);
  std::string said;
  while (auto l = run.line()) said += *l + "\n";
  EXPECT_EQ(run.wait(), 1) << said;
  EXPECT_EQ(said, "in_place_writer: " + file_.string() + ": " +
                      std::make_error_code(std::errc::no_space_on_device).message() + "\n");
  EXPECT_EQ(State(), "torn");
  const std::vector<Journal> left = Journals();
  ASSERT_EQ(left.size(), 1u) << Others();
  EXPECT_TRUE(left[0].complete);
  ASSERT_EQ(Open(kUser1000), 0);
  EXPECT_EQ(State(), "old");
  ASSERT_EQ(Open(kNobody), 0);
  EXPECT_EQ(Others(), "");
}

}  // namespace
