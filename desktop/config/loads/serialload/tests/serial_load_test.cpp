// The serial load: the stream's CRC (check values, python3-crcmod and the
// terminal-side serload agree), the port layer's "/dev/bvx" alias, files and
// a program image delivered to serload over serline, the CTS time-out, a
// cancel, and the hand-over with a kelp stand-in (stopped and started again
// with its arguments; a stale lock kills nothing).
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <signal.h>
#include <sys/wait.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <random>

#include "crc32_stream.h"
#include "line_machine_fixture.h"
#include "platform/clock.h"
#include "serial_daemon_transfer.h"
#include "serial_layer.h"

namespace {

using modemtest::Line;
using modemtest::Peer;

using modemtest::random_bytes;

// Only standard output comes back, with the newlines at its end cut off. The exit status is
// dropped and a failed popen gives an empty string, so a broken command shows up in the caller as
// a text that does not match.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Stands in for the dialog and keeps every status, progress value and instruction text in order,
// so a test can look at them after Transfer returns.
class Host : public SerialTransferHost {
 public:
  void SetStatus(const std::string& text) override {
    statuses.push_back(text);
    // A byte count starts with its number, so strtoll reads 10240 from "10240 of 120000 bytes".
    // With a limit of 10000 that text sets the cancel flag, which the transfer sees when it next
    // calls CancelRequested. The default limit of -1 turns this off.
    if (cancel_after_bytes >= 0 && text.find(" of ") != std::string::npos &&
        std::strtoll(text.c_str(), nullptr, 10) >= cancel_after_bytes)
      cancel = true;
  }
  void SetProgress(int p) override { progress.push_back(p); }
  bool CancelRequested() override { return cancel; }
  void ShowInstructions(const std::string& text) override { instructions = text; }
  // Compares whole texts, so a test has to give the exact status line, not a part of it.
  bool has(const std::string& s) const { return std::find(statuses.begin(), statuses.end(), s) != statuses.end(); }
  std::vector<std::string> statuses;
  std::vector<int> progress;
  std::string instructions;
  bool cancel = false;
  long long cancel_after_bytes = -1;
};

class SerialLoadTest : public modemtest::LineMachineTest {
 protected:
  void SetUp() override {
    LineMachineTest::SetUp();
    std::filesystem::create_directories(home_ / "lock");
    ::setenv("CORVALA_HOME", home_.c_str(), 1);
    // The transfer's fixed waits (five seconds for the terminal, the end's
    // pause) pass ten times as fast; its write time-out stays three real
    // seconds, which a busy machine's line still meets.
    plat::clock::set_scale(10.0);
  }
  // The clock scale goes back to 1 for whatever runs next in this process. Pids of zero or less
  // are skipped because kill would take them as a process group or as every process; spawn records
  // -1 when fork fails.
  void TearDown() override {
    plat::clock::set_scale(1.0);
    for (pid_t p : started_) {
      if (p <= 0) continue;
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    LineMachineTest::TearDown();
  }
  // ZEL_SERLOAD has to be set in the environment, as a string cannot be built from a null pointer.
  std::string serload() const { return std::getenv("ZEL_SERLOAD"); }
  // A kelp stand-in on PATH that records "pid args" and waits to be stopped.
  void install_kelp() {
    const auto bin = root_ / "bin";
    // The sleep runs in the background and the shell waits for it, because a shell runs a trap
    // only after a foreground command has ended. With wait, SIGTERM is handled at once, the trap
    // kills the sleep and the script exits with 0. "$$" is the pid that spawn returned, since exec
    // keeps it.
    zeltest::write_text(bin / "kelp", "#!/bin/sh\necho \"$$ $*\" >> " + (root_ / "kelp.log").string() +
                                          "\ntrap 'kill $! 2>/dev/null; exit 0' TERM\nsleep 30 &\nwait\n");
    std::filesystem::permissions(bin / "kelp", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  }
  // Takes the arguments by value so that their buffers are writable and live until the exec. A
  // program that cannot be started ends the child with 127 through _exit, which runs none of the
  // test process's exit handlers.
  pid_t spawn(std::vector<std::string> argv) {
    pid_t p = ::fork();
    if (p == 0) {
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      // execvp finds the end of the argument list by this null pointer.
      a.push_back(nullptr);
      ::execvp(a[0], a.data());
      ::_exit(127);
    }
    started_.push_back(p);
    return p;
  }
  // With WNOHANG, waitpid gives 0 while the child still runs. It works for children of this
  // process only, and it reaps one that has ended.
  static bool alive(pid_t p) { return ::waitpid(p, nullptr, WNOHANG) == 0; }
  std::vector<pid_t> started_;
};

TEST_F(SerialLoadTest, CrcModuleGivesTheTerminalsCheckValues) {
  crc32_init(0, 0);
  auto crc = [](const std::string& s) { return crc32_update(0, reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(crc("abc"), 0x6B1DDC00u);
  EXPECT_EQ(crc("123456789"), 0xFDA41140u);
  // From a zero start, one byte picks a table entry directly. Byte 1 gives the polynomial itself.
  // Byte 2 gives it shifted left by one, DB710640, and XORed with EDB88320 because the top bit
  // fell out: 36C98560.
  EXPECT_EQ(crc(std::string(1, '\x01')), 0xEDB88320u);
  EXPECT_EQ(crc(std::string(1, '\x02')), 0x36C98560u);
  // With a length of zero the start value comes back unchanged and the null pointer is not read.
  EXPECT_EQ(crc32_update(0x1234u, nullptr, 0), 0x1234u);
  // Pieces chain like the whole.
  const std::string d = random_bytes(5000, 1);
  // The result of the first 1234 bytes is the start value for the rest. This works because nothing
  // is inverted at the end of a piece.
  EXPECT_EQ(crc32_update(crc(d.substr(0, 1234)), reinterpret_cast<const uint8_t*>(d.data()) + 1234, d.size() - 1234),
            crc(d));
  // The reflected mode is the usual CRC-32 without its inversions.
  crc32_init(1, 0);
  // The caller supplies both inversions here: the start value of all ones and the complement of
  // the result.
  EXPECT_EQ(~crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
  // The mode set by crc32_init holds for later calls too, so the mode the other checks use is put
  // back.
  crc32_init(0, 0);
}

TEST_F(SerialLoadTest, CrcAgreesWithCrcmodAndTheTerminalSide) {
  crc32_init(0, 0);
  // Size 0 covers the empty file, where all three sides have to print 00000000.
  for (size_t n : {0, 1, 255, 4096, 70001}) {
    const std::string d = random_bytes(n, unsigned(n) + 7);
    const auto f = root_ / "d.bin";
    zeltest::write_text(f, d);
    char ours[16];
    std::snprintf(ours, sizeof ours, "%08X", crc32_update(0, reinterpret_cast<const uint8_t*>(d.data()), d.size()));
    // crcmod wants the polynomial with its leading 1 bit, hence the 33-bit number. rev=False takes
    // the high bit first, and the zero initCrc and xorOut match the zero start without a final
    // inversion.
    const std::string crcmod = run(
        "/usr/bin/python3 -c \"import crcmod,sys; f=crcmod.mkCrcFun(0x1EDB88320, initCrc=0, rev=False, xorOut=0); "
        "print('%08X' % f(open(sys.argv[1],'rb').read()))\" " + f.string());
    EXPECT_EQ(crcmod, ours) << n;
    EXPECT_EQ(run(serload() + " --crc " + f.string()), ours) << n;
  }
}

TEST_F(SerialLoadTest, AliasNamesTheDeviceThroughPortsCf) {
  zeltest::write_text(home_ / "ports.cf", "1:cradle one:com1;\n2:cradle two:com3;\n");
  // The number after "bvx" picks the entry that starts with it, and the last field of that entry
  // is the port: 2 leads to com3.
  EXPECT_EQ(s_device_name("/dev/bvx2"), "com3");
  EXPECT_EQ(s_device_name("/dev/bvx9"), "NOT FOUND");
  // A name without the alias prefix passes through as it is.
  EXPECT_EQ(s_device_name("com2"), "com2");
  EXPECT_EQ(s_open("/dev/bvx9", "rw", 0), INVALID_SERIAL_HANDLE);
  Line line;
  ASSERT_TRUE(line.ok());
  // The alias yields "com3" while the map says "COM3:", so this open also shows that case does not
  // matter in the lookup.
  zeltest::write_text(plat::machine_state_dir() / "serial", "COM3:=" + line.a() + "\n");
  SerialHandle h = s_open("/dev/bvx2", "rw", 0);
  ASSERT_NE(h, INVALID_SERIAL_HANDLE);
  EXPECT_EQ(s_setparams(h, "57600", "7e2", "y"), 0);
  EXPECT_EQ(s_write(h, reinterpret_cast<const uint8_t*>("x"), 1), 1);
  s_close(h);
  // The name has to be gone as soon as the file is, so a lookup may not rest on an earlier reading
  // of ports.cf.
  std::filesystem::remove(home_ / "ports.cf");
  EXPECT_EQ(s_device_name("/dev/bvx2"), "NOT FOUND");
}

TEST_F(SerialLoadTest, FileListArrivesWithSizesDataAndCrcs) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  map_com1(line);
  const std::string big = random_bytes(120000, 3);
  zeltest::write_text(home_ / "big.bin", big);
  zeltest::write_text(home_ / "empty.bin", "");
  const auto report = root_ / "report.txt";
  Peer term(line.b(), far_, {serload(), "--tty", line.b(), "--out", far_.string(), "--files", "2", "--idle-ms", "20000"},
            report.string());
  // The terminal side must be listening before Transfer sends its first bytes.
  ASSERT_TRUE(modemtest::serload_listening(report));
  // The command between the two files is not counted as a file: the terminal expects two, and
  // empty.bin arrives as file 2.
  CTransferList files = {{"big.bin", "", TRANSFER_FILE}, {"cmd", "del x", TRANSFER_COMMAND}, {"empty.bin", "", TRANSFER_FILE}};
  Host host;
  CSerialDaemonTransfer t(host, 0, 921600, &files, 0, false);
  t.Transfer();
  EXPECT_EQ(t.m_succeeded, 1);
  EXPECT_EQ(host.instructions, "Run the LD.BAT utility on the terminal.");
  EXPECT_TRUE(host.has("Starting file transfer..."));
  EXPECT_TRUE(host.has("120000 of 120000 bytes"));
  EXPECT_TRUE(host.has("Transfer successful"));
  // Waiting for the terminal to exit comes first, so that the report and the received files are
  // complete when they are read below.
  EXPECT_EQ(term.wait(), 0) << zeltest::read_text(report);
  crc32_init(0, 0);
  char want[80];
  std::snprintf(want, sizeof want, "file 1 size 120000 crc %08X ok\nfile 2 size 0 crc 00000000 ok\n",
                crc32_update(0, reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  EXPECT_EQ(zeltest::read_text(report), std::string("listening\n") + want);
  // Compared inside EXPECT_TRUE so that a failure does not print 120000 random bytes.
  EXPECT_TRUE(zeltest::read_text(far_ / "file1") == big);
  EXPECT_EQ(zeltest::read_text(far_ / "file2"), "");
  ASSERT_FALSE(host.progress.empty());
  EXPECT_EQ(host.progress.back(), 100);
}

TEST_F(SerialLoadTest, ProgramLoadSendsTheRawImageOnly) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  map_com1(line);
  const std::string image = random_bytes(3000, 4);
  zeltest::write_text(home_ / "image.hex", image);
  const auto report = root_ / "report.txt";
  Peer term(line.b(), far_, {serload(), "--tty", line.b(), "--out", far_.string(), "--program", "--idle-ms", "1500"},
            report.string());
  ASSERT_TRUE(modemtest::serload_listening(report));
  CTransferList files = {{"image.hex", "", TRANSFER_FILE}};
  Host host;
  // The fifth argument is 1 for a program load and 0 in the file list tests.
  CSerialDaemonTransfer t(host, 0, 921600, &files, 1, false);
  t.Transfer();
  EXPECT_EQ(t.m_succeeded, 1);
  EXPECT_EQ(t.m_fileText, "image.hex");
  EXPECT_NE(host.instructions.find(" 4. Use down arrow to select baud rate of 921600, then ENTER\n"), std::string::npos);
  EXPECT_NE(host.instructions.find("    61x0 31 key\t: <PWR><CTRL><BKSP><PWR>\n"), std::string::npos);
  EXPECT_EQ(term.wait(), 0);
  // Equality with the image shows that no size, name or CRC was sent around it.
  EXPECT_TRUE(zeltest::read_text(far_ / "program.bin") == image);
}

TEST_F(SerialLoadTest, CtsTimeoutStillRestartsTheDaemonItStopped) {
  install_kelp();
  Line line;
  ASSERT_TRUE(line.ok());
  const auto modem = root_ / "modem";
  // Holds CTS low on the mapped port, so the wait for a connection can only time out.
  zeltest::write_text(modem, "CTS=0\n");
  map_com1(line, modem.string());
  zeltest::write_text(home_ / "cradle.7", "xx P1\n");
  // The daemon's number is found through these files: cradle.7 names P1, and P1 stands for COM1,
  // the port under test. The P0 row belongs to another port and must not be picked.
  zeltest::write_text(home_ / "ports.cf", "P0:a:com2;\nP1:b:COM1;\n");
  zeltest::write_text(home_ / "LAN7_S1", "-p 9 -q\n");
  // The word "first" tells this start apart from the restart in the log, which has "r" and the
  // text of LAN7_S1 after the number.
  const pid_t kelp = spawn({"kelp", "7", "first"});
  // The stand-in is running as kelp once it has logged its start.
  ASSERT_TRUE(zeltest::eventually([&] { return !zeltest::read_text(root_ / "kelp.log").empty(); }));
  zeltest::write_text(home_ / "lock" / "lan7.lck", std::to_string(kelp) + "\n");
  CTransferList files = {{"x.bin", "", TRANSFER_FILE}};
  Host host;
  CSerialDaemonTransfer t(host, 0, 9600, &files, 0, true);
  t.Transfer();
  EXPECT_EQ(t.m_succeeded, 0);
  EXPECT_TRUE(host.has("Timeout waiting for connection (CTS)"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "lock" / "lan7.lck"));
  int st = 0;
  EXPECT_EQ(::waitpid(kelp, &st, 0), kelp);
  // The restarted stand-in logs its start, then is stopped by its pid.
  std::string log;
  EXPECT_TRUE(zeltest::eventually([&] { return (log = zeltest::read_text(root_ / "kelp.log")).find(" r ") != std::string::npos; }));
  EXPECT_NE(log.find(" 7 r -p 9 -q\n"), std::string::npos) << log;
  // The restarted process is not in started_, so TearDown cannot stop it. Its pid opens the second
  // log line; without such a line the value stays 0, and the test below keeps kill from signalling
  // the test's own process group.
  const size_t at = log.find('\n') + 1;
  const long restarted = at < log.size() ? std::strtol(log.c_str() + at, nullptr, 10) : 0;
  if (restarted > 1) ::kill(pid_t(restarted), SIGTERM);
}

TEST_F(SerialLoadTest, AStaleLockKillsNothingAndStartsNothing) {
  install_kelp();
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  map_com1(line);
  zeltest::write_text(home_ / "cradle.3", "xx P1\n");
  zeltest::write_text(home_ / "ports.cf", "P1:b:com1;\n");
  zeltest::write_text(home_ / "LAN3_S1", "args\n");
  // The lock names a live process that is not kelp, while the other files are as complete as in
  // the restart test. Only the process behind the pid can make the difference.
  const pid_t other = spawn({"sleep", "30"});
  zeltest::write_text(home_ / "lock" / "lan3.lck", std::to_string(other) + "\n");
  zeltest::write_text(home_ / "a.bin", "abc");
  const auto report = root_ / "report.txt";
  Peer term(line.b(), far_, {serload(), "--tty", line.b(), "--out", far_.string(), "--files", "1", "--idle-ms", "20000"},
            report.string());
  ASSERT_TRUE(modemtest::serload_listening(report));
  CTransferList files = {{"a.bin", "", TRANSFER_FILE}};
  Host host;
  CSerialDaemonTransfer t(host, 0, 921600, &files, 0, false);
  t.Transfer();
  EXPECT_EQ(t.m_succeeded, 1);
  EXPECT_TRUE(alive(other));
  EXPECT_FALSE(std::filesystem::exists(home_ / "lock" / "lan3.lck"));
  EXPECT_EQ(zeltest::read_text(root_ / "kelp.log"), "");
  EXPECT_EQ(term.wait(), 0);
  EXPECT_EQ(zeltest::read_text(report), "listening\nfile 1 size 3 crc 6B1DDC00 ok\n");
}

TEST_F(SerialLoadTest, CancelDuringAFileStopsAfterTheBlock) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  map_com1(line);
  zeltest::write_text(home_ / "big.bin", random_bytes(120000, 5));
  const auto report = root_ / "report.txt";
  Peer term(line.b(), far_, {serload(), "--tty", line.b(), "--out", far_.string(), "--files", "1", "--idle-ms", "1500"},
            report.string());
  ASSERT_TRUE(modemtest::serload_listening(report));
  // The second entry shows that a cancel ends the whole list: the report may not mention a file 2.
  CTransferList files = {{"big.bin", "", TRANSFER_FILE}, {"big.bin", "", TRANSFER_FILE}};
  Host host;
  host.cancel_after_bytes = 10000;
  CSerialDaemonTransfer t(host, 0, 921600, &files, 0, false);
  t.Transfer();
  EXPECT_EQ(t.m_succeeded, 0);
  EXPECT_FALSE(host.has("Transfer successful"));
  // The count moves in steps of 256. 39 blocks make 9984, still below the limit of 10000; 40 make
  // 10240, which sets the flag, so a 41st block (10496) must not follow.
  EXPECT_TRUE(host.has("10240 of 120000 bytes"));
  EXPECT_FALSE(host.has("10496 of 120000 bytes"));
  // File 1 never becomes complete, so the terminal gives up after its idle time and exits with an
  // error.
  EXPECT_NE(term.wait(), 0);
  EXPECT_EQ(zeltest::read_text(report), "listening\nfile 1 timeout\n");
}

TEST_F(SerialLoadTest, AMissingFileOrPortFails) {
  CTransferList files = {{"none.bin", "", TRANSFER_FILE}};
  Host host;
  // Port index 4 has no line mapped to it, so the run ends at the open and does not get as far as
  // the missing file.
  CSerialDaemonTransfer t(host, 4, 9600, &files, 0, false);
  t.Transfer();
  EXPECT_EQ(t.m_succeeded, 0);
  EXPECT_TRUE(host.has("Error opening serial port"));
  Line line;
  ASSERT_TRUE(line.ok());
  // Now the port opens, and the run reaches the file. No terminal is started, so the read error
  // has to come without any answer from the line.
  map_com1(line);
  Host host2;
  CSerialDaemonTransfer t2(host2, 0, 9600, &files, 0, false);
  t2.Transfer();
  EXPECT_EQ(t2.m_succeeded, 0);
  EXPECT_TRUE(host2.has("ERROR: can't read none.bin"));
}

}  // namespace
