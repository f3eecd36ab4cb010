// The XMODEM/YMODEM sender against an in-process receiver that behaves as
// common receivers do at the edges of a transfer: it clears its input right
// after each request, so a reply sent at once is lost; it refuses the first
// EOT of a file; it may leave after the batch's closing block without its
// answer reaching the sender; or it never answers an EOT at all.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "file_engine.h"
#include "line_peer.h"
#include "machine_fixture.h"
#include "wire.h"
#include "xymodem.h"

namespace {

using modem::ACK;
using modem::EOT;
using modem::NAK;

// A receiver played by the port itself. Every write of the sender is one
// block or one EOT. A read that finds nothing to hand over stands for time
// passing: it ends the receiver's input clear after a request.
class ReceiverPort : public modem::Port {
 public:
  bool nak_first_eot = true;     // refuse each file's first EOT
  bool answer_batch_end = false;  // acknowledge the closing block
  bool answer_eot = true;         // false: never answer an EOT
  int clear_after_block = -1;     // clears its input right after acknowledging this block
  bool next_receiver = false;     // a new receiver asks for a file once the EOT went unanswered
  uint32_t retry_ms = 0;          // how long it waits before asking again
  bool late_first_clear = false;  // its first input clear comes after the sender's rest
  uint32_t drain_ms = 0;          // when its wait ends: drops input until this long quiet, then asks
  int rate = 0;                   // the line's rate in bit/s (0: unknown)
  int cross_block = -1;           // its request, sent again, crosses this block on the line
  uint32_t answer_after_ms = 0;   // and that block's answer follows this long after the request

  long read(uint8_t* buf, size_t n, uint32_t wait_ms) override {
    if (out_.empty() && !late_.empty()) {  // an answer on its way arrives in this wait, or later
      if (late_waited_ + wait_ms >= answer_after_ms) out_.swap(late_);
      else late_waited_ += wait_ms;
    }
    if (out_.empty()) {
      if (!late_first_clear || took_one_) clearing_ = false;
      idle_ += wait_ms;
      if (draining_) {
        quiet_ += wait_ms;
        if (quiet_ >= drain_ms) {  // asks again, and waits again
          draining_ = false;
          request(rerequest_with_);
        }
      } else if (rerequest_ && idle_ >= retry_ms) {  // the receiver's own time-out after a lost reply
        if (drain_ms > 0) {
          draining_ = true;
          quiet_ = 0;
        } else {
          rerequest_ = false;
          request(rerequest_with_);
        }
      }
      return 0;
    }
    idle_ = 0;
    const size_t take = std::min(n, out_.size());
    std::memcpy(buf, out_.data(), take);
    out_.erase(0, take);
    return long(take);
  }

  bool write(const uint8_t* p, size_t n) override {
    if (draining_) {
      ++lost;
      quiet_ = 0;
      return true;
    }
    idle_ = 0;
    if (clearing_) {
      took_one_ = true;
      ++lost;
      rerequest_ = true;
      rerequest_with_ = expect_ > 1 ? NAK : 'C';  // mid-file a receiver asks for the block again
      return true;
    }
    rerequest_ = false;  // what it waited for came
    if (n == 1 && p[0] == EOT) {
      ++eots;
      if (!answer_eot) {
        if (next_receiver && !rerequest_) {
          rerequest_ = true;
          rerequest_with_ = NAK;  // a checksum receiver's start
        }
        return true;
      }
      if (nak_first_eot && !refused_) {
        refused_ = true;
        request(NAK);
      } else {
        refused_ = false;
        expect_ = 0;
        ++eots_taken;
        out_ += char(ACK);
        request('C');  // the next file's header
      }
      return true;
    }
    if (n < 5 || (p[0] != modem::SOH && p[0] != modem::STX)) return true;
    const size_t size = p[0] == modem::STX ? 1024 : 128;
    if (n != 3 + size + 2 || p[2] != uint8_t(255 - p[1])) return true;
    const uint16_t crc = uint16_t(p[3 + size] << 8 | p[4 + size]);
    if (modem::crc16_update(0, p + 3, size) != crc) return true;
    ++sent[p[1]];
    const uint8_t* d = p + 3;
    if (p[1] == 0 && expect_ == 0) {
      const std::string name(reinterpret_cast<const char*>(d), ::strnlen(reinterpret_cast<const char*>(d), size));
      if (name.empty()) {
        ended = true;
        if (answer_batch_end) out_ += char(ACK);
        return true;
      }
      current_ = name;
      sizes[name] = std::stoll(reinterpret_cast<const char*>(d) + name.size() + 1);
      files[name].clear();
      expect_ = 1;
      out_ += char(ACK);
      request('C');
      return true;
    }
    if (expect_ == 0) expect_ = 1;  // XMODEM: no header block
    if (p[1] == expect_) {
      files[current_].append(reinterpret_cast<const char*>(d), size);
      ++expect_;
    }
    if (p[1] == cross_block && !crossed_) {
      crossed_ = true;
      out_ += 'C';         // sent as its wait ended, while the block was on its way
      late_ += char(ACK);  // once the block has arrived
    } else {
      out_ += char(ACK);
    }
    if (p[1] == clear_after_block) clearing_ = true;
    return true;
  }
  void purge_input() override {}
  int baud() const override { return rate; }

