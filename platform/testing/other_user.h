// Test support: code and programs run as another user of the computer, as
// that user's own programs would run (its uid, its primary group, the
// supplementary groups given, umask 022). Needs root to change to them.
#pragma once
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace zeltest {

struct OtherUser {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // supplementary groups

  // Runs `body` in a child of fork as this user. Returns what `body`
  // returned (0-125), kCannotBecome when the child could not change to the
  // user, or a negative number when it died of a signal.
  static constexpr int kCannotBecome = 126;
  int run(const std::function<int()>& body) const {
    const pid_t pid = ::fork();
    if (pid < 0) return kCannotBecome;
    if (pid == 0) {
      ::umask(022);
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        ::_exit(kCannotBecome);
      ::_exit(body() & 0x7f);
    }
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return kCannotBecome;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  }

  // The words that start a program as this user: setpriv, as an
  // administrator's shell would.
  std::vector<std::string> setpriv() const {
    std::string list;
    for (gid_t g : groups) list += (list.empty() ? "" : ",") + std::to_string(g);
    std::vector<std::string> words = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid)};
    words.push_back(groups.empty() ? std::string("--clear-groups") : "--groups=" + list);
    return words;
  }
};

// The users the tests work with: user 1000 (the desktop's owner), nobody
// (65534, with no other group), and nobody as a member of group 1000.
inline const OtherUser kUser1000{1000, 1000, {}};
inline const OtherUser kNobody{65534, 65534, {}};
inline const OtherUser kNobodyIn1000{65534, 65534, {1000}};

}  // namespace zeltest
