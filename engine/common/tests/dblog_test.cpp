// Debug log: line format and deltas, rotation with its 5-second gap on the
// fake clock, the size test of db_init, db_file_log's cap, the record of a
// log that cannot be opened, hex dump layout (EBCDIC column through the
// hook), mirroring to the remote-log peer, logging from two threads, and
// writes that fail on a full disk (a small tmpfs, root only) named with
// their cause.
#include <gtest/gtest.h>
#include <zeltest/small_tmpfs.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dblog.h"
#include "fake_services.h"

namespace {

const char* LOG = "\\Program Files\\Brevann\\ZELCE\\rf.log";

// True when `s` begins with a time stamp "MM/DD hh:mm:ss.mmm " and the rest
// equals `rest`.
bool stamped(const std::string& s, const std::string& rest) {
  const std::string form = "dd/dd dd:dd:dd.ddd ";
  if (s.size() < form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != form[i]) return false;
  }
  return s.substr(form.size()) == rest;
}

struct DbLogTest : ::testing::Test {
  fake_services svc;
  void SetUp() override { db_shutdown(); }
  void TearDown() override { db_shutdown(); }

  std::string read(const std::string& device_path) {
    std::ifstream f(svc.host(device_path), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::vector<std::string> lines(const std::string& device_path) {
    std::vector<std::string> out;
    std::istringstream in(read(device_path));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool exists(const std::string& device_path) { return std::filesystem::exists(svc.host(device_path)); }
  void write_size(const std::string& device_path, size_t n) {
    std::filesystem::create_directories(svc.host(device_path).parent_path());
    std::ofstream f(svc.host(device_path), std::ios::binary);
    f << std::string(n, 'x');
  }
};

TEST_F(DbLogTest, LineFormatAndDelta) {
  ASSERT_GE(db_init(LOG, 0), 0);
  db_log("Log Started.");
  svc.advance(1500);
  db_log("value %d %s", 42, "x");
  svc.advance(7);
  db_log("soon");
  auto l = lines(LOG);
  ASSERT_EQ(l.size(), 3u);
  // 1700000000 s = 11/14 22:13:20 UTC (the fake's local time).
  EXPECT_EQ(l[0], "11/14 22:13:20.000     0ms Log Started. ");
  EXPECT_EQ(l[1], "11/14 22:13:21.500  1500ms value 42 x ");
  EXPECT_EQ(l[2], "11/14 22:13:21.507     0ms soon ");
}

TEST_F(DbLogTest, RotationWithGap) {
  db_set_limit(3);
  ASSERT_GE(db_init(LOG, 0), 0);
  db_log("1");
  db_log("2");
  db_log("3");
  EXPECT_EQ(lines(LOG).size(), 3u);
  db_log("4");  // passes the limit: the file goes
  EXPECT_FALSE(exists(LOG));
  svc.advance(4990);
  db_log("dropped");
  EXPECT_FALSE(exists(LOG));
  svc.advance(10);
  db_log("fresh");
  auto l = lines(LOG);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find(" fresh "), std::string::npos);
  // The counter restarted: three more lines fit before the next rotation.
  db_log("a");
  db_log("b");
  EXPECT_EQ(lines(LOG).size(), 3u);
  db_log("c");
  EXPECT_FALSE(exists(LOG));
}

TEST_F(DbLogTest, RotationAcrossTickWrap) {
  svc.set_ticks(0xFFFFF000u);
  db_set_limit(1);
  ASSERT_GE(db_init(LOG, 0), 0);
  db_log("1");
  db_log("2");  // rotation just before the wrap
  svc.advance(4000);  // wraps
  db_log("dropped");
  EXPECT_FALSE(exists(LOG));
  svc.advance(1000);
  db_log("back");
  EXPECT_EQ(lines(LOG).size(), 1u);
}

TEST_F(DbLogTest, InitSizeTest) {
  db_set_limit(500);
  write_size(LOG, 25000);
  ASSERT_GE(db_init(LOG, 0), 0);
  db_log("kept");
  EXPECT_GT(read(LOG).size(), 25000u);
  db_close();
  write_size(LOG, 25001);
  ASSERT_GE(db_init(LOG, 0), 0);
  db_log("new");
  EXPECT_LT(read(LOG).size(), 100u);
}

TEST_F(DbLogTest, OpenFailureRecorded) {
  svc.fail_open_path = LOG;
  EXPECT_LT(db_init(LOG, 0), 0);
  auto l = lines(DB_FALLBACK_LOG);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(stamped(l[0], std::string("db_init err 13 on ") + LOG)) << l[0];
  // Nothing is written afterwards (no file, no mirror, no echo).
  db_log("lost");
  EXPECT_FALSE(exists(LOG));
  EXPECT_EQ(lines(DB_FALLBACK_LOG).size(), 1u);
}

TEST_F(DbLogTest, OverlongPathRefusedNotCut) {
  // 80 bytes or more do not fit the path field: refused and recorded; no
  // file appears under the first 79 bytes of the name, and a rotation does
  // not delete the file that the cut name would reach.
  const std::string dir = "\\Program Files\\Brevann\\ZELCE\\";
  const std::string cut = dir + std::string(79 - dir.size(), 'a');
  const std::string longp = cut + "aaaa.log";
  write_size(cut, 10);
  db_set_limit(1);
  EXPECT_LT(db_init(longp.c_str(), 0), 0);
  EXPECT_FALSE(db_is_open());
  EXPECT_EQ(db_path(), "");
  auto l = lines(DB_FALLBACK_LOG);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].find("db_init err"), 19u) << l[0];
  db_log("1");
  db_log("2");  // passes the limit
  EXPECT_TRUE(exists(cut));
  EXPECT_EQ(read(cut).size(), 10u);
  EXPECT_FALSE(exists(longp));
  // A path of 79 bytes still opens.
  EXPECT_GE(db_init(cut.c_str(), 0), 0);
}

