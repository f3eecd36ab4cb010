// The Screen Watcher's screen copy and the Terminal Messenger's addresses,
// datagrams and login lines, as tables: view datagrams to planes (size,
// runs past the last column, fills, save and restore, cursor, lengths that
// promise more than arrived, sizes beyond the planes), arbitrary datagrams,
// address ranges, message bytes, login replies and lines at a fixed time.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "messenger_model.h"
#include "watcher_planes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Applies one datagram as the receiver does; returns the result.
WatcherPlanes::Result feed(WatcherPlanes& p, const Bytes& datagram) {
  WatcherDatagram d = SplitWatcherDatagram(datagram.data(), datagram.size());
  EXPECT_TRUE(d.ok);
  return p.ApplyView(d.view, d.data, d.length);
}

Bytes text_run(int row, int col, uint8_t attr, const std::string& s) {
  Bytes b{2, uint8_t(5 + s.size()), 5, uint8_t(row), uint8_t(col), attr, uint8_t(s.size())};
  for (char c : s) b.push_back(uint8_t(c));
  return b;
}

TEST(WatcherPlanes, ViewsChangeTheCopyAsTheTerminalSaysThem) {
  WatcherPlanes p;
  EXPECT_EQ(p.rows, 10);
  EXPECT_EQ(p.columns, 30);
  // The answer to the start request: 16 x 20, blank; the first size only.
  EXPECT_EQ(feed(p, {2, 3, 4, 16, 20}), WatcherPlanes::Result::applied);
  EXPECT_TRUE(p.firstSize);
  EXPECT_EQ(p.Lines(), std::vector<std::string>(16, std::string(20, ' ')));
  EXPECT_EQ(p.attributes[15][19], 7);
  feed(p, {2, 3, 4, 16, 20});
  EXPECT_FALSE(p.firstSize);

  // A run at column 19 of a 20-column screen keeps two characters.
  feed(p, text_run(1, 19, 0x20, "ABCDE"));
  EXPECT_EQ(p.Lines()[0], std::string(18, ' ') + "AB");
  EXPECT_EQ(p.attributes[0][18], 0x20);
  // A run on a row below the screen, or at column 0, writes nothing.
  feed(p, text_run(17, 1, 7, "X"));
  feed(p, text_run(0, 1, 7, "X"));
  feed(p, text_run(2, 0, 7, "X"));
  EXPECT_EQ(p.Lines()[1], std::string(20, ' '));

  // Fill rows 1-2, columns 18-25 (past the edge) with attribute 0.
  feed(p, {2, 6, 6, 1, 18, 2, 25, 0});
  EXPECT_EQ(p.Lines()[0], std::string(20, ' '));
  EXPECT_EQ(p.attributes[1][17], 0);
  EXPECT_EQ(p.attributes[1][16], 7);
  // An empty rectangle changes nothing.
  feed(p, text_run(3, 1, 7, "KEEP"));
  feed(p, {2, 6, 6, 3, 4, 2, 1, 0});
  EXPECT_EQ(p.Lines()[2].substr(0, 4), "KEEP");

  // Save, change, restore: the screen as it was at the save.
  const auto before = p.Lines();
  feed(p, {2, 1, 7});
  feed(p, text_run(3, 1, 7, "GONE"));
  feed(p, {2, 6, 6, 5, 1, 6, 20, 0});
  EXPECT_NE(p.Lines(), before);
  feed(p, {2, 1, 8});
  EXPECT_EQ(p.Lines(), before);

  // The cursor.
  feed(p, {2, 4, 9, 4, 7, 1});
  EXPECT_EQ(p.cursorRow, 4);
  EXPECT_EQ(p.cursorColumn, 7);
  EXPECT_EQ(p.cursorShape, 1);

  // View 3 closes, an unknown view stops the receiver.
  EXPECT_EQ(feed(p, {2, 1, 3}), WatcherPlanes::Result::close);
  EXPECT_EQ(feed(p, {2, 1, 10}), WatcherPlanes::Result::stop);
  EXPECT_EQ(feed(p, {2, 1, 0}), WatcherPlanes::Result::stop);
}

