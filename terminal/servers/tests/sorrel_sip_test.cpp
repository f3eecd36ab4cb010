// sorrel.dll under the input-panel manager: installed and registered with
// regsvrce.exe, found as an input method, loaded through the registry and
// driven with mouse events through Qt (offscreen). Keys reach a stand-in
// foreground window as key messages, emulation keys a stand-in console
// window as WM_USER+5 after the console's WM_USER+3; devctl takes the
// panel's picture. The last test joins the real console and terminal
// servers: a tap on key 151 of the 5250 layout comes back from GetKey.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "machine_fixture.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/gui.h"
#include "platform/process.h"
#include "platform/sip.h"
#include "platform/window.h"
#include "zel_interfaces.h"

using namespace plat;
using namespace plat::win;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPanelTitle = "5F371ECB-4685-4C82-A87A2F8D31C8EC27";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A window that records the messages it gets ("msg wparam lparam").
struct Recorder {
  Hwnd hwnd = 0;
  std::mutex m;
  std::vector<std::array<int64_t, 3>> got;
  Recorder(const char* cls, const char* title) {
    hwnd = create_window(WindowSpec{cls, title, 0}, [this](Message& msg) -> int64_t {
      std::lock_guard<std::mutex> g(m);
      got.push_back({int64_t(msg.msg), int64_t(msg.wparam), msg.lparam});
      return 0;
    });
  }
  ~Recorder() { destroy_window(hwnd); }
  // The messages of kinds `kinds` once `n` of them arrived (or what came
  // while the test could wait).
  std::vector<std::array<int64_t, 3>> wait(size_t n, std::vector<uint32_t> kinds) {
    std::vector<std::array<int64_t, 3>> out;
    zeltest::eventually([&] {
      // Posts queued before this point have run once the GUI thread answers.
      gui::run_sync([] {});
      out.clear();
      std::lock_guard<std::mutex> g(m);
      for (auto& x : got)
        if (std::find(kinds.begin(), kinds.end(), uint32_t(x[0])) != kinds.end()) out.push_back(x);
      return out.size() >= n;
    });
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m);
    got.clear();
  }
};

class SipTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    install("sorrel.dll");
  }
  void TearDown() override {
    panel_.close();
    MachineTest::TearDown();
  }
  void install(const std::string& lib) {
    std::error_code ec;
    std::filesystem::create_directories(prog_dir(), ec);
    ASSERT_TRUE(plat::copy_file(std::filesystem::path(env("ZEL_DEVICE_DIR")) / lib, prog_dir() / lib, ec))
        << ec.message();
    auto p = Process::start(std::filesystem::path(env("ZEL_DEVICE_DIR")) / "regsvrce.exe",
                            " /s \\Program Files\\Brevann\\ZELCE\\" + lib, ec);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->wait_for(zeltest::patience_ms()).value_or(-1), 0) << lib;
  }
  void open() {
    ASSERT_EQ(panel_.open(), S_OK);
    ASSERT_TRUE(panel_.show());
    kbd_ = find_child_by_title(kPanelTitle);
    ASSERT_NE(kbd_, 0u);
  }
  // Mouse events through the panel's top-level window, as Qt delivers a
  // person's clicks (the widget under the press keeps the stylus).
  void mouse(QEvent::Type type, int x, int y) {
    gui::run_sync([&] {
      QWidget* top = window_widget(panel_.window());
      QWidget* kbd = window_widget(kbd_);
      ASSERT_TRUE(top && kbd && top->windowHandle());
      QPoint p = kbd->mapTo(top, QPoint(x, y));
      if (type == QEvent::MouseButtonPress)
        QTest::mousePress(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, p);
      else if (type == QEvent::MouseMove)
        QTest::mouseMove(top->windowHandle(), p);
      else
        QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, p);
    });
  }
  void click(int x, int y) {
    mouse(QEvent::MouseButtonPress, x, y);
    mouse(QEvent::MouseButtonRelease, x, y);
  }
  void button(const char* name) {
    int x = std::string(name) == "Standard" ? 40 : std::string(name) == "Function" ? 120 : 200;
    click(x, 104);
  }
  sip::InputPanel panel_;
  Hwnd kbd_ = 0;
};

using Msgs = std::vector<std::array<int64_t, 3>>;
constexpr int64_t kUp = 0xC0000001;

