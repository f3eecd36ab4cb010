// Named objects when processes die: a death at each point inside the table
// lock is repaired by the next process that takes the lock (survivors'
// objects keep working, an abandoned mutex stays abandoned), handles of
// killed processes are released, a child of fork does not keep its parent's
// objects alive, and the table fills to its last slot once every holder has
// ended.
//
// Children made to die inside the lock set ZEL_NAMED_DIE_AT to one of the
// table's numbered points, "point" or "point:n" for the n-th passage (see
// named.cpp); they kill themselves there.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "platform/named.h"

using namespace plat;

namespace {

class NamedFaultTest : public zeltest::MachineTest {
 protected:
  // Runs fn in a child of fork (which never returns from it normally) and
  // gives its wait status. With a die point the child kills itself there.
  static int in_child(const char* die_at, const std::function<void()>& fn) {
    pid_t pid = fork();
    if (pid == 0) {
      if (die_at) setenv("ZEL_NAMED_DIE_AT", die_at, 1);
      fn();
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
  }
  static bool killed(int st) { return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL; }
  static uint64_t repairs() { return named_table_stats().value_or(NamedTableStats{}).repairs; }
};

// The keeper's semaphores are its own: the count each was left at shows
// through a fresh open, and a create reports that it exists.
void expect_kept(const std::vector<HANDLE>& kept) {
  for (size_t i = 0; i < kept.size(); ++i) {
    std::string name = "Keep." + std::to_string(i);
    HANDLE again = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, 0, name.c_str());
    ASSERT_NE(again, nullptr) << name;
    LONG prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(again, 1, &prev));
    EXPECT_EQ(prev, static_cast<LONG>(i)) << name;
    EXPECT_EQ(WaitForSingleObject(kept[i], 0), WAIT_OBJECT_0) << name;
    CloseHandle(again);
    HANDLE dup = CreateSemaphoreA(nullptr, 0, 10, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << name;
    CloseHandle(dup);
  }
}

TEST_F(NamedFaultTest, DeathAtEachPointInsideTheLockIsRepaired) {
  std::vector<HANDLE> kept;
  for (int i = 0; i < 4; ++i) kept.push_back(CreateSemaphoreA(nullptr, i, 10 + i, ("Keep." + std::to_string(i)).c_str()));
  NamedEvent shared = NamedEvent::create("Shared", true, true);
  NamedMutex owned = NamedMutex::create("Owned");
  ASSERT_TRUE(shared && owned);

  // Each child takes the mutex (opening it passes point 3 once), then does
  // what reaches its point and dies there.
  auto take_mutex = [] {
    HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, 0, "Owned");
    if (!m || WaitForSingleObject(m, 0) != WAIT_OBJECT_0) _exit(3);
  };
  struct Case {
    const char* die;
    const char* what;
    bool owns_mutex;
    std::function<void()> reach;
    const char* gone;  // an object the child was making, which must not exist
  };
  const std::vector<Case> cases = {
      {"1", "new object's fields written, slot not taken", true, [] { CreateEventA(nullptr, 1, 0, "Fresh1"); },
       "Fresh1"},
      {"2", "slot taken, no holder yet", true, [] { CreateEventA(nullptr, 1, 0, "Fresh2"); }, "Fresh2"},
      {"3:2", "holder filled in, count not set", true, [] { CreateEventA(nullptr, 1, 0, "Fresh3"); }, "Fresh3"},
      {"3:2", "holder of an existing object filled in", true, [] { OpenEventA(0, 0, "Shared"); }, nullptr},
      {"4", "last handle dropped, slot not freed", true, [] { CloseHandle(CreateEventA(nullptr, 1, 0, "Fresh4")); },
       "Fresh4"},
      {"6", "a process record taken, its old holders not dropped", false, [] { OpenEventA(0, 0, "Shared"); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t before = repairs();
    int st = in_child(c.die, [&] {
      if (c.owns_mutex) take_mutex();
      c.reach();
      _exit(4);  // the point was not reached
    });
    ASSERT_TRUE(killed(st)) << "status " << st;
    if (c.owns_mutex) {
      EXPECT_EQ(owned.wait(zeltest::patience_ms()), WAIT_ABANDONED) << "the mutex the child owned stays abandoned";
      EXPECT_TRUE(owned.release_mutex());
    }
    expect_kept(kept);
    EXPECT_TRUE(shared.is_set());
    if (c.gone) {
      EXPECT_EQ(OpenEventA(0, 0, c.gone), nullptr);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    auto stats = named_table_stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->orphans, 0);
    EXPECT_GT(stats->repairs, before);
  }

  // A death inside the repair itself: the first child dies inside the lock
  // holding a handle; the second, repairing after it, dies while dropping
  // that handle; the next process repairs again.
  uint64_t before = repairs();
  ASSERT_TRUE(killed(in_child("2:2", [] {
    CreateEventA(nullptr, 1, 0, "LeftBehind");
    CreateEventA(nullptr, 1, 0, "Fresh5");
    _exit(4);
  })));
  int st5 = in_child("5", [] {
    CreateEventA(nullptr, 1, 0, "Never");
    _exit(4);
  });
  ASSERT_TRUE(killed(st5)) << st5;
  for (const char* name : {"LeftBehind", "Fresh5", "Never"}) EXPECT_EQ(OpenEventA(0, 0, name), nullptr) << name;
  auto stats = named_table_stats(true);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->repairs, before + 1) << "the repair that died does not count; the one after it does";
  EXPECT_EQ(stats->orphans, 0);
  EXPECT_EQ(stats->objects, 6) << "the four semaphores, the event and the mutex";
  EXPECT_EQ(stats->processes, 1);
  expect_kept(kept);
  for (HANDLE h : kept) CloseHandle(h);
}

// A process holding every slot is killed: its objects end with it, and the
// next process can fill the whole table again.
TEST_F(NamedFaultTest, TableFillsAgainOnceKilledHoldersAreGone) {
  const int slots = named_table_stats()->max_objects;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int made = 0;
    for (int i = 0; i < slots; ++i) made += CreateEventA(nullptr, 1, 0, ("Full." + std::to_string(i)).c_str()) != nullptr;
    char c = made == slots && !CreateEventA(nullptr, 1, 0, "Full.over") ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y') << "the child filled the table";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  EXPECT_EQ(OpenEventA(0, 0, "Full.7"), nullptr) << "an object of the killed process is gone";
  std::vector<HANDLE> mine;
  for (int i = 0; i < slots; ++i) {
    HANDLE h = CreateEventA(nullptr, 1, 0, ("Again." + std::to_string(i)).c_str());
    ASSERT_NE(h, nullptr) << i;
    EXPECT_EQ(GetLastError(), 0u);
    mine.push_back(h);
  }
  EXPECT_EQ(CreateEventA(nullptr, 1, 0, "Again.over"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
  auto stats = named_table_stats();
  EXPECT_EQ(stats->objects, slots);
  EXPECT_EQ(stats->dead_holders, 0);
  for (HANDLE h : mine) CloseHandle(h);
  EXPECT_EQ(named_table_stats()->objects, 0);
}

// A child of fork that never uses named objects must not keep its parent
// looking alive: the parent's objects end when the parent is killed.
TEST_F(NamedFaultTest, ForkedChildDoesNotKeepItsParentsObjects) {
  int info[2];
  ASSERT_EQ(pipe(info), 0);
  pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    HANDLE h = CreateEventA(nullptr, 1, 1, "ParentOnly");
    if (fork() == 0) {
      // Running here means fork's handlers have run in this process.
      pid_t msg[2] = {h ? getpid() : -1, 0};
      (void)!write(info[1], msg, sizeof msg);
      pause();
      _exit(0);
    }
    pause();
    _exit(0);
  }
  pid_t msg[2] = {0, 0};
  ASSERT_EQ(read(info[0], msg, sizeof msg), static_cast<ssize_t>(sizeof msg));
  ASSERT_GT(msg[0], 0);
  {
    NamedEvent e = NamedEvent::open("ParentOnly");
    EXPECT_TRUE(e && e.is_set());
  }
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  NamedEvent again = NamedEvent::create("ParentOnly", true, false);
  EXPECT_FALSE(again.existed()) << "the grandchild still runs, yet the object ended with its creator";
  EXPECT_FALSE(again.is_set());
  kill(msg[0], SIGKILL);
  close(info[0]);
  close(info[1]);
}

}  // namespace
