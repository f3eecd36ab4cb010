// The FTP transfer kind, the FTP Settings dialog with its sealed password,
// and the Server Transfer Utility, against vsftpd and pyftpdlib on
// loopback (ftp_peers.h). CORVALA_SHOTS=DIR saves a picture of each dialog.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <atomic>
#include <cstring>
#include <random>

#include "corvala_fixture.h"
#include "ftp_peers.h"
#include "ftp_transfer_dlg.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "sealed_password.h"
#include "server_transfer_dlg.h"

namespace corvtest {

namespace {

// The script's path comes in as a macro. PyFtpPeer makes it python3's first argument, ahead of the
// root folder, the user and the password.
const std::string kPeer = FTP_PEER_SCRIPT;

std::string bytes(const fs::path& p) { return read_text(p); }

// Tests read status_, shownStatus_ and error_ after transfer() returns. A test may call transfer()
// several times. status_ and error_ are then overwritten by each run that ends, while shownStatus_
// changes only when a run stops at "Close", so after a success it still holds the text of an
// earlier failure.
class Ftp : public CorvalaTest {
 protected:
  // Runs an FTP transfer of `list` modally; the end code. A failed
  // transfer's dialog stays with "Close", which is pressed here.
  int transfer(const CTransferList& list, const std::string& server, const std::string& user,
               const std::string& password, bool sending = true, bool jffs2 = true,
               std::function<void(CFtpTransferDlg&)> more = {}) {
    // Zero stands for "still running": the waits below take any other value as the dialog's end
    // code, so this relies on DoModal() never ending with 0.
    std::atomic<int> code{0};
    EXPECT_TRUE(plat::gui::start());
    // The list is copied into the closure because the dialog gets a pointer to it, and that copy
    // has to live as long as DoModal() runs.
    plat::gui::run_async([&, list] {
      CFtpTransferDlg dlg(sending ? 1 : 0, 0, 0, 0, &list);
      dlg.m_server = server;
      dlg.m_user = user;
      dlg.m_password = password;
      dlg.m_createInstallFolder = jffs2;
      dlg.m_pauseMs = 0;
      // Runs after the defaults above and before DoModal(), so a test can override any setting,
      // such as the time limits.
      if (more) more(dlg);
      int c = dlg.DoModal();
      status_ = dlg.StatusText();
      error_ = dlg.m_errorCode;
      // Stored last on purpose: the waiting thread reads status_ and error_ as soon as it sees a
      // non-zero code, so both must be written by then.
      code = c;
    });
    // A run is over in one of two ways: DoModal() has returned by itself, or the dialog is still
    // up and its id2 button now reads "Close". The text from value() ends in a newline, which the
    // comparison has to include.
    auto ended = [&] { return code.load() != 0 || value("File Transfer", "id2") == "Close\n"; };
    EXPECT_TRUE(eventually(ended));
    // No code yet means the failed dialog is still open. Its status line must be read before the
    // press, since the window goes away with it.
    if (code.load() == 0) {
      shownStatus_ = value("File Transfer", "id1063");
      act({"press", "File Transfer", "id2"});
      EXPECT_TRUE(eventually([&] { return code.load() != 0; }));
    }
    return code.load();
  }
  // status_ is the dialog's text after DoModal() has returned; shownStatus_ is what the user saw
  // in the open window before "Close" was pressed.
  std::string status_, shownStatus_;
  int error_ = 0;
};

}  // namespace

TEST(FtpTransferType, ByTheFirstHundredBytes) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("ftptype-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The rows pin the limits of the check. Byte 127 still counts as text and 128 does not; a tab
  // makes a file binary, CR and LF do not. "edge" has its \x01 at offset 99, the hundredth byte,
  // and is binary; "late" has it at offset 100, just outside the window, and stays ASCII. "nul"
  // passes its length 3, because a plain C string would end after the "a".
  const struct {
    const char* name;
    std::string data;
    int type;
  } cases[] = {
      {"crlf", "line one\r\nline two\r\n", FTP_TRANSFER_TYPE_ASCII},
      {"tab", "line\tone\r\n", FTP_TRANSFER_TYPE_BINARY},
      {"del127", std::string("a\x7f"), FTP_TRANSFER_TYPE_ASCII},
      {"high", std::string("a\x80"), FTP_TRANSFER_TYPE_BINARY},
      {"nul", std::string("a\0b", 3), FTP_TRANSFER_TYPE_BINARY},
      {"empty", "", FTP_TRANSFER_TYPE_ASCII},
      {"late", std::string(100, 'x') + '\x01', FTP_TRANSFER_TYPE_ASCII},
      {"edge", std::string(99, 'x') + '\x01', FTP_TRANSFER_TYPE_BINARY},
  };
  for (const auto& c : cases) {
    write_text(dir / c.name, c.data);
    EXPECT_EQ(DetermineTransferType((dir / c.name).string()), c.type) << c.name;
  }
  // A file that cannot be read gets the same answer as an empty one, so the caller learns nothing
  // here about its absence.
  EXPECT_EQ(DetermineTransferType((dir / "missing").string()), FTP_TRANSFER_TYPE_ASCII);
  fs::remove_all(dir);
}

TEST(FtpUrl, NamesAreEncodedAndAddressesChecked) {
  // In an FTP URL the path is relative to the login folder. Encoding the first slash as %2F makes
  // curl start from the server's root instead.
  EXPECT_EQ(FtpUrlPath("/jffs2/tnvt.cf", false), "%2Fjffs2/tnvt.cf");
  // A bare "#" or "?" would end the path part of the URL, so these are encoded along with the
  // space.
  EXPECT_EQ(FtpUrlPath("/home/bvx/a b#?.tsf", false), "%2Fhome/bvx/a%20b%23%3F.tsf");
  // With the pattern flag the "*" stays literal for curl's wildcard matching. The doubled slash
  // collapses to one.
  EXPECT_EQ(FtpUrlPath("/home//bvx/*.tsf", true), "%2Fhome/bvx/*.tsf");
  EXPECT_EQ(FtpUrlPath("/", false), "%2F");
  // A pattern in the root folder: curl takes the pattern after the last
  // literal "/", so the root's listing needs one of its own.
  EXPECT_EQ(FtpUrlPath("/*", true), "%2F/*");
  EXPECT_EQ(FtpUrlPath("/r1.tsf", false), "%2Fr1.tsf");
  // Messages name the server with its port, 21 when the address has none.
  for (auto [address, named] : std::vector<std::pair<const char*, const char*>>{
           {"127.0.0.1", "127.0.0.1:21"}, {"127.0.0.1:2121", "127.0.0.1:2121"}, {"ftp.site", "ftp.site:21"},
           {"[::1]:2121", "[::1]:2121"}, {"[::1]", "[::1]:21"}, {"::1", "[::1]:21"}})
    EXPECT_EQ(FtpHostPort(address), named) << address;
  for (const char* good : {"127.0.0.1", "127.0.0.1:2121", "ftp.example-site.com", "[::1]:21"})
    EXPECT_TRUE(FtpServerAddressValid(good)) << good;
  // Each of these would change what the finished URL means: "/" begins the path, "@" ends a user
  // name, "?" and "#" begin other parts. CR LF ends an FTP command line, so what follows it could
  // be read as a new command.
  for (const char* bad : {"", "a/b", "user@host", "host?x", "host#x", "host name", "host\r\nPASS"})
    EXPECT_FALSE(FtpServerAddressValid(bad)) << bad;
}

// Arbitrary text through every parser of names, paths and commands here:
// nothing reads past its input, and what goes into a URL is URL-safe.
TEST(FtpUrl, ArbitraryNamesAndCommands) {
  // The fixed seed gives the same 3000 texts on every run, so a failure can be repeated.
  std::mt19937 rng(4242);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 47, so the empty text is among the inputs.
    std::string text(rng() % 48, '\0');
    // About three characters in four come from the 15 that matter to paths, quoting, patterns and
    // URLs; the others are any byte value, NUL and high bytes included. Purely random bytes would
    // seldom form the interesting combinations.
    for (char& c : text) c = char(rng() % 4 ? "ab.*/\\ \"-f[]%?#"[rng() % 15] : char(rng()));
    for (bool pattern : {false, true}) {
      std::string url = FtpUrlPath("/" + text, pattern);
      // The loop variable is unsigned because std::isalnum is undefined for negative values, which
      // a high byte in a signed char would be.
      for (unsigned char c : url) {
        ASSERT_TRUE(std::isalnum(c) || std::strchr("%/-._~*[]", c)) << url;
        // Without the pattern flag a "*" or bracket in a file name must come out encoded, or curl
        // could take the name for a pattern.
        ASSERT_TRUE(pattern || !std::strchr("*[]", c)) << url;
      }
    }
    // The results of this call and the next are dropped: they only have to survive the input. The
    // filter number runs from 0 to 10, the whole table.
    FtpServerAddressValid(text);
    FilterFileList({text}, int(rng() % 11));
    // Only one direction is checked: a name that is accepted has no separator in it. Refused names
    // may be refused for other reasons.
    if (PlainFileName(text)) {
      ASSERT_EQ(text.find_first_of("/\\"), std::string::npos);
    }
    std::string folder = RemoteFolderPrefix(text);
    ASSERT_FALSE(folder.empty());
    // next_command_word() shortens the view it is given. The size comparison ends the loop when a
    // call takes nothing off, which would otherwise repeat for ever.
    std::string_view rest(text);
    while (!rest.empty()) {
      size_t before = rest.size();
      plat::next_command_word(rest);
      if (rest.size() == before) break;
    }
  }
}

