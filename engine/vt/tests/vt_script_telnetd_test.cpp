// The VT script verbs and the screen formatter against a real telnet
// server on loopback: inetutils telnetd, started per connection by socat on
// a free port of 127.0.0.1, runs a fixed program written by the test.
//   - A form printed with `tput cup`: the screen-format file identifies it,
//     the terminal gets formatted pages, the window keys page, and the two
//     typed fields reach the program in order.
//   - A "login:" / "Password:" program (no system user is involved): a
//     logon script answers both prompts (the password stored scrambled),
//     runs a command and hands over the session without a key press; the
//     password never reaches the debug log.
// Skipped when telnetd or socat is not installed (scripts/deps.sh installs
// them).
#include <zeltest/patience.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "cfg_load.h"
#include "dblog.h"
#include "dialog.h"
#include "fake_services.h"
#include "loopback_session.h"
#include "port.h"
#include "scanedit.h"
#include "telnet.h"
#include "term_setup.h"
#include "tip.h"
#include "tip_screen_model.h"
#include "tsf_run.h"
#include "vt_script.h"
#include "vt_sess.h"

namespace {

const uint8_t kIdent[14] = {'Q', '7', '0', '3', '5', 'U', 'S', '7', '.', '8', '.', '2', 16, 20};
const char* const CF = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";
const std::string DIR = "\\Program Files\\Brevann\\ZELCE\\";

std::string keys() {
  std::string s = "pky=";
  for (int i = 0; i < 32; ++i) s += "0,";
  return s;
}

class VtScriptTelnetd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/sbin/telnetd", X_OK) != 0) GTEST_SKIP() << "telnetd is not installed";
    for (const char* p : {"/usr/bin/socat", "/bin/socat", "/usr/local/bin/socat"})
      if (access(p, X_OK) == 0) socat = p;
    if (socat.empty()) GTEST_SKIP() << "socat is not installed";
    db_shutdown();
    cfg_reset_state();
    tip_reset_state();
    tip_setup_reset();
    scanmap_reset();
    vt_sess_reset();
    vt_script_reset();
    vt_set_exit([](int) {});
    vt_script_install();
    tn_set_host_io(sock_send, sock_recv);
  }
  void TearDown() override {
    sess_disconnect();
    if (g_sock >= 0) ::close(g_sock);
    g_sock = -1;
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    vt_script_reset();
    vt_sess_reset();
    vt_set_script_hooks(vt_script_hooks{});
    vt_set_formatter_hooks(vt_formatter_hooks{});
    db_shutdown();
  }
  // Serves the program on a free loopback port and connects to it.
  void serve(const std::string& program) {
    std::filesystem::path prog = svc.root / "prog.sh";
    std::ofstream(prog) << program;
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
    ASSERT_TRUE(serve_telnetd(socat, "/usr/sbin/telnetd", prog.string(), &pid, &port)) << "socat did not listen";
  }
  void write(const std::string& device_path, const std::string& text) {
    std::filesystem::create_directories(svc.host(device_path).parent_path());
    std::ofstream(svc.host(device_path), std::ios::binary) << text;
  }
  void start(const std::string& cf) {
    write(CF, cf);
    ASSERT_EQ(sess_config(CF), 0);
    sess_set_log("\\log\\rf.log", 2000);
    ASSERT_EQ(sess_init(CF, 0x7F000001, port, kIdent), 0);
    uint8_t buf[4096];
    for (int i = 0; i < 60 && !vt_sess_state().attached; ++i) {
      int len = sizeof buf;
      ASSERT_EQ(sess_term_snd(buf, &len), 0);
      if (i >= 2 && len > 0) apply(buf, len);
    }
    ASSERT_TRUE(vt_sess_state().attached);
  }
  void apply(const uint8_t* m, int n) {
    size_t off = 0;
    tip_frame_view f;
    while (tip_next_frame(m, static_cast<size_t>(n), &off, &f) == 1)
      if (f.letter == 'P' || f.letter == 'C' || f.letter == 'G') screen.apply(m + f.offset, static_cast<size_t>(f.len) + 2);
  }
  std::string text() const { return std::string(screen.chars.begin(), screen.chars.end()); }
  // The end of the engine's trace, for failure messages.
  std::string log_tail() {
    std::ifstream f(svc.host("\\log\\rf.log"), std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(f)), {});
    return "\nengine trace (end):\n" + log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }
  std::string row(int r) const {
    return std::string(reinterpret_cast<const char*>(screen.chars.data()) + (r - 1) * 20, 20);
  }
  // The core's idle loop until the condition holds (or the test's patience
  // runs out).
  bool pump_until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + zeltest::patience();
    uint8_t buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      int p = sess_poll();
      if (p == 0) {
        int len = sizeof buf;
        if (sess_term_snd(buf, &len) != 0) return false;
        if (len > 0) apply(buf, len);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (done()) return true;
    }
    return false;
  }
  void type(const std::string& data, int key = 13) {
    char k[4];
    std::snprintf(k, sizeof k, "%03d", key);
    std::string m = "GK";
    m += static_cast<char>(data.size());
    m += k;
    m += data;
    ASSERT_EQ(sess_term_rcv(reinterpret_cast<const uint8_t*>(m.data()), static_cast<int>(m.size())), 0);
  }

  real_clock_services svc;
  std::string socat;
  pid_t pid = -1;
  int port = -1;
  tip_screen_model screen{16, 20, 782};
};

