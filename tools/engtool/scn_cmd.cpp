// engtool scn FILE.scn
//
// Lists a captured-screen file as the engine's one codec reads it: each
// entry's number in the file and the number on its "@S" line, its field
// lines (index, first character's offset, length, attribute) and its rows:
//   entry 1: screen 1, 1 field, 24 rows
//     field 0: pos 170 len 9 attr 40
//      1 | ORDER ENTRY      ...|
// An entry that is no screen (text before the first header, a malformed
// field line) is listed as "entry N: not a screen (REASON)" with its lines.
// Exit codes: 0 every entry is a screen, 1 the file cannot be read or an
// entry is no screen, 2 usage.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "scn_codec.h"
#include "tool_cli.h"

int scn_main(int argc, char** argv) {
  if (argc != 1) return toolcli::usage_error("engtool scn", "give one FILE.scn", "usage: engtool scn FILE.scn");
  if (!toolcli::readable_file("engtool scn", argv[0])) return 1;
  std::ifstream in(argv[0], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0, bad = 0;
  for (const std::string& e : scn_split(text)) {
    ++n;
    scn_screen s;
    std::string why;
    if (!scn_parse(e, &s, &why)) {
      ++bad;
      std::printf("entry %d: not a screen (%s)\n", n, why.c_str());
      size_t from = 0;
      for (size_t nl; (nl = e.find('\n', from)) != std::string::npos; from = nl + 1)
        std::printf("    | %s\n", e.substr(from, nl - from).c_str());
      continue;
    }
    std::printf("entry %d: screen %d, %zu field%s, %zu rows\n", n, s.number, s.fields.size(),
                s.fields.size() == 1 ? "" : "s", s.rows.size());
    for (const scn_field& f : s.fields) std::printf("  field %d: pos %d len %d attr %02X\n", f.index, f.pos, f.len, f.attr);
    for (size_t r = 0; r < s.rows.size(); ++r) std::printf("  %2zu |%s|\n", r + 1, s.rows[r].c_str());
  }
  std::printf("%d entr%s\n", n, n == 1 ? "y" : "ies");
  return bad ? 1 : 0;
}
