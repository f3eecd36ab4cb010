// A screen-format project's three files (.sfm, .scn, .tsf) as one set:
// `sfmtool resave` killed at random moments of its save, then the project
// opened (or saved again) the way plomber does it, must show the old set or
// the new one whole and leave no file of a save cut short; a save onto a
// full disk (a small tmpfs of a mount namespace of the test's own, or a
// file-size limit) fails with the message of the file that did not fit and
// its cause and leaves the old set whole, as does a set the user may not
// write; a set that cannot be made whole is named when it is opened; a save
// killed at its commit whose new files were then lost or changed is carried
// out only when every file is the one its commit record names, and
// otherwise named as not whole with every file left. A save keeps each
// file's permission bits, makes new ones as the umask says, and writes a
// set of links into the files they lead to.
#include <gtest/gtest.h>
#include <zeltest/small_tmpfs.h>
#include <zeltest/tool_run.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "machine_fixture.h"
#include "platform/files.h"
#include "plomber_model.h"
#include "under_strace.h"

namespace fs = std::filesystem;
using zeltest::read_text;
using zeltest::write_text;

namespace {

constexpr const char* kExts[] = {".sfm", ".scn", ".tsf"};
using SetBytes = std::array<std::string, 3>;

std::string Sfmtool() {
  const char* p = std::getenv("SFMTOOL");
  return p ? p : "sfmtool";
}

// A project of `screens` captured screens whose texts carry `tag`: an
// archive project file with maker and model, each screen with an input
// field, an ident rule and a page that shows the field beside a constant
// text.
void MakeProject(const fs::path& sfm, char tag, int screens) {
  std::string project;
  for (const std::string& s : {std::string("Brevann RF"), "Maker " + std::string(1, tag), "Model " + std::string(1, tag)}) {
    project += static_cast<char>(s.size());
    project += s;
  }
  write_text(sfm, project);
  std::string scn, tsf = "VE=200;\r\nAD=0," + std::to_string(screens) + ",0,5,16,20;\r\n";
  std::string keys = "pky=";
  for (int k = 0; k < 32; ++k) keys += "1,";
  for (int i = 0; i < screens; ++i) {
    char title[32];
    std::snprintf(title, sizeof title, "%c SCRN %05d", tag, i);
    scn += "@S " + std::to_string(i) + ";\r\n@F 0,160,5,C0;\r\n";
    for (int r = 0; r < 24; ++r) {
      std::string row(80, ' ');
      if (r != 2) row.replace(10, 12, title);
      row.replace(40, 6, "ROW " + std::to_string(10 + r));
      scn += row + "\r\n";
    }
    tsf += "SD=1,1,0;\r\nid=2,0,0,10,0,10,12," + std::string(title) + ";\r\npg=1,2;\r\n" + keys +
           ";\r\nhfd=17,2,0,0,160,5,~;\r\ntfd=17,1,0,0,20,5,~;\r\ntfd=18,0,0,255,0,12," + title + ";\r\n";
  }
  const std::string base = sfm.string().substr(0, sfm.string().size() - 4);
  write_text(base + ".scn", scn);
  write_text(base + ".tsf", tsf);
}

SetBytes ReadSet(const fs::path& sfm) {
  const std::string base = sfm.string().substr(0, sfm.string().size() - 4);
  SetBytes s;
  for (size_t i = 0; i < 3; ++i) s[i] = fs::exists(base + kExts[i]) ? read_text(base + kExts[i]) : "(none)";
  return s;
}

void PutSet(const fs::path& sfm, const SetBytes& s) {
  const std::string base = sfm.string().substr(0, sfm.string().size() - 4);
  for (size_t i = 0; i < 3; ++i) write_text(base + kExts[i], s[i]);
}

// `sfmtool resave`: its exit code and what it said.
int Resave(const fs::path& in, const fs::path& out, std::string* said = nullptr) {
  zeltest::ToolRun run(Sfmtool(), {"resave", in.string(), out.string()}, true);
  std::string all;
  while (auto l = run.line()) all += *l + "\n";
  if (said) *said = all;
  return run.wait().value_or(-1);
}

// Names in `dir` other than the project's three files.
std::vector<std::string> Others(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& n : plat::list_dir(dir))
    if (n != "p.sfm" && n != "p.scn" && n != "p.tsf") out.push_back(n);
  return out;
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += s + " ";
  return out;
}

