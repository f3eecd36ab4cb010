// The loader session engine against the real terminal-side load client on
// loopback: a new terminal filed into its group, the identity file first
// when the emulation changes, configuration and program files byte for
// byte, nothing again when nothing is newer, forced reloads and thin mode;
// scripted terminals that abort, close early or answer with a wrong code;
// and the decisions (group choice, time stamps, emulation, identity file)
// as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "server_fixture.h"

namespace servertest {
namespace {

using sancor::CGroup;
using sancor::CTerminal;
using sancor::SessionEnd;

const std::string kIdentity = "Brevann\r\nDemo\r\nLoopback\r\nSELVO\r\nStartup=1;\r\n";

class LoaderSessionTest : public ServerTest {
 protected:
  // A site: group "Dock" with a 5250 document naming a screen format and a
  // dialog, a server list, an extra file, a catalogue naming the program
  // files (one by wildcard).
  // The desktop's settings last changed a minute ago. Without a stored
  // LastUpdate the first session stores "now less 2 s", and a terminal
  // whose session began more than 2 s before the server reached its
  // identity file (a busy machine) gets that file again next time.
  void SettingsChangedAMinuteAgo() {
    plat::reg::set_dword(plat::HKEY_CURRENT_USER, sancor::kOperationsKey, "LastUpdate",
                         uint32_t(plat::clock::wall_ms() / 1000 - 60));
  }
  void Site() {
    Home("dock.cf", "# dock\r\nemul=5250;\r\ntsf=scr1;\r\ndialog=login;\r\nhost=10.0.0.9;\r\n");
    Home("scr1.tsf", std::string(700, 'T'));
    Home("scr1.fsc", "fsc");
    Home("login.cmd", "wait\r\n");
    Home("velmar.srv", "10.0.0.9\r\n");
    Home("tnenv.cf", "env\r\n");
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 13);
    Home("terminal/rffiles.txt",
         "# catalogue\r\n[Brevann;Demo;*;5250]\r\nCE=true\r\nZELCE5250.exe\r\n*.dll\r\nCOMMAND=echo\r\n"
         "[Brevann;Demo;*;3270]\r\nZELCE3270.exe\r\n");
    Home("terminal/Brevann/Demo/5250/ZELCE5250.exe", big);
    Home("terminal/Brevann/Demo/5250/norrup.dll", std::string(1024, 'n'));
    Home("terminal/Brevann/Demo/5250/fennick.dll", std::string(512, 'f'));
    for (const char* f : {"dock.cf", "scr1.tsf", "scr1.fsc", "login.cmd", "velmar.srv", "tnenv.cf",
                          "terminal/Brevann/Demo/5250/ZELCE5250.exe", "terminal/Brevann/Demo/5250/norrup.dll",
                          "terminal/Brevann/Demo/5250/fennick.dll"})
      Age(f, 3600);
    CGroup* g = AddGroup("Dock");
    groups_.Change([&](auto&) {
      g->configFile = "dock.cf";
      return 0;
    });
  }
  void ExpectSame(const Terminal& t, const std::string& target, const std::string& home) {
    EXPECT_EQ(zeltest::read_text(t.flash / target), zeltest::read_text(home_ / home)) << target;
  }
};

TEST_F(LoaderSessionTest, NewTerminalIsGroupedAndLoadedByteForByteWithTheIdentityFirst) {
  Site();
  plat::reg::set_dword(plat::HKEY_CURRENT_USER, sancor::kOperationsKey, "Startup", 1);
  plat::reg::set_string(plat::HKEY_CURRENT_USER, sancor::kOperationsKey, "KavadropperIP", "~");
  Terminal t(root_, 1, kIdentity);
  Result r = Session(t);
  EXPECT_EQ(r.client, 0) << Log();
  EXPECT_EQ(r.end, SessionEnd::normal) << Log();
  const std::vector<std::string> expected = {"corvala.txt", "tnvt.cf",        "scr1.tsf",    "scr1.fsc",
                                             "login.cmd",   "tnenv.cf",       "ZELCE5250.exe", "fennick.dll",
                                             "norrup.dll",  "velmar.srv"};
  EXPECT_EQ(r.served, expected) << Log();
  ExpectSame(t, "tnvt.cf", "dock.cf");
  ExpectSame(t, "scr1.tsf", "scr1.tsf");
  ExpectSame(t, "ZELCE5250.exe", "terminal/Brevann/Demo/5250/ZELCE5250.exe");
  ExpectSame(t, "norrup.dll", "terminal/Brevann/Demo/5250/norrup.dll");
  // LastUpdate was missing: the session set it, and the identity file lists it.
  EXPECT_EQ(zeltest::read_text(t.flash / "corvala.txt").rfind(
                "Brevann\r\nDemo\r\nLoopback\r\n5250\r\nStartup=1;\r\nKavadropperIP=~;\r\nLastUpdate=", 0),
            0u);
  EXPECT_NE(Log().find("Setting last update value"), std::string::npos);
  EXPECT_NE(Log().find("New terminal 02:00:5e:00:00:01 added"), std::string::npos);
  EXPECT_NE(Log().find("Emulation changed from SELVO to 5250"), std::string::npos);
  // The terminal sits in Dock and in the registry under it.
  EXPECT_TRUE(plat::reg::key_exists(plat::HKEY_LOCAL_MACHINE,
                                    "SOFTWARE\\Brevann\\sancor\\Groups\\Dock\\Terminals\\02:00:5e:00:00:01"));
  groups_.Read([&](const auto& groups) {
    EXPECT_EQ(groups.front()->terminals.size(), 1u);
    EXPECT_EQ(groups.front()->terminals.front()->emulator, "5250");
    return 0;
  });
}

TEST_F(LoaderSessionTest, SecondLoadSendsNothingAndForcedReloadSendsAgain) {
  Site();
  SettingsChangedAMinuteAgo();
  Terminal t(root_, 2, kIdentity);
  ASSERT_EQ(Session(t).end, SessionEnd::normal) << Log();
  // The installer would copy the load into the program folder: corvala.txt now says 5250.
  zeltest::write_text(t.prog / "corvala.txt", zeltest::read_text(t.flash / "corvala.txt"));
  Result again = Session(t);
  EXPECT_EQ(again.end, SessionEnd::normal) << Log();
  EXPECT_TRUE(again.served.empty()) << again.served.front();
  EXPECT_NE(Log().find("Terminal 02:00:5e:00:00:02 found"), std::string::npos);

  // A forced reload sends everything (the identity file included), once.
  groups_.Change([&](auto& groups) {
    groups.front()->terminals.front()->forceReload = true;
    return 0;
  });
  Result forced = Session(t);
  EXPECT_EQ(forced.served.size(), 10u);
  groups_.Read([&](const auto& groups) {
    EXPECT_FALSE(groups.front()->terminals.front()->forceReload);
    return 0;
  });
  EXPECT_TRUE(Session(t).served.empty());
}

TEST_F(LoaderSessionTest, NewerDocumentIsSentAloneAndThinModeDeliversTheMarker) {
  Site();
  SettingsChangedAMinuteAgo();
  Terminal t(root_, 3, kIdentity);
  ASSERT_EQ(Session(t).end, SessionEnd::normal);
  zeltest::write_text(t.prog / "corvala.txt", zeltest::read_text(t.flash / "corvala.txt"));
  // The terminal's stamps are its own clock's: the desktop document moves past them.
  fs::last_write_time(home_ / "dock.cf", fs::file_time_type::clock::now() + std::chrono::hours(2));
  EXPECT_EQ(Session(t).served, std::vector<std::string>{"tnvt.cf"});
  Age("dock.cf", 3600);
  groups_.Change([&](auto& groups) {
    groups.front()->terminals.front()->forceThin = true;
    return 0;
  });
  Result thin = Session(t);
  EXPECT_EQ(thin.served, std::vector<std::string>{"makethin.txt"});
  EXPECT_EQ(zeltest::read_text(t.prog / "makethin.txt"), "switch to thin mode");
  EXPECT_NE(Log().find("Forcing terminal to thin mode"), std::string::npos);
}

TEST_F(LoaderSessionTest, InactiveGroupAndSwitchesOffSendNoFiles) {
  Site();
  groups_.Change([&](auto& groups) {
    groups.front()->IsActive = false;
    return 0;
  });
  Terminal t(root_, 4, kIdentity);
  Result r = Session(t);
  EXPECT_EQ(r.end, SessionEnd::normal);
  EXPECT_TRUE(r.served.empty());
  EXPECT_NE(Log().find("Warning: Group [Dock] is not active.  Unable to update files"), std::string::npos);

  groups_.Change([&](auto& groups) {
    groups.front()->IsActive = true;
    groups.front()->terminals.front()->forceThin = true;
    return 0;
  });
  settings_.ConfigFiles = settings_.ProgramFiles = false;
  Result off = Session(t);
  // Only the identity file, for the changed emulation; the flags are cleared.
  EXPECT_EQ(off.served, std::vector<std::string>{"corvala.txt"});
  groups_.Read([&](const auto& groups) {
    EXPECT_FALSE(groups.front()->terminals.front()->forceThin);
    return 0;
  });
}

TEST_F(LoaderSessionTest, MissingProgramFileEndsTheSessionWithTheNotice) {
  Site();
  fs::remove(home_ / "terminal/Brevann/Demo/5250/ZELCE5250.exe");
  Terminal t(root_, 5, kIdentity);
  Result r = Session(t);
  EXPECT_EQ(r.end, SessionEnd::error);
  EXPECT_NE(Log().find("Error: Missing download file - terminal\\Brevann\\Demo\\5250\\ZELCE5250.exe"),
            std::string::npos)
      << Log();
  EXPECT_EQ(std::count(r.served.begin(), r.served.end(), "ZELCE5250.exe"), 0);
}

// ---------------------------------------------------------------- scripted terminals

// A terminal written here: it answers each request by `answer` (raw bytes,
// or nothing to close the connection).
class ScriptedTerminalTest : public ServerTest {
 protected:
  using Answer = std::function<std::optional<kavadrop::Bytes>(const kavadrop::Frame&)>;
  // The server's side of one session on `server`, and this side's connection.
  int Connect(Listener& l, SessionEnd& end, std::thread& server) {
    server = std::thread([&] {
      int fd = l.accept();
      sancor::CLoaderSession s(fd, Context());
      end = s.RunLoaderSession();
      ::close(fd);
    });
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(l.port);
    a.sin_addr.s_addr = inet(l.address);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  SessionEnd Run(const Answer& answer) {
    Listener l(loop_addr(2));
    SessionEnd end = SessionEnd::unknown;
    std::thread server;
    int fd = Connect(l, end, server);
    kavadrop::StreamReader reader;
    for (bool open = true; open;) {
      uint8_t buf[600];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reader.Feed(kavadrop::ByteView(buf, size_t(n)));
      while (auto f = reader.NextFrame()) {
        auto reply = answer(f->value);
        if (!reply) {
          open = false;
          break;
        }
        ::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
      }
    }
    ::close(fd);
    server.join();
    return end;
  }
  static kavadrop::Bytes Frame(uint8_t code, const kavadrop::Bytes& data) {
    return kavadrop::EncodeFrame(code, data).value;
  }
  // The answers a terminal gives, by request.
  static kavadrop::Bytes Normal(const kavadrop::Frame& f) {
    switch (f.code) {
      case kavadrop::kMacRequest: return Frame(f.code, {2, 0, 0x5e, 9, 9, 9});
      case kavadrop::kIpRequest: return Frame(f.code, kavadrop::EncodeIpAnswer({inet("10.1.2.3"), 0, 0, 0}));
      case kavadrop::kSettingsRequest: {
        // Four texts of 31 characters: a 131-byte answer, read whole.
        kavadrop::Identity id = {std::string(31, 'M'), std::string(31, 'T'), std::string(31, 'R'), "5250"};
        return Frame(f.code, kavadrop::EncodeSettingsAnswer(id).value);
      }
      case kavadrop::kFileCheckRequest:
        return Frame(f.code, kavadrop::EncodeFileCheckAnswer({"235959123168", 1}).value);
      default: return Frame(f.code, {0});
    }
  }
};

TEST_F(ScriptedTerminalTest, EndingsByTheTerminal) {
  AddGroup("Only");
  struct Case {
    const char* what;
    uint8_t at;  // the request the terminal misbehaves on
    enum { abort, close, wrong } how;
    SessionEnd end;
    const char* line;
  } cases[] = {
      {"code 10 for the IP request", kavadrop::kIpRequest, Case::abort, SessionEnd::client_request,
       "Received client abort request"},
      {"code 10 for the clock", kavadrop::kTimeSetRequest, Case::abort, SessionEnd::client_request,
       "Ending session due to client request"},
      {"closes at the settings", kavadrop::kSettingsRequest, Case::close, SessionEnd::error,
       "recv - socket closed"},
      {"answers the version with the mode", kavadrop::kVersionRequest, Case::wrong, SessionEnd::error,
       "Received incorrect client response"},
  };
  for (const Case& c : cases) {
    SessionEnd end = Run([&](const kavadrop::Frame& f) -> std::optional<kavadrop::Bytes> {
      if (f.code != c.at) return Normal(f);
      if (c.how == Case::close) return std::nullopt;
      if (c.how == Case::abort) return Frame(kavadrop::kEndSessionRequest, {0});
      return Frame(kavadrop::kModeRequest, {1});
    });
    EXPECT_EQ(end, c.end) << c.what;
    EXPECT_NE(Log().find(c.line), std::string::npos) << c.what << "\n" << Log();
  }
  // A long identity was read whole and cut to its fields.
  std::string maker = groups_.Read([&](const auto& groups) {
    return groups.front()->terminals.empty() ? std::string() : groups.front()->terminals.front()->manufacturer;
  });
  EXPECT_EQ(maker, std::string(29, 'M'));
}

TEST_F(ScriptedTerminalTest, TerminalDeletedDuringTheSessionIsNotSavedAgain) {
  AddGroup("Only");
  settings_.ProgramFiles = false;
  SessionEnd end = Run([&](const kavadrop::Frame& f) -> std::optional<kavadrop::Bytes> {
    if (f.code == kavadrop::kTimeSetRequest) groups_.DeleteGroup("Only");
    return Normal(f);
  });
  EXPECT_EQ(end, SessionEnd::normal) << Log();
  EXPECT_FALSE(plat::reg::key_exists(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor\\Groups\\Only"));
}

TEST_F(ScriptedTerminalTest, ArbitraryAnswersEndTheSessionSafely) {
  AddGroup("Only");
  Home("terminal/rffiles.txt", "[*;*;*;*]\r\n");
  waitMs_ = 50;
  std::mt19937 rng(1234);
  for (int round = 0; round < 150; ++round) {
    const int bad_at = int(rng() % 8);  // the answer that goes wrong
    int answered = 0;
    SessionEnd end = Run([&](const kavadrop::Frame& f) -> std::optional<kavadrop::Bytes> {
      if (answered++ != bad_at) return Normal(f);
      kavadrop::Bytes junk(rng() % 300);
      for (auto& b : junk) b = uint8_t(rng());
      switch (rng() % 3) {
        case 0: return junk;  // any bytes
        case 1: {             // the right code, any data
          junk.resize(std::min<size_t>(junk.size(), kavadrop::kMaxFrameData));
          return Frame(f.code, junk);
        }
        default: {  // a frame start with any length byte, then the rest
          kavadrop::Bytes b = {kavadrop::kFrameStart, uint8_t(rng()), f.code};
          b.insert(b.end(), junk.begin(), junk.end());
          return b;
        }
      }
    });
    (void)end;  // any ending will do; the sanitizers watch the reads
  }
  SUCCEED();
}

// The file transfer as a terminal written here sees it: the server list
// (1024 bytes) is the one file to send; the terminal asks for it and
// acknowledges the blocks as the case says.
TEST_F(ScriptedTerminalTest, TransferBlocksAcknowledgementsAndRefusals) {
  AddGroup("Only");  // no document: the server list is the only configuration file
  settings_.ProgramFiles = false;
  std::string list(1024, 'v');
  for (size_t i = 0; i < list.size(); ++i) list[i] = char('a' + i % 26);
  Home("velmar.srv", list);
  Age("velmar.srv", 3600);
  struct Case {
    const char* what;
    enum { good, wrong_once, wrong_always, write_request, wrong_name } how;
    SessionEnd end;
    std::vector<size_t> blocks;  // the DATA sizes seen, in order
    const char* line;
  } cases[] = {
      {"every block acknowledged", Case::good, SessionEnd::normal, {512, 512, 0}, nullptr},
      {"block 2 acknowledged wrongly once", Case::wrong_once, SessionEnd::normal, {512, 512, 512, 0}, nullptr},
      {"block 1 never acknowledged", Case::wrong_always, SessionEnd::error, std::vector<size_t>(10, 512),
       "TFTP file transfer: Maximum (10) errors... terminating."},
      {"a write request", Case::write_request, SessionEnd::normal, {}, nullptr},
      {"a read request for another file", Case::wrong_name, SessionEnd::error, {},
       "tftp error: file requested is incorrect other.srv"},
  };
  for (const Case& c : cases) {
    Listener l(loop_addr(3));
    SessionEnd end = SessionEnd::unknown;
    std::thread server;
    int fd = Connect(l, end, server);
    auto put = [&](const kavadrop::Bytes& b) { ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); };
    kavadrop::StreamReader reader;
    std::vector<size_t> blocks;
    std::vector<uint16_t> errors;
    bool inTransfer = false;
    size_t left = 0;
    uint8_t buf[2048];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reader.Feed(kavadrop::ByteView(buf, size_t(n)));
      for (bool more = true; more;) {
        more = false;
        if (inTransfer) {
          auto p = reader.NextTftp(std::min<size_t>(left, kavadrop::kBlockSize));
          if (!p) break;
          more = true;
          if (p->value.opcode == kavadrop::kErrorPacket) {
            errors.push_back(p->value.error_code);
            inTransfer = false;
            continue;
          }
          blocks.push_back(p->value.data.size());
          uint16_t ack = p->value.block;
          if (c.how == Case::wrong_always || (c.how == Case::wrong_once && ack == 2 && blocks.size() == 2)) ack += 7;
          else if (p->value.data.size() < kavadrop::kBlockSize) inTransfer = false;
          else left -= p->value.data.size();
          put(kavadrop::EncodeAck(ack));
          continue;
        }
        auto f = reader.NextFrame();
        if (!f) break;
        more = true;
        const kavadrop::Frame& fr = f->value;
        if (fr.code == kavadrop::kFileCheckRequest) {
          auto name = kavadrop::DecodeText(fr.data).value;
          kavadrop::FileCheck check{name == "velmar.srv" ? kavadrop::kMissingStamp : "235959123168", 0};
          put(Frame(fr.code, kavadrop::EncodeFileCheckAnswer(check).value));
        } else if (fr.code == kavadrop::kFileUpdateRequest) {
          auto u = kavadrop::DecodeFileUpdate(fr.data).value;
          EXPECT_EQ(u.size, 1024u) << c.what;
          if (c.how == Case::write_request) {
            put(kavadrop::EncodeWrq(u.name).value);
            inTransfer = true;  // the answer is an ERROR packet
          } else {
            put(kavadrop::EncodeRrq(c.how == Case::wrong_name ? "other.srv" : u.name).value);
            inTransfer = true;
            left = u.size;
          }
        } else {
          put(Normal(fr));
        }
      }
    }
    ::close(fd);
    server.join();
    EXPECT_EQ(end, c.end) << c.what << "\n" << Log();
    EXPECT_EQ(blocks, c.blocks) << c.what;
    if (c.how == Case::write_request) {
      EXPECT_EQ(errors, std::vector<uint16_t>{4}) << c.what;
    }
    if (c.line) {
      EXPECT_NE(Log().find(c.line), std::string::npos) << c.what << "\n" << Log();
    }
  }
}

// ---------------------------------------------------------------- decisions

TEST(GroupChoice, PicksByScoreDefaultAndOrder) {
  auto group = [](const char* name, bool isDefault, const char* mfg) {
    auto g = std::make_unique<CGroup>(name);
    g->IsDefault = isDefault;
    if (mfg) {
      g->mfgOn = true;
      g->autoMfg = mfg;
    }
    return g;
  };
  CTerminal t;
  t.manufacturer = "Brevann";
  struct Case {
    const char* what;
    std::vector<std::tuple<const char*, bool, const char*>> groups;
    const char* chosen;
  } cases[] = {
      {"one group is taken whatever it asks", {{"A", false, "Other"}}, "A"},
      {"equal scores: the default group wins, first", {{"B", true, "Brevann"}, {"A", false, "Brevann"}}, "B"},
      {"equal scores: the default group wins, second", {{"A", false, "Brevann"}, {"B", true, "Brevann"}}, "B"},
      {"equal scores, no default: the first", {{"A", false, "Brevann"}, {"B", false, "Brevann"}}, "A"},
      {"no match: the last default", {{"D1", true, nullptr}, {"X", false, "Other"}, {"D2", true, "Other"}}, "D2"},
      {"no match, no default: the first", {{"X", false, "Other"}, {"Y", false, "Other"}}, "X"},
      {"a matching criterion beats none", {{"N", true, nullptr}, {"M", false, "Brevann"}}, "M"},
  };
  for (const Case& c : cases) {
    std::list<std::unique_ptr<CGroup>> groups;
    for (auto& [n, d, m] : c.groups) groups.push_back(group(n, d, m));
    CGroup* got = sancor::ChooseGroup(groups, t);
    ASSERT_NE(got, nullptr) << c.what;
    EXPECT_EQ(got->name, c.chosen) << c.what;
  }
  // The segment criterion.
  std::list<std::unique_ptr<CGroup>> groups;
  groups.push_back(group("Other", false, nullptr));
  auto seg = group("Seg", false, nullptr);
  seg->segmentOn = true;
  seg->segmentAddress = inet("10.1.0.0");
  seg->segmentMask = inet("255.255.0.0");
  groups.push_back(std::move(seg));
  t.address = inet("10.1.7.7");
  t.mask = inet("255.255.0.0");
  EXPECT_EQ(sancor::ChooseGroup(groups, t)->name, "Seg");
  t.address = inet("10.2.7.7");
  EXPECT_EQ(sancor::ChooseGroup(groups, t)->name, "Other");
}

time_t Local(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

TEST(FileStamps, DecideWhetherAFileIsSent) {
  struct Case {
    const char* stamp;
    time_t desktop;
    bool current;
  } cases[] = {
      {"000000000000", Local(1970, 1, 1, 1, 1, 1), true},    // a missing file is 1 Jan 1970 01:01:01
      {"000000000000", Local(1970, 1, 1, 1, 1, 2), false},   // ... and older than anything after
      {"103000061524", Local(2024, 6, 15, 10, 30, 0), true},  // equal times: not sent
      {"103000061524", Local(2024, 6, 15, 10, 30, 1), false},
      {"120000010199", Local(1999, 1, 1, 12, 0, 0), true},   // 99 is 1999
      {"120000010170", Local(1970, 1, 1, 12, 0, 0), true},   // 70 is 1970
      {"120000010169", Local(2069, 1, 1, 12, 0, 0), true},   // 69 is 2069
      {"120000010100", Local(2000, 1, 1, 12, 0, 0), true},   // 00 with a time is 2000
      {"120000010100", Local(2000, 1, 1, 12, 0, 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(sancor::TerminalIsCurrent(c.stamp, c.desktop), c.current) << c.stamp;
  EXPECT_FALSE(sancor::TerminalStampTime("12ab").has_value());
}

TEST_F(LoaderSessionTest, EmulationOfADocument) {
  struct Case {
    const char* text;
    std::optional<std::string> emulation;
  } cases[] = {
      {"emul=5250;\r\n", "5250"},
      {"# emul=3270;\r\nemul=vt220;\r\n", "SELVO"},
      {"emul=hp700;\r\nemul=3270;\r\n", "SELVO"},
      {"emul=vt100;", "SELVO"},
      {"host=1.2.3.4;\r\n\r\nemul=3270;\r\n", "3270"},
      {"host=1.2.3.4;\r\n", std::nullopt},
      {"emul=5250\r\n", "5250"},  // the closing ';' is not needed
      {"emul=;\r\nemul=3270;\r\n", "3270"},  // an empty value is no value
  };
  for (const Case& c : cases) {
    Home("e.cf", c.text);
    EXPECT_EQ(sancor::ReadEmulation("e.cf"), c.emulation) << c.text;
  }
  bool opened = true;
  EXPECT_FALSE(sancor::ReadEmulation("none.cf", &opened).has_value());
  EXPECT_FALSE(opened);
}

TEST_F(LoaderSessionTest, IdentityFileFromTheOperationsValues) {
  using plat::reg::Value;
  const auto hkcu = plat::HKEY_CURRENT_USER;
  plat::reg::set_dword(hkcu, sancor::kOperationsKey, "Startup", 1);
  plat::reg::set_dword(hkcu, sancor::kOperationsKey, "Port", uint32_t(-1));
  plat::reg::set_string(hkcu, sancor::kOperationsKey, "KavadropperIP", "10.0.0.1");
  plat::reg::set_binary(hkcu, sancor::kOperationsKey, "Short", {0x05, 0x01});  // two bytes only
  // A string is measured as its text and terminator, as the configuration
  // manager measures it: 99 characters fit.
  plat::reg::set_string(hkcu, sancor::kOperationsKey, "Text", std::string(99, 't'));
  plat::reg::set_string(hkcu, sancor::kOperationsKey, "Long", std::string(100, 'l'));
  plat::reg::set_binary(hkcu, sancor::kOperationsKey, "Big", std::vector<uint8_t>(101, 1));
  plat::reg::set_dword(hkcu, sancor::kOperationsKey, std::string(100, 'N'), 1);
  std::vector<std::string> skipped;
  std::string text = sancor::IdentityFileText({"Brevann", "Demo", "Loopback", "5250"},
                                              [&](const std::string& n) { skipped.push_back(n); });
  EXPECT_EQ(text,
            "Brevann\r\nDemo\r\nLoopback\r\n5250\r\nStartup=1;\r\nPort=-1;\r\nKavadropperIP=10.0.0.1;\r\n"
            "Short=261;\r\nText=" + std::string(99, 't') + ";\r\n");
  EXPECT_EQ(skipped.size(), 3u);
}

}  // namespace
}  // namespace servertest
