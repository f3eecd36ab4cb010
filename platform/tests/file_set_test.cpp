// Sets of files replaced as one: every file of the set is replaced, or on a
// failure before the commit none is and no new file stays; a writer killed
// after each of its steps leaves, once the set is repaired (or saved again),
// the old set or the new one whole and nothing else; a commit record that
// cannot be carried out is reported as a mixed set; repair puts a new file
// in place only when it has the size and digest the record gives, takes a
// missing one as renamed only when its target has them, and otherwise
// leaves every file and the record as they are, however the record's text
// reads; new files of a writer that still runs are left alone. A set whose
// files are symbolic links is written through them, into the folders they
// lead to, with the same guarantees.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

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

  // A save of the new set killed right after step `step` (4: the commit
  // record written, no rename done).
  void SaveKilledAfter(int step) {
    ::setenv("ZEL_FILE_SET_DIE_AT", std::to_string(step).c_str(), 1);
    const int st = InChild([this] {
      std::error_code ec;
      plat::replace_file_set(NewSet(), ec);
    });
    ::unsetenv("ZEL_FILE_SET_DIE_AT");
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the writer was not killed";
  }
  // The writer killed right after each of its steps in turn (1-3 a new file
  // written, 4 the commit record, 5-7 a rename, 8 the record removed), the
  // old set put back by `put_old` before each: the next repair, or the next
  // save, leaves the old set or the new one whole, and nothing that
  // `leftovers` names.
  void KilledAfterEachStep(const std::function<void()>& put_old, const std::function<std::string()>& leftovers) {
    for (int next_is_save = 0; next_is_save < 2; ++next_is_save)
      for (int step = 1; step <= 8; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step) + (next_is_save ? ", then saved" : ", then repaired"));
        put_old();
        SaveKilledAfter(step);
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
        EXPECT_EQ(leftovers(), "");
      }
  }
  // Every file of the folder with its bytes.
  std::map<std::string, std::string> Folder() const {
    std::map<std::string, std::string> out;
    for (const std::string& n : plat::list_dir(dir_)) out[n] = fs::is_regular_file(dir_ / n) ? read_text(dir_ / n) : "(not a file)";
    return out;
  }
  // The new file the killed save left for target `i`.
  fs::path NewFileOf(size_t i) const {
    const std::string prefix = "." + std::string(kNames[i]) + ".new-";
    for (const std::string& n : Others())
      if (n.rfind(prefix, 0) == 0) return dir_ / n;
    return {};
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
    std::error_code error;
  };
  const Case cases[] = {
      {"the second target is a folder",
       [this](auto&) {
         fs::remove(targets_[1]);
         fs::create_directories(targets_[1]);
       },
       1, std::make_error_code(std::errc::is_a_directory)},
      {"the third target is held by a running program",
       [this](auto&) { plat::place_hold(targets_[2], INT64_MAX); }, 2,
       std::make_error_code(std::errc::text_file_busy)},
      {"a target in another folder", [this](auto& set) { set[2].target = root_ / "plan.tsf"; }, 2,
       std::make_error_code(std::errc::invalid_argument)},
      {"one target twice", [](auto& set) { set[2].target = set[0].target; }, 2,
       make_error_code(plat::FileSetErrc::same_file)},
      {"two targets that are hard links of one file",
       [this](auto&) {
         fs::remove(targets_[2]);
         fs::create_hard_link(targets_[1], targets_[2]);
       },
       2, make_error_code(plat::FileSetErrc::same_file)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<plat::FileContents> set = NewSet();
    c.arrange(set);
    std::error_code ec;
    size_t failed = 99;
    EXPECT_FALSE(plat::replace_file_set(set, ec, &failed));
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(ec, c.error) << ec.message();
    EXPECT_EQ(read_text(targets_[0]), kOld[0]);
    if (fs::is_regular_file(targets_[1])) {
      EXPECT_EQ(read_text(targets_[1]), kOld[1]);
    }
    if (fs::hard_link_count(targets_[2]) == 1) {
      EXPECT_EQ(read_text(targets_[2]), kOld[2]);
    }
    EXPECT_TRUE(Others().empty()) << Others().front();
    plat::clear_holds();
    fs::remove_all(targets_[1]);
    write_text(targets_[1], kOld[1]);
    fs::remove(targets_[2]);
    write_text(targets_[2], kOld[2]);
  }
}

