// The makers' load procedures run on a Terminal Loader in-process: Casio's
// LMWin32, Intermec's list and loader batch, the Stellum server farhand,
// the download and client-install folders, and the HotSync registration.
// Their tools are recording stand-ins (a shell script that logs its name,
// folder and arguments to STANDIN_LOG; condmgr.dll and hsapi.dll built from
// hotsync_standin.cpp).
#include <sys/stat.h>

#include <random>

#include "corvala_fixture.h"
#include "maker_loads.h"
#include "platform/registry.h"
#include "terminal_loader_dlg.h"

namespace corvtest {

namespace {

class MakerLoads : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    log_ = root_ / "standins.log";
    ::setenv("STANDIN_LOG", log_.c_str(), 1);
    // The old value is copied before PATH is changed, because the pointer from getenv may not
    // outlive setenv. A missing PATH becomes an empty text, as a string cannot be built from null.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  // The environment belongs to the whole process, so PATH is put back for the tests that follow.
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    CorvalaTest::TearDown();
  }
  // A recording stand-in program at `path`.
  void standin(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // Each start appends one line, "name|folder|arguments". With no arguments the line ends in
    // "|", and a tool that was started twice shows up as two lines.
    write_text(path, "#!/bin/sh\necho \"$(basename \"$0\")|$(pwd)|$*\" >> \"$STANDIN_LOG\"\n");
    ::chmod(path.c_str(), 0755);
  }
  // Runs a procedure on a loader holding `list` as its load set.
  int run(const CTransferList& list, bool programFiles, std::function<int(CTerminalLoaderDlg&)> procedure,
          bool sending = true, int port = 0) {
    int code = 0;
    // The procedure gets its dialog inside gui(), and the code is read only after gui() returns,
    // because the lambda writes to it by reference.
    gui([&] {
      CTerminalLoaderDlg dlg(sending, false, false, &list, programFiles);
      // DoModal is not called here, so the members the procedures read are filled by hand.
      dlg.m_loadList = list;
      dlg.m_port = port;
      code = procedure(dlg);
    });
    return code;
  }
  std::string log() { return read_text(log_); }
  fs::path bin_, log_;
  std::string old_path_;
};

// A text as the box log writes it ("\" doubled, line ends as "\n").
std::string logged(std::string text) {
  std::string out;
  // Each character is mapped once, so the backslashes added here are not doubled again.
  for (char c : text) out += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// The registry values under test hold paths with backslashes, so /a/LMWin has to be stored as
// \a\LMWin.
std::string windows_form(const fs::path& p) {
  std::string s = p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

}  // namespace

TEST(MakerLoadTexts, IntermecLinesAndLmwinFolders) {
  // The name is split at its first dot, the stem padded to 12 characters and the rest to 4: "tnvt"
  // gets 8 blanks and ".cf" one. Without a dot the stem is empty and the whole name lands in the
  // second column. Longer parts are not cut, so such a line grows.
  const std::pair<const char*, const char*> lines[] = {
      {"tnvt.cf", "c:\\tnvt        .cf 00000\r\n"},
      {"response.bat", "c:\\response    .bat00000\r\n"},
      {"noext", "c:\\            noext00000\r\n"},
      {"a.b.c", "c:\\a           .b.c00000\r\n"},
      {"verylongbasename.x", "c:\\verylongbasename.x  00000\r\n"},
  };
  for (const auto& [target, line] : lines) EXPECT_EQ(IntermecListLine(target), line) << target;
  // The folder is what lies between the first "-f" and the last backslash of the whole string.
  // Nothing is trimmed, so an opening quote or a leading blank stays in the result. Without "-f",
  // or without a backslash after it, there is no folder.
  const std::pair<const char*, std::optional<std::string>> strings[] = {
      {"C:\\WINDOWS\\IsUninst.exe -fC:\\LMWIN\\DeIsL1.isu", "C:\\LMWIN"},
      {"C:\\WINDOWS\\IsUninst.exe -f\"C:\\Program Files\\LMWin\\DeIsL1.isu\"", "\"C:\\Program Files\\LMWin"},
      {"uninst.exe -f C:\\a\\b\\c.isu -f D:\\x\\y", " C:\\a\\b\\c.isu -f D:\\x"},
      {"C:\\WINDOWS\\IsUninst.exe C:\\LMWIN\\DeIsL1.isu", std::nullopt},
      {"uninst.exe -fDeIsL1.isu", std::nullopt},
  };
  for (const auto& [text, folder] : strings) EXPECT_EQ(LmwinFolder(text), folder) << text;
}

// Arbitrary uninstall strings and target names: the folder is always a
// part of the string before its last backslash, the list line always ends
// "00000" CR LF and holds the name's characters.
TEST(MakerLoadTexts, ArbitraryInput) {
  std::mt19937 rng(77);
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 40, '\0');
    // Two characters in three come from a small set, so that "-f", backslashes and dots turn up
    // often enough to reach the splitting code; the rest are arbitrary bytes.
    for (char& c : text) c = char(rng() % 3 ? "-f\\.a "[rng() % 6] : char(rng()));
    if (auto folder = LmwinFolder(text)) {
      ASSERT_NE(text.find("-f"), std::string::npos);
      ASSERT_NE(text.find(*folder + "\\"), std::string::npos);
    }
    std::string line = IntermecListLine(text);
    // The shortest line is "c:\" with 3 characters, the two padded columns with 12 + 4, and
    // "00000" with CR LF, 7 more: 26 in all.
    ASSERT_GE(line.size(), 3 + 16 + 7u);
    ASSERT_EQ(line.substr(line.size() - 7), "00000\r\n");
  }
}

