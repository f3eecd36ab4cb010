// The real vantle view against inetutils telnetd on loopback, driven
// in-process with QTest. telnetd (started per connection by socat on a free
// port of 127.0.0.1) runs data/vt_form_host.sh, which records $TERM, draws
// a form with two reverse-video fields, sends ENQ and records the
// answerback, and records one typed line.
//   - With a configuration file (emulation vt220, answerback "A\101B",
//     field mask 16 for reverse video, every field, debug level 6): the
//     program sees "vt220" and the answerback "AAB"; the Snapshot's rows
//     equal libvterm's grid of the bytes the program received (read back
//     from the receive dump of diag/vantle.log) and its field lines name
//     the two fields with "40"; Home sends nothing and does not beep; the
//     line typed (keys, then keyboard messages to the frame's window)
//     reaches the program; the program's end closes the link.
//   - "A$xB" gives "AB" and the log line "UNKNOWN ANSWERBACK SEQ: $x".
//   - Without a file the emulation of the profile gives the terminal type
//     (92 "hp-700/92", 100 "vt100"), and closing the window while connected
//     ends the monitor thread and closes the session (the peer ends).
// Skipped when telnetd or socat is not installed (scripts/deps.sh installs
// them).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture_program_fixture.h"
#include "em.h"
#include "emul_doc.h"
#include "loopback_port.h"
#include "platform/gui.h"
#include "platform/window.h"
#include "profile.h"
#include "scn_codec.h"
#include "telnet.h"
#include "vantle_program.h"
#include "vantle_tcp.h"
#include "vantle_view.h"
#include "vtref_core.h"

extern char** environ;

using namespace zeltest;

