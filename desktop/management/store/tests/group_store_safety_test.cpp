// What the store refuses and what it never loses: group names that cannot
// be key names refused by every operation that takes one, with the
// registry unchanged; keys no record could name skipped and logged by the
// loader; a store that cannot be read reported by LoadGroups; and a group's
// save (with a rename) killed at random points leaving the old record or
// the new one whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "group_store.h"
#include "platform/registry.h"
#include "store_fixture.h"
#include "zeltest/tool_run.h"

namespace {

using namespace sancor;
namespace reg = plat::reg;
namespace fs = std::filesystem;

using storetest::Dump;

class StoreSafety : public storetest::LoggedStoreTest {
 protected:
  // Dock with two terminals, Yard with one, in the registry and the list.
  void Store() {
    auto add = [](CGroup& g, uint8_t n) {
      auto t = std::make_shared<CTerminal>();
      t->mac = {0x02, 0x00, 0x5e, 0x00, 0x00, n};
      t->address = *ParseDotted("10.0.0." + std::to_string(n));
      t->name = "t" + std::to_string(n);
      g.Adopt(t);
    };
    CGroup dock("Dock");
    dock.IsActive = true;
    add(dock, 5);
    add(dock, 6);
    ASSERT_TRUE(dock.Save());
    CGroup yard("Yard");
    add(yard, 7);
    ASSERT_TRUE(yard.Save());
    list_.Load();
  }