TEST_F(MakerLoads, CasioCopiesTheScriptsAndStartsLmwin) {
  const char* key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LMWin";
  // No LMWin key.
  EXPECT_EQ(run({}, true, LoadCasio), 2);
  EXPECT_NE(boxes().find("Casio LMWin32 utility not installed."), std::string::npos);
  // An uninstall string without "-f": nothing is copied.
  const fs::path lmwin = root_ / "LMWin";
  // The program is in place before the next attempt, so that attempt can fail only on the
  // uninstall string.
  standin(lmwin / "lmwin32.exe");
  plat::reg::set_string(plat::HKEY_LOCAL_MACHINE, key, "UninstallString", "C:\\WINDOWS\\IsUninst.exe nothing");
  EXPECT_EQ(run({}, true, LoadCasio), 2);
  EXPECT_NE(boxes().find("Can not find LMWin directory value."), std::string::npos);
  EXPECT_FALSE(fs::exists(lmwin / "800trn01.scr"));

  plat::reg::set_string(plat::HKEY_LOCAL_MACHINE, key, "UninstallString",
                        "C:\\WINDOWS\\IsUninst.exe -f" + windows_form(lmwin / "DeIsL1.isu"));
  for (const char* f : {"800trn01.scr", "800trn02.scr", "config.hts"})
    write_text(site_ / "terminal" / "Casio" / f, std::string("maker ") + f);
  write_text(site_ / "response.bat", "RESPONSE\r\n");
  EXPECT_EQ(run({}, true, LoadCasio), 1);
  EXPECT_EQ(read_text(lmwin / "800trn01.scr"), "maker 800trn01.scr");
  EXPECT_EQ(read_text(lmwin / "config.hts"), "maker config.hts");
  const std::string home = site_.string();
  // The third script is the response file followed by two "/S" lines for fchk.txt and fchk.log.
  // Their paths are quoted, so a home with blanks in its name still counts as one argument.
  EXPECT_EQ(read_text(lmwin / "800trn03.scr"), "RESPONSE\r\n/S \"" + home + "\\terminal\\casio\\fchk.txt\" a:\\\r\n/S \"" +
                                                   home + "\\terminal\\casio\\fchk.log\" a:\\\r\n");
  // A single line, with the tool's own folder as working folder and no arguments. It also proves
  // that the two failed attempts started nothing.
  EXPECT_EQ(log(), "lmwin32.exe|" + lmwin.string() + "|\n");
  // A configuration-only load overwrites 800trn01.scr with the response file.
  EXPECT_EQ(run({}, false, LoadCasio), 1);
  // rfind from position 0 can match only at the start, so this is a "begins with" test. In the
  // program load above the same script kept the maker's text.
  EXPECT_EQ(read_text(lmwin / "800trn01.scr").rfind("RESPONSE\r\n/S", 0), 0u);
}

