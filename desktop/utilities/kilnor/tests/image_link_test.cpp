// The image-serving link against the terminal's side written apart from it
// (tools/imgpeer's link), over a pseudo-terminal that the machine maps to
// COM3: wake-up, chunk boundaries and acknowledgements, the frames that are
// dropped (bad checksum, too long, stalled), the status byte, every request
// and its answer bytes, progress, unlock, and arbitrary byte streams.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>

#include "boot_disk.h"
#include "device_link.h"
#include "image_server_session.h"
#include "machine_fixture.h"
#include "open_pty.h"
#include "platform/clock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using imgpeer::DeviceLink;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes le16(uint32_t x) { return {uint8_t(x), uint8_t(x >> 8)}; }
Bytes le32(uint32_t x) { return {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}; }
Bytes error_answer(uint16_t code) { return Bytes{'e'} + le16(code); }

using zeltest::eventually;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

struct Progress {
  int bar, lo, hi, pos;
  bool operator==(const Progress&) const = default;
};

class ImageLink : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_FALSE(pty_.path.empty());
    zeltest::write_text(plat::machine_state_dir() / "serial", "COM3:=" + pty_.path + "\n");
    folder_ = root_ / "work";
    drive1_ = pattern(3000, 1);
    drive2_ = pattern(1000, 2);
    zeltest::write_text(folder_ / "drive1.img", std::string(drive1_.begin(), drive1_.end()));
    zeltest::write_text(folder_ / "Drive Two.image", std::string(drive2_.begin(), drive2_.end()));
    zeltest::write_text(folder_ / "listed.img", "listed");
    boot_.assign(KilnorBootDisk().begin(), KilnorBootDisk().end());
  }
  void TearDown() override {
    session_.reset();
    dev_.reset();
    plat::clock::set_scale(1.0);
    MachineTest::TearDown();
  }
  void Start(std::span<const uint8_t> boot = {}) {
    ImageServerCallbacks cb;
    cb.range = [this](int bar, int lo, int hi, int pos) {
      std::lock_guard<std::mutex> g(lock_);
      progress_.push_back({bar, lo, hi, pos});
    };
    cb.position = [this](int bar, int pos) {
      std::lock_guard<std::mutex> g(lock_);
      progress_.push_back({bar, -1, -1, pos});
    };
    cb.ask_password = [this](const std::atomic<bool>&) {
      ++asked_;
      return password_right_.load();
    };
    cb.resolve_image = [this](const std::string& image) { return (folder_ / image).string(); };
    cb.resolve_name = [this](const std::string& name) {
      return name == "listed.img" ? (folder_ / name).string() : std::string();
    };
    cb.block_too_large = [this](unsigned asked, size_t largest) {
      std::lock_guard<std::mutex> g(lock_);
      too_large_.push_back({int(asked), int(largest)});
    };
    session_ = std::make_unique<ImageServerSession>(boot.empty() ? std::span<const uint8_t>(boot_) : boot, cb);
    session_->SetFirstDriveImage("drive1.img");
    session_->AddSecondDriveImage("Drive Two.image");
    session_->AddSecondDriveImage("missing.img");
    session_->SetPortNumber(3);
    ASSERT_EQ(session_->Start(), ImageServerSession::kStarted);
    dev_ = std::make_unique<DeviceLink>(pty_.release_master());
  }
  // The answer to a request; nullopt when none came.
  std::optional<imgpeer::Answer> Ask(const Bytes& request) {
    if (!dev_->send_request(request)) return std::nullopt;
    return dev_->read_answer(zeltest::patience_ms(), request[0] == 'P');
  }
  std::vector<Progress> TakeProgress() {
    std::lock_guard<std::mutex> g(lock_);
    return std::exchange(progress_, {});
  }
  // The worker may report after its answer has reached the terminal, so a
  // step waits until it has made the `n` reports it is checked for.
  std::vector<Progress> TakeProgress(size_t n) {
    std::vector<Progress> got;
    eventually([&] {
      auto more = TakeProgress();
      got.insert(got.end(), more.begin(), more.end());
      return got.size() >= n;
    });
    return got;
  }

  zeltest::OpenPty pty_;
  std::filesystem::path folder_;
  Bytes drive1_, drive2_, boot_;
  std::unique_ptr<ImageServerSession> session_;
  std::unique_ptr<DeviceLink> dev_;
  std::mutex lock_;
  std::vector<Progress> progress_;
  std::atomic<int> asked_{0};
  std::atomic<bool> password_right_{false};
  std::vector<std::pair<int, int>> too_large_;  // {asked, largest} per refused open
};

