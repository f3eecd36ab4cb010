// The four serial protocol transfer kinds driven as the File Transfer dialog
// drives them, against lrzsz over serline with COM1 mapped to the line:
// sends and receives deliver the files, a target's folder goes with the name
// without the current folder changing, any other file goes under its own
// name, a cancel and a missing port fail as
// the dialog reports them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "line_machine_fixture.h"
#include "modem_transfers.h"
#include "platform/clock.h"

namespace {

using modemtest::Line;
using modemtest::Peer;

using modemtest::random_bytes;

class Host : public TransferHost {
 public:
  void SetStatus(const std::string& text) override { statuses.push_back(text); }
  void SetProgress(int p) override {
    progress.push_back(p);
    if (cancel_at >= 0 && p >= cancel_at) cancel = true;
  }
  bool CancelRequested() override { return cancel; }
  std::vector<std::string> statuses;
  std::vector<int> progress;
  std::atomic<bool> cancel{false};
  int cancel_at = -1;
};

class TransferKindsTest : public modemtest::LineMachineTest {
 protected:
  void SetUp() override {
    LineMachineTest::SetUp();
    plat::clock::set_scale(2.0);  // the waits between files pass quickly; the protocol time-outs stay ample
  }
  void TearDown() override {
    plat::clock::set_scale(1.0);
    LineMachineTest::TearDown();
  }
  ModemTransferParams params(const Line& line, bool sending, const CTransferList& files) {
    map_com1(line);
    ModemTransferParams p;
    p.sending = sending;
    p.port = 0;
    p.baudRate = 921600;
    p.responseBaudRate = 921600;
    p.files = &files;
    p.home = home_;
    return p;
  }
};

TEST_F(TransferKindsTest, XmodemDownloadPadsTheLastBlockWithCtrlZ) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  const std::string data = random_bytes(1000, 1);
  zeltest::write_text(home_ / "a.bin", data);
  Peer rx(line.b(), far_, {"rx", "-b", "a.bin"});
  CTransferList files = {{"a.bin", "", TRANSFER_FILE}};
  Host host;
  const auto r = RunXmodemTransfer(host, params(line, true, files));
  EXPECT_EQ(r.succeeded, 1);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(host.statuses.front(), "Starting file download");
  EXPECT_EQ(host.statuses.back(), "Transfer successful");
  EXPECT_EQ(rx.wait(), 0);
  EXPECT_TRUE(zeltest::read_text(far_ / "a.bin") == data + std::string(24, '\x1a'));
}

TEST_F(TransferKindsTest, YmodemSendsTheTargetsFolderWithoutChangingTheCurrentFolder) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  const std::string data = random_bytes(3000, 2);
  zeltest::write_text(home_ / "terminal" / "Sim" / "sub" / "c.txt", data);
  std::filesystem::create_directories(far_ / "sub");
  const auto before = std::filesystem::current_path();
  Peer rb(line.b(), far_, {"rb", "-b"});
  CTransferList files = {{"terminal\\Sim\\sub\\c.txt", "sub\\c.txt", TRANSFER_FILE}};
  Host host;
  const auto r = RunYmodemTransfer(host, params(line, true, files));  // with the hardware handshake
  EXPECT_EQ(r.succeeded, 1) << r.errorCode;
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_EQ(rb.wait(), 0) << zeltest::read_text(rb.err_file());
  EXPECT_TRUE(zeltest::read_text(far_ / "sub" / "c.txt") == data);
}

