// The registry store of a machine (see registry.h).
//
// Layout of "<machine>/.machine/registry.db":
//   keys(id, parent, name, fold)          one row per key; the three roots are
//                                         rows 1..3 with no parent
//   vals(id, key, name, fold, type, data) one row per value
// `fold` is the name in upper case (the original's case rule); lookups and
// the subkey order use it, so names compare without regard to case and keep
// the case they were created with. Values enumerate by row id, which a
// rewrite keeps (UPDATE in place), so a rewritten value keeps its place.
// Ids are never reused (AUTOINCREMENT), so a handle to a deleted key can
// never reach a newer key that happens to get the same id.
//
// Each process has two connections per machine: one for reads and one for
// writes, each guarded by its own mutex, so that a read never waits behind
// this process's own writer. Several processes share the file through
// SQLite's WAL mode, in which readers take no lock that a writer holds.
// Every change runs in an IMMEDIATE transaction after the writer has taken
// its turn in the machine's writer queue (a robust, priority-inheriting
// process-shared mutex, which the kernel hands over in arrival order), so
// writers neither fail nor starve; readers always see whole transactions.
//
// The store holds secrets (password hashes), so its files (the database, its
// WAL and index, a journal, the writers' queue) are private to their owner
// (0600) whatever the umask; a store found with wider bits is narrowed as it is opened.
//
// Setting up a connection only reads when the layout is there. A store is
// created whole: built under a temporary name and linked into place, so no
// registry.db ever lacks its layout and a failure (a full disk) leaves no
// empty file behind. The WAL file and its index persist when connections
// close, so a later process can read the store even on a full disk.
//
// Parts of this file: name folding and path splitting; the store (connection,
// schema, statements, transactions); key and value primitives on key ids;
// the handle table; the Win32-shaped calls (wide, then narrow); the C++
// helpers and Batch. The .reg import lives in regimport.cpp.
#include "platform/registry.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <type_traits>
#include <thread>
#include <unordered_map>

#include "platform/machine.h"
#include "platform/text.h"
#include "shared_state.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// ---- names --------------------------------------------------------------------

// Upper-case mapping for the characters the device's names use (ASCII,
// Latin-1, Latin Extended-A, Greek, Cyrillic); other characters stay as they are.
char16_t upper16(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : char16_t(c - 1);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? char16_t(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}

std::string fold(std::u16string_view name) {
  std::u16string up(name);
  for (auto& c : up) c = upper16(c);
  return u16_to_utf8(up);
}

// Splits a key path at backslashes; empty components are skipped. False when
// a component is too long.
bool split_path(std::u16string_view path, std::vector<std::u16string>& out) {
  out.clear();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) {
      if (end - start > REG_MAX_KEY_NAME) return false;
      out.emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return true;
}

std::u16string wide(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }
std::u16string wide(const char* s) { return s ? utf8_to_u16(s) : std::u16string(); }

// ---- the store ------------------------------------------------------------------

constexpr int64_t kRootClasses = 1, kRootUser = 2, kRootMachine = 3;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, fold));"
    "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, id);"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    " (1, NULL, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
    " (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    " (3, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE');";

// The system's error behind the last failed store call of this thread
// (reg::last_cause).
thread_local std::error_code t_cause;

// The errno of the last write to a store file that failed in this thread.
// SQLite reports a failed write of its journal as SQLITE_IOERR_WRITE, but
// the errno it keeps for the connection is read later, when other calls
// may have changed it (a file-size limit then reads as no error at all);
// so the unix file layer's writing calls are watched here (through its own
// hook for them, xSetSystemCall) and the errno of a failed one kept.
thread_local int t_write_errno = 0;

using WriteCall = ssize_t (*)(int, const void*, size_t);
using PwriteCall = ssize_t (*)(int, const void*, size_t, off_t);
using Pwrite64Call = ssize_t (*)(int, const void*, size_t, off64_t);
using TruncateCall = int (*)(int, off_t);
using AllocateCall = int (*)(int, off_t, off_t);  // posix_fallocate: returns the error
WriteCall g_write = nullptr;
PwriteCall g_pwrite = nullptr;
Pwrite64Call g_pwrite64 = nullptr;
TruncateCall g_ftruncate = nullptr;
AllocateCall g_fallocate = nullptr;

ssize_t watched_write(int fd, const void* p, size_t n) {
  const ssize_t r = g_write(fd, p, n);
  if (r < 0) t_write_errno = errno;
  return r;
}
ssize_t watched_pwrite(int fd, const void* p, size_t n, off_t at) {
  const ssize_t r = g_pwrite(fd, p, n, at);
  if (r < 0) t_write_errno = errno;
  return r;
}
ssize_t watched_pwrite64(int fd, const void* p, size_t n, off64_t at) {
  const ssize_t r = g_pwrite64(fd, p, n, at);
  if (r < 0) t_write_errno = errno;
  return r;
}
int watched_ftruncate(int fd, off_t size) {
  const int r = g_ftruncate(fd, size);
  if (r != 0) t_write_errno = errno;
  return r;
}
int watched_fallocate(int fd, off_t at, off_t size) {
  const int r = g_fallocate(fd, at, size);
  if (r != 0) t_write_errno = r;
  return r;
}

// Puts the watchers in place in the default file layer, once, before the
// first connection of the process is opened.
void watch_store_writes() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return;
    auto watch = [vfs](const char* name, auto& original, auto watcher) {
      sqlite3_syscall_ptr call = vfs->xGetSystemCall(vfs, name);
      if (!call) return;
      original = reinterpret_cast<std::remove_reference_t<decltype(original)>>(call);
      vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(watcher));
    };
    watch("write", g_write, &watched_write);
    watch("pwrite", g_pwrite, &watched_pwrite);
    watch("pwrite64", g_pwrite64, &watched_pwrite64);
    watch("ftruncate", g_ftruncate, &watched_ftruncate);
    watch("fallocate", g_fallocate, &watched_fallocate);
  });
}

// Why a store that SQLite opened for reading alone (it does so without a
// word where the file cannot be written) cannot be written: what the
// system says of writing its file, or its folder (where its journal and
// index are made).
std::error_code why_read_only(sqlite3* db) {
  const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
  if (!name || !*name) return {};
  const fs::path file(name);
  for (const fs::path& p : {file, file.parent_path()})
    if (::access(p.c_str(), W_OK) != 0) return {errno, std::generic_category()};
  return {};
}

