// The ping tool's echo: the 45-byte request and its checksum, which packets
// count as the reply (a table of near misses), arbitrary packets given to
// the matcher, and PingHost against 127.0.0.1, where a raw socket sees its
// own requests before the kernel's replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "echo_request.h"
#include "ping_worker.h"
#include "platform/clock.h"

namespace {

// The standard Internet checksum over 16-bit big-endian words (RFC 1071),
// written apart from ours: the sum of a message with its checksum in place
// is 0xFFFF.
uint16_t rfc1071_sum(const uint8_t* d, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i += 2) sum += uint32_t(d[i]) << 8 | (i + 1 < n ? d[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(sum);
}

TEST(EchoRequest, LayoutMatchesTheTableAndTheChecksumVerifies) {
  for (auto [id, seq, tick] : {std::tuple<uint16_t, uint16_t, uint32_t>{1, 1, 0}, {0x1234, 0xBEEF, 0xDEADBEEF},
                               {0xFFFF, 0, 0xFFFFFFFF}, {7, 300, 123456}}) {
    EchoRequest r = BuildEchoRequest(id, seq, tick);
    ASSERT_EQ(r.size(), 45u);
    EXPECT_EQ(r[0], 8);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[4] | r[5] << 8, id);
    EXPECT_EQ(r[6] | r[7] << 8, seq);
    EXPECT_EQ(r[8], 0);
    EXPECT_EQ(uint32_t(r[9]) | uint32_t(r[10]) << 8 | uint32_t(r[11]) << 16 | uint32_t(r[12]) << 24, tick);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(r[size_t(13 + k)], 0x20 + k);
    EXPECT_EQ(rfc1071_sum(r.data(), r.size()), 0xFFFF) << "id " << id;
  }
}

TEST(EchoRequest, ChecksumOfKnownBytes) {
  // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2 (big-endian);
  // in memory order the same bytes give the byte-swapped complement.
  const uint8_t bytes[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  const uint16_t c = EchoChecksum(bytes, sizeof bytes);
  EXPECT_EQ(uint16_t(~c), 0xF2DD);
  const uint8_t odd[] = {0x01};
  EXPECT_EQ(EchoChecksum(odd, 1), uint16_t(~0x0001));
}

// A reply as a raw socket gives it: an IP header of `ihl` words, then the
// ICMP message.
std::vector<uint8_t> raw_reply(int ihl, uint8_t type, uint8_t code, uint16_t id, uint16_t seq, uint8_t ttl = 64,
                               size_t icmp_size = 45) {
  std::vector<uint8_t> p(size_t(ihl) * 4 + icmp_size, 0);
  p[0] = uint8_t(0x40 | ihl);
  p[8] = ttl;
  p[9] = 1;
  EchoRequest body = BuildEchoRequest(id, seq, 0x01020304);
  std::memcpy(p.data() + ihl * 4, body.data(), std::min(icmp_size, body.size()));
  if (icmp_size >= 2) {
    p[size_t(ihl) * 4] = type;
    p[size_t(ihl) * 4 + 1] = code;
  }
  return p;
}

TEST(EchoReply, OnlyTheMatchingEchoReplyFromThePingedAddressCounts) {
  const uint32_t target = inet_addr("10.88.0.11"), other = inet_addr("10.88.0.12");
  const uint8_t id[2] = {0x34, 0x12};
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    uint32_t from;
    bool counts;
  } cases[] = {
      {"the reply", raw_reply(5, 0, 0, 0x1234, 9), target, true},
      {"the reply behind IP options", raw_reply(7, 0, 0, 0x1234, 9), target, true},
      {"our own request (loopback)", raw_reply(5, 8, 0, 0x1234, 9), target, false},
      {"another pinger's identifier", raw_reply(5, 0, 0, 0x1235, 9), target, false},
      {"an earlier sequence", raw_reply(5, 0, 0, 0x1234, 8), target, false},
      {"host unreachable", raw_reply(5, 3, 1, 0x1234, 9), target, false},
      {"a code other than 0", raw_reply(5, 0, 1, 0x1234, 9), target, false},
      {"from another address", raw_reply(5, 0, 0, 0x1234, 9), other, false},
      {"cut before the tick", raw_reply(5, 0, 0, 0x1234, 9, 64, 12), target, false},
      {"only an IP header", raw_reply(5, 0, 0, 0x1234, 9, 64, 0), target, false},
  };
  for (const Case& c : cases) {
    auto r = MatchEchoReply(c.packet.data(), c.packet.size(), true, c.from, target, id, 9);
    EXPECT_EQ(bool(r), c.counts) << c.what;
    if (r) {
      EXPECT_EQ(r->ttl, 64);
      EXPECT_EQ(r->tick, 0x01020304u);
    }
  }
  // A header length below five words, or not IPv4, is no packet.
  auto bad = raw_reply(5, 0, 0, 0x1234, 9);
  bad[0] = 0x44;
  EXPECT_FALSE(MatchEchoReply(bad.data(), bad.size(), true, target, target, id, 9));
  bad[0] = 0x65;
  EXPECT_FALSE(MatchEchoReply(bad.data(), bad.size(), true, target, target, id, 9));
  // A datagram socket's reply has no IP header and no TTL.
  auto dgram = raw_reply(5, 0, 0, 0x1234, 9);
  auto r = MatchEchoReply(dgram.data() + 20, dgram.size() - 20, false, target, target, id, 9);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ttl, -1);
}