TEST_F(Ftp, SendsEachFileByteForByteWithItsTypeToVsftpd) {
  if (!ftptest::VsftpdPeer::Usable()) GTEST_SKIP() << "vsftpd needs root";
  ftptest::VsftpdPeer peer(root_ / "vsftpd");
  // The peer's constructor waits until the port accepts a connection; up is false if that never
  // happened in time.
  ASSERT_TRUE(peer.up);
  write_text(site_ / "tnvt.cf", "emul=5250;\r\nhost=10.0.0.1;\r\n");
  // The tab alone makes this file binary, so it is sent with type "b" while tnvt.cf goes as "a".
  write_text(site_ / "tabbed.txt", "emul=5250;\r\n\thost;\r\n");
  std::string binary;
  // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, CR, LF and
  // NUL included. A conversion of line ends on the way would show up in the comparison.
  for (int i = 0; i < 70000; ++i) binary += char(i * 7);
  write_text(site_ / "screen.tsf", binary);
  // A file of the user's under the name the copy passes through.
  write_text(site_ / "__cpyfile", "the user's own");
  // The commands run after the files and work on what was just sent: the copy duplicates tnvt.cf
  // and the first del removes tabbed.txt. The second del matches nothing and the md leaves no
  // folder, yet the list as a whole still ends with IDOK.
  CTransferList list{CTransferFile("tnvt.cf", "", TRANSFER_FILE), CTransferFile("tabbed.txt", "", TRANSFER_FILE),
                     CTransferFile("screen.tsf", "", TRANSFER_FILE),
                     CTransferFile("copy \"/jffs2/tnvt.cf\" /jffs2/tnvt.bak", "", TRANSFER_COMMAND),
                     CTransferFile("del /jffs2/*.txt", "", TRANSFER_COMMAND),
                     CTransferFile("del /jffs2/nothing*", "", TRANSFER_COMMAND),
                     CTransferFile("md /jffs2/skipped", "", TRANSFER_COMMAND)};
  EXPECT_EQ(transfer(list, peer.address(), "anonymous", ""), plat::IDOK) << status_;
  const fs::path j = peer.root / "jffs2";
  EXPECT_EQ(bytes(j / "tnvt.cf"), bytes(site_ / "tnvt.cf"));
  EXPECT_EQ(bytes(j / "screen.tsf"), binary);
  EXPECT_EQ(bytes(j / "tnvt.bak"), bytes(site_ / "tnvt.cf"));
  EXPECT_FALSE(fs::exists(j / "tabbed.txt"));
  EXPECT_FALSE(fs::exists(j / "skipped"));
  EXPECT_EQ(bytes(site_ / "__cpyfile"), "the user's own");
  EXPECT_EQ(new_files(site_), "");
  // xferlog: name, then the type letter (a / b) and the direction (i).
  std::string log = read_text(peer.xferlog);
  EXPECT_NE(log.find("/jffs2/tnvt.cf a _ i"), std::string::npos) << log;
  // tabbed.txt is gone from the server by now through the del command, so the log is the only
  // place that shows its upload and type.
  EXPECT_NE(log.find("/jffs2/tabbed.txt b _ i"), std::string::npos) << log;
  EXPECT_NE(log.find("/jffs2/screen.tsf b _ i"), std::string::npos) << log;
}

