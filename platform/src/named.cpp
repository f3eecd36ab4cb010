// Events, mutexes and semaphores (see named.h).
//
// Named objects of a machine live in one shared table, the file
// "<machine>/.machine/named-objects" mapped MAP_SHARED by every process that
// uses them (shared_state.h maps it; its space is reserved before mapping):
//   - a header with a robust, process-shared pthread mutex (the table lock);
//   - process records: each process that uses the table takes one, and
//     holds a byte-range lock of the file (an open-file-description lock)
//     for it while it lives. The kernel drops that lock when the process
//     dies, so "is the user of record r alive" is one fcntl call, with no
//     pid that could be reused and no /proc to read;
//   - slots, one per object: kind, name, the state of an event or
//     semaphore, and for a mutex a robust, recursive, process-shared pthread
//     mutex;
//   - holders: (process record, slot, handle count), one per process and
//     object.
//
// Surviving a kill at any instruction. The holder entries are the one source
// of truth: an object lives while a holder entry of a live process names its
// slot, and no count of handles is stored anywhere else. Every update is
// one of a few shapes, each finished by a single store that makes it count
// (a holder's count, a slot's kind): an entry is filled in before its count
// is set, a new object's fields before its kind, a last holder is dropped
// before its slot is freed. A process that dies inside the table lock can
// therefore leave only (a) a slot taken with no holder, or (b) holders of a
// dead process, and the next process to take the lock is told so
// (EOWNERDEAD) and repairs both before it marks the lock consistent
// (`sweep`). Nothing is reset: live processes' objects keep working.
//
// Lifetime: a slot is freed when its last holder entry goes. A process that
// dies without closing its handles leaves holder entries behind; they are
// found lazily, never by checking every holder on every call: opening a
// name checks that object's holders until it meets a live one (an object
// whose holders are all dead is "created" anew), and a full sweep runs only
// when slots or holder entries run out, or after a death inside the lock.
// A dead process's record is taken over by a new process only after its
// holder entries are dropped.
//
// Waiting: an event's and a semaphore's state are atomic words of the slot,
// changed by atomic operations without the table lock (which only guards
// who holds what), so setting and waiting never wait for creators, closers
// or a repair. Waits sleep on a futex word in the slot (`seq`), which every
// state change bumps before waking all sleepers; each sleeper then re-checks
// the state. Dead sleepers leave nothing behind, unlike process-shared
// condition variables. Mutex waits are
// waits on the slot's robust pthread mutex, so the kernel hands a mutex
// whose owner died to the next waiter (EOWNERDEAD -> WAIT_ABANDONED).
//
// Handles: each process maps HANDLE values to entries of its own table
// (named slot references, or unnamed in-process objects). After fork() a
// child starts with no handles and takes a process record of its own.
//
// Parts: the in-process objects (Event, Mutex, a semaphore); the shared
// table (layout, liveness, sweep and repair, lock, lookup, mapping); the
// handle table; the Win32-shaped calls; the RAII classes; diagnostics.
#include "platform/named.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/machine.h"
#include "platform/text.h"
#include "shared_state.h"

namespace plat {

using Clock = std::chrono::steady_clock;

namespace {

// A deadline in real time; INFINITE never passes.
struct Deadline {
  explicit Deadline(DWORD ms) : infinite(ms == INFINITE), at(Clock::now() + std::chrono::milliseconds(ms)) {}
  bool infinite;
  Clock::time_point at;
  // Milliseconds left (0 when passed); only meaningful when !infinite.
  std::chrono::nanoseconds left() const {
    auto d = at - Clock::now();
    return d.count() > 0 ? d : std::chrono::nanoseconds(0);
  }
};

}  // namespace

// ---- in-process objects -----------------------------------------------------------

struct Event::State {
  std::mutex m;
  std::condition_variable cv;
  bool manual;
  bool signaled;
  uint64_t pulse_gen = 0;
  int pulse_tokens = 0;

  State(bool man, bool init) : manual(man), signaled(init) {}

  bool wait(DWORD ms) {
    Deadline dl(ms);
    std::unique_lock lk(m);
    uint64_t pulse0 = pulse_gen;
    for (;;) {
      if (signaled) {
        if (!manual) signaled = false;
        return true;
      }
      if (pulse_gen != pulse0 && (manual || pulse_tokens > 0)) {
        if (!manual) --pulse_tokens;
        return true;
      }
      if (dl.infinite) {
        cv.wait(lk);
      } else {
        if (dl.left().count() == 0) return false;
        cv.wait_until(lk, dl.at);
      }
    }
  }
  void set() {
    {
      std::lock_guard lk(m);
      signaled = true;
    }
    cv.notify_all();
  }
  void reset() {
    std::lock_guard lk(m);
    signaled = false;
  }
  void pulse() {
    {
      std::lock_guard lk(m);
      ++pulse_gen;
      pulse_tokens = manual ? 0 : 1;
      signaled = false;
    }
    cv.notify_all();
  }
  bool is_set() {
    std::lock_guard lk(m);
    return signaled;
  }
};

Event::Event(bool manual_reset, bool initially_set) : s_(std::make_unique<State>(manual_reset, initially_set)) {}
Event::~Event() = default;
void Event::set() { s_->set(); }
void Event::reset() { s_->reset(); }
void Event::pulse() { s_->pulse(); }
bool Event::is_set() const { return s_->is_set(); }
bool Event::wait(DWORD ms) { return s_->wait(ms); }

struct Mutex::State {
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;
  unsigned count = 0;

