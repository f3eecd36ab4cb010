// response.bat carried out against the HotSync stand-in's simulated handheld,
// with every conduit-kit call written down: a table of scripts (with the
// folder's files and the handheld's databases before) and the calls, HotSync
// log lines, databases and files they must give; the message box of a failed
// receive; the command words of single lines; and arbitrary scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <cctype>

#include "handheld.h"
#include "machine_fixture.h"
#include "palm_db.h"
#include "platform/msgbox.h"
#include "recording_kit.h"
#include "response_script.h"

namespace fs = std::filesystem;
using palmdb::FourCC;
using zeltest::read_text;
using zeltest::write_text;

namespace {

// Runs scripts through RunResponseScript with one directory as the notifier's folder and another
// holding the simulated handheld's databases as files, then compares calls, log lines and files
// with what is expected. Stream, App and DamagedPrc build the databases, Put stores them before
// the run and Names lists them afterwards. Block makes the content of one stream record: the mark
// DBLK, the length as four bytes with the highest first, then the data. Its length is a separate
// argument so that a test can claim 100 bytes for a record holding 5.
std::string Block(const std::string& data, uint32_t length) {
  std::string r = "DBLK";
  for (int i = 24; i >= 0; i -= 8) r.push_back(char(length >> i));
  return r + data;
}
std::string Block(const std::string& data) { return Block(data, uint32_t(data.size())); }

// Builds a record database. Bit 0 of the attributes is clear, so IsResourceDb is false and Put
// gives it the .pdb extension. The records are stored as given; callers wrap them in Block
// themselves when they should be readable by recv.
palmdb::Database Stream(const std::string& name, const std::vector<std::string>& records) {
  palmdb::Database db;
  db.name = name;
  db.attributes = 0x80;
  db.type = FourCC("strm");
  db.creator = FourCC("BRVN");
  for (const auto& r : records) db.entries.push_back({0, 0, 0, 0, r});
  return db;
}

// Builds a resource database, marked by bit 0 of the attributes. The data lengths matter: the
// expected calls "resource code 1 4" and "resource tAIN 1000 7" end in the sizes of "CODE" and
// "ZEL5250".
palmdb::Database App(const std::string& name) {
  palmdb::Database db;
  db.name = name;
  db.attributes = 0x01;
  db.type = FourCC("appl");
  db.creator = FourCC("Z525");
  db.entries.push_back({FourCC("code"), 1, 0, 0, "CODE"});
  db.entries.push_back({FourCC("tAIN"), 1000, 0, 0, "ZEL5250"});
  return db;
}

std::string DamagedPrc() {
  std::string image = palmdb::SerializePalmDb(App("pda5250"));
  // The last resource holds 7 bytes, so cutting 8 puts the end one byte before its offset. Cutting
  // only 7 would leave the offset exactly at the end.
  image.resize(image.size() - 8);  // the last resource's offset now lies past the end
  return image;
}

// One row of the table. Rows are filled by position, so a new field belongs at the end or every
// row has to change.
struct ScriptCase {
  const char* what;
  std::map<std::string, std::string> files;  // in the notifier's folder
  std::vector<palmdb::Database> handheld;    // before the HotSync
  std::string script;
  // Pairs of call prefix and error code, handed to RecordingKit::Fail before the run.
  std::vector<std::pair<std::string, int32_t>> failures;
  std::vector<std::string> calls;
  std::vector<std::string> log;
  // Also stands for a script that did not complete: the test then expects completed to be false
  // and no clock file.
  bool kept = false;                  // response.bat still there afterwards
  // When kept is true an empty list means "not checked", not "no databases"; otherwise it is
  // compared as it stands.
  std::vector<std::string> after;     // databases afterwards, in list order
  std::map<std::string, std::string> filesAfter;  // "" content: the file must not exist
};

// Gives each test its own folder and handheld directory below the root that MachineTest sets up,
// which is why the base SetUp has to run first.
class ResponseScript : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    folder_ = root_ / "home";
    handheld_dir_ = root_ / "handheld";
    fs::create_directories(folder_);
    fs::create_directories(handheld_dir_);
  }
  void Put(const palmdb::Database& db) {
    // The extension follows the kind of database, .prc for resources and .pdb for records. Tests
    // that read a database back from disk rely on it, as with scan.dat.pdb.
    write_text(handheld_dir_ / (db.name + (db.IsResourceDb() ? ".prc" : ".pdb")), palmdb::SerializePalmDb(db));
  }
  // Lists at most 64 databases, and gives an empty list if the call fails. Pass the handheld's own
  // kit rather than the recording one, or the listing itself would appear among the recorded
  // calls.
  std::vector<std::string> Names(const SyncKit& kit) {
    std::vector<std::string> names;
    SyncKitDbInfo list[64];
    uint16_t n = 0;
    if (kit.ReadDbList(kit.host, 0, list, 64, &n) == SYNCKIT_OK)
      for (uint16_t i = 0; i < n; ++i) names.push_back(list[i].name);
    return names;
  }
  fs::path folder_, handheld_dir_;
};