TEST_F(SipTest, FindsLoadsAndPlacesTheInputMethod) {
  auto ims = sip::input_methods();
  ASSERT_EQ(ims.size(), 1u);
  EXPECT_EQ(ims[0], zel::CLSID_InputMethod);
  Recorder other("Other", "Some Program");
  ASSERT_NO_FATAL_FAILURE(open());
  // The keyboard is the child the console's panel search finds.
  auto info = window_info(kbd_);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->parent, panel_.window());
  EXPECT_EQ(window_info(panel_.window())->title, "Dova Client Input Panel");
  // Other top-level windows hear that the input method changed.
  auto heard = other.wait(1, {WM_SETTINGCHANGE});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0][1], 226);

  sip::IMINFO im;
  ASSERT_EQ(panel_.input_method()->GetInfo(&im), S_OK);
  EXPECT_EQ(im.fdwFlags, sip::SIPF_DOCKED);
  EXPECT_EQ(im.rcSipRect.right, 240);
  EXPECT_EQ(im.rcSipRect.bottom, 111);
  int cx = 0, cy = 0;
  ASSERT_TRUE(sip::ImageList_GetIconSize(im.hImageWide, &cx, &cy));
  EXPECT_EQ(cx * 100 + cy, 3216);
  ASSERT_TRUE(sip::ImageList_GetIconSize(im.hImageNarrow, &cx, &cy));
  EXPECT_EQ(cx * 100 + cy, 1616);
  EXPECT_EQ(panel_.input_method()->GetImData(0, nullptr), E_NOTIMPL);

  panel_.close();
  EXPECT_FALSE(is_window(kbd_));
}

TEST_F(SipTest, NoInputMethodRegistered) {
  std::error_code ec;
  auto p = Process::start(std::filesystem::path(env("ZEL_DEVICE_DIR")) / "regsvrce.exe",
                          " /s /u \\Program Files\\Brevann\\ZELCE\\sorrel.dll", ec);
  ASSERT_TRUE(p);
  p->wait_for(zeltest::patience_ms());
  EXPECT_TRUE(sip::input_methods().empty());
  sip::InputPanel none;
  EXPECT_EQ(none.open(), REGDB_E_CLASSNOTREG);
}

TEST_F(SipTest, StickyShiftTypesOneCapitalIntoTheForegroundWindow) {
  Recorder app("ZELConsole", "DovaClient Console");
  ASSERT_TRUE(set_foreground_window(app.hwnd));
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(sip::key_target(), app.hwnd);
  click(5, 70);   // Shift
  click(35, 50);  // a
  auto got = app.wait(5, {WM_KEYDOWN, WM_KEYUP, WM_CHAR});
  EXPECT_EQ(got, (Msgs{{WM_KEYDOWN, 16, 1}, {WM_KEYDOWN, 65, 1}, {WM_CHAR, 65, 1}, {WM_KEYUP, 65, kUp},
                       {WM_KEYUP, 16, kUp}}));
  app.clear();
  click(35, 50);  // a again: lower case
  got = app.wait(3, {WM_KEYDOWN, WM_KEYUP, WM_CHAR});
  EXPECT_EQ(got, (Msgs{{WM_KEYDOWN, 65, 1}, {WM_CHAR, 97, 1}, {WM_KEYUP, 65, kUp}}));
  // Caps Lock, then Backspace is Delete.
  app.clear();
  click(5, 50);
  click(230, 20);
  got = app.wait(4, {WM_KEYDOWN, WM_KEYUP});
  EXPECT_EQ(got, (Msgs{{WM_KEYDOWN, 20, 1}, {WM_KEYUP, 20, kUp}, {WM_KEYDOWN, 46, 1}, {WM_KEYUP, 46, kUp}}));
}

TEST_F(SipTest, EmulationKeysGoToTheConsoleWindowOnly) {
  Recorder app("App", "Foreground");
  ASSERT_TRUE(set_foreground_window(app.hwnd));
  Recorder console("ZELConsole", "DovaClient Console");
  ASSERT_NO_FATAL_FAILURE(open());
  // The console's side: find the panel by its title, tell it 5250.
  Hwnd found = find_child_by_title(kPanelTitle);
  ASSERT_EQ(found, kbd_);
  ASSERT_TRUE(send_message(found, WM_USER + 3, 1, int64_t(console.hwnd)));
  button("Special");
  // Every emulation key of the 5250 layout, row by row.
  const int keys[3][5] = {{151, 152, 147, 153, 154}, {141, 143, 142, 156, 146}, {158, 159, 176, 177, 178}};
  const int xs[5] = {20, 60, 100, 140, 180};
  Msgs want;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 5; ++k) {
      click(xs[k], r * 19 + 9);
      want.push_back({WM_USER + 5, keys[r][k], 0});
    }
  EXPECT_EQ(console.wait(want.size(), {WM_USER + 5}), want);
  // Nothing reached the foreground window; Enter does.
  click(220, 47);
  EXPECT_EQ(app.wait(2, {WM_KEYDOWN, WM_KEYUP, WM_CHAR}), (Msgs{{WM_KEYDOWN, 13, 1}, {WM_KEYUP, 13, kUp}}));
  // The console switches to VT: the VT layout follows (141 at 0, 157 at 58).
  ASSERT_TRUE(send_message(found, WM_USER + 3, 0, int64_t(console.hwnd)));
  console.clear();
  click(70, 10);
  EXPECT_EQ(console.wait(1, {WM_USER + 5}), (Msgs{{WM_USER + 5, 157, 0}}));
  // The function keys, then back to the standard layout.
  button("Function");
  click(5, 25);  // F9
  EXPECT_EQ(app.wait(4, {WM_KEYDOWN, WM_KEYUP}).back(), (std::array<int64_t, 3>{WM_KEYUP, 120, kUp}));
  button("Standard");
  // A console that has gone gets nothing, and nothing breaks.
  destroy_window(console.hwnd);
  ASSERT_TRUE(send_message(found, WM_USER + 3, 1, int64_t(console.hwnd)));
  button("Special");
  click(20, 9);
  gui::run_sync([] {});
}

