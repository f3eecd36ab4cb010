// The two passwords that unlock the first drive of the printer terminal.
//
// They are settings of the tool: the profile values `Password1` and
// `Password2` of section `Settings`, each a libsodium password hash
// (crypto_pwhash_str), never the password itself. `kilnor --set-password N`
// sets one; with neither set, no password unlocks the drive. A password is
// at most nine characters and is compared exactly (case matters).
#pragma once
#include <string>

class CProfile;

constexpr size_t kMaxDrivePassword = 9;

// Stores password `which` (1 or 2). False for another number, a password
// longer than nine characters or an empty one, or a failed store; for a
// failed hash or store `why` (when given) says what failed: what the system
// said when the profile's store could not be written ("File too large"), or
// the store's error number.
bool SetDrivePassword(CProfile& profile, int which, const std::string& password, std::string* why = nullptr);
// True when `typed` is one of the stored passwords.
bool CheckDrivePassword(const CProfile& profile, const std::string& typed);
