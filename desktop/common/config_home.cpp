// The configuration home (see config_home.h).
#include "config_home.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "desktop_machine.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace {

// Works out which folder holds the configuration in two steps: a text is taken from the
// environment or built from the host name, then that text is turned into a Linux path or refused.
// The remaining functions build on that path, to enter it, to resolve names below it or to explain
// its absence. Nothing is cached here, and the share form resolves only once the process has a
// machine root.
constexpr size_t kMaxPath = 260;  // the home's buffer, terminator included
constexpr const char* kShare = "Velmar";

// Either separator counts, in any mix, so "//tmp/x" is read as computer "tmp" and share "x", not
// as a Linux path.
bool starts_unc(std::string_view t) {
  return t.size() >= 2 && (t[0] == '\\' || t[0] == '/') && (t[1] == '\\' || t[1] == '/');
}

}  // namespace

// Keeps what stands before the first dot, then cuts it: "workstation-room12.lan" gives
// "workstation-roo". The zeroed last byte, which gethostname is not told about, keeps the text
// terminated even when the name fills the rest.
std::string ComputerName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
  std::string name(host);
  name = name.substr(0, name.find('.'));
  if (name.size() > 15) name.resize(15);
  return name;
}

bool ConfigHomeFromEnvironment() {
  const char* env = std::getenv("CORVALA_HOME");
  // A value of 259 characters still fits with its terminator; one of 260 is ignored and the
  // share's text is used.
  return env && *env && std::strlen(env) < kMaxPath;  // an empty value counts as unset
}

std::string GetConfigHome() {
  if (ConfigHomeFromEnvironment()) return std::getenv("CORVALA_HOME");
  return "\\\\" + ComputerName() + "\\" + kShare;
}

std::string MissingConfigHomeText() {
  const std::optional<fs::path> home = ConfigHomeFolder();
  std::string text = "no configuration home folder at " + (home ? home->string() : GetConfigHome()) + "\n";
  if (ConfigHomeFromEnvironment() && !home)
    return text + "CORVALA_HOME names a drive or a share, which Linux does not have: set it to the folder that "
                  "holds the configuration set.";
  if (ConfigHomeFromEnvironment())
    return text + "CORVALA_HOME names it: make that folder, or set CORVALA_HOME to the folder that holds the "
                  "configuration set.";
  const fs::path shipped = ShippedConfigHome();
  const std::string make = home && !shipped.empty()
                               ? "Copy the shipped home there (cp -r " + shipped.string() + " " + home->string() + ")"
                               : "Make that folder with the configuration set in it";
  return text + "A desktop's home is its folder Velmar; the first start of a program makes it, with the shipped "
                "home in it, only on your own desktop (programs started without --machine and ZELCE_ROOT). " +
         make + ", or set CORVALA_HOME to the folder that holds the configuration set.";
}

char* GetConfigHome(char* buffer) {
  std::string home = GetConfigHome();
  std::memcpy(buffer, home.c_str(), std::min(home.size() + 1, kMaxPath));
  // This byte is written even for a short home, so the caller's buffer must really have all 260.
  buffer[kMaxPath - 1] = '\0';
  return buffer;
}

std::optional<fs::path> ConfigHomeFolder() {
  std::string text = GetConfigHome();
  if (text.empty()) return std::nullopt;
  if (starts_unc(text)) {
    // "\\computer\share[\rest]": only this computer's Velmar share exists,
    // as the folder Velmar of the desktop machine.
    std::string rest = text.substr(2);
    // "\\PC1\Velmar\terminal" splits into computer "PC1", share "Velmar" and the remainder
    // "terminal", which is then mapped below the share's folder.
    size_t sep = rest.find_first_of("\\/");
    if (sep == std::string::npos) return std::nullopt;
    std::string computer = rest.substr(0, sep), tail = rest.substr(sep + 1);
    size_t sep2 = tail.find_first_of("\\/");
    std::string share = tail.substr(0, sep2);
    fs::path root = plat::machine_root();
    if (root.empty() || !plat::name_equal(computer, ComputerName()) || !plat::name_equal(share, kShare))
      return std::nullopt;
    std::error_code ec;
    auto share_dir = plat::map_path_in(root, kShare, ec);
    if (!share_dir) return std::nullopt;
    if (sep2 == std::string::npos) return share_dir;
    return plat::map_path_in(*share_dir, tail.substr(sep2 + 1), ec);
  }
  if (text.size() >= 2 && text[1] == ':') return std::nullopt;  // a drive: none on Linux
  fs::path p(text);
  std::error_code ec;
  if (p.is_relative()) p = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  // Folds "." and ".." by text alone, so the folder need not exist and links are not followed.
  return p.lexically_normal();
}

bool ChangeToConfigHome() {
  auto home = ConfigHomeFolder();
  if (!home) return false;
  std::error_code ec;
  fs::current_path(*home, ec);
  return !ec;
}

std::optional<fs::path> HomePath(std::string_view name) {
  auto home = ConfigHomeFolder();
  if (!home) return std::nullopt;
  std::error_code ec;
  return plat::map_path_in(*home, name, ec);
}

bool HomeFileExists(std::string_view name) {
  auto p = HomePath(name);
  std::error_code ec;
  return p && fs::exists(*p, ec);
}
