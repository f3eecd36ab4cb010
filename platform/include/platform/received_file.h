// A file that arrives piece by piece (a file received over a serial line, a
// download, a file a transfer writes to a device, a trace written while its
// program runs): it is written to a new file of the replacing writer's own
// scheme beside its target, ".<target's name>.new-<writer's pid>-<n>"
// (files.h), and takes the target's place only once it is whole.
//
//   - The new file is made exclusively and never through a link (a name of
//     the scheme that is taken, by a link or anything else, is passed over
//     for the next), private to the writer while it is written. Nothing of
//     a file at the target's name, or at any other name, is opened, emptied
//     or removed on the way: a file the user keeps beside it, such as
//     "notes.txt.part", stays as it is.
//   - commit() puts it in the target's place as install_file does: a file
//     that is there keeps its permission bits, owner, group, ACL and
//     extended attributes (or is written in place where a new file cannot
//     take them); a symbolic link stays and the file it leads to gets the
//     contents. A target made new gets the bits a file made new gets here
//     (0666 less the umask, or as the folder's default ACL gives), or the
//     bits the writer names at open (a copy's, a key's).
//   - discard(), and the destructor of a file not committed, remove it: an
//     earlier file of the name stays as it was.
//   - A target that is there and is not a regular file (a folder, a pipe, a
//     device) is refused, at open and again at commit; so is a file held in
//     use and one the caller may not write (as every replacement here).
//   - A write that fails (a full disk, the file-size limit: a program that
//     receives sets SIGXFSZ aside, files.h) is kept: every later write and
//     the commit fail with its cause, so that a receive with a hole is never
//     put in place.
//   - A writer killed at any moment leaves the target old (or new) and
//     whole, and its new file behind; the sweep of the replacing writer
//     removes such a file once its writer has ended and never while it
//     runs (remove_leftover_new_files). Opening a received file sweeps its
//     folder so, so every program that receives into a folder clears what
//     it left there before.
//
// One received file is used by one thread.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/export.h"

namespace plat {

namespace detail {
struct ReceivedState;
}

class PLAT_API ReceivedFile {
 public:
  ReceivedFile();
  // Discards a file not committed.
  ~ReceivedFile();
  ReceivedFile(ReceivedFile&& other) noexcept;
  ReceivedFile& operator=(ReceivedFile&& other) noexcept;
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  // Makes the new file for `target` (a file already open here is discarded
  // first). `new_mode`, when given, is the permission bits the target gets
  // when it is made new (a copy's, with its run bits; a private key's
  // 0600), whatever the umask. False with the cause in `ec`; nothing is
  // made then.
  bool open(const std::filesystem::path& target, std::error_code& ec,
            std::optional<mode_t> new_mode = std::nullopt);
  bool is_open() const;

  // Appends `size` bytes, all of them or none counted: false with the
  // cause in `ec` (and kept for commit) when the file refuses them.
  bool write(const void* data, size_t size, std::error_code& ec);
  bool write(std::string_view data, std::error_code& ec) { return write(data.data(), data.size(), ec); }
  // A binary stdio stream over the file for writers that use one (owned
  // here: never fclose it). A failed write through it is kept as by
  // write(). Null when the file is not open or no stream can be made.
  std::FILE* stream();
  // The first write that failed (through write() or the stream), empty
  // while none has.
  std::error_code error() const;
  // Sets the file's modification time (seconds since 1970), which it
  // keeps as it takes the target's place.
  bool set_modified(int64_t unix_seconds, std::error_code& ec);

  // The new file's own path, while it is open: for a reader that takes the
  // file from here (an upload of what was downloaded, a copy to several
  // places) before it is discarded.
  const std::filesystem::path& path() const;
  const std::filesystem::path& target() const;

  // Puts the whole file in the target's place (see above), flushed to the
  // disk first. The file is closed afterwards, committed or not; false
  // with the cause in `ec` when a write failed before or the target could
  // not be replaced (it is then as it was).
  bool commit(std::error_code& ec);
  // The same for a target that must not be replaced: the file takes the
  // name only where nothing has it (a link, dangling or not, counts);
  // false with std::errc::file_exists when something has, and the file is
  // discarded.
  bool commit_if_absent(std::error_code& ec);
  // Removes the new file; the target stays as it was.
  void discard();

 private:
  bool close_stream();
  bool give_new_bits(std::error_code& ec);

  // The open file's state, apart from this object so that the stream
  // (which points at it) outlives a move.
  std::unique_ptr<detail::ReceivedState> s_;
};

}  // namespace plat
