// Writing a file in place through a rollback journal, and putting back what
// a writer that ended half way left (see file_journal.h).
//
// The writer's steps, each in its own function below: take the file
// (opened, a regular file, locked); settle what an earlier writer of it
// left; check that the new contents fit (the size limit, room on the disk);
// keep the old contents (the journal written, flushed, named complete,
// its name flushed); write the new contents over the file (flushed); drop
// the journal (voided, flushed, removed). A failure before the new
// contents are written changes nothing; one while they are written puts
// the old contents back from the journal.
#include "file_journal.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "file_parts.h"
#include "kept_attributes.h"
#include "platform/files.h"

namespace plat::detail {

namespace {

constexpr std::string_view kJournalTitle = "in-place copy 1\n";
// The head's size: the contents start here.
constexpr uint64_t kJournalHead = 256;

std::error_code errno_code(int e) { return {e ? e : EIO, std::generic_category()}; }

// A descriptor closed (and so unlocked) when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes it, answering whether the close went well.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

// What the head of a journal says.
struct JournalHead {
  uint64_t size = 0;
  Digest digest{};
  uint64_t inode = 0;
};

std::string head_text(const JournalHead& h) {
  std::string text(kJournalTitle);
  text += std::to_string(h.size) + " " + hex_of(h.digest) + " " + std::to_string(h.inode) + "\n";
  text.resize(kJournalHead, '\0');
  return text;
}

bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return false;
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), out);
  return err == std::errc() && end == s.data() + s.size();
}

