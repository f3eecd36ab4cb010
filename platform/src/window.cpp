// Window endpoints (see window.h).
//
// Layout of this file:
//   - records: the <hwnd>.win files in .machine/windows, their liveness test
//     (the owner's /proc entry: running, not a zombie, same start time);
//   - the local table: windows of this process with their handlers, widgets
//     and (GUI-thread only) timers;
//   - the wire: one unix-domain socket per process and machine, a listener
//     thread, one reader thread per incoming connection; frames carry
//     send / post / grab / foreground / show requests and replies. Every
//     connect and write of a sender is bounded in time (the caller's
//     time-out, or a short fixed bound for posts), so a peer that is alive
//     but does not read (stopped, or hung) cannot hold up its senders;
//   - the public calls, which deliver locally when the window is this
//     process's and go over the wire otherwise;
//   - registered message numbers.
// Handlers are always called on the GUI thread and never with a lock of this
// file held, so a handler may send, post, paint or create windows freely.
#include "unix_socket.h"
#include "platform/window.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <linux/sockios.h>

#include "gui_internal.h"
#include "log_line.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/gui.h"
#include "platform/machine.h"
#include "shared_state.h"

namespace plat::win {

namespace {

// ---------------------------------------------------------------- records

fs::path windows_dir() { return machine_root().empty() ? fs::path() : machine_state_folder("windows"); }

std::string hwnd_hex(Hwnd h) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

pid_t pid_of(Hwnd h) { return pid_t(h >> 32); }

using plat::detail::escape_field;
using plat::detail::unescape_field;

// Start time of a process (clock ticks since boot, field 22 of its stat
// line); nullopt when it is not running (gone, zombie or dead).
std::optional<unsigned long long> process_start(pid_t pid) {
  std::string stat;
  if (pid <= 0 || !read_file("/proc/" + std::to_string(pid) + "/stat", stat)) return std::nullopt;
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> f;
  size_t i = close + 1;
  while (i < stat.size() && f.size() < 20) {
    while (i < stat.size() && stat[i] == ' ') ++i;
    size_t j = i;
    while (j < stat.size() && stat[j] != ' ') ++j;
    if (j > i) f.emplace_back(stat.substr(i, j - i));
    i = j;
  }
  if (f.size() < 20) return std::nullopt;
  if (f[0] == "Z" || f[0] == "X" || f[0] == "x") return std::nullopt;
  return std::strtoull(f[19].c_str(), nullptr, 10);
}

// This process's start time, read again in a child made by fork.
unsigned long long self_start() {
  static std::atomic<pid_t> pid{0};
  static std::atomic<unsigned long long> start{0};
  pid_t me = ::getpid();
  if (pid.load() != me) {
    start.store(process_start(me).value_or(0));
    pid.store(me);
  }
  return start.load();
}

int64_t realtime_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Record {
  WindowInfo info;
  unsigned long long start = 0;
  int64_t created = 0;
};

std::string record_text(const Record& r) {
  return "hwnd=" + hwnd_hex(r.info.hwnd) + "\nparent=" + hwnd_hex(r.info.parent) +
         "\npid=" + std::to_string(r.info.pid) + "\nstart=" + std::to_string(r.start) +
         "\ncreated=" + std::to_string(r.created) + "\nclass=" + escape_field(r.info.class_name) +
         "\ntitle=" + escape_field(r.info.title) + "\nrect=" + std::to_string(r.info.rect.left) + "," +
         std::to_string(r.info.rect.top) + "," + std::to_string(r.info.rect.right) + "," +
         std::to_string(r.info.rect.bottom) + "\n";
}

std::optional<Record> parse_record(const std::string& text) {
  Record r;
  bool have_hwnd = false, have_pid = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(line.substr(0, eq));
    std::string val(line.substr(eq + 1));
    if (key == "hwnd") {
      r.info.hwnd = std::strtoull(val.c_str(), nullptr, 16);
      have_hwnd = true;
    } else if (key == "parent") {
      r.info.parent = std::strtoull(val.c_str(), nullptr, 16);
    } else if (key == "pid") {
      r.info.pid = pid_t(std::strtol(val.c_str(), nullptr, 10));
      have_pid = true;
    } else if (key == "start") {
      r.start = std::strtoull(val.c_str(), nullptr, 10);
    } else if (key == "created") {
      r.created = std::strtoll(val.c_str(), nullptr, 10);
    } else if (key == "class") {
      r.info.class_name = unescape_field(val);
    } else if (key == "title") {
      r.info.title = unescape_field(val);
    } else if (key == "rect") {
      RECT& rc = r.info.rect;
      if (std::sscanf(val.c_str(), "%d,%d,%d,%d", &rc.left, &rc.top, &rc.right, &rc.bottom) != 4) rc = RECT{};
    }
  }
  if (!have_hwnd || !have_pid || r.info.hwnd == 0 || pid_of(r.info.hwnd) != r.info.pid) return std::nullopt;
  return r;
}

bool write_record(const fs::path& dir, const Record& r) {
  std::error_code ec;
  return replace_state_file(dir / (hwnd_hex(r.info.hwnd) + ".win"), record_text(r), ec);
}

// Liveness of the owners met during one listing.
struct LiveCache {
  std::map<pid_t, std::optional<unsigned long long>> starts;
  bool alive(const Record& r) {
    if (r.info.pid == ::getpid()) return r.start == self_start();
    auto it = starts.find(r.info.pid);
    if (it == starts.end()) it = starts.emplace(r.info.pid, process_start(r.info.pid)).first;
    return it->second && *it->second == r.start;
  }
};

void forget_post_connections(const std::set<std::string>& owners);

// Every live record of the machine in creation order; dead ones are removed
// together with their owner's socket.
std::vector<Record> live_records() {
  std::vector<Record> out;
  fs::path dir = windows_dir();
  if (dir.empty()) return out;
  LiveCache live;
  std::set<pid_t> dead;
  std::set<std::string> dead_owners;  // "pid@start"
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".win") continue;
    std::string text;
    if (!read_file(e.path(), text)) continue;  // removed meanwhile
    auto r = parse_record(text);
    if (!r) continue;
    if (!live.alive(*r)) {
      std::error_code rm;
      fs::remove(e.path(), rm);
      dead.insert(r->info.pid);
      dead_owners.insert(std::to_string(r->info.pid) + "@" + std::to_string(r->start));
      continue;
    }
    out.push_back(std::move(*r));
  }
  forget_post_connections(dead_owners);
  for (pid_t p : dead) {
    if (p == ::getpid()) continue;                          // our pid, reused: the socket is ours
    if (live.starts.count(p) && live.starts[p]) continue;  // pid reused by a live process
    std::error_code rm;
    fs::remove(dir / (std::to_string(p) + ".sock"), rm);
  }
  std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
    return a.created != b.created ? a.created < b.created : a.info.hwnd < b.info.hwnd;
  });
  return out;
}