TEST_F(MakerLoads, IntermecWritesItsListAndRunsIload) {
  const fs::path download = site_ / "terminal" / "Intermec" / "~Antares" / "download";
  // This file must survive: the Intermec load adds to its download folder and does not empty it
  // first, unlike CopyToDownloadFolder.
  write_text(download / "earlier.bin", "kept");
  write_text(site_ / "tnvt.cf", "cfg");
  standin(site_ / "terminal" / "Intermec" / "iload.bat");
  ProgramProfile()->WriteProfileString("Settings", "Manufacturer", "Intermec");
  // The second entry's target differs from its source, and the list must use the target. The third
  // is a command, so it must not get a line in the list.
  CTransferList list{CTransferFile("tnvt.cf", "", TRANSFER_FILE),
                     CTransferFile("terminal\\Intermec\\iload.bat", "iload.bat", TRANSFER_FILE),
                     CTransferFile("md c:\\x", "", TRANSFER_COMMAND)};
  // The lambda binds the speed, since run() takes procedures with the dialog as their only
  // argument.
  EXPECT_EQ(run(list, true, [](CTerminalLoaderDlg& d) { return LoadIntermecList(d, 19200); }, true, 1), 1);
  EXPECT_EQ(read_text(download / "tnvt.cf"), "cfg");
  EXPECT_EQ(read_text(download / "earlier.bin"), "kept");
  // "iload" is padded with 7 blanks to 12 characters, while ".bat" already fills its 4.
  EXPECT_EQ(read_text(download / "listfile.txt"), "c:\\tnvt        .cf 00000\r\nc:\\iload       .bat00000\r\n");
  // The batch runs in the download folder and gets the port counted from 1, then the speed: port 1
  // gives "2 19200".
  EXPECT_EQ(log(), "iload.bat|" + download.string() + "|2 19200\n");
}

TEST_F(MakerLoads, DownloadFolderHoldsOnlyThisLoad) {
  ASSERT_TRUE(ProgramProfile()->WriteProfileString("Settings", "Manufacturer", "Symbol"));
  const fs::path download = site_ / "terminal" / "Symbol" / "download";
  write_text(download / "old.cf", "old");
  // A leftover in a subfolder, to show that the folder is emptied all the way down and not just at
  // its top level.
  write_text(download / "net" / "old.net", "old");
  write_text(site_ / "tnvt.cf", "cfg");
  write_text(site_ / "hosts", "hosts");
  // The second target names a folder, which the copy has to provide. The third source does not
  // exist.
  CTransferList list{CTransferFile("tnvt.cf", "", TRANSFER_FILE), CTransferFile("hosts", "net\\hosts", TRANSFER_FILE),
                     CTransferFile("absent.cf", "", TRANSFER_FILE)};
  // The code is 1 even though one file could not be copied: that failure is only reported in a
  // box, and the other files still arrive.
  EXPECT_EQ(run(list, false, CopyToDownloadFolder), 1);
  EXPECT_FALSE(fs::exists(download / "old.cf"));
  EXPECT_FALSE(fs::exists(download / "net" / "old.net"));
  EXPECT_EQ(read_text(download / "tnvt.cf"), "cfg");
  EXPECT_EQ(read_text(download / "net" / "hosts"), "hosts");
  // The box log doubles backslashes and writes line ends as two characters, so the expected texts
  // go through logged() before the search.
  EXPECT_NE(boxes().find(logged("Failed to copy absent.cf to terminal\\Symbol\\download\\absent.cf. [2]")), std::string::npos);
  EXPECT_NE(boxes().find(logged("The required terminal files are in\n" + site_.string() + "\\terminal\\Symbol\\download")),
            std::string::npos)
      << boxes();
}

