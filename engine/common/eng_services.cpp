// The process-wide services object of the engine and its fallback.
//
// eng_set_services() installs the object that the hand-held core, a desktop
// program or a test provides; eng_svc() hands it to every engine module.
// Until one is installed, a fallback serves: the host's monotonic clock for
// ticks, the host's wall clock and time zone, device paths taken relative to
// the working directory (backslashes as slashes, text mode ignored), no
// remote-log peer and an empty identity.
#include "eng_services.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::string host_path(const char* device_path) {
  std::string p = device_path ? device_path : "";
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // A device path that begins at the root lives below the working directory.
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  return p;
}

class fallback_services final : public eng_services {
 public:
  uint32_t ticks_ms() override {
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }
  eng_time wall_time() override {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return {ms / 1000, static_cast<int>(ms % 1000)};
  }
  eng_local_tm local_time(int64_t seconds) override {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
  void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  std::string program_folder() override { return "\\Program Files\\Brevann\\ZELCE\\"; }
  std::FILE* open_file(const char* device_path, const char* mode) override {
    std::string m;
    for (const char* c = mode; c && *c; ++c) {
      if (*c != 't') m += *c;
    }
    return std::fopen(host_path(device_path).c_str(), m.c_str());
  }
  int stat_file(const char* device_path, int64_t* size) override {
    std::error_code ec;
    auto n = std::filesystem::file_size(host_path(device_path), ec);
    if (ec) return -1;
    if (size) *size = static_cast<int64_t>(n);
    return 0;
  }
  int remove_file(const char* device_path) override {
    return std::remove(host_path(device_path).c_str()) == 0 ? 0 : -1;
  }
  bool terminal_id(eng_terminal_id*) override { return false; }
  bool own_ipv4(uint8_t*) override { return false; }
  bool own_mac(uint8_t*) override { return false; }
  int console_font_size() override { return 0; }
  int send_log_to_peer(int, const char*, size_t) override { return -1; }
};

fallback_services g_fallback;
std::atomic<eng_services*> g_installed{nullptr};

}  // namespace

eng_services* eng_set_services(eng_services* svc) { return g_installed.exchange(svc); }

void eng_services::wait_ms(uint64_t ms) {
  uint64_t elapsed = 0;
  uint32_t last = ticks_ms();
  while (elapsed < ms) {
    uint64_t left = ms - elapsed;
    sleep_ms(static_cast<uint32_t>(left < ENG_WAIT_SLICE_MS ? left : ENG_WAIT_SLICE_MS));
    uint32_t now = ticks_ms();
    elapsed += static_cast<uint32_t>(now - last);
    last = now;
  }
}

eng_services& eng_fallback_services() { return g_fallback; }

std::string eng_fallback_host_path(const char* device_path) { return host_path(device_path); }

eng_services& eng_svc() {
  eng_services* s = g_installed.load();
  return s ? *s : g_fallback;
}
