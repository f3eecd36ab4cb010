// Events, mutexes and semaphores, named (shared by the processes of one
// machine) and unnamed (inside one process).
//
// Named objects live in a table in shared memory, one per machine
// ("<machine>/.machine/named-objects", mapped by every process that uses a
// named object). Lifetime is the original's: an object exists while any
// process holds a handle to it and vanishes with the last handle. Each
// process's handles per object are kept in the table under a record of the
// process, which stays marked alive (by a file lock the kernel drops) while
// the process lives; when a process dies without closing its handles, its
// objects end with it, so an object whose only holder was killed is
// "created" anew by the next CreateEvent. A process killed at any moment,
// even while it changes the table, leaves it usable: the next process
// repairs it, and everyone else's objects keep working. On a full disk the
// create calls fail with ERROR_DISK_FULL. One name space covers all three
// kinds; names compare exactly (case counts), as the original's object
// names did. The table holds 512 objects.
//
// - Events: manual reset (stays set until ResetEvent) or auto reset (a
//   successful wait resets it; one waiter is released per SetEvent).
//   PulseEvent sets the event, releases the waiters it can (all of them for a
//   manual-reset event, one for an auto-reset event) and resets it.
// - Mutexes: owned by a thread, recursive, released with ReleaseMutex by the
//   owning thread. When the owner thread or process ends without releasing,
//   the next wait takes the mutex and returns WAIT_ABANDONED.
// - Semaphores: a count between 0 and a maximum; a wait takes one.
//
// Waits block in the kernel (futexes and robust mutexes in the shared table),
// never in sleep loops; a zero timeout is a cheap poll (one uncontended lock).
// Timeouts are milliseconds of real time, not scaled by the device clock's
// test speed (plat::clock::scale()).
//
// CreateEvent/CreateMutex/CreateSemaphore return a handle to the existing
// object when the name is taken by the same kind and set GetLastError() to
// ERROR_ALREADY_EXISTS; to 0 when they created it. A name held by another
// kind gives a null handle and ERROR_INVALID_HANDLE. A null name makes an
// unnamed object of this process.
//
// The RAII classes at the end (plat::Event, plat::Mutex, plat::NamedEvent,
// plat::NamedMutex, plat::NamedSemaphore) wrap the same objects.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/export.h"
#include "platform/wintypes.h"

namespace plat {

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Access rights for the Open calls: accepted and ignored.
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;

// Longest name in characters.
inline constexpr size_t NAMED_OBJECT_MAX_NAME = 260;

// Wide names (the device's) and, with an A on the call's name, UTF-8 names.
PLAT_API HANDLE CreateEvent(void* lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                            const char16_t* lpName);
PLAT_API HANDLE CreateEventA(void* lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                             const char* lpName);
PLAT_API HANDLE OpenEvent(DWORD dwDesiredAccess, BOOL bInheritHandle, const char16_t* lpName);
PLAT_API HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, const char* lpName);
PLAT_API BOOL SetEvent(HANDLE hEvent);
PLAT_API BOOL ResetEvent(HANDLE hEvent);
PLAT_API BOOL PulseEvent(HANDLE hEvent);

PLAT_API HANDLE CreateMutex(void* lpMutexAttributes, BOOL bInitialOwner, const char16_t* lpName);
PLAT_API HANDLE CreateMutexA(void* lpMutexAttributes, BOOL bInitialOwner, const char* lpName);
PLAT_API HANDLE OpenMutex(DWORD dwDesiredAccess, BOOL bInheritHandle, const char16_t* lpName);
PLAT_API HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, const char* lpName);
PLAT_API BOOL ReleaseMutex(HANDLE hMutex);

PLAT_API HANDLE CreateSemaphore(void* lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                                const char16_t* lpName);
PLAT_API HANDLE CreateSemaphoreA(void* lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                                 const char* lpName);
PLAT_API HANDLE OpenSemaphore(DWORD dwDesiredAccess, BOOL bInheritHandle, const char16_t* lpName);
PLAT_API HANDLE OpenSemaphoreA(DWORD dwDesiredAccess, BOOL bInheritHandle, const char* lpName);
PLAT_API BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount);

// WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose owner ended; the caller owns
// it now), WAIT_TIMEOUT, or WAIT_FAILED (bad handle; GetLastError tells).
PLAT_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
PLAT_API BOOL CloseHandle(HANDLE hObject);

// Not in the original: the state of an event without waiting on it (a wait
// would reset an auto-reset event). nullopt for a handle that is no event.
PLAT_API std::optional<bool> EventIsSet(HANDLE hEvent);

// Not in the original: what the system said when the last create or open
// of a named object in this thread failed on the machine's table file (the
// file-size limit, a full disk, a folder it may not write), for the message
// beside the call's error number; empty otherwise.
PLAT_API std::error_code named_last_cause();

// Not in the original: the state of this machine's named-object table, for
// tools and soak tests. Holders of processes that died are released lazily
// (when their object is opened, or when slots or holder entries run out);
// `settle` releases them all first. nullopt when the table cannot be mapped
// (GetLastError tells why).
struct NamedTableStats {
  int objects = 0;        // objects that exist (slots in use)
  int orphans = 0;        // slots in use that no holder entry names: 0 unless the table is damaged
  int holders = 0;        // holder entries in use (one per process and object)
  int dead_holders = 0;   // of which processes that are gone
  int processes = 0;      // processes with at least one handle
  uint64_t repairs = 0;   // times a process died inside the table lock and the next one repaired it
  int max_objects = 0;    // capacities
  int max_holders = 0;
};
PLAT_API std::optional<NamedTableStats> named_table_stats(bool settle = false);

// ---- C++ classes ---------------------------------------------------------------

// An owned handle, closed on destruction.
class PLAT_API Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr);
  explicit operator bool() const { return h_ != nullptr; }
  // WaitForSingleObject on this handle.
  DWORD wait(DWORD ms = INFINITE) const { return WaitForSingleObject(h_, ms); }

 private:
  HANDLE h_ = nullptr;
};

// A named event of this machine. create() opens the existing one or makes it;
// existed() tells which. Invalid (false) when the call failed.
class PLAT_API NamedEvent : public Handle {
 public:
  NamedEvent() = default;
  static NamedEvent create(std::string_view name, bool manual_reset, bool initially_set);
  static NamedEvent open(std::string_view name);
  bool existed() const { return existed_; }
  bool set() const { return SetEvent(get()) != 0; }
  bool reset_event() const { return ResetEvent(get()) != 0; }
  bool pulse() const { return PulseEvent(get()) != 0; }
  // The state without consuming it.
  bool is_set() const { return EventIsSet(get()).value_or(false); }

 private:
  bool existed_ = false;
};

class PLAT_API NamedMutex : public Handle {
 public:
  NamedMutex() = default;
  static NamedMutex create(std::string_view name, bool initially_owned = false);
  static NamedMutex open(std::string_view name);
  bool existed() const { return existed_; }
  bool release_mutex() const { return ReleaseMutex(get()) != 0; }

 private:
  bool existed_ = false;
};

class PLAT_API NamedSemaphore : public Handle {
 public:
  NamedSemaphore() = default;
  static NamedSemaphore create(std::string_view name, LONG initial, LONG maximum);
  static NamedSemaphore open(std::string_view name);
  bool existed() const { return existed_; }
  bool release_semaphore(LONG count = 1, LONG* previous = nullptr) const {
    return ReleaseSemaphore(get(), count, previous) != 0;
  }

 private:
  bool existed_ = false;
};

// Unnamed objects: plain C++ objects of one process. (CreateEvent/CreateMutex
// with a null name give handles to the same kind of object.)
class PLAT_API Event {
 public:
  explicit Event(bool manual_reset = true, bool initially_set = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void set();
  void reset();
  void pulse();
  bool is_set() const;
  // True when the event was (or became) set within `ms` ms; an auto-reset
  // event is reset by the successful wait.
  bool wait(DWORD ms = INFINITE);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// A recursive mutex with timed waits (the original's unnamed mutex).
class PLAT_API Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  bool lock(DWORD ms = INFINITE);
  void unlock();
  // std::lock_guard compatibility.
  bool try_lock() { return lock(0); }

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace plat
