// Machine folders and device paths.
//
// A simulated hand-held (or a desktop) is a folder on this computer, named by
// the environment variable ZELCE_ROOT. Programs of that machine speak device
// paths ("\Program Files\Brevann\ZELCE\tnvt.cf"); map_path() turns them into
// host paths inside the machine folder:
//   - "\" and "/" both separate names; "." is dropped;
//   - each existing name is found without regard to case (the device file
//     system ignores case); a name that does not exist yet keeps the case
//     the caller gave it;
//   - ".." components, drive or device forms ("C:\x", "COM1:"), UNC forms,
//     host paths spelled out in full, and symbolic links that lead out of the
//     machine folder are refused.
// The hidden folder ".machine/" holds the machine's own state (registry,
// named objects, window endpoints, device clock).
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/export.h"

namespace plat {

namespace fs = std::filesystem;

// Errors of path mapping, reported through std::error_code (category path_category()).
enum class PathErrc {
  ok = 0,
  no_machine = 1,   // ZELCE_ROOT not set and no root configured
  escapes = 2,      // the path would leave the machine folder
  bad_form = 3,     // drive letter, device name, UNC or empty path
};
PLAT_API const std::error_category& path_category();
inline std::error_code make_error_code(PathErrc e) { return {static_cast<int>(e), path_category()}; }

// The machine folder of this process: ZELCE_ROOT, or what set_machine_root()
// gave. Empty when neither is set.
PLAT_API fs::path machine_root();
// Overrides ZELCE_ROOT for this process (tests, tools with --machine). The
// folder is created when missing; the environment variable is set too, so
// that started programs inherit the machine. An empty path leaves the
// machine: the process and the programs it starts then have none.
PLAT_API void set_machine_root(const fs::path& root);
// "<root>/.machine", created on first use.
//
// The machine's state is changed by its owner alone, whatever the umask of
// the program at work: its folders are made 0755 and its files 0644 at the
// most (narrower where the umask says so, and the registry's files 0600),
// and one found with group or others' write bits (made by an earlier
// program under umask 000) loses them. What root makes there (a root-run
// tool or desktop program on a user's machine) is given to the owner of the
// machine folder, whose own programs go on using it.
PLAT_API fs::path machine_state_dir();
// "<root>/.machine/<name>", a folder of the machine's state made as above
// with `mode` (less the umask); empty without a machine or when it cannot
// be made.
PLAT_API fs::path machine_state_folder(std::string_view name, mode_t mode = 0755);
// Replaces a file of the machine's state (under machine_state_dir()) with
// `data` as replace_file does, made 0644 at the most and, when root writes
// it, the owner's of its folder. False with the cause in `ec`.
PLAT_API bool replace_state_file(const fs::path& file, std::string_view data, std::error_code& ec);

// Tools refuse a machine folder that does not exist instead of making an
// empty new machine from a typing error. The refusal's text is
// "no machine folder at PATH".
PLAT_API std::string missing_machine_message(const fs::path& dir);
// True when `dir` is an existing folder. Otherwise prints
// "<program>: no machine folder at PATH" to standard error and returns false;
// the tool then ends with exit code 2.
PLAT_API bool require_machine_folder(const fs::path& dir, std::string_view program);
// The machine a tool or a device program works on: `dir` when it is not
// empty (a tool's --machine DIR), else ZELCE_ROOT. When that names an
// existing folder it becomes this process's machine (set_machine_root) and
// the result is true. Otherwise the refusal goes to standard error --
// "<program>: no machine folder at PATH", or when neither names a folder
// "<program>: no machine folder: ZELCE_ROOT is not set" -- and the result is
// false; the program then ends with exit code 2. Nothing is created.
PLAT_API bool open_machine_folder(const fs::path& dir, std::string_view program);

// Maps a device path to a host path inside the machine folder (see above).
// The result need not exist. Returns nullopt and sets ec on refusal.
PLAT_API std::optional<fs::path> map_path(std::string_view device_path, std::error_code& ec);
// Same, throwing std::system_error on refusal. For callers that treat a
// refused path as a programming error.
PLAT_API fs::path map_path_or_throw(std::string_view device_path);

// Maps a relative name into the folder `base` by the same rules ("\" and
// "/" separate, names found without regard to case, nothing leaves `base`:
// "..", drive, device and UNC forms and links out of it are refused). A
// leading separator is allowed and still means `base`. Used for folders
// other than the machine's own (the desktop's configuration home).
PLAT_API std::optional<fs::path> map_path_in(const fs::path& base, std::string_view name, std::error_code& ec);

// True when `host` (made absolute and resolved through links) lies inside the
// machine folder.
PLAT_API bool inside_machine(const fs::path& host);

// Compares two names without regard to ASCII case.
PLAT_API bool name_equal(std::string_view a, std::string_view b);
// Orders two names without regard to ASCII case (ties broken by bytes, so the
// order is total and stable across host file systems).
PLAT_API bool name_less(std::string_view a, std::string_view b);

}  // namespace plat

template <>
struct std::is_error_code_enum<plat::PathErrc> : std::true_type {};