TEST_F(Ftp, CreatesTheInstallFolderAndGetsFilesBackFromPyftpdlib) {
  ftptest::PyFtpPeer peer(kPeer, root_ / "py", "bvx", "s3cret");
  ASSERT_GT(peer.port, 0);
  write_text(site_ / "tnvt.cf", "emul=5250;\r\n\thost;\r\n");
  // The peer's constructor makes only the root folder, so "jffs2" can exist afterwards only
  // because the transfer created it. The empty second name means the file keeps its own name on
  // the server.
  EXPECT_EQ(transfer({CTransferFile("tnvt.cf", "", TRANSFER_FILE)}, peer.address(), "bvx", "s3cret"), plat::IDOK)
      << status_;
  EXPECT_EQ(bytes(root_ / "py" / "jffs2" / "tnvt.cf"), "emul=5250;\r\n\thost;\r\n");
  // Receiving: the target on the server into the source in the home.
  write_text(root_ / "py" / "jffs2" / "log.txt", std::string("\x01\x02\r\n", 4));
  // The first name is the local file in both directions. Here log.txt is fetched from "jffs2" and
  // stored as got.txt.
  EXPECT_EQ(transfer({CTransferFile("got.txt", "log.txt", TRANSFER_FILE)}, peer.address(), "bvx", "s3cret", false),
            plat::IDOK);
  EXPECT_EQ(bytes(site_ / "got.txt"), std::string("\x01\x02\r\n", 4));
  // A file the server does not have: the list ends, the old file stays.
  write_text(site_ / "keep.txt", "old");
  EXPECT_EQ(transfer({CTransferFile("keep.txt", "absent.txt", TRANSFER_FILE)}, peer.address(), "bvx", "s3cret", false),
            plat::IDCANCEL);
  EXPECT_EQ(shownStatus_, "Transfer failed...\n");
  EXPECT_EQ(bytes(site_ / "keep.txt"), "old");
  // 78 is curl's code for a remote file that was not found.
  EXPECT_NE(boxes().find("Transfer Failed.  Error code:78"), std::string::npos);
}

