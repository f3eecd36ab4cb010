// Every program that receives or downloads a file writes it as the
// platform's received file: the HotSync notifier's "recv" (against the
// HotSync stand-in's simulated handheld, and as the real hotsync-sim), the
// FTP download (pyftpdlib on loopback), the ZMODEM and XMODEM receives
// through the transfer dialogs' file engine (lrzsz's sz and sx over a
// serline) and the ActiveSync delivery into a simulated device. For each:
//   - a file of the user's at the name the earlier versions received under
//     ("notes.txt.part", "notes.txt.part~", ".notes.txt.new<pid>") stays as
//     it is, a link at such a name leads nowhere new, and links at the
//     names the receiver's own new files are likely to take are passed
//     over, through a receive that succeeds and one that fails;
//   - a write past the file-size limit (set in the receiving process, which
//     sets SIGXFSZ aside as the programs do) fails the receive and keeps
//     the earlier file;
//   - a receiver killed half way (hotsync-sim, an FTP download) leaves its
//     new file, which the next receive into the folder sweeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file_engine.h"
#include "file_writers.h"
#include "ftp_connection.h"
#include "ftp_peers.h"
#include "handheld.h"
#include "line_machine_fixture.h"
#include "palm_db.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/received_file.h"
#include "platform/serial.h"
#include "rapi_connection.h"
#include "response_script.h"
#include "serial_link.h"
#include "xymodem.h"
#include "zmodem.h"

namespace {

namespace fs = std::filesystem;
using zeltest::read_text;
using zeltest::write_text;

const std::string kFtpPeer = FTP_PEER_SCRIPT;
constexpr const char* kUser = "bvx";
constexpr const char* kPassword = "s3cret";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The regular files of the writers' scheme in `dir` (".NAME.new-PID-N"):
// what a writer left. Links a test put at such names are none.
std::string leftovers(const fs::path& dir) {
  std::string out;
  for (const std::string& n : plat::list_dir(dir))
    if (n.find(".new-") != std::string::npos && fs::is_regular_file(fs::symlink_status(dir / n))) out += n + " ";
  return out;
}

// A stream database of the HotSync notifier's form holding `data`.
palmdb::Database StreamDb(const std::string& name, const std::string& data) {
  palmdb::Database db;
  db.name = name;
  db.attributes = 0x80;
  db.type = palmdb::FourCC("strm");
  db.creator = palmdb::FourCC("BRVN");
  for (size_t at = 0; at < data.size(); at += 4096) {
    const std::string piece = data.substr(at, 4096);
    std::string record = "DBLK";
    for (int shift = 24; shift >= 0; shift -= 8) record.push_back(char(piece.size() >> shift));
    db.entries.push_back({0, 0, 0, 0, record + piece});
  }
  return db;
}

// The file-size limit of this process for a while (the receiving program
// is this process; SIGXFSZ is set aside in SetUp).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    const struct rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  struct rlimit old_ {};
};

struct Receiver {
  const char* name;
  // The name the receiver's earlier versions wrote `name` under while it
  // arrived.
  std::function<std::string(const std::string& name)> old_temp;
  // Gives the peer `name` holding `data`.
  std::function<void(const std::string& name, const std::string& data)> offer;
  // Receives `name` from the peer into the folder; true when the receiver
  // answered that it did.
  std::function<bool(const std::string& name)> receive;
  // A receive of `name` that fails once the receiver has begun its file
  // (the peer has no such file, stops half way, or the delivery is
  // cancelled); true when the receiver answered that it failed.
  std::function<bool(const std::string& name)> fail;
};

class ReceivedFiles : public modemtest::LineMachineTest {
 protected:
  void SetUp() override {
    LineMachineTest::SetUp();
    plat::ignore_file_size_signal();
    dir_ = root_ / "recv";
    handheld_ = root_ / "handheld";
    ftp_root_ = root_ / "ftp";
    fs::create_directories(ftp_root_);
    Fresh();
  }
  void TearDown() override {
    plat::clock::set_scale(1.0);
    LineMachineTest::TearDown();
  }

