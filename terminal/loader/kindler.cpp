// The installer (see kindler.h).
//
// Copies never delete their target first: each writes a new file and
// renames it over the old one, so a copy that fails (a file held in use, a
// full flash) keeps the old file; it still counts as a failed copy, which
// after /install or /Kavadropper leads to the reboot question and a
// response.bat that makes the next start install again. Every copy the
// installer makes counts, and each one that fails is named on standard
// error with the file and the cause (a delivery's console log); so is a
// server whose registration ran and failed, and a load server address the
// store did not take. A run with such a failure ends
// with exit code 1, so that whoever started it (devsim, a delivery) learns
// that the installation was not done.
#include "kindler.h"

#include <cstring>
#include <filesystem>
#include <optional>

#include "loader_common.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "status_window.h"

namespace loader {

namespace fs = std::filesystem;
using namespace plat;

namespace {

constexpr int kMaxSearchDepth = 32;

struct Run {
  KindlerOption option = KindlerOption::none;
  std::string programs, desktop;  // menu folders (desktop may be empty)
  std::string flash;
  std::string maker, model;       // lines 1 and 2 of <flash>\corvala.txt
  bool install_wanted = false;
  bool first_install = false;
  bool copy_failed = false;
  bool extra_copy_failed = false;
  bool registration_failed = false;
  bool store_failed = false;  // the load server's address was not stored
  bool reboot_wanted = false;
  bool start_wanted = true;
};

bool failed(const Run& r) {
  return r.copy_failed || r.extra_copy_failed || r.registration_failed || r.store_failed;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

bool symbol_9000(const Run& r) { return starts_with(r.maker, "Symbol") && starts_with(r.model, "9000"); }

// Depth-first search below `dir` (device path) for a folder holding
// flashpath.txt; the folder's device path, or nullopt.
std::optional<std::string> search_flashpath(const std::string& dir, int depth) {
  if (depth > kMaxSearchDepth) return std::nullopt;
  std::error_code ec;
  auto host = map_path(dir.empty() ? "\\" : dir, ec);
  if (!host) return std::nullopt;
  for (const std::string& name : list_dir(*host)) {
    if (name_equal(name, "RECYCLER") || (depth == 0 && name == ".machine")) continue;
    fs::path p = *host / name;
    if (fs::is_symlink(p, ec) || !fs::is_directory(p, ec)) continue;
    std::string sub = dir + "\\" + name;
    if (!find_files(p, "flashpath.txt").empty()) return sub;
    if (auto found = search_flashpath(sub, depth + 1)) return found;
  }
  return std::nullopt;
}

// regsvrce.exe's exit code when the library's own registration entry ran
// and reported a failure (its registry keys were not written).
constexpr int kRegistrationFailed = 5;

// The copies of an installation. A file of the flash folder copied into its
// target folder (install step 7) sets the copy-failure flag when the copy
// fails, which leads to the reboot question and another installation at the
// next start. The other copies (the start-up folder's installer,
// regsvrce.exe ahead of the rest, a shortcut's menu copies) copy a file that
// step 7 copies as well, and a flash folder filled by a load holds only the
// files that changed: a source that is not there is nothing to copy. Any copy
// that fails is named with its cause and fails the run.
enum class Copy { installed, extra };

bool copy(Run& r, const std::string& from, const std::string& to, Copy kind = Copy::installed) {
  if (kind == Copy::extra && !FileExists(from)) return false;
  std::error_code ec;
  if (CopyDeviceFile(from, to, &ec)) return true;
  (kind == Copy::installed ? r.copy_failed : r.extra_copy_failed) = true;
  std::fprintf(stderr, "kindler: %s\n", CopyFailure(from, to, ec).c_str());
  return false;
}

void register_library(Run& r, const std::string& cmdline) {
  int code = 0;
  if (!RunProgram("\\Windows\\regsvrce.exe", cmdline, true, &code)) {
    char text[400];
    std::snprintf(text, sizeof text, "Failed to register %s.", cmdline.c_str());
    message_box(text, "", MB_OK);
    return;
  }
  // A library that is no server (regsvrce finds nothing to call) is passed
  // over as on the device; a server that could not register is a failure.
  if (code == kRegistrationFailed) {
    r.registration_failed = true;
    std::fprintf(stderr, "kindler: regsvrce.exe%s%s: the server's registration failed (exit code %d)\n",
                 cmdline.empty() || cmdline[0] == ' ' ? "" : " ", cmdline.c_str(), code);
  }
}

// Installing corvala.txt: its KavadropperIP becomes the load server's
// address, and the load-configuration choice RunLoader is forgotten, in one
// change of the store; one the store does not take fails the run.
void set_loader_server_address(Run& r) {
  reg::Batch change;
  change.create_key(HKEY_LOCAL_MACHINE, kVelmarKey).delete_value(HKEY_LOCAL_MACHINE, kVelmarKey, "RunLoader");
  FILE* f = open_device_file(ProgramPath("corvala.txt"), "r");
  if (f) {
    char buf[100];
    std::string k, v;
    while (read_line_into(f, buf, sizeof buf)) {
      std::string line(buf);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (!SplitKeyLine(line, k, v) || k != "KavadropperIP" || v[0] == '~') continue;
      change.set_string(HKEY_LOCAL_MACHINE, kVelmarKey, "", v);
      break;
    }
    std::fclose(f);
  }
  if (const LONG failed = change.commit(); failed != ERROR_SUCCESS) {
    r.store_failed = true;
    std::fprintf(stderr, "kindler: cannot store the load server's address under HKLM\\%s: %s\n", kVelmarKey,
                 reg::cause_text(failed, reg::last_cause()).c_str());
  }
}

void copy_entry(Run& r, const std::string& name) {
  const std::string up = upper(name);
  const std::string from = JoinPath(r.flash, name);
  const bool to_windows = up.find("ATLCE") != std::string::npos || up.find(".TTF") != std::string::npos ||
                          up.find("REGSVRCE.EXE") != std::string::npos;
  const std::string target = to_windows ? JoinPath(kWindowsFolder, name) : ProgramPath(name);
  copy(r, from, target);

  if (up.find(".DLL") != std::string::npos) register_library(r, " /s " + target);
  if (up.find(".LNK") != std::string::npos) {
    if (!r.desktop.empty() && up.find("DOVACLIENT") != std::string::npos) {
      MakeFolder(r.desktop);
      copy(r, from, JoinPath(r.desktop, name), Copy::extra);
    }
    MakeFolder(r.programs);
    const std::string sub = JoinPath(r.programs, "DovaClient");
    MakeFolder(sub);
    copy(r, from, JoinPath(sub, name), Copy::extra);
  }
  if (up == "CORVALA.TXT") set_loader_server_address(r);
}

// Install steps 1 to 9. False with /windows, which ends the run there.
bool install(Run& r) {
  for (const char* dir : {"\\Program Files", "\\Program Files\\Brevann", "\\Program Files\\Brevann\\ZELCE"}) {
    if (FolderExists(dir) || MakeFolder(dir)) continue;
    char text[300];
    std::snprintf(text, sizeof text, "Failed To Create %s.", dir);
    message_box(text, "", MB_OK);
  }
  const std::string flash_corvala = JoinPath(r.flash, "corvala.txt");
  r.maker = ReadLine(flash_corvala, 1, 99).value_or("");
  r.model = ReadLine(flash_corvala, 2, 99).value_or("");

  const std::string startup_copy = JoinPath(kStartupFolder, "kindler.exe");
  if (!FileExists(startup_copy)) {
    MakeFolder(kStartupFolder);
    copy(r, JoinPath(r.flash, "kindler.exe"), startup_copy, Copy::extra);
    const bool starts_anyway = starts_with(r.maker, "IntelInst") || starts_with(r.maker, "PSC") || symbol_9000(r) ||
                               r.option == KindlerOption::airbeam;
    r.start_wanted = r.start_wanted && starts_anyway;
  }
  if (r.option == KindlerOption::windows) return false;

  const std::string response = JoinPath(r.flash, "response.bat");
  if (FileExists(response)) {
    r.install_wanted = true;
    DeleteDeviceFile(response);
  }
  if (FileExists(JoinPath(r.flash, "CE_tnvt.txt"))) r.install_wanted = true;
  if (r.option == KindlerOption::kavadropper) r.install_wanted = true;
  r.first_install = !FileExists(ProgramPath("u_msgs.txt"));
  if (!r.install_wanted && !r.first_install) return true;

  if (r.option == KindlerOption::kavadropper) clock::sleep_ms(2000);
  copy(r, JoinPath(r.flash, "regsvrce.exe"), "\\Windows\\regsvrce.exe", Copy::extra);

  std::error_code ec;
  if (auto dir = map_path(r.flash, ec)) {
    // What a writer killed half way left in the flash folder (a delivery's
    // or a download's new file) is no file to install.
    remove_leftover_new_files(*dir);
    for (const std::string& name : list_dir(*dir)) {
      // Only files: a folder of the flash folder is no file to install.
      if (fs::is_regular_file(*dir / name, ec)) copy_entry(r, name);
    }
  }

  if (symbol_9000(r) && (!FileExists(JoinPath(r.flash, "first.txt")) || r.first_install)) {
    if (!RunProgram("\\Windows\\regmerge.exe", " /q " + JoinPath(r.flash, "Launcher_9000.reg"), true))
      message_box("Failed to merge registry.", "", MB_OK);
    r.reboot_wanted = true;
    if (auto first = map_path(JoinPath(r.flash, "first.txt"), ec); !first || !replace_file(*first, "", ec))
      std::fprintf(stderr, "kindler: cannot make %s\\first.txt: %s\n", r.flash.c_str(), ec.message().c_str());
  }

  // Registering the servers when their key is missing.
  if (!reg::key_exists(HKEY_LOCAL_MACHINE, kServersKey)) {
    if (auto prog = map_path(kProgramFolder, ec))
      for (const std::string& name : find_files(*prog, "*.dll")) register_library(r, "/s " + ProgramPath(name));
  }
  return true;
}

void start_loader(const Run& r) {
  int startup = ReadKeyInt(ProgramPath("corvala.txt"), "Startup", 1);
  if (startup != 0 || r.option == KindlerOption::kavadropper) {
    const bool after_load = r.option == KindlerOption::kavadropper || r.option == KindlerOption::install;
    if (!RunProgram(ProgramPath("DovaClient.exe"), after_load ? "/kindler /NoKavadropper" : "/kindler", false))
      message_box("Failed to start Dova Client", "Error", MB_OK);
  } else {
    ShowDesktop();
  }
}

}  // namespace

KindlerOption ParseKindlerOption(const std::string& cmdline) {
  struct Named {
    const char* text;
    KindlerOption option;
  };
  constexpr Named order[] = {{"/Kavadropper", KindlerOption::kavadropper},
                             {"/install", KindlerOption::install},
                             {"/AirBeam", KindlerOption::airbeam},
                             {"/norun", KindlerOption::norun},
                             {"/windows", KindlerOption::windows}};
  for (const Named& n : order)
    if (cmdline.find(n.text) != std::string::npos) return n.option;
  return KindlerOption::none;
}

std::string FindFlashFolder() {
  const std::string own = ProgramPath("flashpath.txt");
  if (FileExists(own)) return FlashFolderFromFile(own).value_or(ProgramPath("Install"));
  if (auto dir = search_flashpath("", 0)) {
    // The folder itself when its flashpath.txt cannot be read; a line that
    // names no device path counts for nothing, as in the loader.
    bool opened = false;
    auto named = FlashFolderFromFile(JoinPath(*dir, "flashpath.txt"), &opened);
    if (named) return *named;
    if (!opened) return *dir;
  }
  return ProgramPath("Install");
}

int KindlerMain(const std::string& cmdline) {
  Run r;
  r.option = ParseKindlerOption(cmdline);
  r.start_wanted = r.option != KindlerOption::norun;
  StatusWindow status;
  status.open(StatusWindow::Kind::startup);

  if (FolderExists("\\Windows\\Start Menu")) {
    r.programs = "\\Windows\\Start Menu\\Programs";
  } else {
    r.programs = "\\Windows\\Programs";
    r.desktop = "\\Windows\\Desktop";
  }
  r.flash = FindFlashFolder();

  // A running emulator ends with exit code 101 when the event is set; this
  // run keeps its handle so that the event lives while it installs.
  NamedEvent restart = NamedEvent::create(kRestartEventName, true, false);
  if (restart.existed()) {
    restart.set();
    clock::sleep_ms(2000);
  }

  if (!install(r)) {
    status.close();
    return r.extra_copy_failed ? 1 : 0;
  }
  status.close();
  const bool delivered = r.option == KindlerOption::install || r.option == KindlerOption::kavadropper;
  if (delivered && r.copy_failed) r.reboot_wanted = true;

  if (r.reboot_wanted) {
    if (r.copy_failed) {
      // The next start installs again; without u_msgs.txt to copy the file
      // is made empty, which serves as well.
      const std::string response = JoinPath(r.flash, "response.bat");
      if (!CopyDeviceFile(JoinPath(r.flash, "u_msgs.txt"), response)) {
        std::error_code ec;
        if (auto host = map_path(response, ec); !host || !replace_file(*host, "", ec))
          std::fprintf(stderr, "kindler: cannot make %s: %s\n", response.c_str(), ec.message().c_str());
      }
    }
    int answer = message_box("Device must be reset to complete installation.\nReboot device now...", "Dova Client",
                             MB_YESNO | MB_SETFOREGROUND | MB_TOPMOST);
    if (answer == IDYES) {
      // The device goes down and ends this program with the others, as the
      // device's reboot request never returns; nothing more of this run
      // happens.
      if (shell::request_reboot()) {
        clock::sleep_ms(30000);
        return failed(r) ? 1 : 0;
      }
      std::fprintf(stderr, "kindler: no boot manager answered the reboot request\n");
    }
  }

  if (r.start_wanted) start_loader(r);
  return failed(r) ? 1 : 0;
}

}  // namespace loader
