// The management server's timed and broadcast work: the daily wake-up of
// each group's terminals, the scheduler that plans it, and the check for
// another management server on the segment.
//
//   MinuteOfDay, PlanNextUpdate   pure functions: a group's time of day in
//                                 minutes (12 counts as 0, afternoon adds 12
//                                 hours) and the next wake-up after `now`.
//   WakeGroupTerminals            the 3-byte TermControl (type 3, length 1,
//                                 exit code 55) to UDP port 1802 of each
//                                 terminal of an active group, in list
//                                 order; a failed send ends the round.
//   CSchedulerThread              plans, waits on the supervisor's stop event
//                                 and the named auto-reset event
//                                 "sancorGroupChange", wakes the groups due.
//                                 Time is the desktop machine's clock
//                                 (plat::clock::wall_ms(), in local time),
//                                 so tests place it and run it faster.
//   CheckForOtherServer           a ServerCheck broadcast on the adapter's
//                                 interface and 3 s for a ServerCheckReply
//                                 from another address.
//
// The group list is read under its shared lock (group_store.h).
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "group_store.h"
#include "platform/named.h"
#include "platform/process.h"

namespace sancor {

inline constexpr uint16_t kControlPort = 1802;
inline constexpr uint8_t kWakeExitCode = 55;
inline constexpr const char* kGroupChangeEvent = "sancorGroupChange";
// How long the check listens after its broadcast.
inline constexpr int kCheckWaitMs = 3000;

// Hour 1-12 (12 counts as 0), minute 0-59, AmPm 1 adds 12 hours.
int MinuteOfDay(int hour, int minute, int ampm);
int MinuteOfDay(const CGroup& g);
// The local minute of day of a time in milliseconds since 1970.
int LocalMinuteOfDay(int64_t epoch_ms);

struct Plan {
  int next = 0;          // the minute of day to wake at
  int wait_minutes = 0;  // from now: next - now, plus 1440 when next is not later
};
// The smallest scheduled minute later than `now`, else the smallest of all
// (tomorrow); a time equal to now counts as past. nullopt when there is none.
std::optional<Plan> PlanNextUpdate(const std::vector<int>& scheduled, int now);

// The wake-up datagram.
std::array<uint8_t, 3> WakeDatagram();
// Sends the wake-up to every terminal of an active group; returns how many
// were sent. The caller holds the group list's lock.
int WakeGroupTerminals(const CGroup& group);

// Makes the scheduler plan again at once (a group's schedule changed): sets
// the named event "sancorGroupChange". False when it cannot be opened.
bool NotifyGroupChange();

class CSchedulerThread {
 public:
  // `active`: the server's Active switch as it is now.
  CSchedulerThread(CGroupList& groups, std::function<bool()> active);
  ~CSchedulerThread();
  CSchedulerThread(const CSchedulerThread&) = delete;
  CSchedulerThread& operator=(const CSchedulerThread&) = delete;

  // Starts the thread; it ends after `stop` is set (the supervisor sets it
  // and then calls Join).
  bool Start(plat::Event& stop);
  void Join();

  // What the rounds did, for tests and the log: rounds planned, wake rounds run.
  int Rounds() const { return rounds_; }
  int WakeRounds() const { return wakes_; }

 private:
  void Run();
  // Waits until the device clock reaches `target_ms` (or without limit when
  // it is nullopt). True when the time came, false for the group-change
  // event or the stop event.
  bool WaitUntil(std::optional<int64_t> target_ms);

  CGroupList& groups_;
  std::function<bool()> active_;
  plat::Event* stop_ = nullptr;
  plat::NamedEvent change_;
  std::thread thread_, watcher_;
  std::atomic<int> rounds_{0}, wakes_{0};
};

// The result of the last check, read by IsAnotherRunning.
struct OtherServerState {
  bool found = false;
  uint32_t address = 0;  // of the last other server any check found (network order)
  std::optional<plat::Process> warning;  // the warning program, while it may run
};

struct CheckOptions {
  uint32_t own_address = 0;        // network order
  std::string interface;           // the adapter's interface the broadcast goes out on
  bool show_warning = false;
  std::filesystem::path show_msg;  // the ShowMsg program
  uint16_t port = 2137;
};

// Runs the check; on a reply from another server stores its address, sets
// `found` and switches `active` off (in memory only). Returns `found`.
bool CheckForOtherServer(OtherServerState& state, const CheckOptions& options, std::atomic<bool>& active);

// The warning text with the other server's address.
std::string OtherServerWarning(uint32_t address);

}  // namespace sancor