  CGroupList list_;
};

struct BadName {
  const char* what;
  std::string name;
};
const BadName kBadNames[] = {
    {"empty", ""},
    {"backslash", "Dock\\Terminals"},
    {"terminal path", "Yard\\Terminals\\02:00:5e:00:00:99"},
    {"line break", "Dock\nBreak"},
    {"carriage return", "Dock\rBreak"},
    {"tab", "Dock\tTab"},
    {"escape", "Dock\x1b[0m"},
    {"delete", "Dock\x7f"},
    {"52 characters", std::string(52, 'L')},
};

TEST_F(StoreSafety, GroupNameProblemNamesEachFault) {
  EXPECT_STREQ(GroupNameProblem(""), "is empty");
  EXPECT_STREQ(GroupNameProblem("a\\b"), "holds a backslash");
  EXPECT_STREQ(GroupNameProblem("a\nb"), "holds a control character");
  EXPECT_STREQ(GroupNameProblem(std::string(52, 'x')), "is longer than 51 characters");
  for (const char* good : {"Dock", "New Group1", "Yard [east] #2", "Ünterführung", "a/b", "x"})
    EXPECT_EQ(GroupNameProblem(good), nullptr) << good;
  EXPECT_EQ(GroupNameProblem(std::string(51, 'x')), nullptr);
}

TEST_F(StoreSafety, EveryOperationRefusesABadNameAndChangesNothing) {
  Store();
  const std::string before = Dump();
  ASSERT_NE(before.find("02:00:5e:00:00:06"), std::string::npos) << before;
  for (const BadName& b : kBadNames) {
    SCOPED_TRACE(b.what);
    GroupRecord rec{};
    CGroup probe;
    probe.IsActive = true;
    probe.ToRecord(rec);
    std::memcpy(rec.data(), b.name.data(), std::min<size_t>(b.name.size(), 52));
    EXPECT_EQ(list_.UpdateGroup(rec), nullptr);
    EXPECT_FALSE(list_.RenameGroup("Dock", b.name));
    EXPECT_FALSE(list_.MoveTerminal(*ParseDotted("10.0.0.6"), b.name));
    EXPECT_FALSE(list_.DeleteGroup(b.name));
    CGroup direct(b.name);
    EXPECT_FALSE(direct.Save());
    EXPECT_FALSE(direct.DeleteFromRegistry());
    // (An empty old name is no rename: a plain save.)
    CGroup renamed("Harbour");
    if (!b.name.empty()) {
      EXPECT_FALSE(renamed.Save(b.name));
    }
    EXPECT_EQ(Dump(), before);
    // The list is as it was: Dock and Yard with their terminals.
    std::string shape = list_.Read([](const auto& groups) {
      std::string out;
      for (const auto& g : groups) out += g->name + ":" + std::to_string(g->terminals.size()) + " ";
      return out;
    });
    EXPECT_EQ(shape, "Dock:2 Yard:1 ");
  }
  EXPECT_NE(Log().find("Refusing update of group []: the name is empty"), std::string::npos) << Log();
  EXPECT_NE(Log().find("the name holds a backslash"), std::string::npos) << Log();
  EXPECT_NE(Log().find("the name holds a control character"), std::string::npos) << Log();
  // A good name still goes through every one of them.
  EXPECT_TRUE(list_.RenameGroup("Dock", "Dock 2"));
  EXPECT_TRUE(list_.MoveTerminal(*ParseDotted("10.0.0.6"), "Yard"));
  EXPECT_NE(Dump().find("Groups\\Yard\\Terminals\\02:00:5e:00:00:06]"), std::string::npos) << Dump();
}

TEST_F(StoreSafety, TheLoaderSkipsAndLogsKeysNoRecordCouldName) {
  Store();
  const auto H = plat::HKEY_LOCAL_MACHINE;
  ASSERT_TRUE(reg::set_dword(H, std::string(kGroupsKey) + "\\Bad\x01Name", "IsActive", 1));
  ASSERT_TRUE(reg::set_dword(H, std::string(kGroupsKey) + "\\" + std::string(60, 'W'), "IsActive", 1));
  bool ok = false;
  auto groups = LoadGroups(&ok);
  EXPECT_TRUE(ok);
  std::vector<std::string> names;
  for (auto& g : groups) names.push_back(g->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Dock", "Yard"}));
  EXPECT_NE(Log().find("Refusing load of group [Bad?Name]: the name holds a control character"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("is longer than 51 characters"), std::string::npos) << Log();
  // Skipped, not deleted.
  EXPECT_TRUE(reg::key_exists(H, std::string(kGroupsKey) + "\\Bad\x01Name"));
}

TEST_F(StoreSafety, AStoreThatCannotBeReadIsReported) {
  Store();
  bool ok = false;
  EXPECT_EQ(LoadGroups(&ok).size(), 2u);
  EXPECT_TRUE(ok);
  // Another machine whose registry file is no database.
  fs::path broken = zeltest::make_temp_dir("broken");
  zeltest::write_text(broken / ".machine" / "registry.db", std::string(8192, 'x'));
  plat::set_machine_root(broken);
  ok = true;
  auto groups = LoadGroups(&ok);
  plat::set_machine_root(root_);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(groups.empty());
  EXPECT_NE(Log().find("Error loading group data ["), std::string::npos) << Log();
  // A store without groups is no failure.
  fs::path empty = zeltest::make_temp_dir("empty");
  plat::set_machine_root(empty);
  ok = false;
  EXPECT_TRUE(LoadGroups(&ok).empty());
  plat::set_machine_root(root_);
  EXPECT_TRUE(ok);
  std::error_code ec;
  fs::remove_all(broken, ec);
  fs::remove_all(empty, ec);
}

// One of the two versions group_save_loop writes, whole, and nothing else.
void ExpectOneWholeVersion(int round) {
  SCOPED_TRACE("round " + std::to_string(round));
  bool ok = false;
  auto groups = LoadGroups(&ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(groups.size(), 1u) << Dump();
  const CGroup& g = *groups.front();
  bool a = g.name == "Dock";
  ASSERT_TRUE(a || g.name == "Quay") << g.name;
  EXPECT_EQ(g.configFile, a ? "a.cf" : "b.cf");
  EXPECT_EQ(g.autoMfg, a ? "A" : "B");
  EXPECT_EQ(g.IsActive, a);
  EXPECT_EQ(g.scheduleHour, a ? 3 : 9);
  int first = a ? 1 : 4, count = a ? 3 : 5;
  ASSERT_EQ(g.terminals.size(), size_t(count)) << Dump();
  int i = first;
  for (const auto& t : g.terminals) {
    EXPECT_EQ(t->mac[5], i);
    EXPECT_EQ(t->name, (a ? "a" : "b") + std::to_string(i));
    EXPECT_EQ(t->address, 0x0a000000u + uint32_t(i));
    ++i;
  }
}

TEST_F(StoreSafety, AGroupSaveKilledAnywhereLeavesTheOldOrTheNewRecord) {
  fs::path loop = fs::path(std::getenv("GROUP_SAVE_LOOP") ? std::getenv("GROUP_SAVE_LOOP") : "group_save_loop");
  ::setenv("ZELCE_ROOT", root_.c_str(), 1);
  // The first version, so that every save is a rename of the other.
  {
    CGroup g("Quay");
    ASSERT_TRUE(g.Save());
  }
  std::mt19937 rng(std::random_device{}());
  int saw_a = 0, saw_b = 0;
  for (int round = 0; round < 20; ++round) {
    zeltest::ToolRun run(loop.string(), {}, true);
    ASSERT_GT(run.pid(), 0);
    // At least one save went through; then the kill comes at a random point
    // of the saves that follow.
    auto first = run.line();
    ASSERT_TRUE(first && first->rfind("saved ", 0) == 0) << (first ? *first : "no line");
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
    ::kill(run.pid(), SIGKILL);
    run.wait();
    ExpectOneWholeVersion(round);
    if (HasFatalFailure()) return;
    (LoadGroups().front()->name == "Dock" ? saw_a : saw_b)++;
  }
  ::unsetenv("ZELCE_ROOT");
  // Both versions were seen whole at some kill (the kills do land at
  // different points), reported for a person reading the log.
  std::printf("killed 20 times: %d times at Dock, %d times at Quay\n", saw_a, saw_b);
}

}  // namespace

// Sessions save their terminals at once (written together, one transaction
// each time the store is free) while the management deletes one of them: every
// listed terminal's values land, and the deleted terminal's key is gone at the
// end whichever came first; a save after the deletion writes nothing.
TEST_F(StoreSafety, ConcurrentTerminalSavesAllLandAndADeletedTerminalStaysDeleted) {
  Store();
  std::vector<std::shared_ptr<CTerminal>> terms = list_.Change([](auto& groups) {
    std::vector<std::shared_ptr<CTerminal>> out;
    CGroup* dock = CGroupList::Find(groups, "Dock");
    for (int n = 10; n < 90; ++n) {
      auto t = std::make_shared<CTerminal>();
      t->mac = {0x02, 0x00, 0x5e, 0x00, 0x01, uint8_t(n)};
      t->address = *ParseDotted("10.0.1." + std::to_string(n));
      dock->Adopt(t);
    }
    for (auto& g : groups)
      for (auto& t : g->terminals) out.push_back(t);
    return out;
  });
  std::shared_ptr<CTerminal> doomed;
  for (auto& t : terms)
    if (t->address == *ParseDotted("10.0.0.6")) doomed = t;
  ASSERT_TRUE(doomed);
  list_.Change([&](auto&) {
    for (auto& t : terms) t->name = "saved " + MacText(t->mac);
    return 0;
  });
  std::vector<std::thread> sessions;
  std::atomic<int> saved{0};
  for (auto& t : terms)
    sessions.emplace_back([&, t] { saved += list_.SaveTerminal(*t) ? 1 : 0; });
  std::thread management([&] { EXPECT_TRUE(list_.DeleteTerminal(*ParseDotted("10.0.0.6"))); });
  for (auto& s : sessions) s.join();
  management.join();
  EXPECT_GE(saved.load(), int(terms.size()) - 1);

  const std::string dump = Dump();
  EXPECT_EQ(dump.find(MacText(doomed->mac)), std::string::npos) << "the deleted terminal came back";
  for (auto& t : terms) {
    if (t == doomed) continue;
    EXPECT_NE(dump.find("Name=saved " + MacText(t->mac)), std::string::npos) << MacText(t->mac);
  }
  EXPECT_FALSE(list_.SaveTerminal(*doomed));
  EXPECT_EQ(Dump(), dump);
  EXPECT_EQ(Log().find("Error saving terminal data"), std::string::npos) << Log();
}