// Why the store failed, as the system said it, for a result code of a
// failed file operation: the errno of the connection's last failed system
// call, or of the last failed write to a store file (a file-size limit, a
// file it may not write), a full disk for SQLITE_FULL (which SQLite
// reports without one). Empty for other failures (a busy or damaged
// store). Called before the connection is closed.
std::error_code system_cause(sqlite3* db, int rc) {
  switch (rc & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM: {
      int sys = db ? sqlite3_system_errno(db) : 0;
      if (sys == 0) sys = t_write_errno;
      if (sys != 0) return {sys, std::generic_category()};
      if ((rc & 0xFF) == SQLITE_FULL) return std::make_error_code(std::errc::no_space_on_device);
      if ((rc & 0xFF) == SQLITE_READONLY) return why_read_only(db);
      return {};
    }
    default: return {};
  }
}

// Whether the I/O error `rc` (with its system cause) failed a write: by
// the call that failed where SQLite says (a read, or a write, a flush, a
// cut, the index's growth), else by its cause (a file-size limit or a full
// disk refuse only writes), else by what the caller was doing. So one kind
// of failure has one number wherever it strikes (a store being opened
// writes too).
bool failed_writing(int rc, const std::error_code& cause, bool writing) {
  switch (rc) {
    case SQLITE_IOERR_READ:
    case SQLITE_IOERR_SHORT_READ: return false;
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_DIR_FSYNC:
    case SQLITE_IOERR_TRUNCATE:
    case SQLITE_IOERR_SHMSIZE:
    case SQLITE_IOERR_DELETE: return true;
    default: break;
  }
  if (cause == std::errc::file_too_large || cause == std::errc::no_space_on_device) return true;
  return writing;
}

// The result of a failed (or successful) SQLite call `rc` on `db` as the
// original's error number; a failure's system cause is noted for
// reg::last_cause.
LONG sqlite_error(sqlite3* db, int rc, bool writing) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) t_cause = system_cause(db, rc);
  if ((rc & 0xFF) == SQLITE_IOERR) writing = failed_writing(rc, t_cause, writing);
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return ERROR_SUCCESS;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM: return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    default: return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

// How long a call waits for the store (another process's write or
// recovery) before it reports ERROR_BUSY: 15 s, or ZEL_REG_BUSY_MS
// (tests and tools that want a busy store to answer sooner).
int busy_ms() {
  const char* env = std::getenv("ZEL_REG_BUSY_MS");
  int ms = env ? std::atoi(env) : 0;
  return ms > 0 ? ms : 15000;
}

// One connection with its prepared statements.
struct Conn {
  sqlite3* db = nullptr;
  fs::path root;  // the machine it is open on
  pid_t pid = 0;  // the process that opened it
  std::unordered_map<const char*, sqlite3_stmt*> stmts;
  int wal_frames = 0;  // frames in the WAL after this connection's last commit
  std::chrono::steady_clock::time_point busy_since;  // start of the current wait for a lock

  void close() {
    for (auto& [sql, st] : stmts) sqlite3_finalize(st);
    stmts.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
};

// The writers of one machine take turns through a robust, process-shared
// mutex with priority inheritance: on unlock the kernel hands such a mutex
// to the waiter that came first, where SQLite's own busy handler lets
// writers poll in growing sleeps and the unlucky one starve. It guards no
// data (a writer that dies holding it leaves nothing to repair).
struct WriterQueue {
  detail::SharedHeader hdr;
  pthread_mutex_t turn;
};
constexpr uint32_t kQueueMagic = 0x5751455A;  // "ZEQW"

void init_writer_queue(void* base) {
  detail::init_shared_mutex(&static_cast<WriterQueue*>(base)->turn, PTHREAD_MUTEX_NORMAL, true);
}

// Each process reads through one connection and writes through another, so
// that a read never queues behind this process's own writes (which may wait
// for other processes); in WAL mode a reader needs no lock a writer holds.
struct Store {
  std::mutex read_mu;
  Conn rd;
  std::mutex write_mu;
  Conn wr;
  std::map<std::string, WriterQueue*> queues;  // per machine, under write_mu; never unmapped
  // Open key handles of this process: handle value -> key id.
  std::mutex handle_mu;
  fs::path handle_root;
  pid_t handle_pid = 0;
  std::unordered_map<uintptr_t, int64_t> handles;
  uintptr_t next_handle = 0x1000;
};

Store& store() {
  static Store* s = new Store;  // never destroyed: handles may be used from exit handlers
  return *s;
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// True when the tables and the index of the layout exist (a read).
bool schema_present(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT count(*) FROM sqlite_master WHERE name IN ('keys', 'vals', 'vals_order')", -1,
                         &st, nullptr) != SQLITE_OK)
    return false;
  bool ok = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 3;
  sqlite3_finalize(st);
  return ok;
}

// The files of a store: the database and SQLite's files beside it.
constexpr const char* kStoreSuffixes[] = {"", "-journal", "-wal", "-shm"};
// The writers' queue beside the store (see writer_queue()).
constexpr const char* kWriterQueueFile = "registry-writers";

// The store holds secrets (password hashes), so its files are private to
// their owner whatever the umask: the database is made 0600, and SQLite
// makes its journal, WAL and index files with the database's bits (and,
// when it runs as root, gives them the database's owner). A store made by
// root in a machine folder of another user (a root-run tool on a user's
// machine) is given to the owner of the machine's state folder, so that
// the user can still open it. Returns false with errno set when the file
// cannot be made.
bool make_private_store_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  detail::give_to_state_owner(fd, file.parent_path().c_str());
  ::close(fd);
  return true;
}

// A store made before its files were private, or by a process whose umask
// let others read them, is narrowed when it is opened: no group or other
// bits on any of its files (the owner's process may change them; another
// user's cannot, and leaves them).
void narrow_store_files(const fs::path& file) {
  auto narrow = [](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
      ::chmod(p.c_str(), st.st_mode & 0700);
  };
  for (const char* suffix : kStoreSuffixes) {
    fs::path p = file;
    p += suffix;
    narrow(p);
  }
  narrow(file.parent_path() / kWriterQueueFile);
}

// A failure of the system call that set `e` (errno), as the error number,
// with its cause kept for reg::last_cause.
LONG errno_failure(int e) {
  t_cause.assign(e, std::generic_category());
  return detail::error_from_errno(e);
}

// The machine's state folder, which holds the store: a failure to make it
// (a folder that cannot be written) is answered with its cause.
LONG state_folder_ready(const fs::path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : errno_failure(ENOTDIR);
  // machine_state_dir made it where it could: this says why it could not.
  return ::mkdir(dir.c_str(), 0755) == 0 ? ERROR_SUCCESS : errno_failure(errno);
}

