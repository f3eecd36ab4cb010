// kindler.exe: which runs install and which start the loader with which
// command line (options by their order, the flash folder's triggers, first
// installs, Startup), the Symbol 9000 merge done once, and the restart
// signal to a running emulator.
#include <gtest/gtest.h>

#include <thread>

#include "installer_fixture.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/registry.h"

namespace {

using namespace loadertest;
using plat::HKEY_LOCAL_MACHINE;

TEST_F(Installer, OptionsAndFlashStatesDecideInstallAndStart) {
  struct Case {
    const char* name;
    const char* cmdline;
    bool before;             // installed once already
    const char* trigger;     // file put into the flash folder; null: none
    const char* startup;     // Startup of the delivered corvala.txt
    const char* maker;
    bool installs;           // tnvt.cf replaced
    std::vector<std::string> loader;
    bool in_startup;         // kindler.exe in the start-up folder afterwards
  };
  const Case cases[] = {
      {"boot, unchanged flash", "", true, nullptr, "1", "Brevann", false, {"/kindler"}, true},
      {"boot with response.bat", "", true, "response.bat", "1", "Brevann", true, {"/kindler"}, true},
      {"boot with CE_tnvt.txt", "", true, "CE_tnvt.txt", "1", "Brevann", true, {"/kindler"}, true},
      {"/install alone installs nothing", "/install", true, nullptr, "1", "Brevann", false,
       {"/kindler /NoKavadropper"}, true},
      {"/install with response.bat", "/install", true, "response.bat", "1", "Brevann", true,
       {"/kindler /NoKavadropper"}, true},
      {"/Kavadropper overrides Startup=0", "/Kavadropper", true, nullptr, "0", "Brevann", true,
       {"/kindler /NoKavadropper"}, true},
      {"/norun /install takes /install", "/norun /install", true, "response.bat", "1", "Brevann", true,
       {"/kindler /NoKavadropper"}, true},
      {"/norun", "/norun", true, "response.bat", "1", "Brevann", true, {}, true},
      {"Startup=0", "", true, "response.bat", "0", "Brevann", true, {}, true},
      {"/windows only copies itself", "/windows", false, "response.bat", "1", "Brevann", false, {}, true},
      {"first install", "", false, nullptr, "1", "Brevann", true, {}, true},
      {"first install on a PSC terminal", "", false, nullptr, "1", "PSC", true, {"/kindler"}, true},
      {"first install with /AirBeam", "/AirBeam", false, nullptr, "1", "Brevann", true, {"/kindler"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.before) installed_before();
    if (c.trigger) flash(c.trigger, "x\r\n");
    flash("corvala.txt", corvala("5250", std::string("Startup=") + c.startup + ";", c.maker));
    kindler(c.cmdline);
    EXPECT_EQ(zeltest::read_text(prog_dir() / "tnvt.cf") == "new\r\n", c.installs);
    EXPECT_EQ(loader_starts(), c.loader);
    EXPECT_EQ(fs::exists(root_ / "Windows" / "Startup" / "kindler.exe"), c.in_startup);
    if (c.trigger && std::string(c.trigger) == "response.bat" && std::string(c.cmdline) != "/windows") {
      EXPECT_FALSE(fs::exists(flash_dir() / "response.bat")) << "deleted at once";
    }
    EXPECT_FALSE(asked_reboot());
  }
}

TEST_F(Installer, Symbol9000MergesOnce) {
  flash("corvala.txt", corvala("5250", "Startup=1;", "Symbol", "9000"));
  flash("Launcher_9000.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Launcher]\r\n\"Merged\"=\"yes\"\r\n");
  // First run (a first install): merged, first.txt made, a reboot asked for.
  kindler("");
  std::vector<std::string> merges;
  for (auto& r : starts_of("regmerge.exe")) merges.push_back(r.detail);
  EXPECT_EQ(merges, std::vector<std::string>{" /q \\Program Files\\Brevann\\ZELCE\\Install\\Launcher_9000.reg"});
  EXPECT_EQ(plat::reg::get_string(HKEY_LOCAL_MACHINE, "Software\\Launcher", "Merged"), "yes");
  EXPECT_TRUE(fs::exists(flash_dir() / "first.txt"));
  EXPECT_TRUE(asked_reboot());
  EXPECT_EQ(loader_starts(), std::vector<std::string>{"/kindler"}) << "a Symbol 9000 starts the loader at once";

  // Second run with first.txt present: installs, but merges no more.
  plat::reg::delete_key(HKEY_LOCAL_MACHINE, "Software\\Launcher");
  std::error_code ec;
  fs::remove(state("boxes.log"), ec);
  flash("response.bat", "x\r\n");
  kindler("");
  EXPECT_EQ(starts_of("regmerge.exe").size(), 1u);
  EXPECT_FALSE(plat::reg::key_exists(HKEY_LOCAL_MACHINE, "Software\\Launcher"));
  EXPECT_FALSE(asked_reboot());
}

TEST_F(Installer, SignalsARunningEmulator) {
  installed_before();
  plat::NamedEvent restart = plat::NamedEvent::create("DovaClientRestart", true, false);
  kindler("/norun");  // (the stand-in loader would clear the event as an emulator does)
  EXPECT_TRUE(restart.is_set());
}

}  // namespace
