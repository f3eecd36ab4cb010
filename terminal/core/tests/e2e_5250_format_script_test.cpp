// ZELCE5250.exe in thick mode against tools/host5250 on loopback with a
// screen format and a sign-on script, on a simulated 16 x 20 hand-held.
// tnvt.cf names the format (menu.tsf: two definitions match the host's
// menu, the one with more rules wins and has two pages) and the script
// (logon.cmd: sends both sign-on fields and Enter, scans for the menu with
// a jump, waits with `host update`, then hands the session over). After
// the operator starts the connection from the main menu nothing is typed
// until the menu is formatted; devctl reads the formatted page, moves
// between the pages with the view keys and types into the second page's
// field. host5250 plays signon-formatted-menu.scn and exits 0 only when
// every record it received held what the scenario expects.
//
// The password in the script is protected ("~^"); one case protects it
// with the built-in key, the other with a site key given as `script_key`
// in tnvt.cf. The scrambling is done here from its definition (each byte
// XOR base ^ ((i * step + add) & 0xFF), as hexadecimal), independent of
// the interpreter's own code.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "device_fixture.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

using zeltest::env;

std::string scramble(const std::string& plain, uint8_t base, uint8_t step, uint8_t add) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "~^";
  for (size_t i = 0; i < plain.size(); ++i) {
    uint8_t m = static_cast<uint8_t>(base ^ ((i * step + add) & 0xFF));
    uint8_t b = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ m);
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

const char* k_pky = "pky=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,6,2,3,1,1,1,1,;";

// Both definitions match the menu of signon-formatted-menu.scn; the first
// has two rules and shows "WRONG", the second three rules and two pages:
// "Menu 1" with Option, "Menu 2" with Qty.
std::string menu_tsf() {
  std::ostringstream o;
  o << "VE=400;\r\n"
    << "AD=0,2,0,5,16,20;\r\n"
    << "SD=2,1,0;\r\n"
    << "id=2,0,0,30,0,0,9,MAIN MENU;\r\n"
    << "id=1,5,0,12,0,0,2,~;\r\n"
    << "pg=1,2,0,0;\r\n" << k_pky << "\r\n"
    << "hfd=17,5,12,0,0,2,~,0,~,0;\r\n"
    << "tfd=18,0,0,255,0,5,WRONG,0,~,0;\r\n"
    << "tfd=17,2,0,0,0,2,~,0,~,0;\r\n"
    << "SD=3,2,0;\r\n"
    << "id=2,0,0,30,0,0,9,MAIN MENU;\r\n"
    << "id=2,1,0,2,0,0,6,ORDERS;\r\n"
    << "id=1,5,0,12,0,0,2,~;\r\n"
    << "pg=1,3,0,0;\r\n" << k_pky << "\r\n"
    << "hfd=17,5,12,0,0,2,~,0,~,0;\r\n"
    << "tfd=18,0,0,255,0,6,Menu 1,0,~,0;\r\n"
    << "tfd=18,1,0,255,0,7,Option:,0,~,0;\r\n"
    << "tfd=17,1,8,0,0,2,~,0,~,0;\r\n"
    << "pg=1,3,0,0;\r\n" << k_pky << "\r\n"
    << "hfd=17,9,12,0,0,2,~,0,~,0;\r\n"
    << "tfd=18,0,0,255,0,6,Menu 2,0,~,0;\r\n"
    << "tfd=18,1,0,255,0,4,Qty:,0,~,0;\r\n"
    << "tfd=17,1,5,0,0,2,~,0,~,0;\r\n";
  return o.str();
}