TEST_F(Ftp, AWrongPasswordIsTheConnectionErrorWithTheServersReply) {
  ftptest::PyFtpPeer peer(kPeer, root_ / "py", "bvx", "s3cret");
  ASSERT_GT(peer.port, 0);
  write_text(site_ / "tnvt.cf", "x");
  EXPECT_EQ(transfer({CTransferFile("tnvt.cf", "", TRANSFER_FILE)}, peer.address(), "bvx", "wrong-pw"),
            plat::IDCANCEL);
  // Only the start is compared, since the text after 530 is the server's own wording.
  EXPECT_EQ(shownStatus_.rfind("FTP connection error: Login denied (530 ", 0), 0u) << shownStatus_;
  EXPECT_EQ(shownStatus_.find("wrong-pw"), std::string::npos);
  // 67 is curl's code for a refused login.
  EXPECT_EQ(error_, 67);
  EXPECT_NE(boxes().find("Transfer Failed.  Error code:67"), std::string::npos);
  // The login fails before the install folder would be made, so the server's root stays untouched.
  EXPECT_FALSE(fs::exists(root_ / "py" / "jffs2"));
}

TEST_F(Ftp, ACancelDuringAThrottledTransferEndsWithoutSuccess) {
  // The throttle keeps the first file under way long enough for the press below to arrive in the
  // middle of it.
  ftptest::PyFtpPeer peer(kPeer, root_ / "py", "bvx", "s3cret", 20000);
  ASSERT_GT(peer.port, 0);
  write_text(site_ / "big.bin", std::string(400000, '\x81'));
  // transfer() is not used here because it waits for the end of the run, while this test has to
  // act during it.
  std::atomic<int> code{0};
  std::atomic<CFtpTransferDlg*> shown{nullptr};
  CTransferList list{CTransferFile("big.bin", "", TRANSFER_FILE), CTransferFile("big.bin", "second.bin", TRANSFER_FILE)};
  plat::gui::run_async([&] {
    CFtpTransferDlg dlg(1, 0, 0, 0, &list);
    dlg.m_server = peer.address();
    dlg.m_user = "bvx";
    dlg.m_password = "s3cret";
    dlg.m_pauseMs = 0;
    shown = &dlg;
    code = dlg.DoModal();
    shown = nullptr;
  });
  // Waiting for this status puts the press in the transfer itself and not in the connection or
  // login before it.
  ASSERT_TRUE(eventually([&] { return value("File Transfer", "id1063") == "Starting file download...\n"; }));
  // The same id2 button that reads "Close" after a failure cancels while the transfer is running.
  ASSERT_EQ(act({"press", "File Transfer", "id2"}).code, 0);
  ASSERT_TRUE(eventually([&] { return code.load() != 0; }));
  EXPECT_EQ(code.load(), plat::IDCANCEL);
  // The second entry proves that a cancel ends the whole list and not just the current file.
  EXPECT_FALSE(fs::exists(root_ / "py" / "jffs2" / "second.bin"));
  // A cancel is the user's choice, so no failure box may appear.
  EXPECT_EQ(boxes().find("Transfer Failed"), std::string::npos);
}