TEST_F(ImageLink, OnlyTheWakeByteWakesTheLinkAndItGetsTheChunkedPercentFrame) {
  Start();
  // Bytes other than 0xDA in the idle state are dropped unanswered.
  ASSERT_TRUE(dev_->write_raw({0x00, 0x41, 0xFF, 0x25, 0x02}));
  EXPECT_TRUE(dev_->quiet(200));
  ASSERT_TRUE(dev_->write_raw({0xDA}));
  // Exactly: the length 2, (our acknowledgement), 0x25 and 0xDB.
  auto b = dev_->read_byte(zeltest::patience_ms());
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, 2);
  EXPECT_TRUE(dev_->quiet(100));  // the sender waits for the acknowledgement
  ASSERT_TRUE(dev_->write_raw({0}));
  EXPECT_EQ(dev_->read_byte(zeltest::patience_ms()), std::optional<uint8_t>(0x25));
  EXPECT_EQ(dev_->read_byte(zeltest::patience_ms()), std::optional<uint8_t>(0xDB));
  EXPECT_TRUE(dev_->quiet(200));
  EXPECT_EQ(session_->State(), 1);
}

TEST_F(ImageLink, ChunkBoundariesAreAcknowledgedAfterEveryLengthAndEveryFullChunk) {
  Start();
  ASSERT_TRUE(dev_->wake());
  // Payload length (letter, padding, checksum) -> acknowledgements received.
  // A payload that is a multiple of 64 ends with a zero-length chunk.
  const struct {
    size_t length;
    int acks;
  } cases[] = {{2, 1}, {10, 1}, {63, 1}, {64, 3}, {65, 3}, {127, 3}, {128, 5}, {129, 5}, {32768, 1025}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes request(c.length - 1, 0);
    request[0] = 'C';
    int acks = 0;
    ASSERT_TRUE(dev_->send_request(request, false, &acks)) << dev_->error();
    EXPECT_EQ(acks, c.acks);
    auto a = dev_->read_answer(zeltest::patience_ms());
    ASSERT_TRUE(a) << dev_->error();
    EXPECT_EQ(a->payload, (Bytes{'c', 0xFF}));
    EXPECT_EQ(a->chunks, 1);
  }
  // A sector answer (514 bytes) comes as eight full chunks and one of two.
  auto a = Ask(Bytes{'R'} + le32(0));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->chunks, 9);
  EXPECT_FALSE(a->plain);
}

TEST_F(ImageLink, DroppedFramesLeaveTheLinkWaitingForANewWakeByte) {
  Start();
  // A wrong checksum: no answer; the next request's length byte is not even
  // acknowledged; a wake byte brings the link back.
  ASSERT_TRUE(dev_->wake());
  ASSERT_TRUE(dev_->send_request({'C'}, true));
  EXPECT_TRUE(dev_->quiet(300));
  EXPECT_FALSE(dev_->send_request({'C'}));
  ASSERT_TRUE(dev_->wake());
  ASSERT_TRUE(Ask({'C'}));
  // A frame longer than the buffer: the chunk that would pass its end is
  // not acknowledged, nothing is answered, and a wake byte is needed.
  Bytes big(ImageServerSession::kBufferSize, 0);
  big[0] = 'C';
  int acks = 0;
  EXPECT_FALSE(dev_->send_request(big, false, &acks));
  EXPECT_EQ(acks, 1024);
  EXPECT_EQ(session_->State(), 0);
  ASSERT_TRUE(dev_->wake()) << dev_->error();
  auto a = Ask({'C'});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload[0], 'c');
}

