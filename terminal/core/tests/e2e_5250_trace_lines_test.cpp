// The trace lines of a 5250 session as the session log (rf.log) holds them
// after a real run: ZELCE5250.exe in thick mode on a simulated 16 x 20
// hand-held against tools/host5250 playing signon-formatted-menu.scn. A
// logon script signs on (host update, host send, settle) and hands the
// session over; the operator tabs to the menu's Qty field, types 42 and
// presses Enter. host5250 must get exactly the records its scenario
// expects; then each trace line below is looked up in rf.log and its values
// checked against what the run did.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "machine_fixture.h"

namespace {

namespace fs = std::filesystem;

using zeltest::env;

const char* const kLogon =
    "# Sign on without the operator, settle, hand over.\r\n"
    "onfail failed\r\n"
    "term enable\r\n"
    "host on\r\n"
    "host update 20\r\n"
    "host scan 0,0,Sign On,signon;\r\n"
    "goto failed\r\n"
    "label signon\r\n"
    "host send 0,OPERATOR,-;\r\n"
    "host send 1,SECRET42,enter;\r\n"
    "host update 20\r\n"
    "host scan 0,0,MAIN MENU,menu;\r\n"
    "goto failed\r\n"
    "label menu\r\n"
    "settle 1\r\n"
    "session\r\n"
    "label failed\r\n"
    "exit fail\r\n";

int num(const std::smatch& m, int i) { return std::stoi(m[i].str()); }

// One trace line: its pattern, and what at least one matching line of the
// log must hold.
struct TraceLine {
  const char* name;
  const char* pattern;
  std::function<bool(const std::smatch&)> holds;
};

class Trace5250E2E : public zeltest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // General and data-stream tracing at level 3; the last-field rule on.
    install_5250_device("emul=5250;\r\nstrip=both;\r\ndialog=logon;\r\ndbg=3;\r\ndbg_ds=3;\r\nlfkey=enter;\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    zeltest::write_text(prog_dir() / "logon.cmd", kLogon);
  }
};

TEST_F(Trace5250E2E, SessionLogHoldsTheDriverAndInputTraceLines) {
  start_host5250("signon-formatted-menu.scn");
  ASSERT_FALSE(HasFatalFailure());
  ::setenv("ZELCE_SOUND", "none", 1);
  zeltest::ToolRun app((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(), {}, true);
  wait_screen("Press a key");
  devctl({"key", "ENTER"});
  // The script signs on and shows the menu; the cursor is on Option. Its
  // settle takes every terminal message until it is over: the operator's
  // first key waits for the settle's last poll in the log.
  std::string screen = wait_screen("Option");
  ASSERT_NE(screen.find("Option"), std::string::npos) << screen << host_output();
  ASSERT_TRUE(zeltest::eventually([&] {
    return zeltest::read_text(prog_dir() / "rf.log").find("settle: poll=0 msec=0") != std::string::npos;
  })) << "the script's settle never ended";
  devctl({"key", "TAB"});
  wait_screen("Qty");
  devctl({"type", "42"});
  wait_screen("42");
  devctl({"key", "ENTER"});
  const int status = host_->wait().value_or(-1);
  EXPECT_EQ(status, 0) << "host5250 did not get the records its scenario expects:\n" << host_output();
  app.wait(100);

  const std::string log = zeltest::read_text(prog_dir() / "rf.log");
  ASSERT_FALSE(log.empty());
  const TraceLine lines[] = {
      // host update 20: waits at most 10 s; the host's screen ends the wait.
      {"wait_host", R"(wait_host: poll=(-?\d+) msec=(\d+))",
       [](const std::smatch& m) { return num(m, 1) == 1 && num(m, 2) <= 10000; }},
      // settle 1: nothing comes; the poll times out with nothing left.
      {"settle", R"(settle: poll=(-?\d+) msec=(\d+))",
       [](const std::smatch& m) { return num(m, 1) == 0 && num(m, 2) == 0; }},
      // The update for the 16 x 20 terminal: new and shown space alike.
      {"1249", R"(1249: clen=(\d+) new:ysz=(\d+),xsz=(\d+) psz=(\d+) cur:ysz=(\d+),xsz=(\d+) psz=(\d+))",
       [](const std::smatch& m) {
         return num(m, 2) == 16 && num(m, 3) == 20 && num(m, 4) == 320 && num(m, 5) == 16 && num(m, 6) == 20 &&
                num(m, 7) == 320;
       }},
      {"1254", R"(1254: clen (\d+))", [](const std::smatch& m) { return num(m, 1) > 0; }},
      {"1260", R"(1260: clen (\d+))", [](const std::smatch& m) { return num(m, 1) > 0; }},
      {"Terminal Input", R"(Terminal Input)", [](const std::smatch&) { return true; }},
      // "42" typed in Qty, the menu's second (and last) input field.
      {"lfchk", R"(lfchk=(\d) prv_if=(-?\d+) cif=(-?\d+))",
       [](const std::smatch& m) { return num(m, 1) == 1 && num(m, 2) == 1; }},
      // The sign-on title at row 1 column 36: attribute 22, "Sign On" and
      // the attribute 20 after it.
      {"WTD Text", R"(WTD Text (\d+) buf\[(\d+)\] to dps\[(\d+)\] atr=([0-9A-F]{2}))",
       [](const std::smatch& m) { return num(m, 1) == 9 && num(m, 3) == 35 && m[4].str() == "22"; }},
  };
  std::vector<std::string> log_lines;
  {
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) log_lines.push_back(l);
  }
  for (const TraceLine& t : lines) {
    SCOPED_TRACE(t.name);
    const std::regex re(t.pattern);
    std::string seen;
    bool held = false;
    for (const std::string& l : log_lines) {
      std::smatch m;
      if (!std::regex_search(l, m, re)) continue;
      seen += l + "\n";
      held = held || t.holds(m);
    }
    EXPECT_FALSE(seen.empty()) << "no \"" << t.pattern << "\" line in rf.log";
    EXPECT_TRUE(held) << "no \"" << t.pattern << "\" line with the values of this run in rf.log:\n" << seen;
  }
}

}  // namespace
