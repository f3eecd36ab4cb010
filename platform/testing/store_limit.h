// Test support: a file-size limit that a program's writes to its machine's
// registry store run into, while its small files (the box log, a tool's own
// log) still grow under it.
//
// The store appends each change to its journal; a write past the limit
// fails with EFBIG (the program sets SIGXFSZ aside itself). The journal is
// made to reach well past the limit first (grow_store_journal), by this
// process, which keeps its own connection to the store for the rest of the
// test: the journal is copied back into the store, and begun again from its
// start, only when it has grown far larger than this or when the last
// connection closes. The limit is set on the running program as a user sets
// it from a shell (`ulimit -S -f`, or prlimit on the program), and lifted
// again as a user frees room.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace zeltest {

// The limit: 64 KiB, as setrlimit counts it, and as bash's `ulimit -f`
// (1024-byte blocks) sets it.
inline constexpr rlim_t kStoreLimitBytes = 64 * 1024;
inline constexpr const char* kStoreLimitShell = "ulimit -S -f 64";

// Makes the current machine's store journal reach past the limit: a value
// of four times its size written and removed again.
inline bool grow_store_journal() {
  const std::string key = "Software\\Journal Filler";
  return plat::reg::set_binary(plat::HKEY_CURRENT_USER, key, "fill",
                               std::vector<uint8_t>(4 * kStoreLimitBytes, 0x5a)) &&
         plat::reg::delete_key(plat::HKEY_CURRENT_USER, key);
}

// Sets a running program's soft file-size limit (its hard limit stays).
inline bool limit_file_size(pid_t pid, rlim_t soft = kStoreLimitBytes) {
  rlimit now{};
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &now) != 0) return false;
  const rlimit limited{soft, now.rlim_max};
  return ::prlimit(pid, RLIMIT_FSIZE, &limited, nullptr) == 0;
}

// Lifts it to the hard limit again.
inline bool lift_file_size(pid_t pid) {
  rlimit now{};
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &now) != 0) return false;
  const rlimit lifted{now.rlim_max, now.rlim_max};
  return ::prlimit(pid, RLIMIT_FSIZE, &lifted, nullptr) == 0;
}

}  // namespace zeltest
