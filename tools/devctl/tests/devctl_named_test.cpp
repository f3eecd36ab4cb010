// devctl's named-object commands against this test process and against each
// other: events released across processes, and holders killed with SIGKILL.
#include <zeltest/patience.h>
#include <zeltest/tool_run.h>
#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "platform/named.h"

using namespace plat;
using zeltest::ToolRun;

namespace {

// The tests start devctl as child processes on the fixture's machine folder and check their
// printed lines and exit codes, while the test process holds or opens the same named objects
// itself. The printed lines also keep the processes in step: a test reads "created" or "held" from
// a child before it acts on the object, so that the child has surely got that far.
class DevctlNamedTest : public zeltest::MachineTest {
 protected:
  std::string devctl() const { return std::getenv("DEVCTL"); }
  std::vector<std::string> args(std::initializer_list<std::string> a) const {
    std::vector<std::string> v = {"--machine", root_.string()};
    v.insert(v.end(), a);
    return v;
  }
  // Runs one command to its end. A missing exit code becomes -1, which matches none of the
  // expected codes 0, 1 and 2, and a missing line becomes "".
  int run(std::initializer_list<std::string> a, std::string* first_line = nullptr) {
    ToolRun t(devctl(), args(a));
    if (first_line) *first_line = t.line().value_or("");
    return t.wait().value_or(-1);
  }
};

TEST_F(DevctlNamedTest, WaiterInOneProcessReleasedBySetInAnother) {
  ToolRun b(devctl(), args({"event", "wait", "DovaClientRestart", "20000"}));
  // Without this read, the next commands could run before the event exists and exit with 1.
  ASSERT_EQ(b.line(), "created");
  EXPECT_EQ(run({"event", "state", "DovaClientRestart"}), 0);
  EXPECT_EQ(run({"event", "set", "DovaClientRestart"}), 0);
  EXPECT_EQ(b.line(), "signaled");
  EXPECT_EQ(b.wait(), 0);
  // With the waiter gone the event is gone too.
  std::string state;
  EXPECT_EQ(run({"event", "state", "DovaClientRestart"}, &state), 1);
  EXPECT_EQ(state, "absent");
  // Setting an absent event fails; it doesn't create one.
  EXPECT_EQ(run({"event", "set", "DovaClientRestart"}), 1);
}

TEST_F(DevctlNamedTest, ChangesAnEventThisProcessHolds) {
  // Holding e keeps the event alive between the short-lived commands below.
  NamedEvent e = NamedEvent::create("DovaClientPressAnyKey", true, false);
  std::string s;
  EXPECT_EQ(run({"event", "state", "DovaClientPressAnyKey"}, &s), 0);
  EXPECT_EQ(s, "reset");
  EXPECT_EQ(run({"event", "set", "DovaClientPressAnyKey"}), 0);
  EXPECT_TRUE(e.is_set());
  EXPECT_EQ(run({"event", "state", "DovaClientPressAnyKey"}, &s), 0);
  EXPECT_EQ(s, "set");
  EXPECT_EQ(run({"event", "reset", "DovaClientPressAnyKey"}), 0);
  EXPECT_FALSE(e.is_set());
  // A waiter in another process that finds the event existing.
  ToolRun w(devctl(), args({"event", "wait", "DovaClientPressAnyKey", "50"}));
  EXPECT_EQ(w.line(), "already existed");
  // The event was reset above, so the wait runs out: exit code 1, against 2 for the usage errors
  // below.
  EXPECT_EQ(w.line(), "timeout");
  EXPECT_EQ(w.wait(), 1);
  EXPECT_EQ(run({"event", "bogus", "X"}), 2);
  EXPECT_EQ(run({"event", "wait", "X", "soon"}), 2);
}

TEST_F(DevctlNamedTest, KilledOnlyHolderLeavesNothingBehind) {
  {
    ToolRun holder(devctl(), args({"event", "wait", "DovaClientScanPause", "30000"}));
    ASSERT_EQ(holder.line(), "created");
    holder.kill_and_await_end();
    HANDLE h = CreateEventA(nullptr, 1, 0, "DovaClientScanPause");
    ASSERT_NE(h, nullptr);
    // CreateEventA returns a valid handle for an existing name too; only the last error tells the
    // two cases apart.
    EXPECT_EQ(GetLastError(), 0u) << "created, not \"already existed\"";
    CloseHandle(h);
  }
  {
    ToolRun holder(devctl(), args({"mutex", "hold", "DovaClientRunning", "30"}));
    ASSERT_EQ(holder.line(), "created");
    ASSERT_EQ(holder.line(), "held");
    holder.kill_and_await_end();
    NamedMutex m = NamedMutex::create("DovaClientRunning");
    EXPECT_FALSE(m.existed());
    EXPECT_EQ(m.wait(0), WAIT_OBJECT_0) << "a fresh mutex, not an abandoned one";
    m.release_mutex();
  }
}

TEST_F(DevctlNamedTest, MutexOfAKilledOwnerIsAbandonedToTheNextWaiter) {
  // Opened without taking ownership, so the child can still get the mutex. This handle keeps the
  // object alive past the kill, which is why the next waiter sees it abandoned, unlike in the test
  // above.
  NamedMutex mine = NamedMutex::create("BrevannStartupMutex");
  ToolRun holder(devctl(), args({"mutex", "hold", "BrevannStartupMutex", "30"}));
  ASSERT_EQ(holder.line(), "already existed");
  ASSERT_EQ(holder.line(), "held");
  EXPECT_EQ(mine.wait(0), WAIT_TIMEOUT);
  holder.kill_and_await_end();
  // WAIT_ABANDONED also grants ownership, so this process owns the mutex until release_mutex
  // below.
  EXPECT_EQ(mine.wait(zeltest::patience_ms()), WAIT_ABANDONED);
  // Another devctl now waits behind this process and gets it when released.
  ToolRun next(devctl(), args({"mutex", "hold", "BrevannStartupMutex", "0"}));
  ASSERT_EQ(next.line(), "already existed");
  EXPECT_EQ(next.line(200), std::nullopt) << "still ours";
  EXPECT_TRUE(mine.release_mutex());
  EXPECT_EQ(next.line(), "held");
  EXPECT_EQ(next.wait(), 0);
}

}  // namespace