// Makes the store file when there is none. It is built complete under a
// name of its own (layout, roots, WAL mode) and linked into place, so that
// no process ever opens a registry.db without its layout, and a store that
// cannot be made (a full disk) leaves nothing behind.
LONG make_store(const fs::path& file) {
  std::error_code ec;
  if (fs::exists(file, ec)) return ERROR_SUCCESS;
  fs::path tmp = file;
  tmp += ".new-" + std::to_string(getpid()) + "-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0xFFFF);
  auto remove_tmp = [&] {
    for (const char* suffix : kStoreSuffixes) {
      fs::path p = tmp;
      p += suffix;
      fs::remove(p, ec);
    }
  };
  watch_store_writes();
  if (!make_private_store_file(tmp)) return errno_failure(errno);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The layout is committed through the rollback journal, so it sits in the
  // database file itself; the switch to WAL is recorded there too.
  if (rc == SQLITE_OK) rc = exec(db, "PRAGMA synchronous=FULL");
  if (rc == SQLITE_OK) rc = exec(db, "BEGIN IMMEDIATE");
  if (rc == SQLITE_OK) {
    rc = exec(db, kSchema);
    rc = (rc == SQLITE_OK) ? exec(db, "COMMIT") : (exec(db, "ROLLBACK"), rc);
  }
  if (rc == SQLITE_OK) rc = exec(db, "PRAGMA journal_mode=WAL");
  const LONG failed = sqlite_error(db, rc, true);
  int closed = sqlite3_close_v2(db);
  if (rc == SQLITE_OK) rc = closed;
  if (rc != SQLITE_OK) {
    remove_tmp();
    return failed != ERROR_SUCCESS ? failed : sqlite_error(nullptr, rc, true);
  }
  // Into place unless another process was quicker (its store is as good);
  // a file system without hard links takes a rename that never replaces.
  LONG e = ERROR_SUCCESS;
  if (::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST &&
      renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0 && errno != EEXIST)
    e = errno_failure(errno);
  remove_tmp();
  return e;
}

// WAL frames past which the writer that committed copies them into the
// database (SQLite's own default for its automatic checkpoint).
constexpr int kCheckpointFrames = 1000;

// SQLite's busy handler when a lock it needs is held elsewhere: retries
// every millisecond (after a few quicker first tries) for the busy time-out.
// With writers taking turns in the queue, the lock is held elsewhere only
// for a moment (a writer that was killed in its turn, whose locks the
// kernel releases as it ends; a program outside the queue), and SQLite's
// own handler, whose sleeps grow to 100 ms, would keep the queue waiting.
int busy_wait(void* conn, int attempt) {
  auto* c = static_cast<Conn*>(conn);
  auto now = std::chrono::steady_clock::now();
  if (attempt == 0) c->busy_since = now;
  if (now - c->busy_since >= std::chrono::milliseconds(busy_ms())) return 0;
  usleep(attempt < 10 ? 200 : 1000);
  return 1;
}

int note_wal_frames(void* conn, sqlite3*, const char*, int frames) {
  static_cast<Conn*>(conn)->wal_frames = frames;
  return SQLITE_OK;
}

// Makes sure the connection is open on this process's current machine.
LONG connect(Conn& c) {
  fs::path root = machine_root();
  if (root.empty()) return ERROR_CANTOPEN;
  if (c.db && c.pid == getpid() && c.root == root) return ERROR_SUCCESS;
  if (c.db && c.pid != getpid()) {
    // A connection inherited through fork() must not be used or closed here.
    c.stmts.clear();
    c.db = nullptr;
  }
  c.close();
  const fs::path dir = machine_state_dir();
  LONG e = state_folder_ready(dir);
  if (e != ERROR_SUCCESS) return e;
  fs::path file = dir / "registry.db";
  e = make_store(file);
  if (e != ERROR_SUCCESS) return e;
  narrow_store_files(file);
  watch_store_writes();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const LONG failed = sqlite_error(db, rc, false);
    if (db) sqlite3_close_v2(db);
    return failed;
  }
  sqlite3_busy_handler(db, busy_wait, &c);
  // The WAL file and its index stay when the last connection closes: a
  // process that opens the store later, on a disk that has filled up
  // meanwhile, can still read it.
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  rc = exec(db, "PRAGMA journal_size_limit=4194304");
  // Stores made here are in WAL mode from the start. An older store is
  // switched, which needs a moment of exclusive access: another process
  // doing the same may hold it, so try a few times.
  if (rc == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    bool wal = false;
    if ((rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr)) == SQLITE_OK) {
      rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        const unsigned char* mode = sqlite3_column_text(st, 0);
        wal = mode && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
        rc = SQLITE_OK;
      }
      sqlite3_finalize(st);
    }
    for (int attempt = 0; rc == SQLITE_OK && !wal; ++attempt) {
      rc = exec(db, "PRAGMA journal_mode=WAL");
      if (rc == SQLITE_OK || attempt == 50) break;
      rc = SQLITE_OK;
      usleep(20000);
    }
  }
  if (rc == SQLITE_OK) rc = exec(db, "PRAGMA synchronous=FULL");
  // The layout is read, not written, when it is there: a connection's
  // set-up never waits for the writers.
  if (rc == SQLITE_OK && !schema_present(db)) {
    rc = exec(db, "BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) {
      rc = exec(db, kSchema);
      rc = (rc == SQLITE_OK) ? exec(db, "COMMIT") : (exec(db, "ROLLBACK"), rc);
    }
  }
  if (rc != SQLITE_OK) {
    const LONG failed = sqlite_error(db, rc, false);
    sqlite3_close_v2(db);
    return failed;
  }
  // Checkpoints run after the writer's turn (see WriteTxn), not inside
  // a commit, where every other writer would wait for them.
  sqlite3_wal_autocheckpoint(db, 0);
  sqlite3_wal_hook(db, note_wal_frames, &c);
  c.db = db;
  c.root = root;
  c.pid = getpid();
  c.wal_frames = 0;
  return ERROR_SUCCESS;
}

// The writer queue of the current machine (caller holds write_mu).
WriterQueue* writer_queue(Store& s, LONG& err) {
  std::string root = machine_root().string();
  auto it = s.queues.find(root);
  if (it != s.queues.end()) return it->second;
  // Private like the store itself: only the store's owner writes to it.
  detail::SharedMap sm = detail::map_machine_state(kWriterQueueFile, sizeof(WriterQueue), kQueueMagic, 1,
                                                   init_writer_queue, 0600);
  if (!sm.base) {
    err = sm.error;
    t_cause = sm.cause;
    return nullptr;
  }
  auto* q = static_cast<WriterQueue*>(sm.base);
  s.queues[root] = q;
  return q;
}

