// Files that arrive piece by piece (see received_file.h): a new file of the
// replacing writer's scheme, made exclusively beside the file it is for,
// put in that file's place by the replacing writer once it is whole.
#include "platform/received_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files_internal.h"
#include "platform/files.h"

namespace plat {

namespace fs = std::filesystem;

namespace detail {

struct ReceivedState {
  int fd = -1;
  std::FILE* stream = nullptr;
  fs::path path, target;
  std::optional<mode_t> new_mode;   // asked for a target made new
  std::optional<mode_t> made_mode;  // the bits the file was made with, before it was made private
  std::error_code error;            // the first write that failed
};

}  // namespace detail

namespace {

// Names of the scheme that are taken (a link someone put there, a file of
// an earlier run of a process of the same id) are passed over; this many
// in a row is no accident.
constexpr int kNameTries = 1000;

std::error_code errno_code(int e) { return {e ? e : EIO, std::generic_category()}; }

// The process's umask, read without changing it (which another thread
// making a file at that moment would feel); 022 where the kernel does not
// say it.
mode_t process_umask() {
  std::string status;
  if (read_file("/proc/self/status", status)) {
    const size_t at = status.find("\nUmask:");
    if (at != std::string::npos) return mode_t(std::strtoul(status.c_str() + at + 7, nullptr, 8) & 0777);
  }
  return 022;
}

// True (the cause in `ec`) when `file` is there and is no regular file: a
// received file never takes the place of a folder, a pipe or a device.
bool not_a_file(const fs::path& file, std::error_code& ec) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
  ec = errno_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  return true;
}

bool is_a_file(const fs::path& file) {
  struct stat st;
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes a new file of the scheme beside `file` with the bits `mode`,
// exclusively and never through a link: its descriptor and name.
bool make_new_file(const fs::path& file, mode_t mode, int& fd, fs::path& path, std::error_code& ec) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    path = detail::new_file_name_for(file);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return true;
    if (errno != EEXIST) break;
  }
  ec = errno_code(errno);
  path.clear();
  return false;
}

// Renames `from` to `to` where nothing has the name `to`; a file system
// without such a rename gets a second name and loses the first, which
// likewise fails where the name is taken.
bool rename_if_absent(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if ((errno == EINVAL || errno == ENOSYS) && ::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  ec = errno_code(errno);
  return false;
}

// The stream's writes go to the file whole or are kept as failed.
ssize_t stream_write(void* cookie, const char* buf, size_t size) {
  auto* s = static_cast<detail::ReceivedState*>(cookie);
  if (s->error) {
    errno = s->error.value();
    return -1;
  }
  if (!detail::write_whole(s->fd, buf, size)) {
    s->error = errno_code(errno);
    return -1;
  }
  return ssize_t(size);
}

int stream_seek(void* cookie, off64_t* pos, int whence) {
  auto* s = static_cast<detail::ReceivedState*>(cookie);
  const off_t at = ::lseek(s->fd, off_t(*pos), whence);
  if (at < 0) return -1;
  *pos = at;
  return 0;
}

// The descriptor is the file's, not the stream's.
int stream_close(void*) { return 0; }

}  // namespace

ReceivedFile::ReceivedFile() = default;
ReceivedFile::~ReceivedFile() { discard(); }
ReceivedFile::ReceivedFile(ReceivedFile&& other) noexcept = default;

ReceivedFile& ReceivedFile::operator=(ReceivedFile&& other) noexcept {
  if (this != &other) {
    discard();
    s_ = std::move(other.s_);
  }
  return *this;
}

bool ReceivedFile::open(const fs::path& target, std::error_code& ec, std::optional<mode_t> new_mode) {
  discard();
  ec.clear();
  const std::optional<fs::path> file = detail::file_written_for(target, ec);
  if (!file || not_a_file(*file, ec)) return false;
  // What writers that have ended left in the folder goes first.
  remove_leftover_new_files(detail::folder_of_file(*file));
  auto s = std::make_unique<detail::ReceivedState>();
  s->target = target;
  s->new_mode = new_mode;
  // Private while it is written. A file made new is made with the bits
  // the kernel gives one (the umask, or the folder's default ACL) and
  // narrowed at once; it gets them back as it takes its name. One that
  // replaces a file gets that file's as it takes its place.
  const bool made_new = !new_mode && !is_a_file(*file);
  const mode_t ask = new_mode ? (*new_mode & 0700) : made_new ? mode_t(0666) : mode_t(0600);
  if (!make_new_file(*file, ask, s->fd, s->path, ec)) return false;
  struct stat st;
  if (made_new && ::fstat(s->fd, &st) == 0) {
    s->made_mode = st.st_mode & 07777;
    ::fchmod(s->fd, *s->made_mode & 0700);
  }
  s_ = std::move(s);
  return true;
}

