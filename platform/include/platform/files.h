// Files of a machine: listings, wildcard search, atomic replacement, copies
// that keep the run bit, free space, and the device's text mode.
//
// Text mode: programs of the device opened files in text mode unless they
// asked for binary. Reading in text mode turns "\r\n" into "\n"; writing turns
// "\n" into "\r\n". open_file() gives a stdio stream with exactly that
// behaviour; a file read in text mode ("r") is read whole as it is opened,
// and its places (ftell, fseek) are places in its text with "\n" line ends.
// read_line() is the one line reader that drops a line end of either form.
// Files opened for writing from scratch ("w") are written to a new file that
// replaces the old one when the stream is closed, so a reader that holds the
// old file keeps reading the old contents.
//
// Who may read a replaced file does not change: every replacement here
// (replace_file, replace_working_file, open_file "w", copy_file over a file
// that is there, replace_file_set) gives its new file the old one's owner
// (where the process may: root), group (a member of the group may), ACL and
// extended attributes before the rename, and never leaves the new file open
// to anyone the old one was closed to. A single file whose owner, group or
// attributes a new file cannot take (a user saving another user's file that
// it may write, a group the user is not in) is written in place instead,
// whole or not at all, as a rollback journal writes (see replace_file); a
// set of files is refused (replace_file_set). A file with several hard
// links is replaced by a rename like any other: the name written gets the
// new file, the other names keep the old one.
//
// Every writer here (replace_file, replace_working_file, replace_file_set,
// open_file "w", copy_file, install_file, append_file, open_scratch_file)
// makes and writes regular files only: a target that is there and is a
// device, a FIFO or a socket (or a link to one) is refused with
// FileErrc::not_regular_file (EINVAL for a stream), a folder with
// is_a_directory; nothing is written into it and it is not replaced.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/export.h"

