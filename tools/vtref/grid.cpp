// vtref_grid: libvterm's reading of a host stream, as a grid of rows, for
// comparing another program's screen with an independent terminal.
//
//   vtref_grid [--rows N] [--cols N] FILE
//   vtref_grid [--rows N] [--cols N] --log LOG --marker TEXT
//
// FILE holds the raw bytes; with --log the bytes are those of the engine
// debug log's hex dumps after each "TEXT N bytes" line (a program's receive
// dump). Prints one line per row (rows of N columns, code points above 255
// as "?"). Exit status 1 when a dump in the log is cut short, 2 on a usage
// or file error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool_cli.h"
#include "vtref_core.h"

namespace {

constexpr const char* kUsage =
    "usage: vtref_grid [--rows N] [--cols N] FILE\n"
    "       vtref_grid [--rows N] [--cols N] --log LOG --marker TEXT\n"
    "       vtref_grid --help\n";

int grid_main(int argc, char** argv) {
  int rows = 24, cols = 80;
  std::string file, log, marker;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (toolcli::is_help(a)) return toolcli::show_help(kUsage);
    if ((a == "--rows" || a == "--cols") && i + 1 < argc) {
      const char* v = argv[++i];
      if (!toolcli::parse_number(v, 1, 500, a == "--rows" ? rows : cols))
        return toolcli::usage_error("vtref_grid", toolcli::bad_number(a, v, 1, 500), kUsage);
    } else if (a == "--log" && i + 1 < argc) log = argv[++i];
    else if (a == "--marker" && i + 1 < argc) marker = argv[++i];
    else if (!a.empty() && a[0] != '-' && file.empty()) file = a;
    else return toolcli::usage_error("vtref_grid", toolcli::bad_word(a) + " (or its value is missing)", kUsage);
  }
  if (file.empty() == log.empty() || (!log.empty() && marker.empty()))
    return toolcli::usage_error("vtref_grid", "name a FILE, or a --log with its --marker", kUsage);
  std::string text, why;
  const std::string& path = log.empty() ? file : log;
  if (!toolcli::read_file(path, text, why)) {
    toolcli::file_error("vtref_grid", path, why);
    return 2;
  }
  bool complete = true;
  const std::string bytes = log.empty() ? text : vtref_log_bytes(text, marker, &complete);
  for (const std::string& row : vtref_vterm_rows(bytes, rows, cols)) std::printf("%s\n", row.c_str());
  if (!complete) std::fprintf(stderr, "vtref_grid: %s: a hex dump is cut short\n", path.c_str());
  return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return toolcli::run_guarded("vtref_grid", 2, [&] { return grid_main(argc, argv); });
}