// The head of the journal open at `fd`; nullopt when its first bytes are
// not a head this writer writes (a copy of an earlier form).
std::optional<JournalHead> read_head(int fd) {
  char buf[kJournalHead];
  if (::pread(fd, buf, sizeof buf, 0) != ssize_t(sizeof buf)) return std::nullopt;
  const std::string_view text(buf, sizeof buf);
  if (!text.starts_with(kJournalTitle)) return std::nullopt;
  const size_t end = text.find('\n', kJournalTitle.size());
  if (end == std::string_view::npos || text.find_first_not_of('\0', end + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view line = text.substr(kJournalTitle.size(), end - kJournalTitle.size());
  const size_t a = line.find(' '), b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  JournalHead h;
  if (b == std::string_view::npos || !parse_number(line.substr(0, a), h.size) ||
      !digest_from_hex(line.substr(a + 1, b - a - 1), h.digest) || !parse_number(line.substr(b + 1), h.inode))
    return std::nullopt;
  return h;
}

// The digest of `len` bytes at `offset` of the file open at `fd`; nullopt
// when they cannot all be read.
std::optional<Digest> digest_of_range(int fd, uint64_t offset, uint64_t len) {
  DigestOf d;
  char buf[65536];
  while (len > 0) {
    const ssize_t n = ::pread(fd, buf, static_cast<size_t>(std::min<uint64_t>(len, sizeof buf)), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    d.add(buf, size_t(n));
    offset += uint64_t(n);
    len -= uint64_t(n);
  }
  return d.result();
}

// Whether the journal open at `fd` (of `bytes` bytes) holds the whole of
// what its head promises.
bool journal_whole(int fd, uint64_t bytes, const JournalHead& h) {
  if (bytes != kJournalHead + h.size) return false;
  const std::optional<Digest> d = digest_of_range(fd, kJournalHead, h.size);
  return d && *d == h.digest;
}

bool lock_now(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool lock_waiting(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Voids a journal (it is never applied again, even if its removal is lost)
// and removes it where this process may: in a sticky folder only its
// writer, the folder's owner or root may, at their next sweep. Empty when
// it is void or gone (`removed` tells which), else why not.
std::error_code void_journal(int fd, const fs::path& journal, bool flush, bool& removed) {
  std::error_code why;
  if (::ftruncate(fd, 0) != 0 || (flush && ::fsync(fd) != 0)) why = errno_code(errno);
  removed = ::unlink(journal.c_str()) == 0 || errno == ENOENT;
  if (why && !removed) {
    log_file_failure("journal neither voided nor removed", journal, why);
    return why;
  }
  return {};
}

// ---- Putting back what an ended writer left ----------------------------------

// Whether two regular files hold the same bytes (a link is not followed).
bool same_contents(const fs::path& a, const fs::path& b) {
  const Fd fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const Fd fb(fa ? ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
  struct stat sa, sb;
  if (!fb || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
      !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
    return false;
  const std::optional<Digest> da = digest_of_range(fa.get(), 0, uint64_t(sa.st_size));
  const std::optional<Digest> db = digest_of_range(fb.get(), 0, uint64_t(sb.st_size));
  return da && db && *da == *db;
}

// What became of one journal.
enum class Settled {
  left,      // stays as it is: its writer may be at work, or this process may not settle it
  removed,   // gone
  void_left  // void, for its writer or the folder's owner to remove
};

Settled removed_or_void(bool removed) { return removed ? Settled::removed : Settled::void_left; }

// A copy of an earlier form of the writer (its old contents alone): it goes
// once its file holds them again; otherwise it is all that is left of them,
// and stays for the user.
Settled settle_earlier_copy(const fs::path& journal, const fs::path& file) {
  return same_contents(journal, file) && ::unlink(journal.c_str()) == 0 ? Settled::removed : Settled::left;
}

// A group the writer of the journal `journal` (`js`) was in: the group its
// journal has, which the writer gave it (only a member may) or made it
// with (its own) -- unless the folder gives its own group to every file
// made in it (the set-group-id bit), whoever makes it.
std::optional<gid_t> writers_group(const fs::path& journal, const struct stat& js) {
  struct stat d;
  if (::stat(folder_of(journal).c_str(), &d) != 0 || ((d.st_mode & S_ISGID) && d.st_gid == js.st_gid))
    return std::nullopt;
  return js.st_gid;
}

// Puts the contents the journal open at `jfd` keeps back into the file open
// at `tfd` (locked by this process), flushed.
bool apply_journal(int jfd, int tfd, const JournalHead& h) {
  return copy_range(jfd, kJournalHead, tfd, 0, h.size) && ::ftruncate(tfd, off_t(h.size)) == 0 &&
         ::fsync(tfd) == 0;
}

// One complete journal, `journal`, of `file`, which is open at `tfd` and
// locked by this process (so no writer of it is at work): applied when it
// is whole, made for this inode and by a user who may write the file;
// voided when it is made for a file that is no longer there; left when it
// is not whole (damaged: it stays for the user) or its writer could not
// have written the file.
Settled settle_complete(const fs::path& journal, int tfd) {
  const Fd jfd(::open(journal.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat js, ts;
  if (!jfd || ::fstat(jfd.get(), &js) != 0 || !S_ISREG(js.st_mode) || ::fstat(tfd, &ts) != 0) return Settled::left;
  const bool may_write = (::fcntl(tfd, F_GETFL) & O_ACCMODE) == O_RDWR;
  bool removed = false;
  if (js.st_size == 0) return removed_or_void(::unlink(journal.c_str()) == 0);
  const std::optional<JournalHead> h = read_head(jfd.get());
  if (!h) return Settled::left;  // an earlier form: settle_earlier_copy
  if (h->inode != uint64_t(ts.st_ino)) {
    // The file it was made for was replaced since (a new inode).
    void_journal(jfd.get(), journal, true, removed);
    return removed_or_void(removed);
  }
  if (!may_write || !journal_whole(jfd.get(), uint64_t(js.st_size), *h)) return Settled::left;
  const fs::path file = folder_of(journal) / std::string(new_file_target(journal.filename().string(), kKeepMark));
  if (!user_may_write(js.st_uid, writers_group(journal, js), file, ts)) return Settled::left;
  if (!apply_journal(jfd.get(), tfd, *h)) {
    log_file_failure("old contents not put back from", journal, errno_code(errno));
    return Settled::left;
  }
  void_journal(jfd.get(), journal, true, removed);
  return removed_or_void(removed);
}

// The file a journal of `dir` belongs to, opened (to read and write where
// this process may) and locked now; empty when it is not there (`gone`), is
// not a regular file, or is locked by a writer at work.
Fd locked_file(const fs::path& file, bool& gone) {
  gone = false;
  Fd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && errno == EACCES) fd.reset(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    gone = errno == ENOENT || errno == ELOOP;
    return Fd();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !lock_now(fd.get())) return Fd();
  return fd;
}

// A journal that was never whole (its writer ended before it named it
// complete; the file was not touched): removed, or emptied where this
// process may not remove it.
Settled settle_incomplete(const fs::path& journal) {
  if (::unlink(journal.c_str()) == 0) return Settled::removed;
  const Fd fd(::open(journal.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) (void)!::ftruncate(fd.get(), 0);
  return Settled::left;
}

// One journal `name` of `dir` (marked `mark`), the file it belongs to open
// at `locked` by this process when it is given.
Settled settle_one(const fs::path& dir, const std::string& name, std::string_view mark, int locked) {
  const fs::path journal = dir / name;
  const fs::path file = dir / std::string(new_file_target(name, mark));
  struct stat js;
  if (::lstat(journal.c_str(), &js) != 0 || !S_ISREG(js.st_mode)) return Settled::left;
  // A complete journal of no bytes is void (one being written is empty at
  // first: only its file's lock tells that its writer has ended).
  if (mark == kKeepMark && js.st_size == 0) return removed_or_void(::unlink(journal.c_str()) == 0);
  bool gone = false;
  Fd own;
  if (locked < 0) {
    own = locked_file(file, gone);
    locked = own.get();
  }
  if (mark == kKeepingMark) return locked >= 0 || gone ? settle_incomplete(journal) : Settled::left;
  if (gone) {
    // Its file is gone: nothing to put back into.
    const Fd jfd(::open(journal.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    bool removed = false;
    if (jfd && read_head(jfd.get())) void_journal(jfd.get(), journal, true, removed);
    return removed ? Settled::removed : Settled::left;
  }
  if (locked < 0) return Settled::left;
  const Fd jfd(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (jfd && !read_head(jfd.get())) return settle_earlier_copy(journal, file);
  return settle_complete(journal, locked);
}

// The journals of `dir` among `names`, of the files in `stems` (all when
// empty), each with the mark it has.
std::vector<std::pair<std::string, std::string_view>> journals_in(const std::vector<std::string>& names,
                                                                  const std::vector<std::string>& stems) {
  std::vector<std::pair<std::string, std::string_view>> out;
  for (const std::string& name : names)
    for (const std::string_view mark : {kKeepMark, kKeepingMark})
      if (new_file_writer(name, mark) > 0 &&
          (stems.empty() || std::find(stems.begin(), stems.end(), new_file_target(name, mark)) != stems.end()))
        out.emplace_back(name, mark);
  return out;
}

// Settles the journals of `file` left by ended writers while this process
// holds the file's lock (`locked`): every journal of it is an ended
// writer's then. False when one that may be applied still stands (this
// process could not put it back).
bool settle_before_writing(const fs::path& file, int locked) {
  const fs::path dir = folder_of(file);
  bool clear = true;
  for (const auto& [name, mark] : journals_in(list_dir(dir), {file.filename().string()})) {
    const Settled s = settle_one(dir, name, mark, locked);
    if (s != Settled::left || mark != kKeepMark) continue;
    // Left: harmless unless it could be applied later, by a user who may
    // read it. (One closed to this user is another's, or a copy of an
    // earlier form of the writer, which is never applied.)
    const Fd jfd(::open((dir / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat js, ts;
    const std::optional<JournalHead> h = jfd ? read_head(jfd.get()) : std::nullopt;
    if (h && ::fstat(jfd.get(), &js) == 0 && ::fstat(locked, &ts) == 0 && h->inode == uint64_t(ts.st_ino) &&
        journal_whole(jfd.get(), uint64_t(js.st_size), *h) &&
        user_may_write(js.st_uid, writers_group(dir / name, js), file, ts))
      clear = false;
  }
  return clear;
}

// ---- The writer's steps ------------------------------------------------------------

struct InPlace {
  InPlace(const fs::path& f, int source, bool flushing) : file(f), from(source), flush(flushing) {}
  const fs::path& file;
  int from;
  bool flush;
  Fd fd;                // the file, locked
  struct stat old {};   // the file as it was
  uint64_t size = 0;    // the new contents' size
  Fd journal;           // open while it stands
  fs::path journal_path;
  uint64_t written = 0;  // bytes of the new contents written over the file
  bool cut = false;      // the file was cut to the new size

  uint64_t old_size() const { return uint64_t(old.st_size); }
};

// The file opened to read and write, a regular file, locked against every
// other writer in place and every putting back.
std::error_code take_file(InPlace& w) {
  w.fd.reset(::open(w.file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!w.fd) return errno_code(errno);
  struct stat src;
  if (::fstat(w.fd.get(), &w.old) != 0 || ::fstat(w.from, &src) != 0) return errno_code(errno);
  if (!S_ISREG(w.old.st_mode)) return make_error_code(FileErrc::not_regular_file);
  w.size = uint64_t(src.st_size);
  if (!lock_waiting(w.fd.get())) return errno_code(errno);
  return {};
}

// The new contents fit: within the file-size limit, and on the disk.
std::error_code room_for_new(const InPlace& w) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && w.size > limit.rlim_cur)
    return errno_code(EFBIG);
  if (w.size > w.old_size() && ::fallocate(w.fd.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(w.size)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return errno_code(errno);
  return {};
}

// The name a journal takes once it is whole: its ".keeping-" name with
// ".keep-".
fs::path complete_name(const fs::path& keeping) {
  std::string name = keeping.filename().string();
  name.replace(name.rfind(kKeepingMark), kKeepingMark.size(), kKeepMark);
  return keeping.parent_path() / name;
}

// The journal's contents and head, written and (when flushing) flushed.
std::error_code fill_journal(InPlace& w) {
  if (!copy_range(w.fd.get(), 0, w.journal.get(), kJournalHead, w.old_size())) return errno_code(errno);
  JournalHead h;
  h.size = w.old_size();
  h.inode = uint64_t(w.old.st_ino);
  const std::optional<Digest> d = digest_of_range(w.journal.get(), kJournalHead, h.size);
  if (!d) return errno_code(errno);
  h.digest = *d;
  const std::string head = head_text(h);
  if (::pwrite(w.journal.get(), head.data(), head.size(), 0) != ssize_t(head.size())) return errno_code(errno);
  if (w.flush && ::fsync(w.journal.get()) != 0) return errno_code(errno);
  return {};
}

// Names the journal complete (a name no journal has) and flushes the name.
std::error_code name_complete(InPlace& w, const fs::path& keeping) {
  const fs::path keep = complete_name(keeping);
  if (::renameat2(AT_FDCWD, keeping.c_str(), AT_FDCWD, keep.c_str(), RENAME_NOREPLACE) != 0 &&
      (errno != EINVAL || ::rename(keeping.c_str(), keep.c_str()) != 0))
    return errno_code(errno);
  w.journal_path = keep;
  if (w.flush && !sync_dir(folder_of(keep))) return errno_code(errno);
  return {};
}

// The old contents kept: the journal made beside the file, with the file's
// readers and writers, written whole and flushed under its ".keeping-"
// name, then named complete. Until then the file is untouched; a journal
// that cannot be made whole goes again.
std::error_code keep_old(InPlace& w) {
  fs::path keeping;
  do keeping = temp_beside(w.file, kKeepingMark);
  while (::access(complete_name(keeping).c_str(), F_OK) == 0);
  w.journal.reset(::open(keeping.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!w.journal) return errno_code(errno);
  std::error_code why = give_journal_access(w.journal.get(), w.file, w.old);
  if (!why) why = fill_journal(w);
  if (!why) why = name_complete(w, keeping);
  if (why) {
    ::unlink((w.journal_path.empty() ? keeping : w.journal_path).c_str());
    w.journal.reset();
  }
  return why;
}

// The new contents over the file, a longer old tail cut last (so that
// putting back never needs more room or a larger file than the write had),
// flushed.
std::error_code write_new(InPlace& w) {
  if (!copy_range(w.from, 0, w.fd.get(), 0, w.size, &w.written)) return errno_code(errno);
  if (w.size < w.old_size()) {
    if (::ftruncate(w.fd.get(), off_t(w.size)) != 0) return errno_code(errno);
    w.cut = true;
  }
  if (w.flush && ::fsync(w.fd.get()) != 0) return errno_code(errno);
  return {};
}

// The old contents back from the journal: the bytes written over, the cut
// tail, the old length; flushed.
bool put_back(InPlace& w) {
  const uint64_t old = w.old_size();
  return copy_range(w.journal.get(), kJournalHead, w.fd.get(), 0, std::min(w.written, old)) &&
         (!w.cut || copy_range(w.journal.get(), kJournalHead + w.size, w.fd.get(), w.size, old - w.size)) &&
         ::ftruncate(w.fd.get(), off_t(old)) == 0 && (!w.flush || ::fsync(w.fd.get()) == 0);
}

// The journal, no longer needed, made void and removed (its writer may
// always remove it); it stays open when neither can be done.
std::error_code drop_journal(InPlace& w) {
  bool removed = false;
  const std::error_code why = void_journal(w.journal.get(), w.journal_path, w.flush, removed);
  if (!why) w.journal.reset();
  return why;
}

// After a write that failed with `why`: the old contents back and the
// journal dropped, the failure answered with its cause; where that cannot
// be done the journal stays whole for the next open of the file, and the
// answer is FileErrc::written_in_part.
bool roll_back(InPlace& w, std::error_code why, std::error_code& ec, int* failure) {
  if (put_back(w) && !drop_journal(w)) {
    ec = why;
    return false;
  }
  ec = make_error_code(FileErrc::written_in_part);
  if (failure) *failure = why.value();
  return false;
}

}  // namespace

bool write_in_place(const fs::path& file, int from, bool flush, std::error_code& ec, int* failure) {
  InPlace w(file, from, flush);
  ec = take_file(w);
  if (!ec && !settle_before_writing(file, w.fd.get())) ec = make_error_code(FileErrc::earlier_write_unfinished);
  if (!ec) ec = room_for_new(w);
  if (!ec) ec = keep_old(w);
  if (ec) return false;
  std::error_code why = write_new(w);
  if (!why) why = drop_journal(w);
  if (why) return roll_back(w, why, ec, failure);
  // The lock goes with the descriptor. A close that fails leaves what the
  // kernel could not write unknown.
  if (!w.fd.close()) ec = errno_code(errno);
  return !ec;
}

size_t settle_journals(const fs::path& dir, const std::vector<std::string>& names,
                       const std::vector<std::string>& stems) {
  size_t removed = 0;
  for (const auto& [name, mark] : journals_in(names, stems))
    if (settle_one(dir, name, mark, -1) == Settled::removed) ++removed;
  return removed;
}

}  // namespace plat::detail
