// What a replaced file keeps besides its contents: the new file that takes
// its place by a rename gets its owner, its group, its permission bits and
// every extended attribute (the ACL is one: "system.posix_acl_access")
// before the rename, so that a save changes nothing of who may read or
// write the file. Where the writer may not give the new file one of these
// (a user cannot give a file away, nor to a group it is not in), the
// caller writes the old file in place instead, or refuses (files.cpp).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace plat::detail {

// Gives the new file open at `fd` (this process's own, not yet in place,
// made private) what the file `old` (whose lstat is `old_st`) has besides
// its contents: its owner and group, every extended attribute (and takes
// away one the old file lacks, such as an ACL inherited from the folder's
// default ACL), and the permission bits `mode`. The steps keep each other
// and never open the new file to anyone the old one is closed to: the bits
// are first narrowed to the owner's, a change of owner (which clears the
// set-id bits) comes before the bits are set, and the ACL, which sets the
// bits itself (the group's bits are its mask), comes before the last chmod,
// which then changes only what `mode` changes. Returns an empty code when
// all of it was given, else why not (FileErrc::owner_not_kept,
// group_not_kept or attributes_not_kept); the new file is then no more open
// than the old one.
std::error_code give_attributes(int fd, const std::filesystem::path& old, const struct stat& old_st, mode_t mode);

// Whether the kernel will let this process rename a new file over `file`
// (lstat `st`) as far as the folder's sticky bit goes: in such a folder
// only the file's owner, the folder's owner or a process with CAP_FOWNER
// may (FileErrc::owner_only_folder); an empty code when it will.
std::error_code sticky_refusal(const std::filesystem::path& file, const struct stat& st);

// Gives the journal open at `fd` (this process's own, empty, private) the
// readers and writers of the file `file` (lstat `st`), which it keeps a
// copy of: the file's owner and group where this process may give them,
// and an access list that lets each user and group read and write it as
// they may the file (run bits aside), the journal's owner (this process's
// user, when it could not give the journal away) reading and writing it.
// On a file system without access lists, the permission bits alone, never
// wider than the file's: the owner's class for this process, the group's
// class when the journal has the file's group, the others' class. Returns
// why not when the bits themselves cannot be set.
std::error_code give_journal_access(int fd, const std::filesystem::path& file, const struct stat& st);

// Whether the user `uid` may write the file `file` (lstat `st`) by its
// permission bits and access list, as a member of the groups the system's
// user database gives it and of `also_in` (a group the user is known to
// have been in: a file it made has it). Root may.
bool user_may_write(uid_t uid, std::optional<gid_t> also_in, const std::filesystem::path& file,
                    const struct stat& st);

}  // namespace plat::detail
