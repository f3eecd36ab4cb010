// Files of a machine: sorted listings, wildcard search, replacement by rename,
// copies that keep the run bit, and stdio streams with the device's text mode
// (see files.h).
#include "platform/files.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <time.h>

#include "files_internal.h"
#include "file_journal.h"
#include "file_parts.h"
#include "kept_attributes.h"
#include "shared_state.h"
#include "platform/machine.h"
#include "platform/wintypes.h"

namespace plat {

using namespace detail;

namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// ---- Holds (files in use) -------------------------------------------------

fs::path holds_dir() {
  if (machine_root().empty()) return {};
  fs::path d = machine_state_dir();
  return d.empty() ? fs::path() : d / "holds";
}

int64_t real_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A path in the form holds compare: absolute, links of its folder resolved.
std::string hold_key(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p.string();
  fs::path dir = fs::weakly_canonical(abs.parent_path(), ec);
  return ec ? abs.string() : (dir / abs.filename()).string();
}

struct HoldRecord {
  pid_t pid = 0;
  int64_t until = 0;
  std::string path;
};

bool read_hold(const fs::path& record, HoldRecord& h) {
  std::string text;
  if (!read_file(record, text)) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("pid=", 0) == 0) h.pid = pid_t(std::strtol(line.c_str() + 4, nullptr, 10));
    else if (line.rfind("until=", 0) == 0) h.until = std::strtoll(line.c_str() + 6, nullptr, 10);
    else if (line.rfind("path=", 0) == 0) h.path = line.substr(5);
  }
  return h.pid > 0 && !h.path.empty();
}

// A hold stands while its time has not run out and its holder lives.
bool hold_alive(const HoldRecord& h) {
  if (real_now_ms() >= h.until) return false;
  return !process_gone(h.pid);
}

// True (and the error set) when `target` is held.
bool refused_in_use(const fs::path& target, std::error_code& ec) {
  if (!file_in_use(target)) return false;
  ec = std::make_error_code(std::errc::text_file_busy);
  SetLastError(ERROR_SHARING_VIOLATION);
  return true;
}

// True (and the error set) when `file` exists and the caller may not write
// it. A rename over a file needs only its folder's permission, so the file's
// own is asked first. Only that is the question here: a folder that cannot
// be written, a read-only file system or a running program answer for
// themselves when the new file is made or renamed.
bool refused_unwritable(const fs::path& file, std::error_code& ec) {
  if (::access(file.c_str(), W_OK) == 0 || (errno != EACCES && errno != EPERM)) return false;
  ec.assign(errno, std::generic_category());
  return true;
}

// True (and the error set) when `file` is there and is not a regular file:
// a writer never puts a file in the place of a device, a FIFO or a socket
// (nor writes into one), nor of a folder.
bool refused_not_a_file(const fs::path& file, std::error_code& ec) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
  ec = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory) : make_error_code(FileErrc::not_regular_file);
  return true;
}

// The file `target` names: `target` itself, or, when it is a symbolic link,
// the file the link leads to (a chain followed link by link, a relative
// link read against the link's own folder). A file that does not exist yet
// (a link's too) is given as the path it would be made at. Fails on a chain
// of links that does not end and on a link that cannot be read.
std::optional<fs::path> follow_links(const fs::path& target, std::error_code& ec) {
  fs::path file = target;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno == ENOENT) return file;
      ec.assign(errno, std::generic_category());
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return file;
    if (links == 40) {  // the kernel's own limit on a chain of links
      ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return std::nullopt;
    }
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(file.c_str(), to.data(), to.size());
    if (n < 0) {
      ec.assign(errno, std::generic_category());
      return std::nullopt;
    }
    to.resize(static_cast<size_t>(n));
    file = fs::path(to).is_absolute() ? fs::path(to) : file.parent_path() / to;
  }
}

// The file a replacement of `target` writes (follow_links), so that a link
// stays a link and its file gets the new contents; the new file is made
// beside that file, so the rename stays on one file system. Refused, with
// the reason in `ec`: a held file, a chain of links that does not end, and
// an existing file the caller may not write.
std::optional<fs::path> file_to_replace(const fs::path& target, std::error_code& ec) {
  if (refused_in_use(target, ec)) return std::nullopt;
  const std::optional<fs::path> file = follow_links(target, ec);
  if (!file) return std::nullopt;
  if (*file != target && refused_in_use(*file, ec)) return std::nullopt;
  if (refused_not_a_file(*file, ec) || refused_unwritable(*file, ec)) return std::nullopt;
  return file;
}

// The errno that stands for `ec` where the caller reads errno (a stream):
// a system call's own; for a write in place whose old contents wait for
// the next open, that of the write that failed (`failure`).
int errno_of(const std::error_code& ec, int failure = 0) {
  if (ec.category() == std::generic_category()) return ec.value();
  if (ec == make_error_code(FileErrc::written_in_part) && failure) return failure;
  if (ec == make_error_code(FileErrc::earlier_write_unfinished)) return EBUSY;
  if (ec == make_error_code(FileErrc::not_regular_file)) return EINVAL;
  return EIO;
}

