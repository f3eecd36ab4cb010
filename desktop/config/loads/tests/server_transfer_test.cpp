// Tools > Server Transfer... in the staged corvala, driven from outside as a
// person works it, against the two FTP servers of ftp_peers.h on loopback:
// the FTP Settings dialog, then the Server Transfer Utility listing the
// server's root folder ("/", filter "All files (*.*)"), fetching a file with
// "<<" and putting one with ">>", each checked byte for byte on the other
// side; and the boxes that name a failure's cause: a folder the server does
// not have, an upload the server refuses (with its reply), a server that
// does not answer (with its port).
#include <gtest/gtest.h>

#include <sstream>

#include "ftp_peers.h"
#include "loopback_port.h"
#include "profile.h"
#include "program_fixture.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFrame = "*Dova Client Manager";
constexpr const char* kUtility = "Server Transfer Utility";
const std::string kPeer = FTP_PEER_SCRIPT;

// The names of a list as `devctl items` gives them ("index[*]<TAB>name").
std::vector<std::string> names(const std::string& rows) {
  std::vector<std::string> out;
  std::istringstream in(rows);
  for (std::string line; std::getline(in, line);)
    if (size_t tab = line.find('\t'); tab != std::string::npos) out.push_back(line.substr(tab + 1));
  return out;
}

class ServerTransfer : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    fs::copy(build_path("desktop/home"), site_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    SetProgramProfile("Brevann", "Dova Client Manager");
    local_ = root_ / "local";
    fs::create_directories(local_);
    ProgramProfile()->WriteProfileString("FTPDownload", "TransferLocalPath", local_.string());
    ProgramProfile()->WriteProfileString("FTPDownload", "TransferRemotePath", "/");
    const char* shots = std::getenv("CORVALA_SHOTS");
    shots_ = shots && *shots ? fs::path(shots) : root_ / "shots";
    fs::create_directories(shots_);
  }
  void ok(const std::vector<std::string>& args) {
    DevctlOut o = act(args);
    EXPECT_EQ(o.code, 0) << args[0] << " " << args.back() << ": " << o.text;
  }
  // corvala, Tools > Server Transfer..., the FTP Settings filled in and
  // taken; true when the utility is shown.
  bool open(const std::string& server, const std::string& user, const std::string& password) {
    if (!start("CORVALA", {"--machine", root_.string(), "/nologo"}, kFrame, site_)) return false;
    ok({"menu", kFrame, "Tools>Server Transfer..."});
    if (!eventually([] { return shown("FTP Settings"); })) return false;
    ok({"set", "FTP Settings", "id1243", server});
    ok({"set", "FTP Settings", "id1248", user});
    ok({"set", "FTP Settings", "id1173", password});
    ok({"press", "FTP Settings", "id1"});
    return eventually([] { return shown(kUtility); });
  }
  std::vector<std::string> remote() { return names(act({"items", kUtility, "id1253"}).text); }
  std::vector<std::string> local() { return names(act({"items", kUtility, "id1252"}).text); }
  // Shows the remote folder `path` with every file.
  void browse(const std::string& path) {
    ok({"set", kUtility, "id1254", "All files (*.*)"});
    ok({"set", kUtility, "id1251", path});
    ok({"press", kUtility, "id1256"});
  }
  // Selects `name` in `list` and presses the copy button; waits until the
  // copy has landed in `landed` with `bytes`.
  void copy(const char* list, const char* button, const std::string& name, const fs::path& landed,
            const std::string& bytes) {
    ok({"set", kUtility, list, name});
    EXPECT_EQ(enabled(kUtility, button), "1") << button;
    ok({"press", kUtility, button});
    EXPECT_TRUE(eventually([&] { return fs::exists(landed) && read_text(landed) == bytes; }))
        << landed;
    // The transfer dialog closes by itself after a success.
    EXPECT_TRUE(eventually([] { return !shown("File Transfer"); }));
  }
  void shot(const std::string& name) {
    fs::path file = shots_ / name;
    DevctlOut o = devctl({"shot", kUtility, file.string()});
    EXPECT_EQ(o.code, 0) << o.text;
    EXPECT_EQ(read_text(file).substr(0, 4), "\x89PNG") << name;
  }
  void close_all() {
    ok({"press", kUtility, "id1"});
    EXPECT_TRUE(eventually([] { return !shown(kUtility); }));
  }

  fs::path local_, shots_;
};

