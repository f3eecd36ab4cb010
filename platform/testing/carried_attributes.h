// Test support: what a file carries besides its contents (owner, group,
// permission bits, ACL, user.* extended attributes), as stat and the acl
// and attr tools (getfacl, getfattr) show it: readers independent of the
// platform's code.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "zeltest/tool_run.h"

namespace zeltest {

// A tool's output (standard output and error); "(failed)" added when it did
// not end with exit code 0.
inline std::string tool_output(const std::string& prog, const std::vector<std::string>& args) {
  ToolRun run(prog, args, true);
  std::string out;
  while (auto l = run.line()) out += *l + "\n";
  if (run.wait().value_or(-1) != 0) out += "(failed)\n";
  return out;
}

// The acl and attr tools the checks use; the first one missing, or empty.
inline std::string missing_acl_tools() {
  for (const char* t : {"/usr/bin/getfacl", "/usr/bin/setfacl", "/usr/bin/getfattr", "/usr/bin/setfattr"})
    if (::access(t, X_OK) != 0) return t;
  return {};
}

// "NAME UID:GID MODE", then getfacl's entries and getfattr's user.*
// attributes of the file `p`.
inline std::string carried_attributes(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return p.filename().string() + " missing\n";
  char line[160];
  std::snprintf(line, sizeof line, "%s %u:%u %04o\n", p.filename().c_str(), unsigned(st.st_uid), unsigned(st.st_gid),
                unsigned(st.st_mode & 07777));
  return line + tool_output("/usr/bin/getfacl", {"--omit-header", "--absolute-names", "--numeric", p.string()}) +
         tool_output("/usr/bin/getfattr", {"--absolute-names", "--dump", "--match=^user\\.", p.string()});
}

}  // namespace zeltest