TEST_F(MakerLoads, ClientInstallFillsTheConfigFolder) {
  ProgramProfile()->WriteProfileString("Settings", "Manufacturer", "Windows");
  ProgramProfile()->WriteProfileString("Settings", "Terminal", "PC");
  // The target folder is built from the maker and the terminal set in the profile, so both must be
  // written before the procedure runs.
  const fs::path config = site_ / "terminal" / "Windows" / "PC" / "Install" / "Config";
  write_text(config / "stale.cf", "stale");
  write_text(site_ / "tnvt.cf", "cfg");
  EXPECT_EQ(run({CTransferFile("tnvt.cf", "", TRANSFER_FILE)}, false, PrepareClientInstall), 1);
  // The stale file must go, or a client install would carry settings from an earlier load.
  EXPECT_FALSE(fs::exists(config / "stale.cf"));
  EXPECT_EQ(read_text(config / "tnvt.cf"), "cfg");
  EXPECT_NE(boxes().find(logged("The required configuration files are now in\n" + site_.string() +
                                "\\terminal\\Windows\\PC\\Install\\Config")),
            std::string::npos);
}

TEST_F(MakerLoads, StellumCopiesTheImagesRunsFarhandAndKeepsTheServerList) {
  standin(bin_ / "farhand.exe");
  // Each image holds its own name as content, so a copy shows which source it came from.
  for (const char* f : {"a.img", "b.img", "c.img"}) write_text(site_ / f, f);
  write_text(site_ / "corvala.txt", "id");
  write_text(site_ / "response.bat", "r");
  write_text(site_ / "velmar.srv", "servers");
  CTransferList list{CTransferFile("a.img", "", TRANSFER_FILE), CTransferFile("b.img", "", TRANSFER_FILE),
                     CTransferFile("c.img", "", TRANSFER_FILE), CTransferFile("corvala.txt", "", TRANSFER_FILE),
                     CTransferFile("velmar.srv", "", TRANSFER_FILE)};
  EXPECT_EQ(run(list, true, LoadStellumImages, true, 2), 1);
  // With this list, imageB.img ends up with the first entry and imageA.img with the last one, the
  // server list. Reordering the entries changes both results.
  EXPECT_EQ(read_text(site_ / "imageB.img"), "a.img");
  EXPECT_EQ(read_text(site_ / "imageA.img"), "servers");
  // farhand gets the home folder and the port counted from 1, so port 2 becomes /COM3.
  EXPECT_EQ(log(), "farhand.exe|" + site_.string() + "|" + site_.string() + " /COM3\n");
  // The identity and response files are removed after the load, while the server list and the
  // source images must stay.
  EXPECT_FALSE(fs::exists(site_ / "corvala.txt"));
  EXPECT_FALSE(fs::exists(site_ / "response.bat"));
  EXPECT_TRUE(fs::exists(site_ / "velmar.srv"));
  EXPECT_TRUE(fs::exists(site_ / "a.img"));
  // No farhand: said plainly, result 2.
  fs::remove(bin_ / "farhand.exe");
  EXPECT_EQ(run(list, true, LoadStellumImages), 2);
  EXPECT_NE(boxes().find("Error starting process - farhand.exe " + site_.string() + " /COM1"), std::string::npos);
}