// Exactly two blocks of 4096 bytes. Each becomes a record of 4 + 4 + 4096 = 4104 bytes, the number
// in the expected "record 4104" calls.
const std::string k8192(8192, 'B');

}  // namespace

TEST_F(ResponseScript, LinesGiveKitCallsLogLinesAndDatabases) {
  // Some rows depend on exact numbers. "record 18" is 10 bytes of data plus the 8 in front of
  // them. In the del row, "list 4" continues after the four databases already listed, and the
  // deletes come only after both listings, so deleting cannot shift the positions being read. In
  // the long-line row, 251 letters and 4 spaces make 255 characters, so "del *" begins just past
  // the limit; if the remainder were taken as a new line, pda5250 would be deleted.
  const std::vector<ScriptCase> cases = {
      {"only unknown words: the clock is set and the script deleted",
       {}, {}, "time 12:00:00\r\ndate 12-15-2026\r\nhello there\r\nsend\r\n\r\n", {},
       {"clock"}, {}, false, {}, {}},
      {"a file of 8192 bytes replaces its database as two records of 4096",
       {{"big.bin", k8192}}, {Stream("big.bin", {Block("old")})}, "send big.bin\r\n", {},
       {"delete big.bin", "create big.bin strm BRVN 0x80", "record 4104", "record 4104", "close", "clock"},
       {"Sending file: big.bin", "Send successful"}, false, {"big.bin"}, {}},
      {"an empty file gives a database without records; words in any case",
       {{"Empty.DAT", ""}}, {}, "SeNd\tEmpty.DAT  trailing words\n", {},
       {"delete empty.dat", "create empty.dat strm BRVN 0x80", "close", "clock"},
       {"Sending file: Empty.DAT", "Send successful"}, false, {"empty.dat"}, {}},
      {"a name with backslashes and another case is found in the folder",
       {{"sub/big.bin", "0123456789"}}, {}, "send SUB\\Big.Bin\r\n", {},
       {"delete big.bin", "create big.bin strm BRVN 0x80", "record 18", "close", "clock"},
       {"Sending file: SUB\\Big.Bin", "Send successful"}, false, {"big.bin"}, {}},
      {"installing pda5250.prc deletes the other applications and replaces its own",
       {{"pda5250.prc", palmdb::SerializePalmDb(App("whatever"))}},
       {App("pda3270"), App("pdavt"), App("pda5250"), Stream("other", {})}, "send pda5250.prc\r\n", {},
       {"delete pda3270", "delete pdavt", "delete pdazel", "delete pda5250", "create pda5250 appl Z525 0x21",
        "resource code 1 4", "resource tAIN 1000 7", "close", "clock"},
       {"Installing prc: pda5250.prc", "Deleted pda3270", "Deleted pdavt", "Install successful"}, false,
       {"other", "pda5250"}, {}},
      {"recv writes the records' data into the file",
       {}, {Stream("rf.log", {Block("hello "), Block("world")})}, "recv rf.log\r\n", {},
       {"open rf.log", "count", "read 0", "read 1", "close", "clock"},
       {"Receiving file: rf.log", "Receive successful"}, false, {"rf.log"}, {{"rf.log", "hello world"}}},
      {"del matches names without case, * any run",
       {}, {App("pda5250"), App("PDAvt"), Stream("pdazel.x", {}), Stream("other", {})}, "del pda*\r\n", {},
       {"list 0", "list 4", "delete pda5250", "delete PDAvt", "delete pdazel.x", "clock"},
       {"Deleted pda5250", "Deleted PDAvt", "Deleted pdazel.x"}, false, {"other"}, {}},
      {"a file that is not there stops the script and keeps it",
       {{"big.bin", k8192}}, {}, "send missing.txt\r\nsend big.bin\r\n", {},
       {}, {"Sending file: missing.txt", "missing.txt does not exist", "Send failed"}, true, {}, {}},
      {"a database name over 31 characters is refused",
       {{"abcdefghijklmnopqrstuvwxyz012345.txt", "x"}}, {}, "send abcdefghijklmnopqrstuvwxyz012345.txt\r\n", {},
       {}, {"Sending file: abcdefghijklmnopqrstuvwxyz012345.txt",
            "Database name too long: abcdefghijklmnopqrstuvwxyz012345.txt", "Send failed"}, true, {}, {}},
      {"a damaged .prc is refused before anything is deleted",
       {{"pda5250.prc", DamagedPrc()}}, {App("pda3270"), App("pda5250")}, "send pda5250.prc\r\n", {},
       {}, {"Installing prc: pda5250.prc", "Read failed", "Install failed"}, true, {"pda3270", "pda5250"}, {}},
      {"a failed receive goes on with the next line",
       {{"big.bin", k8192}}, {}, "recv nothere.txt\r\nsend big.bin\r\n", {},
       {"open nothere.txt", "delete big.bin", "create big.bin strm BRVN 0x80", "record 4104", "record 4104", "close",
        "clock"},
       {"Receiving file: nothere.txt", "nothere.txt does not exist", "Receive failed", "Sending file: big.bin",
        "Send successful"}, false, {"big.bin"}, {{"nothere.txt", ""}}},
      {"a record without DBLK fails the receive and leaves no file",
       {}, {Stream("rf.log", {Block("hello"), "XXXX\0\0\0\0"})}, "recv rf.log\r\n", {},
       {"open rf.log", "count", "read 0", "read 1", "close", "clock"},
       {"Receiving file: rf.log", "Receive failed"}, false, {"rf.log"}, {{"rf.log", ""}, {"rf.log.part", ""}}},
      {"a DBLK length past its record fails the receive; the old file stays",
       {{"rf.log", "before"}}, {Stream("rf.log", {Block("short", 100)})}, "recv rf.log\r\n", {},
       {"open rf.log", "count", "read 0", "close", "clock"},
       {"Receiving file: rf.log", "Receive failed"}, false, {"rf.log"}, {{"rf.log", "before"}}},
      {"the rest of a line over 255 characters is never read as a line",
       {}, {App("pda5250")}, std::string(251, 'z') + "    del *\r\n", {},
       {"clock"}, {}, false, {"pda5250"}, {}},
      {"a failed record write fails the send",
       {{"big.bin", k8192}}, {}, "send big.bin\r\n", {{"record", SYNCKIT_ERR_IO}},
       {"delete big.bin", "create big.bin strm BRVN 0x80", "record 4104", "close"},
       {"Sending file: big.bin", "WriteRec failed", "Send failed"}, true, {"big.bin"}, {}},
      {"an error deleting the old database fails the send",
       {{"big.bin", k8192}}, {}, "send big.bin\r\n", {{"delete big.bin", SYNCKIT_ERR_BUSY}},
       {"delete big.bin"}, {"Sending file: big.bin", "Error deleting big.bin", "Send failed"}, true, {}, {}},
      {"an error deleting an application database fails the install",
       {{"pda5250.prc", palmdb::SerializePalmDb(App("pda5250"))}}, {}, "send pda5250.prc\r\n",
       {{"delete pdavt", SYNCKIT_ERR_IO}},
       {"delete pda3270", "delete pdavt"},
       {"Installing prc: pda5250.prc", "Error deleting app databases", "Install failed"}, true, {}, {}},
      {"a failed resource write fails the install",
       {{"pda5250.prc", palmdb::SerializePalmDb(App("pda5250"))}}, {}, "send pda5250.prc\r\n",
       {{"resource tAIN", SYNCKIT_ERR_IO}},
       {"delete pda3270", "delete pdavt", "delete pdazel", "delete pda5250", "create pda5250 appl Z525 0x21",
        "resource code 1 4", "resource tAIN 1000 7", "close"},
       {"Installing prc: pda5250.prc", "WriteResource failed", "Install failed"}, true, {"pda5250"}, {}},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts from empty directories, so nothing left by an earlier row can satisfy a
    // later one. The folder is not created again here: write_text has to make missing parents, as
    // it also must for "sub/big.bin".
    fs::remove_all(folder_);
    fs::remove_all(handheld_dir_);
    fs::create_directories(handheld_dir_);
    for (const auto& [name, text] : c.files) write_text(folder_ / name, text);
    write_text(folder_ / "response.bat", c.script);
    for (const auto& db : c.handheld) Put(db);
    // Declared before the recording kit, which keeps a reference to the kit it wraps, so the
    // handheld is destroyed after it.
    Handheld handheld(handheld_dir_);
    RecordingKit rec(handheld.Kit());
    for (const auto& [prefix, code] : c.failures) rec.Fail(prefix, code);

    palmbell::ScriptOutcome outcome = palmbell::RunResponseScript(rec.Kit(), folder_);
    EXPECT_TRUE(outcome.opened);
    // A script is deleted exactly when it completed. A failed recv still completes, while a failed
    // send or install stops the script and keeps it.
    EXPECT_EQ(outcome.completed, !c.kept);
    EXPECT_EQ(rec.calls, c.calls);
    EXPECT_EQ(rec.log, c.log);
    // Compared a second time at the handheld, which shows that the lines were passed on and not
    // just written down by the recording kit.
    EXPECT_EQ(handheld.LogLines(), c.log);
    EXPECT_EQ(fs::exists(folder_ / "response.bat"), c.kept);
    // The clock file appears when the handheld's clock is set. That is the last call of a
    // completed script, so a script that stopped early must not leave one.
    EXPECT_EQ(fs::exists(handheld_dir_ / "clock"), !c.kept);
    // A stopped script can still have changed the handheld: after the failed record write, big.bin
    // exists because it was created before the write. Such rows name their databases and are
    // checked; kept rows with an empty list are not.
    if (!c.kept || !c.after.empty()) {
      EXPECT_EQ(Names(handheld.Kit()), c.after);
    }
    for (const auto& [name, text] : c.filesAfter) {
      // Empty text means the file must be absent, so this table cannot ask for a file that exists
      // and is empty.
      if (text.empty()) {
        EXPECT_FALSE(fs::exists(folder_ / name)) << name;
      } else {
        EXPECT_EQ(read_text(folder_ / name), text) << name;
      }
    }
  }
}