TEST_F(DbLogTest, FileLogCap) {
  const char* ex = "diag/TN52ex.log";
  db_file_log(ex, "first");
  db_file_log(ex, "second");
  auto l = lines(ex);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(stamped(l[1], "second")) << l[1];
  write_size(ex, 100000);
  db_file_log(ex, "kept");
  EXPECT_GT(read(ex).size(), 100000u);
  write_size(ex, 100001);
  db_file_log(ex, "anew");
  EXPECT_EQ(lines(ex).size(), 1u);
}

void ebcdic_upper(uint8_t* b, int n) {
  // Stand-in conversion: EBCDIC 0xC1..0xC9 are "A".."I".
  for (int i = 0; i < n; ++i)
    if (b[i] >= 0xC1 && b[i] <= 0xC9) b[i] = static_cast<uint8_t>('A' + b[i] - 0xC1);
}

TEST_F(DbLogTest, HexDumpLayout) {
  ASSERT_GE(db_init(LOG, 0), 0);
  uint8_t buf[20];
  for (int i = 0; i < 20; ++i) buf[i] = static_cast<uint8_t>(0x30 + i);
  buf[0] = 0x20;
  buf[1] = 0x41;
  db_hex(buf, 20);  // off until enabled
  EXPECT_EQ(read(LOG), "");
  db_hex_on();
  db_hex(buf, 20);
  db_hex(buf, 0);
  auto l = lines(LOG);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "20 41 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F   .A23456789:;<=>?");
  EXPECT_EQ(l[0].size(), 66u);
  EXPECT_EQ(l[1].substr(0, 12), "40 41 42 43 ");
  EXPECT_EQ(l[1].substr(12, 38), std::string(38, ' '));
  EXPECT_EQ(l[1].substr(50), "@ABC");
  // The EBCDIC column goes through the hook; the hex stays untranslated.
  db_set_ebcdic_hook(ebcdic_upper);
  db_hex_ebcdic(1);
  const uint8_t e[] = {0xC1, 0xC2, 0x40};
  db_hex(e, 3);
  l = lines(LOG);
  EXPECT_EQ(l.back(), "C1 C2 40" + std::string(42, ' ') + "AB@");
}

TEST_F(DbLogTest, MirrorWithoutFile) {
  db_set_mirror(1);
  EXPECT_EQ(db_get_mirror(), 1);
  db_hex_on();
  db_log("to peer %d", 1);
  const uint8_t b[] = {0x41};
  db_hex(b, 1);
  db_puts("raw");
  ASSERT_EQ(svc.peer.size(), 3u);
  ASSERT_EQ(svc.peer[0].substr(0, 2), "0:");
  EXPECT_TRUE(stamped(svc.peer[0].substr(2), "    0ms to peer 1 \n")) << svc.peer[0];
  EXPECT_EQ(svc.peer[1], "0:41" + std::string(48, ' ') + "A\n");
  EXPECT_EQ(svc.peer[2], "0:raw");
  // While mirroring, an open file is not written.
  ASSERT_GE(db_init(LOG, 0), 0);
  db_log("peer only");
  EXPECT_EQ(read(LOG), "");
  db_set_mirror(0);
  db_log("file");
  EXPECT_EQ(lines(LOG).size(), 1u);
}

