// The tools' shared command-line conventions (see tool_cli.h).
#include "tool_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

namespace toolcli {

namespace {

// A newline is added only when the text lacks one, so "usage" and "usage\n" print alike and an
// empty text prints nothing at all.
void put(FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', f);
}

// Opens `path` for reading; -1 with the reason in `why`. A folder opens on
// Linux but cannot be read: it is refused here with its own reason.
int open_for_reading(const std::string& path, std::string& why) {
  // O_CLOEXEC keeps the descriptor out of any program this process later executes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // If fstat itself fails, the descriptor is still handed back and the caller's first read
  // decides.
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
  // A string_view need not end in a zero byte, so its length goes in as the precision of %.*s.
  if (!what.empty()) std::fprintf(stderr, "%.*s: %.*s\n", int(tool.size()), tool.data(), int(what.size()), what.data());
  put(stderr, usage);
  return 2;
}

std::string bad_word(std::string_view word) {
  // Only the first character counts, so a lone "-" is reported as an unknown option too.
  if (!word.empty() && word[0] == '-') return "unknown option " + std::string(word);
  return "unexpected argument " + std::string(word);
}

// `out` is written only on success, so a caller's default survives a refused text.
bool parse_number(std::string_view text, long long lo, long long hi, long long& out, bool hex) {
  std::string_view digits = text;
  bool negative = false;
  // Where `lo` is 0 or more the '-' stays in `digits`, and from_chars refuses it for an unsigned
  // value.
  if (!digits.empty() && digits[0] == '-' && lo < 0) {
    negative = true;
    digits.remove_prefix(1);
  }
  int base = 10;
  // The size test wants a digit after the prefix: "0x" alone stays decimal, stops at 'x' and is
  // refused. Without the prefix the base is 10 even with `hex`, so "10" is ten and "ff" fails.
  if (hex && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return false;
  unsigned long long v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // from_chars stops at the first character it can't use, so the end pointer is what refuses
  // "12a".
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
  // Out of any range a long long holds: refused before the sign is put on.
  if (v > (negative ? 9223372036854775808ull : 9223372036854775807ull)) return false;
  // 9223372036854775808 does not fit a long long, so it can't be converted and then negated; the
  // lowest value is given directly.
  const long long value = negative ? (v == 9223372036854775808ull ? LLONG_MIN : -static_cast<long long>(v))
                                   : static_cast<long long>(v);
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

bool parse_number(std::string_view text, long long lo, long long hi, int& out, bool hex) {
  long long v = 0;
  // `v` is a long long, which selects the overload above. The bounds test makes the cast lossless,
  // and a range wider than int refuses every text.
  if (lo < INT_MIN || hi > INT_MAX || !parse_number(text, lo, hi, v, hex)) return false;
  out = static_cast<int>(v);
  return true;
}

bool parse_number(std::string_view text, long long lo, long long hi, unsigned& out, bool hex) {
  long long v = 0;
  if (lo < 0 || hi > static_cast<long long>(UINT_MAX) || !parse_number(text, lo, hi, v, hex)) return false;
  out = static_cast<unsigned>(v);
  return true;
}

bool parse_decimal(std::string_view text, double lo, double hi, double& out) {
  // Digits with at most one point, at least one digit: no sign, exponent,
  // blank, "inf" or "nan".
  int digits = 0, points = 0;
  // This scan is needed because from_chars by itself would take "-1", "1e3" and "inf". Both "5."
  // and ".5" pass.
  for (char c : text) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c == '.') ++points;
    else return false;
  }
  if (digits == 0 || points > 1) return false;
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

std::string bad_number(std::string_view option, std::string_view value, long long lo, long long hi) {
  return std::string(option) + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
         (value.empty() ? std::string("an empty value") : std::string(value));
}

std::string bad_decimal(std::string_view option, std::string_view value, double lo, double hi) {
  auto shown = [](double d) {
    char buf[64];
    // %g keeps six significant digits, so a limit of 1234567 is shown as 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%g", d);
    return std::string(buf);
  };
  return std::string(option) + " takes a number from " + shown(lo) + " to " + shown(hi) + ", not " +
         (value.empty() ? std::string("an empty value") : std::string(value));
}

bool read_file(const std::string& path, std::string& out, std::string& why) {
  out.clear();
  int fd = open_for_reading(path, why);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal that interrupts the read before any data arrives is no failure; the read is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is taken before close, which may change errno. `out` keeps whatever was read
      // before the failure.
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
  // Reading one byte catches files that open but fail on read. An empty file gives 0 and counts as
  // readable.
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

// `code` is used only after an exception; otherwise the body's own result is returned unchanged.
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
