// Loads through the real configuration manager into a simulated CE device
// in the cradle: the shipped configuration home, the Terminal commands, the
// Terminal Loader, the File Transfer dialog and the ActiveSync delivery. The
// device is a folder with ".machine/" whose start-up folder holds a
// recording installer (it writes its command line and its ZELCE_ROOT), or a
// machine that devsim made, whose real installer takes the load set.
//
// The test process has a mount namespace of its own when it runs as root, so
// that a tiny tmpfs can fill the flash folder.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "corvala_fixture.h"
#include "file_transfer_dlg.h"
#include "platform/clock.h"
#include "terminal_loader_dlg.h"
#include "zeltest/tool_run.h"

namespace {

// Made before any thread starts (unshare refuses a process with threads).
const bool g_own_mounts = [] {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

}  // namespace

namespace corvtest {

class ActiveSyncLoad : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    shipped_home();
    device_ = root_ / "device";
    fs::create_directories(device_ / ".machine");
    fs::create_directories(device_ / "Program Files");
    fs::create_directories(device_ / "Windows" / "StartUp");
    write_text(device_ / "Windows" / "StartUp" / "kindler.exe",
               "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$ZELCE_ROOT\" >> \"$ZELCE_ROOT/kindler.rec\"\n"
               "echo \"kindler $1: diagnostic output\" >&2\n");
    fs::permissions(device_ / "Windows" / "StartUp" / "kindler.exe", fs::perms::owner_all | fs::perms::group_exec,
                    fs::perm_options::add);
    ProgramProfile()->WriteProfileString("Settings\\ActiveSync", "Cradle", device_.string());
    choice("Brevann", "SimCE", "Sim", 5250);
    InstallLoadDialogs();
  }

  void TearDown() override {
    plat::clock::set_scale(1.0);
    if (g_own_mounts) ::umount2(flash().c_str(), MNT_DETACH);
    // The device programs a load started (its installer, and what that
    // starts) are not waited for by the load: they end before the device
    // folders go, or they would write into them after.
    if (!root_.empty()) {
      auto device_programs = [&] {
        auto pids = machine_programs(device_);
        for (pid_t p : machine_programs(root_ / "hh")) pids.push_back(p);
        return pids;
      };
      EXPECT_TRUE(eventually([&] { return device_programs().empty(); })) << "device programs still running";
      for (pid_t pid : device_programs()) ::kill(pid, SIGKILL);
    }
    CorvalaTest::TearDown();
  }


 public:
  fs::path flash() const { return device_ / "Program Files" / "Brevann" / "ZELCE" / "Install"; }
  std::set<std::string> flash_names() const {
    std::set<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(flash(), ec)) out.insert(e.path().filename().string());
    return out;
  }
  // The configuration document of the demonstration: a 5250 configuration
  // naming a scanner map, and the home's server list.
  void configuration() {
    write_text(site_ / "a.cf", "emul=5250;\r\nscanmap=sm1;\r\nendkey=pf1;\r\n");
    write_text(site_ / "sm1.sdm", "scanner map\r\n");
    write_text(site_ / "velmar.srv", "Demo,127.0.0.1,23,5250\r\n");
  }
  std::string recorded() { return read_text(device_ / "kindler.rec"); }

  fs::path device_;

 protected:
};