// The utility against an FTP server written apart from ours: pyftpdlib with
// one user whose home is the served folder; the root folder is listed, a
// file fetched and one put there.
TEST_F(ServerTransfer, ListsFetchesAndPutsInTheRootOfPyftpdlib) {
  const fs::path served = root_ / "py";
  fs::create_directories(served / "sub.tsf");  // a folder: never listed
  write_text(served / "r1.tsf", "remote one\r\n");
  write_text(served / "notes.txt", "notes");
  write_text(local_ / "l1.tsf", std::string("local\0one", 9));
  ftptest::PyFtpPeer peer(kPeer, served, "u", "p");
  ASSERT_GT(peer.port, 0);
  ASSERT_TRUE(open(peer.address(), "u", "p")) << boxes();
  browse("/");
  EXPECT_TRUE(eventually([&] { return remote() == std::vector<std::string>{"notes.txt", "r1.tsf"}; }))
      << act({"items", kUtility, "id1253"}).text << boxes();
  EXPECT_EQ(local(), std::vector<std::string>{"l1.tsf"});
  shot("server_transfer_pyftpdlib_root.png");
  copy("id1253", "id1257", "r1.tsf", local_ / "r1.tsf", "remote one\r\n");
  EXPECT_TRUE(eventually([&] { return local() == std::vector<std::string>{"l1.tsf", "r1.tsf"}; }));
  copy("id1252", "id1258", "l1.tsf", served / "l1.tsf", std::string("local\0one", 9));
  EXPECT_TRUE(eventually([&] { return remote() == std::vector<std::string>{"l1.tsf", "notes.txt", "r1.tsf"}; }))
      << act({"items", kUtility, "id1253"}).text;
  EXPECT_EQ(boxes().find("Error"), std::string::npos) << boxes();
  // A folder the server does not have: the box says which and the
  // server's reply.
  browse("/missing");
  EXPECT_TRUE(eventually([&] { return boxes().find("setting directory") != std::string::npos; })) << boxes();
  EXPECT_NE(boxes().find("Error 21 setting directory on remote system\\n\\n/missing on the server " +
                         peer.address() + ": Quote command returned error (550 "),
            std::string::npos)
      << boxes();
  EXPECT_TRUE(remote().empty());
  close_all();
}

// vsftpd with anonymous logins: its root folder is listed (the writable
// "jffs2" folder in it is not a file), a file fetched from the root and one
// put into "/jffs2".
TEST_F(ServerTransfer, ListsFetchesAndPutsWithVsftpd) {
  if (!ftptest::VsftpdPeer::Usable()) GTEST_SKIP() << "vsftpd needs root";
  ftptest::VsftpdPeer peer(root_ / "vsftpd");
  ASSERT_TRUE(peer.up);
  write_text(peer.root / "r1.tsf", "remote one\r\n");
  fs::permissions(peer.root / "r1.tsf", fs::perms(0644));
  write_text(local_ / "keys.cfk", std::string(3000, '\x9b'));
  ASSERT_TRUE(open(peer.address(), "anonymous", "")) << boxes();
  browse("/");
  EXPECT_TRUE(eventually([&] { return remote() == std::vector<std::string>{"r1.tsf"}; }))
      << act({"items", kUtility, "id1253"}).text << boxes();
  shot("server_transfer_vsftpd_root.png");
  copy("id1253", "id1257", "r1.tsf", local_ / "r1.tsf", "remote one\r\n");
  browse("/jffs2");
  EXPECT_TRUE(eventually([&] { return remote().empty(); }));
  copy("id1252", "id1258", "keys.cfk", peer.root / "jffs2" / "keys.cfk", std::string(3000, '\x9b'));
  EXPECT_TRUE(eventually([&] { return remote() == std::vector<std::string>{"keys.cfk"}; }))
      << act({"items", kUtility, "id1253"}).text;
  EXPECT_EQ(boxes().find("Error"), std::string::npos) << boxes();
  EXPECT_EQ(boxes().find("Transfer Failed"), std::string::npos) << boxes();
  // The root folder takes no uploads: the failure box names the file, the
  // server and the server's refusal.
  browse("/");
  ok({"set", kUtility, "id1252", "keys.cfk"});
  ok({"press", kUtility, "id1258"});
  ASSERT_TRUE(eventually([&] { return boxes().find("Transfer Failed.") != std::string::npos; }))
      << boxes();
  const std::string log = boxes();
  EXPECT_NE(log.find("Transfer Failed.  Error code:25\\n\\nTransfer failed\\n" + (local_ / "keys.cfk").string() +
                     " to /keys.cfk on the server " + peer.address() + ":\\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(553 "), std::string::npos) << log;
  ok({"press", "File Transfer", "id2"});
  EXPECT_TRUE(eventually([] { return !shown("File Transfer"); }));
  EXPECT_FALSE(fs::exists(peer.root / "keys.cfk"));
  close_all();
}

// A server that does not answer: the box names the server with its port
// and the user, and the utility does not open.
TEST_F(ServerTransfer, AServerThatDoesNotAnswerIsNamedWithItsPort) {
  const int port = free_port();
  const std::string server = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(start("CORVALA", {"--machine", root_.string(), "/nologo"}, kFrame, site_));
  ok({"menu", kFrame, "Tools>Server Transfer..."});
  ASSERT_TRUE(eventually([] { return shown("FTP Settings"); }));
  ok({"set", "FTP Settings", "id1243", server});
  ok({"set", "FTP Settings", "id1248", "u"});
  ok({"press", "FTP Settings", "id1"});
  ASSERT_TRUE(eventually([&] { return boxes().find("Error establish session") != std::string::npos; }))
      << boxes();
  EXPECT_NE(boxes().find("FTP connection error: Couldn't connect to server\\n\\nNo session with the server " + server +
                         " as user \"u\"."),
            std::string::npos)
      << boxes();
  EXPECT_FALSE(shown(kUtility));
}

}  // namespace