TEST(WatcherPlanes, SizesBeyondThePlanesAreClampedAndLengthsNeverPassWhatArrived) {
  WatcherPlanes p;
  feed(p, {2, 3, 4, 40, 200});
  EXPECT_EQ(p.rows, 24);
  EXPECT_EQ(p.columns, 132);
  feed(p, text_run(24, 130, 7, "XYZW"));
  EXPECT_EQ(p.Lines()[23].substr(129), "XYZ");
  feed(p, {2, 6, 6, 1, 1, 255, 255, 0});
  EXPECT_EQ(p.attributes[23][131], 0);

  // A run whose count promises ten characters where three arrived.
  WatcherPlanes q;
  feed(q, {2, 3, 4, 2, 20});
  const Bytes short_run = {2, 15, 5, 1, 1, 7, 10, 'a', 'b', 'c'};
  WatcherDatagram d = SplitWatcherDatagram(short_run.data(), short_run.size());
  EXPECT_EQ(d.length, 7u);
  q.ApplyView(d.view, d.data, d.length);
  EXPECT_EQ(q.Lines()[0], "abc" + std::string(17, ' '));
  // A length byte of 0 and a size view with one byte.
  feed(q, {2, 0, 5, 1, 1, 7, 3, 'x', 'y', 'z'});
  EXPECT_EQ(q.Lines()[0].substr(0, 3), "abc");
  feed(q, {2, 2, 4, 5});
  EXPECT_EQ(q.rows, 5);
  EXPECT_EQ(q.columns, 0);
  EXPECT_TRUE(q.Lines()[0].empty());
}

TEST(WatcherDatagrams, OnlyTypeTwoIsAView) {
  const Bytes bad = {1, 3, 4, 16, 20};
  WatcherDatagram d = SplitWatcherDatagram(bad.data(), bad.size());
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.type, 1);
  const Bytes two = {2, 1};
  d = SplitWatcherDatagram(two.data(), two.size());
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.view, 0);  // no view byte: unknown, the receiver stops
  EXPECT_EQ(BuildWatcherRequest(kWatchStart), (std::array<uint8_t, 3>{2, 1, 1}));
  EXPECT_EQ(BuildWatcherRequest(kWatchStop), (std::array<uint8_t, 3>{2, 1, 0}));
  EXPECT_EQ(BuildWatcherRequest(kWatchKeepAlive), (std::array<uint8_t, 3>{2, 1, 2}));
}

TEST(WatcherDatagrams, ArbitraryDatagramsStayInsideThePlanes) {
  std::mt19937 rng(1802);
  WatcherPlanes p;
  for (int round = 0; round < 50000; ++round) {
    const size_t n = rng() % 40;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
    for (size_t i = 0; i < n; ++i) buf[i] = uint8_t(rng());
    if (n > 0) buf[0] = 2;
    if (n > 2 && round % 2) buf[2] = uint8_t(4 + rng() % 6);
    WatcherDatagram d = SplitWatcherDatagram(buf.get(), n);
    if (d.ok) p.ApplyView(d.view, d.data, d.length);
    ASSERT_LE(p.rows, kWatcherMaxRows);
    ASSERT_LE(p.columns, kWatcherMaxColumns);
  }
}

TEST(MessengerAddresses, DottedTextsAndRanges) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"10.88.0.11", true, 0x0A58000B}, {"0.0.0.0", true, 0}, {"255.255.255.255", false, 0},
      {"abc", false, 0},                {"10.0.0.256", false, 0}, {"", false, 0},
      {"10.0.0.1 ", false, 0},          {"1.2.3.4.5", false, 0},
  };
  for (const Case& c : cases) {
    auto a = ParseDottedAddress(c.text);
    EXPECT_EQ(bool(a), c.ok) << c.text;
    if (a) {
      EXPECT_EQ(*a, c.value) << c.text;
    }
  }
  // The watcher wants three dots: "10.1" is a valid address to the reader.
  EXPECT_TRUE(ParseDottedAddress("10.1"));
  EXPECT_FALSE(ParseWatcherAddress("10.1"));
  EXPECT_TRUE(ParseWatcherAddress("10.88.0.11"));

  auto r = AddressRange(*ParseDottedAddress("10.0.0.250"), *ParseDottedAddress("10.0.1.2"));
  std::vector<std::string> texts;
  for (uint32_t a : r) texts.push_back(DottedAddress(a));
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.250", "10.0.0.251", "10.0.0.252", "10.0.0.253", "10.0.0.254",
                                             "10.0.0.255", "10.0.1.0", "10.0.1.1", "10.0.1.2"}));
  EXPECT_TRUE(AddressRange(5, 4).empty());
  EXPECT_EQ(AddressRange(0xFFFFFFFE, 0xFFFFFFFF).size(), 2u);
}