std::optional<Record> live_record(Hwnd h) {
  fs::path dir = windows_dir();
  if (dir.empty() || h == 0) return std::nullopt;
  std::string text;
  if (!read_file(dir / (hwnd_hex(h) + ".win"), text)) return std::nullopt;
  auto r = parse_record(text);
  if (!r || r->info.hwnd != h) return std::nullopt;
  LiveCache live;
  if (!live.alive(*r)) return std::nullopt;
  return r;
}

// ------------------------------------------------------------ local table

struct Local {
  Record rec;
  fs::path dir;  // the machine's windows folder the record lives in
  std::shared_ptr<Handler> handler;
  QPointer<QWidget> widget;
  bool automatic = false;  // made by the window service (window_control.cpp)
};

struct Listener {
  int fd = -1;
  fs::path sock;
  std::thread thread;
};

// The connection this process posts over to one owner. Its mutex keeps one
// post at a time on it, so the posts of this process reach a window in the
// order they were made; it is never held while waiting for anything but
// this one peer, and then only for a short bounded time.
struct PostConn {
  std::timed_mutex m;
  int fd = -1;
  // A connection left with a frame written only in part: shut for writing,
  // so that the owner reads up to the torn frame and drops the connection.
  // No new connection is opened before the owner has read all of it, or
  // newer posts could overtake the older ones still queued there.
  int retiring = -1;
  // The owner stopped reading: posts fail at once until it reads again.
  bool stalled = false;
  ~PostConn() {
    if (fd >= 0) ::close(fd);
    if (retiring >= 0) ::close(retiring);
  }
};

struct WinState {
  std::mutex m;
  uint32_t next_serial = 1;
  std::map<Hwnd, Local> windows;
  std::map<std::string, std::unique_ptr<Listener>> listeners;  // by windows folder
  bool atexit_set = false;
  // Connections this process posts over, one per target socket, so that the
  // posts of this process reach a window in order. post_m guards the map
  // only; it is never held across I/O.
  std::mutex post_m;
  std::map<std::string, std::shared_ptr<PostConn>> post_conns;
};

WinState& ws() {
  static WinState* s = new WinState;  // never destroyed: threads may outlive statics
  return *s;
}

// Closes the connections kept for posting to owners ("pid@start") that
// have ended.
void forget_post_connections(const std::set<std::string>& owners) {
  if (owners.empty()) return;
  WinState& s = ws();
  std::lock_guard<std::mutex> g(s.post_m);
  for (auto it = s.post_conns.begin(); it != s.post_conns.end();) {
    std::string owner = it->first.substr(it->first.rfind('/') + 1);
    if (owners.count(owner)) {
      it = s.post_conns.erase(it);  // closed when its last poster lets go
    } else {
      ++it;
    }
  }
}

// Timers live on the GUI thread only.
std::map<std::pair<Hwnd, uint32_t>, QTimer*>& timers() {
  static auto* t = new std::map<std::pair<Hwnd, uint32_t>, QTimer*>;
  return *t;
}

