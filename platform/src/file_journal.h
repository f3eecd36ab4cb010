// Writing a file in place, whole or not at all, as a rollback journal does.
//
// A file whose owner, group or attributes a new file cannot take (another
// user's file that the writer may write, in a sticky folder or not) is
// written over itself (files.cpp). Before the first byte goes over it, its
// old contents are copied whole into a journal beside it, flushed, and only
// then named complete; a writer that ends before the file is whole (a kill,
// a power loss) leaves that journal, and the next open or save of the file
// puts the old contents back from it. Not installed.
//
// The journal of the file F, ".F.keep-<pid>-<n>" (".F.keeping-<pid>-<n>"
// while it is written), holds
//
//   "in-place copy 1\n"
//   "<size> <digest> <inode>\n"        padded with NULs to kJournalHead bytes
//   <size bytes: F's old contents>
//
// <digest> is the contents' BLAKE2b digest in hex and <inode> F's inode
// number, so that a journal is applied only whole and only to the file it
// was made for (a file replaced since by a rename is another inode). A
// journal of no bytes is void: it was applied or its write ended well, and
// it is never applied again.
//
// Who may read the journal is who may read F: it gets F's owner and group
// where the writer may give them, and an access list that lets every user
// and group read and write it as they may F (the file's owner among them,
// when the writer is another user); the writer itself reads and writes it.
// So whoever may write F may put it back and void the journal, even in a
// sticky folder where only the journal's writer (or the folder's owner, or
// root) may remove it: a void journal stays for them to remove at their
// next sweep.
//
// A writer holds an exclusive lock (flock) on F from before its journal is
// made until the journal is void and gone. Whoever takes that lock knows no
// writer of F is at work: a journal of F that stands then is an ended
// writer's. A journal is applied only under that lock, only when it is
// whole, only to the inode it names, and only when its owner may write F
// (a journal another user made up is never applied).
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace plat::detail {

// Writes the contents of the file open at `from` over `file` itself, whole
// or not at all (see above); flushed to the disk at each step when `flush`.
// Refused before anything changes: a file that cannot be opened to read and
// write or is not a regular file, new contents past the file-size limit
// (EFBIG) or without room on the disk (ENOSPC), a journal that cannot be
// made whole, and an earlier writer's journal of the file that this process
// cannot put back (FileErrc::earlier_write_unfinished). A write that fails
// half way puts the old contents back and ends with that write's cause;
// where even that fails the journal stays complete, for the next open, and
// the cause is FileErrc::written_in_part, with the errno of the failure in
// `failure` (when given).
bool write_in_place(const std::filesystem::path& file, int from, bool flush, std::error_code& ec,
                    int* failure = nullptr);

// The journals in `dir` (whose names are `names`) of the files named in
// `stems` (every file when empty): each complete one whose writer has ended
// is applied to its file and voided, then removed where this process may
// remove it; an incomplete one whose writer has ended is removed (or, where
// it may not be, emptied), as is a void one. A copy left by an earlier form
// of the writer (no head) is removed when its file holds its contents
// again. Returns the number removed.
size_t settle_journals(const std::filesystem::path& dir, const std::vector<std::string>& names,
                       const std::vector<std::string>& stems);

}  // namespace plat::detail