// Changes in one folder (new names, renames, written files, removals),
// counted as they come.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& dir) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Events that arrived; waits up to `ms` for the first.
  int Take(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return 0;
    alignas(inotify_event) char buf[8192];
    int n = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) return n;
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        ++n;
      }
    }
  }
  void Drain() { Take(0); }

 private:
  int fd_ = -1;
};

class ScreenFormatSet : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = tmp_.path() / "in";
    out_ = tmp_.path() / "out";
    fs::create_directories(out_);
  }
  // The set `sfmtool resave` writes for the input project `in`.
  SetBytes Reference(const fs::path& in) {
    const fs::path ref = tmp_.path() / "ref" / in.stem() / "p.sfm";
    fs::create_directories(ref.parent_path());
    std::string said;
    EXPECT_EQ(Resave(in, ref, &said), 0) << said;
    return ReadSet(ref);
  }

  zeltest::TempFolder tmp_{"sfm-set"};
  fs::path in_, out_;
};

// Each round saves the other of two projects over the set and kills the
// save after a random number of the folder's changes (the save's own
// steps) plus a random delay of up to 2 ms. Three rounds in four the
// project is then opened as plomber opens it: the set must be one of the
// two whole, with nothing else in the folder. Every fourth round it is
// saved again instead: the saved set whole, nothing else left.
TEST_F(ScreenFormatSet, ASaveKilledAtRandomLeavesTheOldOrTheNewSet) {
  const fs::path a = in_ / "a.sfm", b = in_ / "b.sfm";
  MakeProject(a, 'A', 150);
  MakeProject(b, 'B', 130);
  const SetBytes ref_a = Reference(a), ref_b = Reference(b);
  ASSERT_NE(ref_a, ref_b);
  const fs::path project = out_ / "p.sfm";
  FolderWatch watch(out_);
  ASSERT_TRUE(watch.ok()) << std::strerror(errno);
  // The changes of one whole save.
  ASSERT_EQ(Resave(a, project), 0);
  int changes = 0;
  while (int n = watch.Take(50)) changes += n;
  ASSERT_GT(changes, 3);
  ASSERT_EQ(ReadSet(project), ref_a);

  std::mt19937 rng(std::random_device{}());
  bool holds_a = true;
  int killed = 0, left_record = 0, left_new_files = 0, mixed_before_repair = 0;
  constexpr int kRounds = 104;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool write_a = !holds_a;
    watch.Drain();
    zeltest::ToolRun run(Sfmtool(), {"resave", (write_a ? a : b).string(), project.string()}, true);
    ASSERT_GT(run.pid(), 0);
    const int kill_after = std::uniform_int_distribution<int>(1, changes)(rng);
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(rng));
    const auto limit = std::chrono::steady_clock::now() + zeltest::patience() / 2;
    bool ended = false;
    for (int seen = 0; seen < kill_after;) {
      seen += watch.Take(10);
      if (run.wait(0)) {
        ended = true;
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the save made " << seen << " changes, no more";
    }
    if (!ended) {
      std::this_thread::sleep_for(delay);
      ::kill(run.pid(), SIGKILL);
      const auto code = run.wait();
      ASSERT_TRUE(code);
      killed += *code == 128 + SIGKILL;
    }
    // What the kill left, before any repair.
    const std::vector<std::string> left = Others(out_);
    left_record += fs::exists(out_ / ".p.sfm.commit");
    left_new_files += std::any_of(left.begin(), left.end(), [](const std::string& n) { return n.find(".new-") != std::string::npos; });
    const SetBytes raw = ReadSet(project);
    mixed_before_repair += raw != ref_a && raw != ref_b;

    plomber::PlomberModel m;
    std::vector<std::string> said;
    m.message = [&said](const std::string& t) { said.push_back(t); };
    if (round % 4 == 3) {
      // The next save.
      const bool save_a = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
      ASSERT_TRUE(m.LoadProject((save_a ? a : b).string()));
      ASSERT_TRUE(m.SaveProject(project.string()));
      EXPECT_EQ(Join(said), "");
      ASSERT_EQ(Join(Others(out_)), "") << "left after the next save";
      ASSERT_TRUE(ReadSet(project) == (save_a ? ref_a : ref_b)) << "the saved set is not whole";
      holds_a = save_a;
      continue;
    }
    // The next open.
    ASSERT_TRUE(m.LoadProject(project.string()));
    EXPECT_EQ(Join(said), "");
    ASSERT_EQ(Join(Others(out_)), "") << "left after the next open";
    const SetBytes now = ReadSet(project);
    const bool is_a = now == ref_a, is_b = now == ref_b;
    ASSERT_TRUE(is_a || is_b) << "a mixed set: .sfm of " << (now[0] == ref_a[0] ? "A" : now[0] == ref_b[0] ? "B" : "neither")
                              << ", .scn of " << (now[1] == ref_a[1] ? "A" : now[1] == ref_b[1] ? "B" : "neither")
                              << ", .tsf of " << (now[2] == ref_a[2] ? "A" : now[2] == ref_b[2] ? "B" : "neither");
    EXPECT_EQ(m.ScreenCount(), is_a ? 150 : 130);
    holds_a = is_a;
  }
  std::printf("%d saves, %d killed: %d left a commit record, %d left new files, %d were mixed before the open\n",
              kRounds, killed, left_record, left_new_files, mixed_before_repair);
  EXPECT_GT(killed, kRounds / 2) << "the kills did not land during the saves";
}

