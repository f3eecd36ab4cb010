// Machine folders and the mapping of device paths into them (see machine.h).
#include "platform/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "shared_state.h"

namespace plat {

namespace {

struct MachineState {
  std::mutex lock;
  fs::path root;  // explicit root, empty when ZELCE_ROOT applies
  // ZELCE_ROOT as last read, and its resolved form (resolved once per value:
  // every device path is mapped below it).
  std::string env_seen;
  fs::path env_root;
};

MachineState& state() {
  static MachineState s;
  return s;
}

class PathCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "device path"; }
  std::string message(int c) const override {
    switch (static_cast<PathErrc>(c)) {
      case PathErrc::ok: return "ok";
      case PathErrc::no_machine: return "no machine folder (ZELCE_ROOT is not set)";
      case PathErrc::escapes: return "path leaves the machine folder";
      case PathErrc::bad_form: return "not a device path";
    }
    return "unknown path error";
  }
};

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Splits a device path into names; false for forms that are not device paths.
bool split_device_path(std::string_view p, std::vector<std::string>& out, PathErrc& err) {
  if (p.empty()) { err = PathErrc::bad_form; return false; }
  if (p.find(':') != std::string_view::npos) { err = PathErrc::bad_form; return false; }
  if (p.find('\0') != std::string_view::npos) { err = PathErrc::bad_form; return false; }
  if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) {
    err = PathErrc::bad_form;  // UNC form
    return false;
  }
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view name = p.substr(i, j - i);
    if (name == "..") { err = PathErrc::escapes; return false; }
    if (!name.empty() && name != ".") out.emplace_back(name);
    i = j + 1;
  }
  return true;
}

// `dir` and `name` as one host path. Paths are built as text here: every
// device path a program opens passes through this walk, and fs::path
// splits its whole text again at each append.
std::string join(const std::string& dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p = dir;
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

// The entry of `dir` named `name` without regard to case: the exact name when
// it exists, else the first case-insensitive match in sorted order. `link`
// tells whether the entry found is a symbolic link.
std::optional<std::string> find_entry(const std::string& dir, const std::string& name, bool& link) {
  struct stat st;
  if (::lstat(join(dir, name).c_str(), &st) == 0) {
    link = S_ISLNK(st.st_mode);
    return name;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (name_equal(n, name) && (!best || n < *best)) best = std::string(n);
  }
  ::closedir(d);
  if (best) link = ::lstat(join(dir, *best).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  return best;
}

}  // namespace

const std::error_category& path_category() {
  static PathCategory c;
  return c;
}

bool name_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool name_less(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = fold(static_cast<unsigned char>(a[i])), y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

fs::path machine_root() {
  auto& s = state();
  {
    std::lock_guard g(s.lock);
    if (!s.root.empty()) return s.root;
  }
  const char* env = std::getenv("ZELCE_ROOT");
  if (!env || !*env) return {};
  {
    std::lock_guard g(s.lock);
    if (s.env_seen == env) return s.env_root;
  }
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(env, ec), ec);
  if (ec) return fs::path(env);  // not cached: resolved again next time
  std::lock_guard g(s.lock);
  s.env_seen = env;
  s.env_root = p;
  return p;
}

void set_machine_root(const fs::path& root) {
  if (root.empty()) {
    // Leaves the machine: nothing this process does afterwards (a started
    // program's record, a registry write) lands in the folder it named, which
    // may be gone by then and would be made again.
    auto& s = state();
    std::lock_guard g(s.lock);
    s.root.clear();
    s.env_seen.clear();
    s.env_root.clear();
    ::unsetenv("ZELCE_ROOT");
    return;
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  fs::path p = fs::weakly_canonical(fs::absolute(root, ec), ec);
  auto& s = state();
  std::lock_guard g(s.lock);
  s.root = p;
  ::setenv("ZELCE_ROOT", p.c_str(), 1);
}

fs::path machine_state_dir() {
  fs::path root = machine_root();
  if (root.empty()) return {};
  fs::path d = root / ".machine";
  // Made by root (a root-run tool on a user's machine), the folder is the
  // machine's owner's, whose programs go on using it.
  if (!detail::settle_state_folder(d, root)) {
    std::error_code ec;
    fs::create_directories(root, ec);
    detail::settle_state_folder(d, root);
  }
  return d;
}

fs::path machine_state_folder(std::string_view name, mode_t mode) {
  const fs::path state = machine_state_dir();
  if (state.empty()) return {};
  const fs::path d = state / std::string(name);
  return detail::settle_state_folder(d, state, mode) ? d : fs::path();
}

// True when `host` (absolute, links resolved) lies inside `root`.
static bool inside(const fs::path& root, const fs::path& host) {
  if (root.empty()) return false;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(host, ec), ec);
  if (ec) return false;
  auto r = root.begin(), pe = p.begin();
  for (; r != root.end(); ++r, ++pe) {
    if (pe == p.end() || *r != *pe) return false;
  }
  return true;
}

bool inside_machine(const fs::path& host) { return inside(machine_root(), host); }

std::string missing_machine_message(const fs::path& dir) { return "no machine folder at " + dir.string(); }

bool require_machine_folder(const fs::path& dir, std::string_view program) {
  std::error_code ec;
  if (!dir.empty() && fs::is_directory(dir, ec)) return true;
  std::fprintf(stderr, "%.*s: %s\n", int(program.size()), program.data(), missing_machine_message(dir).c_str());
  return false;
}

bool open_machine_folder(const fs::path& dir, std::string_view program) {
  fs::path chosen = dir;
  if (chosen.empty()) {
    const char* env = std::getenv("ZELCE_ROOT");
    if (!env || !*env) {
      std::fprintf(stderr, "%.*s: no machine folder: ZELCE_ROOT is not set\n", int(program.size()), program.data());
      return false;
    }
    chosen = env;
  }
  if (!require_machine_folder(chosen, program)) return false;
  set_machine_root(chosen);
  return true;
}

namespace {

// True when every name of `path` exists as spelt and none is a symbolic
// link (one openat2 with RESOLVE_NO_SYMLINKS). False when that is not so, or
// cannot be asked (a kernel without openat2): the caller then walks.
bool exact_and_plain(const std::string& path) {
  static std::atomic<bool> unsupported{false};
  if (unsupported.load(std::memory_order_relaxed)) return false;
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) {
    if (errno == ENOSYS) unsupported = true;
    return false;
  }
  ::close(int(fd));
  return true;
}

// map_path_in below a root that is already absolute with its links resolved.
// Every existing name on the way is looked at (lstat) as it is found: while
// none is a link, the path is `root` followed by plain names ("." and ".."
// never pass split_device_path) and cannot leave it, so only a path that
// crosses a link is resolved in full and checked again.
std::optional<fs::path> map_below(const fs::path& root, std::string_view name, std::error_code& ec) {
  std::vector<std::string> names;
  PathErrc err = PathErrc::ok;
  if (!split_device_path(name, names, err)) { ec = err; return std::nullopt; }
  std::string cur = root.string();
  // The usual case first: the names are there as spelt, or all but the
  // last, and no link is on the way (`root` has none: it is resolved). The
  // walk below would find exactly these names; it is left for the rest (a
  // name in another case, a link, more than one name still to be made).
  size_t from = 0;
  if (!names.empty() && !root.empty() && cur.front() == '/') {
    std::string parent = cur;
    for (size_t i = 0; i + 1 < names.size(); ++i) parent = join(parent, names[i]);
    const std::string full = join(parent, names.back());
    if (exact_and_plain(full)) return fs::path(full);
    if (names.size() == 1 || exact_and_plain(parent)) {
      cur = parent;
      from = names.size() - 1;
    }
  }
  bool exists = true, crossed_link = false;
  for (size_t i = from; i < names.size(); ++i) {
    const std::string& n = names[i];
    if (exists) {
      bool link = false;
      auto hit = find_entry(cur, n, link);
      if (hit) {
        cur = join(cur, *hit);
        if (link) {
          if (!inside(root, cur)) { ec = PathErrc::escapes; return std::nullopt; }
          crossed_link = true;
        }
        continue;
      }
      exists = false;
    }
    cur = join(cur, n);
  }
  if (crossed_link && !inside(root, cur)) { ec = PathErrc::escapes; return std::nullopt; }
  return fs::path(std::move(cur));
}

}  // namespace