// Whether a new file for `file` replaces a file that is there (a link is
// followed).
bool replaces_a_file(const fs::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// The permission bits a new file is made with (less the umask): private to
// the writer when it replaces a file (it gets that file's bits with its
// owner and group just before it takes its place: put_in_place), or 0666
// for a file made new (or the bits `fresh` a writer of its own kind asks
// for, such as the machine's state files).
mode_t creation_mode(const fs::path& file, mode_t fresh = 0666) { return replaces_a_file(file) ? mode_t(0600) : fresh; }

bool put_in_place(int fd, const fs::path& fresh, const fs::path& file, std::optional<mode_t> source_mode, bool flush,
                  std::error_code& ec, int* failure = nullptr);

// ---- Text-mode and replace-on-close streams -------------------------------
//
// One cookie serves every stream open_file() makes: it reads and writes the
// underlying descriptor, translating line ends in text mode, and for "w"
// modes renames the new file over the target when the stream is closed.
struct StreamCookie {
  int fd = -1;
  bool text = false;
  bool failed = false;       // a write failed: do not replace the target
  int error = 0;             // the errno of the first failed write
  fs::path target;           // "w" modes: the file to replace on close
  fs::path temp;             // "w" modes: the new file being written
  bool last_cr = false;      // text mode: the last byte written was '\r'
  // Text-mode read-ahead, so that a '\r' can look at the byte after it.
  char in[4096];
  size_t pos = 0, len = 0;
  // A regular file opened "r" in text mode is read whole when it is opened:
  // `converted` is its text with "\r\n" turned into "\n" and `at` the place of
  // the next byte in it. stdio counts the places it gives (ftell) in the
  // bytes it was handed, so they are places in that text, and a seek to one
  // of them (a script's jump back to a section) lands there.
  bool whole = false;
  std::string converted;
  size_t at = 0;

  // Marks the stream failed, keeping the errno of its first failure.
  void fail() {
    if (!failed) error = errno;
    failed = true;
  }
};

// Next byte of the read-ahead: 0-255, EOF at the end, -2 on a read error.
int next_byte(StreamCookie* s, bool consume) {
  if (s->pos == s->len) {
    ssize_t n;
    do n = ::read(s->fd, s->in, sizeof s->in); while (n < 0 && errno == EINTR);
    if (n < 0) return -2;
    if (n == 0) return EOF;
    s->pos = 0;
    s->len = static_cast<size_t>(n);
  }
  unsigned char c = static_cast<unsigned char>(s->in[s->pos]);
  if (consume) ++s->pos;
  return c;
}

ssize_t cookie_read(void* c, char* buf, size_t size) {
  auto* s = static_cast<StreamCookie*>(c);
  if (s->whole) {
    const size_t n = s->at < s->converted.size() ? std::min(size, s->converted.size() - s->at) : 0;
    std::memcpy(buf, s->converted.data() + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
  }
  if (!s->text) {
    for (;;) {
      ssize_t n = ::read(s->fd, buf, size);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  // Text mode: "\r\n" becomes "\n"; every other byte passes unchanged.
  size_t out = 0;
  while (out < size) {
    int ch = next_byte(s, true);
    if (ch == -2) return out ? static_cast<ssize_t>(out) : -1;
    if (ch == EOF) break;
    if (ch == '\r') {
      int d = next_byte(s, false);
      if (d == '\n') { ++s->pos; ch = '\n'; }
    }
    buf[out++] = static_cast<char>(ch);
    if (s->pos == s->len && out > 0) break;  // deliver what we have before reading again
  }
  return static_cast<ssize_t>(out);
}

ssize_t cookie_write(void* c, const char* buf, size_t size) {
  auto* s = static_cast<StreamCookie*>(c);
  s->pos = s->len = 0;  // what was read ahead is stale once the file changes
  bool ok = true;
  if (!s->text) {
    ok = write_all(s->fd, buf, size);
  } else if (size > 0) {
    // to_crlf leaves an existing "\r\n" alone. stdio hands the text over in
    // chunks that may split a "\r\n"; a "\n" that starts this chunk after a
    // '\r' that ended the previous one is such a pair and gets no second '\r'.
    std::string t;
    if (buf[0] == '\n' && s->last_cr)
      t = "\n" + to_crlf(std::string_view(buf + 1, size - 1));
    else
      t = to_crlf(std::string_view(buf, size));
    ok = write_all(s->fd, t.data(), t.size());
    if (ok) s->last_cr = buf[size - 1] == '\r';
  }
  if (!ok) {
    s->fail();
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int cookie_seek(void* c, off64_t* pos, int whence) {
  auto* s = static_cast<StreamCookie*>(c);
  if (s->whole) {
    const off64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(s->at) : off64_t(s->converted.size());
    if (*pos < -from) { errno = EINVAL; return -1; }
    s->at = static_cast<size_t>(from + *pos);
    *pos = static_cast<off64_t>(s->at);
    return 0;
  }
  off64_t want = *pos;
  // The read-ahead has taken bytes the caller has not seen yet.
  if (whence == SEEK_CUR) want -= static_cast<off64_t>(s->len - s->pos);
  off64_t r = ::lseek64(s->fd, want, whence);
  if (r < 0) return -1;
  s->pos = s->len = 0;
  s->last_cr = false;
  *pos = r;
  return 0;
}

// A stream whose write failed (a full disk, a file-size limit) ends with
// that write's errno, whatever the closing steps did after it; its new file
// is removed and the target left as it was. A whole new file takes the
// target's place as every replacement's does (put_in_place); a failure
// there ends with the errno of the step that failed (a write in place whose
// old contents could not be put back at once: that of the write).
int cookie_close(void* c) {
  auto* s = static_cast<StreamCookie*>(c);
  int rc = 0;
  if (s->temp.empty()) {
    if (::close(s->fd) != 0) { s->fail(); rc = -1; }
  } else if (s->failed) {
    ::close(s->fd);
    ::unlink(s->temp.c_str());
    rc = -1;
  } else {
    std::error_code ec;
    int failure = 0;
    if (!put_in_place(s->fd, s->temp, s->target, std::nullopt, true, ec, &failure)) {
      errno = errno_of(ec, failure);
      s->fail();
      rc = -1;
    }
  }
  const int error = s->error;
  delete s;
  if (rc != 0 && error) errno = error;
  return rc;
}

// The stream of a cookie whose descriptor is open. On failure the
// descriptor is closed, a new file being written removed and the cookie
// freed; null with errno set.
FILE* cookie_stream(StreamCookie* s, const char* mode) {
  cookie_io_functions_t io{cookie_read, cookie_write, cookie_seek, cookie_close};
  FILE* f = ::fopencookie(s, mode, io);
  if (!f) {
    int e = errno;
    ::close(s->fd);
    if (!s->temp.empty()) ::unlink(s->temp.c_str());
    delete s;
    errno = e;
  }
  return f;
}

// The host path of a device path about to be opened; null (errno EACCES)
// when the mapping refuses it.
std::optional<fs::path> device_host(std::string_view device_path) {
  std::error_code ec;
  auto p = map_path(device_path, ec);
  if (!p) errno = EACCES;
  return p;
}

}  // namespace

bool file_in_use(const fs::path& host) {
  fs::path dir = holds_dir();
  if (dir.empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  std::string key;
  for (auto& name : list_dir(dir)) {
    HoldRecord h;
    fs::path record = dir / name;
    if (!read_hold(record, h)) continue;
    if (!hold_alive(h)) {
      fs::remove(record, ec);
      continue;
    }
    if (key.empty()) key = hold_key(host);
    if (h.path == key) return true;
  }
  return false;
}

fs::path place_hold(const fs::path& host, int64_t until_ms) {
  if (machine_root().empty()) return {};
  const fs::path dir = machine_state_folder("holds");
  if (dir.empty()) return {};
  std::error_code ec;
  static std::atomic<unsigned> seq{0};
  fs::path record = dir / (std::to_string(::getpid()) + "-" + std::to_string(seq.fetch_add(1)) + ".hold");
  std::string text = "pid=" + std::to_string(::getpid()) + "\nuntil=" + std::to_string(until_ms) +
                     "\npath=" + hold_key(host) + "\n";
  return replace_state_file(record, text, ec) ? record : fs::path();
}

void release_hold(const fs::path& record) {
  std::error_code ec;
  if (!record.empty()) fs::remove(record, ec);
}

bool hold_stands(const fs::path& record) {
  HoldRecord h;
  return !record.empty() && read_hold(record, h) && hold_alive(h);
}

void clear_holds() {
  fs::path dir = holds_dir();
  std::error_code ec;
  if (!dir.empty()) fs::remove_all(dir, ec);
}

bool remove_file(const fs::path& p, std::error_code& ec) {
  ec.clear();
  if (refused_in_use(p, ec)) return false;
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) { ec.assign(errno, std::generic_category()); return false; }
  if (S_ISDIR(st.st_mode)) { ec = std::make_error_code(std::errc::is_a_directory); return false; }
  if (::unlink(p.c_str()) != 0) { ec.assign(errno, std::generic_category()); return false; }
  return true;
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

std::string to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(ch);
  }
  return out;
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return name_less(a, b); });
  return names;
}

bool wildcard_match(std::string_view pat, std::string_view name) {
  // Iterative matcher with one backtrack point for the last '*'.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pat.size() &&
               (pat[p] == '?' || fold(static_cast<unsigned char>(pat[p])) == fold(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

std::vector<std::string> find_files(const fs::path& dir, std::string_view pattern) {
  std::vector<std::string> out;
  for (auto& n : list_dir(dir))
    if (wildcard_match(pattern, n)) out.push_back(n);
  return out;
}

namespace {

// Makes the new file `tmp` (which must not exist) with the permission bits
// `mode` less the umask (creation_mode) and writes `data` to it. Returns its
// descriptor, open for reading and writing, or -1 with `ec` set and nothing
// left at `tmp`.
int write_new(const fs::path& tmp, std::span<const uint8_t> data, mode_t mode, std::error_code& ec) {
  const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return -1;
  }
  if (!write_all(fd, data.data(), data.size())) {
    ec.assign(errno ? errno : EIO, std::generic_category());
    ::close(fd);
    ::unlink(tmp.c_str());
    return -1;
  }
  return fd;
}

std::span<const uint8_t> bytes_of(std::string_view s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

size_t remove_stale_new_files(const fs::path& dir, const std::vector<std::string>& stems,
                              std::string_view mark = kNewMark);

// Before a writer makes its own new file beside `target`: the new files of
// that target which killed writers left are removed.
void sweep_before_write(const fs::path& target) {
  std::string name = target.filename().string();
  if (!name.empty()) remove_stale_new_files(folder_of(target), {name});
}

// The permission bits a copy over the file of bits `old` gets from its
// source of bits `source`: the old file's read, write and set-id bits, and
// the source's run bits for each class the old file lets read.
mode_t copy_mode(mode_t old, mode_t source) {
  mode_t run = 0;
  if (old & S_IRUSR) run |= source & S_IXUSR;
  if (old & S_IRGRP) run |= source & S_IXGRP;
  if (old & S_IROTH) run |= source & S_IXOTH;
  return (old & 07666) | run;
}

// The last steps of every replacement: the new file `fresh`, written whole
// and open at `fd` (closed here), takes the place of `file`. When `file` is
// there, the new file first gets its owner, group, attributes and bits
// (give_attributes; a copy's bits: copy_mode from `source_mode`); where it
// cannot, or the folder's sticky bit would refuse the rename, the file is
// written in place from the new file instead (write_in_place), which then
// goes. Flushed to the disk first when `flush`. On failure the new file is
// removed and `file` is as it was, or (FileErrc::written_in_part) its
// journal stands for the next open to put it back; `failure` then gets the
// errno of the write that failed.
bool put_in_place(int fd, const fs::path& fresh, const fs::path& file, std::optional<mode_t> source_mode, bool flush,
                  std::error_code& ec, int* failure) {
  struct stat old;
  std::error_code not_kept;
  if (::lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    const mode_t mode = source_mode ? copy_mode(old.st_mode, *source_mode) : mode_t(old.st_mode & 07777);
    not_kept = detail::give_attributes(fd, file, old, mode);
    if (!not_kept) not_kept = detail::sticky_refusal(file, old);
  }
  bool ok;
  if (not_kept) {
    ok = write_in_place(file, fd, flush, ec, failure);
    ::close(fd);
    ::unlink(fresh.c_str());
    return ok;
  }
  ok = !flush || ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && ::rename(fresh.c_str(), file.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(fresh.c_str());
    ec.assign(err ? err : EIO, std::generic_category());
  }
  return ok;
}

bool replace_with(const fs::path& target, std::span<const uint8_t> data, std::error_code& ec, bool flush,
                  mode_t fresh = 0666) {
  ec.clear();
  const std::optional<fs::path> file = file_to_replace(target, ec);
  if (!file) return false;
  sweep_before_write(*file);
  const fs::path tmp = temp_beside(*file);
  const int fd = write_new(tmp, data, creation_mode(*file, fresh), ec);
  return fd >= 0 && put_in_place(fd, tmp, *file, std::nullopt, flush, ec);
}

// ---- Sets of files replaced as one -----------------------------------------
//
// The commit record is a text file:
//
//   file set 2
//   <size> <digest> <new name>/<target name>     one line per file of the set
//   end
//
// <size> is the new file's length in bytes (decimal), <digest> its BLAKE2b
// digest of 32 bytes as 64 lower-case hex digits; a slash is the one
// character no file name holds. A record whose first line is "file set"
// alone names no size or digest (an earlier form): what it promises cannot
// be checked, so repair carries out none of it.
//
// The new file and its target lie in the record's folder, the target under
// its name in the set. A file of the set that is a symbolic link is written
// where the link leads; its line names that folder, as an absolute path
// without links, after a second slash:
//
//   <size> <digest> <new name>/<target name>/<folder>
//
// and its new file, ".<name>.set-<pid>-<n>", takes the name <name> in
// <folder> (the link stays as it is).

constexpr std::string_view kRecordHead = "file set 2";
constexpr std::string_view kRecordHeadUnchecked = "file set";
constexpr std::string_view kRecordEnd = "end";
// No record this code writes comes near this size; a larger one is not a record.
constexpr size_t kRecordMax = 64 * 1024;

class FileSetCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file set"; }
  std::string message(int c) const override {
    switch (static_cast<FileSetErrc>(c)) {
      case FileSetErrc::record_not_whole: return "its commit record is not whole";
      case FileSetErrc::record_unchecked: return "its commit record names no size or digest of the new files";
      case FileSetErrc::new_file_changed: return "a new file is not the one its commit record names";
      case FileSetErrc::new_file_missing:
        return "a new file is missing and the file it replaces is not the one its commit record names";
      case FileSetErrc::same_file: return "two of the files are the same file";
    }
    return "unknown file set error";
  }
};

class FileCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  std::string message(int c) const override {
    switch (static_cast<FileErrc>(c)) {
      case FileErrc::owner_not_kept: return "the file is another user's, and a new file cannot be given to that user";
      case FileErrc::group_not_kept: return "a new file cannot be given the file's group, which is not one of this user's";
      case FileErrc::attributes_not_kept:
        return "the file's access list, extended attributes or set-id bits cannot be given to a new file";
      case FileErrc::owner_only_folder: return "the folder lets only the file's owner replace it";
      case FileErrc::written_in_part:
        return "the file was written only in part; its old contents are kept in a hidden copy beside it, which the "
               "next open of the file puts back";
      case FileErrc::not_regular_file: return "not a regular file (a device, a FIFO or a socket)";
      case FileErrc::earlier_write_unfinished:
        return "an earlier write of the file did not finish, and its copy of the old contents cannot be put back "
               "by this user";
    }
    return "unknown file error";
  }
};

std::error_code set_error(FileSetErrc e) { return make_error_code(e); }

fs::path commit_record(const fs::path& first) {
  return first.parent_path() / ("." + first.filename().string() + ".commit");
}

// Tests stop a save at each of its steps: ZEL_FILE_SET_DIE_AT=n kills the
// process right after the n-th step of replace_file_set (each new file
// written, the commit record written, each rename, the record removed).
void step_done(int& step) {
  const char* die_at = std::getenv("ZEL_FILE_SET_DIE_AT");
  if (++step == (die_at ? std::atoi(die_at) : 0)) ::raise(SIGKILL);
}

// One file a commit record promises.
struct RecordEntry {
  std::string fresh;   // the new file's name
  std::string target;  // the name of the file of the set it stands for
  fs::path folder;     // where a file written through a link lies; empty: the record's folder
  size_t index = 0;    // the target's place in the set
  uint64_t size = 0;
  Digest digest{};

  // The new file and the file it replaces, for a record in `dir`.
  fs::path fresh_path(const fs::path& dir) const { return (folder.empty() ? dir : folder) / fresh; }
  fs::path file_path(const fs::path& dir) const {
    return folder.empty() ? dir / target : folder / std::string(new_file_target(fresh, kSetMark));
  }
};

// Whether the regular file `p` (a link is not followed) holds `size` bytes
// with `digest`. Sets `ec` only when the file cannot be read for a reason
// other than its absence (no_such_file_or_directory) or its kind.
bool file_matches(const fs::path& p, const RecordEntry& e, std::error_code& ec) {
  ec.clear();
  // O_NONBLOCK: a FIFO standing in the file's place must not block the open.
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ELOOP) ec.assign(errno, std::generic_category());
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == e.size;
  if (ok) {
    DigestOf h;
    uint64_t total = 0;
    ok = read_pieces(fd, ec, [&](const char* piece, size_t n) {
      total += n;
      h.add(piece, n);
      return true;
    });
    const Digest got = h.result();
    ok = ok && total == e.size && got == e.digest;
  }
  ::close(fd);
  return ok;
}

// The text of the commit record `p`; false with `ec` set when there is none
// (no_such_file_or_directory) or it cannot be read. A file that is not a
// regular file or is larger than any record is read as no text at all.
bool read_record(const fs::path& p, std::string& text, std::error_code& ec) {
  ec.clear();
  text.clear();
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    read_pieces(fd, ec, [&text](const char* piece, size_t n) {
      if (text.size() + n > kRecordMax) {
        text.clear();
        return false;
      }
      text.append(piece, n);
      return true;
    });
  }
  ::close(fd);
  return !ec;
}

size_t decimal_digits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return n;
}

// One line of a record: "<size> <digest> <new name>/<target name>".
bool parse_record_line(std::string_view l, RecordEntry& e) {
  const size_t sp1 = l.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0 || sp1 > 20 || decimal_digits(l) != sp1) return false;
  const std::string_view size = l.substr(0, sp1);
  if (size.size() > 1 && size[0] == '0') return false;
  const auto [end, err] = std::from_chars(size.data(), size.data() + size.size(), e.size);
  if (err != std::errc() || end != size.data() + size.size()) return false;
  const size_t sp2 = l.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || !digest_from_hex(l.substr(sp1 + 1, sp2 - sp1 - 1), e.digest)) return false;
  const std::string_view names = l.substr(sp2 + 1);
  const size_t slash = names.find('/');
  if (slash == std::string_view::npos || names.find('\0') != std::string_view::npos) return false;
  const size_t folder = names.find('/', slash + 1);
  e.fresh = names.substr(0, slash);
  e.target = names.substr(slash + 1, folder == std::string_view::npos ? std::string_view::npos : folder - slash - 1);
  e.folder.clear();
  if (folder == std::string_view::npos) return true;
  // A folder is written as its absolute path without links: nothing that
  // reads otherwise ("//", ".", "..", a trailing slash) is one.
  e.folder = std::string(names.substr(folder));
  return e.folder.is_absolute() && e.folder.lexically_normal() == e.folder &&
         (e.folder == "/" || !e.folder.string().ends_with('/')) && e.folder.string().find("//") == std::string::npos;
}