// Checks the stored database itself rather than the calls. 5000 bytes do not divide evenly, so the
// second record holds the remaining 904.
TEST_F(ResponseScript, SentFileIsStoredAsStreamDatabase) {
  std::string data;
  // As 7 is odd, the first 256 bytes take every byte value once, including NUL, CR and LF, so any
  // handling of the file as text would show up in the comparison.
  for (int i = 0; i < 5000; ++i) data.push_back(char(i * 7));
  write_text(folder_ / "scan.dat", data);
  write_text(folder_ / "response.bat", "send scan.dat\r\n");
  Handheld handheld(handheld_dir_);
  ASSERT_TRUE(palmbell::RunResponseScript(handheld.Kit(), folder_).completed);
  palmdb::Database db;
  std::string why;
  ASSERT_TRUE(palmdb::ParsePalmDb(read_text(handheld_dir_ / "scan.dat.pdb"), db, why)) << why;
  EXPECT_EQ(db.attributes, 0x80);
  EXPECT_EQ(db.type, FourCC("strm"));
  EXPECT_EQ(db.creator, FourCC("BRVN"));
  ASSERT_EQ(db.entries.size(), 2u);
  EXPECT_EQ(db.entries[0].data, Block(data.substr(0, 4096)));
  EXPECT_EQ(db.entries[1].data, Block(data.substr(4096)));
  // "YYYY-MM-DD HH:MM:SS\n"
  const std::string clock = read_text(handheld_dir_ / "clock");
  // Each d stands for one digit and the other characters must match exactly; the time itself
  // changes from run to run and is not compared.
  const std::string shape = "dddd-dd-dd dd:dd:dd\n";
  ASSERT_EQ(clock.size(), shape.size()) << clock;
  for (size_t i = 0; i < shape.size(); ++i)
    EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(clock[i])) != 0 : clock[i] == shape[i])
        << clock;
}

