// The console and terminal servers as a device uses them: both libraries
// installed and registered with regsvrce.exe, consample creating the console
// by its ProgID, and devctl reading the screen, typing keys that come back
// from GetKey as the terminal server's key codes, and taking a picture.
// The child controls are driven in-process through IZELCon.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "machine_fixture.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/window.h"
#include "zel_interfaces.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class ConsoleE2E : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::error_code ec;
    std::filesystem::create_directories(prog_dir(), ec);
    for (const char* lib : {"fennick.dll", "ZELConsole.dll"}) {
      ASSERT_TRUE(plat::copy_file(std::filesystem::path(env("ZEL_DEVICE_DIR")) / lib, prog_dir() / lib, ec))
          << ec.message();
      auto p = plat::Process::start(std::filesystem::path(env("ZEL_DEVICE_DIR")) / "regsvrce.exe",
                                    std::string(" /s \\Program Files\\Brevann\\ZELCE\\") + lib, ec);
      ASSERT_TRUE(p);
      ASSERT_EQ(p->wait_for(zeltest::patience_ms()).value_or(-1), 0) << lib;
    }
  }
  std::string devctl(const std::vector<std::string>& args, int* rc = nullptr) {
    std::vector<std::string> all = {"--machine", root_.string()};
    all.insert(all.end(), args.begin(), args.end());
    zeltest::ToolRun run(env("ZEL_DEVCTL"), all);
    std::string out;
    while (auto l = run.line()) out += *l + "\n";
    int code = run.wait().value_or(-1);
    if (rc) *rc = code;
    return out;
  }
};