// The files a commit record promises: each of `names` once, as the record
// replace_file_set writes names every file of the set. Returns
// record_unchecked for the earlier form without sizes and digests and
// record_not_whole for any text that is not a whole record of this set; an
// empty code when it is one.
std::error_code parse_record(std::string_view text, const std::vector<std::string>& names,
                             std::vector<RecordEntry>& entries) {
  entries.clear();
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return set_error(FileSetErrc::record_not_whole);  // cut short
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
    if (lines.size() > names.size() + 2) return set_error(FileSetErrc::record_not_whole);
  }
  if (!lines.empty() && lines.front() == kRecordHeadUnchecked) return set_error(FileSetErrc::record_unchecked);
  if (lines.size() < 3 || lines.front() != kRecordHead || lines.back() != kRecordEnd)
    return set_error(FileSetErrc::record_not_whole);
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    RecordEntry e;
    if (!parse_record_line(lines[i], e)) return set_error(FileSetErrc::record_not_whole);
    e.index = static_cast<size_t>(std::find(names.begin(), names.end(), e.target) - names.begin());
    const bool named_well = e.folder.empty()
                                ? new_file_writer(e.fresh) > 0 && new_file_target(e.fresh) == e.target
                                : new_file_writer(e.fresh, kSetMark) > 0;
    if (e.index == names.size() || !named_well ||
        std::any_of(entries.begin(), entries.end(), [&e](const RecordEntry& o) { return o.index == e.index; }))
      return set_error(FileSetErrc::record_not_whole);
    entries.push_back(std::move(e));
  }
  if (entries.size() != names.size()) return set_error(FileSetErrc::record_not_whole);
  return {};
}