bool ReceivedFile::is_open() const { return s_ != nullptr; }

std::error_code ReceivedFile::error() const { return s_ ? s_->error : std::error_code(); }

const fs::path& ReceivedFile::path() const {
  static const fs::path none;
  return s_ ? s_->path : none;
}

const fs::path& ReceivedFile::target() const {
  static const fs::path none;
  return s_ ? s_->target : none;
}

bool ReceivedFile::write(const void* data, size_t size, std::error_code& ec) {
  if (!s_) {
    ec = errno_code(EBADF);
    return false;
  }
  // Bytes the stream holds go before these.
  if (s_->stream) std::fflush(s_->stream);
  if (!s_->error && !detail::write_whole(s_->fd, static_cast<const char*>(data), size)) s_->error = errno_code(errno);
  ec = s_->error;
  return !ec;
}

std::FILE* ReceivedFile::stream() {
  if (!s_) return nullptr;
  if (!s_->stream) {
    cookie_io_functions_t io{nullptr, stream_write, stream_seek, stream_close};
    s_->stream = ::fopencookie(s_.get(), "w", io);
  }
  return s_->stream;
}

bool ReceivedFile::set_modified(int64_t unix_seconds, std::error_code& ec) {
  if (!s_) {
    ec = errno_code(EBADF);
    return false;
  }
  // Buffered bytes written later would move the time again.
  if (s_->stream) std::fflush(s_->stream);
  const struct timespec times[2] = {{time_t(unix_seconds), 0}, {time_t(unix_seconds), 0}};
  ec = ::futimens(s_->fd, times) == 0 ? std::error_code() : errno_code(errno);
  return !ec;
}

// Ends the stream; its last bytes may fail (kept as the file's error).
bool ReceivedFile::close_stream() {
  if (!s_->stream) return true;
  std::fflush(s_->stream);
  std::fclose(s_->stream);
  s_->stream = nullptr;
  return !s_->error;
}

// A target made new gets the bits of a file made new (or those asked for);
// one that is there gets its own as the file takes its place.
bool ReceivedFile::give_new_bits(std::error_code& ec) {
  const std::optional<fs::path> file = detail::file_written_for(s_->target, ec);
  if (!file) return false;
  if (::access(file->c_str(), F_OK) == 0) return true;
  const mode_t mode = s_->new_mode  ? *s_->new_mode
                      : s_->made_mode ? *s_->made_mode
                                      : mode_t(0666 & ~process_umask());
  if (::fchmod(s_->fd, mode) == 0) return true;
  ec = errno_code(errno);
  return false;
}

bool ReceivedFile::commit(std::error_code& ec) {
  ec.clear();
  if (!s_) {
    ec = errno_code(EBADF);
    return false;
  }
  const std::optional<fs::path> file = close_stream() ? detail::file_written_for(s_->target, ec) : std::nullopt;
  if (s_->error) ec = s_->error;
  if (ec || not_a_file(*file, ec) || !give_new_bits(ec)) {
    discard();
    return false;
  }
  const std::unique_ptr<detail::ReceivedState> s = std::move(s_);
  return detail::install_open_file(s->fd, s->path, s->target, ec);
}

bool ReceivedFile::commit_if_absent(std::error_code& ec) {
  ec.clear();
  if (!s_) {
    ec = errno_code(EBADF);
    return false;
  }
  if (!close_stream()) ec = s_->error;
  if (ec || !give_new_bits(ec) || ::fsync(s_->fd) != 0) {
    if (!ec) ec = errno_code(errno);
    discard();
    return false;
  }
  const std::unique_ptr<detail::ReceivedState> s = std::move(s_);
  ::close(s->fd);
  // The name is taken only where nothing has it, a link included.
  if (!rename_if_absent(s->path, s->target, ec)) {
    ::unlink(s->path.c_str());
    return false;
  }
  detail::flush_folder(detail::folder_of_file(s->target));
  return true;
}

void ReceivedFile::discard() {
  if (!s_) return;
  if (s_->stream) std::fclose(s_->stream);
  ::close(s_->fd);
  ::unlink(s_->path.c_str());
  s_.reset();
}

}  // namespace plat
