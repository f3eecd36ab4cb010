// Hand-written screen-format files for the tests: a captured 24 x 80
// screen in the .scn form and lines with CR LF ends.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace sfmfiles {

// Lines with CR LF ends.
inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// A captured screen numbered `number`: its header, its field lines and
// `count` rows of 80 characters (row N reads "row N" unless `rows` gives
// it), CR LF ends.
inline std::string Capture(const std::vector<std::string>& fields,
                           const std::vector<std::pair<int, std::string>>& rows = {}, int number = 1, int count = 24) {
  std::vector<std::string> lines{"@S " + std::to_string(number) + ";"};
  lines.insert(lines.end(), fields.begin(), fields.end());
  for (int r = 0; r < count; ++r) {
    std::string row = "row " + std::to_string(r + 1);
    for (auto& [n, text] : rows)
      if (n == r) row = text;
    row.resize(80, ' ');
    lines.push_back(row);
  }
  return CrLf(lines);
}

}  // namespace sfmfiles