  bool lock(DWORD ms) {
    Deadline dl(ms);
    auto me = std::this_thread::get_id();
    std::unique_lock lk(m);
    if (owner == me) {
      ++count;
      return true;
    }
    for (;;) {
      if (count == 0) {
        owner = me;
        count = 1;
        return true;
      }
      if (dl.infinite) {
        cv.wait(lk);
      } else {
        if (dl.left().count() == 0) return false;
        cv.wait_until(lk, dl.at);
      }
    }
  }
  bool unlock() {
    std::unique_lock lk(m);
    if (count == 0 || owner != std::this_thread::get_id()) return false;
    if (--count == 0) {
      owner = std::thread::id();
      lk.unlock();
      cv.notify_one();
    }
    return true;
  }
};

Mutex::Mutex() : s_(std::make_unique<State>()) {}
Mutex::~Mutex() = default;
bool Mutex::lock(DWORD ms) { return s_->lock(ms); }
void Mutex::unlock() { s_->unlock(); }

namespace {

struct LocalSemaphore {
  std::mutex m;
  std::condition_variable cv;
  LONG count, max;
  LocalSemaphore(LONG c, LONG mx) : count(c), max(mx) {}
  bool wait(DWORD ms) {
    Deadline dl(ms);
    std::unique_lock lk(m);
    for (;;) {
      if (count > 0) {
        --count;
        return true;
      }
      if (dl.infinite) {
        cv.wait(lk);
      } else {
        if (dl.left().count() == 0) return false;
        cv.wait_until(lk, dl.at);
      }
    }
  }
  LONG release(LONG n, LONG* prev) {
    {
      std::lock_guard lk(m);
      if (n <= 0) return ERROR_INVALID_PARAMETER;
      if (n > max - count) return ERROR_TOO_MANY_POSTS;
      if (prev) *prev = count;
      count += n;
    }
    cv.notify_all();
    return ERROR_SUCCESS;
  }
};

// ---- the shared table ------------------------------------------------------------

constexpr uint32_t kMagic = 0x4E4C455A;  // "ZELN"
constexpr uint32_t kVersion = 2;
constexpr int kSlots = 512;
constexpr int kHolders = 4096;
constexpr int kProcs = 1024;
// Byte kLiveBase + r of the table file carries the liveness lock of process
// record r (the locks mark processes; they guard no bytes).
constexpr off_t kLiveBase = 4096;

enum Kind : uint32_t { kFree = 0, kEvent = 1, kMutex = 2, kSemaphore = 3 };

constexpr uint32_t kSignaled = 1;
constexpr uint32_t kToken = 2;
constexpr int kPulseShift = 2;

struct Slot {
  uint32_t kind;      // kFree, or the kind of the object (written last when one is made)
  uint32_t gen;       // bumped each time the slot is given to a new object
  uint32_t hash;      // of the name, so that most slots are passed over without comparing names
  uint32_t name_len;
  char16_t name[NAMED_OBJECT_MAX_NAME];
  // events: manual reset or not (fixed), and the state word: kSignaled, kToken
  // (an auto-reset event's pulse not yet taken) and the pulse generation above them
  uint32_t manual;
  std::atomic<uint32_t> event;
  // semaphores: the count, and its maximum (fixed)
  std::atomic<int32_t> count;
  int32_t max;
  // futex word: bumped on every change a sleeper may be waiting for
  std::atomic<uint32_t> seq;
  // mutexes
  pthread_mutex_t mutex;
};

// One process's handles to one object. An entry is free while count is 0;
// it is taken by writing proc and slot first and count last.
struct Holder {
  uint32_t count;
  uint16_t proc;  // process record
  uint16_t slot;
};

struct Table {
  detail::SharedHeader hdr;
  pthread_mutex_t lock;
  uint64_t repairs;      // times a holder of the lock died and the table was repaired
  uint32_t proc_hint;    // where the search for a free process record starts
  uint32_t holder_hint;  // where the search for a free holder entry starts
  int32_t proc_pid[kProcs];  // the process that took each record last (for diagnostics)
  Slot slots[kSlots];
  Holder holders[kHolders];
};

void init_table(void* base) {
  detail::init_shared_mutex(&static_cast<Table*>(base)->lock, PTHREAD_MUTEX_NORMAL, false);
}

// A store that later stores of this thread cannot overtake (and the
// compiler cannot drop or move): the one write that makes an update count.
template <typename T>
void commit(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

// Points inside the table lock where a process can be made to kill itself
// (environment ZEL_NAMED_DIE_AT=<point>, or <point>:<n> for its n-th
// passage there), so that tests show the table survives a death at each.
enum DiePoint {
  kDieBeforeSlotKind = 1,    // a new object's fields written, slot not taken yet
  kDieBeforeHolder = 2,      // slot taken, no holder yet
  kDieBeforeHolderCount = 3, // holder fields written, count not yet
  kDieBeforeSlotFree = 4,    // last holder gone, slot not freed yet
  kDieInSweep = 5,           // between two holders dropped by a sweep or repair
  kDieRecordTaken = 6,       // a dead process's record taken, its holders not dropped yet
};

// This process's view of one machine's table.
struct Mapped {
  Table* t = nullptr;
  std::string file;
  // This process's own descriptor of the file, which carries its liveness
  // lock: never the one mapped, since a child of fork inherits the mapping
  // (and with it that open file description) and would keep the lock alive.
  int fd = -1;
  pid_t fd_pid = 0;   // the process that opened fd (a child of fork must open its own)
  int self = -1;      // this process's record, valid while self_pid is this process
  pid_t self_pid = 0;
  int die_at = 0;     // see DiePoint
  int die_pass = 0;   // passages of die_at left before the death
  Mapped* next = nullptr;
};

// Every table mapped by this process, for the fork handler (never shrinks).
std::atomic<Mapped*> g_mapped{nullptr};

void die_point_from_env(Mapped& m) {
  const char* die = std::getenv("ZEL_NAMED_DIE_AT");
  m.die_at = die ? std::atoi(die) : 0;
  const char* nth = die ? std::strchr(die, ':') : nullptr;
  m.die_pass = nth ? std::max(1, std::atoi(nth + 1)) : 1;
}

void die_point(Mapped& m, DiePoint p) {
  if (m.die_at == p && --m.die_pass == 0) raise(SIGKILL);
}

// In the child of fork: the descriptors are the parent's open file
// descriptions, whose liveness locks must not outlive the parent because
// of a child that holds them too.
void forget_parent_descriptors() {
  for (Mapped* m = g_mapped.load(std::memory_order_acquire); m; m = m->next) {
    if (m->fd >= 0) ::close(m->fd);
    m->fd = -1;
    m->self = -1;
  }
}

// Opens this process's own descriptor when it has none (first use, or a
// child of fork). Under the table lock.
bool ensure_fd(Mapped& m) {
  pid_t now = getpid();
  if (m.fd >= 0 && m.fd_pid == now) return true;
  if (m.fd >= 0) ::close(m.fd);
  m.self = -1;
  m.fd = ::open(m.file.c_str(), O_RDWR | O_CLOEXEC);
  m.fd_pid = now;
  die_point_from_env(m);
  return m.fd >= 0;
}

bool own_fd(const Mapped& m) { return m.fd >= 0 && m.fd_pid == getpid(); }

// Whether the process that uses record r is alive: it holds the record's
// liveness lock until its last descriptor of the file closes, which the
// kernel does when it dies. When that cannot be told, it counts as alive:
// dropping a live process's handles would be damage, keeping a dead one's
// only delays their release.
bool record_alive(const Mapped& m, int r) {
  if (r == m.self && m.self_pid == getpid()) return true;
  if (!own_fd(m)) return true;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLiveBase + r;
  fl.l_len = 1;
  if (fcntl(m.fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// Record liveness, each record asked once per pass.
class Liveness {
 public:
  explicit Liveness(const Mapped& m) : m_(m) { std::memset(known_, 0, sizeof known_); }
  bool operator()(int r) {
    if (r < 0 || r >= kProcs) return false;
    if (!known_[r]) known_[r] = record_alive(m_, r) ? 1 : 2;
    return known_[r] == 1;
  }

 private:
  const Mapped& m_;
  uint8_t known_[kProcs];
};

void free_slot(Slot& s) {
  commit(s.kind, static_cast<uint32_t>(kFree));
  s.name_len = 0;
}

// Frees every slot that no holder entry names. The table's one source of
// truth for "in use" is its holder entries; this brings the slots in line.
void release_orphans(Table* t) {
  bool held[kSlots] = {};
  for (const Holder& h : t->holders)
    if (h.count && h.slot < kSlots) held[h.slot] = true;
  for (int i = 0; i < kSlots; ++i)
    if (t->slots[i].kind != kFree && !held[i]) free_slot(t->slots[i]);
}

// Drops the holders of processes that are gone and frees the slots left
// without a holder. Also the repair after a holder of the lock died: every
// update leaves either a holder entry that counts or one that does not, and
// a slot that lost (or never got) its holder is freed here.
void sweep(Mapped& m) {
  Table* t = m.t;
  Liveness live(m);
  for (Holder& h : t->holders) {
    if (!h.count) continue;
    if (h.slot < kSlots && live(h.proc)) continue;
    commit(h.count, 0u);
    die_point(m, kDieInSweep);
  }
  release_orphans(t);
}

// The table lock. Whoever finds it abandoned (its holder died inside)
// repairs the table before marking the lock usable again; a death during
// the repair leaves the lock abandoned for the next one. Mutex objects are
// left alone: the kernel hands an abandoned one to its next waiter.
class TableLock {
 public:
  explicit TableLock(Mapped& m) : m_(m) { lock(); }
  ~TableLock() { unlock(); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  explicit operator bool() const { return held_; }

  void lock() {
    int rc = pthread_mutex_lock(&m_.t->lock);
    if (rc != 0 && rc != EOWNERDEAD) return;
    held_ = true;
    ensure_fd(m_);
    if (rc == EOWNERDEAD) {
      sweep(m_);
      ++m_.t->repairs;
      pthread_mutex_consistent(&m_.t->lock);
    }
  }
  void unlock() {
    if (held_) pthread_mutex_unlock(&m_.t->lock);
    held_ = false;
  }

 private:
  Mapped& m_;
  bool held_ = false;
};

// Takes a process record for this process (once per process and table):
// the first record whose liveness lock nobody holds. Handles that a dead
// earlier user of the record left behind are dropped first. Under the lock.
bool ensure_self(Mapped& m) {
  pid_t now = getpid();
  if (m.self >= 0 && m.self_pid == now) return true;
  if (!own_fd(m)) return false;
  Table* t = m.t;
  for (int i = 0; i < kProcs; ++i) {
    int r = static_cast<int>((t->proc_hint + static_cast<uint32_t>(i)) % kProcs);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLiveBase + r;
    fl.l_len = 1;
    if (fcntl(m.fd, F_OFD_SETLK, &fl) != 0) continue;  // a live process's record
    die_point(m, kDieRecordTaken);
    for (Holder& h : t->holders)
      if (h.count && h.proc == r) commit(h.count, 0u);
    release_orphans(t);
    t->proc_pid[r] = now;
    t->proc_hint = static_cast<uint32_t>(r + 1) % kProcs;
    m.self = r;
    m.self_pid = now;
    return true;
  }
  return false;
}

uint32_t name_hash(const std::u16string& name) {
  uint32_t h = 2166136261u;
  for (char16_t c : name) h = (h ^ c) * 16777619u;
  return h;
}

// The slot of a live-or-dead object of that name; kSlots when none.
uint32_t find_name(const Table* t, const std::u16string& name, uint32_t hash) {
  for (uint32_t i = 0; i < kSlots; ++i) {
    const Slot& s = t->slots[i];
    if (s.kind != kFree && s.hash == hash && s.name_len == name.size() &&
        std::memcmp(s.name, name.data(), name.size() * 2) == 0)
      return i;
  }
  return kSlots;
}

// True when a live process holds slot i. When only dead ones do, their
// entries are dropped and the slot is freed: the object ended with them.
// Checks holders until the first live one (dead holders of other slots are
// left for a later sweep), so an open costs one liveness test as a rule.
bool slot_held(Mapped& m, uint32_t i) {
  Table* t = m.t;
  Liveness live(m);
  for (const Holder& h : t->holders)
    if (h.count && h.slot == i && live(h.proc)) return true;
  for (Holder& h : t->holders)
    if (h.count && h.slot == i) commit(h.count, 0u);
  free_slot(t->slots[i]);
  return false;
}

Holder* my_holder(Mapped& m, uint32_t idx) {
  for (Holder& h : m.t->holders)
    if (h.count && h.proc == m.self && h.slot == idx) return &h;
  return nullptr;
}

Holder* free_holder(Table* t) {
  for (uint32_t i = 0; i < kHolders; ++i) {
    Holder& h = t->holders[(t->holder_hint + i) % kHolders];
    if (!h.count) {
      t->holder_hint = (t->holder_hint + i + 1) % kHolders;
      return &h;
    }
  }
  return nullptr;
}

// A freed slot whose mutex is still locked by a living thread (its last
// handle was closed while owned) is not reused: re-initialising a robust
// mutex that is on a living thread's robust list would corrupt that list.
// The lock word names the owner; the kernel clears it when the owner dies.
bool slot_reusable(Slot& s) {
  if (s.gen == 0) return true;  // never used
  int owner = __atomic_load_n(&s.mutex.__data.__lock, __ATOMIC_RELAXED) & FUTEX_TID_MASK;
  if (owner == 0) return true;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d", owner);
  if (access(path, F_OK) == 0) return false;  // a thread of this process
  snprintf(path, sizeof path, "/proc/%d", owner);
  return access(path, F_OK) != 0;
}

uint32_t free_slot_index(Table* t) {
  for (uint32_t i = 0; i < kSlots; ++i)
    if (t->slots[i].kind == kFree && slot_reusable(t->slots[i])) return i;
  return kSlots;
}

// Removes one handle of this process from slot idx; the object ends with
// its last handle.
void drop_holder(Mapped& m, uint32_t idx) {
  Holder* h = my_holder(m, idx);
  if (!h) return;
  commit(h->count, h->count - 1);
  if (h->count) return;
  die_point(m, kDieBeforeSlotFree);
  for (const Holder& o : m.t->holders)
    if (o.count && o.slot == idx) return;
  free_slot(m.t->slots[idx]);
}

// Maps the table of the current machine (once per machine per process; the
// mapping stays for the life of the process, as robust mutexes require).
// What the system said when this thread's last create or open could not
// map the table (named_last_cause).
thread_local std::error_code t_cause;

Mapped* table_for_machine(LONG& err) {
  static std::mutex mu;
  static std::map<std::string, Mapped*>* maps = new std::map<std::string, Mapped*>;
  fs::path root = machine_root();
  if (root.empty()) {
    err = ERROR_NO_SYSTEM_RESOURCES;
    return nullptr;
  }
  std::lock_guard lk(mu);
  auto it = maps->find(root.string());
  if (it != maps->end()) return it->second;
  detail::SharedMap sm =
      detail::map_machine_state("named-objects", sizeof(Table), kMagic, kVersion, init_table, 0660);
  if (!sm.base) {
    err = sm.error;
    t_cause = sm.cause;
    return nullptr;
  }
  static std::once_flag fork_handler;
  std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, forget_parent_descriptors); });
  auto* m = new Mapped;
  m->t = static_cast<Table*>(sm.base);
  m->file = (machine_state_dir() / "named-objects").string();
  m->next = g_mapped.load(std::memory_order_relaxed);
  while (!g_mapped.compare_exchange_weak(m->next, m, std::memory_order_release)) {
  }
  (*maps)[root.string()] = m;
  return m;
}

void futex_wake_all(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while *word == seen, at most until the deadline.
void futex_sleep(std::atomic<uint32_t>* word, uint32_t seen, const Deadline& dl) {
  timespec ts{};
  timespec* tp = nullptr;
  if (!dl.infinite) {
    auto left = dl.left();
    ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
    tp = &ts;
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, seen, tp, nullptr, 0);
}

void bump(Slot& s) { s.seq.fetch_add(1, std::memory_order_release); }

// ---- handles ----------------------------------------------------------------------

struct Obj {
  Kind kind = kFree;
  // named
  Mapped* table = nullptr;
  uint32_t slot = 0;
  uint32_t gen = 0;
  // unnamed
  std::shared_ptr<Event::State> event;
  std::shared_ptr<Mutex::State> mutex;
  std::shared_ptr<LocalSemaphore> sem;
  bool named() const { return table != nullptr; }
};

struct Handles {
  std::mutex mu;
  pid_t pid = 0;
  std::unordered_map<uintptr_t, std::shared_ptr<Obj>> map;
  uintptr_t next = 0x10000;
};

Handles& handles() {
  static Handles* h = new Handles;
  return *h;
}

HANDLE add_handle(std::shared_ptr<Obj> o) {
  Handles& h = handles();
  std::lock_guard lk(h.mu);
  if (h.pid != getpid()) {
    h.map.clear();
    h.pid = getpid();
  }
  uintptr_t v;
  do {
    v = h.next;
    h.next += 4;
    if (h.next > (uintptr_t{1} << 40)) h.next = 0x10000;
  } while (h.map.count(v));
  h.map[v] = std::move(o);
  return reinterpret_cast<HANDLE>(v);
}

std::shared_ptr<Obj> find_handle(HANDLE hd) {
  Handles& h = handles();
  std::lock_guard lk(h.mu);
  if (h.pid != getpid()) return nullptr;
  auto it = h.map.find(reinterpret_cast<uintptr_t>(hd));
  return it == h.map.end() ? nullptr : it->second;
}

// Gives slot idx to a new object (under the table lock). Everything but the
// kind is written first; the kind makes the slot taken.
void claim_slot(Mapped& m, uint32_t idx, Kind kind, const std::u16string& name, uint32_t hash, bool manual,
                bool initial, LONG count, LONG max) {
  Slot& s = m.t->slots[idx];
  ++s.gen;
  s.hash = hash;
  s.name_len = static_cast<uint32_t>(name.size());
  std::memcpy(s.name, name.data(), name.size() * 2);
  s.manual = manual;
  s.event.store(initial ? kSignaled : 0);
  s.count.store(count);
  s.max = max;
  bump(s);
  if (kind == kMutex) detail::init_shared_mutex(&s.mutex, PTHREAD_MUTEX_RECURSIVE, false);
  die_point(m, kDieBeforeSlotKind);
  commit(s.kind, static_cast<uint32_t>(kind));
}

// Creates or opens a named object. On success sets *existed.
//
// Under the table lock: a spare holder entry is found first (sweeping the
// holders of dead processes when there is none), so that nothing has to be
// undone once a slot is taken; then the name is looked up, and an object
// whose holders are all dead counts as gone.
HANDLE named_create(Kind kind, const std::u16string& name, bool create, bool manual, bool initial, LONG count,
                    LONG max, bool* existed) {
  if (name.size() > NAMED_OBJECT_MAX_NAME) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  LONG err = ERROR_SUCCESS;
  t_cause.clear();
  Mapped* m = table_for_machine(err);
  if (!m) {
    SetLastError(static_cast<DWORD>(err));
    return nullptr;
  }
  Table* t = m->t;
  const uint32_t hash = name_hash(name);
  uint32_t idx = kSlots;
  bool found = false;
  {
    TableLock lk(*m);
    if (!lk || !ensure_self(*m)) {
      SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return nullptr;
    }
    Holder* spare = free_holder(t);
    if (!spare) {
      sweep(*m);
      spare = free_holder(t);
    }
    idx = find_name(t, name, hash);
    found = idx < kSlots && slot_held(*m, idx);
    if (found && t->slots[idx].kind != kind) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    Holder* mine = found ? my_holder(*m, idx) : nullptr;
    if (mine) {
      commit(mine->count, mine->count + 1);
    } else {
      if (!found && !create) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      if (!found) {
        idx = free_slot_index(t);
        if (idx == kSlots) {
          sweep(*m);
          idx = free_slot_index(t);
        }
      }
      if (!spare || idx == kSlots) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
      }
      if (!found) {
        claim_slot(*m, idx, kind, name, hash, manual, initial, count, max);
        die_point(*m, kDieBeforeHolder);
      }
      spare->proc = static_cast<uint16_t>(m->self);
      spare->slot = static_cast<uint16_t>(idx);
      die_point(*m, kDieBeforeHolderCount);
      commit(spare->count, 1u);
    }
    // The creator of a mutex may ask to own it at once (ignored when it
    // existed). It is taken before the table lock is let go: a process that
    // opens the new mutex meanwhile must not get it first (the creator would
    // wait for it, or never own it at all). Nobody else can hold a mutex that
    // was initialised a moment ago, so this never waits.
    if (kind == kMutex && !found && initial) {
      int rc = pthread_mutex_trylock(&t->slots[idx].mutex);
      if (rc == EOWNERDEAD) pthread_mutex_consistent(&t->slots[idx].mutex);
    }
  }
  auto o = std::make_shared<Obj>();
  o->kind = kind;
  o->table = m;
  o->slot = idx;
  o->gen = t->slots[idx].gen;
  if (existed) *existed = found;
  HANDLE h = add_handle(std::move(o));
  SetLastError(found ? ERROR_ALREADY_EXISTS : 0);
  return h;
}

HANDLE local_create(std::shared_ptr<Obj> o) {
  HANDLE h = add_handle(std::move(o));
  SetLastError(0);
  return h;
}

std::u16string wname(const char16_t* n) { return std::u16string(n); }
std::u16string wname(const char* n) { return utf8_to_u16(n); }

template <typename Ch>
HANDLE create_event(BOOL manual, BOOL initial, const Ch* name) {
  if (!name) {
    auto o = std::make_shared<Obj>();
    o->kind = kEvent;
    o->event = std::make_shared<Event::State>(manual != 0, initial != 0);
    return local_create(std::move(o));
  }
  return named_create(kEvent, wname(name), true, manual != 0, initial != 0, 0, 0, nullptr);
}

template <typename Ch>
HANDLE create_mutex(BOOL owner, const Ch* name) {
  if (!name) {
    auto o = std::make_shared<Obj>();
    o->kind = kMutex;
    o->mutex = std::make_shared<Mutex::State>();
    if (owner) o->mutex->lock(INFINITE);
    return local_create(std::move(o));
  }
  return named_create(kMutex, wname(name), true, false, owner != 0, 0, 0, nullptr);
}

template <typename Ch>
HANDLE create_semaphore(LONG initial, LONG max, const Ch* name) {
  if (max <= 0 || initial < 0 || initial > max) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!name) {
    auto o = std::make_shared<Obj>();
    o->kind = kSemaphore;
    o->sem = std::make_shared<LocalSemaphore>(initial, max);
    return local_create(std::move(o));
  }
  return named_create(kSemaphore, wname(name), true, false, false, initial, max, nullptr);
}

template <typename Ch>
HANDLE open_named(Kind kind, const Ch* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE h = named_create(kind, wname(name), false, false, false, 0, 0, nullptr);
  if (h) SetLastError(0);
  return h;
}

// The slot of a named handle (valid while the handle is open).
Slot& slot_of(const Obj& o) { return o.table->t->slots[o.slot]; }

bool fail(LONG err) {
  SetLastError(static_cast<DWORD>(err));
  return false;
}

// Event state changes, named or not.
BOOL event_op(HANDLE h, int op) {  // 0 set, 1 reset, 2 pulse
  auto o = find_handle(h);
  if (!o || o->kind != kEvent) return fail(ERROR_INVALID_HANDLE);
  if (!o->named()) {
    if (op == 0) o->event->set();
    else if (op == 1) o->event->reset();
    else o->event->pulse();
    return 1;
  }
  Slot& s = slot_of(*o);
  if (op == 0) {
    s.event.fetch_or(kSignaled, std::memory_order_acq_rel);
  } else if (op == 1) {
    s.event.fetch_and(~kSignaled, std::memory_order_acq_rel);
    return 1;
  } else {
    // A new pulse generation releases the waiters that came before it (one
    // of them, through the token, for an auto-reset event); not signaled.
    uint32_t v = s.event.load(std::memory_order_acquire), next;
    do {
      next = (((v >> kPulseShift) + 1) << kPulseShift) | (s.manual ? 0 : kToken);
    } while (!s.event.compare_exchange_weak(v, next, std::memory_order_acq_rel));
  }
  bump(s);
  futex_wake_all(&s.seq);
  return 1;
}

// Takes what a waiter may take from an event: true when it is signaled (an
// auto-reset event is reset by it) or was pulsed since generation pulse0.
bool take_event(Slot& s, uint32_t pulse0) {
  uint32_t v = s.event.load(std::memory_order_acquire);
  for (;;) {
    bool set = v & kSignaled;
    bool pulsed = (v >> kPulseShift) != pulse0 && (s.manual || (v & kToken));
    if (!set && !pulsed) return false;
    if (s.manual) return true;
    uint32_t next = set ? (v & ~kSignaled) : (v & ~kToken);
    if (s.event.compare_exchange_weak(v, next, std::memory_order_acq_rel)) return true;
  }
}

bool take_semaphore(Slot& s) {
  int32_t c = s.count.load(std::memory_order_acquire);
  while (c > 0)
    if (s.count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) return true;
  return false;
}

DWORD wait_named(const Obj& o, DWORD ms) {
  Slot& s = slot_of(o);
  if (o.kind == kMutex) {
    int rc;
    if (ms == 0) {
      rc = pthread_mutex_trylock(&s.mutex);
    } else if (ms == INFINITE) {
      rc = pthread_mutex_lock(&s.mutex);
    } else {
      timespec ts = detail::deadline_after(CLOCK_MONOTONIC, ms);
      rc = pthread_mutex_clocklock(&s.mutex, CLOCK_MONOTONIC, &ts);
    }
    switch (rc) {
      case 0: return WAIT_OBJECT_0;
      case EOWNERDEAD: pthread_mutex_consistent(&s.mutex); return WAIT_ABANDONED;
      case EBUSY:
      case ETIMEDOUT: return WAIT_TIMEOUT;
      default: SetLastError(ERROR_INVALID_HANDLE); return WAIT_FAILED;
    }
  }
  // Events and semaphores change by atomic operations on the slot, without
  // the table lock: a waiter reads the futex word before it looks at the
  // state, so a change it missed makes its sleep return at once.
  Deadline dl(ms);
  const uint32_t pulse0 = s.event.load(std::memory_order_acquire) >> kPulseShift;
  for (;;) {
    uint32_t seen = s.seq.load(std::memory_order_acquire);
    if (o.kind == kEvent ? take_event(s, pulse0) : take_semaphore(s)) return WAIT_OBJECT_0;
    if (!dl.infinite && dl.left().count() == 0) return WAIT_TIMEOUT;
    futex_sleep(&s.seq, seen, dl);
  }
}

}  // namespace

// ---- Win32-shaped calls -------------------------------------------------------------

HANDLE CreateEvent(void*, BOOL bManualReset, BOOL bInitialState, const char16_t* lpName) {
  return create_event(bManualReset, bInitialState, lpName);
}
HANDLE CreateEventA(void*, BOOL bManualReset, BOOL bInitialState, const char* lpName) {
  return create_event(bManualReset, bInitialState, lpName);
}
HANDLE OpenEvent(DWORD, BOOL, const char16_t* lpName) { return open_named(kEvent, lpName); }
HANDLE OpenEventA(DWORD, BOOL, const char* lpName) { return open_named(kEvent, lpName); }
BOOL SetEvent(HANDLE h) { return event_op(h, 0); }
BOOL ResetEvent(HANDLE h) { return event_op(h, 1); }
BOOL PulseEvent(HANDLE h) { return event_op(h, 2); }

HANDLE CreateMutex(void*, BOOL bInitialOwner, const char16_t* lpName) { return create_mutex(bInitialOwner, lpName); }
HANDLE CreateMutexA(void*, BOOL bInitialOwner, const char* lpName) { return create_mutex(bInitialOwner, lpName); }
HANDLE OpenMutex(DWORD, BOOL, const char16_t* lpName) { return open_named(kMutex, lpName); }
HANDLE OpenMutexA(DWORD, BOOL, const char* lpName) { return open_named(kMutex, lpName); }

BOOL ReleaseMutex(HANDLE h) {
  auto o = find_handle(h);
  if (!o || o->kind != kMutex) return fail(ERROR_INVALID_HANDLE);
  if (!o->named()) return o->mutex->unlock() ? 1 : fail(ERROR_NOT_OWNER);
  return pthread_mutex_unlock(&slot_of(*o).mutex) == 0 ? 1 : fail(ERROR_NOT_OWNER);
}

HANDLE CreateSemaphore(void*, LONG lInitialCount, LONG lMaximumCount, const char16_t* lpName) {
  return create_semaphore(lInitialCount, lMaximumCount, lpName);
}
HANDLE CreateSemaphoreA(void*, LONG lInitialCount, LONG lMaximumCount, const char* lpName) {
  return create_semaphore(lInitialCount, lMaximumCount, lpName);
}
HANDLE OpenSemaphore(DWORD, BOOL, const char16_t* lpName) { return open_named(kSemaphore, lpName); }
HANDLE OpenSemaphoreA(DWORD, BOOL, const char* lpName) { return open_named(kSemaphore, lpName); }

BOOL ReleaseSemaphore(HANDLE h, LONG n, LONG* prev) {
  auto o = find_handle(h);
  if (!o || o->kind != kSemaphore) return fail(ERROR_INVALID_HANDLE);
  if (!o->named()) {
    LONG e = o->sem->release(n, prev);
    return e == ERROR_SUCCESS ? 1 : fail(e);
  }
  if (n <= 0) return fail(ERROR_INVALID_PARAMETER);
  Slot& s = slot_of(*o);
  int32_t c = s.count.load(std::memory_order_acquire);
  do {
    if (n > s.max - c) return fail(ERROR_TOO_MANY_POSTS);
  } while (!s.count.compare_exchange_weak(c, c + n, std::memory_order_acq_rel));
  if (prev) *prev = c;
  bump(s);
  futex_wake_all(&s.seq);
  return 1;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  auto o = find_handle(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (o->named()) return wait_named(*o, ms);
  switch (o->kind) {
    case kEvent: return o->event->wait(ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    case kMutex: return o->mutex->lock(ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    case kSemaphore: return o->sem->wait(ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    default: SetLastError(ERROR_INVALID_HANDLE); return WAIT_FAILED;
  }
}

BOOL CloseHandle(HANDLE hd) {
  std::shared_ptr<Obj> o;
  {
    Handles& h = handles();
    std::lock_guard lk(h.mu);
    if (h.pid != getpid()) return fail(ERROR_INVALID_HANDLE);
    auto it = h.map.find(reinterpret_cast<uintptr_t>(hd));
    if (it == h.map.end()) return fail(ERROR_INVALID_HANDLE);
    o = std::move(it->second);
    h.map.erase(it);
  }
  if (o->named()) {
    TableLock lk(*o->table);
    if (lk && slot_of(*o).gen == o->gen) drop_holder(*o->table, o->slot);
  }
  return 1;
}

std::optional<bool> EventIsSet(HANDLE h) {
  auto o = find_handle(h);
  if (!o || o->kind != kEvent) return std::nullopt;
  if (!o->named()) return o->event->is_set();
  return (slot_of(*o).event.load(std::memory_order_acquire) & kSignaled) != 0;
}

// ---- RAII classes -----------------------------------------------------------------------

Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}
Handle::~Handle() { reset(); }
void Handle::reset(HANDLE h) {
  if (h_) CloseHandle(h_);
  h_ = h;
}

NamedEvent NamedEvent::create(std::string_view name, bool manual_reset, bool initially_set) {
  NamedEvent e;
  bool existed = false;
  e.reset(named_create(kEvent, utf8_to_u16(name), true, manual_reset, initially_set, 0, 0, &existed));
  e.existed_ = existed;
  return e;
}
NamedEvent NamedEvent::open(std::string_view name) {
  NamedEvent e;
  e.reset(named_create(kEvent, utf8_to_u16(name), false, false, false, 0, 0, nullptr));
  e.existed_ = static_cast<bool>(e);
  return e;
}

NamedMutex NamedMutex::create(std::string_view name, bool initially_owned) {
  NamedMutex m;
  bool existed = false;
  m.reset(named_create(kMutex, utf8_to_u16(name), true, false, initially_owned, 0, 0, &existed));
  m.existed_ = existed;
  return m;
}
NamedMutex NamedMutex::open(std::string_view name) {
  NamedMutex m;
  m.reset(named_create(kMutex, utf8_to_u16(name), false, false, false, 0, 0, nullptr));
  m.existed_ = static_cast<bool>(m);
  return m;
}

NamedSemaphore NamedSemaphore::create(std::string_view name, LONG initial, LONG maximum) {
  NamedSemaphore s;
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return s;
  }
  bool existed = false;
  s.reset(named_create(kSemaphore, utf8_to_u16(name), true, false, false, initial, maximum, &existed));
  s.existed_ = existed;
  return s;
}
NamedSemaphore NamedSemaphore::open(std::string_view name) {
  NamedSemaphore s;
  s.reset(named_create(kSemaphore, utf8_to_u16(name), false, false, false, 0, 0, nullptr));
  s.existed_ = static_cast<bool>(s);
  return s;
}

// ---- diagnostics ---------------------------------------------------------------------

std::error_code named_last_cause() { return t_cause; }

std::optional<NamedTableStats> named_table_stats(bool settle) {
  LONG err = ERROR_SUCCESS;
  Mapped* m = table_for_machine(err);
  if (!m) {
    SetLastError(static_cast<DWORD>(err));
    return std::nullopt;
  }
  TableLock lk(*m);
  if (!lk) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return std::nullopt;
  }
  if (settle) sweep(*m);
  const Table* t = m->t;
  NamedTableStats st;
  st.max_objects = kSlots;
  st.max_holders = kHolders;
  st.repairs = t->repairs;
  bool held[kSlots] = {};
  bool proc_seen[kProcs] = {};
  Liveness live(*m);
  for (const Holder& h : t->holders) {
    if (!h.count) continue;
    ++st.holders;
    if (h.slot < kSlots) held[h.slot] = true;
    if (h.proc < kProcs && !proc_seen[h.proc]) {
      proc_seen[h.proc] = true;
      ++st.processes;
    }
    if (!live(h.proc)) ++st.dead_holders;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (t->slots[i].kind == kFree) continue;
    ++st.objects;
    if (!held[i]) ++st.orphans;
  }
  return st;
}

}  // namespace plat
