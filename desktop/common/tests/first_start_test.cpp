// The first start of a desktop program on a new desktop machine, as a new
// user meets it: no machine named (no ZELCE_ROOT, no --machine), no
// configuration home named (no CORVALA_HOME), started in a folder that is
// not a home. The first start makes the user's desktop and lays the shipped
// configuration home into its Velmar, so that the tool finds the terminal
// catalogue there: lurvin offers the catalogue's makers, and the management
// control that `ctlhost tidemir` shows fills its group page from it; neither
// reports the catalogue missing. A Velmar that already holds something is
// left as it is. The programs run with their own HOME, offscreen; only the
// management control gets the session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <functional>

#include "platform/registry.h"
#include "program_fixture.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

struct FirstStart {
  const char* program;
  std::vector<std::string> args;
  const char* title;  // the window that shows once it has started
  // Checks the window shows the shipped catalogue's contents.
  std::function<void(const std::string& title)> check;
};

class FirstStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("first-start");
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "work");
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus_ = bus;
    for (const char* v : {"ZELCE_ROOT", "CORVALA_HOME", "XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS", "ZELCE_ANSWERS"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    const char* home = std::getenv("HOME");
    saved_.emplace_back("HOME", home ? std::optional<std::string>(home) : std::nullopt);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    desk_ = dir_ / "home" / ".local" / "share" / "zelce" / "desktop";
    const char* d = std::getenv("ZEL_DESKTOP_DIR");
    programs_ = d ? fs::path(d) : build_path("desktop");
  }
  void TearDown() override {
    if (app_ && app_->running()) {
      app_->kill();
      app_->wait();
    }
    EndServers();
    // The desktop a start made became this process's machine: leave it, so
    // that the next test's start is not recorded into this removed folder.
    plat::set_machine_root({});
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Starts the program in the folder "work" and waits for its window (the
  // desktop machine it makes becomes this process's too, for the window
  // requests).
  bool Start(const FirstStart& s) {
    // The previous start made its desktop this process's machine, which
    // names it in ZELCE_ROOT for children: a new user has none.
    ::unsetenv("ZELCE_ROOT");
    std::error_code ec;
    app_ = plat::Process::start_args((programs_ / s.program).string(), s.args, ec,
                                     plat::StartOptions{(dir_ / "work").string()});
    if (!app_) return false;
    if (!eventually([&] { return fs::is_directory(desk_ / ".machine") || !app_->running(); }, std::chrono::minutes(2)))
      return false;
    plat::set_machine_root(desk_);
    return eventually([&] { return shown(s.title) || !app_->running(); }, std::chrono::minutes(2)) && app_->running();
  }
  std::string Boxes() { return read_text(desk_ / ".machine" / "boxes.log"); }
  // Ends the servers a control started for this test's desktop (sancor
  // outlives the control that started it).
  void EndServers() {
    const std::string sancor = (programs_ / "sancor").string();
    for (pid_t pid : machine_programs(desk_)) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string() == sancor) ::kill(pid, SIGTERM);
    }
  }

  fs::path dir_, desk_, programs_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<std::string> bus_;
  std::optional<plat::Process> app_;
};

std::string Listing(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it.depth() < 2) out += it->path().lexically_relative(dir).string() + "\n";
  return out;
}

std::string Items(const std::string& title, const std::string& control) {
  return act({"items", title, control}).text;
}

