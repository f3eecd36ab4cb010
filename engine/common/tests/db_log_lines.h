// Test support: the lines of a debug log file as the engine writes them
// (dblog.h: "MM/DD hh:mm:ss.mmm DDDDDms TEXT " and the line end), each
// reduced to its text; hex dump lines, which have no time stamp, as they
// stand.
#pragma once
#include <cctype>
#include <istream>
#include <string>
#include <vector>

// The text of a stamped line, or false for a line without the stamp.
inline bool db_log_text(const std::string& line, std::string* text) {
  const char* form = "00/00 00:00:00.000 ";  // digits where the zeros are
  size_t i = 0;
  for (; form[i]; ++i) {
    if (i >= line.size()) return false;
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (form[i] == '0' ? !digit : line[i] != form[i]) return false;
  }
  while (i < line.size() && line[i] == ' ') ++i;  // the delta, right-aligned
  if (i < line.size() && line[i] == '-') ++i;
  const size_t digits = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == digits || line.compare(i, 3, "ms ") != 0 || line.size() < i + 4 || line.back() != ' ') return false;
  *text = line.substr(i + 3, line.size() - i - 4);
  return true;
}

inline std::vector<std::string> db_log_lines(std::istream& in) {
  std::vector<std::string> out;
  std::string line, text;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(db_log_text(line, &text) ? text : line);
  }
  return out;
}