TEST_F(Ftp, ASilentServerEndsTheTransferByTheConnectTimeLimit) {
  // A listener that never answers: the login never starts.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one; getsockname() below
  // reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // No accept() follows. The system completes the TCP connection from the backlog by itself, so
  // the client connects and then waits for a greeting that never comes. The connect limit
  // therefore has to cover that wait too.
  ASSERT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  write_text(site_ / "tnvt.cf", "x");
  EXPECT_EQ(transfer({CTransferFile("tnvt.cf", "", TRANSFER_FILE)}, "127.0.0.1:" + std::to_string(ntohs(a.sin_port)),
                     "u", "p", true, true, [](CFtpTransferDlg& d) { d.m_limits.connect = 1; }),
            plat::IDCANCEL);
  // 28 is curl's time-out code.
  EXPECT_EQ(error_, 28);
  ::close(fd);
}

// A server that logs in and opens a download's data connection but never
// sends a byte: the low-speed limit ends the transfer (curl's time-out
// code), the partial file goes, and the earlier local file stays.
TEST_F(Ftp, ASilentDownloadEndsByTheLowSpeedLimit) {
  ftptest::PyFtpPeer peer(kPeer, root_ / "py", "bvx", "s3cret", 0, "silent");
  ASSERT_GT(peer.port, 0);
  write_text(root_ / "py" / "jffs2" / "rf.log", std::string(5000, 'r'));
  write_text(site_ / "rf.log", "the earlier file");
  EXPECT_EQ(transfer({CTransferFile("rf.log", "rf.log", TRANSFER_RECEIVE)}, peer.address(), "bvx", "s3cret", false, true,
                     [](CFtpTransferDlg& d) { d.m_limits.lowSpeedTime = 2; }),
            plat::IDCANCEL);
  EXPECT_EQ(error_, 28) << status_;
  EXPECT_EQ(shownStatus_, "Transfer failed...\n");
  EXPECT_EQ(read_text(site_ / "rf.log"), "the earlier file");
  EXPECT_NE(boxes().find("Transfer Failed.  Error code:28"), std::string::npos) << boxes();
}

// ---------------------------------------------------------------- the password