// On a tmpfs with room for `pages` pages: the save fails with the message
// of the first file that does not fit (the commit record counts as the
// project file), exit 1, and the old set stays whole with nothing beside
// it; with room again the save goes through.
std::string FullDiskChecks(const fs::path& mnt, const fs::path& in, const SetBytes& old_set, const SetBytes& new_set) {
  std::string failed;
  auto check = [&failed](bool ok, const std::string& what) {
    if (!ok) failed += what + "\n";
  };
  const long page = ::sysconf(_SC_PAGESIZE);
  auto pages = [page](const std::string& s) { return static_cast<long>((s.size() + page - 1) / page); };
  const fs::path dir = mnt / "site", project = dir / "p.sfm", filler = mnt / "filler";
  struct Case {
    long room;
    std::string message;
  };
  // Each message names the cause.
  const std::string full = "\n(" + std::make_error_code(std::errc::no_space_on_device).message() + ")";
  const Case cases[] = {
      {0, "Can not create project file " + project.string() + full},
      {pages(new_set[0]), "Can not create screen input object file " + (dir / "p.scn").string() + full},
      {pages(new_set[0]) + pages(new_set[1]), "Error writing parameter file." + full},
      {pages(new_set[0]) + pages(new_set[1]) + pages(new_set[2]), "Can not create project file " + project.string() + full},
  };
  for (const Case& c : cases) {
    const std::string at = "room for " + std::to_string(c.room) + " pages: ";
    fs::remove_all(dir);
    fs::create_directories(dir);
    PutSet(project, old_set);
    if (!zeltest::fill_up(filler)) return at + "the tmpfs did not fill\n";
    struct stat st;
    ::stat(filler.c_str(), &st);
    const long used = static_cast<long>((st.st_size + page - 1) / page);
    if (::truncate(filler.c_str(), (used - c.room) * page) != 0) return at + "cannot make room\n";
    struct statvfs sv;
    ::statvfs(mnt.c_str(), &sv);
    check(static_cast<long>(sv.f_bavail) == c.room, at + "free pages " + std::to_string(sv.f_bavail));
    std::string said;
    const int code = Resave(in, project, &said);
    check(code == 1, at + "exit code " + std::to_string(code));
    check(said.find("sfmtool: " + c.message + "\n") != std::string::npos, at + "said: " + said);
    check(ReadSet(project) == old_set, at + "the old set is not whole");
    check(Join(Others(dir)).empty(), at + "left: " + Join(Others(dir)));
    fs::remove(filler);
  }
  std::string said;
  check(Resave(in, project, &said) == 0, "with room: " + said);
  check(ReadSet(project) == new_set, "with room: the new set is not whole");
  check(Join(Others(dir)).empty(), "with room, left: " + Join(Others(dir)));
  return failed;
}

