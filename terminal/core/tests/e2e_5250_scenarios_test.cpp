// host5250's scenarios against ZELCE5250.exe: each committed scenario that
// has a terminal side is played by host5250 on loopback while the emulator,
// in thick mode on a simulated 16 x 20 hand-held, is driven with devctl the
// way the scenario's "terminal" lines say (the same scenarios run against
// host5250's own mirror terminal in tools/host5250/tests). host5250 exits 0
// only when every record the terminal sent is exactly what the scenario
// expects.
//
// Not played here: clear-unit-alternate.scn needs a 27 x 132 terminal, and
// this emulator's 5250 model is always the 24 x 80 IBM-5291-1 (it answers
// Clear Unit Alternate with a negative response, as its model must).
//
// Keys of the 5250 build: Alt+1 System Request, Alt+8 Help, Alt+0 Dup,
// Page Down Attention, Esc Reset, Shift+arrows move the window.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_fixture.h"
#include "machine_fixture.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;

using zeltest::env;

// One thing the operator does: wait until the screen shows a text, type a
// text, press a key (with a modifier), or wait until the key before has
// changed the screen (a state the terminal shows, such as System Request).
struct Act {
  enum Kind { Wait, WaitRow, Type, Key, Changed } kind;
  std::string text;
  std::string modifier;  // Key: the modifier; WaitRow: the row (from 1)
};
Act wait_for(const std::string& t) { return {Act::Wait, t, ""}; }
Act wait_row(int row, const std::string& t) { return {Act::WaitRow, t, std::to_string(row)}; }
Act type(const std::string& t) { return {Act::Type, t, ""}; }
Act key(const std::string& k, const std::string& m = "") { return {Act::Key, k, m}; }
Act changed() { return {Act::Changed, "", ""}; }

struct ScenarioRun {
  const char* scenario;
  std::vector<std::pair<std::string, std::string>> files;  // program-folder files beside tnvt.cf
  std::vector<Act> acts;
};

const std::vector<ScenarioRun>& runs() {
  static const std::vector<ScenarioRun> k = {
      {"signon", {}, {wait_for("Sign On"), type("OPERATOR"), key("TAB"), type("SECRET42"), key("ENTER")}},
      {"write-error-code",
       {},
       {wait_for("Item"), type("ABC123"), key("ENTER"), wait_for("ABC123 not"), key("ESC"), key("ENTER")}},
      {"help",
       {},
       {wait_for("Help test"), key("8", "--alt"), wait_for("Quantity must"), key("8", "--alt"), wait_for("Quantity:"),
        key("0", "--alt"), wait_for("0019"), key("8", "--alt"), wait_for("Help shown"), key("ENTER")}},
      {"attention", {}, {wait_for("Attention"), key("PGDN")}},
      {"sysreq",
       {},
       {wait_for("Order"), key("1", "--alt"), changed(), key("ENTER"), wait_for("Option"), key("F12"),
        wait_for("Order"), key("ENTER")}},
      {"segments",
       {},
       {wait_for("One byte"), type("WXYZ"), key("ENTER"), wait_for("Two records, one"), key("ENTER"), wait_for("Two records in"),
        key("F3"), wait_for("Read again"), key("ENTER")}},
      {"query", {}, {}},
      // The 239-position field reaches the terminal 64 positions at a time;
      // with auto-enter on (the 5250 build's auto-enter key is NUM_OV) a
      // full terminal field types its part and the next part follows. The
      // window shows host rows 10 to 25 from column 2: each part fills the
      // next of the rows 10, 11 and 12 there.
      {"iac",
       {{"tnvt.cf", "emul=5250;\r\nstrip=both;\r\nae_key=num_ov;\r\n"}},
       {wait_for("IAC"), type(std::string(64, 'A')), wait_row(10, std::string(20, 'A')), type(std::string(64, 'A')),
        wait_row(11, std::string(20, 'A')), type(std::string(64, 'A')), wait_row(12, std::string(20, 'A')),
        type(std::string(47, 'A')), key("ENTER")}},
      {"new-environ",
       {{"tnenvcom.cf", "USER=QUSER;\r\n"}, {"tnenv.cf", "default:DEVNAME=HHT00001;!\r\n"}},
       {wait_for("HHT00001"), key("ENTER")}},
      {"typing-after-window-move",
       {},
       {wait_for("Sign On"), key("LEFT", "--shift"), wait_for("User"), type("J"), wait_for("J"), type("OE"),
        key("ENTER")}},
  };
  return k;
}

class Scenario5250E2E : public zeltest::DeviceTest, public ::testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Thick mode, 5250; the field editor's trailing blanks are not data;
    // the engine's trace goes into the failure message.
    install_5250_device("emul=5250;\r\nstrip=both;\r\ndbg=3;\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    ::setenv("ZELCE_SOUND", "none", 1);
  }
};

TEST_P(Scenario5250E2E, TerminalSendsWhatTheScenarioExpects) {
  const ScenarioRun& run = runs()[GetParam()];
  SCOPED_TRACE(run.scenario);
  for (const auto& [name, text] : run.files) zeltest::write_text(prog_dir() / name, text);
  start_host5250(std::string(run.scenario) + ".scn");
  if (HasFatalFailure()) return;
  zeltest::ToolRun app((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(), {}, true);
  wait_screen("Press a key");
  devctl({"key", "ENTER"});
  std::string before;  // the screen before a key whose change is waited for
  for (size_t i = 0; i < run.acts.size(); ++i) {
    const Act& a = run.acts[i];
    if (a.kind == Act::Key && i + 1 < run.acts.size() && run.acts[i + 1].kind == Act::Changed)
      before = devctl({"screen"});
    switch (a.kind) {
      case Act::Wait: wait_screen(a.text); break;
      case Act::WaitRow: {
        const int r = std::stoi(a.modifier);
        std::string sc = poll_screen([&](const std::string& s) { return row(s, r) == a.text; });
        if (row(sc, r) != a.text) ADD_FAILURE() << "row " << r << " never showed \"" << a.text << "\":\n" << sc;
        break;
      }
      case Act::Type: devctl({"type", a.text}); break;
      case Act::Key:
        if (a.modifier.empty())
          devctl({"key", a.text});
        else
          devctl({"key", a.text, a.modifier});
        break;
      case Act::Changed: {
        const std::string sc = poll_screen([&](const std::string& s) { return s != before; });
        if (sc == before) ADD_FAILURE() << "the key did not change the screen:\n" << sc;
        break;
      }
    }
    if (HasFailure()) break;
  }
  int status = host_->wait().value_or(-1);
  std::string out = host_output();
  std::string screen = devctl({"screen"});
  std::string program;
  if (status != 0) {
    auto code = app.wait(2000);
    program = "exit " + (code ? std::to_string(*code) : std::string("(running)")) + "\n";
    while (auto l = app.line(200)) program += *l + "\n";
  }
  EXPECT_EQ(status, 0) << run.scenario << ": host5250 did not get the records its scenario expects:\n"
                       << out << "\nlast screen:\n"
                       << screen << "program output:\n" << program << zeltest::read_text(prog_dir() / "rf.log");
  app.wait(100);
}

INSTANTIATE_TEST_SUITE_P(Committed, Scenario5250E2E, ::testing::Range<size_t>(0, runs().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string n = runs()[info.param].scenario;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
