// The management control's rules as tables: catalogue texts with the home's
// folders -> the group view's combo entries (the "*", "~", CheckTerm and
// excluded-pair cases), the group and server views' enabling by group count
// and checks, and the names New Group gives. Arbitrary catalogue bytes go
// through the same reading without harm.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "view_rules.h"

namespace {

using tidemir::ComboEntries;

// One row of the table. A row that gives {} for want expects all four entry lists to be empty.
struct ComboCase {
  const char* what;
  const char* catalogue;
  // Matched exactly, case included, so the row that mixes Symbol and symbol has to list both
  // folders. A manufacturer is terminal\HHP, a type under it terminal\HHP\Dolphin.
  std::set<std::string> folders;  // relative names of the home that exist
  ComboEntries want;
};

// Each call fills a fresh catalogue, so no section or excluded pair carries over from one case to
// the next. The lambda answers the folder question from the set, which keeps the disk out of the
// test.
ComboEntries Read(const std::string& text, const std::set<std::string>& folders) {
  CTerminalCatalogue c;
  c.ReadText(text);
  return tidemir::ReadGroupCombos(c, [&](const std::string& name) { return folders.count(name) != 0; });
}

TEST(GroupCombos, CatalogueSectionsToEntries) {
  // The excluded pair, traced: A;X asks for CheckTerm without its type folder and becomes the
  // excluded pair, then B;Y fails the same way and takes its place. The third section, A;X again,
  // is therefore read, and only r3 and 3270 appear beside A and X. The "truely" row expects
  // nothing, so a value that merely begins with true still turns the check on.
  const ComboCase cases[] = {
      {"a plain section adds its four fields", "[Symbol;7500;Spectrum-24;5250]\nfoo.exe\n", {"terminal\\Symbol"},
       {{{"Symbol"}, {"7500"}, {"Spectrum-24"}, {"5250"}}}},
      {"no manufacturer folder, nothing", "[Symbol;7500;Spectrum-24;5250]\n", {}, {}},
      {"manufacturer * never counts", "[*;*;Sim;*]\n", {"terminal\\*"}, {}},
      {"type ~ adds all but the type", "[Casio;~;Spectrum-24;SELVO]\n", {"terminal\\Casio"},
       {{{"Casio"}, {}, {"Spectrum-24"}, {"SELVO"}}}},
      {"type * and emulation * are not added", "[HHP;*;Sim;*]\n", {"terminal\\HHP"}, {{{"HHP"}, {}, {"Sim"}, {}}}},
      {"type * needs no type folder for CheckTerm", "[HHP;*;Sim;5250]\nCheckTerm=true\n", {"terminal\\HHP"},
       {{{"HHP"}, {}, {"Sim"}, {"5250"}}}},
      {"CheckTerm with the type folder", "[HHP;Dolphin;Sim;5250]\ncheckterm=TRUE\n",
       {"terminal\\HHP", "terminal\\HHP\\Dolphin"}, {{{"HHP"}, {"Dolphin"}, {"Sim"}, {"5250"}}}},
      {"CheckTerm without it drops the pair's later sections too",
       "[HHP;Dolphin;Sim;5250]\nCheckTerm=true\n[HHP;Dolphin;Wide;SELVO]\nfile.exe\n", {"terminal\\HHP"}, {}},
      {"only the first CheckTerm line counts, anywhere in the section",
       "[HHP;Dolphin;Sim;5250]\nfoo.exe\nCheckTerm=truely\n", {"terminal\\HHP"}, {}},
      {"CheckTerm=false does not check", "[HHP;Dolphin;Sim;5250]\nCheckTerm=false\n", {"terminal\\HHP"},
       {{{"HHP"}, {"Dolphin"}, {"Sim"}, {"5250"}}}},
      {"one excluded pair, the latest: an earlier pair counts again",
       "[A;X;r1;5250]\nCheckTerm=true\n[B;Y;r2;5250]\nCheckTerm=true\n[A;X;r3;3270]\n",
       {"terminal\\A", "terminal\\B"}, {{{"A"}, {"X"}, {"r3"}, {"3270"}}}},
      {"the excluded pair compares exactly",
       "[A;X;r1;5250]\nCheckTerm=true\n[A;x;r2;3270]\n", {"terminal\\A"}, {{{"A"}, {"x"}, {"r2"}, {"3270"}}}},
      {"entries once, case ignored, first spelling kept",
       "[Symbol;7500;S24;5250]\n[symbol;7500;s24;5250]\n[Symbol;1740;S24;SELVO]\n",
       {"terminal\\Symbol", "terminal\\symbol"}, {{{"Symbol"}, {"7500", "1740"}, {"S24"}, {"5250", "SELVO"}}}},
      {"a header of fewer than four fields is no section", "[Symbol;7500;S24]\n", {"terminal\\Symbol"}, {}},
      {"comments and empty lines are skipped", "# [Symbol;7500;S24;5250]\n\n[Denso;103;S24;SELVO]\n",
       {"terminal\\Denso"}, {{{"Denso"}, {"103"}, {"S24"}, {"SELVO"}}}},
  };
  for (const ComboCase& c : cases) EXPECT_EQ(Read(c.catalogue, c.folders), c.want) << c.what;
}

TEST(GroupCombos, BuiltInEntries) {
  ComboEntries want = {{{"symbol", "hhp"}, {"3300", "dolphin"}, {"proxim", "aironet"}, {"selvo", "5250"}}};
  EXPECT_EQ(tidemir::BuiltInComboEntries(), want);
}

TEST(GroupCombos, ArbitraryCatalogueBytes) {
  // A fixed seed and plain remainders give the same texts on every run, so a failing round can be
  // repeated.
  std::mt19937 rng(38);
  // Mostly characters the catalogue format gives a meaning to, so that random texts form headers,
  // comments and broken lines often enough to matter.
  std::string alphabet = "[];*~=#\r\nCheckTerm=true abcXYZ\\/..\xff";
  // Appended on its own because building the string from a literal stops at the first zero byte.
  alphabet.push_back('\0');
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 599, so the empty catalogue can come up too.
    std::string text(rng() % 600, '\0');
    for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
    // One-letter folders from the same alphabet let some random headers pass the manufacturer
    // check.
    ComboEntries e = Read(text, {"terminal\\a", "terminal\\X"});
    for (const auto& combo : e)
      for (const std::string& s : combo) EXPECT_FALSE(s.empty());
  }
}