TEST_F(Ftp, ThePasswordIsSealedInTheProfileAndAnOldTextValueStillReads) {
  ASSERT_TRUE(WriteProfilePassword(kFtpSection, "Password", "pa55-Wörd"));
  const std::string key = ProgramProfile()->KeyPath(kFtpSection);
  auto stored = plat::reg::get_binary(plat::HKEY_CURRENT_USER, key, "Password");
  ASSERT_TRUE(stored);
  std::string raw(stored->begin(), stored->end());
  // The search uses only the ASCII start of the password, so the encoding of the "ö" cannot hide a
  // match.
  EXPECT_EQ(raw.find("pa55"), std::string::npos);
  EXPECT_EQ(ReadProfilePassword(kFtpSection, "Password", "dflt"), "pa55-Wörd");
  // The key file is the user's alone.
  fs::path keyfile = plat::machine_state_dir() / "keys" / ("user-" + std::to_string(::getuid()) + ".key");
  EXPECT_EQ(fs::status(keyfile).permissions() & fs::perms(077), fs::perms::none);
  // Tampered, or sealed under another key: the default.
  (*stored)[stored->size() - 1] ^= 1;
  EXPECT_FALSE(OpenSealedSecret(*stored));
  plat::reg::set_binary(plat::HKEY_CURRENT_USER, key, "Password", *stored);
  EXPECT_EQ(ReadProfilePassword(kFtpSection, "Password", "dflt"), "dflt");
  // The kind of the stored value decides how it is read: a binary one is opened as sealed, a
  // string is taken as it stands.
  plat::reg::set_string(plat::HKEY_CURRENT_USER, key, "Password", "old-clear");
  EXPECT_EQ(ReadProfilePassword(kFtpSection, "Password", "dflt"), "old-clear");
  plat::reg::delete_value(plat::HKEY_CURRENT_USER, key, "Password");
  EXPECT_EQ(ReadProfilePassword(kFtpSection, "Password", "dflt"), "dflt");
}

TEST_F(Ftp, SettingsDialogShowsDefaultsThenTheSavedValues) {
  // Each call builds a new dialog and returns the texts as they were before edit() ran. Values
  // thus pass from one call to the next only through the profile, and only when ok is set.
  auto run = [&](std::function<void(CFtpSettingsDlg&)> edit, bool ok) {
    std::vector<std::string> shown;
    gui([&] {
      // The using lines make the two handlers callable from the test, which drives the dialog
      // directly without a modal loop.
      struct Dlg : CFtpSettingsDlg {
        using CFtpSettingsDlg::OnInitDialog;
        using CFtpSettingsDlg::OnOK;
      } dlg;
      dlg.m_defaultUser = "bvx";
      dlg.m_defaultPassword = "dflt";
      dlg.OnInitDialog();
      for (const char* id : {"id1243", "id1248", "id1173"})
        shown.push_back(dlg.findChild<QLineEdit*>(id)->text().toStdString());
      EXPECT_EQ(dlg.findChild<QLineEdit*>("id1173")->echoMode(), QLineEdit::Password);
      shot(&dlg, "187.png");
      edit(dlg);
      if (ok) dlg.OnOK();
    });
    return shown;
  };
  // Nothing is saved yet, so user and password come from the defaults; the server field has none
  // and is empty.
  EXPECT_EQ(run([](CFtpSettingsDlg&) {}, false), (std::vector<std::string>{"", "bvx", "dflt"}));
  run(
      [](CFtpSettingsDlg& d) {
        d.findChild<QLineEdit*>("id1243")->setText("10.1.2.3");
        d.findChild<QLineEdit*>("id1248")->setText("root");
        d.findChild<QLineEdit*>("id1173")->setText("new-pw");
      },
      true);
  // The defaults passed in are still "bvx" and "dflt", so these values can only come from the
  // saved profile.
  EXPECT_EQ(run([](CFtpSettingsDlg&) {}, false), (std::vector<std::string>{"10.1.2.3", "root", "new-pw"}));
  auto v = plat::reg::get_value(plat::HKEY_CURRENT_USER, ProgramProfile()->KeyPath(kFtpSection), "Password");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::string(v->data.begin(), v->data.end()).find("new-pw"), std::string::npos);
}

