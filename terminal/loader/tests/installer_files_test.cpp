// kindler.exe: where each file of the flash folder goes, which libraries
// it registers (and a registration that failed), the load server address
// taken from corvala.txt (and one the store does not take, which fails the
// run), files held in use that lead to the reboot question
// and fail the run with the file and the cause, and the search for the
// flash folder.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "installer_fixture.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "store_limit.h"

namespace {

using namespace loadertest;
using plat::HKEY_LOCAL_MACHINE;

TEST_F(Installer, EachFileGoesToItsFolders) {
  struct Case {
    bool start_menu;  // \Windows\Start Menu exists
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {false,
       {"Windows/ATLCE300.dll", "Windows/Tahoma.TTF", "Windows/regsvrce.exe", "Program Files/Brevann/ZELCE/DovaClient.lnk",
        "Windows/Desktop/DovaClient.lnk", "Windows/Programs/DovaClient/DovaClient.lnk",
        "Windows/Programs/DovaClient/Other.lnk"},
       {"Windows/Desktop/Other.lnk", "Program Files/Brevann/ZELCE/ATLCE300.dll", "Program Files/Brevann/ZELCE/Tahoma.TTF"}},
      {true,
       {"Windows/Start Menu/Programs/DovaClient/DovaClient.lnk", "Program Files/Brevann/ZELCE/DovaClient.lnk"},
       {"Windows/Desktop/DovaClient.lnk", "Windows/Programs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_menu ? "with Start Menu" : "without Start Menu");
    TearDown();
    SetUp();
    if (c.start_menu) fs::create_directories(root_ / "Windows" / "Start Menu");
    flash("ATLCE300.dll", "atl\r\n");
    flash("Tahoma.TTF", "font\r\n");
    flash("DovaClient.lnk", "23#\"\\Program Files\\Brevann\\ZELCE\\DovaClient.exe\"\r\n");
    flash("Other.lnk", "10#\\Windows\\other.exe\r\n");
    fs::create_directories(flash_dir() / "subfolder");
    kindler("");
    for (auto& p : c.present) EXPECT_TRUE(fs::exists(root_ / p)) << p;
    for (auto& p : c.absent) EXPECT_FALSE(fs::exists(root_ / p)) << p;
    EXPECT_FALSE(asked_reboot()) << "a folder in the flash folder is no failed copy";
  }
}

TEST_F(Installer, RegistersWhatItCopiesAndEveryLibraryWithoutServers) {
  flash("ATLCE300.dll", "atl\r\n");
  flash("x.dll", "not a library\r\n");
  for (bool servers : {true, false}) {
    SCOPED_TRACE(servers ? "ZELServers present" : "ZELServers missing");
    std::error_code ec;
    fs::remove(state("processes.log"), ec);
    plat::reg::delete_key(HKEY_LOCAL_MACHINE, kServers);
    if (servers) plat::reg::create_key(HKEY_LOCAL_MACHINE, kServers);
    flash("response.bat", "x\r\n");
    kindler("");
    std::vector<std::string> expect = {" /s \\Windows\\ATLCE300.dll", std::string(" /s ") + kProg + "x.dll"};
    if (!servers) expect.push_back(std::string("/s ") + kProg + "x.dll");
    EXPECT_EQ(registrations(), expect);
  }
}

// A server whose registration ran and failed (regsvrce.exe's exit code 5)
// is named and fails the run; a library that is no server (it cannot be
// loaded, or has no registration entry: 3 and 4) is passed over as before.
TEST_F(Installer, AServerThatFailsToRegisterFailsTheRun) {
  flash("x.dll", "a library\r\n");
  for (const int registration : {3, 4, 5}) {
    SCOPED_TRACE("regsvrce.exe ends with " + std::to_string(registration));
    // A stand-in regsvrce.exe in the load set, which the run installs first.
    flash("regsvrce.exe", "#!/bin/sh\nexit " + std::to_string(registration) + "\n");
    fs::permissions(flash_dir() / "regsvrce.exe", fs::perms::owner_all);
    flash("response.bat", "x\r\n");
    kindler("", registration == 5 ? 1 : 0);
    const std::string named = std::string("kindler: regsvrce.exe /s ") + kProg +
                              "x.dll: the server's registration failed (exit code 5)\n";
    EXPECT_EQ(said_.find(named) != std::string::npos, registration == 5) << said_;
  }
}

TEST_F(Installer, CorvalaTxtSetsTheLoadServer) {
  struct Case {
    const char* keys;
    const char* stored;  // the Velmar key's default value afterwards; null: none
  };
  const Case cases[] = {
      {"KavadropperIP=10.1.2.3;", "10.1.2.3"},
      {"KavadropperIP=~;\r\nKavadropperIP=10.9.9.9;", "10.9.9.9"},
      {"KavadropperIP=;\r\nKavadropperIP=~10.0.0.1;", nullptr},
      {"Startup=1;", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    plat::reg::delete_key(HKEY_LOCAL_MACHINE, kVelmar);
    plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, "RunLoader", "0");
    flash("corvala.txt", corvala("5250", std::string("Startup=0;\r\n") + c.keys));
    flash("response.bat", "x\r\n");
    kindler("");
    EXPECT_EQ(std::optional<std::string>(plat::reg::get_string(HKEY_LOCAL_MACHINE, kVelmar, "")),
              c.stored ? std::optional<std::string>(c.stored) : std::nullopt);
    EXPECT_FALSE(plat::reg::get_string(HKEY_LOCAL_MACHINE, kVelmar, "RunLoader")) << "RunLoader deleted";
  }
}

// The load server's address of corvala.txt, when the store cannot take it:
// the installer runs from a shell under a file-size limit that the store's
// next write runs into (its copies, of small files, stay below it). The
// failure is named with its cause, the run fails, and the Velmar key is as
// it was (RunLoader not deleted, no address).
TEST_F(Installer, ALoadServerAddressTheStoreDoesNotTakeFailsTheRun) {
  for (const char* big : {"DovaClient.exe", "regsvrce.exe"}) fs::remove(flash_dir() / big);
  flash("corvala.txt", corvala("5250", "Startup=0;\r\nKavadropperIP=10.1.2.3;"));
  ASSERT_TRUE(plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, "RunLoader", "0"));
  ASSERT_TRUE(zeltest::grow_store_journal());
  zeltest::ToolRun run("/bin/bash", {"-c", std::string(zeltest::kStoreLimitShell) + " && exec \"$0\"", env("KINDLER")},
                       true);
  std::string said;
  while (auto l = run.line()) said += *l + "\n";
  EXPECT_EQ(run.wait().value_or(-1), 1) << said;
  EXPECT_NE(said.find("kindler: cannot store the load server's address under HKLM\\Software\\Brevann\\ZELCE\\Velmar: " +
                      std::string(std::strerror(EFBIG)) + "\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(plat::reg::get_string(HKEY_LOCAL_MACHINE, kVelmar, "RunLoader"), "0");
  EXPECT_FALSE(plat::reg::get_string(HKEY_LOCAL_MACHINE, kVelmar, ""));
  EXPECT_TRUE(zeltest::read_text(prog_dir() / "corvala.txt").find("KavadropperIP=10.1.2.3;") != std::string::npos)
      << "the file itself is installed";
}

TEST_F(Installer, FileInUseLeadsToTheRebootQuestion) {
  struct Case {
    const char* cmdline;
    bool u_msgs_in_flash;
    bool asked;
    const char* response;  // response.bat afterwards; null: none
  };
  const Case cases[] = {
      {"/install", true, true, "LANG english\r\n"},  // made from u_msgs.txt
      {"/install", false, true, ""},                  // empty, still a trigger
      {"", true, false, nullptr},                     // a boot: no question
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmdline) + (c.u_msgs_in_flash ? " with u_msgs.txt" : " without u_msgs.txt"));
    TearDown();
    SetUp();
    installed_before();
    install_program(prog_dir() / "ZELCE5250.exe");
    zeltest::write_text(prog_dir() / "ZELCE5250.exe", "old program\n");
    flash("ZELCE5250.exe", "new program\n");
    flash("response.bat", "x\r\n");
    if (!c.u_msgs_in_flash) fs::remove(flash_dir() / "u_msgs.txt");
    fs::path hold = plat::place_hold(prog_dir() / "ZELCE5250.exe", INT64_MAX);
    kindler(c.cmdline, 1);
    plat::release_hold(hold);
    EXPECT_NE(said_.find(std::string("kindler: cannot copy ") + kProg + "Install\\ZELCE5250.exe to " + kProg +
                         "ZELCE5250.exe: " + std::make_error_code(std::errc::text_file_busy).message() + "\n"),
              std::string::npos)
        << "the failed copy is named with its cause, and the run ends as failed: " << said_;
    EXPECT_EQ(zeltest::read_text(prog_dir() / "ZELCE5250.exe"), "old program\n") << "the old file is kept";
    EXPECT_EQ(zeltest::read_text(prog_dir() / "tnvt.cf"), "new\r\n") << "the other files are installed";
    EXPECT_EQ(asked_reboot(), c.asked);
    if (c.response) {
      EXPECT_EQ(zeltest::read_text(flash_dir() / "response.bat"), c.response);
    } else {
      EXPECT_FALSE(fs::exists(flash_dir() / "response.bat"));
    }
  }
}

TEST_F(Installer, FindsTheFlashFolder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // host path, text
    std::string flash;                                        // host folder installed from
  };
  const Case cases[] = {
      {"program folder's flashpath.txt",
       {{"Program Files/Brevann/ZELCE/flashpath.txt", "\\Storage Card\\Load\r\n"}}, "Storage Card/Load"},
      {"search, depth first in name order",
       {{"Alpha/Beta/flashpath.txt", "\\Alpha\\Beta\r\n"}, {"Gamma/flashpath.txt", "\\Gamma\r\n"}}, "Alpha/Beta"},
      {"RECYCLER skipped",
       {{"RECYCLER/flashpath.txt", "\\RECYCLER\r\n"}, {"Storage/flashpath.txt", "\\Storage\r\n"}}, "Storage"},
      {"a line that is no device path: the program folder's Install",
       {{"Storage/flashpath.txt", "C:\\Elsewhere\r\n"}}, "Program Files/Brevann/ZELCE/Install"},
      {"nothing found", {}, "Program Files/Brevann/ZELCE/Install"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    fs::rename(flash_dir(), root_ / "loadset");
    for (auto& [path, text] : c.files) zeltest::write_text(root_ / path, text);
    fs::create_directories(root_ / c.flash);
    for (auto& e : fs::directory_iterator(root_ / "loadset")) {
      std::error_code ec;
      plat::copy_file(e.path(), root_ / c.flash / e.path().filename(), ec);
    }
    zeltest::write_text(root_ / c.flash / "tnvt.cf", "from " + c.flash + "\r\n");
    kindler("");
    EXPECT_EQ(zeltest::read_text(prog_dir() / "tnvt.cf"), "from " + c.flash + "\r\n");
  }
}

}  // namespace