// Removes from `dir` the new files (".<target>.new-<pid>-<n>", or with
// kSetMark those of set files written through links) whose writer has
// ended: those of the targets named in `stems`, or of every target when
// `stems` is empty, except those a standing commit record of the folder
// still names (the next open of that set carries its
// save forward with them, or names the set as not whole). A new file whose
// writer still runs, this process's own included, is never touched, nor
// anything but a regular file. A sweep of new files (kNewMark) settles the
// journals of the same files too (settle_journals). Returns how many were
// removed.
size_t remove_stale_new_files(const fs::path& dir, const std::vector<std::string>& stems, std::string_view mark) {
  // Every replacement of a file passes here: the folder is listed once, and
  // the writers' processes and the commit records are looked at only for
  // new files that the sweep concerns.
  const std::vector<std::string> names = list_dir(dir);
  // Names of `kind` whose writer has ended, of the targets the sweep concerns.
  auto ended = [&](const std::string& name, std::string_view kind) {
    const pid_t pid = new_file_writer(name, kind);
    if (pid <= 0 || pid == ::getpid()) return false;
    if (!stems.empty() && std::find(stems.begin(), stems.end(), new_file_target(name, kind)) == stems.end())
      return false;
    return process_gone(pid);
  };
  std::vector<std::string> stale;
  // The journals of files written in place whose writers ended: their
  // files put back, the journals removed.
  size_t removed = mark == kNewMark ? settle_journals(dir, names, stems) : 0;
  for (const std::string& name : names)
    if (ended(name, mark)) stale.push_back(name);
  if (stale.empty()) return removed;
  // The text of every commit record in the folder, whole or not: a new file
  // named at the start of a line (the earlier form) or after a blank is
  // one a record still names.
  std::string records;
  for (const std::string& name : names) {
    if (name.size() > 8 && name[0] == '.' && name.ends_with(".commit")) {
      std::string text;
      std::error_code ec;
      if (read_record(dir / name, text, ec)) records += "\n" + text;
    }
  }
  for (const std::string& name : stale) {
    if (records.find("\n" + name + "/") != std::string::npos || records.find(" " + name + "/") != std::string::npos)
      continue;
    struct stat st;
    const fs::path p = dir / name;
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(p.c_str()) == 0) ++removed;
  }
  return removed;
}

