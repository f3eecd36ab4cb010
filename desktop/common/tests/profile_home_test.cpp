// The desktop machine, the registry profile and the configuration home.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QToolBar>

#include "config_home.h"
#include "frame.h"
#include "platform/gui.h"
#include "desktop_machine.h"
#include "machine_fixture.h"
#include "platform/registry.h"
#include "profile.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for one test.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    if (v) old_ = v;
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  void set(const std::string& v) { ::setenv(name_, v.c_str(), 1); }
  void clear() { ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using Profile = MachineTest;

TEST_F(Profile, ValuesLiveUnderTheProgramsKeyWithTheirTypes) {
  CProfile p("Brevann", "Dova Client Manager");
  EXPECT_EQ(p.KeyPath("Settings\\Toolbars"), "Software\\Brevann\\Dova Client Manager\\Settings\\Toolbars");
  EXPECT_EQ(p.GetProfileString("Settings", "Manufacturer", "<empty>"), "<empty>");
  EXPECT_EQ(p.GetProfileInt("Settings", "Emulation", 100), 100);
  ASSERT_TRUE(p.WriteProfileString("Settings", "Manufacturer", "Brevann"));
  ASSERT_TRUE(p.WriteProfileInt("Settings", "Emulation", 5250));
  ASSERT_TRUE(p.WriteProfileInt("Settings", "Negative", -3));
  ASSERT_TRUE(p.WriteProfileBinary("Settings\\Toolbars", "State", {1, 2, 0, 255}));
  EXPECT_EQ(p.GetProfileString("settings", "manufacturer"), "Brevann");  // names ignore case
  EXPECT_EQ(p.GetProfileInt("Settings", "Emulation", 0), 5250);
  EXPECT_EQ(p.GetProfileInt("Settings", "Negative", 0), -3);
  EXPECT_EQ(p.GetProfileBinary("Settings\\Toolbars", "State"), (std::vector<uint8_t>{1, 2, 0, 255}));
  // The registry holds them where the original did, with the original's types.
  EXPECT_EQ(plat::reg::get_dword(plat::HKEY_CURRENT_USER, "Software\\Brevann\\Dova Client Manager\\Settings",
                                 "Emulation"),
            5250u);
  // A value of another type reads as missing.
  EXPECT_EQ(p.GetProfileInt("Settings", "Manufacturer", 7), 7);
  EXPECT_EQ(p.GetProfileString("Settings", "Emulation", "x"), "x");
  // Another program's profile is its own.
  CProfile keymap("Local AppWizard-Generated Applications", "tamblin");
  EXPECT_EQ(keymap.GetProfileString("Settings", "Manufacturer", "none"), "none");
  EXPECT_TRUE(p.DeleteProfileEntry("Settings", "Negative"));
  EXPECT_EQ(p.GetProfileInt("Settings", "Negative", 9), 9);
}

TEST_F(Profile, TheRecentFileListKeepsTheNewestFirstWithoutDoubles) {
  CProfile p("Brevann", "Dova Client Manager");
  for (const char* f : {"/a.cf", "/b.cf", "/c.cf", "/d.cf", "/e.cf"}) p.AddRecentFile(f, 4);
  EXPECT_EQ(p.LoadRecentFiles(4), (std::vector<std::string>{"/e.cf", "/d.cf", "/c.cf", "/b.cf"}));
  p.AddRecentFile("/c.cf", 4);
  EXPECT_EQ(p.LoadRecentFiles(4), (std::vector<std::string>{"/c.cf", "/e.cf", "/d.cf", "/b.cf"}));
  EXPECT_EQ(p.GetProfileString("Recent File List", "File1"), "/c.cf");
  p.SaveRecentFiles({"/only.cf"}, 4);
  EXPECT_EQ(p.LoadRecentFiles(4), (std::vector<std::string>{"/only.cf"}));
  EXPECT_EQ(p.GetProfileString("Recent File List", "File2", "gone"), "gone");
}

class Home : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(cwd_);
    MachineTest::TearDown();
  }
  EnvGuard home_{"CORVALA_HOME"};
  fs::path cwd_;
};

TEST_F(Home, TheHomeIsTheVariableElseThisComputersVelmarShare) {
  home_.clear();
  std::string share = "\\\\" + ComputerName() + "\\Velmar";
  EXPECT_EQ(GetConfigHome(), share);
  EXPECT_LE(ComputerName().size(), 15u);
  char buf[260];
  EXPECT_STREQ(GetConfigHome(buf), share.c_str());
  // The share is the desktop machine's folder Velmar.
  fs::create_directories(root_ / "VELMAR");
  EXPECT_EQ(ConfigHomeFolder(), root_ / "VELMAR");

  struct Case {
    std::string value;
    std::optional<fs::path> folder;
  } cases[] = {
      {(root_ / "site").string(), root_ / "site"},
      {"\\\\" + ComputerName() + "\\velmar\\sub", root_ / "VELMAR" / "sub"},
      {"\\\\othercomputer\\Velmar", std::nullopt},  // no shares of other computers
      {"\\\\" + ComputerName() + "\\Other", std::nullopt},
      {"C:\\Corvala", std::nullopt},                // no drives
      {std::string(259, 'x'), fs::current_path() / std::string(259, 'x')},
      {"/" + std::string(259, 'y'), root_ / "VELMAR"},  // does not fit: the share
  };
  for (const Case& c : cases) {
    home_.set(c.value);
    EXPECT_EQ(ConfigHomeFolder(), c.folder) << c.value.substr(0, 40);
  }
}

