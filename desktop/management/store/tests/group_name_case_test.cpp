// Group names as the registry compares its key names: a table of name pairs
// in several scripts (same group or not), checked against the comparison and
// against the registry itself (a key made under one name found under the
// other); names that are not UTF-8 refused by the one check; and the list's
// operations with names that differ only in case outside ASCII: a rename onto
// another group's name refused with the registry unchanged, an update under
// another spelling kept as the same group with its terminals, and a
// malformed name refused by every operation.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>

#include "group_store.h"
#include "platform/registry.h"
#include "store_fixture.h"

namespace {

using namespace sancor;
namespace reg = plat::reg;
const auto H = plat::HKEY_LOCAL_MACHINE;

struct NamePair {
  const char* what;
  const char* a;
  const char* b;
  bool same;
};

const NamePair kPairs[] = {
    {"ASCII, case differs", "Dock", "dOCK", true},
    {"ASCII, one letter differs", "Dock", "Dick", false},
    {"ASCII, one name longer", "Dock", "Dock 2", false},
    {"Latin-1 A diaeresis", "\u00c4dock", "\u00e4DOCK", true},
    {"Latin-1 A ring", "\u00c5dock", "\u00e5DOCK", true},
    {"Latin-1 throughout", "\u00dcnterf\u00fchrung \u00d8st", "\u00fcNTERF\u00dcHRUNG \u00f8ST", true},
    {"Latin-1 y diaeresis and its capital in Latin Extended-A", "\u00ff", "\u0178", true},
    {"an accent is not ignored", "\u00c4dock", "Adock", false},
    {"Latin Extended-A", "\u0141\u00f3d\u017a", "\u0142\u00d3D\u0179", true},
    {"Greek", "\u03b1\u03c0\u03bf\u03b8\u03b7\u03ba\u03b7", "\u0391\u03a0\u039f\u0398\u0397\u039a\u0397", true},
    {"Greek, another letter", "\u03b1\u03c0\u03bf", "\u03b1\u03c0\u03c9", false},
    {"Cyrillic", "\u0441\u043a\u043b\u0430\u0434 \u0451", "\u0421\u041a\u041b\u0410\u0414 \u0401", true},
    {"Cyrillic beside a Latin look-alike", "\u0421klad", "Cklad", false},
    {"sharp s is itself", "Stra\u00dfe", "STRA\u00dfE", true},
    {"sharp s is not SS", "Stra\u00dfe", "STRASSE", false},
    {"sharp s is not its capital", "\u00df", "\u1e9e", false},
    {"a script without case", "\u5009\u5eab", "\u5009\u5eab", true},
    {"a script without case, another name", "\u5009\u5eab", "\u5009", false},
    {"case differs in three scripts at once", "\u00c4rger-\u0421\u043a\u043b\u0430\u0434-\u0394",
     "\u00e4RGER-\u0441\u041a\u041b\u0410\u0414-\u03b4", true},
};

TEST(GroupNameCompare, NamesAreOneGroupExactlyWhenTheyAreOneRegistryKey) {
  for (const NamePair& p : kPairs) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(SameGroupName(p.a, p.b), p.same) << p.a << " / " << p.b;
    EXPECT_EQ(SameGroupName(p.b, p.a), p.same) << p.b << " / " << p.a;
    EXPECT_TRUE(SameGroupName(p.a, p.a));
  }
}

using storetest::Dump;