// A cached prepared statement, reset and unbound when the guard ends.
class Stmt {
 public:
  Stmt(Conn& s, const char* sql) {
    auto it = s.stmts.find(sql);
    if (it != s.stmts.end()) {
      st_ = it->second;
    } else if (sqlite3_prepare_v3(s.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) == SQLITE_OK) {
      s.stmts[sql] = st_;
    } else {
      st_ = nullptr;
    }
  }
  ~Stmt() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return st_ != nullptr; }
  Stmt& bind(int i, int64_t v) {
    if (st_) sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& bind(int i, const std::string& v) {
    if (st_) sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind_blob(int i, const void* p, size_t n) {
    if (st_) sqlite3_bind_blob(st_, i, n ? p : "", static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  int step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  int64_t col_int(int i) { return sqlite3_column_int64(st_, i); }
  std::string col_text(int i) {
    const unsigned char* t = sqlite3_column_text(st_, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st_, i)) : std::string();
  }
  std::vector<uint8_t> col_blob(int i) {
    const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, i));
    int n = sqlite3_column_bytes(st_, i);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// A turn on this process's reading connection, open on the current machine.
// snapshot() makes the following statements see one state of the store.
class Reading {
 public:
  Reading() : lk_(store().read_mu) {
    t_cause.clear();
    t_write_errno = 0;
    err_ = connect(store().rd);
  }
  ~Reading() {
    if (snap_) exec(conn().db, "COMMIT");
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  LONG error() const { return err_; }
  Conn& conn() { return store().rd; }
  LONG snapshot() {
    int rc = exec(conn().db, "BEGIN");
    snap_ = rc == SQLITE_OK;
    return sqlite_error(conn().db, rc, false);
  }

 private:
  std::unique_lock<std::mutex> lk_;
  LONG err_;
  bool snap_ = false;
};

// A write transaction on this process's writing connection: the writing
// connection, then the machine's writer queue, then an IMMEDIATE
// transaction. Rolled back unless committed.
class WriteTxn {
 public:
  WriteTxn() : lk_(store().write_mu) {
    t_cause.clear();
    t_write_errno = 0;
    Store& s = store();
    if ((err_ = connect(s.wr)) != ERROR_SUCCESS) return;
    WriterQueue* q = writer_queue(s, err_);
    if (!q) return;
    timespec until = detail::deadline_after(CLOCK_REALTIME, static_cast<uint32_t>(busy_ms()));
    int rc = pthread_mutex_timedlock(&q->turn, &until);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&q->turn);  // a writer died in its turn; SQLite undoes its transaction
      rc = 0;
    }
    if (rc != 0) {
      err_ = rc == ETIMEDOUT ? ERROR_BUSY : ERROR_CANTWRITE;
      if (rc != ETIMEDOUT) t_cause.assign(rc, std::generic_category());
      return;
    }
    queue_ = q;
    err_ = sqlite_error(s.wr.db, exec(s.wr.db, "BEGIN IMMEDIATE"), true);
    open_ = err_ == ERROR_SUCCESS;
  }
  ~WriteTxn() {
    if (open_) exec(conn().db, "ROLLBACK");
    if (queue_) pthread_mutex_unlock(&queue_->turn);
    // A passive checkpoint lets the next writers go on meanwhile; one that
    // cannot finish now (a reader still needs old frames) is retried after
    // a later commit.
    Conn& c = conn();
    if (queue_ && c.wal_frames >= kCheckpointFrames) {
      sqlite3_wal_checkpoint_v2(c.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      c.wal_frames = 0;
    }
  }
  WriteTxn(const WriteTxn&) = delete;
  WriteTxn& operator=(const WriteTxn&) = delete;
  LONG begun() const { return err_; }
  Conn& conn() { return store().wr; }
  LONG commit() {
    open_ = false;
    int rc = exec(conn().db, "COMMIT");
    if (rc != SQLITE_OK) {
      const LONG failed = sqlite_error(conn().db, rc, true);
      exec(conn().db, "ROLLBACK");
      return failed;
    }
    return ERROR_SUCCESS;
  }

 private:
  std::unique_lock<std::mutex> lk_;
  LONG err_ = ERROR_SUCCESS;
  WriterQueue* queue_ = nullptr;
  bool open_ = false;
};

// ---- keys and values by id ------------------------------------------------------

LONG key_alive(Conn& s, int64_t id) {
  Stmt q(s, "SELECT 1 FROM keys WHERE id=?1");
  int rc = q.bind(1, id).step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  return sqlite_error(s.db, rc, false);
}

LONG child(Conn& s, int64_t parent, std::u16string_view name, int64_t& out) {
  Stmt q(s, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
  int rc = q.bind(1, parent).bind(2, fold(name)).step();
  if (rc == SQLITE_ROW) {
    out = q.col_int(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : sqlite_error(s.db, rc, false);
}

LONG open_path(Conn& s, int64_t base, std::u16string_view path, int64_t& out) {
  std::vector<std::u16string> comps;
  if (!split_path(path, comps)) return ERROR_INVALID_PARAMETER;
  LONG e = key_alive(s, base);
  if (e != ERROR_SUCCESS) return e;
  int64_t id = base;
  for (auto& c : comps) {
    e = child(s, id, c, id);
    if (e != ERROR_SUCCESS) return e;
  }
  out = id;
  return ERROR_SUCCESS;
}

// Inside a write transaction.
LONG create_path(Conn& s, int64_t base, std::u16string_view path, int64_t& out, bool& created) {
  std::vector<std::u16string> comps;
  if (!split_path(path, comps)) return ERROR_INVALID_PARAMETER;
  LONG e = key_alive(s, base);
  if (e != ERROR_SUCCESS) return e;
  created = false;
  int64_t id = base;
  for (auto& c : comps) {
    e = child(s, id, c, id);
    if (e == ERROR_FILE_NOT_FOUND) {
      Stmt ins(s, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
      int rc = ins.bind(1, id).bind(2, u16_to_utf8(c)).bind(3, fold(c)).step();
      if (rc != SQLITE_DONE) return sqlite_error(s.db, rc, true);
      id = sqlite3_last_insert_rowid(s.db);
      created = true;
    } else if (e != ERROR_SUCCESS) {
      return e;
    } else {
      created = false;
    }
  }
  out = id;
  return ERROR_SUCCESS;
}

// Inside a write transaction. Removes the key, its subtree and their values.
LONG delete_tree(Conn& s, int64_t id) {
  if (id <= kRootMachine) return ERROR_ACCESS_DENIED;
  static const char* const kSub =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id) ";
  static const std::string del_vals = std::string(kSub) + "DELETE FROM vals WHERE key IN (SELECT id FROM sub)";
  static const std::string del_keys = std::string(kSub) + "DELETE FROM keys WHERE id IN (SELECT id FROM sub)";
  Stmt v(s, del_vals.c_str());
  int rc = v.bind(1, id).step();
  if (rc != SQLITE_DONE) return sqlite_error(s.db, rc, true);
  Stmt k(s, del_keys.c_str());
  rc = k.bind(1, id).step();
  if (rc != SQLITE_DONE) return sqlite_error(s.db, rc, true);
  return ERROR_SUCCESS;
}

LONG check_value_name(std::u16string_view name) {
  return name.size() > REG_MAX_VALUE_NAME ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

LONG check_type(DWORD type, size_t size) {
  switch (type) {
    case REG_NONE:
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_BINARY:
    case REG_MULTI_SZ: return size > 0x7FFFFFFF ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    case REG_DWORD: return size == 4 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// Inside a write transaction.
LONG put_value(Conn& s, int64_t key, std::u16string_view name, DWORD type, const uint8_t* data, size_t size) {
  LONG e = check_value_name(name);
  if (e == ERROR_SUCCESS) e = check_type(type, size);
  if (e != ERROR_SUCCESS) return e;
  // A rewrite updates the row in place: same id (same place), name keeps its case.
  Stmt q(s,
         "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
  int rc = q.bind(1, key).bind(2, u16_to_utf8(name)).bind(3, fold(name)).bind(4, int64_t{type})
               .bind_blob(5, data, size).step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : sqlite_error(s.db, rc, true);
}

LONG get_value(Conn& s, int64_t key, std::u16string_view name, DWORD& type, std::vector<uint8_t>& data) {
  Stmt q(s, "SELECT type, data FROM vals WHERE key=?1 AND fold=?2");
  int rc = q.bind(1, key).bind(2, fold(name)).step();
  if (rc == SQLITE_ROW) {
    type = static_cast<DWORD>(q.col_int(0));
    data = q.col_blob(1);
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return sqlite_error(s.db, rc, false);
  LONG e = key_alive(s, key);
  return e == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : e;
}

LONG remove_value(Conn& s, int64_t key, std::u16string_view name) {
  Stmt q(s, "DELETE FROM vals WHERE key=?1 AND fold=?2");
  int rc = q.bind(1, key).bind(2, fold(name)).step();
  if (rc != SQLITE_DONE) return sqlite_error(s.db, rc, true);
  if (sqlite3_changes(s.db) > 0) return ERROR_SUCCESS;
  LONG e = key_alive(s, key);
  return e == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : e;
}

struct Entry {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

LONG nth_subkey(Conn& s, int64_t key, DWORD index, std::string& name) {
  Stmt q(s, "SELECT name FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  int rc = q.bind(1, key).bind(2, int64_t{index}).step();
  if (rc == SQLITE_ROW) {
    name = q.col_text(0);
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return sqlite_error(s.db, rc, false);
  LONG e = key_alive(s, key);
  return e == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : e;
}

LONG nth_value(Conn& s, int64_t key, DWORD index, Entry& out) {
  Stmt q(s, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2");
  int rc = q.bind(1, key).bind(2, int64_t{index}).step();
  if (rc == SQLITE_ROW) {
    out.name = q.col_text(0);
    out.type = static_cast<DWORD>(q.col_int(1));
    out.data = q.col_blob(2);
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return sqlite_error(s.db, rc, false);
  LONG e = key_alive(s, key);
  return e == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : e;
}

LONG list_subkeys(Conn& s, int64_t key, std::vector<std::string>& out) {
  Stmt q(s, "SELECT name FROM keys WHERE parent=?1 ORDER BY fold");
  q.bind(1, key);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out.push_back(q.col_text(0));
  return rc == SQLITE_DONE ? ERROR_SUCCESS : sqlite_error(s.db, rc, false);
}

LONG list_values(Conn& s, int64_t key, std::vector<Entry>& out) {
  Stmt q(s, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id");
  q.bind(1, key);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out.push_back({q.col_text(0), static_cast<DWORD>(q.col_int(1)), q.col_blob(2)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : sqlite_error(s.db, rc, false);
}

// ---- handles ----------------------------------------------------------------------

int64_t root_id(HKEY h) {
  if (h == HKEY_CLASSES_ROOT) return kRootClasses;
  if (h == HKEY_CURRENT_USER) return kRootUser;
  if (h == HKEY_LOCAL_MACHINE) return kRootMachine;
  return 0;
}

// The handle table, emptied when the process changes machine (handles of
// another machine mean nothing here) or is a child of fork. Caller holds handle_mu.
void handles_for_this_machine(Store& s) {
  fs::path root = machine_root();
  if (s.handle_root == root && s.handle_pid == getpid()) return;
  s.handles.clear();
  s.handle_root = root;
  s.handle_pid = getpid();
}

// Resolves a handle to its key id.
LONG key_of(HKEY h, int64_t& id) {
  id = root_id(h);
  if (id) return ERROR_SUCCESS;
  Store& s = store();
  std::lock_guard lk(s.handle_mu);
  handles_for_this_machine(s);
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
  id = it->second;
  return ERROR_SUCCESS;
}

HKEY new_handle(int64_t id) {
  Store& s = store();
  std::lock_guard lk(s.handle_mu);
  handles_for_this_machine(s);
  uintptr_t v = s.next_handle;
  s.next_handle += 16;
  if (s.next_handle >= 0x80000000u) s.next_handle = 0x1000;  // never reaches the roots
  while (s.handles.count(v)) v += 16;
  s.handles[v] = id;
  return reinterpret_cast<HKEY>(v);
}

// Copies `data` to the caller's buffer with the original's size rules.
LONG hand_out(const std::vector<uint8_t>& data, BYTE* lpData, DWORD* lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(data.size());
  if (!lpData) {
    *lpcbData = need;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < need) {
    *lpcbData = need;
    return ERROR_MORE_DATA;
  }
  if (need) std::memcpy(lpData, data.data(), need);
  *lpcbData = need;
  return ERROR_SUCCESS;
}

bool is_text(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Stored UTF-16 text -> UTF-8 with a terminating zero (the A calls' form).
std::vector<uint8_t> text_to_narrow(const std::vector<uint8_t>& data) {
  std::u16string w(data.size() / 2, u'\0');
  if (!w.empty()) std::memcpy(w.data(), data.data(), w.size() * 2);
  std::string n = u16_to_utf8(w);
  if (n.empty() || n.back() != '\0') n.push_back('\0');
  return std::vector<uint8_t>(n.begin(), n.end());
}

// UTF-8 text from an A call -> stored UTF-16 with a terminating zero.
std::vector<uint8_t> narrow_to_text(const BYTE* data, DWORD size) {
  std::string n(reinterpret_cast<const char*>(data), data ? size : 0);
  std::u16string w = utf8_to_u16(n);
  if (w.empty() || w.back() != u'\0') w.push_back(u'\0');
  std::vector<uint8_t> out(w.size() * 2);
  std::memcpy(out.data(), w.data(), out.size());
  return out;
}

// ---- shared bodies of the wide and narrow calls -----------------------------------

LONG open_key(HKEY hKey, const std::u16string& sub, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  int64_t base, id;
  LONG e = key_of(hKey, base);
  if (e != ERROR_SUCCESS) return e;
  Reading r;
  if ((e = r.error()) != ERROR_SUCCESS) return e;
  e = open_path(r.conn(), base, sub, id);
  if (e == ERROR_SUCCESS) *phkResult = new_handle(id);
  return e;
}

LONG create_key(HKEY hKey, const std::u16string& sub, PHKEY phkResult, DWORD* disp) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  int64_t base, id;
  LONG e = key_of(hKey, base);
  if (e != ERROR_SUCCESS) return e;
  WriteTxn t;
  if ((e = t.begun()) != ERROR_SUCCESS) return e;
  Conn& s = t.conn();
  bool created = false;
  e = create_path(s, base, sub, id, created);
  if (e == ERROR_SUCCESS) e = t.commit();
  if (e != ERROR_SUCCESS) return e;
  *phkResult = new_handle(id);
  if (disp) *disp = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG query_value(HKEY hKey, const std::u16string& name, DWORD* lpType, BYTE* lpData, DWORD* lpcbData,
                 bool narrow) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> data;
  DWORD type = REG_NONE;
  {
    int64_t id;
    LONG e = key_of(hKey, id);
    Reading r;
    if (e == ERROR_SUCCESS) e = r.error();
    Conn& s = r.conn();
    if (e == ERROR_SUCCESS) e = get_value(s, id, name, type, data);
    if (e != ERROR_SUCCESS) return e;
  }
  if (narrow && is_text(type)) data = text_to_narrow(data);
  if (lpType) *lpType = type;
  return hand_out(data, lpData, lpcbData);
}

LONG set_value(HKEY hKey, const std::u16string& name, DWORD type, const BYTE* lpData, DWORD cbData, bool narrow) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> conv;
  const uint8_t* p = lpData;
  size_t n = cbData;
  if (narrow && is_text(type)) {
    conv = narrow_to_text(lpData, cbData);
    p = conv.data();
    n = conv.size();
  }
  int64_t id;
  LONG e = key_of(hKey, id);
  if (e != ERROR_SUCCESS) return e;
  WriteTxn t;
  if ((e = t.begun()) != ERROR_SUCCESS) return e;
  Conn& s = t.conn();
  e = key_alive(s, id);
  if (e == ERROR_SUCCESS) e = put_value(s, id, name, type, p, n);
  return e == ERROR_SUCCESS ? t.commit() : e;
}

LONG delete_value(HKEY hKey, const std::u16string& name) {
  int64_t id;
  LONG e = key_of(hKey, id);
  if (e != ERROR_SUCCESS) return e;
  WriteTxn t;
  if ((e = t.begun()) != ERROR_SUCCESS) return e;
  Conn& s = t.conn();
  e = remove_value(s, id, name);
  return e == ERROR_SUCCESS ? t.commit() : e;
}

LONG delete_key(HKEY hKey, const std::u16string& sub) {
  int64_t base, id;
  LONG e = key_of(hKey, base);
  if (e != ERROR_SUCCESS) return e;
  WriteTxn t;
  if ((e = t.begun()) != ERROR_SUCCESS) return e;
  Conn& s = t.conn();
  e = open_path(s, base, sub, id);
  if (e == ERROR_SUCCESS) e = delete_tree(s, id);
  return e == ERROR_SUCCESS ? t.commit() : e;
}

// Copies a name into a caller's buffer of *cch characters (terminator included).
template <typename Ch>
LONG hand_out_name(const std::basic_string<Ch>& name, Ch* buf, DWORD* cch) {
  if (!buf || !cch) return ERROR_INVALID_PARAMETER;
  if (*cch <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(buf, name.data(), name.size() * sizeof(Ch));
  buf[name.size()] = Ch(0);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

template <typename Ch>
LONG enum_key(HKEY hKey, DWORD index, Ch* lpName, DWORD* lpcchName) {
  std::string name;
  {
    int64_t id;
    LONG e = key_of(hKey, id);
    Reading r;
    if (e == ERROR_SUCCESS) e = r.error();
    Conn& s = r.conn();
    if (e == ERROR_SUCCESS) e = nth_subkey(s, id, index, name);
    if (e != ERROR_SUCCESS) return e;
  }
  if constexpr (sizeof(Ch) == 2) return hand_out_name(utf8_to_u16(name), lpName, lpcchName);
  else return hand_out_name(name, lpName, lpcchName);
}

template <typename Ch>
LONG enum_value(HKEY hKey, DWORD index, Ch* lpValueName, DWORD* lpcchValueName, DWORD* lpType, BYTE* lpData,
                DWORD* lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  Entry v;
  {
    int64_t id;
    LONG e = key_of(hKey, id);
    Reading r;
    if (e == ERROR_SUCCESS) e = r.error();
    Conn& s = r.conn();
    if (e == ERROR_SUCCESS) e = nth_value(s, id, index, v);
    if (e != ERROR_SUCCESS) return e;
  }
  LONG e;
  if constexpr (sizeof(Ch) == 2) {
    e = hand_out_name(utf8_to_u16(v.name), lpValueName, lpcchValueName);
  } else {
    e = hand_out_name(v.name, lpValueName, lpcchValueName);
    if (is_text(v.type)) v.data = text_to_narrow(v.data);
  }
  if (e != ERROR_SUCCESS) return e;
  if (lpType) *lpType = v.type;
  return hand_out(v.data, lpData, lpcbData);
}

}  // namespace

// ---- Win32-shaped calls -------------------------------------------------------------

LONG RegOpenKeyEx(HKEY hKey, const char16_t* lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  return open_key(hKey, wide(lpSubKey), phkResult);
}
LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  return open_key(hKey, wide(lpSubKey), phkResult);
}

LONG RegCreateKeyEx(HKEY hKey, const char16_t* lpSubKey, DWORD, char16_t*, DWORD, REGSAM, void*, PHKEY phkResult,
                    DWORD* lpdwDisposition) {
  return create_key(hKey, wide(lpSubKey), phkResult, lpdwDisposition);
}
LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD, char*, DWORD, REGSAM, void*, PHKEY phkResult,
                     DWORD* lpdwDisposition) {
  return create_key(hKey, wide(lpSubKey), phkResult, lpdwDisposition);
}

LONG RegCloseKey(HKEY hKey) {
  if (root_id(hKey)) return ERROR_SUCCESS;
  Store& s = store();
  std::lock_guard lk(s.handle_mu);
  handles_for_this_machine(s);
  return s.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY hKey, const char16_t* lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                     DWORD* lpcbData) {
  return query_value(hKey, wide(lpValueName), lpType, lpData, lpcbData, false);
}
LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD*, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  return query_value(hKey, wide(lpValueName), lpType, lpData, lpcbData, true);
}

LONG RegSetValueEx(HKEY hKey, const char16_t* lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return set_value(hKey, wide(lpValueName), dwType, lpData, cbData, false);
}
LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return set_value(hKey, wide(lpValueName), dwType, lpData, cbData, true);
}

LONG RegDeleteValue(HKEY hKey, const char16_t* lpValueName) { return delete_value(hKey, wide(lpValueName)); }
LONG RegDeleteValueA(HKEY hKey, const char* lpValueName) { return delete_value(hKey, wide(lpValueName)); }
LONG RegDeleteKey(HKEY hKey, const char16_t* lpSubKey) { return delete_key(hKey, wide(lpSubKey)); }
LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey) { return delete_key(hKey, wide(lpSubKey)); }

LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, char16_t* lpName, DWORD* lpcchName, DWORD*, char16_t*, DWORD*, void*) {
  return enum_key(hKey, dwIndex, lpName, lpcchName);
}
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD*, char*, DWORD*, void*) {
  return enum_key(hKey, dwIndex, lpName, lpcchName);
}
LONG RegEnumValue(HKEY hKey, DWORD dwIndex, char16_t* lpValueName, DWORD* lpcchValueName, DWORD*, DWORD* lpType,
                  BYTE* lpData, DWORD* lpcbData) {
  return enum_value(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD*, DWORD* lpType,
                   BYTE* lpData, DWORD* lpcbData) {
  return enum_value(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}

LONG RegQueryInfoKey(HKEY hKey, DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcValues,
                     DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen) {
  std::vector<std::string> keys;
  std::vector<Entry> vals;
  {
    int64_t id;
    LONG e = key_of(hKey, id);
    Reading r;
    if (e == ERROR_SUCCESS) e = r.error();
    Conn& s = r.conn();
    if (e != ERROR_SUCCESS) return e;
    if ((e = r.snapshot()) != ERROR_SUCCESS) return e;
    if ((e = key_alive(s, id)) != ERROR_SUCCESS) return e;
    if ((e = list_subkeys(s, id, keys)) != ERROR_SUCCESS) return e;
    if ((e = list_values(s, id, vals)) != ERROR_SUCCESS) return e;
  }
  DWORD max_key = 0, max_name = 0, max_data = 0;
  for (auto& k : keys) max_key = std::max<DWORD>(max_key, static_cast<DWORD>(utf8_to_u16(k).size()));
  for (auto& v : vals) {
    max_name = std::max<DWORD>(max_name, static_cast<DWORD>(utf8_to_u16(v.name).size()));
    max_data = std::max<DWORD>(max_data, static_cast<DWORD>(v.data.size()));
  }
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(keys.size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = max_key;
  if (lpcValues) *lpcValues = static_cast<DWORD>(vals.size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = max_name;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = max_data;
  return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY hKey) {
  if (root_id(hKey)) return ERROR_SUCCESS;
  Store& s = store();
  std::lock_guard lk(s.handle_mu);
  handles_for_this_machine(s);
  return s.handles.count(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// ---- C++ helpers --------------------------------------------------------------------

namespace reg {

namespace {

std::vector<uint8_t> text_bytes(std::string_view text) {
  std::u16string w = utf8_to_u16(text);
  w.push_back(u'\0');
  std::vector<uint8_t> out(w.size() * 2);
  std::memcpy(out.data(), w.data(), out.size());
  return out;
}

// Applies one batch operation inside a write transaction.
LONG apply(Conn& s, const Batch::Op& op) {
  int64_t base = root_id(op.root), id;
  if (!base) return ERROR_INVALID_HANDLE;
  std::u16string path = utf8_to_u16(op.path);
  bool created;
  LONG e;
  switch (op.kind) {
    case Batch::Op::op_create_key: return create_path(s, base, path, id, created);
    case Batch::Op::op_delete_key:
      e = open_path(s, base, path, id);
      if (e == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
      return e == ERROR_SUCCESS ? delete_tree(s, id) : e;
    case Batch::Op::op_set_value:
      e = create_path(s, base, path, id, created);
      if (e != ERROR_SUCCESS) return e;
      return put_value(s, id, utf8_to_u16(op.value.name), op.value.type, op.value.data.data(),
                       op.value.data.size());
    case Batch::Op::op_delete_value:
      e = open_path(s, base, path, id);
      if (e == ERROR_SUCCESS) e = remove_value(s, id, utf8_to_u16(op.value.name));
      return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
  }
  return ERROR_INVALID_PARAMETER;
}

// The key id of root\\path.
LONG find(Conn& s, HKEY root, std::string_view path, int64_t& id) {
  int64_t base = root_id(root);
  if (!base) return ERROR_INVALID_HANDLE;
  return open_path(s, base, utf8_to_u16(path), id);
}

// A key deleted while it was being read is not there either.
LONG not_there_as_missing(LONG e) { return e == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : e; }

// The result of a helper that answers with a bool: the reason goes to the
// thread's last error.
bool outcome(LONG e) {
  SetLastError(static_cast<DWORD>(e));
  return e == ERROR_SUCCESS;
}

}  // namespace

std::optional<std::string> Value::as_string() const {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::u16string w(data.size() / 2, u'\0');
  if (!w.empty()) std::memcpy(w.data(), data.data(), w.size() * 2);
  size_t z = w.find(u'\0');
  if (z != std::u16string::npos) w.resize(z);
  return u16_to_utf8(w);
}

std::optional<uint32_t> Value::as_dword() const {
  if (type != REG_DWORD || data.size() != 4) return std::nullopt;
  uint32_t v;
  std::memcpy(&v, data.data(), 4);
  return v;
}

bool split_root(std::string_view full, HKEY& root, std::string& path) {
  size_t cut = full.find('\\');
  std::string_view first = full.substr(0, cut);
  static const struct {
    const char* long_name;
    const char* short_name;
    HKEY key;
  } roots[] = {{"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
               {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
               {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE}};
  for (auto& r : roots) {
    if (name_equal(first, r.long_name) || name_equal(first, r.short_name)) {
      root = r.key;
      path = cut == std::string_view::npos ? std::string() : std::string(full.substr(cut + 1));
      return true;
    }
  }
  return false;
}

std::error_code last_cause() { return t_cause; }

std::string error_text(LONG e, const std::error_code& cause) {
  const char* what = e == ERROR_DISK_FULL        ? "disk full"
                     : e == ERROR_FILE_NOT_FOUND ? "no such key"
                     : e == ERROR_BUSY           ? "store busy"
                     : e == ERROR_BADDB          ? "store damaged"
                     : e == ERROR_ACCESS_DENIED  ? "access denied"
                     : e == ERROR_CANTOPEN       ? "cannot open the store"
                                                 : "store error";
  return std::string(what) + " (error " + std::to_string(e) + (cause ? ": " + cause.message() : "") + ")";
}

std::string cause_text(LONG e, const std::error_code& cause) {
  return cause ? cause.message() : error_text(e, cause);
}

std::string root_name(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  return {};
}

bool same_name(std::string_view a, std::string_view b) {
  // Names in ASCII alone (the usual case) fold letter by letter.
  auto ascii = [](std::string_view s) {
    for (char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  };
  if (ascii(a) && ascii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (upper16(static_cast<unsigned char>(a[i])) != upper16(static_cast<unsigned char>(b[i]))) return false;
    return true;
  }
  return folded_name(a) == folded_name(b);
}

std::string folded_name(std::string_view name) { return fold(utf8_to_u16(name)); }

bool key_exists(HKEY root, std::string_view path) {
  Reading r;
  LONG e = r.error();
  int64_t id;
  if (e == ERROR_SUCCESS) e = find(r.conn(), root, path, id);
  return outcome(e);
}

bool create_key(HKEY root, std::string_view path) { return outcome(Batch().create_key(root, path).commit()); }

bool delete_key(HKEY root, std::string_view path) {
  WriteTxn t;
  LONG e = t.begun();
  int64_t id;
  if (e == ERROR_SUCCESS) e = find(t.conn(), root, path, id);
  if (e == ERROR_SUCCESS) e = delete_tree(t.conn(), id);
  if (e == ERROR_SUCCESS) e = t.commit();
  return outcome(e);
}

Found<Value> get_value(HKEY root, std::string_view path, std::string_view name) {
  Value v;
  LONG e;
  {
    Reading r;
    e = r.error();
    int64_t id;
    if (e == ERROR_SUCCESS) e = find(r.conn(), root, path, id);
    if (e == ERROR_SUCCESS) e = plat::get_value(r.conn(), id, utf8_to_u16(name), v.type, v.data);
  }
  if (e != ERROR_SUCCESS) return Found<Value>::none(not_there_as_missing(e));
  v.name = std::string(name);
  return v;
}

Found<std::string> get_string(HKEY root, std::string_view path, std::string_view name) {
  auto v = get_value(root, path, name);
  if (!v) return Found<std::string>::none(v.status());
  if (auto text = v->as_string()) return std::move(*text);
  return Found<std::string>::none(ERROR_DATATYPE_MISMATCH);
}

Found<uint32_t> get_dword(HKEY root, std::string_view path, std::string_view name) {
  auto v = get_value(root, path, name);
  if (!v) return Found<uint32_t>::none(v.status());
  if (auto n = v->as_dword()) return *n;
  return Found<uint32_t>::none(ERROR_DATATYPE_MISMATCH);
}

Found<std::vector<uint8_t>> get_binary(HKEY root, std::string_view path, std::string_view name) {
  auto v = get_value(root, path, name);
  if (!v) return Found<std::vector<uint8_t>>::none(v.status());
  if (v->type != REG_BINARY) return Found<std::vector<uint8_t>>::none(ERROR_DATATYPE_MISMATCH);
  return std::move(v->data);
}

bool set_value(HKEY root, std::string_view path, const Value& v) {
  return outcome(Batch().set(root, path, v).commit());
}
bool set_string(HKEY root, std::string_view path, std::string_view name, std::string_view text) {
  return outcome(Batch().set_string(root, path, name, text).commit());
}
bool set_dword(HKEY root, std::string_view path, std::string_view name, uint32_t v) {
  return outcome(Batch().set_dword(root, path, name, v).commit());
}
bool set_binary(HKEY root, std::string_view path, std::string_view name, const std::vector<uint8_t>& data) {
  return outcome(Batch().set_binary(root, path, name, data).commit());
}

bool delete_value(HKEY root, std::string_view path, std::string_view name) {
  WriteTxn t;
  LONG e = t.begun();
  int64_t id;
  if (e == ERROR_SUCCESS) e = find(t.conn(), root, path, id);
  if (e == ERROR_SUCCESS) e = remove_value(t.conn(), id, utf8_to_u16(name));
  if (e == ERROR_SUCCESS) e = t.commit();
  return outcome(e);
}

Listing<std::string> subkeys(HKEY root, std::string_view path) {
  Listing<std::string> out;
  Reading r;
  LONG e = r.error();
  int64_t id;
  if (e == ERROR_SUCCESS) e = find(r.conn(), root, path, id);
  if (e == ERROR_SUCCESS) e = list_subkeys(r.conn(), id, out);
  if (e != ERROR_SUCCESS) out.clear();
  out.set_status(e);
  return out;
}

Listing<Value> values(HKEY root, std::string_view path) {
  std::vector<Entry> got;
  LONG e;
  {
    Reading r;
    e = r.error();
    int64_t id;
    if (e == ERROR_SUCCESS) e = find(r.conn(), root, path, id);
    if (e == ERROR_SUCCESS) e = list_values(r.conn(), id, got);
  }
  Listing<Value> out;
  out.set_status(e);
  if (e != ERROR_SUCCESS) return out;
  out.reserve(got.size());
  for (auto& entry : got) out.push_back({std::move(entry.name), entry.type, std::move(entry.data)});
  return out;
}

// ---- Batch ----

Batch& Batch::create_key(HKEY root, std::string_view path) {
  ops_.push_back({Op::op_create_key, root, std::string(path), {}});
  return *this;
}
Batch& Batch::delete_key(HKEY root, std::string_view path) {
  ops_.push_back({Op::op_delete_key, root, std::string(path), {}});
  return *this;
}
Batch& Batch::set(HKEY root, std::string_view path, const Value& v) {
  ops_.push_back({Op::op_set_value, root, std::string(path), v});
  return *this;
}
Batch& Batch::set_string(HKEY root, std::string_view path, std::string_view name, std::string_view text) {
  return set(root, path, Value{std::string(name), REG_SZ, text_bytes(text)});
}
Batch& Batch::set_dword(HKEY root, std::string_view path, std::string_view name, uint32_t v) {
  std::vector<uint8_t> d(4);
  std::memcpy(d.data(), &v, 4);
  return set(root, path, Value{std::string(name), REG_DWORD, std::move(d)});
}
Batch& Batch::set_binary(HKEY root, std::string_view path, std::string_view name, std::vector<uint8_t> data) {
  return set(root, path, Value{std::string(name), REG_BINARY, std::move(data)});
}
Batch& Batch::delete_value(HKEY root, std::string_view path, std::string_view name) {
  ops_.push_back({Op::op_delete_value, root, std::string(path), Value{std::string(name), REG_NONE, {}}});
  return *this;
}

Batch& Batch::append(const Batch& other) {
  ops_.insert(ops_.end(), other.ops_.begin(), other.ops_.end());
  return *this;
}

LONG Batch::commit() {
  WriteTxn t;
  LONG e = t.begun();
  if (e != ERROR_SUCCESS) return e;
  for (auto& op : ops_) {
    if ((e = apply(t.conn(), op)) != ERROR_SUCCESS) return e;
  }
  e = t.commit();
  if (e == ERROR_SUCCESS) ops_.clear();
  return e;
}

}  // namespace reg
}  // namespace plat