TEST_F(SipTest, ReleaseOverTheButtonRowLeavesNoKeyDown) {
  Recorder app("App", "Foreground");
  ASSERT_TRUE(set_foreground_window(app.hwnd));
  ASSERT_NO_FATAL_FAILURE(open());
  mouse(QEvent::MouseButtonPress, 35, 50);  // a
  mouse(QEvent::MouseMove, 35, 100);
  mouse(QEvent::MouseButtonRelease, 35, 100);  // over "Standard"
  click(60, 50);                               // s
  auto got = app.wait(3, {WM_KEYDOWN, WM_KEYUP, WM_CHAR});
  EXPECT_EQ(got, (Msgs{{WM_KEYDOWN, 83, 1}, {WM_CHAR, 115, 1}, {WM_KEYUP, 83, kUp}}));
  // No key of the picture is drawn down.
  QImage before, after;
  gui::run_sync([&] { before = window_widget(kbd_)->grab().toImage(); });
  mouse(QEvent::MouseButtonPress, 35, 50);
  gui::run_sync([&] { after = window_widget(kbd_)->grab().toImage(); });
  mouse(QEvent::MouseButtonRelease, 35, 105);
  EXPECT_NE(before.pixel(40, 56), after.pixel(40, 56));  // drawn down while held
  gui::run_sync([&] { after = window_widget(kbd_)->grab().toImage(); });
  // The key area is as before (the button under the stylus may show its hover).
  EXPECT_EQ(before.copy(0, 0, 240, 96), after.copy(0, 0, 240, 96));
}

TEST_F(SipTest, DevctlShotOfThePanel) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(send_message(kbd_, WM_USER + 3, 1, 0));
  click(5, 70);  // Shift latched: the upper-case picture with Shift inverted
  std::string png = (root_ / "panel.png").string();
  zeltest::ToolRun run(env("ZEL_DEVCTL"), {"--machine", root_.string(), "shot", "*", kPanelTitle, png});
  while (run.line()) {
  }
  ASSERT_EQ(run.wait().value_or(-1), 0);
  std::string bytes;
  ASSERT_TRUE(read_file(png, bytes));
  QImage img;
  ASSERT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "PNG"));
  EXPECT_EQ(img.size(), QSize(240, 111));
  // Shift (row 4, 0..32) is inverted: dark inside; an ordinary key is light.
  EXPECT_LT(qGray(img.pixel(10, 66)), 64);
  EXPECT_GT(qGray(img.pixel(40, 66)), 192);
  if (const char* keep = std::getenv("ZEL_KEEP_SHOT"))
    std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);
}

// The real console and terminal servers: the console's panel search after
// SetKbdEmulation(1) tells the panel 5250; key 151 of the 5250 layout goes
// to the console window and comes back from GetKey as table entry 334.
TEST_F(SipTest, ConsoleGetsKey151FromThePanel) {
  install("fennick.dll");
  install("ZELConsole.dll");
  ASSERT_NO_FATAL_FAILURE(open());
  ComPtr<zel::IZELCon> con;
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(zel::PROGID_ZELCon, &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, zel::IID_IZELCon, con.put_void()), S_OK);
  ASSERT_EQ(con->Init(), S_OK);
  ASSERT_EQ(con->SetKbdEmulation(1), S_OK);
  button("Special");
  uint8_t key[2] = {};
  while (con->GetKey(key, 0) == S_OK) {
  }
  click(20, 9);  // 151
  HRESULT hr = S_FALSE;
  zeltest::eventually([&] { return (hr = con->GetKey(key, 0)) == S_OK; });
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(key[0], 0x81);
  EXPECT_EQ(key[1], 0x45);
  con->ReleaseResource();
}

}  // namespace