class GroupNameStore : public storetest::LoggedStoreTest {
 protected:
  // The groups as the registry holds them: "name:terminals " each.
  static std::string Stored() {
    std::string out;
    for (const auto& g : LoadGroups()) out += g->name + ":" + std::to_string(g->terminals.size()) + " ";
    return out;
  }
  std::string Listed() {
    return list_.Read([](const auto& groups) {
      std::string out;
      for (const auto& g : groups) out += g->name + ":" + std::to_string(g->terminals.size()) + " ";
      return out;
    });
  }
  // `dock` with three terminals, Yard with one, in the registry and the list.
  void Store(const std::string& dock) {
    auto add = [](CGroup& g, uint8_t n) {
      auto t = std::make_shared<CTerminal>();
      t->mac = {0x02, 0x00, 0x5e, 0x00, 0x00, n};
      t->address = *ParseDotted("10.0.0." + std::to_string(n));
      g.Adopt(t);
    };
    CGroup d(dock);
    d.IsActive = true;
    for (uint8_t n : {5, 6, 8}) add(d, n);
    ASSERT_TRUE(d.Save());
    CGroup yard("Yard");
    add(yard, 7);
    ASSERT_TRUE(yard.Save());
    ASSERT_TRUE(list_.Load());
  }
  static GroupRecord Record(std::string_view name) {
    GroupRecord rec{};
    CGroup probe;
    probe.IsActive = true;
    probe.configFile = "dock.cf";
    probe.ToRecord(rec);
    std::memset(rec.data(), 0, 52);
    std::memcpy(rec.data(), name.data(), std::min<size_t>(name.size(), 51));
    return rec;
  }

  CGroupList list_;
};

// The table against the registry itself: a key made under one name is
// found under the other exactly when the comparison says they are one.
TEST_F(GroupNameStore, TheComparisonAgreesWithTheRegistrysKeys) {
  for (const NamePair& p : kPairs) {
    SCOPED_TRACE(p.what);
    const std::string base = std::string(kGroupsKey) + "\\";
    ASSERT_TRUE(reg::create_key(H, base + p.a));
    EXPECT_EQ(reg::key_exists(H, base + p.b), p.same) << p.a << " / " << p.b;
    ASSERT_TRUE(reg::delete_key(H, base + p.a));
  }
}

