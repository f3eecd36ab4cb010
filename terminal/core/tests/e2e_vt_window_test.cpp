// The VT terminal's window after every host write, end to end: ZELCEVT.exe
// on a simulated 16 x 20 hand-held works bash (TERM=vt220, 24 x 80) through
// inetutils telnetd on loopback, typed on with devctl. A gated relay of the
// test holds each piece the host writes; the test passes the pieces on one
// at a time and, after each, waits until the terminal's console text
// (`devctl screen`) is the 16 x 20 part of the host screen under the window.
// The host screen is `engtool vt` fed the host's stream so far; the window
// lies wherever it holds the host cursor. Where libvterm (when built with
// it) shows printable text, the console must show the same.
//
// The session scrolls (seq, then a command on the bottom row), types blind
// (read -s: the host never writes what the terminal's field showed), clears the
// screen, inserts and deletes lines inside a scroll region, starts vim
// (which clears the screen), opens a line in it and quits; bash then ends
// the session.
//
// Skipped when telnetd, socat, bash or the device servers are not there.
#include <zeltest/patience.h>
#include "telnetd_fixture.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using zeltest::env;
using zeltest::Relay;
using zeltest::rows_of;
using zeltest::telnet_data;
using zeltest::ThickVtE2E;
using zeltest::ToolRun;

constexpr int kRows = 16, kCols = 20;  // the hand-held's screen
constexpr char kAny = '\x01';          // a host cell outside printable ASCII

// The console's rows as cells: devctl prints the screen in UTF-8; a cell
// outside printable ASCII becomes kAny.
std::vector<std::string> console_cells(const std::string& screen) {
  std::vector<std::string> rows;
  for (const std::string& line : rows_of(screen)) {
    std::string cells;
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(line[i]);
      if (b < 0x80) {
        cells += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : kAny;
        continue;
      }
      cells += kAny;
      while (i + 1 < line.size() && (static_cast<unsigned char>(line[i + 1]) & 0xC0) == 0x80) ++i;
    }
    rows.push_back(cells);
  }
  return rows;
}

// The host screen as `engtool vt` prints it.
struct HostScreen {
  int rows = 0, cols = 0, crow = 0, ccol = 0;
  std::vector<std::string> text;  // rows x cols, kAny outside 20..7E
  std::string report;             // the tool's output, for failure messages
  bool ok = false;
  // The host row as printable text.
  std::string shown(int r) const {
    std::string s = text[static_cast<size_t>(r)];
    std::replace(s.begin(), s.end(), kAny, '?');
    return s;
  }
};

// A row of engtool's output ("NN|text", C escapes) back to its cells.
std::string unescape_row(const std::string& in, int cols) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c != '\\' || i + 1 >= in.size()) {
      out += static_cast<char>(c);
      continue;
    }
    char k = in[++i];
    if (k == '\\') {
      out += '\\';
    } else if (k == 'x' && i + 2 < in.size()) {
      out += kAny;
      i += 2;
    } else {
      out += kAny;  // \e, \r, \n
    }
  }
  out.resize(static_cast<size_t>(cols), ' ');
  return out;
}

HostScreen engtool_screen(const fs::path& stream_file) {
  HostScreen h;
  ToolRun run(env("ZEL_ENGTOOL"), {"vt", "--emul", "220"}, true, stream_file.string());
  std::vector<std::string> lines;
  while (auto l = run.line()) {
    h.report += *l + "\n";
    lines.push_back(*l);
  }
  if (run.wait().value_or(-1) != 0 || lines.empty()) return h;
  int mode = 0, bells = 0;
  if (std::sscanf(lines[0].c_str(), "screen %dx%d cursor %d,%d mode %d bells %d", &h.rows, &h.cols, &h.crow, &h.ccol,
                  &mode, &bells) != 6)
    return h;
  for (int r = 0; r < h.rows && r + 1 < static_cast<int>(lines.size()); ++r) {
    const std::string& l = lines[static_cast<size_t>(r + 1)];
    if (l.size() < 3 || l[2] != '|') return h;
    h.text.push_back(unescape_row(l.substr(3), h.cols));
  }
  h.ok = static_cast<int>(h.text.size()) == h.rows;
  return h;
}

// bash for the session: a short prompt, no start-up files, no history file.
std::string bash_program(const fs::path& work) {
  return "#!/bin/sh\n"
         "LANG=C; TERM=vt220; HOME='" + work.string() + "'; PS1='vt$ '; HISTFILE=\n"
         "export LANG TERM HOME PS1 HISTFILE\n"
         "cd \"$HOME\"\n"
         "stty rows 24 cols 80\n"
         "exec /bin/bash --norc --noprofile -i\n";
}

