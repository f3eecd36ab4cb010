// serload: the terminal side of the serial load stream, for tests and for
// trying a serial load without a terminal.
//
//   serload --tty PATH --out DIR --files N [--idle-ms MS]
//       receives N files (per file: size, 4 bytes little-endian; the data;
//       the CRC, 4 bytes little-endian), stores them as DIR/file1..fileN and
//       prints "file I size S crc XXXXXXXX ok" (or "bad" when the CRC that
//       came differs from the data's) for each
//   serload --tty PATH --out DIR --program [--idle-ms MS] [--start-ms MS]
//       receives one raw program image, ended by --idle-ms of silence after
//       its first byte, into DIR/program.bin and prints "program size S";
//       the first byte may take --start-ms (60000 by default, or most of
//       the test's time limit when ZEL_TEST_TIMEOUT is set): a person or a
//       test answers the load instructions first
//   serload --crc FILE
//       prints the CRC of a file ("XXXXXXXX")
//
// The CRC: 32 bits, polynomial value 0xEDB88320 used most significant bit
// first without reflection, initial value 0, no final inversion. It is
// computed here bit by bit, without a table.
// Exit status 0 when everything arrived with good CRCs, 1 otherwise (also
// when the line stays silent for --idle-ms, 60000 by default); 2 for a
// usage error, such as a number option given anything but a number in its
// range (named with the option and the value).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/files.h"
#include "tool_cli.h"
#include "zeltest/patience.h"

namespace {

uint32_t crc_bits(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0xEDB88320u : crc << 1;
  }
  return crc;
}

int g_fd = -1;
int g_idle_ms = 60000;
// The most files one run receives (file1..file99999).
constexpr long kMaxFiles = 99999;
int g_start_ms = -1;  // -1: see start_wait_ms()

// How long the first byte of a program image may take.
int start_wait_ms() {
  if (g_start_ms >= 0) return g_start_ms;
  return std::getenv("ZEL_TEST_TIMEOUT") ? zeltest::patience_ms() : 60000;
}

