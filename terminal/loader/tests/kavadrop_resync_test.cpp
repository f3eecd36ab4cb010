// The load client keeping its place in what a server sends, against
// otapeer (the scripted management server written from the protocol alone)
// on loopback:
//
//   a block the terminal refuses (another block number or opcode, a packet
//   longer than 516 bytes), which the server sends again as the protocol's
//   server does after anything but the awaited ACK: the file arrives whole,
//   byte for byte, and the session goes on to its end; a block that can
//   never be taken (more than announced) is refused every time until the
//   server gives up;
//   bytes that are no request between requests (a frame's start, then a
//   pause or a request in the same piece; a length of 0; a code that is no
//   request; data that does not fit the code): dropped, and every request
//   answered as itself;
//   the two scenarios of tools/otapeer/scenarios that show both.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <map>

#include "kavadrop_fixture.h"

namespace {

using namespace loadertest;
using loader::KavadropClient;

TEST_F(KavadropTest, RefusedBlockArrivesWholeFromItsCopySentAgain) {
  struct Case {
    const char* name;
    size_t size;
    std::string serve;  // otapeer's serve step after the name and the file
  };
  const Case cases[] = {
      {"another block number", 1500, "wrong-block=2 code=4 resend"},
      {"another block number in the last, empty block", 1024, "wrong-block=3 code=4 resend"},
      {"an opcode that is no transfer's", 700, "bad-opcode=1 code=4 resend"},
      {"a first block 88 bytes longer than a block", 1500, "oversize=1 code=4 resend"},
      {"the bad copy cut after its opcode", 1300, "bad-opcode=2 code=4 resend pieces=2"},
      {"a program, block 100 of 137 in pieces", 70000,
       "kind=2 wrong-block=100 code=4 resend pieces=100,300 gap=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = {};
    const std::string content = file_of(c.size, int(c.size));
    zeltest::write_text(root_ / "peer" / "file", content);
    auto p = peer("accept\nrequest 7 \"010203040524\" 00\nexpect 03 02 07 00\nserve got.cf file " + c.serve +
                  "\nrequest 18\nexpect 03 02 12 01\nend\n");
    KavadropClient client(context());
    client.ReadFileLists();
    EXPECT_EQ(client.KavadropSessionRun(inet(peer_)), 0) << rec_.text(4);
    EXPECT_EQ(p->finish(), 0) << p->output();

    ASSERT_TRUE(fs::exists(flash("got.cf"))) << rec_.text(4);
    EXPECT_TRUE(zeltest::read_text(flash("got.cf")) == content) << "the file byte for byte";
    ASSERT_EQ(client.table().size(), 1u);
    EXPECT_EQ(client.table()[0].name, "got.cf");
    EXPECT_EQ(client.table()[0].stamp, "010203040524");
    EXPECT_TRUE(client.downloaded());
    EXPECT_FALSE(fs::exists(flash("tmpfile")));
    EXPECT_EQ(rec_.text().find("Invalid download"), std::string::npos) << rec_.text();
    std::error_code ec;
    fs::remove(flash("got.cf"), ec);
  }
}

TEST_F(KavadropTest, BlockThatNeverFitsIsRefusedUntilTheServerGivesUp) {
  // 1000 bytes announced as 600: the second block carries 488 where 88
  // are left, in every copy. The terminal refuses each of the server's
  // ten sends with ERROR 3 (otapeer checks all ten), the server ends the
  // session, and nothing of the file stays.
  zeltest::write_text(root_ / "peer" / "file", file_of(1000));
  auto p = peer("accept\nserve more.cf file size=600 refuse=2 code=3 resend\n");
  KavadropClient client(context());
  client.ReadFileLists();
  EXPECT_EQ(client.KavadropSessionRun(inet(peer_)), 0) << "the server closed the connection";
  EXPECT_EQ(p->finish(), 0) << p->output();
  EXPECT_FALSE(fs::exists(flash("more.cf")));
  EXPECT_FALSE(fs::exists(flash("tmpfile")));
  EXPECT_FALSE(client.downloaded());
  EXPECT_TRUE(client.table().empty());
  EXPECT_NE(rec_.text().find("Invalid download\npacket, aborting.\n"), std::string::npos) << rec_.text();
}

TEST_F(KavadropTest, StrayBytesBetweenRequestsShiftNoAnswer) {
  struct Case {
    const char* name;
    std::string stray;    // bytes that are no request
    bool pause;           // a second between them and the request, else one piece
    std::string request;  // the request's bytes
    std::string answer;   // what the server must get
  };
  const std::string mode = "03 01 13", mode_answer = "03 02 13 01";
  const std::string check = "03 0C 08 \"nothere.cf\" 00", check_answer = "03 10 08 \"000000000000\" 00 \"0\" 00";
  const Case cases[] = {
      {"a frame's start and length, a second before", "03 01", true, mode, mode_answer},
      {"a frame's start and length in the same piece", "03 01", false, mode, mode_answer},
      {"a frame's start alone", "03", true, check, check_answer},
      {"a frame's start alone in the same piece", "03", false, check, check_answer},
      {"a frame's start before a message of two bytes", "03 01", true, "03 03 10 84 03", "03 02 10 00"},
      {"a length of 0", "03 00", false, mode, mode_answer},
      {"a code that is no request", "03 01 63", false, mode, mode_answer},
      {"a code that is no request, cut short", "03 05 63", false, mode, mode_answer},
      {"a MacRequest with data", "03 02 03 41", false, mode, mode_answer},
      {"a length that the code cannot have", "03 05", false, check, check_answer},
      {"a file check without its NUL", "03 04 08 \"abc\"", false, mode, mode_answer},
      {"a longer frame that never comes whole", "03 20 08 \"a\"", true, mode, mode_answer},
      {"the same in the request's piece", "03 20 08 \"a\"", false, mode, mode_answer},
      {"loose bytes ending with a frame's start", "41 42 03", false, check, check_answer},
  };
  std::string scenario = "accept\nrequest 3\nexpect 03 07 03 {mac}\n";
  for (const Case& c : cases) {
    scenario += "# " + std::string(c.name) + "\n";
    if (c.pause) scenario += "send " + c.stray + "\npause 1000\nsend " + c.request + "\n";
    else scenario += "send " + c.stray + " " + c.request + "\n";
    scenario += "expect " + c.answer + "\n";
  }
  scenario += "quiet 300\nend\n";
  auto p = peer(scenario);
  KavadropClient client(context());
  client.ReadFileLists();
  EXPECT_EQ(client.KavadropSessionRun(inet(peer_)), 0) << rec_.text(4);
  EXPECT_EQ(p->finish(), 0) << p->output();
}

TEST_F(KavadropTest, ResyncScenariosHold) {
  // The scenarios as the demonstration plays them, with the files they
  // serve written beside them.
  const std::map<std::string, size_t> sizes = {{"b512.cf", 512}, {"b1024.cf", 1024}, {"big.dat", 70000}};
  for (auto& [name, size] : sizes) zeltest::write_text(root_ / "peer" / name, file_of(size, int(size % 251)));
  for (const char* scenario : {"refused-block.ota", "stray-bytes.ota"}) {
    SCOPED_TRACE(scenario);
    rec_ = {};
    auto p = peer(zeltest::read_text(fs::path(env("ZEL_SOURCE_DIR")) / "tools/otapeer/scenarios" / scenario));
    KavadropClient client(context());
    client.ReadFileLists();
    EXPECT_EQ(client.KavadropSessionRun(inet(peer_)), 0) << rec_.text(4);
    EXPECT_EQ(p->finish(), 0) << p->output();
    if (std::string(scenario) == "refused-block.ota") {
      for (auto& [name, size] : sizes) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(zeltest::read_text(flash(name)) == file_of(size, int(size % 251)));
      }
      EXPECT_EQ(client.table().size(), 3u);
    }
    EXPECT_FALSE(fs::exists(flash("tmpfile")));
  }
}

}  // namespace
