// The over-the-air load client against otapeer, the scripted management
// server written from the protocol alone, on loopback: which discovery
// replies are taken and what they store; every request and the answer
// bytes the server gets; files served whole, in pieces and with faults,
// and what lands where; the file lists; names that would leave the
// terminal's folders; and the codec's server-check datagrams against the
// peer.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <cstddef>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include "kavadrop.h"
#include "platform/files.h"
#include "kavadrop_fixture.h"

namespace {

using namespace loadertest;
using loader::KavadropClient;

// ---------------------------------------------------------------- discovery

TEST_F(KavadropTest, DiscoveryRepliesTakenOrDropped) {
  // One discovery run: what the peer sends back, and what the client must return, store and show.
  // `found` tells whether a reply was taken, not whether it was good news: statuses 2 and 7 are
  // found as well.
  struct Case {
    const char* name;
    std::string replies;  // otapeer steps after the request
    bool found;
    std::map<std::string, std::string> velmar;  // besides the server address
    const char* text;                           // the load's texts at level 1
  };
  const std::string settings = "ip=10.9.0.7 mask=255.255.255.0 gateway=10.9.0.1 dns=10.9.0.53";
  // The names under which the four addresses of a status 1 reply are stored. Expected just for the
  // case that carries the settings whole and with their marker; a reply that is cut short or
  // marked 07 must store none of them.
  const std::map<std::string, std::string> stored = {
      {"IPADDR", "10.9.0.7"}, {"IPMASK", "255.255.255.0"}, {"ROUTE", "10.9.0.1"}, {"DNS", "10.9.0.53"}};
  const char* searched = "Searching...\n";
  // The cut reply promises 0x11 = 17 bytes after its 03 marker, the status and four addresses of 4
  // bytes, but brings 5. It still counts as a server found, with the error text and nothing
  // stored. The case with BREVANNX shows that the byte after the seven letters is not compared,
  // while a change within the letters (BREVANX) drops the datagram.
  const Case cases[] = {
      {"status 0", "reply once status=0\n", true, {}, "Searching...\nKavadrop Packet Received\n"},
      {"status 1 with settings", "reply once status=1 " + settings + "\n", true, stored,
       "Searching...\nKavadrop Packet Received\n"},
      {"status 2", "reply once status=2\n", true, {},
       "Searching...\nKavadrop Packet Received\nInvalid IP Address\nNone Available From\nServer.\n"},
      {"status 7", "reply once status=7\n", true, {},
       "Searching...\nKavadrop Packet Received\nUnspecified Error From\nServer.\n"},
      {"status 1 cut short", "datagram \"BREVANN\" 00 02 {mac} 03 11 01 0A090007\n", true, {},
       "Searching...\nKavadrop Packet Received\nUnspecified Error From\nServer.\n"},
      {"no status marker", "reply once status=1 marker=07 " + settings + "\n", true, {},
       "Searching...\nKavadrop Packet Received\n"},
      {"another MAC, then ours", "reply once status=1 mac=0A0B0C0D0E0F " + settings + "\nreply once status=0\n", true,
       {}, "Searching...\nKavadrop Packet Received\n"},
      {"bad magic", "reply once status=1 magic=\"BREVANX\" " + settings + "\n", false, {},
       "Searching...\nNo Kavadrop Manager\nresponse received\n"},
      {"seven letters without their NUL", "datagram \"BREVANNX\" 02 {mac} 03 01 00\n", true, {},
       "Searching...\nKavadrop Packet Received\n"},
      {"kind 4", "reply once status=0 kind=4\n", false, {}, "Searching...\nNo Kavadrop Manager\nresponse received\n"},
      {"a request", "datagram \"BREVANN\" 00 01 {mac} 00000000 00000000 00000000 00000000\n", false, {},
       "Searching...\nNo Kavadrop Manager\nresponse received\n"},
      {"too short for a MAC", "datagram \"BREVANN\" 00 02 02005E\n", false, {},
       "Searching...\nNo Kavadrop Manager\nresponse received\n"},
      {"silence", "", false, {}, "Searching...\nNo Kavadrop Manager\nresponse received\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The texts and stored values are compared whole below, so what the case before recorded has
    // to go first.
    rec_ = {};
    // The peer is started before the client sends its request, and checks the address in that
    // request before it plays the case's replies.
    auto p = peer(std::string("discover address=") + kOwn + "\n" + c.replies);
    KavadropClient client(context());
    EXPECT_EQ(client.KavadropDiscover(), c.found);
    EXPECT_EQ(p->finish(), 0) << p->output();
    EXPECT_EQ(rec_.text(), c.text);
    std::map<std::string, std::string> want = c.velmar;
    if (c.found) {
      // The server's address is stored under the empty name with each reply taken, also one that
      // reports an error. For a dropped reply `want` stays empty, so the comparison below also
      // proves that nothing was stored.
      want[""] = peer_;
      EXPECT_EQ(client.server(), inet(peer_));
    }
    EXPECT_EQ(rec_.velmar, want);
    (void)searched;
  }
}

// ---------------------------------------------------------------- session

TEST_F(KavadropTest, EveryRequestGetsItsAnswer) {
  // The terminal's files: its identity (a second line longer than 31
  // characters, a last line without a line end), a listed file, an
  // unlisted one with a known time, files for delete, copy and rename.
  zeltest::write_text(prog_dir() / "corvala.txt",
                      "Brevann\r\n" + std::string(40, 'T') + "\r\nLoopback\r\n5250");
  // The stamp in the list differs from the file's real time, so the answer to request 8 shows
  // which of the two was used. The list holds no size: the "5" in that answer has to come from the
  // file.
  zeltest::write_text(flash("CECfgFiles.txt"), "listed.cf,101112061524\r\n");
  zeltest::write_text(flash("listed.cf"), "12345");
  zeltest::write_text(flash("own.cf"), "abc");
  std::tm t{};
  // 4 March 2023, 05:06:07 local time, as tm counts years from 1900 and months from 0. The stamp
  // is hour, minute, second, month, day, year, two digits each, so the answer below must read
  // 050607030423. With tm_isdst at -1 mktime works out summer time itself.
  t.tm_year = 123, t.tm_mon = 2, t.tm_mday = 4, t.tm_hour = 5, t.tm_min = 6, t.tm_sec = 7, t.tm_isdst = -1;
  utimbuf times{std::mktime(&t), std::mktime(&t)};
  ASSERT_EQ(::utime(flash("own.cf").c_str(), &times), 0);
  // The same name is put in the flash folder and in the program folder, because one delete request
  // has to remove both.
  zeltest::write_text(flash("del.cf"), "x");
  zeltest::write_text(prog_dir() / "del.cf", "installed");
  // This file goes through a chain: copied to b.cf, b.cf renamed to c.cf, then a rename of c.cf to
  // a UNC name that must leave it where it is.
  zeltest::write_text(flash("a.cf"), "copied");
  // Four levels above the flash folder, which is where the delete request with four "..\" would
  // land if it were followed.
  zeltest::write_text(root_ / "outside.cf", "keep");
  zeltest::write_text(prog_dir() / "old.tmp", "x");
  // Files held in use, which neither a delete nor a rename can move.
  const int64_t until = std::chrono::duration_cast<std::chrono::milliseconds>(
                            (std::chrono::system_clock::now() + std::chrono::minutes(5)).time_since_epoch())
                            .count();
  // held.cf is for the delete and rename requests, which look in the flash folder; held.log is for
  // the del pattern, which works in the program folder.
  zeltest::write_text(flash("held.cf"), "held");
  zeltest::write_text(prog_dir() / "held.log", "held");
  // An empty path means the hold could not be placed. The test stops then, since the answers
  // expected for files in use would mean nothing.
  const fs::path holds[] = {plat::place_hold(flash("held.cf"), until), plat::place_hold(prog_dir() / "held.log", until)};
  for (const fs::path& h : holds) ASSERT_FALSE(h.empty());

  // One step of the session and the exact bytes of its answer. An empty answer is itself a check:
  // the client must stay quiet.
  struct Exchange {
    const char* what;
    std::string request;  // otapeer's request step
    std::string answer;   // the bytes the server must get ("" none)
  };
  const std::string mac = std::string("{mac}");
  // A frame is 03, a length that counts the code and the data, the code, the data. The identity
  // has 0x37 = 55: 1 for the code, 8 for Brevann, 32 for the cut line, 9 for Loopback and 5 for
  // 5250, each with its NUL. Request numbers are decimal here and hex in the answers (18 is 12).
  // The rows run in one session from top to bottom, so their order matters: the rename needs the
  // b.cf that the copy made. A final 00 does not prove that something was done: a delete outside
  // the folders gets it too.
  const Exchange table[] = {
      {"MAC", "request 3", "03 07 03 {mac}"},
      {"version", "request 18", "03 02 12 01"},
      {"IP settings", "request 20", "03 11 14 0A0B0C0D 00000000 00000000 00000000"},
      {"mode", "request 19", "03 02 13 01"},
      {"identity, cut at 31, last line whole", "request 4",
       "03 37 04 \"Brevann\" 00 \"" + std::string(31, 'T') + "\" 00 \"Loopback\" 00 \"5250\" 00"},
      {"clock", "request 7 \"142530061524\" 00", "03 02 07 00"},
      {"listed file: the list's stamp", "request 8 \"listed.cf\" 00", "03 10 08 \"101112061524\" 00 \"5\" 00"},
      {"unlisted file: its own time", "request 8 \"own.cf\" 00", "03 10 08 \"050607030423\" 00 \"3\" 00"},
      {"missing file", "request 8 \"none.cf\" 00", "03 10 08 \"000000000000\" 00 \"0\" 00"},
      {"name leaving the folder", "request 8 \"..\\\\outside.cf\" 00", "03 10 08 \"000000000000\" 00 \"0\" 00"},
      {"drive name", "request 8 \"C:\\\\own.cf\" 00", "03 10 08 \"000000000000\" 00 \"0\" 00"},
      {"delete", "request 11 \"del.cf\" 00", "03 02 0B 00"},
      {"delete outside", "request 11 \"..\\\\..\\\\..\\\\..\\\\outside.cf\" 00", "03 02 0B 00"},
      {"copy", "request 12 \"a.cf\" 00 \"b.cf\" 00", "03 02 0C 00"},
      {"rename", "request 13 \"b.cf\" 00 \"c.cf\" 00", "03 02 0D 00"},
      {"rename to a UNC name", "request 13 \"c.cf\" 00 \"\\\\\\\\host\\\\share\\\\c.cf\" 00", "03 02 0D 00"},
      {"md", "request 14 \"md newdir\" 00", "03 02 0E 00"},
      {"md outside", "request 14 \"md ..\\\\..\\\\..\\\\..\\\\escape\" 00", "03 02 0E 01"},
      {"copy from a drive", "request 14 \"copy c:\\\\x y\" 00", "03 02 0E 01"},
      {"del pattern", "request 14 \"del *.tmp\" 00", "03 02 0E 00"},
      {"delete a file held in use", "request 11 \"held.cf\" 00", "03 02 0B 01"},
      {"rename a file held in use", "request 13 \"held.cf\" 00 \"moved.cf\" 00", "03 02 0D 01"},
      {"rename a file that is not there", "request 13 \"none.cf\" 00 \"d.cf\" 00", "03 02 0D 00"},
      {"del pattern matching a file held in use", "request 14 \"del held.*\" 00", "03 02 0E 01"},
      {"del at the root", "request 14 \"del \\\\*.cf\" 00", "03 02 0E 01"},
      {"other command", "request 14 \"format c:\" 00", "03 02 0E 00"},
      {"free space", "request 15", "03 05 0F ?? ?? ?? ??"},
      {"message", "request 16 \"Hello\" 00", "03 02 10 00"},
      {"the server's 900", "request 16 84 03", "03 02 10 00"},
      {"upload: no answer", "request 17", ""},
      {"unknown code: no answer", "request 99", ""},
      {"bytes that are no frame", "send 41 42 43", ""},
      {"two frames in one piece", "send 03 01 12 03 01 13", "03 02 12 01 03 02 13 01"},
      {"one frame in pieces", "request 8 pieces=1,1,2,3 \"listed.cf\" 00", "03 10 08 \"101112061524\" 00 \"5\" 00"},
  };
  std::string scenario = "accept\n";
  for (const Exchange& e : table) {
    // The row's name goes into the scenario as a comment line, so that a step can be matched to
    // its row.
    scenario += "# " + std::string(e.what) + "\n" + e.request + "\n";
    // A missing answer can be shown just by waiting a while. Without this step a stray answer
    // would be met by the next row's expect, and the wrong row would be blamed.
    scenario += e.answer.empty() ? "quiet 300\n" : "expect " + e.answer + "\n";
  }
  scenario += "end\n";
  auto p = peer(scenario);
  KavadropClient client(context());
  // The lists must be read before the session, or listed.cf would be answered with its own time
  // instead of the list's stamp.
  client.ReadFileLists();
  EXPECT_EQ(client.KavadropSessionRun(inet(peer_)), 0);
  EXPECT_EQ(p->finish(), 0) << p->output();

  // What the requests did.
  ASSERT_EQ(rec_.clock.size(), 1u);
  // 15 June 2024, 14:25 from the stamp 142530061524. The clock is set without the 30 seconds,
  // while the session stamp checked below keeps the string as it was sent. The factor 1000 is
  // there because the clock is set in milliseconds.
  std::tm want{};
  want.tm_year = 124, want.tm_mon = 5, want.tm_mday = 15, want.tm_hour = 14, want.tm_min = 25, want.tm_isdst = -1;
  EXPECT_EQ(rec_.clock[0], int64_t(std::mktime(&want)) * 1000) << "seconds 0";
  EXPECT_EQ(client.session_stamp(), "142530061524");
  EXPECT_FALSE(fs::exists(flash("del.cf")));
  EXPECT_FALSE(fs::exists(prog_dir() / "del.cf")) << "the installed copy goes too";
  EXPECT_EQ(zeltest::read_text(root_ / "outside.cf"), "keep");
  EXPECT_EQ(zeltest::read_text(flash("a.cf")), "copied");
  // b.cf was renamed, so a file left here would mean that the rename had copied.
  EXPECT_FALSE(fs::exists(flash("b.cf")));
  EXPECT_EQ(zeltest::read_text(flash("c.cf")), "copied");
  EXPECT_TRUE(fs::is_directory(prog_dir() / "newdir"));
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  EXPECT_FALSE(fs::exists(prog_dir() / "old.tmp"));
  EXPECT_EQ(zeltest::read_text(flash("held.cf")), "held");
  EXPECT_FALSE(fs::exists(flash("moved.cf")));
  EXPECT_EQ(zeltest::read_text(prog_dir() / "held.log"), "held");
  // Released only after the checks on the held files, so that these saw them in the state the
  // requests met.
  for (const fs::path& h : holds) plat::release_hold(h);
  // Copies and renames on request are no downloads; this flag is for files that the server served.
  EXPECT_FALSE(client.downloaded());
  const std::string shown = rec_.text(0);
  EXPECT_NE(shown.find("Hello"), std::string::npos) << shown;
  // The two data bytes 84 03 are a number with its low byte first: 0x0384 = 900.
  EXPECT_NE(shown.find("Server message 900\n"), std::string::npos) << shown;
  EXPECT_NE(rec_.text(1).find("Checking listed.cf...\n"), std::string::npos);
  // An unknown request gets no answer but leaves a trace at level 4, with its code in hex: 99 is
  // 63.
  EXPECT_NE(rec_.text(4).find("Request=63\n"), std::string::npos);
}

TEST_F(KavadropTest, SessionEndsAndFailures) {
  // One way for a session to end. The result is 0 when the server closes after its last exchange,
  // and 10 when no connection comes about or the data stop coming.
  struct Case {
    const char* name;
    std::string scenario;
    bool listen;  // nothing listens: the connection is refused
    int result;
    const char* text;  // in the texts at level 1
  };
  // In the silent case the peer accepts and then holds the connection open, so it is the client's
  // own timeout that has to end the session.
  const Case cases[] = {
      {"the server closes", "accept\nrequest 18\nexpect 03 02 12 01\nclose\n", true, 0, "Connecting to \n"},
      {"the server stays silent", "accept\npause 2500\n", true, 10, "Timeout waiting\nfor data. Aborting\n"},
      {"nobody listens", "", false, 10, "Unable to connect\nConnection refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = {};
    // Stays null when nothing is to listen; the checks on the peer are then skipped.
    std::unique_ptr<OtaPeer> p;
    if (c.listen) p = peer(c.scenario);
    KavadropClient client(context());
    EXPECT_EQ(client.KavadropSessionRun(inet(peer_)), c.result);
    if (p) {
      EXPECT_EQ(p->finish(), 0) << p->output();
    }
    EXPECT_NE(rec_.text().find(c.text), std::string::npos) << rec_.text();
  }
}

TEST_F(KavadropTest, ArbitraryServerBytesAreSafe) {
  // Streams of random frames (any code, any data, a length byte that may
  // promise more than comes) and loose bytes from a listener of this test,
  // which then closes its side: the session ends by itself, answers stay
  // frames, and no name reaches outside the terminal's folders. Run under
  // the sanitizers in the asan build.
  zeltest::write_text(root_ / "outside.txt", "keep");
  zeltest::write_text(flash("listed.cf"), "12345");
  // The test listens itself instead of using otapeer, since random bytes are no scenario. The
  // socket listens before the first client starts, so a connect succeeds even if the round's
  // thread has not reached its accept yet.
  const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(ls, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(tcp_port_));
  a.sin_addr.s_addr = inet(peer_);
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(ls, 4), 0);

  // The fixed seed gives the same streams in each run, so a round number from a failure is enough
  // to get its bytes again.
  std::mt19937 rng(20261215);
  // A number from 0 to n - 1. n must not be 0, as the remainder would then be undefined.
  auto below = [&](unsigned n) { return unsigned(rng() % n); };
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    kavadrop::Bytes stream;
    const unsigned frames = 1 + below(6);
    for (unsigned f = 0; f < frames; ++f) {
      // About one item in eight is up to 19 bytes without any frame around them, which the client
      // has to get past to find the next frame.
      if (below(8) == 0) {  // loose bytes
        for (unsigned i = below(20); i > 0; --i) stream.push_back(uint8_t(rng()));
        continue;
      }
      // A quarter of the codes are any byte; the others lie in 3 to 20, the range of the requests
      // that the session test exchanges, so most frames reach a real handler.
      const uint8_t code = below(4) == 0 ? uint8_t(rng()) : uint8_t(3 + below(18));
      // 1 to 255 for a third of the frames, otherwise 1 to 40, so it fits the length byte. It
      // counts the code as well, which is why the data loop below starts at 1.
      const unsigned len = 1 + below(below(3) == 0 ? 255 : 40);
      stream.push_back(3);
      stream.push_back(uint8_t(len));
      stream.push_back(code);
      for (unsigned i = 1; i < len; ++i) {
        // Mostly name-like bytes, so that names and commands are tried.
        static constexpr char kAlphabet[] = "ab.\\/:*?\"0123456789 delmdcopy..";
        // The - 1 leaves out the NUL at the end of the literal.
        stream.push_back(below(3) == 0 ? uint8_t(rng()) : uint8_t(kAlphabet[below(sizeof kAlphabet - 1)]));
      }
      // Takes off at most len - 1 bytes, so the 03, the length and the code remain. If another
      // frame follows, its first bytes fill the gap and are read as data of this one.
      if (below(10) == 0) stream.resize(stream.size() - below(unsigned(len)));  // cut short
    }
    // Serves one connection. The waits have a limit, so that the thread ends and the join below
    // returns even if the client never connects.
    std::thread server([&] {
      pollfd p{ls, POLLIN, 0};
      if (::poll(&p, 1, zeltest::patience_ms()) <= 0) return;
      const int c = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ::send(c, stream.data(), stream.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      // The answers are read until the client closes. Closing a TCP socket with unread data resets
      // the connection, which could break the client's session in the middle.
      uint8_t buf[1024];
      pollfd q{c, POLLIN, 0};
      while (::poll(&q, 1, zeltest::patience_ms()) > 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    });
    rec_ = {};
    KavadropClient client(context());
    client.ReadFileLists();
    const int result = client.KavadropSessionRun(inet(peer_));
    EXPECT_TRUE(result == 0 || result == 10) << result;
    // The thread uses this round's stream by reference, so it must have ended before the stream
    // goes out of scope.
    server.join();
  }
  ::close(ls);
  EXPECT_EQ(zeltest::read_text(root_ / "outside.txt"), "keep");
  EXPECT_FALSE(fs::exists(flash("tmpfile")));
}

// ---------------------------------------------------------------- transfers

TEST_F(KavadropTest, FilesArriveWholeOrNotAtAll) {
  // What follows the transfer: the session goes on, or the terminal gives
  // the connection up, or the server closed it.
  const std::string goes_on = "request 18\nexpect 03 02 12 01\nend\n", gives_up = "closed\n", closed = "";
  // One served file. `then` both continues the scenario and selects the expected result and the
  // clock's speed.
  struct Case {
    const char* name;
    size_t size;
    std::string serve;  // the name and options of otapeer's serve step
    std::string then;
    bool installed;
    const char* at = nullptr;  // where the file lands (default: the flash folder)
  };
  // Blocks hold 512 bytes and a shorter one ends the file, so 512 bytes need a second, empty
  // block. In more.cf 600 bytes are announced: block 1 fits, block 2 would make 512 + 488 = 1000
  // and is refused. In less.cf the short block 2 ends at 1000 of 1100, gets no acknowledgement,
  // and the client waits for the rest until it gives up.
  const Case cases[] = {
      {"empty file: one empty block", 0, "empty.cf file", goes_on, true},
      {"512 bytes: a full block and an empty one", 512, "b512.cf file", goes_on, true},
      {"1024 bytes", 1024, "b1024.cf file", goes_on, true},
      {"70000 bytes, each packet in three pieces", 70000, "big.exe file kind=2 pieces=100,300 gap=2", goes_on, true},
      {"packets a byte at a time", 600, "bytes.cf file pieces=1,1,1,1,1,1,1", goes_on, true},
      {"wrong block number", 1500, "wrong.cf file wrong-block=2 code=4", goes_on, false},
      {"wrong opcode", 700, "opcode.cf file bad-opcode=1 code=4", goes_on, false},
      {"ERROR 1", 10, "gone.cf file error=1", goes_on, false},
      {"ERROR 0", 10, "locked.cf file error=0", goes_on, false},
      {"more data than announced", 1000, "more.cf file size=600 refuse=2 code=3", goes_on, false},
      {"less data than announced", 1000, "less.cf file size=1100 no-ack=2", gives_up, false},
      {"closed in the middle", 1500, "cut.cf file close-after=1", closed, false},
      {"a name leaving the folder", 800, "\"..\\\\evil.cf\" file refused=2", goes_on, false},
      {"the transfer's own file", 100, "tmpfile file refused=2", goes_on, false},
      {"makethin.txt", 19, "makethin.txt file", goes_on, true, "Program Files/Brevann/ZELCE/makethin.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = {};
    const std::string content = file_of(c.size);
    zeltest::write_text(root_ / "peer" / "file", content);
    // The wait for bytes that never come is 30 s of device time: shorter here.
    plat::clock::set_scale(c.then == gives_up ? 50 : 10);
    auto p = peer("accept\nserve " + c.serve + "\n" + c.then);
    KavadropClient client(context());
    client.ReadFileLists();
    // A refused file does not end the session: the peer's next request is still answered and the
    // result is 0. Only the lost or abandoned connection gives 10.
    EXPECT_EQ(client.KavadropSessionRun(inet(peer_)), c.then == goes_on ? 0 : 10);
    EXPECT_EQ(p->finish(), 0) << p->output();

    // The first word of the serve step is the name, which is also the name the table must list.
    std::string name = c.serve.substr(0, c.serve.find(' '));
    const fs::path at = c.at ? root_ / c.at : flash(name);
    EXPECT_EQ(fs::exists(at), c.installed);
    if (c.installed) {
      EXPECT_EQ(zeltest::read_text(at), content);
      // The table gets an entry for a file that was installed, and none for a refused or broken
      // transfer.
      ASSERT_EQ(client.table().size(), 1u);
      EXPECT_EQ(client.table()[0].name, name);
    } else {
      EXPECT_TRUE(client.table().empty());
    }
    EXPECT_EQ(client.downloaded(), c.installed);
    EXPECT_FALSE(fs::exists(flash("tmpfile"))) << "no transfer leaves its file";
    EXPECT_EQ(zeltest::new_files(flash_dir()), "") << "no transfer leaves its file";
    // Where "..\evil.cf" would land, one level above the flash folder.
    EXPECT_FALSE(fs::exists(prog_dir() / "evil.cf"));
    std::error_code ec;
    // With the error code a file that never arrived is no failure here.
    fs::remove(at, ec);
  }
}

// The download's own file is a new file of the platform's writer beside
// the name "tmpfile", never that name: a file someone left under it, or a
// link there, stays as it was through a download that arrives and one
// that is refused half way.
TEST_F(KavadropTest, AFileOrALinkAtTheTransfersOwnNameIsNeverWritten) {
  struct Case {
    const char* what;
    bool link;
  };
  for (const Case& c : {Case{"a file named tmpfile", false}, Case{"a link named tmpfile", true}}) {
    SCOPED_TRACE(c.what);
    // The second pass finds what the first left under this name, and creating the link would fail
    // on it. Removing a link leaves its target alone.
    fs::remove(flash("tmpfile"));
    zeltest::write_text(root_ / "victim.txt", "the victim's own");
    if (c.link) fs::create_symlink(root_ / "victim.txt", flash("tmpfile"));
    else zeltest::write_text(flash("tmpfile"), "left by someone");
    // Three blocks, so the fault in block 2 of the second download comes when part of the file has
    // already been received.
    const std::string content = file_of(1500);
    zeltest::write_text(root_ / "peer" / "file", content);
    plat::clock::set_scale(10);
    auto p = peer("accept\nserve good.cf file\nserve wrong.cf file wrong-block=2 code=4\n"
                  "request 18\nexpect 03 02 12 01\nend\n");
    KavadropClient client(context());
    client.ReadFileLists();
    EXPECT_EQ(client.KavadropSessionRun(inet(peer_)), 0);
    EXPECT_EQ(p->finish(), 0) << p->output();
    EXPECT_TRUE(zeltest::read_text(flash("good.cf")) == content);
    EXPECT_FALSE(fs::exists(flash("wrong.cf")));
    EXPECT_EQ(zeltest::read_text(root_ / "victim.txt"), "the victim's own");
    if (c.link) {
      // is_symlink looks at the link itself, so this fails if a download was renamed over it, even
      // where the victim is untouched.
      EXPECT_TRUE(fs::is_symlink(flash("tmpfile")));
    } else {
      EXPECT_EQ(zeltest::read_text(flash("tmpfile")), "left by someone");
    }
    EXPECT_EQ(zeltest::new_files(flash_dir()), "");
    // The victim's folder is searched too, as a new file made beside the link's target would turn
    // up there.
    EXPECT_EQ(zeltest::new_files(root_), "");
    // Removed so that the next pass has to download it again to succeed.
    fs::remove(flash("good.cf"));
  }
}

TEST_F(KavadropTest, ProgressAndTheInstallerCopy) {
  // A 512-byte installer: two blocks, progress 512/512, the start-up copy,
  // and a run bit for a program.
  const std::string content = file_of(512);
  zeltest::write_text(root_ / "peer" / "kindler.exe", content);
  // The clock request comes first because its stamp is the one that the table entry must carry at
  // the end.
  auto p = peer("accept\nrequest 7 \"080910121124\" 00\nexpect 03 02 07 00\nserve kindler.exe kindler.exe kind=2\nend\n");
  KavadropClient client(context());
  EXPECT_EQ(client.KavadropSessionRun(inet(peer_)), 0);
  EXPECT_EQ(p->finish(), 0) << p->output();
  EXPECT_EQ(zeltest::read_text(flash("kindler.exe")), content);
  EXPECT_EQ(zeltest::read_text(root_ / "Windows/Startup/kindler.exe"), content);
  EXPECT_TRUE((fs::status(flash("kindler.exe")).permissions() & fs::perms::owner_exec) != fs::perms::none);
  // Progress is shown once per block. The second block is empty, so the count stays at 512 and the
  // same text comes twice.
  EXPECT_EQ(rec_.text(), "Connecting to \n" + peer_ + "\nUpdating kindler.exe\n 512/512\r 512/512\r");
  ASSERT_EQ(client.table().size(), 1u);
  EXPECT_EQ(client.table()[0].stamp, "080910121124");
}

// A received program whose run bit cannot be set is kept all the same, and
// the cause is named in the device's log. The load runs in a child of fork
// whose kernel refuses every change of a mode by name (as a file system
// without run bits, or a file of another owner, refuses it).
namespace {
// Puts a filter on the calling process that makes chmod and fchmodat fail with EPERM. A seccomp
// filter cannot be taken off again, so this must run in a child and never in the test process. On
// false errno holds the cause, which the caller reports.
bool refuse_mode_changes_by_name() {
  // The filter loads the system call's number. A match on chmod skips two instructions and one on
  // fchmodat skips one, and both land on the last, which returns EPERM. Any other call falls
  // through to ALLOW, a mode change through a descriptor included. A new instruction in between
  // means new jump counts.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without privileges the kernel accepts a filter only after no_new_privs is set, so the order of
  // the two calls is fixed.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}
}  // namespace

TEST_F(KavadropTest, ARunBitThatCannotBeSetIsLoggedWithItsCause) {
  const std::string content = file_of(700, 3);
  zeltest::write_text(root_ / "peer" / "tool.exe", content);
  // Started before the fork, so the peer belongs to the parent and runs without the filter.
  auto p = peer("accept\nserve tool.exe tool.exe kind=2\nend\n");
  // The log names the transfer's own file, not tool.exe, as the run bit is set before the file
  // gets its final name. The cause is the error that the filter returns.
  const std::string logged = std::string("cannot make ") + kFlash + "\\tmpfile runnable: " + std::strerror(EPERM);

  // Failed checks in the child would not reach the parent's test result, so the child sends its
  // findings as text through this pipe. Empty text means that it found nothing wrong.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(report[0]);
    std::string failed;
    if (!refuse_mode_changes_by_name()) {
      failed = std::string("cannot refuse mode changes: ") + std::strerror(errno);
    } else {
      std::vector<std::string> log;
      // A copy of the context with its own log, so that the lines land in a vector which the child
      // can search.
      loader::KavadropContext c = context();
      c.log = [&](const std::string& line) { log.push_back(line); };
      KavadropClient client(c);
      if (client.KavadropSessionRun(inet(peer_)) != 0) failed += "the session failed\n";
      if (std::find(log.begin(), log.end(), logged) == log.end()) {
        failed += "the log lacks \"" + logged + "\"; it holds:\n";
        for (auto& l : log) failed += l + "\n";
      }
      if (!client.downloaded() || client.failed()) failed += "the program was not taken as received\n";
      if (zeltest::read_text(flash("tool.exe")) != content) failed += "tool.exe did not arrive whole\n";
    }
    (void)!::write(report[1], failed.data(), failed.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string failed;
  char buf[512];
  // Reads until the end of the pipe, which comes only because the parent has closed its own
  // writing end. Reading before waitpid matters too: a child with a long report would block on a
  // full pipe while the parent waited for it.
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) failed.append(buf, size_t(n));
  ::close(report[0]);
  // The child leaves by _exit(0) whatever it found, so another status means that it crashed. _exit
  // also keeps it from running the exit handlers it shares with the parent.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the load's child ended by signal";
  EXPECT_EQ(failed, "");
  EXPECT_EQ(p->finish(), 0) << p->output();
}

// ---------------------------------------------------------------- lists

TEST_F(KavadropTest, FileListsReadAndRewritten) {
  // A configuration list with a long name, a long stamp and an empty line
  // that ends the table (the program list is then not read).
  zeltest::write_text(flash("CECfgFiles.txt"),
                      "tnvt.cf,101010010124\r\n" + std::string(40, 'n') + ",111111010124\r\nvelmar.srv," +
                          std::string(25, '9') + "\r\n\r\nafter.cf,121212010124\r\n");
  zeltest::write_text(flash("CEProgFiles.txt"), "ZELCE5250.exe,131313010124\r\n");
  KavadropClient client(context());
  client.ReadFileLists();
  // Of the lines before the empty one, the name of 40 characters gives no entry at all rather than
  // a shortened one. That leaves tnvt.cf and velmar.srv, in the order of the list.
  ASSERT_EQ(client.table().size(), 2u);
  EXPECT_EQ(client.table()[0].name, "tnvt.cf");
  EXPECT_EQ(client.table()[1].stamp, std::string(19, '9')) << "stamps are cut at 19";

  // A program list alone: read with its flag.
  std::error_code ec;
  fs::remove(flash("CECfgFiles.txt"), ec);
  std::string many;
  // Five more than the table takes; the surplus is dropped without harm to the first 50.
  for (int i = 0; i < 55; ++i) many += "p" + std::to_string(i) + ".dll,010101010124\r\n";
  zeltest::write_text(flash("CEProgFiles.txt"), many);
  client.ReadFileLists();
  ASSERT_EQ(client.table().size(), 50u) << "the table holds 50";
  // The first entry is now a program, so the second reading replaced the old table and did not add
  // to it.
  EXPECT_TRUE(client.table()[0].program);

  // After a download: the listed file gets the session stamp, a new one is
  // added to the configuration list, a name too long for the table is
  // refused; the lists are written with CR LF.
  zeltest::write_text(flash("CECfgFiles.txt"), "tnvt.cf,101010010124\r\n");
  zeltest::write_text(flash("CEProgFiles.txt"), "ZELCE5250.exe,131313010124\r\n");
  zeltest::write_text(root_ / "peer" / "f", "data");
  // 43 characters with its ending, too long for a table entry.
  const std::string long_name = std::string(40, 'L') + ".cf";
  auto p = peer("accept\nrequest 7 \"010203040524\" 00\nexpect 03 02 07 00\nserve tnvt.cf f\nserve new.cf f\nserve " +
                long_name + " f refused=2\nend\n");
  KavadropClient loaded(context());
  loaded.ReadFileLists();
  EXPECT_EQ(loaded.KavadropSessionRun(inet(peer_)), 0);
  EXPECT_EQ(p->finish(), 0) << p->output();
  EXPECT_FALSE(fs::exists(flash(long_name))) << "a name the table cannot list is refused";
  loaded.RewriteFileLists();
  // The entry already listed keeps its place and takes the stamp from request 7; the new file
  // follows it. The program list below keeps its old stamp, since none of its files was served.
  EXPECT_EQ(zeltest::read_text(flash("CECfgFiles.txt")), "tnvt.cf,010203040524\r\nnew.cf,010203040524\r\n");
  EXPECT_EQ(zeltest::read_text(flash("CEProgFiles.txt")), "ZELCE5250.exe,131313010124\r\n");
  EXPECT_NE(rec_.text().find("Not saved: " + long_name), std::string::npos);

  // A list that gets no entry is left as it was.
  zeltest::write_text(flash("CEProgFiles.txt"), "kept as it was\r\n");
  // This client has read no lists and received no file, so its table is empty and there is nothing
  // to write.
  KavadropClient only_cfg(context());
  only_cfg.RewriteFileLists();
  EXPECT_EQ(zeltest::read_text(flash("CEProgFiles.txt")), "kept as it was\r\n");
}

TEST_F(KavadropTest, NetworkNamesStayInTheTerminalsFolders) {
  KavadropClient client(context());
  const std::string prog = "\\Program Files\\Brevann\\ZELCE\\";
  struct Case {
    const char* name;
    const char* resolved;  // null: refused
  };
  // Plain names are taken from the flash folder. A full path is accepted inside the program
  // folder, compared without regard to case but returned as it was sent. The folder itself is
  // refused, since a file name must follow it. Slashes count like backslashes, so "a/../../x" is
  // caught as well as "sub\..\..\x".
  const Case cases[] = {
      {"tnvt.cf", "\\Program Files\\Brevann\\ZELCE\\Install\\tnvt.cf"},
      {"sub\\x.dll", "\\Program Files\\Brevann\\ZELCE\\Install\\sub\\x.dll"},
      {"\\Program Files\\Brevann\\ZELCE\\Install\\a.cf", "\\Program Files\\Brevann\\ZELCE\\Install\\a.cf"},
      {"\\program files\\brevann\\zelce\\a.cf", "\\program files\\brevann\\zelce\\a.cf"},
      {"..\\x", nullptr},
      {"sub\\..\\..\\x", nullptr},
      {"a/../../x", nullptr},
      {"C:\\x", nullptr},
      {"COM1:", nullptr},
      {"\\\\host\\share\\x", nullptr},
      {"//host/share/x", nullptr},
      {"\\Windows\\x.dll", nullptr},
      {"/etc/passwd", nullptr},
      {"\\Program Files\\Brevann\\ZELCE", nullptr},
      {"line\nbreak", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = client.NetworkName(c.name, kFlash);
    EXPECT_EQ(got.has_value(), c.resolved != nullptr);
    if (got && c.resolved) {
      EXPECT_EQ(*got, c.resolved);
    }
  }
  // The characters are harmless, so it is the length alone that gets this name refused.
  EXPECT_FALSE(client.NetworkName(std::string(260, 'x'), kFlash));
  (void)prog;
}

// ---------------------------------------------------------------- server check

TEST_F(KavadropTest, ServerCheckDatagramsAgainstThePeer) {
  // The codec's ServerCheck to the peer's listener; its ServerCheckReply
  // (to the broadcast address, here 127.0.0.1) carries the address it is told.
  for (const char* answer : {"", "10.20.30.40"}) {
    // An empty answer makes the peer reply with its own address, the other one with the address
    // given on its step.
    SCOPED_TRACE(*answer ? answer : "its own");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // This socket takes the port on all addresses while the peer listens on the same port at its
    // own. Linux allows such an overlap only between sockets that set SO_REUSEADDR.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(uint16_t(udp_port_));
    me.sin_addr.s_addr = htonl(INADDR_ANY);
    // Bound before the check is sent, so the reply finds a socket waiting for it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    auto p = peer(*answer ? std::string("check-answer address=") + answer + "\n" : "check-answer\n");
    kavadrop::Bytes check = kavadrop::EncodeServerCheck(kavadrop::kServerCheck, inet("127.0.0.1"));
    sockaddr_in to = me;
    to.sin_addr.s_addr = inet(peer_);
    ASSERT_EQ(::sendto(fd, check.data(), check.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(check.size()));
    pollfd pf{fd, POLLIN, 0};
    std::optional<uint32_t> got;
    // A datagram that does not decode as a reply is passed over and the wait starts again. Five
    // seconds without any datagram end the loop with `got` empty.
    while (!got && ::poll(&pf, 1, 5000) > 0) {
      uint8_t buf[256];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // recv gives -1 on an error. Without the max this would become a huge size; with it the
      // decoder sees an empty datagram.
      auto r = kavadrop::DecodeServerCheck(kavadrop::ByteView(buf, size_t(std::max<ssize_t>(n, 0))),
                                           kavadrop::kServerCheckReply);
      if (r.ok()) got = r.value;
    }
    ::close(fd);
    // Asked before the assertion below, so that the peer's output is shown even when no reply
    // came.
    EXPECT_EQ(p->finish(), 0) << p->output();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, inet(*answer ? answer : peer_));
  }
}

}  // namespace