// A send of one file at a time names the file by its own name: a
// catalogue file line "f 1 b.bin" (its target without a backslash) is read
// from the terminal's folder of the configuration home, and the receiver
// hears and stores "f 1 b.bin", the name the response file gives the
// terminal; a given entry with a folder in its source goes the same way.
TEST_F(TransferKindsTest, APerFileSendNamesTheFileByItsOwnName) {
  using Run = ModemTransferResult (*)(TransferHost&, const ModemTransferParams&);
  struct Case {
    const char* what;
    Run run;
    const char* receiver;
    CTransferFile entry;
    const char* name;  // the name sent and stored
  };
  const Case cases[] = {
      {"YMODEM, a catalogue file line", RunYmodemTransfer, "rb",
       {"terminal\\Brevann\\Sim\\f 1 b.bin", "f 1 b.bin", TRANSFER_FILE}, "f 1 b.bin"},
      {"YMODEM, a given entry in a folder", RunYmodemTransfer, "rb", {"loads/tnvt.cf", "", TRANSFER_FILE}, "tnvt.cf"},
      {"ZMODEM, a catalogue file line", RunZmodemTransfer, "rz",
       {"terminal\\Brevann\\Sim\\f 1 b.bin", "f 1 b.bin", TRANSFER_FILE}, "f 1 b.bin"},
  };
  const std::string data = random_bytes(2500, 6);
  zeltest::write_text(home_ / "terminal" / "Brevann" / "Sim" / "f 1 b.bin", data);
  zeltest::write_text(home_ / "loads" / "tnvt.cf", data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(far_)) std::filesystem::remove_all(e.path());
    Line line({"--baud", "921600"});
    ASSERT_TRUE(line.ok());
    Peer rx(line.b(), far_, {c.receiver, "-b"});
    CTransferList files = {c.entry};
    Host host;
    const auto r = c.run(host, params(line, true, files));
    EXPECT_EQ(r.succeeded, 1) << r.errorCode;
    EXPECT_EQ(rx.wait(), 0) << zeltest::read_text(rx.err_file());
    EXPECT_NE(zeltest::read_text(rx.err_file()).find(std::string("Receiving: ") + c.name + "\n"), std::string::npos)
        << zeltest::read_text(rx.err_file());
    EXPECT_TRUE(zeltest::read_text(far_ / c.name) == data);
    EXPECT_FALSE(std::filesystem::exists(far_ / "terminal")) << "a folder of the source was sent";
    EXPECT_FALSE(std::filesystem::exists(far_ / "loads")) << "a folder of the source was sent";
  }
}

TEST_F(TransferKindsTest, ZmodemUploadTakesTheSendersNames) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  const std::string data = random_bytes(50000, 3);
  zeltest::write_text(far_ / "up.dat", data);
  Peer sz(line.b(), far_, {"sz", "-b", "up.dat"});
  CTransferList files = {{"up.dat", "", TRANSFER_RECEIVE}};
  Host host;
  const auto r = RunZmodemTransfer(host, params(line, false, files));
  EXPECT_EQ(r.succeeded, 1) << r.errorCode;
  EXPECT_EQ(host.statuses.front(), "Starting file upload");
  EXPECT_EQ(sz.wait(), 0);
  EXPECT_TRUE(zeltest::read_text(home_ / "up.dat") == data);
}

TEST_F(TransferKindsTest, YmodemBatchUploadReceivesTheWholeRun) {
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  zeltest::write_text(far_ / "one", "first file");
  zeltest::write_text(far_ / "two", random_bytes(2000, 4));
  Peer sb(line.b(), far_, {"sb", "-b", "one", "two"});
  CTransferList files = {{"one", "", TRANSFER_RECEIVE}};
  Host host;
  const auto r = RunYmodemBatchTransfer(host, params(line, false, files));
  EXPECT_EQ(r.succeeded, 1) << r.errorCode;
  EXPECT_EQ(sb.wait(), 0);
  EXPECT_EQ(zeltest::read_text(home_ / "one"), "first file");
  EXPECT_TRUE(zeltest::read_text(home_ / "two") == zeltest::read_text(far_ / "two"));
}

TEST_F(TransferKindsTest, ACancelFailsTheTransferAndThePeerStops) {
  Line line({"--baud", "115200"});
  ASSERT_TRUE(line.ok());
  zeltest::write_text(home_ / "big.bin", random_bytes(300000, 5));
  Peer rz(line.b(), far_, {"rz", "-b"});
  CTransferList files = {{"big.bin", "", TRANSFER_FILE}, {"big.bin", "", TRANSFER_FILE}};
  Host host;
  host.cancel_at = 10;
  auto p = params(line, true, files);
  p.baudRate = 115200;
  const auto r = RunZmodemTransfer(host, p);
  EXPECT_EQ(r.succeeded, 0);
  EXPECT_EQ(r.errorCode, -901);
  EXPECT_EQ(host.statuses.back(), "Transfer failed");
  EXPECT_NE(rz.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(far_ / "big.bin") &&
               std::filesystem::file_size(far_ / "big.bin") == 300000u);
}

TEST_F(TransferKindsTest, AnUnmappedPortIsTheProgramsOwnFailure) {
  CTransferList files = {{"a.bin", "", TRANSFER_FILE}};
  Host host;
  ModemTransferParams p;
  p.port = 5;
  p.files = &files;
  p.home = home_;
  for (auto run : {RunXmodemTransfer, RunYmodemTransfer, RunYmodemBatchTransfer, RunZmodemTransfer}) {
    host.statuses.clear();
    const auto r = run(host, p);
    EXPECT_EQ(r.succeeded, 0);
    EXPECT_EQ(r.errorCode, -801);
    ASSERT_FALSE(host.statuses.empty());
    EXPECT_EQ(host.statuses.front(), "Error opening serial port");
  }
}

}  // namespace