// The configuration manager names a sent file by the home's path and "\",
// the way the original's folders were written.
TEST_F(ResponseScript, FullPathNamesAsTheConfigurationManagerWritesThem) {
  write_text(folder_ / "big.bin", "0123456789");
  // The name mixes the separators of the home's path with a final backslash, so both have to be
  // understood to find the file.
  write_text(folder_ / "response.bat", "send " + folder_.string() + "\\big.bin\r\n");
  Handheld handheld(handheld_dir_);
  ASSERT_TRUE(palmbell::RunResponseScript(handheld.Kit(), folder_).completed);
  // The log repeats the name as the script wrote it, while the database is named after the last
  // part alone.
  EXPECT_EQ(handheld.LogLines(),
            (std::vector<std::string>{"Sending file: " + folder_.string() + "\\big.bin", "Send successful"}));
  EXPECT_EQ(Names(handheld.Kit()), std::vector<std::string>{"big.bin"});
}

// The script completes although its only command failed, so the message box is what tells the user
// about it.
TEST_F(ResponseScript, FailedReceiveShowsItsBox) {
  write_text(folder_ / "response.bat", "recv nothere.txt\r\n");
  Handheld handheld(handheld_dir_);
  ASSERT_TRUE(palmbell::RunResponseScript(handheld.Kit(), folder_).completed);
  const std::string boxes = read_text(plat::boxes_log_path());
  // The tabs at both ends tie the match to whole fields, so a longer title or message would not
  // pass.
  EXPECT_NE(boxes.find("\tPalm Installer\tError receiving file nothere.txt\t"), std::string::npos) << boxes;
}