bool is_local(Hwnd h) {
  WinState& s = ws();
  std::lock_guard<std::mutex> g(s.m);
  return s.windows.count(h) != 0;
}

// Runs the handler of a local window; on the GUI thread. A window control
// request for a window that a widget draws is answered for the widget,
// whatever the window's own handler does.
int64_t deliver(Message& m) {
  std::shared_ptr<Handler> h;
  QPointer<QWidget> widget;
  {
    WinState& s = ws();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.windows.find(m.hwnd);
    if (it == s.windows.end()) return 0;
    h = it->second.handler;
    widget = it->second.widget;
  }
  if (widget && m.msg >= 0xC000 && m.msg == winctl::detail::control_message())
    return winctl::detail::control_request(widget, m);
  if (!h || !*h) return 0;
  return (*h)(m);
}

void kill_timers_of(Hwnd h) {
  auto& t = timers();
  for (auto it = t.begin(); it != t.end();) {
    if (it->first.first == h) {
      it->second->stop();
      delete it->second;
      it = t.erase(it);
    } else {
      ++it;
    }
  }
}

// ------------------------------------------------------------------ wire

constexpr uint32_t kMagic = 0x314D575A;  // "ZWM1"
constexpr uint32_t kMaxRequestData = 16u << 20;
constexpr uint32_t kMaxReplyData = 64u << 20;

enum Kind : uint32_t { k_send = 1, k_post = 2, k_grab = 3, k_foreground = 4, k_show = 5, k_enable = 6 };
enum Status : uint32_t { st_ok = 0, st_no_window = 1, st_failed = 2 };

struct RequestHdr {
  uint32_t magic;
  uint32_t kind;
  uint64_t hwnd;
  uint32_t msg;
  uint32_t datalen;
  uint64_t wparam;
  int64_t lparam;
};

struct ReplyHdr {
  uint32_t magic;
  uint32_t status;
  int64_t result;
  uint32_t datalen;
  uint32_t pad;
};

// Posts never wait longer than this for their owner (real milliseconds):
// a post, as the original's, does not wait for the receiver.
constexpr int kPostWaitMs = 1000;
// A reply to a requester that does not read it is given up after this.
constexpr int kReplyWaitMs = int(kSendTimeoutMs);

using SteadyClock = std::chrono::steady_clock;
// The end of a bounded wait; nullopt: no limit.
using Deadline = std::optional<SteadyClock::time_point>;

Deadline deadline_after(int timeout_ms) {
  if (timeout_ms < 0) return std::nullopt;
  return SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
}

// Milliseconds left until `d` (0 when passed, -1 without limit).
int ms_left(const Deadline& d) {
  if (!d) return -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*d - SteadyClock::now()).count();
  return ms <= 0 ? 0 : int(std::min<long long>(ms, INT_MAX));
}

// Waits for `events` on `fd` (fd -1: just waits). With `drain`, the GUI
// thread keeps running work sent to it meanwhile (wait_fd); posts wait
// without it, since they hold their connection's lock and sent work may
// post to the same owner. >0 ready, 0 time-out, <0 error.
int wait_ready(int fd, short events, int timeout_ms, bool drain) {
  if (drain) return gui::detail::wait_fd(fd, events, timeout_ms);
  auto d = deadline_after(timeout_ms);
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms_left(d));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Writes up to n bytes by `deadline`; returns how many were written. A full
// socket buffer is waited on, never blocked in.
size_t write_until(int fd, const void* p, size_t n, const Deadline& deadline, bool drain, bool* timed_out) {
  const char* c = static_cast<const char*>(p);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::send(fd, c + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      done += size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int r = wait_ready(fd, POLLOUT, ms_left(deadline), drain);
      if (r == 0) {
        if (timed_out) *timed_out = true;
        break;
      }
      if (r < 0) break;
      continue;
    }
    break;  // the peer has gone
  }
  return done;
}

bool write_all(int fd, const void* p, size_t n, const Deadline& deadline, bool* timed_out = nullptr) {
  return write_until(fd, p, n, deadline, true, timed_out) == n;
}

// Reads exactly n bytes by `deadline`; on the GUI thread sent work keeps
// running meanwhile.
bool read_all(int fd, void* p, size_t n, const Deadline& deadline, bool* timed_out = nullptr) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    int r = gui::detail::wait_fd(fd, POLLIN, ms_left(deadline));
    if (r == 0) {
      if (timed_out) *timed_out = true;
      return false;
    }
    if (r < 0) return false;
    ssize_t got = ::recv(fd, c, n, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return false;
    c += got;
    n -= size_t(got);
  }
  return true;
}

// A request frame: header and data in one buffer, so that a small frame
// goes out in one piece.
std::string request_frame(const RequestHdr& q, std::string_view data) {
  std::string f(sizeof q + data.size(), '\0');
  std::memcpy(f.data(), &q, sizeof q);
  if (!data.empty()) std::memcpy(f.data() + sizeof q, data.data(), data.size());
  return f;
}