// Reads exactly n bytes; false when the line stays silent for the idle time.
bool read_exact(uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd q{g_fd, POLLIN, 0};
    const int r = ::poll(&q, 1, g_idle_ms);
    if (r <= 0) return false;
    const ssize_t k = ::read(g_fd, p + got, n - got);
    if (k > 0) got += size_t(k);
    else if (k < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
  return true;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Writes a received file through the platform's writer (a new file that
// takes the name whole); a write that fails is named with its cause.
bool save(const std::string& path, const std::vector<uint8_t>& data) {
  std::error_code ec;
  if (plat::replace_file(path, std::span<const uint8_t>(data), ec)) return true;
  std::fprintf(stderr, "serload: cannot write %s: %s\n", path.c_str(), ec.message().c_str());
  return false;
}

constexpr const char* kUsage =
    "usage: serload --tty PATH --out DIR --files N [--idle-ms MS]\n"
    "       serload --tty PATH --out DIR --program [--idle-ms MS] [--start-ms MS]\n"
    "       serload --crc FILE\n";

// What a receive lacks of its options, in words ("--tty PATH and --out DIR
// are needed"); empty when nothing is missing.
std::string missing_options(const std::string& tty, const std::string& out, bool what_to_receive) {
  std::vector<std::string> missing;
  if (tty.empty()) missing.push_back("--tty PATH");
  if (out.empty()) missing.push_back("--out DIR");
  if (!what_to_receive) missing.push_back("--files N or --program");
  if (missing.empty()) return {};
  std::string words;
  for (size_t k = 0; k < missing.size(); ++k)
    words += (k == 0 ? "" : k + 1 == missing.size() ? " and " : ", ") + missing[k];
  return words + (missing.size() == 1 ? " is needed" : " are needed");
}

}  // namespace

int main(int argc, char** argv) {
  // A received file past the file-size limit is named as failed.
  plat::ignore_file_size_signal();
  std::string tty, out, crc_file;
  long files = -1;
  bool program = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (toolcli::is_help(a)) return toolcli::show_help(kUsage);
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    // A text option needs its value (a file or folder).
    auto text = [&](std::string& out) {
      if (i + 1 >= argc) return toolcli::usage_error("serload", a + " needs a value", kUsage);
      out = next();
      return 0;
    };
    // A number option takes a number in its range, or is refused by name.
    auto number = [&](long long lo, long long hi, auto& out) {
      if (i + 1 >= argc) return toolcli::usage_error("serload", a + " needs a value", kUsage);
      const std::string v = next();
      long long n = 0;
      if (!toolcli::parse_number(v, lo, hi, n))
        return toolcli::usage_error("serload", toolcli::bad_number(a, v, lo, hi), kUsage);
      out = static_cast<std::remove_reference_t<decltype(out)>>(n);
      return 0;
    };
    int refused = 0;
    if (a == "--tty") refused = text(tty);
    else if (a == "--out") refused = text(out);
    else if (a == "--files") refused = number(0, kMaxFiles, files);
    else if (a == "--program") program = true;
    else if (a == "--idle-ms") refused = number(1, INT_MAX, g_idle_ms);
    else if (a == "--start-ms") refused = number(0, INT_MAX, g_start_ms);
    else if (a == "--crc") refused = text(crc_file);
    else return toolcli::usage_error("serload", toolcli::bad_word(a), kUsage);
    if (refused) return refused;
  }
  if (!crc_file.empty()) {
    if (!toolcli::readable_file("serload", crc_file)) return 1;
    FILE* f = std::fopen(crc_file.c_str(), "rb");
    if (!f) {
      toolcli::file_error("serload", crc_file, std::strerror(errno));
      return 1;
    }
    uint32_t crc = 0;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) crc = crc_bits(crc, buf, n);
    std::fclose(f);
    std::printf("%08X\n", crc);
    return 0;
  }
  if (const std::string missing = missing_options(tty, out, files >= 0 || program); !missing.empty())
    return toolcli::usage_error("serload", missing, kUsage);
  g_fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (g_fd < 0) {
    std::fprintf(stderr, "serload: cannot open %s: %s\n", tty.c_str(), std::strerror(errno));
    return 1;
  }
  termios t{};
  if (::tcgetattr(g_fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(g_fd, TCSANOW, &t);
  }
  std::printf("listening\n");
  std::fflush(stdout);
  if (program) {
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    const int first_wait = start_wait_ms();
    for (;;) {
      pollfd q{g_fd, POLLIN, 0};
      if (::poll(&q, 1, data.empty() ? first_wait : g_idle_ms) <= 0) break;
      const ssize_t k = ::read(g_fd, buf, sizeof buf);
      if (k <= 0) break;
      data.insert(data.end(), buf, buf + k);
    }
    if (!save(out + "/program.bin", data)) return 1;
    std::printf("program size %zu\n", data.size());
    return data.empty() ? 1 : 0;
  }
  int status = 0;
  for (long i = 1; i <= files; ++i) {
    uint8_t word[4];
    if (!read_exact(word, 4)) {
      std::printf("file %ld timeout\n", i);
      return 1;
    }
    const uint32_t size = le32(word);
    if (size > (1u << 30)) {
      std::printf("file %ld size %u too large\n", i, size);
      return 1;
    }
    std::vector<uint8_t> data(size);
    if (!read_exact(data.data(), size) || !read_exact(word, 4)) {
      std::printf("file %ld timeout\n", i);
      return 1;
    }
    const uint32_t want = le32(word), have = crc_bits(0, data.data(), data.size());
    if (!save(out + "/file" + std::to_string(i), data)) return 1;
    std::printf("file %ld size %u crc %08X %s\n", i, size, want, want == have ? "ok" : "bad");
    std::fflush(stdout);
    if (want != have) status = 1;
  }
  return status;
}
