// Point-to-point message queues and power notifications (msgqueue.h).
//
// A queue's reader binds a SOCK_SEQPACKET unix socket at
// ".machine/msgqueues/<digest>.q"; every writer handle connects to it once
// (again after the reader changed) and sends each message as one packet, so
// message boundaries and one writer's order come from the kernel. The reader
// keeps its accepted connections oldest first and takes the next message
// from the oldest connection that has one; a connection whose writer closed
// is dropped once it is drained.
//
// Power registrations are small files ".machine/power/<pid>-<n>.reg" with the
// owner's pid, its start time (so that a reused pid is not taken for the
// owner), the queue's internal name and the mask.
#include "unix_socket.h"
#include "platform/msgqueue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "shared_state.h"

namespace plat {

namespace {

constexpr uint32_t kQueueMagic = 0x4D534751;  // "MSGQ"

struct Queue {
  uint32_t magic = kQueueMagic;
  std::string name;       // queue name (internal "#pid-n" for an unnamed reader)
  bool reader = false;
  DWORD flags = 0;
  DWORD max_message = 0;
  int fd = -1;            // reader: listening socket; writer: connection (or -1)
  std::deque<int> conns;  // reader: accepted connections, oldest first
  std::mutex mu;
};

std::mutex& handles_mu() {
  static std::mutex m;
  return m;
}
std::set<Queue*>& handles() {
  static std::set<Queue*> s;
  return s;
}

Queue* lookup(HANDLE h) {
  std::lock_guard<std::mutex> g(handles_mu());
  auto* q = reinterpret_cast<Queue*>(h);
  if (!q || !handles().count(q)) return nullptr;
  return q;
}

fs::path queue_dir() { return machine_root().empty() ? fs::path() : machine_state_folder("msgqueues"); }

// 64-bit FNV-1a of the name, as the socket's file name.
std::string queue_file(std::string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx.q", static_cast<unsigned long long>(h));
  return buf;
}

using detail::socket_addr;

// Connects to the reader of `name` without ever blocking. A reader whose
// backlog of connections is full (it has not read for a while, or it is
// stopped) would hold a blocking connect() for as long as it pleases; here
// that comes back at once as -1 with *busy set: the reader lives, but there
// is no room now. -1 with *busy clear: no reader.
int connect_queue(const std::string& name, bool* busy = nullptr) {
  if (busy) *busy = false;
  fs::path dir = queue_dir();
  if (dir.empty()) return -1;
  sockaddr_un a;
  int dirfd;
  if (!socket_addr(dir, queue_file(name), a, dirfd)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int rc = -1, err = 0;
  if (fd >= 0) {
    do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) err = errno;
  }
  if (dirfd >= 0) ::close(dirfd);
  if (rc < 0 && fd >= 0) {
    ::close(fd);
    fd = -1;
    if (busy && (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS)) *busy = true;
  }
  if (fd >= 0) {
    int sz = 1 << 20;  // room for large print jobs written without waiting
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
  }
  return fd;
}

// True when a live reader holds the socket of `name`.
bool reader_alive(const std::string& name) {
  bool busy = false;
  int probe = connect_queue(name, &busy);
  if (probe >= 0) ::close(probe);
  return probe >= 0 || busy;
}

// Binds the reader's socket. A socket file left by a reader that ended is
// replaced; one with a live reader is refused.
int bind_queue(const std::string& name, DWORD& err) {
  fs::path dir = queue_dir();
  if (dir.empty()) {
    err = ERROR_PATH_NOT_FOUND;
    return -1;
  }
  sockaddr_un a;
  int dirfd;
  if (!socket_addr(dir, queue_file(name), a, dirfd)) {
    err = ERROR_FILENAME_EXCED_RANGE;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (dirfd >= 0) ::close(dirfd);
    err = ERROR_NO_SYSTEM_RESOURCES;
    return -1;
  }
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc < 0 && errno == EADDRINUSE) {
    if (reader_alive(name)) {
      ::close(fd);
      if (dirfd >= 0) ::close(dirfd);
      err = ERROR_ALREADY_EXISTS;
      return -1;
    }
    ::unlink((dir / queue_file(name)).c_str());
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (dirfd >= 0) ::close(dirfd);
  if (rc == 0) detail::settle_state_path(dir / queue_file(name), dir);
  if (rc < 0 || ::listen(fd, 64) < 0) {
    ::close(fd);
    err = ERROR_ACCESS_DENIED;
    return -1;
  }
  int sz = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

std::atomic<unsigned> g_unnamed{0};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Accepts every pending connection of a reader.
void accept_pending(Queue& q) {
  for (;;) {
    int c = ::accept4(q.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;
    }
    q.conns.push_back(c);
  }
}

enum class Take { got, none, too_big };

// Takes the next message from the oldest connection that has one.
Take take_message(Queue& q, void* buf, DWORD cb, DWORD& got) {
  for (size_t i = 0; i < q.conns.size();) {
    int c = q.conns[i];
    ssize_t n = ::recv(c, buf, cb, MSG_DONTWAIT | MSG_TRUNC);
    if (n > 0) {
      if (static_cast<size_t>(n) > cb) return Take::too_big;  // the message is dropped
      got = static_cast<DWORD>(n);
      return Take::got;
    }
    if (n == 0) {
      // An empty packet and the end of the connection both read as 0; only
      // the end leaves the socket readable with nothing left afterwards.
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP)) == 0) {
        got = 0;
        return Take::got;
      }
      ::close(c);
      q.conns.erase(q.conns.begin() + static_cast<long>(i));
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      ++i;
      continue;
    }
    ::close(c);
    q.conns.erase(q.conns.begin() + static_cast<long>(i));
  }
  return Take::none;
}