using plat::detail::socket_addr;

// Connects to the socket of process `pid` in `dir` by `deadline`. The
// socket is non-blocking; a listener whose backlog is full (an owner that
// does not accept) is tried again until the deadline.
int connect_to(const fs::path& dir, pid_t pid, const Deadline& deadline, bool drain, bool* timed_out) {
  sockaddr_un a;
  int dirfd;
  if (!socket_addr(dir, std::to_string(pid) + ".sock", a, dirfd)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bool ok = false;
  while (fd >= 0) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      ok = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EINPROGRESS) {
      int left = ms_left(deadline);
      if (left == 0) {
        if (timed_out) *timed_out = true;
        break;
      }
      if (errno == EINPROGRESS) {
        int r = wait_ready(fd, POLLOUT, left, drain);
        int err = 0;
        socklen_t len = sizeof err;
        if (r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ok = true;
        if (r == 0 && timed_out) *timed_out = true;
        break;
      }
      wait_ready(-1, 0, left < 0 ? 10 : std::min(left, 10), drain);  // backlog full: try again shortly
      continue;
    }
    break;
  }
  if (dirfd >= 0) ::close(dirfd);
  if (!ok && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

void send_reply(int fd, uint32_t status, int64_t result, const std::string& data) {
  ReplyHdr r{kMagic, status, result, uint32_t(data.size()), 0};
  Deadline d = deadline_after(kReplyWaitMs);
  if (write_all(fd, &r, sizeof r, d) && !data.empty()) write_all(fd, data.data(), data.size(), d);
}

std::string grab_png(Hwnd h) {
  QPointer<QWidget> w;
  {
    WinState& s = ws();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.windows.find(h);
    if (it == s.windows.end()) return {};
    w = it->second.widget;
  }
  if (!w) return {};
  QPixmap pix = w->grab();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  if (!pix.save(&buf, "PNG")) return {};
  return std::string(bytes.constData(), size_t(bytes.size()));
}

bool widget_op(Hwnd h, uint32_t kind, bool show) {
  QPointer<QWidget> w;
  {
    WinState& s = ws();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.windows.find(h);
    if (it == s.windows.end()) return false;
    w = it->second.widget;
  }
  if (w) {
    if (kind == k_foreground) {
      w->show();
      w->raise();
      w->activateWindow();
    } else if (kind == k_enable) {
      w->setEnabled(show);
    } else {
      w->setVisible(show);
    }
  }
  // The window hears of it as the original's windows did (a window without
  // widget, such as a shell window, keeps its own state from these).
  Message m{h, kind == k_foreground ? WM_ACTIVATE : kind == k_enable ? WM_ENABLE : WM_SHOWWINDOW,
            uint64_t(kind == k_foreground ? WA_ACTIVE : show ? 1 : 0), 0, {}, true, {}};
  deliver(m);
  return true;
}

struct Answer {
  uint32_t status;
  int64_t result;
  std::string data;
};

// Runs `work` on the GUI thread and sends its answer from there, as soon as
// the work is done and before that thread goes on: a handler that ends its
// program (an OK that closes the last dialog) must not let the process exit
// before the sender has its answer. `not_run` answers work the GUI thread
// could not take.
template <class F>
void answer_from_gui(int fd, uint32_t not_run, F work) {
  bool answered = false;
  gui::run_sync([&] {
    const Answer a = work();
    send_reply(fd, a.status, a.result, a.data);
    answered = true;
  });
  if (!answered) send_reply(fd, not_run, 0, {});
}

// One incoming connection: requests one after the other, in order.
void serve_connection(int fd) {
  for (;;) {
    RequestHdr q;
    if (!read_all(fd, &q, sizeof q, std::nullopt)) break;
    if (q.magic != kMagic || q.datalen > kMaxRequestData) break;
    std::string data(q.datalen, '\0');
    if (q.datalen && !read_all(fd, data.data(), q.datalen, std::nullopt)) break;
    Hwnd h = q.hwnd;
    if (pid_of(h) != ::getpid() || !is_local(h)) {
      if (q.kind != k_post) send_reply(fd, st_no_window, 0, {});
      continue;
    }
    switch (q.kind) {
      case k_post: {
        auto m = std::make_shared<Message>();
        *m = Message{h, q.msg, q.wparam, q.lparam, std::move(data), false, {}};
        gui::run_async([m] { deliver(*m); });
        break;
      }
      case k_send: {
        Message m{h, q.msg, q.wparam, q.lparam, std::move(data), true, {}};
        answer_from_gui(fd, st_failed, [&] {
          const int64_t result = deliver(m);
          return Answer{st_ok, result, std::move(m.reply)};
        });
        break;
      }
      case k_grab:
        answer_from_gui(fd, st_failed, [&] {
          std::string png = grab_png(h);
          return Answer{png.empty() ? st_no_window : st_ok, 0, std::move(png)};
        });
        break;
      case k_foreground:
      case k_show:
      case k_enable:
        answer_from_gui(fd, st_no_window, [&] {
          return Answer{widget_op(h, q.kind, q.wparam != 0) ? st_ok : st_no_window, 0, {}};
        });
        break;
      default:
        send_reply(fd, st_failed, 0, {});
    }
  }
  ::close(fd);
}

void listen_loop(int lfd) {
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // closed at exit
    }
    std::thread(serve_connection, fd).detach();
  }
}

