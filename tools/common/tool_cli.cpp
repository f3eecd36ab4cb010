// The tools' shared command-line conventions (see tool_cli.h).
#include "tool_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace toolcli {

namespace {

void put(FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', f);
}

// Opens `path` for reading; -1 with the reason in `why`. A folder opens on
// Linux but cannot be read: it is refused here with its own reason.
int open_for_reading(const std::string& path, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    why = std::strerror(EISDIR);
    return -1;
  }
  return fd;
}

}  // namespace

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

int show_help(std::string_view usage) {
  put(stdout, usage);
  std::fflush(stdout);
  return 0;
}

int usage_error(std::string_view tool, std::string_view what, std::string_view usage) {
  if (!what.empty()) std::fprintf(stderr, "%.*s: %.*s\n", int(tool.size()), tool.data(), int(what.size()), what.data());
  put(stderr, usage);
  return 2;
}

std::string bad_word(std::string_view word) {
  if (!word.empty() && word[0] == '-') return "unknown option " + std::string(word);
  return "unexpected argument " + std::string(word);
}

bool read_file(const std::string& path, std::string& out, std::string& why) {
  out.clear();
  int fd = open_for_reading(path, why);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool can_read(const std::string& path, std::string& why) {
  int fd = open_for_reading(path, why);
  if (fd < 0) return false;
  char c;
  ssize_t n;
  while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
  }
  if (n < 0) why = std::strerror(errno);
  ::close(fd);
  return n >= 0;
}

bool readable_file(std::string_view tool, const std::string& path) {
  std::string why;
  if (can_read(path, why)) return true;
  file_error(tool, path, why);
  return false;
}

void file_error(std::string_view tool, const std::string& path, std::string_view why) {
  std::fprintf(stderr, "%.*s: %s: %.*s\n", int(tool.size()), tool.data(), path.c_str(), int(why.size()), why.data());
}

int run_guarded(std::string_view tool, int code, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%.*s: %s\n", int(tool.size()), tool.data(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%.*s: stopped by an unexpected error\n", int(tool.size()), tool.data());
  }
  return code;
}

}  // namespace toolcli