TEST_F(Home, RelativeNamesResolveInTheHomeWithoutCaseAndNeverLeaveIt) {
  fs::create_directories(root_ / "site" / "Terminal" / "Symbol");
  write_text(root_ / "site" / "Terminal" / "RFFILES.TXT", "x");
  write_text(root_ / "outside.txt", "secret");
  fs::create_symlink(root_, root_ / "site" / "link");
  home_.set((root_ / "site").string());
  struct Case {
    std::string name;
    std::optional<fs::path> path;
  } cases[] = {
      {"terminal\\rffiles.txt", root_ / "site" / "Terminal" / "RFFILES.TXT"},
      {"terminal/symbol", root_ / "site" / "Terminal" / "Symbol"},
      {"velmar.srv", root_ / "site" / "velmar.srv"},  // need not exist
      {"\\velmar.srv", root_ / "site" / "velmar.srv"},
      {"..\\outside.txt", std::nullopt},
      {"terminal\\..\\..\\outside.txt", std::nullopt},
      {"link\\outside.txt", std::nullopt},  // a link out of the home
      {"c:\\autoexec.bat", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HomePath(c.name), c.path) << c.name;
  EXPECT_TRUE(HomeFileExists("TERMINAL\\RFFiles.txt"));
  EXPECT_FALSE(HomeFileExists("velmar.srv"));

  // Changing to the home works whatever folder is current; a home that names
  // no folder leaves the current folder alone.
  fs::current_path(root_);
  EXPECT_TRUE(ChangeToConfigHome());
  EXPECT_EQ(fs::current_path(), root_ / "site");
  home_.set("\\\\nowhere\\Velmar");
  EXPECT_FALSE(ChangeToConfigHome());
  EXPECT_EQ(fs::current_path(), root_ / "site");
}

TEST(DesktopMachine, AMissingFolderIsRefusedAndTheUsersOwnIsMadeOnFirstStart) {
  EnvGuard root("ZELCE_ROOT"), xdg("XDG_DATA_HOME");
  fs::path tmp = make_temp_dir("desktop");
  root.set((tmp / "typo").string());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(OpenDesktopMachine("corvala"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "corvala: no machine folder at " + (tmp / "typo").string() + "\n");
  EXPECT_FALSE(fs::exists(tmp / "typo"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(OpenDesktopMachine("ctlhost", tmp / "other"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no machine folder at"), std::string::npos);

  root.clear();
  xdg.set((tmp / "data").string());
  EXPECT_EQ(DefaultDesktopMachine(), tmp / "data" / "zelce" / "desktop");
  ASSERT_TRUE(OpenDesktopMachine("corvala"));
  EXPECT_TRUE(fs::is_directory(tmp / "data" / "zelce" / "desktop" / "Velmar"));
  EXPECT_EQ(plat::machine_root(), tmp / "data" / "zelce" / "desktop");
  xdg.clear();
  EnvGuard home("HOME");
  home.set("/home/someone");
  EXPECT_EQ(DefaultDesktopMachine(), fs::path("/home/someone/.local/share/zelce/desktop"));
  std::error_code ec;
  fs::remove_all(tmp, ec);
}

}  // namespace

namespace {

// A frame's tool bar comes back where the person left it.
TEST_F(Profile, ToolBarPlacesSurviveARestart) {
  SetProgramProfile("Brevann", "Desk Sample");
  ASSERT_TRUE(plat::gui::start());
  Qt::ToolBarArea area = Qt::NoToolBarArea;
  plat::gui::run_sync([&] {
    auto make = [] {
      auto* f = new CFrameWnd("Desk Sample\n\n\n\n\n\n", std::make_unique<CDocument>());
      auto* bar = new QToolBar("Standard", f);
      bar->setObjectName("id59392");
      f->addToolBar(Qt::TopToolBarArea, bar);
      f->SetQuitOnClose(false);
      return std::make_pair(f, bar);
    };
    auto [first, bar1] = make();
    first->addToolBar(Qt::LeftToolBarArea, bar1);  // moved by the person
    first->SaveBarState("Settings\\Toolbars");
    delete first;
    auto [second, bar2] = make();
    EXPECT_TRUE(second->LoadBarState("Settings\\Toolbars"));
    area = second->toolBarArea(bar2);
    delete second;
  });
  EXPECT_EQ(area, Qt::LeftToolBarArea);
  EXPECT_TRUE(ProgramProfile()->GetProfileBinary("Settings\\Toolbars", "BarState"));
}

}  // namespace