  // The receiving folder, empty; it is the simulated device's folder as
  // well (the ActiveSync cradle).
  void Fresh() {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / ".machine");
  }

  const ftptest::PyFtpPeer& Ftp() {
    if (!ftp_) ftp_ = std::make_unique<ftptest::PyFtpPeer>(kFtpPeer, ftp_root_, kUser, kPassword);
    return *ftp_;
  }

  // A handheld that holds `data` as NAME's database (none when `data` is
  // null).
  void HotSyncOffer(const std::string& name, const std::string* data) {
    fs::remove_all(handheld_);
    fs::create_directories(handheld_);
    if (data) write_text(handheld_ / (name + ".pdb"), palmdb::SerializePalmDb(StreamDb(name, *data)));
  }
  // The HotSync notifier's "recv NAME".
  bool HotSyncReceive(const std::string& name) {
    write_text(dir_ / "response.bat", "recv " + name + "\r\n");
    Handheld handheld(handheld_);
    palmbell::RunResponseScript(handheld.Kit(), dir_);
    const auto& log = handheld.LogLines();
    return std::find(log.begin(), log.end(), "Receive successful") != log.end();
  }

  bool FtpReceive(const std::string& name) {
    CFtpConnection ftp(Ftp().address(), kUser, kPassword);
    return ftp.Connect() && ftp.GetFile(name, (dir_ / name).string());
  }

  // Receives from lrzsz's `sender` (run on the far end of a serline with
  // `name` in its folder) through the file engine. With `kill_at`, the
  // sender is killed once that many bytes have arrived, and our waits run
  // twenty times fast from then on.
  int ModemReceive(const std::string& sender, const std::string& name, int baud, int64_t kill_at,
                   const std::function<int(modem::Port&, modem::FileIO&, modem::Monitor&)>& receive) {
    modemtest::Line line({"--baud", std::to_string(baud)});
    if (!line.ok()) return -1;
    map_com1(line);
    auto port = plat::SerialPort::open("COM1");
    if (!port || !port->configure({baud, 8, 'N', 1, false})) return -1;
    modemtest::Peer peer(line.b(), far_, {sender, "-b", name});
    modem::SerialLink link(*port);
    CFileEngine files(dir_, sender != "sz");
    modemtest::TestMonitor mon;
    mon.abort_when = [&](modemtest::TestMonitor& m) {
      if (kill_at < 0 || m.m_bytesDone < kill_at) return false;
      kill_at = -1;
      plat::clock::set_scale(20.0);
      peer.signal(SIGKILL);
      return false;
    };
    const int r = receive(link, files, mon);
    plat::clock::set_scale(1.0);
    peer.wait(5000);
    return r;
  }

  // The ActiveSync delivery of one file into the device's root folder; with
  // `cancel_after`, cancelled once that many bytes are written (the file
  // is abandoned).
  bool Deliver(const std::string& name, const std::string& data, size_t cancel_after = std::string::npos) {
    CRapiConnection rapi;
    long result = -1;
    if (!rapi.Load(dir_.string()) || rapi.CeRapiInitEx() < 0 ||
        rapi.WaitForConnection(1000, result) != kCeWaitObject0)
      return false;
    const int file = rapi.CeCreateFile("\\" + name);
    if (file == kCeInvalidHandle) return false;
    for (size_t at = 0; at < data.size(); at += 1024) {
      if (at >= cancel_after || !rapi.CeWriteFile(file, data.data() + at, std::min<size_t>(1024, data.size() - at))) {
        rapi.AbandonFile(file);
        return false;
      }
    }
    return rapi.CeCloseHandle(file);
  }

  std::vector<Receiver> Receivers() {
    const auto with_suffix = [](const char* suffix) {
      return [suffix](const std::string& n) { return n + suffix; };
    };
    const auto zmodem = [](auto& p, auto& f, auto& m) { return modem::zmodem_receive(p, f, m); };
    const auto xmodem = [](const std::string& n) {
      return [n](auto& p, auto& f, auto& m) { return modem::xmodem_receive(p, f, m, n); };
    };
    const auto at_far_end = [this](const std::string& n, const std::string& data) { write_text(far_ / n, data); };
    return {
        {"HotSync notifier", with_suffix(".part"),
         [this](const std::string& n, const std::string& data) { HotSyncOffer(n, &data); },
         [this](const std::string& n) { return HotSyncReceive(n); },
         [this](const std::string& n) {
           HotSyncOffer(n, nullptr);
           return !HotSyncReceive(n);
         }},
        {"FTP download", with_suffix(".part"),
         [this](const std::string& n, const std::string& data) { write_text(ftp_root_ / n, data); },
         [this](const std::string& n) { return FtpReceive(n); },
         [this](const std::string& n) {
           fs::remove(ftp_root_ / n);
           return !FtpReceive(n);
         }},
        {"ZMODEM from sz", with_suffix(".part~"), at_far_end,
         [=, this](const std::string& n) { return ModemReceive("sz", n, 921600, -1, zmodem) == modem::kOk; },
         [=, this](const std::string& n) {
           write_text(far_ / n, modemtest::random_bytes(400000, 3));
           return ModemReceive("sz", n, 115200, 20000, zmodem) != modem::kOk;
         }},
        {"XMODEM from sx", with_suffix(".part~"), at_far_end,
         [=, this](const std::string& n) { return ModemReceive("sx", n, 921600, -1, xmodem(n)) == modem::kOk; },
         [=, this](const std::string& n) {
           write_text(far_ / n, modemtest::random_bytes(400000, 4));
           return ModemReceive("sx", n, 115200, 20000, xmodem(n)) != modem::kOk;
         }},
        {"ActiveSync delivery", [](const std::string& n) { return "." + n + ".new" + std::to_string(::getpid()); },
         [this](const std::string& n, const std::string& data) { offered_[n] = data; },
         [this](const std::string& n) { return Deliver(n, offered_[n]); },
         [this](const std::string& n) { return !Deliver(n, std::string(100000, 'd'), 20000); }},
    };
  }

  std::map<std::string, std::string> offered_;  // the desktop's files of a delivery
  std::unique_ptr<ftptest::PyFtpPeer> ftp_;
  fs::path dir_, handheld_, ftp_root_;
};