// Whether the writer of the commit record `record` (its owner) could have
// carried out the save it names itself, with the new files it names
// (`entries`, when the record could be read as one): root could; anyone
// else only on files of its own, and only with new files that belong to
// the owner of the file each replaces (a save gives its new files the
// owner of the old ones first; its own, for a file not there yet).
bool writer_could_carry_out(const fs::path& record, std::span<const fs::path> targets,
                            const std::vector<RecordEntry>* entries, const fs::path& dir) {
  struct stat rec;
  if (::lstat(record.c_str(), &rec) != 0) return true;  // gone meanwhile: the reading of it answers
  const uid_t writer = rec.st_uid;
  struct stat st;
  if (writer != 0) {
    for (const fs::path& t : targets) {
      std::error_code why;
      const std::optional<fs::path> file = follow_links(t, why);
      if (file && ::lstat(file->c_str(), &st) == 0 && st.st_uid != writer) return false;
    }
  }
  if (!entries) return true;
  for (const RecordEntry& e : *entries) {
    const uid_t owner = ::lstat(e.file_path(dir).c_str(), &st) == 0 ? st.st_uid : writer;
    if (writer != 0 && owner != writer) return false;
    if (::lstat(e.fresh_path(dir).c_str(), &st) == 0 && st.st_uid != owner) return false;
  }
  return true;
}


// Adds `folder` to `folders` unless it is there already.
void add_folder(std::vector<fs::path>& folders, const fs::path& folder) {
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

// Names a set as not whole at the first file found so (the set's size for
// its record), with why.
void not_whole(FileSetRepair& r, size_t index, std::error_code why) {
  if (r.mixed) return;
  r.mixed = true;
  r.failed = index;
  r.ec = why;
}

// Checks every file a commit record in `dir` promises, before anything is
// moved: a new file takes its target's place only when it is the one the
// record names, and a missing one counts as put in place only when the
// target is. A file that fails names the set as not whole. Returns the new
// files still to rename.
std::vector<const RecordEntry*> checked_new_files(FileSetRepair& r, const std::vector<RecordEntry>& entries,
                                                  const fs::path& dir) {
  std::vector<const RecordEntry*> pending;
  for (const RecordEntry& e : entries) {
    std::error_code why;
    if (file_matches(e.fresh_path(dir), e, why)) {
      pending.push_back(&e);
    } else if (why == std::errc::no_such_file_or_directory) {
      if (!file_matches(e.file_path(dir), e, why)) not_whole(r, e.index, set_error(FileSetErrc::new_file_missing));
    } else {
      not_whole(r, e.index, why ? why : set_error(FileSetErrc::new_file_changed));
    }
  }
  return pending;
}

// Carries the save a checked commit record names forward: its new files
// renamed over their targets, their folders flushed, the record removed. A
// set that fails the check is left as it stands, record and all, and named
// as not whole at every repair until a save replaces it (or the record is
// removed); a rename that fails leaves the record for the next repair to
// finish.
void carry_out_record(FileSetRepair& r, const std::vector<RecordEntry>& entries, const fs::path& dir,
                      const fs::path& record) {
  const std::vector<const RecordEntry*> pending = checked_new_files(r, entries, dir);
  if (r.mixed) return;
  std::vector<fs::path> folders{dir};
  for (const RecordEntry* e : pending) {
    if (!e->folder.empty()) add_folder(folders, e->folder);
    if (::rename(e->fresh_path(dir).c_str(), e->file_path(dir).c_str()) != 0)
      not_whole(r, e->index, std::error_code(errno, std::generic_category()));
  }
  if (r.mixed) return;
  for (const fs::path& f : folders) sync_dir_or_log(f);
  ::unlink(record.c_str());
  r.finished = true;
}

// Removes the new files of the set's writers that have ended: beside the
// set's own names (`names`, in `dir`, and its record's), and beside the
// files its links lead to now. Returns how many were removed.
size_t remove_stale_of_set(std::span<const fs::path> targets, const std::vector<std::string>& names,
                           const fs::path& dir, const fs::path& record) {
  std::vector<std::string> stems = names;
  stems.push_back(record.filename().string());
  size_t removed = remove_stale_new_files(dir, stems);
  for (const fs::path& t : targets) {
    std::error_code why;
    const std::optional<fs::path> file = follow_links(t, why);
    if (file && *file != t) removed += remove_stale_new_files(folder_of(*file), {file->filename().string()}, kSetMark);
  }
  return removed;
}

// A step of a save that failed: the file it failed at (the set's size for
// its record) and why.
struct SetFault {
  size_t index;
  std::error_code why;
};

// Where one file of a set goes.
struct Place {
  fs::path file;    // the file replaced
  fs::path folder;  // a linked file's folder as the record names it; empty: the record's
  fs::path fresh;   // its new file, once written
};

// The targets of a set, each checked: all in one folder, each a name a
// record can hold, none given twice.
std::optional<SetFault> set_targets(std::span<const FileContents> files, std::vector<fs::path>& targets) {
  const fs::path first_dir = files[0].target.parent_path();
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path& t = files[i].target;
    const std::string name = t.filename().string();
    if (t.parent_path() != first_dir || name.empty() || name == "." || name == ".." ||
        name.find('\n') != std::string::npos)
      return SetFault{i, std::make_error_code(std::errc::invalid_argument)};
    if (std::find(targets.begin(), targets.end(), t) != targets.end())
      return SetFault{i, set_error(FileSetErrc::same_file)};
    targets.push_back(t);
  }
  return std::nullopt;
}

