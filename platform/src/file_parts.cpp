// The pieces the platform's writers share (see file_parts.h).
#include "file_parts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "log_line.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace plat::detail {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// libsodium picks its fastest code for the machine once.
void sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  (void)ready;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

fs::path temp_beside(const fs::path& target, std::string_view mark) {
  static std::atomic<unsigned> seq{0};
  std::string name = "." + target.filename().string() + std::string(mark) + std::to_string(::getpid()) + "-" +
                     std::to_string(seq.fetch_add(1));
  return target.parent_path() / name;
}

pid_t new_file_writer(std::string_view name, std::string_view mark) {
  if (name.size() < 2 || name[0] != '.') return 0;
  const size_t at = name.rfind(mark);
  if (at == std::string_view::npos || at < 2) return 0;
  const std::string_view tail = name.substr(at + mark.size());
  const size_t dash = tail.find('-');
  if (dash == std::string_view::npos || !all_digits(tail.substr(0, dash)) || !all_digits(tail.substr(dash + 1))) return 0;
  const long pid = std::strtol(std::string(tail.substr(0, dash)).c_str(), nullptr, 10);
  return pid > 0 && pid <= 0x3fffffff ? static_cast<pid_t>(pid) : 0;
}

std::string_view new_file_target(std::string_view name, std::string_view mark) {
  return name.substr(1, name.rfind(mark) - 1);
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::string stat;
  if (read_file("/proc/" + std::to_string(pid) + "/stat", stat)) {
    size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
  }
  return false;
}

fs::path folder_of(const fs::path& file) {
  fs::path dir = file.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool copy_range(int from, uint64_t from_offset, int to, uint64_t to_offset, uint64_t len, uint64_t* done) {
  char buf[65536];
  while (len > 0) {
    const ssize_t n =
        ::pread(from, buf, static_cast<size_t>(std::min<uint64_t>(len, sizeof buf)), off_t(from_offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    for (ssize_t put = 0; put < n;) {
      const ssize_t w = ::pwrite(to, buf + put, static_cast<size_t>(n - put), off_t(to_offset + uint64_t(put)));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      put += w;
      if (done) *done += uint64_t(w);
    }
    from_offset += uint64_t(n);
    to_offset += uint64_t(n);
    len -= uint64_t(n);
  }
  return true;
}

bool sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

void sync_dir_or_log(const fs::path& dir) {
  if (!sync_dir(dir)) log_file_failure("folder not flushed to the disk", dir, {errno, std::generic_category()});
}

void log_file_failure(std::string_view what, const fs::path& path, std::error_code cause) {
  // The log is itself appended through the platform's writer, whose own
  // failures come here: one that fails while a line is being logged goes
  // to standard error.
  thread_local bool logging = false;
  const std::string fields = std::string(what) + "\t" + escape_field(path.string()) + "\t" + cause.message();
  const fs::path state = logging || machine_root().empty() ? fs::path() : machine_state_dir();
  bool logged = false;
  if (!state.empty()) {
    logging = true;
    logged = append_log_line(state / "files.log", local_time_text() + "\t" + fields + "\n");
    logging = false;
  }
  if (!logged) std::fprintf(stderr, "files: %s %s: %s\n", std::string(what).c_str(), path.c_str(), cause.message().c_str());
}

Digest digest_of(std::string_view data) {
  DigestOf d;
  d.add(data.data(), data.size());
  return d.result();
}

std::string hex_of(const Digest& d) {
  char hex[2 * std::tuple_size_v<Digest> + 1];
  return ::sodium_bin2hex(hex, sizeof hex, d.data(), d.size());
}

bool digest_from_hex(std::string_view hex, Digest& d) {
  if (hex.size() != 2 * d.size()) return false;
  for (size_t i = 0; i < d.size(); ++i) {
    const int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    d[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

DigestOf::DigestOf() {
  sodium_ready();
  crypto_generichash_init(&state_, nullptr, 0, std::tuple_size_v<Digest>);
}

void DigestOf::add(const void* data, size_t n) {
  crypto_generichash_update(&state_, static_cast<const unsigned char*>(data), n);
}

Digest DigestOf::result() {
  Digest d;
  crypto_generichash_final(&state_, d.data(), d.size());
  return d;
}

}  // namespace plat::detail