// 8 KiB: XMODEM's blocks of 1024 fit it exactly, so no Ctrl-Z fill follows.
const std::string kData = modemtest::random_bytes(8192, 11);

TEST_F(ReceivedFiles, NoReceiveTouchesAFileOrALinkBesideItsTarget) {
  ASSERT_GT(Ftp().port, 0) << "pyftpdlib did not start";
  const std::string pid = std::to_string(::getpid());
  for (const Receiver& r : Receivers()) {
    SCOPED_TRACE(r.name);
    Fresh();
    write_text(dir_ / "victim.txt", "the victim's own");
    write_text(dir_ / "notes.txt", "earlier notes");
    const std::string users = r.old_temp("notes.txt"), linked = r.old_temp("missing.txt");
    write_text(dir_ / users, "the user's own notes");
    fs::create_symlink("victim.txt", dir_ / linked);
    // Links at the names this process's next new files would take.
    const unsigned next = zeltest::next_new_file_count(root_ / "probe");
    std::vector<fs::path> planted;
    for (const char* name : {"notes.txt", "missing.txt"})
      for (unsigned n = next; n < next + 40; ++n) {
        planted.push_back(dir_ / ("." + std::string(name) + ".new-" + pid + "-" + std::to_string(n)));
        fs::create_symlink("victim.txt", planted.back());
      }

    r.offer("notes.txt", kData);
    EXPECT_TRUE(r.receive("notes.txt"));
    EXPECT_TRUE(r.fail("missing.txt"));

    EXPECT_TRUE(read_text(dir_ / "notes.txt") == kData) << "the received file";
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "missing.txt"))) << "a failed receive made its file";
    EXPECT_EQ(read_text(dir_ / "victim.txt"), "the victim's own");
    EXPECT_EQ(read_text(dir_ / users), "the user's own notes");
    EXPECT_TRUE(fs::is_symlink(dir_ / linked));
    for (const fs::path& p : planted) EXPECT_TRUE(fs::is_symlink(p)) << p.filename();
    EXPECT_EQ(leftovers(dir_), "");
  }
}