TEST_F(ActiveSyncLoad, SendConfigurationDeliversTheLoadSetIntoTheFlashFolderAndStartsTheInstaller) {
  configuration();
  ASSERT_TRUE(launch({"/nologo", "a.cf"}));
  AsyncDialog send([this] {
    doc()->OnSendConfiguration();
    return 1;
  });
  ASSERT_TRUE(eventually([&] { return send.ended(); })) << boxes();

  EXPECT_EQ(flash_names(), (std::set<std::string>{"tnvt.cf", "sm1.sdm", "velmar.srv", "corvala.txt", "response.bat",
                                                 "CECfgFiles.txt", "flashpath.txt"}));
  for (const char* name : {"tnvt.cf", "sm1.sdm", "velmar.srv", "corvala.txt", "response.bat", "CECfgFiles.txt"})
    EXPECT_EQ(read_text(flash() / name), read_text(site_ / name)) << name;
  EXPECT_EQ(read_text(flash() / "corvala.txt").rfind("Brevann\r\nSimCE\r\nSim\r\n5250\r\n", 0), 0u);
  EXPECT_EQ(read_text(flash() / "flashpath.txt"), "\\Program Files\\Brevann\\ZELCE\\Install");
  EXPECT_EQ(read_text(device_ / "Program Files" / "Brevann" / "ZELCE" / "flashpath.txt"),
            "\\Program Files\\Brevann\\ZELCE\\Install");
  // The installer was started, not waited for, with the device as its machine.
  ASSERT_TRUE(eventually([&] { return !recorded().empty(); }));
  EXPECT_EQ(recorded(), "/install|" + device_.string() + "\n");
  // Its diagnostic output went to the device's console log.
  EXPECT_TRUE(eventually([&] { return read_text(device_ / ".machine" / "console.log") != ""; }));
  EXPECT_EQ(read_text(device_ / ".machine" / "console.log"), "kindler /install: diagnostic output\n");
  // The CE list names the configuration files; response.bat the commands and files.
  std::string cfg = read_text(site_ / "CECfgFiles.txt");
  for (const char* name : {"tnvt.cf,", "sm1.sdm,", "velmar.srv,"}) EXPECT_EQ(count(cfg, name), 1u) << name;
  std::string response = read_text(site_ / "response.bat");
  EXPECT_NE(response.find("del *.sdm >nul\r\n"), std::string::npos);
  EXPECT_NE(response.find("copy tnvt.cf\r\ncopy sm1.sdm\r\n"), std::string::npos);
  EXPECT_EQ(response.find("time "), std::string::npos);  // a CE terminal sets no time
  std::string log = boxes();
  EXPECT_NE(log.find("Please verify that ActiveSync is running. If not,\\nconnect the device to start ActiveSync. "
                     "Then click\\nOK when ActiveSync is running."),
            std::string::npos);
  EXPECT_EQ(count(log, "Transfer Complete.\\n\\n\t"), 1u);
  EXPECT_EQ(log.find("Transfer Failed"), std::string::npos);
}

TEST_F(ActiveSyncLoad, SendProgramFilesDeliversTheStagedProgramsWithTheirRunBits) {
  answers("Dova Client Manager\tWould you also like to load the configuration files?\tNO\n");
  ASSERT_TRUE(launch());
  AsyncDialog send([this] {
    doc()->OnSendProgramFiles();
    return 1;
  });
  ASSERT_TRUE(eventually([&] { return send.ended(); })) << boxes();

  fs::path programs = site_ / "terminal" / "Brevann" / "SimCE" / "Sim";
  std::set<std::string> expected = {"u_msgs.txt", "corvala.txt", "response.bat", "CEProgFiles.txt", "flashpath.txt"};
  for (auto& e : fs::directory_iterator(programs)) expected.insert(e.path().filename().string());
  EXPECT_EQ(flash_names(), expected);
  for (auto& e : fs::directory_iterator(programs)) {
    fs::path got = flash() / e.path().filename();
    EXPECT_EQ(read_text(got), read_text(e.path())) << got;
    EXPECT_EQ(fs::status(got).permissions(), fs::status(e.path()).permissions()) << got;
  }
  std::string list = read_text(site_ / "CEProgFiles.txt");
  for (const char* name : {"response.bat,", "ZELCE5250.exe,", "u_msgs.txt,", "corvala.txt,"})
    EXPECT_EQ(count(list, name), 1u) << name;
  EXPECT_FALSE(fs::exists(flash() / "CECfgFiles.txt"));
  EXPECT_EQ(read_text(flash() / "CEProgFiles.txt"), list);
  // A program-file load without configuration asks for it afterwards.
  EXPECT_NE(boxes().find("Transfer Complete.\\n\\nPlease send Configuration files, also."), std::string::npos);
}

