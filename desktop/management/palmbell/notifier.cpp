// palmbell.dll: the HotSync notifier. The HotSync host loads it and calls
// HS_Notify; on the sync event it runs the response.bat of the library's own
// folder (the configuration home, where the configuration manager installs
// and registers it) with the conduit kit that the host offers.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <string>

#include "response_script.h"
#include "synckit.h"

namespace fs = std::filesystem;

namespace {

// The folder this library was loaded from.
fs::path LibraryFolder() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname) return {};
  std::error_code ec;
  fs::path self = fs::weakly_canonical(fs::absolute(info.dli_fname, ec), ec);
  return self.parent_path();
}

// The host's kit, when the host offers one.
const SyncKit* HostKit() {
  auto host = reinterpret_cast<SyncKitHostFn>(::dlsym(RTLD_DEFAULT, SYNCKIT_HOST_SYMBOL));
  const SyncKit* kit = host ? host() : nullptr;
  if (!kit || kit->size < sizeof(SyncKit)) return nullptr;
  return kit;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t HS_Notify(int32_t event) {
  if (event != SYNCKIT_EVENT_SYNC) return 1;
  const SyncKit* kit = HostKit();
  const fs::path folder = LibraryFolder();
  if (!kit || folder.empty()) return 1;
  // The folder is made current for the run, as the script's programs and
  // names expect, and the caller's current folder is given back after it.
  std::error_code ec;
  const fs::path before = fs::current_path(ec);
  fs::current_path(folder, ec);
  // A received file past the file-size limit fails as on a full disk and is
  // reported, where SIGXFSZ would end the host in the middle of it; the
  // host's own setting is given back after the run.
  struct sigaction ignore {}, hosts {};
  ignore.sa_handler = SIG_IGN;
  const bool set_aside = ::sigaction(SIGXFSZ, &ignore, &hosts) == 0;
  try {
    palmbell::RunResponseScript(*kit, folder);
  } catch (const std::exception& e) {
    // Nothing may escape into the host; what stopped the script goes to its log.
    kit->Log(kit->host, (std::string("HotSync notifier stopped: ") + e.what()).c_str());
  }
  if (set_aside) ::sigaction(SIGXFSZ, &hosts, nullptr);
  if (!before.empty()) fs::current_path(before, ec);
  return 1;
}