TEST_F(ReceivedFiles, AWritePastTheFileSizeLimitFailsAndKeepsTheEarlierFile) {
  ASSERT_GT(Ftp().port, 0) << "pyftpdlib did not start";
  const std::string big = modemtest::random_bytes(150 * 1024, 12);
  for (const Receiver& r : Receivers()) {
    SCOPED_TRACE(r.name);
    Fresh();
    write_text(dir_ / "big.dat", "the earlier file");
    r.offer("big.dat", big);
    bool received;
    {
      const FileSizeLimit limit(32 * 1024);
      received = r.receive("big.dat");
    }
    EXPECT_FALSE(received);
    const std::string after = read_text(dir_ / "big.dat");
    EXPECT_TRUE(after == "the earlier file") << after.size() << " bytes";
    EXPECT_EQ(leftovers(dir_), "");
  }
}

// An FTP download killed half way (the downloading process, with the
// server sending slowly) leaves its new file; while it runs nothing sweeps
// it, and once it has ended the next download into the folder does.
TEST_F(ReceivedFiles, AnFtpDownloadKilledHalfWayLeavesAFileTheNextOneSweeps) {
  ftptest::PyFtpPeer slow(kFtpPeer, ftp_root_, kUser, kPassword, 20000);
  ASSERT_GT(slow.port, 0) << "pyftpdlib did not start";
  write_text(ftp_root_ / "big.dat", modemtest::random_bytes(2000000, 13));
  write_text(dir_ / "big.dat", "the earlier file");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CFtpConnection ftp(slow.address(), kUser, kPassword);
    if (ftp.Connect()) ftp.GetFile("big.dat", (dir_ / "big.dat").string());
    ::pause();
    ::_exit(0);
  }
  const std::string mark = ".big.dat.new-" + std::to_string(child) + "-";
  const bool arriving = zeltest::eventually([&] {
    for (const std::string& n : plat::list_dir(dir_)) {
      std::error_code ec;
      if (n.rfind(mark, 0) == 0 && fs::file_size(dir_ / n, ec) > 0) return true;
    }
    return false;
  });
  EXPECT_TRUE(arriving) << "the download's file never grew";
  // While it runs, another download into the folder leaves it alone.
  write_text(ftp_root_ / "small.dat", "small");
  EXPECT_TRUE(FtpReceive("small.dat"));
  const std::string left = leftovers(dir_);
  EXPECT_NE(left.find(mark), std::string::npos) << left;

  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(leftovers(dir_), left);
  write_text(ftp_root_ / "next.dat", "next");
  EXPECT_TRUE(FtpReceive("next.dat"));
  EXPECT_EQ(leftovers(dir_), "");
  EXPECT_TRUE(read_text(dir_ / "big.dat") == "the earlier file");
  EXPECT_EQ(read_text(dir_ / "next.dat"), "next");
}

