// The pieces every writer of files.h is built from, shared by the replacing
// writer (files.cpp) and the journal of a file written in place
// (file_journal.cpp): the names of the files a writer makes beside the file
// it writes, whether their writer still runs, whole writes and copies,
// folder flushes, BLAKE2b digests, and the machine's log of the failures
// no caller is told of. Not installed.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <sodium.h>

namespace plat::detail {

namespace fs = std::filesystem;

// The files a writer makes beside the file `F` it writes are named
// ".<F's name><mark><writer's pid>-<n>", n a count of the writer's own:
//   kNewMark      a new file that takes F's place by a rename;
//   kSetMark      the same for a file of a set written through a symbolic
//                 link (only that set's repair may remove it: a sweep of its
//                 folder cannot see the commit record that names it);
//   kKeepingMark  the copy of F's old contents that a write in place keeps,
//                 while it is written (never applied: F is not touched yet);
//   kKeepMark     that copy once it is whole and flushed: the journal that
//                 puts F back when its writer ends before F is whole.
inline constexpr std::string_view kNewMark = ".new-";
inline constexpr std::string_view kSetMark = ".set-";
inline constexpr std::string_view kKeepingMark = ".keeping-";
inline constexpr std::string_view kKeepMark = ".keep-";

// A name beside `target` with `mark` that no other writer uses.
fs::path temp_beside(const fs::path& target, std::string_view mark = kNewMark);
// The writer's process id of a name temp_beside makes with `mark`; 0 for
// any other name.
pid_t new_file_writer(std::string_view name, std::string_view mark = kNewMark);
// The target's name of a name temp_beside makes (new_file_writer holds).
std::string_view new_file_target(std::string_view name, std::string_view mark = kNewMark);

// The process `pid` has ended (a zombie waiting for its parent counts as
// ended: it writes nothing more).
bool process_gone(pid_t pid);

// The folder of a file, as a path that can be opened and listed.
fs::path folder_of(const fs::path& file);

// Writes all of `size` bytes; false with errno set when a write fails.
bool write_all(int fd, const void* data, size_t size);
// Copies `len` bytes at `from_offset` of the file open at `from` to
// `to_offset` of the file open at `to`. `done` (when given) grows by each
// byte written. False with errno set when a read or a write fails (a read
// that ends early is EIO).
bool copy_range(int from, uint64_t from_offset, int to, uint64_t to_offset, uint64_t len, uint64_t* done = nullptr);

// Reads `fd` to its end, handing each piece to `take` (which returns false
// to stop early). False with `ec` set when a read fails.
template <class Take>
bool read_pieces(int fd, std::error_code& ec, Take&& take);

// Flushes a folder's entries (new names, renames) to the disk; false with
// errno set when it cannot.
bool sync_dir(const fs::path& dir);
// The same where the caller has no one to answer (the step it follows is
// done and stays): a failure goes to the machine's file log.
void sync_dir_or_log(const fs::path& dir);

// Notes a failure that no caller hears of, with its cause: a line
// "<time>\t<what>\t<path>\t<cause>" of "<machine>/.machine/files.log", or
// of standard error for a process without a machine (or when the log
// itself cannot be written).
void log_file_failure(std::string_view what, const fs::path& path, std::error_code cause);

// append_file for a file made with the bits `fresh` (less the umask) when
// it is not there: the machine's logs are made 0644.
bool append_to(const fs::path& p, std::string_view data, mode_t fresh, std::error_code& ec);

// BLAKE2b digests of 32 bytes (libsodium's crypto_generichash).
using Digest = std::array<uint8_t, crypto_generichash_BYTES>;
Digest digest_of(std::string_view data);
std::string hex_of(const Digest& d);
bool digest_from_hex(std::string_view hex, Digest& d);
// A digest taken piece by piece.
class DigestOf {
 public:
  DigestOf();
  void add(const void* data, size_t n);
  Digest result();

 private:
  crypto_generichash_state state_;
};

template <class Take>
bool read_pieces(int fd, std::error_code& ec, Take&& take) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec.assign(errno, std::generic_category());
      return false;
    }
    if (n == 0 || !take(buf, static_cast<size_t>(n))) return true;
  }
}

}  // namespace plat::detail