TEST_F(ImageLink, AFrameThatStallsForThreeSecondsIsAbandoned) {
  plat::clock::set_ticks(0xFFFFF000u);  // the deadlines cross the counter's wrap
  Start();
  ASSERT_TRUE(dev_->wake());
  ASSERT_TRUE(dev_->write_raw({10}));
  ASSERT_EQ(dev_->read_byte(zeltest::patience_ms()), std::optional<uint8_t>(0));
  ASSERT_TRUE(dev_->write_raw({'C', 1, 2}));
  ASSERT_TRUE(eventually([&] { return session_->State() == 3; }));
  ::usleep(200000);  // a short window in which nothing may change
  EXPECT_EQ(session_->State(), 3);  // a short pause keeps the frame
  plat::clock::set_ticks(plat::clock::ticks() + 3100);
  ASSERT_TRUE(eventually([&] { return session_->State() == 0; }));
  ASSERT_TRUE(dev_->wake()) << dev_->error();
  ASSERT_TRUE(Ask({'C'}));
}

TEST_F(ImageLink, TheStatusByteFollowsTheIdleDeadlinesAndTheParameterBlock) {
  plat::clock::set_ticks(0x7FFFFF00u);
  Start();
  auto status = [&] {
    auto a = Ask({'C'});
    return a && a->payload.size() == 2 ? int(a->payload[1]) : -1;
  };
  ASSERT_TRUE(dev_->wake());
  EXPECT_EQ(status(), 0xFF);  // started, woken within 10 s
  ASSERT_TRUE(Ask({'B'}));
  EXPECT_EQ(status(), 1);
  // Past a deadline while a request is awaited: unchanged.
  plat::clock::set_ticks(plat::clock::ticks() + 20000);
  ::usleep(150000);  // a short window in which nothing may change
  EXPECT_EQ(status(), 1);
  // D: idle; woken within 3 s the byte stands.
  ASSERT_TRUE(Ask({'D'}));
  ASSERT_TRUE(dev_->wake());
  EXPECT_EQ(status(), 1);
  // Idle past the 3 s deadline: 0.
  ASSERT_TRUE(Ask({'D'}));
  plat::clock::set_ticks(plat::clock::ticks() + 3500);
  ASSERT_TRUE(eventually([&] { return session_->StatusByte() == 0; }));
  ASSERT_TRUE(dev_->wake());
  EXPECT_EQ(status(), 0);
}