  std::map<std::string, std::string> files;
  std::map<int, int> sent;  // how many times each block number came
  std::map<std::string, long long> sizes;
  bool ended = false;
  int lost = 0, eots = 0, eots_taken = 0;

 private:
  void request(char c) {
    out_ += c;
    clearing_ = true;
  }
  std::string out_ = "C";
  bool clearing_ = true;
  bool rerequest_ = false;
  char rerequest_with_ = 'C';
  uint32_t idle_ = 0;  // time passed with nothing to read
  bool took_one_ = false;  // an input clear has taken a reply
  bool draining_ = false;
  uint32_t quiet_ = 0;  // time without input while draining
  bool crossed_ = false;
  std::string late_;          // an answer still on its way
  uint32_t late_waited_ = 0;  // how long it has been on its way
  bool refused_ = false;
  uint8_t expect_ = 0;
  std::string current_;
};

class XYModemSenderTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::filesystem::create_directories(root_ / "home");
  }
  modem::XYOptions quick() const {
    modem::XYOptions o;
    o.block_timeout_ms = 200;
    o.start_timeout_ms = 400;
    return o;
  }
};

TEST_F(XYModemSenderTest, YmodemBatchSurvivesTheReceiversClearsRefusedEotAndSilentEnd) {
  const std::string a = modemtest::random_bytes(3000, 31), b = modemtest::random_bytes(1, 32);
  zeltest::write_text(root_ / "home" / "a", a);
  zeltest::write_text(root_ / "home" / "b", b);
  zeltest::write_text(root_ / "home" / "e", "");
  for (bool answer_end : {false, true}) {
    ReceiverPort rx;
    rx.answer_batch_end = answer_end;
    CFileEngine files(root_ / "home", true);
    modemtest::TestMonitor mon;
    EXPECT_EQ(modem::ymodem_send(rx, files, mon, "a;b;e", quick()), modem::kOk) << answer_end;
    EXPECT_TRUE(rx.ended);
    EXPECT_EQ(rx.lost, 0);
    EXPECT_EQ(rx.eots, 6);  // each file's EOT twice
    ASSERT_EQ(rx.sizes.size(), 3u);
    EXPECT_EQ(rx.sizes["a"], 3000);
    EXPECT_TRUE(rx.files["a"].substr(0, 3000) == a);
    EXPECT_TRUE(rx.files["b"].substr(0, 1) == b);
    EXPECT_TRUE(rx.files["e"].empty());
  }
}

// The receiver's input clear after its first request came late (a busy
// machine) and took the header. It waits as long as the sender does for an
// answer, then drains its input until the line is quiet before it asks
// again. The sender answers that request after a short wait for a crossing
// answer, not after its whole answer time, which would land each header
// sent again in the receiver's next drain.
TEST_F(XYModemSenderTest, AHeaderLostInALateClearGoesAgainBetweenTheReceiversDrains) {
  const std::string a = modemtest::random_bytes(700, 36);
  zeltest::write_text(root_ / "home" / "a", a);
  ReceiverPort rx;
  rx.late_first_clear = true;
  rx.retry_ms = 10000;
  rx.drain_ms = 1000;
  CFileEngine files(root_ / "home", true);
  modemtest::TestMonitor mon;
  modem::XYOptions o;  // the standard ten-second answer time
  o.start_timeout_ms = 400;
  EXPECT_EQ(modem::ymodem_send(rx, files, mon, "a", o), modem::kOk);
  EXPECT_TRUE(rx.ended);
  EXPECT_LE(rx.lost, 2);
  EXPECT_EQ(rx.sizes["a"], 700);
  EXPECT_TRUE(rx.files["a"].substr(0, 700) == a);
}