// The HotSync stand-in as a person runs it, with palmbell.dll in the
// configuration home beside response.bat.
class HotSync : public ReceivedFiles {
 protected:
  void SetUp() override {
    ReceivedFiles::SetUp();
    const fs::path dll = env("PALMBELL");
    ASSERT_TRUE(fs::exists(dll)) << "PALMBELL names no notifier";
    fs::copy_file(dll, dir_ / "palmbell.dll");
    fs::create_directories(handheld_);
  }
  // hotsync-sim's run, under `shell` (a command that ends in exec "$0" "$@")
  // when given.
  std::unique_ptr<zeltest::ToolRun> Run(const std::string& shell = {}) {
    std::vector<std::string> args = {env("HOTSYNC_SIM"), "--handheld", handheld_.string(),
                                     (dir_ / "palmbell.dll").string()};
    if (shell.empty()) {
      const std::string prog = args.front();
      args.erase(args.begin());
      return std::make_unique<zeltest::ToolRun>(prog, args, true);
    }
    args.insert(args.begin(), {"-c", shell});
    return std::make_unique<zeltest::ToolRun>("/bin/sh", args, true);
  }
  static std::string Output(zeltest::ToolRun& run) {
    std::string out;
    while (auto l = run.line()) out += *l + "\n";
    return out;
  }
};

// Killed while the handheld keeps it waiting for the database (its file
// is a pipe no one writes), the notifier has made its new file and left
// it; the next HotSync receives the file and sweeps what the first left.
TEST_F(HotSync, AHotSyncKilledInTheMiddleOfAReceiveLeavesAFileTheNextOneSweeps) {
  write_text(dir_ / "rf.log", "the earlier file");
  write_text(dir_ / "response.bat", "recv rf.log\r\n");
  ASSERT_EQ(::mkfifo((handheld_ / "waiting.pdb").c_str(), 0644), 0);
  auto first = Run();
  const std::string mark = ".rf.log.new-" + std::to_string(first->pid()) + "-";
  EXPECT_TRUE(zeltest::eventually([&] { return leftovers(dir_).find(mark) != std::string::npos; }))
      << "the receive never made its file";
  ::kill(first->pid(), SIGKILL);
  first->wait();
  EXPECT_NE(leftovers(dir_).find(mark), std::string::npos);
  EXPECT_TRUE(read_text(dir_ / "rf.log") == "the earlier file");

  fs::remove(handheld_ / "waiting.pdb");
  write_text(handheld_ / "rf.log.pdb", palmdb::SerializePalmDb(StreamDb("rf.log", kData)));
  auto next = Run();
  const std::string out = Output(*next);
  EXPECT_EQ(next->wait().value_or(-1), 0) << out;
  EXPECT_NE(out.find("Receive successful"), std::string::npos) << out;
  EXPECT_TRUE(read_text(dir_ / "rf.log") == kData);
  EXPECT_EQ(leftovers(dir_), "");
}

// Under a file-size limit set as a user's shell sets it, the notifier sets
// SIGXFSZ aside itself: the receive fails with its cause in the HotSync
// log, the host goes on, and the earlier file stays.
TEST_F(HotSync, AReceivePastTheFileSizeLimitIsLoggedAndKeepsTheEarlierFile) {
  write_text(dir_ / "rf.log", "the earlier file");
  write_text(dir_ / "response.bat", "recv rf.log\r\n");
  write_text(handheld_ / "rf.log.pdb",
             palmdb::SerializePalmDb(StreamDb("rf.log", modemtest::random_bytes(200 * 1024, 14))));
  auto run = Run("ulimit -f 64 && exec \"$0\" \"$@\"");
  const std::string out = Output(*run);
  EXPECT_EQ(run->wait().value_or(-1), 0) << out;
  const std::string cause = std::make_error_code(std::errc::file_too_large).message();
  EXPECT_NE(out.find("Unable to write rf.log: " + cause + "\nReceive failed\n"), std::string::npos) << out;
  EXPECT_TRUE(read_text(dir_ / "rf.log") == "the earlier file");
  EXPECT_EQ(leftovers(dir_), "");
}

}  // namespace