void cleanup_at_exit() {
  WinState& s = ws();
  std::lock_guard<std::mutex> g(s.m);
  std::error_code ec;
  for (auto& [h, w] : s.windows) fs::remove(w.dir / (hwnd_hex(h) + ".win"), ec);
  s.windows.clear();
  for (auto& [dir, l] : s.listeners) {
    ::shutdown(l->fd, SHUT_RDWR);
    if (l->thread.joinable()) l->thread.join();
    ::close(l->fd);
    fs::remove(l->sock, ec);
  }
  s.listeners.clear();
}

// Makes sure this process listens in `dir`; caller holds ws().m.
bool ensure_listener(const fs::path& dir) {
  WinState& s = ws();
  std::string key = dir.string();
  if (s.listeners.count(key)) return true;
  std::string name = std::to_string(::getpid()) + ".sock";
  std::error_code ec;
  fs::remove(dir / name, ec);  // left by an earlier process with this pid
  sockaddr_un a;
  int dirfd;
  if (!socket_addr(dir, name, a, dirfd)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0;
  if (dirfd >= 0) ::close(dirfd);
  // Others may not write (connect to) it whatever the umask; a root-run
  // program's is the machine owner's, whose tools drive its windows.
  if (ok) plat::detail::settle_state_path(dir / name, dir);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  auto l = std::make_unique<Listener>();
  l->fd = fd;
  l->sock = dir / name;
  l->thread = std::thread(listen_loop, fd);
  s.listeners[key] = std::move(l);
  if (!s.atexit_set) {
    s.atexit_set = true;
    std::atexit(cleanup_at_exit);
  }
  return true;
}

// One request over the wire; a fresh connection for everything that waits.
// The connect, the request and the reply together take at most
// `timeout_ms` (0: no limit).
SendResult remote_call(Hwnd h, uint32_t kind, uint32_t msg, uint64_t w, int64_t l, std::string_view data,
                       uint32_t timeout_ms) {
  SendResult res;
  if (data.size() > kMaxRequestData) return res;
  auto rec = live_record(h);
  if (!rec) {
    res.status = SendStatus::no_window;
    return res;
  }
  Deadline deadline = deadline_after(timeout_ms == 0 ? -1 : int(std::min<uint32_t>(timeout_ms, INT32_MAX)));
  bool timed_out = false;
  int fd = connect_to(windows_dir(), rec->info.pid, deadline, true, &timed_out);
  if (fd < 0) {
    res.status = timed_out ? SendStatus::timeout : SendStatus::no_window;
    return res;
  }
  RequestHdr q{kMagic, kind, h, msg, uint32_t(data.size()), w, l};
  std::string frame = request_frame(q, data);
  ReplyHdr r{};
  if (!write_all(fd, frame.data(), frame.size(), deadline, &timed_out) ||
      !read_all(fd, &r, sizeof r, deadline, &timed_out) || r.magic != kMagic || r.datalen > kMaxReplyData) {
    ::close(fd);
    // A connection that closes without a reply: the owner ended meanwhile.
    res.status = timed_out ? SendStatus::timeout : is_window(h) ? SendStatus::failed : SendStatus::no_window;
    return res;
  }
  res.reply.resize(r.datalen);
  if (r.datalen && !read_all(fd, res.reply.data(), r.datalen, deadline, &timed_out)) {
    ::close(fd);
    res.status = timed_out ? SendStatus::timeout : SendStatus::failed;
    res.reply.clear();
    return res;
  }
  ::close(fd);
  res.status = r.status == st_ok ? SendStatus::ok : r.status == st_no_window ? SendStatus::no_window
                                                                             : SendStatus::failed;
  res.result = r.result;
  return res;
}

// True once the owner has read everything queued on `fd` (or ended), by
// `deadline`.
bool drained(int fd, const Deadline& deadline) {
  for (;;) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued <= 0) return true;
    int left = ms_left(deadline);
    if (left == 0) return false;
    wait_ready(-1, 0, std::min(left, 5), false);
  }
}