TEST_F(ScreenFormatSet, OnAFullDiskTheSaveFailsAndTheOldSetStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs in a mount namespace of its own";
  const fs::path c = in_ / "c.sfm", d = in_ / "d.sfm";
  MakeProject(c, 'C', 3);
  MakeProject(d, 'D', 5);
  const SetBytes ref_c = Reference(c), ref_d = Reference(d);
  const fs::path mnt = tmp_.path() / "mnt";
  fs::create_directories(mnt);
  const zeltest::TmpfsRun run =
      zeltest::on_small_tmpfs(mnt, "1m", [&](const fs::path& m) { return FullDiskChecks(m, d, ref_c, ref_d); });
  if (!run.mounted) GTEST_SKIP() << run.message;
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.message, "");
  EXPECT_TRUE(fs::is_empty(mnt)) << "the tmpfs is still mounted here";
}

// The same without root, as a user's shell runs sfmtool: under a file-size
// limit (bash's `ulimit -f 2`, 2048 bytes, with SIGXFSZ at its default) the
// captured screens' write fails part way, as on a full disk; a set whose
// files the user may not write (mode 0444 in a folder the user may write,
// sfmtool run as nobody when the test runs as root) is refused before any
// file is written. Each time sfmtool exits 1 and names the file and the
// cause, and the old set stays whole with nothing beside it.
TEST_F(ScreenFormatSet, ASaveTheUserCannotMakeLeavesTheOldSetAndSaysWhy) {
  const fs::path c = in_ / "c.sfm", d = in_ / "d.sfm";
  MakeProject(c, 'C', 3);
  MakeProject(d, 'D', 5);
  const SetBytes ref_c = Reference(c), ref_d = Reference(d);
  ASSERT_LT(ref_d[0].size(), 2048u);
  ASSERT_GT(ref_d[1].size(), 2048u);
  const fs::path project = out_ / "p.sfm";
  const bool root = ::geteuid() == 0;
  const std::string nobody = "65534";
  struct Case {
    const char* what;
    std::vector<std::string> run;  // what runs sfmtool
    mode_t mode;                   // of the old set's files
    std::string message;
  };
  const std::string sfmtool = Sfmtool();
  const Case cases[] = {
      {"a file-size limit",
       {"/bin/bash", "-c", "ulimit -f 2 && exec \"$0\" \"$@\"", sfmtool},
       0644,
       "Can not create screen input object file " + (out_ / "p.scn").string() + "\n(" +
           std::make_error_code(std::errc::file_too_large).message() + ")"},
      {"read-only files",
       root ? std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups",
                                       sfmtool}
            : std::vector<std::string>{sfmtool},
       0444,
       "Can not create project file " + project.string() + "\n(" +
           std::make_error_code(std::errc::permission_denied).message() + ")"},
  };
  // nobody reads the input and writes the folder.
  for (const fs::path& dir : {tmp_.path(), in_}) fs::permissions(dir, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(out_, fs::perms::all);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.run[0][0] == '/' && !fs::exists(k.run[0])) GTEST_SKIP() << k.run[0] << " is missing";
    for (const char* ext : kExts) fs::remove(out_ / (std::string("p") + ext));
    PutSet(project, ref_c);
    for (const char* ext : kExts) ::chmod((out_ / (std::string("p") + ext)).c_str(), k.mode);
    std::vector<std::string> args(k.run.begin() + 1, k.run.end());
    args.insert(args.end(), {"resave", d.string(), project.string()});
    zeltest::ToolRun run(k.run[0], args, true);
    std::string said;
    while (auto l = run.line()) said += *l + "\n";
    EXPECT_EQ(run.wait(), 1) << said;
    EXPECT_NE(said.find("sfmtool: " + k.message + "\n"), std::string::npos) << said;
    EXPECT_TRUE(ReadSet(project) == ref_c) << "the old set is not whole";
    EXPECT_EQ(Join(Others(out_)), "");
  }
}