TEST_F(FirstStartTest, AToolStartedAloneOnANewDesktopFindsTheShippedCatalogue) {
  const fs::path shipped = build_path("desktop/home");
  ASSERT_TRUE(fs::exists(shipped / "terminal" / "rffiles.txt")) << shipped;
  const FirstStart starts[] = {
      {"lurvin", {}, "lurvin - DovaClient Decoder Control",
       [](const std::string& title) {
         // The makers of the shipped catalogue whose folders the home holds.
         const std::string makers = Items(title, "id1003") + value(title, "id1165");
         EXPECT_NE(makers.find("Brevann"), std::string::npos) << makers;
       }},
  };
  for (const FirstStart& s : starts) {
    SCOPED_TRACE(s.program);
    std::error_code ec;
    fs::remove_all(dir_ / "home", ec);
    fs::create_directories(dir_ / "home");
    ASSERT_TRUE(Start(s)) << Boxes();
    // The home is laid in whole: the catalogue as shipped.
    EXPECT_EQ(read_text(desk_ / "Velmar" / "terminal" / "rffiles.txt"), read_text(shipped / "terminal" / "rffiles.txt"));
    EXPECT_TRUE(fs::exists(desk_ / "Velmar" / "kilnor.ini")) << Listing(desk_);
    s.check(s.title);
    EXPECT_EQ(Boxes().find("rffiles.txt"), std::string::npos) << Boxes();
    app_->kill();
    app_->wait();
  }
}

// ctlhost tidemir: the control fills its group page from the catalogue once
// the management server answers on the session bus. The test runs under
// dbus-run-session in a network namespace of its own; sancor, registered in
// the new desktop's registry as an installation would, is started by the
// control and serves with its switch Active off (no socket).
TEST_F(FirstStartTest, TheManagementControlAloneFindsTheShippedCatalogue) {
  if (!bus_) GTEST_SKIP() << "no session bus (the test runs under dbus-run-session)";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->c_str(), 1);
  const fs::path shipped = build_path("desktop/home");
  fs::create_directories(desk_);
  plat::set_machine_root(desk_);
  namespace reg = plat::reg;
  const std::string clsid = "{BFF5A004-FF35-11D3-A8DE-004095104CAD}";
  ASSERT_TRUE(reg::set_string(plat::HKEY_CLASSES_ROOT, "sancor.Document\\CLSID", "", clsid));
  ASSERT_TRUE(reg::set_string(plat::HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\LocalServer32", "",
                              (programs_ / "sancor").string()));
  ASSERT_TRUE(reg::set_dword(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor", "Active", 0));
  ASSERT_FALSE(fs::exists(desk_ / "Velmar"));
  ASSERT_TRUE(Start({"ctlhost", {"tidemir"}, "tidemir", {}})) << Boxes();
  EXPECT_EQ(read_text(desk_ / "Velmar" / "terminal" / "rffiles.txt"), read_text(shipped / "terminal" / "rffiles.txt"));
  // The server's default group, once it answers: its page offers the
  // catalogue's makers.
  EXPECT_TRUE(eventually([] { return act({"set", "tidemir", "id5000", "New Group [Default]"}).code == 0; },
                         std::chrono::minutes(2)))
      << Boxes() << Items("tidemir", "id5000") << act({"controls", "tidemir"}).text;
  std::string makers;
  EXPECT_TRUE(eventually([&] { return (makers = Items("tidemir", "id211")).find("Brevann") != std::string::npos; },
                         std::chrono::minutes(1)))
      << makers << Boxes();
  EXPECT_EQ(Boxes().find("rffiles.txt"), std::string::npos) << Boxes();
  app_->kill();
  app_->wait();
  EndServers();
}

TEST_F(FirstStartTest, AVelmarThatHoldsAnythingIsLeftAsItIs) {
  fs::create_directories(desk_ / "Velmar");
  write_text(desk_ / "Velmar" / "mine.cf", "emul=5250;\r\n");
  const FirstStart s{"lurvin", {}, "lurvin - DovaClient Decoder Control", {}};
  ASSERT_TRUE(Start(s));
  app_->kill();
  app_->wait();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(desk_ / "Velmar")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"mine.cf"});
  // With no catalogue the tool says so and names the folder it looked in.
  EXPECT_NE(Boxes().find("Error opening rffiles.txt:  No such file or directory\\nFolder: " +
                         (desk_ / "Velmar" / "terminal").string()),
            std::string::npos)
      << Boxes();
}

}  // namespace