TEST_F(ConsoleE2E, ScreenKeysAndPicture) {
  // The device's keyboard driver holds the two keyboard-map events; the
  // console creates or opens them by name on each use.
  plat::NamedEvent use = plat::NamedEvent::create("UseBrevannRF_KeyBoardMap", true, false);
  plat::NamedEvent disable = plat::NamedEvent::create("DisableBrevannRF_KeyBoardMap", true, false);
  ASSERT_TRUE(use && disable);
  zeltest::ToolRun app(env("ZEL_CONSAMPLE"), {"/seconds", zeltest::patience_seconds_text()});
  auto ready = app.line();
  ASSERT_TRUE(ready) << "consample did not start";
  EXPECT_EQ(*ready, "ready 20 34");  // 240 x 320 pixels, 7 x 16 cells
  // The key map belongs to the console now.
  EXPECT_TRUE(use.is_set());

  int rc = 0;
  std::string screen = devctl({"screen"}, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(screen.find("ZELConsole test"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" \u250C\u2500\u2500"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2502 REVERSE normal"), std::string::npos) << screen;
  std::string attrs = devctl({"screen", "--attrs"});
  EXPECT_NE(attrs.find("cursor 9 13 type 0"), std::string::npos) << attrs;
  EXPECT_NE(attrs.find("row 1: 1-34=70"), std::string::npos) << attrs;
  EXPECT_NE(attrs.find("row 5: 1-3=07 4-10=70 11-34=07"), std::string::npos) << attrs;

  ASSERT_EQ((devctl({"type", "aZ"}, &rc), rc), 0);
  EXPECT_EQ(app.line().value_or(""), "key 00 61");
  EXPECT_EQ(app.line().value_or(""), "key 00 5A");
  ASSERT_EQ((devctl({"key", "F1"}, &rc), rc), 0);
  EXPECT_EQ(app.line().value_or(""), "key 81 00");
  devctl({"key", "F1", "--ctrl"});
  EXPECT_EQ(app.line().value_or(""), "key 81 0A");
  devctl({"key", "UP", "--shift"});
  EXPECT_EQ(app.line().value_or(""), "key 81 38");
  devctl({"key", "ENTER"});
  EXPECT_EQ(app.line().value_or(""), "key 80 0D");
  // A command from a console control arrives as 0xFF, id.
  devctl({"send", "ZELConsole", "DovaClient Console", "WM_COMMAND", "307", "0"});
  EXPECT_EQ(app.line().value_or(""), "key FF 07");
  // The last key is on the screen's last row.
  screen = devctl({"screen"});
  EXPECT_NE(screen.find("last key FF 07 (7)"), std::string::npos) << screen;

  std::string png = (root_ / "shot.png").string();
  ASSERT_EQ((devctl({"shot", "ZELConsole", "DovaClient Console", png}, &rc), rc), 0);
  std::string image;
  ASSERT_TRUE(plat::read_file(png, image));
  ASSERT_GT(image.size(), 100u);
  EXPECT_EQ(image.substr(1, 3), "PNG");

  // Closing the window does not end it; the program sees the closing flag and ends.
  devctl({"send", "ZELConsole", "DovaClient Console", "WM_CLOSE", "0", "0"});
  EXPECT_EQ(app.wait().value_or(-1), 0);
  EXPECT_TRUE(disable.is_set());
  EXPECT_FALSE(use.is_set());
}

// The console's child controls through IZELCon, in this process: ids outside
// 0..200 are refused; of two controls with one id the newer is found and
// removed first; a selection set by the program is no user activity and
// queues no key, while a command from a control arrives as 0xFF, id.
TEST_F(ConsoleE2E, ControlsInProcess) {
  using namespace std::chrono_literals;
  plat::ComPtr<zel::IZELCon> con;
  plat::CLSID clsid{};
  ASSERT_EQ(plat::CLSIDFromProgID(zel::PROGID_ZELCon, &clsid), plat::S_OK);
  ASSERT_EQ(plat::CoCreateInstance(clsid, nullptr, plat::CLSCTX_INPROC_SERVER, zel::IID_IZELCon, con.put_void()),
            plat::S_OK);
  ASSERT_EQ(con->Init(), plat::S_OK);
  // The key (if any) that arrives within `ms`: a short window where no key
  // may come, as long as the test may wait where one must.
  auto next_key = [&](std::chrono::milliseconds ms) -> std::string {
    uint8_t key[2] = {};
    if (!zeltest::eventually([&] { return con->GetKey(key, 0) == plat::S_OK; }, ms)) return "none";
    char t[8];
    std::snprintf(t, sizeof t, "%02X %02X", key[0], key[1]);
    return t;
  };

  EXPECT_EQ(con->CreateControl(201, 1, 0, 0, 4, 1, "x"), plat::E_INVALIDARG);
  EXPECT_EQ(con->CreateControl(-1, 1, 0, 0, 4, 1, "x"), plat::E_INVALIDARG);
  const char* const older[] = {"one", "two", "three"};
  const char* const newer[] = {"alpha", "beta", "gamma", "delta"};
  ASSERT_EQ(con->CreateListBox(5, older, 3, 0, 1, 10, 3), plat::S_OK);
  ASSERT_EQ(con->CreateListBox(5, newer, 4, 12, 1, 10, 3), plat::S_OK);
  ASSERT_EQ(con->CreateControl(0, 1, 0, 6, 5, 1, "OK"), plat::S_OK);
  EXPECT_EQ(next_key(300ms), "none");

  int sel = 99;
  ASSERT_EQ(con->GetListSelection(5, &sel), plat::S_OK);
  EXPECT_EQ(sel, 0);  // the first item is selected
  ASSERT_EQ(con->SetListSelection(5, 2), plat::S_OK);
  ASSERT_EQ(con->GetListSelection(5, &sel), plat::S_OK);
  EXPECT_EQ(sel, 2);
  EXPECT_EQ(next_key(300ms), "none");  // no key for the program's own selection

  // A control's command reaches the core as 0xFF, id.
  plat::win::Hwnd hwnd = plat::win::find_window("ZELConsole", "DovaClient Console");
  ASSERT_NE(hwnd, 0u);
  ASSERT_TRUE(plat::win::post_message(hwnd, 0x0111 /* WM_COMMAND */, 300 + 5, 0));
  EXPECT_EQ(next_key(zeltest::patience()), "FF 05");

  ASSERT_EQ(con->RemoveControl(5), plat::S_OK);  // the newer list goes first
  ASSERT_EQ(con->GetListSelection(5, &sel), plat::S_OK);
  EXPECT_EQ(sel, 0);
  ASSERT_EQ(con->RemoveControl(5), plat::S_OK);
  EXPECT_EQ(con->GetListSelection(5, &sel), plat::E_FAIL);
  EXPECT_EQ(sel, -1);
  EXPECT_EQ(con->SetListSelection(5, 0), plat::E_FAIL);
  EXPECT_EQ(con->RemoveControl(5), plat::S_OK);  // an id that is not there
  EXPECT_EQ(con->RemoveAllControls(), plat::S_OK);
  EXPECT_EQ(con->ReleaseResource(), plat::S_OK);
}

}  // namespace
