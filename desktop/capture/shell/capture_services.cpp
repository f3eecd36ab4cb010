// The engine's services in a desktop capture program (see
// capture_services.h).
#include "capture_services.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "telnet.h"

CCaptureServices& CCaptureServices::Install() {
  static CCaptureServices services;
  eng_set_services(&services);
  return services;
}

namespace {

// A path of this computer's own (a file chosen with Browse), not a path
// below the working folder.
bool Absolute(const char* path) { return path && path[0] == '/'; }

// The engine's text mode is ignored here, as the fallback ignores it: the
// bytes go to the file as the engine writes them.
std::string OpenMode(const char* mode) {
  std::string m;
  for (const char* c = mode; c && *c; ++c)
    if (*c != 't' && *c != 'b') m += *c;
  return m + "b";
}

}  // namespace

// A file the engine writes anew (a screen capture a user named) goes
// through the platform's writer: it replaces the old one whole when it is
// closed, keeping its owner, group, bits and ACL, and a failed write leaves
// it. A read, and an append (the debug log, held open for the program's
// life and read while it grows), open the file itself.
std::FILE* CCaptureServices::open_file(const char* path, const char* mode) {
  const std::string host = Absolute(path) ? std::string(path) : eng_fallback_host_path(path);
  const std::string m = OpenMode(mode);
  if (m[0] == 'w') return plat::open_file(host, m.c_str());
  return std::fopen(host.c_str(), m.c_str());
}

int CCaptureServices::stat_file(const char* path, int64_t* size) {
  if (!Absolute(path)) return base().stat_file(path, size);
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  if (ec) return -1;
  if (size) *size = static_cast<int64_t>(n);
  return 0;
}

int CCaptureServices::remove_file(const char* path) {
  if (!Absolute(path)) return base().remove_file(path);
  return std::remove(path) == 0 ? 0 : -1;
}

bool CCaptureServices::own_ipv4(uint8_t out[4]) {
  const int fd = tn_socket();
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0 || ss.ss_family != AF_INET) return false;
  std::memcpy(out, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, 4);
  return true;
}