TEST_F(ActiveSyncLoad, ReceiveFetchesTheDeviceFileIntoTheHome) {
  fs::create_directories(device_ / "Program Files" / "Brevann" / "ZELCE");
  write_text(device_ / "Program Files" / "Brevann" / "ZELCE" / "RF.LOG", "log line\r\n");
  CTransferList list{CTransferFile("rf.log", "rf.log", TRANSFER_RECEIVE)};
  int code = 0;
  gui([&] {
    CTerminalLoaderDlg dlg(false, false, true, &list, false);
    code = dlg.DoModal();
  });
  EXPECT_EQ(code, plat::IDOK);
  EXPECT_EQ(read_text(site_ / "rf.log"), "log line\r\n");
  // Nothing went to the device; the receive lines name the terminal's file.
  EXPECT_FALSE(fs::exists(flash()));
  EXPECT_EQ(read_text(site_ / "response.bat"), "copy rf.log\r\n");
  EXPECT_NE(boxes().find("Transfer Complete."), std::string::npos);
}

TEST_F(ActiveSyncLoad, LoadingTwiceInOneDialogSendsEachFileOnce) {
  configuration();
  CTransferList list{CTransferFile("sm1.sdm", "", TRANSFER_FILE), CTransferFile("velmar.srv", "", TRANSFER_FILE)};
  AsyncDialog loader([&list] {
    CTerminalLoaderDlg dlg(true, false, false, &list, false);
    return dlg.DoModal();
  });
  const std::string title = "DovaClient Terminal Loader";
  ASSERT_TRUE(eventually([&] { return shown(title); }));
  for (int load = 0; load < 2; ++load) {
    fs::remove(device_ / "kindler.rec");
    DevctlOut pressed = act({"press", title, "id1007"});
    ASSERT_EQ(pressed.code, 0) << load << ": " << pressed.text;
    // The installer is started while the File Transfer dialog still runs;
    // the load has ended (and the Terminal Loader takes a press again) when
    // its box has been given.
    ASSERT_TRUE(eventually([&] { return count(boxes(), "Transfer Complete.") == size_t(load) + 1; })) << boxes();
    ASSERT_TRUE(eventually([&] { return !recorded().empty(); }));
    std::string response = read_text(site_ / "response.bat");
    EXPECT_EQ(response, "copy sm1.sdm\r\ncopy velmar.srv\r\ncopy corvala.txt\r\n") << load;
    std::string cfg = read_text(site_ / "CECfgFiles.txt");
    EXPECT_EQ(count(cfg, "sm1.sdm,"), 1u);
    EXPECT_EQ(count(cfg, "\r\n"), 2u);
  }
  ASSERT_TRUE(eventually([&] { return count(boxes(), "Transfer Complete.") == 2; }));
  ASSERT_EQ(act({"press", title, "id2"}).code, 0);
  ASSERT_TRUE(eventually([&] { return loader.ended(); }));
  EXPECT_EQ(loader.code(), plat::IDOK);
  EXPECT_EQ(list.size(), 2u);  // the caller's list is the caller's
}

