// The machine's line logs (see log_line.h).
#include "log_line.h"

#include <time.h>

#include <cstdio>

#include "file_parts.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "shared_state.h"

namespace plat::detail {

std::string local_time_text() {
  int64_t ms = clock::wall_ms();
  time_t secs = time_t(ms / 1000);
  tm t{};
  localtime_r(&secs, &t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, int(ms % 1000));
  return buf;
}

std::string escape_field(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape_field(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool append_log_line(const std::filesystem::path& path, std::string_view line) {
  if (path.empty()) return false;
  std::error_code ec;
  // A log of the machine's state: no group or others' write bits whatever
  // the umask, and the machine owner's when root made it.
  const bool ok = append_to(path, line, 0644, ec);
  settle_state_path(path, path.parent_path());
  return ok;
}

}  // namespace plat::detail