// A file the writer may not make as large as it must be (a file-size limit,
// with SIGXFSZ set aside as a saving program does: the write fails as on a
// full disk) stops the set before its commit.
TEST_F(FileSet, AWriteThatFailsPartWayLeavesTheOldSet) {
  const int st = InChild([this] {
    plat::ignore_file_size_signal();
    rlimit lim{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::error_code ec;
    size_t failed = 99;
    const bool ok = plat::replace_file_set(NewSet(), ec, &failed);
    _exit(!ok && failed == 1 && ec == std::errc::file_too_large ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the second file's write did not fail as expected";
  EXPECT_EQ(Contents(), "old");
  EXPECT_TRUE(Others().empty()) << Others().front();
}

// The writer killed right after each of its steps (KilledAfterEachStep).
TEST_F(FileSet, AWriterKilledAfterAnyStepLeavesTheOldOrTheNewSet) {
  const auto put_old = [this] {
    for (size_t i = 0; i < 3; ++i) write_text(targets_[i], kOld[i]);
  };
  KilledAfterEachStep(put_old, [this] {
    std::string out;
    for (const std::string& n : Others()) out += n + " ";
    return out;
  });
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

// The record names each new file by its size and its BLAKE2b digest of 32
// bytes, as coreutils' b2sum computes it.
TEST_F(FileSet, TheRecordNamesEachNewFileBySizeAndDigest) {
  SaveKilledAfter(4);
  const std::string record = read_text(dir_ / ".plan.sfm.commit");
  std::string expected = "file set 2\n";
  for (size_t i = 0; i < 3; ++i) {
    const fs::path fresh = NewFileOf(i);
    ASSERT_FALSE(fresh.empty()) << kNames[i];
    FILE* b2sum = ::popen(("b2sum -l 256 '" + fresh.string() + "'").c_str(), "r");
    ASSERT_NE(b2sum, nullptr);
    char digest[65] = {};
    const size_t got = std::fread(digest, 1, 64, b2sum);
    ASSERT_EQ(::pclose(b2sum), 0) << "b2sum failed";
    ASSERT_EQ(got, 64u);
    expected += std::to_string(kNew[i].size()) + " " + digest + " " + fresh.filename().string() + "/" + kNames[i] + "\n";
  }
  EXPECT_EQ(record, expected + "end\n");
}

// A save killed once its record was written (or once its first rename was
// done), then one new file changed or removed: repair puts every file in
// place only when each new file has the record's size and digest, or is
// gone with its target holding them. Otherwise the set is named not whole
// at every repair and nothing moves or goes; a save makes it whole.
TEST_F(FileSet, RepairPutsInPlaceOnlyTheFilesTheRecordNames) {
  struct Case {
    const char* what;
    int killed_after;
    std::function<void()> change;
    bool whole;
    size_t failed;
    plat::FileSetErrc why;
  };
  const Case cases[] = {
      {"the screens' new file removed, its target the old one", 4, [this] { fs::remove(NewFileOf(1)); }, false, 1,
       plat::FileSetErrc::new_file_missing},
      {"the screens' new file removed, its target already the new one", 4,
       [this] {
         fs::remove(NewFileOf(1));
         write_text(targets_[1], kNew[1]);
       },
       true, 0, {}},
      {"the project's new file renamed before the kill", 5, [] {}, true, 0, {}},
      {"the project's target changed after its rename", 5, [this] { write_text(targets_[0], "new projecT"); }, false,
       0, plat::FileSetErrc::new_file_missing},
      {"the screens' new file emptied", 4, [this] { write_text(NewFileOf(1), ""); }, false, 1,
       plat::FileSetErrc::new_file_changed},
      {"the screens' new file changed, its size the same", 4,
       [this] {
         std::string t = kNew[1];
         t[1500] = 'x';
         write_text(NewFileOf(1), t);
       },
       false, 1, plat::FileSetErrc::new_file_changed},
      {"the parameters' new file cut short", 4, [this] { write_text(NewFileOf(2), kNew[2].substr(0, 5)); }, false, 2,
       plat::FileSetErrc::new_file_changed},
      {"the parameters' new file grown", 4, [this] { write_text(NewFileOf(2), kNew[2] + "\n"); }, false, 2,
       plat::FileSetErrc::new_file_changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& n : Others()) fs::remove(dir_ / n);
    for (int i = 0; i < 3; ++i) write_text(targets_[size_t(i)], kOld[i]);
    SaveKilledAfter(c.killed_after);
    c.change();
    const auto before = Folder();
    for (int attempt = 0; attempt < 2; ++attempt) {
      const plat::FileSetRepair r = plat::repair_file_set(targets_);
      EXPECT_EQ(r.mixed, !c.whole) << r.ec.message();
      EXPECT_EQ(r.finished, c.whole);
      if (c.whole) {
        EXPECT_EQ(Contents(), "new");
        EXPECT_TRUE(Others().empty()) << Others().front();
        break;
      }
      EXPECT_EQ(r.failed, c.failed);
      EXPECT_EQ(r.ec, plat::make_error_code(c.why)) << r.ec.message();
      EXPECT_EQ(r.removed, 0u);
      EXPECT_TRUE(Folder() == before) << "repair changed the folder";
    }
    if (c.whole) continue;
    // The user saves: the set is whole, the record and the new files gone.
    std::error_code ec;
    ASSERT_TRUE(plat::replace_file_set(NewSet(), ec)) << ec.message();
    EXPECT_EQ(Contents(), "new");
    EXPECT_TRUE(Others().empty()) << Others().front();
  }
}

// Records read from the disk: every form that is not a whole record of the
// set, and random changes to a whole one. Whatever the text, repair leaves
// the new set whole (the record named every file truly) or the folder as it
// was, and says which; run under the address sanitizer too.
TEST_F(FileSet, ARecordOfAnyTextIsRefusedOrCarriedOutWhole) {
  SaveKilledAfter(4);
  const auto killed = Folder();
  const fs::path record = dir_ / ".plan.sfm.commit";
  const std::string good = read_text(record);
  ASSERT_EQ(good.rfind("file set 2\n", 0), 0u) << good;
  std::vector<std::string> lines;
  for (size_t at = 0; at < good.size();) {
    const size_t nl = good.find('\n', at);
    lines.push_back(good.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 5u);
  const std::string& scn = lines[2];
  const size_t sp1 = scn.find(' '), sp2 = scn.find(' ', sp1 + 1);
  const std::string scn_size = scn.substr(0, sp1), scn_digest = scn.substr(sp1 + 1, sp2 - sp1 - 1),
                    scn_names = scn.substr(sp2 + 1);
  ASSERT_EQ(scn_size, std::to_string(kNew[1].size()));
  auto with_scn = [&](const std::string& line) { return lines[0] + "\n" + lines[1] + "\n" + line + "\n" + lines[3] + "\nend\n"; };
  std::string upper = scn_digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"empty", ""},
      {"the earlier form without sizes or digests",
       "file set\n" + lines[1].substr(lines[1].rfind(' ') + 1) + "\n" + scn_names + "\n" +
           lines[3].substr(lines[3].rfind(' ') + 1) + "\nend\n"},
      {"no end line", good.substr(0, good.size() - 4)},
      {"the last line cut short", good.substr(0, good.size() - 1)},
      {"another version", "file set 3" + good.substr(10)},
      {"a line left out", lines[0] + "\n" + lines[1] + "\n" + lines[3] + "\nend\n"},
      {"a line twice", lines[0] + "\n" + lines[1] + "\n" + scn + "\n" + scn + "\n" + lines[3] + "\nend\n"},
      {"a line too many", lines[0] + "\n" + lines[1] + "\n" + scn + "\n" + lines[3] + "\n" + lines[3] + "\nend\n"},
      {"a size with a leading zero", with_scn("0" + scn)},
      {"a size with a sign", with_scn("+" + scn)},
      {"a size past 64 bits", with_scn("18446744073709551616 " + scn_digest + " " + scn_names)},
      {"a size of 30 digits", with_scn(std::string(30, '9') + " " + scn_digest + " " + scn_names)},
      {"no size", with_scn(scn_digest + " " + scn_names)},
      {"a digest one digit short", with_scn(scn_size + " " + scn_digest.substr(1) + " " + scn_names)},
      {"a digest one digit long", with_scn(scn_size + " " + scn_digest + "0 " + scn_names)},
      {"a digest in upper case", with_scn(scn_size + " " + upper + " " + scn_names)},
      {"a digest that is not hex", with_scn(scn_size + " " + std::string(64, 'g') + " " + scn_names)},
      {"two blanks", with_scn(scn_size + "  " + scn_digest + " " + scn_names)},
      {"line ends with CR", with_scn(scn + "\r")},
      {"no slash", with_scn(scn_size + " " + scn_digest + " .plan.scn.new-1-0plan.scn")},
      {"two slashes", with_scn(scn_size + " " + scn_digest + " .plan.scn.new-1-0/plan.scn/x")},
      {"a target outside the set", with_scn(scn_size + " " + scn_digest + " .other.scn.new-1-0/other.scn")},
      {"a new file of another target", with_scn(scn_size + " " + scn_digest + " .plan.tsf.new-1-0/plan.scn")},
      {"a new file that is not a writer's", with_scn(scn_size + " " + scn_digest + " .plan.scn.new-x-0/plan.scn")},
      {"a path for a name", with_scn(scn_size + " " + scn_digest + " ../.plan.scn.new-1-0/plan.scn")},
      {"a nul byte", with_scn(scn_size + " " + scn_digest + std::string(" \0", 2) + scn_names)},
      {"a folder for a new file of the record's own folder", with_scn(scn + dir_.string())},
      {"a linked file's new name without a folder",
       with_scn(scn_size + " " + scn_digest + " .plan.scn.set-1-0/plan.scn")},
      {"a folder with \"..\"", with_scn(scn_size + " " + scn_digest + " .plan.scn.set-1-0/plan.scn/tmp/../x")},
      {"a folder with \"//\"", with_scn(scn_size + " " + scn_digest + " .plan.scn.set-1-0/plan.scn/tmp//x")},
      {"a folder ending in a slash", with_scn(scn_size + " " + scn_digest + " .plan.scn.set-1-0/plan.scn/tmp/x/")},
      {"a folder with a nul byte",
       with_scn(scn_size + " " + scn_digest + " .plan.scn.set-1-0/plan.scn/tmp" + std::string("\0", 1) + "/x")},
      {"larger than any record", good + std::string(70000, '#') + "\n"},
  };
  auto restore = [&] {
    for (const std::string& n : plat::list_dir(dir_)) fs::remove_all(dir_ / n);
    for (const auto& [name, bytes] : killed) write_text(dir_ / name, bytes);
  };
  auto check = [&](const std::string& text, bool must_refuse) -> std::string {
    restore();
    write_text(record, text);
    const auto before = Folder();
    const plat::FileSetRepair r = plat::repair_file_set(targets_);
    if (r.finished && !r.mixed && Contents() == "new" && Others().empty()) return must_refuse ? "carried out" : "";
    if (r.mixed && !r.finished && r.removed == 0 && Folder() == before) return "";
    return std::string("left: mixed=") + (r.mixed ? "1" : "0") + " finished=" + (r.finished ? "1" : "0") + " " +
           Contents();
  };
  for (const auto& [what, text] : refused) EXPECT_EQ(check(text, true), "") << what;
  EXPECT_EQ(check(good, false), "") << "the whole record";
  EXPECT_EQ(Contents(), "new");
  // A folder where the record belongs.
  restore();
  fs::remove(record);
  fs::create_directories(record / "x");
  plat::FileSetRepair r = plat::repair_file_set(targets_);
  EXPECT_TRUE(r.mixed);
  EXPECT_EQ(r.failed, 3u);
  EXPECT_EQ(Contents(), "old");
  fs::remove_all(record);

  // Random changes to the whole record: bytes changed, dropped, doubled or
  // put in, lines swapped, the text cut.
  std::mt19937 rng(std::random_device{}());
  const unsigned seed = std::uniform_int_distribution<unsigned>()(rng);
  rng.seed(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const std::string alphabet = "0123456789abcdef /.\n-ABCDEFfilesetnd\r\0\xff";
  int carried_out = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string t = good;
    const int changes = 1 + static_cast<int>(pick(3));
    for (int k = 0; k < changes && !t.empty(); ++k) {
      const size_t at = pick(t.size());
      switch (pick(5)) {
        case 0: t[at] = alphabet[pick(alphabet.size())]; break;
        case 1: t.erase(at, 1 + pick(4)); break;
        case 2: t.insert(at, 1, alphabet[pick(alphabet.size())]); break;
        case 3: t.insert(at, t.substr(at, 1 + pick(40))); break;
        default: t.resize(at); break;
      }
    }
    const std::string got = check(t, false);
    ASSERT_EQ(got, "") << "round " << round << ", record: " << t;
    carried_out += t == good || Contents() == "new";
  }
  std::printf("%d of 1500 changed records were carried out (each one naming the set truly)\n", carried_out);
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

// A set whose files are symbolic links into another folder (one relative,
// one absolute, one through a chain of two links), as a project kept in one
// place and linked from another: the links stay links, the files they lead
// to get the new contents with their own permission bits, and nothing is
// left in either folder.
class LinkedFileSet : public FileSet {
 protected:
  void SetUp() override {
    FileSet::SetUp();
    real_ = root_ / "real";
    fs::create_directories(real_);
    real_ = fs::canonical(real_);
    const mode_t modes[] = {0600, 0640, 0644};
    for (size_t i = 0; i < 3; ++i) {
      fs::rename(targets_[i], real_ / kNames[i]);
      ::chmod((real_ / kNames[i]).c_str(), modes[i]);
    }
    fs::create_symlink("../real/plan.sfm", targets_[0]);
    fs::create_symlink(real_ / "plan.scn", targets_[1]);
    fs::create_symlink("../real/tsf-link", targets_[2]);
    fs::create_symlink("plan.tsf", real_ / "tsf-link");
  }
  mode_t ModeOf(size_t i) const {
    struct stat st;
    return ::stat((real_ / kNames[i]).c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
  }
  // What is wrong with the links and the folders besides the contents: a
  // link that is no longer the same link, a file left in either folder.
  std::string Leftovers() const {
    std::string out;
    const char* const links[] = {"../real/plan.sfm", nullptr, "../real/tsf-link"};
    for (size_t i = 0; i < 3; ++i) {
      std::error_code ec;
      const fs::path to = fs::read_symlink(targets_[i], ec);
      const fs::path want = links[i] ? fs::path(links[i]) : real_ / "plan.scn";
      if (ec || to != want) out += std::string(kNames[i]) + " is no longer its link; ";
    }
    for (const std::string& n : Others()) out += "home/" + n + " ";
    for (const std::string& n : plat::list_dir(real_))
      if (n != "plan.sfm" && n != "plan.scn" && n != "plan.tsf" && n != "tsf-link") out += "real/" + n + " ";
    return out;
  }
  fs::path real_;
};

TEST_F(LinkedFileSet, TheFilesTheLinksLeadToAreWrittenAndKeepTheirModes) {
  std::error_code ec;
  ASSERT_TRUE(plat::replace_file_set(NewSet(), ec)) << ec.message();
  EXPECT_EQ(Contents(), "new");
  EXPECT_EQ(ModeOf(0), 0600u);
  EXPECT_EQ(ModeOf(1), 0640u);
  EXPECT_EQ(ModeOf(2), 0644u);
  EXPECT_EQ(Leftovers(), "");
  // A link whose file is not there yet: the file is made where it leads,
  // with 0666 less the writer's umask.
  fs::remove(real_ / "plan.scn");
  const int st = InChild([this] {
    ::umask(077);
    std::error_code e;
    _exit(plat::replace_file_set(NewSet(), e) ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(read_text(real_ / "plan.scn"), kNew[1]);
  EXPECT_EQ(ModeOf(1), 0600u);
  EXPECT_EQ(Leftovers(), "");
}

// The record, beside the first link, names each file's folder: the one the
// link leads to, as an absolute path without links.
TEST_F(LinkedFileSet, TheRecordNamesTheFolderOfEachFile) {
  SaveKilledAfter(4);
  const std::string record = read_text(dir_ / ".plan.sfm.commit");
  std::vector<std::string> lines;
  for (size_t at = 0; at < record.size();) {
    const size_t nl = record.find('\n', at);
    lines.push_back(record.substr(at, nl - at));
    at = nl == std::string::npos ? record.size() : nl + 1;
  }
  ASSERT_EQ(lines.size(), 5u) << record;
  EXPECT_EQ(lines[0], "file set 2");
  EXPECT_EQ(lines[4], "end");
  for (size_t i = 0; i < 3; ++i) {
    const std::string& l = lines[i + 1];
    const std::string tail = "/" + std::string(kNames[i]) + real_.string();
    EXPECT_TRUE(l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) << l;
    const std::string names = l.substr(l.rfind(' ') + 1);
    const std::string fresh = names.substr(0, names.find('/'));
    EXPECT_EQ(fresh.rfind("." + std::string(kNames[i]) + ".set-", 0), 0u) << l;
    EXPECT_EQ(read_text(real_ / fresh), kNew[i]) << l;
  }
}

// The writer killed right after each of its steps (1-3 a new file, 4 the
// record, 5-7 a rename, 8 the record removed): the repair, or the next
// save, leaves the old set or the new one whole, the links as they were,
// and nothing in either folder.
TEST_F(LinkedFileSet, AWriterKilledAfterAnyStepLeavesTheOldOrTheNewSet) {
  const auto put_old = [this] {
    for (size_t i = 0; i < 3; ++i) write_text(real_ / kNames[i], kOld[i]);
  };
  KilledAfterEachStep(put_old, [this] { return Leftovers(); });
}

// A save killed among its renames, then the folder the links lead to swept
// (a program's start there, the project opened by its own names there):
// the new files the record in the links' folder still names stay, and the
// set's repair makes it whole.
TEST_F(LinkedFileSet, ASweepOfTheLinkedFolderLeavesTheNewFilesARecordNames) {
  SaveKilledAfter(5);
  EXPECT_EQ(plat::remove_leftover_new_files(real_), 0);
  const fs::path by_own_names[] = {real_ / "plan.sfm", real_ / "plan.scn", real_ / "plan.tsf"};
  const plat::FileSetRepair own = plat::repair_file_set(by_own_names);
  EXPECT_FALSE(own.mixed);
  EXPECT_EQ(own.removed, 0u);
  const plat::FileSetRepair r = plat::repair_file_set(targets_);
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.mixed) << r.ec.message();
  EXPECT_EQ(Contents(), "new");
  EXPECT_EQ(Leftovers(), "");
}

// Two files of a set that lead to one file cannot both be put in place:
// the save is refused before anything is written, with a cause that says so.
TEST_F(LinkedFileSet, TwoTargetsThatLeadToOneFileAreRefused) {
  fs::remove(targets_[1]);
  fs::create_symlink("../real/plan.sfm", targets_[1]);
  std::error_code ec;
  size_t failed = 99;
  EXPECT_FALSE(plat::replace_file_set(NewSet(), ec, &failed));
  EXPECT_EQ(ec, make_error_code(plat::FileSetErrc::same_file)) << ec.message();
  EXPECT_EQ(ec.message(), "two of the files are the same file");
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(read_text(real_ / "plan.sfm"), kOld[0]);
  EXPECT_EQ(read_text(real_ / "plan.tsf"), kOld[2]);
  EXPECT_EQ(new_files(dir_) + new_files(real_), "");
}

}  // namespace
