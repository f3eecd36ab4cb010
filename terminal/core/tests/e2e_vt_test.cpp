// ZELCEVT.exe in thick mode against a real telnet server on loopback, on a
// simulated 16 x 20 hand-held: inetutils telnetd, started per connection by
// socat on a free port of 127.0.0.1, runs a fixed program of the test (no
// system user is involved) with LANG=C. devctl types and reads the screen.
//   - A tiny login shell: "echo hi" shows; printf '\005' makes the terminal
//     send its answerback (template "AB$M": the terminal model code); "exit"
//     ends the session and the program returns to its menu.
//   - A "login:" / "Password:" program: the logon script of tnvt.cf's
//     `dialog` answers both prompts and runs a command without a key press.
//   - vim on a new file in a folder of the test (TERM=vt220, 24 x 80 host
//     screen): typed text and ":wq" write the file, read back here.
//   - less on a long file of the test: the window keys (shift + arrows) move
//     the 16 x 20 window over less's 24 x 80 screen, and devctl screen shows
//     exactly the slice of the file under the window. A relay of the test
//     between the program and telnetd records the host's stream; replayed
//     into libvterm (when built with it), the same slice of its grid equals
//     the screen.
// Skipped when telnetd, socat or the device servers are not there.
#include <zeltest/patience.h>
#include "telnetd_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dialog.h"

namespace {

namespace fs = std::filesystem;

using zeltest::Relay;
using zeltest::rows_of;
using zeltest::telnet_data;
using zeltest::ThickVtE2E;

// The tiny login shell: a prompt, one command a line.
const char* const kShell =
    "#!/bin/sh\n"
    "LANG=C; export LANG\n"
    "while :; do\n"
    "  printf '$ '\n"
    "  IFS= read -r line || exit 0\n"
    "  line=$(printf '%s' \"$line\" | tr -d '\\r')\n"
    "  case \"$line\" in\n"
    "    exit) exit 0 ;;\n"
    "    'echo '*) eval \"$line\" ;;\n"
    "    'printf '*)\n"
    "      stty -echo -icanon min 0 time 10\n"
    "      eval \"$line\"\n"
    "      ans=$(dd bs=64 count=1 2>/dev/null)\n"
    "      stty echo icanon\n"
    "      printf '\\r\\nANS=[%s]\\r\\n' \"$ans\" ;;\n"
    "    '') ;;\n"
    "    *) printf '%s: not found\\r\\n' \"${line%% *}\" ;;\n"
    "  esac\n"
    "done\n";

const char* const kLogin =
    "#!/bin/sh\n"
    "LANG=C; export LANG\n"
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
    "sleep 5\n";

TEST_F(ThickVtE2E, EchoAnswerbackAndExitEndTheSession) {
  serve(kShell);
  start_app("emul=vt220;\r\naphold=100;\r\nansbak=AB$M;\r\n");
  connect();
  std::string screen = poll_screen([](const std::string& s) {
    return s.find("$ ") != std::string::npos || s.find("not available") != std::string::npos;
  });
  ASSERT_NE(screen.find("$ "), std::string::npos) << "no prompt from the host:\n" << screen;
  {
    std::istringstream in(screen);
    std::string l;
    int rows = 0;
    while (std::getline(in, l)) {
      ++rows;
      EXPECT_EQ(l.size(), 20u) << "row " << rows << ": \"" << l << "\"";
    }
    EXPECT_EQ(rows, 16) << screen;
  }
  line("echo hi");
  screen = poll_screen([](const std::string& s) {
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l))
      if (l.rfind("hi ", 0) == 0) return true;
    return false;
  });
  EXPECT_NE(screen.find("\nhi  "), std::string::npos) << screen;

  line("printf '\\005'");
  wait_screen("ANS=[ABWNCE]");

  line("exit");
  // The host ends the session: the engine sends the terminal its logoff and
  // the core's session loop ends the program cleanly (code 0), as it does
  // after every session.
  auto code = app_->wait();
  ASSERT_TRUE(code.has_value()) << "the program did not end after the host's exit";
  EXPECT_EQ(*code, 0);
}