// Queues a post on the connection to the window's owner. It waits at most
// kPostWaitMs, for the connection and for room in it; an owner that does not
// read makes its posts fail (the first after that bound, the next ones at
// once until it reads again), while posts to other owners go on.
bool remote_post(Hwnd h, uint32_t msg, uint64_t w, int64_t l, std::string_view data) {
  if (data.size() > kMaxRequestData) return false;
  auto rec = live_record(h);
  if (!rec) return false;
  fs::path dir = windows_dir();
  pid_t pid = rec->info.pid;
  std::string key = (dir / std::to_string(pid)).string() + "@" + std::to_string(rec->start);
  std::shared_ptr<PostConn> c;
  {
    WinState& s = ws();
    std::lock_guard<std::mutex> g(s.post_m);
    auto& slot = s.post_conns[key];
    if (!slot) slot = std::make_shared<PostConn>();
    c = slot;
  }
  std::unique_lock<std::timed_mutex> g(c->m, std::defer_lock);
  if (!g.try_lock_for(std::chrono::milliseconds(kPostWaitMs))) return false;  // another post is stuck on it
  Deadline deadline = deadline_after(c->stalled ? 0 : kPostWaitMs);
  auto stall = [&] {
    if (!c->stalled)
      std::fprintf(stderr, "window: process %d does not read its window messages; posts to it fail\n", int(pid));
    c->stalled = true;
    return false;
  };
  if (c->retiring >= 0) {
    if (!drained(c->retiring, deadline)) return stall();
    ::close(c->retiring);
    c->retiring = -1;
  }
  RequestHdr q{kMagic, k_post, h, msg, uint32_t(data.size()), w, l};
  std::string frame = request_frame(q, data);
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool timed_out = false;
    if (c->fd < 0) {
      c->fd = connect_to(dir, pid, deadline, false, &timed_out);
      if (c->fd < 0) return timed_out ? stall() : false;
    }
    size_t sent = write_until(c->fd, frame.data(), frame.size(), deadline, false, &timed_out);
    if (sent == frame.size()) {
      c->stalled = false;
      return true;
    }
    if (timed_out) {
      if (sent > 0) {
        ::shutdown(c->fd, SHUT_WR);
        c->retiring = c->fd;
        c->fd = -1;
      }
      return stall();
    }
    // The owner closed the connection: one more try on a fresh one.
    ::close(c->fd);
    c->fd = -1;
  }
  return false;
}

}  // namespace

// ----------------------------------------------------------- public calls

Hwnd create_window(const WindowSpec& spec, Handler handler) {
  fs::path dir = windows_dir();
  if (dir.empty()) return 0;
  WinState& s = ws();
  std::lock_guard<std::mutex> g(s.m);
  if (!ensure_listener(dir)) return 0;
  Local w;
  w.dir = dir;
  w.rec.info.hwnd = (Hwnd(uint32_t(::getpid())) << 32) | s.next_serial++;
  w.rec.info.parent = spec.parent;
  w.rec.info.pid = ::getpid();
  w.rec.info.class_name = spec.class_name;
  w.rec.info.title = spec.title;
  w.rec.start = self_start();
  w.rec.created = realtime_ns();
  w.handler = std::make_shared<Handler>(std::move(handler));
  if (!write_record(dir, w.rec)) return 0;
  Hwnd h = w.rec.info.hwnd;
  s.windows.emplace(h, std::move(w));
  return h;
}

bool destroy_window(Hwnd hwnd) {
  std::vector<Hwnd> gone;
  {
    WinState& s = ws();
    std::lock_guard<std::mutex> g(s.m);
    if (!s.windows.count(hwnd)) return false;
    // The window and, as with a window system, its children of this process.
    gone.push_back(hwnd);
    for (size_t i = 0; i < gone.size(); ++i)
      for (auto& [h, w] : s.windows)
        if (w.rec.info.parent == gone[i] && std::find(gone.begin(), gone.end(), h) == gone.end())
          gone.push_back(h);
    for (Hwnd h : gone) {
      auto it = s.windows.find(h);
      std::error_code ec;
      fs::remove(it->second.dir / (hwnd_hex(h) + ".win"), ec);
      s.windows.erase(it);
    }
  }
  auto stop = [gone] {
    for (Hwnd h : gone) kill_timers_of(h);
  };
  if (gui::on_gui_thread())
    stop();
  else
    gui::run_sync(stop, 5000);
  return true;
}

void attach_widget(Hwnd hwnd, QWidget* widget) {
  std::vector<Hwnd> replaced;  // endpoints the window service made for this widget
  {
    WinState& s = ws();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end()) return;
    it->second.widget = widget;
    for (auto& [h, w] : s.windows)
      if (h != hwnd && w.automatic && widget && w.widget == widget) replaced.push_back(h);
  }
  for (Hwnd h : replaced) destroy_window(h);
  if (widget) QObject::connect(widget, &QObject::destroyed, [hwnd] { destroy_window(hwnd); });
}

namespace detail {

Hwnd endpoint_of(QWidget* widget) {
  if (!widget) return 0;
  WinState& s = ws();
  std::lock_guard<std::mutex> g(s.m);
  for (auto& [h, w] : s.windows)
    if (w.widget == widget) return h;
  return 0;
}

void mark_automatic(Hwnd hwnd) {
  WinState& s = ws();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.windows.find(hwnd);
  if (it != s.windows.end()) it->second.automatic = true;
}

}  // namespace detail

