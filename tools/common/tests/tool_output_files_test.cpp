// The files the tools write, run as a user's shell runs them (bash with
// `ulimit -f` or `umask` set in its command, SIGXFSZ at its default):
// engtool's capture replayed into OUT and devsim's new machine; and the
// files engtool only reads, which a file-size limit does not touch.
//
// Under a file-size limit the tool is not killed half way: it ends with a
// refusal that names the cause, an existing OUT is whole as it was, and
// nothing is left beside it (no new file, no half-made machine); a program
// the tool starts (devsim's installer) is ended by the limit as from a
// shell, and the tool says so. Under
// umask 077 a new OUT is private; through a symbolic link the file the link
// leads to is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "carried_attributes.h"
#include "machine_fixture.h"
#include "stalled_writer.h"
#include "zeltest/tool_run.h"

namespace fs = std::filesystem;
using zeltest::read_text;
using zeltest::write_text;

namespace {

// A capture as tessike writes it (one screen of 24 x 80, about 2 KB once
// replayed).
std::string Capture() {
  return read_text(fs::path(std::getenv("ZEL_SOURCE_DIR")) / "desktop/capture/tessike/tests/data/capture.scn");
}

class ToolOutputFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zeltest::make_temp_dir("tool-output"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // `shell` (a bash command line that ends in `exec "$0" "$@"`) running
  // `tool` with `args`: its exit code, and what it said on either stream.
  static int Run(const std::string& shell, const std::string& tool, const std::vector<std::string>& args,
                 std::string* said) {
    std::vector<std::string> all = {"-c", shell, tool};
    all.insert(all.end(), args.begin(), args.end());
    zeltest::ToolRun run("/bin/bash", all, true);
    said->clear();
    while (auto l = run.line()) *said += *l + "\n";
    return run.wait().value_or(-1);
  }
  static mode_t ModeOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
  }
  // Names in `dir` other than `keep`.
  static std::vector<std::string> Others(const fs::path& dir, const std::vector<std::string>& keep) {
    std::vector<std::string> out;
    for (const std::string& n : plat::list_dir(dir))
      if (std::find(keep.begin(), keep.end(), n) == keep.end()) out.push_back(n);
    return out;
  }
  fs::path dir_;
};