TEST_F(ThickVtE2E, LogonScriptRunsACommandWithoutAKeyPress) {
  serve(kLogin);
  // The password as the script verbs read it: scrambled (dialog_scramble).
  zeltest::write_text(prog_dir() / "logon.cmd",
                      "# log on and run one command\r\n"
                      "onfail giveup\r\n"
                      "term enable\r\n"
                      "setparm n,0;\r\n"
                      "label wl\r\n"
                      "modify n,+,1;\r\n"
                      "compare n,>,20,giveup;\r\n"
                      "host update 1\r\n"
                      "host scan 0,23,login:,gl;\r\n"
                      "goto wl\r\n"
                      "label gl\r\n"
                      "host send 1,zel,enter;\r\n"
                      "label wp\r\n"
                      "host update 1\r\n"
                      "host scan 0,23,Password:,gp;\r\n"
                      "goto wp\r\n"
                      "label gp\r\n"
                      "host send 1," + dialog_scramble("S3cr3t") + ",enter;\r\n"
                      "label ws\r\n"
                      "host update 1\r\n"
                      "host scan 0,23,Welcome,gs;\r\n"
                      "goto ws\r\n"
                      "label gs\r\n"
                      "host send 1,echo R$((6*7)),enter;\r\n"
                      "settle 2\r\n"
                      "session\r\n"
                      "exit\r\n"
                      "label giveup\r\n"
                      "log logon gave up\r\n"
                      "exit fail\r\n");
  start_app("emul=vt220;\r\naphold=100;\r\ndialog=logon;\r\n");
  connect();
  // No key is typed after the connection: the script does everything.
  wait_screen("R42");
}

