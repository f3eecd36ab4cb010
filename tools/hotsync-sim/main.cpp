// hotsync-sim: the HotSync manager's part, for Linux, where no HotSync
// manager exists. It loads a HotSync notifier, offers it the conduit kit
// (synckit.h) over a simulated handheld (handheld.h), calls its HS_Notify
// with the sync event as a HotSync would, and prints the HotSync log.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "handheld.h"
#include "synckit.h"
#include "tool_cli.h"

namespace {

constexpr const char* kTool = "hotsync-sim";
constexpr const char* kUsage =
    "usage: hotsync-sim --handheld DIR NOTIFIER\n"
    "  Runs one HotSync of the simulated handheld DIR with the notifier\n"
    "  library NOTIFIER (e.g. palmbell.dll) and prints the HotSync log.\n"
    "  The handheld's databases are DIR/<name>.pdb and DIR/<name>.prc (Palm\n"
    "  database files), its clock is DIR/clock.\n";

const SyncKit* g_kit = nullptr;

}  // namespace

// The kit as the notifier finds it in this process.
extern "C" __attribute__((visibility("default"))) const SyncKit* SyncKitHost(void) { return g_kit; }

int main(int argc, char** argv) {
  return toolcli::run_guarded(kTool, 1, [&]() -> int {
    std::string dir, notifier;
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (toolcli::is_help(a)) return toolcli::show_help(kUsage);
      if (a == "--handheld") {
        if (++i >= argc) return toolcli::usage_error(kTool, "--handheld needs a folder", kUsage);
        dir = argv[i];
      } else if (notifier.empty() && !a.empty() && a[0] != '-') {
        notifier = a;
      } else {
        return toolcli::usage_error(kTool, toolcli::bad_word(a), kUsage);
      }
    }
    if (dir.empty() || notifier.empty()) return toolcli::usage_error(kTool, "", kUsage);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      toolcli::file_error(kTool, dir, "not a folder");
      return 2;
    }
    if (!toolcli::readable_file(kTool, notifier)) return 1;
    if (notifier.find('/') == std::string::npos) notifier = "./" + notifier;

    Handheld handheld{std::filesystem::path(dir)};
    g_kit = &handheld.Kit();
    void* lib = ::dlopen(notifier.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::cerr << kTool << ": " << ::dlerror() << "\n";
      return 1;
    }
    auto notify = reinterpret_cast<SyncKitNotifyFn>(::dlsym(lib, SYNCKIT_NOTIFY_SYMBOL));
    if (!notify) {
      std::cerr << kTool << ": " << notifier << ": no " << SYNCKIT_NOTIFY_SYMBOL << "\n";
      return 1;
    }
    notify(SYNCKIT_EVENT_SYNC);
    handheld.CloseAll();
    g_kit = nullptr;
    for (const std::string& line : handheld.LogLines()) std::cout << line << "\n";
    std::cout.flush();
    return 0;
  });
}
