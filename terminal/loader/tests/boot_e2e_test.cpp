// Whole-device runs under devsim: a load set installed with
// `devsim run kindler.exe /install` and booted (installer -> loader ->
// emulator), the real 5250 emulator restarted and reloaded through its
// control socket's exit codes and ended by the installer's signal; and the
// reboot path, where a file in use makes the installer ask for a reboot and
// the next boot installs it.
#include <zeltest/patience.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "loader_fixture.h"
#include "platform/registry.h"

namespace {

using namespace loadertest;

// A loopback address of this process: 127.<pid bits>.<n>.
std::string loop_addr(int n) {
  const unsigned pid = unsigned(::getpid());
  return "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid & 0xFF) + "." + std::to_string(n);
}

// A TermControl datagram [3][1][code] to the terminal's port 1802: the
// emulator ends with `code` at its next idle poll.
void send_exit_code(const std::string& terminal, uint8_t code) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1802);
  inet_pton(AF_INET, terminal.c_str(), &to.sin_addr);
  const uint8_t msg[3] = {3, 1, code};
  EXPECT_EQ(::sendto(s, msg, 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
  ::close(s);
}

class BootE2E : public LoaderTest {
 protected:
  std::unique_ptr<zeltest::ToolRun> devsim(std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", root_.string()});
    return std::make_unique<zeltest::ToolRun>(env("DEVSIM"), args);
  }
  bool expect_line(zeltest::ToolRun& run, const std::string& want, int ms = zeltest::patience_ms()) {
    while (auto l = run.line(ms))
      if (*l == want) return true;
    return false;
  }
  std::string devctl(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--machine", root_.string()};
    all.insert(all.end(), args.begin(), args.end());
    zeltest::ToolRun run(env("ZEL_DEVCTL"), all);
    std::string out;
    while (auto l = run.line()) out += *l + "\n";
    run.wait();
    return out;
  }
  bool wait_screen(const std::string& text) {
    return zeltest::eventually([&] { return devctl({"screen"}).find(text) != std::string::npos; }, zeltest::patience(),
                               std::chrono::milliseconds(200));
  }
  // Waits until the process log shows `n` records of a kind for a program.
  bool wait_records(const std::string& kind, const std::string& name, size_t n) {
    return zeltest::eventually([&] {
      size_t count = 0;
      for (auto& r : processes())
        if (r.kind == kind && r.program.size() >= name.size() &&
            r.program.compare(r.program.size() - name.size(), name.size(), name) == 0)
          ++count;
      return count >= n;
    }, zeltest::patience(), std::chrono::milliseconds(50));
  }
  std::vector<std::string> exit_codes(const std::string& name) {
    std::vector<std::string> out;
    for (auto& r : processes())
      if (r.kind == "exit" && r.program.size() >= name.size() &&
          r.program.compare(r.program.size() - name.size(), name.size(), name) == 0)
        out.push_back(r.detail);
    return out;
  }
  void stop(zeltest::ToolRun& boot) {
    ::kill(boot.pid(), SIGTERM);
    EXPECT_EQ(boot.wait(), 0);
  }
};

TEST_F(BootE2E, InstalledLoadSetBootsTheEmulatorAndActsOnItsExitCodes) {
  const fs::path dev = env("ZEL_DEVICE_DIR");
  for (const char* f : {"ZELCE5250.exe", "ZELConsole.dll", "fennick.dll"})
    if (!fs::exists(dev / f)) GTEST_SKIP() << f << " is not built";
  // No time scale here: the emulator's idle power-down would come too soon.
  plat::clock::set_scale(1);
  ::unsetenv("ZELCE_TIME_SCALE");
  for (const char* f : {"kindler.exe", "DovaClient.exe", "ZELCE5250.exe", "regsvrce.exe", "ZELConsole.dll",
                        "fennick.dll"})
    install_program(flash_dir() / f, (dev / f).string());
  install_program(flash_dir() / "stubdev.dll", env("ZEL_STUBDEV"));
  std::error_code ec;
  plat::copy_file(fs::path(env("ZEL_SOURCE_DIR")) / "terminal/core/data/u_msgs.txt", flash_dir() / "u_msgs.txt", ec);
  zeltest::write_text(flash_dir() / "corvala.txt", corvala("5250", "Startup=1;"));
  zeltest::write_text(flash_dir() / "velmar.srv", "127.0.0.1,1,nowhere;\r\n");
  const std::string terminal = loop_addr(26);
  zeltest::write_text(state("ipaddr"), terminal + "\n");

  // The desktop's delivery: the installer started with /install.
  auto run = devsim({"run", "\\Program Files\\Brevann\\ZELCE\\Install\\kindler.exe", "/install"});
  EXPECT_EQ(run->line(), "exit 0");
  EXPECT_TRUE(fs::exists(root_ / "Windows/Startup/kindler.exe"));
  EXPECT_TRUE(plat::reg::key_exists(plat::HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\ZELServers\\RF"));
  EXPECT_TRUE(starts_of("DovaClient.exe").empty()) << "a first install leaves the start to the boot";

  auto boot = devsim({"boot", "--for", "150"});  // bounded, should the test stop early
  ASSERT_TRUE(expect_line(*boot, "boot 1"));
  ASSERT_TRUE(wait_screen("Press a key")) << devctl({"screen"});
  auto loaders = starts_of("DovaClient.exe");
  ASSERT_EQ(loaders.size(), 1u);
  EXPECT_EQ(loaders[0].detail, "/kindler");

  // Code 10 (an ordinary end): Startup=1 starts the emulator again.
  send_exit_code(terminal, 10);
  ASSERT_TRUE(wait_records("start", "ZELCE5250.exe", 2));
  ASSERT_TRUE(wait_screen("Press a key"));
  // Code 55: the load step, then the emulator again.
  send_exit_code(terminal, 55);
  ASSERT_TRUE(wait_records("start", "ZELCE5250.exe", 3));
  ASSERT_TRUE(wait_screen("Press a key"));
  EXPECT_EQ(zeltest::read_text(flash_dir() / "velmar.srv"), "127.0.0.1,1,nowhere;\r\n") << "backed up";
  // The installer's signal: 101, the loader stops, no back-up.
  zeltest::write_text(prog_dir() / "velmar.srv", "changed\r\n");
  EXPECT_EQ(devctl({"event", "set", "DovaClientRestart"}), "");
  EXPECT_TRUE(expect_line(*boot, "all programs ended"));
  EXPECT_EQ(boot->wait(), 0);
  EXPECT_EQ(exit_codes("ZELCE5250.exe"), (std::vector<std::string>{"10", "55", "101"}));
  EXPECT_EQ(exit_codes("DovaClient.exe"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(zeltest::read_text(flash_dir() / "velmar.srv"), "127.0.0.1,1,nowhere;\r\n");
}

TEST_F(BootE2E, FileInUseRebootsAndTheNextBootInstalls) {
  // An installed device: the installer in the start-up folder, the loader,
  // and the stand-in emulator, which waits in its menu.
  install_program(root_ / "Windows/Startup/kindler.exe", env("KINDLER"));
  install_program(prog_dir() / "DovaClient.exe", env("DOVACLIENT"));
  install_program(prog_dir() / "ZELCE5250.exe");
  install_radio();
  zeltest::write_text(prog_dir() / "u_msgs.txt", "LANG english\r\n");
  zeltest::write_text(prog_dir() / "corvala.txt", corvala("5250", "Startup=1;"));
  zeltest::write_text(state("ipaddr"), "127.0.0.2\n");
  script("wait wait wait");
  answer("Dova Client", "Device must be reset*", "YES");

  auto boot = devsim({"boot", "--for", "150"});  // bounded, should the test stop early
  ASSERT_TRUE(expect_line(*boot, "boot 1"));
  ASSERT_TRUE(wait_records("start", "ZELCE5250.exe", 1));
  auto hold = devsim({"hold", "\\Program Files\\Brevann\\ZELCE\\ZELCE5250.exe", "60"});
  ASSERT_EQ(hold->line(), "held");

  // A newer emulator delivered with response.bat.
  install_program(flash_dir() / "kindler.exe", env("KINDLER"));
  std::string newer = zeltest::read_text(env("FAKEEMU")) + "newer copy";
  zeltest::write_text(flash_dir() / "ZELCE5250.exe", newer);
  fs::permissions(flash_dir() / "ZELCE5250.exe", fs::perms::owner_all);
  zeltest::write_text(flash_dir() / "u_msgs.txt", "LANG english\r\n");
  zeltest::write_text(flash_dir() / "corvala.txt", corvala("5250", "Startup=1;"));
  zeltest::write_text(flash_dir() / "response.bat", "x\r\n");
  auto run = devsim({"run", "\\Program Files\\Brevann\\ZELCE\\Install\\kindler.exe", "/install"});
  EXPECT_EQ(run->line(), "exit 143") << "the installer is a program of the boot: the reboot ends it";

  ASSERT_TRUE(expect_line(*boot, "boot 2")) << zeltest::read_text(state("boxes.log"))
                                            << zeltest::read_text(state("processes.log"));
  EXPECT_EQ(hold->line(), "released");
  ASSERT_TRUE(wait_records("start", "DovaClient.exe", 2));
  ASSERT_TRUE(wait_records("start", "ZELCE5250.exe", 2));
  EXPECT_EQ(zeltest::read_text(prog_dir() / "ZELCE5250.exe"), newer) << "boot 2 installed the newer copy";
  EXPECT_FALSE(fs::exists(flash_dir() / "response.bat")) << "used by boot 2";
  auto b = boxes();
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.back(), "Dova Client\tDevice must be reset to complete installation.\\nReboot device now...\tYES");
  // Boot 1's emulator ended by the installer's signal, or by the reboot
  // when that came first.
  ASSERT_TRUE(wait_records("exit", "ZELCE5250.exe", 1)) << zeltest::read_text(state("processes.log"));
  const std::string first_end = exit_codes("ZELCE5250.exe").front();
  EXPECT_TRUE(first_end == "101" || first_end == "143") << first_end;
  stop(*boot);
}

}  // namespace