TEST_F(MakerLoads, HotSyncRegistersOnceAndThenOnlySetsTheStatus) {
  if (!std::getenv("HOTSYNC_STANDINS")) GTEST_SKIP() << "HOTSYNC_STANDINS names the stand-in libraries";
  const fs::path standins = std::getenv("HOTSYNC_STANDINS");
  const fs::path palm = root_ / "palm";
  fs::create_directories(palm);
  // The libraries are copied so that the test can delete hsapi.dll later without touching the
  // originals.
  fs::copy_file(standins / "condmgr.dll", palm / "condmgr.dll");
  fs::copy_file(standins / "hsapi.dll", palm / "hsapi.dll");
  const fs::path table = root_ / "notifiers.txt", status = root_ / "status.txt";
  // Another program's notifier is already in the table; registering must add a line after it and
  // leave it alone.
  write_text(table, "/somewhere/else.dll\n");
  ::setenv("CONDMGR_TABLE", table.c_str(), 1);
  ::setenv("HSAPI_LOG", status.c_str(), 1);
  // The load finds both libraries through this value, so it must be set before the first run.
  plat::reg::set_string(plat::HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path",
                        windows_form(palm));
  EXPECT_EQ(run({}, false, LoadByHotSync), 1);
  EXPECT_EQ(read_text(table), "/somewhere/else.dll\n" + (site_ / "palmbell.dll").string() + "\n");
  // The first load leaves two lines. The second, which finds the notifier in place, adds just one
  // more "1 0".
  EXPECT_EQ(read_text(status), "2 0\n1 0\n");
  EXPECT_NE(boxes().find("The client will be installed on the next HotSync"), std::string::npos);
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "condmgr.dll", ""), windows_form(palm / "condmgr.dll"));
  // A second load finds the notifier registered.
  EXPECT_EQ(run({}, false, LoadByHotSync, false), 1);
  EXPECT_EQ(read_text(status), "2 0\n1 0\n1 0\n");
  // That run passed false for sending, which changes the wording from installing the client to
  // uploading files.
  EXPECT_NE(boxes().find("The files will be uploaded on the next HotSync"), std::string::npos);
  // Without hsapi.dll a first registration asks for a restart.
  fs::remove(palm / "hsapi.dll");
  // Emptying the table makes the notifier unregistered again; otherwise the next load would count
  // as a repeat and not ask for a restart.
  write_text(table, "");
  EXPECT_EQ(run({}, false, LoadByHotSync), 1);
  EXPECT_NE(boxes().find("Please exit and restart HotSync Manager"), std::string::npos);
  ::unsetenv("CONDMGR_TABLE");
  ::unsetenv("HSAPI_LOG");
}

TEST_F(MakerLoads, TheLoaderDispatchesToTheseProcedures) {
  // Fills the table that maps a protocol name to its procedure. The whole process shares it, so
  // the test clears it at the end.
  InstallMakerLoads();
  for (const char* kind : {"FTP", "HotSync", "Casio", "StellumImages", "IntermecList", "FOLDER", "INSTALL"})
    EXPECT_TRUE(LoadProcedures().count(kind)) << kind;
  EXPECT_FALSE(LoadProcedures().count("SymbolImage"));
  // A whole FOLDER load through the Terminal Loader.
  catalogue("[Acme;T1;Lan;*]\r\nPROTOCOL=FOLDER\r\nDnCmd=copy %s\r\n");
  // The choice has to match the catalogue section above, whose PROTOCOL=FOLDER selects the
  // procedure.
  choice("Acme", "T1", "Lan", 5250);
  write_text(site_ / "tnvt.cf", "cfg");
  CTransferList list{CTransferFile("tnvt.cf", "", TRANSFER_FILE)};
  int code = 0;
  // Unlike run(), this goes through DoModal, so the loader itself looks up the procedure and
  // prepares the files.
  gui([&] { code = CTerminalLoaderDlg(true, false, true, &list, false).DoModal(); });
  EXPECT_EQ(code, plat::IDOK) << boxes();
  EXPECT_EQ(read_text(site_ / "terminal" / "Acme" / "download" / "tnvt.cf"), "cfg");
  // The list does not name corvala.txt: the loader adds the identity file on its own before the
  // folder is filled.
  EXPECT_TRUE(fs::exists(site_ / "terminal" / "Acme" / "download" / "corvala.txt"));
  LoadProcedures().clear();
}

}  // namespace corvtest