TEST(EchoReply, ArbitraryPacketsNeverReadPastTheirEnd) {
  std::mt19937 rng(4711);
  const uint8_t id[2] = {1, 0};
  for (int round = 0; round < 20000; ++round) {
    const size_t n = rng() % 80;
    std::vector<uint8_t> p(n);
    for (auto& b : p) b = uint8_t(rng());
    if (n > 0 && round % 2) p[0] = uint8_t(0x40 | (rng() % 16));
    // An exact-size heap copy lets the sanitizer see any read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(exact.get(), p.data(), n);
    (void)MatchEchoReply(exact.get(), n, true, 1, 1, id, 1);
    (void)MatchEchoReply(exact.get(), n, false, 1, 1, id, 1);
  }
}

class PingLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("echomar-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    char here[4096];
    if (::getcwd(here, sizeof here)) cwd_ = here;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    plat::clock::set_scale(10);
  }
  void TearDown() override {
    plat::clock::set_scale(1);
    if (!cwd_.empty()) (void)::chdir(cwd_.c_str());
    std::filesystem::remove_all(dir_);
  }
  static std::string read(const char* name) {
    std::ifstream in(name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
  std::string cwd_;
};

TEST_F(PingLoopback, FourRepliesLogTheHostOnceAndNoticeIt) {
  std::vector<std::pair<int, std::string>> lines;
  std::vector<std::string> notices;
  std::vector<bool> done;
  CPingWorker worker({[&](int icon, const std::string& t) { lines.emplace_back(icon, t); },
                      [&](bool found) { done.push_back(found); },
                      [&](const std::string& h) { notices.push_back(h); }, {}});
  worker.PingHost(4, "127.0.0.1");
  if (!lines.empty() && lines[0].second.rfind("socket() - WSAError: ", 0) == 0)
    GTEST_SKIP() << "no ICMP socket here: " << lines[0].second;
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], std::make_pair(1, std::string("Pinging 127.0.0.1 [127.0.0.1] with 32 bytes of data:")));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(lines[size_t(i)].first, 2);
    EXPECT_EQ(lines[size_t(i)].second.rfind("Reply[" + std::to_string(i) + "] from: 127.0.0.1: bytes=32 time=", 0), 0u)
        << lines[size_t(i)].second;
    EXPECT_NE(lines[size_t(i)].second.find(" TTL=64"), std::string::npos) << lines[size_t(i)].second;
  }
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(notices, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(read("echomar.log"), "127.0.0.1\n");
  EXPECT_TRUE(std::filesystem::exists("succ.txt"));
  // The same host again: pinged, but logged and noticed once.
  worker.PingHost(4, "127.0.0.1");
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(read("echomar.log"), "127.0.0.1\n");
}

TEST_F(PingLoopback, AHostThatDoesNotResolveGetsNoRequests) {
  std::vector<std::string> lines;
  std::vector<bool> done;
  CPingWorker worker(
      {[&](int, const std::string& t) { lines.push_back(t); }, [&](bool f) { done.push_back(f); }, {}, {}});
  worker.PingHost(4, "no-such-host.invalid");
  if (!lines.empty() && lines[0].rfind("socket()", 0) == 0) GTEST_SKIP() << lines[0];
  EXPECT_EQ(lines, std::vector<std::string>{"Host not found: no-such-host.invalid"});
  EXPECT_EQ(done, std::vector<bool>{false});
  EXPECT_FALSE(std::filesystem::exists("echomar.log"));
}

}  // namespace