// `sfmtool resave` run from a shell with umask 077 (a user who keeps files
// private): the three new files are 0600. A set that is there keeps the
// bits of each file, and a set whose files are symbolic links into another
// folder (as a project kept in one place and linked from another) is saved
// into the files the links lead to: the links stay links, the old files
// there get the new contents with their own bits, and nothing is left in
// either folder.
TEST_F(ScreenFormatSet, ASaveKeepsModesAndLinksAndMakesNewFilesAsTheUmaskSays) {
  const fs::path c = in_ / "c.sfm", d = in_ / "d.sfm";
  MakeProject(c, 'C', 3);
  MakeProject(d, 'D', 5);
  const SetBytes ref_c = Reference(c), ref_d = Reference(d);
  const fs::path project = out_ / "p.sfm";
  auto resave = [&](const fs::path& in) {
    zeltest::ToolRun run("/bin/bash", {"-c", "umask 077 && exec \"$0\" \"$@\"", Sfmtool(), "resave", in.string(),
                                       project.string()},
                         true);
    std::string said;
    while (auto l = run.line()) said += *l + "\n";
    EXPECT_EQ(run.wait().value_or(-1), 0) << said;
  };
  auto modes = [](const fs::path& sfm) {
    const std::string base = sfm.string().substr(0, sfm.string().size() - 4);
    std::string out;
    for (const char* ext : kExts) {
      struct stat st;
      out += (::stat((base + ext).c_str(), &st) == 0 ? std::to_string(st.st_mode & 0777) : "none") + " ";
    }
    return out;
  };
  const std::string m600 = std::to_string(0600), m640 = std::to_string(0640), m644 = std::to_string(0644);
  resave(c);
  EXPECT_TRUE(ReadSet(project) == ref_c);
  EXPECT_EQ(modes(project), m600 + " " + m600 + " " + m600 + " ");
  // Saved again: each file keeps the bits it has.
  ::chmod((out_ / "p.scn").c_str(), 0640);
  ::chmod((out_ / "p.tsf").c_str(), 0644);
  resave(d);
  EXPECT_TRUE(ReadSet(project) == ref_d);
  EXPECT_EQ(modes(project), m600 + " " + m640 + " " + m644 + " ");
  EXPECT_EQ(Join(Others(out_)), "");
  // The files as links into another folder, one of them absolute.
  const fs::path real = tmp_.path() / "real";
  fs::create_directories(real);
  for (const char* ext : kExts) fs::rename(out_ / (std::string("p") + ext), real / (std::string("p") + ext));
  fs::create_symlink("../real/p.sfm", out_ / "p.sfm");
  fs::create_symlink(real / "p.scn", out_ / "p.scn");
  fs::create_symlink("../real/p.tsf", out_ / "p.tsf");
  resave(c);
  EXPECT_TRUE(ReadSet(real / "p.sfm") == ref_c) << "the files the links lead to are not the new set";
  EXPECT_EQ(modes(real / "p.sfm"), m600 + " " + m640 + " " + m644 + " ");
  for (const char* ext : kExts) EXPECT_TRUE(fs::is_symlink(out_ / (std::string("p") + ext))) << ext;
  EXPECT_EQ(Join(Others(out_)), "");
  EXPECT_EQ(Join(Others(real)), "");
  // The project opens through its links as saved.
  plomber::PlomberModel m;
  ASSERT_TRUE(m.LoadProject(project.string()));
  EXPECT_EQ(m.ScreenCount(), 3);
}