TEST_F(GroupNameStore, NamesThatAreNotUtf8AreRefusedByTheOneCheck) {
  const struct {
    const char* what;
    std::string name;
  } bad[] = {
      {"ff fe 41", "\xff\xfe" "A"},
      {"a stray continuation byte", "Dock\x80"},
      {"a character cut short", "Dock\xc3"},
      {"an overlong form", "\xc0\xaf" "Dock"},
      {"a surrogate", "\xed\xa0\x80" "Dock"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
      {"a Latin-1 byte on its own", "\xc4" "dock"},
  };
  for (const auto& b : bad) EXPECT_STREQ(GroupNameProblem(b.name), "is not valid UTF-8") << b.what;
  for (const char* good : {"\u00c4dock", "\u0441\u043a\u043b\u0430\u0434", "\u5009\u5eab", "\U0001F4E6 Dock",
                           "\ufffd\ufffdA"})
    EXPECT_EQ(GroupNameProblem(good), nullptr) << good;
}

// Names put together from whole characters and stray bytes: the check
// refuses one as not UTF-8 exactly when the registry, given it as a key
// name, lists the key under another name.
TEST_F(GroupNameStore, ANameIsRefusedAsNotUtf8ExactlyWhenTheRegistryWouldNotKeepIt) {
  const char* const pieces[] = {"a", "Z", " ", "\u00e4", "\u00c5", "\u0416", "\u5009", "\U0001F4E6", "\xc3",
                                "\x84", "\xe5\x80", "\xf0\x9f\x93", "\xff", "\xfe", "\xc0\xaf", "\xed\xa0\x80",
                                "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80"};
  std::mt19937 rng(20261216);
  const std::string base = std::string(kGroupsKey) + "\\";
  int refused = 0, taken = 0;
  for (int i = 0; i < 200; ++i) {
    std::string name;
    for (int n = 1 + int(rng() % 5); n > 0; --n) name += pieces[rng() % std::size(pieces)];
    std::string shown;
    for (unsigned char c : name) shown += (shown.empty() ? "" : " ") + std::to_string(c);
    SCOPED_TRACE(shown);
    ASSERT_TRUE(reg::create_key(H, base + name));
    auto keys = reg::subkeys(H, kGroupsKey);
    ASSERT_EQ(keys.size(), 1u);
    const bool kept = keys[0] == name;
    EXPECT_EQ(GroupNameProblem(name) == nullptr, kept);
    (kept ? taken : refused)++;
    ASSERT_TRUE(reg::delete_key(H, base + keys[0]));
  }
  // Both kinds came up.
  EXPECT_GT(refused, 20);
  EXPECT_GT(taken, 20);
}

TEST_F(GroupNameStore, RenameOntoAnotherGroupsNameInAnotherScriptIsRefused) {
  Store("Dock");
  ASSERT_TRUE(list_.RenameGroup("Dock", "\u00c4dock"));
  ASSERT_EQ(Stored(), "Yard:1 \u00c4dock:3 ");
  const std::string before = Dump();
  EXPECT_FALSE(list_.RenameGroup("Yard", "\u00e4DOCK"));
  EXPECT_FALSE(list_.RenameGroup("yARD", "\u00c4DOCK"));
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(Listed(), "\u00c4dock:3 Yard:1 ");
  EXPECT_EQ(Stored(), "Yard:1 \u00c4dock:3 ");
  // Found under any case of its name, the group itself may change its case.
  EXPECT_TRUE(list_.RenameGroup("\u00e4DOCK", "\u00c4DOCK"));
  EXPECT_EQ(Stored(), "Yard:1 \u00c4DOCK:3 ");
  EXPECT_TRUE(list_.MoveTerminal(*ParseDotted("10.0.0.7"), "\u00e4dock"));
  EXPECT_EQ(Stored(), "Yard:0 \u00c4DOCK:4 ");
}

TEST_F(GroupNameStore, AnUpdateUnderAnotherSpellingIsTheSameGroupWithItsTerminals) {
  Store("\u00c5dock");
  GroupRecord rec = Record("\u00e5DOCK");
  CGroup* g = list_.UpdateGroup(rec);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->name, "\u00e5DOCK");
  EXPECT_EQ(Listed(), "Yard:1 \u00e5DOCK:3 ");
  // One key, the new spelling, the record's values and the three terminals.
  EXPECT_EQ(Stored(), "Yard:1 \u00e5DOCK:3 ");
  EXPECT_EQ(reg::get_string(H, std::string(kGroupsKey) + "\\\u00c5DOCK", "Config File").value_or(""), "dock.cf");
  auto names = reg::subkeys(H, kGroupsKey);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"Yard", "\u00e5DOCK"}));
  // Deleted under a third spelling: gone with its terminals.
  EXPECT_TRUE(list_.DeleteGroup("\u00c5Dock"));
  EXPECT_EQ(Stored(), "Yard:1 ");
}

TEST_F(GroupNameStore, EveryOperationRefusesANameThatIsNotUtf8) {
  // A group whose name is what the malformed bytes would read back as.
  Store("\ufffd\ufffdA");
  const std::string bad = "\xff\xfe" "A";
  const std::string before = Dump();
  EXPECT_EQ(list_.UpdateGroup(Record(bad)), nullptr);
  EXPECT_FALSE(list_.RenameGroup("Yard", bad));
  EXPECT_FALSE(list_.RenameGroup(bad, "Harbour"));
  EXPECT_FALSE(list_.MoveTerminal(*ParseDotted("10.0.0.7"), bad));
  EXPECT_FALSE(list_.DeleteGroup(bad));
  CGroup direct(bad);
  EXPECT_FALSE(direct.Save());
  EXPECT_FALSE(direct.DeleteFromRegistry());
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(Listed(), "Yard:1 \ufffd\ufffdA:3 ");
  // The log shows the name as the registry would have read it back.
  EXPECT_NE(Log().find("Refusing update of group [\ufffd\ufffdA]: the name is not valid UTF-8"), std::string::npos)
      << Log();
}

}  // namespace
