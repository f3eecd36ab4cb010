// What a replaced file keeps besides its contents (see kept_attributes.h):
// owner, group, permission bits and extended attributes given to the new
// file before it is renamed into place, and the sticky folder's rule for
// that rename.
#include "kept_attributes.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"

namespace plat::detail {
namespace {

constexpr const char* kAclName = "system.posix_acl_access";

std::error_code errno_code(int e) { return {e ? e : EIO, std::generic_category()}; }

// The names of a file's extended attributes; false with errno set when
// they cannot be listed. A file system without extended attributes lists
// none.
template <class List>
bool attribute_names(List&& list, std::vector<std::string>& names) {
  names.clear();
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = list(nullptr, 0);
    if (n < 0) return errno == ENOTSUP;
    std::string buf(static_cast<size_t>(n), '\0');
    n = list(buf.data(), buf.size());
    if (n < 0 && errno == ERANGE) continue;  // one was added meanwhile
    if (n < 0) return errno == ENOTSUP;
    buf.resize(static_cast<size_t>(n));
    for (size_t at = 0; at < buf.size();) {
      const size_t end = buf.find('\0', at);
      const std::string name = buf.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!name.empty()) names.push_back(name);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return true;
  }
  errno = ERANGE;
  return false;
}

// The value of the attribute `name` of the file `path` (not followed if a
// link); false with errno set.
bool attribute_value(const std::filesystem::path& path, const std::string& name, std::string& value) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (n < 0) return false;
    value.assign(static_cast<size_t>(n), '\0');
    n = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (n < 0 && errno == ERANGE) continue;  // it grew meanwhile
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n));
    return true;
  }
  errno = ERANGE;
  return false;
}

bool has_capability(int cap) {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &head, data) != 0) return ::geteuid() == 0;
  return (data[cap / 32].effective >> (cap % 32)) & 1u;
}

}  // namespace

std::error_code give_attributes(int fd, const std::filesystem::path& old, const struct stat& o, mode_t mode) {
  struct stat n;
  if (::fstat(fd, &n) != 0) return errno_code(errno);
  // No more than the owner may open the new file until it has the old
  // one's owner, group and ACL; the owner keeps the write bit the
  // attributes below need.
  if (::fchmod(fd, (mode & 0600) | 0200) != 0) return errno_code(errno);
  if (n.st_uid != o.st_uid && ::fchown(fd, o.st_uid, static_cast<gid_t>(-1)) != 0)
    return make_error_code(FileErrc::owner_not_kept);
  if (n.st_gid != o.st_gid && ::fchown(fd, static_cast<uid_t>(-1), o.st_gid) != 0)
    return make_error_code(FileErrc::group_not_kept);

  std::vector<std::string> had, has;
  if (!attribute_names([&](char* b, size_t s) { return ::llistxattr(old.c_str(), b, s); }, had) ||
      !attribute_names([&](char* b, size_t s) { return ::flistxattr(fd, b, s); }, has))
    return make_error_code(FileErrc::attributes_not_kept);
  // What the new file got from its folder (a default ACL's access ACL, a
  // security label) and the old file lacks goes; a label the system gives
  // every new file stays if it may not be taken.
  for (const std::string& name : has) {
    if (std::find(had.begin(), had.end(), name) != had.end()) continue;
    if (::fremovexattr(fd, name.c_str()) != 0 && name.rfind("security.", 0) != 0)
      return make_error_code(FileErrc::attributes_not_kept);
  }
  // The ACL last: it sets the permission bits itself.
  std::stable_partition(had.begin(), had.end(), [](const std::string& name) { return name != kAclName; });
  for (const std::string& name : had) {
    std::string value;
    if (!attribute_value(old, name, value) || ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
      return make_error_code(FileErrc::attributes_not_kept);
  }
  // With an ACL the bits are already those of `mode` but for the set-id and
  // sticky bits (and a copy's run bits), which a chmod adds without
  // touching the rest of the ACL.
  if (::fchmod(fd, mode) != 0 || ::fstat(fd, &n) != 0) return errno_code(errno);
  if (n.st_uid != o.st_uid) return make_error_code(FileErrc::owner_not_kept);
  if (n.st_gid != o.st_gid) return make_error_code(FileErrc::group_not_kept);
  // The kernel drops a set-group-id bit it will not let this process set.
  if ((n.st_mode & 07777) != mode) return make_error_code(FileErrc::attributes_not_kept);
  return {};
}

std::error_code sticky_refusal(const std::filesystem::path& file, const struct stat& st) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  struct stat d;
  if (::stat(dir.c_str(), &d) != 0 || !(d.st_mode & S_ISVTX)) return {};
  const uid_t me = ::geteuid();
  if (st.st_uid == me || d.st_uid == me || has_capability(CAP_FOWNER)) return {};
  return make_error_code(FileErrc::owner_only_folder);
}

}  // namespace plat::detail