// ---------------------------------------------------------------- Server Transfer Utility

TEST(ServerTransferFilters, TableTextsAndExtensions) {
  EXPECT_EQ(ServerTransferFilterText(0), "All object files");
  EXPECT_EQ(ServerTransferFilterText(1), "Screen formatter files (*.tsf)");
  EXPECT_EQ(ServerTransferFilterText(9), "Display mapping files (*.dcm)");
  EXPECT_EQ(ServerTransferFilterText(10), "All files (*.*)");
  // The names probe the match: "b.tsf.bak" counts by its last extension, "C.TSF" fails because
  // case matters, and "noext" and "f.txt" are no object files. Filter 10 keeps them all.
  const std::vector<std::string> names = {"a.tsf", "b.tsf.bak", "C.TSF", "d.cfk", "e.ini", "noext", "f.txt", "g.dcm"};
  const struct {
    int filter;
    std::vector<std::string> kept;
  } cases[] = {
      {0, {"a.tsf", "d.cfk", "e.ini", "g.dcm"}},
      {1, {"a.tsf"}},
      {2, {"d.cfk"}},
      {8, {"e.ini"}},
      {10, names},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterFileList(names, c.filter), c.kept) << c.filter;
  EXPECT_EQ(RemoteFolderPrefix("/home/bvx"), "/home/bvx/");
  EXPECT_EQ(RemoteFolderPrefix("/home/bvx/"), "/home/bvx/");
  // The added separator follows the style of the path, so a backslash path gets a backslash.
  EXPECT_EQ(RemoteFolderPrefix("\\home\\bvx"), "\\home\\bvx\\");
  for (const char* bad : {"", ".", "..", "..\\evil.tsf", "a/b.tsf"}) EXPECT_FALSE(PlainFileName(bad)) << bad;
  // Only the exact names "." and ".." are refused for their dots; a longer name that begins with
  // two dots is an ordinary file.
  EXPECT_TRUE(PlainFileName("..tsf"));
}

