// The NEW-ENVIRON files as the configuration manager reads and writes them,
// checked both ways: texts written by hand read into entries, and the files
// the writer makes read back by the telnet client's own reader (the
// engine's, which the terminal runs); terminal addresses, the limits Set
// keeps, and arbitrary text given to the readers.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <tuple>

#include "machine_fixture.h"
#include "tnenv.h"
#include "tnenv_files.h"

namespace {

namespace fs = std::filesystem;
const std::string C = kTnEnvCommonKey;

TEST(EnvironFiles, TextsReadIntoEntries) {
  EXPECT_EQ(ParseTnEnvCommon("DEVNAME=PRN00;\r\nUSER=WH4;\nbroken line\r\n=x;\r\nY=;\r\nLAST=1"),
            (std::vector<TnEnvEntry>{{C, "DEVNAME", "PRN00"}, {C, "USER", "WH4"}, {C, "LAST", "1"}}));
  // The lines after the "default" line, which the terminal never reads,
  // give no entries.
  EXPECT_EQ(ParseTnEnvTerminal("215.189:DEVNAME=PRN01;USER=WH4;!\r\n"
                               "key:A=1;B=2;!\r\n"
                               "bad line\r\n"
                               ":A=1;!\r\n"
                               "x:!\r\n"
                               "y:A=1;=2;C=3;!\r\n"
                               "z:A=x:y=z;!\n"
                               "default:OTHER=1.5;!\r\n"
                               "215.189:DEVNAME=PRN02;!\r\n"
                               "default:OTHER=2;!\r\n"),
            (std::vector<TnEnvEntry>{{"215.189", "DEVNAME", "PRN01"},
                                     {"215.189", "USER", "WH4"},
                                     {"key", "A", "1"},
                                     {"key", "B", "2"},
                                     {"y", "A", "1"},  // the scan stops at the incomplete pair
                                     {"z", "A", "x:y=z"},
                                     {"default", "OTHER", "1.5"}}));
}

// Files made new are written as they always were: common variables in the
// order set, terminals in ascending order of their keys and variables in
// ascending order of their names, byte-wise, CR LF.
TEST(EnvironFiles, NewFilesAreSortedByteWise) {
  CTnEnvFiles files;
  for (const TnEnvEntry& e : std::vector<TnEnvEntry>{{"215.189", "USER", "WH4"},
                                                     {C, "Z", "1"},
                                                     {"005.009", "b", "2"},
                                                     {"005.009", "B", "3"},
                                                     {"215.189", "DEVNAME", "PRN01"},
                                                     {C, "A", "2"},
                                                     {"default", "OTHER", "1.5"}})
    EXPECT_TRUE(files.Set(e));
  EXPECT_EQ(files.Text(CTnEnvFiles::kCommon), "Z=1;\r\nA=2;\r\n");
  EXPECT_EQ(files.Text(CTnEnvFiles::kTerminal),
            "005.009:B=3;b=2;!\r\n215.189:DEVNAME=PRN01;USER=WH4;!\r\ndefault:OTHER=1.5;!\r\n");
  // A second Set of a variable changes its value.
  EXPECT_FALSE(files.Set({"5.9", "B", "4"}));
  EXPECT_EQ(files.Text(CTnEnvFiles::kTerminal),
            "005.009:B=4;b=2;!\r\n215.189:DEVNAME=PRN01;USER=WH4;!\r\ndefault:OTHER=1.5;!\r\n");
}

// Edits of files another tool or a person wrote: each row a file, one edit,
// and the files after it. Lines nobody edited come back byte for byte; the
// order in which the terminal sends its variables stays.
TEST(EnvironFiles, EditsRewriteOnlyWhatChanged) {
  const std::string common = "# common\nA=1;x\nB=2;\n";
  const std::string terminal = "000.001:SITE=WH2;USER=U1;!\r\n#c\r\n0.1:SITE=WH7;!\r\ndefault:D=1;!\r\nlate:Z=9;!";
  struct Case {
    const char* what;
    std::function<void(CTnEnvFiles&)> edit;
    std::string common, terminal;
  } cases[] = {
      {"nothing", [](CTnEnvFiles&) {}, common, terminal},
      {"a value set back", [](CTnEnvFiles& f) {
         f.Set({"0.1", "USER", "U2"});
         f.Set({"000.001", "USER", "U1"});
       }, common, terminal},
      // Every place the terminal reads the variable from gets the value.
      {"SITE of 0.1", [](CTnEnvFiles& f) { f.Set({"000.001", "SITE", "WH9"}); }, common,
       "000.001:SITE=WH9;USER=U1;!\r\n#c\r\n0.1:SITE=WH9;!\r\ndefault:D=1;!\r\nlate:Z=9;!"},
      {"a new variable of 0.1", [](CTnEnvFiles& f) { f.Set({"000.001", "DEV", "P1"}); }, common,
       "000.001:SITE=WH2;USER=U1;!\r\n#c\r\n0.1:SITE=WH7;DEV=P1;!\r\ndefault:D=1;!\r\nlate:Z=9;!"},
      {"a new terminal", [](CTnEnvFiles& f) { f.Set({"010.020", "DEV", "P2"}); }, common,
       "000.001:SITE=WH2;USER=U1;!\r\n#c\r\n0.1:SITE=WH7;!\r\n010.020:DEV=P2;!\r\ndefault:D=1;!\r\nlate:Z=9;!"},
      {"a new variable of a terminal read after default", [](CTnEnvFiles& f) { f.Set({"late", "Y", "8"}); }, common,
       "000.001:SITE=WH2;USER=U1;!\r\n#c\r\n0.1:SITE=WH7;!\r\nlate:Y=8;!\r\ndefault:D=1;!\r\nlate:Z=9;!"},
      // A variable whose only line lies after the default line, which the
      // terminal never reads: set where the terminal reads it.
      {"Z of late, whose line is never read", [](CTnEnvFiles& f) { f.Set({"late", "Z", "1"}); }, common,
       "000.001:SITE=WH2;USER=U1;!\r\n#c\r\n0.1:SITE=WH7;!\r\nlate:Z=1;!\r\ndefault:D=1;!\r\nlate:Z=9;!"},
      {"USER removed", [](CTnEnvFiles& f) { f.Remove({3}); }, common,
       "000.001:SITE=WH2;!\r\n#c\r\n0.1:SITE=WH7;!\r\ndefault:D=1;!\r\nlate:Z=9;!"},
      {"the line of 0.1 emptied", [](CTnEnvFiles& f) { f.Remove({4}); }, common,
       "000.001:SITE=WH2;USER=U1;!\r\n#c\r\ndefault:D=1;!\r\nlate:Z=9;!"},
      {"a common value", [](CTnEnvFiles& f) { f.Set({C, "A", "7"}); }, "# common\nA=7;x\nB=2;\n", terminal},
      {"a common variable added and one removed", [](CTnEnvFiles& f) {
         f.Remove({1});
         f.Set({C, "N", "3"});
       }, "# common\nA=1;x\nN=3;\n", terminal},
  };
  for (const Case& c : cases) {
    CTnEnvFiles files(common, terminal);
    ASSERT_EQ(files.Entries().size(), 6u);  // late's Z, after the default line, is none
    c.edit(files);
    EXPECT_EQ(files.Text(CTnEnvFiles::kCommon), c.common) << c.what;
    EXPECT_EQ(files.Text(CTnEnvFiles::kTerminal), c.terminal) << c.what;
    EXPECT_EQ(files.Changed(CTnEnvFiles::kCommon), c.common != common) << c.what;
    EXPECT_EQ(files.Changed(CTnEnvFiles::kTerminal), c.terminal != terminal) << c.what;
  }
  // The default line emptied: the line after it is read from then on, and
  // its variable is an entry.
  CTnEnvFiles files(common, terminal);
  files.Remove({5});
  EXPECT_EQ(files.Text(CTnEnvFiles::kTerminal), "000.001:SITE=WH2;USER=U1;!\r\n#c\r\n0.1:SITE=WH7;!\r\nlate:Z=9;!");
  EXPECT_EQ(files.Entries().back(), (TnEnvEntry{"late", "Z", "9"}));
}

class EnvironFolder : public zeltest::MachineTest {
 protected:
  // What the terminal whose key is `key` gets from the folder's files.
  std::string terminal_sees(const std::string& key) {
    tnenv_set set;
    if (std::FILE* f = std::fopen((root_ / "tnenvcom.cf").c_str(), "r")) {
      tnenv_read_common(f, &set);
      std::fclose(f);
    }
    if (std::FILE* f = std::fopen((root_ / "tnenv.cf").c_str(), "r")) {
      tnenv_read_terminal(f, &set, key.c_str(), 0);
      std::fclose(f);
    }
    std::string out;
    for (int i = 0; i < set.count; ++i) out += std::string(set.vars[i].name) + "=" + set.vars[i].value + " ";
    if (set.ttype[0]) out += std::string("ttype=") + set.ttype;
    return out;
  }
  // Makes the files of `dir` hold `entries` (and nothing else).
  static bool write(const std::vector<TnEnvEntry>& entries, const fs::path& dir) {
    CTnEnvFiles files = CTnEnvFiles::Read(dir.string());
    std::vector<size_t> all(files.Entries().size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    files.Remove(all);
    for (const TnEnvEntry& e : entries) files.Set(e);
    return !WriteTnEnvFiles(dir.string(), files);
  }
  bool write(const std::vector<TnEnvEntry>& entries) { return write(entries, root_); }
};

TEST_F(EnvironFolder, TheTerminalReadsWhatTheWriterWrote) {
  ASSERT_TRUE(write({{C, "DEVNAME", "PRN00"},
                     {"000.001", "DEVNAME", "PRN01"},
                     {"000.001", "*TERMTYPE", "IBM-3179-2"},
                     {"010.025", "USER", "WH4"},
                     {"default", "OTHER", "1.5"}}));
  EXPECT_EQ(zeltest::read_text(root_ / "tnenvcom.cf"), "DEVNAME=PRN00;\r\n");
  // The "default" line (sorted after the addresses) applies to every terminal.
  EXPECT_EQ(terminal_sees("000.001"), "DEVNAME=PRN00 DEVNAME=PRN01 OTHER=1.5 ttype=IBM-3179-2");
  EXPECT_EQ(terminal_sees("010.025"), "DEVNAME=PRN00 USER=WH4 OTHER=1.5 ");
  EXPECT_EQ(terminal_sees("009.009"), "DEVNAME=PRN00 OTHER=1.5 ");
  // Read back by the dialog's reader: "default" kept as written.
  EXPECT_EQ(CTnEnvFiles::Read(root_.string()).Entries().back(), (TnEnvEntry{"default", "OTHER", "1.5"}));

  // Only common variables: the terminal file goes; nothing: both go.
  ASSERT_TRUE(write({{C, "DEVNAME", "PRN00"}}));
  EXPECT_TRUE(fs::exists(root_ / "tnenvcom.cf"));
  EXPECT_FALSE(fs::exists(root_ / "tnenv.cf"));
  ASSERT_TRUE(write({}));
  EXPECT_FALSE(fs::exists(root_ / "tnenvcom.cf"));
  EXPECT_TRUE(CTnEnvFiles::Read(root_.string()).Entries().empty());
  // A folder that cannot be written to is a failure, the old file stays.
  ASSERT_TRUE(write({{C, "A", "1"}}));
  fs::permissions(root_, fs::perms::owner_write, fs::perm_options::remove);
  std::error_code ec;
  bool refused = !WriteTnEnvFile(root_.string(), kTnEnvCommonFile, "B=2;\r\n", ec);
  bool refused_delete = !WriteTnEnvFile(root_.string(), kTnEnvCommonFile, "", ec);
  fs::permissions(root_, fs::perms::owner_write, fs::perm_options::add);
  if (::geteuid() != 0) {
    EXPECT_TRUE(refused);
    EXPECT_TRUE(refused_delete);
    EXPECT_EQ(zeltest::read_text(root_ / "tnenvcom.cf"), "A=1;\r\n");
  }
}

// The real session: telnetd runs a program that prints the variables the
// system's telnet client sent from the files the writer made.
TEST_F(EnvironFolder, ATelnetHostGetsTheVariablesOfTheFiles) {
  const char* engtool = std::getenv("ENGTOOL");
  const char* source = std::getenv("ZEL_SOURCE_DIR");
  if (!engtool || !source) GTEST_SKIP() << "ENGTOOL and ZEL_SOURCE_DIR are set by ctest";
  fs::path dir = root_ / "env";
  fs::create_directories(dir);
  auto session = [&] {
    std::string cmd = "bash '" + std::string(source) + "/desktop/config/files/tests/environ_telnetd.sh' '" + engtool +
                      "' '" + dir.string() + "' 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    int rc = p ? ::pclose(p) : -1;
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) return std::string("skip");
    return out;
  };
  std::vector<TnEnvEntry> entries = {{C, "DEVNAME", "PRN00"}, {C, "SITE", "WH4"}, {"000.001", "DEVNAME", "PRN01"}};
  ASSERT_TRUE(write(entries, dir));
  std::string out = session();
  if (out == "skip") GTEST_SKIP() << "socat or telnetd is not installed";
  EXPECT_EQ(out, "DEVNAME=[PRN01]\nSITE=[WH4]\n");
  entries.pop_back();  // the terminal's own line gone
  ASSERT_TRUE(write(entries, dir));
  EXPECT_FALSE(fs::exists(dir / kTnEnvTerminalFile));
  EXPECT_EQ(session(), "DEVNAME=[PRN00]\nSITE=[WH4]\n");
}

TEST(EnvironFiles, TerminalAddressForms) {
  struct Case {
    const char* typed;
    const char* key;  // null: "Invalid terminal address"
  } cases[] = {{"5.9", "005.009"},     {"10.0", "010.000"},  {"215.189", "215.189"}, {"000.000", "000.000"},
               {"0005.0255", "005.255"}, {"0.1", "000.001"}, {"300.1", nullptr},     {".5", nullptr},
               {"15", nullptr},         {"5.", nullptr},      {"1.2.3", nullptr},     {"a.1", nullptr},
               {"1.256", nullptr},      {" 1.2", nullptr},    {"-1.2", nullptr},      {"1.99999999999999999999", nullptr}};
  for (const Case& c : cases) {
    auto key = TnEnvTerminalKey(c.typed);
    if (c.key) {
      EXPECT_EQ(key, std::optional<std::string>(c.key)) << c.typed;
    } else {
      EXPECT_FALSE(key) << c.typed;
    }
  }
}

TEST(EnvironFiles, SetKeepsWhatTheTerminalCanHold) {
  const CTnEnvFiles none;
  struct Case {
    TnEnvEntry entry;
    const char* refusal;  // part of the message, null when taken
  } cases[] = {
      {{C, "DEVNAME", "PRN00"}, nullptr},
      {{C, "A:B", "x:y=z"}, nullptr},  // read back unchanged
      {{C, "A=B", "1"}, "Variable cannot hold"},
      {{C, "A;", "1"}, "Variable cannot hold"},
      {{C, "A!", "1"}, "Variable cannot hold"},
      {{C, "A\tB", "1"}, "Variable cannot hold"},
      {{C, "A", "1;2"}, "Value cannot hold"},
      {{C, "A", "1!"}, "Value cannot hold"},
      {{C, "A", "1\x01"}, "Value cannot hold"},
      {{C, "ABCDEFGHIJKL", "123456789012"}, nullptr},
      {{C, "ABCDEFGHIJKLM", "1"}, "Variable cannot hold more than 12"},
      {{C, "A", "1234567890123"}, "Value cannot hold more than 12"},
      {{"000.001", "*TERMTYPE", std::string(51, 'T')}, nullptr},
      {{"000.001", "*TERMTYPE", std::string(52, 'T')}, "Value cannot hold more than 51"},
      {{"000.001", "*DEVTYPE", std::string(15, 'D')}, nullptr},
      {{"000.001", "*CONNECT", std::string(16, 'D')}, "Value cannot hold more than 15"},
  };
  for (const Case& c : cases) {
    auto why = none.Check(c.entry);
    if (c.refusal) {
      ASSERT_TRUE(why) << c.entry.variable;
      EXPECT_NE(why->find(c.refusal), std::string::npos) << *why;
    } else {
      EXPECT_FALSE(why) << c.entry.variable << ": " << *why;
    }
  }
  // 24 variables per terminal as the terminal reads the files (common
  // ones, its own lines under any spelling of its key, the "default"
  // line); a change of a value and a setting are no new variable.
  std::string common, terminal = "0.1:T0=1;!\r\n";
  for (int i = 0; i < 10; ++i) common += "C" + std::to_string(i) + "=1;\r\n";
  for (int i = 1; i < 12; ++i) terminal += "000.001:T" + std::to_string(i) + "=1;!\r\n";
  terminal += "default:D1=1;D2=1;!\r\n";
  const CTnEnvFiles files(common, terminal);
  EXPECT_NE(files.Check({"000.001", "T99", "1"}).value_or("").find("at most 24"), std::string::npos);
  EXPECT_NE(files.Check({C, "C99", "1"}).value_or("").find("at most 24"), std::string::npos);
  EXPECT_FALSE(files.Check({"000.001", "T3", "2"}));
  EXPECT_FALSE(files.Check({"000.001", "*TERMTYPE", "VT220"}));
  EXPECT_FALSE(files.Check({"000.002", "T99", "1"}));
  // A new value that would make its line longer than the 199 characters the
  // terminal reads, so that it would not read Y; new variables start a line
  // of their own instead.
  std::string full = "000.001:";
  for (int i = 0; full.size() + 20 < 199; ++i) full += "V" + std::to_string(i) + "=" + std::string(12, 'v') + ";";
  full += "W=1;Y=2;!";
  ASSERT_LE(full.size(), 199u);
  CTnEnvFiles longline(std::nullopt, full + "\r\n");
  EXPECT_NE(longline.Check({"000.001", "W", std::string(12, 'w')}).value_or("").find("199"), std::string::npos);
  EXPECT_FALSE(longline.Check({"000.001", "W", "2"}));
  EXPECT_FALSE(longline.Check({"000.001", "X", std::string(12, 'x')}));
  longline.Set({"000.001", "X", std::string(12, 'x')});
  EXPECT_EQ(longline.Text(CTnEnvFiles::kTerminal), full + "\r\n000.001:X=" + std::string(12, 'x') + ";!\r\n");
}

TEST(EnvironFiles, ArbitraryTextNeverBreaksTheReaders) {
  std::mt19937 rng(1572);
  const std::string alphabet = "=;!:=;!:\r\n\nAB.0123default ";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t len = rng() % 500;
    for (size_t i = 0; i < len; ++i) text += rng() % 8 == 0 ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
    for (const auto& parse : {ParseTnEnvCommon, ParseTnEnvTerminal})
      for (const TnEnvEntry& e : parse(text)) {
        ASSERT_FALSE(e.key.empty());
        ASSERT_FALSE(e.variable.empty());
        ASSERT_FALSE(e.value.empty());
        ASSERT_EQ(e.variable.find('='), std::string::npos);
        ASSERT_EQ(e.value.find(';'), std::string::npos);
      }
    (void)TnEnvTerminalKey(text.substr(0, rng() % 12));
  }
}

