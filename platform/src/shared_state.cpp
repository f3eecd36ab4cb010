// Machine-wide state files mapped into every process (see shared_state.h).
#include "shared_state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/machine.h"

namespace plat::detail {

namespace {

std::string read_boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id.substr(0, sizeof(SharedHeader::boot_id) - 1);
}

// Waits for (or, with F_UNLCK, lets go of) the initialisation lock: a write
// lock on byte 0 owned by this open file description.
bool init_lock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool current(const SharedHeader* h, uint32_t magic, uint32_t version, const std::string& boot) {
  return __atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) == magic && h->version == version &&
         std::string(h->boot_id, strnlen(h->boot_id, sizeof h->boot_id)) == boot;
}

}  // namespace

LONG error_from_errno(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    default: return ERROR_NO_SYSTEM_RESOURCES;
  }
}

void init_shared_mutex(pthread_mutex_t* m, int type, bool prio_inherit) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, type);
  if (prio_inherit) pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

timespec deadline_after(clockid_t clock, uint32_t ms) {
  timespec ts{};
  clock_gettime(clock, &ts);
  ts.tv_sec += static_cast<time_t>(ms / 1000);
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  if (ts.tv_nsec >= 1000000000) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000;
  }
  return ts;
}

void give_to_state_owner(int fd, const char* dir) {
  if (::geteuid() != 0) return;
  struct stat d, f;
  if (::stat(dir, &d) == 0 && ::fstat(fd, &f) == 0 && (f.st_uid != d.st_uid || f.st_gid != d.st_gid) &&
      f.st_uid == 0)
    (void)!::fchown(fd, d.st_uid, d.st_gid);
}

void settle_state_path(const fs::path& path, const fs::path& owner_of) {
  struct stat st, o;
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  const uid_t me = ::geteuid();
  if (me == 0 && st.st_uid == 0 && ::stat(owner_of.c_str(), &o) == 0 && o.st_uid != 0 &&
      ::lchown(path.c_str(), o.st_uid, o.st_gid) == 0)
    st.st_uid = o.st_uid;
  if ((st.st_mode & 022) && (st.st_uid == me || me == 0)) (void)!::chmod(path.c_str(), st.st_mode & 07755);
}

bool settle_state_folder(const fs::path& dir, const fs::path& owner_of, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
  settle_state_path(dir, owner_of);
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

SharedMap map_machine_state(const char* name, size_t size, uint32_t magic, uint32_t version,
                            void (*init)(void* base), mode_t mode) {
  SharedMap out;
  fs::path dir = machine_state_dir();
  if (dir.empty()) {
    out.error = ERROR_PATH_NOT_FOUND;
    return out;
  }
  fs::path file = dir / name;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) {
    out.cause = {errno, std::generic_category()};
    out.error = error_from_errno(errno);
    return out;
  }
  give_to_state_owner(fd, dir.c_str());
  if (!init_lock(fd, F_WRLCK)) {
    out.cause = {errno, std::generic_category()};
    out.error = error_from_errno(errno);
    ::close(fd);
    return out;
  }
  // Reserve every block before the first touch: a page of a mapped file
  // that the disk cannot back faults with SIGBUS.
  int rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
  void* p = MAP_FAILED;
  if (rc == 0) {
    p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) rc = errno;
  }
  if (p != MAP_FAILED) {
    auto* h = static_cast<SharedHeader*>(p);
    std::string boot = read_boot_id();
    if (!current(h, magic, version, boot)) {
      __atomic_store_n(&h->magic, 0u, __ATOMIC_RELEASE);
      std::memset(p, 0, size);
      init(p);
      std::memcpy(h->boot_id, boot.data(), boot.size());
      h->version = version;
      __atomic_store_n(&h->magic, magic, __ATOMIC_RELEASE);
    }
    out.base = p;
  } else {
    out.cause = {rc, std::generic_category()};
    out.error = error_from_errno(rc);
  }
  init_lock(fd, F_UNLCK);
  ::close(fd);
  return out;
}

}  // namespace plat::detail