TEST_F(ImageLink, RequestsAreAnsweredByteForByte) {
  Start();
  ASSERT_TRUE(dev_->wake());
  const Bytes bpb(boot_.begin() + 11, boot_.begin() + 36);
  const Bytes sector0(boot_.begin(), boot_.begin() + 512);
  const Bytes sector315(boot_.end() - 512, boot_.end());
  const Bytes block0(drive1_.begin(), drive1_.begin() + 512);
  const Bytes block5(drive1_.begin() + 2560, drive1_.end());
  const Bytes none{};
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;  // empty: no answer
    bool plain = false;
  } cases[] = {
      {"A at the same rate", Bytes{'A', 0} + le32(115200), {'a'}},
      {"B", {'B'}, Bytes{'b'} + bpb},
      {"C after B", {'C'}, {'c', 1}},
      {"R 0", Bytes{'R'} + le32(0), Bytes{'r'} + sector0},
      {"R last", Bytes{'R'} + le32(315), Bytes{'r'} + sector315},
      {"R count", Bytes{'R'} + le32(316), error_answer(12)},
      {"R far", Bytes{'R'} + le32(0xFFFFFFFF), error_answer(12)},
      {"W", {'W'}, error_answer(12)},
      {"unknown letter", {'Q', 1, 2}, none},
      {"P without a file", Bytes{'P'} + le32(0), error_answer(12)},
      {"F 0", Bytes{'F', '0'} + le16(512) + Bytes{0}, Bytes{'f', '0'} + le32(3000) + bytes("DRIVE1.IMG") + Bytes{0}},
      {"P 0", Bytes{'P'} + le32(0), Bytes{'p'} + le32(0) + le16(512) + block0, true},
      {"P last (short)", Bytes{'P'} + le32(5), Bytes{'p'} + le32(5) + le16(440) + block5, true},
      {"P past the end", Bytes{'P'} + le32(6), error_answer(6)},
      {"P far past the end", Bytes{'P'} + le32(0xFFFFFFFF), error_answer(6)},
      {"P without its number reads block 0", {'P'}, Bytes{'p'} + le32(0) + le16(512) + block0, true},
      {"F 1", Bytes{'F', '1'} + le16(1000) + Bytes{0},
       Bytes{'f', '1'} + le32(1000) + bytes("DRIVET~1.IMA") + Bytes{0}},
      {"P of the second drive (one block)", Bytes{'P'} + le32(0), Bytes{'p'} + le32(0) + le16(1000) + drive2_, true},
      {"F M 1 (missing file)", Bytes{'F', 'M'} + le16(512) + Bytes{1}, error_answer(8)},
      {"P after a failed F", Bytes{'P'} + le32(0), error_answer(12)},
      {"F M 2 (out of range)", Bytes{'F', 'M'} + le16(512) + Bytes{2}, Bytes{'f', 'M'} + le32(0) + Bytes{0}},
      {"F unknown sub-letter", Bytes{'F', 'Z'} + le16(512) + Bytes{0}, error_answer(3)},
      {"F P while locked", Bytes{'F', 'P'} + le16(512) + Bytes{0}, Bytes{'f', 'P'} + le32(0) + Bytes{0}},
      {"F space, a name allowed", Bytes{'F', ' '} + le16(4) + bytes("listed.img") + Bytes{0},
       Bytes{'f', ' '} + le32(6) + bytes("LISTED.IMG") + Bytes{0}},
      {"F space, a name refused", Bytes{'F', ' '} + le16(4) + bytes("/etc/passwd") + Bytes{0}, error_answer(8)},
      {"F space, the name not terminated", Bytes{'F', ' '} + le16(4) + bytes("listed.img"),
       Bytes{'f', ' '} + le32(6) + bytes("LISTED.IMG") + Bytes{0}},
      {"F 0 with block size 0", Bytes{'F', '0'} + le16(0) + Bytes{0},
       Bytes{'f', '0'} + le32(3000) + bytes("DRIVE1.IMG") + Bytes{0}},
      {"P with block size 0", Bytes{'P'} + le32(0), error_answer(6)},
      {"F 0 with a block over the buffer", Bytes{'F', '0'} + le16(0xFFFF) + Bytes{0},
       Bytes{'f', '0'} + le32(3000) + bytes("DRIVE1.IMG") + Bytes{0}},
      {"P of the whole file", Bytes{'P'} + le32(0), Bytes{'p'} + le32(0) + le16(3000) + drive1_, true},
      {"C", {'C'}, {'c', 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(dev_->send_request(c.request)) << dev_->error();
    if (c.answer.empty()) {
      EXPECT_TRUE(dev_->quiet(300));
      continue;
    }
    auto a = dev_->read_answer(zeltest::patience_ms(), c.request[0] == 'P');
    ASSERT_TRUE(a) << dev_->error();
    EXPECT_EQ(a->payload, c.answer);
    EXPECT_EQ(a->plain, c.plain);
  }
  // D closes the file and idles the link.
  auto d = Ask({'D'});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->payload, Bytes{'d'});
  EXPECT_FALSE(dev_->send_request({'C'}));
  ASSERT_TRUE(dev_->wake());
  auto p = Ask(Bytes{'P'} + le32(0));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload, error_answer(12));
}