// A host program that runs one full-screen command: vt220 on a 24 x 80 screen (the
// session reports no window size, so the program sets it), LANG=C. When the
// program ends, the host ends the session.
std::string host_program(const std::string& command) {
  return "#!/bin/sh\n"
         "LANG=C; TERM=vt220; LESSHISTFILE=-; LESS=; HOME=" + fs::temp_directory_path().string() +
         "\nexport LANG TERM LESSHISTFILE LESS HOME\n"
         "stty rows 24 cols 80\n" + command + "\n";
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

TEST_F(ThickVtE2E, ViWritesANewFileThatTheHostReadsBack) {
  const char* vim = nullptr;
  for (const char* p : {"/usr/bin/vim", "/usr/bin/vim.basic", "/usr/bin/vim.tiny"})
    if (::access(p, X_OK) == 0) {
      vim = p;
      break;
    }
  if (!vim) GTEST_SKIP() << "vim is not installed";
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  const fs::path file = work / "note.txt";
  // vim is told the window's size, so that its mode line shows in it.
  serve(host_program("stty rows 16 cols 20; " + std::string(vim) + " -u NONE -N -n -i NONE " + quoted(file)));
  start_app("emul=vt220;\r\naphold=100;\r\n");
  connect();
  // A new file: vim marks the lines past its end with "~".
  wait_screen("~");
  // Each step waits for the screen to show it: the terminal's keys and its
  // typed characters reach the host on separate paths. Insert mode is left
  // with the terminal's Esc key, which must reach the host as ESC.
  devctl({"type", "ihello zel"});
  wait_screen("-- INSERT --");
  wait_screen("hello zel");
  devctl({"key", "ENTER"});
  poll_screen([](const std::string& sc) {
    auto rows = rows_of(sc);
    return rows.size() > 1 && rows[1].find('~') == std::string::npos;
  });
  devctl({"type", "line 2"});
  wait_screen("line 2");
  devctl({"key", "ESC"});
  poll_screen([](const std::string& sc) { return sc.find("-- INSERT --") == std::string::npos; });
  line(":wq");
  // vim ends, and with it the host program and the session.
  auto code = app_->wait();
  ASSERT_TRUE(code.has_value()) << "the program did not end after vim quit:\n" << devctl({"screen"});
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(fs::exists(file)) << "vim wrote no file";
  EXPECT_EQ(read_all(file), "hello zel\nline 2\n");
}

// Line n of the long file: "Lnnn" and then letters that differ by line and
// column, so that any slice of the screen names where it was taken from.
std::string long_line(int n) {
  char head[16];
  std::snprintf(head, sizeof head, "L%03d", n);
  std::string s = head;
  for (int c = 4; c < 78; ++c) s += static_cast<char>('A' + (n + c) % 26);
  return s;
}


TEST_F(ThickVtE2E, LessFollowsTheWindowKeys) {
  if (::access("/usr/bin/less", X_OK) != 0) GTEST_SKIP() << "less is not installed";
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  const fs::path file = work / "long.txt";
  {
    std::string text;
    for (int n = 1; n <= 200; ++n) text += long_line(n) + "\n";
    zeltest::write_text(file, text);
  }
  // From the file's folder, so that less's prompt (the file name) is short.
  serve(host_program("cd " + quoted(work) + " && less long.txt"));
  Relay relay(port_);
  ASSERT_GT(relay.port(), 0);
  zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(relay.port()) + ",telnetd;\r\n");
  start_app("emul=vt220;\r\naphold=100;\r\n");
  connect();
  // less shows lines 1 to 23 on host rows 0 to 22 and its prompt on row 23;
  // the window follows the cursor to the bottom left of the host screen.
  //
  // The window's slice of the host screen at row `top`, column `left`.
  auto slice_is = [&](int top, int left) {
    return [=](const std::string& s) {
      auto rows = rows_of(s);
      if (rows.size() != 16) return false;
      for (int r = 0; r < 16 && top + r < 23; ++r)
        if (rows[static_cast<size_t>(r)] != long_line(top + r + 1).substr(static_cast<size_t>(left), 20))
          return false;
      return true;
    };
  };
  auto expect_slice = [&](int top, int left, const char* after) {
    std::string s = poll_screen(slice_is(top, left));
    EXPECT_TRUE(slice_is(top, left)(s)) << "after " << after << ": expected host rows from " << top
                                        << ", columns from " << left << ":\n" << s;
  };
  expect_slice(8, 0, "the first page");
  // Up twice: the window stops at the top (steps of 8 rows, 20 columns).
  devctl({"key", "UP", "--shift"});
  devctl({"key", "UP", "--shift"});
  expect_slice(0, 0, "up, up");
  devctl({"key", "RIGHT", "--shift"});
  expect_slice(0, 20, "right");
  devctl({"key", "DOWN", "--shift"});
  expect_slice(8, 20, "down");
  devctl({"key", "LEFT", "--shift"});
  devctl({"key", "LEFT", "--shift"});
  expect_slice(8, 0, "left, left");
  devctl({"key", "RIGHT", "--shift"});
  expect_slice(8, 20, "right");
#ifdef ZEL_HAVE_VTERM
  {
    // The host's stream, replayed into libvterm: the window's slice of its
    // grid (host rows 8 to 23, columns 20 to 39) is the terminal's screen,
    // less's prompt row included.
    auto ref = zeltest::vterm_rows(telnet_data(relay.from_host()));
    auto shown = rows_of(devctl({"screen"}));
    ASSERT_EQ(ref[0].substr(0, 78), long_line(1)) << "the replayed stream is not less's page";
    ASSERT_EQ(shown.size(), 16u);
    for (int r = 0; r < 16; ++r)
      EXPECT_EQ(shown[static_cast<size_t>(r)], ref[static_cast<size_t>(8 + r)].substr(20, 20)) << "row " << r;
  }
#endif
  // Quitting less ends the host program and with it the session.
  line("q");
  auto code = app_->wait();
  ASSERT_TRUE(code.has_value()) << "the program did not end after less quit:\n" << devctl({"screen"});
  EXPECT_EQ(*code, 0);
}

}  // namespace