TEST_F(ToolOutputFiles, EngtoolUnderAFileSizeLimitKeepsTheOldFileAndSaysWhy) {
  const std::string engtool = std::getenv("ENGTOOL");
  const fs::path in = dir_ / "in.scn", out = dir_ / "out.scn";
  write_text(in, Capture());
  write_text(out, "the old capture\r\n");
  std::string said;
  // 1 KB: the replayed capture does not fit.
  EXPECT_EQ(Run("ulimit -f 1 && exec \"$0\" \"$@\"", engtool, {"3270", "scn", in.string(), out.string()}, &said), 1)
      << said;
  EXPECT_NE(said.find("engtool 3270 scn: cannot write " + out.string() + "\n(" +
                      std::make_error_code(std::errc::file_too_large).message() + ")\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(read_text(out), "the old capture\r\n");
  EXPECT_EQ(Others(dir_, {"in.scn", "out.scn"}), std::vector<std::string>{});
  // Without the limit the same command writes the whole capture.
  EXPECT_EQ(Run("exec \"$0\" \"$@\"", engtool, {"3270", "scn", in.string(), out.string()}, &said), 0) << said;
  EXPECT_NE(said.find("1 screens replayed into " + out.string()), std::string::npos) << said;
  EXPECT_EQ(read_text(out).find("@S 1;\r\n@F 0,170,9,40;\r\n ORDER ENTRY"), 0u);
}

TEST_F(ToolOutputFiles, EngtoolMakesANewFileAsTheUmaskSaysAndWritesThroughALink) {
  const std::string engtool = std::getenv("ENGTOOL");
  const fs::path in = dir_ / "in.scn";
  write_text(in, Capture());
  std::string said;
  ASSERT_EQ(Run("umask 077 && exec \"$0\" \"$@\"", engtool, {"3270", "scn", in.string(), (dir_ / "new.scn").string()},
                &said),
            0)
      << said;
  EXPECT_EQ(ModeOf(dir_ / "new.scn"), 0600u);
  // A replaced file keeps its bits; a link stays a link.
  fs::create_directories(dir_ / "real");
  write_text(dir_ / "real" / "kept.scn", "old");
  ASSERT_EQ(::chmod((dir_ / "real" / "kept.scn").c_str(), 0640), 0);
  fs::create_symlink("real/kept.scn", dir_ / "link.scn");
  ASSERT_EQ(Run("umask 077 && exec \"$0\" \"$@\"", engtool, {"3270", "scn", in.string(), (dir_ / "link.scn").string()},
                &said),
            0)
      << said;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.scn"));
  EXPECT_EQ(read_text(dir_ / "real" / "kept.scn").find("@S 1;"), 0u);
  EXPECT_EQ(ModeOf(dir_ / "real" / "kept.scn"), 0640u);
  EXPECT_EQ(zeltest::new_files(dir_) + zeltest::new_files(dir_ / "real"), "");
}

// engtool reads the files it is given where they are: under a file-size
// limit far below their size, a configuration and a key map are read whole
// (nothing is copied anywhere first, which the limit would refuse).
TEST_F(ToolOutputFiles, EngtoolReadsItsFilesWhereTheyAreUnderAFileSizeLimit) {
  const std::string engtool = std::getenv("ENGTOOL");
  std::string padding;
  for (int i = 0; i < 1000; ++i) padding += "# a comment line of the kind a site writes, number " + std::to_string(i) + "\r\n";
  const fs::path cf = dir_ / "big.cf", cfk = dir_ / "big.cfk";
  write_text(cf, "dbg=3;\r\n" + padding + "ae_key=enter;\r\n");
  write_text(cfk, padding + read_text(fs::path(std::getenv("ZEL_SOURCE_DIR")) / "tools/engtool/tests/keys43.cfk"));
  ASSERT_GT(fs::file_size(cf), 40u * 1024);
  std::string said;
  // 10 KB.
  EXPECT_EQ(Run("ulimit -f 10 && exec \"$0\" \"$@\"", engtool, {"cfg", "dump", cf.string(), "--emul", "5250"}, &said),
            0)
      << said;
  EXPECT_NE(said.find("ae_key       = \"enter\" (file)\n"), std::string::npos) << said;
  EXPECT_NE(said.find("dbg          = 3 (file)\n"), std::string::npos) << said;
  EXPECT_NE(said.find("2 entries, 0 errors\n"), std::string::npos) << said;
  EXPECT_EQ(Run("ulimit -f 10 && exec \"$0\" \"$@\"", engtool,
                {"setup", "--cf", cf.string(), "--version", "7.8.2", "--cfk", cfk.string()}, &said),
            0)
      << said;
  EXPECT_NE(said.find("H - key-table entries=42 "), std::string::npos) << said;
  EXPECT_NE(said.find("H - key-table entries=1 "), std::string::npos) << said;
  EXPECT_EQ(said.find("cannot read"), std::string::npos) << said;
}

// engtool run by root on a file of user 1000's (the capture replayed into
// it) keeps the file user 1000's, with its group, bits, ACL and
// attributes, as the acl and attr tools read them.
TEST_F(ToolOutputFiles, EngtoolRunByRootKeepsWhoMayReadTheFileItWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the file it writes belongs to another user";
  if (const std::string t = zeltest::missing_acl_tools(); !t.empty())
    GTEST_SKIP() << t << " is missing (the acl and attr packages; scripts/deps.sh)";
  const std::string engtool = std::getenv("ENGTOOL");
  const fs::path in = dir_ / "in.scn", out = dir_ / "f";
  write_text(in, Capture());
  write_text(out, "user 1000's capture\r\n");
  ASSERT_EQ(::chown(out.c_str(), 1000, 1000), 0);
  ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
  ASSERT_EQ(zeltest::tool_output("/usr/bin/setfacl", {"-m", "u:65534:rw", out.string()}), "");
  ASSERT_EQ(zeltest::tool_output("/usr/bin/setfattr", {"-n", "user.origin", "-v", "tessike", out.string()}), "");
  const std::string before = zeltest::carried_attributes(out);
  EXPECT_NE(before.find("f 1000:1000 0660\n"), std::string::npos) << before;
  EXPECT_NE(before.find("user:65534:rw-"), std::string::npos) << before;
  std::string said;
  ASSERT_EQ(Run("umask 022 && exec \"$0\" \"$@\"", engtool, {"3270", "scn", in.string(), out.string()}, &said), 0)
      << said;
  EXPECT_EQ(read_text(out).find("@S 1;"), 0u);
  EXPECT_EQ(zeltest::carried_attributes(out), before);
  EXPECT_EQ(zeltest::new_files(dir_), "");
}

// What a save killed half way left beside the file engtool writes (a
// writer of another file of the folder, ended) goes; a save at work stays.
TEST_F(ToolOutputFiles, EngtoolSweepsTheFolderOfTheFileItWrites) {
  const std::string engtool = std::getenv("ENGTOOL");
  const fs::path in = dir_ / "in.scn";
  write_text(in, Capture());
  zeltest::StalledWriter killed(dir_ / "logon.cmd"), working(dir_ / "velmar.srv");
  ASSERT_FALSE(killed.new_file.empty());
  ASSERT_FALSE(working.new_file.empty());
  killed.kill();
  std::string said;
  ASSERT_EQ(Run("exec \"$0\" \"$@\"", engtool, {"3270", "scn", in.string(), (dir_ / "out.scn").string()}, &said), 0)
      << said;
  EXPECT_FALSE(fs::exists(killed.new_file));
  EXPECT_TRUE(fs::exists(working.new_file));
}

// engtool's output named as a device node (a copy of /dev/null, made when
// the test runs as root) or a FIFO: refused with the cause, exit code 1,
// and the node stays what it was (no regular file takes its place; a FIFO
// without a reader holds nothing up).
TEST_F(ToolOutputFiles, EngtoolRefusesADeviceOrAFifoAsItsOutput) {
  const std::string engtool = std::getenv("ENGTOOL");
  const fs::path in = dir_ / "in.scn";
  write_text(in, Capture());
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  std::vector<std::string> nodes = {"fifo"};
  if (::geteuid() == 0 && ::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) nodes.push_back("null");
  for (const std::string& name : nodes) {
    SCOPED_TRACE(name);
    const fs::path out = dir_ / name;
    struct stat before, after;
    ASSERT_EQ(::lstat(out.c_str(), &before), 0);
    std::string said;
    EXPECT_EQ(Run("exec \"$0\" \"$@\"", engtool, {"3270", "scn", in.string(), out.string()}, &said), 1) << said;
    EXPECT_NE(said.find("engtool 3270 scn: cannot write " + out.string() + "\n(" +
                        make_error_code(plat::FileErrc::not_regular_file).message() + ")\n"),
              std::string::npos)
        << said;
    ASSERT_EQ(::lstat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the node was replaced";
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  EXPECT_EQ(Others(dir_, {"in.scn", "fifo", "null"}), std::vector<std::string>{});
}

// devsim create copies the load set first; a file-size limit below the
// installer's size stops it there. What it made goes: the folders it made
// (the machine's and any above it that were not there), or, in an empty
// folder that was there, everything it put in.
TEST_F(ToolOutputFiles, DevsimCreateUnderAFileSizeLimitLeavesNothingAndSaysWhy) {
  const std::string devsim = std::getenv("DEVSIM");
  const fs::path from = dir_ / "staged";
  write_text(from / "kindler.exe", std::string(200 * 1024, 'k'));
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  struct Case {
    const char* what;
    fs::path machine;
    fs::path gone;  // what must not be there afterwards; empty: `machine` stays, empty
  };
  const Case cases[] = {
      {"a new folder below folders that are not there", dir_ / "new" / "below" / "machine", dir_ / "new"},
      {"an empty folder that was there", empty, {}},
  };
  const std::string too_large = std::make_error_code(std::errc::file_too_large).message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string said;
    EXPECT_EQ(Run("ulimit -f 64 && exec \"$0\" \"$@\"", devsim,
                  {"create", c.machine.string(), "--from", from.string()}, &said),
              1)
        << said;
    EXPECT_NE(said.find("devsim: cannot copy " + (from / "kindler.exe").string() + ": " + too_large + "\n"),
              std::string::npos)
        << said;
    if (c.gone.empty()) {
      EXPECT_TRUE(fs::is_directory(c.machine));
      EXPECT_EQ(Others(c.machine, {}), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(fs::exists(c.gone));
    }
    EXPECT_EQ(Others(dir_, {"staged", "empty"}), std::vector<std::string>{});
  }
}

// The installer that devsim create starts gets SIGXFSZ back at its default
// (devsim itself sets it aside): an installer that writes past the limit is
// ended by it, devsim names that, and removes the machine it made.
TEST_F(ToolOutputFiles, DevsimCreateNamesAnInstallerEndedByTheFileSizeLimit) {
  const std::string devsim = std::getenv("DEVSIM");
  const fs::path from = dir_ / "staged";
  for (const char* part : {"DovaClient.exe", "ZELCE5250.exe", "regsvrce.exe", "fennick.dll", "ZELConsole.dll",
                           "u_msgs.txt"})
    write_text(from / part, part);
  // An installer that writes more than the limit allows.
  write_text(from / "kindler.exe", "#!/bin/sh\nexec head -c 200000 /dev/zero > big\n");
  ASSERT_EQ(::chmod((from / "kindler.exe").c_str(), 0755), 0);
  const fs::path machine = dir_ / "machine";
  std::string said;
  EXPECT_EQ(Run("ulimit -f 64 && exec \"$0\" \"$@\"", devsim, {"create", machine.string(), "--from", from.string()},
                &said),
            1)
      << said;
  EXPECT_NE(said.find("devsim: the installer (kindler.exe /install) ended with exit code 153\n"), std::string::npos)
      << said;
  EXPECT_NE(said.find("devsim: the installer did not install the load set and register the servers (ended by the "
                      "signal: " +
                      std::string(::strsignal(SIGXFSZ)) + ")"),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(machine));
}

}  // namespace