TEST(MessengerDatagrams, MessagesAndLoginRequests) {
  EXPECT_EQ(BuildTermMessage(1, "HELLO"), (Bytes{1, 5, 'H', 'E', 'L', 'L', 'O'}));
  EXPECT_EQ(BuildTermMessage(5, "LOGIN"), (Bytes{5, 5, 'L', 'O', 'G', 'I', 'N'}));
  EXPECT_EQ(MessageBytes(u"two\nlines"), "two\r\nlines");
  EXPECT_EQ(MessageBytes(u"cr\r\nlf"), "cr\r\nlf");
  EXPECT_EQ(MessageBytes(u"caf\u00e9"), "caf\xe9");
  EXPECT_FALSE(MessageBytes(u"\u20ac5"));
  EXPECT_EQ(MessageBytes(std::u16string(78, u'x'))->size(), 78u);
  EXPECT_FALSE(MessageBytes(std::u16string(79, u'x')));
  EXPECT_FALSE(MessageBytes(std::u16string(77, u'x') + u"\n"));  // the break is two bytes
}

TEST(MessengerLogin, RepliesAndLinesAtAFixedTimeAndZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const Bytes reply = {1, 'A', '1', '2', '3', '4', '5'};
  auto id = ParseLoginReply(reply.data(), reply.size());
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "A12345");
  // 14:03:09 on 7 March 2006, UTC.
  EXPECT_EQ(FormatLoginLine(1141740189, 0x0A000007, *id), "14:03:09:03-07-06,10.0.0.7,A12345\n");
  // A reply cannot add lines of its own.
  const Bytes forged = {1, 'W', '1', '\r', '\n', '0', '0', ':', '0', '0'};
  EXPECT_EQ(*ParseLoginReply(forged.data(), forged.size()), "W1");
  const Bytes empty = {1};
  EXPECT_EQ(*ParseLoginReply(empty.data(), empty.size()), "");
  const Bytes other = {2, 'X'};
  EXPECT_FALSE(ParseLoginReply(other.data(), other.size()));
  EXPECT_FALSE(ParseLoginReply(other.data(), 0));
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// A login line is added after the file's lines: a last line without its
// end is ended first (as the file ends its lines), never glued to the new
// record.
TEST(MessengerLogin, LinesAreAddedAfterTheFilesOwnLines) {
  const std::string rec = "14:03:09:03-07-06,10.0.0.7,A12345\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", rec},
      {"a\n", "a\n" + rec},
      {"a", "a\n" + rec},
      {"a\r\nb", "a\r\nb\r\n14:03:09:03-07-06,10.0.0.7,A12345\r\n"},
      {"a\r", "a\r\r\n" + rec},  // a CR at the end stays the line's own
      {"\n\n", "\n\n" + rec},
  };
  for (const auto& [file, after] : cases) EXPECT_EQ(AppendLoginLine(file, rec), after) << file;
}

TEST(MessengerLogin, PingNoticesCarryADottedAddressOnly) {
  EXPECT_EQ(ParseCopyDataAddress("10.88.0.11"), 0x0A58000Bu);
  for (const char* bad : {"", "10.88.0.11\n", "10.88.0.1111111", "10.88.0.11x", "host", "10.1", "255.255.255.255"})
    EXPECT_FALSE(ParseCopyDataAddress(bad)) << bad;
}

}  // namespace