TEST_F(Ftp, ServerTransferListsFiltersAndCopiesBothWays) {
  ftptest::PyFtpPeer peer(kPeer, root_ / "py", "bvx", "s3cret");
  ASSERT_GT(peer.port, 0);
  const fs::path remote = root_ / "py" / "objects";
  // A folder whose name would pass the filter: the remote list must leave it out because it is no
  // file.
  fs::create_directories(remote / "sub.tsf");
  write_text(remote / "r1.tsf", "remote one");
  write_text(remote / "r2.tsf.bak", "backup");
  // On Linux the backslash is an ordinary character in a file name, so this file really exists on
  // the server. It must not show up in the list, not even under "All files".
  write_text(remote / "..\\evil.tsf", "evil");
  write_text(remote / "keys.cfk", "keys");
  const fs::path local = root_ / "local";
  fs::create_directories(local);
  write_text(local / "l1.tsf", "local one");
  write_text(local / "notes.txt", "text");
  // The dialog takes both start folders from the profile, so they have to be written before
  // OnInitDialog(). "/objects" counts from the peer's root folder.
  ProgramProfile()->WriteProfileString(kFtpSection, "TransferRemotePath", "/objects");
  ProgramProfile()->WriteProfileString(kFtpSection, "TransferLocalPath", local.string());
  auto items = [](QListWidget* l) {
    std::vector<std::string> out;
    for (int i = 0; i < l->count(); ++i) out.push_back(l->item(i)->text().toStdString());
    return out;
  };
  gui([&] {
    struct Dlg : CServerTransferDlg {
      using CServerTransferDlg::OnInitDialog;
    } dlg;
    dlg.m_serverAddress = peer.address();
    dlg.m_serverUser = "bvx";
    dlg.m_serverPassword = "s3cret";
    dlg.m_copyPauseMs = 0;
    dlg.OnInitDialog();
    auto* l = dlg.findChild<QListWidget*>("id1252");
    auto* r = dlg.findChild<QListWidget*>("id1253");
    auto* combo = dlg.findChild<QComboBox*>("id1254");
    // One entry for each filter from 0 to 10.
    EXPECT_EQ(combo->count(), 11);
    EXPECT_EQ(items(l), (std::vector<std::string>{"l1.tsf"}));
    EXPECT_EQ(items(r), (std::vector<std::string>{"keys.cfk", "r1.tsf"}));
    // Each copy button depends on a selection in its own list: id1258 on the local one, id1257 on
    // the remote one. Nothing is selected yet, so both are off.
    EXPECT_FALSE(dlg.findChild<QPushButton*>("id1258")->isEnabled());
    EXPECT_FALSE(dlg.findChild<QPushButton*>("id1257")->isEnabled());
    // Choosing another filter refills both lists at once, with no refresh by hand.
    combo->setCurrentIndex(10);
    EXPECT_EQ(items(l), (std::vector<std::string>{"l1.tsf", "notes.txt"}));
    EXPECT_EQ(items(r), (std::vector<std::string>{"keys.cfk", "r1.tsf", "r2.tsf.bak"}));
    l->item(0)->setSelected(true);
    EXPECT_TRUE(dlg.findChild<QPushButton*>("id1258")->isEnabled());
    EXPECT_FALSE(dlg.findChild<QPushButton*>("id1257")->isEnabled());
    shot(&dlg, "188.png");
    // True copies from local to remote, and the remote list is read again afterwards, so the new
    // file appears in its sorted place.
    dlg.CopySelected(true);
    EXPECT_EQ(items(r), (std::vector<std::string>{"keys.cfk", "l1.tsf", "r1.tsf", "r2.tsf.bak"}));
    r->item(1)->setSelected(false);
    // Chosen by text because the copy moved r1.tsf from row 1 to row 2.
    for (int i = 0; i < r->count(); ++i) r->item(i)->setSelected(r->item(i)->text() == "r1.tsf");
    dlg.CopySelected(false);
    EXPECT_EQ(items(l), (std::vector<std::string>{"l1.tsf", "notes.txt", "r1.tsf"}));
    // A folder the server does not have.
    dlg.findChild<QLineEdit*>("id1251")->setText("/missing");
    // The refused folder empties the remote list, so no names of the previous folder stay on show;
    // the local list keeps its three files.
    dlg.findChild<QPushButton*>("id1256")->click();
    EXPECT_TRUE(items(r).empty());
    EXPECT_EQ(items(l).size(), 3u);
  });
  EXPECT_EQ(bytes(remote / "l1.tsf"), "local one");
  EXPECT_EQ(bytes(local / "r1.tsf"), "remote one");
  // The code is curl's: the CWD command was refused.
  EXPECT_NE(boxes().find("Error 21 setting directory on remote system"), std::string::npos) << boxes();
  EXPECT_EQ(ProgramProfile()->GetProfileInt(kFtpSection, "TransferFilter", -1), 10);
  // The path last entered is kept in the profile although the server refused it.
  EXPECT_EQ(ProgramProfile()->GetProfileString(kFtpSection, "TransferRemotePath", ""), "/missing");
}

TEST_F(Ftp, ServerTransferEndsWhenTheLoginFails) {
  ftptest::PyFtpPeer peer(kPeer, root_ / "py", "bvx", "s3cret");
  ASSERT_GT(peer.port, 0);
  int code = 0;
  gui([&] {
    CServerTransferDlg dlg;
    dlg.m_serverAddress = peer.address();
    dlg.m_serverUser = "bvx";
    dlg.m_serverPassword = "nope";
    // No button is pressed here: the dialog has to end by itself when the login is refused.
    code = dlg.DoModal();
  });
  EXPECT_EQ(code, plat::IDCANCEL);
  EXPECT_NE(boxes().find("FTP connection error: Login denied"), std::string::npos);
  EXPECT_NE(boxes().find("Error establish session with remote system"), std::string::npos);
  // The password must not appear in any message box.
  EXPECT_EQ(boxes().find("nope"), std::string::npos);
}

}  // namespace corvtest