// Arbitrary files and edits: an unedited file comes back byte for byte, and
// after random edits the files hold the entries the dialog shows, each
// where the terminal reads it under its key.
TEST(EnvironFiles, ArbitraryFilesAndEdits) {
  std::mt19937 rng(1573);
  const std::string alphabet = "=;!:=;!:\r\n\n\nAB.01default ";
  auto random_text = [&] {
    std::string text;
    size_t len = rng() % 300;
    for (size_t i = 0; i < len; ++i) text += rng() % 10 == 0 ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
    return text;
  };
  auto read_as_terminal = [](std::vector<TnEnvEntry> entries) {
    for (TnEnvEntry& e : entries) e.key = TnEnvReadKey(e.key);
    std::sort(entries.begin(), entries.end(), [](const TnEnvEntry& a, const TnEnvEntry& b) {
      return std::tie(a.key, a.variable, a.value) < std::tie(b.key, b.variable, b.value);
    });
    return entries;
  };
  for (int round = 0; round < 1500; ++round) {
    const std::string common = random_text(), terminal = random_text();
    CTnEnvFiles files(common, terminal);
    ASSERT_EQ(files.Text(CTnEnvFiles::kCommon), common);
    ASSERT_EQ(files.Text(CTnEnvFiles::kTerminal), terminal);
    for (int step = 0; step < 5; ++step) {
      const size_t n = files.Entries().size();
      const std::string key = rng() % 3 == 0 ? std::string(C) : "00" + std::to_string(rng() % 3) + ".001";
      if (rng() % 3 == 0 && n)
        files.Remove({rng() % n});
      else if (!files.Check({key, "V" + std::to_string(rng() % 4), "v" + std::to_string(step)}))
        files.Set({key, "V" + std::to_string(rng() % 4), "v" + std::to_string(step)});
    }
    std::vector<TnEnvEntry> back = ParseTnEnvCommon(files.Text(CTnEnvFiles::kCommon));
    for (const TnEnvEntry& e : ParseTnEnvTerminal(files.Text(CTnEnvFiles::kTerminal))) back.push_back(e);
    ASSERT_EQ(read_as_terminal(back), read_as_terminal(files.Entries())) << common << "\n--\n" << terminal;
  }
}

}  // namespace