// A missing response.bat is reported through opened and leaves the handheld alone, with no call
// made and not even the clock set.
TEST_F(ResponseScript, WithoutScriptNothingHappens) {
  Handheld handheld(handheld_dir_);
  RecordingKit rec(handheld.Kit());
  palmbell::ScriptOutcome outcome = palmbell::RunResponseScript(rec.Kit(), folder_);
  EXPECT_FALSE(outcome.opened);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_FALSE(fs::exists(handheld_dir_ / "clock"));
}

TEST(ResponseLine, CommandWords) {
  using palmbell::CommandKind;
  struct Case {
    const char* line;
    CommandKind kind;
    const char* argument;
  };
  // The rows fix three rules: the word must match whole though in any case, so "sendx" is no
  // command; the argument ends at the next blank or CR; and a command without an argument counts
  // as None, leaving nothing to act on.
  const Case cases[] = {
      {"send a.txt", CommandKind::Send, "a.txt"},
      {"  \tRECV\tb.log\r", CommandKind::Receive, "b.log"},
      {"Del pda* extra", CommandKind::Delete, "pda*"},
      {"send", CommandKind::None, ""},
      {"send   ", CommandKind::None, ""},
      {"sendx a", CommandKind::None, ""},
      {"copy a b", CommandKind::None, ""},
      {"", CommandKind::None, ""},
  };
  for (const Case& c : cases) {
    palmbell::ResponseCommand got = palmbell::ParseResponseLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.argument, c.argument) << c.line;
  }
}