QWidget* window_widget(Hwnd hwnd) {
  WinState& s = ws();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.windows.find(hwnd);
  return it == s.windows.end() ? nullptr : it->second.widget.data();
}

bool set_window_text(Hwnd hwnd, std::string_view title) {
  WinState& s = ws();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end()) return false;
  it->second.rec.info.title = std::string(title);
  if (QWidget* w = it->second.widget) {
    // The widget takes the title the record holds when this runs, not the
    // one of this call: the widget's own title changes come back here, and
    // two quick changes would otherwise set each other's titles in turn
    // without end.
    QPointer<QWidget> p(w);
    gui::run_async([p, hwnd] {
      std::string t;
      {
        WinState& st = ws();
        std::lock_guard<std::mutex> lock(st.m);
        auto at = st.windows.find(hwnd);
        if (at == st.windows.end()) return;
        t = at->second.rec.info.title;
      }
      QString q = QString::fromStdString(t);
      if (p && p->windowTitle() != q) p->setWindowTitle(q);
    });
  }
  return write_record(it->second.dir, it->second.rec);
}

std::optional<WindowInfo> window_info(Hwnd hwnd) {
  auto r = live_record(hwnd);
  if (!r) return std::nullopt;
  return r->info;
}

bool is_window(Hwnd hwnd) { return live_record(hwnd).has_value(); }

std::vector<WindowInfo> list_windows() {
  std::vector<WindowInfo> out;
  for (auto& r : live_records()) out.push_back(std::move(r.info));
  return out;
}

Hwnd find_window(std::optional<std::string_view> class_name, std::optional<std::string_view> title) {
  for (auto& r : live_records()) {
    if (class_name && !name_equal(*class_name, r.info.class_name)) continue;
    if (title && !name_equal(*title, r.info.title)) continue;
    return r.info.hwnd;
  }
  return 0;
}

std::vector<Hwnd> child_windows(Hwnd parent) {
  std::vector<Hwnd> out;
  for (auto& r : live_records())
    if (r.info.parent == parent) out.push_back(r.info.hwnd);
  return out;
}

Hwnd find_child_by_title(std::string_view title) {
  auto all = live_records();
  for (auto& top : all) {
    if (top.info.parent != 0) continue;
    for (auto& c : all)
      if (c.info.parent == top.info.hwnd && c.info.title == title) return c.info.hwnd;
  }
  return 0;
}

SendResult send_message(Hwnd hwnd, uint32_t msg, uint64_t wparam, int64_t lparam, std::string_view data,
                        uint32_t timeout_ms) {
  SendResult res;
  if (pid_of(hwnd) != ::getpid()) return remote_call(hwnd, k_send, msg, wparam, lparam, data, timeout_ms);
  if (!is_local(hwnd)) {
    res.status = SendStatus::no_window;
    return res;
  }
  auto m = std::make_shared<Message>(Message{hwnd, msg, wparam, lparam, std::string(data), true, {}});
  auto result = std::make_shared<int64_t>(0);
  if (gui::on_gui_thread()) {
    *result = deliver(*m);
  } else if (!gui::run_sync([m, result] { *result = deliver(*m); }, timeout_ms)) {
    res.status = SendStatus::timeout;
    return res;
  }
  res.status = SendStatus::ok;
  res.result = *result;
  res.reply = std::move(m->reply);
  return res;
}

bool post_message(Hwnd hwnd, uint32_t msg, uint64_t wparam, int64_t lparam, std::string_view data) {
  if (pid_of(hwnd) != ::getpid()) return remote_post(hwnd, msg, wparam, lparam, data);
  if (!is_local(hwnd)) return false;
  auto m = std::make_shared<Message>(Message{hwnd, msg, wparam, lparam, std::string(data), false, {}});
  return gui::run_async([m] { deliver(*m); });
}

uint32_t set_timer(Hwnd hwnd, uint32_t id, uint32_t period_ms) {
  if (!is_local(hwnd)) return 0;
  double scale = clock::scale();
  int real_ms = int(std::max(1.0, double(period_ms) / (scale > 0 ? scale : 1.0)));
  bool ok = false;
  auto start_timer = [&] {
    if (!is_local(hwnd)) return;
    auto& t = timers();
    QTimer*& timer = t[{hwnd, id}];
    if (!timer) {
      timer = new QTimer;
      QObject::connect(timer, &QTimer::timeout, [hwnd, id] {
        Message m{hwnd, WM_TIMER, id, 0, {}, false, {}};
        deliver(m);
      });
    }
    timer->start(real_ms);
    ok = true;
  };
  if (gui::on_gui_thread())
    start_timer();
  else
    gui::run_sync(start_timer);
  return ok ? id : 0;
}