TEST_F(ActiveSyncLoad, TheDevicesOwnInstallerTakesTheDeliveredSetIntoTheProgramFolder) {
  // A machine made as a device is delivered: its installer sits in the
  // start-up folder. Startup=0 keeps the loader from starting after it.
  const char* devsim = std::getenv("DEVSIM");
  ASSERT_TRUE(devsim);
  fs::path machine = root_ / "hh";
  {
    ToolRun run(devsim, {"create", machine.string(), "--emulation", "5250"}, true);
    while (run.line()) {
    }
    ASSERT_EQ(run.wait().value_or(-1), 0);
  }
  ASSERT_TRUE(fs::exists(machine / "Windows" / "Startup" / "kindler.exe"));
  ProgramProfile()->WriteProfileString("Settings\\ActiveSync", "Cradle", machine.string());
  ProgramProfile()->WriteProfileInt("Settings\\Operations", "Startup", 0);
  configuration();
  write_text(site_ / "tnvt.cf", "emul=5250;\r\nendkey=pf3;\r\n");
  CTransferList list{CTransferFile("tnvt.cf", "", TRANSFER_FILE), CTransferFile("sm1.sdm", "", TRANSFER_FILE),
                     CTransferFile("velmar.srv", "", TRANSFER_FILE)};
  int code = 0;
  gui([&] { code = CTerminalLoaderDlg(true, false, true, &list, false).DoModal(); });
  ASSERT_EQ(code, plat::IDOK) << boxes();
  fs::path program = machine / "Program Files" / "Brevann" / "ZELCE";
  ASSERT_TRUE(eventually([&] { return read_text(program / "tnvt.cf") == read_text(site_ / "tnvt.cf"); }));
  for (const char* name : {"sm1.sdm", "velmar.srv", "corvala.txt"})
    EXPECT_TRUE(eventually([&] { return read_text(program / name) == read_text(site_ / name); })) << name;
  EXPECT_NE(read_text(program / "corvala.txt").find("Startup=0;\r\n"), std::string::npos);
}

// The lines of a machine's process log, each split at its tabs (time, kind,
// pid, parent, program, command line or exit code, folder).
std::vector<std::vector<std::string>> process_log(const fs::path& machine) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(read_text(machine / ".machine" / "processes.log"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    out.push_back(f);
  }
  return out;
}

// The starts in a machine's process log after its first `skip` lines:
// program and command line.
std::vector<std::pair<std::string, std::string>> starts_in(const fs::path& machine, size_t skip) {
  std::vector<std::pair<std::string, std::string>> out;
  auto lines = process_log(machine);
  for (size_t n = skip; n < lines.size(); ++n)
    if (lines[n].size() >= 6 && lines[n][1] == "start") out.emplace_back(lines[n][4], lines[n][5]);
  return out;
}

// The starts in a machine's process log that no exit line of the same pid
// follows: "program pid" each.
std::vector<std::string> unended_starts(const fs::path& machine) {
  std::vector<std::pair<std::string, std::string>> open;  // pid, program
  for (const auto& f : process_log(machine)) {
    if (f.size() < 7) continue;
    if (f[1] == "start") open.emplace_back(f[2], f[4]);
    if (f[1] != "exit") continue;
    for (auto it = open.begin(); it != open.end(); ++it)
      if (it->first == f[2]) {
        open.erase(it);
        break;
      }
  }
  std::vector<std::string> out;
  for (auto& [pid, program] : open) out.push_back(program + " " + pid);
  return out;
}

// The exit code logged for the last start of a program.
std::string logged_exit_of(const fs::path& machine, const std::string& program) {
  std::string pid, code;
  for (const auto& f : process_log(machine)) {
    if (f.size() < 7 || f[4] != program) continue;
    if (f[1] == "start") pid = f[2], code.clear();
    if (f[1] == "exit" && f[2] == pid) code = f[5];
  }
  return code;
}