TEST_F(DbLogTest, PutsAndEcho) {
  ASSERT_GE(db_init(LOG, 1), 0);
  testing::internal::CaptureStdout();
  db_log("echoed");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "echoed\n");
  db_puts("screen\n");
  EXPECT_NE(read(LOG).find("echoed \nscreen\n"), std::string::npos);
}

TEST_F(DbLogTest, TwoThreads) {
  db_set_limit(100000);
  ASSERT_GE(db_init(LOG, 0), 0);
  auto work = [](int id) {
    for (int i = 0; i < 500; ++i) db_log("thread %d line %d", id, i);
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
  auto l = lines(LOG);
  ASSERT_EQ(l.size(), 1000u);
  int per_thread[3] = {0, 0, 0};
  for (const auto& line : l) {
    size_t at = line.find("ms thread ");
    ASSERT_NE(at, std::string::npos) << line;
    int id = 0, n = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "ms thread %d line %d ", &id, &n), 2) << line;
    ASSERT_TRUE(id == 1 || id == 2);
    EXPECT_EQ(n, per_thread[id]++) << line;  // each thread's lines in order, none torn
    EXPECT_EQ(line.back(), ' ');
  }
}

// A full disk under the debug log: its first failed write is recorded in
// the fallback log with the cause, the writes after it that fail as well add
// nothing, and once a write goes through again the next failure is recorded
// anew. A db_file_log record the full disk refuses is named in the debug
// log, which lies elsewhere. The tmpfs is mounted in a mount namespace of a
// child of fork (zeltest/small_tmpfs.h): root only.
TEST_F(DbLogTest, WritesThatFailOnAFullDiskAreNamedWithTheirCause) {
  const std::string full_dir = "\\Program Files\\Brevann\\ZELCE";
  const std::string ex_log = full_dir + "\\TN52ex.log";
  const std::string other_log = "\\Storage\\rf.log";
  std::filesystem::create_directories(svc.host(full_dir));
  const std::string no_space = std::string(": ") + std::strerror(ENOSPC);
  const zeltest::TmpfsRun run = zeltest::on_small_tmpfs(svc.host(full_dir), "64k", [&](const std::filesystem::path& mnt) {
    std::string failed;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failed += what + "\n";
    };
    const std::filesystem::path filler = mnt / "filler";
    // The debug log on the full disk.
    check(db_init(LOG, 0) >= 0, "the log did not open");
    check(zeltest::fill_up(filler), "the tmpfs did not fill");
    db_log("lost 1");
    db_log("lost 2");
    db_log("lost 3");
    auto records = lines(DB_FALLBACK_LOG);
    const std::string want = "db_write err " + std::to_string(ENOSPC) + " on " + LOG + no_space;
    check(records.size() == 1 && stamped(records[0], want), "the fallback log does not read \"" + want + "\": " +
                                                                  read(DB_FALLBACK_LOG));
    std::filesystem::remove(filler);
    db_log("room again");
    check(read(LOG).find("ms room again \n") != std::string::npos, "the log lacks the line written with room: " +
                                                                      read(LOG));
    // The log's own page still has room for a few lines: enough lines to
    // need another.
    check(zeltest::fill_up(filler), "the tmpfs did not fill again");
    for (int i = 0; i < 200; ++i) db_log("lost again %d", i);
    records = lines(DB_FALLBACK_LOG);
    check(records.size() == 2 && stamped(records.back(), want), "the second failure is not recorded once: " +
                                                                    read(DB_FALLBACK_LOG));
    // A record of db_file_log on the full disk, the debug log elsewhere.
    check(db_init(other_log.c_str(), 0) >= 0, "the other log did not open");
    db_file_log(ex_log.c_str(), "exception record");
    const std::string named = "ms db_file_log err " + std::to_string(ENOSPC) + " on " + ex_log + no_space + " ";
    check(read(other_log).find(named) != std::string::npos, "the debug log does not name the record's failure: " +
                                                                read(other_log));
    db_close();
    return failed;
  });
  if (!run.mounted) GTEST_SKIP() << run.message;
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.message, "");
}

}  // namespace
