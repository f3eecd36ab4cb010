// State that the processes of one machine share through memory: a file under
// "<machine>/.machine/" of fixed size, mapped MAP_SHARED by every process
// that uses it (the named-object table, the registry's writer queue).
//
// map_machine_state() opens or creates the file, reserves its space on disk
// (posix_fallocate) before mapping it, so that a full disk is an error the
// caller reports (ERROR_DISK_FULL) rather than a SIGBUS at the first touch
// of a page, and initialises it when it is new, half-written, of another
// layout version, or from an earlier boot of the computer (process-shared
// locks in it would name threads that no longer exist). Initialisation runs
// under a byte-range lock on the file's first byte (an open-file-description
// lock, released by the kernel when its holder dies), so two processes never
// initialise one file at once and a process killed halfway leaves a file the
// next opener initialises again. The layout's header is written last.
//
// Two helpers for what such state holds: robust process-shared mutexes and
// the deadlines of timed waits on them.
//
// The descriptor is closed once the file is mapped. (A mapping holds on to
// its open file description, so a byte-range lock taken through that
// description would live on in every child of fork that inherits the
// mapping: the named-object table takes its liveness locks through a
// descriptor of its own.)
#pragma once
#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/wintypes.h"

namespace plat::detail {

// First member of every shared layout.
struct SharedHeader {
  uint32_t magic;    // written last, when the rest is initialised
  uint32_t version;  // layout version
  char boot_id[40];  // boot of the computer that initialised it
};

struct SharedMap {
  void* base = nullptr;
  LONG error = ERROR_SUCCESS;  // why base is null
  std::error_code cause;       // what the system said then
};

// Maps ".machine/<name>" of the current machine, `size` bytes. `init` fills
// the layout behind the header (the memory is zeroed first); it runs with
// the file locked against other initialisers. A new file is made with
// `mode` less the umask.
SharedMap map_machine_state(const char* name, size_t size, uint32_t magic, uint32_t version,
                            void (*init)(void* base), mode_t mode);

// An errno of a file operation as the error number callers report.
LONG error_from_errno(int e);

// A file of the machine's state folder `dir` that root made or opens (a
// root-run tool on a user's machine) is given to that folder's owner (the
// machine's: machine_state_dir), whose own programs must go on opening it.
void give_to_state_owner(int fd, const char* dir);

// The same for `path` (a folder, a file or a socket of the machine's state,
// not followed if a link) with the owner of `owner_of`; and group and
// others' write bits taken away where this process may (its own, or root).
void settle_state_path(const std::filesystem::path& path, const std::filesystem::path& owner_of);
// Makes `dir` a folder of the machine's state (`mode` less the umask) when
// it is not there, and settles it (settle_state_path); true when it is a
// folder then.
bool settle_state_folder(const std::filesystem::path& dir, const std::filesystem::path& owner_of, mode_t mode = 0755);

// Initialises a robust, process-shared mutex for shared state: of `type`
// (PTHREAD_MUTEX_NORMAL, PTHREAD_MUTEX_RECURSIVE), with priority
// inheritance when asked (the kernel then hands it to waiters in turn).
void init_shared_mutex(pthread_mutex_t* m, int type, bool prio_inherit);

// The time `ms` milliseconds from now on `clock`, for timed waits.
timespec deadline_after(clockid_t clock, uint32_t ms);

}  // namespace plat::detail