// A screen of twenty numbered rows, then a scroll region of rows 5 to 15 in
// which two lines open at row 8 and three are deleted at row 12; rows 16 to
// 20 stay. The cursor ends on row 22 for the next prompt.
const char* const kInsertDelete =
    "printf '\\033[H\\033[2J'\n"
    "i=1\n"
    "while [ $i -le 20 ]; do printf 'row %02d of twenty\\r\\n' $i; i=$((i+1)); done\n"
    "printf '\\033[5;15r\\033[8;1H\\033[2L\\033[12;4H\\033[3M\\033[r\\033[22;1H'\n";

class VtWindowE2E : public ThickVtE2E {
 protected:
  void SetUp() override {
    ThickVtE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
    if (env("ZEL_ENGTOOL").empty()) GTEST_SKIP() << "engtool is not built";
  }

  // The host's stream so far as a file for engtool.
  HostScreen host_screen() {
    const fs::path f = root_ / "host.stream";
    zeltest::write_text(f, telnet_data(relay_->from_host()));
    return engtool_screen(f);
  }

  // Whether `console` is the window part of `h` at some origin that holds
  // the host cursor; the origin found in wy, wx.
  static bool window_matches(const std::vector<std::string>& console, const HostScreen& h, int* wy, int* wx) {
    if (static_cast<int>(console.size()) != kRows) return false;
    for (const std::string& row : console)
      if (static_cast<int>(row.size()) != kCols) return false;
    for (int y = std::max(0, h.crow - kRows + 1); y <= std::min(h.crow, h.rows - kRows); ++y) {
      for (int x = std::max(0, h.ccol - kCols + 1); x <= std::min(h.ccol, h.cols - kCols); ++x) {
        bool same = true;
        for (int r = 0; same && r < kRows; ++r) {
          const std::string& hr = h.text[static_cast<size_t>(y + r)];
          for (int c = 0; same && c < kCols; ++c) {
            char e = hr[static_cast<size_t>(x + c)];
            same = e == kAny || console[static_cast<size_t>(r)][static_cast<size_t>(c)] == e;
          }
        }
        if (same) {
          *wy = y;
          *wx = x;
          return true;
        }
      }
    }
    return false;
  }

  // After a host write: waits until the console shows the window part of
  // the host screen; a test failure (and false) when it never does. With
  // `reference` (a step's settled screen) the console must also show
  // libvterm's text: between writes, programs probe the terminal with
  // sequences the two emulations treat apart (vim's DCS and its width probe),
  // and overwrite the traces at once.
  bool check(const std::string& step, bool reference = false) {
    ++checks_;
    HostScreen h = host_screen();
    if (!h.ok) {
      ADD_FAILURE() << step << ": engtool vt gave no screen:\n" << h.report;
      return false;
    }
    std::vector<std::string> console;
    int wy = -1, wx = -1;
    bool found = false;
    found = zeltest::eventually([&] {
      console = console_cells(devctl({"screen"}));
      return window_matches(console, h, &wy, &wx);
    }, zeltest::patience(), std::chrono::milliseconds(40));
    if (!found) {
      std::string msg = step + ": after host write " + std::to_string(checks_) +
                        " the terminal does not show the host screen under any window that holds the cursor (" +
                        std::to_string(h.crow) + "," + std::to_string(h.ccol) + ")\nterminal:\n";
      for (std::string r : console) {
        std::replace(r.begin(), r.end(), kAny, '?');
        msg += " |" + r + "|\n";
      }
      msg += "host screen:\n";
      for (int r = 0; r < h.rows; ++r) msg += " " + std::to_string(r) + "\t|" + h.shown(r) + "|\n";
      ADD_FAILURE() << msg << log_tail() << failure_context();
      return false;
    }
    if (!reference) return true;
#ifdef ZEL_HAVE_VTERM
    // The independent reference: libvterm's grid of the same bytes, where it
    // shows printable text.
    auto ref = zeltest::vterm_rows(telnet_data(relay_->from_host()), kAny);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        char v = ref[static_cast<size_t>(wy + r)][static_cast<size_t>(wx + c)];
        char o = console[static_cast<size_t>(r)][static_cast<size_t>(c)];
        if (v != kAny && v != o) {
          ADD_FAILURE() << step << ": after host write " << checks_ << " row " << r + 1 << " column " << c + 1
                        << " (host " << wy + r << "," << wx + c << ") shows '" << o << "', libvterm '" << v
                        << "'\nterminal row |" << console[static_cast<size_t>(r)] << "|\nlibvterm row |"
                        << ref[static_cast<size_t>(wy + r)] << "|";
          return false;
        }
      }
    }