// A commit record that cannot be carried out: the project opens with a
// message that names its three files.
TEST_F(ScreenFormatSet, ASetThatCannotBeMadeWholeIsNamedOnOpen) {
  const fs::path c = in_ / "c.sfm";
  MakeProject(c, 'C', 3);
  const fs::path project = out_ / "p.sfm";
  PutSet(project, Reference(c));
  write_text(out_ / ".p.sfm.commit", "file set\n.p.scn.new-1-0/p.scn\n");  // cut short
  plomber::PlomberModel m;
  std::vector<std::string> said;
  m.message = [&said](const std::string& t) { said.push_back(t); };
  ASSERT_TRUE(m.LoadProject(project.string()));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("The last save of this screen format did not finish and its files may not belong together:\n" +
                              project.string() + "\n" + (out_ / "p.scn").string() + "\n" + (out_ / "p.tsf").string() +
                              "\n",
                          0),
            0u)
      << said[0];
  EXPECT_EQ(m.ScreenCount(), 3);
  // Saved again, the set is whole and the record gone.
  said.clear();
  ASSERT_TRUE(m.SaveProject(project.string()));
  EXPECT_EQ(Join(said), "");
  EXPECT_EQ(Join(Others(out_)), "");
}

// `sfmtool dump` of a project: its exit code, what it said (on either
// stream) in `said`.
int DumpProject(const fs::path& project, std::string* said) {
  zeltest::ToolRun run(Sfmtool(), {"dump", project.string()}, true);
  said->clear();
  while (auto l = run.line()) *said += *l + "\n";
  return run.wait().value_or(-1);
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Folder(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& n : plat::list_dir(dir)) out[n] = read_text(dir / n);
  return out;
}

// As a user meets it: `sfmtool resave` killed once its commit record is
// written (ZEL_FILE_SET_DIE_AT=4), a new file then lost or changed, and the
// project dumped. Where every file is still the one the record names the
// dump carries the save to its end and says nothing; otherwise it names the
// set as not whole, exits 1 and leaves every file as it stands, at every
// dump, until a save replaces the set.
TEST_F(ScreenFormatSet, ARepairPutsInPlaceOnlyTheFilesItsRecordNames) {
  const fs::path c = in_ / "c.sfm", d = in_ / "d.sfm";
  MakeProject(c, 'C', 3);
  MakeProject(d, 'D', 5);
  const SetBytes ref_c = Reference(c), ref_d = Reference(d);
  const fs::path project = out_ / "p.sfm";
  auto new_file = [this](const char* ext) {
    for (const std::string& n : Others(out_))
      if (n.rfind(std::string(".p") + ext + ".new-", 0) == 0) return out_ / n;
    return fs::path();
  };
  const std::string kMissing = "(a new file is missing and the file it replaces is not the one its commit record names)";
  const std::string kChanged = "(a new file is not the one its commit record names)";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string said;  // empty: the set is made whole without a word
  };
  const Case cases[] = {
      {"the new .scn removed", [&] { fs::remove(new_file(".scn")); }, kMissing},
      {"the new .scn removed, the .scn already the new one",
       [&] {
         fs::remove(new_file(".scn"));
         write_text(out_ / "p.scn", ref_d[1]);
       },
       ""},
      {"the new .scn emptied", [&] { write_text(new_file(".scn"), ""); }, kChanged},
      {"the new .tsf changed, its size the same",
       [&] {
         std::string t = ref_d[2];
         t[t.size() / 2] ^= 1;
         write_text(new_file(".tsf"), t);
       },
       kChanged},
      {"the new .sfm grown", [&] { write_text(new_file(".sfm"), ref_d[0] + "x"); }, kChanged},
      {"the new .scn cut short", [&] { write_text(new_file(".scn"), ref_d[1].substr(0, ref_d[1].size() / 2)); }, kChanged},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (const std::string& n : Others(out_)) fs::remove(out_ / n);
    PutSet(project, ref_c);
    ::setenv("ZEL_FILE_SET_DIE_AT", "4", 1);
    std::string said;
    const int killed = Resave(d, project, &said);
    ::unsetenv("ZEL_FILE_SET_DIE_AT");
    ASSERT_EQ(killed, 128 + SIGKILL) << said;
    ASSERT_TRUE(fs::exists(out_ / ".p.sfm.commit"));
    k.change();
    const auto before = Folder(out_);
    if (k.said.empty()) {
      EXPECT_EQ(DumpProject(project, &said), 0) << said;
      EXPECT_EQ(said.find("sfmtool:"), std::string::npos) << said;
      EXPECT_TRUE(ReadSet(project) == ref_d) << "the new set is not whole";
      EXPECT_EQ(Join(Others(out_)), "");
      continue;
    }
    const std::string message = "sfmtool: The last save of this screen format did not finish and its files may not "
                                "belong together:\n" + project.string() + "\n" + (out_ / "p.scn").string() + "\n" +
                                (out_ / "p.tsf").string() + "\n" + k.said + "\n";
    for (int dump = 1; dump <= 2; ++dump) {
      SCOPED_TRACE("dump " + std::to_string(dump));
      EXPECT_EQ(DumpProject(project, &said), 1) << said;
      EXPECT_NE(said.find(message), std::string::npos) << said;
      EXPECT_NE(said.find("screens=3"), std::string::npos) << "the files as they stand (the old set): " << said;
      EXPECT_TRUE(Folder(out_) == before) << "the dump changed the folder";
    }
    // A save makes the set whole.
    EXPECT_EQ(Resave(d, project, &said), 0) << said;
    EXPECT_TRUE(ReadSet(project) == ref_d) << "the saved set is not whole";
    EXPECT_EQ(Join(Others(out_)), "");
    EXPECT_EQ(DumpProject(project, &said), 0) << said;
  }
}