TEST_F(ActiveSyncLoad, ASendToADeviceNotBootedStartsItsProgramsAsTheDeviceWouldAndLogsEachStart) {
  // A device made by devsim and not booted: the delivery's installer starts
  // the loader, and the loader the emulator, here on the desktop.
  fs::path machine = root_ / "hh";
  {
    ToolRun run(std::getenv("DEVSIM"), {"create", machine.string(), "--emulation", "5250", "--thick"}, true);
    while (run.line()) {
    }
    ASSERT_EQ(run.wait().value_or(-1), 0);
  }
  const fs::path log = machine / ".machine" / "processes.log";
  const size_t made = count(read_text(log), "\n");
  ProgramProfile()->WriteProfileString("Settings\\ActiveSync", "Cradle", machine.string());
  configuration();
  write_text(site_ / "tnvt.cf", "emul=5250;\r\n");
  CTransferList list{CTransferFile("tnvt.cf", "", TRANSFER_FILE), CTransferFile("velmar.srv", "", TRANSFER_FILE)};
  int code = 0;
  gui([&] { code = CTerminalLoaderDlg(true, false, true, &list, false).DoModal(); });
  ASSERT_EQ(code, plat::IDOK) << boxes();

  // The installer (which registers the servers with regsvrce.exe on the
  // way), the loader, the emulator.
  auto programs = [&] {
    auto all = starts_in(machine, made);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& s : all)
      if (s.first.find("regsvrce.exe") == std::string::npos) out.push_back(s);
    return out;
  };
  EXPECT_TRUE(eventually([&] { return programs().size() >= 3; })) << read_text(log);
  auto starts = programs();
  ASSERT_GE(starts.size(), 3u) << read_text(log);
  EXPECT_EQ(starts[0], std::make_pair(std::string("\\Windows\\Startup\\kindler.exe"), std::string("/install")));
  EXPECT_EQ(starts[1], std::make_pair(std::string("\\Program Files\\Brevann\\ZELCE\\DovaClient.exe"),
                                      std::string("/kindler /NoKavadropper")));
  EXPECT_EQ(starts[2].first, "\\Program Files\\Brevann\\ZELCE\\ZELCE5250.exe");

  // The emulator's console is up; the installer's restart signal ends the
  // emulator (exit code 101) and the loader with it.
  ToolRun console(std::getenv("DEVCTL"), {"--machine", machine.string(), "wait", "window", "ZELConsole",
                                          "DovaClient Console", "--timeout", zeltest::patience_seconds_text()});
  EXPECT_EQ(console.wait().value_or(-1), 0);
  ToolRun restart(std::getenv("DEVCTL"), {"--machine", machine.string(), "event", "set", "DovaClientRestart"});
  EXPECT_EQ(restart.wait().value_or(-1), 0);
  EXPECT_TRUE(eventually([&] { return machine_programs(machine).empty(); })) << read_text(log);
  // Every start has its exit line: the installer's, the loader's (whose
  // starter ended long before it) and the emulator's.
  EXPECT_EQ(unended_starts(machine), std::vector<std::string>{}) << read_text(log);
  EXPECT_EQ(logged_exit_of(machine, "\\Program Files\\Brevann\\ZELCE\\ZELCE5250.exe"), "101");
  EXPECT_EQ(logged_exit_of(machine, "\\Program Files\\Brevann\\ZELCE\\DovaClient.exe"), "0");
}

TEST_F(ActiveSyncLoad, ALoaderThatFindsNoEmulatorForTheConfigurationEndsWithItsExitLine) {
  // A VT configuration sent to a device that holds the 5250 emulator only:
  // the loader's box (answered OK, its default, offscreen) and its end.
  fs::path machine = root_ / "hh";
  {
    ToolRun run(std::getenv("DEVSIM"), {"create", machine.string(), "--emulation", "5250"}, true);
    while (run.line()) {
    }
    ASSERT_EQ(run.wait().value_or(-1), 0);
  }
  const fs::path log = machine / ".machine" / "processes.log";
  ProgramProfile()->WriteProfileString("Settings\\ActiveSync", "Cradle", machine.string());
  choice("Brevann", "SimCE", "Sim", 100);
  write_text(site_ / "tnvt.cf", "emul=vt100;\r\n");
  CTransferList list{CTransferFile("tnvt.cf", "", TRANSFER_FILE)};
  int code = 0;
  gui([&] { code = CTerminalLoaderDlg(true, false, true, &list, false).DoModal(); });
  ASSERT_EQ(code, plat::IDOK) << boxes();
  const std::string loader = "\\Program Files\\Brevann\\ZELCE\\DovaClient.exe";
  EXPECT_TRUE(eventually([&] { return !logged_exit_of(machine, loader).empty(); })) << read_text(log);
  EXPECT_NE(read_text(machine / ".machine" / "boxes.log")
                .find("DovaClient Loader\tSELVO executable not found! Please reload program files.\tOK\tOK\t"),
            std::string::npos)
      << read_text(machine / ".machine" / "boxes.log");
  EXPECT_EQ(logged_exit_of(machine, loader), "0");
  EXPECT_TRUE(eventually([&] { return machine_programs(machine).empty(); })) << read_text(log);
  EXPECT_EQ(unended_starts(machine), std::vector<std::string>{}) << read_text(log);
}