// The receiver's request, sent again as its wait ended, crossed a block on
// the line: the block's answer follows once the block has arrived, the
// block's time at the line's rate and the receiver's turn after the
// request. The sender waits for that answer and sends the block once (sent
// twice, every later answer would be one block behind), at slow rates too,
// where a 1 KB block alone takes seconds, and at fast ones, where the
// receiver's turn on a busy machine is most of the wait.
TEST_F(XYModemSenderTest, AnAnswerBehindACrossingRequestIsAwaitedForTheBlocksTimeAtTheLinesRate) {
  const std::string x = modemtest::random_bytes(3000, 37);
  zeltest::write_text(root_ / "home" / "x", x);
  for (int rate : {2400, 9600, 115200, 921600}) {
    ReceiverPort rx;
    rx.rate = rate;
    rx.cross_block = 1;
    rx.answer_after_ms = uint32_t((3 + 1024 + 2) * 10 * 1000 / rate) + 800;
    CFileEngine files(root_ / "home", true);
    modemtest::TestMonitor mon;
    modem::XYOptions o;
    o.use_1k = true;
    o.start_timeout_ms = 400;
    EXPECT_EQ(modem::xmodem_send(rx, files, mon, "x", o), modem::kOk) << rate;
    EXPECT_EQ(rx.sent[1], 1) << rate;
    EXPECT_EQ(rx.sent[2], 1) << rate;
    EXPECT_TRUE(rx.files[""].substr(0, 3000) == x) << rate;
  }
}

// A receiver that took every block and stays silent after EOT has the file
// (its answer can be lost as it leaves). At the end of a transfer the EOT
// goes once: sent again it would wait in the line for the terminal's next
// receiver and end that one's file before it began. In a batch the next
// file needs the answer, so there it is sent again a bounded number of times.
TEST_F(XYModemSenderTest, AnUnansweredEotIsSentAgainOnlyWhereMoreFollows) {
  zeltest::write_text(root_ / "home" / "x", modemtest::random_bytes(200, 33));
  ReceiverPort rx;
  rx.answer_eot = false;
  CFileEngine files(root_ / "home", true);
  modemtest::TestMonitor mon;
  // The receiver acknowledges the blocks without keeping them.
  EXPECT_EQ(modem::xmodem_send(rx, files, mon, "x", quick()), modem::kOk);
  EXPECT_EQ(rx.eots, 1);

  ReceiverPort rb;
  rb.answer_eot = false;
  EXPECT_EQ(modem::ymodem_send(rb, files, mon, "x", quick()), modem::kTimeout);
  EXPECT_GT(rb.eots, 1);
  EXPECT_LE(rb.eots, 8);
}

// Receivers clear their input right after acknowledging a block. The
// sender lets the line rest before the EOT, so the receiver does not lose
// it there: it would ask again only after its own block time-out, long
// after the end's silence, and its late request would start the next
// file's blocks into this one.
TEST_F(XYModemSenderTest, TheEotWaitsUntilTheReceiverClearedItsInput) {
  zeltest::write_text(root_ / "home" / "x", modemtest::random_bytes(100, 34));
  ReceiverPort rx;
  rx.nak_first_eot = false;
  rx.clear_after_block = 1;
  rx.retry_ms = 10000;
  CFileEngine files(root_ / "home", true);
  modemtest::TestMonitor mon;
  modem::XYOptions o;  // the standard ten-second block time-out
  o.start_timeout_ms = 400;
  EXPECT_EQ(modem::xmodem_send(rx, files, mon, "x", o), modem::kOk);
  EXPECT_EQ(rx.lost, 0);
  EXPECT_EQ(rx.eots, 1);
  EXPECT_EQ(rx.eots_taken, 1) << "the receiver is still waiting for its EOT";
}

// The receiver's answer to the last EOT was lost as it left, and a person
// starts the receiver for the next file five seconds later: the end's
// silence has ended this transfer by then, so that request is not taken
// for a refusal of the EOT (sent again, the new receiver would take it as
// the end of an empty file).
TEST_F(XYModemSenderTest, TheNextReceiversRequestIsNotAnsweredWithThisFilesEot) {
  zeltest::write_text(root_ / "home" / "x", modemtest::random_bytes(100, 35));
  ReceiverPort rx;
  rx.nak_first_eot = false;
  rx.answer_eot = false;
  rx.next_receiver = true;
  rx.retry_ms = 5000;
  CFileEngine files(root_ / "home", true);
  modemtest::TestMonitor mon;
  modem::XYOptions o;
  o.start_timeout_ms = 400;
  EXPECT_EQ(modem::xmodem_send(rx, files, mon, "x", o), modem::kOk);
  EXPECT_EQ(rx.eots, 1);
}

}  // namespace