std::optional<fs::path> map_path_in(const fs::path& base, std::string_view name, std::error_code& ec) {
  ec.clear();
  if (base.empty()) { ec = PathErrc::no_machine; return std::nullopt; }
  // The base resolved once per thread while it stays the same (a server
  // maps every name of a session into one folder). Plain buffers, so that
  // the cache is still there for a path mapped by the program's last
  // destructors, which run after a thread's objects are gone.
  struct BaseCache {
    char base[512];
    char root[512];
  };
  thread_local BaseCache cache{};
  const std::string& b = base.native();
  if (cache.base[0] && b == cache.base) return map_below(fs::path(cache.root), name, ec);
  std::error_code aec;
  fs::path root = fs::weakly_canonical(fs::absolute(base, aec), aec);
  if (aec) root = base;
  if (!root.has_filename() && root != root.root_path()) root = root.parent_path();  // "dir/" is "dir"
  if (!aec && b.size() < sizeof cache.base && root.native().size() < sizeof cache.root) {
    std::memcpy(cache.base, b.c_str(), b.size() + 1);
    std::memcpy(cache.root, root.c_str(), root.native().size() + 1);
  }
  return map_below(root, name, ec);
}

std::optional<fs::path> map_path(std::string_view device_path, std::error_code& ec) {
  ec.clear();
  fs::path root = machine_root();
  if (root.empty()) { ec = PathErrc::no_machine; return std::nullopt; }
  // A host path spelled out in full (the machine folder itself in front) is
  // not a device path.
  std::string rs = root.string();
  if (device_path.size() > rs.size() && device_path.substr(0, rs.size()) == rs &&
      (device_path[rs.size()] == '/' || device_path[rs.size()] == '\\')) {
    ec = PathErrc::bad_form;
    return std::nullopt;
  }
  // machine_root() is absolute with its links resolved (set_machine_root
  // and ZELCE_ROOT both go through weakly_canonical).
  if (!root.is_absolute()) return map_path_in(root, device_path, ec);
  if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
  return map_below(root, device_path, ec);
}

fs::path map_path_or_throw(std::string_view device_path) {
  std::error_code ec;
  auto p = map_path(device_path, ec);
  if (!p) throw std::system_error(ec, std::string(device_path));
  return *p;
}

}  // namespace plat
