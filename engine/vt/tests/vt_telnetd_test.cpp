// The VT session engine against a real telnet server on loopback: inetutils
// telnetd, started per connection by socat on a free port of 127.0.0.1,
// runs a fixed program that prints the terminal type and a prompt, reads a
// line and prints it back, then ends. The test drives the session hooks as
// the terminal core does (poll, fetch, terminal replies), applies the TIP
// frames that come out to a reference terminal screen, types the answer as
// a terminal reply and checks that it reached the program, and that the end
// of the program ends the session with the terminal's logoff.
// Skipped when telnetd or socat is not installed (scripts/deps.sh installs
// them).
#include <zeltest/patience.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cfg_load.h"
#include "dblog.h"
#include "fake_services.h"
#include "loopback_session.h"
#include "port.h"
#include "telnet.h"
#include "term_setup.h"
#include "tip.h"
#include "tip_screen_model.h"
#include "vt_sess.h"

namespace {

const uint8_t kIdent[14] = {'Q', '7', '0', '3', '5', 'U', 'S', '7', '.', '8', '.', '2', 16, 20};
const char* const CF = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";

TEST(VtTelnetd, SessionAgainstInetutilsTelnetd) {
  const char* telnetd = "/usr/sbin/telnetd";
  if (access(telnetd, X_OK) != 0) GTEST_SKIP() << "telnetd is not installed";
  std::string socat;
  for (const char* p : {"/usr/bin/socat", "/bin/socat", "/usr/local/bin/socat"})
    if (access(p, X_OK) == 0) socat = p;
  if (socat.empty()) GTEST_SKIP() << "socat is not installed";

  real_clock_services svc;
  std::filesystem::path prog = svc.root / "ask.sh";
  std::ofstream(prog) << "#!/bin/sh\n"
                         "printf 'TERM=[%s]\\r\\n' \"$TERM\"\n"
                         "printf 'Name? '\n"
                         "read name\n"
                         "printf 'GOT=[%s]\\r\\n' \"$name\"\n"
                         "sleep 1\n";
  std::filesystem::permissions(prog, std::filesystem::perms::owner_all);

  pid_t pid = -1;
  int port = -1;
  ASSERT_TRUE(serve_telnetd(socat, telnetd, prog.string(), &pid, &port)) << "socat did not listen";

  db_shutdown();
  cfg_reset_state();
  tip_reset_state();
  tip_setup_reset();
  vt_sess_reset();
  tn_set_host_io(sock_send, sock_recv);
  std::filesystem::create_directories(svc.host(CF).parent_path());
  std::ofstream(svc.host(CF)) << "emul=vt220;\naphold=100;\n";
  ASSERT_EQ(sess_config(CF), 0);
  ASSERT_EQ(sess_init(CF, 0x7F000001, port, kIdent), 0);

  tip_screen_model screen(16, 20, 782);
  int logoffs = 0;
  auto apply = [&](const uint8_t* m, int n) {
    size_t off = 0;
    tip_frame_view f;
    while (tip_next_frame(m, static_cast<size_t>(n), &off, &f) == 1) {
      if (f.letter == 'P' || f.letter == 'C' || f.letter == 'G')
        screen.apply(m + f.offset, static_cast<size_t>(f.len) + 2);
      if (f.letter == 'L') ++logoffs;
    }
  };
  uint8_t buf[2048];
  for (int i = 0; i < 60 && !vt_sess_state().attached; ++i) {
    int len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
    if (i >= 2 && len > 0) apply(buf, len);
  }
  ASSERT_TRUE(vt_sess_state().attached);
  auto text = [&] { return std::string(screen.chars.begin(), screen.chars.end()); };
  auto pump_until = [&](const std::string& want) {
    auto end = std::chrono::steady_clock::now() + zeltest::patience();
    while (std::chrono::steady_clock::now() < end) {
      int p = sess_poll();
      if (p == -2) return false;
      if (p == 0) {
        int len = sizeof buf;
        if (sess_term_snd(buf, &len) != 0) return false;
        if (len > 0) apply(buf, len);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (want.empty() ? logoffs > 0 : text().find(want) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(pump_until("Name?")) << text();
  EXPECT_NE(text().find("TERM=[vt220]"), std::string::npos) << text();
  std::string reply = "GK";
  reply += static_cast<char>(5);
  reply += "013zelce";
  ASSERT_EQ(sess_term_rcv(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int>(reply.size())), 0);
  EXPECT_TRUE(pump_until("GOT=[zelce]")) << text();
  // The program ends: the host closes and the terminal gets its logoff.
  EXPECT_TRUE(pump_until(""));
  EXPECT_EQ(vt_sess_state().session_mode, 0);
  sess_disconnect();
  ::close(g_sock);
  g_sock = -1;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  vt_sess_reset();
  db_shutdown();
}

}  // namespace