// A save whose rename fails once the project file is in place: strace
// makes sfmtool's third rename (the commit record's, the project file's,
// then the captured screens') fail with EIO, as a failing disk would.
// sfmtool names the file and the cause and exits 1; the commit record
// stays, so that the next `sfmtool dump` finishes the save: it says
// nothing, and the new set is whole with nothing left beside it.
TEST_F(ScreenFormatSet, ASaveWhoseRenameFailsAfterItsRecordIsFinishedByTheNextOpen) {
  if (::access(zeltest::kStrace, X_OK) != 0) GTEST_SKIP() << "strace is missing (scripts/deps.sh)";
  const fs::path c = in_ / "c.sfm", d = in_ / "d.sfm";
  MakeProject(c, 'C', 3);
  MakeProject(d, 'D', 5);
  const SetBytes ref_c = Reference(c), ref_d = Reference(d);
  const fs::path project = out_ / "p.sfm";
  PutSet(project, ref_c);
  const std::vector<std::string> words = zeltest::under_strace(
      {"-f", "-o", "/dev/null", "-e", "inject=rename:error=EIO:when=3", Sfmtool(), "resave", d.string(), project.string()});
  zeltest::ToolRun run(words[0], std::vector<std::string>(words.begin() + 1, words.end()), true);
  std::string said;
  while (auto l = run.line()) said += *l + "\n";
  EXPECT_EQ(run.wait(), 1) << said;
  EXPECT_NE(said.find("sfmtool: Can not create screen input object file " + (out_ / "p.scn").string() + "\n(" +
                      std::make_error_code(std::errc::io_error).message() + ")\n"),
            std::string::npos)
      << said;
  const SetBytes mixed = ReadSet(project);
  EXPECT_EQ(mixed[0], ref_d[0]);
  EXPECT_EQ(mixed[1], ref_c[1]);
  EXPECT_TRUE(fs::exists(out_ / ".p.sfm.commit")) << "the record of the unfinished set went";
  EXPECT_EQ(DumpProject(project, &said), 0) << said;
  EXPECT_EQ(said.find("sfmtool:"), std::string::npos) << said;
  EXPECT_NE(said.find("screens=5"), std::string::npos) << said;
  EXPECT_TRUE(ReadSet(project) == ref_d) << "the new set is not whole";
  EXPECT_EQ(Join(Others(out_)), "");
}

}  // namespace