std::string logon_cmd(const std::string& password) {
  return "# Sign on without the operator.\r\n"
         "onfail failed\r\n"
         "term enable\r\n"
         "host on\r\n"
         "host update 20\r\n"
         "host scan 0,0,Sign On,signon;\r\n"
         "goto failed\r\n"
         "label signon\r\n"
         "host send 0,OPERATOR,-;\r\n"
         "host send 1," + password + ",enter;\r\n"
         "host update 20\r\n"
         "host scan 0,0,MAIN MENU,menu;\r\n"
         "goto failed\r\n"
         "label menu\r\n"
         "session\r\n"
         "label failed\r\n"
         "exit fail\r\n";
}

class Format5250E2E : public zeltest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    install_5250_device();
    if (IsSkipped() || HasFatalFailure()) return;
    zeltest::write_text(prog_dir() / "menu.tsf", menu_tsf());
  }

  void configure(const std::string& extra) {
    zeltest::write_text(prog_dir() / "tnvt.cf",
                        "emul=5250;\r\nstrip=both;\r\ntsf=menu;\r\ndialog=logon;\r\n" + extra);
  }

  // The whole run: connect, the script signs on, the formatted menu, its
  // pages, Qty typed on page 2; host5250's verdict.
  void run_session() {
    start_host5250("signon-formatted-menu.scn");
    if (HasFatalFailure()) return;
    ::setenv("ZELCE_SOUND", "none", 1);
    zeltest::ToolRun app((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(), {}, true);
    wait_screen("Press a key");
    devctl({"key", "ENTER"});  // the main menu's key that starts the connection; nothing typed after it

    // The script signs on; the menu comes up formatted by the definition
    // with more rules.
    std::string screen = wait_screen("Menu 1");
    if (screen.find("Menu 1") == std::string::npos) {
      host_->wait();
      ADD_FAILURE() << "the script did not sign on:\n" << host_output();
      return;
    }
    EXPECT_EQ(screen.find("WRONG"), std::string::npos) << "the first matching definition won:\n" << screen;
    EXPECT_EQ(row(screen, 1).substr(0, 6), "Menu 1") << screen;
    EXPECT_EQ(row(screen, 2).substr(0, 7), "Option:") << screen;

    // Page keys: to the second page, back, and to the second again.
    devctl({"key", "DOWN", "--shift"});
    screen = wait_screen("Menu 2");
    EXPECT_EQ(row(screen, 2).substr(0, 4), "Qty:") << screen;
    devctl({"key", "UP", "--shift"});
    wait_screen("Menu 1");
    devctl({"key", "DOWN", "--shift"});
    wait_screen("Menu 2");

    devctl({"type", "42"});
    screen = wait_screen("Qty: 42");
    EXPECT_EQ(row(screen, 2).substr(0, 7), "Qty: 42") << screen;
    devctl({"key", "ENTER"});

    int status = host_->wait().value_or(-1);
    std::string out = host_output();
    EXPECT_EQ(status, 0) << "host5250 did not get the sign-on and Qty records its scenario expects:\n" << out;
    app.wait(100);
  }
};

TEST_F(Format5250E2E, ScriptSignsOnWithTheBuiltInKeyAndTheFormattedPagesReachTheHost) {
  zeltest::write_text(prog_dir() / "logon.cmd", logon_cmd(scramble("SECRET42", 0xA5, 73, 41)));
  configure("");
  run_session();
}

TEST_F(Format5250E2E, ScriptProtectedWithTheSiteKeyFromTnvtCf) {
  zeltest::write_text(prog_dir() / "logon.cmd", logon_cmd(scramble("SECRET42", 0x5A, 0x1C, 0x07)));
  configure("script_key=5A1C07;\r\ndbg=4;\r\n");
  run_session();
  // The key given in the configuration is not in the session's log (the
  // session traces at level 4 here).
  EXPECT_TRUE(fs::exists(prog_dir() / "rf.log"));
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    if (!e.is_regular_file() || e.path().filename() == "tnvt.cf") continue;
    std::string text = zeltest::read_text(e.path());
    EXPECT_EQ(text.find("5A1C07"), std::string::npos) << "the site key is in " << e.path();
  }
}

}  // namespace
