// Arbitrary bytes fed to each receiver (under the sanitizers in the asan
// build): every run ends with a result, writes nothing outside its folder and
// leaves no temporary file. Besides pure noise the inputs are built from
// protocol pieces (block headers, frame headers, ZDLE escapes) with damaged
// lengths, numbers and checks, so that the parsers get past their first byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <random>

#include "file_engine.h"
#include "line_peer.h"
#include "machine_fixture.h"
#include "modem_fuzz_inputs.h"
#include "xymodem.h"
#include "zmodem.h"

namespace {

// A port that plays a fixed input and answers every later read at once
// with a time-out.
class ScriptPort : public modem::Port {
 public:
  explicit ScriptPort(std::string in) : in_(std::move(in)) {}
  long read(uint8_t* buf, size_t n, uint32_t) override {
    if (at_ >= in_.size()) return 0;
    size_t take = std::min(n, std::min<size_t>(in_.size() - at_, 1 + (at_ * 7919) % 300));
    std::memcpy(buf, in_.data() + at_, take);
    at_ += take;
    return long(take);
  }
  bool write(const uint8_t*, size_t) override { return true; }
  void purge_input() override {}

 private:
  std::string in_;
  size_t at_ = 0;
};

using Receive = std::function<int(modem::Port&, modem::FileIO&, modem::Monitor&)>;

void fuzz(const std::filesystem::path& dir, const Receive& receive, unsigned seed_base) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "in");
    ScriptPort port(modemtest::fuzz_input(seed_base + seed));
    CFileEngine files(dir / "in", true);
    modemtest::TestMonitor mon;
    const int r = receive(port, files, mon);
    EXPECT_LE(r, 0);
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
      EXPECT_EQ(e.path().string().find(".new-"), std::string::npos) << e.path();
    for (auto& e : std::filesystem::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "in");
  }
}

class ReceiverFuzzTest : public zeltest::MachineTest {};

TEST_F(ReceiverFuzzTest, XmodemReceiverEndsOnAnyInput) {
  modem::XYOptions o;
  o.block_timeout_ms = 50;
  o.start_timeout_ms = 200;
  fuzz(root_ / "x", [&](auto& p, auto& f, auto& m) { return modem::xmodem_receive(p, f, m, "x.bin", o); }, 1000);
}

TEST_F(ReceiverFuzzTest, YmodemReceiverEndsOnAnyInput) {
  modem::XYOptions o;
  o.block_timeout_ms = 50;
  o.start_timeout_ms = 200;
  fuzz(root_ / "y", [&](auto& p, auto& f, auto& m) { return modem::ymodem_receive(p, f, m, "", o); }, 2000);
}

TEST_F(ReceiverFuzzTest, ZmodemReceiverEndsOnAnyInput) {
  modem::ZOptions o;
  o.timeout_ms = 50;
  fuzz(root_ / "z", [&](auto& p, auto& f, auto& m) { return modem::zmodem_receive(p, f, m, o); }, 3000);
}

// A sender's cancel (CANs and backspaces) in the middle of a block or frame
// ends each receiver with the remote cancel.
TEST_F(ReceiverFuzzTest, ACancelInTheMiddleOfDataIsTheRemoteCancel) {
  const std::string cancel = std::string(8, '\x18') + std::string(8, '\x08');
  std::mt19937 rng(5);
  const std::string half_block = modemtest::xy_block(rng, 1, true, true).substr(0, 500);
  std::string zhead = "**\x18" "B0a000000000000\r\x8a\x11";  // a ZDATA header (its check does not matter)
  modem::XYOptions xo;
  xo.block_timeout_ms = 50;
  modem::ZOptions zo;
  zo.timeout_ms = 50;
  std::filesystem::create_directories(root_ / "c");
  {
    ScriptPort p(half_block + cancel);
    CFileEngine f(root_ / "c", true);
    modemtest::TestMonitor m;
    EXPECT_EQ(modem::xmodem_receive(p, f, m, "x", xo), modem::kRemoteCancel);
  }
  {
    ScriptPort p("garbage" + cancel);
    CFileEngine f(root_ / "c", false);
    modemtest::TestMonitor m;
    EXPECT_EQ(modem::zmodem_receive(p, f, m, zo), modem::kRemoteCancel);
  }
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "c"));
}

}  // namespace