// Where each file goes, with the folders the record's files lie in added to
// `folders`. A target that is a symbolic link stays one: the file it leads
// to is replaced, by a new file beside that file (one file system for the
// rename), which the record names with its folder. Each file must take a
// rename (not held, one the writer may write, not a folder, not refused by
// a sticky folder), and no two targets may lead to one file (by their paths
// without links, or as hard links of one file).
std::optional<SetFault> places_of(std::span<const fs::path> targets, std::vector<Place>& places,
                                  std::vector<fs::path>& folders) {
  std::vector<fs::path> seen;                      // each file as an absolute path without links
  std::vector<std::pair<dev_t, ino_t>> seen_files;  // each file that is there
  for (size_t i = 0; i < targets.size(); ++i) {
    std::error_code why;
    const std::optional<fs::path> file = file_to_replace(targets[i], why);
    if (!file) return SetFault{i, why};
    struct stat st;
    const bool there = ::lstat(file->c_str(), &st) == 0;
    if (there && (why = detail::sticky_refusal(*file, st))) return SetFault{i, why};
    Place p{*file, {}, {}};
    const fs::path real_dir = fs::canonical(folder_of(*file), why);
    if (why) return SetFault{i, why};
    const std::string name = file->filename().string();
    if (*file != targets[i]) {
      if (real_dir.string().find('\n') != std::string::npos || name.find('\n') != std::string::npos)
        return SetFault{i, std::make_error_code(std::errc::invalid_argument)};
      p.folder = real_dir;
      add_folder(folders, real_dir);
    }
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), real_dir / name) != seen.end() ||
        (there && std::find(seen_files.begin(), seen_files.end(), id) != seen_files.end()))
      return SetFault{i, set_error(FileSetErrc::same_file)};
    seen.push_back(real_dir / name);
    if (there) seen_files.push_back(id);
    places.push_back(std::move(p));
  }
  return std::nullopt;
}

// Removes the new files written, from place `from` on.
void drop_new_files(const std::vector<Place>& places, size_t from = 0) {
  for (size_t i = from; i < places.size(); ++i)
    if (!places[i].fresh.empty()) ::unlink(places[i].fresh.c_str());
}

