// bench_vt: parse speed of our VT parser against libvterm on the same stream.
//
//   bench_vt [--fixtures DIR] [--mb 20] [--chunk 4096]
//
// The stream is the recorded program output and vttest output of DIR
// (*.stream), repeated to the given size. Both parsers get it in pieces of
// --chunk bytes (the session engine's buffer size); our replies go to the
// reply buffer as in the product. Prints MB/s of each and the ratio.
#include <vterm.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "em.h"
#include "tool_cli.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string dir = ZEL_VTREF_FIXTURES;
  double mb = 20;
  size_t chunk = 4096;
  constexpr const char* kUsage = "usage: bench_vt [--fixtures DIR] [--mb N] [--chunk N]\n";
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    if (toolcli::is_help(a)) return toolcli::show_help(kUsage);
    if (a != "--fixtures" && a != "--mb" && a != "--chunk")
      return toolcli::usage_error("bench_vt", toolcli::bad_word(a), kUsage);
    if (i + 1 >= argc) return toolcli::usage_error("bench_vt", a + " needs a value", kUsage);
    const char* v = argv[i + 1];
    unsigned n = 0;
    if (a == "--fixtures") dir = v;
    else if (a == "--mb" && !toolcli::parse_decimal(v, 0.001, 4096, mb))
      return toolcli::usage_error("bench_vt", toolcli::bad_decimal(a, v, 0.001, 4096), kUsage);
    else if (a == "--chunk") {
      if (!toolcli::parse_number(v, 1, INT_MAX, n))
        return toolcli::usage_error("bench_vt", toolcli::bad_number(a, v, 1, INT_MAX), kUsage);
      chunk = n;
    }
  }
  std::string corpus;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".stream") continue;
    std::ifstream f(e.path(), std::ios::binary);
    corpus.append((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "bench_vt: no *.stream files in %s\n", dir.c_str());
    return 2;
  }
  size_t target = static_cast<size_t>(mb * 1024 * 1024);
  std::string stream;
  stream.reserve(target + corpus.size());
  while (stream.size() < target) stream += corpus;
  stream.resize(target);

  using clk = std::chrono::steady_clock;
  em_screen scr;
  em_init(&scr, EM_MODE_VT220);
  static uint8_t x[EM_XMT_SIZE], p[EM_PRN_SIZE], c[EM_CMD_SIZE];
  auto t0 = clk::now();
  for (size_t at = 0; at < stream.size(); at += chunk) {
    int n = static_cast<int>(std::min(chunk, stream.size() - at));
    int pl = 0, cl = 0;
    em_ods(&scr, reinterpret_cast<const uint8_t*>(stream.data() + at), n, x, p, &pl, c, &cl);
  }
  double ours = std::chrono::duration<double>(clk::now() - t0).count();

  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 0);
  vterm_screen_reset(vterm_obtain_screen(vt), 1);
  t0 = clk::now();
  for (size_t at = 0; at < stream.size(); at += chunk)
    vterm_input_write(vt, stream.data() + at, std::min(chunk, stream.size() - at));
  double theirs = std::chrono::duration<double>(clk::now() - t0).count();
  vterm_free(vt);

  double size_mb = static_cast<double>(stream.size()) / (1024.0 * 1024.0);
  std::printf("bench_vt: %.1f MB stream, chunks of %zu bytes\n", size_mb, chunk);
  std::printf("  ours     %8.1f MB/s (%.3f s)\n", size_mb / ours, ours);
  std::printf("  libvterm %8.1f MB/s (%.3f s)\n", size_mb / theirs, theirs);
  std::printf("  ratio ours/libvterm %.2f\n", theirs / ours);
  return 0;
}
