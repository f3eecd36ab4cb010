// What a replaced file keeps besides its contents (see kept_attributes.h):
// owner, group, permission bits and extended attributes given to the new
// file before it is renamed into place, and the sticky folder's rule for
// that rename.
#include "kept_attributes.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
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

// ---- Access lists as the kernel keeps them ("system.posix_acl_access") ----
//
// A little-endian version (2), then entries of a tag, a permission (read 4,
// write 2, run 1) and an id, ordered by tag and then by id.

constexpr uint32_t kAclVersion = 2;
enum AclTag : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20 };
constexpr uint32_t kNoId = 0xFFFFFFFF;
constexpr uint16_t kRead = 4, kWrite = 2, kReadWrite = kRead | kWrite;

struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};

uint32_t little_endian(const char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

void put_little_endian(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The access list of `file`: its own, or the one its permission bits make
// when it has none (or one that cannot be read as one).
std::vector<AclEntry> access_list(const std::filesystem::path& file, const struct stat& st) {
  std::string value;
  std::vector<AclEntry> out;
  if (attribute_value(file, kAclName, value) && value.size() >= 4 && (value.size() - 4) % 8 == 0 &&
      little_endian(value.data(), 4) == kAclVersion) {
    for (size_t at = 4; at < value.size(); at += 8)
      out.push_back({static_cast<uint16_t>(little_endian(value.data() + at, 2)),
                     static_cast<uint16_t>(little_endian(value.data() + at + 2, 2) & 7),
                     little_endian(value.data() + at + 4, 4)});
    return out;
  }
  return {{kUserObj, static_cast<uint16_t>((st.st_mode >> 6) & 7), kNoId},
          {kGroupObj, static_cast<uint16_t>((st.st_mode >> 3) & 7), kNoId},
          {kOther, static_cast<uint16_t>(st.st_mode & 7), kNoId}};
}

// What an entry of the group class (a named user, the owning group, a named
// group) grants once the list's mask has had its say.
uint16_t granted(const std::vector<AclEntry>& acl, const AclEntry& e) {
  if (e.tag == kUserObj || e.tag == kOther) return e.perm;
  for (const AclEntry& m : acl)
    if (m.tag == kMask) return e.perm & m.perm;
  return e.perm;
}

// The permission of the entry of `tag` (and `id`, for named entries) as
// granted; none when there is no such entry.
std::optional<uint16_t> entry_of(const std::vector<AclEntry>& acl, uint16_t tag, uint32_t id = kNoId) {
  for (const AclEntry& e : acl)
    if (e.tag == tag && (id == kNoId || e.id == id)) return granted(acl, e);
  return std::nullopt;
}

// The groups of the user `uid` in the system's user database (its primary
// group first); none for a user it does not know.
std::vector<gid_t> groups_of(uid_t uid) {
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return {};
  int n = 32;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) return {pw.pw_gid};
  }
  groups.resize(static_cast<size_t>(n));
  return groups;
}