// Each new file, written and flushed, with what the file it replaces has
// besides its contents (owner, group, bits, ACL, extended attributes): a
// set is never written in place, so one that cannot take them is refused
// here, before the record. Each new file's name goes into its place.
std::optional<SetFault> write_new_files(std::span<const FileContents> files, std::span<const fs::path> targets,
                                        std::vector<Place>& places, int& step) {
  for (size_t i = 0; i < files.size(); ++i) {
    Place& p = places[i];
    fs::path tmp = p.folder.empty() ? temp_beside(targets[i]) : temp_beside(p.file, kSetMark);
    std::error_code why;
    const int fd = write_new(tmp, bytes_of(files[i].data), creation_mode(p.file), why);
    if (fd < 0) return SetFault{i, why};
    p.fresh = tmp;
    struct stat old;
    if (::lstat(p.file.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      why = detail::give_attributes(fd, p.file, old, old.st_mode & 07777);
    if (!why && ::fsync(fd) != 0) why.assign(errno, std::generic_category());
    if (::close(fd) != 0 && !why) why.assign(errno, std::generic_category());
    if (why) return SetFault{i, why};
    step_done(step);
  }
  return std::nullopt;
}

// The commit record of a set whose new files are written: each file's
// size, digest, new name and target name (and a linked file's folder).
std::string record_text(std::span<const FileContents> files, std::span<const fs::path> targets,
                        const std::vector<Place>& places) {
  std::string text(kRecordHead);
  text += "\n";
  for (size_t i = 0; i < files.size(); ++i)
    text += std::to_string(files[i].data.size()) + " " + hex_of(digest_of(files[i].data)) + " " +
            places[i].fresh.filename().string() + "/" + targets[i].filename().string() +
            places[i].folder.string() + "\n";
  text += kRecordEnd;
  text += "\n";
  return text;
}

// Writes the commit record `record` and flushes its folder `dir`; one that
// cannot be written whole is removed again. A record the repair left
// standing (one it could not carry out) is replaced by this one; another
// user's is removed first, so that this one is a file of this writer's
// own, which a later repair trusts. Returns why it failed, if it did.
std::optional<std::error_code> write_record(const fs::path& record, const fs::path& dir, const std::string& text) {
  struct stat standing;
  if (::lstat(record.c_str(), &standing) == 0 && standing.st_uid != ::geteuid() && ::unlink(record.c_str()) != 0)
    return std::error_code(errno, std::generic_category());
  std::error_code why;
  if (replace_with(record, bytes_of(text), why, true) && sync_dir(dir)) return std::nullopt;
  if (!why) why.assign(errno, std::generic_category());
  ::unlink(record.c_str());
  return why;
}

// Committed: each new file renamed over the file it replaces; from here a
// kill leaves the record, and the next repair finishes the renames. A
// rename that fails is reported as failed. When it is the first, nothing
// has changed: the record goes (never carried out by a later repair) with
// the new files. When files before it are in place already, the set is
// neither old nor new: the record and the new files not yet renamed stay,
// so that the next open or save finishes the set or names it unfinished.
std::optional<SetFault> rename_into_place(const std::vector<Place>& places, const fs::path& record,
                                          const fs::path& dir, int& step) {
  for (size_t i = 0; i < places.size(); ++i) {
    if (::rename(places[i].fresh.c_str(), places[i].file.c_str()) != 0) {
      const std::error_code why(errno, std::generic_category());
      if (i == 0) {
        ::unlink(record.c_str());
        sync_dir_or_log(dir);
        drop_new_files(places);
      }
      return SetFault{i, why};
    }
    step_done(step);
  }
  return std::nullopt;
}

}  // namespace

const std::error_category& file_set_category() {
  static FileSetCategory c;
  return c;
}

const std::error_category& file_category() {
  static FileCategory c;
  return c;
}

FileSetRepair repair_file_set(std::span<const fs::path> targets) {
  FileSetRepair r;
  if (targets.empty()) return r;
  const fs::path dir = folder_of(targets[0]);
  const fs::path record = commit_record(targets[0]);
  std::vector<std::string> names;
  for (const fs::path& t : targets) names.push_back(t.filename().string());
  std::string text;
  std::error_code ec;
  if (read_record(record, text, ec)) {
    std::vector<RecordEntry> entries;
    const std::error_code bad = parse_record(text, names, entries);
    if (!writer_could_carry_out(record, targets, bad ? nullptr : &entries, dir)) {
      // Another user's leftover: what its writer could not do itself is
      // not done for it.
      if (::unlink(record.c_str()) == 0) ++r.removed;
    } else if (bad) {
      not_whole(r, targets.size(), bad);
    } else {
      carry_out_record(r, entries, dir, record);
    }
  } else if (ec != std::errc::no_such_file_or_directory) {
    not_whole(r, targets.size(), ec);
  }
  // While a record stands, every new file of the set stays with it (what a
  // record that cannot be read names is not known); otherwise those of
  // writers that have ended go.
  if (!r.mixed) r.removed += remove_stale_of_set(targets, names, dir, record);
  return r;
}

bool replace_file_set(std::span<const FileContents> files, std::error_code& ec, size_t* failed) {
  ec.clear();
  auto fail = [&](const SetFault& f) {
    ec = f.why ? f.why : std::make_error_code(std::errc::io_error);
    if (failed) *failed = f.index;
    return false;
  };
  if (files.empty()) return true;
  std::vector<fs::path> targets;
  if (auto f = set_targets(files, targets)) return fail(*f);
  // A save cut short before is finished (or its leftovers removed) first.
  // Where it cannot be finished, this save, once committed, still makes
  // the set whole: every file is replaced.
  const FileSetRepair before = repair_file_set(targets);
  const fs::path dir = folder_of(targets[0]);
  const fs::path record = commit_record(targets[0]);
  std::vector<Place> places;
  std::vector<fs::path> folders{dir};
  if (auto f = places_of(targets, places, folders)) return fail(*f);
  int step = 0;
  if (auto f = write_new_files(files, targets, places, step)) {
    drop_new_files(places);
    return fail(*f);
  }
  // The new files' names reach the disk in other folders before the record
  // that names them does.
  for (size_t f = 1; f < folders.size(); ++f) {
    if (sync_dir(folders[f])) continue;
    const std::error_code why(errno, std::generic_category());
    drop_new_files(places);
    return fail({files.size(), why});
  }
  if (auto why = write_record(record, dir, record_text(files, targets, places))) {
    drop_new_files(places);
    return fail({files.size(), *why});
  }
  step_done(step);
  if (auto f = rename_into_place(places, record, dir, step)) return fail(*f);
  for (const fs::path& f : folders) sync_dir_or_log(f);
  ::unlink(record.c_str());
  step_done(step);
  if (before.mixed) repair_file_set(targets);  // new files the stale record kept
  return true;
}

int remove_leftover_new_files(const fs::path& dir) {
  // A folder that cannot be listed holds none.
  return static_cast<int>(remove_stale_new_files(dir.empty() ? fs::path(".") : dir, {}));
}

bool replace_file(const fs::path& target, std::span<const uint8_t> data, std::error_code& ec) {
  return replace_with(target, data, ec, true);
}

bool replace_file(const fs::path& target, std::string_view data, std::error_code& ec) {
  return replace_file(target, bytes_of(data), ec);
}

bool replace_working_file(const fs::path& target, std::string_view data, std::error_code& ec) {
  return replace_with(target, bytes_of(data), ec, false);
}

bool replace_state_file(const fs::path& file, std::string_view data, std::error_code& ec) {
  // One found wider (an earlier program's, under umask 000) is narrowed
  // first: the replacement keeps the bits it finds.
  detail::settle_state_path(file, folder_of(file));
  if (!replace_with(file, bytes_of(data), ec, true, 0644)) return false;
  detail::settle_state_path(file, folder_of(file));
  return true;
}

bool copy_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  const std::optional<fs::path> file = file_to_replace(to, ec);
  if (!file) return false;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) { ec.assign(errno, std::generic_category()); return false; }
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ec.assign(S_ISREG(st.st_mode) ? errno : EINVAL, std::generic_category());
    ::close(in);
    return false;
  }
  sweep_before_write(*file);
  fs::path tmp = temp_beside(*file);
  // A copy made new has its source's bits whatever the umask; one that
  // replaces a file is private until it gets that file's (put_in_place).
  const bool fresh = !replaces_a_file(*file);
  int out = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, fresh ? st.st_mode & 07777 : creation_mode(*file));
  if (out < 0) {
    ec.assign(errno, std::generic_category());
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    if (!write_all(out, buf, static_cast<size_t>(n))) { ok = false; break; }
  }
  int err = errno;
  ::close(in);
  if (ok && fresh && ::fchmod(out, st.st_mode & 07777) != 0) { ok = false; err = errno; }
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  if (!ok) {
    ::close(out);
    ::unlink(tmp.c_str());
    ec.assign(err ? err : EIO, std::generic_category());
    return false;
  }
  return put_in_place(out, tmp, *file, st.st_mode & 07777, true, ec);
}

namespace detail {

std::optional<fs::path> file_written_for(const fs::path& target, std::error_code& ec) {
  return file_to_replace(target, ec);
}

fs::path new_file_name_for(const fs::path& file) { return temp_beside(file); }

fs::path folder_of_file(const fs::path& file) { return folder_of(file); }

bool write_whole(int fd, const void* data, size_t size) {
  errno = 0;
  if (write_all(fd, data, size)) return true;
  if (!errno) errno = EIO;
  return false;
}

bool flush_folder(const fs::path& dir) { return sync_dir(dir); }

bool install_open_file(int fd, const fs::path& fresh, const fs::path& target, std::error_code& ec) {
  ec.clear();
  const std::optional<fs::path> file = file_to_replace(target, ec);
  struct stat st, dir;
  if (file && ::fstat(fd, &st) != 0) ec.assign(errno, std::generic_category());
  if (file && !ec && !S_ISREG(st.st_mode)) ec.assign(EINVAL, std::generic_category());
  if (ec) {
    ::close(fd);
    ::unlink(fresh.c_str());
    return false;
  }
  // A link that leads to another file system: the rename cannot reach it.
  if (::stat(folder_of(*file).c_str(), &dir) == 0 && dir.st_dev != st.st_dev) {
    ::close(fd);
    const bool ok = plat::copy_file(fresh, *file, ec);
    ::unlink(fresh.c_str());
    return ok;
  }
  sweep_before_write(*file);
  return put_in_place(fd, fresh, *file, std::nullopt, true, ec);
}

}  // namespace detail