bool kill_timer(Hwnd hwnd, uint32_t id) {
  bool found = false;
  auto stop = [&] {
    auto& t = timers();
    auto it = t.find({hwnd, id});
    if (it == t.end()) return;
    it->second->stop();
    delete it->second;
    t.erase(it);
    found = true;
  };
  if (gui::on_gui_thread())
    stop();
  else
    gui::run_sync(stop);
  return found;
}

SendResult grab_window_png(Hwnd hwnd, uint32_t timeout_ms) {
  if (pid_of(hwnd) != ::getpid()) return remote_call(hwnd, k_grab, 0, 0, 0, {}, timeout_ms);
  SendResult res;
  // Shared with the work: a grab still running when the time runs out ends
  // after this call has returned.
  auto png = std::make_shared<std::string>();
  if (!is_local(hwnd) || !gui::run_sync([hwnd, png] { *png = grab_png(hwnd); }, timeout_ms)) {
    res.status = is_local(hwnd) ? SendStatus::timeout : SendStatus::no_window;
    return res;
  }
  res.status = png->empty() ? SendStatus::no_window : SendStatus::ok;
  res.reply = std::move(*png);
  return res;
}

// The machine's foreground window is kept in .machine/foreground_window
// (16 hex digits), replaced whole so that readers never see half of it.
namespace {
fs::path foreground_file() {
  fs::path d = machine_state_dir();
  return d.empty() ? fs::path() : d / "foreground_window";
}
}  // namespace

bool set_foreground_window(Hwnd hwnd) {
  bool ok = false;
  if (pid_of(hwnd) != ::getpid()) {
    ok = bool(remote_call(hwnd, k_foreground, 0, 0, 0, {}, 5000));
  } else {
    auto done = std::make_shared<std::atomic<bool>>(false);  // outlives a late finish
    ok = gui::run_sync([hwnd, done] { done->store(widget_op(hwnd, k_foreground, true)); }, 5000) && done->load();
  }
  if (ok) {
    fs::path f = foreground_file();
    std::error_code ec;
    if (!f.empty()) replace_state_file(f, hwnd_hex(hwnd) + "\n", ec);
  }
  return ok;
}

Hwnd get_foreground_window() {
  fs::path f = foreground_file();
  std::string text;
  if (f.empty() || !read_file(f, text)) return 0;
  Hwnd h = Hwnd(std::strtoull(text.c_str(), nullptr, 16));
  return h != 0 && is_window(h) ? h : 0;
}

namespace {
bool window_op(Hwnd hwnd, uint32_t kind, bool on) {
  if (pid_of(hwnd) != ::getpid()) return bool(remote_call(hwnd, kind, 0, on ? 1 : 0, 0, {}, 5000));
  auto done = std::make_shared<std::atomic<bool>>(false);  // outlives a late finish
  return gui::run_sync([hwnd, kind, on, done] { done->store(widget_op(hwnd, kind, on)); }, 5000) && done->load();
}
}  // namespace

bool show_window(Hwnd hwnd, bool show) { return window_op(hwnd, k_show, show); }

bool enable_window(Hwnd hwnd, bool enable) { return window_op(hwnd, k_enable, enable); }

bool set_window_rect(Hwnd hwnd, const RECT& rect) {
  WinState& s = ws();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end()) return false;
  it->second.rec.info.rect = rect;
  return write_record(it->second.dir, it->second.rec);
}

// ------------------------------------------------------ registered messages

uint32_t register_window_message(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.find_first_of("\r\n\t") != std::string_view::npos) return 0;
  fs::path d = machine_state_dir();
  if (d.empty()) return 0;
  fs::path file = d / "window_messages";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  plat::detail::give_to_state_owner(fd, d.c_str());
  uint32_t result = 0;
  if (::flock(fd, LOCK_EX) == 0) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    // Lines: "0xC000<TAB>name".
    uint32_t highest = 0xBFFF;
    size_t pos = 0;
    while (pos < text.size() && result == 0) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) break;  // a torn last line is ignored
      std::string_view line(text.data() + pos, nl - pos);
      pos = nl + 1;
      size_t tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      uint32_t num = uint32_t(std::strtoul(std::string(line.substr(0, tab)).c_str(), nullptr, 0));
      if (num < 0xC000 || num > 0xFFFF) continue;
      highest = std::max(highest, num);
      if (name_equal(line.substr(tab + 1), name)) result = num;
    }
    if (result == 0 && highest < 0xFFFF) {
      char head[16];
      std::snprintf(head, sizeof head, "0x%04X\t", highest + 1);
      std::string line = std::string(head) + std::string(name) + "\n";
      // A torn line left by a crash is closed first so that ours stands alone.
      if (!text.empty() && text.back() != '\n') line.insert(line.begin(), '\n');
      if (::lseek(fd, 0, SEEK_END) >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size()))
        result = highest + 1;
    }
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return result;
}

}  // namespace plat::win
