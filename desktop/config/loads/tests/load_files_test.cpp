// The files a load writes into the configuration home, byte for byte: the
// identity file from the profile's Operations values, response.bat per
// maker and mode, and the CE file lists; and arbitrary list entries given
// to the response builder.
#include <sys/time.h>

#include <ctime>
#include <random>
#include <cctype>

#include "config_home.h"
#include "corvala_fixture.h"
#include "load_files.h"
#include "platform/registry.h"

namespace corvtest {

class LoadFiles : public CorvalaTest {
 protected:
  // The tests write straight to the registry under this key, so they can pick value types and
  // sizes that a load has to cope with.
  std::string ops_key() { return ProgramProfile()->KeyPath("Settings\\Operations"); }
};

// The file starts with the four arguments, one per line, and then has a "name=value;" line for
// each value that fits. The values are expected in the order they are set here, so moving a set
// call changes the expected text.
TEST_F(LoadFiles, IdentityFileListsTheOperationsValuesInRegistryOrder) {
  std::string key = ops_key();
  ASSERT_TRUE(plat::reg::set_dword(plat::HKEY_CURRENT_USER, key, "Startup", 1));
  ASSERT_TRUE(plat::reg::set_string(plat::HKEY_CURRENT_USER, key, "KavadropperIP", "~"));
  // Stored as 0xFFFFFFFF and expected back as "-1", so double words are printed signed.
  ASSERT_TRUE(plat::reg::set_dword(plat::HKEY_CURRENT_USER, key, "Port", static_cast<uint32_t>(-1)));
  // Under four bytes: taken from the bytes there are.
  ASSERT_TRUE(plat::reg::set_binary(plat::HKEY_CURRENT_USER, key, "Short", {0x05, 0x01}));
  // Too long a name or too much data: left out, not cut.
  ASSERT_TRUE(plat::reg::set_dword(plat::HKEY_CURRENT_USER, key, std::string(100, 'n'), 7));
  // Together with the next value this pins the limit: 100 characters of data drop the whole line,
  // 99 are written in full.
  ASSERT_TRUE(plat::reg::set_string(plat::HKEY_CURRENT_USER, key, "Long", std::string(100, 'v')));
  ASSERT_TRUE(plat::reg::set_string(plat::HKEY_CURRENT_USER, key, "Fits", std::string(99, 'w')));
  ASSERT_TRUE(WriteIdentityFile("corvala.txt", "Brevann", "SimCE", "Sim", "5250"));
  // "Short" holds the bytes 05 01, read low byte first: 5 + 1 * 256 = 261. Neither the
  // 100-character name nor "Long" leaves a trace, not even an empty line.
  EXPECT_EQ(read_text(site_ / "corvala.txt"),
            "Brevann\r\nSimCE\r\nSim\r\n5250\r\nStartup=1;\r\nKavadropperIP=~;\r\nPort=-1;\r\nShort=261;\r\nFits=" +
                std::string(99, 'w') + ";\r\n");
}

// No value is set under the Operations key here, so the file must end right after the fourth line.
TEST_F(LoadFiles, IdentityFileWithoutOperationsHasFourLines) {
  ASSERT_TRUE(WriteIdentityFile("corvala.txt", "HHP", "Dolphin_72", "Spectrum-24", "SELVO"));
  EXPECT_EQ(read_text(site_ / "corvala.txt"), "HHP\r\nDolphin_72\r\nSpectrum-24\r\nSELVO\r\n");
}

TEST_F(LoadFiles, IdentityFileThatCannotBeCreatedSaysSo) {
  // A folder that already has the file's name makes opening it for writing fail, whatever rights
  // the test runs with.
  fs::create_directories(site_ / "corvala.txt");
  EXPECT_FALSE(WriteIdentityFile("corvala.txt", "a", "b", "c", "5250"));
  EXPECT_NE(boxes().find("Error creating corvala.txt:  "), std::string::npos);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters and digits.
struct ResponseCase {
  const char* name;
  bool sending;
  ResponseContext context;
  CTransferList list;
  const char* templ;
  bool time_lines;
  std::string body;  // after the time and date lines; "@" stands for the home
};

class ResponseFile : public LoadFiles, public ::testing::WithParamInterface<ResponseCase> {};

// Builds response.bat from one case and compares it whole. The two files exist because a send
// needs its sources, and their lengths are the sizes the Windows case expects: 12 bytes for
// "emul=5250;" with CR LF, 5 for "12345".
TEST_P(ResponseFile, IsWrittenAsTheMakerAndModeAskFor) {
  const ResponseCase& c = GetParam();
  write_text(site_ / "tnvt.cf", "emul=5250;\r\n");
  fs::create_directories(site_ / "sub");
  write_text(site_ / "sub" / "x.sdm", "12345");
  ASSERT_TRUE(BuildResponseFile(c.sending, c.list, c.templ, c.context));
  std::string text = read_text(site_ / "response.bat");
  if (c.time_lines) {
    // "time HH:MM:SS" and "date MM-DD-YYYY" lines, digits where '9' stands.
    const std::string shape = "time 99:99:99\r\ndate 99-99-9999\r\n";
    // The length must be settled first, since the loop below indexes the text by the shape's
    // positions.
    ASSERT_GE(text.size(), shape.size()) << text;
    for (size_t i = 0; i < shape.size(); ++i)
      ASSERT_TRUE(shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == shape[i])
          << text;
    // The clock lines differ from run to run, so only their form is checked; what follows must
    // match exactly.
    text = text.substr(shape.size());
  }
  std::string body = c.body;
  // Each search starts again at the front, so the home's own path must not contain "@".
  for (size_t at = body.find('@'); at != std::string::npos; at = body.find('@')) body.replace(at, 1, GetConfigHome());
  EXPECT_EQ(text, body);
}

// A command, which is written as it stands without the template; a file with no target, named by
// its source; and a file in a folder, which can call for an "md" line before it.
const CTransferList kSendList = {CTransferFile("del *.sdm >nul", "", TRANSFER_COMMAND),
                                 CTransferFile("tnvt.cf", "", TRANSFER_FILE),
                                 CTransferFile("sub\\x.sdm", "\\sub\\x.sdm", TRANSFER_FILE)};

// Read the rows against each other. Where the full path is named, no "md" line appears for "sub".
// The CE, Casio and Stellum rows have no clock lines. The receive row names the terminal's path,
// and its size comes out as 0. In the last row only the first "%s" is replaced and every other
// percent sign survives, so the template must not be passed to a printf-style function.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseFile,
    ::testing::Values(
        ResponseCase{"DosSend", true, {"Symbol", "3840-46", true, false, false}, kSendList, "xfer /r %s", true,
                     "del *.sdm >nul\r\nxfer /r tnvt.cf\r\nif not exist \"sub\" md sub\r\nxfer /r sub\\x.sdm\r\n"},
        ResponseCase{"CeSendHasNoTime", true, {"Brevann", "SimCE", false, true, false}, kSendList, "copy %s", false,
                     "del *.sdm >nul\r\ncopy tnvt.cf\r\nif not exist \"sub\" md sub\r\ncopy sub\\x.sdm\r\n"},
        ResponseCase{"CasioNeverSetsTime", true, {"Casio", "IT-700", false, false, false}, {kSendList[1]}, "c %s",
                     false, "c tnvt.cf\r\n"},
        ResponseCase{"CasioDosNamesTheFullPath", true, {"Casio", "DT-5200", true, false, false}, kSendList, "c %s",
                     false, "del *.sdm >nul\r\nc @\\tnvt.cf\r\nc @\\sub\\x.sdm\r\n"},
        ResponseCase{"Symbol1740NamesTheFullPath", true, {"Symbol", "1740", false, false, false}, kSendList, "h %s",
                     true, "del *.sdm >nul\r\nh @\\tnvt.cf\r\nh @\\sub\\x.sdm\r\n"},
        ResponseCase{"WindowsSizes", true, {"Windows", "PC", false, false, true}, kSendList, "w %s", true,
                     "del *.sdm >nul\r\nw tnvt.cf,12\r\nif not exist \"sub\" md sub\r\nw sub\\x.sdm,5\r\n"},
        ResponseCase{"ReceiveKeepsTheTerminalPath", false, {"Windows", "PC", false, false, true},
                     {CTransferFile("rf.log", "\\dir\\rf.log", TRANSFER_RECEIVE)}, "r %s", true,
                     "r \\dir\\rf.log,0\r\n"},
        ResponseCase{"TemplateIsNoFormat", true, {"Stellum", "S100", true, false, false}, {kSendList[1]},
                     "x %n %d %% %s %s", false, "x %n %d %% tnvt.cf %s\r\n"}),
    [](const ::testing::TestParamInfo<ResponseCase>& i) { return std::string(i.param.name); });

// Both failures must come before response.bat is opened for writing, or the earlier content would
// be lost.
TEST_F(LoadFiles, ResponseFileNeedsTemplateAndFilesAndKeepsTheEarlierOne) {
  write_text(site_ / "response.bat", "earlier\r\n");
  EXPECT_FALSE(BuildResponseFile(true, kSendList, "", {}));
  EXPECT_NE(boxes().find("Error: Transfer command (UpCmd, DnCmd) not found in rffiles.txt"), std::string::npos);
  EXPECT_FALSE(BuildResponseFile(true, {CTransferFile("missing.cf", "", TRANSFER_FILE)}, "c %s", {}));
  EXPECT_NE(boxes().find("Error: Missing required file - missing.cf"), std::string::npos);
  EXPECT_EQ(read_text(site_ / "response.bat"), "earlier\r\n");
}

TEST_F(LoadFiles, CEListsNameEachFileWithItsLocalTime) {
  fs::create_directories(site_ / "terminal" / "M");
  write_text(site_ / "terminal" / "M" / "prog.exe", "p");
  write_text(site_ / "tnvt.cf", "c");
  // 2026-03-04 05:06:07 local time.
  std::tm tm{};
  // Years count from 1900 and months from 0, so 126 and 2 mean March 2026; -1 lets mktime work out
  // daylight saving.
  tm.tm_year = 126, tm.tm_mon = 2, tm.tm_mday = 4, tm.tm_hour = 5, tm.tm_min = 6, tm.tm_sec = 7, tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes((site_ / "terminal" / "M" / "prog.exe").c_str(), tv), 0);
  ASSERT_EQ(::utimes((site_ / "tnvt.cf").c_str(), tv), 0);
  CTransferList list;
  WriteCEFileList({"terminal\\M\\prog.exe", "gone.txt", "tnvt.cf"}, "CEProgFiles.txt", list);
  // The folder is dropped and the time is written as hour, minute, second, month, day, year: 05 06
  // 07 03 04 26. The missing file is reported and skipped without stopping the list.
  EXPECT_EQ(read_text(site_ / "CEProgFiles.txt"), "prog.exe,050607030426\r\ntnvt.cf,050607030426\r\n");
  EXPECT_NE(boxes().find("Error getting file stats: gone.txt"), std::string::npos);
  // The list file itself joins the transfer list, so it is sent too.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].m_source, "CEProgFiles.txt");
  // No names: no file, no entry.
  WriteCEFileList({}, "CECfgFiles.txt", list);
  EXPECT_FALSE(fs::exists(site_ / "CECfgFiles.txt"));
  EXPECT_EQ(list.size(), 1u);
}

// The seed is fixed so that a failure can be repeated. No result is compared: a round passes when
// the builder returns.
TEST_F(LoadFiles, ArbitraryEntriesNeverBreakTheResponseBuilder) {
  std::mt19937 rng(33);
  write_text(site_ / "f", "x");
  for (int round = 0; round < 300; ++round) {
    CTransferList list;
    int n = rng() % 6;
    for (int i = 0; i < n; ++i) {
      std::string s, t;
      for (int k = rng() % 40; k > 0; --k) s += static_cast<char>(rng() % 256);
      // Targets are built from backslashes, slashes and the two halves of "%s", up to 299
      // characters, to strain folder splitting and template filling.
      for (int k = rng() % 300; k > 0; --k) t += "\\%s/"[rng() % 4];
      list.emplace_back(rng() % 3 ? "f" : s, t, static_cast<int>(rng() % 3));
    }
    std::string templ;
    for (int k = rng() % 20; k > 0; --k) templ += "%sdn\\"[rng() % 5];
    std::string text, error;
    ResponseContext c{"M", "X", bool(rng() % 2), bool(rng() % 2), bool(rng() % 2)};
    ResponseFileText(bool(rng() % 2), list, templ, c, text, error);
  }
}

}  // namespace corvtest