bool install_file(const fs::path& fresh, const fs::path& target, std::error_code& ec) {
  const int fd = ::open(fresh.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    ::unlink(fresh.c_str());
    return false;
  }
  return detail::install_open_file(fd, fresh, target, ec);
}

std::uintmax_t free_space(const fs::path& p, std::error_code& ec) {
  ec.clear();
  struct statvfs sv;
  if (::statvfs(p.c_str(), &sv) != 0) { ec.assign(errno, std::generic_category()); return 0; }
  return static_cast<std::uintmax_t>(sv.f_bavail) * sv.f_frsize;
}

bool read_file(const fs::path& p, std::string& out) {
  std::error_code ec;
  return read_file(p, out, ec);
}

bool read_file(const fs::path& p, std::string& out, std::error_code& ec) {
  out.clear();
  ec.clear();
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) { ec.assign(errno, std::generic_category()); return false; }
  const bool ok = read_pieces(fd, ec, [&out](const char* piece, size_t n) {
    out.append(piece, n);
    return true;
  });
  ::close(fd);
  return ok;
}

namespace {

// The file an append writes, opened at its end (made with the bits `fresh`
// less the umask when it is not there) and locked against every other
// append (and write in place); -1 with `ec` set when it cannot be, or is
// not a regular file (a FIFO is opened without waiting for a reader, and
// refused).
int open_for_append(const fs::path& p, mode_t fresh, struct stat& st, std::error_code& ec) {
  if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    ec = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory) : make_error_code(FileErrc::not_regular_file);
    return -1;
  }
  const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, fresh);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return -1;
  }
  if (::fstat(fd, &st) != 0) ec.assign(errno, std::generic_category());
  else if (!S_ISREG(st.st_mode)) ec = make_error_code(FileErrc::not_regular_file);
  while (!ec && ::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) ec.assign(errno, std::generic_category());
  // The size the file had before this append, under the lock.
  if (!ec && ::fstat(fd, &st) != 0) ec.assign(errno, std::generic_category());
  if (ec) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The bytes written of `data` until a write failed (the cause in `ec`).
size_t append_bytes(int fd, std::string_view data, std::error_code& ec) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ec.assign(n < 0 ? errno : EIO, std::generic_category());
      break;
    }
    done += size_t(n);
  }
  return done;
}

}  // namespace

namespace detail {

bool append_to(const fs::path& p, std::string_view data, mode_t fresh, std::error_code& ec) {
  ec.clear();
  struct stat st;
  const int fd = open_for_append(p, fresh, st, ec);
  if (fd < 0) return false;
  // A part written before a failure is taken back (under the lock, so it
  // is this writer's own bytes that go). The caller hears of the failed
  // write; a take-back that fails too is logged.
  if (append_bytes(fd, data, ec) > 0 && ec && ::ftruncate(fd, st.st_size) != 0)
    log_file_failure("a part of an append not taken back from", p, {errno, std::generic_category()});
  // The lock goes with the descriptor.
  if (::close(fd) != 0 && !ec) ec.assign(errno, std::generic_category());
  return !ec;
}

}  // namespace detail

bool append_file(const fs::path& p, std::string_view data, std::error_code& ec) {
  return detail::append_to(p, data, 0666, ec);
}

FILE* open_file(const fs::path& host, const char* mode) {
  if (!mode || !*mode) { errno = EINVAL; return nullptr; }
  char kind = mode[0];
  bool plus = std::strchr(mode, '+') != nullptr;
  bool binary = std::strchr(mode, 'b') != nullptr;
  int flags = O_CLOEXEC;
  auto* s = new StreamCookie;
  s->text = !binary;
  switch (kind) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    case 'w': {
      std::error_code ec;
      const std::optional<fs::path> file = file_to_replace(host, ec);
      if (!file) {
        delete s;
        errno = errno_of(ec);
        return nullptr;
      }
      // Read as well: a new file that cannot take the target's place is
      // copied into it (put_in_place).
      flags |= O_RDWR | O_CREAT | O_EXCL;
      s->target = *file;
      sweep_before_write(*file);
      s->temp = temp_beside(*file);
      break;
    }
    default: delete s; errno = EINVAL; return nullptr;
  }
  // A new file is 0666 less the umask; the new file of a replacement is
  // private until it takes the place of the file it replaces, whose bits,
  // owner and group it gets then.
  const fs::path& open_path = s->temp.empty() ? host : s->temp;
  s->fd = ::open(open_path.c_str(), flags, s->temp.empty() ? mode_t(0666) : creation_mode(s->target));
  if (s->fd < 0) {
    int e = errno;
    delete s;
    errno = e;
    return nullptr;
  }
  struct stat st;
  if (kind == 'r' && !plus && s->text && ::fstat(s->fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::error_code ec;
    std::string& out = s->converted;
    const bool ok = read_pieces(s->fd, ec, [&out](const char* piece, size_t n) {
      out.append(piece, n);
      return true;
    });
    if (!ok) {
      ::close(s->fd);
      delete s;
      errno = ec.value();
      return nullptr;
    }
    // "\r\n" becomes "\n"; every other byte stays.
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] != '\r' || i + 1 == out.size() || out[i + 1] != '\n') out[kept++] = out[i];
    out.resize(kept);
    s->whole = true;
  }
  std::string m = plus ? std::string(1, kind) + "+" : std::string(1, kind);
  return cookie_stream(s, m.c_str());
}

FILE* open_device_file(std::string_view device_path, const char* mode) {
  auto p = device_host(device_path);
  return p ? open_file(*p, mode) : nullptr;
}

FILE* open_scratch_file(const fs::path& host) {
  std::error_code ec;
  if (refused_in_use(host, ec)) {
    errno = ETXTBSY;
    return nullptr;
  }
  // Emptied only once it is known to be a regular file: a device or a
  // FIFO in its place is refused (EINVAL), a FIFO without waiting for a
  // reader.
  struct stat st;
  if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  int e = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (!e && ::ftruncate(fd, 0) != 0) e = errno;
  if (e) {
    if (fd >= 0) ::close(fd);
    errno = e;
    return nullptr;
  }
  auto* s = new StreamCookie;
  s->fd = fd;
  return cookie_stream(s, "w");
}

FILE* open_device_scratch_file(std::string_view device_path) {
  auto p = device_host(device_path);
  return p ? open_scratch_file(*p) : nullptr;
}

bool read_line(FILE* f, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

char* read_line_into(FILE* f, char* buf, size_t cap) {
  if (cap == 0) return nullptr;
  size_t n = 0;
  int c = EOF;
  while (n + 1 < cap && (c = std::fgetc(f)) != EOF) {
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  if (n == 0 && c == EOF) return nullptr;
  if (n >= 2 && buf[n - 1] == '\n' && buf[n - 2] == '\r') {
    buf[n - 2] = '\n';
    buf[n - 1] = '\0';
  }
  return buf;
}

}  // namespace plat