TEST_F(ActiveSyncLoad, CommandsNeverReachOutsideTheDeviceFolder) {
  write_text(root_ / "outside.txt", "keep");
  write_text(site_ / "f.txt", "f");
  CTransferList list{
      CTransferFile("copy \"..\\outside.txt\" \\Program Files\\x.txt", "", TRANSFER_COMMAND),
      CTransferFile("copy \\Windows\\StartUp\\kindler.exe ..\\stolen.exe", "", TRANSFER_COMMAND),
      CTransferFile("del ..\\*.txt", "", TRANSFER_COMMAND),
      CTransferFile("md ..\\made", "", TRANSFER_COMMAND),
      CTransferFile("md " + std::string(200, 'm'), "", TRANSFER_COMMAND),
      CTransferFile("del", "", TRANSFER_COMMAND),
      CTransferFile("copy \"", "", TRANSFER_COMMAND),
      CTransferFile("f.txt", "..\\..\\escaped.txt", TRANSFER_FILE)};
  std::mt19937 rng(30);
  for (int i = 0; i < 40; ++i) {
    static const char* const verbs[] = {"copy ", "del ", "md ", "x "};
    std::string cmd = verbs[rng() % 4];
    static const char kChars[] = "ab.\\\" */?:";
    for (int k = rng() % 60; k > 0; --k) cmd += kChars[rng() % (sizeof kChars - 1)];
    list.emplace(list.begin(), cmd, "", TRANSFER_COMMAND);
  }
  AsyncDialog loader([&list] {
    CTerminalLoaderDlg dlg(true, false, true, &list, false);
    return dlg.DoModal();
  });
  ASSERT_TRUE(eventually([&] { return boxes().find("Transfer Failed.") != std::string::npos; }));
  // A load that fails at once gives its box before the dialog it stays in
  // can be driven from outside.
  ASSERT_TRUE(eventually([] { return shown("File Transfer"); }));
  EXPECT_EQ(value("File Transfer", "id1063"), "Failed to create sub-directory on device...\n");
  ASSERT_EQ(act({"press", "File Transfer", "id2"}).code, 0);
  ASSERT_TRUE(eventually([&] { return loader.ended(); }));
  EXPECT_EQ(read_text(root_ / "outside.txt"), "keep");
  for (const char* name : {"stolen.exe", "made", "escaped.txt"}) EXPECT_FALSE(fs::exists(root_ / name)) << name;
  EXPECT_FALSE(fs::exists(device_ / "Program Files" / "x.txt"));
}

// A failed delivery leaves the File Transfer dialog open with its status
// and the failure box, which names the cause; Close ends it with IDCANCEL.
struct FailureCase {
  const char* name;
  std::function<void(ActiveSyncLoad&)> arrange;
  const char* status;
  int code;
  // The cause below the failure line; "DEVICE" stands for the device folder.
  std::string cause;
};