namespace plat {

namespace fs = std::filesystem;

// Names in a folder (files and folders, without "." and ".."), sorted without
// regard to case. Empty when the folder does not exist.
PLAT_API std::vector<std::string> list_dir(const fs::path& dir);
// Names in `dir` that match `pattern` ("*" any run, "?" one character), case
// ignored, sorted without regard to case.
PLAT_API std::vector<std::string> find_files(const fs::path& dir, std::string_view pattern);
// Wildcard match as the device's file search does it (case ignored).
PLAT_API bool wildcard_match(std::string_view pattern, std::string_view name);

// Replacing a file: the new contents go to a new file beside the target,
// named ".<target's name>.new-<writer's pid>-<n>", which is then renamed
// over the target. A writer killed in between leaves its new file behind;
// every replacement of a target first removes the new files of that target
// whose writers have ended (never one whose writer still runs), and
// remove_leftover_new_files does so for every target of a folder (`dir`
// empty: the current folder). A program that saves a user's files does so
// for the folder of each file it opens or saves (the desktop document does
// it for every desktop program). The same sweep settles the journals of
// files written in place (see replace_file) whose writers ended: the old
// contents a whole journal keeps are put back into its file, where this
// process may write the file, and the journal goes. Returns the number
// removed.
PLAT_API int remove_leftover_new_files(const fs::path& dir);

// Writes `data` to a new file beside `target` and renames it over `target`.
//
// Permission bits, for every writer here (replace_file, replace_working_file,
// replace_file_set, open_file and open_scratch_file): a file made new gets
// 0666 less the process's umask (the kernel takes the umask away as the
// file is made; nothing sets the bits afterwards), so a user whose umask is
// 077 gets private files; a file that is replaced keeps its own bits, however
// narrow or wide, with its owner, group, ACL and extended attributes. The
// new file is private to the writer while it is written and gets these
// just before the rename. copy_file is the exception for the bits of a file
// made new: a copy has its source's bits (a program keeps its run bit).
//
// Where the new file cannot take them (the process may not give a file to
// the old one's owner or group, an attribute is refused) or the folder's
// sticky bit would refuse the rename, the file is written in place, whole
// or not at all, as a rollback journal writes. Its old contents are first
// copied whole into a journal beside it, ".<name>.keeping-<pid>-<n>",
// flushed, and only then named complete, ".<name>.keep-<pid>-<n>"; then the
// new contents are written over the file and flushed, and the journal
// voided and removed. The journal is open to whoever may read or write the
// file and to no one else (the file's owner and group where the writer may
// give them, an access list for the rest). The file keeps everything it
// had, but a reader may see it half written meanwhile. A writer killed
// before the file is whole leaves its complete journal: the next open or
// save of the file by anyone who may write it (remove_leftover_new_files,
// every replacement of the file) puts the old contents back and voids the
// journal, which is applied once, only to the file it was made for (its
// inode) and only when its writer could have written the file; a void or
// incomplete journal is removed by whoever may (in a sticky folder: its
// writer, the folder's owner or root; the file's owner empties it). The
// write is refused before anything changes when the new contents pass the
// file-size limit or the disk has no room for them (EFBIG, ENOSPC), when
// the file cannot be read (it could not be kept), and while an earlier
// writer's journal that this process cannot put back stands
// (FileErrc::earlier_write_unfinished); a write that fails half way puts
// the old contents back from the journal and removes it, and where that
// fails too, the journal stays for the next open and the cause is
// FileErrc::written_in_part.
PLAT_API bool replace_file(const fs::path& target, std::span<const uint8_t> data, std::error_code& ec);
PLAT_API bool replace_file(const fs::path& target, std::string_view data, std::error_code& ec);
// The same for a working file that its program writes again before each
// use: replaced by a rename as above, so a reader sees the old or the new
// contents, but not flushed to the disk first (after a power loss it may
// be empty).
PLAT_API bool replace_working_file(const fs::path& target, std::string_view data, std::error_code& ec);
// Sets of files that belong together (a project and its companions) and are
// replaced as one: a reader, or the next repair_file_set after a crash or a
// kill, finds every old file or every new one, never a mix.
//
// replace_file_set writes each new file beside its target and flushes it;
// only when all are written does it write a commit record naming them with
// each one's size and digest (".<first target's name>.commit", flushed,
// beside the first target), then renames the new files over their targets
// and removes the record. New files are named ".<target's name>.new-<pid>-<n>"
// and the record ends in ".commit", so no list of files by extension takes
// either for a file of the set. The targets must lie in one folder and be
// distinct.
//
// A target that is a symbolic link is written as single files are (see
// below): the link stays, and the file it leads to gets the new contents,
// from a new file made beside that file (".<its name>.set-<pid>-<n>"), so
// the files of one set may lie in several folders. The commit record stays
// beside the first target as given and names each such file with its
// folder, so that a repair finds them wherever the links lead (and whatever
// the links lead to by then). Two targets that lead to one file (one name
// twice, links to one file, hard links of one file) are refused
// (FileSetErrc::same_file). A replaced file keeps its permission bits,
// owner, group, ACL and extended attributes, given to its new file before
// the record is written; a new one is 0666 less the umask.
//
// Every rename the save will do is checked before the record is written:
// a file whose owner, group or attributes its new file cannot take
// (FileErrc: a user saving another user's files, a group the user is not
// in) or whose folder's sticky bit would refuse the rename is refused there
// (a set is never written in place: a reader would see a mix). A failure
// before the commit record leaves every old file and no new file; `failed`
// (when given) is then the index of the file that could not be written, or
// the set's size when the record could not be. A rename that fails all the
// same is answered as failed, `failed` naming its file: when it is the
// first, nothing has changed, and the record and the new files go, so that
// no later open carries that save out; when files before it are in place
// already, the record and the new files not yet in place stay, and the
// next open or save (repair_file_set) finishes the set or names it as not
// whole.
// Before it writes, it repairs the set (repair_file_set); a set that the
// repair leaves not whole is written over all the same: once this save is
// committed every file of the set is its own, and the new files the old
// record kept are removed.
struct FileContents {
  fs::path target;
  std::string_view data;
};
PLAT_API bool replace_file_set(std::span<const FileContents> files, std::error_code& ec, size_t* failed = nullptr);

// Why repair_file_set left a set not whole when no system call failed
// (category file_set_category()).
enum class FileSetErrc {
  record_not_whole = 1,  // the commit record is cut short or not a record of this set
  record_unchecked = 2,  // the commit record is of an earlier form without sizes and digests
  new_file_changed = 3,  // a new file's size or digest is not the record's (or it is not a file)
  new_file_missing = 4,  // a new file is gone and its target is not the file the record names
  same_file = 5,         // two files of the set are one file
};
PLAT_API const std::error_category& file_set_category();
inline std::error_code make_error_code(FileSetErrc e) { return {static_cast<int>(e), file_set_category()}; }

// What repair_file_set found and did.
struct FileSetRepair {
  bool finished = false;      // a save cut short among its renames was carried to its end
  size_t removed = 0;         // new files of saves that never committed, and commit records their
                              // writers could not have carried out, removed
  bool mixed = false;         // the set is not whole: a commit record stands that could not
                              // be checked or carried out, and the set may hold old and new files
  size_t failed = 0;          // when mixed: the index in `targets` of a file not put in place
                              // (targets.size() when the record itself could not be read)
  std::error_code ec;         // when mixed: why
};
// Makes a set whole after a replace_file_set that was cut short (for
// `targets`, the first being the one the commit record is named after).
// A commit record is checked before anything moves: each new file it names
// must have the size and digest it gives, and a new file that is gone
// counts as already renamed only when its target has them. When every
// file checks, the renames still to do are done and the record removed (a
// rename that fails leaves the record, and the set not whole, for the next
// repair to finish).
// When one does not (or the record cannot be read, is not whole, or is of
// the earlier form without digests), nothing is moved or removed: the
// record and every file stay as they are and the set is reported not whole
// (`mixed`), at this and every later repair until a save replaces the set
// or the record is removed. New files of a writer that is no longer running
// and that no record names are removed, beside the targets and beside the
// files their links lead to now; a writer still running is left alone.
// Touches nothing when there is nothing to repair (a folder that cannot be
// written is fine). The ".set-" new files of a set's linked files are
// removed only here: a sweep of their own folder (remove_leftover_new_files,
// a single file's replacement) does not know the record that may name them.
//
// Who wrote the record matters: a repair carries out only what its writer
// could have done itself. A record is another user's leftover, removed
// (where this process may) with nothing moved, when its owner is neither
// root nor the owner of every file of the set that is there, or when a new
// file it names does not belong to the owner of the file it replaces (to
// the record's owner, for a file not there yet): a save that failed, or one
// that would give a user's files to another user, is never carried out by
// the next open, whoever opens.
PLAT_API FileSetRepair repair_file_set(std::span<const fs::path> targets);

// Replacing a file (above, and open_file's "w") writes through a symbolic
// link: the link stays and the file it leads to gets the new contents. An
// existing file the caller may not write is refused with EACCES (the
// rename itself would need only the folder's permission).
//
// Why a file was not replaced (or a set's file not put in place) when no
// system call's error says it (category file_category()).
enum class FileErrc {
  owner_not_kept = 1,       // the file is another user's; a new file cannot be given to that user
  group_not_kept = 2,       // a new file cannot be given the file's group (the user is not in it)
  attributes_not_kept = 3,  // the file's ACL, extended attributes or set-id bits cannot be given to a new file
  owner_only_folder = 4,    // the folder's sticky bit lets only the file's owner replace it
  written_in_part = 5,      // written in place, failed, and the old contents could not be put back
                            // at once: its journal beside it puts them back at the file's next open
  not_regular_file = 6,     // the file is a device, a FIFO or a socket: a writer makes only files
  earlier_write_unfinished = 7,  // the journal of an earlier write in place stands and this user
                                 // cannot put it back (its copy is closed to this user)
};
PLAT_API const std::error_category& file_category();
inline std::error_code make_error_code(FileErrc e) { return {static_cast<int>(e), file_category()}; }
//
// A program that saves a user's files calls this first thing in main(): a
// write past the file-size limit (ulimit -f) then fails with EFBIG as on a
// full disk, the save reports it and the old file stays, where the signal
// SIGXFSZ would end the program in the middle of the save. A program it
// starts through the platform (process.h) gets SIGXFSZ at its default again.
PLAT_API void ignore_file_size_signal();

// Copies `from` to `to` through a new file and a rename, and copies the
// modification time. A copy made new has the source's permission bits (the
// run bit of a program). A copy over a file that is there is a replacement
// like the others (see replace_file): it keeps that file's owner, group,
// ACL, extended attributes and read and write bits, and takes its run bits
// from the source for those who may read it; where these cannot be given
// to a new file, the file is written in place.
PLAT_API bool copy_file(const fs::path& from, const fs::path& to, std::error_code& ec);
// Puts `fresh`, a file the caller has written whole beside `target` (a
// download, a received file kept under a name of its own until it was
// complete), in the place of `target` as every replacement here does: a
// file that is there keeps its permission bits, owner, group, ACL and
// extended attributes (or is written in place where a new file cannot take
// them); a target made new keeps the bits `fresh` was made with. Flushed to
// the disk first. A symbolic link stays and its file gets the contents (by
// a copy when that file lies on another file system). `fresh` is gone
// afterwards, whether it took the place or not; on failure `target` is as
// it was and `ec` says why.
PLAT_API bool install_file(const fs::path& fresh, const fs::path& target, std::error_code& ec);
// Deletes a file (never a folder); false with ec set when it cannot.
PLAT_API bool remove_file(const fs::path& p, std::error_code& ec);
// Bytes free for an unprivileged writer on the file system holding `p`.
PLAT_API std::uintmax_t free_space(const fs::path& p, std::error_code& ec);
// Whole file as bytes; false when it cannot be read.
PLAT_API bool read_file(const fs::path& p, std::string& out);
// The same with the reason of a failure in `ec` (a folder is refused with
// std::errc::is_a_directory).
PLAT_API bool read_file(const fs::path& p, std::string& out, std::error_code& ec);

// Appends `data` to the end of `p` (made when missing: 0666 less the
// umask), whole or not at all: a write that fails part way (the file-size
// limit, a full disk) is taken back, so the file ends as it did or with all
// of `data` (an empty `data` only makes the file); a take-back that fails
// too is noted in the machine's file log (".machine/files.log"). Appends of
// several processes through here never interleave: each holds an exclusive
// lock on the file while it writes, and a lock that cannot be had is a
// failure. False with the cause in `ec`.
PLAT_API bool append_file(const fs::path& p, std::string_view data, std::error_code& ec);

// Files in use. On the device a file that a running program holds open
// cannot be replaced or deleted (error 32, ERROR_SHARING_VIOLATION); Linux
// replaces such a file without complaint, so here a file is "in use" while
// a hold on it stands. A hold is a record in "<machine>/.machine/holds/"
// naming the file, the holder's pid and an end time; it lapses at that time,
// when the holder has ended, or when the machine boots (clear_holds).
// replace_file, copy_file (to the held file), open_file with "w" and
// remove_file refuse a held file: std::errc::text_file_busy in ec (errno
// ETXTBSY for open_file), and GetLastError() 32.
PLAT_API bool file_in_use(const fs::path& host);
// Places a hold on `host` for the calling process until the real-time
// clock reaches `until_ms` (milliseconds since 1970). Returns the record's
// path (empty on failure) for release_hold.
PLAT_API fs::path place_hold(const fs::path& host, int64_t until_ms);
PLAT_API void release_hold(const fs::path& record);
// True while the hold record still stands (not lapsed, not cleared).
PLAT_API bool hold_stands(const fs::path& record);
// Removes every hold of the machine (what a reboot does).
PLAT_API void clear_holds();

// Opens a file with a stdio mode as the device's C library did: "r", "w",
// "a", "r+", "w+", "a+", with "b" for binary and "t" (or nothing) for text.
// "w" and "w+" write a new file that replaces the old one on fclose(); on a
// failed write the old file stays. Returns null with errno set on failure.
PLAT_API FILE* open_file(const fs::path& host, const char* mode);
// The same for a device path (mapped into the machine folder first).
PLAT_API FILE* open_device_file(std::string_view device_path, const char* mode);
// A work file, binary, written in place: created or emptied at once (once
// it is known to be a regular file) and not flushed to the disk when closed
// (no new file, no rename). For a file the
// program deletes itself once it has used it, such as a download before it
// is installed: nothing depends on it surviving a power loss, while the file
// made from it is written by copy_file. A held file is refused as by "w".
PLAT_API FILE* open_scratch_file(const fs::path& host);
PLAT_API FILE* open_device_scratch_file(std::string_view device_path);

// Reads one line and drops its "\n" or "\r\n" line end. A last line without a
// line end keeps all its characters. Returns false at end of file with
// nothing read. Works on binary and text streams alike.
PLAT_API bool read_line(FILE* f, std::string& line);
// fgets() for fixed buffers: reads at most cap-1 bytes up to and including a
// "\n" (a "\r\n" line end is returned as "\n"), always terminates. Returns
// nullptr at end of file with nothing read. cap must be at least 1.
PLAT_API char* read_line_into(FILE* f, char* buf, size_t cap);
// "\n" to "\r\n" (a "\r\n" already there is left alone).
PLAT_API std::string to_crlf(std::string_view text);

}  // namespace plat