TEST_F(VtScriptTelnetd, FormattedFormPagedAndTyped) {
  // The form goes out in one write. Drawn piece by piece (a tput process
  // each), it can lie half-drawn on a busy machine for longer than the hold
  // time: the formatter then moves the host cursor with tabs while the host
  // is still drawing, and echoes of tabs still on their way can carry the
  // cursor past the field the form put it in.
  serve("#!/bin/sh\n"
        "form=\"$(tput clear)$(tput cup 0 0)ORDER ENTRY$(tput cup 2 0)Item:$(tput cup 3 0)Qty:$(tput cup 2 6)\"\n"
        "printf '%s' \"$form\"\n"
        "read item\n"
        "tput cup 3 6\n"
        "read qty\n"
        "tput cup 5 0\n"
        "printf 'GOT=[%s][%s]' \"$item\" \"$qty\"\n"
        "sleep 2\n");
  write(DIR + "order.tsf",
        "VE=300;\nAD=0,1,0,0,16,20;\n"
        "SD=1,2,0;\n"
        "id=2,0,0,0,0,0,11,ORDER ENTRY;\n"
        "pg=1,3,0,0;\n" + keys() + "\n"
        "hfd=1,2,6,0,0,10,~;\n"
        "tfd=2,0,0,255,0,9,New order;\n"
        "tfd=2,2,0,255,0,5,Item:;\n"
        "tfd=17,3,0,0,0,10,~;\n"
        "pg=1,2,0,0;\n" + keys() + "\n"
        "hfd=1,3,6,0,0,5,~;\n"
        "tfd=2,0,0,255,0,4,Qty:;\n"
        "tfd=17,1,0,0,0,5,~;\n");
  // The trace (host data, formatter, cursor moves) goes with a failure.
  start("emul=vt220;\naphold=100;\ntsf=order;\ndbg=4;\ndbg_tsf=1;\n");
  ASSERT_TRUE(pump_until([&] { return row(1).rfind("New order", 0) == 0 && tsf_rt_state().page == 0; }))
      << text() << log_tail();
  EXPECT_EQ(row(3).substr(0, 5), "Item:");
  // The window keys page through the form.
  type("", 313);
  ASSERT_TRUE(pump_until([&] { return row(1).rfind("Qty:", 0) == 0; })) << text() << log_tail();
  type("", 312);
  ASSERT_TRUE(pump_until([&] { return row(1).rfind("New order", 0) == 0; })) << text() << log_tail();
  // The first field typed: the program moves on to the second, on page 2.
  type("BOLT");
  ASSERT_TRUE(pump_until([&] { return tsf_rt_state().page == 1 && row(1).rfind("Qty:", 0) == 0; }))
      << text() << log_tail();
  type("12");
  // The program got both fields, in order.
  auto host_text = [] {
    const em_screen& h = vt_host_screen();
    return std::string(reinterpret_cast<const char*>(h.chars), static_cast<size_t>(h.rows * h.columns));
  };
  ASSERT_TRUE(pump_until([&] { return host_text().find("GOT=[BOLT][12]") != std::string::npos; }))
      << host_text() << log_tail();
}

TEST_F(VtScriptTelnetd, LogonScriptLogsInAndRunsACommand) {
  serve("#!/bin/sh\n"
        "printf 'login: '\n"
        "read user\n"
        "stty -echo\n"
        "printf 'Password: '\n"
        "read pw\n"
        "stty echo\n"
        "printf '\\r\\n'\n"
        "if [ \"$user\" = zel ] && [ \"$pw\" = 'S3cr3t' ]; then\n"
        "  printf 'Welcome\\r\\n$ '\n"
        "  read cmd\n"
        "  eval \"$cmd\"\n"
        "else\n"
        "  printf 'Login incorrect\\r\\n'\n"
        "fi\n"
        "sleep 3\n");
  std::string secret = dialog_scramble("S3cr3t");
  write(DIR + "logon.cmd",
        "# log on and run one command\n"
        "onfail giveup\n"
        "term enable\n"
        "setparm n,0;\n"
        "label wl\n"
        "modify n,+,1;\n"
        "compare n,>,20,giveup;\n"
        "host update 1\n"
        "host scan 0,23,login:,gl;\n"
        "goto wl\n"
        "label gl\n"
        "host send 1,zel,enter;\n"
        "label wp\n"
        "host update 1\n"
        "host scan 0,23,Password:,gp;\n"
        "goto wp\n"
        "label gp\n"
        "host send 1," + secret + ",enter;\n"
        "label ws\n"
        "host update 1\n"
        "host scan 0,23,Welcome,gs;\n"
        "goto ws\n"
        "label gs\n"
        "host send 1,echo R$((6*7)),enter;\n"
        "settle 2\n"
        "session\n"
        "exit\n"
        "label giveup\n"
        "log logon gave up\n"
        "exit fail\n");
  start("emul=vt220;\naphold=100;\ndbg=9;\ndialog=logon;\n");
  EXPECT_EQ(vt_sess_state().session_mode, 0);
  // No key is typed: the script does everything.
  ASSERT_TRUE(pump_until([&] { return text().find("R42") != std::string::npos; })) << text();
  EXPECT_EQ(vt_sess_state().session_mode, 1);
  db_shutdown();
  std::ifstream f(svc.host("\\log\\rf.log"), std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(log.find("h_send: str=(hidden)"), std::string::npos);
  EXPECT_EQ(log.find("S3cr3t"), std::string::npos);
}

}  // namespace