// A block answer carries at most 32,760 bytes. A file opened with larger
// blocks that it fills is refused (error 8, and the tool is told the size
// asked for and the largest), never served cut short; the largest block
// size serves every byte; a file that fits one answer is served whole
// whatever the block size.
TEST_F(ImageLink, BlocksLargerThanOneAnswerAreRefusedNeverServedInPart) {
  const size_t largest = ImageServerSession::kMaxBlockData;
  ASSERT_EQ(largest, 32760u);
  Bytes big = pattern(40000, 7);
  zeltest::write_text(folder_ / "big.img", std::string(big.begin(), big.end()));
  Start();
  session_->SetFirstDriveImage("big.img");
  ASSERT_TRUE(dev_->wake());
  const Bytes f_big = Bytes{'f', '0'} + le32(40000) + bytes("BIG.IMG") + Bytes{0};
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
    bool plain = false;
  } cases[] = {
      {"F 0 with 40000-byte blocks", Bytes{'F', '0'} + le16(40000) + Bytes{0}, error_answer(8)},
      {"P after the refusal", Bytes{'P'} + le32(0), error_answer(12)},
      {"F 0 with 32761-byte blocks", Bytes{'F', '0'} + le16(32761) + Bytes{0}, error_answer(8)},
      {"F 0 with the largest blocks", Bytes{'F', '0'} + le16(32760) + Bytes{0}, f_big},
      {"P 0 whole", Bytes{'P'} + le32(0), Bytes{'p'} + le32(0) + le16(32760) + Bytes(big.begin(), big.begin() + 32760),
       true},
      {"P 1 the rest", Bytes{'P'} + le32(1), Bytes{'p'} + le32(1) + le16(7240) + Bytes(big.begin() + 32760, big.end()),
       true},
      {"F 1 (a small file) with 65535-byte blocks", Bytes{'F', '1'} + le16(0xFFFF) + Bytes{0},
       Bytes{'f', '1'} + le32(1000) + bytes("DRIVET~1.IMA") + Bytes{0}},
      {"P 0 of the small file, whole", Bytes{'P'} + le32(0), Bytes{'p'} + le32(0) + le16(1000) + drive2_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(dev_->send_request(c.request)) << dev_->error();
    auto a = dev_->read_answer(zeltest::patience_ms(), c.request[0] == 'P');
    ASSERT_TRUE(a) << dev_->error();
    EXPECT_EQ(a->payload, c.answer);
    EXPECT_EQ(a->plain, c.plain);
  }
  std::lock_guard<std::mutex> g(lock_);
  EXPECT_EQ(too_large_, (std::vector<std::pair<int, int>>{{40000, 32760}, {32761, 32760}}));
}

TEST_F(ImageLink, ASectorPastTheImagesRealSizeIsRefusedWhateverItsCountSays) {
  // Two sectors whose boot sector claims 316.
  Bytes small(boot_.begin(), boot_.begin() + 1024);
  Start(small);
  ASSERT_TRUE(dev_->wake());
  auto a = Ask(Bytes{'R'} + le32(1));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload.size(), 513u);
  a = Ask(Bytes{'R'} + le32(2));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, error_answer(12));
}

TEST_F(ImageLink, OpeningAndReadingMoveTheCurrentProgressBar) {
  Start();
  ASSERT_TRUE(dev_->wake());
  TakeProgress();
  ASSERT_TRUE(Ask(Bytes{'F', '0'} + le16(512) + Bytes{0}));
  EXPECT_EQ(TakeProgress(2), (std::vector<Progress>{{1, -1, -1, 0}, {0, 1, 6, 1}}));
  ASSERT_TRUE(Ask(Bytes{'P'} + le32(3)));
  EXPECT_EQ(TakeProgress(1), (std::vector<Progress>{{0, -1, -1, 3}}));
  ASSERT_TRUE(Ask(Bytes{'F', '1'} + le16(4096) + Bytes{0}));
  EXPECT_EQ(TakeProgress(1), (std::vector<Progress>{{1, 1, 1, 1}}));
  ASSERT_TRUE(Ask(Bytes{'P'} + le32(0)));
  EXPECT_EQ(TakeProgress(1), (std::vector<Progress>{{1, -1, -1, 0}}));
  session_->Stop();
  EXPECT_EQ(TakeProgress(2), (std::vector<Progress>{{0, -1, -1, 0}, {1, -1, -1, 0}}));
  EXPECT_TRUE(session_->SecondDriveImages().empty());
}

TEST_F(ImageLink, UnlockAsksForThePasswordAndOnlyTheRightOneServesTheFirstDrive) {
  Start();
  ASSERT_TRUE(dev_->wake());
  const Bytes open_p = Bytes{'F', 'P'} + le16(512) + Bytes{0};
  auto a = Ask({'U'});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, Bytes{'u'});
  EXPECT_EQ(asked_, 1);
  a = Ask(open_p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, (Bytes{'f', 'P'} + le32(0) + Bytes{0}));
  password_right_ = true;
  ASSERT_TRUE(Ask({'U'}));
  EXPECT_TRUE(session_->Unlocked());
  a = Ask(open_p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, (Bytes{'f', 'P'} + le32(3000) + bytes("DRIVE1.IMG") + Bytes{0}));
  // Without a first-drive image nobody is asked.
  session_->SetFirstDriveImage("");
  ASSERT_TRUE(Ask({'U'}));
  EXPECT_EQ(asked_, 2);
  // X answers, then ends the link and clears the unlock.
  a = Ask({'X'});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, Bytes{'x'});
  EXPECT_TRUE(eventually([&] { return !session_->Running(); }));
  EXPECT_FALSE(session_->Unlocked());
  EXPECT_FALSE(session_->HasPort());
  EXPECT_FALSE(dev_->wake());
}