namespace {

namespace fs = std::filesystem;

constexpr const char* kTelnetd = "/usr/sbin/telnetd";

std::string Socat() {
  for (const char* p : {"/usr/bin/socat", "/bin/socat", "/usr/local/bin/socat"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// A socket of this machine listens on 127.0.0.1:port (/proc/net/tcp).
bool Listening(int port) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, state;
    in >> sl >> local >> remote >> state;
    if (local == want && state == "0A") return true;
  }
  return false;
}

// A thread of this process with the system's id `tid` exists.
bool ThreadAlive(int tid) { return tid > 0 && fs::exists("/proc/self/task/" + std::to_string(tid)); }

// telnetd under socat for one connection on a free loopback port, running
// the host program with its output folder.
class TelnetdPeer {
 public:
  ~TelnetdPeer() { Stop(); }
  bool Start(const fs::path& out) {
    const std::string socat = Socat();
    const std::string program = std::string(VANTLE_TEST_DATA) + "/vt_form_host.sh " + out.string();
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
      port_ = free_port();
      if (port_ <= 0) continue;
      const std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr";
      const std::string exec = std::string("SYSTEM:") + kTelnetd + " -h -E \"'" + program + "'\"";
      const char* argv[] = {socat.c_str(), listen.c_str(), exec.c_str(), nullptr};
      if (posix_spawn(&pid_, socat.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        pid_ = -1;
        return false;
      }
      if (!eventually([&] { return Listening(port_) || Ended(); }) || !Listening(port_))
        Stop();
    }
    return pid_ > 0;
  }
  // socat has ended (its one connection is over).
  bool Ended() {
    if (pid_ < 0) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }
  void Stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = -1;
};

class VantleTelnetd : public zeltest::CaptureProgramTest {
 protected:
  void SetUp() override {
    CaptureProgramTest::SetUp();
    if (::access(kTelnetd, X_OK) != 0) GTEST_SKIP() << "telnetd is not installed";
    if (Socat().empty()) GTEST_SKIP() << "socat is not installed";
    out_ = root_ / "out";
    fs::create_directories(out_);
  }
  // The program's window with the profile set for the peer.
  void Open(int emulation, const std::string& config_file) {
    SetProgramProfile("Brevann", "vantle");
    ProgramProfile()->WriteProfileString("Settings", "Host Address", "127.0.0.1");
    ProgramProfile()->WriteProfileString("Settings", "Host Port", std::to_string(peer_.Port()));
    ProgramProfile()->WriteProfileInt("Settings", "Emulation", emulation);
    ProgramProfile()->WriteProfileString("Settings", "Config File", config_file);
    gui([&] {
      app_ = std::make_unique<CCaptureApp>(VantleProgram());
      app_->ParseCommandLine({"vantle"});
      ASSERT_TRUE(app_->InitInstance("/opt/zelce/vantle"));
    });
  }
  void Connect() {
    gui([&] {
      EXPECT_FALSE(app_->Frame()->FindCommand(32778)->isEnabled()) << "Snapshot waits for a connection";
      app_->Frame()->FindCommand(32771)->trigger();
      EXPECT_TRUE(view()->IsConnected());
      EXPECT_EQ(app_->Frame()->Pane(59142)->text(), "Connected");
    });
  }
  void Close() {
    gui([&] {
      if (app_) app_->ExitInstance();
      app_.reset();
    });
  }
  std::string Config(const std::string& name, const std::string& text) {
    std::ofstream(work_ / name) << text;
    return (work_ / name).string();
  }
  bool Recorded(const char* name) { return eventually([&] { return fs::exists(out_ / name); }); }
  std::string Got(const char* name) { return ReadAll(out_ / name); }
  CVantleView* view() { return static_cast<CVantleView*>(app_->Frame()->View()); }

  TelnetdPeer peer_;
  fs::path out_;
};

TEST_F(VantleTelnetd, CapturesTheFormAnswersAndTypesALine) {
  ASSERT_TRUE(peer_.Start(out_)) << "socat did not listen";
  const std::string cf =
      Config("form.cf", "emul=vt220;\nansbak=A\\101B;\nfld_msk=16;\nsingle_fld=off;\ndbg=6;\n");
  Open(100, cf);
  Connect();
  ASSERT_TRUE(Recorded("answerback.txt"));
  EXPECT_EQ(Got("term.txt"), "vt220");
  EXPECT_EQ(Got("answerback.txt"), "AAB");
  ASSERT_TRUE(on_gui([&] { return view()->ScreenText().contains("Line: "); })) << view()->ScreenText().toStdString();
  gui([&] {
    EXPECT_EQ(view()->m_nEmulation, 220) << "the file's emulation";
    EXPECT_STREQ(view()->m_termName, "VT220");
    EXPECT_STREQ(view()->Answerback(), "AAB");
    EXPECT_EQ(view()->Screen().columns, 80);
    EXPECT_EQ(view()->Screen().rows, 24);
    app_->Frame()->FindCommand(32778)->trigger();
    ASSERT_EQ(app_->Frame()->Doc()->ScreenCount(), 1);
  });
  EXPECT_NE(boxes().find("Screen 0 snapped."), std::string::npos);
  scn_screen shot;
  std::string why;
  ASSERT_TRUE(scn_parse(app_->Frame()->Doc()->m_screens[0], &shot, &why)) << why;
  EXPECT_EQ(shot.number, 1);
  ASSERT_EQ(shot.fields.size(), 2u) << app_->Frame()->Doc()->m_screens[0];
  EXPECT_EQ(shot.fields[0].pos, 2 * 80 + 10);
  EXPECT_EQ(shot.fields[0].len, 10);
  EXPECT_EQ(shot.fields[1].pos, 3 * 80 + 10);
  EXPECT_EQ(shot.fields[1].len, 8);
  for (const scn_field& f : shot.fields) EXPECT_EQ(f.attr, 0x40);
  EXPECT_NE(app_->Frame()->Doc()->m_screens[0].find("@F 0,170,10,40;\n@F 1,250,8,40;\n"), std::string::npos);
  // libvterm's reading of the same received bytes.
  bool whole = false;
  const std::string received = vtref_log_bytes(ReadAll(work_ / "diag" / "vantle.log"), "RCV APP", &whole);
  EXPECT_TRUE(whole);
  ASSERT_NE(received.find("\033[7m"), std::string::npos) << "the receive dump holds the form";
  const std::vector<std::string> ref = vtref_vterm_rows(received, 24, 80);
  ASSERT_EQ(shot.rows.size(), ref.size());
  for (size_t r = 0; r < ref.size(); ++r) EXPECT_EQ(shot.rows[r], ref[r]) << "row " << r;
  EXPECT_EQ(shot.rows[0].substr(0, 10), "TERM=vt220");
  EXPECT_EQ(shot.rows[2].substr(0, 5), "User:");

  gui([&] {
    const int beeps = view()->Beeps();
    QTest::keyClick(view(), Qt::Key_Home);
    QTest::keyClick(view(), Qt::Key_Insert);
    EXPECT_EQ(view()->Beeps(), beeps) << "Home and Insert send nothing and do not beep";
    QTest::keyClicks(view(), "hello ");
    EXPECT_EQ(view()->Errors(), 0);
  });
  // The rest as keyboard messages to the frame's window, as devctl sends
  // them: characters, then a key release that is no key (Home, scan 0x47).
  const plat::win::Hwnd frame = plat::win::find_window("CMainFrame", std::nullopt);
  ASSERT_NE(frame, 0u);
  for (char c : std::string("world\r")) plat::win::post_message(frame, plat::win::WM_CHAR, uint8_t(c), 1);
  plat::win::post_message(frame, plat::win::WM_KEYUP, 0x24, int64_t(0x47) << 16);
  ASSERT_TRUE(Recorded("line.txt"));
  EXPECT_EQ(Got("line.txt"), "hello world");
  // The program's end closes the connection: the next read fails and
  // closes the link with a beep.
  ASSERT_TRUE(on_gui([&] { return !view()->IsConnected(); }));
  gui([&] {
    EXPECT_FALSE(view()->Monitor().Running());
    EXPECT_EQ(app_->Frame()->Pane(59142)->text(), "Disconnected");
    EXPECT_TRUE(app_->Frame()->FindCommand(32771)->isEnabled());
    EXPECT_GE(view()->Beeps(), 1);
    EXPECT_EQ(tcp_socket(), -1);
    EXPECT_FALSE(ctn_is_open());
  });
  const std::string log = ReadAll(work_ / "diag" / "vantle.log");
  EXPECT_NE(log.find("BEGIN VT100 "), std::string::npos) << "the profile's emulation names the program at start";
  EXPECT_NE(log.find("fe_ap_service: read errno="), std::string::npos);
  EXPECT_NE(log.find("HST RSP SND (1) "), std::string::npos) << "the answerback went back to the host";
  EXPECT_EQ(app_->Frame()->Doc()->m_emulation, 220);
}

TEST_F(VantleTelnetd, UnknownAnswerbackSequenceIsDroppedAndLogged) {
  ASSERT_TRUE(peer_.Start(out_)) << "socat did not listen";
  Open(100, Config("dollar.cf", "emul=vt100;\nansbak=A$xB;\n"));
  Connect();
  ASSERT_TRUE(Recorded("answerback.txt"));
  EXPECT_EQ(Got("term.txt"), "vt100");
  EXPECT_EQ(Got("answerback.txt"), "AB");
  EXPECT_NE(ReadAll(work_ / "diag" / "vantle.log").find("UNKNOWN ANSWERBACK SEQ: $x"), std::string::npos);
}

TEST_F(VantleTelnetd, ProfileEmulationNamesTheTerminalAndClosingEndsTheSession) {
  struct Case {
    int emulation;
    const char* term;
  } const cases[] = {{92, "hp-700/92"}, {220, "vt220"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    fs::remove_all(out_);
    fs::create_directories(out_);
    ASSERT_TRUE(peer_.Start(out_)) << "socat did not listen";
    Open(c.emulation, "");
    Connect();
    ASSERT_TRUE(Recorded("term.txt"));
    EXPECT_EQ(Got("term.txt"), c.term);
    ASSERT_TRUE(on_gui([&] { return view()->ScreenText().contains("Line: "); })) << view()->ScreenText().toStdString();
    int monitor = 0;
    ASSERT_TRUE(on_gui([&] { return (monitor = view()->Monitor().ThreadId()) != 0; }));
    EXPECT_TRUE(ThreadAlive(monitor)) << "the monitor thread runs while connected";
    // Closing the window while connected.
    Close();
    EXPECT_FALSE(ThreadAlive(monitor)) << "the monitor thread outlived the window";
    EXPECT_EQ(tcp_socket(), -1);
    EXPECT_FALSE(ctn_is_open());
    // The peer saw the close: telnetd and its program end, and socat with them.
    EXPECT_TRUE(eventually([&] { return peer_.Ended(); }));
    peer_.Stop();
  }
}

// Connect refuses a configuration file it cannot read or one for another
// emulation, before any connection is tried.
class VantleConfig : public zeltest::CaptureProgramTest {};

TEST_F(VantleConfig, ConnectRefusesAMissingFileAndAnotherEmulation) {
  std::ofstream(work_ / "ibm.cf") << "emul=5250;\n";
  struct Case {
    std::string file;
    const char* box;
  } const cases[] = {
      {(work_ / "missing.cf").string(), "Error opening configuration file"},
      {(work_ / "ibm.cf").string(), "Configuration file is for the incorrect emulation"},
  };
  SetProgramProfile("Brevann", "vantle");
  // A port nothing listens on: a connection attempt would be refused.
  ProgramProfile()->WriteProfileString("Settings", "Host Address", "127.0.0.1");
  ProgramProfile()->WriteProfileString("Settings", "Host Port", std::to_string(free_port()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ProgramProfile()->WriteProfileString("Settings", "Config File", c.file);
    gui([&] {
      app_ = std::make_unique<CCaptureApp>(VantleProgram());
      app_->ParseCommandLine({"vantle"});
      ASSERT_TRUE(app_->InitInstance("/opt/zelce/vantle"));
      app_->Frame()->FindCommand(32771)->trigger();
      auto* v = static_cast<CVantleView*>(app_->Frame()->View());
      EXPECT_FALSE(v->IsConnected());
      EXPECT_FALSE(v->Monitor().Running());
      EXPECT_EQ(app_->Frame()->Pane(59142)->text(), "Disconnected");
      app_->ExitInstance();
      app_.reset();
    });
    EXPECT_NE(boxes().find(c.box), std::string::npos) << boxes();
    EXPECT_EQ(boxes().find("Connection attempt failed"), std::string::npos) << "no connection was tried";
  }
}

}  // namespace