TEST(ResponseLine, NamePatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Only * is special, and it may stand for nothing at all; ? is an ordinary character, so "pda?"
  // does not match "pdax". For "p*a*z" against "pdazel.z" the second * must run past the first z
  // to the last one, so a matcher that settles for the first z fails here.
  const Case cases[] = {
      {"pda*", "PDA5250", true},   {"pda*", "xpda", false},  {"*", "", true},
      {"*.log", "rf.log", true},   {"*.log", "rf.logx", false}, {"p*a*z", "pdazel.z", true},
      {"pda5250", "pda5250", true}, {"pda?", "pdax", false},  {"**x", "aax", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(palmbell::DatabaseNameMatches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Arbitrary scripts: words the notifier knows and does not, names of files
// and databases that are there and are not, patterns, bytes of any value and
// lines far over the limit. Each run must end, and leave only sound files.
TEST_F(ResponseScript, ArbitraryScripts) {
  // A fixed seed, so that a failing round can be run again.
  std::mt19937 rng(1234);
  const std::vector<std::string> words = {"send", "recv", "del", "SEND", "x", "*", "pda*", "a.txt", "pda5250.prc",
                                          "bad.prc", "rf.log", "b", "\t", " ", "\r\n", "\n"};
  write_text(folder_ / "a.txt", std::string(5000, 'a'));
  write_text(folder_ / "pda5250.prc", palmdb::SerializePalmDb(App("pda5250")));
  write_text(folder_ / "bad.prc", DamagedPrc());
  for (int round = 0; round < 150; ++round) {
    std::string script;
    // Up to 11 pieces. About one in five is a run of up to 399 arbitrary bytes, enough to pass the
    // 255-character line limit; the others come from the word list.
    for (int n = rng() % 12; n > 0; --n) {
      if (rng() % 5 == 0) {
        for (int k = rng() % 400; k > 0; --k) script.push_back(char(rng()));
      } else {
        script += words[rng() % words.size()];
        // The space is left out half the time, so words also run together into ones that are no
        // command.
        script += rng() % 2 ? " " : "";
      }
    }
    // The handheld starts afresh each round but the notifier's folder does not, so a file received
    // in one round can be sent in a later one.
    fs::remove_all(handheld_dir_);
    fs::create_directories(handheld_dir_);
    // The second record repeats a single byte value up to 11 times and so never starts with DBLK,
    // which takes recv through its failure path after one good record.
    Put(Stream("rf.log", {Block("ok"), std::string(size_t(rng() % 12), char(rng()))}));
    Put(App("pda3270"));
    write_text(folder_ / "response.bat", script);
    Handheld handheld(handheld_dir_);
    palmbell::RunResponseScript(handheld.Kit(), folder_);
    for (const auto& entry : fs::directory_iterator(handheld_dir_)) {
      // The clock file is plain text and would not parse as a database.
      if (entry.path().filename() == "clock") continue;
      palmdb::Database db;
      std::string why;
      // Whatever the script did, including sending the damaged bad.prc, each database file left
      // behind must still parse.
      EXPECT_TRUE(palmdb::ParsePalmDb(read_text(entry.path()), db, why)) << entry.path() << ": " << why;
    }
  }
}
