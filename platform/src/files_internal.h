// What the replacing writer (files.cpp) lends to the platform's other
// writers (received_file.cpp), so that every new file is named, made and
// put in place by one piece.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>

namespace plat::detail {

// The file a replacement of `target` writes: `target`, or the file its
// symbolic link leads to (made at that path when it is not there yet).
// Refused, with the cause in `ec`: a file held in use, a chain of links
// that does not end, an existing file the caller may not write.
std::optional<std::filesystem::path> file_written_for(const std::filesystem::path& target, std::error_code& ec);

// A name for a new file beside `file` of the writers' scheme,
// ".<name>.new-<pid>-<n>", that this process has not given before.
std::filesystem::path new_file_name_for(const std::filesystem::path& file);

// The folder of a file, as a path that can be opened and listed.
std::filesystem::path folder_of_file(const std::filesystem::path& file);

// Writes every byte to `fd`; false with errno set.
bool write_whole(int fd, const void* data, size_t size);

// Flushes a folder's names (new names, renames) to the disk.
bool flush_folder(const std::filesystem::path& dir);

// install_file for a new file that is open at `fd` (for reading and
// writing; closed here): it takes the place of `target` as every
// replacement's does, or is removed, with the cause in `ec`.
bool install_open_file(int fd, const std::filesystem::path& fresh, const std::filesystem::path& target,
                       std::error_code& ec);

}  // namespace plat::detail