// The list in the order the kernel wants: by tag, then by id; with a mask
// that takes nothing away where it has named entries (it must have one
// then), without one where it has none.
std::string encoded(std::vector<AclEntry> acl) {
  acl.erase(std::remove_if(acl.begin(), acl.end(), [](const AclEntry& e) { return e.tag == kMask; }), acl.end());
  uint16_t group_class = 0;
  bool named = false;
  for (const AclEntry& e : acl) {
    if (e.tag == kUser || e.tag == kGroup || e.tag == kGroupObj) group_class |= e.perm;
    named = named || e.tag == kUser || e.tag == kGroup;
  }
  if (named) acl.push_back({kMask, group_class, kNoId});
  std::sort(acl.begin(), acl.end(),
            [](const AclEntry& a, const AclEntry& b) { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
  std::string out;
  put_little_endian(out, kAclVersion, 4);
  for (const AclEntry& e : acl) {
    put_little_endian(out, e.tag, 2);
    put_little_endian(out, e.perm, 2);
    put_little_endian(out, e.id, 4);
  }
  return out;
}

// The access list that gives a journal owned by `owner` and `group` the
// readers and writers `acl` gives the file of `st` (read and write only).
std::vector<AclEntry> journal_list(const std::vector<AclEntry>& acl, const struct stat& st, uid_t owner,
                                   gid_t group) {
  std::vector<AclEntry> out;
  const uint16_t others = *entry_of(acl, kOther) & kReadWrite;
  // The journal's owner: the writer (who reads and writes it), or the
  // file's owner when the writer could give it away.
  const bool owners = owner == st.st_uid;
  out.push_back({kUserObj, owners && owner != ::geteuid() ? uint16_t(*entry_of(acl, kUserObj) & kReadWrite)
                                                           : kReadWrite,
                 kNoId});
  if (!owners) out.push_back({kUser, uint16_t(*entry_of(acl, kUserObj) & kReadWrite), st.st_uid});
  for (const AclEntry& e : acl)
    if (e.tag == kUser && e.id != owner && e.id != st.st_uid) out.push_back({kUser, uint16_t(granted(acl, e) & kReadWrite), e.id});
  // The journal's group: the file's, or the writer's, whose members may
  // use the file as their own entry (or the others' class) says.
  const uint16_t file_group = *entry_of(acl, kGroupObj) & kReadWrite;
  if (group == st.st_gid) {
    out.push_back({kGroupObj, file_group, kNoId});
  } else {
    out.push_back({kGroupObj, uint16_t(entry_of(acl, kGroup, group).value_or(others) & kReadWrite), kNoId});
    out.push_back({kGroup, file_group, st.st_gid});
  }
  for (const AclEntry& e : acl)
    if (e.tag == kGroup && e.id != group && e.id != st.st_gid) out.push_back({kGroup, uint16_t(granted(acl, e) & kReadWrite), e.id});
  out.push_back({kOther, others, kNoId});
  return out;
}

// The permission bits of a list's owner, owning group and others entries.
mode_t bits_of(const std::vector<AclEntry>& acl) {
  return mode_t(*entry_of(acl, kUserObj)) << 6 | mode_t(*entry_of(acl, kGroupObj)) << 3 | mode_t(*entry_of(acl, kOther));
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

std::error_code give_journal_access(int fd, const std::filesystem::path& file, const struct stat& st) {
  // The file's owner and group where this process may give them (root),
  // else its group where this process is in it.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  struct stat j;
  if (::fstat(fd, &j) != 0) return errno_code(errno);
  const std::vector<AclEntry> list = journal_list(access_list(file, st), st, j.st_uid, j.st_gid);
  const bool named = std::any_of(list.begin(), list.end(), [](const AclEntry& e) { return e.tag == kUser || e.tag == kGroup; });
  const std::string value = encoded(list);
  if (named && ::fsetxattr(fd, kAclName, value.data(), value.size(), 0) == 0) return {};
  // No access list here (or none needed): the bits alone. A named entry
  // they cannot hold is left out: narrower, never wider.
  if (::fchmod(fd, bits_of(list)) != 0) return errno_code(errno);
  return {};
}

bool user_may_write(uid_t uid, std::optional<gid_t> also_in, const std::filesystem::path& file,
                    const struct stat& st) {
  if (uid == 0) return true;
  const std::vector<AclEntry> acl = access_list(file, st);
  if (uid == st.st_uid) return *entry_of(acl, kUserObj) & kWrite;
  if (const auto named = entry_of(acl, kUser, uid)) return *named & kWrite;
  // A user in any group the list names gets what one of them grants, and
  // never the others' class.
  bool in_a_group = false;
  std::vector<gid_t> groups = groups_of(uid);
  if (also_in) groups.push_back(*also_in);
  for (const gid_t g : groups) {
    const std::optional<uint16_t> perm = g == st.st_gid ? entry_of(acl, kGroupObj) : entry_of(acl, kGroup, g);
    if (!perm) continue;
    if (*perm & kWrite) return true;
    in_a_group = true;
  }
  return !in_a_group && (*entry_of(acl, kOther) & kWrite);
}

}  // namespace plat::detail