HANDLE create_queue(std::string name, const MSGQUEUEOPTIONS* o) {
  if (!o || o->dwSize < sizeof(MSGQUEUEOPTIONS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto q = std::make_unique<Queue>();
  q->reader = o->bReadAccess != 0;
  q->flags = o->dwFlags;
  q->max_message = o->cbMaxMessage;
  if (name.empty()) {
    if (!q->reader) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    name = "#" + std::to_string(::getpid()) + "-" + std::to_string(++g_unnamed);
  }
  q->name = name;
  if (q->reader) {
    DWORD err = 0;
    q->fd = bind_queue(name, err);
    if (q->fd < 0) {
      SetLastError(err);
      return nullptr;
    }
  } else {
    if (queue_dir().empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
    q->fd = connect_queue(name);  // may be -1: the reader comes later
  }
  Queue* raw = q.release();
  {
    std::lock_guard<std::mutex> g(handles_mu());
    handles().insert(raw);
  }
  SetLastError(0);
  return reinterpret_cast<HANDLE>(raw);
}

// Writes one record; used by WriteMsgQueue and broadcast_power.
BOOL write_queue(Queue& q, const void* data, DWORD cb, DWORD timeout_ms) {
  std::lock_guard<std::mutex> g(q.mu);
  if (q.reader) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (q.max_message && cb > q.max_message) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  int64_t deadline = timeout_ms == 0xFFFFFFFFu ? -1 : now_ms() + timeout_ms;
  for (int broken = 0;;) {
    if (q.fd < 0) {
      bool busy = false;
      q.fd = connect_queue(q.name, &busy);
      if (q.fd < 0 && !busy) {
        SetLastError(ERROR_PIPE_NOT_CONNECTED);
        return 0;
      }
      if (q.fd < 0) {
        // The reader has not taken the connections waiting for it: no room
        // yet. The kernel offers nothing to wait on here, so look again soon.
        int64_t left = deadline < 0 ? 10 : deadline - now_ms();
        if (left <= 0) {
          SetLastError(ERROR_TIMEOUT);
          return 0;
        }
        ::usleep(static_cast<useconds_t>(std::min<int64_t>(left, 10) * 1000));
        continue;
      }
    }
    for (;;) {
      ssize_t n = ::send(q.fd, data, cb, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(cb)) return 1;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        int64_t left = deadline < 0 ? -1 : deadline - now_ms();
        if (deadline >= 0 && left <= 0) {
          SetLastError(ERROR_TIMEOUT);
          return 0;
        }
        pollfd p{q.fd, POLLOUT, 0};
        ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        continue;
      }
      if (n < 0 && errno == EMSGSIZE) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      break;  // the reader went away: connect again (a new reader) once
    }
    ::close(q.fd);
    q.fd = -1;
    if (++broken == 2) break;
  }
  SetLastError(ERROR_PIPE_NOT_CONNECTED);
  return 0;
}

}  // namespace

HANDLE CreateMsgQueue(const char16_t* name, const MSGQUEUEOPTIONS* options) {
  return create_queue(name ? u16_to_utf8(std::u16string_view(name)) : std::string(), options);
}

HANDLE CreateMsgQueueA(const char* name, const MSGQUEUEOPTIONS* options) {
  return create_queue(name ? std::string(name) : std::string(), options);
}

BOOL ReadMsgQueue(HANDLE h, void* buffer, DWORD cb, DWORD* read, DWORD timeout_ms, DWORD* flags) {
  Queue* q = lookup(h);
  if (!q || !q->reader || (!buffer && cb)) {
    SetLastError(q ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> g(q->mu);
  if (read) *read = 0;
  if (flags) *flags = 0;
  int64_t deadline = timeout_ms == 0xFFFFFFFFu ? -1 : now_ms() + timeout_ms;
  for (;;) {
    accept_pending(*q);
    DWORD got = 0;
    Take t = take_message(*q, buffer, cb, got);
    if (t == Take::got) {
      if (read) *read = got;
      return 1;
    }
    if (t == Take::too_big) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    int64_t left = deadline < 0 ? -1 : deadline - now_ms();
    if (deadline >= 0 && left <= 0) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    std::vector<pollfd> fds;
    fds.push_back({q->fd, POLLIN, 0});
    for (int c : q->conns) fds.push_back({c, POLLIN, 0});
    int wait = left < 0 ? -1 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
    int rc = ::poll(fds.data(), fds.size(), wait);
    if (rc < 0 && errno != EINTR) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
}

BOOL WriteMsgQueue(HANDLE h, const void* data, DWORD cb, DWORD timeout_ms, DWORD /*flags*/) {
  Queue* q = lookup(h);
  if (!q || (!data && cb)) {
    SetLastError(q ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  return write_queue(*q, data, cb, timeout_ms);
}

BOOL CloseMsgQueue(HANDLE h) {
  Queue* q = nullptr;
  {
    std::lock_guard<std::mutex> g(handles_mu());
    q = reinterpret_cast<Queue*>(h);
    if (!q || !handles().erase(q)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
  {
    std::lock_guard<std::mutex> g(q->mu);
    for (int c : q->conns) ::close(c);
    if (q->fd >= 0) ::close(q->fd);
    if (q->reader) {
      // Remove the socket file unless a new reader has taken the name meanwhile.
      if (!reader_alive(q->name)) {
        fs::path dir = queue_dir();
        if (!dir.empty()) ::unlink((dir / queue_file(q->name)).c_str());
      }
    }
  }
  delete q;
  return 1;
}

// ---------------------------------------------------------------- power

namespace {

fs::path power_dir() { return machine_root().empty() ? fs::path() : machine_state_folder("power"); }

unsigned long long start_time_of(pid_t pid) {
  std::string stat;
  if (!read_file("/proc/" + std::to_string(pid) + "/stat", stat)) return 0;
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  // Fields after the name: state is field 3; starttime is field 22.
  for (int i = 3; i <= 22 && in >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

struct Registration {
  uint32_t magic = 0x50574E52;  // "PWNR"
  fs::path file;
};
std::atomic<unsigned> g_regs{0};

}  // namespace

HANDLE RequestPowerNotifications(HANDLE queue, DWORD mask) {
  Queue* q = lookup(queue);
  if (!q || !q->reader) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  fs::path dir = power_dir();
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  pid_t pid = ::getpid();
  fs::path file = dir / (std::to_string(pid) + "-" + std::to_string(++g_regs) + ".reg");
  std::string text = std::to_string(pid) + "\n" + std::to_string(start_time_of(pid)) + "\n" +
                     std::to_string(mask) + "\n" + q->name + "\n";
  std::error_code ec;
  if (!replace_state_file(file, text, ec)) {
    SetLastError(ERROR_CANTWRITE);
    return nullptr;
  }
  auto* r = new Registration;
  r->file = file;
  return reinterpret_cast<HANDLE>(r);
}

BOOL StopPowerNotifications(HANDLE registration) {
  auto* r = reinterpret_cast<Registration*>(registration);
  if (!r || r->magic != 0x50574E52) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::error_code ec;
  fs::remove(r->file, ec);
  r->magic = 0;
  delete r;
  return 1;
}

int broadcast_power(DWORD message, DWORD flags, std::u16string_view state) {
  fs::path dir = power_dir();
  if (dir.empty()) return 0;
  std::string record(sizeof(POWER_BROADCAST_HEADER), '\0');
  POWER_BROADCAST_HEADER hdr{message, flags, static_cast<DWORD>((state.size() + 1) * 2)};
  std::memcpy(record.data(), &hdr, sizeof hdr);
  for (char16_t c : state) {
    record.push_back(static_cast<char>(c & 0xFF));
    record.push_back(static_cast<char>(c >> 8));
  }
  record.append(2, '\0');
  int delivered = 0;
  for (const std::string& name : list_dir(dir)) {
    if (name.size() < 5 || name.substr(name.size() - 4) != ".reg") continue;
    std::ifstream in(dir / name);
    std::string spid, sstart, smask, qname;
    if (!std::getline(in, spid) || !std::getline(in, sstart) || !std::getline(in, smask) ||
        !std::getline(in, qname))
      continue;
    pid_t pid = static_cast<pid_t>(std::strtol(spid.c_str(), nullptr, 10));
    unsigned long long start = std::strtoull(sstart.c_str(), nullptr, 10);
    if (pid <= 0 || start_time_of(pid) != start) {
      std::error_code ec;
      fs::remove(dir / name, ec);  // its process has ended
      continue;
    }
    DWORD mask = static_cast<DWORD>(std::strtoul(smask.c_str(), nullptr, 10));
    if (!(mask & message)) continue;
    MSGQUEUEOPTIONS o{sizeof o, MSGQUEUE_ALLOW_BROKEN, 0, 0, 0};
    HANDLE w = CreateMsgQueueA(qname.c_str(), &o);
    if (!w) continue;
    if (WriteMsgQueue(w, record.data(), static_cast<DWORD>(record.size()), 1000, 0)) ++delivered;
    CloseMsgQueue(w);
  }
  return delivered;
}

}  // namespace plat
