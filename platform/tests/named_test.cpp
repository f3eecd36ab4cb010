// Named and unnamed events, mutexes and semaphores: states, waits, lifetime,
// abandoned mutexes, and processes that die holding handles.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include "machine_fixture.h"
#include "platform/named.h"

using namespace plat;
using namespace std::chrono_literals;

namespace {

class NamedTest : public zeltest::MachineTest {};

// Waits until every thread of `tids` (of this process) sleeps in a futex
// call on one and the same word: waiters on one event have then looked at
// it and sleep on it (a thread still queued on a lock would sleep on
// another word, while the lock's holder runs).
bool all_sleep_on_one_futex(const std::vector<std::atomic<pid_t>>& tids) {
  return zeltest::eventually([&] {
    std::string word;
    for (const auto& t : tids) {
      const pid_t tid = t.load();
      if (tid == 0) return false;
      std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
      long nr = -1;
      std::string addr;
      if (!(f >> nr >> addr) || nr != SYS_futex || (!word.empty() && addr != word)) return false;
      word = addr;
    }
    return true;
  }, zeltest::patience(), std::chrono::milliseconds(1));
}

TEST_F(NamedTest, CreateReportsExistingAndLivesWhileHandlesAreOpen) {
  HANDLE a = CreateEvent(nullptr, 1, 0, u"DovaClientRestart");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE b = CreateEventA(nullptr, 1, 0, "DovaClientRestart");  // same name, narrow spelling
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(SetEvent(b));
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  HANDLE c = OpenEventA(EVENT_ALL_ACCESS, 0, "DovaClientRestart");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(EventIsSet(c), true);

  // Names compare exactly.
  HANDLE other = CreateEventA(nullptr, 1, 0, "dovaclientrestart");
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(other);

  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(EventIsSet(c), true) << "still alive through the last handle";
  CloseHandle(c);
  HANDLE d = CreateEventA(nullptr, 1, 0, "DovaClientRestart");
  EXPECT_EQ(GetLastError(), 0u) << "gone with the last handle";
  EXPECT_EQ(WaitForSingleObject(d, 0), WAIT_TIMEOUT);
  CloseHandle(d);

  EXPECT_EQ(OpenEventA(0, 0, "DovaClientRestart"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CloseHandle(d));
  EXPECT_EQ(WaitForSingleObject(d, 0), WAIT_FAILED);
}

TEST_F(NamedTest, OneNameSpaceForAllKinds) {
  NamedEvent e = NamedEvent::create("sancorGroupChange", false, false);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e.existed());
  EXPECT_EQ(CreateMutexA(nullptr, 0, "sancorGroupChange"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenSemaphoreA(0, 0, "sancorGroupChange"), nullptr);
  EXPECT_EQ(CreateEventA(nullptr, 0, 0, std::string(NAMED_OBJECT_MAX_NAME + 1, 'n').c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(NamedTest, ObjectsBelongToTheirMachine) {
  NamedEvent e = NamedEvent::create("Shared", true, true);
  auto other = zeltest::make_temp_dir("machine2");
  set_machine_root(other);
  NamedEvent f = NamedEvent::create("Shared", true, false);
  EXPECT_FALSE(f.existed());
  EXPECT_FALSE(f.is_set());
  set_machine_root(root_);
  NamedEvent g = NamedEvent::create("Shared", true, false);
  EXPECT_TRUE(g.existed());
  EXPECT_TRUE(g.is_set());
  f.reset();
  std::filesystem::remove_all(other);
}

// Manual and auto reset, named and unnamed, through the same calls.
TEST_F(NamedTest, EventResetRules) {
  for (const char* name : {"Ev", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name ? name : "unnamed");
    Handle manual(CreateEventA(nullptr, 1, 1, name ? "EvManual" : nullptr));
    Handle automatic(CreateEventA(nullptr, 0, 1, name ? "EvAuto" : nullptr));
    EXPECT_EQ(manual.wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(manual.wait(0), WAIT_OBJECT_0) << "manual reset stays set";
    EXPECT_EQ(automatic.wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(automatic.wait(0), WAIT_TIMEOUT) << "auto reset clears on a wait";
    ResetEvent(manual.get());
    EXPECT_EQ(manual.wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(EventIsSet(manual.get()), false);

    // One SetEvent of an auto-reset event releases one of two waiters.
    std::atomic<int> released{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; ++i)
      ts.emplace_back([&] {
        if (automatic.wait(zeltest::patience_ms()) == WAIT_OBJECT_0) ++released;
      });
    std::this_thread::sleep_for(100ms);
    SetEvent(automatic.get());
    EXPECT_TRUE(zeltest::eventually([&] { return released.load() >= 1; })) << "no waiter was released";
    std::this_thread::sleep_for(200ms);  // a second release, if there were one, shows here
    EXPECT_EQ(released.load(), 1);
    SetEvent(automatic.get());
    for (auto& t : ts) t.join();
    EXPECT_EQ(released.load(), 2);

    // PulseEvent on a manual-reset event releases every waiter and leaves it reset.
    released = 0;
    ts.clear();
    std::vector<std::atomic<pid_t>> tids(3);
    for (int i = 0; i < 3; ++i)
      ts.emplace_back([&, i] {
        tids[size_t(i)] = static_cast<pid_t>(::syscall(SYS_gettid));
        if (manual.wait(zeltest::patience_ms()) == WAIT_OBJECT_0) ++released;
      });
    // A pulse releases those that wait at that moment: all three first.
    EXPECT_TRUE(all_sleep_on_one_futex(tids)) << "the waiters did not come to wait";
    PulseEvent(manual.get());
    for (auto& t : ts) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(manual.wait(0), WAIT_TIMEOUT);
    // With no waiter, a pulse leaves nothing behind.
    PulseEvent(automatic.get());
    EXPECT_EQ(automatic.wait(0), WAIT_TIMEOUT);
  }
}

TEST_F(NamedTest, WaitTimesOutInRealTime) {
  NamedEvent e = NamedEvent::create("Slow", true, false);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(e.wait(120), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 115ms);
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    e.set();
  });
  EXPECT_EQ(e.wait(INFINITE), WAIT_OBJECT_0);
  setter.join();
}

TEST_F(NamedTest, MutexOwnershipAndAbandonment) {
  NamedMutex m = NamedMutex::create("CorvalaTxtMutex", true);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m.existed());
  EXPECT_EQ(m.wait(0), WAIT_OBJECT_0) << "recursive for its owner";
  EXPECT_TRUE(m.release_mutex());
  NamedMutex m2 = NamedMutex::create("CorvalaTxtMutex", true);  // initial owner ignored: it existed
  EXPECT_TRUE(m2.existed());
  std::thread([&] {
    EXPECT_EQ(m2.wait(50), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(m2.get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  }).join();
  EXPECT_TRUE(m.release_mutex());
  EXPECT_FALSE(m.release_mutex());

  // A thread that ends owning the mutex abandons it; the next waiter gets it.
  std::thread([&] { EXPECT_EQ(m2.wait(zeltest::patience_ms()), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(m.wait(zeltest::patience_ms()), WAIT_ABANDONED);
  EXPECT_TRUE(m.release_mutex());
  EXPECT_EQ(m.wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(m.release_mutex());

  // Unnamed.
  Handle u(CreateMutex(nullptr, 1, static_cast<const char16_t*>(nullptr)));
  std::thread([&] { EXPECT_EQ(u.wait(30), WAIT_TIMEOUT); }).join();
  EXPECT_TRUE(ReleaseMutex(u.get()));
  std::thread([&] {
    EXPECT_EQ(u.wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(u.get()));
  }).join();
  Mutex plain;
  {
    std::lock_guard g(plain);
    std::thread([&] { EXPECT_FALSE(plain.lock(20)); }).join();
  }
  EXPECT_TRUE(plain.lock(0));
  plain.unlock();
}

TEST_F(NamedTest, SemaphoreCounts) {
  for (bool named : {true, false}) {
    Handle s(CreateSemaphoreA(nullptr, 1, 2, named ? "Sem" : nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(s.wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(s.wait(0), WAIT_TIMEOUT);
    LONG prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(s.get(), 2, &prev));
    EXPECT_EQ(prev, 0);
    EXPECT_FALSE(ReleaseSemaphore(s.get(), 1, &prev));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(s.wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(s.wait(0), WAIT_OBJECT_0);
    std::thread t([&] {
      std::this_thread::sleep_for(30ms);
      ReleaseSemaphore(s.get(), 1, nullptr);
    });
    EXPECT_EQ(s.wait(zeltest::patience_ms()), WAIT_OBJECT_0);
    t.join();
  }
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, "Bad"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A child process takes objects and is killed: the mutex is abandoned to the
// parent's waiter, and an event whose only holder it was is created anew.
TEST_F(NamedTest, KilledHolderReleasesItsObjects) {
  NamedMutex m = NamedMutex::create("AdapterMutex");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HANDLE hm = OpenMutexA(MUTEX_ALL_ACCESS, 0, "AdapterMutex");
    bool ok = hm && WaitForSingleObject(hm, 0) == WAIT_OBJECT_0;
    HANDLE he = CreateEventA(nullptr, 1, 1, "OnlyChild");
    ok = ok && he && GetLastError() == 0;
    char c = ok ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(m.wait(0), WAIT_TIMEOUT) << "the child owns it";
  {
    NamedEvent e = NamedEvent::open("OnlyChild");
    EXPECT_TRUE(e);
  }
  kill(pid, SIGKILL);
  // Wait for the end without reaping: a zombie holds nothing.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(m.wait(zeltest::patience_ms()), WAIT_ABANDONED);
  EXPECT_TRUE(m.release_mutex());
  NamedEvent again = NamedEvent::create("OnlyChild", true, false);
  EXPECT_FALSE(again.existed());
  EXPECT_FALSE(again.is_set());
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(UnnamedEvent, PlainObject) {
  Event e(false, false);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    e.set();
  });
  EXPECT_TRUE(e.wait(zeltest::patience_ms()));
  EXPECT_FALSE(e.is_set());
  t.join();
  EXPECT_FALSE(e.wait(10));
}

}  // namespace
