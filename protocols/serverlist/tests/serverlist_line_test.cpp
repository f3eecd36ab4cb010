// The lines of a server list as the terminal reads them: which lines are
// servers, where each field lies, and arbitrary bytes never read outside the
// line.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "serverlist.h"

namespace {

using serverlist::parse_line;

std::string fields(std::string_view line) {
  auto f = parse_line(line);
  if (!f) return "-";
  return std::string(f->address) + "|" + std::string(f->port) + "|" + std::string(f->name) + "|" +
         std::string(f->type);
}

TEST(ServerListLine, FieldsAreTakenAsTheTerminalsPatternTakesThem) {
  using namespace std::string_literals;
  const std::string n70(70, 'n');
  struct Case {
    std::string line, read;  // read: "address|port|name|type", "-" for no server
  } cases[] = {
      {"10.0.0.1,23,alpha;", "10.0.0.1|23|alpha|"},
      {"10.0.0.2,1800,beta,IBM-3278-2;", "10.0.0.2|1800|beta|IBM-3278-2"},
      {"10.0.0.3,23,gamma", "10.0.0.3|23|gamma|"},          // no ";": still three fields
      {"10.0.0.4,23,delta,VT220", "10.0.0.4|23|delta|VT220"},  // the type runs to the end
      {"10.0.0.4,23,delta,;", "10.0.0.4|23|delta|"},         // an empty type
      {"10.0.0.5 ,23, blanks ;", "10.0.0.5 |23| blanks |"},  // nothing trimmed
      {"10.0.0.6,23,n,VT220;trailing", "10.0.0.6|23|n|VT220"},
      {"10.0.0.7,23,n;x,y;", "10.0.0.7|23|n|"},
      // Long fields are taken whole (the terminal's record cuts them).
      {"10.0.0.2,23," + n70 + ";", "10.0.0.2|23|" + n70 + "|"},
      {"10.0.0.2,123456,x;", "10.0.0.2|123456|x|"},
      {"10.0.0.2,00000023,x," + std::string(35, 't') + ";", "10.0.0.2|00000023|x|" + std::string(35, 't')},
      // Not servers.
      {"", "-"},
      {"# 10.0.0.8,23,comment;", "-"},
      {" 10.0.0.8,23,blank first;", "-"},
      {"\t10.0.0.8,23,tab first;", "-"},
      {"\xe9" "10.0.0.8,23,high byte first;", "-"},
      {"only,two;", "-"},
      {"10.0.0.8,23,;", "-"},  // a name is needed
      {",23,x;", "-"},
      {"10.0.0.8,,x;", "-"},
      {"10.0.0.8;23,x;", "-"},
      // A NUL ends a field's text; the line goes on.
      {"10.0.0.9,2\0"s "3,name\0x;"s, "10.0.0.9|2|name|"},
      // Only the first 127 characters count.
      {"10.0.0.10,23,x," + std::string(120, 't') + ";", "10.0.0.10|23|x|" + std::string(127 - 15, 't')},
      {std::string(126, '1') + ",23,x;", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(fields(c.line), c.read) << c.line;
}

TEST(ServerListLine, ArbitraryBytesAreReadInsideTheLine) {
  std::mt19937 rng(127);
  const std::string alphabet = ",,;;#\r\n 10.0.0.1abc";
  for (int round = 0; round < 5000; ++round) {
    std::string line(rng() % 300, '\0');
    for (char& c : line) c = rng() % 5 == 0 ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
    auto f = parse_line(line);
    if (!f) continue;
    const std::string_view whole(line.data(), std::min(line.size(), serverlist::kLineMax));
    for (std::string_view v : {f->address, f->port, f->name, f->type}) {
      if (v.empty()) continue;
      ASSERT_GE(v.data(), whole.data());
      ASSERT_LE(v.data() + v.size(), whole.data() + whole.size());
      ASSERT_EQ(v.find('\0'), std::string_view::npos);
    }
    ASSERT_EQ(f->address.find(','), std::string_view::npos);
    ASSERT_EQ(f->name.find_first_of(",;"), std::string_view::npos);
  }
}

}  // namespace
