// The first drive's passwords as password hashes in the profile (see
// drive_passwords.h).
#include "drive_passwords.h"

#include <sodium.h>

#include "platform/registry.h"
#include "profile.h"

namespace {

constexpr const char* kSection = "Settings";

std::string ValueName(int which) { return "Password" + std::to_string(which); }

// sodium_init gives 0 the first time, 1 when the library was already set up and -1 on failure. The
// static keeps the first result for the life of the process, a failure too.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

bool SetDrivePassword(CProfile& profile, int which, const std::string& password, std::string* why) {
  if ((which != 1 && which != 2) || password.empty() || password.size() > kMaxDrivePassword) return false;
  char hash[crypto_pwhash_STRBYTES];
  // The string written here carries its own salt and cost settings, so checking needs nothing else
  // from the profile, and the same password set twice gives two different strings.
  if (!SodiumReady() || crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    if (why) *why = "it could not be hashed: not enough memory";
    return false;
  }
  if (profile.WriteProfileString(kSection, ValueName(which), hash)) return true;
  if (why) *why = plat::reg::cause_text(plat::LONG(plat::GetLastError()), plat::reg::last_cause());
  return false;
}

bool CheckDrivePassword(const CProfile& profile, const std::string& typed) {
  if (typed.empty() || typed.size() > kMaxDrivePassword || !SodiumReady()) return false;
  for (int which = 1; which <= 2; ++which) {
    const std::string hash = profile.GetProfileString(kSection, ValueName(which));
    // crypto_pwhash_STRBYTES counts the closing zero, so a value of that length or more cannot be
    // a hash. An unset or overlong value is passed over and the other one still tried.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) continue;
    if (crypto_pwhash_str_verify(hash.c_str(), typed.data(), typed.size()) == 0) return true;
  }
  return false;
}