#endif
    return true;
  }

  // The end of the engine's trace, for failure messages.
  std::string log_tail() {
    auto lines = rows_of(zeltest::read_text(prog_dir() / "rf.log"));
    std::string out = "engine trace (end):\n";
    for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
  }

  // Passes the host's writes on one at a time, checking the terminal after
  // each, until `done` holds for the host screen and the host has been
  // quiet for a moment (or has ended); the settled screen is checked
  // against the reference too. A test failure when `done` never holds
  // within `ms`.
  bool pump(const std::string& step, const std::function<bool(const HostScreen&)>& done, int ms = zeltest::patience_ms()) {
    auto start = std::chrono::steady_clock::now();
    bool reached = false;
    for (;;) {
      int quiet = reached ? 250 : 150;
      if (relay_->forward_next(quiet)) {
        if (!check(step)) return false;
        continue;
      }
      if (relay_->host_ended()) return true;
      if (reached) return check(step + " (settled)", true);
      reached = done(host_screen());
      if (reached) continue;  // one more quiet spell for trailing writes
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms)) {
        HostScreen h = host_screen();
        std::string rows;
        for (int r = 0; r < h.rows; ++r) rows += " |" + h.shown(r) + "|\n";
        ADD_FAILURE() << step << ": the host never got there; host screen:\n" << rows << log_tail();
        return false;
      }
    }
  }

  // Types a command and its Enter on the terminal; passes the host's
  // writes on until bash shows its next prompt.
  bool command(const std::string& text) {
    line(text);
    return pump(text, prompt_ready);
  }
  static bool prompt_ready(const HostScreen& h) {
    return h.ccol == 4 && h.text[static_cast<size_t>(h.crow)].compare(0, 4, "vt$ ") == 0;
  }
  static bool shows(const HostScreen& h, const std::string& text) {
    for (const std::string& r : h.text)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<Relay> relay_;
  int checks_ = 0;
};

TEST_F(VtWindowE2E, TerminalShowsTheHostScreenAfterEveryHostWrite) {
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  zeltest::write_text(work / "ildl", kInsertDelete);
  serve(bash_program(work));
  relay_ = std::make_unique<Relay>(port_, true);
  ASSERT_GT(relay_->port(), 0);
  zeltest::write_text(prog_dir() / "velmar.srv", "127.0.0.1," + std::to_string(relay_->port()) + ",telnetd;\r\n");
  start_app("emul=vt220;\r\naphold=30;\r\ndbg=4;\r\n");
  connect();
  // Telnet negotiation and bash's first prompt go through unchecked: the
  // terminal shows its own connection screens meanwhile.
  for (int waited = 0; waited < zeltest::patience_ms() && telnet_data(relay_->from_host()).find("vt$ ") == std::string::npos;
       waited += 100)
    relay_->forward_next(100);
  ASSERT_NE(telnet_data(relay_->from_host()).find("vt$ "), std::string::npos) << "no prompt from bash";
  ASSERT_TRUE(check("first prompt", true));

  // Scrolling: the prompt ends on the bottom row, where the next command
  // scrolls the screen under what the terminal echoed.
  ASSERT_TRUE(command("seq 1 30"));
  ASSERT_TRUE(command("echo ch"));
  // Typed blind: the host never writes what the terminal's field showed.
  line("read -s -p 'pw: ' x; echo");
  ASSERT_TRUE(pump("read -s", [](const HostScreen& h) {
    return h.ccol == 4 && h.text[static_cast<size_t>(h.crow)].compare(0, 4, "pw: ") == 0;
  }));
  ASSERT_TRUE(command("secret"));
  ASSERT_TRUE(command("clear"));
  // Insert and delete line inside a scroll region.
  ASSERT_TRUE(command("sh ildl"));
  // vim clears the screen; a line opened above the first scrolls inside a
  // region that leaves out vim's last line.
  line("vim -u NONE -N -n -i NONE f.txt");
  ASSERT_TRUE(pump("vim start", [](const HostScreen& h) { return shows(h, "\"f.txt\" [New]"); }));
  devctl({"type", "iline one"});
  ASSERT_TRUE(pump("vim insert", [](const HostScreen& h) { return shows(h, "line one") && h.ccol == 8; }));
  devctl({"key", "ESC"});
  devctl({"type", "Oline zero"});
  ASSERT_TRUE(pump("vim open line", [](const HostScreen& h) {
    return h.text[0].compare(0, 9, "line zero") == 0 && h.text[1].compare(0, 8, "line one") == 0 && h.ccol == 9;
  }));
  devctl({"key", "ESC"});
  ASSERT_TRUE(pump("vim normal mode", [](const HostScreen& h) { return !shows(h, "-- INSERT --"); }));
  line(":q!");
  ASSERT_TRUE(pump("vim quit", prompt_ready));
  EXPECT_GT(checks_, 30);
  // bash ends, and with it the host session and the program, which may be
  // gone before its last screen could be read: the last writes go through
  // unchecked.
  line("exit");
  for (int waited = 0; waited < zeltest::patience_ms() && !relay_->host_ended(); waited += 100) relay_->forward_next(100);
  auto code = app_->wait();
  ASSERT_TRUE(code.has_value()) << "the program did not end after bash exited:\n" << devctl({"screen"});
  EXPECT_EQ(*code, 0);
}

}  // namespace