// A text as the box log writes it (backslash and line end escaped).
std::string logged(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

class ActiveSyncFailure : public ActiveSyncLoad, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ActiveSyncFailure, EndsTheLoadWithItsStatusAndCode) {
  const FailureCase& c = GetParam();
  configuration();
  c.arrange(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  CTransferList list{CTransferFile("sm1.sdm", "", TRANSFER_FILE), CTransferFile("big.bin", "", TRANSFER_FILE)};
  AsyncDialog loader([&list] {
    CTerminalLoaderDlg dlg(true, false, true, &list, false);
    return dlg.DoModal();
  });
  ASSERT_TRUE(eventually([&] { return boxes().find("Transfer Failed.") != std::string::npos; }));
  // A load that fails at once gives its box before the dialog it stays in
  // can be driven from outside.
  ASSERT_TRUE(eventually([] { return shown("File Transfer"); }));
  EXPECT_EQ(value("File Transfer", "id1063"), std::string(c.status) + "\n");
  EXPECT_EQ(value("File Transfer", "id2"), "Close\n");
  std::string cause = c.cause;
  if (size_t at = cause.find("DEVICE"); at != std::string::npos) cause.replace(at, 6, device_.string());
  EXPECT_NE(boxes().find(logged("Transfer Failed.  Error code:" + std::to_string(c.code) + "\n\n" + cause) + "\t"),
            std::string::npos)
      << boxes();
  ASSERT_EQ(act({"press", "File Transfer", "id2"}).code, 0);
  ASSERT_TRUE(eventually([&] { return loader.ended(); }));
  EXPECT_EQ(loader.code(), plat::IDCANCEL);
  EXPECT_EQ(boxes().find("Transfer Complete."), std::string::npos);
  EXPECT_TRUE(recorded().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActiveSyncFailure,
    ::testing::Values(
        FailureCase{"NoCradle",
                    [](ActiveSyncLoad&) {
                      ProgramProfile()->DeleteProfileEntry("Settings\\ActiveSync", "Cradle");
                      std::ofstream("big.bin") << "x";
                    },
                    "Failed to load RAPI...", 0,
                    "Failed to load RAPI\nNo device is in the cradle: the setting Cradle of Settings\\ActiveSync "
                    "names none."},
        FailureCase{"DeviceNotInTheCradle",
                    [](ActiveSyncLoad& t) {
                      fs::remove_all(t.device_ / ".machine");
                      std::ofstream("big.bin") << "x";
                      plat::clock::set_scale(100.0);
                    },
                    "Failed to initialize RAPI...", 0,
                    "Failed to initialize RAPI\nThe device in the cradle did not answer: DEVICE is not a device's "
                    "machine folder (it holds no .machine folder)."},
        // A device folder without "\Program Files": no flash folder can be
        // made, the delivery stops and says where.
        FailureCase{"NoFlashFolder",
                    [](ActiveSyncLoad& t) {
                      fs::remove_all(t.device_ / "Program Files");
                      std::ofstream("big.bin") << "x";
                    },
                    "Failed to create target directory on device...", 0,
                    "Failed to create target directory on device\nThe device has no flash folder and it could not "
                    "be made:\n\\Program Files\\Brevann\\ZELCE\\Install: the device has no folder "
                    "\\Program Files. The system cannot find the path specified. (device error 3)"},
        // A folder where the flash path file belongs.
        FailureCase{"FlashPathFileIsAFolder",
                    [](ActiveSyncLoad& t) {
                      fs::create_directories(t.flash() / "flashpath.txt");
                      std::ofstream("big.bin") << "x";
                    },
                    "Error creating flash path file....", 0,
                    "Error creating flash path file.\n\\Program Files\\Brevann\\ZELCE\\Install\\flashpath.txt: "
                    "Access is denied. (device error 5)"},
        FailureCase{"FlashFolderFull",
                    [](ActiveSyncLoad& t) {
                      if (!g_own_mounts) GTEST_SKIP() << "needs root for a mount namespace";
                      fs::create_directories(t.flash());
                      ASSERT_EQ(::mount("tmpfs", t.flash().c_str(), "tmpfs", 0, "size=64k"), 0);
                      write_text(t.flash() / "big.bin", "earlier");
                      std::ofstream(fs::path("big.bin"), std::ios::binary) << std::string(200 * 1024, 'z');
                    },
                    "Error writing file....", 112,
                    "Error writing file.\n\\Program Files\\Brevann\\ZELCE\\Install\\big.bin: There is not enough "
                    "space on the disk. (device error 112)"}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST_F(ActiveSyncLoad, FlashFolderFullShowsTheFreeSpaceBoxAndKeepsTheEarlierFile) {
  if (!g_own_mounts) GTEST_SKIP() << "needs root for a mount namespace";
  configuration();
  fs::create_directories(flash());
  ASSERT_EQ(::mount("tmpfs", flash().c_str(), "tmpfs", 0, "size=64k"), 0);
  write_text(flash() / "big.bin", "earlier");
  std::ofstream(site_ / "big.bin", std::ios::binary) << std::string(200 * 1024, 'z');
  CTransferList list{CTransferFile("big.bin", "", TRANSFER_FILE)};
  AsyncDialog loader([&list] {
    CTerminalLoaderDlg dlg(true, false, true, &list, false);
    return dlg.DoModal();
  });
  ASSERT_TRUE(eventually([&] { return boxes().find("Transfer Failed.") != std::string::npos; }));
  // A load that fails at once gives its box before the dialog it stays in
  // can be driven from outside.
  ASSERT_TRUE(eventually([] { return shown("File Transfer"); }));
  EXPECT_NE(boxes().find("There is not enough free disk space on this device. Please un-install any unneeded "
                         "applications."),
            std::string::npos);
  ASSERT_EQ(act({"press", "File Transfer", "id2"}).code, 0);
  ASSERT_TRUE(eventually([&] { return loader.ended(); }));
  EXPECT_EQ(read_text(flash() / "big.bin"), "earlier");
}

TEST_F(ActiveSyncLoad, CancelAtTheFirstProgressEndsWithoutStartingTheInstaller) {
  configuration();
  fs::create_directories(flash());
  write_text(flash() / "big.bin", "earlier");
  {
    std::ofstream out(site_ / "big.bin", std::ios::binary);
    out << std::string(32 * 1024 * 1024, 'q');
  }
  // Cancel as the worker reports its first progress, through the button.
  std::atomic<bool> cancelled{false};
  struct Watcher : QObject {
    std::atomic<bool>* cancelled;
    bool eventFilter(QObject* o, QEvent* e) override {
      auto* dlg = qobject_cast<CFileTransferDlg*>(o);
      if (dlg && e->type() == QEvent::Show && !dlg->property("watched").toBool()) {
        dlg->setProperty("watched", true);
        auto* flag = cancelled;
        QObject::connect(
            dlg, &CFileTransferDlg::progressChanged, dlg,
            [dlg, flag](int) {
              if (flag->exchange(true)) return;
              dlg->m_cancelRequested = 1;
              QMetaObject::invokeMethod(dlg, [dlg] { dlg->findChild<QPushButton*>("id2")->click(); },
                                        Qt::QueuedConnection);
            },
            Qt::DirectConnection);
      }
      return false;
    }
  };
  Watcher* watcher = nullptr;
  gui([&] {
    watcher = new Watcher;
    watcher->cancelled = &cancelled;
    qApp->installEventFilter(watcher);
  });
  CTransferList list{CTransferFile("big.bin", "", TRANSFER_FILE)};
  int code = 0;
  gui([&] {
    CTerminalLoaderDlg dlg(true, false, true, &list, false);
    code = dlg.DoModal();
  });
  gui([&] {
    qApp->removeEventFilter(watcher);
    delete watcher;
  });
  EXPECT_TRUE(cancelled.load());
  EXPECT_EQ(code, plat::IDCANCEL);
  EXPECT_EQ(read_text(flash() / "big.bin"), "earlier");
  EXPECT_EQ(boxes().find("Transfer Complete."), std::string::npos);
  EXPECT_EQ(boxes().find("Transfer Failed."), std::string::npos);
  plat::clock::sleep_ms(100);  // a short window in which nothing may be recorded
  EXPECT_TRUE(recorded().empty());
}

}  // namespace corvtest