TEST_F(ImageLink, ASecondOpenerOfThePortFindsItBusyAndAPortChangeMovesTheLink) {
  Start();
  ImageServerSession other(boot_, {});
  other.SetPortNumber(3);
  EXPECT_EQ(other.Start(), ImageServerSession::kPortNotOpened);
  other.SetPortNumber(0);
  EXPECT_EQ(other.Start(), ImageServerSession::kPortNotOpened);
  // Moved to an unmapped port the link idles without a port; back on COM3 it serves.
  session_->SetPort(9);
  ASSERT_TRUE(eventually([&] { return !session_->HasPort(); }));
  EXPECT_FALSE(dev_->wake());
  session_->SetPort(3);
  ASSERT_TRUE(eventually([&] { return session_->HasPort(); }));
  ASSERT_TRUE(dev_->wake()) << dev_->error();
}

TEST_F(ImageLink, ArbitraryByteStreamsNeitherBreakTheLinkNorReachPastItsBuffer) {
  Start();
  std::mt19937 rng(4501);
  const uint8_t favourites[] = {0xDA, 0x00, 0x40, 0x3F, 'F', 'P', 'R', 'U', 'A', 'X', 'D', ' ', '0', '1', 'M'};
  plat::clock::set_scale(40.0);  // the tool's 1 s waits for acknowledgements pass quickly
  for (int round = 0; round < 400; ++round) {
    Bytes chunk(1 + rng() % 200);
    for (auto& b : chunk) b = rng() % 3 ? favourites[rng() % sizeof favourites] : uint8_t(rng());
    if (rng() % 50 == 0) chunk.resize(4000, 0x11);
    ASSERT_TRUE(dev_->write_raw(chunk));
    while (dev_->read_byte(1)) {
    }
    if (!session_->Running()) break;  // an X ended it
  }
  // Let the link finish what it was doing (its waits pass quickly still),
  // and abandon a frame left part-way.
  while (dev_->read_byte(300)) {
  }
  plat::clock::set_ticks(plat::clock::ticks() + 4000);
  ASSERT_TRUE(eventually([&] { return session_->State() <= 1; }));
  plat::clock::set_scale(1.0);
  if (!session_->Running()) {
    session_->Stop();
    ASSERT_EQ(session_->Start(), ImageServerSession::kStarted);
  } else if (!session_->HasPort()) {
    session_->SetPort(3);  // an A request for a rate the line refuses dropped it
    ASSERT_TRUE(eventually([&] { return session_->HasPort() && session_->State() == 0; }));
  }
  // Waiting for a request or for a wake byte, the link answers as ever.
  if (session_->State() == 1) {
    auto d = Ask({'D'});
    ASSERT_TRUE(d) << dev_->error();
    EXPECT_EQ(d->payload, Bytes{'d'});
  }
  ASSERT_TRUE(dev_->wake()) << dev_->error();
  auto a = Ask({'C'});
  ASSERT_TRUE(a) << dev_->error();
  EXPECT_EQ(a->payload[0], 'c');
}

TEST(ShortFileName, NamesTakeTheirEightDotThreeForm) {
  const struct {
    const char* name;
    const char* short_name;
  } cases[] = {{"drive1.img", "DRIVE1.IMG"},       {"/a/b/Drive Two.image", "DRIVET~1.IMA"},
               {"C:\\img\\t418x.bin", "T418X.BIN"}, {"averyverylongname.bin", "AVERYV~1.BIN"},
               {"noext", "NOEXT"},                  {"a+b.c", "A_B~1.C"},
               {".hidden", "HIDDEN"},               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(ShortFileName(c.name), c.short_name) << c.name;
}

}  // namespace