TEST(GroupViewRules, EnablingByGroupCountAndChecks) {
  using tidemir::GroupChecks;
  using tidemir::GroupViewEnable;
  GroupChecks all{true, true, true, true, true, true};
  GroupChecks none{};
  GroupChecks some{true, false, true, false, true, false};
  // The first flag wanted needs at least two groups; the other six follow the checks in order.
  // With fewer than two groups just the last still follows its check: 1 group with all checks set
  // gives six false and a final true.
  struct Case {
    size_t groups;
    GroupChecks checks;
    GroupViewEnable want;
  } cases[] = {
      {0, all, {false, false, false, false, false, false, true}},
      {1, all, {false, false, false, false, false, false, true}},
      {1, none, {}},
      {2, none, {true, false, false, false, false, false, false}},
      {2, all, {true, true, true, true, true, true, true}},
      {3, some, {true, true, false, true, false, true, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tidemir::GroupViewEnabling(c.groups, c.checks), c.want) << c.groups << " groups";
}

TEST(ServerViewRules, EnablingByModeAndChecks) {
  // In the advanced rows the third flag needs both active and ip: advanced with ip alone gives
  // true, false, false.
  struct Case {
    bool advanced, active, ip;
    tidemir::ServerViewEnable want;
  } cases[] = {
      {false, true, true, {false, true, true}},   {true, false, false, {true, false, false}},
      {true, false, true, {true, false, false}},  {true, true, false, {true, true, false}},
      {true, true, true, {true, true, true}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tidemir::ServerViewEnabling(c.advanced, c.active, c.ip), c.want)
        << c.advanced << c.active << c.ip;
}

TEST(NewGroupNames, FirstFreeName) {
  // The pointers are made in a loop because an initializer list's elements can't be moved out, and
  // unique_ptr can't be copied.
  auto groups = [](std::initializer_list<const char*> names) {
    std::list<std::unique_ptr<sancor::CGroup>> l;
    for (const char* n : names) l.push_back(std::make_unique<sancor::CGroup>(n));
    return l;
  };
  EXPECT_EQ(tidemir::NewGroupName(groups({})), "New Group");
  EXPECT_EQ(tidemir::NewGroupName(groups({"Dock"})), "New Group");
  EXPECT_EQ(tidemir::NewGroupName(groups({"New Group", "New Group1"})), "New Group2");
  // Names compare without case, and the lowest gap wins: the bare name and 1 are taken, so 2 is
  // given although 3 exists.
  EXPECT_EQ(tidemir::NewGroupName(groups({"new group", "NEW GROUP1", "New Group3"})), "New Group2");
  std::list<std::unique_ptr<sancor::CGroup>> full;
  full.push_back(std::make_unique<sancor::CGroup>("New Group"));
  // With the bare name and 1 to 9999 all taken the result is an empty string, not New Group10000.
  for (int n = 1; n <= 9999; ++n) full.push_back(std::make_unique<sancor::CGroup>("New Group" + std::to_string(n)));
  EXPECT_EQ(tidemir::NewGroupName(full), "");
}

}  // namespace
